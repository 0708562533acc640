// The cost of an ordinary script throw, caught by the script through a few frames, with the
// watch of exceptions escaping finalizers on and off: the watch is asked about every frame an
// exception leaves, so this shows what it adds to each throw.
#include "Runtime/Mono/FinalizerExceptions.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kThrowsPerIteration = 1000;

void BM_ScriptThrowCaughtThroughFrames(benchmark::State& state)
{
    LiveMonoRuntime();
    MonoMethod* method = TestMethod("GameCode", "Throwing", "CatchThroughFrames");
    const bool watched = state.range(0) != 0;
    int depth = static_cast<int>(state.range(1));
    int count = kThrowsPerIteration;
    void* arguments[] = {&depth, &count};
    PauseFinalizerExceptionWatch(!watched);
    MonoObject* exception = nullptr;
    MONO(mono_runtime_invoke)(method, nullptr, arguments, &exception);
    for (auto _ : state)
    {
        MonoObject* result = MONO(mono_runtime_invoke)(method, nullptr, arguments, &exception);
        benchmark::DoNotOptimize(result);
    }
    PauseFinalizerExceptionWatch(false);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kThrowsPerIteration);
}
} // namespace

BENCHMARK(BM_ScriptThrowCaughtThroughFrames)
    ->ArgNames({"watched", "depth"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 16})
    ->Args({1, 16})
    ->Unit(benchmark::kMillisecond);
