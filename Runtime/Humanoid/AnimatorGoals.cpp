// The bound animator's root, body, IK goals and look-at, the foot settings, bone transforms and
// target matching. Unbound animators and avatars that are not humanoid answer defaults and ignore
// writes.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <algorithm>
#include <cmath>

using namespace math;

namespace
{
// MatchStep and GetTargetRotation number the targets 0 to 5: 0 is the root itself, 1 the body
// (m_RootX of the pose), and 2 to 5 are goals 0 to 3, so a target's goal index is target - 2.
// Changing kGoalCount means changing kLastTarget and the offset table with it.
constexpr int kGoalCount = 4;
constexpr int kLastTarget = 5;

// One fixed turn per goal between the rotation stored in the pose and the one callers see. It is
// multiplied on the right when reading and its conjugate on the right when writing. The entries
// are rounded to six decimals, so products with them are normalized again.
const float4 kGoalAxisOffsets[kGoalCount] = {
    float4(0.5f, -0.5f, 0.5f, 0.5f),
    float4(0.5f, -0.5f, 0.5f, 0.5f),
    float4(0.707107f, 0.0f, 0.707107f, 0.0f),
    float4(0.0f, 0.707107f, 0.0f, 0.707107f),
};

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

// Reports an index outside 0 to 3 as an error against the animator. The goal accessors call it
// before their null tests, so a bad index is reported even on an unbound animator, and m_GoalArray
// is indexed only after it has passed.
bool GoalValid(int goal, const Animator& animator)
{
    if (goal >= 0 && goal < kGoalCount)
        return true;
    ReportLogEntry("Invalid Goal Index", 0, __FILE__, __LINE__, kLogModeError, animator.GetInstanceID());
    return false;
}

void TargetError(const Animator& animator)
{
    ReportLogEntry("Invalid Target Index", 0, __FILE__, __LINE__, kLogModeError, animator.GetInstanceID());
}
} // namespace

// The guard of the body accessors: on top of memory and an output pose it demands a humanoid
// avatar constant, so m_OutputPose can be dereferenced without a further test. The goal accessors
// test only the pose and the memory.
bool Animator::HumanoidMemory() const
{
    return m_AvatarMemory != nullptr && m_AvatarConstant != nullptr && AvatarConstantIsHumanoid(*m_AvatarConstant) &&
           m_AvatarOutput != nullptr && m_AvatarOutput->m_OutputPose != nullptr;
}

namespace
{
HumanPose* GoalPose(const AvatarOutput* output)
{
    return output != nullptr ? output->m_OutputPose : nullptr;
}
} // namespace

// Answers 0 when unbound, whereas a fresh AvatarMemory starts at 0.5.
float Animator::GetPivotWeight() const
{
    return m_AvatarMemory != nullptr ? m_AvatarMemory->m_PivotWeight : 0.0f;
}

// Targets 2 to 5 get the axis offset of their goal, so the result uses the same convention as
// GetGoalRotation; target 3, for instance, takes entry 1. The root, the body and a missing input
// (index -1) return m_TargetRotation as it is.
Quaternionf Animator::GetTargetRotation() const
{
    const int target = m_AvatarInput != nullptr ? m_AvatarInput->m_TargetIndex : -1;
    if (target >= 2 && target <= kLastTarget)
        return ToQuaternion(
            QuatMul(ToFloat4(m_TargetRotation), Normalize4(kGoalAxisOffsets[target - 2])));
    return m_TargetRotation;
}

float Animator::GetGravityWeight() const
{
    return m_AvatarOutput != nullptr && m_AvatarOutput->m_MotionOutput != nullptr
               ? m_AvatarOutput->m_MotionOutput->m_GravityWeight
               : 0.0f;
}

Vector3f Animator::GetRootPosition() const
{
    return m_AvatarMemory != nullptr ? ToVector3(m_AvatarMemory->m_AvatarX.t) : Vector3f(0.0f, 0.0f, 0.0f);
}

// Writes straight into the persistent avatar memory, which MatchStep reads as the root that the
// frame's motion starts from.
void Animator::SetRootPosition(const Vector3f& position)
{
    if (m_AvatarMemory != nullptr)
        m_AvatarMemory->m_AvatarX.t = ToFloat4(position, 0.0f);
}

// Normalizes on reading, because SetRootRotation stores the caller's quaternion unchanged.
Quaternionf Animator::GetRootRotation() const
{
    return m_AvatarMemory != nullptr ? ToQuaternion(Normalize4(m_AvatarMemory->m_AvatarX.q)) : Quaternionf::Identity();
}

void Animator::SetRootRotation(const Quaternionf& rotation)
{
    if (m_AvatarMemory != nullptr)
        m_AvatarMemory->m_AvatarX.q = ToFloat4(rotation);
}

Vector3f Animator::GetBodyPosition() const
{
    return HumanoidMemory() ? ToVector3(m_AvatarOutput->m_OutputPose->m_RootX.t) : Vector3f(0.0f, 0.0f, 0.0f);
}

void Animator::SetBodyPosition(const Vector3f& position)
{
    if (HumanoidMemory())
        m_AvatarOutput->m_OutputPose->m_RootX.t = ToFloat4(position, 0.0f);
}

Quaternionf Animator::GetBodyRotation() const
{
    return HumanoidMemory() ? ToQuaternion(Normalize4(m_AvatarOutput->m_OutputPose->m_RootX.q))
                            : Quaternionf::Identity();
}

// Stored as given; GetBodyRotation normalizes when reading.
void Animator::SetBodyRotation(const Quaternionf& rotation)
{
    if (HumanoidMemory())
        m_AvatarOutput->m_OutputPose->m_RootX.q = ToFloat4(rotation);
}

Vector3f Animator::GetGoalPosition(int goal) const
{
    HumanPose* pose = GoalPose(m_AvatarOutput);
    if (!GoalValid(goal, *this) || m_AvatarMemory == nullptr || pose == nullptr)
        return Vector3f(0.0f, 0.0f, 0.0f);
    return ToVector3(pose->m_GoalArray[goal].m_X.t);
}

void Animator::SetGoalPosition(int goal, const Vector3f& position)
{
    HumanPose* pose = GoalPose(m_AvatarOutput);
    if (GoalValid(goal, *this) && m_AvatarMemory != nullptr && pose != nullptr)
        pose->m_GoalArray[goal].m_X.t = ToFloat4(position, 0.0f);
}

// Stored rotation times the goal's offset. SetGoalRotation multiplies by the conjugate, so a
// rotation that was set reads back the same, up to normalization and rounding.
Quaternionf Animator::GetGoalRotation(int goal) const
{
    HumanPose* pose = GoalPose(m_AvatarOutput);
    if (!GoalValid(goal, *this) || m_AvatarMemory == nullptr || pose == nullptr)
        return Quaternionf::Identity();
    return ToQuaternion(Normalize4(QuatMul(pose->m_GoalArray[goal].m_X.q, kGoalAxisOffsets[goal])));
}

// Removes the axis offset before storing: for a unit offset the conjugate is the inverse, so
// (rotation * conj(offset)) * offset gives rotation again in GetGoalRotation. The two must keep
// using the same table entry and the same side of the product.
void Animator::SetGoalRotation(int goal, const Quaternionf& rotation)
{
    HumanPose* pose = GoalPose(m_AvatarOutput);
    if (GoalValid(goal, *this) && m_AvatarMemory != nullptr && pose != nullptr)
        pose->m_GoalArray[goal].m_X.q = Normalize4(QuatMul(ToFloat4(rotation), QuatConj(kGoalAxisOffsets[goal])));
}

float Animator::GetGoalWeightPosition(int goal) const
{
    HumanPose* pose = GoalPose(m_AvatarOutput);
    return GoalValid(goal, *this) && m_AvatarMemory != nullptr && pose != nullptr ? pose->m_GoalArray[goal].m_WeightT
                                                                                   : 0.0f;
}

void Animator::SetGoalWeightPosition(int goal, float weight)
{
    HumanPose* pose = GoalPose(m_AvatarOutput);
    if (GoalValid(goal, *this) && m_AvatarMemory != nullptr && pose != nullptr)
        pose->m_GoalArray[goal].m_WeightT = weight;
}

float Animator::GetGoalWeightRotation(int goal) const
{
    HumanPose* pose = GoalPose(m_AvatarOutput);
    return GoalValid(goal, *this) && m_AvatarMemory != nullptr && pose != nullptr ? pose->m_GoalArray[goal].m_WeightR
                                                                                   : 0.0f;
}

void Animator::SetGoalWeightRotation(int goal, float weight)
{
    HumanPose* pose = GoalPose(m_AvatarOutput);
    if (GoalValid(goal, *this) && m_AvatarMemory != nullptr && pose != nullptr)
        pose->m_GoalArray[goal].m_WeightR = weight;
}

// The look-at setters need only an output pose and ignore the call without one.
void Animator::SetLookAtPosition(const Vector3f& position)
{
    if (HumanPose* pose = GoalPose(m_AvatarOutput))
        pose->m_LookAtPosition = ToFloat4(position, 0.0f);
}

// The four look-at weights share one vector: x is clamp, y body, z head and w eyes. Each setter
// changes its own component and stores the weight without limiting its range.
void Animator::SetLookAtClampWeight(float weight)
{
    if (HumanPose* pose = GoalPose(m_AvatarOutput))
        pose->m_LookAtWeight.x = weight;
}

void Animator::SetLookAtBodyWeight(float weight)
{
    if (HumanPose* pose = GoalPose(m_AvatarOutput))
        pose->m_LookAtWeight.y = weight;
}

void Animator::SetLookAtHeadWeight(float weight)
{
    if (HumanPose* pose = GoalPose(m_AvatarOutput))
        pose->m_LookAtWeight.z = weight;
}

void Animator::SetLookAtEyesWeight(float weight)
{
    if (HumanPose* pose = GoalPose(m_AvatarOutput))
        pose->m_LookAtWeight.w = weight;
}

float Animator::GetFeetPivotActive() const
{
    return m_AvatarInput != nullptr ? m_AvatarInput->m_FeetPivotActive : 0.0f;
}

void Animator::SetFeetPivotActive(float value)
{
    if (m_AvatarInput != nullptr)
        m_AvatarInput->m_FeetPivotActive = value;
}

bool Animator::GetStabilizeFeet() const
{
    return m_AvatarInput != nullptr && m_AvatarInput->m_StabilizeFeet;
}

void Animator::SetStabilizeFeet(bool value)
{
    if (m_AvatarInput != nullptr)
        m_AvatarInput->m_StabilizeFeet = value;
}

bool Animator::GetLayersAffectMassCenter() const
{
    return m_AvatarInput != nullptr && m_AvatarInput->m_LayersAffectMassCenter;
}

void Animator::SetLayersAffectMassCenter(bool value)
{
    if (m_AvatarInput != nullptr)
        m_AvatarInput->m_LayersAffectMassCenter = value;
}

// Goes through two index tables: the human bone gives a human skeleton node, and
// m_HumanSkeletonIndexArray turns that into a node of the whole skeleton. A negative index at
// either stage means there is no such bone, and the result is null.
Transform* Animator::GetBoneTransform(int humanBone)
{
    Avatar* avatar = GetAvatar();
    if (m_AvatarMemory == nullptr || avatar == nullptr || !IsHuman() || m_AvatarConstant == nullptr)
        return nullptr;
    const std::int32_t humanNode = avatar->HumanBoneToSkeletonIndex(humanBone);
    if (humanNode < 0 || std::uint32_t(humanNode) >= m_AvatarConstant->m_HumanSkeletonIndexCount)
        return nullptr;
    const std::int32_t node = m_AvatarConstant->m_HumanSkeletonIndexArray.Get()[humanNode];
    if (node < 0 || m_TransformBindings == nullptr)
        return nullptr;
    // With a transform hierarchy the node index addresses nodeTransforms directly. Without one,
    // only the exposed transforms exist, so they are searched for the node and a bone that is not
    // exposed gives null.
    if (m_HasTransformHierarchy)
        return std::uint32_t(node) < m_TransformBindings->nodeCount ? m_TransformBindings->nodeTransforms[node]
                                                                    : nullptr;
    for (std::uint32_t i = 0; i < m_TransformBindings->exposedCount; ++i)
        if (m_TransformBindings->exposed[i].skeletonIndex == node)
            return m_TransformBindings->exposed[i].transform;
    return nullptr;
}

bool Animator::IsBoneTransform(Transform* transform) const
{
    if (!IsBound() || transform == nullptr || m_TransformBindings == nullptr)
        return false;
    if (m_HasTransformHierarchy)
    {
        for (std::uint32_t i = 0; i < m_TransformBindings->nodeCount; ++i)
            if (m_TransformBindings->nodeTransforms[i] == transform)
                return true;
        return false;
    }
    // An exposed entry with skeletonIndex -1 is tied to no skeleton node and does not count as a
    // bone.
    for (std::uint32_t i = 0; i < m_TransformBindings->exposedCount; ++i)
        if (m_TransformBindings->exposed[i].transform == transform && m_TransformBindings->exposed[i].skeletonIndex != -1)
            return true;
    return false;
}

void Animator::SetTarget(int targetIndex, float normalizedTime)
{
    // Tested before the binding, so an index above 5 is reported on an unbound animator too.
    if (targetIndex > kLastTarget)
    {
        TargetError(*this);
        return;
    }
    if (!IsBound())
        return;
    // A running match keeps its target and end time in the same two input fields, so overwriting
    // them here would redirect it.
    if (IsMatchingTarget())
    {
        ReportLogEntry("Calling Animator::SetTarget while already Matching Target does not have any effect", 0,
                       __FILE__, __LINE__, kLogModeError, GetInstanceID());
        return;
    }
    m_AvatarInput->m_TargetIndex = targetIndex;
    m_AvatarInput->m_TargetTime = normalizedTime;
}

// Starts a match on the current state of layer 0. Both times are normalized within one pass of the
// state; they are turned into absolute times here, and MatchStep then corrects the root motion
// between them. The request is silently ignored during another match, in a transition, when
// unbound or without layers.
void Animator::MatchTarget(const Vector3f& position, const Quaternionf& rotation, int targetIndex,
                           const float weightMask[4], float startNormalizedTime, float targetNormalizedTime)
{
    if (targetIndex > kLastTarget)
    {
        TargetError(*this);
        return;
    }
    if (IsMatchingTarget() || !IsBound() || GetLayerCount() == 0 || IsInTransition(0))
        return;
    const StateMachineMemory* memory = LayerStateMachineMemory(0, nullptr);
    if (memory == nullptr)
        return;
    float whole = 0.0f;
    // Splits the state's time into passes played and position in the current pass: 2.3 gives whole
    // 2 and fraction 0.3.
    const float fraction = std::modf(memory->m_CurrentStatePreviousTime, &whole);
    float end = whole + targetNormalizedTime;
    float start = 0.0f;
    // At time 2.3, a window of 0.5 to 0.8 still lies ahead and becomes 2.5 to 2.8. One of 0.1 to
    // 0.8 is already open, so it starts now, 2.3 to 2.8. One of 0.1 to 0.2 has passed and moves to
    // the next pass, 3.1 to 3.2.
    if (startNormalizedTime >= fraction)
    {
        start = whole + startNormalizedTime;
    }
    else if (fraction < targetNormalizedTime)
    {
        start = whole + fraction;
    }
    else
    {
        start = whole + startNormalizedTime + 1.0f;
        end = whole + targetNormalizedTime + 1.0f;
    }
    AnimatorStateRecord state;
    if (!GetAnimatorStateInfo(0, false, state))
        return;
    // A state that does not loop has no next pass. At 0.3 a window of 0.1 to 0.2 was moved to
    // start at 1.1, and 0.2 < 1.1 drops the request. No member has been written up to here, so a
    // refused request changes nothing.
    if (state.loop == 0 && targetNormalizedTime < start)
        return;
    m_MatchPositionWeight = Vector3f(weightMask[0], weightMask[1], weightMask[2]);
    m_MatchRotationWeight = weightMask[3];
    m_MatchStartTime = start;
    m_MatchStateID = state.nameHash;
    m_MatchPosition = position;
    // An all-zero quaternion describes no rotation and is replaced by identity; other lengths are
    // kept as given.
    const float lengthSquared =
        rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z + rotation.w * rotation.w;
    m_MatchRotation = lengthSquared > 0.0f ? rotation : Quaternionf::Identity();
    m_AvatarInput->m_TargetIndex = targetIndex;
    // A window that runs over the end of a pass has its end before its start: 0.9 to 0.2 at time
    // 2.3 gives 2.9 and 2.2, so the end becomes 3.2.
    m_AvatarInput->m_TargetTime = end < start ? end + 1.0f : end;
}

// With completeMatch the match is only flagged, and MatchStep applies the whole remaining
// correction in one step once the start time is reached. Otherwise it is dropped at once, leaving
// the root wherever the correction so far has brought it.
void Animator::InterruptMatchTarget(bool completeMatch)
{
    if (completeMatch)
    {
        m_CompleteMatch = true;
        return;
    }
    m_MatchStateID = -1;
    m_MatchStartTime = -1.0f;
}

// Returns 1 when it has corrected m_DX and 0 when there was nothing to do: no match, no motion
// output, or a start time still ahead.
int Animator::MatchStep(float humanScale)
{
    // The target matching of one first half (humanoid avatars, after m_TargetX is scaled). It runs
    // in a job: a missing layer 0 is passed over here rather than reported by the layer queries.
    const bool bound = IsBound() && GetLayerCount() != 0 && m_ControllerConstant->m_LayerArray[0].Get() != nullptr;
    const StateMachineMemory* layer0 = bound ? LayerStateMachineMemory(0, nullptr) : nullptr;
    if (IsMatchingTarget() && layer0 != nullptr)
    {
        AnimatorStateRecord state;
        const bool onState = GetAnimatorStateInfo(0, false, state) &&
                             (state.pathHash == m_MatchStateID || state.nameHash == m_MatchStateID);
        // The match times belong to the state it began on. Once that state is left or a transition
        // starts they mean nothing, so the match is finished in this step.
        if (layer0->m_InTransition || !onState)
            m_CompleteMatch = true;
    }
    if (!IsBound() || !IsMatchingTarget() || m_AvatarOutput == nullptr || m_AvatarOutput->m_MotionOutput == nullptr)
        return 0;
    MotionOutput& motion = *m_AvatarOutput->m_MotionOutput;
    const xform& root = m_AvatarMemory->m_AvatarX;
    // newRoot is where this frame's motion would put the root without matching. m_DX is kept free
    // of the human scale, so its translation is scaled for this prediction only.
    xform scaledDelta = motion.m_DX;
    scaledDelta.t = scaledDelta.t * Splat(humanScale);
    xform newRoot;
    newRoot.t = root.t + QuatMulVec(root.q, root.s * scaledDelta.t);
    newRoot.q = QuatMul(root.q, scaledDelta.q);
    newRoot.s = root.s * scaledDelta.s;
    const float t = layer0 != nullptr ? layer0->m_CurrentStatePreviousTime : 0.0f;
    const float length = layer0 != nullptr ? layer0->m_CurrentStateDuration : 1.0f;
    if (m_MatchStartTime > t)
        return 0;
    // The part of the state this frame covers: 0.02 s in a state of 2 s is 0.01.
    const float step = length != 0.0f ? m_AvatarInput->m_DeltaTime / length : 0.0f;
    float remaining = m_AvatarInput->m_TargetTime - t;
    if (!(remaining > 0.0f))
        remaining = 0.0f;
    // The share of the remaining error to close now. With 0.01 per step and 0.05 left it is 0.2,
    // next frame 0.25, and so on up to 1 in the last step, which spreads the correction evenly
    // over the window.
    float w = remaining == 0.0f ? 1.0f : step / remaining;
    w = std::clamp(w, 0.0f, 1.0f);
    if (m_CompleteMatch)
        w = 1.0f;
    const int target = std::clamp(m_AvatarInput->m_TargetIndex, 0, kLastTarget);
    float4 p = motion.m_TargetX.t;
    float4 r = motion.m_TargetX.q;
    // m_TargetX tells where the target will be at the end time. A match completed now cannot wait
    // for that, so the target's place in the current pose is used instead; for the root, or
    // without a pose, that is identity.
    if (m_CompleteMatch)
    {
        HumanPose* pose = m_AvatarOutput->m_OutputPose;
        if (target == 0 || pose == nullptr)
        {
            p = float4(0.0f, 0.0f, 0.0f, 0.0f);
            r = float4(0.0f, 0.0f, 0.0f, 1.0f);
        }
        else if (target == 1)
        {
            p = pose->m_RootX.t;
            r = pose->m_RootX.q;
        }
        else
        {
            p = pose->m_GoalArray[target - 2].m_X.t;
            r = pose->m_GoalArray[target - 2].m_X.q;
        }
    }
    // Brings the goal's rotation into the convention of the requested rotation, as GetGoalRotation
    // does.
    if (target >= 2)
        r = Normalize4(QuatMul(r, kGoalAxisOffsets[target - 2]));
    xform request;
    request.t = ToFloat4(m_MatchPosition, 0.0f);
    request.q = ToFloat4(m_MatchRotation);
    // The request relative to the predicted root, so that it can be compared with p and r, which
    // are relative to the root as well.
    const xform rel = XformInvMul(request, newRoot);
    const float4 weights = ToFloat4(m_MatchPositionWeight, 0.0f) * Splat(w);
    xform correction;
    // Divided by the human scale because m_DX is kept unscaled; a scale of 0 counts as 1.
    correction.t = (rel.t - p) * weights * Splat(humanScale != 0.0f ? 1.0f / humanScale : 1.0f);
    // Blends from identity, so a rotation weight of 0 leaves the rotation alone; weight 0.5 with w
    // 0.2 applies a tenth of the difference.
    correction.q = QuatLerp(float4(0.0f, 0.0f, 0.0f, 1.0f), QuatMul(rel.q, QuatConj(r)), m_MatchRotationWeight * w);
    // The correction is appended behind the frame's own motion. The translation has to come first,
    // since it is turned by m_DX.q before the next line changes that.
    motion.m_DX.t = motion.m_DX.t + QuatMulVec(motion.m_DX.q, motion.m_DX.s * correction.t);
    motion.m_DX.q = Normalize4(QuatMul(motion.m_DX.q, correction.q));
    // With full weight the correction is complete, and the match is cleared with the same values
    // InterruptMatchTarget uses.
    if (w >= 1.0f)
    {
        m_MatchStateID = -1;
        m_MatchStartTime = -1.0f;
    }
    return 1;
}
