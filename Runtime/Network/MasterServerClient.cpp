/*
 * Registers a running game with a master server and fetches lists of other hosts. Registration
 * travels over the session's own peer, queries over a separate query peer. When a connection is
 * needed, the call starts it, sets a pending flag and returns; ProcessPacket later sees the
 * accepted connection, and ConnectionAccepted resumes the waiting registration or query.
 * NetworkUpdate resends a changed host row at intervals, closes an idle query peer and drains its
 * packets. Both paths share m_Address, so a redirect that replaces it also has to renew the flags
 * and connections.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkAddresses.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Everything the master server sends is outside input: each message is checked for its length and
// its sender before it changes anything, and host-list rows are read only through cells of the kind
// they should have.

namespace
{
using DatabaseMessages::CellUpdate;

const std::vector<std::uint8_t> kProtocolTag = {2, 0, 0};
// Lies far enough in the past to pass an interval check, yet now minus this value still fits in 64
// bits; with INT64_MIN itself the subtraction would overflow.
constexpr std::int64_t kNever = INT64_MIN / 4;
// Each local address takes a fixed slot of this size in the IP address cell; RefreshHostRow fills
// the slots and ReceiveHostList splits them.
constexpr std::size_t kAddressEntryBytes = 16;

std::int64_t MasterServerSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Format(const char* format, va_list args)
{
    // Longer text is cut to 1023 characters, because vsnprintf keeps the last byte for the
    // terminator.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    return buffer;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Passing a va_list picks the overload above, as an exact match beats the ellipsis; otherwise
    // this would call itself.
    std::string text = Format(format, args);
    va_end(args);
    return text;
}

void ReportError(const std::string& text)
{
    ErrorString(text.c_str());
}

CellUpdate NumericCell(const char* name, double value)
{
    CellUpdate update;
    update.columnName = name;
    update.type = KitTable::kNumeric;
    update.cell.isEmpty = false;
    update.cell.number = value;
    return update;
}

CellUpdate BytesCell(const char* name, KitTable::ColumnType type, std::string bytes)
{
    CellUpdate update;
    update.columnName = name;
    update.type = type;
    update.cell.isEmpty = false;
    update.cell.bytes = std::move(bytes);
    return update;
}

// Cells are matched by position and the column names are not compared, which works because
// RefreshHostRow lists its columns in a fixed order. An empty old row differs in size, so a
// cleared m_HostRow counts as a change.
bool SameCells(const std::vector<CellUpdate>& a, const std::vector<CellUpdate>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].cell.isEmpty != b[i].cell.isEmpty ||
            a[i].cell.number != b[i].cell.number || a[i].cell.bytes != b[i].cell.bytes)
            return false;
    return true;
}

std::uint32_t BigEndian32(const std::uint8_t* bytes)
{
    // Each byte is widened before the shift, so a top byte of 0x80 or more does not reach a sign
    // bit. Bytes 00 00 01 02 give 258.
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// One address of a redirect: 32 bits in network byte order sent inverted, then the port big-endian.
SystemAddress RedirectAddress(const std::uint8_t* bytes)
{
    std::uint32_t inverted = 0;
    // The copy avoids an unaligned read, since the caller passes an odd position in the packet.
    // Inversion works on each bit alone, so the byte order is kept: 3F 57 FE FD becomes C0 A8 01
    // 02. Port bytes 61 A8 give 25000.
    std::memcpy(&inverted, bytes, 4);
    return SystemAddress(~inverted, std::uint16_t(bytes[4] << 8 | bytes[5]));
}

bool IsUsableAddress(const SystemAddress& address)
{
    // RedirectAddress turns four FF bytes into 0 and four zero bytes into all ones, so either kind
    // of blank field is refused here, as is port 0.
    return address.binaryAddress != 0 && address.binaryAddress != 0xFFFFFFFFu && address.port != 0;
}

// A host-list row, read only through cells of the column kinds this client writes.
class RowReader
{
public:
    RowReader(const KitTable& table, const KitTable::Row& row) : m_Columns(table.GetColumns()), m_Row(row) {}

    // Returns null for a column that is absent, has another type or holds an empty cell. The row
    // is checked apart from the column list because the two sizes may differ.
    const KitTable::Cell* Cell(std::size_t column, KitTable::ColumnType type) const
    {
        if (column >= m_Columns.size() || column >= m_Row.cells.size() || m_Columns[column].type != type ||
            m_Row.cells[column].isEmpty)
            return nullptr;
        return &m_Row.cells[column];
    }
    // Numbers become ints by truncation; a number no int can hold makes the row unusable.
    bool Int(std::size_t column, int& value) const
    {
        const KitTable::Cell* cell = Cell(column, KitTable::kNumeric);
        // NaN fails both comparisons, so the finite check is needed. The bounds lie one past the
        // int range because truncation brings fractions back: 2147483647.9 is taken as 2147483647,
        // while 2147483648.0 is refused.
        if (cell == nullptr || !std::isfinite(cell->number) || cell->number <= double(INT_MIN) - 1.0 ||
            cell->number >= double(INT_MAX) + 1.0)
            return false;
        value = int(cell->number);
        return true;
    }
    bool Text(std::size_t column, KitTable::ColumnType type, std::string& value) const
    {
        const KitTable::Cell* cell = Cell(column, type);
        if (cell == nullptr || cell->bytes.empty())
            return false;
        value = cell->bytes;
        return true;
    }

private:
    // Both members are references, so the table and the row must outlive the reader.
    const std::vector<KitTable::Column>& m_Columns;
    const KitTable::Row& m_Row;
};
} // namespace

MasterServerClient::MasterServerClient() : m_Clock(&MasterServerSeconds), m_LastHostUpdateTime(kNever)
{
    // The kNever in the initializer lets the first registration pass the interval check. The
    // address starts as zero with the default port; ResolveAddress is called on it before a
    // connection is tried.
    m_Address = SystemAddress(0, kDefaultPort);
    m_LastQueryTime = m_Clock();
    m_QueryPeer = NetworkKitFactory::GetPeerInterface();
    m_QueryClient.SetMessagePrefix(kProtocolTag);
    m_HostClient.SetMessagePrefix(kProtocolTag);
}

MasterServerClient::~MasterServerClient()
{
    // Both plugins are members of this object, so they must leave their peers before it goes. The
    // query peer is destroyed only after its plugin is off.
    LinkSession(nullptr);
    if (m_QueryClientAttached)
        m_QueryPeer->DetachPlugin(&m_QueryClient);
    NetworkKitFactory::DestroyPeerInterface(m_QueryPeer);
}

void MasterServerClient::SetClock(Clock clock)
{
    m_Clock = std::move(clock);
    // Readings of two clocks cannot be compared, so the idle time for queries starts again on the
    // new one.
    m_LastQueryTime = m_Clock();
}

void MasterServerClient::LinkSession(NetworkSession* session)
{
    if (session == m_Session)
        return;
    // The old session's link is cleared only if it still names this client, so another client's
    // link survives.
    if (m_Session != nullptr)
    {
        DetachHostClient();
        if (m_Session->GetMasterServerLink() == this)
            m_Session->SetMasterServerLink(nullptr);
    }
    m_Session = session;
    if (m_Session != nullptr)
        m_Session->SetMasterServerLink(this);
}

void MasterServerClient::SessionDestroyed(NetworkSession& session)
{
    if (&session != m_Session)
        return;
    // This still uses the session's peer, so the session must call in while that peer exists.
    DetachHostClient();
    m_Session = nullptr;
}

void MasterServerClient::SessionDisconnecting()
{
    UnregisterHost();
    CloseQueryPeer();
}

void MasterServerClient::SetIPAddress(const std::string& text)
{
    // Script text goes to the resolver only when it can be a host name (and an optional port).
    const bool plausible = !text.empty() && text.size() <= 253 + 6 &&
                           text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") ==
                               std::string::npos;
    // Parsing works on a copy, so a failed read leaves m_Address as it was. The length limit above
    // is 253 characters for a host name plus a colon and five port digits.
    SystemAddress address = m_Address;
    if (!plausible || !address.SetFromString(text))
    {
        ReportError("The master server address '" + text + "' could not be read; the address stays " +
                    m_Address.ToString(false) + ".");
        return;
    }
    m_Address = address;
}

void MasterServerClient::SetPort(int port)
{
    if (port < 0 || port > 0xFFFF)
    {
        ReportError(Format("The master server port must be between 0 and 65535, not %d.", port));
        return;
    }
    m_Address.port = std::uint16_t(port);
}

// ---- logging ---------------------------------------------------------------------

void MasterServerClient::LogInfo(const char* format, ...) const
{
    // Needs a session with debug level 1 or higher; LogFull needs 2, while LogNetworkError is
    // quiet only below 0 and also reports when there is no session.
    if (m_Session == nullptr || m_Session->GetDebugLevel() < 1)
        return;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    ReportLogEntry(text.c_str(), 0, __FILE__, __LINE__, kLogModeLog);
}

void MasterServerClient::LogFull(const char* format, ...) const
{
    if (m_Session == nullptr || m_Session->GetDebugLevel() < 2)
        return;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    ReportLogEntry(text.c_str(), 0, __FILE__, __LINE__, kLogModeLog);
}

void MasterServerClient::LogNetworkError(const char* format, ...) const
{
    if (m_Session != nullptr && m_Session->GetDebugLevel() < 0)
        return;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    ReportError(text);
}

void MasterServerClient::CountMalformed(const char* format, ...)
{
    ++m_Statistics.malformedMessages;
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    ReportError(text);
}

void MasterServerClient::SendMessage(const char* message, int argument)
{
    if (m_MessageSink)
        m_MessageSink(message, argument);
}

bool MasterServerClient::IsGameServer() const
{
    return m_Session != nullptr && m_Session->GetPeerType() == kNetworkServer;
}

// ---- connections -------------------------------------------------------------------

bool MasterServerClient::ResolveAddress()
{
    return ResolveServiceAddress(m_Address, kDefaultMasterServerHost,
                                 "Cannot resolve master server address, you must be connected to the internet before "
                                 "using it or set the address to something accessible to you.");
}

// Returns true when an attempt has started, not when the connection stands. QueryHostList then
// marks the query as pending, and ConnectionAccepted runs it.
bool MasterServerClient::ConnectQueryPeer()
{
    // The query peer talks to one master server at a time: a connection to an earlier address goes.
    if (m_QueryPeer->IsActive() && !m_QueryPeer->IsConnected(m_Address) && m_QueryPeer->NumberOfConnections() > 0)
        m_QueryPeer->Shutdown(0);
    if (!m_QueryPeer->IsActive())
    {
        const SocketDescriptor descriptor(0, m_BindAddress);
        if (!m_QueryPeer->Startup(1, 30, &descriptor, 1, -99999))
        {
            SendMessage("OnFailedToConnectToMasterServer", kNetworkStartFailed);
            return false;
        }
    }
    // The flag outlives an idle shutdown, which leaves the plugin attached, so a restarted peer
    // does not get it twice.
    if (!m_QueryClientAttached)
    {
        m_QueryPeer->AttachPlugin(&m_QueryClient);
        m_QueryClientAttached = true;
    }
    if (!m_QueryPeer->Connect(m_Address.ToString(false).c_str(), m_Address.port, nullptr, 0, 12, 500))
    {
        if (m_QueryPeer->NumberOfConnections() >= m_QueryPeer->MaximumNumberOfPeers())
            ReportError("Internal error while connecting to master server. Too many connected peers.");
        else
        {
            ReportError("Internal error while attempting to connect to master server.");
            SendMessage("OnFailedToConnectToMasterServer", kNetworkConnectRefused);
        }
        return false;
    }
    return true;
}

// The session must exist here, which EnsureHostConnection checks. The pending flag is set only
// once the attempt has started, and it holds back further registrations until ProcessPacket sees
// the outcome.
void MasterServerClient::ConnectHostPeer()
{
    if (!m_Session->GetPeer().Connect(m_Address.ToString(false).c_str(), m_Address.port, nullptr, 0, 12, 500))
    {
        ReportError("Internal error while attempting to connect to master server\n");
        SendMessage("OnFailedToConnectToMasterServer", kNetworkNoInternalAnswer);
        return;
    }
    LogInfo("Attempting to connect to master server at %s:%d", m_Address.ToString(false).c_str(), m_Address.port);
    m_PendingRegistration = true;
}

// True means a row can be sent now. False covers both a failure and an attempt just started; in
// the second case ConnectionAccepted finishes the work through Register, so callers simply stop.
bool MasterServerClient::EnsureHostConnection()
{
    if (m_Session == nullptr || !ResolveAddress())
        return false;
    KitPeerInterface& peer = m_Session->GetPeer();
    if (peer.IsConnected(m_Address) && peer.IsActive())
        return true;
    ConnectHostPeer();
    return false;
}

void MasterServerClient::AttachHostClient()
{
    if (m_Session == nullptr || m_HostClientPeer == &m_Session->GetPeer())
        return;
    DetachHostClient();
    m_HostClientPeer = &m_Session->GetPeer();
    m_HostClientPeer->AttachPlugin(&m_HostClient);
}

void MasterServerClient::DetachHostClient()
{
    if (m_HostClientPeer == nullptr)
        return;
    m_HostClientPeer->DetachPlugin(&m_HostClient);
    m_HostClientPeer = nullptr;
}

void MasterServerClient::CloseQueryPeer()
{
    m_QueryPeer->Shutdown(200);
    if (m_QueryClientAttached)
        m_QueryPeer->DetachPlugin(&m_QueryClient);
    m_QueryClientAttached = false;
    // The connection a query waited for is gone with the peer.
    m_PendingQuery = false;
}

// ---- registration ------------------------------------------------------------------

bool MasterServerClient::RefreshHostRow(const std::string& gameName, const std::string& comment)
{
    // The result is true only when the new row differs from m_HostRow, which lets a caller skip
    // sending unchanged data.
    if (m_Session == nullptr)
        return false;
    const std::vector<std::string> addresses = GetLocalIPs();
    if (addresses.empty())
        ReportError("Could not retrieve internal IP address. Host registration failed.");
    std::string addressBytes;
    for (const std::string& address : addresses)
    {
        // At most 15 characters are kept so that a slot ends in a zero byte. A 12-character
        // address gets four zero bytes, and two addresses make 32 bytes.
        std::string entry = address.substr(0, kAddressEntryBytes - 1);
        entry.resize(kAddressEntryBytes, '\0');
        addressBytes += entry;
    }
    // A server that is not dedicated counts itself: 3 connections with a maximum of 7 are
    // published as 4 of 8.
    const int self = m_DedicatedServer ? 0 : 1;
    // The column order is a contract: ReceiveHostList reads these values by index, from 0 for NAT
    // to 7 for the comment, and Register logs cells 2 and 3.
    std::vector<CellUpdate> row = {
        NumericCell("NAT", m_Session->GetUseNat() ? 1.0 : 0.0),
        BytesCell("Game name", KitTable::kString, gameName),
        NumericCell("Connected players", double(m_Session->GetConnectionCount() + self)),
        NumericCell("Player limit", double(m_Session->GetMaxConnections() + self)),
        NumericCell("Password protected", m_Session->HasIncomingPassword() ? 1.0 : 0.0),
        BytesCell("IP address", KitTable::kBinary, addressBytes),
        NumericCell("Port", double(m_Session->GetLocalPort())),
        BytesCell("Comment", KitTable::kString, comment),
    };
    if (SameCells(row, m_HostRow))
        return false;
    m_HostRow = std::move(row);
    return true;
}

bool MasterServerClient::SendRow(bool withIdentifier)
{
    // The identifier is cast without a check, so pass true only when m_RowIdentifier is not
    // negative, as SendHostUpdate does.
    return m_HostClient.UpdateRow(m_GameType, nullptr, DatabaseMessages::kUpdateOrAddRow, withIdentifier,
                                  std::uint32_t(m_RowIdentifier), m_HostRow, m_Address);
}

void MasterServerClient::RegisterHost(const std::string& gameType, const std::string& gameName,
                                      const std::string& comment)
{
    Register(gameType, gameName, comment, false);
}

void MasterServerClient::Register(const std::string& gameType, const std::string& gameName,
                                  const std::string& comment, bool continuation)
{
    // A request made while a connection is under way is dropped without a message; the values
    // stored by the earlier one stay and are registered.
    if (m_PendingRegistration)
        return;
    const std::int64_t now = m_Clock();
    // The interval keeps scripts from flooding the master server; the registration that a finished
    // connection completes is the same request, not a new one.
    if (!continuation && now - m_LastHostUpdateTime < kRegistrationIntervalSeconds)
        return;
    if (gameType.empty())
    {
        ReportError("Empty game type given during host registration, aborting");
        SendMessage("OnMasterServerEvent", kRegistrationFailedGameType);
        return;
    }
    if (gameName.empty())
    {
        ReportError("Empty game name given during host registration, aborting");
        SendMessage("OnMasterServerEvent", kRegistrationFailedGameName);
        return;
    }
    if (m_Session == nullptr || m_Session->GetLocalPort() == 0)
    {
        ReportError("It's not possible to register a host until it is running.");
        SendMessage("OnMasterServerEvent", kRegistrationFailedNoServer);
        return;
    }
    // Stored before connecting, because ConnectionAccepted passes these same members back in when
    // the connection is up. Assigning a string to itself then changes nothing.
    m_GameType = gameType;
    m_GameName = gameName;
    m_Comment = comment;
    AttachHostClient();
    // m_LastHostUpdateTime has not moved yet, so a failed attempt can be tried again without
    // waiting for the interval.
    if (!EnsureHostConnection())
        return;
    UpdateHostRow();
    m_LastHostUpdateTime = now;
    SendRow(false);
    LogFull("Sent host registration to master server, registering a %sNAT assisted game as\n \"%s\", %d, %d, %s, "
            "\"%s\"",
            m_Session->GetUseNat() ? "" : "non-", m_GameName.c_str(), int(m_HostRow[2].cell.number),
            int(m_HostRow[3].cell.number), m_Session->HasIncomingPassword() ? "password protected" : "not password protected",
            m_Comment.c_str());
    m_Registered = true;
}

void MasterServerClient::SendHostUpdate()
{
    AttachHostClient();
    // An unchanged row ends the update before the time is moved, so NetworkUpdate compares again
    // on its next call rather than after a whole interval.
    if (!EnsureHostConnection() || !UpdateHostRow())
        return;
    m_LastHostUpdateTime = m_Clock();
    if (m_RowIdentifier < 0)
    {
        SendRow(false);
        LogInfo("Sent new host update to master server");
    }
    else
    {
        SendRow(true);
        LogInfo("Sent host update to master server with identifier %d", m_RowIdentifier);
    }
    m_Registered = true;
}

void MasterServerClient::UnregisterHost()
{
    if (m_Session != nullptr)
    {
        // The removal needs m_GameType and m_RowIdentifier, so it must come before they are
        // cleared below.
        if (m_Session->GetPeer().IsConnected(m_Address))
            m_HostClient.RemoveRow(m_GameType, nullptr, std::uint32_t(m_RowIdentifier), m_Address);
        if (IsGameServer())
            DetachHostClient();
    }
    m_RowIdentifier = -1;
    m_GameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    // With no old row to compare, a later registration with the same values still counts as
    // changed.
    m_HostRow.clear();
    m_Registered = false;
    // A connection still under way must not register the row just removed once it completes.
    m_PendingRegistration = false;
}

// ---- queries -------------------------------------------------------------------------

void MasterServerClient::QueryHostList(const std::string& gameType)
{
    // Moved even when the call returns early, so repeated requests keep NetworkUpdate from closing
    // the peer as idle.
    m_LastQueryTime = m_Clock();
    if (m_PendingQuery)
        return;
    if (gameType.empty())
    {
        ReportError("Empty game type given in QueryHostList(), aborting query.");
        return;
    }
    // Kept for two uses: ConnectionAccepted repeats the query with it, and ReceiveHostList stamps
    // it on the hosts, whose rows are not read for a game type.
    m_QueryGameType = gameType;
    if (!ResolveAddress())
        return;
    if (m_QueryPeer->IsActive() && m_QueryPeer->IsConnected(m_Address))
    {
        m_QueryClient.QueryTable(m_QueryGameType, nullptr, {}, {}, m_Address);
        return;
    }
    if (ConnectQueryPeer())
        m_PendingQuery = true;
}

void MasterServerClient::NetworkUpdate()
{
    const std::int64_t now = m_Clock();
    // A rate of zero or less turns the updates off. The comparison is strict, so a rate of 60
    // sends at 61 seconds at the earliest.
    if (m_UpdateRate > 0 && m_Registered && now - m_LastHostUpdateTime > m_UpdateRate && m_GameName.size() > 1 &&
        !m_PendingRegistration)
        SendHostUpdate();
    if (!m_QueryPeer->IsActive())
        return;
    // A host that is registered or registering keeps the query peer open however long it is idle.
    if (!m_Registered && !m_PendingRegistration && now - m_LastQueryTime > kQueryIdleSeconds)
    {
        m_QueryPeer->Shutdown(50);
        m_PendingQuery = false;
        return;
    }
    while (Packet* packet = m_QueryPeer->Receive())
    {
        ProcessPacket(*packet, true);
        m_QueryPeer->DeallocatePacket(packet);
    }
}

void MasterServerClient::ResetNetworkSettings()
{
    // The query peer is shut down but not destroyed, so a later query can start it again. The
    // session link, clock and message sink stay.
    m_QueryPeer->Shutdown(100);
    if (m_QueryClientAttached)
        m_QueryPeer->DetachPlugin(&m_QueryClient);
    m_QueryClientAttached = false;
    m_HostList.clear();
    m_Address = SystemAddress(0, kDefaultPort);
    m_GameType.clear();
    m_QueryGameType.clear();
    m_GameName.clear();
    m_Comment.clear();
    m_HostRow.clear();
    m_PendingRegistration = false;
    m_PendingQuery = false;
    m_Registered = false;
    m_RowIdentifier = -1;
    m_UpdateRate = kDefaultUpdateRate;
    m_DedicatedServer = false;
}

// ---- what the master server sends --------------------------------------------------

void MasterServerClient::ProcessPacket(Packet& packet, bool fromQueryPeer)
{
    const std::string sender = packet.systemAddress.ToString();
    // The query peer connects only to the master server; anything else reaching it is a stranger's.
    if (fromQueryPeer && packet.systemAddress != m_Address)
    {
        ++m_Statistics.refusedMessages;
        ReportError("A packet from " + sender + ", which is not the master server, was ignored.");
        return;
    }
    if (packet.length == 0)
    {
        CountMalformed("An empty packet from the master server at %s was dropped.", sender.c_str());
        return;
    }
    const std::uint8_t id = packet.data[0];
    switch (id)
    {
    case ID_CONNECTION_REQUEST_ACCEPTED:
        LogInfo("Connected to master server at %s", sender.c_str());
        ConnectionAccepted(fromQueryPeer);
        break;
    // The flags go first: a script that tries again from the message starts an attempt that stays.
    case ID_CONNECTION_ATTEMPT_FAILED:
        ReportError("Failed to connect to master server at " + sender);
        // Each peer's attempt is its own: a failed query connection must not block later queries.
        if (fromQueryPeer)
            m_PendingQuery = false;
        else
        {
            m_PendingRegistration = false;
            m_Registered = false;
        }
        SendMessage("OnFailedToConnectToMasterServer", id);
        break;
    case ID_ALREADY_CONNECTED:
        LogNetworkError("Already connected to the master server, the server probably hasn't cleaned up because of "
                        "an abrupt disconnection.");
        // The flag must fall here, or later calls would return early while waiting for an
        // acceptance that this attempt does not bring.
        if (fromQueryPeer)
            m_PendingQuery = false;
        else
            m_PendingRegistration = false;
        SendMessage("OnFailedToConnectToMasterServer", id);
        break;
    case ID_DISCONNECTION_NOTIFICATION:
        LogInfo("Disconnected from master server");
        m_PendingQuery = false;
        SendMessage("OnDisconnectedFromMasterServer", id);
        break;
    case ID_CONNECTION_LOST:
        // A game server tries again by itself: SendHostUpdate finds no connection and starts one,
        // and ConnectionAccepted then registers. The flags are cleared first, because clearing
        // them afterwards would erase the mark of the new attempt.
        if (!fromQueryPeer && IsGameServer())
        {
            LogInfo("Lost connection to master server, reconnecting and resending host info");
            m_PendingRegistration = false;
            m_Registered = false;
            SendHostUpdate();
        }
        else
        {
            ReportError("Connection with master server lost");
            m_PendingQuery = false;
            SendMessage("OnDisconnectedFromMasterServer", id);
        }
        break;
    case ID_CONNECTION_BANNED:
        ReportError("Temporarily banned from the master server");
        if (fromQueryPeer)
            m_PendingQuery = false;
        else
            m_PendingRegistration = false;
        SendMessage("OnFailedToConnectToMasterServer", id);
        break;
    case ID_DATABASE_QUERY_REPLY:
        ReceiveHostList(packet);
        break;
    case ID_DATABASE_UNKNOWN_TABLE:
        ReportError("Unkown game type");
        break;
    case ID_DATABASE_INCORRECT_PASSWORD:
        ReportError("Incorrect master server password");
        break;
    case kMasterServerRowIdentifier:
        ReceiveRowIdentifier(packet);
        break;
    case kMasterServerRedirect:
        ReceiveRedirect(packet, fromQueryPeer);
        break;
    case kMasterServerText:
        ReceiveText(packet);
        break;
    default:
        LogNetworkError("Unknown message from master server (%s) %d", sender.c_str(), int(id));
        break;
    }
}

void MasterServerClient::ConnectionAccepted(bool fromQueryPeer)
{
    // The registration waits for the game peer's connection, the query for the query peer's.
    if (!fromQueryPeer && m_PendingRegistration)
    {
        // Register returns at once while this flag is set, so it is cleared first. The last
        // argument lets the resumed request skip the interval check.
        m_PendingRegistration = false;
        Register(m_GameType, m_GameName, m_Comment, true);
    }
    if (fromQueryPeer && m_PendingQuery)
    {
        m_PendingQuery = false;
        QueryHostList(m_QueryGameType);
    }
}

void MasterServerClient::ReceiveHostList(const Packet& packet)
{
    LogInfo("Incoming host list query response from master server.");
    BitStream stream(packet.data, packet.length, false);
    // The offset counts bits: 8 steps over the one-byte message number.
    stream.SetReadOffset(8);
    KitTable table;
    const bool read = table.Deserialize(stream);
    // The old list goes even when the new one cannot be read, so stale hosts are not offered.
    m_HostList.clear();
    if (!read)
        CountMalformed("The host list from the master server at %s could not be read.",
                       packet.systemAddress.ToString().c_str());
    for (const KitTable::Row& row : table.GetRows())
    {
        const RowReader reader(table, row);
        HostData host;
        std::string addresses;
        // One bad cell drops the row but not the rest of the list. The indexes follow
        // RefreshHostRow; column 8, the guid, is not among the columns it writes.
        if (!reader.Text(1, KitTable::kString, host.gameName) || !reader.Text(5, KitTable::kBinary, addresses) ||
            !reader.Int(6, host.port) || host.port == 0 || !reader.Text(8, KitTable::kString, host.guid) ||
            !reader.Int(0, host.useNat) || !reader.Int(2, host.connectedPlayers) ||
            !reader.Int(3, host.playerLimit))
        {
            ++m_Statistics.malformedRows;
            ReportError("Received malformed data in the host list from the master server\n");
            continue;
        }
        int passwordProtected = 0;
        if (!reader.Int(4, passwordProtected))
        {
            ++m_Statistics.malformedRows;
            ReportError("Received malformed data in the host list from the master server\n");
            continue;
        }
        host.passwordProtected = passwordProtected != 0;
        host.gameType = m_QueryGameType;
        reader.Text(7, KitTable::kString, host.comment);
        // A size that is not a multiple of 16 costs the host its addresses only; it is still
        // listed.
        if (addresses.size() % kAddressEntryBytes == 0)
        {
            // Stops at the first slot that starts with a zero byte. strnlen keeps to the slot when
            // no zero byte ends it, so 32 bytes give at most two addresses.
            for (std::size_t at = 0; at < addresses.size() && addresses[at] != '\0'; at += kAddressEntryBytes)
                host.ip.push_back(std::string(addresses.data() + at, strnlen(addresses.data() + at, kAddressEntryBytes)));
        }
        else
            ReportError(Format("Malformed data inside IP information packet. Size was %f", double(addresses.size())));
        m_HostList.push_back(std::move(host));
    }
    SendMessage("OnMasterServerEvent", kHostListReceived);
}

void MasterServerClient::ReceiveRowIdentifier(const Packet& packet)
{
    if (packet.length < 5)
    {
        CountMalformed("A row identifier from the master server at %s was cut short.",
                       packet.systemAddress.ToString().c_str());
        return;
    }
    const std::uint32_t identifier = BigEndian32(packet.data + 1);
    // The identifier is kept as an int whose negative values mean "none".
    if (identifier > std::uint32_t(INT_MAX))
    {
        CountMalformed("The row identifier %u from the master server is out of range.", identifier);
        return;
    }
    LogInfo("Received identifier %u from master server", identifier);
    SendMessage("OnMasterServerEvent", kRegistrationSucceeded);
    m_RowIdentifier = int(identifier);
}

void MasterServerClient::ReceiveRedirect(const Packet& packet, bool fromQueryPeer)
{
    const SystemAddress sender = packet.systemAddress;
    KitPeerInterface* peer = fromQueryPeer ? m_QueryPeer : (m_Session != nullptr ? &m_Session->GetPeer() : nullptr);
    // Moving the master server is taken only from the master server itself, over a connection.
    if (peer == nullptr || !peer->IsConnected(sender))
    {
        ++m_Statistics.refusedMessages;
        ReportError("A redirect from " + sender.ToString() +
                    ", which has no connection as the master server, was ignored.");
        return;
    }
    // One message byte and two addresses of six bytes each, at positions 1 and 7.
    if (packet.length < 13)
    {
        CountMalformed("A redirect from the master server at %s was cut short.", sender.ToString().c_str());
        return;
    }
    const SystemAddress masterServer = RedirectAddress(packet.data + 1);
    const SystemAddress facilitator = RedirectAddress(packet.data + 7);
    // Both addresses are checked before either is used, so a half-usable redirect changes nothing.
    if (!IsUsableAddress(masterServer) || !IsUsableAddress(facilitator))
    {
        CountMalformed("A redirect from the master server at %s named an unusable address and was ignored.",
                       sender.ToString().c_str());
        return;
    }
    // The session must get the old address before m_Address is replaced below.
    if (m_Session != nullptr)
    {
        m_Session->ChangeFacilitator(facilitator);
        m_Session->SetPreviousMasterServerAddress(m_Address);
    }
    // The connection to close is the old one, which m_Address no longer names by then.
    const SystemAddress previous = m_Address;
    m_Address = masterServer;
    m_PendingRegistration = false;
    m_Registered = false;
    if (IsGameServer())
    {
        m_Session->GetPeer().CloseConnection(previous, true, 0, LOW_PRIORITY);
        LogInfo("Redirecting master server host updates to %s", masterServer.ToString().c_str());
        LogInfo("Changing facilitator location to %s", facilitator.ToString().c_str());
        SendHostUpdate();
    }
    else
    {
        LogInfo("Redirecting master server host list queries to %s", masterServer.ToString().c_str());
        LogInfo("Changing facilitator location to %s", facilitator.ToString().c_str());
        CloseQueryPeer();
        RequeryHostList();
    }
}

void MasterServerClient::ReceiveText(const Packet& packet)
{
    // The length test comes first so that the subtraction cannot wrap. Comparing with what
    // remains, instead of adding 5 to the claim, matters too: 0xFFFFFFFF plus 5 would wrap to 4 in
    // 32 bits and pass.
    if (packet.length < 5 || BigEndian32(packet.data + 1) > packet.length - 5)
    {
        CountMalformed("A text message from the master server at %s claims more bytes than it has.",
                       packet.systemAddress.ToString().c_str());
        return;
    }
    const std::uint32_t length = BigEndian32(packet.data + 1);
    if (length == 0)
        return;
    const std::string text =
        "Message from master server: " + std::string(reinterpret_cast<const char*>(packet.data + 5), length);
    ReportLogEntry(text.c_str(), 0, __FILE__, __LINE__, kLogModeLog);
}
