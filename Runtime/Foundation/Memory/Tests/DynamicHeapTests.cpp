#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"
#include "Runtime/Foundation/Memory/Tlsf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t kPool = 1024 * 1024;

TEST(DynamicHeap, QuarterPoolIsALargeAllocationAndOneByteLessIsPooled)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator heap(kPool, 0, true, "TEST_HEAP");
    void* large = heap.Allocate(kPool / 4, 16);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(heap.LargeAllocationCount(), 1u);
    EXPECT_EQ(heap.PoolCount(false), 0);
    // Large blocks count their requested size as reserved.
    EXPECT_EQ(heap.ReservedBytes(), kPool / 4);

    void* pooled = heap.Allocate(kPool / 4 - 1, 16);
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(heap.LargeAllocationCount(), 1u);
    EXPECT_EQ(heap.PoolCount(false), 1);
    EXPECT_EQ(heap.ReservedBytes(), kPool / 4 + kPool);
    EXPECT_TRUE(heap.Contains(large));
    EXPECT_TRUE(heap.Contains(pooled));
    heap.Deallocate(large);
    heap.Deallocate(pooled);
    EXPECT_EQ(heap.ReservedBytes(), 0u);
    EXPECT_EQ(heap.UsedBytes(), 0u);
}

TEST(DynamicHeap, FreeingTheLastBlockOfAPoolReturnsThePool)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator heap(kPool, 0, false, "TEST_HEAP");
    void* first = heap.Allocate(1000, 16);
    void* second = heap.Allocate(2000, 16);
    EXPECT_EQ(heap.PoolCount(false), 1);
    heap.Deallocate(first);
    EXPECT_EQ(heap.PoolCount(false), 1);
    EXPECT_EQ(heap.ReservedBytes(), kPool);
    heap.Deallocate(second);
    EXPECT_EQ(heap.PoolCount(false), 0);
    EXPECT_EQ(heap.ReservedBytes(), 0u);
    EXPECT_FALSE(heap.Contains(first));
}

// A 4 MB pool given back (counted out of every statistic at once) is kept by the system heap and
// becomes the next pool of that size, so work that frees all and allocates again does not fault
// in fresh pages; a system heap installed meanwhile decides for itself and never gets it.
TEST(DynamicHeap, APoolGivenBackIsTheNextPoolOfItsSizeUnlessTheSystemHeapIsReplaced)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator heap(4 * kPool, 0, false, "TEST_HEAP");
    char* first = static_cast<char*>(heap.Allocate(1000, 16));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x5a, 1000);
    heap.Deallocate(first);
    EXPECT_EQ(heap.PoolCount(false), 0);
    EXPECT_EQ(heap.ReservedBytes(), 0u);
    const std::size_t keptAfterRelease = SystemHeapKeptBytes();
    ASSERT_GE(keptAfterRelease, 4 * kPool);

    char* again = static_cast<char*>(heap.Allocate(1000, 16));
    EXPECT_EQ(again, first);
    EXPECT_EQ(heap.ReservedBytes(), 4 * kPool);
    EXPECT_GE(keptAfterRelease - SystemHeapKeptBytes(), 4 * kPool);
    std::memset(again, 0xa5, 1000);
    heap.Deallocate(again);

    const std::size_t keptBeforeRefusing = SystemHeapKeptBytes();
    {
        RefusingSystemHeap refusing(kPool); // refuses the 4, 2 and 1 MB pools
        void* refused = heap.Allocate(1000, 16);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(heap.ReservedBytes(), kPool / 2);
        EXPECT_EQ(SystemHeapKeptBytes(), keptBeforeRefusing);
        heap.Deallocate(refused);
    }
    EXPECT_EQ(heap.ReservedBytes(), 0u);
}

// Dozens of pools in both lists: every block is found in its own pool whatever order the pools
// were made and freed in, each pool goes back when its last block does, and memory of no pool
// (between or beside them) is not the heap's.
TEST(DynamicHeap, BlocksAreFoundAmongManyPoolsAndEachPoolGoesWithItsLastBlock)
{
    SKIP_IN_PASSTHROUGH_MODE();
    constexpr std::size_t kSmallPool = 16 * 1024;
    DynamicHeapAllocator heap(kSmallPool, 1024, true, "TEST_HEAP");
    std::vector<void*> blocks;
    for (int i = 0; i < 240; ++i)
    {
        void* block = heap.Allocate(i % 2 == 0 ? 3000 : 600, 16);
        ASSERT_NE(block, nullptr);
        std::memset(block, i & 0x7F, 16); // never a header's tag (bit 63 clear)
        blocks.push_back(block);
    }
    ASSERT_GT(heap.PoolCount(false), 20);
    ASSERT_GT(heap.PoolCount(true), 5);
    std::vector<char> foreign(64);
    EXPECT_FALSE(heap.Contains(foreign.data()));
    std::mt19937 random(38);
    std::shuffle(blocks.begin(), blocks.end(), random);
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        ASSERT_TRUE(heap.Contains(blocks[i])) << i;
        EXPECT_FALSE(heap.Contains(static_cast<char*>(blocks[i]) + 8)) << i;
        ASSERT_TRUE(heap.TryDeallocate(blocks[i])) << i;
    }
    EXPECT_EQ(heap.PoolCount(false), 0);
    EXPECT_EQ(heap.PoolCount(true), 0);
    EXPECT_EQ(heap.ReservedBytes(), 0u);
    EXPECT_TRUE(heap.VerifyHeap());
}

TEST(DynamicHeap, APointerInsideABlockIsNotABlockOfTheHeap)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator heap(kPool, 1024, false, "TEST_HEAP");
    char* block = static_cast<char*>(heap.Allocate(4000, 16));
    ASSERT_NE(block, nullptr);
    // Whatever the bytes inside say (here: a header-like word and a pointer).
    std::memset(block, 0, 4000);
    *reinterpret_cast<std::uint64_t*>(block + 24) = std::uint64_t(100) << 1;
    *reinterpret_cast<char**>(block + 56) = block;
    const std::size_t used = heap.UsedBytes();
    for (std::size_t offset : {std::size_t(8), std::size_t(16), std::size_t(32), std::size_t(64), std::size_t(3992)})
    {
        EXPECT_FALSE(heap.Contains(block + offset)) << offset;
        EXPECT_FALSE(heap.TryDeallocate(block + offset)) << offset;
    }
    EXPECT_EQ(heap.UsedBytes(), used);
    EXPECT_TRUE(heap.Contains(block));
    EXPECT_TRUE(heap.TryDeallocate(block));
    EXPECT_EQ(heap.UsedBytes(), 0u);
}

// The owner's free takes a small block on its header's word alone: a block
// freed once must not pass for a live one again, whether it waits for its
// next request, went back to its pool (merged with a free neighbour) or was
// moved by a reallocation.
TEST(DynamicHeap, ASecondFreeOfASmallBlockIsRefusedWhereverTheBlockWent)
{
    SKIP_IN_PASSTHROUGH_MODE();
    enum class Went { Waits, BackToThePool, MovedByReallocation };
    for (Went went : {Went::Waits, Went::BackToThePool, Went::MovedByReallocation})
    {
        SCOPED_TRACE(static_cast<int>(went));
        DynamicHeapAllocator heap(kPool, 1024, false, "TEST_HEAP");
        void* anchor = heap.Allocate(40, 16); // keeps the pool
        heap.Deallocate(heap.Allocate(48, 16)); // the owner's free now knows the pool
        // Live neighbours on both sides of the victim; enough blocks of its class to fill its list.
        std::vector<void*> row, fillers;
        for (int i = 0; i < 8; ++i)
            row.push_back(heap.Allocate(48, 16));
        for (int i = 0; i < 200; ++i)
            fillers.push_back(heap.Allocate(48, 16));
        char* victim = static_cast<char*>(row[4]);
        void* moved = nullptr;
        if (went == Went::Waits)
            EXPECT_TRUE(heap.FreeToSizeClass(victim));
        else if (went == Went::BackToThePool)
        {
            // With its class's list full, the block goes straight back to the pool, into the free
            // block its front neighbour left; a request then makes room in the list again.
            for (void* filler : fillers)
                heap.Deallocate(filler);
            fillers.clear();
            heap.Deallocate(row[3]);
            heap.Deallocate(victim);
            fillers.push_back(heap.Allocate(48, 16));
        }
        else
        {
            heap.Deallocate(row[3]);
            heap.ReleaseWaitingBlocks();
            moved = heap.Reallocate(victim, 900, 16);
            ASSERT_NE(moved, victim);
        }
        if (went != Went::Waits)
            row[3] = row[4] = nullptr;
        const std::size_t used = heap.UsedBytes();
        const std::size_t live = heap.LiveAllocationCount();
        const std::size_t waiting = heap.WaitingBlockCount();
        EXPECT_FALSE(heap.FreeToSizeClass(victim));
        EXPECT_FALSE(heap.TryDeallocate(victim));
        EXPECT_EQ(heap.UsedBytes(), used);
        EXPECT_EQ(heap.LiveAllocationCount(), live);
        EXPECT_EQ(heap.WaitingBlockCount(), waiting);
        // No block is handed out twice.
        std::vector<void*> fresh;
        for (int i = 0; i < 140; ++i)
            fresh.push_back(heap.Allocate(48, 16));
        std::sort(fresh.begin(), fresh.end());
        EXPECT_EQ(std::adjacent_find(fresh.begin(), fresh.end()), fresh.end());
        if (went == Went::Waits)
            row[4] = nullptr;
        for (std::vector<void*>* blocks : {&fresh, &fillers, &row})
            for (void* block : *blocks)
                if (block != nullptr)
                    heap.Deallocate(block);
        if (moved != nullptr)
            heap.Deallocate(moved);
        EXPECT_TRUE(heap.VerifyHeap());
        heap.Deallocate(anchor);
        EXPECT_EQ(heap.UsedBytes(), 0u);
        EXPECT_EQ(heap.PoolCount(true) + heap.PoolCount(false), 0);
    }
}

TEST(DynamicHeap, AlignmentIsHonouredAndBlockSizeIsTheRequest)
{
    DynamicHeapAllocator heap(kPool, 1024, true, "TEST_HEAP");
    struct Case
    {
        std::size_t size;
        std::size_t alignment;
    };
    const Case cases[] = {{1, 4}, {13, 8}, {100, 16}, {1000, 16}, {3000, 64}, {50, 256}, {kPool / 2, 16},
                          {kPool / 2, 128}};
    std::vector<void*> blocks;
    for (const Case& c : cases)
    {
        void* block = heap.Allocate(c.size, c.alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % c.alignment, 0u) << c.size << "/" << c.alignment;
        EXPECT_EQ(heap.BlockSize(block), c.size);
        EXPECT_EQ(heap.HeaderOf(block), block);
        std::memset(block, 0xAB, c.size);
        blocks.push_back(block);
    }
    EXPECT_TRUE(heap.VerifyHeap());
    for (void* block : blocks)
        heap.Deallocate(block);
    EXPECT_EQ(heap.UsedBytes(), 0u);
    EXPECT_EQ(heap.LiveAllocationCount(), 0u);
}

TEST(DynamicHeap, SmallRequestsUseTheirOwnPools)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator heap(kPool, 1024, true, "TEST_HEAP");
    void* small = heap.Allocate(100, 16);
    EXPECT_EQ(heap.PoolCount(true), 1);
    EXPECT_EQ(heap.PoolCount(false), 0);
    void* bigger = heap.Allocate(2000, 16);
    EXPECT_EQ(heap.PoolCount(false), 1);
    heap.Deallocate(small);
    heap.Deallocate(bigger);
}

TEST(DynamicHeap, RefusedPoolSizeIsHalvedWhileMoreThanTwiceTheRequest)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator heap(4 * kPool, 0, true, "TEST_HEAP");
    void* block;
    {
        RefusingSystemHeap refusing(kPool); // refuses 4 MB, 2 MB and 1 MB pools
        block = heap.Allocate(1000, 16);
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(heap.ReservedBytes(), kPool / 2);
    EXPECT_EQ(heap.PoolCount(false), 1);
    heap.Deallocate(block);

    // With every pool size refused the request becomes a large allocation.
    {
        RefusingSystemHeap refusing(64 * 1024);
        block = heap.Allocate(40 * 1024, 16);
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(heap.LargeAllocationCount(), 1u);
    heap.Deallocate(block);
}

TEST(DynamicHeap, RefusedLargeBlockPrintsAndReturnsNull)
{
    DynamicHeapAllocator heap(kPool, 0, true, "TEST_HEAP");
    RefusingSystemHeap refusing(kPool);
    testing::internal::CaptureStdout();
    void* block = heap.Allocate(2 * kPool, 16);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(block, nullptr);
    EXPECT_NE(output.find("DynamicHeapAllocator out of memory - Could not get memory for large allocation"),
              std::string::npos);
    EXPECT_EQ(heap.UsedBytes(), 0u);
}

TEST(DynamicHeap, FreeingABlockOfAnotherHeapLogsAndChangesNothing)
{
    DynamicHeapAllocator heap(kPool, 0, true, "TEST_HEAP");
    DynamicHeapAllocator other(kPool, 0, true, "OTHER_HEAP");
    void* mine = heap.Allocate(64, 16);
    void* foreign = other.Allocate(64, 16);
    testing::internal::CaptureStdout();
    heap.Deallocate(foreign);
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Could not find reallocpointer in LargeAllocationlist"), std::string::npos);
    EXPECT_EQ(heap.UsedBytes(), 64u);
    EXPECT_EQ(heap.LiveAllocationCount(), 1u);
    heap.Deallocate(mine);
    other.Deallocate(foreign);
}

TEST(DynamicHeap, ReallocateKeepsContentsAcrossPoolsLargeBlocksAndAlignments)
{
    DynamicHeapAllocator heap(kPool, 1024, true, "TEST_HEAP");
    struct Step
    {
        const char* name;
        std::size_t size;
        std::size_t alignment;
    };
    const Step steps[] = {{"small", 40, 16},           {"grow in small pool", 900, 16},
                          {"to normal pool", 5000, 16}, {"more alignment", 6000, 64},
                          {"to large block", kPool / 2, 16}, {"back to pool", 3000, 32},
                          {"shrink", 10, 16}};
    unsigned char* block = nullptr;
    std::size_t filled = 0;
    for (const Step& step : steps)
    {
        block = static_cast<unsigned char*>(heap.Reallocate(block, step.size, step.alignment));
        ASSERT_NE(block, nullptr) << step.name;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % step.alignment, 0u) << step.name;
        EXPECT_EQ(heap.BlockSize(block), step.size) << step.name;
        std::size_t kept = filled < step.size ? filled : step.size;
        for (std::size_t i = 0; i < kept; ++i)
            ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << step.name << " byte " << i;
        for (std::size_t i = 0; i < step.size; ++i)
            block[i] = static_cast<unsigned char>(i * 7);
        filled = step.size;
        EXPECT_EQ(heap.UsedBytes(), step.size) << step.name;
    }
    heap.Deallocate(block);
    EXPECT_EQ(heap.ReservedBytes(), 0u);
}

// Random allocations, reallocations and frees against a model of the
// contents: catches overlapping blocks, lost bytes and broken free lists.
TEST(DynamicHeap, RandomWorkloadKeepsEveryBlockIntact)
{
    DynamicHeapAllocator heap(256 * 1024, 1024, true, "TEST_HEAP");
    std::mt19937 random(12345);
    struct Live
    {
        unsigned char* pointer;
        std::size_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    std::size_t used = 0;
    for (int step = 0; step < 4000; ++step)
    {
        unsigned action = random() % 10;
        if (action < 5 || live.empty())
        {
            std::size_t size = 1 + random() % (random() % 8 == 0 ? 100000 : 2000);
            std::size_t alignment = std::size_t(4) << (random() % 5);
            unsigned char fill = static_cast<unsigned char>(random());
            auto* pointer = static_cast<unsigned char*>(heap.Allocate(size, alignment));
            ASSERT_NE(pointer, nullptr);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % alignment, 0u);
            std::memset(pointer, fill, size);
            live.push_back({pointer, size, fill});
            used += size;
        }
        else
        {
            std::size_t index = random() % live.size();
            Live& entry = live[index];
            for (std::size_t i = 0; i < entry.size; i += 61)
                ASSERT_EQ(entry.pointer[i], entry.fill) << "step " << step;
            ASSERT_EQ(entry.pointer[entry.size - 1], entry.fill);
            if (action < 7)
            {
                std::size_t size = 1 + random() % 30000;
                auto* moved = static_cast<unsigned char*>(heap.Reallocate(entry.pointer, size, 16));
                ASSERT_NE(moved, nullptr);
                std::size_t kept = entry.size < size ? entry.size : size;
                ASSERT_EQ(moved[kept - 1], entry.fill);
                std::memset(moved, entry.fill, size);
                used = used - entry.size + size;
                entry.pointer = moved;
                entry.size = size;
            }
            else
            {
                heap.Deallocate(entry.pointer);
                used -= entry.size;
                live[index] = live.back();
                live.pop_back();
            }
        }
        // Blocks waiting in the size-class lists are no live allocations.
        ASSERT_EQ(heap.UsedBytes(), used);
        ASSERT_EQ(heap.LiveAllocationCount(), live.size()) << "step " << step;
        ASSERT_EQ(heap.UsedBytesWithOverhead(), used + live.size() * DynamicHeapAllocator::kHeaderSize);
        if (step % 500 == 0)
        {
            ASSERT_TRUE(heap.VerifyHeap());
        }
        if (step % 333 == 0)
        {
            heap.ReleaseWaitingBlocks();
            ASSERT_EQ(heap.WaitingBlockCount(), 0u);
            ASSERT_EQ(heap.LiveAllocationCount(), live.size());
        }
    }
    for (const Live& entry : live)
        heap.Deallocate(entry.pointer);
    EXPECT_EQ(heap.UsedBytes(), 0u);
    EXPECT_EQ(heap.LiveAllocationCount(), 0u);
    EXPECT_EQ(heap.ReservedBytes(), 0u);
}

// A small request that finds its class empty cuts a run of blocks: the others wait for the next
// requests of the class, count in no statistic and never keep the pool alive.
TEST(DynamicHeap, RunsCutForASizeClassServeItsNextRequestsAndCountOnlyWhatIsHandedOut)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator heap(kPool, 0, true, "TEST_HEAP");
    void* anchor = heap.Allocate(5000, 16); // the pool the run is cut from
    std::vector<char*> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(static_cast<char*>(heap.Allocate(40, 16)));
    EXPECT_GT(heap.WaitingBlockCount(), 0u);
    // Neighbours from one run, 72 bytes apart (the 16-aligned user pointers 64 or 80).
    for (int i : {1, 2})
    {
        EXPECT_GE(blocks[i] - blocks[i - 1], 64) << i;
        EXPECT_LE(blocks[i] - blocks[i - 1], 80) << i;
    }
    EXPECT_EQ(heap.UsedBytes(), 5000u + 3 * 40u);
    EXPECT_TRUE(heap.VerifyHeap());
    std::size_t used[32] = {};
    heap.CountUsedBlocksBySize(used, 32);
    std::size_t usedTotal = 0;
    for (std::size_t count : used)
        usedTotal += count;
    EXPECT_EQ(usedTotal, 4u);
    for (char* block : blocks)
    {
        std::memset(block, 0xAB, 40);
        EXPECT_EQ(heap.BlockSize(block), 40u);
    }
    for (char* block : blocks)
        heap.Deallocate(block);
    heap.Deallocate(anchor);
    EXPECT_EQ(heap.PoolCount(true) + heap.PoolCount(false), 0);
    EXPECT_EQ(heap.UsedBytes(), 0u);
    EXPECT_EQ(heap.ReservedBytes(), 0u);
}

TEST(DynamicHeap, BlocksAreCountedBySizeBins)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator heap(kPool, 0, true, "TEST_HEAP");
    void* a = heap.Allocate(1000, 16);
    void* b = heap.Allocate(1000, 16);
    std::size_t used[32] = {};
    heap.CountUsedBlocksBySize(used, 32);
    std::size_t free[32];
    heap.CountFreeBlocksBySize(free, 32);
    std::size_t usedTotal = 0, freeTotal = 0;
    for (int i = 0; i < 32; ++i)
    {
        usedTotal += used[i];
        freeTotal += free[i];
    }
    EXPECT_EQ(usedTotal, 2u);
    EXPECT_EQ(used[10], 2u); // 1000 bytes plus header, rounded: between 1024 and 2047
    EXPECT_EQ(freeTotal, 1u); // the rest of the pool
    heap.Deallocate(a);
    heap.Deallocate(b);
}

TEST(Tlsf, PoolSizeOutOfRangeIsRefusedWithItsLimits)
{
    alignas(16) static unsigned char memory[1024];
    testing::internal::CaptureStdout();
    EXPECT_EQ(tlsf::CreateWithPool(memory, sizeof(memory)), nullptr);
    std::string output = testing::internal::GetCapturedStdout();
    // 64-bit figures: the control structure is larger than the 3196 bytes of a
    // 32-bit build, and blocks go up to 2^30 bytes.
    std::string expected = "tlsf_create: Pool size must be between " + std::to_string(tlsf::MinimumPoolSize()) +
                           " and " + std::to_string(tlsf::MaximumPoolSize()) + " bytes.\n";
    EXPECT_EQ(output, expected);
    EXPECT_GT(tlsf::PoolOverhead(), 3196u);
    EXPECT_EQ(tlsf::MaximumPoolSize() - tlsf::PoolOverhead(), std::size_t(1) << 30);
}

TEST(Tlsf, ReallocationGrowsInPlaceWhenTheNextBlockIsFree)
{
    std::vector<std::uint64_t> memory(64 * 1024 / 8);
    tlsf::Handle tlsf = tlsf::CreateWithPool(memory.data(), memory.size() * 8);
    ASSERT_NE(tlsf, nullptr);
    void* a = tlsf::Allocate(tlsf, 100);
    void* b = tlsf::Allocate(tlsf, 100);
    void* c = tlsf::Allocate(tlsf, 100);
    tlsf::Free(tlsf, b);
    EXPECT_EQ(tlsf::Reallocate(tlsf, a, 200), a) << "grows into the freed neighbour";
    EXPECT_NE(tlsf::Reallocate(tlsf, a, 1000), a) << "the used block after it forces a move";
    EXPECT_EQ(tlsf::Check(tlsf), 0);
    EXPECT_EQ(tlsf::Allocate(tlsf, std::size_t(1) << 31), nullptr);
    (void)c;
}
TEST(Tlsf, ARunIsCutIntoNeighbouringUsedBlocksThatFreeBackIntoOne)
{
    std::vector<std::uint64_t> memory(64 * 1024 / 8);
    tlsf::Handle tlsf = tlsf::CreateWithPool(memory.data(), memory.size() * 8);
    ASSERT_NE(tlsf, nullptr);
    void* before = tlsf::Allocate(tlsf, 40);
    void* blocks[5] = {};
    ASSERT_EQ(tlsf::AllocateRun(tlsf, 44, 5, blocks), 5);
    void* after = tlsf::Allocate(tlsf, 40);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_GE(tlsf::BlockSize(blocks[i]), 44u);
        EXPECT_EQ(tlsf::SizeWord(blocks[i]) & tlsf::kSizeWordFreeBit, 0u) << i;
        if (i > 0)
        {
            EXPECT_EQ(static_cast<char*>(blocks[i]), static_cast<char*>(blocks[i - 1]) + 48 + 8) << i;
        }
    }
    EXPECT_EQ(tlsf::Check(tlsf), 0);
    // Freed in any order, each piece merges with its free neighbours as a single block would.
    for (int i : {3, 0, 4, 1, 2})
    {
        tlsf::Free(tlsf, blocks[i]);
        EXPECT_EQ(tlsf::Check(tlsf), 0) << i;
    }
    tlsf::Free(tlsf, before);
    tlsf::Free(tlsf, after);
    int counts[2] = {}; // free, used
    tlsf::WalkPool(tlsf, [](void*, std::size_t, bool used, void* user) { ++static_cast<int*>(user)[used ? 1 : 0]; },
                   counts);
    EXPECT_EQ(counts[0], 1) << "everything merged into one free block again";
    EXPECT_EQ(counts[1], 0);

    // A run no free block holds changes nothing.
    tlsf::Handle small = tlsf::CreateWithPool(memory.data(), 8 * 1024);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(tlsf::AllocateRun(small, 1024, 8, blocks), 0);
    EXPECT_EQ(tlsf::AllocateRun(small, 1024, 0, blocks), 0);
    EXPECT_EQ(tlsf::Check(small), 0);
    EXPECT_NE(tlsf::Allocate(small, 2048), nullptr);
}

} // namespace
