/*
 * Measures two costs on the null device: looking up program variants and applying a pass, and
 * applying a pass whose state cache has grown. Both benchmarks install the device and the global
 * properties first, prepare states before the timed loop, and tear everything down in reverse.
 * Results beyond the loop time are published as counters.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

namespace
{
double SecondsOf(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Variant lookups that hit the selection cache, against std::unordered_map::find over the same
// masks in the same run, and one normal pass applied to the null device.
void BM_PassProgramSetLookupAndApply(benchmark::State& state)
{
    NullGfxDevice device;
    SetGfxDevice(&device);
    CreateGlobalProperties();
    const int maskCount = int(state.range(0));

    PassProgramSet* set = new PassProgramSet(1);
    // Variant i needs just keyword bit i, so the set's keyword bits are 0 to 7.
    for (int i = 0; i < 8; ++i)
        set->AddVariant(new ShaderSubProgram(new GpuProgram(), ChannelBinding(), false), std::uint64_t(1) << i);
    // A fixed seed repeats the same masks and order on each run.
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> masks;
    std::unordered_map<std::uint64_t, ShaderSubProgram*> standard;
    for (int i = 0; i < maskCount; ++i)
    {
        const std::uint64_t mask = random() & 0xFFFF;
        masks.push_back(mask);
        // This call also fills the selection cache, so the timed lookups are hits. The set drops
        // bits 8 to 15 of the mask, so 0x0103 and 0x0203 share one cache entry.
        standard.emplace(mask, set->GetVariant(mask));
    }
    // The sequence is drawn beforehand to keep the random generator out of the timings.
    std::vector<std::uint64_t> order;
    for (int i = 0; i < 4096; ++i)
        order.push_back(masks[random() % masks.size()]);

    ShaderPass* pass = new ShaderPass();
    pass->GetState().srcBlend = ShaderFloatValue(1.0f);
    pass->SetProgram(1, set);
    // Apply below passes the same key, 0, and must find its states prepared.
    pass->PrepareStates(0, nullptr);

    double cacheSeconds = 0.0, standardSeconds = 0.0, applySeconds = 0.0;
    std::int64_t lookups = 0, applies = 0;
    for (auto _ : state)
    {
        // The three parts are timed separately because the framework's own time covers them
        // together.
        auto start = std::chrono::steady_clock::now();
        for (std::uint64_t mask : order)
            benchmark::DoNotOptimize(set->GetVariant(mask));
        cacheSeconds += SecondsOf(start);
        start = std::chrono::steady_clock::now();
        for (std::uint64_t mask : order)
            benchmark::DoNotOptimize(standard.find(mask));
        standardSeconds += SecondsOf(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < 256; ++i)
            benchmark::DoNotOptimize(pass->Apply(0, nullptr, nullptr));
        applySeconds += SecondsOf(start);
        lookups += std::int64_t(order.size());
        applies += 256;
    }
    // Below 1 means the selection cache was faster than the standard map.
    state.counters["ratio_lookup_to_unordered_map"] = cacheSeconds / standardSeconds;
    state.counters["lookup_ns_per_call"] = cacheSeconds * 1e9 / double(lookups);
    state.counters["apply_ns_per_call"] = applySeconds * 1e9 / double(applies);

    // Released while the device is still installed, since PassProgramSet hands its variants to the
    // device for destruction. The device pointer is cleared last, before the local device goes out
    // of scope.
    pass->Release();
    set->Release();
    DestroyGlobalProperties();
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_PassProgramSetLookupAndApply)->Arg(16)->Arg(256);

// One material drawn, prepared after another material's blend property took `range` distinct
// values (a script animating it): the draw's cost should not grow with the number of values seen.
void BM_ApplyAfterAnimatedStateProperty(benchmark::State& state)
{
    NullGfxDevice device;
    SetGfxDevice(&device);
    CreateGlobalProperties();
    FastPropertyName source("_BenchAnimatedSrc");
    ShaderPass* pass = new ShaderPass();
    pass->GetState().srcBlend = ShaderFloatValue::FromProperty(source.index);
    ShaderPropertySheet animated, still;
    still.SetFloat(source, -5.0f);
    std::vector<int> shaderList;
    // Gathers the properties the pass refers to; the state keys below are computed from that list.
    pass->CollectPropertyReferences(&still, shaderList);
    const std::vector<int>& referenced = pass->GetState().referencedProperties;
    pass->PrepareStates(ShaderPass::ComputeStateKey(referenced, GetGlobalProperties()), GetGlobalProperties());
    // Steps of 0.001 from 0 upwards never meet the still sheet's -5, so its state is not one of
    // the animated ones.
    for (int i = 0; i < int(state.range(0)); ++i)
    {
        animated.SetFloat(source, float(i) * 0.001f);
        pass->PrepareStates(ShaderPass::ComputeStateKey(referenced, &animated), &animated);
    }
    // Computed once, outside the loop, so that Apply alone is timed.
    const std::uint32_t stillKey = ShaderPass::ComputeStateKey(referenced, &still);
    pass->PrepareStates(stillKey, &still);
    for (auto _ : state)
        benchmark::DoNotOptimize(pass->Apply(stillKey, &still, nullptr));
    // Shows how many cached states the measured Apply had to live with.
    state.counters["entries"] = double(pass->GetState().stateCache.size());

    pass->Release();
    DestroyGlobalProperties();
    SetGfxDevice(nullptr);
}
BENCHMARK(BM_ApplyAfterAnimatedStateProperty)->Arg(8)->Arg(64)->Arg(4096)->Arg(65536);
} // namespace

BENCHMARK_MAIN();
