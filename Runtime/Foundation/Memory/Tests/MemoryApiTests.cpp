/*
 * Exercises the labelled allocation calls as a client sees them: label ids are turned into names,
 * and blocks are allocated, resized, aligned and freed through the macros. The tests look at
 * pointers and contents, not at which allocator served a label. A small counting type stands in
 * for a real object, so that construction and destruction through the macros show up as a changing
 * number.
 */
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

TEST(MemoryLabelNames, IdsAndTextsOfTheList)
{
    struct Case
    {
        const char* name;
        int label;
        std::string expected;
    };
    const Case cases[] = {
        {"first", kMemDefault, "Default"},      {"new-delete", kMemNewDelete, "NewDelete"},
        {"texture", kMemTexture, "Texture"},    {"temp overflow", kMemTempOverflow, "TempOverflow"},
        {"type tree", kMemTypeTree, "TypeTree"}, {"temp alloc", kMemTempAlloc, "TempAlloc"},
        {"last", kMemWinRTTLS, "WinRTTLS"},     {"86 is custom", 86, "Custom"},
        {"negative is custom", -1, "Custom"},   {"audio kit", 22, "AudioKit"},
        {"audio kit streams", 23, "AudioKitStream"}, {"audio kit samples", 24, "AudioKitSample"},
        {"audio kit DSP output", 25, "AudioKitExtraDSP"}, {"procedural textures", 66, "Procedural"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryLabelName(c.label), c.expected) << c.name;
    // Pins the numeric ids, so inserting a label earlier in the list is noticed here.
    EXPECT_EQ(kMemTempAlloc, 78);
    EXPECT_EQ(kMemStaticString, 56);
}

TEST(MemoryApi, AllocateReallocateFreeKeepsContents)
{
    char* block = static_cast<char*>(MORVO_MALLOC(kMemDefault, 32));
    ASSERT_NE(block, nullptr);
    // The literal has 31 characters, so copying 32 bytes takes its terminator along and fills the
    // block exactly.
    std::memcpy(block, "0123456789abcdef0123456789abcde", 32);
    block = static_cast<char*>(MORVO_REALLOC(kMemString, block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "0123456789abcdef0123456789abcde", 32), 0);
    MORVO_FREE(kMemDefault, block);
    // Freeing null must be accepted and do nothing harmful.
    MORVO_FREE(kMemDefault, nullptr);
}

TEST(MemoryApi, AlignedAllocationIsAligned)
{
    for (std::size_t alignment : {4u, 16u, 64u, 256u})
    {
        void* block = MORVO_MALLOC_ALIGNED(kMemDefault, 100, alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
        MORVO_FREE(kMemDefault, block);
    }
}

namespace
{
struct Counted
{
    // Inside the body `counter` is the parameter, which holds the same pointer as the member.
    explicit Counted(int* counter) : counter(counter) { ++*counter; }
    ~Counted() { --*counter; }
    int* counter;
};
}

TEST(MemoryApi, NewAndDeleteWithLabelConstructAndDestroy)
{
    int live = 0;
    Counted* object = MORVO_NEW(Counted, kMemBaseObject)(&live);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(live, 1);
    MORVO_DELETE(object, kMemBaseObject);
    EXPECT_EQ(live, 0);
}
