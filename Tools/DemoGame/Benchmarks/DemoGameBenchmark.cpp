// The demo game's cost with 10,000 game objects and 1,000 script components, against an empty
// player loop of the same process: the start-up to the first frame that shows the big scene, and
// the frame time in it. A managed runtime starts once per process, so the whole run is measured
// once, before Google Benchmark reports the three figures as manual times with the ratios as
// counters. Every figure leaves out what the frame limiter waited: the limiter paces an idle loop
// at 1,000 frames a second, which would make an empty frame read about a millisecond whatever it
// costs.
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Tools/DemoGame/DemoRun.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kMeasuredFrames = 200;
constexpr int kMaxFramesToLoad = 600;

struct DemoMeasurements
{
    double startup = 0.0;    // seconds: engine start to the end of the first frame of level 1
    double frame = 0.0;      // seconds per frame with the big scene
    double emptyFrame = 0.0; // seconds per frame with the empty scene
};

double LimiterWaited()
{
    const TimeManager* time = TimeManager::Get();
    return time != nullptr ? time->GetFrameLimiterWaitedSeconds() : 0.0;
}

// Wall time since start, less what the frame limiter waited since waitedAtStart.
double WorkSince(Clock::time_point start, double waitedAtStart)
{
    return std::chrono::duration<double>(Clock::now() - start).count() - (LimiterWaited() - waitedAtStart);
}

double AverageFrame(int frames)
{
    const Clock::time_point start = Clock::now();
    const double waited = LimiterWaited();
    for (int i = 0; i < frames; ++i)
        RunDemoFrame();
    return WorkSince(start, waited) / frames;
}

bool RunFramesUntilLevel(int level)
{
    for (int i = 0; i < kMaxFramesToLoad; ++i)
    {
        RunDemoFrame();
        if (GetLoadedLevelIndex() == level)
            return true;
    }
    return false;
}

bool Measure(DemoMeasurements& result)
{
    const Clock::time_point start = Clock::now();
    // The boot script loads level 1, the big scene, from its first frame on. The time manager
    // exists only once the engine has started, so every wait it counts belongs to this run.
    if (!StartDemoEngine(MORVO_DEMO_BENCH_DATA_FOLDER) || !RunFramesUntilLevel(1))
        return false;
    result.startup = WorkSince(start, 0.0);
    result.frame = AverageFrame(kMeasuredFrames);
    // Level 2 is empty: the same process's player loop with nothing to update.
    PreloadOperation* load = CreateLevelLoadOperation("level1", "sharedassets2.assets", 2, kLoadLevelReplacingScene, true);
    load->Release();
    if (!RunFramesUntilLevel(2))
        return false;
    AverageFrame(10);
    result.emptyFrame = AverageFrame(kMeasuredFrames);
    QuitDemoEngine();
    return true;
}

DemoMeasurements g_Measured;

void ReportManual(benchmark::State& state, double seconds)
{
    for (auto _ : state)
        state.SetIterationTime(seconds);
}
} // namespace

int main(int argumentCount, char** arguments)
{
    if (!Measure(g_Measured) || g_Measured.emptyFrame <= 0.0)
    {
        std::fprintf(stderr, "demo benchmark: the demo did not run\n");
        return 1;
    }
    benchmark::RegisterBenchmark("DemoGame/StartupToFirstFrame", [](benchmark::State& state) {
        ReportManual(state, g_Measured.startup);
        state.counters["startup_over_empty_frame"] = g_Measured.startup / g_Measured.emptyFrame;
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DemoGame/Frame_10000objects_1000scripts", [](benchmark::State& state) {
        ReportManual(state, g_Measured.frame);
        state.counters["frame_over_empty_frame"] = g_Measured.frame / g_Measured.emptyFrame;
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("DemoGame/EmptyPlayerLoop", [](benchmark::State& state) {
        ReportManual(state, g_Measured.emptyFrame);
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argumentCount, arguments);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
