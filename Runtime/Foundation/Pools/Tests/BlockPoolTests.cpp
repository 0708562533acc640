/*
 * Exercises a fixed-size block pool and a free list of indices through their public calls alone.
 * The pool tests follow one path: a pool gets a block size and a bubble size in bytes, allocations
 * fill a bubble block by block, and a freed block goes back to the front of the line. Failed
 * requests are checked by their null result and by the text they print to standard output, which
 * is captured around the call. The index tests do the same for numbers counted up from 1, with
 * released ones reused first.
 */
#include "Runtime/Foundation/Pools/BlockPool.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

TEST(BlockPool, SmallBlocksArePointerSized)
{
    // 4 bytes on a 32-bit build; a free block holds an 8-byte pointer here.
    BlockPool pool(false, "tiny", 2, 64, kMemPoolAlloc);
    EXPECT_EQ(pool.GetBlockSize(), 8u);
    // The 2-byte request is raised to 8, so the 64-byte bubble holds 64 / 8 = 8 blocks, not 32.
    EXPECT_EQ(pool.GetBlocksPerBubble(), 8u);
    BlockPool odd(false, "odd", 12, 240, kMemPoolAlloc);
    EXPECT_EQ(odd.GetBlockSize(), 16u);
}

TEST(BlockPool, HandsOutDistinctAlignedBlocksAndAddsABubbleWhenFull)
{
    BlockPool pool(false, "records", 24, 24 * 10, kMemPoolAlloc);
    ASSERT_EQ(pool.GetBlocksPerBubble(), 10u);
    std::set<char*> blocks;
    char* previous = nullptr;
    for (int i = 0; i < 10; ++i)
    {
        char* block = static_cast<char*>(pool.Allocate());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
        if (previous != nullptr)
        {
            EXPECT_EQ(block, previous + 24) << "blocks of a bubble come in address order";
        }
        previous = block;
        // Filling all 24 bytes shows that a block in use holds nothing the pool needs: the next
        // Allocate must still return previous + 24.
        std::memset(block, 0xAB, 24);
        blocks.insert(block);
    }
    EXPECT_EQ(pool.GetBubbleCount(), 1u);
    // The eleventh block no longer fits the ten-block bubble. A set of 11 afterwards proves that
    // no address came twice.
    blocks.insert(static_cast<char*>(pool.Allocate()));
    EXPECT_EQ(pool.GetBubbleCount(), 2u);
    EXPECT_EQ(blocks.size(), 11u);
}

TEST(BlockPool, AFreedBlockIsTheNextOneHandedOut)
{
    BlockPool pool(false, "reuse", 32, 4096, kMemPoolAlloc);
    void* a = pool.Allocate();
    void* b = pool.Allocate();
    pool.Deallocate(a);
    EXPECT_EQ(pool.Allocate(), a);
    pool.Deallocate(nullptr);
    // Freeing b and then a puts a in front, so the two come back in the opposite order of their
    // release.
    pool.Deallocate(b);
    pool.Deallocate(a);
    EXPECT_EQ(pool.Allocate(), a);
    EXPECT_EQ(pool.Allocate(), b);
}

TEST(BlockPool, RefusesRequestsLargerThanTheBlock)
{
    BlockPool pool(false, "strict", 16, 256, kMemPoolAlloc);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pool.Allocate(17), nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    // rfind with position 0 only tests the beginning, so output after the expected text is
    // accepted.
    EXPECT_EQ(output.rfind("requested larger amount than block size! requested: 17, blocksize: 16\n \n", 0), 0u)
        << output;
    EXPECT_EQ(pool.GetBubbleCount(), 0u);
}

TEST(BlockPool, ABubbleTooSmallForOneBlockReportsOutOfMemory)
{
    // 32 / 64 gives no whole block, so even the first allocation has to fail.
    BlockPool pool(false, "tiny bubble", 64, 32, kMemPoolAlloc);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pool.Allocate(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("out of memory!\n", 0), 0u);
}

TEST(BlockPool, RegisteredPoolsAreDestroyedByTheListCleanUp)
{
    const std::size_t before = RegisteredBlockPoolCount();
    CreateBlockPoolList();
    // Static because the list is given the address of this pointer, and the pool stays registered
    // after the test when the clean-up below is skipped.
    static BlockPool* pool = nullptr;
    pool = MORVO_NEW(BlockPool, kMemPoolAlloc)(false, "registered", 16, 1024, kMemPoolAlloc);
    ASSERT_NE(pool->Allocate(), nullptr);
    RegisterBlockPool(pool, &pool);
    EXPECT_EQ(RegisteredBlockPoolCount(), before + 1);
    // The clean-up destroys every registered pool, so it runs only when none but this one is in
    // the list.
    if (before == 0)
    {
        DestroyAllBlockPools();
        EXPECT_EQ(RegisteredBlockPoolCount(), 0u);
        EXPECT_EQ(pool, nullptr); // the owner never keeps a freed pool
    }
}

TEST(IndexFreeList, HandsOutFromOneAndReusesTheLastReleasedFirst)
{
    IndexFreeList list;
    EXPECT_EQ(list.Acquire(), 1u);
    EXPECT_EQ(list.Acquire(), 2u);
    EXPECT_EQ(list.Acquire(), 3u);
    list.Release(2);
    list.Release(3);
    EXPECT_EQ(list.Acquire(), 3u);
    EXPECT_EQ(list.Acquire(), 2u);
    EXPECT_EQ(list.Acquire(), 4u);
    list.Release(0);
    list.Release(100);
    EXPECT_EQ(list.Acquire(), 5u);
}

TEST(IndexFreeList, ASecondReleaseIsIgnoredSoNoIndexIsHandedOutTwice)
{
    IndexFreeList list;
    const std::uint32_t first = list.Acquire();
    const std::uint32_t second = list.Acquire();
    list.Release(first);
    list.Release(first);
    // Released and re-acquired, then released twice around another release.
    const std::uint32_t again = list.Acquire();
    EXPECT_EQ(again, first);
    list.Release(second);
    list.Release(again);
    // The second release of this index comes while another one lies on top of it, so comparing
    // with the latest release alone would not catch it.
    list.Release(second);
    std::vector<std::uint32_t> handed;
    for (int i = 0; i < 4; ++i)
        handed.push_back(list.Acquire());
    EXPECT_EQ(handed, (std::vector<std::uint32_t>{first, second, 3u, 4u}));
    // An index never handed out (beyond the ones made) is ignored too.
    list.Release(5);
    EXPECT_EQ(list.Acquire(), 5u);
    EXPECT_EQ(list.Acquire(), 6u);
}
