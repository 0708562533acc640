/*
 * Bends a human pose towards look-at, hand and foot goals, and shares limb twist between
 * neighbouring bones. HumanIKSolve turns the trunk, head and eyes first, then places each limb's
 * end, then rotates it; HumanTwistSolve is a pass of its own. The result is localPose. globalPose
 * is working state that is refreshed only along the chain in use, so steps recompute the chain
 * they are about to read, and after a solve it must not be taken as matching localPose. Unmapped
 * bones make the step that needs them do nothing.
 */
#include "Runtime/Humanoid/HumanIK.h"

#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"

#include <cmath>

using namespace math;
using namespace HumanTrait;

namespace
{
constexpr float kDegreesToRadians = 0.0174532925f;

float4 WithoutW(const float4& v)
{
    return float4(v.x, v.y, v.z, 0.0f);
}
float Length3(const float4& v)
{
    return std::sqrt(Dot3(v, v));
}
float Clamp01(float v)
{
    // NaN becomes 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}
// The shortest arc turning direction from onto direction to, not normalised.
float4 ArcRotation(const float4& from, const float4& to)
{
    // For unit vectors at angle t this is (axis * sin t, 1 + cos t), which has the direction of
    // the half-angle quaternion. From x to y it gives (0, 0, 1, 1), a quarter turn about z once
    // normalised. Scaling w by both lengths lets callers pass vectors of any length.
    const float4 cross = Cross3(from, to);
    return float4(cross.x, cross.y, cross.z, Length3(from) * Length3(to) + Dot3(from, to));
}

bool NodeIn(const SkeletonPose& pose, std::int32_t node)
{
    return node >= 0 && static_cast<std::uint32_t>(node) < pose.m_Count;
}
// The cast turns a negative node into a huge number, so one comparison with the skeleton's count
// rejects it too.
bool ChainInPoses(const Skeleton& skeleton, std::initializer_list<std::int32_t> nodes, const SkeletonPose& localPose,
                  const SkeletonPose& globalPose)
{
    for (std::int32_t node : nodes)
        if (static_cast<std::uint32_t>(node) >= skeleton.m_Count || !NodeIn(localPose, node) || !NodeIn(globalPose, node))
            return false;
    return true;
}
float4 Position(const SkeletonPose& globalPose, std::int32_t node)
{
    return WithoutW(globalPose.m_X[node].t);
}
// The local rotation of node from its global rotation and its parent's.
void LocalRotationFromGlobal(const Skeleton& skeleton, const SkeletonPose& globalPose, SkeletonPose& localPose,
                             std::int32_t node)
{
    SkeletonPoseComputeLocalRotationChain(skeleton, globalPose, localPose, node, node);
}
// Turns node by the world-space rotation delta and writes its local rotation at once.
void TurnGlobal(const Skeleton& skeleton, SkeletonPose& localPose, SkeletonPose& globalPose, std::int32_t node,
                const float4& delta)
{
    // The delta stands on the left, which makes it a turn about world axes. Nodes below this one
    // keep their old global transforms until the caller recomputes the chain.
    globalPose.m_X[node].q = Normalize4(QuatMul(delta, globalPose.m_X[node].q));
    LocalRotationFromGlobal(skeleton, globalPose, localPose, node);
}

struct Limb
{
    std::int32_t top, mid, end;
};
// Indexed by goal number: legs at 0 and 1, arms at 2 and 3. PositionGoalSolve relies on this when
// it picks the leg or arm stretch with g < 2.
const Limb kLimbs[HumanPose::kGoalCount] = {
    {kLeftUpperLeg, kLeftLowerLeg, kLeftFoot},
    {kRightUpperLeg, kRightLowerLeg, kRightFoot},
    {kLeftUpperArm, kLeftLowerArm, kLeftHand},
    {kRightUpperArm, kRightLowerArm, kRightHand},
};

// The nodes of body bones, false when any is unmapped or outside the poses.
bool LimbNodes(const Human& human, const SkeletonPose& localPose, const SkeletonPose& globalPose,
               std::initializer_list<std::int32_t> bones, std::int32_t* nodes)
{
    // nodes needs room for one entry per bone, filled in the order asked. On false it may be
    // partly filled and must not be used.
    for (std::int32_t bone : bones)
    {
        const std::int32_t node = human.m_HumanBoneIndex[bone];
        if (!NodeIn(localPose, node) || !NodeIn(globalPose, node))
            return false;
        *nodes++ = node;
    }
    return true;
}

// Checks the global pose only; a caller that also writes the local pose has to check that itself.
std::int32_t MappedNode(const Human& human, const SkeletonPose& globalPose, std::int32_t bone)
{
    const std::int32_t node = human.m_HumanBoneIndex[bone];
    return NodeIn(globalPose, node) ? node : -1;
}

// Keeps only a part of the upper bone's twist and hands the rest to the lower bone, whose overall
// rotation stays as it was. With weight 0.5 an x muscle of 0.6 on the upper bone drops to 0.3, and
// the lower bone's local rotation takes up the difference.
void TwistPair(const Human& human, SkeletonPose& localPose, SkeletonPose& globalPose, std::int32_t upper,
               std::int32_t lower, float weight)
{
    std::int32_t nodes[2];
    if (!LimbNodes(human, localPose, globalPose, {upper, lower}, nodes))
        return;
    const Skeleton& skeleton = *human.m_Skeleton;
    const std::int32_t a = nodes[0], b = nodes[1];
    // With the parent's rotation set to identity the rotations below are relative to that parent,
    // which is enough here. It overwrites globalPose, so the parent's true rotation is gone until
    // someone recomputes it.
    const std::int32_t parent = SkeletonParent(skeleton, a);
    if (parent >= 0)
        globalPose.m_X[parent].q = float4(0.0f, 0.0f, 0.0f, 1.0f);
    SkeletonPoseComputeGlobalRotationChain(skeleton, localPose, globalPose, b, a);
    // Kept before the twist changes, since it is what the lower bone must return to at the end.
    const float4 g = globalPose.m_X[b].q;
    const float4 old = localPose.m_X[a].q;
    float4 m = GetBoneMuscles(skeleton, localPose, a);
    m.x = m.x * weight;
    SetBoneMuscles(skeleton, localPose, m, a);
    localPose.m_X[a].q = AlignBoneMainAxis(skeleton, old, localPose.m_X[a].q, a);
    SkeletonPoseComputeGlobalRotationChain(skeleton, localPose, globalPose, b, a);
    // The recomputed rotation of the lower bone is replaced by the saved one, and its local
    // rotation is then derived against the new upper bone.
    globalPose.m_X[b].q = g;
    LocalRotationFromGlobal(skeleton, globalPose, localPose, b);
}

// The point the head sees from: between the eyes when both are mapped, else the head itself.
float4 HeadPivot(const Human& human, const SkeletonPose& globalPose, std::int32_t head)
{
    const std::int32_t leftEye = MappedNode(human, globalPose, kLeftEye);
    const std::int32_t rightEye = MappedNode(human, globalPose, kRightEye);
    const SkeletonPose& reference = *human.m_SkeletonPose;
    const xform& headX = globalPose.m_X[head];
    if (leftEye < 0 || rightEye < 0 || !NodeIn(reference, leftEye) || !NodeIn(reference, rightEye))
        return WithoutW(headX.t);
    // The eyes' positions in the reference pose are used as offsets in the head's frame, then
    // scaled, rotated and moved with the current head. Eyes at x 0.03 and -0.03 with y 0.1 give a
    // point 0.1 up the head's y axis.
    const float4 middle = (reference.m_X[leftEye].t + reference.m_X[rightEye].t) * 0.5f;
    return WithoutW(headX.t + QuatMulVec(headX.q, WithoutW(middle * headX.s)));
}

// Brings the target onto the current line of sight by the clamp weight.
float4 ClampLookAtTarget(const Human& human, const SkeletonPose& globalPose, std::int32_t head, const float4& target,
                         float clamp)
{
    const float4 pivot = HeadPivot(human, globalPose, head);
    const float4 d = target - pivot;
    // The point now looked at, relative to the pivot and as far away as the target. Sight runs
    // along minus y of the head's frame, the same convention LookAtSolve expresses with its up
    // axis.
    const float4 u = QuatMulVec(BoneFrameRotation(*human.m_Skeleton, globalPose, head), float4(0.0f, -Length3(d), 0.0f, 0.0f));
    float4 r = Normalize4(ArcRotation(u, d));
    // The clamp sets the largest angle off the line of sight: 0.5 allows 90 degrees and 1 allows
    // none, which puts the target straight ahead. Rotating u keeps the target's distance.
    r = QuatClampAngle(r, (1.0f - clamp) * 180.0f * kDegreesToRadians);
    return pivot + QuatMulVec(r, u);
}

// Spreads the turn over spine, chest, neck, head and eyes, in that order, each correcting what the
// bones before it left. The global pose must be current on entry, because the clamp and the first
// turn read it without recomputing. Without a mapped spine and head nothing happens, even for the
// eyes.
void LookAtSolve(const Human& human, const HumanPose& pose, SkeletonPose& localPose, SkeletonPose& globalPose)
{
    const Skeleton& skeleton = *human.m_Skeleton;
    std::int32_t nodes[2];
    if (!LimbNodes(human, localPose, globalPose, {kSpine, kHead}, nodes))
        return;
    const std::int32_t spine = nodes[0], head = nodes[1];
    // The weight vector packs four values: x clamp, y body, z head, w eyes.
    const float clamp = Clamp01(pose.m_LookAtWeight.x);
    const float body = Clamp01(pose.m_LookAtWeight.y);
    const float headWeight = Clamp01(pose.m_LookAtWeight.z);
    const float eyes = Clamp01(pose.m_LookAtWeight.w);
    float4 target = WithoutW(pose.m_LookAtPosition);
    // Done once, before any bone turns, so the limit is measured from the incoming pose and
    // doesn't move as the head follows.
    if (clamp > 0.0f)
        target = ClampLookAtTarget(human, globalPose, head, target, clamp);

    const float4 up(0.0f, 1.0f, 0.0f, 0.0f);
    // Turns node but measures the sight at the head. Pivot and frame are read from globalPose at
    // each call, so the chain down to the head has to be refreshed between calls or the same error
    // would be corrected twice.
    const auto turnTowardsHead = [&](std::int32_t node, float weight, bool eyePivot) {
        const float4 pivot = eyePivot ? HeadPivot(human, globalPose, head) : Position(globalPose, head);
        const float4 frame = BoneFrameRotation(skeleton, globalPose, head);
        TurnGlobal(skeleton, localPose, globalPose, node,
                   LookAtRotation(globalPose.m_X[node], pivot, frame, up, target, weight));
    };
    const std::int32_t chest = MappedNode(human, globalPose, kChest);
    if (body > 0.0f)
    {
        // A mapped chest shares the work: body 0.8 gives the spine weight 0.4, then the chest 0.8
        // of what remains. Without a chest the spine takes the full body weight.
        turnTowardsHead(spine, chest >= 0 ? 0.5f * body : body, false);
        if (chest >= 0)
        {
            SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, head, spine);
            turnTowardsHead(chest, body, false);
        }
    }
    if (headWeight > 0.0f)
    {
        // The body turns have left the head's global transform behind, so it is brought up to date
        // before the neck reads it.
        SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, head, spine);
        const std::int32_t neck = MappedNode(human, globalPose, kNeck);
        if (neck >= 0)
        {
            turnTowardsHead(neck, 0.5f * headWeight, true);
            SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, head, spine);
        }
        // The eye pivot moves as the head turns, so one turn doesn't land on the target; each pass
        // measures again and corrects the rest. The weight is squared, so a head weight of 0.5
        // gives the neck 0.25 and each of the three passes 0.25.
        for (int turn = 0; turn < 3; ++turn)
        {
            turnTowardsHead(head, headWeight * headWeight, true);
            SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, head, head);
        }
    }
    if (eyes > 0.0f)
    {
        // LookAtRotation subtracts the axis, so minus x here means that an eye looks along plus x
        // of its own frame, unlike the head.
        const float4 sideways(-1.0f, 0.0f, 0.0f, 0.0f);
        for (std::int32_t bone : {kLeftEye, kRightEye})
        {
            const std::int32_t eye = MappedNode(human, globalPose, bone);
            if (eye < 0 || !NodeIn(localPose, eye))
                continue;
            // Refreshes from the spine down, since the eye hangs below bones that were just
            // turned. Each eye then turns about its own position, so the two converge on the
            // target.
            SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, eye, spine);
            TurnGlobal(skeleton, localPose, globalPose, eye,
                       LookAtRotation(globalPose.m_X[eye], Position(globalPose, eye),
                                      BoneFrameRotation(skeleton, globalPose, eye), sideways, target, eyes));
        }
    }
}

// Stretches a limb if the goal is nearly out of reach, then bends and aims it. Needs the hips and
// the limb's three bones mapped.
void PositionGoalSolve(const Human& human, const HumanPose& pose, SkeletonPose& localPose, SkeletonPose& globalPose,
                       std::uint32_t g)
{
    const HumanGoal& goal = pose.m_GoalArray[g];
    // Written as a negated comparison so that a NaN weight leaves the limb alone as well.
    if (!(goal.m_WeightT > 0.0f))
        return;
    std::int32_t n[4];
    if (!LimbNodes(human, localPose, globalPose, {kHips, kLimbs[g].top, kLimbs[g].mid, kLimbs[g].end}, n))
        return;
    const Skeleton& skeleton = *human.m_Skeleton;
    const float w = goal.m_WeightT < 1.0f ? goal.m_WeightT : 1.0f;
    // Refreshes from the hips down, because the look-at pass may have turned the spine and chest
    // that carry the arms.
    SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, n[3], n[0]);
    const float4 end = Position(globalPose, n[3]);
    const float4 goalPosition = WithoutW(goal.m_X.t);
    // The stretch works towards a point moved by the weight: halfway to the goal at 0.5. LimbIK
    // below gets the full goal because it applies the weight itself.
    const float4 target = end + (goalPosition - end) * w;
    const float stretch = (g < 2 ? human.m_LegStretch : human.m_ArmStretch) * w;
    LimbStretch(skeleton, n[1], n[2], n[3], target, stretch, localPose, globalPose);
    // LimbStretch changes local translations only, so the limb's global positions must follow
    // before LimbIK measures its lengths.
    SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, n[3], n[1]);
    LimbIK(skeleton, n[1], n[2], n[3], goalPosition, w, localPose, globalPose);
}

// Null when the node is out of range, has no axes (a negative id), or its id lies outside the axes
// array; callers then use an identity post rotation.
const Axes* NodeAxesOf(const Skeleton& skeleton, std::int32_t node)
{
    if (node < 0 || skeleton.m_Node.IsNull() || static_cast<std::uint32_t>(node) >= skeleton.m_Count)
        return nullptr;
    const std::int32_t axes = skeleton.m_Node[node].m_AxesId;
    if (axes < 0 || skeleton.m_AxesArray.IsNull() || static_cast<std::uint32_t>(axes) >= skeleton.m_AxesCount)
        return nullptr;
    return &skeleton.m_AxesArray[axes];
}

// Turns a hand or foot to the goal's rotation by the weight, then lets the middle bone share the
// twist. The goal is given in the bone's frame, not as the node's own rotation.
void RotationGoalSolve(const Human& human, const HumanPose& pose, SkeletonPose& localPose, SkeletonPose& globalPose,
                       SkeletonPose& workPose, std::uint32_t g)
{
    const HumanGoal& goal = pose.m_GoalArray[g];
    if (!(goal.m_WeightR > 0.0f))
        return;
    std::int32_t n[3];
    if (!LimbNodes(human, localPose, globalPose, {kHips, kLimbs[g].mid, kLimbs[g].end}, n) || !NodeIn(workPose, n[2]))
        return;
    const Skeleton& skeleton = *human.m_Skeleton;
    const float w = goal.m_WeightR < 1.0f ? goal.m_WeightR : 1.0f;
    // Position goals have changed the bones above, and the rotation written below is converted to
    // a local one against the middle bone.
    SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, n[2], n[0]);
    const float4 r = QuatLerp(BoneFrameRotation(skeleton, globalPose, n[2]), goal.m_X.q, w);
    const Axes* axes = NodeAxesOf(skeleton, n[2]);
    const float4 post = axes != nullptr ? axes->m_PostQ : float4(0.0f, 0.0f, 0.0f, 1.0f);
    // Undoes the frame: the frame rotation is q times post, so the node's q is r times the
    // conjugate of post.
    globalPose.m_X[n[2]].q = Normalize4(QuatMul(r, QuatConj(post)));
    LocalRotationFromGlobal(skeleton, globalPose, localPose, n[2]);
    // Works in workPose because it overwrites the parent's rotation, which would spoil globalPose.
    EndTwistSolve(human, localPose, workPose, n[1], n[2]);
}
} // namespace

// The node must lie inside globalPose; that is not checked here, unlike the lookup of its axes.
float4 BoneFrameRotation(const Skeleton& skeleton, const SkeletonPose& globalPose, std::int32_t node)
{
    const Axes* axes = NodeAxesOf(skeleton, node);
    const float4 post = axes != nullptr ? axes->m_PostQ : float4(0.0f, 0.0f, 0.0f, 1.0f);
    return Normalize4(QuatMul(globalPose.m_X[node].q, post));
}

void HumanTwistSolve(const Human& human, SkeletonPose& localPose, SkeletonPose& globalPose)
{
    if (human.m_Skeleton.IsNull())
        return;
    // Lower pairs go first. The twist the upper arm gives up then stays on the forearm; the other
    // way round it would be scaled again by m_ForeArmTwist and partly passed to the hand. The legs
    // follow the same order.
    TwistPair(human, localPose, globalPose, kLeftLowerArm, kLeftHand, human.m_ForeArmTwist);
    TwistPair(human, localPose, globalPose, kLeftUpperArm, kLeftLowerArm, human.m_ArmTwist);
    TwistPair(human, localPose, globalPose, kRightLowerArm, kRightHand, human.m_ForeArmTwist);
    TwistPair(human, localPose, globalPose, kRightUpperArm, kRightLowerArm, human.m_ArmTwist);
    TwistPair(human, localPose, globalPose, kLeftLowerLeg, kLeftFoot, human.m_LegTwist);
    TwistPair(human, localPose, globalPose, kLeftUpperLeg, kLeftLowerLeg, human.m_UpperLegTwist);
    TwistPair(human, localPose, globalPose, kRightLowerLeg, kRightFoot, human.m_LegTwist);
    TwistPair(human, localPose, globalPose, kRightUpperLeg, kRightLowerLeg, human.m_UpperLegTwist);
}

// Both poses are needed: the skeleton for the chains, the reference pose for the eye positions.
// workPose is scratch for the twist step; its contents on entry don't count beyond its size.
void HumanIKSolve(const Human& human, const HumanPose& pose, SkeletonPose& localPose, SkeletonPose& globalPose,
                  SkeletonPose& workPose)
{
    if (human.m_Skeleton.IsNull() || human.m_SkeletonPose.IsNull())
        return;
    LookAtSolve(human, pose, localPose, globalPose);
    // All position goals come before the rotation goals, since bending and aiming a limb carries
    // its hand or foot along and would undo a rotation set earlier.
    for (std::uint32_t g = 0; g < HumanPose::kGoalCount; ++g)
        PositionGoalSolve(human, pose, localPose, globalPose, g);
    for (std::uint32_t g = 0; g < HumanPose::kGoalCount; ++g)
        RotationGoalSolve(human, pose, localPose, globalPose, workPose, g);
}

void LimbStretch(const Skeleton& skeleton, std::int32_t top, std::int32_t mid, std::int32_t end, const float4& target,
                 float stretch, SkeletonPose& localPose, SkeletonPose& globalPose)
{
    if (!ChainInPoses(skeleton, {top, mid, end}, localPose, globalPose))
        return;
    const float4 topP = Position(globalPose, top);
    const float4 midP = Position(globalPose, mid);
    const float4 endP = Position(globalPose, end);
    // Distance to the target over the limb's full length, so 1 means just reachable with a
    // straight limb.
    const float ratio = Length3(WithoutW(target) - topP) / (Length3(midP - topP) + Length3(endP - midP));
    if (!(ratio > 1.0f - stretch))
        return;
    // Lengthening starts early and gently. With stretch 0.1 it begins at ratio 0.9; ratio 1 gives
    // x 0.5 and factor 1.025, ratio 1.1 gives x 1 and factor 1.1, which is also the most it grows.
    // With stretch 0 the division yields infinity, clamped to 1, and the factor stays 1.
    const float x = Clamp01((ratio - (1.0f - stretch)) / (2.0f * stretch));
    const float f = 1.0f + stretch * x * x;
    // The translations of the middle and end bones are the limb's two segments, so scaling both
    // lengthens it evenly.
    localPose.m_X[mid].t = localPose.m_X[mid].t * f;
    localPose.m_X[end].t = localPose.m_X[end].t * f;
}

void LimbIK(const Skeleton& skeleton, std::int32_t top, std::int32_t mid, std::int32_t end, const float4& goal,
            float weight, SkeletonPose& localPose, SkeletonPose& globalPose)
{
    if (!ChainInPoses(skeleton, {top, mid, end}, localPose, globalPose))
        return;
    // Saved before the poses are changed, because the weight blends back towards them at the end
    // of each half.
    const float4 oldTop = localPose.m_X[top].q;
    const float4 oldMid = localPose.m_X[mid].q;
    const float4 m = GetBoneMuscles(skeleton, localPose, mid);
    // The solve starts from a middle joint with its y muscle at 0 and its z muscle cut to nine
    // tenths; the bend axis below is taken from this pose rather than from the incoming one.
    SetBoneMuscles(skeleton, localPose, float4(m.x, 0.0f, 0.9f * m.z, 0.0f), mid);
    SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, end, mid);

    const float4 target = WithoutW(goal);
    const float4 topP = Position(globalPose, top);
    const float4 U = Position(globalPose, mid) - topP;
    const float4 L = Position(globalPose, end) - Position(globalPose, mid);
    // Angles between the two segments, now and as the goal's distance asks, from the same segment
    // lengths.
    const float current = CosineRuleAngle(Length3(U), Length3(L), Length3(Position(globalPose, end) - topP));
    const float wanted = CosineRuleAngle(Length3(U), Length3(L), Length3(target - topP));
    const float4 axis = Normalize4(Cross3(U, L));
    // Half the difference, as a quaternion needs: going from 150 to 90 degrees gives 30, a turn of
    // 60. A positive turn about U x L folds the limb further, a negative one opens it.
    const float a = (current - wanted) / 2.0f;
    const float s = std::sin(a);
    const float4 bend(s * axis.x, s * axis.y, s * axis.z, std::cos(a));
    TurnGlobal(skeleton, localPose, globalPose, mid, bend);
    localPose.m_X[mid].q = QuatLerp(oldMid, localPose.m_X[mid].q, weight);

    // Recomputed after the blend, so the aim starts from where the end really is at this weight.
    SkeletonPoseComputeGlobalChain(skeleton, localPose, globalPose, end, mid);
    const float4 aim = Normalize4(ArcRotation(Position(globalPose, end) - topP, target - topP));
    TurnGlobal(skeleton, localPose, globalPose, top, aim);
    const float rest = 1.0f - weight;
    // The old top rotation fades with the fourth power: weight 0.5 leaves 0.0625 of it, weight 0
    // all of it and weight 1 none. Only the local rotation is blended; the global one still holds
    // the full aim.
    localPose.m_X[top].q = QuatLerp(localPose.m_X[top].q, oldTop, (rest * rest) * (rest * rest));
}

// Answers a world-space turn about the bone's origin and applies nothing itself. Where pivot and
// origin differ the turned sight just approaches the target, so callers may need to repeat it.
float4 LookAtRotation(const xform& bone, const float4& pivot, const float4& frameRotation, const float4& axis,
                      const float4& target, float weight)
{
    const float4 origin = WithoutW(bone.t);
    const float4 p = WithoutW(pivot);
    const float4 t = WithoutW(target);
    // The point seen now, at the target's distance from the pivot; the turn below carries it
    // towards the target as seen from the bone.
    const float4 sight = p - QuatMulVec(frameRotation, WithoutW(axis) * Length3(t - p));
    const float4 d = Normalize4(ArcRotation(sight - origin, t - origin));
    return QuatWeight(d, weight);
}

// Moves part of the end bone's twist onto the middle bone while the end keeps its rotation
// relative to the middle bone's parent. workPose serves as scratch, with that parent set to
// identity.
void EndTwistSolve(const Human& human, SkeletonPose& localPose, SkeletonPose& workPose, std::int32_t mid,
                   std::int32_t end)
{
    if (human.m_Skeleton.IsNull() || !NodeIn(localPose, mid) || !NodeIn(localPose, end) || !NodeIn(workPose, mid) ||
        !NodeIn(workPose, end))
        return;
    const Skeleton& skeleton = *human.m_Skeleton;
    const std::int32_t parent = SkeletonParent(skeleton, mid);
    if (parent >= 0)
        workPose.m_X[parent].q = float4(0.0f, 0.0f, 0.0f, 1.0f);
    SkeletonPoseComputeGlobalRotationChain(skeleton, localPose, workPose, end, mid);
    // The rotation to preserve, read before the muscles are zeroed.
    const float4 o = workPose.m_X[end].q;
    const float4 old = localPose.m_X[mid].q;
    SetBoneMuscles(skeleton, localPose, float4(), mid);
    SetBoneMuscles(skeleton, localPose, float4(), end);
    const float4 zMid = localPose.m_X[mid].q;
    const float4 zEnd = localPose.m_X[end].q;
    SkeletonPoseComputeGlobalRotationChain(skeleton, localPose, workPose, end, mid);
    // The middle rotation that would bring the end to o with its muscles at zero: the product
    // reduces to o times the conjugate of zEnd. It is then aligned against the old rotation on the
    // bone's main axis.
    localPose.m_X[mid].q = Normalize4(QuatMul(QuatMul(o, QuatConj(QuatMul(zMid, zEnd))), zMid));
    localPose.m_X[mid].q = AlignBoneMainAxis(skeleton, old, localPose.m_X[mid].q, mid);
    SkeletonPoseComputeGlobalRotationChain(skeleton, localPose, workPose, end, mid);
    // Restores the end's rotation and derives its local one against the new middle bone, which
    // also replaces the zeroed muscles set above.
    workPose.m_X[end].q = o;
    LocalRotationFromGlobal(skeleton, workPose, localPose, end);
}
