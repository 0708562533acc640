// Rotation-curve decompression: keys per second, and its time as a ratio to copying the same
// decompressed keys with memcpy in the same run. Reading a whole clip of 200 curves of 300 keys,
// compressed and not, as a ratio to reading the same bytes into memory and copying them. Adding
// events in descending time to a clip of those 200 curves that a legacy state plays, then its
// first use (range and length); also to such a clip whose stored events do not order. A legacy
// animation component with many queued clones that one cross-fade clears and the next update
// destroys.
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/Benchmarks/SecondsPerRun.h"
#include "Runtime/Animation/RotationCurveCompression.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
constexpr int kKeys = 4096;

QuaternionCurve MakeCurve()
{
    QuaternionCurve curve;
    curve.path = "Hips/Spine/Chest";
    for (int i = 0; i < kKeys; ++i)
    {
        const float angle = 0.01f * float(i);
        KeyframeTpl<Quaternionf> key(float(i) / 30.0f, Quaternionf(0.0f, std::sin(angle), 0.0f, std::cos(angle)));
        key.inSlope = Quaternionf(0.0f, std::cos(angle), 0.0f, -std::sin(angle));
        key.outSlope = key.inSlope;
        curve.curve.AddKey(key);
    }
    return curve;
}

void BM_DecompressRotationCurve(benchmark::State& state)
{
    static bool started = (InitializeRuntime(), true);
    (void)started;
    CompressedAnimationCurve compressed;
    CompressRotationCurve(MakeCurve(), compressed);
    QuaternionCurve out;
    DecompressRotationCurve(compressed, out);
    dynamic_array<KeyframeTpl<Quaternionf>> copy;
    copy.resize(kKeys);
    double decompress = 0.0;
    double memcpyTime = 0.0;
    for (auto _ : state)
    {
        decompress += SecondsPerRun([&] { DecompressRotationCurve(compressed, out); }, 1);
        memcpyTime += SecondsPerRun(
            [&] {
                std::memcpy(copy.data(), out.curve.GetKeys().data(), sizeof(copy[0]) * kKeys);
                benchmark::ClobberMemory();
            },
            16) ;
        benchmark::DoNotOptimize(out.curve.GetKeys().data());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    state.counters["keys_per_second"] = benchmark::Counter(double(state.iterations()) * kKeys / decompress);
    state.counters["ratio_to_memcpy"] = decompress / memcpyTime;
}
BENCHMARK(BM_DecompressRotationCurve)->UseRealTime();

constexpr int kClipCurves = 200;
constexpr int kClipKeys = 300;

// Rotation, position, scale and float curves in equal shares.
AnimationClip* MakeBenchmarkClip(bool compressed)
{
    auto* clip = MORVO_NEW(AnimationClip, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    clip->SetCompressed(compressed);
    for (int c = 0; c < kClipCurves; ++c)
    {
        const float phase = 0.1f * float(c);
        switch (c % 4)
        {
        case 0:
        {
            QuaternionCurve curve;
            curve.path = "Root/Bone";
            for (int k = 0; k < kClipKeys; ++k)
            {
                const float angle = phase + 0.02f * float(k);
                curve.curve.AddKey(KeyframeTpl<Quaternionf>(float(k) / 30.0f,
                                                            Quaternionf(0.0f, std::sin(angle), 0.0f, std::cos(angle))));
            }
            clip->GetRotationCurves().push_back(curve);
            break;
        }
        case 1:
        case 2:
        {
            Vector3Curve curve;
            curve.path = "Root/Bone";
            for (int k = 0; k < kClipKeys; ++k)
                curve.curve.AddKey(KeyframeTpl<Vector3f>(float(k) / 30.0f, Vector3f(phase, float(k), 1.0f)));
            (c % 4 == 1 ? clip->GetPositionCurves() : clip->GetScaleCurves()).push_back(curve);
            break;
        }
        default:
        {
            FloatCurve curve;
            curve.path = "Root/Bone";
            curve.attribute = "m_Value";
            curve.classID = 108;
            for (int k = 0; k < kClipKeys; ++k)
                curve.curve.AddKey(Keyframe(float(k) / 30.0f, phase * float(k)));
            clip->GetFloatCurves().push_back(curve);
            break;
        }
        }
    }
    return clip;
}

void BM_ReadAnimationClip(benchmark::State& state)
{
    static bool started = (InitializeRuntime(), true);
    (void)started;
    const bool compressed = state.range(0) != 0;
    const std::string path = "/tmp/morvo-clip-benchmark-" + std::to_string(compressed ? 1 : 0) + ".bin";
    {
        AnimationClip* source = MakeBenchmarkClip(compressed);
        dynamic_array<std::uint8_t> bytes;
        WriteObjectToMemory(bytes, *source, 0);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    auto readFile = [&](dynamic_array<std::uint8_t>& bytes) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        bytes.resize(static_cast<std::size_t>(std::ftell(file)));
        std::fseek(file, 0, SEEK_SET);
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return got;
    };
    AnimationClip* read = MakeBenchmarkClip(false);
    dynamic_array<std::uint8_t> bytes;
    dynamic_array<std::uint8_t> copy;
    double clipTime = 0.0;
    double plainTime = 0.0;
    for (auto _ : state)
    {
        clipTime += SecondsPerRun(
            [&] {
                readFile(bytes);
                ReadObjectFromMemory(*read, bytes, 0);
            },
            1);
        plainTime += SecondsPerRun(
            [&] {
                readFile(bytes);
                copy.resize(bytes.size());
                std::memcpy(copy.data(), bytes.data(), bytes.size());
                benchmark::ClobberMemory();
            },
            1);
        benchmark::DoNotOptimize(read->GetRotationCurves().data());
    }
    std::remove(path.c_str());
    state.counters["ratio_to_read_and_memcpy"] = clipTime / plainTime;
}
BENCHMARK(BM_ReadAnimationClip)->Arg(0)->Arg(1)->UseRealTime();
// Every event lands before all the others: the worst order for keeping the events sorted. With a
// second argument of 1 the clip holds stored events at NaN and out of order first, so that where
// each added event lands depends on every insertion before it.
void BM_AddEventsDescending(benchmark::State& state)
{
    static bool started = (InitializeRuntime(), true);
    (void)started;
    const auto count = static_cast<int>(state.range(0));
    double seconds = 0.0;
    for (auto _ : state)
    {
        AnimationClip* clip = MakeBenchmarkClip(false);
        AnimationState player;
        player.Setup("run", clip, 0.0, 0, false);
        AnimationEvent event;
        event.functionName = "OnStep";
        if (state.range(1) != 0)
        {
            for (float time : {std::nanf(""), 2.0f, 1.0f})
            {
                event.time = time;
                clip->GetEventsForEditing().push_back(event);
            }
        }
        seconds += SecondsPerRun(
            [&] {
                for (int i = count; i > 0; --i)
                {
                    event.time = 0.001f * float(i);
                    clip->AddEvent(event);
                }
                benchmark::DoNotOptimize(clip->GetRange());
                benchmark::DoNotOptimize(player.GetLength());
            },
            1);
        player.Setup("run", nullptr, 0.0, 0, false);
        MORVO_DELETE(clip, kMemBaseObject);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["events_per_second"] = benchmark::Counter(double(state.iterations()) * count / seconds);
}
BENCHMARK(BM_AddEventsDescending)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Queued clones of one clip behind a playing one, cleared by a cross-fade and destroyed by the next
// update. Registered last: it starts and stops the scene runtime.
void BM_ClearQueuedClones(benchmark::State& state)
{
    static bool started = (InitializeRuntime(), true);
    (void)started;
    const auto count = static_cast<int>(state.range(0));
    double seconds = 0.0;
    for (auto _ : state)
    {
        StartSceneRuntime(&AnimationClasses::SupplyClassImplementations);
        Morvo::GameObject* gameObject = MakeGameObject("queue", {ClassID::Transform, ClassID::Animation});
        auto* animation = static_cast<Animation*>(gameObject->FindComponentByClassID(ClassID::Animation));
        auto clip = [](const char* name) {
            auto* made = static_cast<AnimationClip*>(
                ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
            made->SetName(name);
            return made;
        };
        AnimationClip* attack = clip("attack");
        AnimationClip* idle = clip("idle");
        animation->SetClips({PPtr<AnimationClip>(attack), PPtr<AnimationClip>(idle)});
        animation->UpdateAnimation(0.0);
        animation->Play("attack", 0);
        for (int i = 0; i < count; ++i)
            animation->CrossFadeQueued("idle", 0.0f, 0, 0);
        seconds += SecondsPerRun(
            [&] {
                animation->CrossFade("attack", 0.0f, 0);
                animation->UpdateAnimation(0.1);
            },
            1);
        benchmark::DoNotOptimize(animation->GetStateCount());
        StopSceneRuntime();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["clones_per_second"] = benchmark::Counter(double(state.iterations()) * count / seconds);
}
BENCHMARK(BM_ClearQueuedClones)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
