/*
 * Measures how fast block-compressed textures and a PNG picture are decoded. Inputs and buffers
 * are prepared before each timing loop, so only the decoding is timed. Every benchmark reports
 * decoded RGBA bytes per second, which makes the block formats comparable with each other and the
 * engine's PNG path comparable with plain libpng.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <png.h>
#include <vector>

#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/ImageCodecs.h"
#include "Runtime/Textures/Tests/ImageFixtures.h"

namespace
{
const int kDecodeSize = 512;

void DecodeBenchmark(benchmark::State& state, TextureFormat format, int blockBytes)
{
    // One block covers 4 x 4 pixels: 128 x 128 = 16384 blocks, which is 131072 bytes at 8 bytes a
    // block and 262144 at 16.
    std::vector<std::uint8_t> blocks = NoisePixels((kDecodeSize / 4) * (kDecodeSize / 4) * blockBytes, 42);
    std::vector<std::uint8_t> out(kDecodeSize * kDecodeSize * 4);
    for (auto _ : state)
    {
        DecompressNativeTextureFormat(format, kDecodeSize, kDecodeSize, blocks.data(), kDecodeSize, kDecodeSize,
                                      out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}

// The block size must match the format; too small a value would make the decoder read past the end
// of the noise buffer.
void BM_DecodeDXT1(benchmark::State& state) { DecodeBenchmark(state, kTexFormatDXT1, 8); }
void BM_DecodeDXT5(benchmark::State& state) { DecodeBenchmark(state, kTexFormatDXT5, 16); }
void BM_DecodeETC2RGB(benchmark::State& state) { DecodeBenchmark(state, kTexFormatETC2_RGB, 8); }
void BM_DecodeETC2RGBA8(benchmark::State& state) { DecodeBenchmark(state, kTexFormatETC2_RGBA8, 16); }
BENCHMARK(BM_DecodeDXT1);
BENCHMARK(BM_DecodeDXT5);
BENCHMARK(BM_DecodeETC2RGB);
BENCHMARK(BM_DecodeETC2RGBA8);

// A 512 x 512 RGBA picture with smooth content and some noise, as games ship.
const std::vector<std::uint8_t>& BenchmarkPng()
{
    // Built once, on the first call, which both PNG benchmarks make ahead of their timing loop.
    static std::vector<std::uint8_t> file = [] {
        PngFixtureOptions o;
        o.width = 512;
        o.height = 512;
        o.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        std::vector<std::uint8_t> noise = NoisePixels(512 * 512, 9);
        o.pixels.resize(512 * 512 * 4);
        for (int i = 0; i < 512 * 512; ++i)
        {
            // Red rises along a row and green down the rows, one step every two pixels: i = 1000
            // is column 488 of row 1, giving red 244 and green 0. Blue holds noise from 0 to 15.
            o.pixels[i * 4 + 0] = std::uint8_t(i % 512 / 2);
            o.pixels[i * 4 + 1] = std::uint8_t(i / 512 / 2);
            o.pixels[i * 4 + 2] = std::uint8_t(noise[i] & 15);
            o.pixels[i * 4 + 3] = 255;
        }
        return MakePngFixture(o);
    }();
    return file;
}

void BM_PngLoadIntoTexture(benchmark::State& state)
{
    const std::vector<std::uint8_t>& file = BenchmarkPng();
    MemoryTextureSink sink(512, 512, kTexFormatARGB32, false);
    for (auto _ : state)
    {
        bool ok = LoadPNGIntoTexture(sink, file.data(), file.size(), false, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 512 * 512 * 4);
}
BENCHMARK(BM_PngLoadIntoTexture);

// The same file through the library's own simplified reader into RGBA: the reference for the ratio.
void BM_PngPlainLibraryDecode(benchmark::State& state)
{
    const std::vector<std::uint8_t>& file = BenchmarkPng();
    std::vector<std::uint8_t> out(512 * 512 * 4);
    for (auto _ : state)
    {
        // libpng wants a zeroed png_image with its version set, and finishing the read releases
        // its state, so each iteration starts a new one.
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // Set between the two calls: beginning the read fills in the file's own format, and
        // finishing converts to the one found here.
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 512 * 512 * 4);
}
BENCHMARK(BM_PngPlainLibraryDecode);
} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
