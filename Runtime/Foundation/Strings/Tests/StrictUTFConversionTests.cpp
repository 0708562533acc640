/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, with tables of inputs and exact
 * outputs. The directions differ in strictness: illegal UTF-8 is rejected with no output, while
 * unpaired surrogates in UTF-16 are still written out. The last test covers the forms that size
 * their own result and those that report a full target.
 */
#include "Runtime/Foundation/Strings/UTF16String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<UTF16Unit> ToUnits(const std::string& bytes, bool& ok)
{
    // UTF-16 never needs more units than UTF-8 has bytes; the extra one keeps the buffer non-empty
    // for empty input.
    std::vector<UTF16Unit> units(bytes.size() + 1);
    // If the conversion left count unset, the resize below would throw on the huge value, so
    // failures must set it too.
    int count = -1;
    ok = ConvertUTF8toUTF16(bytes.data(), static_cast<int>(bytes.size()), units.data(), count);
    units.resize(static_cast<std::size_t>(count));
    return units;
}
} // namespace

// A failing row expects no units at all, even after valid leading text, whereas input that merely
// stops mid-sequence succeeds with what came before. U+1D11E shows a pair: less 0x10000 it is
// 0xD11E, giving 0xD834 and 0xDD1E.
TEST(StrictUTFConversion, UTF8ToUTF16FollowsTheLegalityRules)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool ok;
        std::vector<UTF16Unit> units;
    };
    const Case cases[] = {
        {"ascii", "Ab", true, {0x41, 0x62}},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", true, {0xE9, 0x20AC, 0xD834, 0xDD1E}},
        {"largest code point", "\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}},
        {"overlong two-byte form fails whole", "ok\xC0\xAF", false, {}},
        {"overlong three-byte form", "\xE0\x80\xAF", false, {}},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", false, {}},
        {"encoded surrogate", "\xED\xA0\x80", false, {}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, {}},
        {"lead byte above F4", "\xF5\x80\x80\x80", false, {}},
        {"five-byte form", "\xF8\x88\x80\x80\x80", false, {}},
        {"stray trailing byte", "a\x80", false, {}},
        {"bad trailing byte", "\xC3\x28", false, {}},
        {"source ends inside a sequence keeps what came before", "ab\xE2\x82", true, {0x61, 0x62}},
        {"empty", "", true, {}},
    };
    for (const Case& c : cases)
    {
        bool ok = false;
        EXPECT_EQ(ToUnits(c.bytes, ok), c.units) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

TEST(StrictUTFConversion, UTF16ToUTF8WritesUnpairedSurrogatesAsTheirOwnValue)
{
    struct Case
    {
        const char* name;
        std::vector<UTF16Unit> units;
        std::string bytes;
    };
    // Some literals are split before a letter because "\x80B" would read B as another hex digit.
    const Case cases[] = {
        {"pair combines", {0xD834, 0xDD1E}, "\xF0\x9D\x84\x9E"},
        {"lone high surrogate at the end", {0x41, 0xD800}, "A\xED\xA0\x80"},
        {"lone low surrogate", {0xDC00, 0x42}, "\xED\xB0\x80" "B"},
        {"high surrogate before a non-surrogate", {0xD800, 0x43}, "\xED\xA0\x80" "C"},
        {"one, two and three bytes", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const Case& c : cases)
    {
        // Old content shows that the result replaces the text instead of being appended.
        EngineString text("stale");
        EXPECT_TRUE(ConvertUTF16toUTF8String(c.units.data(), static_cast<int>(c.units.size()), text)) << c.name;
        EXPECT_EQ(std::string(text.CStr(), text.size()), c.bytes) << c.name;
    }
}

TEST(StrictUTFConversion, StringFormsSizeTheirResults)
{
    dynamic_array<UTF16Unit> units;
    EXPECT_TRUE(ConvertUTF8toUTF16String(EngineString("h\xC3\xA9"), units));
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[1], 0xE9);
    EXPECT_FALSE(ConvertUTF8toUTF16String(EngineString("h\xC0\x80"), units));
    // A failed conversion also clears the two units left from the call before.
    EXPECT_EQ(units.size(), 0u);

    int count = 0;
    // The euro sign takes three bytes, one more than fits.
    char small[2];
    const UTF16Unit euro = 0x20AC;
    EXPECT_EQ(ConvertUTF16toUTF8Bytes(&euro, 1, small, 2, count), kUTFTargetExhausted);
    // The four-byte character needs two units, and there is room for one.
    UTF16Unit one[1];
    EXPECT_EQ(ConvertUTF8toUTF16Units("\xF0\x9D\x84\x9E", 4, one, 1, count), kUTFTargetExhausted);
}
