/*
 * Runs short UTF-16 strings through ParseRichTextTags and compares the tag records that come back.
 * Parse makes the call, and Records cuts each tag down to start, length and flags, so that whole
 * lists can be compared and printed on failure. Tests of colours, sizes, materials and quads read
 * the tags themselves. In the expected values a closing record repeats the flags of its opening
 * tag with 0x8000 added.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Runtime/Text/RichText.h"

namespace
{
std::vector<RichTextTag> Parse(const std::u16string& text, float scale = 1.0f)
{
    std::vector<RichTextTag> tags;
    ParseRichTextTags(reinterpret_cast<const UTF16Unit*>(text.data()), int(text.size()), tags, scale);
    return tags;
}

struct Record
{
    int start, length;
    std::uint32_t flags;
};

std::vector<Record> Records(const std::vector<RichTextTag>& tags)
{
    std::vector<Record> records;
    for (const RichTextTag& tag : tags)
        records.push_back({tag.start, tag.length, tag.flags});
    return records;
}

// EXPECT_EQ on two vectors of records finds this by argument lookup, so it has to stay in the
// namespace of Record. The same goes for the stream operator, without which a failure would print
// raw bytes.
bool operator==(const Record& a, const Record& b)
{
    return a.start == b.start && a.length == b.length && a.flags == b.flags;
}

std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << "(" << r.start << ", " << r.length << ", 0x" << std::hex << r.flags << std::dec << ")";
}

bool SameColor(ColorRGBA8 a, ColorRGBA8 b)
{
    return a.GetUInt32() == b.GetUInt32();
}

const ColorRGBA8 kWhite(255, 255, 255, 255);
} // namespace

// Positions count UTF-16 units and take in the angle brackets: in the first row the opening tag
// covers units 0 to 2, the four letters 3 to 6, and the closing tag starts at 7 with length 4. A
// quad has no closing tag in the text, so its second record has no length.
TEST(RichText, TagsGiveTheirRecordsInTextOrder)
{
    const struct
    {
        const char16_t* text;
        std::vector<Record> records;
    } rows[] = {
        {u"<b>bold</b>", {{0, 3, 1}, {7, 4, 0x8001}}},
        {u"<B>x</B>", {{0, 3, 1}, {4, 4, 0x8001}}},
        {u"a<i><b>x</b></i>", {{1, 3, 2}, {4, 3, 1}, {8, 4, 0x8001}, {12, 4, 0x8002}}},
        {u"<Color=red>x</color>", {{0, 11, 4}, {12, 8, 0x8004}}},
        {u"<size=20>x</size>", {{0, 9, 8}, {10, 7, 0x8008}}},
        {u"<material=3>x</material>", {{0, 12, 16}, {13, 11, 0x8010}}},
        {u"<quad>", {{0, 6, 32}, {0, 0, 0x8020}}},
        // Not tags, so no records: unknown names, a space after '<', a cut-off closing tag.
        {u"<foo>a</foo>", {}},
        {u"< b>a</ b>", {}},
        {u"a</b", {}},
        {u"<", {}},
        {u"", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Records(Parse(row.text)), row.records) << std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text));
}

// One fault costs the whole list, not just the tag at fault: the last row has a good pair before
// its extra closing tag and still gives nothing.
TEST(RichText, UnbalancedTagsDropEveryRecord)
{
    for (const char16_t* text : {u"<b>bold</i>", u"<b>never closed", u"<b><i>x</b></i>", u"x</b>",
                                 u"<color=#ff0000", u"<size=12>cut</size", u"<quad></quad>", u"<x>a</x>",
                                 u"<width=3>", u"<b>a</b></b>"})
        EXPECT_TRUE(Parse(text).empty()) << std::string(text, text + std::char_traits<char16_t>::length(text));
    // Deep but balanced nesting stays.
    std::u16string deep;
    for (int i = 0; i < 2000; ++i)
        deep += u"<b>";
    deep += u"x";
    for (int i = 0; i < 2000; ++i)
        deep += u"</b>";
    EXPECT_EQ(Parse(deep).size(), 4000u);
}

// An unreadable value does not undo its tag: both records stay, and the field reads white or 0.
// Sizes are multiplied by the scale, 20 * 1.5 = 30, and a result outside the int range ends at
// INT_MAX or INT_MIN.
TEST(RichText, ValuesOfColourSizeAndMaterial)
{
    const struct
    {
        const char16_t* text;
        float scale;
        ColorRGBA8 color;
        int size;
        int material;
    } rows[] = {
        {u"<color=#f00>x</color>", 1.0f, {255, 0, 0, 255}, 0, 0},
        {u"<color=#FF000080>x</color>", 1.0f, {255, 0, 0, 0x80}, 0, 0},
        {u"<color='lime'>x</color>", 1.0f, {0, 255, 0, 255}, 0, 0},
        {u"<color=\"#0000ff\">x</color>", 1.0f, {0, 0, 255, 255}, 0, 0},
        {u"<color=#12>x</color>", 1.0f, kWhite, 0, 0},
        {u"<color=#zzzzzz>x</color>", 1.0f, kWhite, 0, 0},
        {u"<color=red blue>x</color>", 1.0f, kWhite, 0, 0},
        {u"<size=20>x</size>", 1.5f, kWhite, 30, 0},
        {u"<size=-7>x</size>", 1.0f, kWhite, -7, 0},
        {u"<size=big>x</size>", 1.0f, kWhite, 0, 0},
        {u"<size=99999999999999>x</size>", 2.0f, kWhite, INT_MAX, 0},
        {u"<size=-99999999999999>x</size>", 2.0f, kWhite, INT_MIN, 0},
        {u"<material=2>x</material>", 1.0f, kWhite, 0, 2},
        {u"<material=-9>x</material>", 1.0f, kWhite, 0, -9},
    };
    for (const auto& row : rows)
    {
        const std::vector<RichTextTag> tags = Parse(row.text, row.scale);
        const std::string name(row.text, row.text + std::char_traits<char16_t>::length(row.text));
        ASSERT_EQ(tags.size(), 2u) << name;
        EXPECT_TRUE(SameColor(tags[0].color, row.color)) << name;
        EXPECT_EQ(tags[0].size, row.size) << name;
        EXPECT_EQ(tags[0].material, row.material) << name;
    }
}

// Three or four hex digits are each doubled, so the last 8 in #f008 becomes alpha 0x88; six or
// eight are read in pairs, and without alpha digits the colour is opaque. Names match in any case
// but only as a whole: reddish is not red.
TEST(RichText, ColourValues)
{
    const struct
    {
        const char* value;
        ColorRGBA8 color;
    } rows[] = {
        {"#f00", {255, 0, 0, 255}},       {"#f008", {255, 0, 0, 0x88}},     {"#12345678", {0x12, 0x34, 0x56, 0x78}},
        {"#abcdef", {0xab, 0xcd, 0xef, 255}}, {"#12", kWhite},          {"#1234567", kWhite},
        {"RED", {255, 0, 0, 255}},        {"DarkBlue", {0, 0, 0xa0, 255}},   {"aqua", {0, 255, 255, 255}},
        {"reddish", kWhite},              {"", kWhite},                     {"#", kWhite},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(SameColor(ParseRichTextColor(row.value), row.color)) << row.value;
}

TEST(RichText, QuadReadsItsAttributesAndClosesItself)
{
    const std::u16string text = u"<quad material=1 size=20 x=0.5 y=0 width=0.5 height=1>a";
    const std::vector<RichTextTag> tags = Parse(text, 3.0f);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].start, 0);
    EXPECT_EQ(tags[0].length, int(text.size()) - 1) << "the character after '>' is text";
    // Size and material add their bits to the quad's 32; the position and extent attributes add
    // none.
    EXPECT_EQ(tags[0].flags, 32u + 8u + 16u);
    EXPECT_EQ(tags[0].size, 20) << "quad sizes are not scaled";
    EXPECT_EQ(tags[0].material, 1);
    EXPECT_EQ(tags[0].imageRect, Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ(tags[1].start, 0);
    EXPECT_EQ(tags[1].length, 0);
    EXPECT_EQ(tags[1].flags, 0x8000u + 32u + 8u + 16u);

    // Unreadable numbers keep the defaults; colour is an attribute too.
    const std::vector<RichTextTag> odd = Parse(u"<quad x=abc width= color=#00ff00 height=2e1>");
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0].imageRect, Rectf(0.0f, 0.0f, 1.0f, 20.0f));
    EXPECT_EQ(odd[0].flags, 32u + 4u);
    EXPECT_TRUE(SameColor(odd[0].color, ColorRGBA8(0, 255, 0, 255)));

    // Cut off by the text end: it keeps its closing record and reaches one past the end.
    const std::u16string cut = u"ab<quad size=20";
    const std::vector<RichTextTag> open = Parse(cut);
    ASSERT_EQ(open.size(), 2u);
    // The text has 15 units and the sum is 16, so start plus length is not a usable end index
    // here.
    EXPECT_EQ(open[0].start + open[0].length, int(cut.size()) + 1);
}

TEST(RichText, MalformedUnitsAreOrdinaryText)
{
    // Lone surrogates, a NUL and units whose low byte looks like '<' or '>' are no tag syntax.
    const char16_t raw[] = u"\xD800<b>\xDC00\0x\x013C</b>\x013E\xFFFF";
    // sizeof counts past the embedded NUL, and the 1 taken off is the literal's own terminator.
    // The unit 0x013C ends in the byte of '<' and 0x013E in that of '>', so the parser has to
    // compare whole units.
    const std::vector<RichTextTag> tags = Parse(std::u16string(raw, sizeof raw / sizeof raw[0] - 1));
    EXPECT_EQ(Records(tags), (std::vector<Record>{{1, 3, 1}, {8, 4, 0x8001}}));
}
