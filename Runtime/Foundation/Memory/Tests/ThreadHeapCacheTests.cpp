// A thread's cache in front of a locked heap: on a heap of its own (one
// thread), then through the memory system with workers.
#include "Runtime/Foundation/Memory/DualHeapAllocator.h"
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"
#include "Runtime/Foundation/Memory/ThreadHeapCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr std::size_t kCacheHeaderSize = DynamicHeapAllocator::kHeaderSize;

int HeapPoolCount(DynamicHeapAllocator& heap)
{
    return heap.PoolCount(false) + heap.PoolCount(true);
}

// The cache's lock-free free, else its free through the heap.
bool FreeThroughCache(ThreadHeapCache& cache, void* block)
{
    return cache.Free(block) || cache.FreeThroughHeap(block);
}

TEST(ThreadHeapCache, FreedBlocksServeTheirClassAndCountAsFree)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator heap(256 * 1024, 0, true, "cache test");
    ThreadHeapCache cache;
    cache.Attach(&heap);
    void* first = heap.Allocate(100, 16);
    void* second = heap.Allocate(100, 16);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    EXPECT_FALSE(cache.Free(first)) << "no pool is pinned before a free under the lock";
    EXPECT_TRUE(cache.FreeThroughHeap(first));
    EXPECT_EQ(cache.WaitingBlockCount(), 1u);
    EXPECT_EQ(heap.UsedBytes(), 100u);
    EXPECT_EQ(heap.UsedBytesWithOverhead(), 100u + kCacheHeaderSize);

    // A second free of the waiting block and a pointer into a live block are
    // no blocks, with or without the lock.
    EXPECT_FALSE(FreeThroughCache(cache, first));
    EXPECT_FALSE(FreeThroughCache(cache, static_cast<char*>(second) + 16));
    EXPECT_EQ(cache.WaitingBlockCount(), 1u);

    // Another size of the same class takes the waiting block.
    EXPECT_EQ(cache.Allocate(200, 16), nullptr) << "nothing waits in that class";
    void* again = cache.Allocate(97, 16);
    EXPECT_EQ(again, first);
    EXPECT_EQ(heap.BlockSize(again), 97u);
    EXPECT_TRUE(heap.Contains(again));
    EXPECT_EQ(heap.UsedBytes(), 197u);

    // The pool is pinned now: frees need no lock.
    EXPECT_TRUE(cache.Free(again));
    EXPECT_TRUE(cache.Free(second));
    EXPECT_EQ(cache.WaitingBlockCount(), 2u);
    EXPECT_EQ(heap.UsedBytes(), 0u);
    EXPECT_EQ(heap.UsedBytesWithOverhead(), 0u);
    EXPECT_EQ(heap.PeakUsedBytes(), 200u);
    EXPECT_EQ(HeapPoolCount(heap), 1) << "waiting blocks keep their pool";

    cache.Detach();
    EXPECT_EQ(HeapPoolCount(heap), 0) << "the pool goes back once the cache lets go";
    EXPECT_EQ(heap.UsedBytes(), 0u);
    EXPECT_EQ(heap.LiveAllocationCount(), 0u);
    EXPECT_TRUE(heap.VerifyHeap());
}

TEST(ThreadHeapCache, FullClassesLargeBlocksAndManyPoolsGoThroughTheHeap)
{
    SKIP_IN_PASSTHROUGH_MODE();
    // Small pools: the blocks spread over more pools than a cache pins.
    DynamicHeapAllocator heap(16 * 1024, 0, true, "cache test");
    ThreadHeapCache cache;
    cache.Attach(&heap);
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i)
        blocks.push_back(heap.Allocate(i % 2 == 0 ? 500 : 40, 8));
    void* large = heap.Allocate(10000, 16);
    ASSERT_EQ(heap.LargeAllocationCount(), 1u);
    EXPECT_GT(HeapPoolCount(heap), ThreadHeapCache::kPinCount + 1);

    // Freed in an order that moves between pools.
    std::mt19937 random(11);
    std::shuffle(blocks.begin(), blocks.end(), random);
    for (void* block : blocks)
        ASSERT_TRUE(FreeThroughCache(cache, block));
    EXPECT_TRUE(cache.FreeThroughHeap(large));
    EXPECT_EQ(heap.LargeAllocationCount(), 0u);
    EXPECT_EQ(heap.UsedBytes(), 0u);
    // Each class keeps only a few blocks; every other block went back.
    EXPECT_GT(cache.WaitingBlockCount(), 0u);
    // Room for 32 blocks of the 500-byte class and 128 of the 40-byte class.
    EXPECT_LE(cache.WaitingBlockCount(), 32u + 128u);
    EXPECT_TRUE(heap.VerifyHeap());

    cache.Detach();
    EXPECT_EQ(HeapPoolCount(heap), 0);
    EXPECT_EQ(heap.LiveAllocationCount(), 0u);
}

// The graphics group: the test framework itself never allocates there.
constexpr int kCachedGroup = 1;

TEST(ThreadHeapCache, AWorkersCacheKeepsTheGroupsTotalsExact)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DynamicHeapAllocator* heap = GetMemorySystem().GroupFront(kCachedGroup)->ThreadHeap();
    std::size_t before = heap->UsedBytes();
    std::size_t overheadBefore = heap->UsedBytesWithOverhead() - before;
    std::vector<void*> kept;
    std::size_t keptBytes = 0;
    std::size_t waitingOnWorker = 0;
    std::promise<void> paused;
    std::promise<void> resume;
    std::thread worker([&] {
        AttachThreadToMemorySystem();
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < 64; ++i)
            blocks.push_back(MORVO_MALLOC(kMemTexture, 16 + i * 15));
        for (std::size_t i = 0; i < 64; i += 2)
            MORVO_FREE(kMemTexture, blocks[i]);
        // The same sizes again: served from the blocks just freed.
        for (std::size_t i = 0; i < 64; i += 2)
            blocks[i] = MORVO_MALLOC(kMemTexture, 16 + i * 15 - 5);
        for (std::size_t i = 0; i < 64; i += 4)
            MORVO_FREE(kMemTexture, blocks[i]);
        for (std::size_t i = 0; i < 64; ++i)
            if (i % 4 != 0)
            {
                kept.push_back(blocks[i]);
                keptBytes += i % 2 == 0 ? 16 + i * 15 - 5 : 16 + i * 15;
            }
        waitingOnWorker = memory_system_detail::tThreadCaches[kCachedGroup].WaitingBlockCount();
        paused.set_value();
        resume.get_future().wait();
        DetachThreadFromMemorySystem();
    });
    paused.get_future().wait();
    EXPECT_GT(waitingOnWorker, 0u);
    EXPECT_EQ(heap->UsedBytes(), before + keptBytes) << "while the worker's cache holds blocks";
    EXPECT_EQ(heap->UsedBytesWithOverhead() - heap->UsedBytes(), overheadBefore + kept.size() * kCacheHeaderSize);
    EXPECT_GE(heap->PeakUsedBytes(), before + keptBytes);
    resume.set_value();
    worker.join();
    EXPECT_EQ(heap->UsedBytes(), before + keptBytes) << "after the worker's detach";
    // The main thread frees other-thread blocks directly.
    for (void* block : kept)
        MORVO_FREE(kMemTexture, block);
    EXPECT_EQ(heap->UsedBytes(), before);
    EXPECT_TRUE(heap->VerifyHeap());
}

// A worker's free that its pinned pools do not answer asks the main heap
// first: blocks of either heap, in a pool or large, still reach their owner.
TEST(ThreadHeapCache, AWorkersFreesOutsideItsPinsReachTheirOwnHeap)
{
    SKIP_IN_PASSTHROUGH_MODE();
    DualHeapAllocator* front = GetMemorySystem().GroupFront(kCachedGroup);
    DynamicHeapAllocator* mainHeap = front->MainHeap();
    DynamicHeapAllocator* threadHeap = front->ThreadHeap();
    // Large in either heap.
    const std::size_t large = std::max(mainHeap->PoolSize(), threadHeap->PoolSize()) / 2;
    std::size_t mainBefore = mainHeap->UsedBytes();
    std::size_t mainLargeBefore = mainHeap->LargeAllocationCount();
    std::size_t threadLargeBefore = threadHeap->LargeAllocationCount();
    void* mainSmall = MORVO_MALLOC(kMemTexture, 100);
    void* mainLarge = MORVO_MALLOC(kMemTexture, large);
    ASSERT_EQ(mainHeap->LargeAllocationCount(), mainLargeBefore + 1);
    std::thread worker([&] {
        AttachThreadToMemorySystem();
        ThreadHeapCache& cache = memory_system_detail::tThreadCaches[kCachedGroup];
        // A fresh cache pins nothing: its own blocks go through the heap.
        void* ownSmall = MORVO_MALLOC(kMemTexture, 100);
        void* ownLarge = MORVO_MALLOC(kMemTexture, large);
        EXPECT_EQ(threadHeap->LargeAllocationCount(), threadLargeBefore + 1);
        MORVO_FREE(kMemTexture, ownLarge);
        EXPECT_EQ(threadHeap->LargeAllocationCount(), threadLargeBefore);
        MORVO_FREE(kMemTexture, ownSmall);
        EXPECT_EQ(cache.WaitingBlockCount(), 1u) << "the worker's own block waits in its cache";
        MORVO_FREE(kMemTexture, mainSmall);
        MORVO_FREE(kMemTexture, mainLarge);
        EXPECT_EQ(cache.WaitingBlockCount(), 1u) << "main-heap blocks are no cache's";
        DetachThreadFromMemorySystem();
    });
    worker.join();
    EXPECT_EQ(mainHeap->LargeAllocationCount(), mainLargeBefore + 1) << "queued for the main thread";
    EXPECT_TRUE(front->HasPendingFrees());
    GetMemorySystem().EndOfFrame(false);
    EXPECT_EQ(mainHeap->LargeAllocationCount(), mainLargeBefore);
    EXPECT_EQ(mainHeap->UsedBytes(), mainBefore);
    EXPECT_TRUE(mainHeap->VerifyHeap());
}

// Workers allocate, hand blocks to each other and free them, and free blocks
// of the main thread's heap, while the main thread reads the totals.
TEST(ThreadHeapCache, WorkersSharingBlocksLeaveTheTotalsWhereTheyWere)
{
    constexpr int kWorkers = 4;
    constexpr int kRounds = 1500;
    DualHeapAllocator* front = GetMemorySystem().GroupFront(kCachedGroup);
    // The deferred-free queue's storage lives in the other-thread heap and grows here.
    auto withoutQueue = [front](std::size_t used) {
        DeferredFreeQueue* queue = front->Queue();
        return used - (queue != nullptr ? queue->Capacity() * sizeof(void*) : 0);
    };
    std::size_t threadBefore = withoutQueue(front->ThreadHeap()->UsedBytes());
    std::size_t mainBefore = front->MainHeap()->UsedBytes();
    std::vector<void*> mainBlocks;
    for (int i = 0; i < kWorkers * 50; ++i)
        mainBlocks.push_back(MORVO_MALLOC(kMemTexture, 24 + i % 300));

    struct Mailbox
    {
        std::mutex mutex;
        std::vector<void*> blocks;
    };
    Mailbox mailboxes[kWorkers];
    std::atomic<int> running{kWorkers};
    std::vector<std::thread> workers;
    for (int index = 0; index < kWorkers; ++index)
        workers.emplace_back([&, index] {
            AttachThreadToMemorySystem();
            std::mt19937 random(100 + index);
            std::uniform_int_distribution<std::size_t> sizes(1, 1100);
            std::vector<void*> own;
            for (int round = 0; round < kRounds; ++round)
            {
                void* block = MORVO_MALLOC(kMemTexture, sizes(random));
                static_cast<char*>(block)[0] = 1;
                if (round % 3 == 0)
                {
                    std::lock_guard<std::mutex> lock(mailboxes[(index + 1) % kWorkers].mutex);
                    mailboxes[(index + 1) % kWorkers].blocks.push_back(block);
                }
                else
                    own.push_back(block);
                if (own.size() > 40)
                {
                    std::size_t at = random() % own.size();
                    MORVO_FREE(kMemTexture, own[at]);
                    own[at] = own.back();
                    own.pop_back();
                }
                if (round % 10 == 0)
                {
                    std::vector<void*> received;
                    {
                        std::lock_guard<std::mutex> lock(mailboxes[index].mutex);
                        received.swap(mailboxes[index].blocks);
                    }
                    for (void* other : received)
                        MORVO_FREE(kMemTexture, other);
                }
                if (round < 50)
                    MORVO_FREE(kMemTexture, mainBlocks[index * 50 + round]);
            }
            for (void* block : own)
                MORVO_FREE(kMemTexture, block);
            DetachThreadFromMemorySystem();
            running.fetch_sub(1);
        });
    while (running.load() > 0)
    {
        // The peak is at least every total read (the totals themselves move on).
        std::size_t used = front->ThreadHeap()->UsedBytes();
        EXPECT_GE(front->ThreadHeap()->PeakUsedBytes(), used);
        // Read for the thread checker: the caches' shares are summed meanwhile.
        (void)front->ThreadHeap()->UsedBytesWithOverhead();
        std::this_thread::yield();
    }
    for (std::thread& worker : workers)
        worker.join();
    for (Mailbox& mailbox : mailboxes)
        for (void* block : mailbox.blocks)
            MORVO_FREE(kMemTexture, block);
    GetMemorySystem().EndOfFrame(false);
    EXPECT_EQ(withoutQueue(front->ThreadHeap()->UsedBytes()), threadBefore);
    EXPECT_EQ(front->MainHeap()->UsedBytes(), mainBefore);
    EXPECT_TRUE(front->ThreadHeap()->VerifyHeap());
    EXPECT_TRUE(front->MainHeap()->VerifyHeap());
}
} // namespace
