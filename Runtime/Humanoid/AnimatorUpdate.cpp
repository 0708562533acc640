// The animators' frame driver: the four player-loop cells, and the batch update in two halves. The
// first half advances time, steps the state machines, computes root motion, fires clip events and
// moves the game object; the second half, for visible animators, runs the IK passes and writes the
// animated properties. Scripts run from messages and events may unbind any animator of the batch,
// so every step after a call-out checks that its animator is still bound.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimatorValueBindings.h"
#include "Runtime/Humanoid/AnimatedTransformWriters.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/AvatarEvaluation.h"
#include "Runtime/Humanoid/ControllerEvaluation.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageParameters.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"

#include <algorithm>
#include <cmath>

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
        {
            animator.m_AvatarInput->m_DeltaTime = animator.m_Speed * d;
        }
        if (animator.m_RecorderMode == Animator::kRecorderPlayback || reversedRecording)
        {
            animator.m_AvatarInput->m_DeltaTime = animator.m_PlaybackRemainder;
            animator.m_PlaybackRemainder = 0.0f;
        }
    }

    static void EvaluateFirstHalf(Animator& animator)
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
        float4 localDelta;
        if (humanoid)
        {
            const float humanScale = animator.GetHumanScale();
            motion->m_TargetX.t = motion->m_TargetX.t * Splat(humanScale);
            animator.MatchStep();
            animator.m_CompleteMatch = false;
            localDelta = Splat(humanScale) * (memory.m_AvatarX.s * motion->m_DX.t);
        }
        else
        {
            localDelta = memory.m_AvatarX.s * motion->m_DX.t;
        }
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

    static void FireAnimationEvents(Animator& animator)
    {
        if (!animator.m_FireEvents)
            return;
        RuntimeAnimatorController* controller = animator.GetRuntimeAnimatorController();
        if (controller == nullptr)
            return;
        const std::vector<PPtr<AnimationClip>> clips = controller->GetAnimationClips();
        const ControllerMemory* boundMemory = animator.GetControllerMemory();
        const std::int32_t id = animator.GetInstanceID();
        for (std::uint32_t i = 0;; ++i)
        {
            // An event callback may have destroyed or unbound (or rebound) the animator.
            if (InstanceIDToObject(id) != &animator || !animator.IsBound() ||
                animator.GetControllerMemory() != boundMemory)
                return;
            const ControllerWorkspace* workspace = animator.m_AvatarWorkspace->m_ControllerWorkspace;
            if (i >= std::min(workspace->m_ClipEvaluationCount, workspace->m_ClipEvaluationCapacity))
                return;
            const ClipEvaluation evaluation = workspace->m_ClipEvaluations[i];
            if (evaluation.m_ClipIndex < 0 || std::size_t(evaluation.m_ClipIndex) >= clips.size())
                continue;
            Object* object = InstanceIDToObject(clips[std::size_t(evaluation.m_ClipIndex)].GetInstanceID());
            if (object == nullptr || !object->IsDerivedFromClass(ClassID::AnimationClip))
                continue;
            auto* clip = static_cast<AnimationClip*>(object);
            if (!clip->HasEvents())
                continue;
            if (evaluation.m_Reverse)
                clip->FireEvents(evaluation.m_Time, evaluation.m_PreviousTime, animator);
            else
                clip->FireEvents(evaluation.m_PreviousTime, evaluation.m_Time, animator);
        }
    }

    // The root's own animated channels, when the controller's curves move it.
    static void WriteRootCurves(Animator& animator, Transform& transform)
    {
        const AnimatorBindingConstant* binding = animator.m_BindingConstant;
        if (binding != nullptr && animator.m_AvatarOutput->m_Values != nullptr && HasRootTransformChannels(*binding))
            SetRootTransformChannels(*binding, *animator.m_AvatarOutput->m_Values, transform);
    }

    static void ApplyBuiltinRootMotion(Animator& animator, Transform& transform)
    {
        RootMotionRecord record;
        record.deltaPosition = animator.m_DeltaPosition;
        record.targetRotation = animator.GetRootRotation();
        record.gravityWeight = animator.GetGravityWeight();
        MessageData data = MessageData::FromPointer(&record, kMessageParameterAnimatorMove);
        const std::int32_t id = animator.GetInstanceID();
        animator.SendMessageToGameObject(kOnAnimatorMoveBuiltin, data);
        if (!record.applied && InstanceIDToObject(id) == &animator && animator.IsBound() &&
            OwnTransform(animator) == &transform)
            transform.SetPositionAndRotation(animator.GetRootPosition(), record.targetRotation);
    }

    static void ApplyRootMotion(Animator& animator)
    {
        Transform* transform = OwnTransform(animator);
        Morvo::GameObject* gameObject = animator.GetGameObject();
        if (transform == nullptr || gameObject == nullptr)
            return;
        const bool hasRootMotion = AvatarConstantIsHumanoid(*animator.m_AvatarConstant) ||
                                   animator.m_AvatarConstant->m_RootMotionBoneIndex != -1;
        const bool playback = animator.m_RecorderMode == Animator::kRecorderPlayback ||
                              (animator.m_RecorderMode == Animator::kRecorderRecording && animator.m_Speed < 0.0f);
        if (playback)
        {
            if (animator.m_ApplyRootMotion && hasRootMotion)
                transform->SetPositionAndRotation(animator.GetRootPosition(), animator.GetRootRotation());
            else
                WriteRootCurves(animator, *transform);
            return;
        }
        const std::int32_t id = animator.GetInstanceID();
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
            WriteRootCurves(animator, *transform);
        }
        // A script may have destroyed or unbound the animator.
        if (InstanceIDToObject(id) != &animator || !animator.IsBound())
            return;
        transform = OwnTransform(animator);
        if (transform == nullptr)
            return;
        const Vector3f position = transform->GetPosition();
        animator.m_AvatarMemory->m_AvatarX.t = ToFloat4(position, 0.0f);
        animator.m_AvatarMemory->m_AvatarX.q = ToFloat4(transform->GetRotation());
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

    // The pose into the bound transforms, silently (the write job); clears the pending write.
    static void WriteOutput(Animator& animator, std::uint8_t& pending)
    {
        if (pending == 0)
            return;
        pending = 0;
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
        SetTransformValues(*animator.m_BindingConstant, *output.m_Values, animator.GetAvatarRoot());
    }

    // The change notifications of what the write moved (main thread).
    static void SendTransformChanges(Animator& animator)
    {
        Transform* root = animator.GetAvatarRoot();
        if (root == nullptr || animator.m_BindingConstant == nullptr)
            return;
        if (animator.m_HasTransformHierarchy)
        {
            SendAnimatedTransformChanges(*root, *animator.m_BindingConstant, animator.m_TransformBindings, true);
            return;
        }
        const SkeletonPose* pose = animator.GetSkeletonPoseOutput();
        if (pose != nullptr && animator.m_TransformBindings != nullptr)
            SetExposedTransformsWorldPose(*animator.m_TransformBindings, *pose);
    }

    static void WriteProperties(Animator& animator)
    {
        const AnimatorBindingConstant* binding = animator.m_BindingConstant;
        const ValueArray* values = animator.m_AvatarOutput->m_Values;
        if (binding == nullptr || values == nullptr)
            return;
        const int floats = int(std::min(binding->floatCount, values->m_FloatValues.size()));
        const std::int32_t id = animator.GetInstanceID();
        SetGenericFloatValues(binding->floats, floats, values->m_FloatValues.begin());
        // Awakenings run scripts: re-check before the references.
        if (InstanceIDToObject(id) != &animator || !animator.IsBound() || animator.m_BindingConstant != binding)
            return;
        const int pptrs = int(std::min(binding->pptrCount, values->m_IntValues.size()));
        SetGenericPPtrValues(binding->pptrs, pptrs, values->m_IntValues.begin());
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
};

namespace
{
void RunFirstHalf(const std::vector<Animator*>& batch, const std::vector<std::int32_t>& ids, float deltaTime,
                  float unscaledDeltaTime)
{
    auto alive = [&](std::size_t i) {
        // Scripts may destroy animators of the batch: they are found again by instance ID.
        return InstanceIDToObject(ids[i]) == batch[i] && batch[i]->IsBound();
    };
    for (std::size_t i = 0; i < batch.size(); ++i)
        AnimatorFrame::PrepareFrame(*batch[i], FrameDelta(*batch[i], deltaTime, unscaledDeltaTime));
    // A playback that found no room for its frame leaves the animator unbound.
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (batch[i]->IsBound())
            AnimatorFrame::EvaluateFirstHalf(*batch[i]);
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (alive(i))
            AnimatorFrame::FireAnimationEvents(*batch[i]);
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (alive(i))
            AnimatorFrame::ApplyRootMotion(*batch[i]);
}

void RunSecondHalf(const std::vector<Animator*>& batch, const std::vector<std::int32_t>& ids, float deltaTime,
                   float unscaledDeltaTime)
{
    auto alive = [&](std::size_t i) { return InstanceIDToObject(ids[i]) == batch[i] && batch[i]->IsBound(); };
    int maxLayers = 0;
    std::vector<std::size_t> humans;
    std::vector<std::uint8_t> pending(batch.size(), 1);
    for (std::size_t i = 0; i < batch.size(); ++i)
    {
        maxLayers = std::max(maxLayers, batch[i]->GetLayerCount());
        batch[i]->GetAvatarWorkspace()->m_ControllerWorkspace->m_IKPass = false;
        const AvatarConstant* avatar = batch[i]->GetAvatarConstantInUse();
        if (avatar != nullptr && AvatarConstantIsHumanoid(*avatar))
        {
            humans.push_back(i);
            batch[i]->GetAvatarWorkspace()->m_ControllerWorkspace->m_IKPass = true;
        }
    }
    auto solveAndWriteHumans = [&] {
        for (std::size_t i : humans)
            if (alive(i))
                AnimatorFrame::IKPass(*batch[i]);
        for (std::size_t i : humans)
            if (alive(i))
                AnimatorFrame::WriteOutput(*batch[i], pending[i]);
    };
    for (std::size_t i : humans)
        AnimatorFrame::HumanPosePass(*batch[i]);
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
            }
            if (alive(i))
            {
                animator.GetAvatarWorkspace()->m_ControllerWorkspace->m_IKPass = hasPass;
                pending[i] = hasPass ? 1 : 0;
            }
        }
        solveAndWriteHumans();
    }
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (alive(i))
            AnimatorFrame::WriteOutput(*batch[i], pending[i]);
    for (std::size_t i = 0; i < batch.size(); ++i)
    {
        if (!alive(i))
            continue;
        Animator& animator = *batch[i];
        Morvo::GameObject* gameObject = animator.GetGameObject();
        if (gameObject == nullptr || !gameObject->IsActive())
            continue;
        // Notifications and property writes call out: each step re-checks its animator.
        AnimatorFrame::SendTransformChanges(animator);
        if (alive(i))
            AnimatorFrame::WriteProperties(animator);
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
