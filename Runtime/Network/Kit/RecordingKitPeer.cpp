/*
 * Imitates a network peer in memory: operations are logged as text in `calls`, outgoing messages
 * are kept in `sent`, and incoming packets come from a queue. Connections, pings, GUIDs and
 * results are fields to be set from outside; nothing here adds to `connected`. ReceiveAll runs the
 * plugins over the queue, and Receive builds on it by handing RPC packets to the registry. Sends
 * go through RecordSend, which also decides whether they succeed.
 */
#include "Runtime/Network/Kit/RecordingKitPeer.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <algorithm>
#include <cstring>

namespace
{
std::string AddressText(const SystemAddress& address)
{
    return address.ToString(true);
}

std::string Flag(bool value)
{
    return value ? "true" : "false";
}

Packet* MakeRecordedPacket(const std::vector<std::uint8_t>& bytes, const SystemAddress& from, const NetworkGUID& guid)
{
    auto* packet = new Packet();
    // At least one byte is allocated, so even an empty packet has a buffer that DeallocatePacket
    // can release the same way.
    packet->data = new std::uint8_t[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty())
        std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->length = std::uint32_t(bytes.size());
    packet->bitSize = packet->length * 8;
    packet->systemAddress = from;
    packet->guid = guid;
    return packet;
}
} // namespace

// Only packets still queued are freed here; those already returned by a receive call belong to the
// caller.
RecordingKitPeer::~RecordingKitPeer()
{
    for (Packet* packet : m_Incoming)
        DeallocatePacket(packet);
}

void RecordingKitPeer::Record(const std::string& line) const
{
    calls.push_back(line);
}

void RecordingKitPeer::QueueIncoming(const std::vector<std::uint8_t>& bytes, const SystemAddress& from,
                                     const NetworkGUID& guid)
{
    m_Incoming.push_back(MakeRecordedPacket(bytes, from, guid));
}

// Connections, queued packets, plugins and registered handlers stay as they are.
void RecordingKitPeer::ClearRecording()
{
    calls.clear();
    sent.clear();
}

bool RecordingKitPeer::Startup(std::uint16_t maxConnections, int threadSleepMilliseconds,
                               const SocketDescriptor* descriptors, unsigned descriptorCount, int threadPriority)
{
    // Only the first descriptor counts, and without one the port is 0.
    const std::uint16_t port = descriptors != nullptr && descriptorCount > 0 ? descriptors[0].port : 0;
    Record("Startup(" + std::to_string(maxConnections) + ", " + std::to_string(threadSleepMilliseconds) + ", port " +
           std::to_string(port) + ", " + std::to_string(threadPriority) + ")");
    // A failed start is recorded too, but leaves the peer's state unchanged.
    if (startupResult)
    {
        m_Active = true;
        m_MaximumPeers = maxConnections;
        // GetInternalID reports this port while the peer is active.
        internalAddress.port = port;
    }
    return startupResult;
}

void RecordingKitPeer::InitializeSecurity()
{
    Record("InitializeSecurity()");
}

void RecordingKitPeer::DisableSecurity()
{
    Record("DisableSecurity()");
}

void RecordingKitPeer::SetMaximumIncomingConnections(std::uint16_t count)
{
    Record("SetMaximumIncomingConnections(" + std::to_string(count) + ")");
    m_MaximumIncoming = count;
}

std::uint16_t RecordingKitPeer::GetMaximumIncomingConnections() const
{
    return m_MaximumIncoming;
}

std::uint16_t RecordingKitPeer::MaximumNumberOfPeers() const
{
    return m_MaximumPeers;
}

std::uint16_t RecordingKitPeer::NumberOfConnections() const
{
    return std::uint16_t(connected.size());
}

void RecordingKitPeer::SetIncomingPassword(const char* passwordData, int passwordDataLength)
{
    // The recording shows the length only: passwords stay out of every log.
    Record("SetIncomingPassword(length " + std::to_string(passwordData != nullptr ? passwordDataLength : 0) + ")");
    // A null pointer or a length of zero or less removes the password.
    if (passwordData == nullptr || passwordDataLength <= 0)
        m_Password.clear();
    else
        m_Password.assign(passwordData, std::size_t(passwordDataLength));
}

void RecordingKitPeer::GetIncomingPassword(char* passwordData, int* passwordDataLength)
{
    if (passwordDataLength == nullptr)
        return;
    // A null buffer asks for the size only, so a caller can query first and then allocate.
    if (passwordData == nullptr)
    {
        *passwordDataLength = int(m_Password.size());
        return;
    }
    // On input the length is the buffer's capacity, on output the bytes copied: a password of 8
    // bytes and a capacity of 5 give 5. A negative capacity becomes 0 before the cast, which would
    // otherwise turn it into a huge size. No terminator is written.
    const std::size_t count = std::min<std::size_t>(std::size_t(std::max(*passwordDataLength, 0)), m_Password.size());
    std::memcpy(passwordData, m_Password.data(), count);
    *passwordDataLength = int(count);
}

bool RecordingKitPeer::Connect(const char* host, std::uint16_t remotePort, const char* passwordData,
                               int passwordDataLength, unsigned connectionAttemptCount,
                               unsigned timeBetweenSendConnectionAttemptsMS)
{
    Record("Connect(" + std::string(host != nullptr ? host : "") + ", " + std::to_string(remotePort) +
           ", password length " + std::to_string(passwordData != nullptr ? passwordDataLength : 0) + ", " +
           std::to_string(connectionAttemptCount) + ", " + std::to_string(timeBetweenSendConnectionAttemptsMS) + ")");
    // Nothing else happens: no entry in `connected` and no packet. A caller that wants the attempt
    // to complete has to add those itself.
    return connectResult;
}

void RecordingKitPeer::Shutdown(unsigned blockDuration, std::uint8_t orderingChannel, PacketPriority priority)
{
    Record("Shutdown(" + std::to_string(blockDuration) + ", " + std::to_string(orderingChannel) + ", " +
           std::to_string(int(priority)) + ")");
    // Iterates over a copy because a plugin may detach itself in the callback. Plugins are told
    // first, while IsActive and IsConnected still give their earlier answers.
    for (KitPlugin* plugin : std::vector<KitPlugin*>(m_Plugins))
        plugin->OnShutdown(*this);
    m_Active = false;
    connected.clear();
}

bool RecordingKitPeer::IsActive() const
{
    return m_Active;
}

// The message is recorded before its outcome is decided, so failed sends appear in `calls` and
// `sent` as well. Neither m_Active nor `connected` is consulted.
bool RecordingKitPeer::RecordSend(const std::string& operation, const std::uint8_t* data, std::size_t length,
                                  PacketPriority priority, PacketReliability reliability, char orderingChannel,
                                  const SystemAddress& target, bool broadcast)
{
    Record(operation + "(" + std::to_string(length) + " bytes, priority " + std::to_string(int(priority)) +
           ", reliability " + std::to_string(int(reliability)) + ", channel " + std::to_string(int(orderingChannel)) +
           ", " + AddressText(target) + ", broadcast " + Flag(broadcast) + ")");
    SentMessage message;
    message.operation = operation;
    // The bytes are copied, so the caller's stream may go away after the send.
    message.bytes.assign(data, data + length);
    message.priority = priority;
    message.reliability = reliability;
    message.orderingChannel = orderingChannel;
    message.target = target;
    message.broadcast = broadcast;
    sent.push_back(std::move(message));
    // A listed target fails whatever sendResult says, which lets one recipient fail while the
    // others succeed.
    for (const SystemAddress& failing : failingTargets)
        if (failing == target)
            return false;
    return sendResult;
}

bool RecordingKitPeer::Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                            char orderingChannel, const SystemAddress& target, bool broadcast)
{
    // A refused send leaves no trace in the recording. An empty stream is accepted and recorded as
    // 0 bytes, while the overload taking a pointer refuses a length of 0.
    if (bitStream == nullptr)
        return false;
    return RecordSend("Send", bitStream->GetData(), bitStream->GetNumberOfBytesUsed(), priority, reliability,
                      orderingChannel, target, broadcast);
}

bool RecordingKitPeer::Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                            char orderingChannel, const SystemAddress& target, bool broadcast)
{
    if (data == nullptr || length <= 0)
        return false;
    return RecordSend("Send", reinterpret_cast<const std::uint8_t*>(data), std::size_t(length), priority, reliability,
                      orderingChannel, target, broadcast);
}

Packet* RecordingKitPeer::ReceiveAll()
{
    // Updates run on every call, even with an empty queue, so plugin timers advance only as often
    // as the caller polls. They come before the queue is read, so a packet pushed back by an
    // Update can be returned by this same call.
    for (KitPlugin* plugin : std::vector<KitPlugin*>(m_Plugins))
        plugin->Update(*this);
    while (!m_Incoming.empty())
    {
        Packet* packet = m_Incoming.front();
        // Removed before the plugins see it, so they can push other packets to either end without
        // disturbing this one.
        m_Incoming.pop_front();
        bool consumed = false;
        // The copy keeps the loop valid when a plugin attaches or detaches another. One detached
        // midway still gets its turn for this packet, so it must not be destroyed inside the
        // callback.
        for (KitPlugin* plugin : std::vector<KitPlugin*>(m_Plugins))
        {
            // Plugins are asked in order of attachment and the first to consume the packet hides
            // it from the rest. Empty packets bypass them, so plugins may read the first byte.
            if (packet->length > 0 && plugin->OnReceive(*this, *packet) == KitPlugin::kStopProcessingAndDeallocate)
            {
                consumed = true;
                break;
            }
        }
        // Ownership passes to the caller, who returns the packet through DeallocatePacket.
        if (!consumed)
            return packet;
        DeallocatePacket(packet);
    }
    return nullptr;
}

Packet* RecordingKitPeer::Receive()
{
    for (;;)
    {
        Packet* packet = ReceiveAll();
        if (packet == nullptr)
            return nullptr;
        // With a time stamp the inner id is at offset 9, after one id byte and 8 bytes of time, so
        // at least 10 bytes are needed before looking at it.
        const bool isRPC = (packet->length >= 1 && packet->data[0] == ID_RPC) ||
                           (packet->length >= 10 && packet->data[0] == ID_TIMESTAMP && packet->data[9] == ID_RPC);
        if (!isRPC)
            return packet;
        // Handlers run inside Receive, on the caller's thread. The error text is not passed on,
        // and the packet is consumed whether or not a handler ran.
        HandleRPCPacket(packet->data, int(packet->length), packet->systemAddress);
        DeallocatePacket(packet);
    }
}

void RecordingKitPeer::DeallocatePacket(Packet* packet)
{
    if (packet == nullptr)
        return;
    // Matches the separate allocations in MakeRecordedPacket, so packets put into the queue should
    // come from AllocatePacket.
    delete[] packet->data;
    delete packet;
}

bool RecordingKitPeer::RegisterAsRemoteProcedureCall(const char* uniqueID, RPCHandler handler)
{
    Record("RegisterAsRemoteProcedureCall(" + std::string(uniqueID != nullptr ? uniqueID : "") + ")");
    // The attempt is already recorded, even when the registry refuses the name or handler.
    return uniqueID != nullptr && m_RPCs.Register(uniqueID, std::move(handler));
}

void RecordingKitPeer::UnregisterAsRemoteProcedureCall(const char* uniqueID)
{
    Record("UnregisterAsRemoteProcedureCall(" + std::string(uniqueID != nullptr ? uniqueID : "") + ")");
    if (uniqueID != nullptr)
        m_RPCs.Unregister(uniqueID);
}

bool RecordingKitPeer::RPC(const char* uniqueID, const BitStream* parameters, PacketPriority priority,
                           PacketReliability reliability, char orderingChannel, const SystemAddress& target,
                           bool broadcast, const KitTime* includedTimestamp)
{
    BitStream message;
    // A null name, or one that Write refuses, returns before anything is recorded.
    if (uniqueID == nullptr || !RPCRegistry::Write(uniqueID, parameters, includedTimestamp, message))
        return false;
    return RecordSend(std::string("RPC ") + uniqueID, message.GetData(), message.GetNumberOfBytesUsed(), priority,
                      reliability, orderingChannel, target, broadcast);
}

bool RecordingKitPeer::RPCWithRelay(const char* uniqueID, const BitStream* parameters, PacketPriority priority,
                                    PacketReliability reliability, char orderingChannel, const SystemAddress& target,
                                    bool broadcast, const KitTime* includedTimestamp, std::uint8_t relayID,
                                    const SystemAddress& relayTarget)
{
    BitStream message;
    // The relay prefix precedes an ordinary RPC message. The target address is included only for
    // id 134, so the RPC bytes start at offset 1, or at 7 with the 6-byte address.
    message.Write(relayID);
    if (relayID == 134)
        message.Write(relayTarget);
    if (uniqueID == nullptr || !RPCRegistry::Write(uniqueID, parameters, includedTimestamp, message))
        return false;
    return RecordSend(std::string("RPCWithRelay ") + uniqueID, message.GetData(), message.GetNumberOfBytesUsed(),
                      priority, reliability, orderingChannel, target, broadcast);
}

const char* RecordingKitPeer::HandleRPCPacket(const std::uint8_t* data, int length, const SystemAddress& sender)
{
    Record("HandleRPCPacket(" + std::to_string(length) + " bytes, " + AddressText(sender) + ")");
    // The sign is checked before the cast, since a negative length would become a huge size_t.
    return length > 0 ? m_RPCs.Handle(data, std::size_t(length), sender, this) : "Empty RPC packet";
}

void RecordingKitPeer::CloseConnection(const SystemAddress& target, bool sendDisconnectionNotification,
                                       std::uint8_t orderingChannel, PacketPriority priority)
{
    Record("CloseConnection(" + AddressText(target) + ", notify " + Flag(sendDisconnectionNotification) + ", " +
           std::to_string(orderingChannel) + ", " + std::to_string(int(priority)) + ")");
    // Only the list changes: plugins get no OnClosedConnection from here and no packet is queued.
    connected.erase(std::remove(connected.begin(), connected.end(), target), connected.end());
}

bool RecordingKitPeer::IsConnected(const SystemAddress& target) const
{
    return std::find(connected.begin(), connected.end(), target) != connected.end();
}

void RecordingKitPeer::PingHost(const char* host, std::uint16_t remotePort)
{
    Record("PingHost(" + std::string(host != nullptr ? host : "") + ", " + std::to_string(remotePort) + ")");
}

int RecordingKitPeer::GetLastPing(const SystemAddress& target) const
{
    auto found = lastPings.find(target);
    // A stored ping counts only while the target is connected: with 40 stored, the answer turns to
    // -1 once the connection is closed.
    return found != lastPings.end() && IsConnected(target) ? found->second : -1;
}

void RecordingKitPeer::SetOccasionalPing(bool doPing)
{
    Record("SetOccasionalPing(" + Flag(doPing) + ")");
}

SystemAddress RecordingKitPeer::GetInternalID(const SystemAddress& target) const
{
    (void)target;
    // The unassigned address is returned before a successful Startup and again after Shutdown.
    return m_Active ? internalAddress : UNASSIGNED_SYSTEM_ADDRESS;
}

SystemAddress RecordingKitPeer::GetExternalID(const SystemAddress& target) const
{
    (void)target;
    return externalAddress;
}

NetworkGUID RecordingKitPeer::GetGuidFromSystemAddress(const SystemAddress& address) const
{
    // The unassigned address stands for this peer itself; an unknown one yields the unassigned
    // GUID.
    if (address.IsUnassigned())
        return ownGUID;
    auto found = guids.find(address);
    return found != guids.end() ? found->second : UNASSIGNED_NETWORK_GUID;
}

bool RecordingKitPeer::SendOutOfBand(const SystemAddress& target, const std::uint8_t* payload, std::size_t length)
{
    if (payload == nullptr || length == 0)
        return false;
    // The payload is recorded as given, without the leading id byte that ReadMarked in
    // NatTypeDetection.cpp expects on a received packet.
    return RecordSend("SendOutOfBand", payload, length, HIGH_PRIORITY, UNRELIABLE, 0, target, false);
}

Packet* RecordingKitPeer::AllocatePacket(std::uint32_t length)
{
    // The vector fills the buffer with zeros, and the sender stays unassigned until the caller
    // sets it.
    return MakeRecordedPacket(std::vector<std::uint8_t>(length), UNASSIGNED_SYSTEM_ADDRESS, UNASSIGNED_NETWORK_GUID);
}

void RecordingKitPeer::PushBackPacket(Packet* packet, bool pushAtHead)
{
    if (packet == nullptr)
        return;
    // The queue takes ownership. At the head the packet is the next one out, and it passes through
    // all attached plugins again, including one that pushed it back itself.
    if (pushAtHead)
        m_Incoming.push_front(packet);
    else
        m_Incoming.push_back(packet);
}

void RecordingKitPeer::AttachPlugin(KitPlugin* plugin)
{
    Record("AttachPlugin()");
    // A second entry would make the plugin handle each packet twice, so a repeated attach does
    // nothing beyond the recorded line.
    if (plugin == nullptr || std::find(m_Plugins.begin(), m_Plugins.end(), plugin) != m_Plugins.end())
        return;
    // The plugin is not owned, and the destructor neither detaches nor deletes it. It has to stay
    // alive while attached.
    m_Plugins.push_back(plugin);
    plugin->OnAttach(*this);
}

void RecordingKitPeer::DetachPlugin(KitPlugin* plugin)
{
    Record("DetachPlugin()");
    auto found = std::find(m_Plugins.begin(), m_Plugins.end(), plugin);
    if (found == m_Plugins.end())
        return;
    // Removed before the callback, so the plugin is already off the list when OnDetach runs and
    // could attach again from there.
    m_Plugins.erase(found);
    plugin->OnDetach(*this);
}

KitStatistics RecordingKitPeer::GetStatistics() const
{
    return statistics;
}
