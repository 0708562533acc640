// Rotation-curve decompression: keys per second, and its time as a ratio to copying the same
// decompressed keys with memcpy in the same run.
#include "Runtime/Animation/RotationCurveCompression.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kKeys = 4096;

QuaternionCurve MakeCurve()
{
    QuaternionCurve curve;
    curve.path = "Hips/Spine/Chest";
    for (int i = 0; i < kKeys; ++i)
    {
        const float angle = 0.01f * float(i);
        KeyframeTpl<Quaternionf> key(float(i) / 30.0f, Quaternionf(0.0f, std::sin(angle), 0.0f, std::cos(angle)));
        key.inSlope = Quaternionf(0.0f, std::cos(angle), 0.0f, -std::sin(angle));
        key.outSlope = key.inSlope;
        curve.curve.AddKey(key);
    }
    return curve;
}

template <typename Body>
double SecondsPerRun(Body&& body, int runs)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void BM_DecompressRotationCurve(benchmark::State& state)
{
    static bool started = (InitializeRuntime(), true);
    (void)started;
    CompressedAnimationCurve compressed;
    CompressRotationCurve(MakeCurve(), compressed);
    QuaternionCurve out;
    DecompressRotationCurve(compressed, out);
    dynamic_array<KeyframeTpl<Quaternionf>> copy;
    copy.resize(kKeys);
    double decompress = 0.0;
    double memcpyTime = 0.0;
    for (auto _ : state)
    {
        decompress += SecondsPerRun([&] { DecompressRotationCurve(compressed, out); }, 1);
        memcpyTime += SecondsPerRun(
            [&] {
                std::memcpy(copy.data(), out.curve.GetKeys().data(), sizeof(copy[0]) * kKeys);
                benchmark::ClobberMemory();
            },
            16) ;
        benchmark::DoNotOptimize(out.curve.GetKeys().data());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    state.counters["keys_per_second"] = benchmark::Counter(double(state.iterations()) * kKeys / decompress);
    state.counters["ratio_to_memcpy"] = decompress / memcpyTime;
}
BENCHMARK(BM_DecompressRotationCurve)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
