#pragma once

#include "Runtime/Network/Kit/DatabasePlugins.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Objects/Scene/GameManager.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One host of a master server's list, as a query returns it.
struct HostData
{
    int useNat = 0;
    std::string gameType;
    std::string gameName;
    int connectedPlayers = 0;
    int playerLimit = 0;
    std::vector<std::string> ip;
    int port = 0;
    bool passwordProtected = false;
    std::string comment;
    std::string guid;
};

// Script-message values of OnMasterServerEvent.
enum MasterServerEvent
{
    kRegistrationFailedGameType = 0,
    kRegistrationFailedGameName = 1,
    kRegistrationFailedNoServer = 2,
    kRegistrationSucceeded = 3,
    kHostListReceived = 4,
};

// Engine messages a master server sends on top of the database plugin's.
enum MasterServerMessageID : std::uint8_t
{
    kMasterServerRowIdentifier = 200,
    kMasterServerRedirect = 201,
    kMasterServerText = 202,
};

// Messages from the master server that were refused; each refusal is also logged.
struct MasterServerStatistics
{
    // Cut short, lying about a length, or naming an address nobody can use.
    std::uint64_t malformedMessages = 0;
    // From where the message may not come (a redirect outside the master server's connection).
    std::uint64_t refusedMessages = 0;
    // Host-list rows dropped because a cell was missing, of the wrong kind or out of range.
    std::uint64_t malformedRows = 0;
};

// The client of a master server: a game server registers a row (name, player counts, password flag,
// internal addresses, port, comment) in the table of its game type and keeps it current; any peer
// fetches the host list of a game type. Registrations, updates and removals travel over the game
// session's peer, queries over a peer of this client. Tests run it with their own session, clock and
// message sink; the project's MasterServerInterface wraps one.
class MasterServerClient : public MasterServerLink
{
public:
    using MessageSink = NetworkSession::MessageSink;
    // Whole seconds on a steady clock (a clock set back must not hold registrations up).
    using Clock = std::function<std::int64_t()>;

    static constexpr std::uint16_t kDefaultPort = 23466;
    static constexpr int kDefaultUpdateRate = 10;
    static constexpr int kQueryIdleSeconds = 20;
    static constexpr int kRegistrationIntervalSeconds = 2;

    MasterServerClient();
    ~MasterServerClient();
    MasterServerClient(const MasterServerClient&) = delete;
    MasterServerClient& operator=(const MasterServerClient&) = delete;

    // The game session whose peer carries registrations (null: none). Packets from the master
    // server's address on that peer come here from then on.
    void LinkSession(NetworkSession* session);
    NetworkSession* GetSession() const { return m_Session; }
    void SetMessageSink(MessageSink sink) { m_MessageSink = std::move(sink); }
    void SetClock(Clock clock);
    // The address the query peer binds (empty: every address).
    void SetBindAddress(const std::string& address) { m_BindAddress = address; }

    // Settings.
    std::string GetIPAddress() const { return m_Address.ToString(false); }
    void SetIPAddress(const std::string& text);
    int GetPort() const { return m_Address.port; }
    void SetPort(int port);
    const SystemAddress& GetAddress() const { return m_Address; }
    int GetUpdateRate() const { return m_UpdateRate; }
    void SetUpdateRate(int seconds) { m_UpdateRate = seconds; }
    bool GetDedicatedServer() const { return m_DedicatedServer; }
    void SetDedicatedServer(bool dedicated) { m_DedicatedServer = dedicated; }

    void RegisterHost(const std::string& gameType, const std::string& gameName, const std::string& comment);
    void UnregisterHost();
    void QueryHostList(const std::string& gameType);
    void RequeryHostList() { QueryHostList(m_QueryGameType); }
    const std::vector<HostData>& GetHostList() const { return m_HostList; }
    void ClearHostList() { m_HostList.clear(); }
    void CloseQueryPeer();

    // Once per frame: automatic host updates, the query peer's idle close and its packets.
    void NetworkUpdate();
    // A packet from the master server, on the query peer or (fromQueryPeer false) on the game peer.
    void ProcessPacket(Packet& packet, bool fromQueryPeer);
    // Everything back to the defaults, the query peer shut down.
    void ResetNetworkSettings();

    int GetRowIdentifier() const { return m_RowIdentifier; }
    bool IsRegistered() const { return m_Registered; }
    bool IsRegistrationPending() const { return m_PendingRegistration; }
    bool IsQueryPending() const { return m_PendingQuery; }
    // The game type of the registration, and of the last query (kept apart: a server that looks at
    // another game's list keeps updating its own row).
    const std::string& GetGameType() const { return m_GameType; }
    const std::string& GetQueryGameType() const { return m_QueryGameType; }
    KitPeerInterface& GetQueryPeer() const { return *m_QueryPeer; }
    const MasterServerStatistics& GetStatistics() const { return m_Statistics; }

    // MasterServerLink.
    const SystemAddress& GetMasterServerAddress() const override { return m_Address; }
    void ProcessGamePeerPacket(Packet& packet) override { ProcessPacket(packet, false); }
    void SessionDisconnecting() override;
    void SessionDestroyed(NetworkSession& session) override;

private:
    bool ResolveAddress();
    bool ConnectQueryPeer();
    void ConnectHostPeer();
    bool EnsureHostConnection();
    bool RefreshHostRow(const std::string& gameName, const std::string& comment);
    bool UpdateHostRow() { return RefreshHostRow(m_GameName, m_Comment); }
    void Register(const std::string& gameType, const std::string& gameName, const std::string& comment,
                  bool continuation);
    void SendHostUpdate();
    bool SendRow(bool withIdentifier);
    void AttachHostClient();
    void DetachHostClient();
    void ConnectionAccepted(bool fromQueryPeer);
    void ReceiveHostList(const Packet& packet);
    void ReceiveRowIdentifier(const Packet& packet);
    void ReceiveRedirect(const Packet& packet, bool fromQueryPeer);
    void ReceiveText(const Packet& packet);
    bool IsGameServer() const;
    void SendMessage(const char* message, int argument);
    void LogInfo(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void LogFull(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void LogNetworkError(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void CountMalformed(const char* format, ...) __attribute__((format(printf, 2, 3)));

    KitPeerInterface* m_QueryPeer = nullptr;
    DatabaseClient m_QueryClient;
    DatabaseClient m_HostClient;
    // The peer the host client is attached to, if any.
    KitPeerInterface* m_HostClientPeer = nullptr;
    bool m_QueryClientAttached = false;
    NetworkSession* m_Session = nullptr;
    MessageSink m_MessageSink;
    Clock m_Clock;
    std::string m_BindAddress;

    bool m_PendingRegistration = false;
    bool m_PendingQuery = false;
    std::string m_GameType;
    std::string m_QueryGameType;
    std::string m_GameName;
    std::string m_Comment;
    std::vector<HostData> m_HostList;
    int m_RowIdentifier = -1;
    bool m_Registered = false;
    std::int64_t m_LastHostUpdateTime = 0;
    SystemAddress m_Address;
    int m_UpdateRate = kDefaultUpdateRate;
    std::vector<DatabaseMessages::CellUpdate> m_HostRow;
    bool m_DedicatedServer = false;
    std::int64_t m_LastQueryTime = 0;
    MasterServerStatistics m_Statistics;
};

// The project's master-server client (class 155, manager slot 14), over the session of the
// network manager of slot 13; its script messages go to every active game object.
class MasterServerInterface : public GlobalGameManager
{
public:
    MasterServerInterface(MemoryLabel label, ObjectCreationMode mode);
    ~MasterServerInterface() override;

    int GetClassIDVirtual() const override { return ClassID::MasterServerInterface; }
    void Reset() override { m_Client.ResetNetworkSettings(); }
    void FrameHook() override;

    static constexpr int kClassID = ClassID::MasterServerInterface;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The manager of slot 14; null before the global managers exist.
    static MasterServerInterface* Get();
    MasterServerClient& GetClient();

private:
    // Follows the network manager of slot 13, which may come after this manager.
    void LinkProjectSession();

    MasterServerClient m_Client;
};

Object* ProduceMasterServerInterface(MemoryLabel label, ObjectCreationMode mode);
