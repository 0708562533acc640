/*
 * Checks version packing, the path helpers and the string helpers against fixed inputs and
 * expected results. Most tests run a table of cases through one function and print the input or
 * case name on failure, so a new edge case is usually one more row. The rows favour limits: empty
 * text, missing fields, separators at the ends, bytes next to the letter ranges and input that is
 * only partly a number.
 */
#include "Runtime/Foundation/Utilities/PackedVersion.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(PackVersionString, PacksTheVersionFields)
{
    struct Case
    {
        const char* name;
        const char* text;
        PackedVersion expected;
    };
    // The expected values read digit by digit, except that release type and revision share the
    // lower half: "4.3.1b123" has type 3, and 3 << 13 is 0x6000, plus 0x123 gives 0x6123. For the
    // patch row 5 << 13 is 0xA000, which is the release's 0x8000 plus 0x2000.
    const Case cases[] = {
        {"engine version", "4.5.5f1", 0x04558001},
        {"older release", "4.5.2f1", 0x04528001},
        {"dot in place of the letter", "3.0.0.a1", 0x03000491},
        {"alpha", "4.0.0a5", 0x04004005},
        {"beta three-digit revision", "4.3.1b123", 0x04316123},
        {"developer", "4.2.0d2", 0x04202002},
        {"patch", "4.5.5p3", 0x04558003 + 0x2000},
        {"two-digit major", "12.3.4f1", 0x12348001},
        {"text ends before the letter", "4.5.5", 0x04558000},
        {"text ends after a dot", "4.", 0x04008000},
        {"major only", "5", 0x05008000},
        {"unknown letter", "4.5.5x1", 0x04550001},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackVersionString(c.text), c.expected) << c.name << " " << std::hex << PackVersionString(c.text);
    EXPECT_GT(PackVersionString("4.5.5f1"), PackVersionString("4.5.2f1"));
    // The release type lies above the revision, so 0x8001 for "f1" beats 0x6009 for "b9" although
    // the revision is smaller.
    EXPECT_GT(PackVersionString("4.5.0f1"), PackVersionString("4.5.0b9"));
}

TEST(PathUtilities, JoinSplitAndExtensions)
{
    EXPECT_EQ(JoinPath("a/", "/b"), "a/b");
    EXPECT_EQ(JoinPath("a", "b"), "a/b");
    EXPECT_EQ(JoinPath("a/", "b"), "a/b");
    EXPECT_EQ(JoinPath("a", "/b"), "a/b");
    // An empty side adds no separator and removes none, so the leading slash of "/b" stays.
    EXPECT_EQ(JoinPath("", "/b"), "/b");
    EXPECT_EQ(JoinPath("a", ""), "a");
    EXPECT_EQ(JoinNativePath("C:\\Data", "file"), "C:\\Data\\file");
    EXPECT_EQ(JoinPathWith("Fonts\\", "\\Arial.ttf", '\\'), "Fonts\\Arial.ttf");

    struct Case
    {
        const char* path;
        const char* parent;
        const char* leaf;
        const char* extension;
        const char* stripped;
    };
    // The rows cover a dot in a folder name, two dots in the leaf, a path without a folder, a
    // trailing slash that leaves an empty leaf, and empty text.
    const Case cases[] = {
        {"Data/level0", "Data", "level0", "", "Data/level0"},
        {"Data.folder/level0", "Data.folder", "level0", "", "Data.folder/level0"},
        {"a/b/c.tar.gz", "a/b", "c.tar.gz", "gz", "a/b/c.tar"},
        {"file.txt", "", "file.txt", "txt", "file"},
        {"dir/", "dir", "", "", "dir/"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetParentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(GetPathLeafName(c.path), c.leaf) << c.path;
        EXPECT_EQ(GetPathExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(StripPathExtension(c.path), c.stripped) << c.path;
    }
    // The last slash is at 3, so the leaf starts at 4.
    EXPECT_EQ(FindPathLeafName("a/b/c", 5), 4u);
    EXPECT_EQ(AddPathExtension("mainData", "resS"), "mainData.resS");
    EXPECT_EQ(AddPathExtension("mainData", ""), "mainData");

    EngineString path("a/b/c");
    ToBackslashPath(path);
    EXPECT_EQ(path, "a\\b\\c");
    // The input has four bytes, but the last two are the UTF-8 form of U+00E9 and become a single
    // UTF-16 unit, hence a length of 3.
    UTF16String wide = ToWideNativePath("d/\xC3\xA9");
    ASSERT_EQ(wide.Length(), 3);
    EXPECT_EQ(wide.Text()[1], '\\');
    EXPECT_EQ(wide.Text()[2], 0xE9);
}

TEST(PathUtilities, PathStartsWithFolderAtComponentBoundaries)
{
    struct Case
    {
        const char* path;
        const char* folder;
        bool expected;
    };
    // "AssetsMore/a" shares the letters of "Assets" but not a component boundary, and "Ass" is
    // shorter than the folder. An empty folder matches.
    const Case cases[] = {
        {"Assets/Scripts/a.cs", "assets", true}, {"Assets/Scripts", "Assets/Scripts", true},
        {"AssetsMore/a", "Assets", false},       {"Assets/a", "Assets/", true},
        {"Assets/a", "", true},                   {"Ass", "Assets", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathStartsWithFolder(c.path, c.folder), c.expected) << c.path << " | " << c.folder;
}

TEST(StringUtilities, FormattingAndSplitting)
{
    EXPECT_EQ(FormatString("%s=%d", "x", 3), "x=3");
    EXPECT_EQ(FormatInt(-42), "-42");
    // The text is longer than the 10240-byte format buffer, which keeps one byte for the
    // terminating zero and so returns 10239 characters.
    const std::string longText(12000, 'l');
    EXPECT_EQ(FormatString("%s", longText.c_str()).size(), 10239u);

    const char text[] = ",a,,bc,";
    // sizeof counts the terminating zero of the array, so one is taken off to pass only the
    // visible text.
    dynamic_array<EngineString> pieces = SplitString(text, sizeof(text) - 1, ',');
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "a");
    EXPECT_EQ(pieces[1], "bc");
    // Only the ends are trimmed; the space between x and y stays.
    EXPECT_EQ(TrimString("  x y \n", " \n"), "x y");
    EXPECT_EQ(TrimString("   ", " "), "");
    EXPECT_TRUE(HasPrefix("library/x", "library/"));
    EXPECT_FALSE(HasPrefix("lib", "library"));
}

TEST(StringUtilities, ComparisonsAndLowerCase)
{
    EXPECT_EQ(CompareCStrings("abc", "abc"), 0);
    EXPECT_EQ(CompareCStrings("abc", "abd"), 'c' - 'd');
    // The longer text wins with 0xFF - 0 = 255; with signed characters the difference would be -1.
    EXPECT_EQ(CompareCStrings("a\xFF", "a"), 0xFF);
    EXPECT_EQ(CompareCaseInsensitive("HeLLo", "hello"), 0);
    EXPECT_LT(CompareCaseInsensitive("Apple", "banana"), 0);
    EXPECT_EQ(ToLower("ABC xyz"), "abc xyz");
    // '@' and '[' stand just outside 'A'..'Z', '`' and '{' just outside 'a'..'z'. The high bytes
    // show that UTF-8 text, and bytes that are not valid UTF-8, pass through unchanged.
    EXPECT_EQ(ToLower("@[`{\xC3\x89\x80\xFF"), "@[`{\xC3\x89\x80\xFF");
    EXPECT_EQ(ToLower("AZ"), "az");
    EXPECT_TRUE(StartsWithCaseInsensitive("Library/Morvo Default", "library/morvo"));
    EXPECT_FALSE(StartsWithCaseInsensitive("lib", "library"));
    // '@' and '`' are 32 apart, just like a letter and its lower case, so a comparison that
    // ignored that bit for every byte would wrongly match here.
    EXPECT_FALSE(StartsWithCaseInsensitive("Libr@ry", "libr`ry"));
}

TEST(StringUtilities, NumericTextAndParsing)
{
    struct Case
    {
        const char* text;
        bool numeric;
    };
    // One separator of either kind is allowed, so "-1,5" passes and "1,2.3" fails. A sign or a dot
    // alone has no digit and fails.
    const Case cases[] = {
        {"-1,5", true}, {"+", false}, {"1.2.3", false}, {"12", true},  {"+3.", true},
        {"", false},    {"1-2", false}, {".", false},   {"1,2.3", false}, {"a1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsNumericString(c.text), c.numeric) << '"' << c.text << '"';
    EXPECT_TRUE(EngineString("-7").IsNumeric());

    EXPECT_EQ(ParseDecimalInt("  -123abc"), -123);
    EXPECT_EQ(ParseDecimalInt("abc"), 0);
    EXPECT_EQ(ParseDecimalInt("99999999999"), 2147483647);

    int consumed = 0;
    // Reading stops at 'e', so the result is -12.5 and the five characters "-12.5" are counted.
    EXPECT_FLOAT_EQ(ParseFloat("-12.5e3", &consumed), -12.5f);
    EXPECT_EQ(consumed, 5);
    // The comparison is exact: 1 / 10 in extended precision has to round to the same float as the
    // literal.
    EXPECT_EQ(ParseFloat("0.1", &consumed), 0.1f);
    EXPECT_EQ(consumed, 3);
    // Zero is also a valid value, so consumed is what tells a failed parse from a parsed 0.
    EXPECT_EQ(ParseFloat("x", &consumed), 0.0f);
    EXPECT_EQ(consumed, 0);
    EXPECT_EQ(ParseFloat("7.", &consumed), 7.0f);
}

TEST(StringUtilities, HexAndUrlEscape)
{
    const std::uint8_t bytes[] = {0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(BytesToHexString(bytes, 4), "007fabff");
    std::uint8_t back[4] = {};
    // Upper and lower case digits are mixed on purpose, as both must decode to the same bytes.
    EXPECT_TRUE(HexToBytes("007fABff", 4, back));
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4), std::vector<std::uint8_t>(bytes, bytes + 4));
    EXPECT_FALSE(HexToBytes("0g", 1, back));

    struct Case
    {
        const char* text;
        const char* escaped;
    };
    // The long row holds the reserved characters, and the row after it holds punctuation that must
    // stay as it is. The last row covers a control byte, 0x7f and the two bytes of a UTF-8
    // character, which are escaped one by one.
    const Case cases[] = {
        {"a b", "a+b"},
        {"x&y", "x%26y"},
        {"@;:<>=?\"'/\\!#%+", "%40%3b%3a%3c%3e%3d%3f%22%27%2f%5c%21%23%25%2b"},
        {"safe-._~*()$,[]", "safe-._~*()$,[]"},
        {"\t\x7f\xC3\xA9", "%09%7f%c3%a9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlEscape(c.text), c.escaped) << c.text;
}
