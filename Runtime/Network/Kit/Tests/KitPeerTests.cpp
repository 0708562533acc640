/*
 * Drives real peers over loopback sockets, from start-up and handshake through messages, time
 * stamps, remote calls and plugins to loss and shutdown. Most tests start peers on free ports,
 * join them with ConnectPair and then poll for a message identifier, because results arrive
 * asynchronously. Where a regular peer would not send the wanted bytes, a test uses RawTransport
 * or a plain UDP socket and then checks the server's drop counters or the reason for the
 * disconnect. Steps that later ones depend on are ASSERTs, so a failed wait ends the test instead
 * of causing follow-up failures.
 */
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/KitPeer.h"
#include "Runtime/Network/Kit/KitWire.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace KitTest;

namespace
{
// Works only while the peer is active: after Shutdown its port reads as the unassigned one, so a
// test that needs the address later must save it first.
SystemAddress AddressOf(const KitPeerInterface& peer)
{
    return LoopbackAddress(PortOf(peer));
}

std::vector<std::uint8_t> Message(std::initializer_list<std::uint8_t> bytes)
{
    return std::vector<std::uint8_t>(bytes);
}

// The first byte of the buffer is the identifier that the receiving test waits for. All messages
// sent here use ordering channel 0, so with the default reliability two of them to the same peer
// arrive in the order sent.
bool SendBytes(KitPeerInterface& peer, const std::vector<std::uint8_t>& bytes, const SystemAddress& to,
               PacketReliability reliability = RELIABLE_ORDERED, bool broadcast = false)
{
    return peer.Send(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), HIGH_PRIORITY, reliability, 0, to,
                     broadcast);
}

TEST(KitPeer, StartupFailsWhenThePortIsTaken)
{
    auto first = StartLoopbackPeer();
    ASSERT_NE(first, nullptr);
    KitPeer second;
    // Reusing the exact port the first peer was given makes the bind collide; a fixed number could
    // be free or taken by chance.
    SocketDescriptor same(PortOf(*first), "127.0.0.1");
    EXPECT_FALSE(second.Startup(4, 1, &same, 1, -99999));
    EXPECT_FALSE(second.IsActive());
    SocketDescriptor any(0, "127.0.0.1");
    EXPECT_FALSE(first->Startup(4, 1, &any, 1, -99999)) << "already active";
    // The failed attempt above must leave the object reusable, so the same instance now starts on
    // a port the system picks.
    EXPECT_TRUE(second.Startup(4, 1, &any, 1, -99999));
    EXPECT_NE(PortOf(second), PortOf(*first));
}

TEST(KitPeer, APeerStartsAgainAfterShutdownWithNothingLeftOver)
{
    auto server = StartLoopbackPeer();
    auto client = StartLoopbackPeer();
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(ConnectPair(*server, *client));
    ASSERT_TRUE(SendBytes(*server, Message({130}), AddressOf(*client)));
    // Waits on the counter instead of calling Receive, so the message has reached the client but
    // is still queued when Shutdown runs.
    ASSERT_TRUE(WaitUntil([&] { return client->GetStatistics().messagesReceived == 1; }));
    client->Shutdown(200, 0, LOW_PRIORITY);
    EXPECT_EQ(client->Receive(), nullptr) << "the unread message went with the session";
    EXPECT_EQ(PortOf(*client), UNASSIGNED_SYSTEM_ADDRESS.port);

    SocketDescriptor descriptor(0, "127.0.0.1");
    ASSERT_TRUE(client->Startup(4, 1, &descriptor, 1, -99999));
    // The server still holds the notice of the old session. Waiting for it proves that Shutdown
    // sent one and that the server has let go of the old connection before the new one is made.
    ASSERT_TRUE(WaitForID(*server, ID_DISCONNECTION_NOTIFICATION));
    EXPECT_TRUE(ConnectPair(*server, *client));
}

TEST(KitPeer, ConnectReportsBothSidesWithAddressesAndIdentities)
{
    auto server = StartLoopbackPeer();
    auto client = StartLoopbackPeer();
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(ConnectPair(*server, *client));
    const SystemAddress serverAddress = AddressOf(*server);
    const SystemAddress clientAddress = AddressOf(*client);

    EXPECT_TRUE(client->IsConnected(serverAddress));
    EXPECT_TRUE(server->IsConnected(clientAddress));
    EXPECT_EQ(server->NumberOfConnections(), 1);
    EXPECT_EQ(server->MaximumNumberOfPeers(), 8);
    // Asking a peer about the unassigned address yields its own identity, so each side's record of
    // the other can be compared with what the other says of itself.
    EXPECT_EQ(client->GetGuidFromSystemAddress(serverAddress), server->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
    EXPECT_EQ(server->GetGuidFromSystemAddress(clientAddress), client->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
    // The external ID is a peer's own address as the given remote side sees it. On loopback
    // nothing translates addresses, so it must equal the address the peer is bound to.
    EXPECT_EQ(client->GetExternalID(serverAddress), clientAddress);
    EXPECT_EQ(server->GetExternalID(clientAddress), serverAddress);
    EXPECT_EQ(server->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS), serverAddress);
    EXPECT_GE(client->GetLastPing(serverAddress), 0);
    // Port 1 stands for an address without a connection: the ping is then -1 and the identity the
    // unassigned one, not an error.
    EXPECT_EQ(client->GetLastPing(LoopbackAddress(1)), -1);
    EXPECT_EQ(client->GetGuidFromSystemAddress(LoopbackAddress(1)), UNASSIGNED_NETWORK_GUID);
    EXPECT_FALSE(client->Connect("127.0.0.1", PortOf(*server), nullptr, 0, 12, 500)) << "already connected";
}

TEST(KitPeer, PasswordsDecideAcceptance)
{
    struct Case
    {
        const char* name;
        const char* serverPassword;
        const char* clientPassword;
        std::uint8_t expected;
    };
    // The wrong password differs from the right one in its last letter only, so a comparison that
    // stops early would show up. The last case fixes that a server without a password refuses a
    // client that offers one.
    const Case cases[] = {
        {"matching", "open sesame", "open sesame", ID_CONNECTION_REQUEST_ACCEPTED},
        {"wrong", "open sesame", "open sesamf", ID_INVALID_PASSWORD},
        {"missing", "open sesame", nullptr, ID_INVALID_PASSWORD},
        {"none needed", nullptr, nullptr, ID_CONNECTION_REQUEST_ACCEPTED},
        {"unexpected", nullptr, "extra", ID_INVALID_PASSWORD},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto server = StartLoopbackPeer();
        auto client = StartLoopbackPeer();
        ASSERT_TRUE(server && client);
        const int serverLength = c.serverPassword != nullptr ? int(std::strlen(c.serverPassword)) : 0;
        server->SetIncomingPassword(c.serverPassword, serverLength);
        // Starts at -1 so that the check also fails if the call leaves the length untouched.
        // Passing no buffer asks for the length alone.
        int length = -1;
        server->GetIncomingPassword(nullptr, &length);
        EXPECT_EQ(length, serverLength);
        const int clientLength = c.clientPassword != nullptr ? int(std::strlen(c.clientPassword)) : 0;
        ASSERT_TRUE(client->Connect("127.0.0.1", PortOf(*server), c.clientPassword, clientLength, 12, 500));
        Received outcome;
        std::vector<Received> others;
        ASSERT_TRUE(WaitForID(*client, c.expected, &outcome, &others));
        // The verdict must be the first thing the client hears; a refused client must not see an
        // acceptance beforehand.
        EXPECT_TRUE(others.empty());
        EXPECT_EQ(outcome.from, AddressOf(*server));
        EXPECT_EQ(client->IsConnected(AddressOf(*server)), c.expected == ID_CONNECTION_REQUEST_ACCEPTED);
    }
}

TEST(KitPeer, IncomingConnectionsStopAtTheMaximum)
{
    // Eight connections are allowed in total but only one incoming, so the second client is turned
    // away by the incoming limit while seven slots are still free.
    auto server = StartLoopbackPeer(8, 1);
    auto first = StartLoopbackPeer();
    auto second = StartLoopbackPeer();
    ASSERT_TRUE(server && first && second);
    ASSERT_TRUE(ConnectPair(*server, *first));
    ASSERT_TRUE(second->Connect("127.0.0.1", PortOf(*server), nullptr, 0, 12, 500));
    EXPECT_TRUE(WaitForID(*second, ID_NO_FREE_INCOMING_CONNECTIONS));
    EXPECT_EQ(server->NumberOfConnections(), 1);
    EXPECT_EQ(server->GetMaximumIncomingConnections(), 1);
}

TEST(KitPeer, ConnectingToNobodyFailsAfterTheAttempts)
{
    std::uint16_t silentPort = 0;
    // The bound socket keeps the port occupied and never replies, so no other program can answer
    // the attempts by accident.
    const int silent = OpenSilentSocket(silentPort);
    auto client = StartLoopbackPeer();
    ASSERT_NE(client, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // Four attempts 100 ms apart take about 400 ms. The lower bound of 350 ms below leaves some
    // slack for timers yet still fails if an attempt is skipped, as three would end near 300 ms.
    ASSERT_TRUE(client->Connect("127.0.0.1", silentPort, nullptr, 0, 4, 100));
    EXPECT_FALSE(client->Connect("127.0.0.1", silentPort, nullptr, 0, 4, 100)) << "attempt already running";
    Received failed;
    ASSERT_TRUE(WaitForID(*client, ID_CONNECTION_ATTEMPT_FAILED, &failed));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(350));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    EXPECT_EQ(failed.from, LoopbackAddress(silentPort));
    close(silent);

    // A name that cannot be resolved fails in the call itself, without a later failure message.
    EXPECT_FALSE(client->Connect("not a host name!", 1000, nullptr, 0, 1, 100));
    KitPeer inactive;
    EXPECT_FALSE(inactive.Connect("127.0.0.1", silentPort, nullptr, 0, 1, 100));
}

TEST(KitPeer, UnconnectedPingsAreAnsweredAndForgedAnswersDropped)
{
    auto pinger = StartLoopbackPeer();
    auto target = StartLoopbackPeer();
    ASSERT_TRUE(pinger && target);
    pinger->PingHost("127.0.0.1", PortOf(*target));
    Received pong;
    ASSERT_TRUE(WaitForID(*pinger, ID_PONG, &pong));
    EXPECT_EQ(pong.from, AddressOf(*target));
    // One identifier byte and eight bytes behind it.
    EXPECT_EQ(pong.bytes.size(), 9u);

    // An answer nobody asked for, and a datagram with the kit's marker but junk.
    std::uint16_t forgerPort = 0;
    const int forger = OpenSilentSocket(forgerPort);
    // This answer is well formed, but the pinger never pinged the forger's port, so it has to
    // count as spoofed and not surface as a second ID_PONG.
    SendDatagram(forger, PortOf(*pinger), KitWire::WriteUnconnectedPong({GetKitTime(), 12345}));
    std::string junk = KitWire::WriteUnconnectedPing({1, 2});
    // Cutting three bytes off the end keeps the start of a genuine ping, so the datagram is
    // recognised as the kit's own and then fails to parse, which counts as malformed.
    junk.resize(junk.size() - 3);
    SendDatagram(forger, PortOf(*pinger), junk);
    SendDatagram(forger, PortOf(*pinger), "complete nonsense that the transport drops");
    EXPECT_TRUE(WaitUntil([&] {
        const KitStatistics statistics = pinger->GetStatistics();
        return statistics.spoofedPacketsDropped >= 1 && statistics.malformedPacketsDropped >= 1;
    }));
    close(forger);
    std::vector<Received> rest;
    // The condition is never true, so this listens for the full 100 ms and collects whatever turns
    // up. The false result is expected and ignored.
    ReceiveUntil(*pinger, rest, [] { return false; }, 100);
    EXPECT_TRUE(rest.empty());
    EXPECT_TRUE(pinger->IsActive());
}

TEST(KitPeer, ClosingAndShuttingDownNotifyTheOtherSide)
{
    auto server = StartLoopbackPeer();
    auto first = StartLoopbackPeer();
    auto second = StartLoopbackPeer();
    ASSERT_TRUE(server && first && second);
    ASSERT_TRUE(ConnectPair(*server, *first));
    ASSERT_TRUE(ConnectPair(*server, *second));

    // The true flag asks for a notice to the other side; ASilentPeerCountsAsLost passes false to
    // leave it out.
    server->CloseConnection(AddressOf(*first), true, 0, LOW_PRIORITY);
    // The closing side forgets the connection at once, before the other side can have heard of it.
    EXPECT_FALSE(server->IsConnected(AddressOf(*first)));
    Received notice;
    ASSERT_TRUE(WaitForID(*first, ID_DISCONNECTION_NOTIFICATION, &notice));
    EXPECT_EQ(notice.from, AddressOf(*server));
    EXPECT_FALSE(first->IsConnected(AddressOf(*server)));

    // Saved before the shutdown, because AddressOf no longer gives this port afterwards.
    const SystemAddress secondAddress = AddressOf(*second);
    second->Shutdown(500, 0, LOW_PRIORITY);
    EXPECT_FALSE(second->IsActive());
    ASSERT_TRUE(WaitForID(*server, ID_DISCONNECTION_NOTIFICATION, &notice));
    EXPECT_EQ(notice.from, secondAddress);
    EXPECT_EQ(server->NumberOfConnections(), 0);
}

TEST(KitPeer, ASilentPeerCountsAsLost)
{
    auto server = StartLoopbackPeer();
    auto client = StartLoopbackPeer();
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(ConnectPair(*server, *client));
    // Shortened so that the loss is reported well within the waiting time. The five second limit
    // below leaves room for the transport to notice after the timeout has passed.
    server->SetTimeoutTime(1000);
    // Dropped without a word: the server only notices the silence.
    client->CloseConnection(AddressOf(*server), false, 0, LOW_PRIORITY);
    EXPECT_FALSE(client->IsConnected(AddressOf(*server)));
    const auto start = std::chrono::steady_clock::now();
    Received lost;
    ASSERT_TRUE(WaitForID(*server, ID_CONNECTION_LOST, &lost));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_EQ(lost.from, AddressOf(*client));
    EXPECT_EQ(server->NumberOfConnections(), 0);
}

TEST(KitPeer, ConnectionsSurviveAThreeSecondStallOfTheCaller)
{
    auto server = StartLoopbackPeer();
    auto client = StartLoopbackPeer();
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(ConnectPair(*server, *client));
    // Timeouts well below the stall: only the kit's own service thread keeps the link alive while
    // the caller sleeps (the transport's default timeout would outlast the stall anyway).
    server->SetTimeoutTime(1500);
    client->SetTimeoutTime(1500);
    // 3200 ms is more than twice the 1500 ms timeout, so a link that depended on calls to Receive
    // would be lost by now. Neither peer is polled in this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    EXPECT_TRUE(client->IsConnected(AddressOf(*server)));
    EXPECT_TRUE(server->IsConnected(AddressOf(*client)));
    ASSERT_TRUE(SendBytes(*client, Message({130, 1}), AddressOf(*server)));
    Received message;
    std::vector<Received> others;
    // Messages queued ahead of 130 land in others. A connection lost during the stall would have
    // been reported there, even if the link had come back since.
    ASSERT_TRUE(WaitForID(*server, 130, &message, &others));
    EXPECT_EQ(message.bytes, Message({130, 1}));
    for (const Received& other : others)
        EXPECT_NE(other.id(), ID_CONNECTION_LOST);
}

TEST(KitPeer, EightPeersConnectExchangeAndShutDown)
{
    // Seven incoming clients plus the server make the eight peers.
    auto server = StartLoopbackPeer(8, 7);
    ASSERT_NE(server, nullptr);
    std::vector<std::unique_ptr<KitPeer>> clients;
    // All clients dial before the server is polled for the first time, so the server has to cope
    // with overlapping handshakes.
    for (int i = 0; i < 7; ++i)
    {
        clients.push_back(StartLoopbackPeer());
        ASSERT_NE(clients.back(), nullptr);
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", PortOf(*server), nullptr, 0, 12, 500));
    }
    std::vector<Received> atServer;
    ASSERT_TRUE(ReceiveUntil(*server, atServer, [&] { return atServer.size() == 7; }));
    for (auto& client : clients)
        ASSERT_TRUE(WaitForID(*client, ID_CONNECTION_REQUEST_ACCEPTED));
    EXPECT_EQ(server->NumberOfConnections(), 7);

    // The second byte carries the client's index, so the server's side can look up which address
    // each message must have come from, whatever order the clients' messages arrive in.
    for (std::uint8_t i = 0; i < 7; ++i)
        ASSERT_TRUE(SendBytes(*clients[i], Message({130, i}), AddressOf(*server)));
    // Emptied before each round, since the condition counts everything in the vector and the old
    // entries would satisfy it at once.
    atServer.clear();
    ASSERT_TRUE(ReceiveUntil(*server, atServer, [&] { return atServer.size() == 7; }));
    for (const Received& message : atServer)
    {
        ASSERT_EQ(message.bytes.size(), 2u);
        EXPECT_EQ(message.from, AddressOf(*clients[message.bytes[1]]));
    }

    // With the broadcast flag set and the unassigned address given, no client is left out: each of
    // the seven must get the message.
    ASSERT_TRUE(SendBytes(*server, Message({131, 9}), UNASSIGNED_SYSTEM_ADDRESS, RELIABLE_ORDERED, true));
    for (auto& client : clients)
    {
        Received broadcast;
        ASSERT_TRUE(WaitForID(*client, 131, &broadcast));
        EXPECT_EQ(broadcast.bytes, Message({131, 9}));
    }

    // Clients 0 to 2 leave by themselves and the server must hear of all three. Clients 3 to 6
    // stay, so they are the ones to be told when the server goes.
    for (int i = 0; i < 3; ++i)
        clients[i]->Shutdown(300, 0, LOW_PRIORITY);
    atServer.clear();
    ASSERT_TRUE(ReceiveUntil(*server, atServer, [&] { return atServer.size() == 3; }));
    for (const Received& notice : atServer)
        EXPECT_EQ(notice.id(), ID_DISCONNECTION_NOTIFICATION);
    server->Shutdown(500, 0, LOW_PRIORITY);
    for (int i = 3; i < 7; ++i)
        EXPECT_TRUE(WaitForID(*clients[i], ID_DISCONNECTION_NOTIFICATION)) << i;
}

// Reads the big-endian time behind the one-byte identifier, so the buffer needs at least nine
// bytes. If bytes 1 to 6 are zero and the last two are 0x01 and 0x2C, the loop ends with 1 * 256 +
// 44 = 300.
KitTime ReadTime(const std::vector<std::uint8_t>& bytes)
{
    KitTime time = 0;
    for (int i = 1; i <= 8; ++i)
        time = (time << 8) | bytes[i];
    return time;
}

// Builds the layout that ReadTime expects: the tag at index 0, the time at 1 to 8 with the highest
// byte first, and the message's own identifier at 9. For a time of 300 the last two time bytes are
// 1 and 44.
std::vector<std::uint8_t> TimedMessage(KitTime time, std::uint8_t id)
{
    std::vector<std::uint8_t> bytes = {ID_TIMESTAMP};
    for (int i = 7; i >= 0; --i)
        bytes.push_back(std::uint8_t(time >> (8 * i)));
    bytes.push_back(id);
    return bytes;
}

// The sender writes its own clock into a message and the receiver must read the moment in its own.
// With clocks 50000 ms apart, an unconverted time would miss the 250 ms tolerance by far, while
// the tolerance still covers delivery and polling.
TEST(KitPeer, TimeStampsArriveInTheReceiversClock)
{
    auto server = StartLoopbackPeer();
    auto client = StartLoopbackPeer();
    ASSERT_TRUE(server && client);
    client->SetClockSkewForTesting(50000); // the client's clock runs 50 s ahead
    ASSERT_TRUE(ConnectPair(*server, *client));

    ASSERT_TRUE(SendBytes(*client, TimedMessage(client->Now(), 130), AddressOf(*server)));
    Received atServer;
    ASSERT_TRUE(WaitForID(*server, ID_TIMESTAMP, &atServer));
    EXPECT_NEAR(double(ReadTime(atServer.bytes)), double(server->Now()), 250.0);
    EXPECT_EQ(atServer.bytes[9], 130);

    // A relayed client's message: the time behind the envelope's header.
    std::vector<std::uint8_t> envelope = {135, 1, 2, 3, 4, 5, 6};
    // The envelope so far is one identifier and six more bytes, seven in all, so the time tag
    // starts at index 7. That is why the check below skips seven bytes before calling ReadTime.
    const std::vector<std::uint8_t> inner = TimedMessage(client->Now(), 127);
    envelope.insert(envelope.end(), inner.begin(), inner.end());
    ASSERT_TRUE(SendBytes(*client, envelope, AddressOf(*server)));
    Received relayed;
    ASSERT_TRUE(WaitForID(*server, 135, &relayed));
    ASSERT_EQ(relayed.bytes.size(), envelope.size());
    EXPECT_NEAR(double(ReadTime(std::vector<std::uint8_t>(relayed.bytes.begin() + 7, relayed.bytes.end()))),
                double(server->Now()), 250.0);

    // The opposite direction needs the opposite correction: the server's time must be moved 50 s
    // forward to match the client's clock.
    ASSERT_TRUE(SendBytes(*server, TimedMessage(server->Now(), 131), AddressOf(*client)));
    Received atClient;
    ASSERT_TRUE(WaitForID(*client, ID_TIMESTAMP, &atClient));
    EXPECT_NEAR(double(ReadTime(atClient.bytes)), double(client->Now()), 250.0);

    KitTime remoteTime = 0;
    // The callback runs while the server is polled, so remoteTime stays zero until ReceiveUntil
    // below picks the call up. It captures local variables by reference, so the server must not be
    // polled after they are gone.
    server->RegisterAsRemoteProcedureCall("Stamp", [&](RPCParameters* p) { remoteTime = p->remoteTimestamp; });
    const KitTime sent = client->Now();
    ASSERT_TRUE(client->RPC("Stamp", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, AddressOf(*server), false, &sent));
    std::vector<Received> none;
    ReceiveUntil(*server, none, [&] { return remoteTime != 0; });
    EXPECT_NEAR(double(remoteTime), double(server->Now()), 250.0);
}

TEST(KitPeer, RemoteProcedureCallsRunWithTheirSenderAndUnknownNamesAreRefused)
{
    auto server = StartLoopbackPeer();
    auto client = StartLoopbackPeer();
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(ConnectPair(*server, *client));
    std::vector<std::string> calls;
    server->RegisterAsRemoteProcedureCall("Greet", [&](RPCParameters* p) {
        // The size arrives in bits and is rounded up to whole bytes: 16 bits give (16 + 7) / 8 =
        // 2, and a single bit would still give 1.
        BitStream parameters(p->input, (p->numberOfBitsOfData + 7) / 8, false);
        std::uint16_t value = 0;
        parameters.Read(value);
        // Packs name, value, bit count, sender and receiving peer into one string, so a single
        // comparison checks them all and also how often the function ran.
        calls.push_back(std::string(p->functionName) + " " + std::to_string(value) + " " +
                        std::to_string(p->numberOfBitsOfData) + " " + p->sender.ToString() + " " +
                        (p->recipient == server.get() ? "server" : "?"));
    });
    BitStream parameters;
    parameters.Write(std::uint16_t(4242));
    ASSERT_TRUE(client->RPC("Greet", &parameters, HIGH_PRIORITY, RELIABLE_ORDERED, 0, AddressOf(*server), false, nullptr));
    ASSERT_TRUE(client->RPC("Nobody", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, AddressOf(*server), false, nullptr));
    // Sent with the same ordering as the two calls, so once 130 arrives both calls have been dealt
    // with and the counts below are final.
    ASSERT_TRUE(SendBytes(*client, Message({130}), AddressOf(*server)));
    Received after;
    ASSERT_TRUE(WaitForID(*server, 130, &after));
    EXPECT_EQ(calls, (std::vector<std::string>{"Greet 4242 16 " + AddressOf(*client).ToString() + " server"}));
    EXPECT_EQ(server->GetStatistics().refusedRPCs, 1u);

    // Receiving everything hands the call over as a packet instead.
    ASSERT_TRUE(client->RPC("Greet", &parameters, HIGH_PRIORITY, RELIABLE_ORDERED, 0, AddressOf(*server), false, nullptr));
    Received raw;
    // With the last argument true the peer is polled through ReceiveAll, which returns the call as
    // a packet without running it; the count therefore stays at 1 until HandleRPCPacket is called
    // by hand.
    ASSERT_TRUE(WaitForID(*server, ID_RPC, &raw, nullptr, kWaitMilliseconds, true));
    EXPECT_EQ(calls.size(), 1u);
    // A null result means the call was carried out, which the second entry in calls confirms.
    EXPECT_EQ(server->HandleRPCPacket(raw.bytes.data(), int(raw.bytes.size()), raw.from), nullptr);
    EXPECT_EQ(calls.size(), 2u);
    // There is no connection to this address, so the call is refused on the sending side.
    EXPECT_FALSE(client->RPC("Greet", &parameters, HIGH_PRIORITY, RELIABLE_ORDERED, 0, LoopbackAddress(1), false, nullptr));
}

TEST(KitPeer, RelayEnvelopesWrapTheCall)
{
    auto server = StartLoopbackPeer();
    auto client = StartLoopbackPeer();
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(ConnectPair(*server, *client));
    // The bytes 0A 00 00 0A read the same in either byte order, so the comparison below does not
    // hinge on how the address is stored.
    const SystemAddress relayTarget(0x0A00000A, 5000);
    const KitTime time = client->Now();
    ASSERT_TRUE(client->RPCWithRelay("Hop", nullptr, HIGH_PRIORITY, RELIABLE_ORDERED, 0, AddressOf(*server), false, &time,
                                     134, relayTarget));
    Received envelope;
    ASSERT_TRUE(WaitForID(*server, 134, &envelope, nullptr, kWaitMilliseconds, true));
    BitStream stream(envelope.bytes.data(), envelope.bytes.size(), false);
    std::uint8_t id = 0;
    SystemAddress target;
    ASSERT_TRUE(stream.Read(id) && stream.Read(target));
    EXPECT_EQ(target, relayTarget);
    // The identifier takes byte 0 and the relay target bytes 1 to 6, so the time tag sits at 7.
    // Its eight time bytes fill 8 to 15, which puts the wrapped call at 16.
    EXPECT_EQ(envelope.bytes[7], ID_TIMESTAMP);
    EXPECT_EQ(envelope.bytes[16], ID_RPC);
}

TEST(KitPeer, ClaimedIdentitiesAreCheckedAgainstTheConnections)
{
    auto server = StartLoopbackPeer();
    auto honest = StartLoopbackPeer();
    ASSERT_TRUE(server && honest);
    ASSERT_TRUE(ConnectPair(*server, *honest));
    struct Case
    {
        const char* name;
        NetworkGUID claimed;
    };
    const Case cases[] = {
        {"the server's own identity", server->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS)},
        {"a connected peer's identity", honest->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS)},
        {"the unassigned identity", UNASSIGNED_NETWORK_GUID},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case needs a transport of its own, because the server ends the connection when it
        // refuses the claim.
        RawTransport liar;
        ASSERT_TRUE(liar.Connect(PortOf(*server)));
        // The request answers the server's challenge correctly and carries no password, just as
        // the server expects. Only the claimed identity can be the reason for the refusal.
        liar.Send(0, liar.Request(c.claimed));
        ASSERT_TRUE(liar.WaitForDisconnect());
        // The reason travels in the data of the transport's disconnect, not in a message.
        EXPECT_EQ(liar.disconnectData, std::uint32_t(ID_ALREADY_CONNECTED));
    }
    EXPECT_EQ(server->NumberOfConnections(), 1);
    EXPECT_TRUE(server->IsConnected(AddressOf(*honest)));
}

TEST(KitPeer, JunkFromPeersIsDroppedAndCounted)
{
    auto server = StartLoopbackPeer();
    ASSERT_NE(server, nullptr);
    RawTransport raw;
    ASSERT_TRUE(raw.Connect(PortOf(*server)));
    const std::uint8_t reliable = KitWire::TransportChannel(0, KitWire::ChannelKind::kReliableOrdered);
    const std::uint8_t sequenced = KitWire::TransportChannel(0, KitWire::ChannelKind::kSequenced);

    // Before the handshake: user data, and an acceptance sent the wrong way.
    raw.Send(reliable, std::string(1, char(130)));
    raw.Send(0, KitWire::WriteConnectionAccepted({}));
    // Waiting here ties both drops to the phase before the handshake. The raw connection has to
    // stay open through them, as the rest of the test uses it.
    ASSERT_TRUE(WaitUntil([&] { return server->GetStatistics().spoofedPacketsDropped == 2; }));

    // Junk control messages.
    raw.Send(0, std::string(1, char(200)));
    std::string truncated = raw.Request(NetworkGUID(5));
    // Ten bytes keep the valid identifier but not the whole request, so this counts as malformed,
    // while 200 above is an identifier the server does not know.
    truncated.resize(10);
    raw.Send(0, truncated);
    ASSERT_TRUE(WaitUntil([&] {
        const KitStatistics s = server->GetStatistics();
        return s.unknownMessagesDropped == 1 && s.malformedPacketsDropped == 1;
    }));

    // A proper handshake, then malformed user messages, then a good one.
    raw.Send(0, raw.Request(NetworkGUID(5)));
    // Connect took the challenge out of the queue, so it is empty until the server answers this
    // request.
    ASSERT_TRUE(raw.Service([&] { return !raw.received.empty(); }));
    ASSERT_TRUE(WaitForID(*server, ID_NEW_INCOMING_CONNECTION));
    raw.Send(reliable, std::string("\x1B\x01\x02", 3));  // time tag without the time
    // The length is given explicitly because the text begins with a zero byte, which would
    // otherwise end the string at once.
    raw.Send(sequenced, std::string("\x00\x01", 2));     // shorter than its sequence number
    raw.Send(reliable, std::string());                   // no id at all
    raw.Send(reliable, std::string(1, char(131)));
    Received good;
    std::vector<Received> others;
    ASSERT_TRUE(WaitForID(*server, 131, &good, &others));
    EXPECT_TRUE(others.empty());
    // One truncated request before the handshake plus the three bad messages after it.
    EXPECT_EQ(server->GetStatistics().malformedPacketsDropped, 4u);
    EXPECT_TRUE(server->IsConnected(LoopbackAddress(raw.Port())));
}

// Writes each callback into one list of strings, so a test can compare the exact order across
// different kinds of event. Updates are only counted, because their number depends on how often
// the peer is polled.
class RecordingPlugin : public KitPlugin
{
public:
    void OnAttach(KitPeerInterface&) override { events.push_back("attach"); }
    void OnDetach(KitPeerInterface&) override { events.push_back("detach"); }
    void Update(KitPeerInterface&) override { ++updates; }
    ReceiveResult OnReceive(KitPeerInterface&, Packet& packet) override
    {
        events.push_back("receive " + std::to_string(packet.data[0]));
        // Message 140 is swallowed so that a test can show a plugin keeping a packet from the
        // caller; anything else passes through.
        return packet.data[0] == 140 ? kStopProcessingAndDeallocate : kContinueProcessing;
    }
    void OnNewConnection(const SystemAddress&, const NetworkGUID&, bool isIncoming) override
    {
        events.push_back(isIncoming ? "new incoming" : "new outgoing");
    }
    void OnClosedConnection(const SystemAddress&, const NetworkGUID&, std::uint8_t reason) override
    {
        events.push_back("closed " + std::to_string(reason));
    }
    void OnShutdown(KitPeerInterface&) override { events.push_back("shutdown"); }

    std::vector<std::string> events;
    int updates = 0;
};

TEST(KitPeer, PluginsSeePacketsAndConnectionsFirst)
{
    auto server = StartLoopbackPeer();
    auto client = StartLoopbackPeer();
    ASSERT_TRUE(server && client);
    RecordingPlugin plugin;
    // Attached before the client connects, so that the plugin sees the connection from its
    // beginning.
    server->AttachPlugin(&plugin);
    server->AttachPlugin(&plugin); // once only
    ASSERT_TRUE(ConnectPair(*server, *client));
    ASSERT_TRUE(SendBytes(*client, Message({140}), AddressOf(*server)));
    ASSERT_TRUE(SendBytes(*client, Message({141}), AddressOf(*server)));
    std::vector<Received> others;
    ASSERT_TRUE(WaitForID(*server, 141, nullptr, &others));
    EXPECT_TRUE(others.empty()) << "the plugin consumed 140";
    client->CloseConnection(AddressOf(*server), true, 0, LOW_PRIORITY);
    ASSERT_TRUE(WaitForID(*server, ID_DISCONNECTION_NOTIFICATION));
    // Detached before the shutdown, so no shutdown event is recorded. The plugin is also destroyed
    // before the server at the end of the test, and the server must not hold a pointer to it by
    // then.
    server->DetachPlugin(&plugin);
    server->Shutdown(0, 0, LOW_PRIORITY);
    // There is one attach despite two calls. The connection callbacks come before their packets:
    // new incoming before 17, and closed 19 before 19. Message 140 is listed although the caller
    // never got it.
    EXPECT_EQ(plugin.events, (std::vector<std::string>{"attach", "new incoming", "receive 17", "receive 140",
                                                       "receive 141", "closed 19", "receive 19", "detach"}));
    EXPECT_GT(plugin.updates, 0);
}
} // namespace
