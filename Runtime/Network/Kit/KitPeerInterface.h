#pragma once

#include "Runtime/Network/Kit/KitTypes.h"
#include "Runtime/Network/Kit/RPCRegistry.h"

#include <cstdint>
#include <functional>

class BitStream;
class KitPeerInterface;

// Extends a peer: sees every packet before the user and hears about
// connections. All calls come on the thread that calls Receive.
class KitPlugin
{
public:
    enum ReceiveResult
    {
        kContinueProcessing,
        // The plugin consumed the packet; the peer frees it.
        kStopProcessingAndDeallocate,
    };

    virtual ~KitPlugin() = default;
    virtual void OnAttach(KitPeerInterface& peer) { (void)peer; }
    virtual void OnDetach(KitPeerInterface& peer) { (void)peer; }
    virtual void Update(KitPeerInterface& peer) { (void)peer; }
    virtual ReceiveResult OnReceive(KitPeerInterface& peer, Packet& packet)
    {
        (void)peer;
        (void)packet;
        return kContinueProcessing;
    }
    virtual void OnNewConnection(const SystemAddress& address, const NetworkGUID& guid, bool isIncoming)
    {
        (void)address;
        (void)guid;
        (void)isIncoming;
    }
    virtual void OnClosedConnection(const SystemAddress& address, const NetworkGUID& guid, std::uint8_t reasonID)
    {
        (void)address;
        (void)guid;
        (void)reasonID;
    }
    virtual void OnShutdown(KitPeerInterface& peer) { (void)peer; }
};

// One peer of the networking kit: a UDP socket with connections to other
// peers, reliable, ordered and sequenced messages, remote procedure calls,
// pings and plugins. The transport is serviced on a thread of the peer, so
// connections stay up while the caller's thread is busy; packets wait in a
// queue until Receive takes them.
class KitPeerInterface
{
public:
    virtual ~KitPeerInterface() = default;

    // Binds one socket and starts the peer's thread. False when the port is
    // taken, the address cannot be bound or the peer is active already.
    virtual bool Startup(std::uint16_t maxConnections, int threadSleepMilliseconds, const SocketDescriptor* descriptors,
                         unsigned descriptorCount, int threadPriority = -99999) = 0;
    // Encrypts the connections this peer accepts from now on (fresh keys per
    // connection); peers connecting to it follow. Off again for later ones.
    virtual void InitializeSecurity() = 0;
    virtual void DisableSecurity() = 0;
    virtual void SetMaximumIncomingConnections(std::uint16_t count) = 0;
    virtual std::uint16_t GetMaximumIncomingConnections() const = 0;
    virtual std::uint16_t MaximumNumberOfPeers() const = 0;
    // Completed connections.
    virtual std::uint16_t NumberOfConnections() const = 0;

    // Bytes that connecting peers must present; null or length 0 clears it.
    virtual void SetIncomingPassword(const char* passwordData, int passwordDataLength) = 0;
    // Without a buffer only *passwordDataLength is set to the length. With one,
    // at most *passwordDataLength bytes are copied and the length set to the count.
    virtual void GetIncomingPassword(char* passwordData, int* passwordDataLength) = 0;

    // Starts a connection; true means the attempt is under way. The outcome
    // arrives as a packet: 14 accepted, or 15, 16, 18, 23.
    virtual bool Connect(const char* host, std::uint16_t remotePort, const char* passwordData, int passwordDataLength,
                         unsigned connectionAttemptCount = 12, unsigned timeBetweenSendConnectionAttemptsMS = 500) = 0;
    // Tells every connected peer (they receive 19), waits up to blockDuration
    // ms for them to hear it, then closes the socket, stops the thread and
    // drops the packets nobody took yet.
    virtual void Shutdown(unsigned blockDuration, std::uint8_t orderingChannel = 0,
                          PacketPriority disconnectionNotificationPriority = LOW_PRIORITY) = 0;
    virtual bool IsActive() const = 0;

    // Queues a message to the target, or with broadcast to every connected
    // peer except the target (UNASSIGNED_SYSTEM_ADDRESS: to all).
    virtual bool Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
                      char orderingChannel, const SystemAddress& target, bool broadcast) = 0;
    virtual bool Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                      char orderingChannel, const SystemAddress& target, bool broadcast) = 0;

    // The next packet that is not a remote procedure call; calls arriving
    // before it are run. Null when nothing waits.
    virtual Packet* Receive() = 0;
    // The next packet of any kind. A time stamp behind a leading 27 is already
    // in this peer's clock.
    virtual Packet* ReceiveAll() = 0;
    virtual void DeallocatePacket(Packet* packet) = 0;

    virtual bool RegisterAsRemoteProcedureCall(const char* uniqueID, RPCHandler handler) = 0;
    virtual void UnregisterAsRemoteProcedureCall(const char* uniqueID) = 0;
    // Calls a registered procedure on the target (or all but it, with
    // broadcast). With a time stamp the call travels behind 27 and the time.
    virtual bool RPC(const char* uniqueID, const BitStream* parameters, PacketPriority priority,
                     PacketReliability reliability, char orderingChannel, const SystemAddress& target, bool broadcast,
                     const KitTime* includedTimestamp) = 0;
    // As RPC, wrapped for a relay: relayID first, for 134 the relay target next.
    virtual bool RPCWithRelay(const char* uniqueID, const BitStream* parameters, PacketPriority priority,
                              PacketReliability reliability, char orderingChannel, const SystemAddress& target,
                              bool broadcast, const KitTime* includedTimestamp, std::uint8_t relayID,
                              const SystemAddress& relayTarget) = 0;
    // Runs the call in an RPC packet (optionally behind a time stamp) as coming
    // from sender. Null, or the reason it was refused.
    virtual const char* HandleRPCPacket(const std::uint8_t* data, int length, const SystemAddress& sender) = 0;

    // With the notification the other side receives 19; without, it will
    // eventually notice the silence (20). Nothing is reported here.
    virtual void CloseConnection(const SystemAddress& target, bool sendDisconnectionNotification,
                                 std::uint8_t orderingChannel = 0, PacketPriority priority = LOW_PRIORITY) = 0;
    // Completed connections only.
    virtual bool IsConnected(const SystemAddress& target) const = 0;

    // Pings any host, connected or not; the answer arrives as packet 28.
    virtual void PingHost(const char* host, std::uint16_t remotePort) = 0;
    // Milliseconds, -1 without a connection.
    virtual int GetLastPing(const SystemAddress& target) const = 0;
    virtual void SetOccasionalPing(bool doPing) = 0;

    // UNASSIGNED_SYSTEM_ADDRESS: this peer's bound address.
    virtual SystemAddress GetInternalID(const SystemAddress& target = UNASSIGNED_SYSTEM_ADDRESS) const = 0;
    // This peer as the target sees it (unassigned target: any connection).
    virtual SystemAddress GetExternalID(const SystemAddress& target) const = 0;
    // UNASSIGNED_SYSTEM_ADDRESS: this peer's own GUID.
    virtual NetworkGUID GetGuidFromSystemAddress(const SystemAddress& address) const = 0;

    // A datagram to any address, outside connections; it arrives as a packet
    // ID_OUT_OF_BAND_INTERNAL followed by the payload (from an unverified sender).
    virtual bool SendOutOfBand(const SystemAddress& target, const std::uint8_t* payload, std::size_t length) = 0;
    // A packet of `length` bytes for PushBackPacket; plugins use them to report.
    virtual Packet* AllocatePacket(std::uint32_t length) = 0;
    // Queues a packet for Receive, at the front or the back of the queue.
    virtual void PushBackPacket(Packet* packet, bool pushAtHead) = 0;

    virtual void AttachPlugin(KitPlugin* plugin) = 0;
    virtual void DetachPlugin(KitPlugin* plugin) = 0;

    virtual KitStatistics GetStatistics() const = 0;
};

// Makes and destroys peers. Tests may install a maker that hands out fakes.
class NetworkKitFactory
{
public:
    static KitPeerInterface* GetPeerInterface();
    static void DestroyPeerInterface(KitPeerInterface* peer);
    // An empty function restores the real peer.
    static void SetPeerMakerForTesting(std::function<KitPeerInterface*()> maker);
};
