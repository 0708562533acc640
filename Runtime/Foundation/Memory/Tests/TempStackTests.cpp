#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Memory/TempStackAllocator.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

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
    EXPECT_TRUE(stack.IsInBlock(almost));
    stack.Deallocate(almost);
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
    std::size_t room = stack.BlockStart() + kBlock - top;
    EXPECT_EQ(stack.Reallocate(top, room - 1, 16), top);
    EXPECT_EQ(stack.BlockSize(top), room - 1);
    EXPECT_EQ(top[63], 'T');

    // Shrinking a lower allocation stays in place; growing it moves it.
    EXPECT_EQ(stack.Reallocate(lower, 32, 16), lower);
    char* moved = static_cast<char*>(stack.Reallocate(lower, 200, 16));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, lower);
    EXPECT_EQ(std::string(moved, 32), std::string(32, 'L'));
    stack.Deallocate(moved);
    stack.Deallocate(top);
    EXPECT_EQ(stack.UsedBytes(), 0u);
}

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
    EXPECT_EQ(stack.UsedBytes(), 8 * kBlock + 16);
    stack.Deallocate(above);
    stack.Deallocate(grown);
    EXPECT_EQ(stack.UsedBytes(), 0u);
}

TEST(TLSAllocator, ThreadsGetTheirOwnStacks)
{
    TLSAllocator* front = GetMemorySystem().TemporaryAllocator();
    TempStackAllocator* mainStack = front->CurrentThreadStack();
    std::size_t reservedWithWorker = 0;
    int slot = TLSAllocator::kSlotCount;
    bool workerHadStack = false;
    std::thread([&] {
        AttachThreadToMemorySystem(8192);
        workerHadStack = front->CurrentThreadStack() != nullptr && front->CurrentThreadStack() != mainStack;
        slot = front->LastAttachSlot();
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
