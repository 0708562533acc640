#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/Fuzz/FontDataFuzz.h"
#include "Runtime/Text/TextGenerator.h"
#include "Runtime/Textures/Classes/Texture2D.h"

namespace
{
const char* const kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Printable ASCII and the Cyrillic block: 159 glyphs.
std::vector<std::uint16_t> Characters()
{
    std::vector<std::uint16_t> characters;
    for (std::uint16_t c = 33; c < 127; ++c)
        characters.push_back(c);
    for (std::uint16_t c = 0x410; c < 0x450; ++c)
        characters.push_back(c);
    return characters;
}

// A device that drops the calls: the benchmark measures the font's own work.
class SilentDevice final : public RecordingGfxDevice
{
public:
    void UploadTextureSubData2D(TextureID, const UInt8*, int, int, int, int, int, int, int, int) override {}
};

std::vector<char> ReadFontFile()
{
    std::ifstream in(kFontPath, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A dynamic font over the bytes with a glyph texture of its own, awake.
Font* MakeDynamicFont(const std::vector<char>& data, int size)
{
    Font* font = static_cast<Font*>(ProduceObject(ClassID::Font, 0, kMemBaseObject, kCreateObjectDefault));
    font->m_ConvertCase = Font::kDynamicFont;
    font->m_FontSize = size;
    font->m_FontNames = {"DejaVu Sans"};
    font->m_FontData.assign(data.data(), data.data() + data.size());
    font->m_Texture =
        static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    font->AwakeAfterLoad(1);
    return font;
}

void DeleteDynamicFont(Font* font)
{
    Texture* texture = font->m_Texture;
    DeleteObject(font);
    DeleteObject(texture);
}

// Requests every glyph of a fresh glyph texture (rasterising through FreeType, turning, packing,
// uploading), timed against FreeType loading and rendering the same glyphs in the same run.
void BM_RequestCharacters(benchmark::State& state)
{
    const int size = int(state.range(0));
    StartFontFuzzRuntime();
    static SilentDevice device;
    SetGfxDevice(&device);
    gGraphicsCaps.maxTextureSize = 4096;
    const std::vector<char> data = ReadFontFile();
    Font* font = MakeDynamicFont(data, size);

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&library);
    FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()), FT_Long(data.size()), 0, &face);
    FT_Set_Char_Size(face, 0, size * 64, 72, 72);

    const std::vector<std::uint16_t> characters = Characters();
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        font->ResetGlyphTexture();
        auto start = std::chrono::steady_clock::now();
        font->RequestCharacters(characters.data(), int(characters.size()), 0, 0, {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured += seconds;
        state.SetIterationTime(seconds);
        start = std::chrono::steady_clock::now();
        for (std::uint16_t c : characters)
        {
            FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_HINTING);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
        baseline += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_request_to_freetype_render"] = baseline > 0.0 ? measured / baseline : 0.0;
    state.counters["glyphs"] = double(font->m_CharacterRects.size());
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    DeleteDynamicFont(font);
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_RequestCharacters)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Requests N private-use characters no face draws into a fresh glyph texture: each takes a cell of
// one texel, so a block fills with thousands of cells. The time grows with the cells, not with
// their square.
void BM_PackMissingCharacters(benchmark::State& state)
{
    StartFontFuzzRuntime();
    static SilentDevice device;
    SetGfxDevice(&device);
    gGraphicsCaps.maxTextureSize = 4096;
    Font* font = MakeDynamicFont(ReadFontFile(), 16);
    std::vector<std::uint16_t> characters;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        characters.push_back(std::uint16_t(0xE000 + i));
    for (auto _ : state)
    {
        // New names forget the missing characters and empty the texture.
        font->SetFontNames({"Nothing"});
        font->SetFontNames({"DejaVu Sans"});
        font->RequestCharacters(characters.data(), int(characters.size()), 0, 0, {});
        benchmark::DoNotOptimize(font->GetUsedCells().data());
    }
    state.counters["cells"] = double(font->GetUsedCells().size());
    DeleteDynamicFont(font);
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_PackMissingCharacters)->Arg(256)->Arg(6400)->Unit(benchmark::kMillisecond);

// Rasterises one private-use character no face holds per iteration, a new one each time, with a
// font that lists N family names no face answers to before its own: every such character walks the
// names.
void BM_RasterizeMissingCharacterManyNames(benchmark::State& state)
{
    StartFontFuzzRuntime();
    static SilentDevice device;
    SetGfxDevice(&device);
    gGraphicsCaps.maxTextureSize = 4096;
    Font* font = MakeDynamicFont(ReadFontFile(), 16);
    std::vector<std::string> names;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        names.push_back("Absent Family " + std::to_string(i));
    names.push_back("DejaVu Sans");
    font->SetFontNames(names);
    unsigned c = 0xE000;
    for (auto _ : state)
    {
        RasterizedGlyph glyph;
        benchmark::DoNotOptimize(font->RasterizeGlyph(c, 16, 0, glyph));
        c = c == 0xF8FF ? 0xE000 : c + 1;
    }
    DeleteDynamicFont(font);
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_RasterizeMissingCharacterManyNames)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Shrinks a paragraph into a small box from the given size (the size it settles on is far below),
// timed against one layout at the size it settles on in the same run: the ratio is about the number
// of layouts the fit took.
void BM_FitTextToBox(benchmark::State& state)
{
    const int size = int(state.range(0));
    StartFontFuzzRuntime();
    static SilentDevice device;
    SetGfxDevice(&device);
    gGraphicsCaps.maxTextureSize = 4096;
    Font* font = MakeDynamicFont(ReadFontFile(), 16);
    font->m_LineSpacing = 19.0f;
    font->m_Ascent = 15.0f;
    const std::string text = "the quick brown fox jumps over the lazy dog, twice: the quick brown fox jumps "
                             "over the lazy dog";
    const ColorRGBA8 white(255, 255, 255, 255);
    const Vector2f box(160.0f, 60.0f), pivot(0.0f, 1.0f);
    TextGenerator fitted, once;
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        // Every iteration starts from an empty glyph texture: the rasterising is part of the cost.
        font->ResetGlyphTexture();
        auto start = std::chrono::steady_clock::now();
        fitted.Populate(text, font, white, size, 0, false, kTextFitShrink, 0, box, pivot, false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured += seconds;
        state.SetIterationTime(seconds);
        font->ResetGlyphTexture();
        start = std::chrono::steady_clock::now();
        once.Populate(text, font, white, fitted.GetFittedSize(), 0, false, kTextFitNone, 0, box, pivot, false);
        baseline += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_fit_to_one_layout"] = baseline > 0.0 ? measured / baseline : 0.0;
    state.counters["fitted_size"] = double(fitted.GetFittedSize());
    DeleteDynamicFont(font);
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_FitTextToBox)->Arg(64)->Arg(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
