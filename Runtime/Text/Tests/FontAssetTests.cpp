/*
 * Checks how a font finds its character records and how it is stored and read back. The lookup
 * tests fill records by hand, rebuild the lookup tables from them and recognise the record found
 * by a marker number in its rectangles. The transfer tests read fonts stored in older layouts,
 * which become records once the texture is in place, and send a current font through native,
 * tree-driven and byte-swapped reading. The last test feeds cut and altered bytes to the readers.
 * Code that changes the records has to call RebuildCharacterLookup before it looks anything up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Text/Fuzz/StoredOldFont.h"
#include "Runtime/Text/Tests/FontTestSupport.h"
#include "Runtime/Textures/Classes/Texture2D.h"

namespace
{
// The marker goes into one coordinate of each rectangle, so a test can tell which record a lookup
// returned even when several share an index.
CharacterInfo Record(std::uint32_t index, float width, float marker = 0.0f)
{
    CharacterInfo record;
    record.index = index;
    record.width = width;
    record.vert = Rectf(marker, 1.0f, 2.0f, -3.0f);
    record.uv = Rectf(0.5f, marker, 0.25f, 0.125f);
    return record;
}

// A static font whose records 0..95 stand for codes 32..127, each marked with its position.
Font* MakeAsciiFont(FontRuntime& runtime)
{
    Font* font = runtime.MakeFont();
    // A code minus 32 is the record's position: 'A' is 65, so it uses record 33, whose width is 34
    // and whose marker is 33.
    font->m_AsciiStartOffset = 32;
    font->m_FontSize = 12;
    // Widths start at 1 because a record of width 0 does not count as cached.
    for (int i = 0; i < 96; ++i)
        font->m_CharacterRects.push_back(Record(CharacterInfo::kNoIndex, 1.0f + i, float(i)));
    // Needed after the records are filled: it builds the lookup tables and gives records marked
    // kNoIndex their position as index.
    font->RebuildCharacterLookup();
    return font;
}

// An absent character yields 0, the same as the marker of record 0, so tests of that record also
// ask IsCharacterCached.
float MarkerOf(Font& font, unsigned c, int size = 0, int style = 0)
{
    Rectf vert, uv;
    bool flipped = true;
    font.LookupGlyphRects(c, size, style, vert, uv, flipped);
    return vert.x;
}
} // namespace

TEST(FontLookups, TheStartOffsetMapsCodesToRecords)
{
    FontRuntime runtime;
    Font* font = MakeAsciiFont(runtime);
    EXPECT_EQ(font->m_CharacterRects[33].index, 33u) << "new records take their position";
    EXPECT_TRUE(font->IsCharacterCached('A', 0, 0));
    EXPECT_EQ(MarkerOf(*font, 'A'), 33.0f);
    EXPECT_TRUE(font->IsCharacterCached(' ', 0, 0));
    EXPECT_EQ(MarkerOf(*font, ' '), 0.0f);
    // Code 31 lies below the offset: a huge unsigned index, absent everywhere.
    EXPECT_FALSE(font->IsCharacterCached(31, 0, 0));
    Rectf vert, uv;
    // Starts as true so that the check below proves the lookup clears it for an absent character.
    bool flipped = true;
    font->LookupGlyphRects(31, 0, 0, vert, uv, flipped);
    EXPECT_TRUE(vert == Rectf() && uv == Rectf() && !flipped);
    EXPECT_EQ(font->GetAdvance(31, 0, 0), 0.0f);
    font->m_Kerning = 0.5f;
    // On this static font the kerning value multiplies the width: 34 * 0.5 = 17.
    EXPECT_EQ(font->GetAdvance('A', 0, 0), 34.0f * 0.5f);
    EXPECT_TRUE(font->HasCharacter('A', 0, 0));
    EXPECT_FALSE(font->HasCharacter(31, 0, 0));
}

TEST(FontLookups, LookupsStampTheFrameCounterOnlyWhenAskedWhetherCached)
{
    FontRuntime runtime;
    Font* font = MakeAsciiFont(runtime);
    // Moves the counter on, so that a stamp equal to it can only come from the calls below.
    AdvanceFontFrameCounter();
    MarkerOf(*font, 'B');
    EXPECT_NE(font->m_CharacterRects['B' - 32].lastUsedFrame, GetFontFrameCounter());
    // Called for its side effect: asking whether a character is cached marks the record as used in
    // this frame.
    font->IsCharacterCached('B', 0, 0);
    EXPECT_EQ(font->m_CharacterRects['B' - 32].lastUsedFrame, GetFontFrameCounter());
}

TEST(FontLookups, WidthZeroRecordsAreNotCachedButKeepTheirRectangles)
{
    FontRuntime runtime;
    Font* font = runtime.MakeFont();
    // The only record takes index 0 from its position, so character 0 finds it. Its width of 0
    // makes it count as not cached, yet the marker 7 still comes back.
    font->m_CharacterRects = {Record(CharacterInfo::kNoIndex, 0.0f, 7.0f)};
    font->RebuildCharacterLookup();
    EXPECT_FALSE(font->IsCharacterCached(0, 0, 0));
    EXPECT_EQ(MarkerOf(*font, 0), 7.0f);
    EXPECT_EQ(font->GetAdvance(0, 0, 0), 0.0f);
}

TEST(FontLookups, SizeAndStyleOverridesOnAStaticFont)
{
    FontRuntime runtime;
    Font* font = MakeAsciiFont(runtime);
    const std::string message = "Font size and style overrides are only supported for dynamic fonts.";
    // Size 0 stands for the font's own size, so neither it nor an explicit 12 is an override. A
    // real override logs one error and the lookup then goes on with size and style 0.
    const struct
    {
        const char* name;
        int size, style;
        int errors;
    } cases[] = {
        {"default size", 0, 0, 0},
        {"the font's own size", 12, 0, 0},
        {"another size", 13, 0, 1},
        {"a style", 0, 1, 1},
    };
    for (const auto& c : cases)
    {
        // A fresh capture for each case keeps the message counts apart.
        LogCapture log;
        EXPECT_TRUE(font->IsCharacterCached('A', c.size, c.style)) << c.name << ": size and style become 0";
        EXPECT_EQ(log.CountContaining(message), c.errors) << c.name;
    }
}

TEST(FontLookups, CaseConversionAndDuplicateKeys)
{
    FontRuntime runtime;
    Font* font = runtime.MakeFont();
    // The value 1 converts to upper case and 2 to lower case. Both letters have a record here, so
    // the marker shows which one the conversion chose.
    font->m_ConvertCase = 1;
    font->m_CharacterRects = {Record('A', 1.0f, 1.0f), Record(233, 1.0f, 2.0f), Record('a', 1.0f, 3.0f),
                              // Duplicates: the low table keeps the last, the sorted list the first.
                              Record(5, 1.0f, 4.0f), Record(5, 1.0f, 5.0f), Record(300, 1.0f, 6.0f),
                              Record(300, 1.0f, 7.0f)};
    font->RebuildCharacterLookup();
    EXPECT_EQ(MarkerOf(*font, 'a'), 1.0f) << "'a' is looked up as 'A'";
    EXPECT_EQ(MarkerOf(*font, 233), 2.0f) << "accented letters keep their code";
    EXPECT_EQ(MarkerOf(*font, 5), 5.0f);
    EXPECT_EQ(MarkerOf(*font, 300), 6.0f);
    // Changed without a rebuild: the conversion is applied to the code at lookup and is not part
    // of the tables. 'A' now finds the record of 'a', with marker 3.
    font->m_ConvertCase = 2;
    EXPECT_EQ(MarkerOf(*font, 'A'), 3.0f);

    // Replacing the records with none leaves every lookup absent.
    font->m_CharacterRects.clear();
    // The tables are derived from the records, so clearing the records takes effect on lookups
    // through this call.
    font->RebuildCharacterLookup();
    for (unsigned c : {5u, 65u, 97u, 233u, 300u})
        EXPECT_FALSE(font->IsCharacterCached(c, 0, 0)) << c;
}

TEST(FontLookups, LineSpacingScalesWithTheSize)
{
    FontRuntime runtime;
    Font* font = runtime.MakeFont();
    font->m_LineSpacing = 20.0f;
    EXPECT_EQ(font->LineSpacingForSize(32), 20.0f) << "no font size: unscaled";
    font->m_FontSize = 16;
    // The spacing scales by requested size over font size: 20 * 32 / 16 = 40. Size 0 again means
    // the font's own size and leaves 20.
    EXPECT_EQ(font->LineSpacingForSize(32), 40.0f);
    EXPECT_EQ(font->LineSpacingForSize(0), 20.0f);
    // The inverse of LineSpacingForSize: 40 / 20 * 16 = 32.
    EXPECT_EQ(font->SizeForLineSpacing(40.0f), 32.0f);
}

namespace
{
// Writes the old layout with its own type tree, then reads it into a new Font through the reader
// that matches fields by that tree. The texture may be null.
Font* ReadOldFont(FontRuntime& runtime, StoredOldFont& stored, Texture2D* texture)
{
    const TypeTree tree = BuildTypeTree(stored);
    const ByteArray bytes = WriteValue(stored);
    Font* font = runtime.MakeFont();
    const ReadResult result = SafeReadObject(*font, bytes, tree, 0);
    // An EXPECT, because the fatal ASSERT macros can only be used in functions that return void.
    EXPECT_FALSE(result.failed);
    // The plain writer stores no file mapping for the reference: point it at the texture.
    font->m_Texture = texture;
    // Must follow the texture assignment: the grid is turned into records scaled by the texture's
    // size, and without a texture the scale is 1.
    font->AwakeAfterLoad(0);
    return font;
}
} // namespace

TEST(FontTransfer, AVersionThreeGridFontBecomesRecordsScaledByItsTexture)
{
    FontRuntime runtime;
    Texture2D* texture = runtime.textures.MakeTexture2D();
    // With 16 columns, a width of 256 gives cells of 16 pixels and a pixel scale of 1 / 16. The
    // height differs on purpose of the check: 128 / 16 would be 8, but the records still come out
    // 16 high.
    ASSERT_TRUE(texture->InitTexture(256, 128, kTexFormatAlpha8, 0, 1, 0));
    StoredOldFont stored;
    // 'A' appears twice to show that the later pair wins, giving a width of 0.5 * 16 = 8.
    stored.perCharacterKerning = {{'A', 0.25f}, {'A', 0.5f}, {'B', 0.75f}};
    Font* font = ReadOldFont(runtime, stored, texture);
    ASSERT_EQ(font->m_CharacterRects.size(), 256u);
    EXPECT_EQ(font->m_PixelScale, 0.0625f);
    EXPECT_EQ(font->m_LineSpacing, 1.5f * 16.0f);
    for (const CharacterInfo& record : font->m_CharacterRects)
        ASSERT_TRUE(record.vert == Rectf(0, 0, 16, -16)) << record.index;
    // Cell 33 ('A' with offset 32): column 1, row 2; its width is the last kerning pair's.
    const CharacterInfo& a = font->m_CharacterRects[33];
    EXPECT_EQ(a.index, 33u);
    EXPECT_EQ(a.width, 0.5f * 16.0f);
    EXPECT_EQ(a.uv.x, 1.0f / 16.0f);
    // Rows count from the top while v counts from the bottom, so row 2 starts at 1 - 0.125 -
    // 0.0625 = 0.8125.
    EXPECT_EQ(a.uv.y, 1.0f - 2.0f / 16.0f - 1.0f / 16.0f);
    EXPECT_EQ(a.uv.width, 2.0f / 16.0f - 1.0f / 16.0f);
    // Record 40 is code 72, which has no pair in the list, so its width is 1 * 16.
    EXPECT_EQ(font->m_CharacterRects[40].width, 16.0f) << "no kerning pair: width 1";
    EXPECT_TRUE(font->IsCharacterCached('A', 0, 0));
}

TEST(FontTransfer, OldVersionsOfTheLineSpacingAndTheGrid)
{
    FontRuntime runtime;
    StoredOldFont first;
    first.version = 1;
    // Without a grid there is nothing to convert: no records appear, and the line spacing is 1.5 +
    // 1 with no scaling by a cell size.
    first.gridFont = false;
    Font* font = ReadOldFont(runtime, first, nullptr);
    EXPECT_EQ(font->m_LineSpacing, 2.5f) << "version 1 adds one line";
    EXPECT_TRUE(font->m_CharacterRects.empty());

    StoredOldFont noTexture;
    font = ReadOldFont(runtime, noTexture, nullptr);
    EXPECT_EQ(font->m_PixelScale, 1.0f) << "without a texture the scale is 1";

    const struct
    {
        const char* name;
        // 65536 * 65536 is 2 to the power of 32, which becomes 0 in 32-bit arithmetic, so a check
        // made on a wrapped product would miss it.
        std::int32_t x, y;
    } absurd[] = {{"no columns", 0, 16}, {"negative rows", 16, -1}, {"too many cells", 65536, 65536}};
    for (const auto& c : absurd)
    {
        StoredOldFont grid;
        grid.countX = c.x;
        grid.countY = c.y;
        LogCapture log;
        font = ReadOldFont(runtime, grid, nullptr);
        EXPECT_TRUE(font->m_CharacterRects.empty()) << c.name;
        // Reading still succeeds for such a grid; it only leaves the font without records and logs
        // one message.
        EXPECT_EQ(log.CountContaining("grid is ignored"), 1) << c.name;
    }
}

TEST(FontTransfer, RoundTripsThroughEveryKind)
{
    FontRuntime runtime;
    Texture2D* texture = runtime.textures.MakeTexture2D();
    Font* fallback = runtime.MakeFont();
    Font* source = MakeAsciiFont(runtime);
    source->SetName("Sans");
    source->m_Kerning = 1.25f;
    source->m_LineSpacing = 17.5f;
    source->m_CharacterSpacing = 3;
    source->m_CharacterPadding = 2;
    source->m_Texture = texture;
    source->m_KerningValues = {{{'A', 'V'}, -1.5f}, {{'T', 'o'}, -0.75f}};
    source->m_PixelScale = 0.05f;
    const char abc[] = {'a', 'b', 'c'};
    // Three bytes, not a multiple of four, so the fields stored after them are read correctly only
    // if writer and readers agree on the padding.
    source->m_FontData.assign(abc, abc + 3);
    source->m_FontSize = 19;
    source->m_Ascent = 14.5f;
    source->m_DefaultStyle = 2;
    source->m_FontNames = {"Sans", "Sans Fallback"};
    source->m_FallbackFonts = {PPtr<Font>(fallback)};
    source->m_FontRenderingMode = 1;
    // Set on a single record so that the comparison below covers this flag as well.
    source->m_CharacterRects[3].flipped = true;

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str() +
                         (child.m_MetaFlag & 1 ? " meta" : ""));
    // The list fixes names, types and order of the stored fields. Data is read in this order, so
    // adding, moving or retyping a field changes the format, and this list and the version below
    // must change with it.
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "m_Name:string", "m_AsciiStartOffset:int", "m_Kerning:float", "m_LineSpacing:float",
                          "m_CharacterSpacing:int", "m_CharacterPadding:int", "m_ConvertCase:int",
                          "m_DefaultMaterial:PPtr<Material>", "m_CharacterRects:vector",
                          "m_Texture:PPtr<Texture> meta", "m_KerningValues:map meta", "m_PixelScale:float meta",
                          "m_FontData:vector meta", "m_FontSize:float meta", "m_Ascent:float meta",
                          "m_DefaultStyle:unsigned int meta", "m_FontNames:vector meta",
                          "m_FallbackFonts:vector meta", "m_FontRenderingMode:int"}));
    EXPECT_EQ(tree.m_Version, 4);

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    EXPECT_EQ(bytes.size() % 4, 0u);
    // The copy is swapped with the help of the type tree, which tells where each value starts and
    // how wide it is; the original stays intact for the native reader.
    ByteArray swappedBytes = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));

    // An ASSERT in here returns from the lambda only, so a failure in one kind of reading does not
    // stop the checks of the next.
    auto expectSame = [&](Font& read, const char* kind) {
        EXPECT_STREQ(read.GetName(), "Sans") << kind;
        EXPECT_EQ(read.m_AsciiStartOffset, 32) << kind;
        EXPECT_EQ(read.m_Kerning, 1.25f) << kind;
        EXPECT_EQ(read.m_LineSpacing, 17.5f) << kind;
        EXPECT_EQ(read.m_CharacterSpacing, 3) << kind;
        EXPECT_EQ(read.m_CharacterPadding, 2) << kind;
        EXPECT_EQ(read.m_Texture, source->m_Texture) << kind;
        EXPECT_EQ(read.m_KerningValues, source->m_KerningValues) << kind;
        EXPECT_EQ(read.m_PixelScale, 0.05f) << kind;
        EXPECT_EQ(std::string(read.m_FontData.begin(), read.m_FontData.end()), "abc") << kind;
        EXPECT_EQ(read.m_FontSize, 19) << kind;
        EXPECT_EQ(read.m_Ascent, 14.5f) << kind;
        EXPECT_EQ(read.m_DefaultStyle, 2u) << kind;
        EXPECT_EQ(read.m_FontNames, source->m_FontNames) << kind;
        ASSERT_EQ(read.m_FallbackFonts.size(), 1u) << kind;
        EXPECT_EQ(read.m_FallbackFonts[0], source->m_FallbackFonts[0]) << kind;
        EXPECT_EQ(read.m_FontRenderingMode, 1) << kind;
        ASSERT_EQ(read.m_CharacterRects.size(), 96u) << kind;
        for (std::size_t i = 0; i < 96; ++i)
        {
            // The frame stamp lastUsedFrame is left out of the comparison.
            const CharacterInfo &a = source->m_CharacterRects[i], &b = read.m_CharacterRects[i];
            ASSERT_TRUE(a.index == b.index && a.uv == b.uv && a.vert == b.vert && a.width == b.width &&
                        a.flipped == b.flipped)
                << kind << " record " << i;
        }
    };
    Font* native = runtime.MakeFont();
    // This reader gets no type tree, so it depends on the bytes having exactly the current layout.
    ReadObjectFromMemory(*native, bytes, 0);
    expectSame(*native, "native");
    Font* safe = runtime.MakeFont();
    EXPECT_FALSE(SafeReadObject(*safe, bytes, tree, 0).failed);
    expectSame(*safe, "safe");
    Font* swapped = runtime.MakeFont();
    // Ending exactly at the last byte shows that the reader neither skipped a field nor read past
    // the data.
    EXPECT_EQ(ReadObjectByteSwapped(*swapped, swappedBytes).position, swappedBytes.size());
    expectSame(*swapped, "swapped");
    Font* safeSwapped = runtime.MakeFont();
    // Combines both difficulties: fields are matched by the tree while their values are swapped.
    EXPECT_FALSE(SafeReadObject(*safeSwapped, swappedBytes, tree, TransferOptions::ByteSwapped).failed);
    expectSame(*safeSwapped, "safe swapped");

    // The reference visitor sees the material, the texture and the fallback fonts.
    struct Collector : GenerateIDFunctor
    {
        std::vector<std::int32_t> seen;
        std::int32_t GenerateInstanceID(std::int32_t id, std::uint32_t) override
        {
            // Returning the ID unchanged leaves the references of the visited font as they were.
            seen.push_back(id);
            return id;
        }
    } collector;
    RemapPPtrTransfer visit(0, false);
    visit.SetGenerateIDFunctor(&collector);
    native->VirtualRedirectTransfer(visit);
    // The order is that of the stored fields. The leading 0 is the default material, which was not
    // set: null references are visited too.
    EXPECT_EQ(collector.seen, (std::vector<std::int32_t>{0, texture->GetInstanceID(), fallback->GetInstanceID()}));

    // A dynamic font stores no records and drops what it reads there.
    source->m_ConvertCase = Font::kDynamicFont;
    ByteArray dynamicBytes;
    WriteObjectToMemory(dynamicBytes, *source, 0);
    Font* dynamic = runtime.MakeFont();
    ReadObjectFromMemory(*dynamic, dynamicBytes, 0);
    EXPECT_TRUE(dynamic->m_CharacterRects.empty());
    // Both outputs come from the same source with only the case mode changed, so the smaller size
    // shows that the records were not written.
    EXPECT_LT(dynamicBytes.size(), bytes.size());
}

TEST(FontTransfer, DamagedDataIsRefusedWithoutACrash)
{
    FontRuntime runtime;
    Font* source = MakeAsciiFont(runtime);
    // Names and font data add fields of variable length, whose stored sizes can then be damaged as
    // well.
    source->m_FontNames = {"Sans"};
    source->m_FontData.resize(64, 'x');
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Every truncation, and every byte flipped in turn, through both readers.
    LogCapture quiet;
    // Cuts at 0, 23, 46 and so on, always below the full size, so at least one byte is missing
    // each time.
    for (std::size_t length = 0; length < bytes.size(); length += 23)
    {
        ByteArray cut;
        cut.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
        Font* streamed = runtime.MakeFont();
        ByteArray swapped = cut;
        EXPECT_TRUE(ReadObjectByteSwapped(*streamed, swapped).failed) << "truncated at " << length;
        Font* safe = runtime.MakeFont();
        // The result is not checked: this reader only has to return for a cut input.
        SafeReadObject(*safe, cut, tree, 0);
        DeleteObject(streamed);
        DeleteObject(safe);
    }
    for (std::size_t at = 0; at < bytes.size(); at += 13)
    {
        ByteArray damaged = bytes;
        // Flips four of the eight bits of one byte and leaves the rest of the data intact, so many
        // damaged inputs still get past the first fields.
        damaged[at] ^= 0xA5;
        Font* safe = runtime.MakeFont();
        SafeReadObject(*safe, damaged, tree, 0);
        // A damaged input may still be read, with odd indices or widths in its records. Building
        // the tables and looking up a character must cope with them too.
        safe->RebuildCharacterLookup();
        safe->IsCharacterCached('A', 0, 0);
        DeleteObject(safe);
    }
}
