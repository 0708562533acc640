/*
 * Turns the three database requests into bit streams and back. Each Write has a Read that takes
 * the same fields in the same order: id, prefix where the message has one, table name, password,
 * then the body. The fields carry no tags, so a change of order or width on one side must be made
 * on the other too. A Read stops at the first field that fails and returns false, leaving the
 * message partly filled, so callers must drop it.
 */
#include "Runtime/Network/Kit/DatabaseMessages.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/KitTypes.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/StringCompressor.h"

namespace DatabaseMessages
{
namespace
{
void WriteText(const std::string& text, std::uint32_t limit, BitStream& out)
{
    StringCompressor::Instance().EncodeString(text, limit, out);
}

bool ReadText(BitStream& in, std::uint32_t limit, std::string& text)
{
    return StringCompressor::Instance().DecodeString(text, limit, in);
}

void WritePassword(bool hasPassword, const std::string& password, BitStream& out)
{
    out.Write(hasPassword);
    if (hasPassword)
        WriteText(password, kKitMaximumPasswordBytes, out);
}

// The flag bit decides whether any text follows. When it is 0 the read still succeeds and password
// keeps what the caller had in it, which is empty for a freshly built message.
bool ReadPassword(BitStream& in, bool& hasPassword, std::string& password)
{
    return in.Read(hasPassword) && (!hasPassword || ReadText(in, kKitMaximumPasswordBytes, password));
}

void WriteHead(std::uint8_t id, const std::vector<std::uint8_t>* prefix, const std::string& tableName, BitStream& out)
{
    out.Write(id);
    if (prefix != nullptr)
        out.WriteBytes(prefix->data(), prefix->size());
    WriteText(tableName, KitTable::kMaximumNameLength, out);
}

// The prefix length is not in the message, so the caller must supply it. With a length of 3, the
// id takes bits 0 to 7, the prefix bits 8 to 31, and the table name starts at bit 32. Only the
// length is applied here; comparing the prefix bytes is left to the caller.
bool ReadHead(BitStream& in, std::uint8_t id, std::size_t prefixLength, std::vector<std::uint8_t>* prefix,
              std::string& tableName)
{
    std::uint8_t readID = 0;
    if (!in.Read(readID) || readID != id || prefixLength > kMaximumPrefixBytes)
        return false;
    if (prefix != nullptr)
    {
        prefix->resize(prefixLength);
        if (!in.ReadBytes(prefix->data(), prefixLength))
            return false;
    }
    return ReadText(in, KitTable::kMaximumNameLength, tableName) && !tableName.empty();
}
} // namespace

void Write(const Query& message, BitStream& out)
{
    WriteHead(ID_DATABASE_QUERY_REQUEST, &message.prefix, message.tableName, out);
    WritePassword(message.hasPassword, message.password, out);
    // Both lists may be empty, which is written as a count of 0. DatabaseServer takes an empty
    // column list as all columns and an empty row list as all rows.
    out.WriteCompressed(std::uint32_t(message.columnSubset.size()));
    for (const std::string& column : message.columnSubset)
        WriteText(column, KitTable::kMaximumNameLength, out);
    out.WriteCompressed(std::uint32_t(message.rowIDs.size()));
    for (std::uint32_t id : message.rowIDs)
        out.Write(id);
}

void Write(const UpdateRow& message, BitStream& out)
{
    WriteHead(ID_DATABASE_UPDATE_ROW, &message.prefix, message.tableName, out);
    WritePassword(message.hasPassword, message.password, out);
    out.Write(message.updateMode);
    out.Write(message.hasRowID);
    if (message.hasRowID)
        out.Write(message.rowID);
    out.WriteCompressed(std::uint32_t(message.cells.size()));
    for (const CellUpdate& update : message.cells)
    {
        WriteText(update.columnName, KitTable::kMaximumNameLength, out);
        // The type goes before the cell because ReadCell must be told the type to decode what
        // follows.
        out.Write(std::uint8_t(update.type));
        KitTable::WriteCell(update.cell, update.type, out);
    }
}

void Write(const RemoveRow& message, BitStream& out)
{
    WriteHead(ID_DATABASE_REMOVE_ROW, nullptr, message.tableName, out);
    WritePassword(message.hasPassword, message.password, out);
    out.Write(message.rowID);
}

bool Read(BitStream& in, std::size_t prefixLength, Query& message)
{
    if (!ReadHead(in, ID_DATABASE_QUERY_REQUEST, prefixLength, &message.prefix, message.tableName) ||
        !ReadPassword(in, message.hasPassword, message.password))
        return false;
    std::uint32_t count = 0;
    // The count is checked before the resize, so a large number in the message fails the read
    // instead of sizing the vector: 256 entries pass, 257 do not.
    if (!in.ReadCompressed(count) || count > kMaximumListEntries)
        return false;
    message.columnSubset.resize(count);
    for (std::string& column : message.columnSubset)
        if (!ReadText(in, KitTable::kMaximumNameLength, column))
            return false;
    if (!in.ReadCompressed(count) || count > kMaximumListEntries)
        return false;
    message.rowIDs.resize(count);
    for (std::uint32_t& id : message.rowIDs)
        if (!in.Read(id))
            return false;
    return true;
}

bool Read(BitStream& in, std::size_t prefixLength, UpdateRow& message)
{
    // The chain runs in wire order and stops at the first failure, so no field is read from the
    // wrong position. Update modes 0 to 2 pass and 3 or more fail. The row id is read only after a
    // set flag, as Write leaves it out otherwise.
    if (!ReadHead(in, ID_DATABASE_UPDATE_ROW, prefixLength, &message.prefix, message.tableName) ||
        !ReadPassword(in, message.hasPassword, message.password) || !in.Read(message.updateMode) ||
        message.updateMode > kAddRow || !in.Read(message.hasRowID) || (message.hasRowID && !in.Read(message.rowID)))
        return false;
    std::uint32_t count = 0;
    if (!in.ReadCompressed(count) || count > KitTable::kMaximumColumns)
        return false;
    message.cells.resize(count);
    for (CellUpdate& update : message.cells)
    {
        std::uint8_t type = 0;
        // The type is compared as a raw byte before the cast, so update.type never holds a value
        // above kBinary.
        if (!ReadText(in, KitTable::kMaximumNameLength, update.columnName) || update.columnName.empty() ||
            !in.Read(type) || type > KitTable::kBinary)
            return false;
        update.type = KitTable::ColumnType(type);
        if (!KitTable::ReadCell(in, update.type, update.cell))
            return false;
    }
    return true;
}

bool Read(BitStream& in, RemoveRow& message)
{
    return ReadHead(in, ID_DATABASE_REMOVE_ROW, 0, nullptr, message.tableName) &&
           ReadPassword(in, message.hasPassword, message.password) && in.Read(message.rowID);
}
} // namespace DatabaseMessages
