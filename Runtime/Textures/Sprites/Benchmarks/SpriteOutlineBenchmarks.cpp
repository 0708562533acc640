/*
 * Times TraceOutlines on generated images and reports it as a multiple of a memset over the same
 * number of bytes, which makes results from machines of different speed easier to compare.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "Runtime/Textures/Sprites/SpriteOutline.h"
#include "Runtime/Textures/Sprites/Tests/SpriteTestShapes.h"

namespace
{
// Traces the outline of a size x size image of letter-like blobs, timed against a memset of the
// same bytes in the same run.
void BM_TraceOutlines(benchmark::State& state)
{
    const int size = int(state.range(0));
    const AlphaImage image = BlobImage(size, size, 11);
    std::vector<std::uint8_t> scratch(image.rgba.size());
    double measured = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        // The value depends on the buffer, so each pass writes something new; after 255 it wraps
        // to 0.
        std::memset(scratch.data(), int(scratch[0]) + 1, scratch.size());
        benchmark::DoNotOptimize(scratch.data());
        baseline += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        // Built inside the timed span, so its allocations count; its destruction falls outside.
        OutlineSet set;
        TraceOutlines(image.rgba.data(), image.width, image.height, -1.0f, 0, true, 1, 1.0f, set);
        benchmark::DoNotOptimize(set.contours.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured += seconds;
        state.SetIterationTime(seconds);
    }
    // A ratio of totals, not of single passes: 40 ms against 2 ms gives 20.
    state.counters["ratio_to_memset"] = baseline > 0.0 ? measured / baseline : 0.0;
}
BENCHMARK(BM_TraceOutlines)->Arg(512)->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
