/*
 * Times text layout and generated-text lookup, each against a simple baseline run in the same
 * iteration, so that the ratio counters depend less on the machine than the raw times do. Both
 * benchmarks start the fuzz runtime before making a font, build their input outside the loop and
 * keep two running sums, one for the measured span and one for the baseline. Only the measured
 * span goes to SetIterationTime, which UseManualTime makes the reported time.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/Fuzz/FontDataFuzz.h"
#include "Runtime/Text/Fuzz/TextLayoutFuzz.h"
#include "Runtime/Text/GeneratedText.h"
#include "Runtime/Text/TextLayout.h"

namespace
{
UTF16String Text16(const std::u16string& text)
{
    // This string only points at the caller's characters, so the result is made from it through
    // the copy constructor instead of returning it directly.
    UTF16String borrowed;
    borrowed.BorrowManaged(reinterpret_cast<const UTF16Unit*>(text.data()), int(text.size()));
    return UTF16String(borrowed);
}

// Whole pieces up to the length limit (a tag cut by the limit would unbalance and drop every tag),
// filled up with plain letters.
std::u16string Repeat(const std::u16string& piece)
{
    // With a limit of 16382, the ten-letter piece fits 1638 times (16380 characters) and two 'x'
    // fill the rest. The piece must not be empty, or the loop below would never end.
    const std::size_t limit = std::size_t(TextLayoutGenerator::kMaxCharacters);
    std::u16string text;
    while (text.size() + piece.size() <= limit)
        text += piece;
    text.resize(limit, u'x');
    return text;
}

// Lays out 16382 characters with the monospace font (0: plain, 1: colour and material tags, 2: wrapped at 200
// units), timed against copying the same vertex bytes with memcpy in the same run.
void BM_LayoutText(benchmark::State& state)
{
    StartFontFuzzRuntime();
    Font* font = MakeMonospaceFont();
    const int kind = int(state.range(0));
    std::u16string source;
    if (kind == 1)
        source = Repeat(u"<color=#ff8000>ab</color><material=1>cd</material><color=red>e</color> ");
    else if (kind == 2)
        source = Repeat(u"lorem ipsum dolor sit amet ");
    else
        source = Repeat(u"abcdefghij");
    const UTF16String text = Text16(source);
    TextLayoutSettings settings;
    settings.font = font;
    settings.richText = true;
    settings.extents = Vector2f(kind == 2 ? 200.0f : 0.0f, 3.0e38f);

    // Sized by the character limit (4 * 16382 + 4 = 65532 vertices), not by what a layout
    // produces, so all three kinds share one baseline even though tags take up part of the text.
    const std::size_t bytes = sizeof(TextVertex) * (4 * std::size_t(TextLayoutGenerator::kMaxCharacters) + 4);
    // Filling both buffers here touches their memory before the timed copy.
    std::vector<char> from(bytes, 1), to(bytes);
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        // Created inside the timed span, so growing the vertex array counts as layout cost; its
        // destruction at the end of the loop body falls outside both spans.
        dynamic_array<TextVertex> vertices(kMemTempAlloc);
        TextLayoutGenerator layout(text, settings, vertices);
        layout.Prepare();
        layout.Generate();
        benchmark::DoNotOptimize(vertices.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured += seconds;
        state.SetIterationTime(seconds);
        start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
        baseline += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_layout_to_memcpy"] = baseline > 0.0 ? measured / baseline : 0.0;
    // Counts source characters, tag characters included.
    state.counters["chars_per_second"] =
        measured > 0.0 ? double(TextLayoutGenerator::kMaxCharacters) * double(state.iterations()) / measured : 0.0;
    DeleteObject(font);
}
BENCHMARK(BM_LayoutText)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Finds the newest of N live cache entries (what a scan of the cache would reach last), timed
// against a linear find over the same texts as plain strings in the same run.
void BM_GeneratedTextLookup(benchmark::State& state)
{
    StartFontFuzzRuntime();
    Font* font = MakeMonospaceFont();
    const int count = int(state.range(0));
    std::vector<std::u16string> texts;
    for (int i = 0; i < count; ++i)
    {
        const std::string name = "entry number " + std::to_string(i);
        // Widens char by char, which is correct because the name is pure ASCII.
        texts.emplace_back(name.begin(), name.end());
        GetGeneratedText(Text16(texts.back()), font, 0, 0, 0.0f, 4.0f, 1.0f, false, false,
                         ColorRGBA8(255, 255, 255, 255), 0, 0);
    }
    const UTF16String last = Text16(texts.back());
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        // The arguments must stay equal to those of the filling loop, or this would time making a
        // new entry instead of finding one.
        GeneratedText& found = GetGeneratedText(last, font, 0, 0, 0.0f, 4.0f, 1.0f, false, false,
                                                ColorRGBA8(255, 255, 255, 255), 0, 0);
        benchmark::DoNotOptimize(&found);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured += seconds;
        state.SetIterationTime(seconds);
        start = std::chrono::steady_clock::now();
        std::size_t at = 0;
        // Stops at the last index, 99 for 100 texts, after comparing every earlier one.
        while (at < texts.size() && texts[at] != texts.back())
            ++at;
        benchmark::DoNotOptimize(at);
        baseline += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_lookup_to_string_find"] = baseline > 0.0 ? measured / baseline : 0.0;
    // The entries were made with this font, so they go before it does.
    ReleaseAllGeneratedTexts();
    DeleteObject(font);
}
BENCHMARK(BM_GeneratedTextLookup)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
} // namespace
