// What connected peers and unverified senders put in their datagrams must not
// change what the kit reports, hold its slots or make it buffer without bound.

#include "Runtime/Network/Kit/KitPeer.h"
#include "Runtime/Network/Kit/KitWire.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace KitTest;

namespace
{
// Records what plugins get to see. It lets each packet continue to the user, so a test can compare
// both views.
class EventPlugin : public KitPlugin
{
public:
    ReceiveResult OnReceive(KitPeerInterface&, Packet& packet) override
    {
        // An empty packet is recorded as 0, which keeps the read within its data.
        received.push_back(packet.length > 0 ? packet.data[0] : 0);
        return kContinueProcessing;
    }
    void OnNewConnection(const SystemAddress&, const NetworkGUID&, bool) override { ++connections; }
    void OnClosedConnection(const SystemAddress&, const NetworkGUID&, std::uint8_t) override { ++closings; }

    std::vector<std::uint8_t> received;
    int connections = 0;
    int closings = 0;
};

// A time tag is the ID and eight bytes of time, nine bytes in all. Seven zeros are added by length
// because a plain literal would end at the first one.
std::string TimeTag()
{
    return std::string(1, char(ID_TIMESTAMP)) + std::string(7, '\0') + std::string(1, '\x10');
}

TEST(KitPeerHardening, PeersCannotSendIdsThatOnlyTheKitReports)
{
    auto server = StartLoopbackPeer();
    ASSERT_NE(server, nullptr);
    EventPlugin plugin;
    server->AttachPlugin(&plugin);
    RawTransport raw;
    ASSERT_TRUE(raw.Connect(PortOf(*server)));
    // The transport connection alone does not make a kit connection; this request does, and the
    // server reports it once accepted.
    raw.Send(0, raw.Request(NetworkGUID(5)));
    ASSERT_TRUE(WaitForID(*server, ID_NEW_INCOMING_CONNECTION));

    // Connection events, refusals, pongs, plugin results the kit makes locally,
    // out-of-band wrappers and ids the kit does not define at all.
    const std::uint8_t kitOnly[] = {0,  ID_UNCONNECTED_PING, 3,  ID_CONNECTION_REQUEST_ACCEPTED, 15, 16,
                                    ID_NEW_INCOMING_CONNECTION, 18, ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST,
                                    21, 22, 23, ID_MODIFIED_PACKET, ID_PONG, ID_NAT_PUNCHTHROUGH_FAILED,
                                    ID_NAT_PUNCHTHROUGH_SUCCEEDED, ID_OUT_OF_BAND_INTERNAL, 126};
    const std::uint8_t reliable = KitWire::TransportChannel(0, KitWire::ChannelKind::kReliableOrdered);
    for (std::uint8_t id : kitOnly)
    {
        // Each ID goes out bare and again behind a time tag, so the check has to look past the tag
        // at the ID that the user would act on.
        raw.Send(reliable, std::string(1, char(id)) + "payload");
        raw.Send(reliable, TimeTag() + std::string(1, char(id)) + "payload");
    }
    // A tag that wraps another tag is refused as well, which is the extra one in the count of
    // drops below.
    raw.Send(reliable, TimeTag() + std::string(1, char(ID_TIMESTAMP)));
    raw.Send(reliable, TimeTag()); // a bare time tag is the user's to judge
    // The channel keeps the order, so once 131 arrives, everything sent before it has already been
    // dropped or delivered.
    raw.Send(reliable, std::string(1, char(131)));
    Received last;
    std::vector<Received> others;
    ASSERT_TRUE(WaitForID(*server, 131, &last, &others));
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].id(), ID_TIMESTAMP);
    EXPECT_EQ(others[0].bytes.size(), 9u);
    // Two forms of 19 IDs and the nested tag make 39 drops.
    EXPECT_EQ(server->GetStatistics().unknownMessagesDropped, 2 * std::size(kitOnly) + 1);
    // Dropped messages must not reach plugins either, so the list holds just the real connection,
    // the bare tag and the closing 131.
    EXPECT_EQ(plugin.received, (std::vector<std::uint8_t>{ID_NEW_INCOMING_CONNECTION, ID_TIMESTAMP, 131}));
    EXPECT_EQ(plugin.connections, 1);
    EXPECT_EQ(plugin.closings, 0);
    EXPECT_TRUE(server->IsConnected(LoopbackAddress(raw.Port())));
    // The plugin was created after the server and is destroyed before it, so it has to be detached
    // first.
    server->DetachPlugin(&plugin);
}

TEST(KitPeerHardening, SilentTransportClientsGiveTheirSlotsToHonestOnes)
{
    // One connection allowed: the transport has that slot and four spare ones.
    auto server = StartLoopbackPeer(1, 1);
    ASSERT_NE(server, nullptr);
    std::vector<std::unique_ptr<RawTransport>> silent;
    // Five clients fill the single allowed slot and the four spare ones, so nobody else gets in
    // unless one of them is pushed out.
    for (int i = 0; i < 5; ++i)
    {
        silent.push_back(std::make_unique<RawTransport>());
        ASSERT_TRUE(silent.back()->Connect(PortOf(*server))) << "silent client " << i;
    }
    // The silent ones keep their transport alive but never ask for a kit connection.
    const auto waitPumping = [&](KitPeer& client, std::uint8_t id) {
        std::vector<Received> got;
        // The silent clients are pumped inside the condition, so that they stay alive and a slot
        // is not freed merely by their timing out. Any message ends the wait, so a wrong answer
        // fails at once.
        ReceiveUntil(client, got, [&] {
            for (auto& raw : silent)
                raw->Pump();
            return !got.empty();
        });
        return got.size() == 1 && got[0].id() == id;
    };
    auto honest = StartLoopbackPeer();
    ASSERT_NE(honest, nullptr);
    ASSERT_TRUE(honest->Connect("127.0.0.1", PortOf(*server), nullptr, 0, 6, 250));
    EXPECT_TRUE(waitPumping(*honest, ID_CONNECTION_REQUEST_ACCEPTED));

    // At the maximum the next honest client hears why, instead of timing out.
    auto late = StartLoopbackPeer();
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(late->Connect("127.0.0.1", PortOf(*server), nullptr, 0, 6, 250));
    EXPECT_TRUE(waitPumping(*late, ID_NO_FREE_INCOMING_CONNECTIONS));
    EXPECT_EQ(server->NumberOfConnections(), 1);
    // The first honest client needs one slot freed. With it and the four remaining silent ones the
    // transport is full again, so the late client needs a second one freed just to hear its
    // refusal.
    EXPECT_GE(server->GetStatistics().halfOpenConnectionsEvicted, 2u);
}

TEST(KitPeerHardening, MessagesAheadOfTheAcceptanceAreCappedInBytes)
{
    auto client = StartLoopbackPeer();
    ASSERT_NE(client, nullptr);
    RawTransport server;
    // The client starts connecting from the callback, when the port to connect to is known.
    ASSERT_TRUE(server.Listen([&] { client->Connect("127.0.0.1", server.Port(), nullptr, 0, 12, 500); }));
    const std::uint8_t reliable = KitWire::TransportChannel(0, KitWire::ChannelKind::kReliableOrdered);
    // One large message is 1,572,865 bytes. Two of them and the small one make 3,145,830 bytes,
    // which must fit; a third would bring the total to 4,718,695, which must not.
    const std::string big = std::string(1, char(130)) + std::string(1536 * 1024, 'x');
    const std::string small = std::string(1, char(131)) + std::string(99, 'y');
    // The third large message would pass the cap; the small one before it fits.
    server.Send(reliable, big);
    server.Send(reliable, big);
    server.Send(reliable, small);
    server.Send(reliable, big);
    // Waits for the drop before accepting, because after the acceptance messages would no longer
    // have to be held.
    ASSERT_TRUE(server.Service([&] { return client->GetStatistics().heldMessagesDropped == 1; }));
    EXPECT_EQ(client->NumberOfConnections(), 0);

    server.SendAccepted();
    std::vector<Received> got;
    ASSERT_TRUE(ReceiveUntil(*client, got, [&] {
        // The raw server has to be pumped while the client is being received from, or its
        // acceptance would not get out.
        server.Pump();
        return got.size() >= 4;
    }));
    ASSERT_EQ(got.size(), 4u);
    // The acceptance comes first although it was sent last; the held messages follow in the order
    // they were sent.
    EXPECT_EQ(got[0].id(), ID_CONNECTION_REQUEST_ACCEPTED);
    EXPECT_EQ(got[1].bytes.size(), big.size());
    EXPECT_EQ(got[2].bytes.size(), big.size());
    EXPECT_EQ(got[3].bytes, std::vector<std::uint8_t>(small.begin(), small.end()));
    EXPECT_EQ(client->GetStatistics().heldMessagesDropped, 1u);
}

TEST(KitPeerHardening, UnconnectedPingsNeitherAmplifyNorUsePredictableNonces)
{
    auto target = StartLoopbackPeer();
    ASSERT_NE(target, nullptr);
    std::uint16_t port = 0;
    const int socket = OpenSilentSocket(port);
    const std::string question = KitWire::WriteUnconnectedPing({GetKitTime(), 1});
    SendDatagram(socket, PortOf(*target), question);
    const std::string answer = ReceiveDatagram(socket);
    ASSERT_FALSE(answer.empty());
    // An answer no longer than the question means that a ping with a forged sender address cannot
    // be used to multiply traffic.
    EXPECT_LE(answer.size(), question.size());

    // The socket plays the pinged host whose earlier nonce an attacker learned.
    auto pinger = StartLoopbackPeer();
    ASSERT_NE(pinger, nullptr);
    // Takes one datagram from the socket and succeeds only if it parses as a ping, so that a pong
    // or anything else does not pass for one.
    const auto takePing = [&](KitWire::UnconnectedPing& ping) {
        const std::string bytes = ReceiveDatagram(socket);
        bool isPing = false;
        KitWire::UnconnectedPong unused;
        return KitWire::ParseUnconnected(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), isPing,
                                         ping, unused) == KitWire::ParseResult::kOk &&
               isPing;
    };
    KitWire::UnconnectedPing first, second;
    pinger->PingHost("127.0.0.1", port);
    ASSERT_TRUE(takePing(first));
    pinger->PingHost("127.0.0.1", port);
    ASSERT_TRUE(takePing(second));
    EXPECT_NE(second.nonce, first.nonce + 1);
    // The send time is the right one and just the nonce is a guess, so the nonce has to be what
    // gets this pong refused.
    SendDatagram(socket, PortOf(*pinger), KitWire::WriteUnconnectedPong({second.sendTime, first.nonce + 1}));
    EXPECT_TRUE(WaitUntil([&] { return pinger->GetStatistics().spoofedPacketsDropped == 1; }));

    // The genuine answer must still count after the forged one, so a refused pong may not use up
    // the outstanding ping.
    SendDatagram(socket, PortOf(*pinger), KitWire::WriteUnconnectedPong({second.sendTime, second.nonce}));
    std::vector<Received> others;
    EXPECT_TRUE(WaitForID(*pinger, ID_PONG, nullptr, &others));
    EXPECT_TRUE(others.empty());
    close(socket);
}
} // namespace

namespace
{
TEST(KitPeerHardening, OutOfBandFloodsWaitWithinABudgetWhileTheUserTakesNothing)
{
    auto target = StartLoopbackPeer();
    ASSERT_NE(target, nullptr);
    std::uint16_t port = 0;
    const int socket = OpenSilentSocket(port);
    // The largest payload allowed uses up the budget with the fewest datagrams.
    const std::vector<std::uint8_t> payload(kKitMaximumOutOfBandBytes, 0x5A);
    const std::string datagram = KitWire::WriteOutOfBand(payload.data(), payload.size());
    // Sent in rounds the service thread keeps up with, until the peer refuses some.
    int sent = 0;
    // Stops at the first drop or after 80 rounds of 50. The pause after each round gives the
    // service thread time, so that datagrams are refused by the peer rather than lost in the
    // socket's buffer.
    while (sent < 4000 && target->GetStatistics().outOfBandDropped == 0)
    {
        for (int i = 0; i < 50; ++i, ++sent)
            SendDatagram(socket, PortOf(*target), datagram);
        usleep(2000);
    }
    ASSERT_GT(target->GetStatistics().outOfBandDropped, 0u) << sent << " datagrams sent";

    int waited = 0;
    // Empties the queue and hands each packet back; the check after the flood depends on that room
    // being free again.
    for (Packet* packet = target->Receive(); packet != nullptr; packet = target->Receive())
    {
        waited += packet->data[0] == ID_OUT_OF_BAND_INTERNAL;
        target->DeallocatePacket(packet);
    }
    EXPECT_GT(waited, 0);
    // Counts payload bytes only: what waited may come to at most 262,144 bytes, however much was
    // sent.
    EXPECT_LE(waited * payload.size(), 256u * 1024u) << "out of " << sent;

    // Taken packets give their room back.
    const std::uint64_t dropped = target->GetStatistics().outOfBandDropped;
    SendDatagram(socket, PortOf(*target), datagram);
    EXPECT_TRUE(WaitForID(*target, ID_OUT_OF_BAND_INTERNAL));
    // An unchanged counter shows that this datagram was let in, not just that some packet turned
    // up.
    EXPECT_EQ(target->GetStatistics().outOfBandDropped, dropped);
    close(socket);
}

TEST(KitPeerHardening, AConnectionThatFloodsAUserWhoTakesNothingIsCutOffAfterWhatItSentInOrder)
{
#if defined(__SANITIZE_THREAD__)
    // Tens of megabytes through the transport outlast the wait under the thread checker; the
    // peer's threads are checked by the other tests, the limit here in the other builds.
    GTEST_SKIP() << "too slow under the thread sanitizer";
#endif
    auto server = StartLoopbackPeer();
    ASSERT_NE(server, nullptr);
    RawTransport raw;
    ASSERT_TRUE(raw.Connect(PortOf(*server)));
    raw.Send(0, raw.Request(NetworkGUID(5)));
    ASSERT_TRUE(WaitForID(*server, ID_NEW_INCOMING_CONNECTION));

    // 48 MiB in 2 MiB messages, each numbered, while the server's user takes nothing.
    const std::uint8_t reliable = KitWire::TransportChannel(0, KitWire::ChannelKind::kReliableOrdered);
    // The index travels in a single byte, which is enough for 24 messages.
    const int messages = 24;
    for (int i = 0; i < messages; ++i)
        raw.Send(reliable, std::string(1, char(130)) + std::string(1, char(i)) + std::string(2 * 1024 * 1024, 'x'));
    // Nothing is received from the server during this wait, so the messages pile up until it
    // closes the connection by itself.
    ASSERT_TRUE(raw.Service([&] { return server->GetStatistics().floodingConnectionsClosed == 1; }, 60000));
    EXPECT_TRUE(raw.WaitForDisconnect());

    std::vector<Received> got;
    Received lost;
    // Collects whatever is queued ahead of the loss notice, so the user still gets those messages
    // before hearing that the connection is gone.
    ASSERT_TRUE(WaitForID(*server, ID_CONNECTION_LOST, &lost, &got));
    // Eight messages mean that at least 16 MiB were kept before the cut, and fewer than 24 that
    // the flood did not get through whole.
    ASSERT_GE(got.size(), 8u);
    EXPECT_LT(got.size(), std::size_t(messages));
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        ASSERT_EQ(got[i].id(), 130) << i;
        // Position and number must agree from 0 on, so what arrives is an unbroken beginning of
        // what was sent; the cut may lose the tail but nothing in between.
        EXPECT_EQ(got[i].bytes[1], std::uint8_t(i));
    }
    EXPECT_EQ(lost.from, LoopbackAddress(raw.Port()));
    EXPECT_TRUE(WaitUntil([&] { return server->NumberOfConnections() == 0; }));
}
} // namespace
