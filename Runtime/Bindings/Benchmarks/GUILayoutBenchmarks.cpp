// Automatic layout's share of a long row whose entries stop in many rounds (LayoutLoops in the
// binding checks), per row length.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_StretchShareOfALongRow(benchmark::State& state)
{
    StartBindingsTestRuntime();
    int entries = static_cast<int>(state.range(0));
    int repeats = 10;
    void* arguments[] = {&entries, &repeats};
    for (auto _ : state)
        RunCheckWith("LayoutLoops", "StopInRounds", arguments, 2);
    state.SetItemsProcessed(state.iterations() * repeats * state.range(0));
}
BENCHMARK(BM_StretchShareOfALongRow)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
} // namespace
