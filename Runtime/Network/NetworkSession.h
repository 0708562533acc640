#pragma once

#include "Runtime/Foundation/Containers/DynamicBitSet.h"
#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/KitPeerInterface.h"
#include "Runtime/Network/NetworkViewID.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ConnectionTester;
class NatPunchthroughClient;
class NetworkSession;
class NetworkViewState;

// The master-server client that shares a session's peer: packets from its address go to it, and it
// hears when the session disconnects (it removes its row) or goes away (it lets go of the peer).
class MasterServerLink
{
public:
    virtual const SystemAddress& GetMasterServerAddress() const = 0;
    virtual void ProcessGamePeerPacket(Packet& packet) = 0;
    virtual void SessionDisconnecting() = 0;
    virtual void SessionDestroyed(NetworkSession& session) = 0;

protected:
    ~MasterServerLink() = default;
};

enum NetworkPeerType
{
    kNetworkDisconnected = 0,
    kNetworkServer = 1,
    kNetworkClient = 2,
};

// Results of the connection operations and arguments of OnFailedToConnect. The positive values
// are the kit's ids of the failed step.
enum NetworkConnectionError
{
    kNetworkNoError = 0,
    kNetworkStartFailed = -2,
    kNetworkConnectRefused = -3,
    kNetworkEmptyAddressList = -4,
    kNetworkNoInternalAnswer = -5,
};

// Engine messages on top of the kit's ids.
enum NetworkMessageID : std::uint8_t
{
    kNetworkStateUpdate = 127,
    kNetworkInitialState = 128,
    kNetworkPlayerID = 129,
    kNetworkRemoveRPCs = 130,
    kNetworkConnectionRequest = 131,
    kNetworkProxyConnectionRequest = 132,
    kNetworkRelayToServer = 133,
    kNetworkRelayToClient = 134,
    kNetworkRelayFromClient = 135,
    kNetworkRelayService = 136,
};

// One connection of this peer, in connection order.
struct NetworkPlayerRecord
{
    int playerID = -1;
    int scopeIndex = -1;
    // For a proxied player the client's own address as the proxy reports it.
    SystemAddress address;
    std::uint32_t receivingGroups = ~0u;
    std::uint32_t sendingGroups = ~0u;
    bool disconnecting = false;
    bool proxied = false;
    std::string guidText;
    // The server's budget of view-ID batch requests: requests answered in the second that began
    // at the window's start.
    double batchWindowStart = -1.0;
    int batchRequestsInWindow = 0;
    // Requests beyond the budget, answered as the next seconds begin.
    int deferredBatchRequests = 0;
};

// Recipients of a remote procedure call (bits 0 and 1 of its mode); bit 2 asks the server to
// buffer the call for players who connect later.
enum RPCMode
{
    kRPCServer = 0,
    kRPCOthers = 1,
    kRPCAll = 2,
    kRPCTarget = 3,
    kRPCBuffered = 4,
};

// A call the server replays to every player who connects later, in arrival order.
struct BufferedRPC
{
    std::string name;
    NetworkViewID viewID;
    int player = 0;
    int group = 0;
    BitStream parameters;
};

// Messages a session refused; each refusal is also logged.
struct NetworkSessionStatistics
{
    // Cut short, lying about a size or count, or naming nothing this peer knows.
    std::uint64_t malformedMessages = 0;
    // From a sender that may not send it, or repeated where once is all there is.
    std::uint64_t refusedMessages = 0;
    // Calls of a player that found the player's share of the RPC buffer full.
    std::uint64_t unbufferedRPCs = 0;
    // Calls a proxied client did not send because the server's record does not take their group.
    std::uint64_t unsentRPCs = 0;
    // Arriving states that were cut short or carried values that are not finite, left unapplied.
    std::uint64_t rejectedStates = 0;
};

// High-level networking of one peer: starts a server or connects to one, registers players,
// dispatches every packet the kit receives and sends the state of synchronised views at the send
// rate. The project's NetworkManager wraps one session; tests run several in one process. Script
// messages go to the message sink, and the clock is injectable so time-outs can be tested.
class NetworkSession
{
public:
    // The name of a script message and its int argument (none for OnConnectedToServer).
    using MessageSink = std::function<void(const char* message, std::optional<int> argument)>;
    // Seconds on a steady clock.
    using Clock = std::function<double()>;

    static constexpr int kProtocolVersion = 1;
    static constexpr int kDefaultBatchSize = 50;
    // Connections beyond the players: facilitator, proxy and master server.
    static constexpr int kServiceConnections = 3;
    // Batches a connection reply may hand out; a reply claiming more is refused.
    static constexpr int kMaximumReplyBatches = 4096;
    // Seconds without an answer to the internal pings before the attempt fails.
    static constexpr int kInternalPingSeconds = 5;
    // Seconds a server waits for the connection request of a connection the kit accepted; it holds
    // one of the kit's incoming slots meanwhile, so a peer that never asks is closed after this.
    static constexpr double kConnectionRequestSeconds = 10.0;
    // Seconds a client waits for its server's reply to the connection request before the attempt
    // fails. A server that loads a level may hold the reply back for a while, hence more than the
    // server's own wait.
    static constexpr double kConnectionReplySeconds = 20.0;

    NetworkSession();
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    void SetMessageSink(MessageSink sink) { m_MessageSink = std::move(sink); }
    void SetClock(Clock clock) { m_Clock = std::move(clock); }
    // The address the peer's socket binds (empty: every address).
    void SetBindAddress(const std::string& address) { m_BindAddress = address; }
    const std::string& GetBindAddress() const { return m_BindAddress; }

    // Connection operations; results are NetworkConnectionError values.
    int InitializeServer(int connections, int listenPort, bool useNat);
    int Connect(const std::string& host, int remotePort, int listenPort, const std::string& password);
    int ConnectToAddresses(const std::vector<std::string>& hosts, int remotePort, int listenPort,
                           const std::string& password);
    int ConnectToHost(const std::string& host, int remotePort, const std::string& password);
    // Connects to a server known only by its GUID: through the NAT facilitator, which brokers the
    // punch-through; the server is connected when it succeeds.
    int ConnectToGUID(const NetworkGUID& guid, int listenPort, const std::string& password);
    // The same with the GUID's decimal text (refused when it is not one).
    int ConnectToGUID(const std::string& guidText, int listenPort, const std::string& password);
    void Disconnect(unsigned blockMilliseconds, bool resetSecurity);
    void CloseConnection(int playerID, bool sendNotification);
    // Once per frame: dispatches what arrived and sends state at the send rate.
    void NetworkUpdate();
    // The application quits: everything back to the defaults.
    void ShutdownAtQuit();

    // Settings.
    void SetMaxConnections(int count);
    int GetMaxConnections() const { return m_MaxConnections; }
    void SetUseNat(bool useNat);
    bool GetUseNat() const { return m_UseNat; }
    void InitializeSecurity();
    void SetIncomingPassword(const std::string& password);
    std::string GetIncomingPassword() const;
    bool HasIncomingPassword() const;
    void SetMessageQueueRunning(bool running) { m_MessageQueueRunning = running; }
    bool GetMessageQueueRunning() const { return m_MessageQueueRunning; }
    float GetSendRate() const { return m_SendRate; }
    void SetSendRate(float rate) { m_SendRate = rate; }
    int GetDebugLevel() const { return m_DebugLevel; }
    void SetDebugLevel(int level) { m_DebugLevel = level; }
    int GetMinimumAllocatableViewIDs() const { return m_MinimumAllocatableViewIDs; }
    void SetMinimumAllocatableViewIDs(int count);
    int GetLevelPrefix() const { return m_LevelPrefix; }
    void SetLevelPrefix(int prefix) { m_LevelPrefix = prefix; }
    void SetUseProxy(bool useProxy) { m_UseProxy = useProxy; }
    bool GetUseProxy() const { return m_UseProxy; }
    void SetProxyAddress(const SystemAddress& address) { m_ProxyAddress = address; }
    const SystemAddress& GetProxyAddress() const { return m_ProxyAddress; }
    void SetProxyPassword(const std::string& password) { m_ProxyPassword = password; }
    const std::string& GetProxyPassword() const { return m_ProxyPassword; }
    void SetFacilitatorAddress(const SystemAddress& address) { m_FacilitatorAddress = address; }
    const SystemAddress& GetFacilitatorAddress() const { return m_FacilitatorAddress; }
    // With resolve, an unset address first takes the default facilitator host's (reported when
    // that fails).
    const SystemAddress& GetFacilitatorAddress(bool resolve);
    const SystemAddress& GetConnectionTesterAddress() const { return m_ConnectionTesterAddress; }
    // A new tester address: the tester is made when missing, its test stops and the status is
    // undetermined again.
    void SetConnectionTesterAddress(const SystemAddress& address);
    // The cached tester status, or a new test when there is none yet or when asked to (a
    // ConnectionTesterStatus).
    int TestConnection(bool forceNATTest, bool forceNewTest);
    int GetConnectionTesterStatus() const { return m_TesterStatus; }
    // The tester made from now on uses this clock (whole seconds); tests set it.
    void SetConnectionTesterClock(std::function<std::int64_t()> clock);
    ConnectionTester* GetConnectionTester() const { return m_ConnectionTester.get(); }
    std::uint16_t GetRelayPort() const { return m_RelayPort; }

    // Queries.
    int GetPeerType() const { return m_PeerType; }
    int GetPlayerID() const { return m_PlayerID; }
    double GetTime() const;
    KitTime GetKitTime() const;
    const NetworkPlayerRecord* FindPlayer(int playerID) const;
    SystemAddress GetPlayerAddress(int playerID) const;
    int GetPlayerID(const SystemAddress& address) const;
    std::string GetPlayerIP(int playerID) const;
    int GetPlayerPort(int playerID) const;
    std::string GetPlayerGUID(int playerID) const;
    int GetLastPing(int playerID) const;
    std::string GetExternalIP() const;
    int GetExternalPort() const;
    int GetLocalPort() const;
    std::string GetLocalGUID() const;
    SystemAddress GetLocalAddress() const;
    int GetConnectionCount() const { return int(m_Players.size()); }
    std::vector<int> GetConnectionIDs() const;
    std::vector<NetworkPlayerRecord> GetPlayerRecords() const { return m_Players; }
    const SystemAddress& GetServerAddress() const { return m_ServerAddress; }
    std::uint32_t GetGlobalSendingGroups() const { return m_GlobalSendingGroups; }
    const NetworkSessionStatistics& GetStatistics() const { return m_Statistics; }
    void CountRejectedState() { ++m_Statistics.rejectedStates; }
    bool RegisterRPC(const char* name, RPCHandler handler);
    KitPeerInterface& GetPeer() const { return *m_Peer; }
    // The punch-through client while NAT is in use, else null.
    NatPunchthroughClient* GetNatClient() const { return m_NatClient.get(); }
    ViewIDAllocator& GetViewIDAllocator() { return m_Allocator; }
    const DynamicBitSet& GetScopeIndicesInUse() const { return m_ScopeIndicesInUse; }

    // View registry.
    void LinkSynchronizedView(NetworkViewState& view);
    void LinkIdleView(NetworkViewState& view);
    void LinkView(NetworkViewState& view);
    // In the list of synchronised views (state is sent for it), as opposed to idle or none.
    bool IsViewSynchronized(const NetworkViewState& view) const;
    bool IsViewListed(const NetworkViewState& view) const;
    // Synchronised views first, then idle ones; null (reported) when none has the ID.
    NetworkViewState* FindView(const NetworkViewID& viewID) const;
    // The same lookup without the report.
    NetworkViewState* FindViewQuietly(const NetworkViewID& viewID) const;
    // The IDs of the synchronised views, then of the idle ones.
    std::vector<NetworkViewID> GetListedViewIDs() const;
    int AllocateScopeIndex();
    int GetViewIDOwner(const NetworkViewID& viewID) const;
    bool IsViewIDMine(const NetworkViewID& viewID) const;

    // The master server moved the facilitator: the old connection is closed and, when it was up,
    // the new facilitator connected. Losing the old one later is expected.
    void ChangeFacilitator(const SystemAddress& address);
    // The master-server client on this session's peer, or null.
    void SetMasterServerLink(MasterServerLink* link) { m_MasterServerLink = link; }
    MasterServerLink* GetMasterServerLink() const { return m_MasterServerLink; }
    // A master server whose connection may be lost without a report.
    void SetPreviousMasterServerAddress(const SystemAddress& address) { m_PreviousMasterServerAddress = address; }

    // Remote procedure call routing (NetworkRPCRouting.cpp). Every call goes with high priority,
    // reliable and ordered on channel 0, stamped with the kit clock.
    static constexpr int kMaximumBufferedRPCsPerPlayer = 1024;
    // What other players' buffered calls may hold (parameters, name and record): one player, and
    // all of them together, those who left included, since each new connection is a new player.
    static constexpr std::size_t kMaximumBufferedRPCBytesPerPlayer = std::size_t(8) << 20;
    static constexpr std::size_t kMaximumRemoteBufferedRPCBytes = std::size_t(64) << 20;
    void SendRPC(const char* name, int mode, const BitStream& parameters, const NetworkViewID& viewID, int group);
    void SendRPCToAll(const char* name, const BitStream& parameters, PacketPriority priority,
                      const SystemAddress& excluded, const KitTime* timestamp, int group);
    bool SendRPCToTarget(const char* name, const NetworkPlayerRecord& target, const BitStream& parameters, int group);
    // A call received from another peer: the server passes it on as its mode asks.
    void RelayRPC(const char* name, int mode, const NetworkViewID& viewID, int group, KitTime timestamp,
                  const SystemAddress& sender, const BitStream& parameters);
    void RelayRPCToPlayer(const char* name, const BitStream& parameters, int playerID);
    void AddRPCToBuffer(const char* name, int player, const NetworkViewID& viewID, int group,
                        const BitStream& parameters);
    void SendBufferedRPCs(const NetworkPlayerRecord& record);
    // -1 any player; an all-zero view ID any view. A client only asks the server (message 130).
    void RemoveRPCs(int playerID, const NetworkViewID& viewID, std::uint32_t groupMask);
    const std::vector<BufferedRPC>& GetRPCBuffer() const { return m_RPCBuffer; }
    void SetSendingGlobal(int group, bool enabled);
    bool IsSendingGroupEnabled(int group) const;
    void SetReceivingEnabled(int playerID, int group, bool enabled);
    void SetSendingEnabled(int playerID, int group, bool enabled);
    bool IsReceivingEnabled(const SystemAddress& address, int group) const;
    bool IsSendingEnabled(const SystemAddress& address, int group) const;

    // View-ID batches (NetworkViewIDBatches.cpp). A server hands a player at most this many batches
    // on request within one second; a client asks for what it lacks of the minimum first.
    static constexpr int kMaximumBatchRequestsPerSecond = 16;
    NetworkViewID AllocateViewID();
    // Server: a destroy of the view is about to go to every player but the excluded one. A player
    // whose sending group for it is off is passed over and still shows the view, so no ID of the
    // view's batch goes to another player while that one stays.
    void HoldBatchForPlayersPassedOver(const NetworkViewID& viewID, const SystemAddress& excluded, int group);

    // Dispatches the current packet by its id (the kit's or the engine's).
    void ProcessPacket(std::uint8_t messageID);
    // Dispatches one packet as NetworkUpdate does, for tools that own the receive loop.
    void DispatchPacket(Packet& packet);

    // Log kinds: error unless the level is negative, info from level 1, full from level 2.
    void LogError(int instanceID, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void LogInfo(int instanceID, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void LogFull(int instanceID, const char* format, ...) const __attribute__((format(printf, 3, 4)));

private:
    bool StartPeer(int maxConnections, int listenPort);
    void SendMessage(const char* message, std::optional<int> argument = std::nullopt);
    bool SendReliable(const BitStream& stream, const SystemAddress& target);
    void CountMalformed(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void CountRefused(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SendStates(double now);
    void ForEachView(const IntrusiveList& list, const std::function<void(NetworkViewState&)>& visit) const;

    void RegisterViewIDBatchRPCs();
    // Up to count batches for the player (fewer once the IDs run out), given-back ones first when
    // nothing here still names an ID of them.
    std::vector<int> AllocateBatchesFor(int player, int count);
    void RequestViewIDBatchRPC(const RPCParameters& call);
    // Opens a new second's budget when the last one ended; true while the budget lasts.
    bool HasBatchBudget(NetworkPlayerRecord& record) const;
    void HandOutBatch(NetworkPlayerRecord& record);
    void ServeDeferredBatchRequests();
    void ReceiveViewIDBatchRPC(const RPCParameters& call);

    // Dispatch steps (NetworkDispatch.cpp).
    void ConnectionAccepted();
    void NewIncomingConnection();
    void ConnectionClosed(std::uint8_t messageID);
    void FailedToConnect(std::uint8_t messageID, const char* text);
    void ReceivePong();
    void NatMessage(std::uint8_t messageID);
    bool FromConfiguredProxy(const char* what);
    void ConnectionTesterUpdate();
    void RelayedMessage();
    void RelayServiceReply();
    void RegisterClient(BitStream& request, const SystemAddress& relayAddress);
    void ReceivePlayerID(BitStream& reply);
    void ClientDisconnected(const SystemAddress& address);
    void StopAwaitingRequest(const SystemAddress& address);
    void CloseConnectionsWithoutRequest();
    void GiveUpUnansweredConnectionRequest();
    void FailedToConnectTo(const SystemAddress& address);
    void LostServer(int reason);
    void ReceiveStateUpdate(BitStream& stream, const SystemAddress& sender);
    void ReceiveRemoveRPCs(BitStream& request);
    bool SendRPCTo(const char* name, const BitStream& parameters, const NetworkPlayerRecord& record,
                   const KitTime* timestamp, PacketPriority priority);
    NetworkPlayerRecord* FindPlayerRecord(int playerID);
    bool HandleRPC(const std::uint8_t* data, std::uint32_t length, const SystemAddress& sender, const char* what);

    KitPeerInterface* m_Peer = nullptr;
    Packet* m_Packet = nullptr;
    MasterServerLink* m_MasterServerLink = nullptr;
    MessageSink m_MessageSink;
    Clock m_Clock;
    std::string m_BindAddress;

    bool m_MessageQueueRunning = true;
    float m_SendRate = 15.0f;
    double m_LastStateSendTime = -1.0;
    int m_PeerType = kNetworkDisconnected;
    int m_PlayerID = 0;
    int m_LastAssignedPlayerID = 0;
    int m_MinimumAllocatableViewIDs = 100;
    int m_LevelPrefix = 0;
    int m_DebugLevel = 0;
    int m_MaxConnections = 0;
    SystemAddress m_ServerAddress;
    std::string m_ServerPassword;
    NetworkGUID m_NatTargetGUID;
    std::vector<NetworkPlayerRecord> m_Players;
    // Connections the kit accepted on this server whose connection request has not arrived, and
    // since when (clock seconds).
    struct AwaitedRequest
    {
        SystemAddress address;
        double since = 0.0;
    };
    std::vector<AwaitedRequest> m_AwaitedRequests;
    // The server (or proxy) whose reply to this client's connection request is awaited, and since
    // when; none once it came or the attempt ended.
    std::optional<AwaitedRequest> m_AwaitedReply;
    ViewIDAllocator m_Allocator;
    std::uint32_t m_GlobalSendingGroups = 0;
    bool m_UseNat = false;
    std::unique_ptr<NatPunchthroughClient> m_NatClient;
    SystemAddress m_FacilitatorAddress;
    bool m_InternalPingPending = false;
    double m_InternalPingTime = 0.0;
    SystemAddress m_PreviousMasterServerAddress;
    SystemAddress m_PreviousFacilitatorAddress;
    DynamicBitSet m_ScopeIndicesInUse;
    SystemAddress m_ConnectionTesterAddress;
    SystemAddress m_ProxyAddress;
    bool m_UseProxy = false;
    std::string m_ProxyPassword;
    std::uint16_t m_RelayPort = 0;
    std::unique_ptr<ConnectionTester> m_ConnectionTester;
    std::function<std::int64_t()> m_TesterClock;
    int m_TesterStatus = -1;
    NetworkSessionStatistics m_Statistics;
    std::vector<BufferedRPC> m_RPCBuffer;
    // The calls and bytes each player holds in the buffer, and the bytes of all other players.
    struct BufferedShare
    {
        int calls = 0;
        std::size_t bytes = 0;
    };
    void CountBuffered(const BufferedRPC& entry, bool added);
    std::map<int, BufferedShare> m_BufferedShares;
    std::size_t m_RemoteBufferedBytes = 0;
    // Per player, the batches of views it may still show after their destroy passed it over.
    std::map<int, std::set<int>> m_BatchesShownAfterDestroy;

    IntrusiveList m_SynchronizedViews;
    IntrusiveList m_IdleViews;
    IntrusiveList m_AllViews;
};
