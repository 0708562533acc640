#pragma once

#include "Runtime/Network/Kit/KitTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BitStream;

// Messages of the lightweight database plugins. Queries (75) and row updates
// (76) carry the user's message prefix right after the id; removals (77) do
// not. Table names and passwords are compressed strings; an absent password
// is a single 0 bit. Readers take untrusted bytes and bound every count.
namespace DatabaseMessages
{
constexpr std::uint32_t kMaximumPrefixBytes = 16;
constexpr std::uint32_t kMaximumListEntries = 256;

enum UpdateMode : std::uint8_t
{
    kUpdateExistingRow = 0,
    kUpdateOrAddRow = 1,
    kAddRow = 2,
};

struct CellUpdate
{
    std::string columnName;
    KitTable::ColumnType type = KitTable::kNumeric;
    KitTable::Cell cell;
};

struct Query
{
    std::vector<std::uint8_t> prefix;
    std::string tableName;
    bool hasPassword = false;
    std::string password;
    std::vector<std::string> columnSubset;
    std::vector<std::uint32_t> rowIDs;
};

struct UpdateRow
{
    std::vector<std::uint8_t> prefix;
    std::string tableName;
    bool hasPassword = false;
    std::string password;
    std::uint8_t updateMode = kUpdateOrAddRow;
    bool hasRowID = false;
    std::uint32_t rowID = 0;
    std::vector<CellUpdate> cells;
};

struct RemoveRow
{
    std::string tableName;
    bool hasPassword = false;
    std::string password;
    std::uint32_t rowID = 0;
};

void Write(const Query& message, BitStream& out);
void Write(const UpdateRow& message, BitStream& out);
void Write(const RemoveRow& message, BitStream& out);
// The reader knows the prefix length; the id byte must match.
bool Read(BitStream& in, std::size_t prefixLength, Query& message);
bool Read(BitStream& in, std::size_t prefixLength, UpdateRow& message);
bool Read(BitStream& in, RemoveRow& message);
} // namespace DatabaseMessages
