// Batches of animators updated through job groups on three workers, as a ratio to the same batch
// updated on the calling thread in the same run: generic animators, each moving a chain of bones
// with a dense clip, and humanoids with three IK layers. The batch sizes show where handing the
// steps to workers starts to pay.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Animation/Benchmarks/SecondsPerRun.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/AnimatorJobs.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/AvatarBuilder.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Humanoid/TestSupport/BipedRig.h"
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
// With 24 bones and three position curves for each, a clip holds 72 curves and 2160 samples.
constexpr int kBones = 24;
constexpr int kFrames = 30;

// Passed to StartSceneRuntime so that both the animation and the humanoid classes are supplied
// before the benchmarks produce objects of them.
void SupplyAnimationClasses()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
}

// kFrames samples at 30 a second of the position of every bone "B0/B1/.../Bi".
AnimationClip* ChainClip()
{
    auto* clip = static_cast<AnimationClip*>(ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    // The muscle constant, its curves, samples and deltas all come from the clip's own allocator,
    // so the offset pointers between them stay within one arena.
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
    // Thirty samples span 29 intervals, so the clip stops at 29/30 of a second. Looping keeps it
    // playing however many iterations the benchmark runs.
    muscle->m_StopTime = float(kFrames - 1) / 30.0f;
    muscle->m_LoopTime = true;
    // Each curve's first and last samples are paired here; curve 1, for example, gets 0.1 and
    // 0.39.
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
        // The path grows by one bone each time round: "B0", then "B0/B1", then "B0/B1/B2". Its
        // hash has to match the bone names and nesting built in the benchmark below, or the curve
        // would find no transform. Bindings are pushed in curve order, so binding b covers curves
        // 3b to 3b + 2.
        path += (b == 0 ? "B" : "/B") + std::to_string(b);
        GenericBinding position;
        position.path = Crc32OfString(path.c_str());
        position.attribute = GenericBinding::kPosition;
        position.classID = GenericBinding::kTransformClassID;
        clip->GetBindingConstant().genericBindings.push_back(position);
    }
    return clip;
}

// The batch's update through job groups over its ordered update, each timed once per iteration.
void ReportRatioOfJobsToOrdered(benchmark::State& state, std::vector<Animator*>& batch)
{
    JobScheduler scheduler(3);
    // A null scheduler selects the ordered update on the calling thread. Choosing the scheduler is
    // part of the timed work for both ways, so it does not favour either.
    auto update = [&](JobScheduler* chosen) {
        SetAnimatorJobScheduler(chosen);
        UpdateAnimators(batch.data(), int(batch.size()), 1.0f / 60.0f, true, true, 0.0f);
    };
    double jobs = 0.0;
    double ordered = 0.0;
    for (auto _ : state)
    {
        // The two ways alternate within an iteration, so changes in machine load fall on both.
        // They share the same animators, which therefore advance two steps of 1/60 second per
        // iteration.
        jobs += SecondsPerRun([&] { update(&scheduler); }, 1);
        ordered += SecondsPerRun([&] { update(nullptr); }, 1);
    }
    // The chosen scheduler outlasts each update call, so the process's own one is put back before
    // the local scheduler goes out of scope.
    UseProcessAnimatorJobScheduler();
    state.SetItemsProcessed(state.iterations() * std::int64_t(batch.size()));
    state.counters["animators"] = double(batch.size());
    // Below 1 the job groups win; 0.5 means they took half the time of the ordered update.
    state.counters["ratio_jobs_to_ordered"] = jobs / ordered;
    // Microseconds per update of each way, for comparing builds.
    state.counters["jobs_us"] = jobs * 1e6 / double(state.iterations());
    state.counters["ordered_us"] = ordered * 1e6 / double(state.iterations());
}

// Times a batch of generic animators that share one controller and one clip, while each has its
// own chain of bones to write. The runtime has to be started before the clip is produced, and
// setup stays outside the timed loop.
void BM_AnimatorBatchUpdateInJobGroups(benchmark::State& state)
{
    StartSceneRuntime(&SupplyAnimationClasses);
    BlobBlockAllocator arena;
    AnimatorController* controller = MakeSingleClipController(ChainClip(), arena);
    const int animators = int(state.range(0));
    std::vector<Animator*> batch;
    for (int a = 0; a < animators; ++a)
    {
        Morvo::GameObject* gameObject = MakeGameObject("character", {ClassID::Transform, ClassID::Animator});
        auto* parent = static_cast<Transform*>(gameObject->GetTransformComponent());
        parent->Reset();
        for (int b = 0; b < kBones; ++b)
        {
            // Each bone becomes the parent of the next, giving the single nested chain that the
            // clip's path hashes describe.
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
    ReportRatioOfJobsToOrdered(state, batch);
    StopSceneRuntime();
    // The controller was built with this arena, so the arena is released after the scene runtime
    // has stopped and not before.
    arena.Release();
}
// Wall-clock time is used because work done on the scheduler's threads does not show in the
// calling thread's processor time.
BENCHMARK(BM_AnimatorBatchUpdateInJobGroups)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->UseRealTime();

// Builds a humanoid avatar from an already rigged hierarchy. DescribeSkeleton completes the
// caller's description from the transforms, so it has to come before BuildAvatar reads it.
Avatar* HumanAvatar(Morvo::GameObject& root, HumanDescription& description)
{
    DescribeSkeleton(*static_cast<Transform*>(root.GetTransformComponent()), description);
    auto* avatar = static_cast<Avatar*>(ProduceObject(ClassID::Avatar, 0, kMemBaseObject, kCreateObjectDefault));
    AvatarBuilder::BuildAvatar(*avatar, root, description, AvatarBuilder::kBuildHumanoid, AvatarBuilder::kFilterBySkeleton);
    return avatar;
}

// Times a batch of humanoids that share one avatar and one controller, each with its own rigged
// hierarchy.
void BM_HumanoidBatchUpdateInJobGroups(benchmark::State& state)
{
    StartSceneRuntime(&SupplyAnimationClasses);
    BlobBlockAllocator arena;
    auto* controller = static_cast<AnimatorController*>(
        ProduceObject(ClassID::AnimatorController, 0, kMemBaseObject, kCreateObjectDefault));
    controller->SetControllerConstant(MakeTestController(arena), {{0x4001, "Base"}, {0x4003, "Wave"}}, {});
    Avatar* avatar = nullptr;
    std::vector<Animator*> batch;
    for (int a = 0; a < int(state.range(0)); ++a)
    {
        Morvo::GameObject* gameObject = MakeGameObject("human", {ClassID::Transform, ClassID::Animator});
        static_cast<Transform*>(gameObject->GetTransformComponent())->Reset();
        HumanDescription description;
        // A description is requested for the first character alone, since the avatar is built once
        // from it. Later characters are rigged the same way and can use that avatar.
        RigBiped(static_cast<Transform*>(gameObject->GetTransformComponent()), avatar == nullptr ? &description : nullptr);
        if (avatar == nullptr)
            avatar = HumanAvatar(*gameObject, description);
        auto* animator = gameObject->QueryComponent<Animator>();
        animator->SetApplyRootMotion(false);
        animator->SetAvatar(avatar);
        animator->SetRuntimeAnimatorController(controller);
        batch.push_back(animator);
    }
    // Binding is tested on the first animator as a sample of identically built ones, so a broken
    // setup reports an error instead of a meaningless time. The null test comes first, so front()
    // is not reached with an empty batch.
    if (avatar == nullptr || !avatar->IsHuman() || !batch.front()->EnsureBound())
        state.SkipWithError("the humanoid did not bind");
    else
        ReportRatioOfJobsToOrdered(state, batch);
    StopSceneRuntime();
    arena.Release();
}
BENCHMARK(BM_HumanoidBatchUpdateInJobGroups)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->UseRealTime();
} // namespace
