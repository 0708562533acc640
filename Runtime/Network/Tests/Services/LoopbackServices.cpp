/*
 * Runs three small network services on loopback addresses: a punch-through facilitator, a
 * connection tester and a relaying proxy. Each has a listening peer that Start creates and Stop
 * shuts down, and packets are handled inside Update, so the owner must keep calling it. The tester
 * remembers each connection back it began until a result packet settles it. The proxy keeps a set
 * of servers and a table of clients with their servers, and these two decide whether a message is
 * forwarded or refused.
 */
#include "Runtime/Network/Tests/Services/LoopbackServices.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <arpa/inet.h>

namespace
{
constexpr std::uint8_t kRequestPublicTest = 253;
constexpr std::uint8_t kPortUnreachable = 254;
constexpr std::uint8_t kConnectionRequest = 131;
constexpr std::uint8_t kProxyConnectionRequest = 132;
constexpr std::uint8_t kRelayToServer = 133;
constexpr std::uint8_t kRelayToClient = 134;
constexpr std::uint8_t kRelayFromClient = 135;
constexpr std::uint8_t kRelayService = 136;
// The longest server password a client's 132 may carry.
constexpr std::int32_t kMaximumPasswordBytes = 4096;
} // namespace

namespace LoopbackServices
{
bool IsLoopbackText(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

std::unique_ptr<KitPeer> StartPeer(std::uint16_t port, const std::string& bindAddress, std::uint16_t connections)
{
    // Checked before a peer exists, so no socket is opened on another address.
    if (!IsLoopbackText(bindAddress))
        return nullptr;
    auto peer = std::make_unique<KitPeer>();
    const SocketDescriptor descriptor(port, bindAddress);
    if (!peer->Startup(connections, 1, &descriptor, 1, -99999))
        return nullptr;
    peer->SetMaximumIncomingConnections(connections);
    return peer;
}
} // namespace LoopbackServices

// ---- facilitator -------------------------------------------------------------

FacilitatorService::~FacilitatorService()
{
    Stop();
}

bool FacilitatorService::Start(std::uint16_t port, const std::string& bindAddress, std::uint16_t connections)
{
    // A second Start replaces the running peer instead of attaching the plugin to two.
    Stop();
    m_Peer = LoopbackServices::StartPeer(port, bindAddress, connections);
    if (m_Peer == nullptr)
        return false;
    m_Peer->AttachPlugin(&m_Server);
    return true;
}

void FacilitatorService::Stop()
{
    if (m_Peer == nullptr)
        return;
    m_Peer->Shutdown(100, 0, LOW_PRIORITY);
    // m_Server is a member and lives on after the peer, so it is detached before the peer is
    // destroyed and can be attached to the next one.
    m_Peer->DetachPlugin(&m_Server);
    m_Peer.reset();
}

SystemAddress FacilitatorService::Address() const
{
    return m_Peer != nullptr ? m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS) : SystemAddress();
}

void FacilitatorService::Update()
{
    if (m_Peer == nullptr)
        return;
    while (Packet* packet = m_Peer->Receive())
        m_Peer->DeallocatePacket(packet);
}

// ---- connection tester -------------------------------------------------------

ConnectionTesterService::~ConnectionTesterService()
{
    Stop();
}

bool ConnectionTesterService::Start(std::uint16_t port, const std::string& bindAddress,
                                    const std::string& secondAddress, std::uint16_t connections)
{
    Stop();
    // Just the second address is tested here, as StartPeer tests each address it binds. The two
    // must differ, or the probe would not come from another address.
    if (bindAddress == secondAddress || !LoopbackServices::IsLoopbackText(secondAddress))
        return false;
    m_Peer = LoopbackServices::StartPeer(port, bindAddress, connections);
    m_OtherAddressProbe = LoopbackServices::StartPeer(0, secondAddress, 1);
    // Port 0 lets the system choose a free port, which differs from the listening one on the same
    // address.
    m_OtherPortProbe = LoopbackServices::StartPeer(0, bindAddress, 1);
    if (m_Peer == nullptr || m_OtherAddressProbe == nullptr || m_OtherPortProbe == nullptr)
    {
        // Some of the three peers may have started; Stop copes with the missing ones and releases
        // the rest.
        Stop();
        return false;
    }
    m_Detection = std::make_unique<NatTypeDetectionServer>(*m_OtherAddressProbe, *m_OtherPortProbe);
    m_Peer->AttachPlugin(m_Detection.get());
    return true;
}

void ConnectionTesterService::Stop()
{
    if (m_Peer != nullptr)
    {
        m_Peer->Shutdown(100, 0, LOW_PRIORITY);
        if (m_Detection != nullptr)
            m_Peer->DetachPlugin(m_Detection.get());
    }
    // The detection server works with the two probes, so it is detached and destroyed before they
    // are.
    m_Detection.reset();
    m_Peer.reset();
    m_OtherAddressProbe.reset();
    m_OtherPortProbe.reset();
    // Tests still waiting are dropped without an answer. The count of refused requests is kept
    // over a restart.
    m_Pending.clear();
}

SystemAddress ConnectionTesterService::Address() const
{
    return m_Peer != nullptr ? m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS) : SystemAddress();
}

void ConnectionTesterService::HandleRequest(const Packet& packet)
{
    BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    std::int32_t port = 0;
    // Only a connected requester, and only its own address: the tester never dials a third party.
    if (!in.Read(port) || port < 1 || port > 0xFFFF || !m_Peer->IsConnected(packet.systemAddress) ||
        m_Pending.size() >= kMaximumPendingTests)
    {
        ++m_Refused;
        return;
    }
    const SystemAddress target(packet.systemAddress.binaryAddress, std::uint16_t(port));
    // A test of this target is already running. The repeat is ignored without being counted as
    // refused, and the first requester gets the outcome.
    if (m_Pending.count(target) != 0)
        return;
    // When the attempt cannot even begin, no result packet will follow, so the requester is told
    // at once and nothing is recorded.
    if (!m_Peer->Connect(target.ToString(false).c_str(), target.port, nullptr, 0, connectBackAttempts, 250))
    {
        const std::uint8_t unreachable = kPortUnreachable;
        m_Peer->Send(reinterpret_cast<const char*>(&unreachable), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                     packet.systemAddress, false);
        return;
    }
    // Keyed by the target, because the result packet carries that address and not the requester's.
    m_Pending[target] = packet.systemAddress;
}

void ConnectionTesterService::ConnectBackEnded(const SystemAddress& target, bool reached)
{
    auto pending = m_Pending.find(target);
    // A result for a target that is not waiting, such as one already settled, is ignored.
    if (pending == m_Pending.end())
        return;
    // Copied, since the erase below destroys the entry it comes from.
    const SystemAddress requester = pending->second;
    m_Pending.erase(pending);
    if (reached)
    {
        // The server saw the connection; it is no game connection and goes again.
        m_Peer->CloseConnection(target, true, 0, LOW_PRIORITY);
        return;
    }
    const std::uint8_t unreachable = kPortUnreachable;
    m_Peer->Send(reinterpret_cast<const char*>(&unreachable), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, requester, false);
}

void ConnectionTesterService::Update()
{
    if (m_Peer == nullptr)
        return;
    while (Packet* packet = m_Peer->Receive())
    {
        const std::uint8_t id = packet->length > 0 ? packet->data[0] : 0;
        switch (id)
        {
        case kRequestPublicTest:
            HandleRequest(*packet);
            break;
        case ID_CONNECTION_REQUEST_ACCEPTED:
            ConnectBackEnded(packet->systemAddress, true);
            break;
        // These five outcomes are treated alike: the port counts as not reached and the requester
        // gets 254.
        case ID_CONNECTION_ATTEMPT_FAILED:
        case ID_NO_FREE_INCOMING_CONNECTIONS:
        case ID_CONNECTION_BANNED:
        case ID_INVALID_PASSWORD:
        case ID_ALREADY_CONNECTED:
            ConnectBackEnded(packet->systemAddress, false);
            break;
        default:
            break;
        }
        m_Peer->DeallocatePacket(packet);
    }
}

// ---- proxy ------------------------------------------------------------------

ProxyService::~ProxyService()
{
    Stop();
}

bool ProxyService::Start(std::uint16_t port, const std::string& bindAddress, const std::string& password,
                         std::uint16_t connections)
{
    Stop();
    m_Peer = LoopbackServices::StartPeer(port, bindAddress, connections);
    if (m_Peer == nullptr)
        return false;
    m_Peer->SetIncomingPassword(password.empty() ? nullptr : password.data(), int(password.size()));
    return true;
}

void ProxyService::Stop()
{
    if (m_Peer != nullptr)
        m_Peer->Shutdown(100, 0, LOW_PRIORITY);
    m_Peer.reset();
    m_Servers.clear();
    m_Clients.clear();
}

SystemAddress ProxyService::Address() const
{
    return m_Peer != nullptr ? m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS) : SystemAddress();
}

void ProxyService::Forward(const std::vector<std::uint8_t>& bytes, const SystemAddress& to)
{
    m_Peer->Send(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                 to, false);
}

// Wraps a message as 135, the client's address, then the inner bytes, and sends it to the client's
// server. The client must already be in m_Clients, as the lookup by [] would otherwise add it with
// an empty server address.
void ProxyService::RelayToServer(const SystemAddress& client, const std::uint8_t* inner, std::size_t length)
{
    BitStream envelope;
    envelope.Write(kRelayFromClient);
    envelope.Write(client);
    envelope.WriteBytes(inner, length);
    const std::uint8_t* data = envelope.GetData();
    Forward(std::vector<std::uint8_t>(data, data + envelope.GetNumberOfBytesUsed()), m_Clients[client]);
}

void ProxyService::Departed(const SystemAddress& address)
{
    auto client = m_Clients.find(address);
    if (client != m_Clients.end())
    {
        // The server is told before the entry is erased, because RelayToServer finds the server
        // through it.
        const std::uint8_t departure = ID_DISCONNECTION_NOTIFICATION;
        RelayToServer(address, &departure, 1);
        m_Clients.erase(client);
    }
    // Nothing was erased, so the address was no server and there are no clients to let go.
    if (m_Servers.erase(address) == 0)
        return;
    // A server's clients have nobody left to talk to.
    for (auto it = m_Clients.begin(); it != m_Clients.end();)
    {
        if (it->second == address)
        {
            m_Peer->CloseConnection(it->first, true, 0, LOW_PRIORITY);
            // erase returns the next entry; the old iterator is no longer valid.
            it = m_Clients.erase(it);
        }
        else
            ++it;
    }
}

void ProxyService::Handle(const Packet& packet)
{
    const SystemAddress from = packet.systemAddress;
    BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    switch (packet.data[0])
    {
    case kRelayService:
    {
        std::int32_t version = 0;
        // A client cannot become a server as well. A server may ask again: it stays in the set
        // once and gets a new port number.
        if (!in.Read(version) || m_Clients.count(from) != 0)
        {
            ++m_Refused;
            return;
        }
        m_Servers.insert(from);
        BitStream reply;
        reply.Write(kRelayService);
        reply.Write(kProxyVersion);
        // The numbers count up from 40000, so the first server is told 40000 and the next 40001.
        // With grants off the counter stands still.
        reply.Write(std::uint16_t(grantRelayPorts ? m_NextRelayPort++ : 0));
        m_Peer->Send(&reply, HIGH_PRIORITY, RELIABLE_ORDERED, 0, from, false);
        return;
    }
    case kProxyConnectionRequest:
    {
        std::int32_t version = 0, passwordBytes = 0, protocolVersion = 0;
        SystemAddress server;
        bool hasPassword = false, useNat = false;
        bool read = in.Read(version) && in.Read(server) && in.Read(hasPassword);
        // The server password is skipped, never kept: the server cannot be asked to check it.
        if (read && hasPassword)
            read = in.Read(passwordBytes) && passwordBytes >= 0 && passwordBytes <= kMaximumPasswordBytes &&
                   in.IgnoreBytes(std::uint32_t(passwordBytes));
        read = read && in.Read(useNat) && in.Read(protocolVersion);
        // The named server must have registered with a 136 first, and the sender may be neither a
        // server nor a client already. Unlike the other refusals, this one also closes the
        // connection.
        if (!read || m_Servers.count(server) == 0 || m_Servers.count(from) != 0 || m_Clients.count(from) != 0 ||
            m_Clients.size() >= kMaximumClients)
        {
            ++m_Refused;
            m_Peer->CloseConnection(from, true, 0, LOW_PRIORITY);
            return;
        }
        // Entered before the relay below, which looks up the server here.
        m_Clients[from] = server;
        BitStream inner;
        inner.Write(kConnectionRequest);
        inner.Write(kProxyVersion);
        inner.Write(protocolVersion);
        RelayToServer(from, inner.GetData(), inner.GetNumberOfBytesUsed());
        return;
    }
    case kRelayToServer:
        // Two bytes are the least: the 133 itself and one byte of message to pass on.
        if (m_Clients.count(from) == 0 || packet.length < 2)
        {
            ++m_Refused;
            return;
        }
        RelayToServer(from, packet.data + 1, packet.length - 1);
        return;
    case kRelayToClient:
    {
        SystemAddress target;
        // An address that was cut short is treated like an unknown client, so half-read data is
        // not looked up.
        auto client = in.Read(target) ? m_Clients.find(target) : m_Clients.end();
        // The sender must be the very server this client joined. The length of 8 is one byte for
        // the ID, six for the address and at least one of message.
        if (m_Servers.count(from) == 0 || client == m_Clients.end() || client->second != from || packet.length < 8)
        {
            ++m_Refused;
            return;
        }
        // Skips the ID and the address, so the client receives the bare inner message.
        Forward(std::vector<std::uint8_t>(packet.data + 7, packet.data + packet.length), target);
        return;
    }
    case ID_DISCONNECTION_NOTIFICATION:
    // A lost connection is handled like a proper goodbye, so the server hears the same 19 in both
    // cases.
    case ID_CONNECTION_LOST:
        Departed(from);
        return;
    default:
        return;
    }
}

void ProxyService::Update()
{
    if (m_Peer == nullptr)
        return;
    while (Packet* packet = m_Peer->ReceiveAll())
    {
        // Handle reads the first byte without a check, so empty packets must be stopped here.
        if (packet->length > 0)
            Handle(*packet);
        m_Peer->DeallocatePacket(packet);
    }
}
