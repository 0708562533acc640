/*
 * Runs sessions against the facilitator, the connection tester and the proxy on loopback, all in
 * one thread. Nothing moves unless a wait loop steps it: RunUntil updates facilitator, tester and
 * the sessions it is given, and Run of the proxy fixture adds the proxy, so a session left out of
 * the list stands still. Routers are played by NatEmulator, and PeersBehind decides by the order
 * in which peers are made which of them go through one. Results are read from the script messages,
 * the log and the services' counters.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/Tests/ChosenAddresses.h"
#include "Runtime/Network/Tests/NetworkTestSupport.h"
#include "Runtime/Network/Tests/Services/LoopbackServices.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

namespace
{
using KitTest::LoopbackAddress;
using NetworkTest::ChosenAddresses;
using NetworkTest::LoopbackSession;
using NetworkTest::Message;

// A test starts just the services it needs. RunUntil updates facilitator and tester in every pass
// all the same, started or not.
class NatServicesLoopback : public ::testing::Test
{
protected:
    void SetUp() override { SetAddressSourceForTesting(&addresses); }
    // The source is a member of the fixture, so the global pointer to it must not outlive the
    // test.
    void TearDown() override { SetAddressSourceForTesting(nullptr); }

    // Runs the services and the sessions' frames until the condition holds; false on the deadline.
    bool RunUntil(std::initializer_list<LoopbackSession*> sessions, const std::function<bool()>& done)
    {
        // The condition is asked after services and sessions have had their turn, so it sees the
        // result of the whole pass.
        return KitTest::WaitUntil([&] {
            facilitator.Update();
            tester.Update();
            for (LoopbackSession* s : sessions)
                s->session.NetworkUpdate();
            return done();
        });
    }
    // Starts a connection test and runs frames until it has a result. A result known at once is
    // returned without running any.
    int TestUntilDecided(LoopbackSession& game, bool forceNAT)
    {
        game.session.SetConnectionTesterAddress(tester.Address());
        const int started = game.session.TestConnection(forceNAT, true);
        if (started != kConnectionTesterUndetermined)
            return started;
        // The outcome of the wait is not needed: after the deadline the status is still
        // undetermined, and the caller's comparison fails on that.
        RunUntil({&game}, [&] { return game.session.GetConnectionTesterStatus() != kConnectionTesterUndetermined; });
        return game.session.GetConnectionTesterStatus();
    }

    ChosenAddresses addresses;
    FacilitatorService facilitator;
    ConnectionTesterService tester;
};

TEST_F(NatServicesLoopback, ServicesBindLoopbackAddressesOnly)
{
    EXPECT_FALSE(facilitator.Start(0, "0.0.0.0"));
    EXPECT_FALSE(facilitator.Start(0, "192.0.2.1"));
    EXPECT_FALSE(tester.Start(0, "127.0.0.1", "10.0.0.1"));
    EXPECT_FALSE(tester.Start(0, "127.0.0.1", "127.0.0.1"));
    EXPECT_FALSE(tester.Start(0, "not an address", "127.0.0.2"));
}

TEST_F(NatServicesLoopback, ConnectToGUIDMeetsTheServerThroughTheFacilitator)
{
    ASSERT_TRUE(facilitator.Start());
    LogCapture log;
    LoopbackSession server, client;
    // Both sides get the facilitator's address before they start: it is where the server makes
    // itself known and where the client asks for it.
    server.session.SetFacilitatorAddress(facilitator.Address());
    client.session.SetFacilitatorAddress(facilitator.Address());
    server.session.SetIncomingPassword("guid-door");
    ASSERT_EQ(server.session.InitializeServer(4, 0, true), kNetworkNoError);
    // The server must be connected to the facilitator before the client asks for its GUID;
    // otherwise the target is unknown and the connect fails with 69, as in the next test.
    ASSERT_TRUE(RunUntil({&server}, [&] { return server.session.GetPeer().IsConnected(facilitator.Address()); }));

    ASSERT_EQ(client.session.ConnectToGUID(server.session.GetLocalGUID(), 0, "guid-door"), kNetworkNoError);
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return client.Heard("OnConnectedToServer"); }))
        << ::testing::PrintToString(client.messages);
    EXPECT_TRUE(server.Heard("OnPlayerConnected(1)"));
    // No router translates anything here, so the client reaches the server at the very port it is
    // bound to.
    EXPECT_EQ(client.session.GetServerAddress().port, server.session.GetLocalPort());
    // The password has been used on both sides by now and must not have reached the log.
    EXPECT_EQ(log.CountContaining("guid-door"), 0);
}

TEST_F(NatServicesLoopback, FacilitatorThatDoesNotKnowTheTargetFailsTheConnect)
{
    ASSERT_TRUE(facilitator.Start());
    LoopbackSession client;
    client.session.SetFacilitatorAddress(facilitator.Address());
    LogCapture log;
    // The call itself succeeds, because only the facilitator can say that it does not know the
    // target; the failure arrives later as a message.
    ASSERT_EQ(client.session.ConnectToGUID("4242", 0, ""), kNetworkNoError);
    ASSERT_TRUE(RunUntil({&client}, [&] { return !client.messages.empty(); }));
    EXPECT_EQ(client.messages, std::vector<std::string>{"OnFailedToConnect(69)"});
    EXPECT_TRUE(log.Contains("NAT target 4242 not connected to NAT facilitator " + facilitator.Address().ToString()));
}

TEST_F(NatServicesLoopback, ConnectionTesterTellsAnUntranslatedAddress)
{
    ASSERT_TRUE(tester.Start());
    LoopbackSession game;
    EXPECT_EQ(TestUntilDecided(game, false), kPublicIPIsConnectable);
    // With false as the second argument and no frame run in between, the session answers with the
    // result it already has.
    EXPECT_EQ(game.session.TestConnection(false, false), kPublicIPIsConnectable);
}

TEST_F(NatServicesLoopback, PublicAddressTestReachesTheServerOrReportsThePort)
{
    // An address from a documentation range that is neither loopback nor private, so the game
    // takes itself to be publicly reachable. The traffic still stays on loopback.
    addresses.list = {"198.51.100.7"};
    ASSERT_TRUE(tester.Start());
    {
        SCOPED_TRACE("no server");
        LoopbackSession game;
        // A public address alone is not enough: without a server there is no port to try.
        EXPECT_EQ(TestUntilDecided(game, false), kPublicIPNoServerStarted);
    }
    {
        SCOPED_TRACE("reachable server");
        LoopbackSession game;
        ASSERT_EQ(game.session.InitializeServer(4, 0, false), kNetworkNoError);
        EXPECT_EQ(TestUntilDecided(game, false), kPublicIPIsConnectable);
        // The tester has connected to the game's port by now, and that connection must not take up
        // a player's place.
        EXPECT_EQ(game.session.GetConnectionCount(), 0) << "the tester is no player";
    }
    {
        SCOPED_TRACE("the server's port does not answer");
        // Limits how often the tester tries to connect back before it reports the port as blocked.
        tester.connectBackAttempts = 2;
        LoopbackSession game;
        // A server for 0 players has no room for the tester's connection, which plays the part of
        // a blocked port.
        ASSERT_EQ(game.session.InitializeServer(0, 0, false), kNetworkNoError);
        EXPECT_EQ(TestUntilDecided(game, false), kPublicIPPortBlocked);
    }
}

TEST_F(NatServicesLoopback, TesterRefusesRequestsItCannotServe)
{
    ASSERT_TRUE(tester.Start());
    auto peer = KitTest::StartLoopbackPeer();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->Connect("127.0.0.1", tester.Address().port, nullptr, 0, 12, 500));
    ASSERT_TRUE(KitTest::WaitUntil([&] {
        tester.Update();
        Packet* packet = peer->Receive();
        // The first byte is read before the packet goes back to the peer; afterwards its data may
        // no longer be touched.
        const bool accepted = packet != nullptr && packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED;
        if (packet != nullptr)
            peer->DeallocatePacket(packet);
        return accepted;
    }));
    // A message with no port, one cut after two bytes, port 0, then 65536, one more than the
    // largest port, and at last all bits set, which is -1 as a signed number.
    const std::vector<std::vector<std::uint8_t>> requests = {
        {kConnectionTesterRequestPublicTest},
        {kConnectionTesterRequestPublicTest, 0, 0},
        {kConnectionTesterRequestPublicTest, 0, 0, 0, 0},
        {kConnectionTesterRequestPublicTest, 0, 1, 0, 0},
        {kConnectionTesterRequestPublicTest, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& request : requests)
        peer->Send(reinterpret_cast<const char*>(request.data()), int(request.size()), HIGH_PRIORITY,
                   RELIABLE_ORDERED, 0, tester.Address(), false);
    EXPECT_TRUE(KitTest::WaitUntil([&] {
        tester.Update();
        // Compared with the exact number sent, so a request that slipped through keeps the count
        // short and runs into the deadline.
        return tester.RefusedRequests() == requests.size();
    }));
}
} // namespace

namespace
{
class ProxyLoopback : public NatServicesLoopback
{
protected:
    void SetUp() override
    {
        // The base comes first, so the address source is in place before the proxy and the
        // sessions start.
        NatServicesLoopback::SetUp();
        ASSERT_TRUE(proxy.Start(0, "127.0.0.1", "proxy-pw-2"));
    }
    // Has to be called before the session starts a server or connects, since the proxy is the
    // first thing it then turns to.
    void UseProxy(LoopbackSession& peer, const std::string& password = "proxy-pw-2")
    {
        peer.session.SetUseProxy(true);
        peer.session.SetProxyAddress(proxy.Address());
        peer.session.SetProxyPassword(password);
        // Every log kind is on, so the password scans see the info lines too.
        peer.session.SetDebugLevel(2);
    }
    bool Run(std::initializer_list<LoopbackSession*> sessions, const std::function<bool()>& done)
    {
        // Adds the proxy to each pass by wrapping the condition: it is stepped after the sessions
        // and before the caller's condition is asked.
        return RunUntil(sessions, [&] {
            proxy.Update();
            return done();
        });
    }

    ProxyService proxy;
};

TEST_F(ProxyLoopback, ServerGetsARelayPortOrMinusOne)
{
    NetworkTest::AllLogLines log;
    for (bool grant : {true, false})
    {
        SCOPED_TRACE(grant);
        proxy.grantRelayPorts = grant;
        LoopbackSession server;
        UseProxy(server);
        ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
        EXPECT_TRUE(server.messages.empty()) << "initialised only when the proxy answers";
        // InitializeServer has returned without error, but the proxy's answer needs frames of both
        // sides.
        ASSERT_TRUE(Run({&server}, [&] { return !server.messages.empty(); }));
        // Without a relay port the server is still initialised; the argument is then -1 instead of
        // -2 and the relay port stays 0.
        EXPECT_EQ(server.messages, std::vector<std::string>{grant ? "OnServerInitialized(-2)" : "OnServerInitialized(-1)"});
        EXPECT_EQ(server.session.GetRelayPort() != 0, grant);
    }
    EXPECT_FALSE(log.Contains("proxy-pw-2"));
}

TEST_F(ProxyLoopback, ProxiedClientJoinsWithItsOwnAddressAndBothDeparturesAreHeard)
{
    NetworkTest::AllLogLines log;
    LoopbackSession server, client, second;
    UseProxy(server);
    server.session.SetIncomingPassword("server-pw-2");
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    ASSERT_TRUE(Run({&server}, [&] { return server.Heard("OnServerInitialized(-2)"); }));
    EXPECT_TRUE(log.Contains("clients relayed by the proxy are not asked for the password"));

    // The clients join one after the other, which fixes their numbers: client becomes player 1 and
    // second player 2.
    for (LoopbackSession* joining : {&client, &second})
    {
        UseProxy(*joining);
        ASSERT_EQ(joining->session.Connect("127.0.0.1", server.session.GetLocalPort(), 0, "server-pw-2"),
                  kNetworkNoError);
        ASSERT_TRUE(Run({&server, joining}, [&] { return joining->Heard("OnConnectedToServer"); }))
            << ::testing::PrintToString(joining->messages);
    }
    EXPECT_TRUE(server.Heard("OnPlayerConnected(1)"));
    EXPECT_TRUE(server.Heard("OnPlayerConnected(2)"));
    EXPECT_EQ(client.session.GetPlayerID(), 1);
    // The packets reach the server from the proxy, yet it must know the player by the client's own
    // port.
    EXPECT_EQ(server.session.GetPlayerPort(1), client.session.GetLocalPort());
    EXPECT_EQ(server.session.GetPlayerIP(1), "127.0.0.1");

    // A client leaves: its server hears it through the proxy.
    client.session.Disconnect(200, true);
    ASSERT_TRUE(Run({&server}, [&] { return server.Heard("OnPlayerDisconnected(1)"); }));
    // The proxy goes away: its clients lose their server.
    proxy.Stop();
    // The server is still stepped, but what second hears comes from losing its proxy, not from the
    // server leaving.
    ASSERT_TRUE(Run({&server, &second}, [&] { return second.Heard("OnDisconnectedFromServer(19)"); }))
        << ::testing::PrintToString(second.messages);
    // Guards the scan below: if the info lines were not collected, finding no password in them
    // would prove nothing.
    EXPECT_TRUE(log.Contains("Sending init req. to proxy server at")) << "the scan sees info lines";
    EXPECT_FALSE(log.Contains("proxy-pw-2") || log.Contains("server-pw-2"));
}

TEST_F(ProxyLoopback, WrongProxyPasswordIsRefusedWithTheProxysText)
{
    NetworkTest::AllLogLines log;
    LoopbackSession client;
    UseProxy(client, "wrong-pw-3");
    // No server is started at port 9. It is not needed, as the proxy refuses the client before any
    // server comes into play.
    ASSERT_EQ(client.session.Connect("127.0.0.1", 9, 0, ""), kNetworkNoError);
    ASSERT_TRUE(Run({&client}, [&] { return !client.messages.empty(); }));
    EXPECT_EQ(client.messages, std::vector<std::string>{"OnFailedToConnect(23)"});
    EXPECT_TRUE(log.Contains("The proxy server is using a password and has refused our connection"));
    EXPECT_FALSE(log.Contains("wrong-pw-3") || log.Contains("proxy-pw-2"));
}

TEST_F(ProxyLoopback, EnvelopesFromAPeerThatIsNotTheProxyAreRefused)
{
    LoopbackSession server;
    UseProxy(server);
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    ASSERT_TRUE(Run({&server}, [&] { return server.Heard("OnServerInitialized(-2)"); }));
    // Kept for comparison, so that the false relay message below can be shown to have changed
    // nothing.
    const std::uint16_t relayPort = server.session.GetRelayPort();

    auto hostile = KitTest::StartLoopbackPeer();
    ASSERT_NE(hostile, nullptr);
    // A plain kit peer connected straight to the server, so its messages arrive over a real
    // connection that is not the proxy's.
    ASSERT_TRUE(hostile->Connect("127.0.0.1", std::uint16_t(server.session.GetLocalPort()), nullptr, 0, 12, 500));
    ASSERT_TRUE(Run({&server}, [&] { return hostile->NumberOfConnections() == 1; }));
    // Taken after the connection is made, so just the two messages below are counted.
    const std::uint64_t refusedBefore = server.session.GetStatistics().refusedMessages;
    // A relay port the server did not ask for, and a player the proxy did not bring.
    const std::vector<std::vector<std::uint8_t>> lies = {
        {kNetworkRelayService, 0, 0, 0, 1, 0x12, 0x34},
        NetworkTest::Bytes([](BitStream& out) {
            // The layout of a relayed join: the envelope, the address the player is said to have,
            // then the player's own request. The content is plausible, so the sender is what must
            // get it refused.
            out.Write(std::uint8_t(kNetworkRelayFromClient));
            out.Write(SystemAddress(inet_addr("127.0.0.1"), 5555));
            out.Write(std::uint8_t(kNetworkConnectionRequest));
            out.Write(std::int32_t(1));
            out.Write(std::int32_t(1));
        }),
    };
    for (const auto& lie : lies)
        hostile->Send(reinterpret_cast<const char*>(lie.data()), int(lie.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                      LoopbackAddress(std::uint16_t(server.session.GetLocalPort())), false);
    // Both refusals are waited for before the checks, which would otherwise pass simply because
    // nothing had arrived yet.
    ASSERT_TRUE(Run({&server}, [&] { return server.session.GetStatistics().refusedMessages == refusedBefore + 2; }));
    EXPECT_EQ(server.session.GetRelayPort(), relayPort);
    EXPECT_EQ(server.session.GetConnectionCount(), 0);
    EXPECT_FALSE(server.Heard("OnPlayerConnected(1)"));
}

TEST_F(ProxyLoopback, ProxyRefusesWhatItsPeersMayNotAsk)
{
    LoopbackSession server;
    UseProxy(server);
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    ASSERT_TRUE(Run({&server}, [&] { return server.Heard("OnServerInitialized(-2)"); }));

    const SystemAddress serverAddress = LoopbackAddress(std::uint16_t(server.session.GetLocalPort()));
    const std::vector<std::vector<std::uint8_t>> requests = {
        // Not a client: 133 and 134 have no server to go to or no right to.
        {kNetworkRelayToServer, ID_RPC, 1, 2},
        NetworkTest::Bytes([&](BitStream& out) {
            out.Write(std::uint8_t(kNetworkRelayToClient));
            out.Write(serverAddress);
            out.Write(std::uint8_t(kNetworkPlayerID));
        }),
        // A password length that lies, and a server this proxy does not serve.
        NetworkTest::Bytes([&](BitStream& out) {
            out.Write(std::uint8_t(kNetworkProxyConnectionRequest));
            out.Write(std::int32_t(1));
            out.Write(serverAddress);
            out.Write(true);
            // Claims a password of 1073741824 units and sends none of it, so the length has to be
            // checked against what is left of the message before anything is read.
            out.Write(std::int32_t(1 << 30));
        }),
        NetworkTest::Bytes([&](BitStream& out) {
            out.Write(std::uint8_t(kNetworkProxyConnectionRequest));
            out.Write(std::int32_t(1));
            // Well formed, but no server is registered with the proxy for port 7.
            out.Write(SystemAddress(inet_addr("127.0.0.1"), 7));
            out.Write(false);
            out.Write(false);
            out.Write(std::int32_t(1));
        }),
    };
    // One peer each: a refused 132 closes the connection.
    std::size_t refused = 0;
    for (const auto& request : requests)
    {
        auto hostile = KitTest::StartLoopbackPeer();
        ASSERT_NE(hostile, nullptr);
        // 10 is the length of the proxy password. The peer is let in properly, so its request is
        // what gets refused and not its connection.
        ASSERT_TRUE(hostile->Connect("127.0.0.1", proxy.Address().port, "proxy-pw-2", 10, 12, 500));
        ASSERT_TRUE(Run({&server}, [&] { return hostile->IsConnected(proxy.Address()); }));
        hostile->Send(reinterpret_cast<const char*>(request.data()), int(request.size()), HIGH_PRIORITY,
                      RELIABLE_ORDERED, 0, proxy.Address(), false);
        ++refused;
        // Waits for the exact running count after each request, so one that was accepted is
        // noticed in its own round.
        EXPECT_TRUE(Run({&server}, [&] { return proxy.RefusedMessages() == refused; })) << proxy.RefusedMessages();
    }
    EXPECT_EQ(server.session.GetConnectionCount(), 0);
}
} // namespace

#include "Runtime/Network/Kit/Tests/NatEmulator.h"

namespace
{
// Peers from the factory: the first as the kit makes it, later ones behind the router when given.
struct PeersBehind
{
    // Counts the peers as they are made. With direct = 1 the first stays as it is and the second
    // and later ones go through the router; with 0 all do. A null router leaves them all direct.
    explicit PeersBehind(NatEmulator* router, int direct = 1)
    {
        NetworkKitFactory::SetPeerMakerForTesting([router, direct, made = 0]() mutable -> KitPeerInterface* {
            auto* peer = new KitPeer();
            // The peer keeps a bare pointer, so the router has to outlive it.
            if (router != nullptr && made++ >= direct)
                peer->SetGatewayForTesting(router);
            return peer;
        });
    }
    // Puts the normal factory back, so this affects only peers made while the object exists.
    ~PeersBehind() { NetworkKitFactory::SetPeerMakerForTesting({}); }
};

TEST_F(NatServicesLoopback, ConnectionTesterTellsEachKindOfRouter)
{
    struct Case
    {
        const char* name;
        std::optional<NatEmulator::Kind> kind;
        int status;
    };
    const Case cases[] = {
        {"no NAT", std::nullopt, kPublicIPIsConnectable},
        {"full cone", NatEmulator::Kind::kFullCone, kNATPunchthroughFullCone},
        {"address restricted", NatEmulator::Kind::kAddressRestricted, kNATPunchthroughAddressRestrictedCone},
        {"port restricted", NatEmulator::Kind::kPortRestricted, kLimitedNATPunchthroughPortRestricted},
        {"symmetric", NatEmulator::Kind::kSymmetric, kLimitedNATPunchthroughSymmetric},
    };
    ASSERT_TRUE(tester.Start());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the session and therefore destroyed after it, as the session's peers
        // point to the router.
        std::unique_ptr<NatEmulator> router;
        if (c.kind)
        {
            router = std::make_unique<NatEmulator>(*c.kind, "127.0.0.51");
            ASSERT_TRUE(router->Start());
        }
        // The session's own peer stays direct; the tester's peer goes through the router.
        PeersBehind peers(router.get());
        LoopbackSession game;
        // One call covers each case: the tester works out the kind of router from how the second
        // peer's packets come through.
        EXPECT_EQ(TestUntilDecided(game, false), c.status);
    }
}
} // namespace

#include "Runtime/Network/Kit/NatPunchthrough.h"

namespace
{
// A session whose peer sits behind the router.
std::unique_ptr<LoopbackSession> SessionBehind(NatEmulator& router)
{
    // Lives only while the session is built. Its own peer goes through the router, while peers the
    // session makes later are plain ones.
    PeersBehind peers(&router, 0);
    return std::make_unique<LoopbackSession>();
}

TEST_F(NatServicesLoopback, PunchThroughBetweenEmulatedRouters)
{
    using Kind = NatEmulator::Kind;
    struct Case
    {
        Kind server;
        Kind client;
        bool meet;
    };
    // Nine pairs of cones, six pairs of a cone with a symmetric router and one of two symmetric
    // ones make 16 cases.
    const Kind cones[] = {Kind::kFullCone, Kind::kAddressRestricted, Kind::kPortRestricted};
    std::vector<Case> cases;
    for (Kind server : cones)
        for (Kind client : cones)
            cases.push_back({server, client, true});
    for (Kind cone : cones)
    {
        // A symmetric router uses a new port for each destination. A port-restricted partner lets
        // in only the port it has sent to, so the packets from the new port are dropped; the other
        // two cones do not look at the port.
        const bool meets = cone != Kind::kPortRestricted;
        cases.push_back({Kind::kSymmetric, cone, meets});
        cases.push_back({cone, Kind::kSymmetric, meets});
    }
    cases.push_back({Kind::kSymmetric, Kind::kSymmetric, false});

    ASSERT_TRUE(facilitator.Start());
    for (const Case& c : cases)
    {
        SCOPED_TRACE("server " + std::to_string(int(c.server)) + ", client " + std::to_string(int(c.client)));
        NatEmulator serverRouter(c.server, "127.0.0.51");
        NatEmulator clientRouter(c.client, "127.0.0.52");
        ASSERT_TRUE(serverRouter.Start() && clientRouter.Start());
        auto server = SessionBehind(serverRouter);
        auto client = SessionBehind(clientRouter);
        server->session.SetFacilitatorAddress(facilitator.Address());
        client->session.SetFacilitatorAddress(facilitator.Address());
        ASSERT_EQ(server->session.InitializeServer(4, 0, true), kNetworkNoError);
        ASSERT_TRUE(
            RunUntil({server.get()}, [&] { return server->session.GetPeer().IsConnected(facilitator.Address()); }));

        NetworkTest::AllLogLines log;
        server->session.SetDebugLevel(1);
        client->session.SetDebugLevel(1);
        ASSERT_EQ(client->session.ConnectToGUID(server->session.GetLocalGUID(), 0, ""), kNetworkNoError);
        ASSERT_NE(client->session.GetNatClient(), nullptr);
        // The NAT client exists only once ConnectToGUID has been called, so the time can be set no
        // earlier. 1500 keeps the cases that must fail short.
        client->session.GetNatClient()->attemptMilliseconds = 1500;
        ASSERT_TRUE(RunUntil({server.get(), client.get()}, [&] {
            // Either outcome ends the wait, so a wrong one shows in the checks below instead of as
            // a timeout.
            return client->Heard("OnConnectedToServer") || client->Heard("OnFailedToConnect(73)");
        })) << ::testing::PrintToString(client->messages);
        if (c.meet)
        {
            EXPECT_TRUE(client->Heard("OnConnectedToServer"));
            // Both sides saw the punch-through succeed: the side that started it, and the other.
            EXPECT_TRUE(log.Contains("Successfully performed NAT punchthrough to"));
            EXPECT_TRUE(log.Contains("Successfully accepted NAT punchthrough connection from"));
            // The client can hear of the connection before the server does, so the server's
            // message needs frames of its own.
            ASSERT_TRUE(RunUntil({server.get(), client.get()}, [&] { return server->Heard("OnPlayerConnected(1)"); }));
            // The server knows the client by its router's mapping.
            EXPECT_EQ(server->session.GetPlayerIP(1), "127.0.0.52");
        }
        else
        {
            EXPECT_TRUE(client->Heard("OnFailedToConnect(73)"));
            EXPECT_TRUE(log.Contains("Initiating NAT punchthrough attempt to target " +
                                     server->session.GetLocalGUID() + " failed"));
        }
        // The sessions go before the routers their peers point to.
        client.reset();
        server.reset();
    }
}
} // namespace

namespace
{
TEST_F(ProxyLoopback, CallsTravelThroughTheProxyStampedInEachReceiversClock)
{
    struct Heard
    {
        std::int32_t value;
        KitTime timestamp;
        KitTime receiverNow;
    };
    LoopbackSession server, first, second;
    std::map<LoopbackSession*, std::vector<Heard>> heard;
    for (LoopbackSession* peer : {&server, &first, &second})
    {
        // Runs on each receiver: it notes the call with the receiver's own time, then offers it
        // for relaying with the original sender and timestamp. On the server this is what carries
        // the call on to second.
        peer->session.RegisterRPC("Say", [peer, &heard](RPCParameters* call) {
            // Bits are rounded up to whole bytes: 64 bits give 8, 65 would give 9. The mode is
            // read before the value, in the order they were written.
            BitStream arguments(call->input, (call->numberOfBitsOfData + 7) / 8, false);
            std::int32_t mode = 0, value = 0;
            arguments.Read(mode);
            arguments.Read(value);
            heard[peer].push_back({value, call->remoteTimestamp, peer->session.GetKitTime()});
            peer->session.RelayRPC("Say", mode, NetworkViewID(), 0, call->remoteTimestamp, call->sender,
                                   BitStream(call->input, (call->numberOfBitsOfData + 7) / 8, true));
        });
    }
    // The proxy's clock is minutes behind the game's: a hop that passed the tag on unconverted
    // would show it.
    proxy.Peer().SetClockSkewForTesting(-300000);
    UseProxy(server);
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    ASSERT_TRUE(Run({&server}, [&] { return server.Heard("OnServerInitialized(-2)"); }));
    for (LoopbackSession* joining : {&first, &second})
    {
        UseProxy(*joining);
        ASSERT_EQ(joining->session.Connect("127.0.0.1", server.session.GetLocalPort(), 0, ""), kNetworkNoError);
        ASSERT_TRUE(Run({&server, joining}, [&] { return joining->Heard("OnConnectedToServer"); }));
    }
    BitStream call;
    // The mode is written into the arguments too, because the handler takes from them whom to
    // relay to.
    call.Write(std::int32_t(kRPCOthers));
    call.Write(std::int32_t(23));
    first.session.SendRPC("Say", kRPCOthers, call, NetworkViewID(), 0);
    // Waiting for second is enough, since the call passes through the server on its way there.
    ASSERT_TRUE(Run({&server, &first, &second}, [&] { return !heard[&second].empty(); }));
    for (LoopbackSession* receiver : {&server, &second})
    {
        // Exactly once: a call delivered both directly and by relay would be counted twice.
        ASSERT_EQ(heard[receiver].size(), 1u);
        const Heard& h = heard[receiver][0];
        EXPECT_EQ(h.value, 23);
        // Sent moments ago in the receiver's own clock, whatever the others' clocks say.
        EXPECT_LE(h.timestamp, h.receiverNow);
        // A tag left in the proxy's clock would be off by 300000, far beyond the 5000 allowed
        // here.
        EXPECT_LT(h.receiverNow - h.timestamp, 5000u);
    }
    // kRPCOthers leaves out the sender, also when the server relays the call.
    EXPECT_TRUE(heard[&first].empty());
}
} // namespace

namespace
{
// Services that never answer: a bound socket that reads nothing.
TEST_F(NatServicesLoopback, SilentServicesEndInFailuresNotHangs)
{
    SystemAddress silent;
    // Bound but never read, so packets vanish without an answer. With nothing bound at the port,
    // the system could report it as unreachable.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the chosen port
    // back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The address stays in network order, while the port is turned into the host's order.
    silent = SystemAddress(address.sin_addr.s_addr, ntohs(address.sin_port));

    LoopbackSession client, game;
    client.session.SetFacilitatorAddress(silent);
    ASSERT_EQ(client.session.ConnectToGUID("4242", 0, ""), kNetworkNoError);
    game.session.SetConnectionTesterAddress(silent);
    ASSERT_EQ(game.session.TestConnection(true, true), kConnectionTesterUndetermined);
    // Both failures are awaited in one loop, so the two timeouts run side by side; 20000 replaces
    // the usual deadline to leave room for the slower one.
    ASSERT_TRUE(KitTest::WaitUntil(
        [&] {
            client.session.NetworkUpdate();
            game.session.NetworkUpdate();
            return !client.messages.empty() &&
                   game.session.GetConnectionTesterStatus() != kConnectionTesterUndetermined;
        },
        20000));
    EXPECT_EQ(client.messages, std::vector<std::string>{"OnFailedToConnect(15)"});
    EXPECT_EQ(game.session.GetConnectionTesterStatus(), kConnectionTesterError);
    // Closed only at the end, so the port stays silent for the whole wait.
    close(fd);
}
} // namespace

namespace
{
TEST_F(NatServicesLoopback, TargetLeavingDuringThePunchThroughFailsTheConnect)
{
    ASSERT_TRUE(facilitator.Start());
    // Symmetric routers on both sides: the attempt cannot succeed, so it is still running when the
    // target leaves.
    NatEmulator serverRouter(NatEmulator::Kind::kSymmetric, "127.0.0.51");
    NatEmulator clientRouter(NatEmulator::Kind::kSymmetric, "127.0.0.52");
    ASSERT_TRUE(serverRouter.Start() && clientRouter.Start());
    auto server = SessionBehind(serverRouter);
    auto client = SessionBehind(clientRouter);
    server->session.SetFacilitatorAddress(facilitator.Address());
    client->session.SetFacilitatorAddress(facilitator.Address());
    ASSERT_EQ(server->session.InitializeServer(4, 0, true), kNetworkNoError);
    ASSERT_TRUE(RunUntil({server.get()}, [&] { return server->session.GetPeer().IsConnected(facilitator.Address()); }));
    // Noted while the server is still up, for the log line expected after it has left.
    const std::string target = server->session.GetLocalGUID();
    LogCapture log;
    ASSERT_EQ(client->session.ConnectToGUID(target, 0, ""), kNetworkNoError);
    // Long enough that the attempt does not run out by itself with 73 before the target has left.
    client->session.GetNatClient()->attemptMilliseconds = 8000;
    // The attempt is brokered once the server punches toward the client: a second mapping of its
    // symmetric router. Then the target goes.
    ASSERT_TRUE(RunUntil({server.get(), client.get()}, [&] { return serverRouter.Mappings() >= 2; }));
    server->session.Disconnect(200, true);
    // Only the client is stepped from here on, as the server is gone; it learns of that through
    // the facilitator, which RunUntil updates.
    ASSERT_TRUE(RunUntil({client.get()}, [&] { return !client->messages.empty(); }))
        << ::testing::PrintToString(client->messages);
    // 71 is the lost target. A 73 would mean that the attempt had simply failed, as in the test of
    // the router pairs.
    EXPECT_EQ(client->messages, std::vector<std::string>{"OnFailedToConnect(71)"});
    EXPECT_TRUE(log.Contains("Connection to target " + target + " lost"));
    client.reset();
    server.reset();
}
} // namespace
