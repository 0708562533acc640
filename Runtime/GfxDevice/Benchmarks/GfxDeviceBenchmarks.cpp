/*
 * Measures the costs of texture id look-ups, RGBM decoding, gathering shader parameter values and
 * the device state cache. Most figures mean little alone, so the look-ups run beside
 * std::unordered_map, and decoding and gathering beside a memcpy of the same number of bytes.
 * Input is built before the timed loops, from fixed seeds where it is random, so runs work on the
 * same data. The parameter benchmark also sets up the global device and global properties and has
 * to take them down again.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <random>
#include <unordered_map>
#include <vector>

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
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
            // Both containers receive the same pairs, so the two look-up benchmarks differ only in
            // the container.
            map.Set(id, static_cast<std::intptr_t>(i * 16 + 1));
            standard.emplace(id, static_cast<std::intptr_t>(i * 16 + 1));
        }
        // The fixed seed gives the same key order in each run.
        std::mt19937 random(42);
        for (std::size_t i = 0; i < 4096; ++i)
        {
            // With a count of 10000 the hits lie in 11 to 10010 and the misses in 10011 to
            // 1010010, so the two ranges do not meet.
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
    // The two table sizes show how the look-up cost changes when the table grows a hundredfold.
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
        // A miss yields 0 and a hit reads the stored value, so the result is used in both cases.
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
    // Four bytes per pixel make 1024 * 1024 * 4 bytes, or 4 MiB.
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
        // The conversion overwrites its input, so the source pixels are copied back before each
        // pass, with the clock stopped to keep that copy out of the result.
        state.PauseTiming();
        std::memcpy(pixels.data(), source.data(), source.size());
        state.ResumeTiming();
        // The row length is given in bytes: 1024 pixels of four bytes.
        ConvertRGBMToDoubleLDR(kLightmapSize, kLightmapSize, pixels.data(), kLightmapSize * 4, kTexFormatRGBA32);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLightmapSize * kLightmapSize);
}
BENCHMARK(BM_RGBMDecode)->Name("RGBMDecode")->Unit(benchmark::kMicrosecond);

// The baseline for RGBMDecode: the same buffer size and item count, so the two rates compare
// directly.
void BM_MemcpySameBytes(benchmark::State& state)
{
    const std::vector<std::uint8_t> source = LightmapPixels();
    std::vector<std::uint8_t> pixels(source.size());
    for (auto _ : state)
    {
        std::memcpy(pixels.data(), source.data(), source.size());
        // ClobberMemory makes the compiler treat the written pixels as read, so the copy is not
        // removed.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLightmapSize * kLightmapSize);
}
BENCHMARK(BM_MemcpySameBytes)->Name("MemcpySameBytes")->Unit(benchmark::kMicrosecond);
} // namespace

// Gathering the values of a pass of 20 parameters (8 floats, 8 vectors, 2 matrices, a texture and
// a compute buffer; half from the material's sheet, half from the global sheet), against memcpy
// of a value buffer of the same size in the same run.
void BM_PrepareValues(benchmark::State& state)
{
    NullGfxDevice device;
    // The device is set before the global properties are created, and the end of the function
    // undoes both in reverse order.
    SetGfxDevice(&device);
    CreateGlobalProperties();
    ShaderPropertySheet sheet;
    GpuProgramParameters params;
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 8; ++i)
    {
        const std::string floatName = "_BenchFloat" + std::to_string(i);
        const std::string vectorName = "_BenchVector" + std::to_string(i);
        // Floats take the indices 0 to 7, vectors 8 to 15 and the two matrices start at 16 and 20,
        // so no two of them overlap.
        params.AddVectorParam(floatName.c_str(), i, 0, 1, -1, nullptr);
        params.AddVectorParam(vectorName.c_str(), 8 + i, 0, 4, -1, nullptr);
        // Even parameters go to the material's sheet and odd ones to the global sheet, so both
        // sources are used.
        ShaderPropertySheet& owner = i % 2 == 0 ? sheet : *GetGlobalProperties();
        owner.SetFloat(FastPropertyName(floatName.c_str()), float(i));
        owner.SetVector(FastPropertyName(vectorName.c_str()), Vector4f(float(i), 1, 2, 3));
    }
    for (int i = 0; i < 2; ++i)
    {
        const std::string name = "_BenchMatrix" + std::to_string(i);
        params.AddMatrixParam(name.c_str(), 16 + 4 * i, 4, 4, -1, nullptr);
        (i == 0 ? sheet : *GetGlobalProperties()).SetArray(FastPropertyName(name.c_str()), 16, matrix);
    }
    params.AddTextureParam(0, 0, "_BenchTexture", 2, nullptr);
    sheet.SetTextureWithSize(FastPropertyName("_BenchTexture"), 42, 64, 64, 1.0f / 64, 1.0f / 64, 1, 1);
    params.AddBufferParam(0, "_BenchBuffer", nullptr);
    GetGlobalProperties()->SetBuffer(FastPropertyName("_BenchBuffer"), 3);
    // This must match what was added above: 8 + 8 + 2 + 1 + 1. The time per parameter is divided
    // by it.
    const int parameterCount = 20;

    // The size is read only after the last parameter was added, as the buffer has to hold the
    // values of the whole set.
    std::vector<std::uint8_t> values(std::size_t(params.valuesSize));
    std::vector<std::uint8_t> source(values.size(), 1);
    // The clock is read once per 256 calls, so its own cost hardly shows in the time of one call.
    const int rounds = 256;
    double prepareSeconds = 0.0, copySeconds = 0.0;
    for (auto _ : state)
    {
        // Both halves are timed by hand within one iteration, since the ratio needs two separate
        // times; the time the library itself reports covers both together.
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
        {
            params.PrepareValues(&sheet, values.data());
            benchmark::ClobberMemory();
        }
        prepareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
        {
            std::memcpy(values.data(), source.data(), values.size());
            benchmark::ClobberMemory();
        }
        copySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double calls = double(state.iterations()) * rounds;
    // The total is spread over iterations * 256 calls of 20 parameters and turned from seconds
    // into nanoseconds.
    state.counters["prepare_ns_per_parameter"] = prepareSeconds * 1e9 / (calls * parameterCount);
    state.counters["ratio_prepare_to_memcpy"] = prepareSeconds / copySeconds;
    state.counters["value_bytes"] = double(values.size());
    DestroyGlobalProperties();
    // The device lives on this function's stack, so the global pointer must be cleared before it
    // returns.
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_PrepareValues);

// A state look-up that hits, as passes make them when they (re)create their entries.
void BM_DeviceStateCacheHit(benchmark::State& state)
{
    DeviceStateCache<RasterStateDesc, RasterStateDesc> cache;
    std::vector<RasterStateDesc> descs(std::size_t(state.range(0)));
    for (std::size_t i = 0; i < descs.size(); ++i)
        descs[i].depthBias = int(i);
    // The cached value is just a copy of the description, so no device object has to be created.
    const auto copy = [](const RasterStateDesc& desc) { return desc; };
    // The cache is filled before timing, so the loop below looks up descriptions that were already
    // inserted.
    for (const RasterStateDesc& desc : descs)
        cache.FindOrInsert(desc, copy);
    std::size_t i = 0;
    // The index wraps with a division because 1000 is not a power of two; its cost is part of the
    // measured time.
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.FindOrInsert(descs[i++ % descs.size()], copy));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceStateCacheHit)->Arg(16)->Arg(1000);

// One new description per frame (an animated depth bias), with the frame starts that bound the
// cache: the cost of a trim spread over the frames between two trims.
void BM_DeviceStateCacheAnimatedFrame(benchmark::State& state)
{
    DeviceStateCache<RasterStateDesc, RasterStateDesc> cache;
    const auto copy = [](const RasterStateDesc& desc) { return desc; };
    RasterStateDesc desc;
    for (auto _ : state)
    {
        // The frame start comes before the look-up, as in a real frame, so its trimming work is
        // counted in the measured time.
        cache.NextFrame(nullptr);
        // The bias grows with each iteration, so the look-up asks for a description that was not
        // inserted before.
        ++desc.depthBias;
        benchmark::DoNotOptimize(cache.FindOrInsert(desc, copy));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceStateCacheAnimatedFrame);

// Defines main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
