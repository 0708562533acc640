// The animators' frame driver: the four player-loop cells, and the batch update in two halves. The
// first half advances time, steps the state machines, computes root motion, fires clip events and
// moves the game object; the second half, for visible animators, runs the IK passes and writes the
// animated properties. Scripts run from messages and events may unbind any animator of the batch,
// so every step after a call-out checks that its animator is still bound.
//
// The heavy steps are job groups, one job per animator. A job touches only its own animator's
// bound state (and, when writing, the fields of the Transforms bound to it); everything that
// resolves references, notifies or calls out is done on the main thread before or after the group.
// Scripts only run between groups, so each group is built from the animators still alive then.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorValueBindings.h"
#include "Runtime/Humanoid/AnimatedTransformWriters.h"
#include "Runtime/Humanoid/AnimationSetBindings.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorJobs.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/AvatarEvaluation.h"
#include "Runtime/Humanoid/ControllerEvaluation.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageParameters.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace math;

namespace
{
float4 ToFloat4(const Vector3f& v, float w)
{
    return float4(v.x, v.y, v.z, w);
}
float4 ToFloat4(const Quaternionf& q)
{
    return float4(q.x, q.y, q.z, q.w);
}
Vector3f ToVector3(const float4& v)
{
    return Vector3f(v.x, v.y, v.z);
}
Quaternionf ToQuaternion(const float4& q)
{
    return Quaternionf(q.x, q.y, q.z, q.w);
}

Transform* OwnTransform(Animator& animator)
{
    Morvo::GameObject* gameObject = animator.GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

// The frame delta of an animator: unscaled-time animators run on the unscaled delta.
float FrameDelta(const Animator& animator, float deltaTime, float unscaledDeltaTime)
{
    return animator.GetUpdateMode() == Animator::kUpdateUnscaledTime ? unscaledDeltaTime : deltaTime;
}

// One animator's job in a group: what it needs that only the main thread may look up.
struct AnimatorJob
{
    Animator* animator = nullptr;
    // Position in the batch.
    std::size_t index = 0;
    float humanScale = 1.0f;
    // The write leaves it alone: the first half moved it through the root channels.
    Transform* avatarRoot = nullptr;
    // Estimated microseconds (AnimatorJobCost).
    float cost = 0.0f;
};

bool IsHumanoid(const Animator& animator)
{
    const AvatarConstant* avatar = animator.GetAvatarConstantInUse();
    return avatar != nullptr && AvatarConstantIsHumanoid(*avatar);
}
} // namespace

// The steps of one animator's frame; a friend of the component.
struct AnimatorFrame
{
    static void PrepareFrame(Animator& animator, float d)
    {
        const bool reversedRecording = animator.m_RecorderMode == Animator::kRecorderRecording && animator.m_Speed < 0.0f;
        if (reversedRecording)
        {
            // Negative speeds walk back through the recorded frames.
            const float time = animator.m_Recorder.GetCurrentTime() + animator.m_Speed * d;
            animator.m_Recorder.PlaybackFrame(time, animator.m_AvatarMemory, animator.m_MemorySize,
                                              animator.m_BoundArena, animator.m_PlaybackRemainder,
                                              animator.m_PlaybackTime);
        }
        else
            animator.m_AvatarInput->m_DeltaTime = animator.m_Speed * d;
        if (animator.m_RecorderMode == Animator::kRecorderPlayback || reversedRecording)
        {
            animator.m_AvatarInput->m_DeltaTime = animator.m_PlaybackRemainder;
            animator.m_PlaybackRemainder = 0.0f;
        }
        // A NaN or infinite step (from the speed or the playback time a script set, or their
        // products overflowing) would leave every state's time NaN for good, even after the speed
        // or the time is mended; the animator stands still for the frame instead.
        if (!std::isfinite(animator.m_AvatarInput->m_DeltaTime))
            animator.m_AvatarInput->m_DeltaTime = 0.0f;
    }

    static void EvaluateFirstHalf(Animator& animator, float humanScale)
    {
        animator.m_DeltaPosition = Vector3f(0.0f, 0.0f, 0.0f);
        animator.m_DeltaRotation = Quaternionf::Identity();
        AvatarInput& input = *animator.m_AvatarInput;
        AvatarMemory& memory = *animator.m_AvatarMemory;
        AvatarWorkspace& workspace = *animator.m_AvatarWorkspace;
        AvatarOutput& output = *animator.m_AvatarOutput;
        EvaluateStateMachines(input, memory, workspace, animator.m_ControllerConstant, animator.m_AnimationSetBindings);
        ControllerEvaluationContext context;
        context.m_Avatar = animator.m_AvatarConstant;
        context.m_Controller = animator.m_ControllerConstant;
        context.m_Bindings = animator.m_AnimationSetBindings;
        context.m_ClipMemory = animator.m_ClipSetMemory;
        context.m_Defaults = animator.m_BindingConstant != nullptr ? animator.m_BindingConstant->defaults : nullptr;
        EvaluateLayers(context, input, output, memory, workspace);
        const AvatarConstant& avatar = *animator.m_AvatarConstant;
        const bool humanoid = AvatarConstantIsHumanoid(avatar);
        MotionOutput* motion = output.m_MotionOutput;
        if (motion == nullptr || (!humanoid && avatar.m_RootMotionBoneIndex == -1))
            return;
        if (humanoid)
        {
            motion->m_TargetX.t = motion->m_TargetX.t * Splat(humanScale);
            animator.MatchStep(humanScale);
            animator.m_CompleteMatch = false;
        }
        // A motion that is not finite (a NaN match target or feet pivot a script set) moves
        // nothing this frame: the root it gives is written to the game object's Transform and read
        // back every frame, so NaN would stay there for good.
        if (!XformIsFinite(motion->m_DX))
            motion->m_DX = xform();
        float4 localDelta = memory.m_AvatarX.s * motion->m_DX.t;
        if (humanoid)
            localDelta = Splat(humanScale) * localDelta;
        const float4 rootRotation = Normalize4(memory.m_AvatarX.q);
        animator.m_DeltaPosition = ToVector3(QuatMulVec(rootRotation, localDelta));
        animator.m_DeltaRotation = ToQuaternion(Normalize4(motion->m_DX.q));
        UpdateAvatarX(avatar, input, memory, output, workspace);
        if (humanoid)
        {
            const xform& root = memory.m_AvatarX;
            animator.m_TargetPosition = ToVector3(root.t + QuatMulVec(root.q, root.s * motion->m_TargetX.t));
            animator.m_TargetRotation = ToQuaternion(Normalize4(QuatMul(root.q, motion->m_TargetX.q)));
            animator.m_PivotPosition = ToVector3(root.t + QuatMulVec(root.q, root.s * memory.m_Pivot));
        }
    }

    // True when events ran (scripts may have run). The steps are taken before any event runs: a
    // handler may evaluate the animator again, which writes new steps over them.
    static bool FireAnimationEvents(Animator& animator)
    {
        const AnimationSetBindings* bindings = animator.m_AnimationSetBindings;
        if (!animator.m_FireEvents || bindings == nullptr || bindings->clipSet == nullptr)
            return false;
        const ControllerClipSet& set = *bindings->clipSet;
        const ControllerWorkspace& workspace = *animator.m_AvatarWorkspace->m_ControllerWorkspace;
        struct Step
        {
            std::int32_t clip;
            float from, to;
        };
        std::vector<Step> steps;
        const std::uint32_t count = std::min(workspace.m_ClipEvaluationCount, workspace.m_ClipEvaluationCapacity);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const ClipEvaluation& evaluation = workspace.m_ClipEvaluations[i];
            if (evaluation.m_ClipIndex < 0 || std::uint32_t(evaluation.m_ClipIndex) >= set.clipCount ||
                evaluation.m_PreviousTime == evaluation.m_Time)
                continue;
            const std::int32_t clip = set.clips[evaluation.m_ClipIndex].clipInstanceID;
            Object* object = InstanceIDToObject(clip);
            if (object == nullptr || !object->IsDerivedFromClass(ClassID::AnimationClip) ||
                !static_cast<AnimationClip*>(object)->HasEvents())
                continue;
            if (evaluation.m_Reverse)
                steps.push_back({clip, evaluation.m_Time, evaluation.m_PreviousTime});
            else
                steps.push_back({clip, evaluation.m_PreviousTime, evaluation.m_Time});
        }
        const std::uint32_t boundSerial = animator.m_BindSerial;
        const std::int32_t id = animator.GetInstanceID();
        for (std::size_t i = 0; i < steps.size(); ++i)
        {
            // An event callback may have destroyed or unbound (or rebound) the animator. A new
            // binding is told by its serial: its memory may take the old one's address.
            if (i > 0 && (InstanceIDToObject(id) != &animator || !animator.IsBound() ||
                          animator.m_BindSerial != boundSerial))
                return true;
            Object* object = InstanceIDToObject(steps[i].clip);
            if (object != nullptr && object->IsDerivedFromClass(ClassID::AnimationClip))
                static_cast<AnimationClip*>(object)->FireEvents(steps[i].from, steps[i].to, animator);
        }
        return !steps.empty();
    }

    // The root's own animated channels, when the controller's curves move it; true when it wrote
    // them (their change notifications reach other components).
    static bool WriteRootCurves(Animator& animator, Transform& transform)
    {
        const AnimatorBindingConstant* binding = animator.m_BindingConstant;
        if (binding == nullptr || animator.m_AvatarOutput->m_Values == nullptr || !HasRootTransformChannels(*binding))
            return false;
        SetRootTransformChannels(*binding, *animator.m_AvatarOutput->m_Values, transform);
        return true;
    }

    static void ApplyBuiltinRootMotion(Animator& animator, Transform& transform)
    {
        AnimatorMoveBuiltinData record;
        record.deltaPosition = animator.m_DeltaPosition;
        record.rotation = animator.GetRootRotation();
        record.gravityWeight = animator.GetGravityWeight();
        MessageData data = MessageData::FromPointer(&record, kMessageParameterAnimatorMove);
        const std::int32_t id = animator.GetInstanceID();
        animator.SendMessageToGameObject(kOnAnimatorMoveBuiltin, data);
        if (!record.handled && InstanceIDToObject(id) == &animator && animator.IsBound() &&
            OwnTransform(animator) == &transform)
            transform.SetPositionAndRotation(animator.GetRootPosition(), record.rotation);
    }

    // True when it sent a message or moved the transform (with its notifications).
    static bool ApplyRootMotion(Animator& animator)
    {
        Transform* transform = OwnTransform(animator);
        Morvo::GameObject* gameObject = animator.GetGameObject();
        if (transform == nullptr || gameObject == nullptr)
            return false;
        const bool hasRootMotion = AvatarConstantIsHumanoid(*animator.m_AvatarConstant) ||
                                   animator.m_AvatarConstant->m_RootMotionBoneIndex != -1;
        const bool playback = animator.m_RecorderMode == Animator::kRecorderPlayback ||
                              (animator.m_RecorderMode == Animator::kRecorderRecording && animator.m_Speed < 0.0f);
        if (playback)
        {
            if (!animator.m_ApplyRootMotion || !hasRootMotion)
                return WriteRootCurves(animator, *transform);
            transform->SetPositionAndRotation(animator.GetRootPosition(), animator.GetRootRotation());
            return true;
        }
        const std::int32_t id = animator.GetInstanceID();
        bool calledOut = true;
        if ((gameObject->GetMessageInterest() & Morvo::kInterestAnimatorMove) != 0)
        {
            MessageData data;
            animator.SendMessageToGameObject(kOnAnimatorMove, data);
        }
        else if (animator.m_ApplyRootMotion && hasRootMotion)
        {
            ApplyBuiltinRootMotion(animator, *transform);
        }
        else
        {
            calledOut = WriteRootCurves(animator, *transform);
        }
        // A script may have destroyed or unbound the animator.
        if (calledOut && (InstanceIDToObject(id) != &animator || !animator.IsBound()))
            return true;
        transform = OwnTransform(animator);
        if (transform == nullptr)
            return calledOut;
        const Vector3f position = transform->GetPosition();
        animator.m_AvatarMemory->m_AvatarX.t = ToFloat4(position, 0.0f);
        animator.m_AvatarMemory->m_AvatarX.q = ToFloat4(transform->GetRotation());
        return calledOut;
    }

    // Optimized hierarchies keep the pose: the rest pose with the human bones (humanoids) or the
    // root (others) and the animated nodes' values, made global.
    static void WriteOptimizedPose(Animator& animator)
    {
        const AvatarConstant& avatar = *animator.m_AvatarConstant;
        const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
        SkeletonPose* result = animator.m_AvatarOutput->m_SkeletonPose;
        const SkeletonPose* rest =
            !avatar.m_DefaultPose.IsNull() ? avatar.m_DefaultPose.Get() : avatar.m_AvatarSkeletonPose.Get();
        if (skeleton == nullptr || result == nullptr || rest == nullptr || result->m_Count != skeleton->m_Count ||
            rest->m_Count < result->m_Count || result->m_Count == 0)
            return;
        const std::uint32_t count = result->m_Count;
        std::vector<xform> local(rest->m_X.Get(), rest->m_X.Get() + count);
        if (AvatarConstantIsHumanoid(avatar))
        {
            for (std::uint32_t h = 0; h < avatar.m_HumanSkeletonIndexCount; ++h)
            {
                const std::int32_t node = avatar.m_HumanSkeletonIndexArray.Get()[h];
                if (node >= 0 && std::uint32_t(node) < count)
                    local[std::size_t(node)] = result->m_X.Get()[node];
            }
        }
        const BindingDefaults* defaults = animator.m_BindingConstant->defaults;
        const ValueArray& values = *animator.m_AvatarOutput->m_Values;
        if (defaults != nullptr && defaults->skeletonValueIndices != nullptr)
        {
            const BlobArray<float4>* lanes[3] = {&values.m_PositionValues, &values.m_QuaternionValues,
                                                 &values.m_ScaleValues};
            for (std::uint32_t node = 0; node < count && node < defaults->skeletonNodeCount; ++node)
            {
                float4* targets[3] = {&local[node].t, &local[node].q, &local[node].s};
                for (int kind = 0; kind < 3; ++kind)
                {
                    const std::int32_t index = defaults->skeletonValueIndices[node * 3 + std::uint32_t(kind)];
                    if (index >= 0 && std::uint32_t(index) < lanes[kind]->size())
                        *targets[kind] = kind == 1 ? Normalize4((*lanes[kind])[std::uint32_t(index)])
                                                   : (*lanes[kind])[std::uint32_t(index)];
                }
            }
        }
        if (!AvatarConstantIsHumanoid(avatar))
            local[0] = animator.m_AvatarMemory->m_AvatarX;
        SkeletonPose localPose;
        localPose.m_Count = count;
        localPose.m_X.Set(local.data());
        SkeletonPoseComputeGlobal(*skeleton, localPose, *result);
        animator.m_AvatarMemory->m_SkeletonPoseOutputReady = true;
    }

    // The pose into the bound transforms, silently (the write job).
    static void WriteOutput(Animator& animator, const Transform* avatarRoot)
    {
        const AvatarOutput& output = *animator.m_AvatarOutput;
        if (animator.m_BindingConstant == nullptr || output.m_Values == nullptr)
            return;
        if (!animator.m_HasTransformHierarchy)
        {
            WriteOptimizedPose(animator);
            return;
        }
        if (AvatarConstantIsHumanoid(*animator.m_AvatarConstant) && output.m_SkeletonPose != nullptr &&
            animator.m_TransformBindings != nullptr)
            SetSkeletonLocalPose(*animator.m_TransformBindings, *output.m_SkeletonPose);
        SetTransformValues(*animator.m_BindingConstant, *output.m_Values, avatarRoot);
    }

    // The change notifications of what the write moved (main thread); true when it sent any.
    static bool SendTransformChanges(Animator& animator, Transform* root)
    {
        if (root == nullptr || animator.m_BindingConstant == nullptr)
            return false;
        const BoundWalk walk{&animator, animator.GetInstanceID(), animator.m_BindingConstant};
        const BoundValuesCheck check{&BindingHolds, &walk};
        if (animator.m_HasTransformHierarchy)
        {
            SendAnimatedTransformChanges(*root, *animator.m_BindingConstant, animator.m_TransformBindings, true, check);
            return true;
        }
        const SkeletonPose* pose = animator.GetSkeletonPoseOutput();
        if (pose == nullptr || animator.m_TransformBindings == nullptr)
            return false;
        SetExposedTransformsWorldPose(*animator.m_TransformBindings, *pose, check);
        return true;
    }

    // An animator and the binding a step walks; the binding holds while the animator lives and
    // keeps it (a script the step reached may destroy or rebind the animator).
    struct BoundWalk
    {
        const Animator* animator;
        std::int32_t id;
        const AnimatorBindingConstant* binding;
    };
    static bool BindingHolds(const void* context)
    {
        const BoundWalk& walk = *static_cast<const BoundWalk*>(context);
        return InstanceIDToObject(walk.id) == walk.animator && walk.animator->IsBound() &&
               walk.animator->m_BindingConstant == walk.binding;
    }

    // True when it wrote any property (enabling, activating and awakening run scripts).
    static bool WriteProperties(Animator& animator)
    {
        const AnimatorBindingConstant* binding = animator.m_BindingConstant;
        const ValueArray* values = animator.m_AvatarOutput->m_Values;
        if (binding == nullptr || values == nullptr)
            return false;
        const int floats = int(std::min(binding->floatCount, values->m_FloatValues.size()));
        const BoundWalk write{&animator, animator.GetInstanceID(), binding};
        if (floats > 0)
        {
            // A script that a switched object or an awakening runs may destroy or rebind the
            // animator, and with it the records and values the rest of the write reads.
            SetGenericFloatValues(binding->floats, floats, values->m_FloatValues.begin(),
                                  BoundValuesCheck{&BindingHolds, &write});
            if (!BindingHolds(&write))
                return true;
        }
        const int pptrs = int(std::min(binding->pptrCount, values->m_IntValues.size()));
        if (pptrs > 0)
            SetGenericPPtrValues(binding->pptrs, pptrs, values->m_IntValues.begin());
        return floats > 0 || pptrs > 0;
    }

    // The human pose onto the human skeleton (feet stabilised when asked).
    static void HumanPosePass(Animator& animator)
    {
        HumanPoseToSkeletonPass(*animator.m_AvatarConstant, *animator.m_AvatarInput, *animator.m_AvatarOutput,
                                *animator.m_AvatarMemory, *animator.m_AvatarWorkspace, animator.m_ControllerConstant);
    }

    // The goals and look-at solved, and the human skeleton carried over to the avatar skeleton.
    static void IKPass(Animator& animator)
    {
        if (!animator.m_AvatarWorkspace->m_ControllerWorkspace->m_IKPass)
            return;
        ApplyIKGoals(*animator.m_AvatarConstant, *animator.m_AvatarInput, *animator.m_AvatarOutput,
                     *animator.m_AvatarMemory, *animator.m_AvatarWorkspace, animator.m_ControllerConstant);
        RetargetToAvatarSkeleton(*animator.m_AvatarConstant, *animator.m_AvatarInput, *animator.m_AvatarOutput,
                                 *animator.m_AvatarMemory, *animator.m_AvatarWorkspace);
    }

    static void Record(Animator& animator, float d)
    {
        if (animator.m_RecorderMode == Animator::kRecorderRecording && animator.m_Speed >= 0.0f)
            animator.m_Recorder.RecordFrame(d * animator.m_Speed, *animator.m_AvatarMemory);
    }

    static bool WantsIK(Animator& animator, int layer)
    {
        const ControllerConstant* controller = animator.m_ControllerConstant;
        if (controller == nullptr || layer >= int(controller->m_LayerArray.size()))
            return false;
        const LayerConstant* constant = controller->m_LayerArray[std::size_t(layer)].Get();
        return constant != nullptr && constant->m_IKPass;
    }

    // The job entries of the four groups.
    static std::uint32_t EvaluateJob(void* data)
    {
        const AnimatorJob& job = *static_cast<const AnimatorJob*>(data);
        EvaluateFirstHalf(*job.animator, job.humanScale);
        return 0;
    }
    static std::uint32_t HumanPoseJob(void* data)
    {
        HumanPosePass(*static_cast<const AnimatorJob*>(data)->animator);
        return 0;
    }
    static std::uint32_t IKJob(void* data)
    {
        IKPass(*static_cast<const AnimatorJob*>(data)->animator);
        return 0;
    }
    static std::uint32_t WriteJob(void* data)
    {
        const AnimatorJob& job = *static_cast<const AnimatorJob*>(data);
        WriteOutput(*job.animator, job.avatarRoot);
        return 0;
    }

    // Every Transform the write step may store into (a superset: the avatar root is counted too).
    template <typename Visit>
    static void VisitWriteTargets(const Animator& animator, Visit&& visit)
    {
        const AnimatorBindingConstant* binding = animator.m_BindingConstant;
        if (!animator.m_HasTransformHierarchy || binding == nullptr)
            return;
        for (std::uint32_t i = 0; i < binding->transformCount; ++i)
            if (binding->transforms[i].target != nullptr)
                visit(binding->transforms[i].target);
        const AvatarTransformBindings* bindings = animator.m_TransformBindings;
        if (bindings == nullptr || !AvatarConstantIsHumanoid(*animator.m_AvatarConstant))
            return;
        for (std::uint32_t node = 1; node < bindings->nodeCount; ++node)
            if (bindings->nodeTransforms[node] != nullptr)
                visit(bindings->nodeTransforms[node]);
    }

    // The transform values the animator samples and writes (what its evaluation and write cost).
    static std::uint32_t BoundTransformCount(const Animator& animator)
    {
        return animator.m_BindingConstant != nullptr ? animator.m_BindingConstant->transformCount : 0;
    }
    static std::uint32_t BindSerial(const Animator& animator) { return animator.m_BindSerial; }
    static std::uint32_t EvaluatedBindSerial(const Animator& animator) { return animator.m_EvaluatedBindSerial; }
    static void MarkEvaluated(Animator& animator) { animator.m_EvaluatedBindSerial = animator.m_BindSerial; }
};

namespace
{
JobScheduler* g_ChosenScheduler = nullptr;
bool g_SchedulerChosen = false;
float g_MinimumJobWork = kAnimatorMinimumJobWork;
AnimatorJobCounters g_Counters;

JobScheduler* UpdateScheduler()
{
    return g_SchedulerChosen ? g_ChosenScheduler : GetJobScheduler();
}

// One group of the jobs, waited for; on the calling thread, in order, when there is one job, less
// work than the least handed over, no scheduler or no free group.
void RunGroup(std::vector<AnimatorJob>& jobs, JobFunction entry)
{
    JobScheduler* scheduler = UpdateScheduler();
    float work = 0.0f;
    for (const AnimatorJob& job : jobs)
        work += job.cost;
    const bool worthIt = jobs.size() > 1 && work >= g_MinimumJobWork;
    const int group = worthIt && scheduler != nullptr ? scheduler->OpenGroup(int(jobs.size())) : -1;
    if (group < 0)
    {
        for (AnimatorJob& job : jobs)
            entry(&job);
        return;
    }
    ++g_Counters.groups;
    g_Counters.jobs += int(jobs.size());
    for (AnimatorJob& job : jobs)
        if (!scheduler->AddJob(group, entry, &job))
            entry(&job);
    scheduler->WaitGroup(group);
}

// Which animators of the batch share a write target with another one (a nested animator whose
// clips reach into a child animator's hierarchy, say). Targets change only when an animator binds,
// so the answer is kept while the batch and its binds stay the same (one entry per update list).
class SharedWriteTargets
{
public:
    const std::vector<std::uint8_t>& Find(const std::vector<Animator*>& batch)
    {
        // One animator shares with nobody, and must not push the update lists' entries out.
        if (batch.size() < 2)
        {
            m_Alone.assign(batch.size(), 0);
            return m_Alone;
        }
        m_Key.clear();
        for (Animator* animator : batch)
            m_Key.emplace_back(animator->GetInstanceID(), AnimatorFrame::BindSerial(*animator));
        for (Entry& entry : m_Entries)
            if (entry.key == m_Key)
                return entry.shared;
        Entry& entry = m_Entries[m_Next];
        m_Next = (m_Next + 1) % 2;
        entry.key = m_Key;
        entry.shared.assign(batch.size(), 0);
        std::unordered_map<const void*, std::size_t> owners;
        for (std::size_t i = 0; i < batch.size(); ++i)
        {
            AnimatorFrame::VisitWriteTargets(*batch[i], [&](const void* target) {
                const auto placed = owners.emplace(target, i);
                if (!placed.second && placed.first->second != i)
                    entry.shared[i] = entry.shared[placed.first->second] = 1;
            });
        }
        return entry.shared;
    }

private:
    struct Entry
    {
        std::vector<std::pair<std::int32_t, std::uint32_t>> key;
        std::vector<std::uint8_t> shared;
    };
    Entry m_Entries[2];
    int m_Next = 0;
    std::vector<std::pair<std::int32_t, std::uint32_t>> m_Key;
    std::vector<std::uint8_t> m_Alone;
};
SharedWriteTargets g_SharedWriteTargets;

// The write group: animators with targets of their own in parallel, then those sharing targets on
// this thread in batch order, so the last writer of a Transform is the one the ordered run has.
void RunWriteGroup(std::vector<AnimatorJob>& jobs, const std::vector<std::uint8_t>& shared)
{
    std::vector<AnimatorJob> ordered;
    std::vector<AnimatorJob> parallel;
    for (const AnimatorJob& job : jobs)
        (shared[job.index] != 0 ? ordered : parallel).push_back(job);
    RunGroup(parallel, &AnimatorFrame::WriteJob);
    for (AnimatorJob& job : ordered)
        AnimatorFrame::WriteJob(&job);
    g_Counters.orderedWrites += int(ordered.size());
}

// Scripts may destroy animators of the batch (they are found again by instance ID) or bind them
// again (a controller or avatar swapped): the new binding's state was never evaluated, so an
// animator whose bind serial changed takes no further step this frame. The second half runs in a
// later call than the first in the player loop, so it holds each animator to the serial of its
// last evaluation, not to the one it finds.
// Only code outside the update (scripts, messages, change notifications, property writes) destroys
// objects: every step that may have run such code says so (CalledOut), and an animator found alive
// since the last such step is not looked up again.
class BatchLiveness
{
public:
    enum Serials
    {
        kCurrent,
        kEvaluated
    };
    BatchLiveness(const std::vector<Animator*>& batch, const std::vector<std::int32_t>& ids, Serials serials)
        : m_Batch(batch), m_IDs(ids), m_FoundAt(batch.size(), kNeverFound)
    {
        if (serials == kCurrent)
        {
            Refresh();
            return;
        }
        for (Animator* animator : m_Batch)
            m_Serials.push_back(AnimatorFrame::EvaluatedBindSerial(*animator));
    }
    // Takes the serials as they are now (after steps that bind on purpose).
    void Refresh()
    {
        m_Serials.clear();
        for (Animator* animator : m_Batch)
            m_Serials.push_back(AnimatorFrame::BindSerial(*animator));
    }
    // A step may have run code outside the update.
    void CalledOut() { ++m_CallOuts; }
    void CalledOutIf(bool calledOut) { m_CallOuts += calledOut ? 1 : 0; }
    bool operator()(std::size_t i)
    {
        if (m_FoundAt[i] != m_CallOuts)
        {
            if (InstanceIDToObject(m_IDs[i]) != m_Batch[i])
                return false;
            m_FoundAt[i] = m_CallOuts;
        }
        return m_Batch[i]->IsBound() && AnimatorFrame::BindSerial(*m_Batch[i]) == m_Serials[i];
    }
    // The avatar root of animator i (alive): a walk of its hierarchy, so taken again only after
    // code outside the update ran (which may have renamed or moved the transforms).
    Transform* AvatarRoot(std::size_t i)
    {
        if (m_Roots.empty())
            m_Roots.assign(m_Batch.size(), {nullptr, kNeverFound});
        if (m_Roots[i].second != m_CallOuts)
            m_Roots[i] = {m_Batch[i]->GetAvatarRoot(), m_CallOuts};
        return m_Roots[i].first;
    }

private:
    static constexpr std::uint64_t kNeverFound = ~std::uint64_t(0);
    const std::vector<Animator*>& m_Batch;
    const std::vector<std::int32_t>& m_IDs;
    std::vector<std::uint32_t> m_Serials;
    // The call-out count when each animator was last found by its instance ID.
    std::vector<std::uint64_t> m_FoundAt;
    // Each animator's avatar root with the call-out count when it was found.
    std::vector<std::pair<Transform*, std::uint64_t>> m_Roots;
    std::uint64_t m_CallOuts = 0;
};

void RunFirstHalf(const std::vector<Animator*>& batch, const std::vector<std::int32_t>& ids, float deltaTime,
                  float unscaledDeltaTime)
{
    BatchLiveness alive(batch, ids, BatchLiveness::kCurrent);
    for (std::size_t i = 0; i < batch.size(); ++i)
        AnimatorFrame::PrepareFrame(*batch[i], FrameDelta(*batch[i], deltaTime, unscaledDeltaTime));
    alive.Refresh();
    // A playback that found no room for its frame leaves the animator unbound.
    std::vector<AnimatorJob> jobs;
    for (std::size_t i = 0; i < batch.size(); ++i)
    {
        if (!batch[i]->IsBound())
            continue;
        AnimatorFrame::MarkEvaluated(*batch[i]);
        AnimatorJob job;
        job.animator = batch[i];
        job.index = i;
        job.humanScale = batch[i]->GetHumanScale();
        job.cost = AnimatorJobCost(AnimatorStep::kEvaluate, IsHumanoid(*batch[i]),
                                   AnimatorFrame::BoundTransformCount(*batch[i]));
        jobs.push_back(job);
    }
    RunGroup(jobs, &AnimatorFrame::EvaluateJob);
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (alive(i))
            alive.CalledOutIf(AnimatorFrame::FireAnimationEvents(*batch[i]));
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (alive(i))
            alive.CalledOutIf(AnimatorFrame::ApplyRootMotion(*batch[i]));
}

void RunSecondHalf(const std::vector<Animator*>& batch, const std::vector<std::int32_t>& ids, float deltaTime,
                   float unscaledDeltaTime)
{
    BatchLiveness alive(batch, ids, BatchLiveness::kEvaluated);
    int maxLayers = 0;
    std::vector<std::size_t> humans;
    std::vector<std::size_t> everyone;
    std::vector<std::uint8_t> pending(batch.size(), 1);
    std::vector<std::uint8_t> humanoid(batch.size(), 0);
    for (std::size_t i = 0; i < batch.size(); ++i)
    {
        everyone.push_back(i);
        maxLayers = std::max(maxLayers, batch[i]->GetLayerCount());
        batch[i]->GetAvatarWorkspace()->m_ControllerWorkspace->m_IKPass = false;
        if (IsHumanoid(*batch[i]))
        {
            humans.push_back(i);
            humanoid[i] = 1;
            batch[i]->GetAvatarWorkspace()->m_ControllerWorkspace->m_IKPass = true;
        }
    }
    // A copy: a script may update another animator from OnAnimatorIK.
    const std::vector<std::uint8_t> shared = g_SharedWriteTargets.Find(batch);
    std::vector<AnimatorJob> jobs;
    // The jobs of the animators (of those given) still alive; writes only for pending ones, whose
    // flags are cleared here rather than by the jobs: neighbouring flags share a cache line.
    auto gather = [&](const std::vector<std::size_t>& which, AnimatorStep step) -> std::vector<AnimatorJob>& {
        const bool writes = step == AnimatorStep::kWrite;
        jobs.clear();
        for (std::size_t i : which)
        {
            if (!alive(i) || (writes && pending[i] == 0))
                continue;
            AnimatorJob job;
            job.animator = batch[i];
            job.index = i;
            // An IK job without a pass has nothing to do.
            if (step != AnimatorStep::kIK || batch[i]->GetAvatarWorkspace()->m_ControllerWorkspace->m_IKPass)
                job.cost = AnimatorJobCost(step, humanoid[i] != 0, AnimatorFrame::BoundTransformCount(*batch[i]));
            if (writes)
            {
                pending[i] = 0;
                job.avatarRoot = alive.AvatarRoot(i);
            }
            jobs.push_back(job);
        }
        return jobs;
    };
    auto solveAndWriteHumans = [&] {
        RunGroup(gather(humans, AnimatorStep::kIK), &AnimatorFrame::IKJob);
        RunWriteGroup(gather(humans, AnimatorStep::kWrite), shared);
    };
    RunGroup(gather(humans, AnimatorStep::kHumanPose), &AnimatorFrame::HumanPoseJob);
    solveAndWriteHumans();
    for (int layer = 0; layer < maxLayers; ++layer)
    {
        for (std::size_t i : humans)
        {
            if (!alive(i))
                continue;
            Animator& animator = *batch[i];
            const bool hasPass = layer < animator.GetLayerCount() && AnimatorFrame::WantsIK(animator, layer);
            Morvo::GameObject* gameObject = animator.GetGameObject();
            if (hasPass && gameObject != nullptr &&
                (gameObject->GetMessageInterest() & Morvo::kInterestAnimatorIK) != 0)
            {
                MessageData data = MessageData::FromInt(layer);
                animator.SendMessageToGameObject(kOnAnimatorIK, data);
                alive.CalledOut();
            }
            if (alive(i))
            {
                animator.GetAvatarWorkspace()->m_ControllerWorkspace->m_IKPass = hasPass;
                pending[i] = hasPass ? 1 : 0;
            }
        }
        solveAndWriteHumans();
    }
    RunWriteGroup(gather(everyone, AnimatorStep::kWrite), shared);
    for (std::size_t i = 0; i < batch.size(); ++i)
    {
        if (!alive(i))
            continue;
        Animator& animator = *batch[i];
        Morvo::GameObject* gameObject = animator.GetGameObject();
        if (gameObject == nullptr || !gameObject->IsActive())
            continue;
        // Notifications and property writes call out: each step re-checks its animator.
        alive.CalledOutIf(AnimatorFrame::SendTransformChanges(animator, alive.AvatarRoot(i)));
        if (alive(i))
            alive.CalledOutIf(AnimatorFrame::WriteProperties(animator));
        if (alive(i))
            AnimatorFrame::Record(animator, FrameDelta(animator, deltaTime, unscaledDeltaTime));
        if (alive(i))
            animator.GetAvatarMemory()->m_FirstEval = deltaTime == 0.0f;
    }
}

// The bound animators of the batch (binding the others), in order; with visibleOnly the culled are
// left out.
void Collect(Animator* const* animators, int count, bool visibleOnly, std::vector<Animator*>& batch,
             std::vector<std::int32_t>& ids)
{
    batch.clear();
    ids.clear();
    for (int i = 0; i < count; ++i)
    {
        Animator* animator = animators[i];
        if (animator == nullptr || !animator->EnsureBound() || (visibleOnly && !animator->IsVisible()))
            continue;
        batch.push_back(animator);
        ids.push_back(animator->GetInstanceID());
    }
}
} // namespace

void UpdateAnimators(Animator* const* animators, int count, float deltaTime, bool runFirstHalf, bool runSecondHalf,
                     float unscaledDeltaTime)
{
    // A copy: scripts called from the update may add or remove animators of the lists.
    const std::vector<Animator*> given(animators, animators + std::max(count, 0));
    std::vector<std::int32_t> givenIDs;
    for (Animator* animator : given)
        givenIDs.push_back(animator != nullptr ? animator->GetInstanceID() : 0);
    std::vector<Animator*> live;
    auto gather = [&] {
        live.clear();
        for (std::size_t i = 0; i < given.size(); ++i)
            if (given[i] != nullptr && InstanceIDToObject(givenIDs[i]) == given[i])
                live.push_back(given[i]);
    };
    std::vector<Animator*> batch;
    std::vector<std::int32_t> ids;
    if (runFirstHalf)
    {
        gather();
        Collect(live.data(), int(live.size()), false, batch, ids);
        if (!batch.empty())
            RunFirstHalf(batch, ids, deltaTime, unscaledDeltaTime);
    }
    if (runSecondHalf)
    {
        gather();
        Collect(live.data(), int(live.size()), true, batch, ids);
        if (!batch.empty())
            RunSecondHalf(batch, ids, deltaTime, unscaledDeltaTime);
    }
}

float AnimatorJobCost(AnimatorStep step, bool humanoid, std::uint32_t boundTransforms)
{
    // Fitted to the benchmarks' rigs: chains of 24 and 96 animated bones (evaluating 2 and 5.5,
    // writing 0.45 and 2.6 microseconds), and a humanoid's required bones with IK layers.
    const float transforms = float(boundTransforms);
    switch (step)
    {
    case AnimatorStep::kEvaluate:
        return (humanoid ? 5.0f : 0.8f) + 0.05f * transforms;
    case AnimatorStep::kHumanPose:
        return humanoid ? 16.0f : 0.0f;
    case AnimatorStep::kIK:
        return humanoid ? 11.0f : 0.0f;
    case AnimatorStep::kWrite:
        return 0.1f + 0.03f * transforms;
    }
    return 0.0f;
}

void SetAnimatorJobScheduler(JobScheduler* scheduler, float minimumWork)
{
    g_ChosenScheduler = scheduler;
    g_SchedulerChosen = true;
    g_MinimumJobWork = minimumWork;
}

void UseProcessAnimatorJobScheduler()
{
    g_ChosenScheduler = nullptr;
    g_SchedulerChosen = false;
    g_MinimumJobWork = kAnimatorMinimumJobWork;
}

AnimatorJobCounters GetAnimatorJobCounters()
{
    return g_Counters;
}

void Animator::Update(float deltaTime)
{
    Animator* self = this;
    UpdateAnimators(&self, 1, deltaTime, true, true, 0.0f);
}

namespace
{
void UpdateFixedList(bool firstHalf)
{
    TimeManager* time = TimeManager::Get();
    const std::vector<Animator*>& list = GetAnimatorPhysicsList();
    if (time == nullptr || list.empty() || time->GetFixedDeltaTime() == 0.0f)
        return;
    const std::vector<Animator*> copy = list;
    UpdateAnimators(copy.data(), int(copy.size()), time->GetFixedDeltaTime(), firstHalf, !firstHalf, 0.0f);
}

void UpdateNormalList(bool firstHalf)
{
    TimeManager* time = TimeManager::Get();
    const std::vector<Animator*>& list = GetAnimatorNormalList();
    if (time == nullptr || list.empty())
        return;
    const float deltaTime = time->GetDeltaTime();
    const float unscaled = time->GetUnscaledDeltaTime();
    if (!(deltaTime > 0.0f || (std::fabs(time->GetTimeScale()) <= 1e-6f && unscaled > 0.0f)))
        return;
    const std::vector<Animator*> copy = list;
    UpdateAnimators(copy.data(), int(copy.size()), deltaTime, firstHalf, !firstHalf, unscaled);
}

void FixedBeforePhysics()
{
    UpdateFixedList(true);
}
void FixedAfterPhysics()
{
    UpdateFixedList(false);
}
void FrameAfterScripts()
{
    UpdateNormalList(true);
}
void FrameAfterLegacy()
{
    UpdateNormalList(false);
}
} // namespace

void InstallAnimatorPlayerLoopHooks()
{
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.animatorFixedUpdate = &FixedBeforePhysics;
    hooks.animatorFixedUpdateAfterPhysics = &FixedAfterPhysics;
    hooks.animatorUpdate = &FrameAfterScripts;
    hooks.animatorUpdateAfterLegacy = &FrameAfterLegacy;
}

void RemoveAnimatorPlayerLoopHooks()
{
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    if (hooks.animatorFixedUpdate == &FixedBeforePhysics)
        hooks.animatorFixedUpdate = nullptr;
    if (hooks.animatorFixedUpdateAfterPhysics == &FixedAfterPhysics)
        hooks.animatorFixedUpdateAfterPhysics = nullptr;
    if (hooks.animatorUpdate == &FrameAfterScripts)
        hooks.animatorUpdate = nullptr;
    if (hooks.animatorUpdateAfterLegacy == &FrameAfterLegacy)
        hooks.animatorUpdateAfterLegacy = nullptr;
}
