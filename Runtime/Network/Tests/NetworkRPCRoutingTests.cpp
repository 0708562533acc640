/*
 * Tests where a session sends RPCs, which calls a server buffers for later players, and how they
 * are removed or capped. Most tests drive one session over a recording peer: packets are queued
 * with a sender address, NetworkUpdate handles them, and the recorded sends, buffer, statistics
 * and log are checked. On a server the first accepted address becomes player 1 and the next player
 * 2, while player 0 is the server itself. Recordings are cleared after connection so that its
 * traffic does not count. The last test runs three real sessions over loopback.
 */
#include "Runtime/Network/Tests/NetworkTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using NetworkTest::Bytes;
using NetworkTest::ConnectionRequest;
using NetworkTest::Message;
using NetworkTest::RecordingSession;

const SystemAddress kRoutedClientA(0x0B00000Bu, 7001);
const SystemAddress kRoutedClientB(0x0C00000Cu, 7002);
const SystemAddress kRoutingServer(0x0A00000Au, 7000);

BitStream Parameters(std::int32_t value)
{
    BitStream parameters;
    parameters.Write(value);
    return parameters;
}

// The targets of the recorded RPC sends, in order.
std::vector<SystemAddress> RPCTargets(const RecordingKitPeer& peer)
{
    std::vector<SystemAddress> targets;
    // Compares the start of the operation name, so control messages sent by the session are left
    // out and tests may have both in one recording.
    for (const RecordingKitPeer::SentMessage& sent : peer.sent)
        if (sent.operation.rfind("RPC", 0) == 0)
            targets.push_back(sent.target);
    return targets;
}

TEST(NetworkRPCRouting, ABufferedCallReachesALaterPlayerBeforeTheServerHearsOfIt)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    fixture.peer->QueueIncoming(ConnectionRequest(), kRoutedClientA);
    fixture.session.NetworkUpdate();
    fixture.peer->ClearRecording();

    // Player 1 stops getting group 3. The call below is therefore sent to nobody at present, yet
    // must still be buffered for those who join later.
    fixture.session.SetSendingEnabled(1, 3, false);
    fixture.session.SendRPC("Spawn", kRPCAll | kRPCBuffered, Parameters(5), NetworkViewID::Allocated(2), 3);
    EXPECT_TRUE(RPCTargets(*fixture.peer).empty()) << "player 1 does not receive group 3";
    ASSERT_EQ(fixture.session.GetRPCBuffer().size(), 1u);
    // Player 0 marks a call made by the server itself.
    EXPECT_EQ(fixture.session.GetRPCBuffer()[0].player, 0);

    std::size_t sentWhenHeard = 0;
    // Replaces the fixture's sink, so it has to record the message itself. Counting the sends
    // inside the callback captures the order of events: a replay made after the notification would
    // give 0 here, not 1.
    fixture.session.SetMessageSink([&](const char* message, std::optional<int> argument) {
        fixture.messages.push_back(Message(message, argument));
        sentWhenHeard = RPCTargets(*fixture.peer).size();
    });
    fixture.peer->QueueIncoming(ConnectionRequest(), kRoutedClientB);
    fixture.session.NetworkUpdate();
    EXPECT_EQ(fixture.messages.back(), "OnPlayerConnected(2)");
    EXPECT_EQ(sentWhenHeard, 1u) << "the buffered call went out first";
    EXPECT_EQ(RPCTargets(*fixture.peer), std::vector<SystemAddress>{kRoutedClientB});

    // New players get buffered calls whatever their sending groups; the replay is not filtered.
    fixture.session.SetSendingEnabled(2, 3, false);
    fixture.peer->ClearRecording();
    fixture.session.SendBufferedRPCs(*fixture.session.FindPlayer(2));
    // The recording was cleared, so this one target comes from the second replay, made while group
    // 3 is disabled for player 2.
    EXPECT_EQ(RPCTargets(*fixture.peer), std::vector<SystemAddress>{kRoutedClientB});
}

// Relays calls from player 1 with player 2 as the one other client. The sender is not among the
// targets even for kRPCAll, as it made the call.
TEST(NetworkRPCRouting, TheServerPassesCallsOnAsTheirModeAsks)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    fixture.peer->QueueIncoming(ConnectionRequest(), kRoutedClientA);
    fixture.peer->QueueIncoming(ConnectionRequest(), kRoutedClientB);
    fixture.session.NetworkUpdate();
    struct Case
    {
        int mode;
        std::vector<SystemAddress> targets;
        // The buffer is not emptied between cases, so this is a running total: 1 after the first
        // buffered mode and 2 after the second. Reordering the cases changes the expected values.
        std::size_t buffered;
    };
    const Case cases[] = {
        {kRPCServer, {}, 0},
        {kRPCOthers, {kRoutedClientB}, 0},
        {kRPCAll, {kRoutedClientB}, 0},
        {kRPCAll | kRPCBuffered, {kRoutedClientB}, 1},
        {kRPCServer | kRPCBuffered, {}, 2},
    };
    for (const Case& c : cases)
    {
        fixture.peer->ClearRecording();
        // The sender is known by its address, from which the session finds the player that a
        // buffered call belongs to.
        fixture.session.RelayRPC("Move", c.mode, NetworkViewID::Allocated(60), 0, 1234, kRoutedClientA, Parameters(1));
        EXPECT_EQ(RPCTargets(*fixture.peer), c.targets) << c.mode;
        EXPECT_EQ(fixture.session.GetRPCBuffer().size(), c.buffered) << c.mode;
    }
    // A relayed call is stored under the player who made it, not under the server that buffers it.
    // Removal by player depends on this.
    EXPECT_EQ(fixture.session.GetRPCBuffer().back().player, 1);

    fixture.peer->ClearRecording();
    fixture.session.RelayRPCToPlayer("Whisper", Parameters(2), 2);
    EXPECT_EQ(RPCTargets(*fixture.peer), std::vector<SystemAddress>{kRoutedClientB});
    LogCapture log;
    // The failure must be logged even at debug level 0.
    fixture.session.SetDebugLevel(0);
    fixture.session.RelayRPCToPlayer("Whisper", Parameters(2), 9);
    EXPECT_TRUE(log.Contains("Couldn't relay RPC call 'Whisper' because the player 9 is not connected"));
}

TEST(NetworkRPCRouting, RemovingBufferedCallsMatchesPlayerViewAndGroup)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    fixture.peer->QueueIncoming(ConnectionRequest(), kRoutedClientA);
    fixture.session.NetworkUpdate();
    fixture.session.AddRPCToBuffer("A", 0, NetworkViewID::Allocated(1), 0, Parameters(1));
    fixture.session.AddRPCToBuffer("B", 1, NetworkViewID::Allocated(60), 1, Parameters(2));
    fixture.session.AddRPCToBuffer("C", 1, NetworkViewID::Allocated(61), 2, Parameters(3));
    fixture.session.AddRPCToBuffer("D", 0, NetworkViewID::Allocated(1), 2, Parameters(4));

    // The unassigned view ID matches every view, and the last argument is a mask with one bit per
    // group. Player 1 with group 2 takes out C; D shares the group but belongs to player 0, so
    // three calls stay.
    fixture.session.RemoveRPCs(1, NetworkViewID(), 1u << 2);
    ASSERT_EQ(fixture.session.GetRPCBuffer().size(), 3u);
    // Player -1 matches every player. View 1 holds A and D, which leaves B.
    fixture.session.RemoveRPCs(-1, NetworkViewID::Allocated(1), ~0u);
    ASSERT_EQ(fixture.session.GetRPCBuffer().size(), 1u);
    EXPECT_EQ(fixture.session.GetRPCBuffer()[0].name, "B");

    // A player's request names another player: only its own calls go.
    fixture.session.AddRPCToBuffer("E", 0, NetworkViewID(), 0, Parameters(5));
    // Layout of a removal request: message byte, 32-bit player, view ID, then group mask. It names
    // player 0, while the address it is sent from belongs to player 1.
    const std::vector<std::uint8_t> request = Bytes([](BitStream& s) {
        s.Write(std::uint8_t(kNetworkRemoveRPCs));
        s.Write(std::int32_t(0));
        NetworkViewID().Write(s);
        s.Write(~0u);
    });
    LogCapture log;
    // The first request removes B, which is player 1's own, and is counted as refused for reaching
    // towards E. The second comes from an address that is no player.
    fixture.peer->QueueIncoming(request, kRoutedClientA);
    fixture.peer->QueueIncoming(request, kRoutedClientB);
    // Two bytes follow the message byte, too few for the 32-bit player, so this one counts as
    // malformed and removes nothing.
    fixture.peer->QueueIncoming({kNetworkRemoveRPCs, 0, 0}, kRoutedClientA);
    fixture.session.NetworkUpdate();
    ASSERT_EQ(fixture.session.GetRPCBuffer().size(), 1u);
    EXPECT_EQ(fixture.session.GetRPCBuffer()[0].name, "E");
    EXPECT_EQ(fixture.session.GetStatistics().refusedMessages, 2u) << "another player's calls; no player";
    EXPECT_EQ(fixture.session.GetStatistics().malformedMessages, 1u);

    fixture.session.SetDebugLevel(1);
    fixture.session.RemoveRPCs(-1, NetworkViewID(), ~0u);
    EXPECT_TRUE(fixture.session.GetRPCBuffer().empty());
}

// A client sends a removal request to its server instead of editing a buffer of its own. The
// recording is not cleared before the RPC, and the single expected target shows that the request
// is not mistaken for one.
TEST(NetworkRPCRouting, AClientsRemovalOnlyAsksTheServer)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.Connect("10.0.0.10", 7000, 0, ""), kNetworkNoError);
    // The acceptance and the player ID reply are both needed before the session acts as a
    // connected client.
    fixture.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, kRoutingServer);
    fixture.peer->QueueIncoming(NetworkTest::PlayerIDReply(3, 50, 1, {1}), kRoutingServer);
    fixture.session.NetworkUpdate();
    fixture.peer->ClearRecording();
    fixture.session.RemoveRPCs(-1, NetworkViewID(), ~0u);
    ASSERT_EQ(fixture.peer->sent.size(), 1u);
    EXPECT_EQ(fixture.peer->sent[0].target, kRoutingServer);
    EXPECT_EQ(fixture.peer->sent[0].bytes[0], kNetworkRemoveRPCs);

    fixture.session.SendRPC("Fire", kRPCOthers, Parameters(3), NetworkViewID(), 0);
    EXPECT_EQ(RPCTargets(*fixture.peer), std::vector<SystemAddress>{kRoutingServer}) << "a client talks to its server";
}

// With a proxy in use the client exchanges packets with the proxy's address, although Connect was
// given the server's.
TEST(NetworkRPCRouting, AProxiedClientSendsItsCallsInAnEnvelopeAndDropsDisabledGroups)
{
    const SystemAddress proxy(0x0D00000Du, 10746);
    RecordingSession fixture;
    fixture.session.SetUseProxy(true);
    fixture.session.SetProxyAddress(proxy);
    ASSERT_EQ(fixture.session.Connect("10.0.0.10", 7000, 0, ""), kNetworkNoError);
    // The replies must come from the proxy, since that is the peer the client is really connected
    // to.
    fixture.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, proxy);
    fixture.peer->QueueIncoming(NetworkTest::PlayerIDReply(3, 50, 1, {1}), proxy);
    fixture.session.NetworkUpdate();
    ASSERT_EQ(fixture.session.GetPeerType(), kNetworkClient);
    fixture.peer->ClearRecording();
    fixture.session.SendRPC("Fire", kRPCOthers, Parameters(3), NetworkViewID(), 4);
    ASSERT_EQ(fixture.peer->sent.size(), 1u);
    EXPECT_EQ(fixture.peer->sent[0].target, proxy);
    // The first byte is the relay message, not an RPC, so the proxy can tell that the contents are
    // meant for the server.
    EXPECT_EQ(fixture.peer->sent[0].bytes[0], kNetworkRelayToServer);

    // Player 0 stands for the server here, so group 4 is now closed towards it. The send count
    // stays at 1 and the call is counted as unsent.
    fixture.session.SetSendingEnabled(0, 4, false);
    LogCapture log;
    fixture.session.SendRPC("Fire", kRPCOthers, Parameters(3), NetworkViewID(), 4);
    EXPECT_EQ(fixture.peer->sent.size(), 1u) << "nothing raw to the proxy";
    EXPECT_EQ(fixture.session.GetStatistics().unsentRPCs, 1u);
    EXPECT_TRUE(log.Contains("the group is disabled for the server"));
}

TEST(NetworkRPCRouting, GroupsAreKeptModuloThirtyTwoAndPerPlayer)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    // Group 33 wraps to 33 % 32 = 1, so bit 1 is cleared: the mask goes from 0xFFFFFFFF to
    // 0xFFFFFFFD and group 0 is untouched.
    fixture.session.SetSendingGlobal(33, false);
    EXPECT_FALSE(fixture.session.IsSendingGroupEnabled(1));
    EXPECT_TRUE(fixture.session.IsSendingGroupEnabled(0));
    EXPECT_EQ(fixture.session.GetGlobalSendingGroups(), ~0u & ~2u);

    LogCapture log;
    // Nobody has connected yet, so player 4 does not exist. Both setters log the failure and
    // change nothing for the player who joins below.
    fixture.session.SetReceivingEnabled(4, 1, false);
    fixture.session.SetSendingEnabled(4, 1, false);
    EXPECT_TRUE(log.Contains("SetReceivingEnabled failed because the player is not connected."));
    EXPECT_TRUE(log.Contains("SetSendingEnabled failed because the player is not connected."));
    fixture.peer->QueueIncoming(ConnectionRequest(), kRoutedClientA);
    fixture.session.NetworkUpdate();
    fixture.session.SetReceivingEnabled(1, 7, false);
    EXPECT_FALSE(fixture.session.IsReceivingEnabled(kRoutedClientA, 7));
    EXPECT_TRUE(fixture.session.IsReceivingEnabled(kRoutedClientA, 6));
    // An address that belongs to no player is reported as disabled, not as enabled by default.
    EXPECT_FALSE(fixture.session.IsSendingEnabled(kRoutedClientB, 0));
}

// Buffered calls are replayed to later players, so without a limit one client could make the
// server's memory and each later join grow without end.
TEST(NetworkRPCRouting, AFloodOfBufferedCallsFromOnePlayerIsCapped)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    fixture.peer->QueueIncoming(ConnectionRequest(), kRoutedClientA);
    fixture.session.NetworkUpdate();
    LogCapture log;
    // Five calls go past the limit. Each of them adds one to the statistic and writes one log
    // line.
    for (int i = 0; i < NetworkSession::kMaximumBufferedRPCsPerPlayer + 5; ++i)
        fixture.session.RelayRPC("Spam", kRPCServer | kRPCBuffered, NetworkViewID(), 0, 0, kRoutedClientA, Parameters(i));
    // The server's own call is not held back by a client's full quota, hence the expected size of
    // the limit plus one.
    fixture.session.SendRPC("Own", kRPCAll | kRPCBuffered, Parameters(0), NetworkViewID(), 0);
    EXPECT_EQ(fixture.session.GetRPCBuffer().size(), std::size_t(NetworkSession::kMaximumBufferedRPCsPerPlayer) + 1);
    EXPECT_EQ(fixture.session.GetStatistics().unbufferedRPCs, 5u);
    EXPECT_EQ(log.CountContaining("was sent but not buffered"), 5);
    // Buffered calls belong to the running session and are dropped when it ends.
    fixture.session.Disconnect(0, true);
    EXPECT_TRUE(fixture.session.GetRPCBuffer().empty());
}

TEST(NetworkRPCRouting, OtherPlayersBufferedCallsAreCappedInBytesPerPlayerAndAllTogether)
{
    RecordingSession fixture;
    ASSERT_EQ(fixture.session.InitializeServer(16, 0, false), kNetworkNoError);
    // Gives each player a distinct address. Requests are queued in index order, so address(i) is
    // player i + 1.
    const auto address = [](int index) { return SystemAddress(0x0B000001u + std::uint32_t(index), 7001); };
    const int players = 12;
    for (int i = 0; i < players; ++i)
        fixture.peer->QueueIncoming(ConnectionRequest(), address(i));
    fixture.session.NetworkUpdate();
    ASSERT_EQ(fixture.session.GetConnectionCount(), players);

    // Calls of 3 MiB, three from each player: two fit a player's 8 MiB, and 21 fit the 64 MiB of
    // all others, so the eleventh player buffers one and the twelfth none.
    const std::vector<std::uint8_t> bytes(std::size_t(3) << 20, 0x42);
    BitStream big;
    big.WriteBytes(bytes.data(), bytes.size());
    LogCapture log;
    for (int i = 0; i < players; ++i)
        for (int call = 0; call < 3; ++call)
            fixture.session.RelayRPC("Big", kRPCServer | kRPCBuffered, NetworkViewID(), 0, 0, address(i), big);
    // Indexed by player number, with slot 0 for the server. The at() below throws if a call is
    // stored under a player outside 0 to 12.
    std::vector<int> held(players + 1, 0);
    for (const BufferedRPC& entry : fixture.session.GetRPCBuffer())
        ++held.at(std::size_t(entry.player));
    EXPECT_EQ(held, (std::vector<int>{0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0}));
    // 12 players made 36 calls, of which 21 are held, so 15 were not buffered.
    EXPECT_EQ(fixture.session.GetStatistics().unbufferedRPCs, 15u);
    EXPECT_EQ(log.CountContaining("was sent but not buffered: too many bytes."), 15);

    // Removed calls give their room back.
    fixture.session.RemoveRPCs(1, NetworkViewID(), ~0u);
    // Player 1 gave back 6 MiB, leaving 19 calls or 57 MiB. The twelfth player's call, which did
    // not fit before, now makes 60 MiB and 20 calls.
    fixture.session.RelayRPC("Big", kRPCServer | kRPCBuffered, NetworkViewID(), 0, 0, address(11), big);
    ASSERT_EQ(fixture.session.GetRPCBuffer().size(), 20u);
    EXPECT_EQ(fixture.session.GetRPCBuffer().back().player, 12);
}

// Uses real sockets, so nothing here is recorded: what each peer's handler received is the
// evidence.
TEST(NetworkRPCRouting, OnLoopbackAClientsCallReachesTheOtherClientThroughTheServer)
{
    struct Peer
    {
        NetworkSession session;
        std::vector<std::int32_t> received;
        std::vector<std::string> messages;
    };
    Peer server, first, second;
    for (Peer* peer : {&server, &first, &second})
    {
        peer->session.SetBindAddress("127.0.0.1");
        peer->session.SetMessageSink([peer](const char* message, std::optional<int> argument) {
            peer->messages.push_back(Message(message, argument));
        });
        // The same handler serves all three peers. It notes the value and then offers the call for
        // relaying, which on the server is what forwards and buffers it.
        peer->session.RegisterRPC("Say", [peer](RPCParameters* call) {
            // The length is given in bits and rounded up to whole bytes: the two integers take 64
            // bits, so 8 bytes.
            BitStream arguments(call->input, (call->numberOfBitsOfData + 7) / 8, false);
            std::int32_t mode = 0, value = 0;
            arguments.Read(mode);
            arguments.Read(value);
            peer->received.push_back(value);
            // The mode travels as the first parameter because the relay needs it. The call is
            // relayed from a fresh stream over the whole input, as the one above has already been
            // read from.
            peer->session.RelayRPC("Say", mode, NetworkViewID(), 0, call->remoteTimestamp, call->sender,
                                   BitStream(call->input, (call->numberOfBitsOfData + 7) / 8, true));
        });
    }
    // The three sessions share this thread, so all of them are updated on every poll; a peer that
    // was left out would not answer the others.
    const auto runUntil = [&](const std::function<bool()>& done) {
        return KitTest::WaitUntil([&] {
            for (Peer* peer : {&server, &first, &second})
                peer->session.NetworkUpdate();
            return done();
        });
    };
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    // The server was started with port 0, so the port it really got has to be read back for the
    // clients.
    const int port = server.session.GetLocalPort();
    ASSERT_EQ(first.session.Connect("127.0.0.1", port, 0, ""), kNetworkNoError);
    // The client must have heard that it is connected before it sends its call.
    ASSERT_TRUE(runUntil([&] { return !first.messages.empty(); }));

    BitStream call;
    // Must match the mode passed to SendRPC below, since the handler reads this copy when it
    // relays.
    call.Write(std::int32_t(kRPCAll | kRPCBuffered));
    call.Write(std::int32_t(17));
    first.session.SendRPC("Say", kRPCAll | kRPCBuffered, call, NetworkViewID(), 0);
    ASSERT_TRUE(runUntil([&] { return !server.received.empty(); }));
    // The server's handler relayed the call with the buffered mode, and that put it here.
    ASSERT_EQ(server.session.GetRPCBuffer().size(), 1u);

    // A later player gets the buffered call.
    ASSERT_EQ(second.session.Connect("127.0.0.1", port, 0, ""), kNetworkNoError);
    // The second client joined after the call was made, so the value can reach it through the
    // buffer alone.
    ASSERT_TRUE(runUntil([&] { return !second.received.empty(); }));
    EXPECT_EQ(second.received, std::vector<std::int32_t>{17});
    EXPECT_TRUE(first.received.empty()) << "the caller is not sent its own call back";
}
} // namespace
