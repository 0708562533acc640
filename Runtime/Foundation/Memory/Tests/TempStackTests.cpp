/*
 * Checks where a TempStackAllocator puts its blocks, what it reports about them and when it takes
 * them back, then how TLSAllocator gives threads their own stacks. The stack tests use a small
 * private stack and compare returned pointers with addresses worked out from sizes, alignments and
 * the header. Blocks freed out of order are only marked, and UsedBytes shows when they are popped.
 * The thread test uses the running memory system instead.
 */
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Memory/TempStackAllocator.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr std::size_t kBlock = 4096;

// 64-bit figure: the header is three 64-bit words (24 bytes; 12 in a 32-bit
// build), so with alignment 16 the header area is 32 bytes.
TEST(TempStack, HeaderIsThreeWordsAndTheAreaFollowsTheAlignment)
{
    SKIP_IN_PASSTHROUGH_MODE();
    EXPECT_EQ(TempStackAllocator::kHeaderSize, 24u);
    TempStackAllocator stack(kBlock, "ALLOC_TEMP_THREAD");
    char* a = static_cast<char*>(stack.Allocate(10, 16));
    EXPECT_EQ(a, stack.BlockStart() + 32);
    char* b = static_cast<char*>(stack.Allocate(10, 4));
    EXPECT_EQ(b, a + 12 + 24) << "the end of A rounded up to 4, then the 24-byte header";
    EXPECT_EQ(stack.BlockSize(b), 10u);
    EXPECT_EQ(stack.UsedBytes(), 20u);
    // Only the headers count as overhead, 2 * 24 = 48. The 8 bytes that pad A's header area and
    // the 2 between A's end and B's header are in neither figure.
    EXPECT_EQ(stack.UsedBytesWithOverhead(), 20u + 48u);
    EXPECT_EQ(stack.ReservedBytes(), kBlock);
    stack.Deallocate(b);
    stack.Deallocate(a);
    EXPECT_EQ(stack.UsedBytes(), 0u);
}

TEST(TempStack, FreeingBelowTheTopWaitsUntilEverythingAboveIsPopped)
{
    SKIP_IN_PASSTHROUGH_MODE();
    TempStackAllocator stack(kBlock, "ALLOC_TEMP_THREAD");
    void* a = stack.Allocate(100, 16);
    void* b = stack.Allocate(100, 16);
    void* c = stack.Allocate(100, 16);
    stack.Deallocate(b);
    EXPECT_EQ(stack.UsedBytes(), 300u) << "B is only marked";
    stack.Deallocate(c);
    EXPECT_EQ(stack.UsedBytes(), 100u) << "C and B pop together";
    // B's pointer is live again from here, so the later Deallocate(b) frees this new block and is
    // no second free of the old one.
    EXPECT_EQ(stack.Allocate(100, 16), b) << "the next allocation starts where B started";

    void* top = stack.Allocate(50, 16);
    stack.Deallocate(a);
    EXPECT_EQ(stack.UsedBytes(), 250u) << "A is not reclaimed while others are above it";
    stack.Deallocate(top);
    stack.Deallocate(b);
    EXPECT_EQ(stack.UsedBytes(), 0u);
    EXPECT_FALSE(stack.Contains(a));
}

TEST(TempStack, AllocationThatExactlyFillsTheRestSpills)
{
    SKIP_IN_PASSTHROUGH_MODE();
    TempStackAllocator stack(kBlock, "ALLOC_TEMP_THREAD");
    // total = header area 32 + size, must be strictly less than the room left.
    void* almost = stack.Allocate(kBlock - 32 - 16, 16);
    // 4048 + 32 = 4080 is below 4096, so this fits with 16 bytes left over.
    EXPECT_TRUE(stack.IsInBlock(almost));
    stack.Deallocate(almost);
    // 4064 + 32 = 4096 equals the room left, and the strict comparison sends it out of the block.
    void* exact = stack.Allocate(kBlock - 32, 16);
    EXPECT_FALSE(stack.IsInBlock(exact));
    EXPECT_TRUE(stack.Contains(exact));
    stack.Deallocate(exact);
}

TEST(TempStack, EverythingSpillsWhileASpilledAllocationIsOnTop)
{
    SKIP_IN_PASSTHROUGH_MODE();
    TempStackAllocator stack(kBlock, "ALLOC_TEMP_THREAD");
    void* inBlock = stack.Allocate(100, 16);
    void* spilled = stack.Allocate(2 * kBlock, 16);
    // Placement goes by where the current top lives. 8 bytes and a 32-byte header area would fit
    // after the first allocation, but the top is a spilled block.
    void* small = stack.Allocate(8, 16);
    EXPECT_TRUE(stack.IsInBlock(inBlock));
    EXPECT_FALSE(stack.IsInBlock(spilled));
    EXPECT_FALSE(stack.IsInBlock(small)) << "spills although it would fit";
    EXPECT_TRUE(stack.Contains(spilled));
    EXPECT_TRUE(stack.Contains(small));
    EXPECT_EQ(stack.UsedBytes(), 100u + 2 * kBlock + 8u);
    stack.Deallocate(small);
    stack.Deallocate(spilled);
    EXPECT_TRUE(stack.IsInBlock(stack.Allocate(8, 16))) << "back in the block once the spill is popped";
}

TEST(TempStack, TopGrowsInPlaceUpToTheBlockEndAndLowerOnesMove)
{
    SKIP_IN_PASSTHROUGH_MODE();
    TempStackAllocator stack(kBlock, "ALLOC_TEMP_THREAD");
    char* lower = static_cast<char*>(stack.Allocate(64, 16));
    std::memset(lower, 'L', 64);
    char* top = static_cast<char*>(stack.Allocate(64, 16));
    std::memset(top, 'T', 64);
    // Lower's data is at offset 32 and ends at 96, so top's data is at 128 and room is 4096 - 128
    // = 3968. Growing to 3967 leaves one byte of the block unused.
    std::size_t room = stack.BlockStart() + kBlock - top;
    EXPECT_EQ(stack.Reallocate(top, room - 1, 16), top);
    EXPECT_EQ(stack.BlockSize(top), room - 1);
    EXPECT_EQ(top[63], 'T');

    // Shrinking a lower allocation stays in place; growing it moves it.
    EXPECT_EQ(stack.Reallocate(lower, 32, 16), lower);
    // Top now fills all but one byte of the block, so the moved copy has no room there and has to
    // spill.
    char* moved = static_cast<char*>(stack.Reallocate(lower, 200, 16));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, lower);
    EXPECT_EQ(std::string(moved, 32), std::string(32, 'L'));
    // The move left the old lower block marked under top. Popping moved and then top takes it
    // along, so the count ends at 0 without a free of lower.
    stack.Deallocate(moved);
    stack.Deallocate(top);
    EXPECT_EQ(stack.UsedBytes(), 0u);
}

// The next allocation starts at the end of the top's current size, also after
// the top was resized in place or the allocations above it were popped.
TEST(TempStack, NextAllocationFollowsTheTopsCurrentSize)
{
    SKIP_IN_PASSTHROUGH_MODE();
    TempStackAllocator stack(kBlock, "ALLOC_TEMP_THREAD");
    char* top = static_cast<char*>(stack.Allocate(64, 16));
    ASSERT_EQ(stack.Reallocate(top, 1000, 16), top);
    char* next = static_cast<char*>(stack.Allocate(8, 16));
    EXPECT_EQ(next, top + 1008 + 32) << "after the grown top";
    stack.Deallocate(next);
    ASSERT_EQ(stack.Reallocate(top, 10, 16), top);
    next = static_cast<char*>(stack.Allocate(8, 16));
    EXPECT_EQ(next, top + 16 + 32) << "after the shrunk top";
    char* above = static_cast<char*>(stack.Allocate(8, 4));
    stack.Deallocate(next);
    stack.Deallocate(above);
    // Both blocks are gone, so the end of the 10-byte top counts again: 10 rounds up to 16, plus
    // 32, gives the same address as before.
    EXPECT_EQ(stack.Allocate(8, 16), next) << "freed below, then popped together";
}

// Placement inside the block is not checked, so this also runs in passthrough mode. The spilled
// block is resized with another above it and must keep its position on the chain.
TEST(TempStack, SpilledAllocationReallocatesAndStaysOnTheChain)
{
    TempStackAllocator stack(kBlock, "ALLOC_TEMP_THREAD");
    char* spilled = static_cast<char*>(stack.Allocate(2 * kBlock, 16));
    std::memset(spilled, 'S', 2 * kBlock);
    char* above = static_cast<char*>(stack.Allocate(16, 16));
    char* grown = static_cast<char*>(stack.Reallocate(spilled, 8 * kBlock, 16));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[2 * kBlock - 1], 'S');
    EXPECT_TRUE(stack.Contains(grown));
    // 32768 + 16 = 32784. The old 8192 bytes no longer count, unlike a lower block moved out of
    // its place, whose old bytes stay marked and counted.
    EXPECT_EQ(stack.UsedBytes(), 8 * kBlock + 16);
    stack.Deallocate(above);
    stack.Deallocate(grown);
    EXPECT_EQ(stack.UsedBytes(), 0u);
}

// Blocks of odd sizes at alignment 4 leave the next header at an address that
// is a multiple of 4 only; mixed with wider alignments, in-place growth, moves
// and out-of-order frees, every header must still read back what was stored.
// TempStackAlignmentTests runs this with misaligned access checks.
TEST(TempStack, OddSizesInSequenceKeepTheirHeadersAndAlignment)
{
    SKIP_IN_PASSTHROUGH_MODE();
    TempStackAllocator stack(kBlock, "ALLOC_TEMP_THREAD");
    struct Block
    {
        char* data;
        std::size_t size;
        std::size_t alignment;
        char fill;
    };
    const std::size_t kSizes[] = {1, 3, 5, 7, 9, 13, 2, 11, 17, 6, 31, 1};
    const std::size_t kAlignments[] = {4, 4, 4, 8, 4, 4, 16, 4, 4, 4, 8, 4};
    std::vector<Block> blocks;
    std::size_t used = 0;
    for (std::size_t i = 0; i < std::size(kSizes); ++i)
    {
        char* data = static_cast<char*>(stack.Allocate(kSizes[i], kAlignments[i]));
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(stack.IsInBlock(data));
        // With alignment 4 the first data is at offset 24 and ends at 25. The next header starts
        // at 28, no multiple of 8, and the next data at 52.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % kAlignments[i], 0u) << "block " << i;
        std::memset(data, 'a' + static_cast<int>(i), kSizes[i]);
        blocks.push_back({data, kSizes[i], kAlignments[i], static_cast<char>('a' + i)});
        used += kSizes[i];
    }
    auto expectIntact = [&](const Block& block) {
        EXPECT_EQ(stack.BlockSize(block.data), block.size);
        EXPECT_TRUE(stack.Contains(block.data));
        EXPECT_EQ(std::string(block.data, block.size), std::string(block.size, block.fill));
    };
    for (const Block& block : blocks)
        expectIntact(block);
    EXPECT_EQ(stack.UsedBytes(), used);
    // The sizes add up to 106 and the 12 headers to 288, so 394 in all; alignment padding is left
    // out.
    EXPECT_EQ(stack.UsedBytesWithOverhead(), used + std::size(kSizes) * TempStackAllocator::kHeaderSize);

    // Lower blocks are only marked; the top grows in place by an odd amount;
    // a lower block that grows moves on top of the stack with its bytes.
    stack.Deallocate(blocks[4].data);
    stack.Deallocate(blocks[5].data);
    // This reference is valid until the push_back below, which may move the vector's storage, so
    // top must not be used after that.
    Block& top = blocks.back();
    ASSERT_EQ(stack.Reallocate(top.data, 27, 4), top.data);
    used += 26;
    top.size = 27;
    std::memset(top.data, top.fill, top.size);
    char* moved = static_cast<char*>(stack.Reallocate(blocks[1].data, 15, 4));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, blocks[1].data);
    EXPECT_EQ(std::string(moved, 3), std::string(3, blocks[1].fill));
    EXPECT_EQ(stack.Top(), moved);
    blocks.push_back({moved, 15, 4, blocks[1].fill});
    std::memset(moved, blocks[1].fill, 15);
    // Adds all 15 bytes, not the growth of 12: the old 3-byte block is just marked and still
    // counts. The sum is 106 + 26 + 15 = 147.
    used += 15;
    EXPECT_EQ(stack.UsedBytes(), used) << "marked blocks count until they are popped";
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (i != 1 && i != 4 && i != 5)
            expectIntact(blocks[i]);

    // An odd-sized block past the end spills; everything above it spills too.
    char* spilled = static_cast<char*>(stack.Allocate(kBlock + 5, 4));
    char* aboveSpill = static_cast<char*>(stack.Allocate(3, 4));
    ASSERT_NE(spilled, nullptr);
    ASSERT_NE(aboveSpill, nullptr);
    EXPECT_FALSE(stack.IsInBlock(spilled));
    EXPECT_FALSE(stack.IsInBlock(aboveSpill));
    EXPECT_EQ(stack.BlockSize(spilled), kBlock + 5);
    EXPECT_EQ(stack.BlockSize(aboveSpill), 3u);
    stack.Deallocate(spilled);
    stack.Deallocate(aboveSpill);

    // Freed from the top down in an odd order: every block is reclaimed.
    for (std::size_t i : {12u, 0u, 11u, 2u, 10u, 3u, 9u, 6u, 8u, 7u})
        stack.Deallocate(blocks[i].data);
    // Blocks 1, 4 and 5 are not in the list because they are marked already. 12, 11, 10, 9 and 8
    // pop at once while 0, 2, 3 and 6 wait; freeing 7 then pops everything down to 0.
    EXPECT_EQ(stack.UsedBytes(), 0u);
    EXPECT_EQ(stack.Top(), nullptr);
    EXPECT_EQ(stack.Allocate(1, 4), stack.BlockStart() + TempStackAllocator::kHeaderSize);
}

TEST(TLSAllocator, ThreadsGetTheirOwnStacks)
{
    TLSAllocator* front = GetMemorySystem().TemporaryAllocator();
    TempStackAllocator* mainStack = front->CurrentThreadStack();
    std::size_t reservedWithWorker = 0;
    // An out-of-range start value, so the check below fails if the worker never stores a slot.
    int slot = TLSAllocator::kSlotCount;
    bool workerHadStack = false;
    std::thread([&] {
        AttachThreadToMemorySystem(8192);
        workerHadStack = front->CurrentThreadStack() != nullptr && front->CurrentThreadStack() != mainStack;
        slot = front->LastAttachSlot();
        // Read while the worker is attached: its 8192 bytes are in the total and leave it on
        // detach, which the comparison after the join relies on.
        reservedWithWorker = front->ReservedBytes();
        DetachThreadFromMemorySystem();
        EXPECT_EQ(front->CurrentThreadStack(), nullptr);
    }).join();
    EXPECT_TRUE(workerHadStack);
    EXPECT_LT(slot, TLSAllocator::kSlotCount);
    EXPECT_EQ(reservedWithWorker, front->ReservedBytes() + 8192);
    EXPECT_EQ(front->CurrentThreadStack(), mainStack);
}

TEST(TLSAllocator, ASecondInstanceIsReported)
{
    testing::internal::CaptureStdout();
    {
        // It would share the one thread-local slot with the first.
        TLSAllocator second("ALLOC_TEMP_THREAD");
    }
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Only one instance of the TLS allocator is allowed because of TLS implementation"),
              std::string::npos);
}
} // namespace
