// Reading 10^5 script components of 20 fields each from memory, timed against memcpy of the same
// bytes in the same iteration. The components, their managed instances and the bytes are made
// once, through the tests' live runtime.
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace
{
constexpr int kComponentCount = 100000;

// All components share one script class and lie back to back in `bytes`. Entry i of `components`
// and of `ranges` belong together, so the two vectors must grow in step.
struct ComponentSet
{
    std::vector<MonoBehaviour*> components;
    // Offset and length of each component's data in `bytes`: if the first two took 100 bytes each,
    // they would be {0, 100} and {100, 100}.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    ByteArray bytes;
    TypeTree tree;

    ComponentSet()
    {
        // The test runtime has to be up before the class lookup and the managed calls below.
        LiveMonoRuntime();
        MonoClass* klass = TestClass("FieldTests", "TwentyFields");
        MonoScript* script = MonoScript::CreateForClass(klass);
        Object* texture = ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault);
        MonoMethod* fill = MONO(mono_class_get_method_from_name)(klass, "Fill", 2);
        components.reserve(kComponentCount);
        for (int i = 0; i < kComponentCount; ++i)
        {
            MonoBehaviour* behaviour =
                static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
            // The script is set before Fill runs, because Fill is invoked on the managed instance
            // that belongs to it.
            behaviour->SetScript(script->GetInstanceID(), nullptr);
            int seed = i;
            void* arguments[] = {&seed, WrapperForObject(texture)};
            MonoObject* exception = nullptr;
            MONO(mono_runtime_invoke)(fill, behaviour->GetInstance(), arguments, &exception);
            ByteArray one;
            WriteObjectToMemory(one, *behaviour, 0);
            // Recorded before the append, while the size of `bytes` is still this component's
            // start offset.
            ranges.emplace_back(bytes.size(), one.size());
            for (std::uint8_t byte : one)
                bytes.push_back(byte);
            components.push_back(behaviour);
        }
        // One tree serves every component, since they all have the same script and so the same
        // layout.
        GenerateTypeTree(*components.front(), tree, 0);
    }

    // The fastest of three copies into a buffer already touched, so that the ratio does not
    // swing with a copy that a busy machine happened to slow down.
    double Memcpy() const
    {
        // Sized on the first call only, which suffices because Components() makes a single set.
        static std::vector<std::uint8_t> destination(bytes.size(), 1);
        double fastest = 0.0;
        for (int run = 0; run < 3; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(destination.data(), bytes.data(), bytes.size());
            // The copy is never read, so without these two barriers the compiler could drop it.
            benchmark::DoNotOptimize(destination.data());
            benchmark::ClobberMemory();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The first run is taken whatever it is, as no time would be below the initial 0. Runs
            // of 4, 3 and 5 ms leave 4, 3 and 3.
            fastest = run == 0 || seconds < fastest ? seconds : fastest;
        }
        return fastest;
    }
};

const ComponentSet& Components()
{
    // Built on the first call, which RunAgainstMemcpy makes before its timed loop. Both benchmarks
    // then read into the same components again and again.
    static const ComponentSet set;
    return set;
}

// Calls `readOne` for every component in each iteration and times the whole pass. The copy runs
// before the clock starts, so it counts towards the ratio but not towards the reported time.
template <typename ReadOne>
void RunAgainstMemcpy(benchmark::State& state, ReadOne readOne)
{
    const ComponentSet& set = Components();
    MemoryStreamReader reader(set.bytes);
    double baseline = 0.0;
    double measured = 0.0;
    for (auto _ : state)
    {
        baseline += set.Memcpy();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < set.components.size(); ++i)
            readOne(reader, *set.components[i], set.ranges[i], set.tree);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measured += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(set.bytes.size()));
    // Both sums cover the same iterations: 50 ms of reading against 10 ms of copying gives 5.
    state.counters["ratio_to_memcpy"] = baseline > 0.0 ? measured / baseline : 0.0;
    state.counters["components"] = static_cast<double>(set.components.size());
}

void BM_ScriptComponentsStreamedRead(benchmark::State& state)
{
    RunAgainstMemcpy(state, [](MemoryStreamReader& reader, MonoBehaviour& behaviour,
                               const std::pair<std::size_t, std::size_t>& range, const TypeTree&) {
        StreamedBinaryRead<false> transfer(0);
        // Confines the reader to this component's bytes; End() closes the read before the next one
        // attaches.
        transfer.GetCachedReader().Attach(&reader, range.first, range.second);
        behaviour.VirtualRedirectTransfer(transfer);
        transfer.GetCachedReader().End();
    });
}
BENCHMARK(BM_ScriptComponentsStreamedRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScriptComponentsSafeRead(benchmark::State& state)
{
    RunAgainstMemcpy(state, [](MemoryStreamReader& reader, MonoBehaviour& behaviour,
                               const std::pair<std::size_t, std::size_t>& range, const TypeTree& tree) {
        SafeBinaryRead transfer;
        // The tree was generated from these same components, so the stored layout and the current
        // one agree.
        transfer.SetupForReading(&reader, range.first, range.second, tree, 0);
        behaviour.VirtualRedirectTransfer(transfer);
        transfer.End();
    });
}
BENCHMARK(BM_ScriptComponentsSafeRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

BENCHMARK_MAIN();
