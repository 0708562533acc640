// Routing by label with the runtime started (see RuntimeTestEnvironment.cpp).
// Statistics are asserted only on allocators that the test framework never
// uses: the graphics, type-tree and profiler groups.
#include "Runtime/Foundation/Memory/DualHeapAllocator.h"
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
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
// Made by a static initialiser, before the runtime starts: a fallback block.
void* const gAllocatedBeforeRouting = AllocateWithLabel(3000, 16, kMemDefault, 0, __FILE__, __LINE__);

MemorySystem& Memory()
{
    return GetMemorySystem();
}

// Goes through the group's front to the heap that serves the main thread; its counters are
// compared before and after calls in the tests below.
DynamicHeapAllocator* MainHeap(int group)
{
    return Memory().GroupFront(group)->MainHeap();
}

// The companion heap of the same group, which takes allocations made on other threads.
DynamicHeapAllocator* ThreadHeap(int group)
{
    return Memory().GroupFront(group)->ThreadHeap();
}

// Indexes into the groups in the order of the heapNames table below: 0 is the default group and 2
// the cache objects.
constexpr int kGfxGroup = 1;
constexpr int kTypeTreeGroup = 3;
constexpr int kProfilerGroup = 4;

TEST(MemoryRouting, LabelsAreBoundToTheirAllocators)
{
    // Both checks are fatal, because the loops below index five groups and would otherwise read
    // bindings that do not exist.
    ASSERT_TRUE(Memory().IsRoutingActive());
    ASSERT_EQ(Memory().GroupCount(), 5);
    struct Case
    {
        MemoryLabel label;
        const char* allocator;
    };
    // A label need not lead to a group front: kMemThread and kMemGfxThread go straight to a
    // group's thread heap, kMemStaticString to the fallback allocator and kMemTempAlloc to the
    // temporary stacks.
    const Case cases[] = {
        {kMemDefault, "ALLOC_DEFAULT"},          {kMemNewDelete, "ALLOC_DEFAULT"},
        {kMemManager, "ALLOC_DEFAULT"},          {kMemTempOverflow, "ALLOC_DEFAULT"},
        {kMemDynamicGeometry, "ALLOC_GFX"},      {kMemVertexData, "ALLOC_GFX"},
        {kMemImmediateGeometry, "ALLOC_GFX"},    {kMemGeometry, "ALLOC_GFX"},
        {kMemBatchedGeometry, "ALLOC_GFX"},      {kMemTexture, "ALLOC_GFX"},
        {kMemTextureCache, "ALLOC_CACHEOBJECTS"}, {kMemSerialization, "ALLOC_CACHEOBJECTS"},
        {kMemFile, "ALLOC_CACHEOBJECTS"},        {kMemTypeTree, "ALLOC_TYPETREE"},
        {kMemProfiler, "ALLOC_PROFILER"},        {kMemMemoryProfiler, "ALLOC_PROFILER"},
        {kMemMemoryProfilerString, "ALLOC_PROFILER"}, {kMemThread, "ALLOC_DEFAULT_THREAD"},
        {kMemGfxThread, "ALLOC_GFX_THREAD"},     {kMemStaticString, "ALLOC_FALLBACK"},
        {kMemTempAlloc, "ALLOC_TEMP_THREAD"},    {kMemWinRTTLS, "ALLOC_DEFAULT"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Memory().AllocatorForLabel(c.label)->Name(), c.allocator) << MemoryLabelName(c.label);
    const char* heapNames[5][2] = {{"ALLOC_DEFAULT_MAIN", "ALLOC_DEFAULT_THREAD"},
                                   {"ALLOC_GFX_MAIN", "ALLOC_GFX_THREAD"},
                                   {"ALLOC_CACHEOBJECTS_MAIN", "ALLOC_CACHEOBJECTS_THREAD"},
                                   {"ALLOC_TYPETREE_MAIN", "ALLOC_TYPETREE_THREAD"},
                                   {"ALLOC_PROFILER_MAIN", "ALLOC_PROFILER_THREAD"}};
    // Each pair is main heap, then thread heap, in bytes: 8u << 20 is 8388608 for the main heap of
    // the cache objects, and 2u << 20 is 2097152 for its thread heap.
    const std::size_t poolSizes[5][2] = {{4u << 20, 1u << 20}, {4u << 20, 1u << 20}, {8u << 20, 2u << 20},
                                         {4u << 20, 1u << 20}, {4u << 20, 4u << 20}};
    for (int group = 0; group < 5; ++group)
    {
        EXPECT_STREQ(MainHeap(group)->Name(), heapNames[group][0]);
        EXPECT_STREQ(ThreadHeap(group)->Name(), heapNames[group][1]);
        EXPECT_EQ(MainHeap(group)->PoolSize(), poolSizes[group][0]);
        EXPECT_EQ(ThreadHeap(group)->PoolSize(), poolSizes[group][1]);
    }
}

TEST(MemoryRouting, TextureAndTypeTreeReachTheirGroupsMainHeap)
{
    struct Case
    {
        MemoryLabel label;
        int group;
    };
    for (Case c : {Case{kMemTexture, kGfxGroup}, Case{kMemTypeTree, kTypeTreeGroup}, Case{kMemProfiler, kProfilerGroup}})
    {
        // Counters are compared as differences, since blocks from elsewhere may already live in
        // the group.
        std::size_t before = MainHeap(c.group)->UsedBytes();
        void* block = MORVO_MALLOC(c.label, 1234);
        ASSERT_NE(block, nullptr);
        // The owner search answers with the group's front, not with the inner heap that really
        // holds the block.
        EXPECT_EQ(Memory().FindOwningAllocator(block), Memory().GroupFront(c.group)) << MemoryLabelName(c.label);
        // Used bytes count the requested size: 1234 adds exactly 1234, with no header or rounding
        // included.
        EXPECT_EQ(MainHeap(c.group)->UsedBytes(), before + 1234) << MemoryLabelName(c.label);
        EXPECT_EQ(MainHeap(c.group)->BlockSize(block), 1234u);
        MORVO_FREE(c.label, block);
        EXPECT_EQ(MainHeap(c.group)->UsedBytes(), before) << MemoryLabelName(c.label);
    }
}

TEST(MemoryRouting, TempAllocComesFromTheThreadsStack)
{
    TempStackAllocator* stack = Memory().TemporaryAllocator()->CurrentThreadStack();
    ASSERT_NE(stack, nullptr);
    // The main thread's stack holds 524288 bytes; an attached worker gets a smaller one, as a
    // later test shows.
    EXPECT_EQ(stack->BlockCapacity(), 512u * 1024u);
    std::size_t before = stack->UsedBytes();
    void* block = MORVO_MALLOC(kMemTempAlloc, 100);
    EXPECT_EQ(Memory().FindOwningAllocator(block), Memory().TemporaryAllocator());
    EXPECT_EQ(stack->UsedBytes(), before + 100);
    // The used count must be right in both build modes, but the address lies in the stack's own
    // memory only when allocations are not passed through.
    if (!kMemoryPassthrough)
    {
        EXPECT_TRUE(stack->IsInBlock(block));
    }
    MORVO_FREE(kMemTempAlloc, block);
    EXPECT_EQ(stack->UsedBytes(), before);
}

// The block came from a static initialiser under kMemDefault and is released here under
// kMemTexture. The free must follow the pointer's owner, not the label. This test gives the block
// up, so no other test may use gAllocatedBeforeRouting.
TEST(MemoryRouting, AllocationMadeBeforeRoutingIsFreedUnderAnyLabel)
{
    MemoryAllocator* fallback = Memory().FallbackAllocator();
    ASSERT_EQ(Memory().FindOwningAllocator(gAllocatedBeforeRouting), fallback);
    std::size_t before = fallback->UsedBytes();
    FreeWithLabel(gAllocatedBeforeRouting, kMemTexture);
    // 3000 is the size requested by the static initialiser at the top.
    EXPECT_EQ(fallback->UsedBytes(), before - 3000);
}

TEST(MemoryRouting, ReallocateUnderAnotherLabelCopiesAndFreesThroughTheOwner)
{
    std::size_t typeTreeBefore = MainHeap(kTypeTreeGroup)->UsedBytes();
    std::size_t gfxBefore = MainHeap(kGfxGroup)->UsedBytes();
    char* block = static_cast<char*>(MORVO_MALLOC(kMemTypeTree, 100));
    for (int i = 0; i < 100; ++i)
        block[i] = static_cast<char>(i);
    // Shrinks from 100 to 40 bytes while changing group, so the block cannot stay in place: the
    // first 40 bytes are copied to the graphics heap and the old block goes back to the type-tree
    // heap.
    char* moved = static_cast<char*>(MORVO_REALLOC(kMemTexture, block, 40));
    ASSERT_NE(moved, nullptr);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(moved[i], static_cast<char>(i));
    // Back at the starting value, which proves that the old block was freed by its owner and not
    // leaked by the move.
    EXPECT_EQ(MainHeap(kTypeTreeGroup)->UsedBytes(), typeTreeBefore);
    EXPECT_EQ(MainHeap(kGfxGroup)->UsedBytes(), gfxBefore + 40);
    MORVO_FREE(kMemTypeTree, moved); // wrong label: found by the owner search
    EXPECT_EQ(MainHeap(kGfxGroup)->UsedBytes(), gfxBefore);
}

// A spilled temporary block lies inside a default-heap block; freed or
// reallocated under another label it must still go back to the stack, never
// be taken by the heap as one of its own blocks. (Passthrough builds have no
// pools, so only the main build can show this.)
TEST(MemoryRouting, SpilledTempBlockUnderAnotherLabelIsTheStacksWhateverTheLabel)
{
    SKIP_IN_PASSTHROUGH_MODE();
    TempStackAllocator* stack = Memory().TemporaryAllocator()->CurrentThreadStack();
    ASSERT_NE(stack, nullptr);
    DynamicHeapAllocator* heap = MainHeap(0);
    const std::size_t heapBefore = heap->UsedBytes();
    const std::size_t stackBefore = stack->UsedBytes();
    // The first pass frees the spilled block under kMemDefault, the second reallocates it; both
    // must leave stack and heap as they were.
    for (bool reallocate : {false, true})
    {
        // Fill the stack so that the next request spills (to the default group).
        void* filler = MORVO_MALLOC(kMemTempAlloc, stack->BlockCapacity() - stack->UsedBytesWithOverhead() - 64);
        // With an empty stack the filler asks for 524288 - 64 = 524224 bytes. At most 64 bytes
        // then remain, so the following request for 200 cannot fit. If the filler itself had
        // spilled, the rest of the test would prove nothing.
        ASSERT_TRUE(stack->IsInBlock(filler));
        char* spilled = static_cast<char*>(MORVO_MALLOC(kMemTempAlloc, 200));
        ASSERT_NE(spilled, nullptr);
        ASSERT_FALSE(stack->IsInBlock(spilled));
        // The pointer handed out lies a little way into the heap block that carries it. The heap
        // recognises a block by its start, so the test looks for that start 24 or 32 bytes earlier
        // and accepts either.
        ASSERT_TRUE(heap->Contains(static_cast<char*>(spilled) - 24) || heap->Contains(spilled - 32))
            << "the spill is one default-heap block";
        EXPECT_FALSE(heap->Contains(spilled)) << "a pointer inside a heap block is not the heap's";
        // Although the bytes lie in a default-heap pool, the temporary allocator must claim the
        // pointer; freeing relies on this answer.
        EXPECT_EQ(Memory().FindOwningAllocator(spilled), Memory().TemporaryAllocator());
        for (int i = 0; i < 200; ++i)
            spilled[i] = static_cast<char>(i);
        if (reallocate)
        {
            char* moved = static_cast<char*>(MORVO_REALLOC(kMemDefault, spilled, 100));
            ASSERT_NE(moved, nullptr);
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(moved[i], static_cast<char>(i));
            // After the move the data is an ordinary default-group block, so it is freed as one.
            EXPECT_EQ(Memory().FindOwningAllocator(moved), Memory().GroupFront(0));
            MORVO_FREE(kMemDefault, moved);
        }
        else
            MORVO_FREE(kMemDefault, spilled);
        // The filler goes last, in reverse order of allocation, and the stack is empty enough
        // again for the second pass.
        MORVO_FREE(kMemTempAlloc, filler);
        EXPECT_EQ(stack->UsedBytes(), stackBefore) << (reallocate ? "reallocate" : "free");
        EXPECT_EQ(heap->UsedBytes(), heapBefore) << (reallocate ? "reallocate" : "free");
        // A heap that had wrongly taken the inner pointer as its own could still show matching
        // counts, so its structure is checked as well.
        EXPECT_TRUE(heap->VerifyHeap());
    }
}

// A thread without a stack gets null from the temporary allocator itself, yet the labelled call
// still succeeds because it falls back to the default group.
TEST(MemoryRouting, TempAllocOnAThreadThatNeverAttachedIsServedByDefault)
{
    void* block = nullptr;
    MemoryAllocator* owner = nullptr;
    // Starts as true, so the final check passes only if the thread really stored false.
    bool ready = true;
    std::thread([&] {
        ready = Memory().TemporaryAllocator()->IsReadyForThread();
        EXPECT_EQ(Memory().TemporaryAllocator()->Allocate(64, 16), nullptr);
        block = MORVO_MALLOC(kMemTempAlloc, 64);
        // The owner must be looked up while the block is live; the result is kept and compared
        // after the join.
        owner = Memory().FindOwningAllocator(block);
        MORVO_FREE(kMemTempAlloc, block);
    }).join();
    EXPECT_FALSE(ready);
    EXPECT_EQ(owner, Memory().GroupFront(0));
}

TEST(MemoryRouting, WorkerThreadsUseTheLockedHeapAndTheirOwnStack)
{
    std::size_t threadBefore = ThreadHeap(kGfxGroup)->UsedBytes();
    std::size_t stackSize = 0;
    void* block = nullptr;
    std::thread([&] {
        // Gives this thread its temporary stack; without it CurrentThreadStack() has nothing to
        // offer on the next line.
        AttachThreadToMemorySystem();
        stackSize = Memory().TemporaryAllocator()->CurrentThreadStack()->BlockCapacity();
        // Deliberately left allocated when the thread ends: a block of the thread heap may outlive
        // its thread and be freed by another.
        block = MORVO_MALLOC(kMemTexture, 777);
        void* temp = MORVO_MALLOC(kMemTempAlloc, 10);
        // Returned before detaching, as the stack belongs to this thread.
        MORVO_FREE(kMemTempAlloc, temp);
        DetachThreadFromMemorySystem();
    }).join();
    EXPECT_EQ(stackSize, 64u * 1024u);
    // Only the 777 bytes of the texture block remain counted here; the temporary 10 came from the
    // stack.
    EXPECT_EQ(ThreadHeap(kGfxGroup)->UsedBytes(), threadBefore + 777);
    // The main thread frees other-thread blocks directly (that heap is locked).
    MORVO_FREE(kMemTexture, block);
    EXPECT_EQ(ThreadHeap(kGfxGroup)->UsedBytes(), threadBefore);
}

// The main heap takes no lock, so a worker puts the block in the group's queue and the main thread
// releases it later. Until then it still counts as used.
TEST(MemoryRouting, MainHeapBlockFreedOnAWorkerWaitsForTheMainThread)
{
    DynamicHeapAllocator* heap = MainHeap(kGfxGroup);
    std::size_t before = heap->UsedBytes();
    void* first = MORVO_MALLOC(kMemTexture, 5000);
    void* second = MORVO_MALLOC(kMemTexture, 6000);
    std::thread([&] { MORVO_FREE(kMemTexture, first); }).join();
    // 5000 + 6000 are still counted, although the worker has already asked for the first block to
    // be freed.
    EXPECT_EQ(heap->UsedBytes(), before + 11000) << "a worker never frees main-heap blocks itself";
    EXPECT_TRUE(Memory().GroupFront(kGfxGroup)->Queue()->IsPending());

    // The main thread's next allocation from the same group releases it.
    void* third = MORVO_MALLOC(kMemVertexData, 10);
    // The queued 5000 bytes are gone and the new 10 are added: 11000 - 5000 + 10 = 6010. The label
    // differs from the one used before, but it shares the group and so its queue.
    EXPECT_EQ(heap->UsedBytes(), before + 6010);

    // The end of the frame releases queued blocks too.
    std::thread([&] { MORVO_FREE(kMemTexture, second); }).join();
    EXPECT_EQ(heap->UsedBytes(), before + 6010);
    Memory().EndOfFrame(false);
    // 6010 - 6000 leaves the 10 bytes of `third`.
    EXPECT_EQ(heap->UsedBytes(), before + 10);
    MORVO_FREE(kMemVertexData, third);
}

TEST(MemoryRouting, WorkerFreesMainHeapBlocksWhileTheMainThreadFreesTheirNeighbours)
{
    // Freeing a block changes the header of the block behind it; a worker
    // must never read main-heap headers while the main thread does that.
    constexpr int kPairs = 400;
    DynamicHeapAllocator* heap = MainHeap(kGfxGroup);
    std::size_t before = heap->UsedBytes();
    void* workerBlocks[kPairs];
    void* mainBlocks[kPairs];
    // Allocating in turns tends to place blocks of the two threads side by side, so the main
    // thread's frees touch the headers next to blocks that the worker is handing over.
    for (int i = 0; i < kPairs; ++i)
    {
        workerBlocks[i] = MORVO_MALLOC(kMemTexture, 48);
        mainBlocks[i] = MORVO_MALLOC(kMemTexture, 48);
    }
    std::thread worker([&] {
        for (void* block : workerBlocks)
            MORVO_FREE(kMemTexture, block);
    });
    for (void* block : mainBlocks)
        MORVO_FREE(kMemTexture, block);
    // The join must come before the end of the frame: a block queued after that call would still
    // be counted by the checks below.
    worker.join();
    Memory().EndOfFrame(false);
    EXPECT_EQ(heap->UsedBytes(), before);
    EXPECT_TRUE(heap->VerifyHeap());
}

TEST(MemoryRouting, EndOfFrameWithReleaseEmptiesTheQueueStorage)
{
    void* block = MORVO_MALLOC(kMemTexture, 64);
    std::thread([&] { MORVO_FREE(kMemTexture, block); }).join();
    DeferredFreeQueue* queue = Memory().GroupFront(kGfxGroup)->Queue();
    ASSERT_NE(queue, nullptr);
    // A lower bound, since earlier tests, such as the one with 400 frees on a worker, may have
    // grown the queue further.
    EXPECT_GE(queue->Capacity(), 128u);
    // Passing true gives up the queue's storage after its blocks are released.
    Memory().EndOfFrame(true);
    EXPECT_EQ(queue->Capacity(), 0u);
    EXPECT_EQ(queue->Count(), 0u);
    block = MORVO_MALLOC(kMemTexture, 64);
    std::thread([&] { MORVO_FREE(kMemTexture, block); }).join();
    // Storage is created again on demand, and starting from nothing makes the exact size of 128
    // predictable.
    EXPECT_EQ(queue->Capacity(), 128u);
    // Releases the block just queued, so that it does not distort the counters of later tests.
    Memory().EndOfFrame(false);
}

TEST(MemoryRouting, MemoryOverviewSumsBothHeapsOfAGroup)
{
    void* onMain = MORVO_MALLOC(kMemProfiler, 1000);
    void* onWorker = nullptr;
    // Allocated on another thread so that the group's two heaps both take part in the sums.
    std::thread([&] { onWorker = MORVO_MALLOC(kMemProfiler, 2000); }).join();
    DualHeapAllocator* front = Memory().GroupFront(kProfilerGroup);
    std::size_t used = MainHeap(kProfilerGroup)->UsedBytes() + ThreadHeap(kProfilerGroup)->UsedBytes();
    std::size_t reserved = MainHeap(kProfilerGroup)->ReservedBytes() + ThreadHeap(kProfilerGroup)->ReservedBytes();
    // The two peaks are simply added. The heaps may have peaked at different moments, so the sum
    // can exceed what was ever in use at one time.
    std::size_t peak = MainHeap(kProfilerGroup)->PeakUsedBytes() + ThreadHeap(kProfilerGroup)->PeakUsedBytes();
    EXPECT_EQ(front->UsedBytes(), used);
    EXPECT_EQ(front->ReservedBytes(), reserved);
    EXPECT_EQ(front->PeakUsedBytes(), peak);

    char report[4096];
    // Writes the report straight into a buffer, with no failed allocation needed. Both blocks must
    // still be live here, because the expected line uses the totals taken above.
    Memory().FormatOutOfMemoryReport(report, sizeof(report), 10, 16, kMemProfiler, "File.cpp", 12);
    std::string expected = "\n[ ALLOC_PROFILER ] used: " + std::to_string(used) + "B | peak: " + std::to_string(peak) +
                           "B | reserved: " + std::to_string(reserved) + "B \n";
    EXPECT_NE(std::string(report).find(expected), std::string::npos) << report;
    MORVO_FREE(kMemProfiler, onMain);
    MORVO_FREE(kMemProfiler, onWorker);
}

TEST(MemoryRouting, OutOfMemoryReportAndItsSuppression)
{
    // 64 << 20 is 67108864, the number that must appear in the report, and it is larger than any
    // of the group pools.
    const std::size_t huge = std::size_t(64) << 20;
    std::string output;
    void* refused;
    void* quiet;
    {
        // The refusal lasts as long as this object, so both requests fail inside the braces and
        // the checks run after the system heap works normally again.
        RefusingSystemHeap refusing(std::size_t(32) << 20);
        testing::internal::CaptureStdout();
        refused = AllocateWithLabel(huge, 8, kMemTexture, 0, "Textures/Loader.cpp", 42);
        output = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        // Same request with the option that asks for a plain null: the caller handles the failure
        // itself, and no report may be printed.
        quiet = AllocateWithLabel(huge, 8, kMemTexture, kAllocateOptionReturnNullIfOutOfMemory, "x.cpp", 1);
    }
    std::string quietOutput = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(quiet, nullptr);
    // The literals up to the first comma join into one string, so the header and the start of the
    // default group's line must follow each other without a gap. The remaining four entries may be
    // found anywhere in the output.
    const char* parts[] = {
        "Could not allocate memory: System out of memory!\n"
        "Trying to allocate: 67108864B with 8 alignment. MemoryLabel: Texture\n"
        "Allocation happend at: Line:42 in Textures/Loader.cpp\n"
        "Memory overview\n\n"
        "\n[ ALLOC_DEFAULT ] used: ",
        "\n[ ALLOC_GFX ] used: ",
        "\n[ ALLOC_CACHEOBJECTS ] used: ",
        "\n[ ALLOC_TYPETREE ] used: ",
        "\n[ ALLOC_PROFILER ] used: ",
    };
    for (const char* part : parts)
        EXPECT_NE(output.find(part), std::string::npos) << part << "\n--- output:\n" << output;
    EXPECT_EQ(quietOutput.find("Could not allocate memory"), std::string::npos) << quietOutput;
}

TEST(MemoryRouting, StatisticsSumTheTemporaryStacksAndTheGroups)
{
    // The expected totals hold the temporary allocator and the group fronts. The fallback
    // allocator is left out, so its blocks must not show up in the system's totals.
    std::size_t expectedUsed = Memory().TemporaryAllocator()->UsedBytes();
    std::size_t expectedReserved = Memory().TemporaryAllocator()->ReservedBytes();
    for (int group = 0; group < Memory().GroupCount(); ++group)
    {
        expectedUsed += Memory().GroupFront(group)->UsedBytes();
        expectedReserved += Memory().GroupFront(group)->ReservedBytes();
    }
    EXPECT_EQ(Memory().UsedBytes(), expectedUsed);
    EXPECT_EQ(Memory().ReservedBytes(), expectedReserved);
    // Free means reserved but not used, not what the machine has left.
    EXPECT_EQ(Memory().FreeBytes(), expectedReserved - expectedUsed);
}

TEST(MemoryRouting, ExternalAllocationRegisteredTwiceKeepsTheFirstRecord)
{
    // The registry never touches the memory: a fixed address gives a fixed text.
    void* resource = reinterpret_cast<void*>(std::uintptr_t(0x7f00c0ffee10));
    testing::internal::CaptureStdout();
    RegisterExternalAllocation(resource, 100, nullptr, "Gfx.cpp", 10);
    // Same address with another size and line: this must print a warning and leave the first
    // record alone, hence the 100 found below.
    RegisterExternalAllocation(resource, 200, nullptr, "Gfx.cpp", 20);
    std::string output = testing::internal::GetCapturedStdout();
    std::size_t size = 0;
    EXPECT_TRUE(FindExternalAllocation(resource, &size));
    EXPECT_EQ(size, 100u);
    const std::string expected =
        "allocation 0x7f00c0ffee10 already registered @ Gfx.cpp:l10 size 100; now calling from Gfx.cpp:l20 size 200?\n";
    const std::size_t at = output.find(expected);
    ASSERT_NE(at, std::string::npos) << output;
    // The message must begin a line of its own; other output may come before it.
    EXPECT_TRUE(at == 0 || output[at - 1] == '\n') << output;
    UnregisterExternalAllocation(resource, "Gfx.cpp", 30);
    // The record is already gone, and the next call passes null: both must be harmless.
    UnregisterExternalAllocation(resource, "Gfx.cpp", 31);
    UnregisterExternalAllocation(nullptr, "Gfx.cpp", 32);
    // The size pointer is optional, so a caller that only wants a yes or no may pass null.
    EXPECT_FALSE(FindExternalAllocation(resource, nullptr));
}

#ifndef NDEBUG
// Built only without NDEBUG, because the check that stops the process is an assertion. The pointer
// is to a static array, which no allocator handed out.
TEST(MemoryRoutingDeathTest, FreeingAPointerNoAllocatorOwnsAsserts)
{
    // This style starts the test program afresh for the child instead of continuing from a fork,
    // which matters in a process that has used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            static long notFromAnyHeap[4];
            FreeWithLabel(notFromAnyHeap, kMemDefault);
        },
        "no allocator owns");
}
#endif
} // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build forwards every block to malloc, so AddressSanitizer sees
// an overrun of one labelled block instead of a write into a pool.
TEST(MemoryRoutingDeathTest, AddressSanitizerSeesOverrunsOfLabelledBlocks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Valid indexes are 0 to 23, so index 24 is the first byte past the block. The volatile
    // pointer keeps the compiler from dropping a store whose result is never read.
    EXPECT_DEATH(
        {
            volatile char* block = static_cast<char*>(MORVO_MALLOC(kMemTexture, 24));
            block[24] = 1;
        },
        "heap-buffer-overflow");
    // Temporary blocks must be covered too: once freed, even their first byte may not be written.
    EXPECT_DEATH(
        {
            volatile char* block = static_cast<char*>(MORVO_MALLOC(kMemTempAlloc, 24));
            MORVO_FREE(kMemTempAlloc, const_cast<char*>(block));
            block[0] = 1;
        },
        "heap-use-after-free");
}
#endif

namespace
{
// Building the failure report needs memory itself. With the stack full and the system heap
// refusing, that need must not set off another report, and so on without end.
TEST(MemoryRouting, ReportWithAFullStackAndARefusingHeapDoesNotRecurse)
{
    SKIP_IN_PASSTHROUGH_MODE();
    TempStackAllocator* stack = GetMemorySystem().TemporaryAllocator()->CurrentThreadStack();
    // Fill the main thread's stack so that the report's own buffer must spill.
    void* filler = MORVO_MALLOC(kMemTempAlloc, stack->BlockCapacity() - stack->UsedBytesWithOverhead() - 4096);
    // Fewer than 4096 bytes are left on the stack from here on, and the filler must stay live
    // until the failing request has returned.
    ASSERT_TRUE(stack->IsInBlock(filler));
    void* failed;
    std::string output;
    {
        RefusingSystemHeap refusing(16 * 1024);
        testing::internal::CaptureStdout();
        // Asks for 67108864 bytes, far above the 16384 given to the refusing heap.
        failed = AllocateWithLabel(std::size_t(64) << 20, 16, kMemTexture, 0, "Big.cpp", 7);
        output = testing::internal::GetCapturedStdout();
    }
    // Freed as soon as the output is captured, so that the string work below and later tests have
    // the stack back.
    MORVO_FREE(kMemTempAlloc, filler);
    EXPECT_EQ(failed, nullptr);
    EXPECT_NE(output.find("MemoryLabel: Texture\n"), std::string::npos);
    // Whether the report's spilled buffer was granted depends on the default
    // group's free pool space; either way the report came back exactly once.
    // (The text reaches the output twice: printed to the console and logged.)
    int reports = 0;
    // Each search starts one character after the last match, so the loop moves on and ends at
    // npos.
    for (std::size_t at = output.find("MemoryLabel: Texture\n"); at != std::string::npos;
         at = output.find("MemoryLabel: Texture\n", at + 1))
        ++reports;
    EXPECT_GE(reports, 1);
    // Two covers the printed and the logged copy of one report; a third would mean that the report
    // had triggered itself.
    EXPECT_LE(reports, 2);
}
} // namespace
