#include <benchmark/benchmark.h>

#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/Tests/UITestSupport.h"

namespace
{
Transform* MakeCanvasObject(Transform* parent)
{
    return TransformOf(*MakeUIObject("canvas", parent, {ClassID::RectTransform, ClassID::Canvas}));
}

// How the N canvases below the top game object stand.
enum Arrangement
{
    kRoots,    // side by side below a game object without a canvas: N root canvases
    kChildren, // side by side below a canvas: N children of one canvas
    kNested,   // each below the one before: a chain N deep
};

// Activates the top game object with its N canvases, which all become active: the time grows
// with N (or with N times the depth for a chain, whose canvases each look up their parents), not
// with N squared or more.
void BM_ActivateCanvases(benchmark::State& state)
{
    StartUITestRuntime();
    const auto arrangement = static_cast<Arrangement>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    GameObject* top = MakeUIObject("top", nullptr, {});
    Transform* under = arrangement == kChildren ? MakeCanvasObject(TransformOf(*top)) : TransformOf(*top);
    for (int i = 0; i < count; ++i)
    {
        Transform* made = MakeCanvasObject(under);
        if (arrangement == kNested)
            under = made;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        top->SetActive(false);
        UIMessageLog().clear();
        state.ResumeTiming();
        top->SetActive(true);
    }
    benchmark::DoNotOptimize(Canvas::GetRootCanvases().size());
    DestroyObjectImmediate(top);
    StopUITestRuntime();
    state.counters["canvases"] = double(count);
}
BENCHMARK(BM_ActivateCanvases)
    ->ArgsProduct({{kRoots, kChildren, kNested}, {1000, 4000}})
    ->Unit(benchmark::kMillisecond);
} // namespace
BENCHMARK_MAIN();
