#pragma once

#include "Runtime/Network/Kit/DatabasePlugins.h"
#include "Runtime/Network/Kit/KitPeer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A master server for tests and for trying games out on one machine: a kit peer on a loopback
// address with the kit's database server. A game type's table is made by its first registration;
// every added or updated row gets the registrant's GUID text in column 8, and a new row's
// registrant is told its row identifier (200). On command it redirects a connection (201), sends it
// a text (202) or closes it.
class MasterServerService
{
public:
    // Tables a single service makes at most, so registrations cannot grow it without bound.
    static constexpr std::size_t kMaximumTables = 256;

    MasterServerService();
    ~MasterServerService();
    MasterServerService(const MasterServerService&) = delete;
    MasterServerService& operator=(const MasterServerService&) = delete;

    // Port 0 lets the system choose. Only 127.0.0.0/8 addresses are accepted.
    bool Start(std::uint16_t port = 0, const std::string& bindAddress = "127.0.0.1", std::uint16_t connections = 32);
    void Stop();
    std::uint16_t Port() const;
    SystemAddress Address() const;

    // Takes what arrived; the database server answers queries, updates and removals on the way.
    void Update();

    void Redirect(const SystemAddress& connection, const SystemAddress& masterServer, const SystemAddress& facilitator);
    void SendText(const SystemAddress& connection, const std::string& text);
    void Close(const SystemAddress& connection, bool notify);
    // Sends raw bytes, for tests that play a damaged master server.
    void SendBytes(const SystemAddress& connection, const std::vector<std::uint8_t>& bytes);

    KitTable* Table(const std::string& gameType) { return m_Database.GetTable(gameType); }
    KitPeer& Peer() { return *m_Peer; }
    // Addresses of the connections that completed, in arrival order (departures leave the list).
    const std::vector<SystemAddress>& Connections() const { return m_Connections; }
    // Row updates (76) that arrived, well-formed or not.
    std::size_t RowUpdates() const;
    // Ids of the packets the service saw (after the database server took its own).
    const std::vector<std::uint8_t>& OtherPackets() const { return m_OtherPackets; }

private:
    class TableMaker;

    std::unique_ptr<KitPeer> m_Peer;
    DatabaseServer m_Database;
    std::unique_ptr<TableMaker> m_TableMaker;
    std::vector<SystemAddress> m_Connections;
    std::vector<std::uint8_t> m_OtherPackets;
};
