// Engine strings against the standard string: short text stays inline in both; longer temporary
// text in a ScratchString costs a stack bump instead of a heap block.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// At 11 characters this is under the inline limit of 15, so EngineString needs no heap buffer for
// it.
const char kShortText[] = "MorvoWorker";
// At 60 characters this leaves the inline area: the capacity becomes 60 | 15 = 63, in a 64-byte
// buffer.
const char kLongText[] = "Resources/morvo default resources/Internal-GUITexture.shader";

void EngineStringShort(benchmark::State& state)
{
    // Runs ahead of the timed loop, so its cost stays out of the result.
    InitializeRuntime();
    for (auto _ : state)
    {
        EngineString text(kShortText);
        // Makes the text count as used, so the optimiser cannot drop the construction being timed.
        benchmark::DoNotOptimize(text.CStr());
    }
}

void StdStringShort(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string text(kShortText);
        benchmark::DoNotOptimize(text.data());
    }
}

void EngineStringLong(benchmark::State& state)
{
    InitializeRuntime();
    for (auto _ : state)
    {
        EngineString text(kLongText);
        benchmark::DoNotOptimize(text.CStr());
    }
}

void ScratchStringLong(benchmark::State& state)
{
    InitializeRuntime();
    for (auto _ : state)
    {
        ScratchString text(kLongText);
        benchmark::DoNotOptimize(text.CStr());
    }
}

void StdStringLong(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string text(kLongText);
        benchmark::DoNotOptimize(text.data());
    }
}

// Each pass builds 512 characters from an empty string, and the capacity steps through 31, 47, 70,
// 105, 157, 235, 352 and 528.
void EngineStringAppendGrowth(benchmark::State& state)
{
    InitializeRuntime();
    for (auto _ : state)
    {
        EngineString text;
        for (int i = 0; i < 64; ++i)
            text.append("segment/", 8);
        benchmark::DoNotOptimize(text.CStr());
    }
    // One item is one append, not one finished string.
    state.SetItemsProcessed(state.iterations() * 64);
}
} // namespace

BENCHMARK(EngineStringShort);
BENCHMARK(StdStringShort);
BENCHMARK(EngineStringLong);
BENCHMARK(ScratchStringLong);
BENCHMARK(StdStringLong);
BENCHMARK(EngineStringAppendGrowth);
