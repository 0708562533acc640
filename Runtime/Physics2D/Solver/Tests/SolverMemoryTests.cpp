/*
 * Exercises the solver's low-level services through their public calls: the block allocator's size
 * classes and chunks, the stack allocator's inline buffer and heap spill, the timer and the
 * tunables. Allocator tests compare returned addresses and chunk counts, so they pin the memory
 * layout as well as the results. Heap traffic is seen by swapping in counting functions through
 * CountingAllocatorScope, which has to outlive the allocator under test. The heap functions and
 * the tunables are process-wide, so a test that changes them puts them back before it ends.
 */
#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"
#include "Runtime/Physics2D/Solver/Core/StackAllocator.h"
#include "Runtime/Physics2D/Solver/Core/SolverTimer.h"
#include "Runtime/Physics2D/Solver/Core/SolverSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{
// One row of the size-class table: a request in bytes and the block size it has to be rounded up
// to.
struct BlockSizeCase
{
    const char* name;
    int32 requestSize;
    int32 expectedBlockSize;  // 0: served by the heap
};

TEST(p2BlockAllocator, SizeClassesServeTheSmallestBlockThatFits)
{
    // The rows sit on both sides of a class border: 16 stays in the 16-byte class while 17 moves
    // to 32, and 96 stays while 97 moves to 128.
    const BlockSizeCase cases[] = {
        {"one byte", 1, 16},          {"sixteen bytes", 16, 16},   {"seventeen bytes", 17, 32},
        {"ninety-six", 96, 96},       {"ninety-seven", 97, 128},   {"three hundred", 300, 320},
        {"largest pooled", 640, 640},
    };
    for (const BlockSizeCase& c : cases)
    {
        int32 sizeClass = p2BlockAllocator::GetSizeClass(c.requestSize);
        EXPECT_EQ(p2BlockAllocator::GetBlockSize(sizeClass), c.expectedBlockSize) << c.name;
    }
}

TEST(p2BlockAllocator, ZeroBytesGiveNullAndOneAndSixteenShareAList)
{
    p2BlockAllocator allocator;
    EXPECT_EQ(allocator.Allocate(0), nullptr);

    // Requests of 1 and 16 bytes both round up to the 16-byte class, so the block freed as 1 byte
    // is the one handed out for 16. Equal pointers show that the two sizes share a free list.
    void* one = allocator.Allocate(1);
    allocator.Free(one, 1);
    void* sixteen = allocator.Allocate(16);
    EXPECT_EQ(one, sixteen);
    allocator.Free(sixteen, 16);
    EXPECT_EQ(allocator.GetChunkCount(), 1);
}

TEST(p2BlockAllocator, FreedBlockIsReturnedByTheNextAllocationOfItsSize)
{
    p2BlockAllocator allocator;
    void* a = allocator.Allocate(100);
    void* b = allocator.Allocate(100);
    EXPECT_NE(a, b);
    allocator.Free(a, 100);
    // 100 and 128 bytes both fall in the 128-byte class, so a comes back although the size asked
    // for differs. Free takes the size from the caller, and any size of the same class finds the
    // right list.
    EXPECT_EQ(allocator.Allocate(128), a);
    allocator.Free(a, 128);
    allocator.Free(b, 100);
}

struct ChunkCase
{
    const char* name;
    int32 size;
    // 16384 divided by the block size, rounded down: 16384 / 640 = 25.6 gives 25, and 16384 / 96 =
    // 170.67 gives 170.
    int32 blocksPerChunk;
};

TEST(p2BlockAllocator, ChunkHoldsSixteenKilobytesDividedByTheBlockSize)
{
    const ChunkCase cases[] = {{"640-byte class", 640, 25}, {"96-byte class", 96, 170}, {"16-byte class", 16, 1024}};
    for (const ChunkCase& c : cases)
    {
        // A fresh allocator for each case, so the chunk count starts from nothing.
        p2BlockAllocator allocator;
        std::vector<void*> blocks;
        for (int32 i = 0; i < c.blocksPerChunk; ++i)
            blocks.push_back(allocator.Allocate(c.size));
        EXPECT_EQ(allocator.GetChunkCount(), 1) << c.name;
        // The first chunk is now full, so one more block has to open a second one.
        blocks.push_back(allocator.Allocate(c.size));
        EXPECT_EQ(allocator.GetChunkCount(), 2) << c.name;

        // Blocks of one chunk are laid out back to back.
        char* first = static_cast<char*>(blocks[0]);
        char* last = static_cast<char*>(blocks[c.blocksPerChunk - 1]);
        // The sizes in the table are exact class sizes, so the request size is also the stride:
        // for 640 bytes the last block starts 24 * 640 = 15360 bytes after the first.
        EXPECT_EQ(last - first, (c.blocksPerChunk - 1) * c.size) << c.name;
        for (void* block : blocks)
            allocator.Free(block, c.size);
    }
}

TEST(p2BlockAllocator, ChunkArrayGrowsBy128Records)
{
    p2BlockAllocator allocator;
    std::vector<void*> blocks;
    // 129 chunks of the 640-byte class: 25 blocks each.
    for (int32 i = 0; i < 129 * 25; ++i)
        blocks.push_back(allocator.Allocate(640));
    // 129 * 25 = 3225 blocks fill 129 chunks exactly. The first 128 fit the initial chunk array;
    // the 129th makes it grow by another 128 records to 256.
    EXPECT_EQ(allocator.GetChunkCount(), 129);
    EXPECT_EQ(allocator.GetChunkSpace(), 256);
    for (void* block : blocks)
        allocator.Free(block, 640);
}

// Globals, because the heap hooks are plain function pointers and can carry no state of their own.
int g_CountingAllocs = 0;
int g_CountingFrees = 0;
void* CountingAlloc(std::size_t size)
{
    ++g_CountingAllocs;
    return std::malloc(size);
}
void CountingFree(void* memory)
{
    // Freeing null is legal and releases nothing, so it is left out of the count to keep frees
    // comparable with allocations.
    if (memory != nullptr)
        ++g_CountingFrees;
    std::free(memory);
}

// Zeroes both counters and installs the counting functions for its lifetime. The destructor takes
// them out again even when a test leaves early.
struct CountingAllocatorScope
{
    CountingAllocatorScope()
    {
        g_CountingAllocs = 0;
        g_CountingFrees = 0;
        p2SetAllocatorFunctions(&CountingAlloc, &CountingFree);
    }
    ~CountingAllocatorScope() { p2SetAllocatorFunctions(nullptr, nullptr); }
};

TEST(p2BlockAllocator, LargeRequestsGoToTheInstalledHeapFunctions)
{
    // Declared outside the inner block, so the counting functions are still installed while the
    // block allocator's destructor runs.
    CountingAllocatorScope scope;
    {
        p2BlockAllocator allocator;
        EXPECT_EQ(g_CountingAllocs, 1);  // the chunk array
        // 641 is one byte over the largest pooled size, so this request goes straight to the heap,
        // and its Free returns there at once.
        void* large = allocator.Allocate(641);
        EXPECT_EQ(g_CountingAllocs, 2);
        allocator.Free(large, 641);
        EXPECT_EQ(g_CountingFrees, 1);
        void* small = allocator.Allocate(8);
        EXPECT_EQ(g_CountingAllocs, 3);  // one chunk
        allocator.Free(small, 8);
        EXPECT_EQ(g_CountingFrees, 1);  // chunks stay until the allocator dies
    }
    // The large block, the one chunk and the chunk array: three allocations matched by three
    // frees.
    EXPECT_EQ(g_CountingFrees, 3);
}

TEST(p2StackAllocator, SecondLargeRequestSpillsToTheHeap)
{
    CountingAllocatorScope scope;
    // Held on the heap because the inline buffer is part of the object and would take a large bite
    // out of the call stack. make_unique uses operator new, so it does not show in the counters.
    auto allocator = std::make_unique<p2StackAllocator>();
    void* first = allocator->Allocate(60 * 1024);
    // The inline buffer has no room for a second 60 KB, so this one goes to the heap, and the
    // inline count below stays at 60 KB.
    void* second = allocator->Allocate(60 * 1024);
    EXPECT_EQ(allocator->GetInlineBytesInUse(), 60 * 1024);
    EXPECT_EQ(allocator->GetMaxAllocation(), 120 * 1024);
    EXPECT_EQ(g_CountingAllocs, 1);
    // Entries are freed in reverse order of allocation, here the heap entry before the inline one.
    allocator->Free(second);
    EXPECT_EQ(g_CountingFrees, 1);
    allocator->Free(first);
    EXPECT_EQ(allocator->GetInlineBytesInUse(), 0);
    EXPECT_EQ(allocator->GetEntryCount(), 0);
    // The maximum is a high-water mark over inline and heap bytes together, and freeing does not
    // lower it.
    EXPECT_EQ(allocator->GetMaxAllocation(), 120 * 1024);
}

TEST(p2StackAllocator, AllocationsAreConsecutiveAndReclaimedInReverseOrder)
{
    auto allocator = std::make_unique<p2StackAllocator>();
    char* a = static_cast<char*>(allocator->Allocate(100));
    char* b = static_cast<char*>(allocator->Allocate(50));
    EXPECT_EQ(b - a, 100);
    allocator->Free(b);
    char* c = static_cast<char*>(allocator->Allocate(10));
    // Freeing b moved the top back to where b began, so the next allocation starts at the same
    // address.
    EXPECT_EQ(c, b);
    allocator->Free(c);
    allocator->Free(a);
    // The peak was 100 + 50 = 150; the later 100 + 10 = 110 does not raise it.
    EXPECT_EQ(allocator->GetMaxAllocation(), 150);
}

TEST(p2Timer, StartsNearZeroAndGrowsWithWallTime)
{
    p2Timer timer;
    // The bounds are loose on purpose: a busy machine may pause the test between two lines, and 19
    // ms for a 20 ms sleep leaves room for clock rounding.
    EXPECT_LT(timer.GetMilliseconds(), 50.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    float elapsed = timer.GetMilliseconds();
    EXPECT_GE(elapsed, 19.0f);
    timer.Reset();
    EXPECT_LT(timer.GetMilliseconds(), elapsed);
}

TEST(p2Tunables, SettingsValuesAreStoredInRadiansWithSquares)
{
    p2TunableValues values;
    values.maxTranslationSpeed = 50.0f;
    values.maxRotationSpeedDegrees = 180.0f;
    values.angularSleepToleranceDegrees = 4.0f;
    p2SetTunables(values);
    // 50 squared is 2500, 180 degrees is pi, and 4 degrees is 4 * pi / 180 = 0.0698132 radians.
    EXPECT_FLOAT_EQ(p2_maxTranslationSquared, 2500.0f);
    EXPECT_NEAR(p2_maxRotation, p2_pi, 1e-5f);
    EXPECT_NEAR(p2_maxRotationSquared, p2_pi * p2_pi, 1e-4f);
    EXPECT_NEAR(p2_angularSleepTolerance, 0.0698132f, 1e-6f);
    // The EXPECT checks above do not leave the test when they fail, so this reset is reached and
    // later tests see the initial values: 157.0796 radians is 9000 degrees and 0.1396263 is 8
    // degrees.
    p2ResetTunables();
    EXPECT_FLOAT_EQ(p2_maxRotation, 157.0796f);
    EXPECT_NEAR(p2_maxAngularCorrection, 0.1396263f, 1e-6f);
}
}
