#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Textures/Image.h"

namespace
{
// Texture ids as a device hands them out (counting up from 11), and lookup keys drawn from them
// (hits) or from ids never handed out (misses).
struct TextureIds
{
    explicit TextureIds(std::int64_t count)
    {
        for (std::int64_t i = 0; i < count; ++i)
        {
            const std::int32_t id = static_cast<std::int32_t>(11 + i);
            map.Set(id, static_cast<std::intptr_t>(i * 16 + 1));
            standard.emplace(id, static_cast<std::intptr_t>(i * 16 + 1));
        }
        std::mt19937 random(42);
        for (std::size_t i = 0; i < 4096; ++i)
        {
            hits.push_back(static_cast<std::int32_t>(11 + random() % count));
            misses.push_back(static_cast<std::int32_t>(11 + count + random() % 1000000));
        }
    }

    TextureIdMap map;
    std::unordered_map<std::int32_t, std::intptr_t> standard;
    std::vector<std::int32_t> hits;
    std::vector<std::int32_t> misses;
};

void LookupArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(10000)->Arg(1000000);
}

template <bool kHit>
void BM_TextureIdMapLookup(benchmark::State& state)
{
    TextureIds ids(state.range(0));
    const std::vector<std::int32_t>& keys = kHit ? ids.hits : ids.misses;
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ids.map.Find(keys[i++ & 4095]));
    state.SetItemsProcessed(state.iterations());
}

template <bool kHit>
void BM_StdUnorderedMapLookup(benchmark::State& state)
{
    TextureIds ids(state.range(0));
    const std::vector<std::int32_t>& keys = kHit ? ids.hits : ids.misses;
    std::size_t i = 0;
    for (auto _ : state)
    {
        auto found = ids.standard.find(keys[i++ & 4095]);
        benchmark::DoNotOptimize(found == ids.standard.end() ? 0 : found->second);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_TextureIdMapLookup, true)->Name("TextureIdMapLookup/hit")->Apply(LookupArguments);
BENCHMARK_TEMPLATE(BM_TextureIdMapLookup, false)->Name("TextureIdMapLookup/miss")->Apply(LookupArguments);
BENCHMARK_TEMPLATE(BM_StdUnorderedMapLookup, true)->Name("StdUnorderedMapLookup/hit")->Apply(LookupArguments);
BENCHMARK_TEMPLATE(BM_StdUnorderedMapLookup, false)->Name("StdUnorderedMapLookup/miss")->Apply(LookupArguments);

// A 1024 x 1024 RGBM lightmap level: items are pixels, so the rate reads as pixels per second.
constexpr int kLightmapSize = 1024;

std::vector<std::uint8_t> LightmapPixels()
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kLightmapSize) * kLightmapSize * 4);
    std::mt19937 random(7);
    for (std::uint8_t& byte : pixels)
        byte = static_cast<std::uint8_t>(random());
    return pixels;
}

void BM_RGBMDecode(benchmark::State& state)
{
    const std::vector<std::uint8_t> source = LightmapPixels();
    std::vector<std::uint8_t> pixels(source.size());
    for (auto _ : state)
    {
        state.PauseTiming();
        std::memcpy(pixels.data(), source.data(), source.size());
        state.ResumeTiming();
        ConvertRGBMToDoubleLDR(kLightmapSize, kLightmapSize, pixels.data(), kLightmapSize * 4, kTexFormatRGBA32);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLightmapSize * kLightmapSize);
}
BENCHMARK(BM_RGBMDecode)->Name("RGBMDecode")->Unit(benchmark::kMicrosecond);

void BM_MemcpySameBytes(benchmark::State& state)
{
    const std::vector<std::uint8_t> source = LightmapPixels();
    std::vector<std::uint8_t> pixels(source.size());
    for (auto _ : state)
    {
        std::memcpy(pixels.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLightmapSize * kLightmapSize);
}
BENCHMARK(BM_MemcpySameBytes)->Name("MemcpySameBytes")->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
