/*
 * Exercises the engine string at the points where its storage changes: inline to heap, growth,
 * edits that read from the string itself, moves and release. Many cases compare exact capacities,
 * so they pin down the growth formula as well as the text. The tests allocate through the engine's
 * memory system, which the test program must have started beforehand. The scratch variant is also
 * checked for where its buffer lives.
 */
#include "Runtime/Foundation/Strings/EngineString.h"

#include "Runtime/Foundation/Memory/MemoryConfig.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Memory/TempStackAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Growing from 15 to 16 characters takes 16 | 15 = 31, since half again would give only 22; with
// the terminator that is 32 bytes.
TEST(EngineString, FifteenCharactersStayInlineAndTheSixteenthMovesToA32ByteBuffer)
{
    EngineString text("abcdefghijklmno");
    EXPECT_TRUE(text.IsInline());
    EXPECT_EQ(text.capacity(), 15u);
    const char* inlineArea = text.CStr();
    // Inline text must lie within the bytes of the object itself, which these two bounds check.
    EXPECT_GE(inlineArea, reinterpret_cast<const char*>(&text));
    EXPECT_LT(inlineArea, reinterpret_cast<const char*>(&text) + sizeof(text));

    text += 'p';
    EXPECT_FALSE(text.IsInline());
    EXPECT_EQ(text.capacity(), 31u);
    EXPECT_EQ(text, "abcdefghijklmnop");
    EXPECT_EQ(text.CStr()[16], '\0');
}

// The first size is built from an empty string and the second reached by resize, so each row tests
// one growth step. From 31 to 32 gives 47 against 46, and from 47 to 48 gives 70 against 63.
TEST(EngineString, GrowthTakesOneAndAHalfTimesTheOldCapacityWhenLarger)
{
    struct Case
    {
        const char* name;
        std::size_t first;
        std::size_t second;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"63 grows by half to 94 for 64 characters", 63, 64, 94},
        {"32 characters take 32 | 15", 31, 32, 47},
        {"a large request wins over the half", 31, 100, 111},
        {"from 47 to 70", 47, 48, 70},
    };
    for (const Case& c : cases)
    {
        EngineString text(c.first, 'x');
        // Plain rounding wins here, because half again of the inline 15 is just 22.
        EXPECT_EQ(text.capacity(), static_cast<std::uint32_t>(c.first | 15)) << c.name;
        text.resize(c.second, 'y');
        EXPECT_EQ(text.capacity(), c.expected) << c.name;
        EXPECT_EQ(std::string(text.CStr()), std::string(c.first, 'x') + std::string(c.second - c.first, 'y'))
            << c.name;
    }
}

// A substring never exceeds the current capacity, so these rows take the in-place path, where
// source and destination can overlap.
TEST(EngineString, AssigningASubstringOfItselfKeepsTheRightCharacters)
{
    struct Case
    {
        const char* name;
        const char* start;
        std::uint32_t position;
        std::uint32_t count;
        const char* expected;
    };
    const Case cases[] = {
        {"inline tail", "hello world", 6, 5, "world"},
        {"heap middle", "0123456789abcdefghijklmnopqrstuvwxyz", 10, 20, "abcdefghijklmnopqrst"},
        {"count past the end", "0123456789abcdefghij", 15, 100, "fghij"},
        {"whole string", "0123456789abcdefghij", 0, EngineString::npos, "0123456789abcdefghij"},
    };
    for (const Case& c : cases)
    {
        EngineString text(c.start);
        text.AssignSubstring(text, c.position, c.count);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(EngineString, AppendingItselfAcrossGrowthReadsTheOldText)
{
    EngineString text("0123456789");
    // Growth from inline storage: 20 characters exceed 15, so the source is read before the new
    // pointer replaces it.
    text.append(text.CStr(), text.size());
    EXPECT_EQ(text, "01234567890123456789");
    // This time 30 characters fit the capacity of 31, which covers the path without reallocation.
    text.append(text.CStr() + 5, 10);
    EXPECT_EQ(text, "012345678901234567895678901234");
}

TEST(EngineString, ResizeForOverwriteSetsTheSizeAndTerminatorWithoutKeepingTheOldText)
{
    struct Case
    {
        std::size_t before, after;
    };
    // The pairs cover staying inline, leaving inline storage, growing on the heap, shrinking, and
    // going down to zero.
    for (const Case c : {Case{3, 10}, Case{3, 40}, Case{40, 100}, Case{100, 20}, Case{20, 0}})
    {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
        EngineString text(c.before, 'o');
        text.ResizeForOverwrite(c.after);
        EXPECT_EQ(text.size(), c.after);
        EXPECT_GE(text.capacity(), c.after);
        EXPECT_EQ(text.CStr()[c.after], '\0');
        // Fills the unspecified contents, as the function asks of its callers, before the text is
        // compared.
        std::memset(text.data(), 'n', c.after);
        EXPECT_EQ(std::string_view(text), std::string(c.after, 'n'));
    }
}

TEST(EngineString, EditingOperations)
{
    EngineString text("hello world");
    text.insert(5, ",");
    EXPECT_EQ(text, "hello, world");
    // The inserted "world" comes from the string being changed, so it must be copied before the
    // text is cut.
    text.insert(0, text.CStr() + 7, 5);
    EXPECT_EQ(text, "worldhello, world");
    text.erase(0, 5);
    EXPECT_EQ(text, "hello, world");
    // Without a count, everything from position 5 on is removed.
    text.erase(5);
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(text.substr(1, 3), "ell");
    EXPECT_EQ(EngineString("a") + "b" + 'c', "abc");
}

TEST(EngineString, Searches)
{
    const EngineString text("  path/to/file.txt  ");
    EXPECT_EQ(text.find('/'), 6u);
    EXPECT_EQ(text.rfind('/'), 9u);
    EXPECT_EQ(text.find('#'), EngineString::npos);
    EXPECT_EQ(text.find_first_not_of(" "), 2u);
    // The text has 20 characters with two spaces at each end, so the last other character is at
    // 17.
    EXPECT_EQ(text.find_last_not_of(" "), 17u);
    EXPECT_EQ(text.find("file"), 10u);
    EXPECT_LT(EngineString("abc"), EngineString("abd"));
    EXPECT_LT(EngineString("ab"), EngineString("abc"));
}

TEST(EngineString, TidyAndMoveReturnToTheEmptyInlineState)
{
    EngineString text(40, 'z');
    EngineString moved(std::move(text));
    // Reading the source after the move is intended: it is left as a valid empty string.
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(text.IsInline());
    EXPECT_EQ(text.CStr()[0], '\0');
    EXPECT_EQ(moved.size(), 40u);
    moved.Tidy();
    EXPECT_TRUE(moved.IsInline());
    EXPECT_EQ(moved.size(), 0u);
}

TEST(ScratchString, LivesOnTheTemporaryStackAndFormats)
{
    ScratchString text(100, 'q');
    EXPECT_EQ(text.size(), 100u);
    EngineString heapText(100, 'h');
    TLSAllocator* temporary = GetMemorySystem().TemporaryAllocator();
    ASSERT_NE(temporary, nullptr) << "the test program starts the runtime";
    EXPECT_TRUE(temporary->Contains(text.CStr()));
    if (!kMemoryPassthrough)
    {
        EXPECT_FALSE(temporary->Contains(heapText.CStr()));
    }
    EXPECT_EQ(FormatScratchString("%d-%s", 12, "ab"), "12-ab");
    const std::string longText(20000, 'w');
    // One byte of the 10240-byte buffer goes to the terminator.
    EXPECT_EQ(FormatScratchString("%s", longText.c_str()).size(), 10239u);
}

namespace
{
// Process-wide strings such as the log path are constant-initialised.
constinit StaticEngineString g_ConstantInitialised;
} // namespace

// The constinit on the tested variable makes the build fail if the default constructor ever needs
// run-time work.
TEST(EngineString, EmptyStringIsConstantInitialisedInline)
{
    EXPECT_TRUE(g_ConstantInitialised.IsInline());
    EXPECT_EQ(g_ConstantInitialised.size(), 0u);
    EXPECT_STREQ(g_ConstantInitialised.CStr(), "");
    // On a 64-bit target the 16-byte union and three 32-bit words make 28 bytes, padded to 32 for
    // the pointer's alignment.
    EXPECT_EQ(sizeof(EngineString), 32u);
}
