// Curve evaluation: times that move forward in small steps (the cached segment or its neighbour
// serves almost every call) against random times (a new segment nearly every call), for curves of
// 4 to 1024 keys. ns_per_eval is the time of one evaluation.

#include "Runtime/Foundation/Math/AnimationCurve.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr int kCurveEvaluations = 4096;

AnimationCurve BenchmarkCurve(int keys)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    AnimationCurve curve;
    for (int i = 0; i < keys; ++i)
    {
        Keyframe key(static_cast<float>(i), value(rng));
        key.inSlope = value(rng);
        key.outSlope = value(rng);
        curve.AddKey(key);
    }
    curve.SetPostInfinity(2);
    return curve;
}

void ReportPerEvaluation(benchmark::State& state)
{
    const double evaluations = static_cast<double>(state.iterations()) * kCurveEvaluations;
    state.SetItemsProcessed(static_cast<std::int64_t>(evaluations));
    state.counters["ns_per_eval"] =
        benchmark::Counter(evaluations / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunCurveEvaluations(benchmark::State& state, const std::vector<float>& times)
{
    const AnimationCurve curve = BenchmarkCurve(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (float t : times)
            sum += curve.Evaluate(t);
        benchmark::DoNotOptimize(sum);
    }
    ReportPerEvaluation(state);
}

void BM_CurveEvaluateForward(benchmark::State& state)
{
    // 64 steps per segment: one segment change in 64 calls.
    const float keys = static_cast<float>(state.range(0));
    std::vector<float> times(kCurveEvaluations);
    for (int i = 0; i < kCurveEvaluations; ++i)
        times[i] = std::fmod(static_cast<float>(i) / 64.0f, keys - 1.0f);
    RunCurveEvaluations(state, times);
}
BENCHMARK(BM_CurveEvaluateForward)->Arg(4)->Arg(64)->Arg(1024);

void BM_CurveEvaluateRandom(benchmark::State& state)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> time(0.0f, static_cast<float>(state.range(0) - 1));
    std::vector<float> times(kCurveEvaluations);
    for (float& t : times)
        t = time(rng);
    RunCurveEvaluations(state, times);
}
BENCHMARK(BM_CurveEvaluateRandom)->Arg(4)->Arg(64)->Arg(1024);
} // namespace
