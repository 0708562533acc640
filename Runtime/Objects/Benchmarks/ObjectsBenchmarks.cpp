/*
 * Measures the object registry's lookups against std::unordered_map, the class derivation test,
 * and message dispatch against a plain virtual call. The lookup benchmarks each build a
 * LiveObjects, which sets up the runtime, fills the registry and a standard map with the same
 * objects, and prepares random keys that hit or miss. Setup and teardown stay outside the timed
 * loops, as LiveObjects is a local made before the loop and destroyed after it. The dispatch pair
 * shares one counter, so both sides do the same small piece of work.
 */
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/SharedName.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace
{
// A registry with n live runtime objects, kept while benchmarks of the same size run.
struct LiveObjects
{
    // The registry comes first because producing an object needs the map and the class tables; the
    // classes are registered before the first object is made. A count of 0 gives the bare runtime
    // without objects or keys.
    explicit LiveObjects(std::int64_t count)
    {
        CreateObjectRegistry();
        CreateEventManager();
        CommonStrings::Create();
        RegisterAllClassCallbacks();
        RegisterAllClasses();
        for (std::int64_t i = 0; i < count; ++i)
        {
            Object* object = ProduceObject(ClassID::EditorExtension, 0, kMemBaseObject, kCreateObjectDefaultNoLock);
            ids.push_back(object->GetInstanceID());
            standard.emplace(object->GetInstanceID(), object);
        }
        // Every live object in random order, so that lookups are not served by a cached subset.
        std::mt19937 random(42);
        // The fixed seed repeats the same key order from run to run, which keeps results
        // comparable.
        hitIDs = ids;
        std::shuffle(hitIDs.begin(), hitIDs.end(), random);
        for (std::size_t i = 0; i < ids.size(); ++i)
        {
            // Runtime IDs are below zero; positive IDs of files never loaded are misses.
            missIDs.push_back(static_cast<std::int32_t>(random() % 1000000) * 2 + 10002);
        }
    }
    // The objects go first, while the map can still find them; the rest is torn down in reverse
    // order of its creation. The standard map still holds the old pointers by then, but nothing
    // follows them.
    ~LiveObjects()
    {
        for (std::int32_t id : ids)
            DeleteObjectNoLock(FindObjectByInstanceID(id));
        CleanupAllClasses();
        CommonStrings::Destroy();
        DestroyEventManager();
        DestroyObjectRegistry();
    }

    std::vector<std::int32_t> ids;
    std::vector<std::int32_t> hitIDs;
    std::vector<std::int32_t> missIDs;
    std::unordered_map<std::int32_t, Object*> standard;
};

// The first two counts lie below the map's initial 131,072 buckets, the last one far above.
void LookupArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(10000)->Arg(100000)->Arg(1000000);
}

// A miss costs more than the search: its ID is positive, so the lookup goes on into
// ReadObjectByInstanceID and looks for a read hook.
template <bool kHit>
void BM_InstanceIDToObject(benchmark::State& state)
{
    LiveObjects live(state.range(0));
    const std::vector<std::int32_t>& keys = kHit ? live.hitIDs : live.missIDs;
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(InstanceIDToObject(keys[i]));
        // Wraps with a comparison rather than a division, which would add to the measured time:
        // with 10,000 keys, 9,999 is followed by 0.
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// Walks the same keys in the same way as BM_InstanceIDToObject, so that the two differ only in the
// lookup.
template <bool kHit>
void BM_StandardUnorderedMap(benchmark::State& state)
{
    LiveObjects live(state.range(0));
    const std::vector<std::int32_t>& keys = kHit ? live.hitIDs : live.missIDs;
    std::size_t i = 0;
    for (auto _ : state)
    {
        auto found = live.standard.find(keys[i]);
        benchmark::DoNotOptimize(found == live.standard.end() ? nullptr : found->second);
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// Both lookups in one loop over the same random keys, so that machine noise hits them alike:
// "instance_id_over_unordered_map" is the registry's time over std::unordered_map's.
template <bool kHit>
void BM_InstanceIDOverUnorderedMapRatio(benchmark::State& state)
{
    LiveObjects live(state.range(0));
    const std::vector<std::int32_t>& keys = kHit ? live.hitIDs : live.missIDs;
    // The clock is read three times for 8,192 lookups, so its own cost hardly weighs on the
    // result.
    constexpr std::size_t kRound = 4096;
    std::size_t position = 0;
    double registry = 0.0;
    double standard = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        std::size_t i = position;
        for (std::size_t n = 0; n < kRound; ++n)
        {
            benchmark::DoNotOptimize(InstanceIDToObject(keys[i]));
            i = i + 1 == keys.size() ? 0 : i + 1;
        }
        auto middle = std::chrono::steady_clock::now();
        // Back to the start of the round, so the second loop looks up exactly the keys of the
        // first.
        i = position;
        for (std::size_t n = 0; n < kRound; ++n)
        {
            auto found = live.standard.find(keys[i]);
            benchmark::DoNotOptimize(found == live.standard.end() ? nullptr : found->second);
            i = i + 1 == keys.size() ? 0 : i + 1;
        }
        auto end = std::chrono::steady_clock::now();
        // Moves on only after both loops: with 10,000 keys the rounds start at 0, 4,096, 8,192 and
        // then 2,288.
        position = i;
        registry += std::chrono::duration<double>(middle - start).count();
        standard += std::chrono::duration<double>(end - middle).count();
    }
    // Below 1 the registry is faster. The test avoids a division by zero when no time was added
    // up.
    state.counters["instance_id_over_unordered_map"] = standard > 0.0 ? registry / standard : 0.0;
}

// True picks the keys that hit, false those that miss. Six registrations at three sizes make 18
// runs.
BENCHMARK(BM_InstanceIDToObject<true>)->Name("InstanceIDToObject/hit")->Apply(LookupArguments);
BENCHMARK(BM_InstanceIDToObject<false>)->Name("InstanceIDToObject/miss")->Apply(LookupArguments);
BENCHMARK(BM_StandardUnorderedMap<true>)->Name("std::unordered_map/hit")->Apply(LookupArguments);
BENCHMARK(BM_StandardUnorderedMap<false>)->Name("std::unordered_map/miss")->Apply(LookupArguments);
BENCHMARK(BM_InstanceIDOverUnorderedMapRatio<true>)->Name("InstanceIDOverUnorderedMap/hit")->Apply(LookupArguments);
BENCHMARK(BM_InstanceIDOverUnorderedMapRatio<false>)->Name("InstanceIDOverUnorderedMap/miss")->Apply(LookupArguments);

void BM_IsDerivedFrom(benchmark::State& state)
{
    // No objects are needed here, only the registered classes.
    LiveObjects live(0);
    std::vector<std::pair<int, int>> pairs;
    std::mt19937 random(7);
    for (int i = 0; i < 4096; ++i)
        pairs.emplace_back(static_cast<int>(random() % kClassCount), static_cast<int>(random() % kClassCount));
    std::size_t i = 0;
    for (auto _ : state)
    {
        // The mask works as a wrap because 4,096 is a power of two: index 4,096 reads pair 0
        // again.
        const auto& pair = pairs[i++ & 4095];
        benchmark::DoNotOptimize(IsDerivedFrom(pair.first, pair.second));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsDerivedFrom);

// Message dispatch against the direct virtual call it replaces.
int g_Sink = 0;
// Does the same addition as Receiver::OnTransformChanged, so the difference between the two
// benchmarks is the cost of getting there.
void CountingCallback(Object*, int, MessageData& data)
{
    g_Sink += data.GetInt();
}

// Keeps EditorExtension's class ID, so the callback registered for that class serves it as well.
class Receiver : public EditorExtension
{
public:
    Receiver() : EditorExtension(kMemBaseObject, kCreateObjectDefault) {}
    // Not inlined: the comparison is with a real call.
    __attribute__((noinline)) virtual void OnTransformChanged(int mask) { g_Sink += mask; }
};

void BM_SendMessageToObject(benchmark::State& state)
{
    LiveObjects live(0);
    InitializeMessageHandler();
    RegisterMessageCallback(ClassID::EditorExtension, kOnTransformChanged, &CountingCallback, kMessageParameterInt);
    // Follows the registration of the callback, so that the table is built with it.
    BuildMessageHandlerTable();
    Receiver receiver;
    // Registering also caches the class ID, which would otherwise still be 0 in the flag word.
    Object::AllocateAndRegisterInstanceIDNoLock(&receiver);
    MessageData data = MessageData::FromInt(1);
    for (auto _ : state)
        SendMessageToObject(&receiver, kOnTransformChanged, data);
    benchmark::DoNotOptimize(g_Sink);
    // The receiver lives on the stack, so it is only unregistered; DeleteObject would also free
    // its memory. This must happen before the LiveObjects destructor takes the map away.
    UnregisterObject(&receiver);
    CleanupMessageHandler();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendMessageToObject);

void BM_DirectVirtualCall(benchmark::State& state)
{
    Receiver receiver;
    // The volatile pointer is read again on each pass, so the compiler cannot work out the target
    // and drop the virtual call.
    Receiver* volatile hidden = &receiver;
    for (auto _ : state)
        hidden->OnTransformChanged(1);
    benchmark::DoNotOptimize(g_Sink);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectVirtualCall);
} // namespace

BENCHMARK_MAIN();
