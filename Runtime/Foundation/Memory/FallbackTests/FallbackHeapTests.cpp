// This executable never starts the runtime: the memory system stays in its
// fallback state and "ALLOC_FALLBACK" serves every label, the global
// operators included.
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Memory/SystemHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
MemoryAllocator* Fallback()
{
    return GetMemorySystem().FallbackAllocator();
}

TEST(FallbackHeap, EveryLabelIsServedByTheFallbackHeap)
{
    MemorySystem& memory = GetMemorySystem();
    EXPECT_FALSE(memory.IsRoutingActive());
    EXPECT_EQ(memory.GroupCount(), 0);
    EXPECT_STREQ(Fallback()->Name(), "ALLOC_FALLBACK");
    for (int label = 0; label < kMemLabelCount; ++label)
        EXPECT_EQ(memory.AllocatorForLabel(label), Fallback()) << MemoryLabelName(label);
    // The count is one past the last valid label, so this checks the bound: an out-of-range label
    // gives null, not the fallback heap.
    EXPECT_EQ(memory.AllocatorForLabel(kMemLabelCount), nullptr);

    // A sample of labels with different uses, temporary memory included, goes through a real
    // allocation, since the loop above only checks the label table. The owner is looked up while
    // the block is still live.
    for (MemoryLabel label : {kMemTexture, kMemTypeTree, kMemTempAlloc, kMemThread, kMemStaticString})
    {
        void* block = MORVO_MALLOC(label, 200);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(memory.FindOwningAllocator(block), Fallback()) << MemoryLabelName(label);
        MORVO_FREE(label, block);
    }
}

TEST(FallbackHeap, GlobalOperatorsRouteThroughTheMemorySystem)
{
    // Proves the replacement operators are linked into this binary.
    auto number = std::make_unique<int>(7);
    std::vector<double> values(1000, 1.5);
    // 300 characters are too many for the string's internal buffer, so data() points to a heap
    // block and not into the string object.
    std::string text(300, 'q');
    EXPECT_EQ(GetMemorySystem().FindOwningAllocator(number.get()), Fallback());
    EXPECT_EQ(GetMemorySystem().FindOwningAllocator(values.data()), Fallback());
    EXPECT_EQ(GetMemorySystem().FindOwningAllocator(text.data()), Fallback());
}

TEST(FallbackHeap, GlobalOperatorFormsAlignAndSize)
{
    struct alignas(64) Wide
    {
        char bytes[64];
    };
    // C++ requires a zero-size new to return a non-null pointer that differs from other live ones,
    // so both blocks are held at once for the comparison.
    void* zero = ::operator new(0);
    void* zeroAgain = ::operator new(0);
    EXPECT_NE(zero, zeroAgain);
    // A request for zero bytes is expected to be recorded as 4 bytes, so it is a real block with
    // an address of its own.
    EXPECT_EQ(Fallback()->BlockSize(zero), 4u);
    ::operator delete(zero);
    ::operator delete(zeroAgain, std::size_t(0));

    // The sizes run from a single byte to 4000, including ones that are no multiple of 16 (24 and
    // 100), because the alignment must not depend on the size.
    for (std::size_t size : {1u, 8u, 24u, 100u, 4000u})
    {
        char* bytes = new char[size];
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % 16, 0u) << size;
        delete[] bytes;
    }
    // An alignment of 64 is above what plain new guarantees, so the compiler picks the operator
    // forms that take std::align_val_t, for the delete as well.
    Wide* wide = new Wide();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 64, 0u);
    delete wide;
    Wide* wides = new Wide[3];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wides) % 64, 0u);
    delete[] wides;
    void* quiet = ::operator new(32, std::nothrow);
    EXPECT_EQ(GetMemorySystem().FindOwningAllocator(quiet), Fallback());
    ::operator delete(quiet, std::nothrow);
}

TEST(FallbackHeap, FailingNewThrowsAndNothrowNewReturnsNull)
{
    // Half of the address space cannot be served on a 64-bit system, yet the value leaves room for
    // a header or alignment to be added without wrapping round to a small size.
    const std::size_t impossible = SIZE_MAX / 2;
    // The failure report goes to standard output; it is captured before the first failing call so
    // that its text can be checked below.
    testing::internal::CaptureStdout();
    EXPECT_THROW((void)::operator new(impossible), std::bad_alloc);
    EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](impossible, std::align_val_t(64), std::nothrow), nullptr);
    std::string output = testing::internal::GetCapturedStdout();
    // Both forms report before they fail.
    EXPECT_NE(output.find("Could not allocate memory: System out of memory!\n"), std::string::npos);
    EXPECT_NE(output.find("MemoryLabel: NewDelete\n"), std::string::npos);
    EXPECT_NE(output.find("Allocation happend at: Line:0 in Overloaded New\n"), std::string::npos);
}

TEST(FallbackHeap, ReallocateUnderAnyLabelKeepsContents)
{
    char* block = static_cast<char*>(MORVO_MALLOC(kMemString, 10));
    std::memcpy(block, "0123456789", 10);
    // Growing from 10 to 100000 bytes under a different label must find the block by its address
    // and carry the old contents over.
    block = static_cast<char*>(MORVO_REALLOC(kMemTexture, block, 100000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
    // After shrinking to 5 bytes only the first five characters still belong to the block, so only
    // those are compared.
    block = static_cast<char*>(MORVO_REALLOC(kMemTempAlloc, block, 5));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "01234", 5), 0);
    // The reported size follows the latest request, not the block's earlier capacity.
    EXPECT_EQ(Fallback()->BlockSize(block), 5u);
    MORVO_FREE(kMemTypeTree, block);
}

TEST(FallbackHeap, ForeignPointerIsLeftAloneWithoutRouting)
{
    // std::malloc does not pass through the replaced operators, so no allocator of the memory
    // system owns this block.
    void* foreign = std::malloc(64);
    std::size_t used = Fallback()->UsedBytes();
    MORVO_FREE(kMemDefault, foreign);
    EXPECT_EQ(Fallback()->UsedBytes(), used);
    std::free(foreign); // still valid: the memory system did not touch it
}

TEST(FallbackHeap, ThreadsWithoutRuntimeUseTheFallbackHeapForTemporaryMemory)
{
    // Both results live outside the lambda and are read only after join(), which orders the
    // thread's writes before the checks.
    void* fromThread = nullptr;
    bool ownedByFallback = false;
    std::thread([&] {
        // The thread attaches before its first allocation and detaches after its last; the owner
        // is looked up in between.
        AttachThreadToMemorySystem();
        fromThread = MORVO_MALLOC(kMemTempAlloc, 64);
        ownedByFallback = GetMemorySystem().FindOwningAllocator(fromThread) == Fallback();
        DetachThreadFromMemorySystem();
    }).join();
    EXPECT_TRUE(ownedByFallback);
    // The block outlives the thread that allocated it and is freed here by another one, which a
    // per-thread temporary allocator would not allow.
    MORVO_FREE(kMemTempAlloc, fromThread);
    EXPECT_FALSE(GetMemorySystem().IsRoutingActive());
}
} // namespace

namespace
{
TEST(FallbackHeap, AllocationsInsideTheStandardLibraryRouteHereToo)
{
    // The message string is allocated inside the shared C++ library: our
    // operators must replace its default ones, not only this binary's calls.
    std::size_t before = Fallback()->UsedBytes();
    // The temporary string is gone by the end of this statement, so the 300 bytes checked next are
    // the exception's own copy of the message.
    std::runtime_error error(std::string(300, 'x'));
    EXPECT_GE(Fallback()->UsedBytes(), before + 300) << error.what();
}

// 64-bit figure: the size prefix is 16 bytes (4 in a 32-bit build) so that
// the memory after it keeps the system heap's 16-byte alignment.
TEST(SystemHeap, TrackedBlocksCarryTheirSizeAndKeepSixteenByteAlignment)
{
    void* block = MallocTracked(1000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(MallocTrackedSize(block), 1000u);
    FreeTracked(block);
    // Freeing null must be accepted, as with std::free.
    FreeTracked(nullptr);
    // With a 16-byte prefix, SIZE_MAX - 8 + 16 wraps round to 7, so an unchecked sum would ask for
    // a tiny block and succeed; null shows that the overflow is caught.
    EXPECT_EQ(MallocTracked(SIZE_MAX - 8), nullptr);
}
} // namespace
