#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/SerializeTraits.h"

class Texture;
class Texture2D;
class Font;
struct FT_FaceRec_;

// The stored type name of the font texture reference (the texture base class, which names none).
template <>
inline const char* PPtrTypeString<Texture>()
{
    return "PPtr<Texture>";
}

// One glyph record: where a character's bitmap lies in the font texture and the quad drawn for it.
struct CharacterInfo
{
    // Character code minus the font's start offset; a new record holds kNoIndex.
    std::uint32_t index = 0xFFFFFFFFu;
    Rectf uv;
    // Relative to the pen on the baseline, y up: the top edge's y and a negative height.
    Rectf vert;
    float width = 0.0f;
    // Not stored: the pixel size (0 = the font's size) and style bits of a dynamic glyph, and the
    // font frame counter when a lookup last found it.
    std::int32_t size = 0;
    std::int32_t style = 0;
    std::uint32_t lastUsedFrame = 0;
    bool flipped = false;

    static constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
    static const char* GetTypeString() { return "CharacterInfo"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(index, "index");
        transfer.Transfer(uv, "uv");
        transfer.Transfer(vert, "vert");
        transfer.Transfer(width, "width");
        transfer.Transfer(flipped, "flipped");
        transfer.Align();
        // Records of the first version carried no advance of their own.
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
            if (!transfer.StoredVersionIsCurrent())
                width = vert.width;
    }
};

// The key of the kerning table: the left and right character of a pair.
struct KerningPair
{
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
    bool operator<(const KerningPair& o) const { return first != o.first ? first < o.first : second < o.second; }
    bool operator==(const KerningPair& o) const { return first == o.first && second == o.second; }
};
using KerningTable = std::map<KerningPair, float>;

// Style bits of glyph requests and faces.
enum FontStyleBits : int
{
    kFontStyleBold = 1,
    kFontStyleItalic = 2,
};

// Rich-text tags as character requests see them: where a tag starts, how many characters it
// spans, and what it does to the format stack.
struct FontRequestTag
{
    enum Kind
    {
        kBold,
        kItalic,
        kSize,
        kColor,
        kMaterial,
        kClose
    };
    int start = 0;
    int length = 0;
    Kind kind = kClose;
    int value = 0;
};

// The process-wide font frame counter: advanced once per frame, stamped into glyphs by lookups.
// It wraps around after 2^32 frames; glyphs only compare it for equality, which survives that.
std::uint32_t GetFontFrameCounter();
void AdvanceFontFrameCounter();
// Tests: moves the counter (to just before its wrap-around).
void SetFontFrameCounterForTests(std::uint32_t frame);

// What a glyph texture rebuild tells the text users above the font (each may be null). The
// generated-text cache of this library is emptied directly.
struct FontRebuildHooks
{
    void (*refreshAllTextMeshes)() = nullptr;
    // Runs the font's script callback once after the outermost rebuild.
    void (*invokeScriptRebuildCallback)(Font& font) = nullptr;
    // The texture of a material's "_MainTex" property (null when it has none).
    Texture* (*materialMainTexture)(PPtr<Material> material) = nullptr;
    // The device's maximum texture size; without one the capabilities' figure is used.
    int (*maxTextureSize)() = nullptr;
};
FontRebuildHooks& GetFontRebuildHooks();

// The coverage bitmap of one rasterised glyph; pixels null when the glyph has no pixels (or no
// face could draw it, in which case the outputs keep the values they were given).
struct RasterizedGlyph
{
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t rows = 0;
    std::int32_t pitch = 0;
    Rectf vert;
    float advance = 0.0f;
    // Set when a face holds the glyph but its bitmap would be larger than any glyph texture: it is
    // not rendered, and packing takes it as a glyph that does not fit.
    bool outsized = false;
};

// Tests: replaces the FreeType rasteriser of glyph packing (null restores it).
using GlyphRasterizerOverride = bool (*)(Font& font, unsigned c, int size, int style, RasterizedGlyph& out);
void SetGlyphRasterizerForTests(GlyphRasterizerOverride rasterizer);

// A font asset: a glyph table over a baked texture, or (dynamic) a font file whose glyphs are
// rasterised on request into a packed Alpha8 texture. Class 128.
class Font : public NamedObject
{
public:
    Font(MemoryLabel label, ObjectCreationMode mode);
    ~Font() override;

    int GetClassIDVirtual() const override { return ClassID::Font; }
    static constexpr int kClassID = ClassID::Font;
    static const char* GetPPtrTypeString() { return "PPtr<Font>"; }
    void Reset() override;
    void AwakeAfterLoad(int awakeMode) override;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Glyph lookups (UTF-16 unit, pixel size, style bits).
    bool IsCharacterCached(unsigned c, int size, int style);
    void LookupGlyphRects(unsigned c, int size, int style, Rectf& vert, Rectf& uv, bool& flipped);
    float GetAdvance(unsigned c, int size, int style);
    bool HasCharacter(unsigned c, int size, int style);
    float LineSpacingForSize(int size) const;
    float SizeForLineSpacing(float lineHeight) const;
    void RebuildCharacterLookup();

    // Dynamic fonts: character requests into the glyph texture.
    bool RequestCharacters(const std::uint16_t* characters, int count, int size, int style,
                           const std::vector<FontRequestTag>& tags);
    bool ResetGlyphTexture();
    void SetFontNames(const std::vector<std::string>& names);
    bool PackGlyph(unsigned c, int size, int style);
    void GrowGlyphTexture(int largestSize);
    void ResetPacker();
    bool IsAreaFree(int x, int y, int w, int h) const;

    // Dynamic faces (FreeType).
    void LoadFaceFromData();
    FT_FaceRec_* FindFace(const std::string& name, int style, const std::vector<PPtr<Font>>& fallbacks);
    // The glyph's bitmap, valid until the next rasterisation; false when no face draws it.
    bool RasterizeGlyph(unsigned c, int size, int style, RasterizedGlyph& out);

    bool IsDynamic() const { return m_ConvertCase == kDynamicFont; }
    static constexpr int kDynamicFont = -2;

    // Stored fields, for the text code and the script API.
    KerningTable m_KerningValues;
    float m_Kerning = 1.0f;
    float m_LineSpacing = 0.1f;
    std::int32_t m_CharacterSpacing = 1;
    std::int32_t m_CharacterPadding = 0;
    std::int32_t m_AsciiStartOffset = 0;
    std::int32_t m_FontSize = 0;
    std::int32_t m_ConvertCase = 0;
    PPtr<Material> m_DefaultMaterial;
    PPtr<Texture> m_Texture;
    float m_PixelScale = 0.1f;
    std::vector<CharacterInfo> m_CharacterRects;
    dynamic_array<char> m_FontData;
    std::vector<std::string> m_FontNames;
    std::vector<PPtr<Font>> m_FallbackFonts;
    std::uint32_t m_DefaultStyle = 0;
    float m_Ascent = 0.0f;
    std::int32_t m_FontRenderingMode = 0;

    // Glyph texture state (not stored).
    struct Position
    {
        std::int32_t x, y;
        bool operator<(const Position& o) const
        {
            const std::int64_t a = std::int64_t(x) + y, b = std::int64_t(o.x) + o.y;
            return a != b ? a < b : x < o.x;
        }
    };
    struct Cell
    {
        std::int32_t x, y, w, h;
    };
    std::uint32_t GetTextureWidth() const { return m_TexWidth; }
    std::uint32_t GetTextureHeight() const { return m_TexHeight; }
    std::uint32_t GetBlockSize() const { return m_BlockSize; }
    std::uint32_t GetBlockIndex() const { return m_BlockIndex; }
    const std::vector<Cell>& GetUsedCells() const { return m_UsedCells; }
    // Characters no face could draw are remembered, up to this many (sizes and styles count apart),
    // so that asking for them again rasterises nothing; beyond it the memory starts over.
    static constexpr std::size_t kMissingGlyphLimit = 1024;
    std::size_t GetMissingGlyphCount() const { return m_MissingGlyphs.size(); }

    // The face cache, keyed by (family name, style); null entries remember failures.
    using FaceKey = std::pair<std::string, int>;
    const std::map<FaceKey, FT_FaceRec_*>& GetFaceCache() const { return m_Faces; }

private:
    struct GlyphKey
    {
        std::uint32_t index;
        std::int32_t size, style;
    };
    bool NormalizeKey(unsigned c, int& size, int& style, GlyphKey& key) const;
    CharacterInfo* FindGlyph(const GlyphKey& key, bool requireWidth);
    // Enters record `at` of m_CharacterRects into the low table or the sorted list.
    void InsertIntoLookup(std::int32_t at);
    void AddGlyphRecord(const Rectf& uv, const Rectf& vert, float advance, unsigned c, bool flipped, int size,
                        int style);
    // Empties the text cache, refreshes the text meshes and runs the script callback after a rebuild.
    void TellTextUsersOfRebuild();
    void CollectCharactersToKeep(std::vector<std::uint16_t>& characters, std::vector<int>& sizes,
                                 std::vector<int>& styles);
    Texture2D* GetGlyphTexture() const;
    void ConvertGridFont();
    void CloseFaces();
    bool UploadGlyph(Texture2D& texture, const std::uint8_t* pixels, int x, int y, int pitch, int rows);

    // The lookup structures hold positions in m_CharacterRects (-1: none), so that the frame
    // stamps of lookups land in the records that a rebuild keeps. Records outside the low table are
    // found by (index, size, style) in a map: glyphs requested in descending order would shift a
    // sorted array at every insertion.
    std::map<std::tuple<std::uint32_t, std::int32_t, std::int32_t>, std::int32_t> m_SortedGlyphs;
    std::int32_t m_LowGlyphs[256];

    std::uint32_t m_TexWidth = 256;
    std::uint32_t m_TexHeight = 256;
    std::uint32_t m_BlockSize = 1;
    std::uint32_t m_BlockIndex = 0;
    std::vector<Cell> m_UsedCells;
    // The block's texels under the cells, one bit each row by row, so that an area test looks at the
    // texels it covers rather than at every cell of the block. Brought up to date from m_UsedCells by
    // the test itself; cells or areas without a positive size are tested cell by cell.
    mutable std::vector<std::uint64_t> m_OccupiedTexels;
    mutable std::uint32_t m_OccupiedSide = 0;
    mutable std::size_t m_OccupiedCells = 0;
    mutable bool m_HasUnmarkedCell = false;
    void SyncOccupiedTexels() const;
    std::set<Position> m_FreePositions;
    std::set<Position>::iterator m_SearchStart;
    // Characters no face could draw, per (code, size, style): they take no new cell per request.
    std::set<std::tuple<unsigned, int, int>> m_MissingGlyphs;

    std::map<FaceKey, FT_FaceRec_*> m_Faces;

    // The faces a character request walks for one style, in lookup order without repeats: the
    // font's names through its own faces and fallbacks, then through the built-in font. A font with
    // thousands of names would otherwise walk them all for every character no face holds. The lists
    // are dropped when any font opens or closes a face or is destroyed (the process-wide face
    // generation), when the names or fallbacks change, or when another built-in font answers.
    struct ResolvedFaces
    {
        int style;
        std::vector<FT_FaceRec_*> faces;
    };
    std::vector<ResolvedFaces> m_ResolvedFaces;
    std::uint64_t m_ResolvedGeneration = 0;
    std::size_t m_ResolvedNameCount = 0;
    std::vector<PPtr<Font>> m_ResolvedFallbacks;
    std::int32_t m_ResolvedBuiltin = 0;
    const std::vector<FT_FaceRec_*>& ResolveFaces(int style);
    // Calls visit(face) for each face a lookup of the names tries, in order, until it answers true.
    template <typename Visit>
    FT_FaceRec_* VisitCandidateFaces(const std::vector<std::string>& names, const std::vector<PPtr<Font>>& fallbacks,
                                     int style, Visit&& visit);
};

Object* ProduceFont(MemoryLabel label, ObjectCreationMode mode);

namespace TextClasses
{
// Supplies size, factory and the font engine's start and shut-down of Font. Call before
// RegisterAllClasses.
void SupplyClassImplementations();
} // namespace TextClasses
