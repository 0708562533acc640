// Per-particle costs of the curve forms and the random generator. Counters:
//   ratio_fast_to_full_curve  MinMaxCurve::Evaluate in fast form over the same curves evaluated
//                             through the full AnimationCurve path (key search, wrap modes)
//   *_ns_per_call             time of one call
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Particles/MinMaxCurve.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace
{
constexpr int kCalls = 4096;

Keyframe Key(float time, float value, float inSlope, float outSlope)
{
    Keyframe key(time, value);
    key.inSlope = inSlope;
    key.outSlope = outSlope;
    return key;
}

// A random pick between a three-key and a two-key curve, as a size-over-lifetime module holds.
void SetCurves(MinMaxCurve& curve)
{
    const Keyframe upper[3] = {Key(0.0f, 0.0f, 0.0f, 4.0f), Key(0.4f, 1.0f, 0.0f, 0.0f), Key(1.0f, 0.2f, -1.0f, 0.0f)};
    const Keyframe lower[2] = {Key(0.0f, 0.5f, 0.0f, 1.0f), Key(1.0f, 0.0f, -2.0f, 0.0f)};
    curve.GetMaxCurve().Assign(upper, upper + 3);
    curve.GetMinCurve().Assign(lower, lower + 2);
    curve.SetState(MinMaxCurve::kRandomBetweenCurves);
    curve.SetScalar(2.0f);
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MinMaxCurveEvaluateFastForm(benchmark::State& state)
{
    InitializeRuntime();
    MinMaxCurve fast;
    SetCurves(fast);
    fast.RebuildOptimized();
    // The same curves never marked optimised: every evaluation takes the full curve path.
    MinMaxCurve full;
    SetCurves(full);

    // Particles of every age in storage order: normalised times jump about.
    std::mt19937 rng(46);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> times(kCalls), randoms(kCalls);
    for (int i = 0; i < kCalls; ++i)
    {
        times[i] = unit(rng);
        randoms[i] = unit(rng);
    }

    double fastSeconds = 0.0, fullSeconds = 0.0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            sink += fast.Evaluate(times[i], randoms[i]);
        benchmark::DoNotOptimize(sink);
        const double seconds = Seconds(start);
        fastSeconds += seconds;
        state.SetIterationTime(seconds);

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            sink += full.Evaluate(times[i], randoms[i]);
        benchmark::DoNotOptimize(sink);
        fullSeconds += Seconds(start);
    }
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    state.counters["ratio_fast_to_full_curve"] = fullSeconds > 0.0 ? fastSeconds / fullSeconds : 0.0;
    state.counters["fast_ns_per_call"] = fastSeconds * 1e9 / calls;
    state.counters["full_ns_per_call"] = fullSeconds * 1e9 / calls;
}
BENCHMARK(BM_MinMaxCurveEvaluateFastForm)->UseManualTime();

void BM_RandGetFloat(benchmark::State& state)
{
    Rand rand(46);
    double getFloatSeconds = 0.0, firstFloatSeconds = 0.0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            sink += rand.GetFloat();
        benchmark::DoNotOptimize(sink);
        const double seconds = Seconds(start);
        getFloatSeconds += seconds;
        state.SetIterationTime(seconds);

        // The per-particle use: seed a generator from the particle's seed and an offset, take one.
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            sink += Rand::FirstFloat(static_cast<std::uint32_t>(i) * 2654435761u, -1767223837);
        benchmark::DoNotOptimize(sink);
        firstFloatSeconds += Seconds(start);
    }
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    state.counters["getfloat_ns_per_call"] = getFloatSeconds * 1e9 / calls;
    state.counters["firstfloat_ns_per_call"] = firstFloatSeconds * 1e9 / calls;
}
BENCHMARK(BM_RandGetFloat)->UseManualTime();
} // namespace

BENCHMARK_MAIN();
