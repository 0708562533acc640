// The font engine over FreeType: start and shut-down, the faces a dynamic font draws with, and
// the rasterisation of one glyph.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Text/BuiltinFont.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontEngine.h"
#include "Runtime/Text/GeneratedText.h"
#include "Runtime/Text/SystemFonts.h"

namespace
{
// One library serves all fonts. memory has to outlive library, which allocates and frees through
// it; conversion holds a valid bitmap only while conversionMade is set; an empty smoothing means
// the setting has not been read.
struct FontEngineState
{
    FT_Library library = nullptr;
    FT_Memory memory = nullptr;
    bool initialized = false;
    bool conversionMade = false;
    FT_Bitmap conversion;
    std::string smoothing;
};
FontEngineState gEngine;
// Advanced whenever a face is opened or closed or a font's names or fallbacks change; a font's
// resolved face lists hold only while it stands where it stood when they were built.
std::uint64_t gFaceGeneration = 1;

// FreeType's blocks live under the Font label; 16-byte alignment suits every 64-bit type it keeps.
void* FontAllocate(FT_Memory, long size)
{
    return MORVO_MALLOC_ALIGNED(kMemFont, std::size_t(size), 16);
}

void FontFree(FT_Memory, void* block)
{
    MORVO_FREE(kMemFont, block);
}

void* FontReallocate(FT_Memory, long, long newSize, void* block)
{
    return MORVO_REALLOC_ALIGNED(kMemFont, block, std::size_t(newSize), 16);
}

// Translated bit by bit because FreeType numbers them the other way round: italic is its lowest
// bit, bold the next.
int StyleOfFace(FT_Face face)
{
    int style = 0;
    if (face->style_flags & FT_STYLE_FLAG_BOLD)
        style |= kFontStyleBold;
    if (face->style_flags & FT_STYLE_FLAG_ITALIC)
        style |= kFontStyleItalic;
    return style;
}

// The pixel size of the bitmap a loaded glyph renders to: an outline covers the pixels its
// control box touches.
std::pair<std::int64_t, std::int64_t> GlyphBitmapSize(FT_GlyphSlot slot)
{
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return {std::int64_t(slot->bitmap.width), std::int64_t(slot->bitmap.rows)};
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    const auto pixels = [](FT_Pos low, FT_Pos high) {
        // Outline coordinates are in 1/64 pixel. The low edge rounds down and the high edge up:
        // from -10 to 130 the box covers pixels -1 up to 3, which makes 4.
        return (std::int64_t(high) >> 6) + ((high & 63) != 0 ? 1 : 0) - (std::int64_t(low) >> 6);
    };
    return {pixels(box.xMin, box.xMax), pixels(box.yMin, box.yMax)};
}

std::string ReadFontconfigSmoothing()
{
    // Starts as on, so smoothing stays on when fontconfig does not start, no pattern can be made
    // or the pattern has no answer.
    FcBool antialias = FcTrue;
    if (StartFontconfig())
    {
        FcPattern* pattern = FcPatternCreate();
        if (pattern != nullptr)
        {
            // The configuration's rules go first, then the defaults fill what they left open; only
            // after both does the pattern hold the desktop's value.
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            if (FcPatternGetBool(pattern, FC_ANTIALIAS, 0, &antialias) != FcResultMatch)
                antialias = FcTrue;
            FcPatternDestroy(pattern);
        }
    }
    return antialias ? "2" : "0";
}
} // namespace

void InitializeFontEngine()
{
    FT_Error error = 0;
    gEngine.memory = static_cast<FT_Memory>(MORVO_MALLOC_NULL(kMemFont, sizeof(FT_MemoryRec_)));
    if (gEngine.memory == nullptr)
    {
        ErrorString("FT_Init_FreeType: cannot allocate memory manager");
        error = FT_Err_Out_Of_Memory;
    }
    else
    {
        gEngine.memory->user = nullptr;
        gEngine.memory->alloc = &FontAllocate;
        gEngine.memory->free = &FontFree;
        gEngine.memory->realloc = &FontReallocate;
        // FT_New_Library takes the allocator given here, but the library starts without modules.
        // FT_Add_Default_Modules has to follow, as without font drivers no face can be opened.
        error = FT_New_Library(gEngine.memory, &gEngine.library);
        if (error != 0)
        {
            MORVO_FREE(kMemFont, gEngine.memory);
            gEngine.memory = nullptr;
            gEngine.library = nullptr;
        }
        else
            FT_Add_Default_Modules(gEngine.library);
    }
    if (error != 0)
        ErrorString("Could not initialize FreeType");
    // Set after a failure as well; whether FreeType can be used is told by library being non-null.
    gEngine.initialized = true;
}

void ShutdownFontEngine()
{
    // The cached texts hold meshes and glyph positions of fonts that go away with the engine.
    ReleaseAllGeneratedTexts();
    // The conversion buffer was allocated through the library, so it is released while the library
    // still exists.
    if (gEngine.conversionMade && gEngine.library != nullptr)
        FT_Bitmap_Done(gEngine.library, &gEngine.conversion);
    gEngine.conversionMade = false;
    if (gEngine.initialized && gEngine.library != nullptr)
    {
        // Releases its blocks through gEngine.memory, which is why that record is freed
        // afterwards.
        FT_Done_Library(gEngine.library);
        MORVO_FREE(kMemFont, gEngine.memory);
    }
    gEngine.library = nullptr;
    gEngine.memory = nullptr;
    gEngine.initialized = false;
    NoteFontFacesChanged();
    ShutdownSystemFonts();
}

void NoteFontFacesChanged()
{
    ++gFaceGeneration;
}

FT_LibraryRec_* GetFontEngineLibrary()
{
    return gEngine.library;
}

const std::string& GetDesktopFontSmoothing()
{
    // ReadFontconfigSmoothing returns "2" or "0", never an empty text, so one read fills the
    // cache.
    if (gEngine.smoothing.empty())
        gEngine.smoothing = ReadFontconfigSmoothing();
    return gEngine.smoothing;
}

void SetDesktopFontSmoothingForTests(const std::string& value)
{
    gEngine.smoothing = value;
}

// The flags also carry the render mode in bits 16 to 19, which RasterizeGlyph extracts for
// FT_Render_Glyph. FT_LOAD_TARGET_MONO leads to one-bit bitmaps that are widened to grey there.
int FontLoadFlagsForRenderingMode(int mode)
{
    switch (mode)
    {
    case 0:
        return FT_LOAD_NO_HINTING;
    case 1:
        return FT_LOAD_DEFAULT;
    case 2:
        return FT_LOAD_TARGET_MONO;
    case 3:
        return GetDesktopFontSmoothing() == "2" ? FT_LOAD_DEFAULT : FT_LOAD_TARGET_MONO;
    default:
        ErrorString("Unknown font rendering mode.");
        return FT_LOAD_NO_HINTING;
    }
}

// Null entries are remembered failures and have nothing to close; clearing the map lets those
// names be tried again. The generation moves on because other fonts may list these faces through
// their fallbacks.
void Font::CloseFaces()
{
    for (auto& entry : m_Faces)
        if (entry.second != nullptr)
            FT_Done_Face(entry.second);
    m_Faces.clear();
    NoteFontFacesChanged();
}

// FreeType does not copy the bytes: m_FontData has to stay unchanged for as long as the faces made
// here are open.
void Font::LoadFaceFromData()
{
    // A font without data is no error, since its names can still lead to system fonts. Data
    // without a library is reported.
    if (m_FontData.empty() || gEngine.library == nullptr)
    {
        if (!m_FontData.empty())
            ErrorString("Failed to load font from memory");
        return;
    }
    FT_Face face = nullptr;
    const auto* bytes = reinterpret_cast<const FT_Byte*>(m_FontData.data());
    if (FT_New_Memory_Face(gEngine.library, bytes, FT_Long(m_FontData.size()), 0, &face) != 0)
    {
        ErrorString("Failed to load font from memory");
        return;
    }
    const std::string family = face->family_name != nullptr ? face->family_name : "Unreadeable font name.";
    // In front, so that the font's own file is tried before the other names.
    if (m_FontNames.empty() || m_FontNames.front() != family)
        m_FontNames.insert(m_FontNames.begin(), family);
    NoteFontFacesChanged();
    const int style = StyleOfFace(face);
    // A face already held under this key is closed first, or it would leak when the entry is
    // overwritten.
    FT_Face& slot = m_Faces[{family, style}];
    if (slot != nullptr)
        FT_Done_Face(slot);
    slot = face;
    if (style != 0)
    {
        // A bold or italic file also serves plain requests.
        FT_Face plain = nullptr;
        // Opened as a second face rather than entering the same pointer twice, because CloseFaces
        // closes each entry and would close a shared face two times.
        if (FT_New_Memory_Face(gEngine.library, bytes, FT_Long(m_FontData.size()), 0, &plain) == 0)
        {
            FT_Face& plainSlot = m_Faces[{family, 0}];
            if (plainSlot != nullptr)
                FT_Done_Face(plainSlot);
            plainSlot = plain;
        }
    }
}

// Looks in the font's own cache, then in those of the fallbacks, then among the system fonts. The
// face stays owned by the font whose cache holds it, so callers must not close it.
FT_FaceRec_* Font::FindFace(const std::string& name, int style, const std::vector<PPtr<Font>>& fallbacks)
{
    const FaceKey key{name, style};
    auto own = m_Faces.find(key);
    // A cached null is an answer too: it ends the search without another attempt to open the file.
    if (own != m_Faces.end())
        return own->second;
    for (const PPtr<Font>& reference : fallbacks)
    {
        const Font* fallback =
            static_cast<const Font*>(InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Font));
        if (fallback == nullptr)
            continue;
        // Only faces the fallback has already opened count; nothing is opened on its behalf.
        auto there = fallback->m_Faces.find(key);
        if (there != fallback->m_Faces.end())
            return there->second;
    }
    const SystemFontLocation location = FindSystemFont(name, style);
    // Returns without a cache entry, so the name is looked up again next time. Only a font that
    // was located but could not be opened leaves a null.
    if (location.path.empty())
        return nullptr;
    FT_Face face = nullptr;
    if (gEngine.library == nullptr ||
        FT_New_Face(gEngine.library, location.path.c_str(), FT_Long(location.faceIndex), &face) != 0)
        face = nullptr;
    m_Faces[key] = face;
    // A failure adds no face to the resolved lists, so they stay valid.
    if (face != nullptr)
        NoteFontFacesChanged();
    return face;
}

// Tries each name as written, then with " Bold" and " Italic" taken out and turned into style
// bits, and the general fallback names last. A plain request for "Foo Bold" tries that name plain,
// then "Foo" bold, then "Foo" plain. Names without these words are visited twice, so visit has to
// cope with repeats.
template <typename Visit>
FT_FaceRec_* Font::VisitCandidateFaces(const std::vector<std::string>& names, const std::vector<PPtr<Font>>& fallbacks,
                                       int style, Visit&& visit)
{
    // A bold or italic request also takes the plain face of a family.
    const auto visitFamily = [&](const std::string& name, int familyStyle) -> FT_Face {
        FT_Face face = FindFace(name, familyStyle, fallbacks);
        if (face != nullptr && visit(face))
            return face;
        // A plain request has already tried the only face there is to try.
        if (familyStyle == 0)
            return nullptr;
        face = FindFace(name, 0, fallbacks);
        return face != nullptr && visit(face) ? face : nullptr;
    };
    for (const std::string& name : names)
    {
        if (FT_Face face = visitFamily(name, style))
            return face;
        std::string reduced = name;
        int reducedStyle = style;
        const std::size_t bold = reduced.find(" Bold");
        if (bold != std::string::npos)
        {
            reduced.erase(bold, 5);
            reducedStyle |= kFontStyleBold;
        }
        const std::size_t italic = reduced.find(" Italic");
        if (italic != std::string::npos)
        {
            reduced.erase(italic, 7);
            reducedStyle |= kFontStyleItalic;
        }
        if (FT_Face face = visitFamily(reduced, reducedStyle))
            return face;
    }
    for (const std::string& name : GetFallbackFontNames())
        if (FT_Face face = visitFamily(name, style))
            return face;
    return nullptr;
}

// The returned list belongs to this font and holds only until its next ResolveFaces call, which
// may clear or extend m_ResolvedFaces.
const std::vector<FT_FaceRec_*>& Font::ResolveFaces(int style)
{
    const Font* builtin = static_cast<Font*>(ResourceManager::FindBuiltinResource(ClassID::Font, kBuiltinFontName));
    // 0 also when this font is the built-in one, which would otherwise walk its own faces a second
    // time.
    const std::int32_t builtinID = builtin != nullptr && builtin != this ? builtin->GetInstanceID() : 0;
    // The names are compared by number only, so exchanging one name for another has to be
    // announced through NoteFontFacesChanged. The fallbacks are compared in full.
    if (m_ResolvedGeneration != gFaceGeneration || m_ResolvedNameCount != m_FontNames.size() ||
        m_ResolvedFallbacks != m_FallbackFonts || m_ResolvedBuiltin != builtinID)
    {
        m_ResolvedFaces.clear();
        m_ResolvedNameCount = m_FontNames.size();
        m_ResolvedFallbacks = m_FallbackFonts;
        m_ResolvedBuiltin = builtinID;
    }
    for (const ResolvedFaces& resolved : m_ResolvedFaces)
        if (resolved.style == style)
            return resolved.faces;

    const std::uint64_t before = gFaceGeneration;
    std::vector<FT_Face> faces;
    // Answers false each time, so the walk does not stop at the first face but gathers all
    // candidates, keeping the position of the first occurrence.
    const auto collect = [&faces](FT_Face face) {
        if (std::find(faces.begin(), faces.end(), face) == faces.end())
            faces.push_back(face);
        return false;
    };
    VisitCandidateFaces(m_FontNames, m_FallbackFonts, style, collect);
    if (builtinID != 0)
    {
        // The built-in font lends its faces and fallbacks, but the names searched are still those
        // of this font.
        Font* builtinFont = static_cast<Font*>(InstanceIDToObjectOfClass(builtinID, ClassID::Font));
        builtinFont->VisitCandidateFaces(m_FontNames, builtinFont->m_FallbackFonts, style, collect);
    }
    // Faces opened on the way may change what the lists of other styles would find.
    if (gFaceGeneration != before)
        m_ResolvedFaces.clear();
    // Taken after the walk, because FindFace may have advanced the generation while opening faces;
    // the earlier value would make the next call discard this list.
    m_ResolvedGeneration = gFaceGeneration;
    m_ResolvedFaces.push_back({style, std::move(faces)});
    return m_ResolvedFaces.back().faces;
}

// Picks the first resolved face that holds the character, sets style and size on it, loads and
// renders the glyph, and brings the result to 8-bit grey. The pixels lie in the face's slot or in
// the shared conversion bitmap, so they have to be copied before another glyph is drawn.
bool Font::RasterizeGlyph(unsigned c, int size, int style, RasterizedGlyph& out)
{
    if (size == 0)
        size = m_FontSize;
    if (size < 0 || size > kMaxGlyphPixelSize)
    {
        char message[128];
        std::snprintf(message, sizeof message, "Font size %d is outside 0 to %d; the glyph is not drawn.", size,
                      kMaxGlyphPixelSize);
        ErrorString(message);
        return false;
    }
    FT_Face face = nullptr;
    // Index 0 is FreeType's missing glyph, so such a face is passed over.
    for (FT_Face candidate : ResolveFaces(style))
        if (FT_Get_Char_Index(candidate, c) != 0)
        {
            face = candidate;
            break;
        }
    if (face == nullptr)
        return false;
    const int faceStyle = StyleOfFace(face);
    FT_Matrix matrix;
    // Imitates a style the face lacks, in 16.16 fixed point: 0x14000 widens by 1.25 for bold, and
    // 0x4000 slants by 0.25 for italic, moving a point 40 units above the baseline 10 to the
    // right.
    matrix.xx = (style & kFontStyleBold) && !(faceStyle & kFontStyleBold) ? 0x14000 : 0x10000;
    matrix.xy = (style & kFontStyleItalic) && !(faceStyle & kFontStyleItalic) ? 0x4000 : 0;
    matrix.yx = 0;
    matrix.yy = 0x10000;
    // Set for each glyph, even when it changes nothing: the face keeps its transform and may have
    // served another style or font before.
    FT_Set_Transform(face, &matrix, nullptr);
    // The size is in 1/64 point, and at 72 dpi a point is a pixel: size 16 is passed as 1024.
    FT_Set_Char_Size(face, 0, FT_F26Dot6(size * 64), 72, 72);
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (glyph == 0)
        return false;
    const int flags = FontLoadFlagsForRenderingMode(m_FontRenderingMode);
    if (FT_Load_Glyph(face, glyph, flags) != 0)
        return false;
    // Loading has already applied the transform, so the measured size and the advance include the
    // widening.
    FT_GlyphSlot slot = face->glyph;
    // A few bytes of face data can claim a glyph of 65535 pixels a side, gigabytes of bitmap that no
    // glyph texture could hold: such a glyph is not rendered.
    const auto [bitmapWidth, bitmapRows] = GlyphBitmapSize(slot);
    if (bitmapWidth > kMaxGlyphTextureSide || bitmapRows > kMaxGlyphTextureSide)
    {
        out.outsized = true;
        return false;
    }
    // Embedded bitmaps need no rendering. For outlines the mode comes out of the load flags: 0 for
    // smooth grey, 2 for one-bit.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, static_cast<FT_Render_Mode>((flags >> 16) & 15)) != 0)
        return false;
    const FT_Bitmap* bitmap = &slot->bitmap;
    if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY)
    {
        if (!gEngine.conversionMade)
        {
            FT_Bitmap_Init(&gEngine.conversion);
            gEngine.conversionMade = true;
        }
        if (FT_Bitmap_Convert(gEngine.library, bitmap, &gEngine.conversion, 4) != 0)
            return false;
        FT_Bitmap& converted = gEngine.conversion;
        if (converted.num_grays != 256 && converted.num_grays > 1)
        {
            // Conversion keeps the source's own levels, which are stretched to 0-255 here. One-bit
            // bitmaps have 2 levels and factor 255; with 4 levels the factor is 85, so 2 becomes
            // 170.
            const float factor = 255.0f / float(converted.num_grays - 1);
            const std::size_t bytes = std::size_t(converted.rows) * std::size_t(std::abs(converted.pitch));
            // A damaged face can leave grey values above its own scale: they count as full cover.
            const unsigned int top = converted.num_grays - 1;
            for (std::size_t i = 0; i < bytes; ++i)
                converted.buffer[i] = static_cast<unsigned char>(float(std::min<unsigned int>(converted.buffer[i], top)) * factor);
        }
        bitmap = &converted;
    }
    // Rows running upwards never come from the renderers used here; refuse rather than misread.
    if (bitmap->pitch < 0)
        return false;
    out.width = std::int32_t(bitmap->width);
    out.rows = std::int32_t(bitmap->rows);
    out.pitch = bitmap->pitch;
    // bitmap_top counts upwards from the baseline and is lowered by m_Ascent. With an ascent of 0,
    // a 10 x 12 bitmap at left 1, top 12 gives x 1, y 12, width 10, height -12.
    out.vert = Rectf(float(slot->bitmap_left), float(slot->bitmap_top) - m_Ascent, float(bitmap->width),
                     -float(bitmap->rows));
    // Rounded to whole pixels from 1/64 units, halves upwards: 600 is 9.375 and gives 9, 608 is
    // 9.5 and gives 10.
    out.advance = std::floor(float(slot->advance.x) / 64.0f + 0.5f);
    // A blank glyph such as a space has no pixels but still succeeds, so its advance reaches the
    // caller.
    out.pixels = out.width != 0 && out.rows != 0 ? bitmap->buffer : nullptr;
    return true;
}
