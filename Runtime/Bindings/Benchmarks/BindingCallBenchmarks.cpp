// What crossing into a binding costs, measured in one run against a managed static call: a
// trivial internal call, and an instance call whose self resolves through the wrapper's cached
// pointer; then the instance-ID fallback (a wrapper without its cached pointer) against the cached
// path; Random.value and Quaternion.AngleAxis/Slerp against the same arithmetic written in C#;
// Transform.position and GetComponent(Type) against the trivial call; Debug.Log with and without a
// script log handler against a native log entry (console output sent to /dev/null). Each
// loop runs in managed code, so one invocation from native code starts many calls.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int kCallsPerLoop = 100000;

double TimeLoopOf(const char* className, const char* loop, int count = kCallsPerLoop)
{
    void* arguments[] = {&count};
    const auto start = std::chrono::steady_clock::now();
    RunCheckWith(className, loop, arguments, 1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimeLoop(const char* loop, MonoObject* target, const char* className = "CallLoops")
{
    int count = kCallsPerLoop;
    void* withTarget[] = {target, &count};
    void* countOnly[] = {&count};
    const auto start = std::chrono::steady_clock::now();
    if (target != nullptr)
        RunCheckWith(className, loop, withTarget, 2);
    else
        RunCheckWith(className, loop, countOnly, 1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Targets
{
    MonoObject* cached = nullptr;
    MonoObject* fallback = nullptr;
};

// A live game object through its own wrapper, and through a second wrapper holding only its
// instance ID (as a wrapper does once its cached pointer is gone).
Targets MakeTargets()
{
    Targets targets;
    StartBindingsTestRuntime();
    Morvo::GameObject* object = Morvo::GameObject::CreateWithComponents("Measured", "Transform", nullptr);
    targets.cached = WrapperForObject(object);
    targets.fallback = MONO(mono_object_new)(MONO(mono_domain_get)(), EngineAssemblyClass("GameObject"));
    *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(targets.fallback) + g_ManagedLayout.instanceIDOffset) =
        object->GetInstanceID();
    // Native references keep both alive: the cached one through its strong handle, the other pinned.
    MONO(mono_gchandle_new)(targets.fallback, 1);
    return targets;
}

const Targets& LiveTargets()
{
    static const Targets targets = MakeTargets();
    return targets;
}

void BM_InternalCallsAgainstManagedStatic(benchmark::State& state)
{
    const Targets& targets = LiveTargets();
    double managed = 0.0, trivial = 0.0, resolved = 0.0;
    for (auto _ : state)
    {
        managed += TimeLoop("Managed", nullptr);
        trivial += TimeLoop("TrivialInternalCall", nullptr);
        resolved += TimeLoop("ResolvedSelf", targets.cached);
    }
    state.counters["trivial_call_over_managed_static"] = trivial / managed;
    state.counters["cached_self_over_managed_static"] = resolved / managed;
    state.counters["trivial_call_ns"] = trivial * 1e9 / (double(state.iterations()) * kCallsPerLoop);
    state.SetItemsProcessed(state.iterations() * kCallsPerLoop * 3);
}
BENCHMARK(BM_InternalCallsAgainstManagedStatic)->Unit(benchmark::kMillisecond);

void BM_InstanceIDFallbackAgainstCachedSelf(benchmark::State& state)
{
    const Targets& targets = LiveTargets();
    double cached = 0.0, fallback = 0.0;
    for (auto _ : state)
    {
        cached += TimeLoop("ResolvedSelf", targets.cached);
        fallback += TimeLoop("ResolvedSelf", targets.fallback);
    }
    state.counters["instance_id_fallback_over_cached_self"] = fallback / cached;
    state.SetItemsProcessed(state.iterations() * kCallsPerLoop * 2);
}
BENCHMARK(BM_InstanceIDFallbackAgainstCachedSelf)->Unit(benchmark::kMillisecond);
// Random.value, and Quaternion.AngleAxis with Slerp, against the same arithmetic written in C#.
void BM_MathCallsAgainstManagedArithmetic(benchmark::State& state)
{
    StartBindingsTestRuntime();
    double random = 0.0, managedRandom = 0.0, rotations = 0.0, managedRotations = 0.0;
    for (auto _ : state)
    {
        random += TimeLoopOf("MathLoops", "RandomValues");
        managedRandom += TimeLoopOf("MathLoops", "ManagedRandomValues");
        rotations += TimeLoopOf("MathLoops", "Rotations");
        managedRotations += TimeLoopOf("MathLoops", "ManagedRotations");
    }
    state.counters["random_value_over_managed"] = random / managedRandom;
    state.counters["angle_axis_slerp_over_managed"] = rotations / managedRotations;
    state.SetItemsProcessed(state.iterations() * kCallsPerLoop * 4);
}
BENCHMARK(BM_MathCallsAgainstManagedArithmetic)->Unit(benchmark::kMillisecond);

// Transform.position get and set (value results through out arguments, world-space conversion)
// and GetComponent(Type) (type to class lookup, component walk, wrapper) against the trivial call.
void BM_SceneCallsAgainstTrivialCall(benchmark::State& state)
{
    const Targets& targets = LiveTargets();
    double trivial = 0.0, get = 0.0, set = 0.0, component = 0.0;
    for (auto _ : state)
    {
        trivial += TimeLoop("TrivialInternalCall", nullptr);
        get += TimeLoop("PositionGet", targets.cached, "SceneLoops");
        set += TimeLoop("PositionSet", targets.cached, "SceneLoops");
        component += TimeLoop("GetComponentByType", targets.cached, "SceneLoops");
    }
    state.counters["position_get_over_trivial"] = get / trivial;
    state.counters["position_set_over_trivial"] = set / trivial;
    state.counters["get_component_type_over_trivial"] = component / trivial;
    state.SetItemsProcessed(state.iterations() * kCallsPerLoop * 4);
}
BENCHMARK(BM_SceneCallsAgainstTrivialCall)->Unit(benchmark::kMillisecond);

constexpr int kLogEntriesPerLoop = 2000;

void SetScriptLogHandler(bool on)
{
    void* arguments[] = {ManagedStringFromCString(on ? "on" : "off")};
    RunCheckWith("LogLoops", "Handler", arguments, 1);
}

void BM_DebugLogAgainstNativeEntry(benchmark::State& state)
{
    StartBindingsTestRuntime();
    std::fflush(stdout);
    const int savedOut = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    double native = 0.0, plain = 0.0, handled = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLogEntriesPerLoop; ++i)
            ReportLogEntry("measured entry", 0, "", 0, kLogModeLog);
        native += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        plain += TimeLoopOf("LogLoops", "Logs", kLogEntriesPerLoop);
        SetScriptLogHandler(true);
        handled += TimeLoopOf("LogLoops", "Logs", kLogEntriesPerLoop);
        SetScriptLogHandler(false);
    }
    std::fflush(stdout);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(devNull);
    state.counters["debug_log_over_native"] = plain / native;
    state.counters["debug_log_with_handler_over_native"] = handled / native;
    state.SetItemsProcessed(state.iterations() * kLogEntriesPerLoop * 3);
}
BENCHMARK(BM_DebugLogAgainstNativeEntry)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
