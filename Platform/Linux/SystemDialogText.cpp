/*
 * Finds a sans-serif font file, opens it with FreeType, and measures or paints UTF-8 text one
 * glyph at a time. Load has to succeed first: it fills m_Face and the line height, and without
 * them Measure answers 0 and Draw returns at once. Both walk the same code points and add up the
 * same whole-pixel advances. Draw also has FreeType render each glyph and hands the coverage
 * bitmap to BlendGlyph.
 */
#include "Platform/Linux/SystemDialogText.h"

#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <string>
#include <vector>

struct SystemDialogText::Face
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

namespace
{
// A configuration of the dialog's own, destroyed after the one look-up: the process's shared
// configuration belongs to the text library, which starts and ends it, and the dialog must not leave
// fontconfig's caches behind when it runs alone.
std::string FindSansFontFile()
{
    std::string path;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
        return path;
    // FcFontMatch picks the closest installed font, so another face may be found when this one is
    // absent. The two substitution calls complete the pattern and have to run before the match.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    if (pattern != nullptr)
    {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcChar8* file = nullptr;
        // The string belongs to the match pattern, so it is copied into path before that pattern
        // is destroyed and is not freed by itself.
        if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
            path = reinterpret_cast<const char*>(file);
        if (match != nullptr)
            FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return path;
}

// The text as code points; malformed UTF-8 becomes replacement characters (SDL's conversion).
std::vector<Uint32> CodePoints(std::string_view utf8)
{
    std::vector<Uint32> points;
    const std::string text(utf8);
    // The size counts the terminating zero, so the output ends in a 32-bit zero that stops the
    // loop below. A zero inside the text ends it there too.
    char* converted = SDL_iconv_string("UTF-32LE", "UTF-8", text.c_str(), text.size() + 1);
    if (converted == nullptr)
        return points;
    for (const Uint32* p = reinterpret_cast<const Uint32*>(converted); *p != 0; ++p)
        points.push_back(*p);
    SDL_free(converted);
    return points;
}

// Mixes the text colour into the pixels by the glyph's 8-bit coverage and skips whatever falls
// outside the surface. With 240 below, 0 above and coverage 128, a channel becomes 240 * 127 / 255
// = 119.
void BlendGlyph(SDL_Surface* surface, const FT_Bitmap& bitmap, int left, int top, unsigned int rgb)
{
    const int red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
    for (unsigned int row = 0; row < bitmap.rows; ++row)
    {
        const int y = top + static_cast<int>(row);
        if (y < 0 || y >= surface->h)
            continue;
        Uint32* pixels = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
        for (unsigned int column = 0; column < bitmap.width; ++column)
        {
            const int x = left + static_cast<int>(column);
            const int coverage = bitmap.buffer[row * bitmap.pitch + column];
            if (x < 0 || x >= surface->w || coverage == 0)
                continue;
            Uint8 r = 0, g = 0, b = 0;
            SDL_GetRGB(pixels[x], surface->format, &r, &g, &b);
            auto mix = [coverage](int under, int over) { return static_cast<Uint8>((under * (255 - coverage) + over * coverage) / 255); };
            pixels[x] = SDL_MapRGB(surface->format, mix(r, red), mix(g, green), mix(b, blue));
        }
    }
}
} // namespace

SystemDialogText::~SystemDialogText()
{
    if (m_Face == nullptr)
        return;
    // The face goes before its library, since FT_Done_FreeType also releases the faces still open
    // in it.
    if (m_Face->face != nullptr)
        FT_Done_Face(m_Face->face);
    if (m_Face->library != nullptr)
        FT_Done_FreeType(m_Face->library);
    delete m_Face;
}

bool SystemDialogText::Load(int pixelSize)
{
    const std::string path = FindSansFontFile();
    if (path.empty())
        return false;
    Face face;
    if (FT_Init_FreeType(&face.library) != 0)
        return false;
    // A width of 0 means the same as the height. The face may already be open when setting the
    // size fails, hence the check before releasing it.
    if (FT_New_Face(face.library, path.c_str(), 0, &face.face) != 0 || FT_Set_Pixel_Sizes(face.face, 0, pixelSize) != 0)
    {
        if (face.face != nullptr)
            FT_Done_Face(face.face);
        FT_Done_FreeType(face.library);
        return false;
    }
    // The heap copy takes over both handles, which the destructor releases. On every failure above
    // m_Face stays unset.
    m_Face = new Face(face);
    // FreeType's metrics are in 1/64 pixel: 832 >> 6 gives a line height of 13.
    m_LineHeight = static_cast<int>(face.face->size->metrics.height >> 6);
    return true;
}

// Answers the width of the widest line; the last line has no newline after it, so the final max
// counts it.
int SystemDialogText::Measure(std::string_view utf8) const
{
    if (m_Face == nullptr)
        return 0;
    int widest = 0, width = 0;
    for (Uint32 point : CodePoints(utf8))
    {
        if (point == '\n')
        {
            widest = std::max(widest, width);
            width = 0;
            continue;
        }
        if (point == '\r')
            continue;
        if (FT_Load_Char(m_Face->face, point, FT_LOAD_DEFAULT) == 0)
            width += static_cast<int>(m_Face->face->glyph->advance.x >> 6);
    }
    return std::max(widest, width);
}

void SystemDialogText::Draw(SDL_Surface* surface, int x, int y, std::string_view utf8, unsigned int rgb) const
{
    if (m_Face == nullptr || surface == nullptr || surface->format->BytesPerPixel != 4)
        return;
    const int ascender = static_cast<int>(m_Face->face->size->metrics.ascender >> 6);
    // y is the top of the text while glyphs hang from the baseline: with y = 2 and an ascender of
    // 11 the baseline is 13, and a glyph whose bitmap_top is 8 starts at row 5.
    int penX = x, baseline = y + ascender;
    for (Uint32 point : CodePoints(utf8))
    {
        if (point == '\n')
        {
            penX = x;
            baseline += m_LineHeight;
            continue;
        }
        if (point == '\r')
            continue;
        if (FT_Load_Char(m_Face->face, point, FT_LOAD_RENDER) != 0)
            continue;
        // The face has a single glyph slot that the next FT_Load_Char overwrites, so the bitmap is
        // used right away.
        const FT_GlyphSlot glyph = m_Face->face->glyph;
        if (glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
            BlendGlyph(surface, glyph->bitmap, penX + glyph->bitmap_left, baseline - glyph->bitmap_top, rgb);
        penX += static_cast<int>(glyph->advance.x >> 6);
    }
}
