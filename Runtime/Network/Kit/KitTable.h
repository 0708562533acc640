#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BitStream;

// A small table of rows with numbered identifiers and typed columns, as the
// database plugins exchange it. Numbers travel as doubles, strings through the
// string compressor, binary cells as a length and raw bytes.
class KitTable
{
public:
    enum ColumnType : std::uint8_t
    {
        kNumeric = 0,
        kString = 1,
        kBinary = 2,
    };
    struct Column
    {
        std::string name;
        ColumnType type = kNumeric;
    };
    struct Cell
    {
        bool isEmpty = true;
        double number = 0.0;
        std::string bytes; // string and binary cells
    };
    struct Row
    {
        std::uint32_t id = 0;
        std::vector<Cell> cells; // one per column
    };

    // Limits a reader enforces on untrusted tables.
    static constexpr std::uint32_t kMaximumColumns = 256;
    static constexpr std::uint32_t kMaximumNameLength = 256;
    static constexpr std::uint32_t kMaximumStringLength = 4096;
    static constexpr std::uint32_t kMaximumBinaryLength = 65536;
    static constexpr std::uint32_t kMaximumRows = 65536;
    // An absent cell takes one bit on the wire and a whole cell in memory: the cells of all rows
    // together are capped, so a small message cannot ask for gigabytes.
    static constexpr std::uint32_t kMaximumCells = 1u << 20;

    // The column's index; an existing name keeps its column. -1 when the name
    // is empty, too long or the table is full.
    int AddColumn(const std::string& name, ColumnType type);
    int ColumnIndex(const std::string& name) const;
    const std::vector<Column>& GetColumns() const { return m_Columns; }

    // Null when the id is taken.
    Row* AddRow(std::uint32_t id);
    Row* GetRow(std::uint32_t id);
    const Row* GetRow(std::uint32_t id) const;
    bool RemoveRow(std::uint32_t id);
    const std::vector<Row>& GetRows() const { return m_Rows; }
    void Clear();

    void Serialize(BitStream& out) const;
    // False (and an empty table) on a truncated or oversized table.
    bool Deserialize(BitStream& in);

    static void WriteCell(const Cell& cell, ColumnType type, BitStream& out);
    static bool ReadCell(BitStream& in, ColumnType type, Cell& cell);

private:
    std::vector<Column> m_Columns;
    std::vector<Row> m_Rows;
};
