/*
 * Three peers on loopback run a whole punch-through: A and B connect to a facilitator, A asks for
 * B by GUID, and the tests check what each side is told. The fixture owns the peers and their
 * plugins and collects the packets each peer hands out. Everything is driven from the test's own
 * thread, so an exchange moves on only while the peers are being pumped. The tests cover success
 * on both sides, the ways an attempt can fail, and a punch with a made-up token.
 */
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/NatPunchthrough.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace KitTest;

namespace
{
// A facilitator and two peers connected to it, each peer with a punch-through
// client unless told otherwise.
struct NatFixture
{
    std::unique_ptr<KitPeer> facilitator = StartLoopbackPeer();
    std::unique_ptr<KitPeer> a = StartLoopbackPeer();
    std::unique_ptr<KitPeer> b = StartLoopbackPeer();
    NatPunchthroughServer server;
    NatPunchthroughClient clientA;
    NatPunchthroughClient clientB;
    std::vector<Received> atFacilitator, atA, atB;

    // Call this first, since the other helpers dereference the peers without checking them. With
    // bHasClient false, B still connects to the facilitator, but nothing on it answers a punch.
    bool Open(bool bHasClient)
    {
        if (!facilitator || !a || !b)
            return false;
        facilitator->AttachPlugin(&server);
        a->AttachPlugin(&clientA);
        if (bHasClient)
            b->AttachPlugin(&clientB);
        // Connecting runs the facilitator's Receive, where its plugin hears of both.
        return ConnectPair(*facilitator, *a) && ConnectPair(*facilitator, *b);
    }
    SystemAddress FacilitatorAddress() const { return LoopbackAddress(PortOf(*facilitator)); }
    // Asked about the unassigned address, a peer gives its own GUID.
    NetworkGUID GuidOf(const KitPeer& peer) const { return peer.GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS); }
    // The condition is true at once and the wait is zero, so no peer holds up the other two. All
    // three need a turn because the exchange passes through each of them.
    void Pump()
    {
        ReceiveUntil(*facilitator, atFacilitator, [] { return true; }, 0);
        ReceiveUntil(*a, atA, [] { return true; }, 0);
        ReceiveUntil(*b, atB, [] { return true; }, 0);
    }
    // Gives the earliest match. The vectors are not cleared between steps, so a second wait for
    // the same id would be met by the old packet.
    const Received* Find(const std::vector<Received>& packets, std::uint8_t id) const
    {
        for (const Received& packet : packets)
            if (packet.id() == id)
                return &packet;
        return nullptr;
    }
    // Searches once more after waiting, so a timeout comes back as null.
    const Received* WaitFor(std::vector<Received>& packets, std::uint8_t id)
    {
        WaitUntil([&] {
            Pump();
            return Find(packets, id) != nullptr;
        });
        return Find(packets, id);
    }
};

TEST(NatPunchthrough, BothSidesLearnWhereTheOtherAnswers)
{
    NatFixture fixture;
    ASSERT_TRUE(fixture.Open(true));
    ASSERT_TRUE(fixture.clientA.OpenNAT(fixture.GuidOf(*fixture.b), fixture.FacilitatorAddress()));
    const Received* atA = fixture.WaitFor(fixture.atA, ID_NAT_PUNCHTHROUGH_SUCCEEDED);
    const Received* atB = fixture.WaitFor(fixture.atB, ID_NAT_PUNCHTHROUGH_SUCCEEDED);
    ASSERT_TRUE(atA && atB);
    // The second byte tells the roles apart: 1 on the side that called OpenNAT, 0 on the side that
    // was sought.
    EXPECT_EQ(atA->bytes, (std::vector<std::uint8_t>{ID_NAT_PUNCHTHROUGH_SUCCEEDED, 1}));
    EXPECT_EQ(atA->from, LoopbackAddress(PortOf(*fixture.b)));
    EXPECT_EQ(atA->guid, fixture.GuidOf(*fixture.b));
    EXPECT_EQ(atB->bytes, (std::vector<std::uint8_t>{ID_NAT_PUNCHTHROUGH_SUCCEEDED, 0}));
    EXPECT_EQ(atB->from, LoopbackAddress(PortOf(*fixture.a)));
    EXPECT_EQ(fixture.Find(fixture.atA, ID_OUT_OF_BAND_INTERNAL), nullptr) << "the plugin consumes its datagrams";

    // The side that started connects to the address it learned.
    ASSERT_TRUE(fixture.a->Connect(atA->from.ToString(false).c_str(), atA->from.port, nullptr, 0, 12, 500));
    EXPECT_NE(fixture.WaitFor(fixture.atA, ID_CONNECTION_REQUEST_ACCEPTED), nullptr);
}

TEST(NatPunchthrough, UnknownTargetsAndSilentTargetsAreReported)
{
    NatFixture fixture;
    ASSERT_TRUE(fixture.Open(false));
    // Shortened so that the silent target below is given up within the test's wait.
    fixture.clientA.attemptMilliseconds = 300;

    const NetworkGUID nobody(424242);
    ASSERT_TRUE(fixture.clientA.OpenNAT(nobody, fixture.FacilitatorAddress()));
    const Received* notConnected = fixture.WaitFor(fixture.atA, ID_NAT_TARGET_NOT_CONNECTED);
    ASSERT_NE(notConnected, nullptr);
    BitStream stream(notConnected->bytes.data(), notConnected->bytes.size(), false);
    std::uint8_t id = 0;
    NetworkGUID guid;
    ASSERT_TRUE(stream.Read(id) && stream.Read(guid));
    EXPECT_EQ(guid, nobody);

    // B has no punch-through client: A's datagrams reach it but nobody answers.
    ASSERT_TRUE(fixture.clientA.OpenNAT(fixture.GuidOf(*fixture.b), fixture.FacilitatorAddress()));
    const Received* failed = fixture.WaitFor(fixture.atA, ID_NAT_PUNCHTHROUGH_FAILED);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->bytes, (std::vector<std::uint8_t>{ID_NAT_PUNCHTHROUGH_FAILED, 0x80}));
    EXPECT_EQ(failed->guid, fixture.GuidOf(*fixture.b));
    // B has no plugin to consume the punches, so they surface as ordinary packets. This shows that
    // A's datagrams arrived and that the failure came from B's silence.
    EXPECT_NE(fixture.Find(fixture.atB, ID_OUT_OF_BAND_INTERNAL), nullptr);

    // The target leaves the facilitator while an attempt is open.
    ASSERT_TRUE(fixture.clientA.OpenNAT(fixture.GuidOf(*fixture.b), fixture.FacilitatorAddress()));
    // No peer is pumped between the request and this close, so the attempt has had no chance to be
    // reported finished.
    fixture.b->CloseConnection(fixture.FacilitatorAddress(), true, 0, LOW_PRIORITY);
    const Received* lost = fixture.WaitFor(fixture.atA, ID_NAT_CONNECTION_TO_TARGET_LOST);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->bytes.size(), 9u);
}

TEST(NatPunchthrough, DatagramsWithoutTheTokenOpenNothing)
{
    NatFixture fixture;
    ASSERT_TRUE(fixture.Open(true));
    fixture.clientA.attemptMilliseconds = 300;
    // B's client never hears of A from the facilitator; a forged punch names
    // B's GUID but cannot know the token.
    auto forger = StartLoopbackPeer();
    ASSERT_NE(forger, nullptr);
    BitStream punch;
    // The punch is two leading bytes, a 64-bit token (here the invented 12345) and the GUID of the
    // claimed sender.
    punch.Write(std::uint8_t('N'));
    punch.Write(std::uint8_t(1));
    punch.Write(std::uint64_t(12345));
    punch.Write(fixture.GuidOf(*fixture.b));
    ASSERT_TRUE(forger->SendOutOfBand(LoopbackAddress(PortOf(*fixture.a)), punch.GetData(), punch.GetNumberOfBytesUsed()));
    // The condition never holds, so A listens for the full 200 ms; an absence can only be shown by
    // waiting it out.
    ReceiveUntil(*fixture.a, fixture.atA, [] { return false; }, 200);
    EXPECT_EQ(fixture.Find(fixture.atA, ID_NAT_PUNCHTHROUGH_SUCCEEDED), nullptr);
    // The plugin consumes a punch even when it refuses it, so the application sees nothing.
    EXPECT_EQ(fixture.Find(fixture.atA, ID_OUT_OF_BAND_INTERNAL), nullptr);
}
} // namespace
