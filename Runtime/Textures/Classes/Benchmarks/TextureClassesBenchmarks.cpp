/*
 * Times Texture2D pixel reads, pixel writes and Apply, and the packing of many textures into an
 * atlas, all on a recording graphics device. Except for the many-small-textures case, each
 * benchmark also times a memcpy in the same loop and reports the ratio, which depends less on the
 * machine than raw seconds do. The first call of Fixture starts the object runtime and installs
 * the device, so it must come before a benchmark produces objects. The Texture2D benchmarks share
 * its one texture and its buffers, while the packing ones call it only for that start-up and make
 * their own textures.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureAtlas.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <random>

namespace
{
// At 4 bytes a texel this makes 4,194,304 texels, so the memcpy baseline copies 16 MiB per
// iteration.
const int kSize = 2048;

// One 2048 x 2048 ARGB32 texture on a recording device, made once for the program.
struct BenchmarkTexture
{
    // Classes are supplied, registered and initialized before ProduceObject asks for one, and the
    // device is set before the texture gets its storage.
    BenchmarkTexture()
    {
        InitializeRuntime();
        SceneObjects::SupplyClassImplementations();
        TextureClasses::SupplyClassImplementations();
        CreateObjectRegistry();
        CreateEventManager();
        CommonStrings::Create();
        RegisterAllClassCallbacks();
        RegisterAllClasses();
        InitializeAllClasses();
        // The device is a member, so it is already constructed here, and its address holds for as
        // long as the static fixture lives.
        SetGfxDevice(&device);
        texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        texture->InitTexture(kSize, kSize, kTexFormatARGB32, 0, 1, 0);
        pixels.resize(std::size_t(kSize) * kSize);
        // Spreads the index over red, green and blue so that no two texels are equal: i = 70000
        // (0x11170) gives red 112, green 17, blue 1.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = ColorRGBA8(std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i >> 16), 255);
        source.resize(pixels.size() * 4);
        target.resize(pixels.size() * 4);
    }
    RecordingGfxDevice device;
    Texture2D* texture = nullptr;
    std::vector<ColorRGBA8> pixels;
    std::vector<std::uint8_t> source, target;
};

BenchmarkTexture& Fixture()
{
    // Built on the first call and not at program load; later calls return the same object.
    static BenchmarkTexture fixture;
    return fixture;
}

// Runs the operation and a memcpy of the texture's bytes in turn; reports the ratio of their times.
template <typename Operation>
void AgainstMemcpy(benchmark::State& state, Operation operation)
{
    // Fetched before the loop, so the start-up cost of the first call falls outside both timings.
    BenchmarkTexture& f = Fixture();
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        // Both timings are taken in each iteration, so a change in machine load or clock speed
        // affects the two sums alike.
        auto start = std::chrono::steady_clock::now();
        std::memcpy(f.target.data(), f.source.data(), f.source.size());
        // The copied bytes are not read afterwards; without this the compiler could drop the
        // memcpy and the baseline would shrink to nothing.
        benchmark::DoNotOptimize(f.target.data());
        baseline += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        operation(f);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured += seconds;
        // Hands the library the operation's time alone, which it uses only for benchmarks
        // registered with UseManualTime.
        state.SetIterationTime(seconds);
        // Done after the clock has stopped, so clearing is not counted as part of the operation.
        f.device.ClearCalls();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.source.size()));
    // Divides the sums over all iterations: 6 ms measured against 2 ms of copying gives 3. A
    // baseline of zero reports 0 and avoids the division.
    state.counters["ratio_to_memcpy"] = baseline > 0.0 ? measured / baseline : 0.0;
}

void BM_Texture2DGetPixels32(benchmark::State& state)
{
    AgainstMemcpy(state, [](BenchmarkTexture& f) {
        f.texture->GetPixels32(0, f.pixels.data(), int(f.pixels.size()));
        benchmark::DoNotOptimize(f.pixels.data());
    });
}

void BM_Texture2DSetPixels32(benchmark::State& state)
{
    AgainstMemcpy(state, [](BenchmarkTexture& f) {
        f.texture->SetPixels32(0, f.pixels.data(), int(f.pixels.size()));
        // Makes the compiler treat all memory as read here, so the writes into the texture count
        // as used.
        benchmark::ClobberMemory();
    });
}

void BM_Texture2DApply(benchmark::State& state)
{
    AgainstMemcpy(state, [](BenchmarkTexture& f) { f.texture->Apply(false, false); });
}

// Packs 256 ARGB32 textures of random sizes up to 256 x 256 into one atlas, against a memcpy of
// their pixels in the same run.
void BM_PackTexturesIntoAtlas(benchmark::State& state)
{
    Fixture(); // the object runtime and device
    // Puts the device's limit above the 4096 that is passed to the packing call.
    gGraphicsCaps.maxTextureSize = 8192;
    // The fixed seed gives the same sequence of sizes on every run, so results stay comparable.
    std::mt19937 random(5);
    std::vector<Texture2D*> textures;
    std::size_t pixelBytes = 0;
    for (int i = 0; i < 256; ++i)
    {
        // The remainder is 0 to 255, so a side is 1 to 256 and never empty: a draw of 511 gives
        // 256, a draw of 512 gives 1.
        const int w = 1 + int(random() % 256), h = 1 + int(random() % 256);
        auto* t = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        t->InitTexture(w, h, kTexFormatARGB32, 0, 1, 0);
        std::memset(t->GetRawImageData(), i, std::size_t(t->GetRawImageDataSize()));
        // Sums the real data sizes, so the baseline copies as many bytes as the packed textures
        // hold together.
        pixelBytes += std::size_t(t->GetRawImageDataSize());
        textures.push_back(t);
    }
    std::vector<std::uint8_t> source(pixelBytes, 1), target(pixelBytes);
    // One atlas serves all iterations, so from the second one on the packing writes to a texture
    // that was already packed before.
    auto* atlas = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<Rectf> rects;
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(target.data(), source.data(), pixelBytes);
        benchmark::DoNotOptimize(target.data());
        baseline += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        PackTexturesIntoAtlas(*atlas, 4096, textures, rects, 0, false, false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["ratio_to_memcpy"] = baseline > 0.0 ? measured / baseline : 0.0;
    // The cast comes first, so the product is formed in floating point and not in int.
    state.counters["atlas_pixels"] = double(atlas->GetDataWidth()) * atlas->GetDataHeight();
}

// Packs N distinct 4 x 4 textures, which cannot shrink, into an atlas of at most 4096 pixels a side
// (they fit) or 256 (16384 of them never fit). A place is found without walking every area taken
// before, and an attempt that nothing could change is not repeated.
void BM_PackManySmallTextures(benchmark::State& state)
{
    Fixture(); // the object runtime and device
    gGraphicsCaps.maxTextureSize = 8192;
    std::vector<Texture2D*> textures;
    // The first Args value is the number of textures, the second the largest atlas side.
    for (std::int64_t i = 0; i < state.range(0); ++i)
    {
        auto* t = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        t->InitTexture(4, 4, kTexFormatARGB32, 0, 1, 0);
        textures.push_back(t);
    }
    const int maximumSize = int(state.range(1));
    auto* atlas = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<Rectf> rects;
    // Keeps the result of the last iteration for the counter, which shows whether a case ran as a
    // fit or as a failure.
    bool packed = false;
    for (auto _ : state)
        packed = PackTexturesIntoAtlas(*atlas, maximumSize, textures, rects, 0, false, false);
    state.counters["packed"] = packed ? 1.0 : 0.0;
    // The library may call this function several times per case to settle on an iteration count;
    // deleting here, outside the timed loop, keeps the up to 40000 textures from piling up.
    for (Texture2D* t : textures)
        DeleteObject(t);
    DeleteObject(atlas);
}

// Without UseManualTime the library would time the whole loop body, memcpy included.
BENCHMARK(BM_Texture2DGetPixels32)->UseManualTime();
BENCHMARK(BM_PackTexturesIntoAtlas)->UseManualTime()->Unit(benchmark::kMillisecond);
// 4000 and 40000 textures cover 64,000 and 640,000 texels of the 16,777,216 in a 4096 atlas. 16384
// of them need 262,144, four times what a 256 atlas has.
BENCHMARK(BM_PackManySmallTextures)
    ->Args({4000, 4096})
    ->Args({40000, 4096})
    ->Args({16384, 256})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Texture2DSetPixels32)->UseManualTime();
BENCHMARK(BM_Texture2DApply)->UseManualTime();
} // namespace

BENCHMARK_MAIN();
