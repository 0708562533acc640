/*
 * Holds a table in memory and turns it into a bit stream and back. A row's cells match the columns
 * by position, so a new column widens the existing rows and a new row starts with a cell for each
 * column. Serialize writes the columns first, because their types tell ReadCell how to decode the
 * cells that follow. Deserialize replaces the old contents and leaves the table empty on failure.
 */
#include "Runtime/Network/Kit/KitTable.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/StringCompressor.h"

#include <algorithm>
#include <unordered_set>

int KitTable::AddColumn(const std::string& name, ColumnType type)
{
    const int existing = ColumnIndex(name);
    // An existing name wins even when the requested type differs; the column keeps its old type.
    if (existing >= 0)
        return existing;
    if (name.empty() || name.size() >= kMaximumNameLength || m_Columns.size() >= kMaximumColumns || type > kBinary)
        return -1;
    m_Columns.push_back({name, type});
    for (Row& row : m_Rows)
        row.cells.emplace_back();
    return int(m_Columns.size() - 1);
}

int KitTable::ColumnIndex(const std::string& name) const
{
    for (std::size_t i = 0; i < m_Columns.size(); ++i)
        if (m_Columns[i].name == name)
            return int(i);
    return -1;
}

// The returned pointer goes into the vector, so adding or removing rows can make it invalid.
KitTable::Row* KitTable::AddRow(std::uint32_t id)
{
    if (GetRow(id) != nullptr)
        return nullptr;
    Row row;
    row.id = id;
    row.cells.resize(m_Columns.size());
    m_Rows.push_back(std::move(row));
    return &m_Rows.back();
}

KitTable::Row* KitTable::GetRow(std::uint32_t id)
{
    auto found = std::find_if(m_Rows.begin(), m_Rows.end(), [&](const Row& row) { return row.id == id; });
    return found != m_Rows.end() ? &*found : nullptr;
}

const KitTable::Row* KitTable::GetRow(std::uint32_t id) const
{
    return const_cast<KitTable*>(this)->GetRow(id);
}

bool KitTable::RemoveRow(std::uint32_t id)
{
    auto found = std::find_if(m_Rows.begin(), m_Rows.end(), [&](const Row& row) { return row.id == id; });
    if (found == m_Rows.end())
        return false;
    m_Rows.erase(found);
    return true;
}

void KitTable::Clear()
{
    m_Columns.clear();
    m_Rows.clear();
}

void KitTable::WriteCell(const Cell& cell, ColumnType type, BitStream& out)
{
    // The bit says that a value is present, the reverse of isEmpty. An empty cell ends here.
    out.Write(!cell.isEmpty);
    if (cell.isEmpty)
        return;
    switch (type)
    {
        case kNumeric:
            out.Write(cell.number);
            break;
        case kString:
            StringCompressor::Instance().EncodeString(cell.bytes, kMaximumStringLength, out);
            break;
        case kBinary:
        {
            // Longer values are cut to the limit, since ReadCell would refuse them and the whole
            // table with them.
            const std::uint32_t length = std::uint32_t(std::min<std::size_t>(cell.bytes.size(), kMaximumBinaryLength));
            out.WriteCompressed(length);
            out.WriteBytes(cell.bytes.data(), length);
            break;
        }
    }
}

// Mirrors WriteCell step by step; a change to one needs the same change in the other.
bool KitTable::ReadCell(BitStream& in, ColumnType type, Cell& cell)
{
    cell = Cell();
    bool present = false;
    if (!in.Read(present))
        return false;
    if (!present)
        return true;
    cell.isEmpty = false;
    switch (type)
    {
        case kNumeric:
            return in.Read(cell.number);
        case kString:
            return StringCompressor::Instance().DecodeString(cell.bytes, kMaximumStringLength, in);
        case kBinary:
        {
            std::uint32_t length = 0;
            // The length is checked against the bits left before memory is set aside. With 640
            // unread bits, 80 bytes can follow, so a claimed length of 100 fails.
            if (!in.ReadCompressed(length) || length > kMaximumBinaryLength || length > in.GetNumberOfUnreadBits() / 8)
                return false;
            cell.bytes.resize(length);
            return in.ReadBytes(cell.bytes.data(), length);
        }
    }
    return false;
}

void KitTable::Serialize(BitStream& out) const
{
    out.WriteCompressed(std::uint32_t(m_Columns.size()));
    for (const Column& column : m_Columns)
    {
        StringCompressor::Instance().EncodeString(column.name, kMaximumNameLength, out);
        out.Write(std::uint8_t(column.type));
    }
    out.WriteCompressed(std::uint32_t(m_Rows.size()));
    for (const Row& row : m_Rows)
    {
        out.Write(row.id);
        // Cells missing from a short row go out as empty and surplus ones are left out, so the
        // reader gets exactly one per column.
        for (std::size_t i = 0; i < m_Columns.size(); ++i)
            WriteCell(i < row.cells.size() ? row.cells[i] : Cell(), m_Columns[i].type, out);
    }
}

bool KitTable::Deserialize(BitStream& in)
{
    Clear();
    std::uint32_t columnCount = 0;
    if (!in.ReadCompressed(columnCount) || columnCount > kMaximumColumns)
        return false;
    for (std::uint32_t i = 0; i < columnCount; ++i)
    {
        Column column;
        std::uint8_t type = 0;
        // Names must be unique and not empty, as in AddColumn, and the type must be known before
        // it is cast to the enum.
        if (!StringCompressor::Instance().DecodeString(column.name, kMaximumNameLength, in) || !in.Read(type) ||
            type > kBinary || column.name.empty() || ColumnIndex(column.name) >= 0)
        {
            Clear();
            return false;
        }
        column.type = ColumnType(type);
        m_Columns.push_back(std::move(column));
    }
    std::uint32_t rowCount = 0;
    // Every row takes at least its 32-bit id, which bounds the count by the bytes left.
    if (!in.ReadCompressed(rowCount) || rowCount > kMaximumRows || rowCount > in.GetNumberOfUnreadBits() / 32 ||
        std::uint64_t(rowCount) * m_Columns.size() > kMaximumCells)
    {
        Clear();
        return false;
    }
    // The set finds repeated ids without searching all earlier rows for each new one, as AddRow
    // would.
    std::unordered_set<std::uint32_t> ids;
    m_Rows.reserve(rowCount);
    for (std::uint32_t r = 0; r < rowCount; ++r)
    {
        Row row;
        if (!in.Read(row.id) || !ids.insert(row.id).second)
        {
            Clear();
            return false;
        }
        row.cells.resize(m_Columns.size());
        for (std::size_t c = 0; c < m_Columns.size(); ++c)
        {
            if (!ReadCell(in, m_Columns[c].type, row.cells[c]))
            {
                Clear();
                return false;
            }
        }
        m_Rows.push_back(std::move(row));
    }
    return true;
}
