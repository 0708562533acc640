#pragma once

#include "Runtime/Network/Kit/KitPeerInterface.h"
#include "Runtime/Network/Kit/KitWire.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _ENetHost;
struct _ENetPeer;
struct _ENetEvent;
struct _ENetAddress;

// A router that tests put in front of a peer: the peer's transport then talks only to it, through
// one inside address per outside address. The peer's users see only outside addresses. Called from
// the peer's threads under its lock; must not call back into the peer.
class KitGateway
{
public:
    virtual ~KitGateway() = default;
    // The inside address through which the outside address is reached.
    virtual SystemAddress ToInside(const SystemAddress& outside) = 0;
    // The outside address behind an inside one; an address the gateway does not know stays.
    virtual SystemAddress ToOutside(const SystemAddress& inside) = 0;
};

// The real peer over the UDP transport library. One mutex guards the
// transport host and every connection record; the service thread holds it
// only while it handles what arrived, so calls from the user's thread wait at
// most one service pass.
class KitPeer : public KitPeerInterface
{
public:
    KitPeer();
    ~KitPeer() override;

    bool Startup(std::uint16_t maxConnections, int threadSleepMilliseconds, const SocketDescriptor* descriptors,
                 unsigned descriptorCount, int threadPriority) override;
    void InitializeSecurity() override;
    void DisableSecurity() override;
    void SetMaximumIncomingConnections(std::uint16_t count) override;
    std::uint16_t GetMaximumIncomingConnections() const override;
    std::uint16_t MaximumNumberOfPeers() const override;
    std::uint16_t NumberOfConnections() const override;
    void SetIncomingPassword(const char* passwordData, int passwordDataLength) override;
    void GetIncomingPassword(char* passwordData, int* passwordDataLength) override;
    bool Connect(const char* host, std::uint16_t remotePort, const char* passwordData, int passwordDataLength,
                 unsigned connectionAttemptCount, unsigned timeBetweenSendConnectionAttemptsMS) override;
    void Shutdown(unsigned blockDuration, std::uint8_t orderingChannel, PacketPriority priority) override;
    bool IsActive() const override;
    bool Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability, char orderingChannel,
              const SystemAddress& target, bool broadcast) override;
    bool Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
              char orderingChannel, const SystemAddress& target, bool broadcast) override;
    Packet* Receive() override;
    Packet* ReceiveAll() override;
    void DeallocatePacket(Packet* packet) override;
    bool RegisterAsRemoteProcedureCall(const char* uniqueID, RPCHandler handler) override;
    void UnregisterAsRemoteProcedureCall(const char* uniqueID) override;
    bool RPC(const char* uniqueID, const BitStream* parameters, PacketPriority priority, PacketReliability reliability,
             char orderingChannel, const SystemAddress& target, bool broadcast,
             const KitTime* includedTimestamp) override;
    bool RPCWithRelay(const char* uniqueID, const BitStream* parameters, PacketPriority priority,
                      PacketReliability reliability, char orderingChannel, const SystemAddress& target, bool broadcast,
                      const KitTime* includedTimestamp, std::uint8_t relayID,
                      const SystemAddress& relayTarget) override;
    const char* HandleRPCPacket(const std::uint8_t* data, int length, const SystemAddress& sender) override;
    void CloseConnection(const SystemAddress& target, bool sendDisconnectionNotification,
                         std::uint8_t orderingChannel, PacketPriority priority) override;
    bool IsConnected(const SystemAddress& target) const override;
    void PingHost(const char* host, std::uint16_t remotePort) override;
    int GetLastPing(const SystemAddress& target) const override;
    void SetOccasionalPing(bool doPing) override;
    SystemAddress GetInternalID(const SystemAddress& target) const override;
    SystemAddress GetExternalID(const SystemAddress& target) const override;
    NetworkGUID GetGuidFromSystemAddress(const SystemAddress& address) const override;
    bool SendOutOfBand(const SystemAddress& target, const std::uint8_t* payload, std::size_t length) override;
    Packet* AllocatePacket(std::uint32_t length) override;
    void PushBackPacket(Packet* packet, bool pushAtHead) override;
    void AttachPlugin(KitPlugin* plugin) override;
    void DetachPlugin(KitPlugin* plugin) override;
    KitStatistics GetStatistics() const override;

    // How long a connection may stay silent before it counts as lost (20);
    // applies to current and later connections. 0 restores the default.
    void SetTimeoutTime(std::uint32_t milliseconds);

    // This peer's clock: the kit clock plus a skew that tests set to play two
    // machines whose clocks differ.
    KitTime Now() const { return GetKitTime() + std::uint64_t(m_ClockSkew.load()); }
    void SetClockSkewForTesting(std::int64_t milliseconds) { m_ClockSkew = milliseconds; }

    // Tests only (never set in the player): every datagram goes through the gateway. Set before
    // Startup; the gateway must outlive the peer's activity.
    void SetGatewayForTesting(KitGateway* gateway) { m_Gateway = gateway; }

    // Called by the transport for every datagram; public for the C callback only.
    int InterceptDatagram(_ENetHost* host);

private:
    struct Connection;
    struct PendingPing
    {
        SystemAddress address;
        std::uint32_t nonce = 0;
        KitTime sendTime = 0;
    };

    void ServiceLoop();
    void ServiceOnce();
    void HandleEvent(_ENetEvent& event);
    void HandleConnect(_ENetPeer* enetPeer);
    void HandleDisconnect(_ENetPeer* enetPeer, std::uint32_t data);
    void HandleControl(Connection& connection, const std::uint8_t* data, std::size_t length);
    void HandleChallenge(Connection& connection, const KitWire::ChallengeMessage& challenge);
    void HandleRequest(Connection& connection, const KitWire::ConnectionRequest& request);
    void HandleAccepted(Connection& connection, const KitWire::ConnectionAccepted& accepted);
    void HandleUserData(Connection& connection, std::uint8_t channel, const std::uint8_t* data, std::size_t length);
    void DeliverUserData(Connection& connection, std::uint8_t channel, const std::uint8_t* data, std::size_t length);
    void CloseFlooding(Connection& connection);
    void RunTimers();
    void SendControl(Connection& connection, const std::string& bytes);
    void SendClockPing(Connection& connection);
    void Refuse(Connection& connection, std::uint8_t reasonID);
    void RemoveConnection(Connection& connection);
    void ApplyTimeout(Connection& connection);
    void MakeRoomForConnect(const _ENetAddress& from);
    bool SendLocked(const std::uint8_t* data, std::size_t length, PacketReliability reliability,
                    std::uint32_t orderingChannel, const SystemAddress& target, bool broadcast);
    void PushPacket(std::uint8_t id, const Connection& connection);
    void PushPacket(const std::uint8_t* data, std::size_t length, const SystemAddress& address, const NetworkGUID& guid);
    static Packet* MakePacket(const std::uint8_t* data, std::size_t length, const SystemAddress& address,
                                  const NetworkGUID& guid);
    // Bytes of packets that wait for the user, counted per source: a sender may not make the peer
    // buffer without bound while the user takes nothing (a game stops its queue while it loads).
    // Read and written under the queue's lock only.
    using WaitingBytes = std::shared_ptr<std::size_t>;
    struct QueuedPacket
    {
        Packet* packet = nullptr;
        WaitingBytes waiting;
    };
    void QueuePacket(Packet* packet);
    // Queues the packet against its source's budget; false, with nothing queued, past the limit.
    bool QueueWithin(Packet* packet, const WaitingBytes& waiting, std::size_t limit);
    Packet* PopPacket();
    void DispatchToPlugins(Packet*& packet);
    Connection* FindConnection(const SystemAddress& address) const;
    Connection* FindCompleted(const SystemAddress& address) const;
    std::uint16_t CountCompleted(bool incomingOnly) const;
    void StopThread();
    // Where the transport meets the peer's addresses: through the gateway when there is one.
    SystemAddress OutsideAddress(const _ENetAddress& transportAddress) const;
    _ENetAddress InsideAddress(const SystemAddress& address) const;
    void DestroyHost();
    // Asks the service thread for a pass now, so queued sends leave together.
    void WakeServiceThread();

    mutable std::mutex m_Mutex;
    _ENetHost* m_Host = nullptr;
    std::thread m_Thread;
    std::atomic<bool> m_Running{false};
    int m_WakeEvent = -1;
    std::uint32_t m_SendsSinceServicePass = 0;
    std::atomic<bool> m_WakePending{false};
    std::uint32_t m_SleepMilliseconds = 5;
    std::vector<std::unique_ptr<Connection>> m_Connections;
    std::vector<PendingPing> m_PendingPings;
    SystemAddress m_BoundAddress;
    NetworkGUID m_GUID;
    std::uint16_t m_MaximumPeers = 0;
    std::uint16_t m_MaximumIncoming = 0;
    std::string m_Password;
    bool m_OccasionalPing = false;
    bool m_SecurityRequested = false;
    std::uint32_t m_TimeoutMilliseconds = 0;
    KitStatistics m_Statistics;
    std::atomic<std::int64_t> m_ClockSkew{0};
    KitGateway* m_Gateway = nullptr;

    std::mutex m_QueueMutex;
    std::deque<QueuedPacket> m_Queue;
    // Out-of-band datagrams come from anyone, under any address: they share one budget.
    WaitingBytes m_OutOfBandWaiting = std::make_shared<std::size_t>(0);

    // Used only on the thread that calls Receive, like everything the user
    // registers: handlers may call back into the peer.
    RPCRegistry m_RPCs;
    std::vector<KitPlugin*> m_Plugins;
};
