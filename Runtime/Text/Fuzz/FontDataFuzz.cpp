/*
 * Feeds arbitrary bytes to a dynamic font as its face data and checks the shape and readability of
 * the glyph bitmaps that come out. The start function belongs before the first input, since it
 * supplies the classes that the font is produced from. Each input gets its own font, deleted
 * before the result is returned.
 */
#include "Runtime/Text/Fuzz/FontDataFuzz.h"

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontEngine.h"
#include "Runtime/Text/SystemFonts.h"
#include "Runtime/Textures/Classes/Fuzz/TextureReaderFuzz.h"

std::string RunFontDataFuzzInput(const std::uint8_t* data, std::size_t size)
{
    Font* font = static_cast<Font*>(ProduceObject(ClassID::Font, 0, kMemBaseObject, kCreateObjectDefault));
    font->m_ConvertCase = Font::kDynamicFont;
    font->m_FontSize = 16;
    font->m_FontNames = {"Fuzz"};
    font->m_FontData.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    font->LoadFaceFromData();
    std::string fault;
    // Volatile keeps the compiler from dropping the pixel reads below, whose sum is otherwise
    // unused.
    volatile unsigned sum = 0;
    // A fault stops only the next mode: the current one finishes its combinations without reading
    // pixels, and a later fault replaces the text.
    for (int mode = 0; mode < 3 && fault.empty(); ++mode)
    {
        font->m_FontRenderingMode = mode;
        for (unsigned c : {0x41u, 0x67u, 0x20u, 0x416u, 0x4E2Du})
            for (int size : {0, 7, 40})
                for (int style = 0; style < 4; ++style)
                {
                    RasterizedGlyph glyph;
                    if (!font->RasterizeGlyph(c, size, style, glyph) || glyph.pixels == nullptr)
                        continue;
                    // Rows start pitch bytes apart, so with width 5 and pitch 8 row 2 starts at
                    // byte 16; a pitch below the width would make rows overlap.
                    if (glyph.width <= 0 || glyph.rows <= 0 || glyph.pitch < glyph.width)
                        fault = "a bitmap with pixels but no tight shape";
                    else if (std::uint32_t(glyph.width) > kMaxGlyphTextureSide ||
                             std::uint32_t(glyph.rows) > kMaxGlyphTextureSide)
                        fault = "a bitmap larger than any glyph texture";
                    // Every byte the packer would copy is read.
                    for (int row = 0; row < glyph.rows && fault.empty(); ++row)
                        for (int i = 0; i < glyph.width; ++i)
                            sum = sum + glyph.pixels[std::size_t(row) * std::size_t(glyph.pitch) + std::size_t(i)];
                }
    }
    DeleteObject(font);
    return fault;
}

void StartFontFuzzRuntime()
{
    // The static initialiser runs the setup once, however often this is called.
    static const bool started = [] {
        // The texture fuzz runtime registers every class supplied before it starts; the text
        // cache's meshes need their class too.
        Meshes::SupplyClassImplementations();
        TextClasses::SupplyClassImplementations();
        StartTextureFuzzRuntime();
        // The faces come only from the input: no system font folder is searched.
        SetSystemFontFolderForTests("/nonexistent-font-folder");
        return true;
    }();
    (void)started;
}
