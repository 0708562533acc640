#include <benchmark/benchmark.h>

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/Fuzz/FontDataFuzz.h"
#include "Runtime/Text/Fuzz/StoredOldFont.h"

namespace
{
// Reads a stored 256 x 256 grid font with the given number of per-character kerning pairs: the
// time grows with the cells plus the pairs, not with their product (damaged data can hold
// millions of pairs).
void BM_ReadGridFontKerning(benchmark::State& state)
{
    StartFontFuzzRuntime();
    StoredOldFont stored;
    stored.countX = stored.countY = 256;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        stored.perCharacterKerning.push_back({std::int32_t(i % 70000), 0.5f});
    const TypeTree tree = BuildTypeTree(stored);
    const ByteArray bytes = WriteValue(stored);
    for (auto _ : state)
    {
        Font* font = static_cast<Font*>(ProduceObject(ClassID::Font, 0, kMemBaseObject, kCreateObjectDefault));
        SafeReadObject(*font, bytes, tree, 0);
        benchmark::DoNotOptimize(font->m_CharacterRects.data());
        DeleteObject(font);
    }
    state.counters["pairs"] = double(state.range(0));
}
BENCHMARK(BM_ReadGridFontKerning)->Arg(16)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// Builds the glyph lookup over N records stored in descending order (a script's or a damaged
// file's order): the time grows as N log N, not N squared.
void BM_RebuildLookupOfDescendingRecords(benchmark::State& state)
{
    StartFontFuzzRuntime();
    Font* font = static_cast<Font*>(ProduceObject(ClassID::Font, 0, kMemBaseObject, kCreateObjectDefault));
    for (std::int64_t i = state.range(0); i > 0; --i)
    {
        CharacterInfo record;
        record.index = std::uint32_t(1000 + i);
        record.width = 1.0f;
        font->m_CharacterRects.push_back(record);
    }
    for (auto _ : state)
    {
        font->RebuildCharacterLookup();
        benchmark::DoNotOptimize(font->IsCharacterCached(1001, 0, 0));
    }
    state.counters["records"] = double(state.range(0));
    DeleteObject(font);
}
BENCHMARK(BM_RebuildLookupOfDescendingRecords)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
} // namespace
