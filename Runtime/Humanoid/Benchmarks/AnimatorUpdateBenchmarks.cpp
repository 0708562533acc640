// A batch of generic animators, each moving a chain of bones with a dense clip, updated through job
// groups on three workers, as a ratio to the same batch updated on the calling thread in the same run.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Animation/Benchmarks/SecondsPerRun.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/AnimatorJobs.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/StateMachine.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Humanoid/ValueArray.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
constexpr int kAnimators = 64;
constexpr int kBones = 24;
constexpr int kFrames = 30;

void SupplyAnimationClasses()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
}

// kFrames samples at 30 a second of the position of every bone "B0/B1/.../Bi".
AnimationClip* ChainClip()
{
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    BlobBlockAllocator& arena = clip->GetMuscleClipAllocator();
    ClipMuscleConstant* muscle = NewBlobElements<ClipMuscleConstant>(&arena, 1);
    Clip* curves = NewBlobElements<Clip>(&arena, 1);
    const std::uint32_t curveCount = kBones * 3;
    float* samples = AllocateBlobArray<float>(&arena, curveCount * kFrames, false);
    for (int f = 0; f < kFrames; ++f)
        for (std::uint32_t c = 0; c < curveCount; ++c)
            samples[std::uint32_t(f) * curveCount + c] = 0.01f * float(f) + 0.1f * float(c % 3);
    curves->m_DenseClip.m_FrameCount = kFrames;
    curves->m_DenseClip.m_CurveCount = curveCount;
    curves->m_DenseClip.m_SampleRate = 30.0f;
    curves->m_DenseClip.m_SampleArray.count = curveCount * kFrames;
    curves->m_DenseClip.m_SampleArray.data.Set(samples);
    muscle->m_StopTime = float(kFrames - 1) / 30.0f;
    muscle->m_LoopTime = true;
    ValueDelta* deltas = AllocateBlobArray<ValueDelta>(&arena, curveCount, false);
    for (std::uint32_t c = 0; c < curveCount; ++c)
        deltas[c] = ValueDelta{samples[c], samples[(kFrames - 1) * curveCount + c]};
    muscle->m_ValueArrayDelta.count = curveCount;
    muscle->m_ValueArrayDelta.data.Set(deltas);
    muscle->m_Clip.Set(curves);
    clip->SetMuscleClip(muscle, sizeof(ClipMuscleConstant));
    std::string path;
    for (int b = 0; b < kBones; ++b)
    {
        path += (b == 0 ? "B" : "/B") + std::to_string(b);
        GenericBinding position;
        position.path = Crc32OfString(path.c_str());
        position.attribute = GenericBinding::kPosition;
        position.classID = GenericBinding::kTransformClassID;
        clip->GetBindingConstant().genericBindings.push_back(position);
    }
    return clip;
}

void BM_AnimatorBatchUpdateInJobGroups(benchmark::State& state)
{
    StartSceneRuntime(&SupplyAnimationClasses);
    BlobBlockAllocator arena;
    AnimatorController* controller = MakeSingleClipController(ChainClip(), arena);
    std::vector<Animator*> batch;
    for (int a = 0; a < kAnimators; ++a)
    {
        Morvo::GameObject* gameObject = MakeGameObject("character", {ClassID::Transform, ClassID::Animator});
        auto* parent = static_cast<Transform*>(gameObject->GetTransformComponent());
        parent->Reset();
        for (int b = 0; b < kBones; ++b)
        {
            const std::string name = "B" + std::to_string(b);
            auto* bone = static_cast<Transform*>(MakeGameObject(name.c_str(), {ClassID::Transform})->GetTransformComponent());
            bone->Reset();
            bone->SetParent(parent, false);
            parent = bone;
        }
        auto* animator = gameObject->QueryComponent<Animator>();
        animator->SetApplyRootMotion(false);
        animator->SetRuntimeAnimatorController(controller);
        batch.push_back(animator);
    }
    JobScheduler scheduler(3);
    auto update = [&](JobScheduler* chosen) {
        SetAnimatorJobScheduler(chosen);
        UpdateAnimators(batch.data(), int(batch.size()), 1.0f / 60.0f, true, true, 0.0f);
    };
    double jobs = 0.0;
    double ordered = 0.0;
    for (auto _ : state)
    {
        jobs += SecondsPerRun([&] { update(&scheduler); }, 1);
        ordered += SecondsPerRun([&] { update(nullptr); }, 1);
    }
    UseProcessAnimatorJobScheduler();
    state.SetItemsProcessed(state.iterations() * kAnimators);
    state.counters["animators"] = double(kAnimators);
    state.counters["ratio_jobs_to_ordered"] = jobs / ordered;
    StopSceneRuntime();
    arena.Release();
}
BENCHMARK(BM_AnimatorBatchUpdateInJobGroups)->UseRealTime();
} // namespace
