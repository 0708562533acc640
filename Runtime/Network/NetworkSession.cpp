/*
 * Runs a peer's session: starting as server or client, pumping packets, sending view states and
 * tearing down. InitializeServer, Connect and ConnectToGUID call Disconnect, which resets the
 * shared state, so values for the new session must be stored after that call. NetworkUpdate is the
 * regular pulse: it takes packets from m_Peer, publishes each in m_Packet for the handlers, then
 * serves the timeouts, the connection tester and SendStates. Views are kept in intrusive lists
 * through nodes that they carry themselves.
 */
#include "Runtime/Network/NetworkSession.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/NatPunchthrough.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/NetworkViewState.h"
#include "Runtime/Objects/BaseObject.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstdlib>

namespace
{
constexpr std::uint16_t kFacilitatorPort = 50005;
constexpr std::uint16_t kConnectionTesterPort = 10737;
constexpr std::uint16_t kProxyPort = 10746;
// Used by every client path that starts the peer: Connect, ConnectToGUID and ConnectToAddresses.
constexpr int kClientPeerConnections = 2;
constexpr const char* kFacilitatorResolveError =
    "Cannot resolve facilitator address, make sure you are connected to the internet before connecting to a server "
    "with NAT punchthrough enabled";
constexpr const char* kProxyResolveError =
    "Cannot resolve proxy address, make sure you are connected to the internet before connecting to a server.";
constexpr const char* kConnectionTesterResolveError =
    "Cannot resolve connection tester address, you must be connected to the internet before performing this or set "
    "the address to something accessible to you.";

std::string FormatText(const char* format, va_list args)
{
    // Longer text is cut to 1023 characters and the terminator, because vsnprintf does not write
    // past the given size.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    return buffer;
}

void ReportText(const std::string& text, LogEntryMode mode, int instanceID)
{
    ReportLogEntry(text.c_str(), 0, __FILE__, __LINE__, mode, instanceID);
}

// A service address whose IPv4 is 0 is filled from the service's default host when first needed.
SystemAddress UnsetAddressWithPort(std::uint16_t port)
{
    return SystemAddress(0, port);
}

// The default for m_Clock: 1500 ms becomes 1.5 seconds. Timeouts and send intervals are measured
// with that clock, so a replacement must count in seconds too.
double SteadySeconds()
{
    return double(::GetKitTime()) / 1000.0;
}
} // namespace

// The peer comes from the factory and goes back to it in the destructor. It is fetched before the
// batch RPCs are registered, since RegisterRPC works on it.
NetworkSession::NetworkSession()
    : m_Clock(&SteadySeconds), m_FacilitatorAddress(UnsetAddressWithPort(kFacilitatorPort)),
      m_ConnectionTesterAddress(UnsetAddressWithPort(kConnectionTesterPort)),
      m_ProxyAddress(UnsetAddressWithPort(kProxyPort))
{
    m_Peer = NetworkKitFactory::GetPeerInterface();
    RegisterViewIDBatchRPCs();
    m_Peer->SetOccasionalPing(true);
}

// The order matters: the master server link hears of the end while the peer still exists, and the
// tester is destroyed and the NAT plugin detached before the factory destroys the peer.
NetworkSession::~NetworkSession()
{
    if (m_MasterServerLink != nullptr)
        m_MasterServerLink->SessionDestroyed(*this);
    m_SynchronizedViews.Clear();
    m_IdleViews.Clear();
    m_AllViews.Clear();
    m_ConnectionTester.reset();
    if (m_NatClient != nullptr)
        m_Peer->DetachPlugin(m_NatClient.get());
    NetworkKitFactory::DestroyPeerInterface(m_Peer);
}

namespace
{
// Takes a va_list so the variadic functions below can share it. One formatting pass uses the list
// up; ending it stays with the caller that started it.
void ReportFormatted(LogEntryMode mode, int instanceID, const char* format, va_list args)
{
    ReportText(FormatText(format, args), mode, instanceID);
}
} // namespace

// The levels build on one another: 0 writes errors only, 1 adds LogInfo, 2 adds LogFull, and a
// negative level silences all three.
void NetworkSession::LogError(int instanceID, const char* format, ...) const
{
    if (m_DebugLevel >= 0)
    {
        va_list args;
        va_start(args, format);
        ReportFormatted(kLogModeError, instanceID, format, args);
        va_end(args);
    }
}

void NetworkSession::LogInfo(int instanceID, const char* format, ...) const
{
    if (m_DebugLevel >= 1)
    {
        va_list args;
        va_start(args, format);
        ReportFormatted(kLogModeLog, instanceID, format, args);
        va_end(args);
    }
}

void NetworkSession::LogFull(int instanceID, const char* format, ...) const
{
    if (m_DebugLevel >= 2)
    {
        va_list args;
        va_start(args, format);
        ReportFormatted(kLogModeLog, instanceID, format, args);
        va_end(args);
    }
}

// Counts and reports whatever m_DebugLevel is, unlike LogError. CountRefused does the same with
// its own counter.
void NetworkSession::CountMalformed(const char* format, ...)
{
    ++m_Statistics.malformedMessages;
    va_list args;
    va_start(args, format);
    ReportFormatted(kLogModeError, 0, format, args);
    va_end(args);
}

void NetworkSession::CountRefused(const char* format, ...)
{
    ++m_Statistics.refusedMessages;
    va_list args;
    va_start(args, format);
    ReportFormatted(kLogModeError, 0, format, args);
    va_end(args);
}

// Without a sink the message is dropped, so a session can run with nobody listening.
void NetworkSession::SendMessage(const char* message, std::optional<int> argument)
{
    if (m_MessageSink)
        m_MessageSink(message, argument);
}

// Uses the same reliability and the same ordering channel 0 as the RPC sends.
bool NetworkSession::SendReliable(const BitStream& stream, const SystemAddress& target)
{
    return m_Peer->Send(&stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, false);
}

bool NetworkSession::StartPeer(int maxConnections, int listenPort)
{
    // Checked before the casts to 16 bits, where 65536 would turn into 0.
    if (listenPort < 0 || listenPort > 0xFFFF || maxConnections < 0 || maxConnections > 0xFFFF)
        return false;
    const SocketDescriptor descriptor(std::uint16_t(listenPort), m_BindAddress);
    return m_Peer->Startup(std::uint16_t(maxConnections), 1, &descriptor, 1);
}

// The old session is ended first, so even a refused count leaves the peer disconnected. Passing
// false keeps the security layer and the incoming password, which are set up before the server
// starts.
int NetworkSession::InitializeServer(int connections, int listenPort, bool useNat)
{
    Disconnect(200, false);
    // The service connections come on top of the players', and the sum must still pass the 16-bit
    // limit in StartPeer.
    if (connections < 0 || connections > 0xFFFF - kServiceConnections)
    {
        ErrorString(("The number of connections must be between 0 and " +
                     std::to_string(0xFFFF - kServiceConnections) + ".")
                        .c_str());
        return kNetworkConnectRefused;
    }
    m_MaxConnections = connections;
    SetUseNat(useNat);
    if (!StartPeer(connections + kServiceConnections, listenPort))
    {
        ErrorString("Failed to initialize network interface. Is the listen port already in use?");
        return kNetworkStartFailed;
    }
    // The peer was started with kServiceConnections more slots than this, so incoming players
    // cannot use up those needed for the server's own connections to the facilitator and the
    // proxy.
    m_Peer->SetMaximumIncomingConnections(std::uint16_t(connections));
    // These follow Disconnect because it resets them: the player ID to -1 and the sending groups
    // to none. The server is player 0 and feeds its allocator with a batch made out to that
    // player.
    m_PlayerID = 0;
    m_LastAssignedPlayerID = 0;
    m_GlobalSendingGroups = ~0u;
    m_Allocator.Clear(kDefaultBatchSize, m_MinimumAllocatableViewIDs, 0, -1);
    m_Allocator.FeedAvailableBatchOnServer(m_Allocator.AllocateBatch(0));
    LogInfo(0, "Running as server. Player ID is 0.");
    m_PeerType = kNetworkServer;

    // A failure to reach the facilitator is reported but does not stop the server.
    if (m_UseNat && !m_Peer->IsConnected(m_FacilitatorAddress) &&
        ResolveServiceAddress(m_FacilitatorAddress, kDefaultFacilitatorHost, kFacilitatorResolveError))
    {
        if (!m_Peer->Connect(m_FacilitatorAddress.ToString(false).c_str(), m_FacilitatorAddress.port, nullptr, 0))
            ErrorString("Failed to connect to NAT facilitator\n");
    }
    if (m_UseProxy)
    {
        // The relay request and the requests the proxy relays carry no server password: the proxy
        // admits every client, and this server cannot check them.
        if (HasIncomingPassword())
            WarningString("This server has a password and uses the proxy server: clients relayed by the proxy are "
                          "not asked for the password.");
        if (!ResolveServiceAddress(m_ProxyAddress, kDefaultProxyHost, kProxyResolveError) ||
            !m_Peer->Connect(m_ProxyAddress.ToString(false).c_str(), m_ProxyAddress.port, m_ProxyPassword.c_str(),
                             int(m_ProxyPassword.size())))
            ErrorString(("Failed to connect to proxy server at " + m_ProxyAddress.ToString() + ".").c_str());
        // With the proxy in use the method ends here, before OnServerInitialized is sent.
        return kNetworkNoError;
    }
    SendMessage("OnServerInitialized", m_PlayerID);
    return kNetworkNoError;
}

int NetworkSession::Connect(const std::string& host, int remotePort, int listenPort, const std::string& password)
{
    // An empty host is refused before anything changes, and never reaches the resolver.
    if (host.empty())
    {
        ErrorString("Failed to connect. This is caused by an incorrect parameters, internal error or too many "
                    "existing connections.");
        return kNetworkConnectRefused;
    }
    // Passing true also drops the security layer and the incoming password, which InitializeServer
    // keeps.
    Disconnect(200, true);
    if (!StartPeer(kClientPeerConnections, listenPort))
    {
        ErrorString("Failed to initialize network connection before connecting.");
        return kNetworkStartFailed;
    }
    return ConnectToHost(host, remotePort, password);
}

// Expects a started peer. Success means that the attempt has begun, not that the server has
// accepted; m_PeerType is not changed here.
int NetworkSession::ConnectToHost(const std::string& host, int remotePort, const std::string& password)
{
    SetUseNat(false);
    if (remotePort < 0 || remotePort > 0xFFFF)
    {
        ErrorString("Failed to connect. This is caused by an incorrect parameters, internal error or too many "
                    "existing connections.");
        return kNetworkConnectRefused;
    }
    if (m_UseProxy)
    {
        if (!ResolveServiceAddress(m_ProxyAddress, kDefaultProxyHost, kProxyResolveError) ||
            !m_Peer->Connect(m_ProxyAddress.ToString(false).c_str(), m_ProxyAddress.port, m_ProxyPassword.c_str(),
                             int(m_ProxyPassword.size())))
        {
            ErrorString(("Failed to connect to proxy server at " + m_ProxyAddress.ToString() + "\n").c_str());
            return kNetworkStartFailed;
        }
        LogInfo(0, "Sent connect request to proxy at %s\n", m_ProxyAddress.ToString().c_str());
        // The peer itself connects to the proxy, so the real server's address is noted here for
        // later sends. Its password is stored too, because the Connect above carried the proxy's.
        m_ServerAddress = SystemAddress();
        m_ServerAddress.SetFromString(host, std::uint16_t(remotePort));
        if (!password.empty())
            m_ServerPassword = password;
    }
    else if (!m_Peer->Connect(host.c_str(), std::uint16_t(remotePort), password.c_str(), int(password.size())))
    {
        ErrorString("Failed to connect. This is caused by an incorrect parameters, internal error or too many "
                    "existing connections.");
        return kNetworkConnectRefused;
    }
    LogInfo(0, "Running as client. No player ID set yet.");
    return kNetworkNoError;
}

// Connects to the facilitator only, and stores the target's GUID and password for the steps that
// follow. The password must be stored after Disconnect, which clears m_ServerPassword.
int NetworkSession::ConnectToGUID(const NetworkGUID& guid, int listenPort, const std::string& password)
{
    SetUseNat(true);
    Disconnect(200, true);
    if (!StartPeer(kClientPeerConnections, listenPort))
    {
        ErrorString("Failed to initialize network connection before connecting.");
        return kNetworkStartFailed;
    }
    // Connecting to 0.0.0.0 would only fail later: an unresolved facilitator is a refusal now.
    if (!ResolveServiceAddress(m_FacilitatorAddress, kDefaultFacilitatorHost, kFacilitatorResolveError) ||
        !m_Peer->Connect(m_FacilitatorAddress.ToString(false).c_str(), m_FacilitatorAddress.port, nullptr, 0))
    {
        ErrorString(("Failed to connect to NAT facilitator at " + m_FacilitatorAddress.ToString() + "\n").c_str());
        return kNetworkStartFailed;
    }
    LogInfo(0, "Sent connect request to facilitator at %s\n", m_FacilitatorAddress.ToString().c_str());
    if (!password.empty())
        m_ServerPassword = password;
    m_NatTargetGUID = guid;
    return kNetworkNoError;
}

int NetworkSession::ConnectToGUID(const std::string& guidText, int listenPort, const std::string& password)
{
    // Decimal digits only, within 64 bits and not the unassigned GUID.
    char* end = nullptr;
    // A successful strtoull does not clear errno, so an ERANGE left from earlier would make a good
    // number look too large.
    errno = 0;
    const unsigned long long value = std::strtoull(guidText.c_str(), &end, 10);
    // On its own strtoull would accept leading spaces and signs, and turn -1 into the largest
    // value. 18446744073709551616, one past 64 bits, passes this test and is caught by ERANGE.
    const bool digits = !guidText.empty() && guidText.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || errno == ERANGE || *end != 0 || NetworkGUID(value).IsUnassigned())
    {
        ErrorString(("Cannot connect to '" + guidText.substr(0, 64) + "': it is not a GUID.").c_str());
        return kNetworkStartFailed;
    }
    return ConnectToGUID(NetworkGUID(value), listenPort, password);
}

// With resolve false the address is given as it stands, possibly with its IPv4 still 0. The result
// refers to the member and so follows later changes.
const SystemAddress& NetworkSession::GetFacilitatorAddress(bool resolve)
{
    if (resolve)
        ResolveServiceAddress(m_FacilitatorAddress, kDefaultFacilitatorHost, kFacilitatorResolveError);
    return m_FacilitatorAddress;
}

// The clock is stored as well as passed on, since the tester may not exist yet; both places that
// create one hand it over.
void NetworkSession::SetConnectionTesterClock(std::function<std::int64_t()> clock)
{
    m_TesterClock = std::move(clock);
    if (m_ConnectionTester != nullptr && m_TesterClock)
        m_ConnectionTester->SetClock(m_TesterClock);
}

void NetworkSession::SetConnectionTesterAddress(const SystemAddress& address)
{
    m_ConnectionTesterAddress = address;
    if (m_ConnectionTester == nullptr)
    {
        m_ConnectionTester = std::make_unique<ConnectionTester>(*this, address);
        if (m_TesterClock)
            m_ConnectionTester->SetClock(m_TesterClock);
    }
    m_ConnectionTester->SetAddress(address);
    // The old result belongs to the old address, so the next TestConnection must start a new test.
    m_TesterStatus = kConnectionTesterUndetermined;
}

// Can be polled: once there is a status, calls return it without starting anything, and
// ConnectionTesterUpdate refreshes it from NetworkUpdate. A new test needs an undetermined status
// or forceNewTest.
int NetworkSession::TestConnection(bool forceNATTest, bool forceNewTest)
{
    if (m_TesterStatus != kConnectionTesterUndetermined && !forceNewTest)
        return m_TesterStatus;
    // A tester that cannot be found cannot answer: the error now instead of a connection to 0.0.0.0.
    if (!ResolveServiceAddress(m_ConnectionTesterAddress, kDefaultConnectionTesterHost, kConnectionTesterResolveError))
        return m_TesterStatus = kConnectionTesterError;
    // An existing tester may date from before the address was resolved, so it is given the present
    // one if they differ.
    if (m_ConnectionTester == nullptr)
    {
        m_ConnectionTester = std::make_unique<ConnectionTester>(*this, m_ConnectionTesterAddress);
        if (m_TesterClock)
            m_ConnectionTester->SetClock(m_TesterClock);
    }
    else if (m_ConnectionTester->GetAddress() != m_ConnectionTesterAddress)
        m_ConnectionTester->SetAddress(m_ConnectionTesterAddress);
    m_TesterStatus = m_ConnectionTester->Start(forceNATTest);
    return m_TesterStatus;
}

void NetworkSession::ConnectionTesterUpdate()
{
    if (m_ConnectionTester != nullptr)
        m_TesterStatus = m_ConnectionTester->Update();
}

// One address is a plain Connect. Several are only pinged, empty ones being skipped, and
// NetworkUpdate reports a failure if the wait runs out while the ping is still pending.
int NetworkSession::ConnectToAddresses(const std::vector<std::string>& hosts, int remotePort, int listenPort,
                                       const std::string& password)
{
    if (hosts.size() == 1)
        return Connect(hosts[0], remotePort, listenPort, password);
    if (hosts.empty())
    {
        ErrorString("Empty host IP list given in Connect\n");
        return kNetworkEmptyAddressList;
    }
    if (remotePort < 0 || remotePort > 0xFFFF)
    {
        ErrorString("Failed to connect. This is caused by an incorrect parameters, internal error or too many "
                    "existing connections.");
        return kNetworkConnectRefused;
    }
    if (!password.empty())
        m_ServerPassword = password;
    for (const std::string& host : hosts)
    {
        if (host.empty())
            continue;
        // The first usable host starts the peer and the following ones find it active, so it is
        // not started again for each.
        if (!m_Peer->IsActive() && !StartPeer(kClientPeerConnections, listenPort))
        {
            ErrorString("Failed to initialize network connection before connecting.");
            return kNetworkStartFailed;
        }
        m_Peer->PingHost(host.c_str(), std::uint16_t(remotePort));
        m_InternalPingPending = true;
        // Set anew for each host, so the wait counts from the last ping sent.
        m_InternalPingTime = m_Clock();
    }
    return kNetworkNoError;
}

// The master server link is told first, while the peer still runs. previousType is saved because
// m_PeerType is overwritten long before the closing message is decided, and a session that was
// neither server nor client ends without one.
void NetworkSession::Disconnect(unsigned blockMilliseconds, bool resetSecurity)
{
    if (m_MasterServerLink != nullptr)
        m_MasterServerLink->SessionDisconnecting();
    m_Peer->Shutdown(blockMilliseconds);
    const int previousType = m_PeerType;
    m_PeerType = kNetworkDisconnected;
    if (resetSecurity)
    {
        m_Peer->DisableSecurity();
        m_Peer->SetIncomingPassword(nullptr, 0);
    }
    m_Players.clear();
    m_AwaitedRequests.clear();
    m_AwaitedReply.reset();
    // The buffer and its two tallies must be emptied together, or CountBuffered would go on from
    // sums with no entries behind them.
    m_RPCBuffer.clear();
    m_BufferedShares.clear();
    m_RemoteBufferedBytes = 0;
    m_BatchesShownAfterDestroy.clear();
    // A queue left stopped by the old session would keep the next one from receiving packets.
    m_MessageQueueRunning = true;
    m_GlobalSendingGroups = 0;
    m_LevelPrefix = 0;
    m_ServerAddress = SystemAddress();
    m_ServerPassword.clear();
    // Lets the next session send states at once: at 20 sends per second the test in SendStates
    // becomes 0.05 - 1 < now, which holds for a clock that starts at 0.
    m_LastStateSendTime = -1.0;
    m_InternalPingPending = false;
    m_LastAssignedPlayerID = 0;
    m_PlayerID = -1;
    m_ScopeIndicesInUse.Resize(0);
    ForEachView(m_AllViews, [](NetworkViewState& view) { view.ClearInitialState(); });
    // Told last, so a script that reconnects from the message finds the session reset.
    if (previousType == kNetworkServer || previousType == kNetworkClient)
        SendMessage("OnDisconnectedFromServer", ID_DISCONNECTION_NOTIFICATION);
}

// The address is held as a copy, so it stays usable whatever ClientDisconnected does to the
// player's record.
void NetworkSession::CloseConnection(int playerID, bool sendNotification)
{
    const SystemAddress address = GetPlayerAddress(playerID);
    if (address.IsUnassigned() || !m_Peer->IsConnected(address))
    {
        ErrorString("Couldn't close connection because the player is not connected.");
        return;
    }
    m_Peer->CloseConnection(address, sendNotification);
    // The kit tells only the other side; this side's player list and scripts learn it here.
    if (m_PeerType == kNetworkServer)
        ClientDisconnected(address);
    else if (m_PeerType == kNetworkClient && address == m_ServerAddress)
        LostServer(ID_DISCONNECTION_NOTIFICATION);
}

// Handles packets one by one until the kit has no more or a handler stops the queue. The flag is
// read again before each fetch, so the remaining packets wait in the kit.
void NetworkSession::NetworkUpdate()
{
    m_Packet = m_MessageQueueRunning ? m_Peer->ReceiveAll() : nullptr;

    // The floor counts whole seconds: if the limit were 5, a wait of 5.9 would go on and one of
    // 6.0 would end. The flag is cleared before the message, so the failure is told once and a
    // script may start new pings from it.
    if (m_InternalPingPending && std::floor(m_Clock() - m_InternalPingTime) > kInternalPingSeconds)
    {
        m_InternalPingPending = false;
        LogError(0, "Unable to connect internally to NAT target(s), no response.");
        SendMessage("OnFailedToConnect", kNetworkNoInternalAnswer);
    }

    while (m_Packet != nullptr)
    {
        Packet* packet = m_Packet;
        // The master server's packets on this peer go to its client, and only those from its address.
        if (m_MasterServerLink != nullptr && packet->systemAddress == m_MasterServerLink->GetMasterServerAddress())
            m_MasterServerLink->ProcessGamePeerPacket(*packet);
        else
            DispatchPacket(*packet);
        // Cleared before the packet is freed, so m_Packet does not point to released memory.
        m_Packet = nullptr;
        m_Peer->DeallocatePacket(packet);
        m_Packet = m_MessageQueueRunning ? m_Peer->ReceiveAll() : nullptr;
    }
    m_Packet = nullptr;
    // Only while the queue runs: a request may still wait in the kit while it is stopped.
    if (m_PeerType == kNetworkServer && m_MessageQueueRunning)
        CloseConnectionsWithoutRequest();
    // Likewise, the reply may wait in the kit.
    if (m_MessageQueueRunning)
        GiveUpUnansweredConnectionRequest();
    ServeDeferredBatchRequests();
    ConnectionTesterUpdate();
    if (!m_Peer->IsActive())
        return;
    SendStates(m_Clock());
    KitSleep(0);
}

// Publishes the packet in m_Packet for the handlers and puts the former value back, so a dispatch
// made during another one leaves the outer packet current.
void NetworkSession::DispatchPacket(Packet& packet)
{
    if (packet.length == 0)
    {
        CountMalformed("An empty packet from %s was dropped.", packet.systemAddress.ToString().c_str());
        return;
    }
    Packet* previous = m_Packet;
    m_Packet = &packet;
    // A timestamped packet carries its real ID at byte 9, behind the leading ID and 8 more bytes,
    // so it needs at least 10. A shorter one is processed as ID_TIMESTAMP itself.
    std::uint8_t id = packet.data[0];
    if (id == ID_TIMESTAMP && packet.length > 9)
        id = packet.data[9];
    ProcessPacket(id);
    m_Packet = previous;
}

// A round is due when more than one interval has passed since the last: at 20 per second and a
// last round at 10.0, nothing goes out until after 10.05.
void NetworkSession::SendStates(double now)
{
    // A send rate of 0 makes the interval infinite: nothing is sent.
    if (!(1.0 / double(m_SendRate) + m_LastStateSendTime < now) || m_Players.empty())
        return;
    const SystemAddress ownAddress = m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS);
    // Packing runs scripts, which may destroy or disable any view: the views are taken first, and
    // each is skipped once its object is gone (looked up by instance ID) or it left the lists.
    struct Listed
    {
        NetworkViewState* view;
        const Object* object;
        std::int32_t instanceID;
    };
    std::vector<Listed> views;
    ForEachView(m_SynchronizedViews, [&](NetworkViewState& view) {
        // A view that is no Object has no instance ID to look up, so for it only the list test
        // below applies.
        const Object* object = dynamic_cast<const Object*>(&view);
        views.push_back({&view, object, object != nullptr ? object->GetInstanceID() : 0});
    });
    for (const Listed& listed : views)
    {
        // Must come before the view is touched: the lookup compares pointers and does not read the
        // view, whose memory may be gone.
        if (listed.object != nullptr && FindObjectByInstanceID(listed.instanceID) != listed.object)
            continue;
        NetworkViewState& view = *listed.view;
        // The shift binds tighter than &, so this reads the bit of the view's group.
        if (!view.m_ManagerNode.IsInList() || (m_GlobalSendingGroups >> view.GetGroup() & 1u) == 0)
            continue;
        // The server sends on any view that passed the tests. A client sends only those whose
        // owner address is its own, and only to the server.
        if (m_PeerType == kNetworkServer)
            view.SendStateToOthers(*this);
        else if (view.GetOwnerAddress() == ownAddress)
            view.SendState(*this, m_ServerAddress, false);
    }
    // Takes the time given at entry, so the time spent packing does not push the next round back.
    m_LastStateSendTime = now;
}

// A visit must not unlink the view after its own, because that node is already held. SendStates
// avoids this limit by collecting its views before it runs any scripts.
void NetworkSession::ForEachView(const IntrusiveList& list, const std::function<void(NetworkViewState&)>& visit) const
{
    // The next node is taken first: a visit may unlink the view it is given.
    for (IntrusiveListNode* node = list.First(); node != nullptr;)
    {
        IntrusiveListNode* next = list.After(*node);
        visit(static_cast<NetworkViewNode*>(node)->view);
        node = next;
    }
}

// Disconnect runs first, while the service addresses and the NAT client are still in place. The
// rest resets settings that Disconnect leaves alone because they outlive a single session.
void NetworkSession::ShutdownAtQuit()
{
    Disconnect(100, true);
    m_MinimumAllocatableViewIDs = 100;
    SetUseNat(false);
    m_FacilitatorAddress = UnsetAddressWithPort(kFacilitatorPort);
    m_ConnectionTesterAddress = UnsetAddressWithPort(kConnectionTesterPort);
    m_ConnectionTester.reset();
    m_TesterStatus = kConnectionTesterUndetermined;
    m_MaxConnections = 0;
    m_ProxyAddress = UnsetAddressWithPort(kProxyPort);
    m_UseProxy = false;
    m_ProxyPassword.clear();
}

void NetworkSession::ChangeFacilitator(const SystemAddress& address)
{
    // Asked before the connection is closed. A new connection is made only if the old facilitator
    // was connected; otherwise just the address changes.
    const bool wasConnected = m_Peer->IsConnected(m_FacilitatorAddress);
    m_Peer->CloseConnection(m_FacilitatorAddress, true, 0, LOW_PRIORITY);
    m_PreviousFacilitatorAddress = m_FacilitatorAddress;
    m_FacilitatorAddress = address;
    if (wasConnected && !m_Peer->Connect(address.ToString(false).c_str(), address.port, nullptr, 0))
        ErrorString("Internal problem connecting to new facilitator address");
}

// -1 stands for the present number of players: with 3 connected the limit becomes 3. A refused
// count leaves the old limit in force.
void NetworkSession::SetMaxConnections(int count)
{
    if (count == -1)
        count = int(m_Players.size());
    if (count < 0 || count > 0xFFFF - kServiceConnections)
    {
        ErrorString(("The number of connections must be between 0 and " +
                     std::to_string(0xFFFF - kServiceConnections) + ".")
                        .c_str());
        return;
    }
    m_Peer->SetMaximumIncomingConnections(std::uint16_t(count));
    m_MaxConnections = count;
}

// The plugin exists as long as NAT is in use, and the early return prevents a second one from
// being attached. It is detached before it is destroyed, since the peer was given a plain pointer
// to it.
void NetworkSession::SetUseNat(bool useNat)
{
    if (useNat == m_UseNat)
        return;
    m_UseNat = useNat;
    if (useNat)
    {
        m_NatClient = std::make_unique<NatPunchthroughClient>();
        m_Peer->AttachPlugin(m_NatClient.get());
    }
    else if (m_NatClient != nullptr)
    {
        m_Peer->DetachPlugin(m_NatClient.get());
        m_NatClient.reset();
    }
}

// Belongs before InitializeServer, which keeps the setting; Connect and ConnectToGUID switch it
// off again through Disconnect.
void NetworkSession::InitializeSecurity()
{
    if (m_Peer->IsActive())
    {
        ErrorString("You may not be connected when initializing security layer.");
        return;
    }
    m_Peer->InitializeSecurity();
}

void NetworkSession::SetIncomingPassword(const std::string& password)
{
    // An empty password is passed as null, the form Disconnect uses to remove it.
    m_Peer->SetIncomingPassword(password.empty() ? nullptr : password.data(), int(password.size()));
}

std::string NetworkSession::GetIncomingPassword() const
{
    int length = 0;
    // The first call asks for the length only. The second fills a string of that size and may set
    // the length again, so the string is trimmed to match.
    m_Peer->GetIncomingPassword(nullptr, &length);
    std::string password(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
    {
        m_Peer->GetIncomingPassword(password.data(), &length);
        password.resize(std::size_t(length > 0 ? length : 0));
    }
    return password;
}

bool NetworkSession::HasIncomingPassword() const
{
    int length = 0;
    m_Peer->GetIncomingPassword(nullptr, &length);
    return length != 0;
}

void NetworkSession::SetMinimumAllocatableViewIDs(int count)
{
    // Kept in the session as well, because InitializeServer hands it to the allocator when it
    // clears it.
    m_MinimumAllocatableViewIDs = count;
    m_Allocator.SetMinimumViewIDs(count);
}

double NetworkSession::GetTime() const
{
    return double(GetKitTime()) / 1000.0;
}

KitTime NetworkSession::GetKitTime() const
{
    // The :: picks the global function; without it the method would call itself.
    return ::GetKitTime();
}

// The pointer is valid until m_Players changes. For an unknown player it is null, where
// GetPlayerAddress gives an unassigned address.
const NetworkPlayerRecord* NetworkSession::FindPlayer(int playerID) const
{
    for (const NetworkPlayerRecord& record : m_Players)
        if (record.playerID == playerID)
            return &record;
    return nullptr;
}

SystemAddress NetworkSession::GetPlayerAddress(int playerID) const
{
    const NetworkPlayerRecord* record = FindPlayer(playerID);
    return record != nullptr ? record->address : SystemAddress();
}

// Returns -1 for an address that belongs to no player, which ReceiveRemoveRPCs uses to turn
// strangers away.
int NetworkSession::GetPlayerID(const SystemAddress& address) const
{
    for (const NetworkPlayerRecord& record : m_Players)
        if (record.address == address)
            return record.playerID;
    return -1;
}

namespace
{
// On a server using the proxy this ID makes the three getters below answer with the proxy's
// address and GUID and with m_RelayPort. In other states it is looked up in m_Players like any ID.
constexpr int kProxiedServerPlayer = -2;
}

std::string NetworkSession::GetPlayerIP(int playerID) const
{
    if (playerID == kProxiedServerPlayer && m_UseProxy && m_PeerType == kNetworkServer)
        return m_ProxyAddress.ToString(false);
    const NetworkPlayerRecord* record = FindPlayer(playerID);
    return record != nullptr ? record->address.ToString(false) : std::string();
}

int NetworkSession::GetPlayerPort(int playerID) const
{
    if (playerID == kProxiedServerPlayer && m_UseProxy && m_PeerType == kNetworkServer)
        return m_RelayPort;
    const NetworkPlayerRecord* record = FindPlayer(playerID);
    return record != nullptr ? record->address.port : 0;
}

std::string NetworkSession::GetPlayerGUID(int playerID) const
{
    if (playerID == kProxiedServerPlayer && m_UseProxy && m_PeerType == kNetworkServer)
        return m_Peer->GetGuidFromSystemAddress(m_ProxyAddress).ToString();
    const NetworkPlayerRecord* record = FindPlayer(playerID);
    return record != nullptr ? record->guidText : std::string("0");
}

// An unknown player gives -1 without asking the peer.
int NetworkSession::GetLastPing(int playerID) const
{
    const SystemAddress address = GetPlayerAddress(playerID);
    return address.IsUnassigned() ? -1 : m_Peer->GetLastPing(address);
}

std::string NetworkSession::GetExternalIP() const
{
    return m_Peer->GetExternalID(UNASSIGNED_SYSTEM_ADDRESS).ToString(false);
}

int NetworkSession::GetExternalPort() const
{
    return m_Peer->GetExternalID(UNASSIGNED_SYSTEM_ADDRESS).port;
}

int NetworkSession::GetLocalPort() const
{
    return m_Peer->IsActive() ? m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS).port : 0;
}

std::string NetworkSession::GetLocalGUID() const
{
    return m_Peer->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS).ToString();
}

SystemAddress NetworkSession::GetLocalAddress() const
{
    return m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS);
}

std::vector<int> NetworkSession::GetConnectionIDs() const
{
    std::vector<int> ids;
    for (const NetworkPlayerRecord& record : m_Players)
        ids.push_back(record.playerID);
    return ids;
}

bool NetworkSession::RegisterRPC(const char* name, RPCHandler handler)
{
    return m_Peer->RegisterAsRemoteProcedureCall(name, std::move(handler));
}

namespace
{
// Moves the node to the end of the list, unless it is in that list already.
void LinkViewNode(NetworkViewNode& node, IntrusiveList& list)
{
    // A view linked again to the same list keeps its place instead of moving to the end.
    if (node.IsInList() && node.list == &list)
        return;
    list.PushBack(node);
    node.list = &list;
}
} // namespace

// m_ManagerNode serves both this list and the idle one, so a view is in one of them at most and
// linking it here takes it out of the other. m_AllViewsNode is separate and keeps its membership.
void NetworkSession::LinkSynchronizedView(NetworkViewState& view)
{
    LinkViewNode(view.m_ManagerNode, m_SynchronizedViews);
}

void NetworkSession::LinkIdleView(NetworkViewState& view)
{
    LinkViewNode(view.m_ManagerNode, m_IdleViews);
}

void NetworkSession::LinkView(NetworkViewState& view)
{
    LinkViewNode(view.m_AllViewsNode, m_AllViews);
}

bool NetworkSession::IsViewSynchronized(const NetworkViewState& view) const
{
    // Both tests are needed, since list may still name the last list after the node was unlinked.
    return view.m_ManagerNode.IsInList() && view.m_ManagerNode.list == &m_SynchronizedViews;
}

bool NetworkSession::IsViewListed(const NetworkViewState& view) const
{
    return view.m_AllViewsNode.IsInList() && view.m_AllViewsNode.list == &m_AllViews;
}

// Walks both lists, so the cost grows with the number of views. Should two views share an ID, a
// synchronized one is found before an idle one.
NetworkViewState* NetworkSession::FindViewQuietly(const NetworkViewID& viewID) const
{
    for (const IntrusiveList* list : {&m_SynchronizedViews, &m_IdleViews})
        for (IntrusiveListNode* node = list->First(); node != nullptr; node = list->After(*node))
            if (static_cast<NetworkViewNode*>(node)->view.GetViewID() == viewID)
                return &static_cast<NetworkViewNode*>(node)->view;
    return nullptr;
}

std::vector<NetworkViewID> NetworkSession::GetListedViewIDs() const
{
    std::vector<NetworkViewID> ids;
    for (const IntrusiveList* list : {&m_SynchronizedViews, &m_IdleViews})
        for (IntrusiveListNode* node = list->First(); node != nullptr; node = list->After(*node))
            ids.push_back(static_cast<NetworkViewNode*>(node)->view.GetViewID());
    return ids;
}

// Callers must expect null. Use FindViewQuietly where a missing view is normal, as this one
// reports an error.
NetworkViewState* NetworkSession::FindView(const NetworkViewID& viewID) const
{
    if (NetworkViewState* view = FindViewQuietly(viewID))
        return view;
    ErrorString(("View ID " + viewID.ToString() + " not found during lookup. Strange behaviour may occur").c_str());
    return nullptr;
}

// Takes the lowest free index: with 0, 1 and 3 in use it returns 2, a reused one. With 0 to 2 in
// use and no gap, the set grows to 4 and 3 is new.
int NetworkSession::AllocateScopeIndex()
{
    std::size_t index = 0;
    while (index < m_ScopeIndicesInUse.Size() && m_ScopeIndicesInUse.Test(index))
        ++index;
    const bool reused = index < m_ScopeIndicesInUse.Size();
    if (!reused)
        m_ScopeIndicesInUse.Resize(index + 1);
    m_ScopeIndicesInUse.Set(index);
    ForEachView(m_AllViews, [&](NetworkViewState& view) {
        // A reused index may still carry the mark of the player who had it before, which has to go
        // before the new one is brought into scope.
        if (reused)
            view.SetInitialStateSent(*this, int(index), false);
        view.SetScopeBit(*this, int(index), true);
    });
    return int(index);
}

// Goes by number and type alone; the level prefix plays no part in who owns an ID.
int NetworkSession::GetViewIDOwner(const NetworkViewID& viewID) const
{
    return m_Allocator.FindOwner(viewID.m_ID, viewID.m_Type);
}

bool NetworkSession::IsViewIDMine(const NetworkViewID& viewID) const
{
    return GetViewIDOwner(viewID) == m_PlayerID;
}
