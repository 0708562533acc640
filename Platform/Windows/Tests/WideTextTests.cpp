/*
 * Checks the conversions between UTF-8 and UTF-16 text and paths, including the terminator, small
 * buffers and malformed input.
 */
#include "Platform/Windows/WideText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(WideText, BufferConversionIncludesTheTerminatorAndFailsWhenTooSmall)
{
    UTF16Unit buffer[4] = {9, 9, 9, 9};
    // The two bytes C3 A9 become the single unit E9, so the count is two letters plus the
    // terminator.
    EXPECT_EQ(Utf8ToWideBuffer("h\xC3\xA9", buffer, 4), 3);
    EXPECT_EQ(buffer[0], 'h');
    EXPECT_EQ(buffer[1], 0xE9);
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(Utf8ToWideBuffer("four", buffer, 4), 0) << "no room for the terminator";
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(Utf8ToWideBuffer("", buffer, 4), 1);
}

TEST(WideText, PathFormsSwapSeparatorsAndMalformedBytesAreReplaced)
{
    const UTF16String wide = Utf8PathToWidePath("C:/game/d\xC3\xA9mo");
    const std::vector<UTF16Unit> units(wide.Text(), wide.Text() + wide.Length());
    const std::vector<UTF16Unit> expected = {'C', ':', '\\', 'g', 'a', 'm', 'e', '\\', 'd', 0xE9, 'm', 'o'};
    EXPECT_EQ(units, expected);

    // The way back takes a bare pointer without a length, so the units need a closing zero.
    std::vector<UTF16Unit> zeroTerminated(units);
    zeroTerminated.push_back(0);
    EXPECT_EQ(WidePathToUtf8Path(zeroTerminated.data()), "C:/game/d\xC3\xA9mo");

    // FF can never start a UTF-8 sequence, so this one byte becomes one U+FFFD.
    const UTF16String replaced = ConvertUTF8ToWide("a\xFF", 2);
    ASSERT_EQ(replaced.Length(), 2);
    EXPECT_EQ(replaced.Text()[1], 0xFFFD);
    EXPECT_EQ(ConvertUTF8ToWide("", 0).Length(), 0);
}
