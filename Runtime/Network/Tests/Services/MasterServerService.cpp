/*
 * Runs a loopback master server on a kit peer with two plugins, TableMaker and the database
 * server. Start builds the peer and attaches both, and Update must then be called repeatedly to
 * pump packets. A row update meets TableMaker first, then the database server, whose row callback
 * stamps the GUID and answers a new row through SendBytes. A null peer means "not running", and
 * the sending, closing and pumping methods then do nothing. The database, its tables and the
 * counters belong to the service rather than the peer, so they outlive a Stop.
 */
#include "Runtime/Network/Tests/Services/MasterServerService.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace
{
// Prefix shared by both sides: TableMaker compares it, and the constructor hands the same bytes to
// the database server, so the two agree on which updates count.
const std::vector<std::uint8_t> kProtocolTag = {2, 0, 0};
constexpr std::uint8_t kRowIdentifier = 200;
constexpr std::uint8_t kRedirect = 201;
constexpr std::uint8_t kText = 202;
const char* const kGUIDColumn = "GUID";

// Appends the most significant byte first whatever the host's byte order: 0x01020304 becomes 1, 2,
// 3, 4. The shift is a signed int because the loop ends when it drops to -8.
void WriteBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

// Appends six bytes: the complement of the address word as it lies in memory, then the port with
// its high byte first. Port 23466 is 0x5BAA and goes out as 0x5B, 0xAA.
void WriteRedirectAddress(std::vector<std::uint8_t>& bytes, const SystemAddress& address)
{
    const std::uint32_t inverted = ~address.binaryAddress;
    std::uint8_t raw[4];
    std::memcpy(raw, &inverted, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
    bytes.push_back(std::uint8_t(address.port >> 8));
    bytes.push_back(std::uint8_t(address.port));
}
} // namespace

// Sees row updates before the database server and makes the table a game type's first registration
// names.
class MasterServerService::TableMaker : public KitPlugin
{
public:
    explicit TableMaker(DatabaseServer& database) : m_Database(database) {}

    ReceiveResult OnReceive(KitPeerInterface& peer, Packet& packet) override
    {
        (void)peer;
        if (packet.length == 0 || packet.data[0] != ID_DATABASE_UPDATE_ROW)
            return kContinueProcessing;
        // Counted before the message is parsed, so malformed updates are included.
        ++updates;
        BitStream in(packet.data, packet.length, false);
        DatabaseMessages::UpdateRow update;
        // The tests short-circuit, so AddTable runs last, for a well-formed update with our prefix
        // that names an unknown table while the limit of 256 is not reached. The count rises only
        // when a table was really added.
        if (DatabaseMessages::Read(in, kProtocolTag.size(), update) && update.prefix == kProtocolTag &&
            m_Database.GetTable(update.tableName) == nullptr && m_Tables < kMaximumTables &&
            m_Database.AddTable(update.tableName, DatabaseServer::TableSettings()))
            ++m_Tables;
        // The packet is passed on even when a table was just made, because the database server
        // must still store the row in it.
        return kContinueProcessing;
    }

    std::size_t updates = 0;

private:
    DatabaseServer& m_Database;
    std::size_t m_Tables = 0;
};

// TableMaker keeps a reference to m_Database, which is declared before it and so is already
// constructed here and destroyed later.
MasterServerService::MasterServerService() : m_TableMaker(std::make_unique<TableMaker>(m_Database))
{
    m_Database.SetMessagePrefix(kProtocolTag);
    // The callback captures this, so the service must stay at one address; its deleted copy
    // operations ensure that.
    m_Database.onRowUpdated = [this](const DatabaseServer::RowEvent& event, KitTable& table) {
        const int column = table.AddColumn(kGUIDColumn, KitTable::kString);
        KitTable::Row* row = table.GetRow(event.rowID);
        if (column >= 0 && row != nullptr)
        {
            row->cells[std::size_t(column)].isEmpty = false;
            row->cells[std::size_t(column)].bytes = event.guid.ToString();
        }
        if (event.isNewRow)
        {
            // A later update of the same row gets no answer. Row 258 is announced as 200, 0, 0, 1,
            // 2.
            std::vector<std::uint8_t> answer = {kRowIdentifier};
            WriteBigEndian32(answer, event.rowID);
            SendBytes(event.sender, answer);
        }
    };
}

MasterServerService::~MasterServerService()
{
    Stop();
}

bool MasterServerService::Start(std::uint16_t port, const std::string& bindAddress, std::uint16_t connections)
{
    in_addr address{};
    if (inet_pton(AF_INET, bindAddress.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127)
        return false;
    Stop();
    m_Peer = std::make_unique<KitPeer>();
    const SocketDescriptor descriptor(port, bindAddress);
    if (!m_Peer->Startup(connections, 1, &descriptor, 1, -99999))
    {
        // Dropping the peer makes the other methods see the service as stopped.
        m_Peer.reset();
        return false;
    }
    m_Peer->SetMaximumIncomingConnections(connections);
    // TableMaker is attached ahead of the database server because the table must exist when the
    // database server handles the same packet.
    m_Peer->AttachPlugin(m_TableMaker.get());
    m_Peer->AttachPlugin(&m_Database);
    return true;
}

void MasterServerService::Stop()
{
    if (m_Peer == nullptr)
        return;
    // The peer is shut down first, then loses both plugins before it is destroyed, since the
    // service owns them and uses them again at the next Start. A second call returns at the null
    // check, which lets the destructor call Stop unconditionally.
    m_Peer->Shutdown(100, 0, LOW_PRIORITY);
    m_Peer->DetachPlugin(&m_Database);
    m_Peer->DetachPlugin(m_TableMaker.get());
    m_Peer.reset();
    m_Connections.clear();
}

std::size_t MasterServerService::RowUpdates() const
{
    return m_TableMaker->updates;
}

std::uint16_t MasterServerService::Port() const
{
    return m_Peer != nullptr ? m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS).port : 0;
}

SystemAddress MasterServerService::Address() const
{
    return m_Peer != nullptr ? m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS) : SystemAddress();
}

void MasterServerService::Update()
{
    if (m_Peer == nullptr)
        return;
    while (Packet* packet = m_Peer->Receive())
    {
        // An empty packet is recorded as id 0 so that data[0] is not read.
        const std::uint8_t id = packet->length > 0 ? packet->data[0] : 0;
        m_OtherPackets.push_back(id);
        if (id == ID_NEW_INCOMING_CONNECTION)
            m_Connections.push_back(packet->systemAddress);
        else if (id == ID_DISCONNECTION_NOTIFICATION || id == ID_CONNECTION_LOST)
            m_Connections.erase(std::remove(m_Connections.begin(), m_Connections.end(), packet->systemAddress),
                                m_Connections.end());
        // Each received packet goes back to the peer here; the id and address kept above are
        // copies.
        m_Peer->DeallocatePacket(packet);
    }
}

void MasterServerService::Redirect(const SystemAddress& connection, const SystemAddress& masterServer,
                                   const SystemAddress& facilitator)
{
    // The message has 13 bytes: the id, six for the master server and six for the facilitator.
    std::vector<std::uint8_t> bytes = {kRedirect};
    WriteRedirectAddress(bytes, masterServer);
    WriteRedirectAddress(bytes, facilitator);
    SendBytes(connection, bytes);
}

void MasterServerService::SendText(const SystemAddress& connection, const std::string& text)
{
    std::vector<std::uint8_t> bytes = {kText};
    // The length counts bytes, not characters: "hi" is sent as 202, 0, 0, 0, 2, 'h', 'i'.
    WriteBigEndian32(bytes, std::uint32_t(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    SendBytes(connection, bytes);
}

void MasterServerService::Close(const SystemAddress& connection, bool notify)
{
    if (m_Peer == nullptr)
        return;
    // The kit tells only the other side; the rows of the connection go here, as they would had the
    // other side left.
    const NetworkGUID guid = m_Peer->GetGuidFromSystemAddress(connection);
    // The GUID is looked up before this call, while the peer still knows the connection, because
    // the database server needs it below.
    m_Peer->CloseConnection(connection, notify, 0, LOW_PRIORITY);
    m_Database.OnClosedConnection(connection, guid, notify ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST);
    m_Connections.erase(std::remove(m_Connections.begin(), m_Connections.end(), connection), m_Connections.end());
}

void MasterServerService::SendBytes(const SystemAddress& connection, const std::vector<std::uint8_t>& bytes)
{
    if (m_Peer != nullptr)
        m_Peer->Send(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), HIGH_PRIORITY, RELIABLE_ORDERED,
                     0, connection, false);
}
