/*
 * Checks how a NetworkSession reacts to packets from its peer. A test queues raw bytes on a
 * recording peer under a chosen sender address, calls NetworkUpdate, and then compares the script
 * messages, the calls and packets the session made on the peer, the log, and two counters. One
 * counter, for refused messages, covers well-formed packets from a sender, or at a moment, that
 * does not permit them; the other, for malformed messages, covers content that cannot be used.
 * Queued packets take effect when NetworkUpdate runs, so the order of queueing, clock steps and
 * updates is part of what is tested. Time-dependent tests replace the session's clock with a local
 * variable.
 */
#include "Runtime/Network/Tests/NetworkTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <gtest/gtest.h>

namespace
{
using NetworkTest::Bytes;
using NetworkTest::ConnectionRequest;
using NetworkTest::ConnectPlayer;
using NetworkTest::DisconnectPlayer;
using NetworkTest::Message;
using NetworkTest::PlayerIDReply;
using NetworkTest::RecordingSession;
using NetworkTest::RecordingView;

const SystemAddress kServer(0x0A00000Au, 7000);
const SystemAddress kClientA(0x0B00000Bu, 7001);
const SystemAddress kClientB(0x0C00000Cu, 7002);
const SystemAddress kProxy(0x0D00000Du, 10746);
const SystemAddress kStranger(0x0E00000Eu, 6666);

// A state message for the view, with a time stamp, optionally inside a 135 envelope.
std::vector<std::uint8_t> StateUpdate(const NetworkViewID& id, std::uint64_t time, const SystemAddress* relayedFrom)
{
    // The relayed form puts 7 bytes in front: the envelope ID and a 6-byte address. The time stamp
    // ID is then at byte 7, its 8-byte time at 8 to 15 and the state update ID at 16. Without the
    // envelope those offsets are 0, 1 to 8 and 9. The relay tests rely on this layout.
    return Bytes([&](BitStream& s) {
        if (relayedFrom != nullptr)
        {
            s.Write(std::uint8_t(kNetworkRelayFromClient));
            s.Write(*relayedFrom);
        }
        s.Write(std::uint8_t(ID_TIMESTAMP));
        s.Write(time);
        s.Write(std::uint8_t(kNetworkStateUpdate));
        id.Write(s);
        // A recognisable payload behind the view ID. RecordingView reports it back, which shows
        // that the stream was positioned exactly after the ID when the view got it.
        s.Write(std::uint32_t(0xCAFEF00D));
    });
}

// The packet is the time stamp ID and its 8 time bytes, 9 in all, so there is no inner message ID
// to move on to. The dispatcher has to fall back to the outer ID, 27, instead of reading past the
// end.
TEST(NetworkDispatch, ATimeStampWithNothingBehindItIsDispatchedAsItsOwnIDAndReportedUnhandled)
{
    RecordingSession fixture;
    LogCapture log;
    fixture.peer->QueueIncoming({ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 42}, kStranger);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(log.CountContaining("Unhandled message 27 from " + kStranger.ToString()), 1);
}

// The same kit ID gives a different text depending on the sender: a refused password from the
// proxy's address is blamed on the proxy, from another address on the remote system. The script
// argument stays the kit's ID in both cases, 23, and the four messages arrive in the order they
// were queued.
TEST(NetworkDispatch, FailedConnectionStepsReportTheirTextAndTheKitsID)
{
    RecordingSession fixture;
    fixture.session.SetProxyAddress(kProxy);
    LogCapture log;
    fixture.peer->QueueIncoming({ID_INVALID_PASSWORD}, kProxy);
    fixture.peer->QueueIncoming({ID_INVALID_PASSWORD}, kServer);
    fixture.peer->QueueIncoming({ID_NO_FREE_INCOMING_CONNECTIONS}, kServer);
    fixture.peer->QueueIncoming({ID_CONNECTION_ATTEMPT_FAILED}, kServer);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(log.CountContaining("The proxy server is using a password and has refused our connection"), 1);
    EXPECT_EQ(log.CountContaining("The remote system is using a password and has refused our connection"), 1);
    EXPECT_EQ(log.CountContaining("is not accepting new connections."), 1);
    EXPECT_EQ(log.CountContaining("The connection request to " + kServer.ToString() + " failed."), 1);
    EXPECT_EQ(fixture.messages, (std::vector<std::string>{"OnFailedToConnect(23)", "OnFailedToConnect(23)",
                                                          "OnFailedToConnect(18)", "OnFailedToConnect(15)"}));
}

// An incoming connection is judged by the role of the session. On a client it is closed with
// notification and logged; on a server it stays open but does not yet count as a player.
TEST(NetworkDispatch, AConnectionAClientDidNotAskForIsClosedAtOnce)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.Connect("10.0.0.10", 7000, 0, ""), kNetworkNoError);
    fixture.peer->ClearRecording();
    LogCapture log;
    fixture.peer->QueueIncoming({ID_NEW_INCOMING_CONNECTION}, kStranger);
    fixture.session.NetworkUpdate();
    EXPECT_TRUE(fixture.Called("CloseConnection(" + kStranger.ToString() + ", notify true"));
    EXPECT_TRUE(log.Contains("New incoming connection but not a server."));

    // The counterpart on a server: the connection alone leaves the player count at 0, because a
    // player number is given out when the connection request arrives.
    RecordingSession server;
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    server.peer->QueueIncoming({ID_NEW_INCOMING_CONNECTION}, kClientA);
    server.session.NetworkUpdate();
    EXPECT_FALSE(server.Called("CloseConnection("));
    EXPECT_EQ(server.session.GetConnectionCount(), 0) << "players are registered by their request only";
}

// Three connections open at 100. kClientB asks and kStranger leaves at 109, so both must drop out
// of the waiting list, and kClientA stays silent. At 110 exactly ten seconds have passed, which is
// still within the limit.
TEST(NetworkDispatch, AConnectionThatSendsNoRequestIsClosedAfterTheWait)
{
    RecordingSession server;
    double now = 100.0;
    // The clock reads the local variable by reference, so each assignment to now moves the
    // session's time without any real waiting.
    server.session.SetClock([&] { return now; });
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    // Counts the closes of one address rather than asking whether there was one, since a
    // connection closed again on a later update would be a failure too.
    const auto closes = [&](const SystemAddress& address) {
        return std::count_if(server.peer->calls.begin(), server.peer->calls.end(), [&](const std::string& call) {
            return call.find("CloseConnection(" + address.ToString()) != std::string::npos;
        });
    };
    server.peer->QueueIncoming({ID_NEW_INCOMING_CONNECTION}, kClientA);
    server.peer->QueueIncoming({ID_NEW_INCOMING_CONNECTION}, kClientB);
    server.peer->QueueIncoming({ID_NEW_INCOMING_CONNECTION}, kStranger);
    server.session.NetworkUpdate();
    now = 109.0;
    server.peer->QueueIncoming(ConnectionRequest(), kClientB);
    server.peer->QueueIncoming({ID_CONNECTION_LOST}, kStranger);
    server.session.NetworkUpdate();
    now = 110.0;
    server.session.NetworkUpdate();
    EXPECT_EQ(closes(kClientA), 0) << "ten seconds are allowed";

    // While the queue is stopped the request may be waiting in the kit.
    now = 200.0;
    // At 200 the wait is long over, yet nothing may be closed while the queue is stopped: the
    // session cannot know whether the request has already arrived unread.
    server.session.SetMessageQueueRunning(false);
    server.session.NetworkUpdate();
    EXPECT_EQ(closes(kClientA), 0);
    LogCapture log;
    // Two updates follow the restart, at 200 and at 300. The checks come after both, so they
    // require exactly one close but do not fix which update makes it.
    server.session.SetMessageQueueRunning(true);
    server.session.NetworkUpdate();
    now = 300.0;
    server.session.NetworkUpdate();
    EXPECT_EQ(closes(kClientA), 1);
    EXPECT_TRUE(server.Called("CloseConnection(" + kClientA.ToString() + ", notify true"));
    EXPECT_TRUE(log.Contains("The connection from " + kClientA.ToString() +
                             " sent no connection request within 10 seconds and was closed."));
    EXPECT_EQ(closes(kClientB), 0) << "it asked in time";
    EXPECT_EQ(closes(kStranger), 0) << "it left by itself";
    // kClientB is player 1 although kClientA connected first: numbers follow the order of the
    // requests, not of the connections.
    EXPECT_EQ(server.session.GetConnectionIDs(), std::vector<int>{1});
}

// The client's side of the wait. The server accepts at 100 but never sends a player number; at 120
// exactly twenty seconds have passed and the attempt is still alive. Once it has failed, it must
// report that a single time, close the connection and ignore a reply that comes later.
TEST(NetworkDispatch, AClientWhoseServerNeverRepliesFailsTheAttemptOnceAfterTheWait)
{
    RecordingSession fixture;
    double now = 100.0;
    fixture.session.SetClock([&] { return now; });
    ASSERT_EQ(fixture.session.Connect("10.0.0.10", 7000, 0, ""), kNetworkNoError);
    fixture.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, kServer);
    fixture.session.NetworkUpdate();
    for (const double t : {110.0, 120.0})
    {
        now = t;
        fixture.session.NetworkUpdate();
    }
    EXPECT_TRUE(fixture.messages.empty()) << "twenty seconds are allowed";

    // While the queue is stopped the reply may be waiting in the kit.
    now = 200.0;
    fixture.session.SetMessageQueueRunning(false);
    fixture.session.NetworkUpdate();
    EXPECT_TRUE(fixture.messages.empty());
    LogCapture log;
    fixture.session.SetMessageQueueRunning(true);
    fixture.session.NetworkUpdate();
    now = 300.0;
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.messages, std::vector<std::string>{"OnFailedToConnect(15)"});
    EXPECT_TRUE(log.Contains("The connection request to " + kServer.ToString() + " failed."));
    EXPECT_TRUE(fixture.Called("CloseConnection(" + kServer.ToString() + ", notify true"));
    // This reply is well formed and comes from the right server, but the attempt is over. Taking
    // it would make the session a client after the scripts were told that connecting failed.
    fixture.peer->QueueIncoming(PlayerIDReply(3, 50, 2, {1, 2}), kServer);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.session.GetPeerType(), kNetworkDisconnected) << "a reply after the attempt ended";

    RecordingSession answered;
    answered.session.SetClock([&] { return now; });
    ASSERT_EQ(answered.session.Connect("10.0.0.10", 7000, 0, ""), kNetworkNoError);
    answered.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, kServer);
    answered.session.NetworkUpdate();
    // The reply comes after 19 of the 20 seconds. The further 100 seconds show that it also ended
    // the wait: a timer left running would add a failure message to a connection that works.
    now += 19.0;
    answered.peer->QueueIncoming(PlayerIDReply(3, 50, 2, {1, 2}), kServer);
    answered.session.NetworkUpdate();
    now += 100.0;
    answered.session.NetworkUpdate();
    EXPECT_EQ(answered.messages, std::vector<std::string>{"OnConnectedToServer"});
}

// The transport was accepted but the session reply never came, so for the scripts this is a failed
// attempt, not a disconnection. Both kinds of close give the argument 15, the same as when the kit
// reports a failed attempt.
TEST(NetworkDispatch, AServerThatLeavesBeforeItRepliesFailsTheAttempt)
{
    struct Case
    {
        const char* name;
        bool throughProxy;
        std::uint8_t closeID;
    };
    const Case cases[] = {
        {"lost", false, ID_CONNECTION_LOST},
        {"notified", false, ID_DISCONNECTION_NOTIFICATION},
        {"proxy lost", true, ID_CONNECTION_LOST},
    };
    for (const Case& c : cases)
    {
        RecordingSession fixture;
        double now = 100.0;
        fixture.session.SetClock([&] { return now; });
        fixture.session.SetUseProxy(c.throughProxy);
        fixture.session.SetProxyAddress(kProxy);
        // Through a proxy the connection is the one to the proxy, so the acceptance and the close
        // arrive from its address, and the log names that address too.
        const SystemAddress& server = c.throughProxy ? kProxy : kServer;
        ASSERT_EQ(fixture.session.Connect("10.0.0.10", 7000, 0, ""), kNetworkNoError) << c.name;
        fixture.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, server);
        fixture.session.NetworkUpdate();
        LogCapture log;
        fixture.peer->QueueIncoming({c.closeID}, server);
        fixture.session.NetworkUpdate();
        // Far beyond the twenty-second wait, so a wait that outlived the close would show up here
        // as a second OnFailedToConnect.
        now = 1000.0;
        fixture.session.NetworkUpdate();
        EXPECT_EQ(fixture.messages, std::vector<std::string>{"OnFailedToConnect(15)"}) << c.name;
        EXPECT_TRUE(log.Contains("The connection request to " + server.ToString() + " failed.")) << c.name;
    }
}

// The queue flag has to be looked at between packets, not just once per update: the first
// message's handler stops the queue while a second packet is already waiting. The second update
// must leave that packet alone, and it must still be there, not lost, when the queue runs again.
TEST(NetworkDispatch, AHandlerThatStopsTheQueueLeavesLaterPacketsInTheKit)
{
    RecordingSession fixture;
    // Replaces the recording sink, so it has to record the message itself before it stops the
    // queue.
    fixture.session.SetMessageSink([&](const char* message, std::optional<int> argument) {
        fixture.messages.push_back(Message(message, argument));
        fixture.session.SetMessageQueueRunning(false);
    });
    fixture.peer->QueueIncoming({ID_CONNECTION_ATTEMPT_FAILED}, kServer);
    fixture.peer->QueueIncoming({ID_CONNECTION_BANNED}, kServer);
    fixture.session.NetworkUpdate();
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.messages, std::vector<std::string>{"OnFailedToConnect(15)"});
    fixture.session.SetMessageQueueRunning(true);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.messages, (std::vector<std::string>{"OnFailedToConnect(15)", "OnFailedToConnect(22)"}));
}

TEST(NetworkDispatch, TheServerRegistersEachConnectionOnceAndHandsOutEnoughBatches)
{
    struct Case
    {
        int minimumViewIDs;
        int batches;
    };
    // With 50 IDs to a batch the minimum is rounded up to whole batches: 100 needs 2, 101 needs 3,
    // 1 needs 1, and 0 needs none, in which case the reply ends after a count of 0.
    for (const Case c : {Case{100, 2}, Case{101, 3}, Case{1, 1}, Case{0, 0}})
    {
        RecordingSession fixture;
        fixture.session.SetMinimumAllocatableViewIDs(c.minimumViewIDs);
        ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
        fixture.peer->ClearRecording();
        fixture.peer->QueueIncoming(ConnectionRequest(), kClientA, NetworkGUID(99));
        fixture.session.NetworkUpdate();
        ASSERT_EQ(fixture.peer->sent.size(), 1u);
        const RecordingKitPeer::SentMessage& reply = fixture.peer->sent[0];
        EXPECT_EQ(reply.target, kClientA);
        EXPECT_EQ(reply.reliability, RELIABLE_ORDERED);
        BitStream stream(reply.bytes.data(), reply.bytes.size(), false);
        std::uint8_t id = 0;
        // The fields must be read in the order they are sent: two values this test does not
        // compare, then the player number, the batch size and the number of batches, with one
        // 32-bit number for each batch behind them.
        std::int32_t one = 0, server = 0, player = 0, size = 0, count = 0;
        ASSERT_TRUE(stream.Read(id) && stream.Read(one) && stream.Read(server) && stream.Read(player) &&
                    stream.Read(size) && stream.Read(count));
        EXPECT_EQ(id, kNetworkPlayerID);
        EXPECT_EQ(player, 1);
        EXPECT_EQ(size, 50);
        EXPECT_EQ(count, c.batches) << "minimum " << c.minimumViewIDs;
        for (int i = 0; i < count; ++i)
        {
            std::int32_t batch = 0;
            ASSERT_TRUE(stream.Read(batch));
            EXPECT_EQ(batch, i + 1) << "batch 0 is the server's";
            // The first ID of a batch is its number times the batch size, so batch 1 starts at 50
            // and batch 2 at 100. The server must record the new owner itself, as it later checks
            // senders against it.
            EXPECT_EQ(fixture.session.GetViewIDOwner(NetworkViewID::Allocated(std::uint32_t(batch * 50))), 1);
        }
        // No bits may be left over, which ties the announced count to the number of batches really
        // written.
        EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
        EXPECT_EQ(fixture.session.GetPlayerGUID(1), "99");

        // The same connection asking again gets nothing more.
        LogCapture log;
        fixture.peer->QueueIncoming(ConnectionRequest(), kClientA);
        fixture.session.NetworkUpdate();
        EXPECT_EQ(fixture.peer->sent.size(), 1u);
        EXPECT_EQ(fixture.session.GetConnectionCount(), 1);
        EXPECT_EQ(fixture.session.GetStatistics().refusedMessages, 1u);
        EXPECT_TRUE(log.Contains("A second connection request from " + kClientA.ToString() + " was ignored."));
        EXPECT_EQ(fixture.messages, (std::vector<std::string>{"OnServerInitialized(0)", "OnPlayerConnected(1)"}));
    }
}

// Each connection is a new player; were the batches of those who left never handed on, about five
// million connections would use up every ID a view ID can carry.
TEST(NetworkDispatch, PlayersWhoComeAndGoHandTheirBatchesOnToLaterPlayers)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    for (int connection = 1; connection <= 2000; ++connection)
    {
        // The same two batches have to come back every time, while the player number keeps
        // growing. On connection 2000, ID 50 therefore belongs to player 2000.
        ASSERT_EQ(ConnectPlayer(fixture, kClientA), (std::vector<int>{1, 2})) << "connection " << connection;
        ASSERT_EQ(fixture.session.GetViewIDOwner(NetworkViewID::Allocated(50)), connection);
        DisconnectPlayer(fixture, kClientA);
    }
    // Batch 0 of the server plus batches 1 and 2, reused 2000 times. Without reuse the count would
    // have grown by two for each connection.
    EXPECT_EQ(fixture.session.GetViewIDAllocator().GetBatchCount(), 3);
    EXPECT_EQ(fixture.session.GetConnectionCount(), 0);
}

// A batch of a player who left goes to nobody while anything on the server still names one of its
// IDs; it keeps its owner meanwhile, so the player's objects are still found as the player's.
TEST(NetworkDispatch, ABatchStillNamedOnTheServerIsNotHandedOnUntilItIsLetGo)
{
    // hold makes something on the server name an ID of the first player and letGo undoes it.
    // secondPlayer lists the batches handed out in between, thirdPlayer those handed out
    // afterwards. The first entry of thirdPlayer must be the held batch, because the test takes it
    // from there.
    struct Case
    {
        const char* what;
        std::function<void(NetworkSession&, RecordingView&)> hold;
        std::function<void(NetworkSession&, RecordingView&)> letGo;
        std::vector<int> secondPlayer;
        std::vector<int> thirdPlayer;
    };
    // The lambdas below that buffer a call capture this by reference, so it has to be declared
    // before the table and outlive it.
    const BitStream none;
    const Case cases[] = {
        {"a view carries an ID of batch 1",
         [](NetworkSession&, RecordingView& view) { view.SetViewIDQuietly(NetworkViewID::Allocated(60)); },
         [](NetworkSession&, RecordingView& view) { view.SetViewIDQuietly(NetworkViewID::Unassigned()); },
         {2, 3},
         {1, 2}},
        {"the buffer keeps a call of the player",
         [&](NetworkSession& session, RecordingView&) {
             // The call names no view ID, so the sender alone must hold back both of player 1's
             // batches. That is why the second player gets 3 and 4.
             session.AddRPCToBuffer("Spawn", 1, NetworkViewID::Unassigned(), 0, none);
         },
         [](NetworkSession& session, RecordingView&) { session.RemoveRPCs(1, NetworkViewID::Unassigned(), ~0u); },
         {3, 4},
         {1, 2}},
        {"the buffer keeps a call naming an ID of batch 2",
         [&](NetworkSession& session, RecordingView&) {
             // Here the sender is the server, player 0, and ID 110 lies in batch 2 (100 to 149).
             // Only that batch is held: the second player gets 1 and a new 3. Afterwards the third
             // player gets {2, 1}, not in numeric order: batch 2 has been waiting since player 1
             // left, batch 1 only since player 2 left.
             session.AddRPCToBuffer("Hit", 0, NetworkViewID::Allocated(110), 0, none);
         },
         [](NetworkSession& session, RecordingView&) { session.RemoveRPCs(-1, NetworkViewID::Allocated(110), ~0u); },
         {1, 3},
         {2, 1}},
    };
    for (const Case& c : cases)
    {
        RecordingSession fixture;
        ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
        RecordingView view(fixture.session);
        ASSERT_EQ(ConnectPlayer(fixture, kClientA), (std::vector<int>{1, 2})) << c.what;
        c.hold(fixture.session, view);
        // The hold is in place before the player leaves, so the server has to find it when the
        // batches would otherwise become free.
        DisconnectPlayer(fixture, kClientA);
        EXPECT_EQ(ConnectPlayer(fixture, kClientB), c.secondPlayer) << c.what;
        const int held = c.thirdPlayer.front();
        // The owner is still player 1, who has already gone. It changes to player 3 below, when
        // the batch is handed out again.
        EXPECT_EQ(fixture.session.GetViewIDOwner(NetworkViewID::Allocated(std::uint32_t(held * 50))), 1) << c.what;

        c.letGo(fixture.session, view);
        DisconnectPlayer(fixture, kClientB);
        EXPECT_EQ(ConnectPlayer(fixture, kClientA), c.thirdPlayer) << c.what;
        EXPECT_EQ(fixture.session.GetViewIDOwner(NetworkViewID::Allocated(std::uint32_t(held * 50))), 3) << c.what;
    }
}

// Being accepted by the kit only makes the client send its request; it becomes a client when the
// player number arrives. Until then unusable replies must leave the attempt open, so that the
// honest one still succeeds.
TEST(NetworkDispatch, AClientTakesOneConnectionReplyFromItsServerOnly)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.Connect("10.0.0.10", 7000, 0, ""), kNetworkNoError);
    fixture.peer->ClearRecording();
    fixture.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, kServer);
    fixture.session.NetworkUpdate();
    ASSERT_EQ(fixture.peer->sent.size(), 1u);
    EXPECT_EQ(fixture.peer->sent[0].target, kServer);
    EXPECT_EQ(fixture.peer->sent[0].bytes, ConnectionRequest());
    EXPECT_EQ(fixture.session.GetPeerType(), kNetworkDisconnected);

    LogCapture log;
    const std::vector<std::uint8_t> honest = PlayerIDReply(3, 50, 2, {1, 2});
    struct Refused
    {
        std::vector<std::uint8_t> bytes;
        SystemAddress from;
        bool malformed;
    };
    // One reply from the wrong sender, then five from the server with bad content: a count of
    // 1000000 with one batch behind it, a count one higher than the batches sent, a batch size of
    // 0, a negative count, and a reply cut off after 12 bytes, before its fields are complete.
    const Refused refused[] = {
        {honest, kStranger, false},
        {PlayerIDReply(3, 50, 1000000, {1}), kServer, true},
        {PlayerIDReply(3, 50, 3, {1, 2}), kServer, true},
        {PlayerIDReply(3, 0, 1, {1}), kServer, true},
        {PlayerIDReply(3, 50, -1, {}), kServer, true},
        {std::vector<std::uint8_t>(honest.begin(), honest.begin() + 12), kServer, true},
    };
    for (const Refused& r : refused)
        fixture.peer->QueueIncoming(r.bytes, r.from);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.session.GetStatistics().refusedMessages, 1u);
    EXPECT_EQ(fixture.session.GetStatistics().malformedMessages, 5u);
    EXPECT_EQ(log.Count(), 6u);
    EXPECT_EQ(fixture.session.GetPeerType(), kNetworkDisconnected);
    EXPECT_TRUE(fixture.messages.empty());

    // Two valid replies in one update. The first gives batches 1 and 2, so 100 IDs are available;
    // if the second were taken as well, batch 7 would make it 150 and the player number could
    // change in mid-session.
    fixture.peer->QueueIncoming(honest, kServer);
    fixture.peer->QueueIncoming(PlayerIDReply(3, 50, 1, {7}), kServer);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.session.GetPeerType(), kNetworkClient);
    EXPECT_EQ(fixture.session.GetPlayerID(), 3);
    EXPECT_EQ(fixture.messages, std::vector<std::string>{"OnConnectedToServer"});
    EXPECT_EQ(fixture.session.GetStatistics().refusedMessages, 2u) << "a second reply is refused";
    EXPECT_EQ(fixture.session.GetViewIDAllocator().CountAvailableIDs(), 100);
    EXPECT_EQ(fixture.session.GetConnectionIDs(), std::vector<int>{0});
}

// Ownership is checked against the player a message really comes from: for a direct packet the
// sender's address, for a relayed one the address inside the envelope, and that only when the
// envelope comes from the proxy.
TEST(NetworkDispatch, StateMessagesReachAViewOnlyFromItsOwner)
{
    RecordingSession fixture;
    fixture.session.SetUseProxy(true);
    fixture.session.SetProxyAddress(kProxy);
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    RecordingView view(fixture.session);
    // Player 1 connects directly, player 2 through the proxy.
    fixture.peer->QueueIncoming(ConnectionRequest(), kClientA);
    // The envelope ID, the address of the client behind the proxy, and then an ordinary connection
    // request, just as the client would send it directly.
    fixture.peer->QueueIncoming(Bytes([](BitStream& s) {
                                    s.Write(std::uint8_t(kNetworkRelayFromClient));
                                    s.Write(kClientB);
                                    s.Write(std::uint8_t(kNetworkConnectionRequest));
                                    s.Write(std::int32_t(7));
                                    s.Write(std::int32_t(1));
                                }),
                                kProxy);
    fixture.session.NetworkUpdate();
    ASSERT_EQ(fixture.session.GetConnectionIDs(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(fixture.session.FindPlayer(2)->proxied);
    EXPECT_EQ(fixture.session.GetPlayerAddress(2), kClientB);
    ASSERT_EQ(fixture.peer->sent.size(), 2u);
    // The answer to a proxied player goes to the proxy, wrapped in the same way: envelope ID at
    // byte 0, the 6 address bytes, and the inner message from byte 7.
    EXPECT_EQ(fixture.peer->sent[1].target, kProxy);
    EXPECT_EQ(fixture.peer->sent[1].bytes[0], kNetworkRelayToClient);
    EXPECT_EQ(fixture.peer->sent[1].bytes[7], kNetworkPlayerID);

    // Player 2 holds batches 3 and 4 (IDs 150 to 249).
    const NetworkViewID ownedByB = NetworkViewID::Allocated(160);
    view.SetViewIDQuietly(ownedByB);

    const std::vector<std::uint8_t> relayed = StateUpdate(ownedByB, 123456, &kClientB);
    ASSERT_EQ(relayed[7], ID_TIMESTAMP);
    ASSERT_EQ(relayed[16], kNetworkStateUpdate);
    LogCapture log;
    // Each packet breaks one condition. The first three are well formed but come from somebody who
    // may not send them, so they count as refused; the last names a view that does not exist and
    // counts as malformed.
    fixture.peer->QueueIncoming(StateUpdate(ownedByB, 5, nullptr), kClientA);      // not the owner
    fixture.peer->QueueIncoming(StateUpdate(ownedByB, 5, &kClientB), kStranger);   // not the proxy
    fixture.peer->QueueIncoming(StateUpdate(ownedByB, 5, &kClientA), kProxy);      // relayed non-owner
    fixture.peer->QueueIncoming(StateUpdate(NetworkViewID::Allocated(999), 5, nullptr), kClientA); // no view
    fixture.session.NetworkUpdate();
    EXPECT_TRUE(view.unpacked.empty());
    EXPECT_EQ(fixture.session.GetStatistics().refusedMessages, 3u);
    EXPECT_EQ(fixture.session.GetStatistics().malformedMessages, 1u);
    EXPECT_TRUE(log.Contains("Received state update for view id' AllocatedID: 999' but the NetworkView doesn't exist"));

    fixture.peer->QueueIncoming(relayed, kProxy);
    fixture.session.NetworkUpdate();
    ASSERT_EQ(view.unpacked.size(), 1u);
    EXPECT_EQ(view.unpacked[0].id, kNetworkStateUpdate);
    // The sender is the player behind the envelope's address, not the proxy that delivered the
    // packet. The time was written as 123456 and reaches the view divided by 1000, as 123.456.
    EXPECT_EQ(view.unpacked[0].info.sender, 2);
    EXPECT_DOUBLE_EQ(view.unpacked[0].info.timestamp, 123.456);
    EXPECT_EQ(view.unpacked[0].payload, 0xCAFEF00Du);
}

TEST(NetworkDispatch, EnvelopesAndRelayRepliesComeOnlyFromTheConfiguredProxy)
{
    const std::vector<std::uint8_t> reply = Bytes([](BitStream& s) {
        s.Write(std::uint8_t(kNetworkRelayService));
        s.Write(std::int32_t(3));
        s.Write(std::uint16_t(4567));
    });
    const std::vector<std::uint8_t> envelope = Bytes([](BitStream& s) {
        s.Write(std::uint8_t(kNetworkRelayFromClient));
        s.Write(kClientB);
        s.Write(std::uint8_t(kNetworkConnectionRequest));
        s.Write(std::int32_t(7));
        s.Write(std::int32_t(1));
    });
    // An address set with SetProxyAddress is not enough: with the proxy switched off even packets
    // from that address are refused, which makes 4 refusals instead of 2.
    for (const bool useProxy : {false, true})
    {
        RecordingSession fixture;
        fixture.session.SetUseProxy(useProxy);
        fixture.session.SetProxyAddress(kProxy);
        ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
        // Drops whatever InitializeServer reported, so that the messages compared below come from
        // the queued packets.
        fixture.messages.clear();
        fixture.peer->QueueIncoming(reply, kStranger);
        fixture.peer->QueueIncoming(envelope, kStranger);
        fixture.session.NetworkUpdate();
        EXPECT_EQ(fixture.session.GetStatistics().refusedMessages, 2u);
        fixture.peer->QueueIncoming(reply, kProxy);
        fixture.peer->QueueIncoming(envelope, kProxy);
        fixture.session.NetworkUpdate();
        if (useProxy)
        {
            // The relay reply makes the server report OnServerInitialized with -2, and the same
            // number then works as a player number whose port is the relayed one, 4567.
            EXPECT_EQ(fixture.messages,
                      (std::vector<std::string>{"OnServerInitialized(-2)", "OnPlayerConnected(1)"}));
            EXPECT_EQ(fixture.session.GetRelayPort(), 4567);
            EXPECT_EQ(fixture.session.GetPlayerPort(-2), 4567);
        }
        else
        {
            EXPECT_TRUE(fixture.messages.empty());
            EXPECT_EQ(fixture.session.GetStatistics().refusedMessages, 4u);
        }
    }
}

TEST(NetworkDispatch, TruncatedMessagesAreRefusedWithoutChangingAnything)
{
    RecordingSession fixture;
    // Proxy and facilitator are configured so that the packets from those two come from the right
    // sender. Each case then has to fail because of its length, which the malformed counter
    // confirms.
    fixture.session.SetUseProxy(true);
    fixture.session.SetProxyAddress(kProxy);
    fixture.session.SetFacilitatorAddress(kServer);
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    fixture.messages.clear();
    // The cuts fall at different depths: inside the first field, inside the envelope's address,
    // directly behind the complete 6-byte address, and inside the message in the envelope. A view
    // ID that consists of just 0x80 is incomplete as well.
    const std::vector<std::pair<std::vector<std::uint8_t>, SystemAddress>> cases = {
        {{kNetworkConnectionRequest, 0, 0, 1}, kClientA},
        {{kNetworkRelayFromClient, 1, 2, 3}, kProxy},
        {{kNetworkRelayFromClient, 1, 2, 3, 4, 5, 6}, kProxy},
        {{kNetworkRelayFromClient, 1, 2, 3, 4, 5, 6, ID_TIMESTAMP, 0, 0}, kProxy},
        {{kNetworkRelayFromClient, 1, 2, 3, 4, 5, 6, kNetworkConnectionRequest, 0}, kProxy},
        {{kNetworkRelayFromClient, 1, 2, 3, 4, 5, 6, kNetworkStateUpdate, 0x80}, kProxy},
        {{kNetworkRelayService, 0, 0, 0, 1, 0}, kProxy},
        {{kNetworkStateUpdate}, kClientA},
        {{ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1, kNetworkStateUpdate}, kClientA},
        {{kNetworkStateUpdate, 0x80}, kClientA},
        {{ID_NAT_TARGET_NOT_CONNECTED, 1, 2}, kServer},
        {{ID_NAT_CONNECTION_TO_TARGET_LOST}, kServer},
        {{ID_NAT_PUNCHTHROUGH_FAILED}, kServer},
        {{ID_NAT_PUNCHTHROUGH_SUCCEEDED}, kServer},
    };
    LogCapture log;
    for (const auto& [bytes, from] : cases)
        fixture.peer->QueueIncoming(bytes, from);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.session.GetStatistics().malformedMessages, cases.size());
    EXPECT_EQ(log.Count(), cases.size());
    EXPECT_TRUE(fixture.messages.empty());
    EXPECT_EQ(fixture.session.GetConnectionCount(), 0);
    EXPECT_EQ(fixture.session.GetRelayPort(), 0);
}

// The same bytes are sent twice and only the sender differs. From a stranger they are refused,
// since otherwise anybody could make a connection attempt fail; from the facilitator they reach
// the scripts as 69.
TEST(NetworkDispatch, NATReportsAboutATargetAreBelievedFromTheFacilitatorOnly)
{
    RecordingSession fixture;
    fixture.session.SetFacilitatorAddress(kServer);
    const std::vector<std::uint8_t> notConnected = Bytes([](BitStream& s) {
        s.Write(std::uint8_t(ID_NAT_TARGET_NOT_CONNECTED));
        s.Write(NetworkGUID(4242));
    });
    LogCapture log;
    fixture.peer->QueueIncoming(notConnected, kStranger);
    fixture.peer->QueueIncoming(notConnected, kServer);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.session.GetStatistics().refusedMessages, 1u);
    EXPECT_EQ(fixture.messages, std::vector<std::string>{"OnFailedToConnect(69)"});
    EXPECT_TRUE(log.Contains("NAT target 4242 not connected to NAT facilitator " + kServer.ToString()));
}

TEST(NetworkDispatch, LosingAMovedFacilitatorIsExpectedAndALostFacilitatorIsDialledAgain)
{
    const SystemAddress kNewFacilitator(0x0F00000Fu, 50005);
    RecordingSession fixture;
    fixture.session.SetFacilitatorAddress(kServer);
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    // Makes the peer report an open connection to the old facilitator, so that ChangeFacilitator
    // has something to close.
    fixture.peer->connected.push_back(kServer);
    fixture.peer->ClearRecording();
    fixture.session.ChangeFacilitator(kNewFacilitator);
    EXPECT_TRUE(fixture.Called("CloseConnection(" + kServer.ToString()));
    EXPECT_TRUE(fixture.Called("Connect(" + kNewFacilitator.ToString(false)));
    // Needed for the last check: the Connect call made by ChangeFacilitator would otherwise still
    // be recorded and would pass for the new dialling after the loss.
    fixture.peer->ClearRecording();
    LogCapture log;
    fixture.peer->QueueIncoming({ID_CONNECTION_LOST}, kServer);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(log.Count(), 0u) << "the old facilitator's loss is expected";
    fixture.peer->QueueIncoming({ID_CONNECTION_LOST}, kNewFacilitator);
    fixture.session.NetworkUpdate();
    EXPECT_TRUE(fixture.Called("Connect(" + kNewFacilitator.ToString(false)));
    // Just the message from starting the server: losing a facilitator, old or new, is not passed
    // on to the scripts.
    EXPECT_EQ(fixture.messages, std::vector<std::string>{"OnServerInitialized(0)"});
}

TEST(NetworkDispatch, DisconnectionsReachTheScriptsOfServerAndClient)
{
    RecordingSession server;
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    server.peer->QueueIncoming(ConnectionRequest(), kClientA);
    server.peer->QueueIncoming(ConnectionRequest(), kClientB);
    server.session.NetworkUpdate();
    LogCapture log;
    server.peer->QueueIncoming({ID_CONNECTION_LOST}, kClientA);
    server.peer->QueueIncoming({ID_DISCONNECTION_NOTIFICATION}, kStranger);
    server.session.NetworkUpdate();
    // The stranger's packet was handled after kClientA's, so the last message being player 1's
    // shows that an unknown sender leads to a log entry but to no script message.
    EXPECT_EQ(server.messages.back(), "OnPlayerDisconnected(1)");
    EXPECT_EQ(server.session.GetConnectionIDs(), std::vector<int>{2});
    EXPECT_TRUE(log.Contains("A client which was not in the connected player list disconnected."));
    // The freed scope index goes to the next player.
    server.peer->QueueIncoming(ConnectionRequest(), kClientA);
    server.session.NetworkUpdate();
    // The player number moves on to 3 while scope index 0, freed by player 1, is used again.
    EXPECT_EQ(server.session.FindPlayer(3)->scopeIndex, 0);

    RecordingSession client;
    ASSERT_EQ(client.session.Connect("10.0.0.10", 7000, 0, ""), kNetworkNoError);
    client.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, kServer);
    // Acceptance, reply and loss are handled in one update, in this order. As the client was fully
    // connected by then, the loss is reported as a disconnection and not as a failed attempt.
    client.peer->QueueIncoming(PlayerIDReply(3, 50, 2, {1, 2}), kServer);
    client.peer->QueueIncoming({ID_CONNECTION_LOST}, kServer);
    client.session.NetworkUpdate();
    EXPECT_EQ(client.messages, (std::vector<std::string>{"OnConnectedToServer", "OnDisconnectedFromServer(20)"}));
    EXPECT_EQ(client.session.GetPeerType(), kNetworkDisconnected);
    EXPECT_EQ(client.session.GetConnectionCount(), 0);
}

TEST(NetworkDispatch, StateIsSentAtTheSendRateOnlyWhenThereArePlayers)
{
    RecordingSession fixture;
    double now = 100.0;
    fixture.session.SetClock([&] { return now; });
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    RecordingView view(fixture.session);
    view.AddToManager(fixture.session);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(view.sentToOthers, 0) << "no player";

    fixture.peer->QueueIncoming(ConnectionRequest(), kClientA);
    fixture.session.NetworkUpdate();
    // The clock has not moved since the update without players. That update must therefore not
    // have used up the send interval, or the new player would have to wait for the first state.
    EXPECT_EQ(view.sentToOthers, 1);
    now += 0.05;
    fixture.session.NetworkUpdate();
    EXPECT_EQ(view.sentToOthers, 1) << "a fifteenth of a second has not passed";
    // At 15 sends a second the interval is about 0.067 seconds: 0.05 after the last send is too
    // early, 0.10 is enough.
    now += 0.05;
    fixture.session.NetworkUpdate();
    EXPECT_EQ(view.sentToOthers, 2);

    fixture.session.SetSendRate(0.0f);
    now += 1000.0;
    fixture.session.NetworkUpdate();
    EXPECT_EQ(view.sentToOthers, 2) << "a send rate of 0 sends nothing";
}

// The pings start at 10. At 15.99 the elapsed 5.99 seconds still count as 5 whole ones, which is
// within the limit; at 16.0 they are 6 and the attempt fails. The update at 30 shows that it fails
// only once.
TEST(NetworkDispatch, InternalPingsWithoutAnswerFailOnceAfterFiveWholeSeconds)
{
    RecordingSession fixture;
    double now = 10.0;
    fixture.session.SetClock([&] { return now; });
    EXPECT_EQ(fixture.session.ConnectToAddresses({}, 7000, 0, ""), kNetworkEmptyAddressList);
    // The empty entry in the middle must not keep the address behind it from being pinged. An
    // entirely empty list, in the call above, is turned down with its own error instead.
    ASSERT_EQ(fixture.session.ConnectToAddresses({"10.0.0.1", "", "10.0.0.2"}, 7000, 0, "pw"), kNetworkNoError);
    EXPECT_TRUE(fixture.Called("PingHost(10.0.0.1, 7000)"));
    EXPECT_TRUE(fixture.Called("PingHost(10.0.0.2, 7000)"));
    for (const double t : {12.0, 15.9, 15.99})
    {
        now = t;
        fixture.session.NetworkUpdate();
    }
    EXPECT_TRUE(fixture.messages.empty());
    now = 16.0;
    fixture.session.NetworkUpdate();
    now = 30.0;
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.messages, std::vector<std::string>{"OnFailedToConnect(-5)"});
}
} // namespace
