#pragma once

#include "Runtime/Network/Kit/DatabaseMessages.h"
#include "Runtime/Network/Kit/KitPeerInterface.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

// Client side of the lightweight database: attached to a peer, it sends
// queries, row updates and removals to a connected server. Answers arrive as
// ordinary packets: 78 with the serialized table after the id, 79 for an
// unknown table, 80 for a wrong password.
class DatabaseClient : public KitPlugin
{
public:
    // Bytes written after the id of queries and row updates.
    void SetMessagePrefix(const std::vector<std::uint8_t>& prefix) { m_Prefix = prefix; }

    // A null password sends none. False when not attached or the send fails.
    bool QueryTable(const std::string& tableName, const char* password, const std::vector<std::string>& columnSubset,
                    const std::vector<std::uint32_t>& rowIDs, const SystemAddress& target, bool broadcast = false);
    bool UpdateRow(const std::string& tableName, const char* password, DatabaseMessages::UpdateMode updateMode,
                   bool hasRowID, std::uint32_t rowID, const std::vector<DatabaseMessages::CellUpdate>& cells,
                   const SystemAddress& target, bool broadcast = false);
    bool RemoveRow(const std::string& tableName, const char* password, std::uint32_t rowID, const SystemAddress& target,
                   bool broadcast = false);

    void OnAttach(KitPeerInterface& peer) override { m_Peer = &peer; }
    void OnDetach(KitPeerInterface& peer) override;

private:
    bool SendMessage(BitStream& message, const SystemAddress& target, bool broadcast);

    KitPeerInterface* m_Peer = nullptr;
    std::vector<std::uint8_t> m_Prefix;
};

// Server side: tables in memory, answered for any connected client. A row
// belongs to the connection that created it; only that identity may update or
// remove it. Test servers and tools run it on loopback.
class DatabaseServer : public KitPlugin
{
public:
    struct TableSettings
    {
        std::string queryPassword;
        std::string updatePassword;
        std::string removePassword;
        bool removeRowsOnDisconnect = true;
    };
    struct RowEvent
    {
        std::string tableName;
        std::uint32_t rowID = 0;
        SystemAddress sender;
        NetworkGUID guid;
        bool isNewRow = false;
    };

    void SetMessagePrefix(const std::vector<std::uint8_t>& prefix) { m_Prefix = prefix; }
    bool AddTable(const std::string& name, const TableSettings& settings);
    KitTable* GetTable(const std::string& name);
    // Called after a row was added or updated (the callback may fill more cells).
    std::function<void(const RowEvent&, KitTable&)> onRowUpdated;
    // Counts of messages refused as malformed, or from an identity that does not own the row.
    std::uint64_t malformedMessages = 0;
    std::uint64_t refusedChanges = 0;

    void OnAttach(KitPeerInterface& peer) override { m_Peer = &peer; }
    void OnDetach(KitPeerInterface& peer) override;
    ReceiveResult OnReceive(KitPeerInterface& peer, Packet& packet) override;
    void OnClosedConnection(const SystemAddress& address, const NetworkGUID& guid, std::uint8_t reasonID) override;

private:
    struct Table
    {
        TableSettings settings;
        KitTable rows;
        std::map<std::uint32_t, NetworkGUID> owners;
        std::uint32_t nextRowID = 0;
    };

    void HandleQuery(const Packet& packet);
    void HandleUpdate(const Packet& packet);
    void HandleRemove(const Packet& packet);
    // Null after answering 79 or 80.
    Table* FindTable(const std::string& name, bool hasPassword, const std::string& password,
                     const std::string TableSettings::*required, const Packet& packet);
    void Answer(std::uint8_t id, const Packet& packet);

    KitPeerInterface* m_Peer = nullptr;
    std::vector<std::uint8_t> m_Prefix;
    std::map<std::string, Table> m_Tables;
};
