/*
 * Pins down how view IDs travel through a bit stream and how batches of them are handed out. The
 * first tests write IDs and read them back, count bits, compare exact bytes, and try streams that
 * are too short and values that are too large. In the allocator tests a server picks a batch
 * number for an owner, while feeding a batch number to an allocator makes its IDs available there.
 * The later ones cover batches that were given back and wait in line for the next hand-out.
 */
#include "Runtime/Network/NetworkViewID.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/Kit/BitStream.h"

#include <gtest/gtest.h>

namespace
{
TEST(NetworkViewID, EachValueTakesTheSmallestFormAndReadsBackEqual)
{
    struct Case
    {
        NetworkViewID id;
        std::uint32_t bits;
    };
    // The pairs sit on the limits of each form. In 16 bits a scene ID has 10 bits (up to 1023) and
    // its prefix 4 (up to 15), while an allocated ID has 14 (up to 16383). In 32 bits a scene ID
    // has 14 bits and its prefix 15, and an allocated ID has 29. One step past a short limit, in
    // either the ID or the prefix, doubles the size.
    const Case cases[] = {
        {NetworkViewID::Scene(1023, 15), 16},    {NetworkViewID::Scene(1024, 0), 32},
        {NetworkViewID::Scene(5, 16), 32},       {NetworkViewID::Scene(16383, 32767), 32},
        {NetworkViewID::Scene(0, 0), 16},        {NetworkViewID::Allocated(16383), 16},
        {NetworkViewID::Allocated(16384), 32},   {NetworkViewID::Allocated((1u << 29) - 1), 32},
        {NetworkViewID::Unassigned(), 16},       {NetworkViewID::Allocated(1), 16},
    };
    BitStream stream;
    for (const Case& c : cases)
    {
        const std::uint32_t before = stream.GetNumberOfBitsUsed();
        c.id.Write(stream);
        EXPECT_EQ(stream.GetNumberOfBitsUsed() - before, c.bits) << c.id.ToString();
        EXPECT_EQ(c.id.EncodedBits(), c.bits) << c.id.ToString();
    }
    // Back to back, unaligned: each read leaves the stream where the next starts.
    for (const Case& c : cases)
    {
        NetworkViewID read;
        ASSERT_TRUE(read.Read(stream)) << c.id.ToString();
        EXPECT_EQ(read, c.id) << read.ToString();
    }
    EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
}

TEST(NetworkViewID, BitsFollowTheFormLayout)
{
    BitStream stream;
    NetworkViewID::Allocated(3).Write(stream);   // 0 1, then 3 in 14 bits
    NetworkViewID::Scene(2, 1).Write(stream);    // 0 0, prefix 1 in 4 bits, 2 in 10 bits
    ASSERT_EQ(stream.GetNumberOfBytesUsed(), 4u);
    const std::uint8_t* bytes = stream.GetData();
    // 01 000000 11 000000 : the low byte of the ID first, then its top 6 bits.
    EXPECT_EQ(bytes[0], 0x40);
    EXPECT_EQ(bytes[1], 0xC0);
    // 00 0001 00 00000010 : prefix 1 (low 4 bits, one partial byte), ID 2 (low byte, then 2 bits).
    EXPECT_EQ(bytes[2], 0x04);
    // The low byte 00000010 crosses the byte border: its first two bits end bytes[2], and its last
    // six, followed by the two high bits 00, make 00001000, which is 0x08.
    EXPECT_EQ(bytes[3], 0x08);
}

TEST(NetworkViewID, ShortOrLyingStreamsFailAndLeaveTheUnassignedID)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t bits;
    };
    // The leading bits choose the form: 0x40 begins with 01, a short allocated ID, 0xA0 with 10,
    // the 32-bit form, and 0xC0 with 11, which is refused even when all 64 bits are there.
    const Case cases[] = {
        {"fewer than 16 bits", {0x40, 0x00}, 15},
        {"32-bit form with 31 bits", {0xA0, 0, 0, 0}, 31},
        {"64-bit size prefix", {0xC0, 0, 0, 0, 0, 0, 0, 0}, 64},
        {"64-bit size prefix, short", {0xC0, 0}, 16},
    };
    for (const Case& c : cases)
    {
        BitStream stream;
        stream.WriteBits(c.bytes.data(), c.bits, false);
        // Starts from an assigned ID, so the check below proves that a failed read resets it
        // instead of leaving the old value.
        NetworkViewID id = NetworkViewID::Allocated(9);
        EXPECT_FALSE(id.Read(stream)) << c.name;
        EXPECT_TRUE(id.IsUnassigned()) << c.name;
    }
}

TEST(NetworkViewID, EverySixteenBitPatternReadsAsAShortFormOrFails)
{
    for (std::uint32_t pattern = 0; pattern < 0x10000; ++pattern)
    {
        const std::uint8_t bytes[2] = {std::uint8_t(pattern >> 8), std::uint8_t(pattern)};
        BitStream stream(bytes, sizeof(bytes), false);
        NetworkViewID id;
        // The high byte comes first in the stream, so 0x8000 is the first bit read. Patterns up to
        // 0x7FFF are complete short IDs; from 0x8000 on a longer form is announced that 16 bits
        // cannot hold.
        const bool shortForm = (pattern & 0x8000) == 0;
        ASSERT_EQ(id.Read(stream), shortForm) << pattern;
        if (!shortForm)
        {
            ASSERT_TRUE(id.IsUnassigned());
            continue;
        }
        // Writing the ID back must give the same two bytes, so no two short patterns can read as
        // the same ID.
        BitStream again;
        id.Write(again);
        ASSERT_EQ(again.GetNumberOfBitsUsed(), 16u);
        ASSERT_EQ(again.GetData()[0], bytes[0]) << pattern;
        ASSERT_EQ(again.GetData()[1], bytes[1]) << pattern;
    }
}

TEST(NetworkViewID, ValuesNoFormHoldsAreSentUnassigned)
{
    // The first three are one past a limit of the 32-bit form: scene ID 16383, prefix 32767 and
    // allocated ID 2^29 - 1 would still fit.
    for (const NetworkViewID& id : {NetworkViewID::Scene(16384, 0), NetworkViewID::Scene(1, 32768),
                                    NetworkViewID::Allocated(1u << 29), NetworkViewID{0, 1, 7}})
    {
        BitStream stream;
        LogCapture log;
        id.Write(stream);
        EXPECT_TRUE(log.Contains("is too large to be sent")) << id.ToString();
        // A marker behind the ID. Had the failed write put nothing in the stream, the read below
        // would swallow this byte as part of an ID.
        stream.Write(std::uint8_t(0xAB));
        NetworkViewID read = NetworkViewID::Allocated(4);
        ASSERT_TRUE(read.Read(stream)) << id.ToString();
        EXPECT_TRUE(read.IsUnassigned());
        std::uint8_t after = 0;
        ASSERT_TRUE(stream.Read(after));
        EXPECT_EQ(after, 0xAB) << "the reader stays in step";
    }
}

TEST(NetworkViewID, TextAndEquality)
{
    EXPECT_EQ(NetworkViewID::Scene(3, 1).ToString(), "SceneID: 3 Level Prefix: 1");
    EXPECT_EQ(NetworkViewID::Allocated(70).ToString(), "AllocatedID: 70");
    EXPECT_NE(NetworkViewID::Scene(3, 1), NetworkViewID::Scene(3, 2));
    EXPECT_NE(NetworkViewID::Scene(3, 0), NetworkViewID::Allocated(3));
    EXPECT_EQ(NetworkViewID::Allocated(3), NetworkViewID::Allocated(3));
}

TEST(ViewIDAllocator, ServerHandsOutItsBatchesInOrderNeverUsingIDZero)
{
    ViewIDAllocator allocator;
    allocator.Clear(50, 100, 0, -1);
    EXPECT_EQ(allocator.AllocateBatch(0), 0);
    EXPECT_EQ(allocator.AllocateBatch(0), 1);
    allocator.FeedAvailableBatchOnServer(0);
    allocator.FeedAvailableBatchOnServer(1);
    // Batch 0 covers IDs 0 to 49 but gives only 49, as ID 0 is skipped; batch 1 adds 50 to 99.
    // That makes 99 IDs, and the next request comes back unassigned.
    for (std::uint32_t expected = 1; expected <= 99; ++expected)
        ASSERT_EQ(allocator.AllocateViewID(), NetworkViewID::Allocated(expected));
    EXPECT_TRUE(allocator.AllocateViewID().IsUnassigned());
}

TEST(ViewIDAllocator, BatchesToRequestReachTheMinimum)
{
    ViewIDAllocator allocator;
    // Nothing is free yet, and a new allocator wants 100 free IDs in batches of 50, so it asks for
    // two.
    EXPECT_EQ(allocator.BatchesToRequest(), 2);
    allocator.FeedAvailableBatchOnServer(0); // 49 free
    allocator.FeedAvailableBatchOnServer(1); // 99 free
    // With 99 free it is one ID short, and the shortfall is rounded up to a whole batch.
    EXPECT_EQ(allocator.BatchesToRequest(), 1);
    allocator.FeedAvailableBatchOnServer(2);
    // Three batches give 149 IDs; taking 49 leaves exactly the minimum of 100, where no further
    // batch is requested.
    for (int i = 0; i < 49; ++i)
        allocator.AllocateViewID(); // 100 free
    EXPECT_EQ(allocator.CountAvailableIDs(), 100);
    EXPECT_EQ(allocator.BatchesToRequest(), 0);

    ViewIDAllocator waiting;
    waiting.AddRequestedBatches(1);
    EXPECT_EQ(waiting.BatchesToRequest(), 1) << "requested batches count as free";
    waiting.Clear(50, 101, 0, -1);
    // Clearing drops the batch already requested: 101 IDs from nothing need three batches of 50,
    // whereas with 50 still counted two would do.
    EXPECT_EQ(waiting.BatchesToRequest(), 3);
}

TEST(ViewIDAllocator, OwnersOnServerAndClient)
{
    ViewIDAllocator client;
    client.Clear(50, 100, 0, 4);
    // Batch 3 covers IDs 150 to 199, so 170 belongs to this client, player 4, and 150 is the first
    // ID it allocates. ID 20 lies in batch 0, which it was not given, and the scene ID 170 is not
    // looked up in the batches at all.
    client.FeedAvailableBatchOnClient(3);
    EXPECT_EQ(client.FindOwner(170, NetworkViewID::kAllocated), 4);
    EXPECT_EQ(client.FindOwner(20, NetworkViewID::kAllocated), 0);
    EXPECT_EQ(client.FindOwner(170, NetworkViewID::kScene), 0);
    EXPECT_EQ(client.AllocateViewID(), NetworkViewID::Allocated(150));

    ViewIDAllocator server;
    server.AllocateBatch(0);
    server.AllocateBatch(7);
    // The owner follows from the batch number: 60 / 50 is batch 1, handed to player 7, while 100 /
    // 50 is batch 2, which nobody has.
    EXPECT_EQ(server.FindOwner(60, NetworkViewID::kAllocated), 7);
    EXPECT_EQ(server.FindOwner(100, NetworkViewID::kAllocated), -1) << "a batch never handed out";
    EXPECT_EQ(server.FindOwner(100, NetworkViewID::kScene), 0);
}

TEST(ViewIDAllocator, BatchesBeyondWhatAViewIDCarriesAreIgnored)
{
    ViewIDAllocator allocator;
    allocator.FeedAvailableBatchOnClient(-1);
    // The first ID of this batch would be 50 times the number, far beyond 32 bits, so the number
    // must be checked before it is multiplied.
    allocator.FeedAvailableBatchOnClient(0x7FFFFFFF);
    // (2^29) / 50 is 10737418, so this is batch 10737419. It would start at ID 536870950, past the
    // largest ID that can be sent, 536870911.
    allocator.FeedAvailableBatchOnServer(((1 << 29) / 50) + 1);
    EXPECT_EQ(allocator.CountAvailableIDs(), 0);
    EXPECT_TRUE(allocator.AllocateViewID().IsUnassigned());
    allocator.Clear(0, 10, 0, -1); // a batch holds at least one ID
    EXPECT_EQ(allocator.GetBatchSize(), 1);
    EXPECT_EQ(allocator.FindOwner(5, NetworkViewID::kAllocated), -1);
}

// Batches of 2^27 IDs: four cover every ID a view ID can carry, and the server has no fifth to give.
TEST(ViewIDAllocator, TheServerStopsHandingOutBatchesWhenTheIDsRunOut)
{
    ViewIDAllocator server;
    server.Clear(1 << 27, 100, 0, -1);
    for (int batch = 0; batch < 4; ++batch)
        ASSERT_EQ(server.AllocateBatch(batch), batch);
    EXPECT_EQ(server.AllocateBatch(9), -1);
    EXPECT_EQ(server.GetBatchCount(), 4) << "the owner table stops growing";
    // Each batch went to the owner with its own number, so owner 3 shows that the last ID falls in
    // the fourth batch.
    EXPECT_EQ(server.FindOwner((1u << 29) - 1, NetworkViewID::kAllocated), 3);
}
} // namespace

namespace
{
// Batches of 2^27 IDs: four cover every ID. Players who come and go take batches given back, the
// longest given back first, and one still held is passed over.
TEST(ViewIDAllocator, GivenBackBatchesGoOutAgainOldestFirstUnlessHeld)
{
    ViewIDAllocator server;
    server.Clear(1 << 27, 100, 0, -1);
    const ViewIDAllocator::BatchHolds nothingHeld;
    // The first question of BatchHolds is about an owner, the second about a single batch. Here
    // the first is left empty, so batch 1 is held on its own account.
    const ViewIDAllocator::BatchHolds batch1Held{{}, [](int batch) { return batch == 1; }};
    ASSERT_EQ(server.AllocateBatch(0, nothingHeld), 0);
    // Without reuse the batches would be gone after player 3, and player 4 would get -1.
    for (int player = 1; player <= 1000; ++player)
    {
        ASSERT_EQ(server.AllocateBatch(player, nothingHeld), 1) << "player " << player;
        // If the second call queued batch 1 again, it could later go to two players at once.
        server.GiveBackBatchesOf(player);
        server.GiveBackBatchesOf(player); // a second time changes nothing
    }
    EXPECT_EQ(server.GetBatchCount(), 2);
    EXPECT_EQ(server.FindOwner(1u << 27, NetworkViewID::kAllocated), 1000) << "the owner stays until handed on";

    // Batch 1, given back by player 1000, goes out before the new batch 2.
    ASSERT_EQ(server.AllocateBatch(7, nothingHeld), 1);
    ASSERT_EQ(server.AllocateBatch(7, nothingHeld), 2);
    server.GiveBackBatchesOf(7);
    // The line is now 1, 2. Batch 1 is held and passed over, 2 goes out, then 3 as a new one.
    // Batch 1 keeps its place and is handed out as soon as nothing holds it.
    EXPECT_EQ(server.AllocateBatch(8, batch1Held), 2);
    EXPECT_EQ(server.AllocateBatch(8, batch1Held), 3);
    EXPECT_EQ(server.AllocateBatch(8, batch1Held), -1) << "held, and no fifth batch";
    EXPECT_EQ(server.AllocateBatch(8, nothingHeld), 1);
    EXPECT_FALSE(server.HasGivenBackBatches());
    server.Clear(50, 100, 0, -1);
    EXPECT_EQ(server.AllocateBatch(1, nothingHeld), 0) << "clearing forgets what was given back";
}
// Every batch of a player that left something behind is held: a hand-out passes all of them at once
// instead of asking about each, so a player that gathered batches for hours and left a buffered
// call does not make every later hand-out walk them.
TEST(ViewIDAllocator, AHandOutPassesTheBatchesOfAHeldOwnerWithoutAskingAboutEach)
{
    ViewIDAllocator server;
    server.Clear(1, 100, 0, -1);
    const ViewIDAllocator::BatchHolds nothingHeld;
    ASSERT_EQ(server.AllocateBatch(0, nothingHeld), 0);
    constexpr int kHoarded = 100000;
    // With one ID per batch, player 1 collects batches 1 to 100000 and player 2 gets 100001.
    // Player 1 gives back first, so its whole hoard stands ahead of that one batch.
    for (int i = 0; i < kHoarded; ++i)
        ASSERT_EQ(server.AllocateBatch(1, nothingHeld), i + 1);
    ASSERT_EQ(server.AllocateBatch(2, nothingHeld), kHoarded + 1);
    server.GiveBackBatchesOf(1);
    server.GiveBackBatchesOf(2);

    int ownerQuestions = 0;
    int batchQuestions = 0;
    const ViewIDAllocator::BatchHolds player1Held{[&](int owner) {
                                                      ++ownerQuestions;
                                                      return owner == 1;
                                                  },
                                                  [&](int) {
                                                      ++batchQuestions;
                                                      return false;
                                                  }};
    EXPECT_EQ(server.AllocateBatch(3, player1Held), kHoarded + 1);
    // Now the line has just held batches in it, so the number after the highest one is used.
    EXPECT_EQ(server.AllocateBatch(3, player1Held), kHoarded + 2) << "a new batch";
    // Both hand-outs together may ask at most 8 questions; asking about each held batch would take
    // 100000 for a single hand-out.
    EXPECT_LE(ownerQuestions + batchQuestions, 8);
    EXPECT_EQ(server.AllocateBatch(4, nothingHeld), 1) << "once let go, player 1's batches go on oldest first";
    EXPECT_EQ(server.AllocateBatch(4, nothingHeld), 2);
}
} // namespace
