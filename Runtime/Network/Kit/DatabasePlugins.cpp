/*
 * Implements both ends of a small in-memory database carried over the peer's packets. The client
 * copies its arguments into a message struct, serializes it and sends it; the server picks a
 * handler by the first byte, parses, compares the prefix, checks the password for that operation
 * and then reads or changes the table. Both ends must be set to the same prefix, because its
 * length is not sent. Each table keeps its rows beside a map of row owners, and code that adds or
 * removes rows for a client has to change both together.
 */
#include "Runtime/Network/Kit/DatabasePlugins.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/KitWire.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <algorithm>

// ---- client -----------------------------------------------------------------

void DatabaseClient::OnDetach(KitPeerInterface& peer)
{
    // Only the peer remembered by the last OnAttach clears the pointer; a detach from a different
    // one leaves it in place.
    if (m_Peer == &peer)
        m_Peer = nullptr;
}

bool DatabaseClient::SendMessage(BitStream& message, const SystemAddress& target, bool broadcast)
{
    // Every request uses ordering channel 0, so an update and a query sent after it to the same
    // server arrive in that order. Without an attached peer nothing is sent and the result is
    // false.
    return m_Peer != nullptr && m_Peer->Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, broadcast);
}

bool DatabaseClient::QueryTable(const std::string& tableName, const char* password,
                                const std::vector<std::string>& columnSubset, const std::vector<std::uint32_t>& rowIDs,
                                const SystemAddress& target, bool broadcast)
{
    DatabaseMessages::Query query;
    query.prefix = m_Prefix;
    query.tableName = tableName;
    query.hasPassword = password != nullptr;
    // A null pointer must not be assigned to a std::string, hence the substitute. Null and ""
    // differ on the wire, a lone 0 bit against a 1 bit and an empty text, but FindTable treats
    // them alike.
    query.password = password != nullptr ? password : "";
    query.columnSubset = columnSubset;
    query.rowIDs = rowIDs;
    BitStream message;
    DatabaseMessages::Write(query, message);
    return SendMessage(message, target, broadcast);
}

bool DatabaseClient::UpdateRow(const std::string& tableName, const char* password,
                               DatabaseMessages::UpdateMode updateMode, bool hasRowID, std::uint32_t rowID,
                               const std::vector<DatabaseMessages::CellUpdate>& cells, const SystemAddress& target,
                               bool broadcast)
{
    DatabaseMessages::UpdateRow update;
    update.prefix = m_Prefix;
    update.tableName = tableName;
    update.hasPassword = password != nullptr;
    update.password = password != nullptr ? password : "";
    update.updateMode = updateMode;
    update.hasRowID = hasRowID;
    // Copied even when hasRowID is false; the value is then left out of the message.
    update.rowID = rowID;
    update.cells = cells;
    BitStream message;
    DatabaseMessages::Write(update, message);
    return SendMessage(message, target, broadcast);
}

bool DatabaseClient::RemoveRow(const std::string& tableName, const char* password, std::uint32_t rowID,
                               const SystemAddress& target, bool broadcast)
{
    DatabaseMessages::RemoveRow remove;
    remove.tableName = tableName;
    remove.hasPassword = password != nullptr;
    remove.password = password != nullptr ? password : "";
    remove.rowID = rowID;
    BitStream message;
    DatabaseMessages::Write(remove, message);
    return SendMessage(message, target, broadcast);
}

// ---- server -----------------------------------------------------------------

void DatabaseServer::OnDetach(KitPeerInterface& peer)
{
    if (m_Peer == &peer)
        m_Peer = nullptr;
}

bool DatabaseServer::AddTable(const std::string& name, const TableSettings& settings)
{
    // ReadHead rejects an empty table name, so no request could reach such a table. Adding a name
    // twice returns false and keeps the first table's settings and rows.
    if (name.empty() || name.size() >= KitTable::kMaximumNameLength || m_Tables.count(name) != 0)
        return false;
    m_Tables[name].settings = settings;
    return true;
}

KitTable* DatabaseServer::GetTable(const std::string& name)
{
    // The returned pointer stays valid while further tables are added, because std::map does not
    // move its elements.
    auto found = m_Tables.find(name);
    return found != m_Tables.end() ? &found->second.rows : nullptr;
}

KitPlugin::ReceiveResult DatabaseServer::OnReceive(KitPeerInterface& peer, Packet& packet)
{
    (void)peer;
    if (packet.length == 0)
        return kContinueProcessing;
    // The three requests are consumed here even when their handler refuses them; other ids are
    // passed on.
    switch (packet.data[0])
    {
        case ID_DATABASE_QUERY_REQUEST:
            HandleQuery(packet);
            return kStopProcessingAndDeallocate;
        case ID_DATABASE_UPDATE_ROW:
            HandleUpdate(packet);
            return kStopProcessingAndDeallocate;
        case ID_DATABASE_REMOVE_ROW:
            HandleRemove(packet);
            return kStopProcessingAndDeallocate;
        default:
            return kContinueProcessing;
    }
}

void DatabaseServer::Answer(std::uint8_t id, const Packet& packet)
{
    if (m_Peer != nullptr)
        m_Peer->Send(reinterpret_cast<const char*>(&id), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, packet.systemAddress,
                     false);
}

// The member pointer selects which of the table's three passwords applies, so one lookup serves
// all handlers: HandleRemove passes &TableSettings::removePassword, for example. The table is
// looked up first, so an unknown name is answered as such whatever password came with it.
DatabaseServer::Table* DatabaseServer::FindTable(const std::string& name, bool hasPassword, const std::string& password,
                                                 const std::string TableSettings::*required, const Packet& packet)
{
    auto found = m_Tables.find(name);
    if (found == m_Tables.end())
    {
        Answer(ID_DATABASE_UNKNOWN_TABLE, packet);
        return nullptr;
    }
    const std::string& expected = found->second.settings.*required;
    // A request without a password is compared as an empty one, so it matches a table whose
    // password for this operation is left empty.
    if (!KitWire::ConstantTimeEquals(hasPassword ? password : std::string(), expected))
    {
        Answer(ID_DATABASE_INCORRECT_PASSWORD, packet);
        return nullptr;
    }
    return &found->second;
}

void DatabaseServer::HandleQuery(const Packet& packet)
{
    BitStream in(packet.data, packet.length, false);
    DatabaseMessages::Query query;
    // Read only cuts out as many prefix bytes as this server expects; their content is compared
    // here. A mismatch counts as malformed and the sender gets no answer.
    if (!DatabaseMessages::Read(in, m_Prefix.size(), query) || query.prefix != m_Prefix)
    {
        ++malformedMessages;
        return;
    }
    Table* table = FindTable(query.tableName, query.hasPassword, query.password, &TableSettings::queryPassword, packet);
    if (table == nullptr)
        return;
    // The answer holds the chosen columns (all when none are named) of the chosen rows.
    KitTable result;
    // Entry i is the table column that feeds column i of the answer. For columns Name, Score, Map
    // and a request for Map and Score it becomes {1, 2}: table order decides, not request order.
    // Requested names the table lacks are skipped without an error.
    std::vector<int> sourceColumns;
    for (std::size_t c = 0; c < table->rows.GetColumns().size(); ++c)
    {
        const KitTable::Column& column = table->rows.GetColumns()[c];
        const bool wanted = query.columnSubset.empty() ||
                            std::find(query.columnSubset.begin(), query.columnSubset.end(), column.name) !=
                                query.columnSubset.end();
        if (wanted && result.AddColumn(column.name, column.type) >= 0)
            sourceColumns.push_back(int(c));
    }
    for (const KitTable::Row& row : table->rows.GetRows())
    {
        // Requested ids that do not exist are simply absent from the answer, and an id listed
        // twice still yields one row.
        if (!query.rowIDs.empty() && std::find(query.rowIDs.begin(), query.rowIDs.end(), row.id) == query.rowIDs.end())
            continue;
        // The columns must all be added before this loop, since the cells are indexed right after
        // AddRow.
        KitTable::Row* copy = result.AddRow(row.id);
        for (std::size_t i = 0; i < sourceColumns.size(); ++i)
            copy->cells[i] = row.cells[std::size_t(sourceColumns[i])];
    }
    BitStream answer;
    answer.Write(std::uint8_t(ID_DATABASE_QUERY_REPLY));
    result.Serialize(answer);
    if (m_Peer != nullptr)
        m_Peer->Send(&answer, HIGH_PRIORITY, RELIABLE_ORDERED, 0, packet.systemAddress, false);
}

void DatabaseServer::HandleUpdate(const Packet& packet)
{
    BitStream in(packet.data, packet.length, false);
    DatabaseMessages::UpdateRow update;
    if (!DatabaseMessages::Read(in, m_Prefix.size(), update) || update.prefix != m_Prefix)
    {
        ++malformedMessages;
        return;
    }
    Table* table = FindTable(update.tableName, update.hasPassword, update.password, &TableSettings::updatePassword, packet);
    if (table == nullptr)
        return;
    // Without a row id the request can never match an existing row, so it goes to the branch that
    // adds one, where kUpdateExistingRow is refused.
    KitTable::Row* row = update.hasRowID ? table->rows.GetRow(update.rowID) : nullptr;
    bool isNew = false;
    if (row != nullptr)
    {
        // Rows change only through the identity that made them.
        if (update.updateMode == DatabaseMessages::kAddRow || table->owners[row->id] != packet.guid)
        {
            ++refusedChanges;
            return;
        }
    }
    else
    {
        if (update.updateMode == DatabaseMessages::kUpdateExistingRow ||
            table->rows.GetRows().size() >= KitTable::kMaximumRows)
        {
            ++refusedChanges;
            return;
        }
        // A given id is used as it is; otherwise the search starts at nextRowID and skips ids in
        // use. With nextRowID 4 and rows 4 and 5 present, the new row gets 6 and nextRowID becomes
        // 7. A given id of 2 sets nextRowID back to 3, so the counter alone does not prove an id
        // free.
        std::uint32_t id = update.hasRowID ? update.rowID : table->nextRowID;
        while (!update.hasRowID && table->rows.GetRow(id) != nullptr)
            ++id;
        table->nextRowID = id + 1;
        row = table->rows.AddRow(id);
        table->owners[id] = packet.guid;
        isNew = true;
    }
    // The id is kept instead of the pointer, and the row is looked up again for each cell, so no
    // row pointer is held across AddColumn.
    const std::uint32_t rowID = row->id;
    for (const DatabaseMessages::CellUpdate& cell : update.cells)
    {
        const int column = table->rows.AddColumn(cell.columnName, cell.type);
        // A cell whose type differs from its column's is skipped while the others are still
        // stored. This does not count as a refused change, and the callback below still runs.
        if (column >= 0 && table->rows.GetColumns()[std::size_t(column)].type == cell.type)
            table->rows.GetRow(rowID)->cells[std::size_t(column)] = cell.cell;
    }
    if (onRowUpdated)
        onRowUpdated({update.tableName, rowID, packet.systemAddress, packet.guid, isNew}, table->rows);
}

void DatabaseServer::HandleRemove(const Packet& packet)
{
    BitStream in(packet.data, packet.length, false);
    DatabaseMessages::RemoveRow remove;
    if (!DatabaseMessages::Read(in, remove))
    {
        ++malformedMessages;
        return;
    }
    Table* table = FindTable(remove.tableName, remove.hasPassword, remove.password, &TableSettings::removePassword, packet);
    if (table == nullptr)
        return;
    auto owner = table->owners.find(remove.rowID);
    // An id with no owner entry is refused in the same way as a row owned by someone else.
    if (owner == table->owners.end() || owner->second != packet.guid)
    {
        ++refusedChanges;
        return;
    }
    // Row and owner entry go together; an entry left behind would let a later request pass the
    // check above for a row that is gone.
    table->rows.RemoveRow(remove.rowID);
    table->owners.erase(owner);
}

void DatabaseServer::OnClosedConnection(const SystemAddress& address, const NetworkGUID& guid, std::uint8_t reasonID)
{
    (void)address;
    (void)reasonID;
    for (auto& [name, table] : m_Tables)
    {
        // Rows kept here also keep their owner, so a client that returns with the same guid can
        // still change them.
        if (!table.settings.removeRowsOnDisconnect)
            continue;
        for (auto owner = table.owners.begin(); owner != table.owners.end();)
        {
            if (owner->second == guid)
            {
                table.rows.RemoveRow(owner->first);
                // The erase returns the next entry, so the iterator advances only in the other
                // branch. The row is removed first because its id is read from the entry being
                // erased.
                owner = table.owners.erase(owner);
            }
            else
                ++owner;
        }
    }
}
