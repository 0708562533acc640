/*
 * Each detection case builds a server peer with two probe peers, one on another address and one on
 * another port, and checks the kind of translation the client is told. The path between them is
 * direct, through a relay, or through an emulated router. The client must be connected before it
 * asks, and it asks about the address it dialled. Server and client are then pumped together until
 * the result arrives. A last test checks the emulator itself, on which the router cases depend.
 */
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/NatTypeDetection.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/Kit/Tests/LossyLoopbackRelay.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace KitTest;

namespace
{
// A peer on another loopback address, as a second address of the server's machine.
std::unique_ptr<KitPeer> StartPeerOn(const char* address)
{
    // Port 0 lets the system pick a free port. If Startup fails, for instance because the machine
    // does not have the address, the caller gets null and must check for it.
    auto peer = std::make_unique<KitPeer>();
    SocketDescriptor descriptor(0, address);
    if (!peer->Startup(4, 1, &descriptor, 1, -99999))
        return nullptr;
    return peer;
}

// The client reaches the server directly, or through a relay that stands in
// for an address-translating router (with or without port filtering).
TEST(NatTypeDetection, TellsTheKindOfTranslationOnThePath)
{
    struct Case
    {
        const char* name;
        bool throughRelay;
        // Read only when throughRelay is set.
        bool filtering;
        std::uint8_t expected;
    };
    // The numbers agree with the router table further down, where 1 is a full cone and 4 is
    // symmetric. Only the direct path gives 0.
    const Case cases[] = {
        {"direct", false, false, 0},
        {"relay that passes everything", true, false, 1},
        {"relay that filters, new path for a new destination", true, true, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto server = StartLoopbackPeer();
        auto otherAddressProbe = StartPeerOn("127.0.0.2");
        auto otherPortProbe = StartLoopbackPeer();
        auto client = StartLoopbackPeer();
        ASSERT_TRUE(server && otherAddressProbe && otherPortProbe && client);
        NatTypeDetectionServer detectionServer(*otherAddressProbe, *otherPortProbe);
        NatTypeDetectionClient detectionClient;
        server->AttachPlugin(&detectionServer);
        client->AttachPlugin(&detectionClient);

        std::unique_ptr<LossyLoopbackRelay> relay;
        // The port the client dials, either the server's own or the relay's. DetectNATType has to
        // be given the same one, because that is the address under which the client knows its
        // server.
        std::uint16_t dial = PortOf(*server);
        if (c.throughRelay)
        {
            relay = std::make_unique<LossyLoopbackRelay>(PortOf(*server), 7);
            LossyLoopbackRelay::Faults faults;
            // With filtering on, what the probes send is kept from the client, and this is what
            // moves the expected answer from 1 to 4.
            faults.onlyFromServer = c.filtering;
            relay->SetFaults(faults);
            dial = relay->Port();
        }
        ASSERT_TRUE(client->Connect("127.0.0.1", dial, nullptr, 0, 12, 500));
        ASSERT_TRUE(WaitForID(*client, ID_CONNECTION_REQUEST_ACCEPTED));
        ASSERT_TRUE(detectionClient.DetectNATType(LoopbackAddress(dial)));

        std::vector<Received> atServer;
        std::vector<Received> atClient;
        // Both ends must keep receiving, since the plugins do their work there. The server's
        // packets are collected but not examined.
        const bool answered = WaitUntil([&] {
            ReceiveUntil(*server, atServer, [] { return true; }, 0);
            ReceiveUntil(*client, atClient, [] { return true; }, 0);
            for (const Received& packet : atClient)
                if (packet.id() == ID_NAT_TYPE_DETECTION_RESULT)
                    return true;
            return false;
        });
        ASSERT_TRUE(answered);
        for (const Received& packet : atClient)
        {
            // Probe datagrams travel out of band; the plugin has to consume them all, so that none
            // reaches the application.
            EXPECT_NE(packet.id(), ID_OUT_OF_BAND_INTERNAL);
            if (packet.id() == ID_NAT_TYPE_DETECTION_RESULT)
            {
                EXPECT_EQ(packet.bytes, (std::vector<std::uint8_t>{ID_NAT_TYPE_DETECTION_RESULT, c.expected}));
            }
        }
        client->Shutdown(0, 0, LOW_PRIORITY);
    }
}

TEST(NatTypeDetection, NeedsAConnectedServer)
{
    auto client = StartLoopbackPeer();
    ASSERT_NE(client, nullptr);
    NatTypeDetectionClient detectionClient;
    // Refused here because the plugin is not attached to any peer.
    EXPECT_FALSE(detectionClient.DetectNATType(LoopbackAddress(1)));
    client->AttachPlugin(&detectionClient);
    // Now attached, but still refused, as the client has no connection to that address.
    EXPECT_FALSE(detectionClient.DetectNATType(LoopbackAddress(1)));
    client->DetachPlugin(&detectionClient);
}
} // namespace

#include "Runtime/Network/Kit/Tests/NatEmulator.h"

namespace
{
// A peer behind an emulated router of each kind: the detection server tells the kind.
TEST(NatTypeDetection, TellsEachKindOfEmulatedRouter)
{
    struct Case
    {
        NatEmulator::Kind kind;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {NatEmulator::Kind::kFullCone, 1},
        {NatEmulator::Kind::kAddressRestricted, 2},
        {NatEmulator::Kind::kPortRestricted, 3},
        {NatEmulator::Kind::kSymmetric, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.expected));
        // Declared before the client, so it is destroyed after the peer that uses it as its
        // gateway.
        NatEmulator router(c.kind, "127.0.0.51");
        ASSERT_TRUE(router.Start());
        auto server = StartLoopbackPeer();
        auto otherAddressProbe = StartPeerOn("127.0.0.2");
        auto otherPortProbe = StartLoopbackPeer();
        ASSERT_TRUE(server && otherAddressProbe && otherPortProbe);
        KitPeer client;
        // Set before Startup, so that no datagram of the connection goes around the router.
        client.SetGatewayForTesting(&router);
        SocketDescriptor descriptor(0, "127.0.0.1");
        ASSERT_TRUE(client.Startup(4, 1, &descriptor, 1, -99999));
        NatTypeDetectionServer detectionServer(*otherAddressProbe, *otherPortProbe);
        NatTypeDetectionClient detectionClient;
        server->AttachPlugin(&detectionServer);
        client.AttachPlugin(&detectionClient);

        ASSERT_TRUE(client.Connect("127.0.0.1", PortOf(*server), nullptr, 0, 12, 500));
        Received accepted;
        ASSERT_TRUE(WaitForID(client, ID_CONNECTION_REQUEST_ACCEPTED, &accepted));
        // The client sees the server's real address; the server sees the router's mapping.
        EXPECT_EQ(accepted.from, LoopbackAddress(PortOf(*server)));
        std::vector<Received> atServer;
        // Stops as soon as the newest packet is the new connection, which lets the next check read
        // its sender from the back of the vector.
        ASSERT_TRUE(ReceiveUntil(*server, atServer, [&] {
            return !atServer.empty() && atServer.back().id() == ID_NEW_INCOMING_CONNECTION;
        }));
        EXPECT_EQ(atServer.back().from.ToString(false), "127.0.0.51");
        ASSERT_TRUE(detectionClient.DetectNATType(LoopbackAddress(PortOf(*server))));

        std::vector<Received> atClient;
        const bool answered = WaitUntil([&] {
            ReceiveUntil(*server, atServer, [] { return true; }, 0);
            ReceiveUntil(client, atClient, [] { return true; }, 0);
            for (const Received& packet : atClient)
                if (packet.id() == ID_NAT_TYPE_DETECTION_RESULT)
                    return true;
            return false;
        });
        ASSERT_TRUE(answered);
        for (const Received& packet : atClient)
            if (packet.id() == ID_NAT_TYPE_DETECTION_RESULT)
                EXPECT_EQ(packet.bytes, (std::vector<std::uint8_t>{ID_NAT_TYPE_DETECTION_RESULT, c.expected}));
        client.Shutdown(0, 0, LOW_PRIORITY);
        // The plugins are declared after the peers and so are destroyed before them; detaching
        // first means no peer is left pointing at a plugin that is gone.
        client.DetachPlugin(&detectionClient);
        server->DetachPlugin(&detectionServer);
    }
}

TEST(NatEmulator, KeepsToLoopbackAndClosesIdleMappings)
{
    EXPECT_FALSE(NatEmulator(NatEmulator::Kind::kFullCone, "10.0.0.1").Start());
    EXPECT_FALSE(NatEmulator(NatEmulator::Kind::kFullCone, "localhost").Start());

    // An expiry of 300 ms in place of the default 30000 lets the mapping close well within the
    // 3000 ms wait below.
    NatEmulator router(NatEmulator::Kind::kPortRestricted, "127.0.0.51", 300);
    ASSERT_TRUE(router.Start());
    auto outside = StartLoopbackPeer();
    ASSERT_NE(outside, nullptr);
    KitPeer inside;
    inside.SetGatewayForTesting(&router);
    SocketDescriptor descriptor(0, "127.0.0.1");
    ASSERT_TRUE(inside.Startup(4, 1, &descriptor, 1, -99999));
    const std::uint8_t payload[] = {'h', 'i'};
    ASSERT_TRUE(inside.SendOutOfBand(LoopbackAddress(PortOf(*outside)), payload, sizeof(payload)));
    Received arrived;
    ASSERT_TRUE(WaitForID(*outside, ID_OUT_OF_BAND_INTERNAL, &arrived, nullptr, kWaitMilliseconds, true));
    EXPECT_EQ(arrived.from.ToString(false), "127.0.0.51");
    EXPECT_EQ(router.Mappings(), 1u);
    // The answer comes back through the mapping, from the outside peer's real address.
    ASSERT_TRUE(outside->SendOutOfBand(arrived.from, payload, sizeof(payload)));
    Received answer;
    ASSERT_TRUE(WaitForID(inside, ID_OUT_OF_BAND_INTERNAL, &answer, nullptr, kWaitMilliseconds, true));
    EXPECT_EQ(answer.from, LoopbackAddress(PortOf(*outside)));
    // Idle outward for longer than the expiry: the mapping goes, and later answers with it.
    EXPECT_TRUE(WaitUntil([&] { return router.Mappings() == 0; }, 3000));
    // The send itself still succeeds, since UDP does not tell the sender that nobody is listening
    // at the old mapping.
    ASSERT_TRUE(outside->SendOutOfBand(arrived.from, payload, sizeof(payload)));
    EXPECT_FALSE(WaitForID(inside, ID_OUT_OF_BAND_INTERNAL, nullptr, nullptr, 300, true));
    inside.Shutdown(0, 0, LOW_PRIORITY);
}
} // namespace
