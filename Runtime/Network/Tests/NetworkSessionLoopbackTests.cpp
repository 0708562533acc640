#include "Runtime/Network/Tests/NetworkTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/Kit/Tests/LossyLoopbackRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace
{
using NetworkTest::LoopbackSession;
using NetworkTest::Message;

// Runs every session's frame until the condition holds; false on the deadline.
bool RunUntil(std::initializer_list<LoopbackSession*> sessions, const std::function<bool()>& done)
{
    // Each poll gives every listed session one frame before the condition is asked. A session
    // missing from the list handles nothing, so both ends of an exchange have to be listed.
    return KitTest::WaitUntil([&] {
        for (LoopbackSession* s : sessions)
            s->session.NetworkUpdate();
        return done();
    });
}

TEST(NetworkSessionLoopback, AServerAndTwoClientsShakeHandsAndPartByEveryPath)
{
    LoopbackSession server, first, second;
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    EXPECT_EQ(server.session.GetPeerType(), kNetworkServer);
    EXPECT_EQ(server.messages, std::vector<std::string>{"OnServerInitialized(0)"});
    const int port = server.session.GetLocalPort();
    ASSERT_NE(port, 0);

    ASSERT_EQ(first.session.Connect("127.0.0.1", port, 0, ""), kNetworkNoError);
    EXPECT_EQ(first.session.GetPeerType(), kNetworkDisconnected) << "a client is no client before the reply";
    ASSERT_TRUE(RunUntil({&server, &first}, [&] { return first.Heard("OnConnectedToServer"); }));
    // The second client starts only once the first is in. That fixes the numbering the checks
    // below depend on: first is player 1, second is player 2.
    ASSERT_EQ(second.session.Connect("127.0.0.1", port, 0, ""), kNetworkNoError);
    ASSERT_TRUE(RunUntil({&server, &first, &second}, [&] { return second.Heard("OnConnectedToServer"); }));

    EXPECT_EQ(server.messages, (std::vector<std::string>{"OnServerInitialized(0)", "OnPlayerConnected(1)",
                                                         "OnPlayerConnected(2)"}));
    EXPECT_EQ(first.session.GetPeerType(), kNetworkClient);
    EXPECT_EQ(first.session.GetPlayerID(), 1);
    EXPECT_EQ(second.session.GetPlayerID(), 2);
    EXPECT_EQ(first.session.GetViewIDAllocator().CountAvailableIDs(), 100);
    EXPECT_EQ(server.session.GetConnectionIDs(), (std::vector<int>{1, 2}));
    EXPECT_EQ(server.session.GetPlayerPort(2), second.session.GetLocalPort());
    EXPECT_EQ(server.session.GetPlayerGUID(1), first.session.GetLocalGUID());
    EXPECT_EQ(server.session.GetPlayerIP(1), "127.0.0.1");
    // No player 7 exists. The getters answer an unknown player with "0", 0 and an empty string
    // instead of failing.
    EXPECT_EQ(server.session.GetPlayerGUID(7), "0");
    EXPECT_EQ(server.session.GetPlayerPort(7), 0);
    EXPECT_EQ(server.session.GetPlayerIP(7), "");
    // The limit was 4 at the start; with two players connected, -1 brings it down to 2, the
    // present number of connections.
    server.session.SetMaxConnections(-1);
    EXPECT_EQ(server.session.GetMaxConnections(), 2);
    {
        LogCapture log;
        server.session.CloseConnection(7, true);
        EXPECT_TRUE(log.Contains("Couldn't close connection because the player is not connected."));
    }

    // A client leaves (19 at the server), the server sends another away (19 at that client).
    first.session.Disconnect(200, true);
    // No frame runs between the call and this check, so the leaving side's message has to be sent
    // before Disconnect returns.
    EXPECT_EQ(first.messages.back(), "OnDisconnectedFromServer(19)");
    ASSERT_TRUE(RunUntil({&server, &second}, [&] { return server.Heard("OnPlayerDisconnected(1)"); }));
    server.session.CloseConnection(2, true);
    ASSERT_TRUE(RunUntil({&server, &second}, [&] { return second.Heard("OnDisconnectedFromServer(19)"); }));
    EXPECT_EQ(second.session.GetPeerType(), kNetworkDisconnected);
    ASSERT_TRUE(RunUntil({&server}, [&] { return server.Heard("OnPlayerDisconnected(2)"); }));
    EXPECT_EQ(server.session.GetConnectionCount(), 0);

    server.session.Disconnect(200, true);
    EXPECT_EQ(server.messages.back(), "OnDisconnectedFromServer(19)");
    EXPECT_EQ(server.session.GetPeerType(), kNetworkDisconnected);
    EXPECT_EQ(server.session.GetLocalPort(), 0);
}

TEST(NetworkSessionLoopback, ATakenPortFailsToStartTheServer)
{
    LoopbackSession server, other;
    ASSERT_EQ(server.session.InitializeServer(2, 0, false), kNetworkNoError);
    LogCapture log;
    EXPECT_EQ(other.session.InitializeServer(2, server.session.GetLocalPort(), false), kNetworkStartFailed);
    EXPECT_TRUE(log.Contains("Failed to initialize network interface. Is the listen port already in use?"));
    EXPECT_EQ(other.session.GetPeerType(), kNetworkDisconnected);
    EXPECT_TRUE(other.messages.empty());
}

TEST(NetworkSessionLoopback, SilentAddressesEndTheAttemptOnceAfterTheWait)
{
    std::uint16_t silentPort = 0;
    // The socket is bound but never answers, so only the clock can end the attempt. The test owns
    // the descriptor and closes it at the end.
    const int silent = KitTest::OpenSilentSocket(silentPort);
    ASSERT_GE(silent, 0);
    LoopbackSession client;
    double now = 0.0;
    client.session.SetClock([&] { return now; });
    ASSERT_EQ(client.session.ConnectToAddresses({"127.0.0.1", "127.0.0.1"}, silentPort, 0, ""), kNetworkNoError);
    // No frame has run yet, so the ping comes from ConnectToAddresses and does not wait for a
    // NetworkUpdate.
    EXPECT_EQ(KitTest::ReceiveDatagram(silent).empty(), false) << "the ping went out";
    // Frames run at 0, 0.5 and so on to 5.5, and the loop leaves now at 6.0 with no message so
    // far.
    for (; now < 5.99; now += 0.5)
        client.session.NetworkUpdate();
    EXPECT_TRUE(client.messages.empty());
    // These frames run from 6.0 to 8.5. The exact list below proves a single failure message
    // although two addresses were tried.
    for (; now < 9.0; now += 0.5)
        client.session.NetworkUpdate();
    EXPECT_EQ(client.messages, std::vector<std::string>{"OnFailedToConnect(-5)"});
    ::close(silent);
}

TEST(NetworkSessionLoopback, APeerThatNeverAsksToJoinGivesUpItsSlotAfterTheWait)
{
    LoopbackSession server, client;
    double now = 0.0;
    server.session.SetClock([&] { return now; });
    ASSERT_EQ(server.session.InitializeServer(1, 0, false), kNetworkNoError);
    const int port = server.session.GetLocalPort();
    // A bare kit peer: its connection is accepted, but it never sends the engine's request.
    std::unique_ptr<KitPeer> silent = KitTest::StartLoopbackPeer();
    ASSERT_TRUE(silent->Connect("127.0.0.1", std::uint16_t(port), nullptr, 0, 12, 500));
    ASSERT_TRUE(KitTest::WaitForID(*silent, ID_CONNECTION_REQUEST_ACCEPTED));
    // The silent peer must hold the server's only slot before the real client asks, or the client
    // could get in and the refusal would not happen.
    ASSERT_TRUE(RunUntil({&server}, [&] { return server.session.GetPeer().NumberOfConnections() == 1; }));

    ASSERT_EQ(client.session.Connect("127.0.0.1", port, 0, ""), kNetworkNoError);
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return client.Heard("OnFailedToConnect(18)"); }));

    // The clock jumps from 0 to 11 in one step, and the single frame after it is enough to drop
    // the silent peer.
    now = 11.0;
    server.session.NetworkUpdate();
    EXPECT_TRUE(KitTest::WaitForID(*silent, ID_DISCONNECTION_NOTIFICATION));
    ASSERT_EQ(client.session.Connect("127.0.0.1", port, 0, ""), kNetworkNoError);
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return client.Heard("OnConnectedToServer"); }));
    EXPECT_EQ(server.session.GetConnectionIDs(), std::vector<int>{1});
}

TEST(NetworkSessionLoopback, AnAnsweredInternalPingConnectsToTheAnsweringServer)
{
    LoopbackSession server, client;
    ASSERT_EQ(server.session.InitializeServer(2, 0, false), kNetworkNoError);
    ASSERT_EQ(client.session.ConnectToAddresses({"127.0.0.1", "127.0.0.2"}, server.session.GetLocalPort(), 0, ""),
              kNetworkNoError);
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return client.Heard("OnConnectedToServer"); }));
    EXPECT_EQ(client.messages, std::vector<std::string>{"OnConnectedToServer"});
}

// Whether a message sent by the client after the handshake crosses the wire readable.
bool ClientMessageTravelsInTheClear(LoopbackSession& server, bool secure)
{
    LoopbackSession client;
    // Security has to be set up before the server starts; on a running server InitializeSecurity
    // logs a complaint, as the next test shows.
    if (secure)
        server.session.InitializeSecurity();
    server.session.SetIncomingPassword("door");
    EXPECT_EQ(server.session.InitializeServer(2, 0, false), kNetworkNoError);
    LossyLoopbackRelay relay(std::uint16_t(server.session.GetLocalPort()), 5);
    LossyLoopbackRelay::Faults faults;
    faults.capture = true;
    relay.SetFaults(faults);
    EXPECT_EQ(client.session.Connect("127.0.0.1", relay.Port(), 0, "door"), kNetworkNoError);
    EXPECT_TRUE(RunUntil({&server, &client}, [&] { return client.Heard("OnConnectedToServer"); }));

    // The first byte is 0x8C, or 140, and serves as the message id; the escape ends there because
    // m is no hex digit. The server has no handler for 140, so its log line proves that the text
    // arrived.
    const std::string text = "\x8Cmeet at the north gate";
    LogCapture log;
    EXPECT_TRUE(client.session.GetPeer().Send(text.data(), int(text.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                              client.session.GetServerAddress(), false));
    EXPECT_TRUE(RunUntil({&server, &client}, [&] { return log.Contains("Unhandled message 140"); }));
    return relay.GetCaptured().find("meet at the north gate") != std::string::npos;
}

TEST(NetworkSessionLoopback, ASecuredServerTalksToItsClientAndADisconnectWithResetEndsSecurity)
{
    LoopbackSession server;
    EXPECT_FALSE(ClientMessageTravelsInTheClear(server, true));
    {
        LogCapture log;
        server.session.InitializeSecurity();
        EXPECT_TRUE(log.Contains("You may not be connected when initializing security layer."));
    }
    EXPECT_EQ(server.session.GetIncomingPassword(), "door");
    server.session.Disconnect(200, false);
    EXPECT_TRUE(server.session.HasIncomingPassword()) << "without reset the password stays";
    server.session.Disconnect(200, true);
    EXPECT_FALSE(server.session.HasIncomingPassword());
    EXPECT_EQ(server.session.GetIncomingPassword(), "");
    // The same session starts again, this time without InitializeSecurity. Had the security of the
    // first run survived the reset, the text would not be readable in the capture.
    EXPECT_TRUE(ClientMessageTravelsInTheClear(server, false)) << "the reset turned security off";
}
} // namespace
