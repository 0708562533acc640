/*
 * Carries out the calls a user makes on a network peer built on ENet: receiving, sending, remote
 * calls, connecting, passwords, pings and plugins. Received packets wait in one queue; Receive
 * takes them out, shows them to the plugins, runs remote calls itself and returns the rest, which
 * the caller gives back through DeallocatePacket. Messages over connections pass through
 * SendLocked, which numbers or seals them per connection before the transport gets them. m_Mutex
 * guards connections, settings and statistics, m_QueueMutex the packet queue. Neither is
 * recursive, so plugins and remote handlers are called here with both released.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/KitPeer.h"
#include "Runtime/Network/Kit/KitPeerConnection.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace KitPeerDetail;

namespace
{
// The first non-loopback IPv4 address of this machine, else 127.0.0.1.
std::uint32_t FirstInterfaceAddress()
{
    std::uint32_t found = htonl(INADDR_LOOPBACK);
    ifaddrs* list = nullptr;
    // On failure there is no list to free, and the loopback default stands.
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        if ((ntohl(address) >> 24) != 127)
        {
            found = address;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

// A remote call starts with ID_RPC, or with ID_TIMESTAMP, eight more bytes and then ID_RPC at
// index 9. The length test of 10 makes that index readable.
bool IsRPCPacket(const Packet& packet)
{
    if (packet.length >= 1 && packet.data[0] == ID_RPC)
        return true;
    return packet.length >= 10 && packet.data[0] == ID_TIMESTAMP && packet.data[9] == ID_RPC;
}
} // namespace

// ---- packets ----------------------------------------------------------------

Packet* KitPeer::MakePacket(const std::uint8_t* data, std::size_t length, const SystemAddress& address,
                                const NetworkGUID& guid)
{
    // One block: the record, then the bytes.
    auto* packet = static_cast<Packet*>(std::malloc(sizeof(Packet) + length));
    // malloc gives raw memory, so the record is constructed in place; DeallocatePacket undoes both
    // steps in reverse.
    new (packet) Packet();
    // The bytes start right behind the record and belong to the same block, so data must not be
    // freed on its own. With length 0 it points just past the record and must not be read.
    packet->data = reinterpret_cast<std::uint8_t*>(packet + 1);
    if (length > 0)
        std::memcpy(packet->data, data, length);
    packet->length = std::uint32_t(length);
    packet->bitSize = std::uint32_t(length * 8);
    packet->systemAddress = address;
    packet->guid = guid;
    return packet;
}

// Takes over the packet and queues it without a byte budget: the null waiting counter tells
// PopPacket that there is nothing to give back.
void KitPeer::QueuePacket(Packet* packet)
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_Queue.push_back({packet, nullptr});
}

// Queues a packet against a byte budget. On false the packet is neither queued nor freed and still
// belongs to the caller.
bool KitPeer::QueueWithin(Packet* packet, const WaitingBytes& waiting, std::size_t limit)
{
    // The record counts too: a flood of empty messages is no cheaper to hold.
    const std::size_t bytes = sizeof(Packet) + packet->length;
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // Subtracting the capped count keeps the unsigned result from wrapping when more than the
    // limit already waits. With a limit of 1000 and 900 waiting, 100 bytes are left, so a packet
    // counted as 120 is refused and one of 100 still fits.
    if (bytes > limit - std::min(*waiting, limit))
        return false;
    *waiting += bytes;
    m_Queue.push_back({packet, waiting});
    return true;
}

void KitPeer::PushPacket(std::uint8_t id, const Connection& connection)
{
    PushPacket(&id, 1, connection.address, connection.guid);
}

void KitPeer::PushPacket(const std::uint8_t* data, std::size_t length, const SystemAddress& address,
                         const NetworkGUID& guid)
{
    QueuePacket(MakePacket(data, length, address, guid));
}

// Removes the oldest entry and passes ownership to the caller, or returns null when nothing waits.
Packet* KitPeer::PopPacket()
{
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (m_Queue.empty())
        return nullptr;
    const QueuedPacket queued = m_Queue.front();
    m_Queue.pop_front();
    // Gives back exactly what QueueWithin charged, under the same lock. A packet's length must
    // therefore not change while it is queued, or the counter drifts.
    if (queued.waiting != nullptr)
        *queued.waiting -= sizeof(Packet) + queued.packet->length;
    return queued.packet;
}

// Takes packets built by MakePacket only: it runs the destructor by hand and frees the block that
// holds both record and bytes. Null is accepted.
void KitPeer::DeallocatePacket(Packet* packet)
{
    if (packet == nullptr)
        return;
    packet->~Packet();
    std::free(packet);
}

// Offers the packet to the plugins in the order they were attached. A plugin that answers
// kStopProcessingAndDeallocate ends the pass: the packet is freed, the caller's pointer becomes
// null, and later plugins hear nothing of it, not even a connection change.
void KitPeer::DispatchToPlugins(Packet*& packet)
{
    // The loop walks a copy, so a callback may attach or detach plugins without breaking the
    // iteration. A plugin detached midway can still be called in this pass and must stay alive
    // until it ends.
    const std::vector<KitPlugin*> plugins = m_Plugins;
    for (KitPlugin* plugin : plugins)
    {
        // Packets that plugins made may be empty.
        const std::uint8_t id = packet->length > 0 ? packet->data[0] : 0;
        if (id == ID_CONNECTION_REQUEST_ACCEPTED || id == ID_NEW_INCOMING_CONNECTION)
            plugin->OnNewConnection(packet->systemAddress, packet->guid, id == ID_NEW_INCOMING_CONNECTION);
        else if (id == ID_DISCONNECTION_NOTIFICATION || id == ID_CONNECTION_LOST)
            plugin->OnClosedConnection(packet->systemAddress, packet->guid, id);
        // Connection callbacks come before OnReceive for the same packet, so a plugin already
        // knows the new peer when it sees the message.
        if (plugin->OnReceive(*this, *packet) == KitPlugin::kStopProcessingAndDeallocate)
        {
            DeallocatePacket(packet);
            packet = nullptr;
            return;
        }
    }
}

// Updates the plugins once, then pops packets until one survives them. Null means the queue ran
// empty, not that a packet was swallowed.
Packet* KitPeer::ReceiveAll()
{
    // Iterates over a temporary copy for the same reason as DispatchToPlugins: Update may change
    // the plugin list.
    for (KitPlugin* plugin : std::vector<KitPlugin*>(m_Plugins))
        plugin->Update(*this);
    for (;;)
    {
        Packet* packet = PopPacket();
        if (packet == nullptr)
            return nullptr;
        DispatchToPlugins(packet);
        if (packet != nullptr)
            return packet;
    }
}

// Returns the next packet meant for the user. Remote calls are run and freed here, after the
// plugins have had their chance to take them. Since each turn calls ReceiveAll, the plugins are
// updated again after every remote call that was handled.
Packet* KitPeer::Receive()
{
    for (;;)
    {
        Packet* packet = ReceiveAll();
        if (packet == nullptr || !IsRPCPacket(*packet))
            return packet;
        HandleRPCPacket(packet->data, int(packet->length), packet->systemAddress);
        DeallocatePacket(packet);
    }
}

// ---- sending ----------------------------------------------------------------

bool KitPeer::Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                   char orderingChannel, const SystemAddress& target, bool broadcast)
{
    if (bitStream == nullptr)
        return false;
    return Send(reinterpret_cast<const char*>(bitStream->GetData()), int(bitStream->GetNumberOfBytesUsed()), priority,
                reliability, orderingChannel, target, broadcast);
}

// Checks the arguments and takes m_Mutex for SendLocked. A negative channel is refused before the
// cast, which would turn -1 into 4294967295. The priority has no effect.
bool KitPeer::Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                   char orderingChannel, const SystemAddress& target, bool broadcast)
{
    (void)priority;
    if (data == nullptr || length <= 0 || orderingChannel < 0)
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    return SendLocked(reinterpret_cast<const std::uint8_t*>(data), std::size_t(length), reliability,
                      std::uint32_t(orderingChannel), target, broadcast);
}

// The caller must hold m_Mutex. With broadcast set, target names the one address to leave out;
// otherwise it is the only receiver and must be fully connected. A broadcast that finds no
// receivers still succeeds.
bool KitPeer::SendLocked(const std::uint8_t* data, std::size_t length, PacketReliability reliability,
                         std::uint32_t orderingChannel, const SystemAddress& target, bool broadcast)
{
    // The size limit applies to the user's bytes; a sequence header and a seal come on top of it.
    if (m_Host == nullptr || length == 0 || length > kKitMaximumMessageBytes || orderingChannel >= kKitOrderingChannels)
        return false;
    std::vector<Connection*> targets;
    if (broadcast)
    {
        for (auto& connection : m_Connections)
            if (connection->state == Connection::State::kConnected && connection->address != target)
                targets.push_back(connection.get());
    }
    else if (Connection* connection = FindCompleted(target))
        targets.push_back(connection);
    else
        return false;

    const KitWire::ChannelKind kind = KitWire::KindOfReliability(reliability);
    const std::uint8_t channel = KitWire::TransportChannel(orderingChannel, kind);
    const bool sequenced = kind == KitWire::ChannelKind::kSequenced;
    // Without the reliable flag ENet may lose a sequenced message and does not resend it.
    const enet_uint32 flags = sequenced ? 0 : ENET_PACKET_FLAG_RELIABLE;
    std::vector<std::uint8_t> bytes;
    ENetPacket* shared = nullptr;
    for (Connection* connection : targets)
    {
        ENetPacket* packet = nullptr;
        // The sequence header and the seal change the bytes, so just the messages that need
        // neither can share a packet.
        if (!sequenced && !connection->secure)
        {
            // Plain reliable messages are the same bytes for everyone: one packet.
            if (shared == nullptr)
                shared = enet_packet_create(data, length, flags);
            packet = shared;
        }
        else
        {
            // Sequence numbers and seals differ per connection.
            bytes.assign(data, data + length);
            // The header goes in front before sealing, so on a secure connection the seal covers
            // the sequence number too. The counter is raised first, which makes the number sent
            // one higher than the stored one, and each ordering channel counts for itself.
            if (sequenced)
            {
                bytes.insert(bytes.begin(), KitWire::kSequenceHeaderBytes, 0);
                KitWire::WriteSequenceHeader(++connection->nextSequence[orderingChannel], bytes.data());
            }
            // The send counter goes up with every sealed message, so no two seals under this key
            // are given the same count.
            if (connection->secure)
                bytes = KitCrypto::Seal(connection->sendKey, ++connection->sendCounter, channel, bytes.data(),
                                        bytes.size());
            packet = enet_packet_create(bytes.data(), bytes.size(), flags);
        }
        if (packet == nullptr)
            return false;
        // ENet raises the reference count when a peer takes the packet. After a failed send a
        // count of 0 means nobody holds it and it must be destroyed here; a shared packet already
        // queued for an earlier peer has a higher count and is left to ENet.
        if (enet_peer_send(connection->transport, channel, packet) < 0 && packet->referenceCount == 0)
        {
            // Forgetting the destroyed packet makes the next plain connection create a fresh one.
            if (packet == shared)
                shared = nullptr;
            enet_packet_destroy(packet);
        }
    }
    if (shared != nullptr && shared->referenceCount == 0)
        enet_packet_destroy(shared);
    // Counts one message per receiver: a broadcast to five peers adds 5.
    m_Statistics.messagesSent += targets.size();
    // A lone message leaves at once; a burst is left to the service thread,
    // which sends it in as few datagrams as the transport can.
    if (m_SendsSinceServicePass++ == 0)
        enet_host_flush(m_Host);
    else
        WakeServiceThread();
    return true;
}

// ---- remote procedures ------------------------------------------------------

bool KitPeer::RegisterAsRemoteProcedureCall(const char* uniqueID, RPCHandler handler)
{
    return uniqueID != nullptr && m_RPCs.Register(uniqueID, std::move(handler));
}

void KitPeer::UnregisterAsRemoteProcedureCall(const char* uniqueID)
{
    if (uniqueID != nullptr)
        m_RPCs.Unregister(uniqueID);
}

// Builds the message in a local stream and sends it like any other. False means a null name, a
// call the registry could not write, or a refused send.
bool KitPeer::RPC(const char* uniqueID, const BitStream* parameters, PacketPriority priority,
                  PacketReliability reliability, char orderingChannel, const SystemAddress& target, bool broadcast,
                  const KitTime* includedTimestamp)
{
    BitStream message;
    if (uniqueID == nullptr || !RPCRegistry::Write(uniqueID, parameters, includedTimestamp, message))
        return false;
    return Send(&message, priority, reliability, orderingChannel, target, broadcast);
}

// Puts a relay header before the ordinary remote call: one byte of relay id, followed by the final
// address when the id is kRelayToClientID. The target is the peer that gets this message first,
// not relayTarget.
bool KitPeer::RPCWithRelay(const char* uniqueID, const BitStream* parameters, PacketPriority priority,
                           PacketReliability reliability, char orderingChannel, const SystemAddress& target,
                           bool broadcast, const KitTime* includedTimestamp, std::uint8_t relayID,
                           const SystemAddress& relayTarget)
{
    BitStream message;
    message.Write(relayID);
    if (relayID == KitWire::kRelayToClientID)
        message.Write(relayTarget);
    if (uniqueID == nullptr || !RPCRegistry::Write(uniqueID, parameters, includedTimestamp, message))
        return false;
    return Send(&message, priority, reliability, orderingChannel, target, broadcast);
}

// Returns null on success, else the error text. The handler runs before m_Mutex is taken, so it
// may call Send or CloseConnection on this peer; holding the lock across it would deadlock.
const char* KitPeer::HandleRPCPacket(const std::uint8_t* data, int length, const SystemAddress& sender)
{
    const char* error = length > 0 ? m_RPCs.Handle(data, std::size_t(length), sender, this) : "Empty RPC packet";
    if (error != nullptr)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A call to an unregistered name counts as refused, any other error as malformed.
        ++(m_RPCs.LastRefusalWasUnknownName() ? m_Statistics.refusedRPCs : m_Statistics.malformedPacketsDropped);
    }
    return error;
}

// ---- connections ------------------------------------------------------------

bool KitPeer::Connect(const char* host, std::uint16_t remotePort, const char* passwordData, int passwordDataLength,
                      unsigned connectionAttemptCount, unsigned timeBetweenSendConnectionAttemptsMS)
{
    SystemAddress address;
    if (host == nullptr || remotePort == 0 || !address.SetFromString(host, remotePort))
        return false;
    if (passwordDataLength < 0 || std::uint32_t(passwordDataLength) > kKitMaximumPasswordBytes)
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // FindConnection skips closing connections, so a peer can be dialled again while its old
    // connection winds down. The old entry still counts toward m_MaximumPeers until it is removed.
    if (m_Host == nullptr || FindConnection(address) != nullptr || m_Connections.size() >= m_MaximumPeers)
        return false;
    ENetAddress transportAddress = InsideAddress(address);
    ENetPeer* transport = enet_host_connect(m_Host, &transportAddress, KitWire::kTransportChannelCount, 0);
    if (transport == nullptr)
        return false;
    auto connection = std::make_unique<Connection>();
    connection->transport = transport;
    connection->address = address;
    connection->incoming = false;
    connection->state = Connection::State::kTransportConnecting;
    const unsigned attempts = std::max(connectionAttemptCount, 1u);
    // The attempts become one overall deadline: 12 attempts at 500 ms give 6000 ms. Zeros are
    // raised to 1 attempt and 10 ms, so the deadline lies at least 10 ms ahead.
    connection->deadline = Now() + KitTime(attempts) * std::max(timeBetweenSendConnectionAttemptsMS, 10u);
    if (passwordData != nullptr && passwordDataLength > 0)
        connection->password.assign(passwordData, std::size_t(passwordDataLength));
    // The transport keeps a raw pointer to the connection. It survives the move into
    // m_Connections, because moving the unique_ptr leaves the object where it is.
    transport->data = connection.get();
    m_Connections.push_back(std::move(connection));
    WakeServiceThread();
    return true;
}

// Closes gently or at once. Without a notification, or while the handshake is unfinished, the
// transport is reset, which tells the other side nothing, and the entry goes away immediately.
void KitPeer::CloseConnection(const SystemAddress& target, bool sendDisconnectionNotification,
                              std::uint8_t orderingChannel, PacketPriority priority)
{
    (void)orderingChannel;
    (void)priority;
    std::lock_guard<std::mutex> lock(m_Mutex);
    Connection* connection = FindConnection(target);
    if (connection == nullptr)
        return;
    if (sendDisconnectionNotification && connection->state == Connection::State::kConnected)
    {
        // Sent after what is already queued, so the last messages still arrive.
        enet_peer_disconnect_later(connection->transport, kNotifyDisconnect);
        // From here on the lookups no longer find the connection and nothing new is sent to it,
        // but the entry stays so that the transport can finish, with kClosingTimeout as the bound.
        connection->state = Connection::State::kClosing;
        connection->deadline = Now() + kClosingTimeout;
        WakeServiceThread();
        return;
    }
    enet_peer_reset(connection->transport);
    RemoveConnection(*connection);
}

// Finds a connection in any state but closing, including one still being set up. The caller holds
// m_Mutex and must not keep the pointer after releasing it.
KitPeer::Connection* KitPeer::FindConnection(const SystemAddress& address) const
{
    for (const auto& connection : m_Connections)
        if (connection->address == address && connection->state != Connection::State::kClosing)
            return connection.get();
    return nullptr;
}

// Stricter than FindConnection: it accepts just the connected state, in which messages may be
// sent.
KitPeer::Connection* KitPeer::FindCompleted(const SystemAddress& address) const
{
    for (const auto& connection : m_Connections)
        if (connection->address == address && connection->state == Connection::State::kConnected)
            return connection.get();
    return nullptr;
}

std::uint16_t KitPeer::CountCompleted(bool incomingOnly) const
{
    std::uint16_t count = 0;
    for (const auto& connection : m_Connections)
        if (connection->state == Connection::State::kConnected && (!incomingOnly || connection->incoming))
            ++count;
    return count;
}

bool KitPeer::IsConnected(const SystemAddress& target) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return FindCompleted(target) != nullptr;
}

std::uint16_t KitPeer::NumberOfConnections() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return CountCompleted(false);
}

std::uint16_t KitPeer::MaximumNumberOfPeers() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_MaximumPeers;
}

void KitPeer::SetMaximumIncomingConnections(std::uint16_t count)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_MaximumIncoming = count;
}

std::uint16_t KitPeer::GetMaximumIncomingConnections() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_MaximumIncoming;
}

// ---- security and passwords -------------------------------------------------

void KitPeer::InitializeSecurity()
{
    // Connections accepted from now on are encrypted; the connecting side
    // follows what the accepting side asks for.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SecurityRequested = true;
}

// Clears the request flag alone. A connection that is already secure stays so, because SendLocked
// looks at the connection's own flag.
void KitPeer::DisableSecurity()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SecurityRequested = false;
}

// A null pointer or a length of zero or less removes the password. One that is too long leaves the
// previous password in force. The length is explicit, so zero bytes may be part of it.
void KitPeer::SetIncomingPassword(const char* passwordData, int passwordDataLength)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (passwordData == nullptr || passwordDataLength <= 0)
    {
        m_Password.clear();
        return;
    }
    if (std::uint32_t(passwordDataLength) > kKitMaximumPasswordBytes)
    {
        // The password itself is never written to the log.
        ErrorString("The incoming password is longer than 256 bytes and was not set.");
        return;
    }
    m_Password.assign(passwordData, std::size_t(passwordDataLength));
}

// With a null buffer it reports the size needed. Otherwise the length is the buffer's capacity on
// entry and the bytes copied on return: a 12-byte password and a capacity of 8 give the first 8
// bytes. No terminator is added.
void KitPeer::GetIncomingPassword(char* passwordData, int* passwordDataLength)
{
    if (passwordDataLength == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (passwordData == nullptr)
    {
        *passwordDataLength = int(m_Password.size());
        return;
    }
    const std::size_t count = std::min<std::size_t>(std::size_t(std::max(*passwordDataLength, 0)), m_Password.size());
    std::memcpy(passwordData, m_Password.data(), count);
    *passwordDataLength = int(count);
}

// ---- pings, addresses, identity ---------------------------------------------

void KitPeer::PingHost(const char* host, std::uint16_t remotePort)
{
    SystemAddress address;
    if (host == nullptr || !address.SetFromString(host, remotePort))
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Host == nullptr)
        return;
    // When the list is full the oldest pending ping makes room, which keeps the list bounded.
    if (m_PendingPings.size() >= kMaximumPendingPings)
        m_PendingPings.erase(m_PendingPings.begin());
    PendingPing pending;
    pending.address = address;
    pending.nonce = KitWire::MakePingNonce();
    pending.sendTime = Now();
    m_PendingPings.push_back(pending);
    const std::string datagram = KitWire::WriteUnconnectedPing({pending.sendTime, pending.nonce});
    ENetBuffer buffer;
    buffer.data = const_cast<char*>(datagram.data());
    buffer.dataLength = datagram.size();
    ENetAddress transportAddress = InsideAddress(address);
    // Sending from the host's own socket makes the reply come back to the port this peer already
    // listens on.
    enet_socket_send(m_Host->socket, &transportAddress, &buffer, 1);
}

// Gives -1 when the target is not connected. While lastPing is negative, ENet's own round-trip
// estimate stands in.
int KitPeer::GetLastPing(const SystemAddress& target) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const Connection* connection = FindCompleted(target);
    if (connection == nullptr)
        return -1;
    return connection->lastPing >= 0 ? connection->lastPing : int(connection->transport->roundTripTime);
}

void KitPeer::SetOccasionalPing(bool doPing)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_OccasionalPing = doPing;
}

SystemAddress KitPeer::GetInternalID(const SystemAddress& target) const
{
    (void)target;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Host == nullptr)
        return UNASSIGNED_SYSTEM_ADDRESS;
    SystemAddress address = m_BoundAddress;
    // A socket bound to every address has no single address to report, so an interface address
    // replaces the wildcard while the bound port is kept.
    if (address.binaryAddress == ENET_HOST_ANY)
        address.binaryAddress = FirstInterfaceAddress();
    return address;
}

// Returns the externalAddress stored with a connection. An unassigned target accepts the first
// connected peer.
SystemAddress KitPeer::GetExternalID(const SystemAddress& target) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& connection : m_Connections)
    {
        if (connection->state == Connection::State::kConnected &&
            (target.IsUnassigned() || connection->address == target))
            return connection->externalAddress;
    }
    return UNASSIGNED_SYSTEM_ADDRESS;
}

// An unassigned address asks for this peer's own identity; an address without a completed
// connection gives the unassigned one.
NetworkGUID KitPeer::GetGuidFromSystemAddress(const SystemAddress& address) const
{
    if (address.IsUnassigned())
        return m_GUID;
    std::lock_guard<std::mutex> lock(m_Mutex);
    const Connection* connection = FindCompleted(address);
    return connection != nullptr ? connection->guid : UNASSIGNED_NETWORK_GUID;
}

// ---- plugins and statistics -------------------------------------------------

bool KitPeer::SendOutOfBand(const SystemAddress& target, const std::uint8_t* payload, std::size_t length)
{
    if (payload == nullptr || length == 0 || length > kKitMaximumOutOfBandBytes || target.IsUnassigned())
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Host == nullptr)
        return false;
    const std::string datagram = KitWire::WriteOutOfBand(payload, length);
    ENetBuffer buffer;
    buffer.data = const_cast<char*>(datagram.data());
    buffer.dataLength = datagram.size();
    ENetAddress transportAddress = InsideAddress(target);
    // ENet returns the number of bytes sent, 0 when the socket would block and a negative value on
    // error, so anything short of the full datagram is a failure. True does not promise arrival.
    return enet_socket_send(m_Host->socket, &transportAddress, &buffer, 1) == int(datagram.size());
}

// Makes a zero-filled packet for the caller to fill in. It carries no sender until one is set.
Packet* KitPeer::AllocatePacket(std::uint32_t length)
{
    std::vector<std::uint8_t> zeros(length);
    return MakePacket(zeros.data(), length, UNASSIGNED_SYSTEM_ADDRESS, UNASSIGNED_NETWORK_GUID);
}

// Takes back ownership of a packet. It is queued without a counter, because PopPacket already
// returned its bytes to the budget. At the head it becomes the next one popped.
void KitPeer::PushBackPacket(Packet* packet, bool pushAtHead)
{
    if (packet == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    if (pushAtHead)
        m_Queue.push_front({packet, nullptr});
    else
        m_Queue.push_back({packet, nullptr});
}

// Null and duplicates are ignored, so a plugin sees a packet once. The plugin list has no lock, so
// attaching, detaching and receiving belong on one thread. The peer does not own its plugins.
void KitPeer::AttachPlugin(KitPlugin* plugin)
{
    if (plugin == nullptr || std::find(m_Plugins.begin(), m_Plugins.end(), plugin) != m_Plugins.end())
        return;
    m_Plugins.push_back(plugin);
    plugin->OnAttach(*this);
}

void KitPeer::DetachPlugin(KitPlugin* plugin)
{
    auto found = std::find(m_Plugins.begin(), m_Plugins.end(), plugin);
    if (found == m_Plugins.end())
        return;
    // The plugin leaves the list before OnDetach runs, so the callback already sees a peer without
    // it.
    m_Plugins.erase(found);
    plugin->OnDetach(*this);
}

KitStatistics KitPeer::GetStatistics() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Statistics;
}
