/*
 * Does arithmetic on human poses (a root transform, goal transforms, body muscle values and finger
 * values) and turns such a pose into the local transforms of a skeleton. Whole-pose operations go
 * through Combine and masked ones through ForEachMaskedElement, so both treat transforms as
 * products and muscle values as plain numbers. HumanPoseToSkeleton ties the second half together:
 * it folds the muscles of unmapped bones into their neighbours, applies the muscles to the default
 * pose, and then places hips and root. The folding has to come first because
 * HumanPoseToSkeletonMuscles passes over unmapped bones. Results go into poses owned by the
 * caller, and of a goal only its m_X is written.
 */
#include "Runtime/Humanoid/HumanPose.h"

#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"

#include <cmath>

using namespace math;
using namespace HumanTrait;

namespace
{
constexpr std::uint32_t kGoalCount = HumanPose::kGoalCount;
constexpr std::uint32_t kBodyDoF = HumanPose::kDoFCount;
constexpr std::uint32_t kFingerDoF = HandPose::kDoFCount;
// Bit layout of HumanPoseMask: 0 is the root, 1 to 52 the body values, 53 to 56 the goals, and 57
// and 58 a whole hand each. HumanPoseMaskSetFull spells out the same 59 bits as constants, so a
// change here must be made there too.
constexpr std::uint32_t kRootBit = 0;
constexpr std::uint32_t kFirstMuscleBit = 1;
constexpr std::uint32_t kFirstGoalBit = 53;
constexpr std::uint32_t kLeftFingersBit = 57;
constexpr std::uint32_t kRightFingersBit = 58;

// Raises the magnitude and puts the sign back, since pow of a negative base with a fractional
// exponent is NaN. For example -4 with w = 0.5 gives -2, and w = 0 gives 1 or -1.
float SignedPow(float s, float w)
{
    const float m = std::pow(std::fabs(s), w);
    return SignBit(s) ? -m : m;
}
// sign(s) ⊙ |s|^w per lane.
float4 SignedScaleWeight(const float4& s, float w)
{
    return float4(SignedPow(s.x, w), SignedPow(s.y, w), SignedPow(s.z, w), SignedPow(s.w, w));
}
// Scales a transform's effect by w: translation linearly, scale as a power, so that w = 0 brings a
// positive scale to 1 rather than to 0.
xform XformWeight(const xform& x, float w)
{
    xform r;
    r.t = x.t * w;
    r.q = QuatWeight(x.q, w);
    r.s = SignedScaleWeight(x.s, w);
    return r;
}
xform XformBlend(const xform& a, const xform& b, float w)
{
    xform r;
    r.t = a.t + (b.t - a.t) * w;
    r.q = QuatLerp(a.q, b.q, w);
    r.s = ScaleBlend(a.s, b.s, w);
    return r;
}

HandPose& HandOf(HumanPose& pose, bool left)
{
    return left ? pose.m_LeftHandPose : pose.m_RightHandPose;
}
const HandPose& HandOf(const HumanPose& pose, bool left)
{
    return left ? pose.m_LeftHandPose : pose.m_RightHandPose;
}

// Visits every element of a pose by its mask bit: the root transform, body values, goal
// transforms and finger values, with the element of each pose given.
template <typename Transform, typename Value>
void ForEachMaskedElement(const HumanPoseMask& mask, Transform onTransform, Value onValue)
{
    if (TestHumanPoseMaskBit(mask, kRootBit))
        onTransform(-1);
    for (std::uint32_t m = 0; m < kBodyDoF; ++m)
        if (TestHumanPoseMaskBit(mask, kFirstMuscleBit + m))
            onValue(-1, m);
    for (std::uint32_t g = 0; g < kGoalCount; ++g)
        if (TestHumanPoseMaskBit(mask, kFirstGoalBit + g))
            onTransform(static_cast<std::int32_t>(g));
    for (std::int32_t hand = 0; hand < 2; ++hand)
        if (TestHumanPoseMaskBit(mask, hand == 0 ? kLeftFingersBit : kRightFingersBit))
            for (std::uint32_t f = 0; f < kFingerDoF; ++f)
                onValue(hand, f);
}
// The transform of goal g, or the root for -1.
xform& TransformOf(HumanPose& pose, std::int32_t g)
{
    return g < 0 ? pose.m_RootX : pose.m_GoalArray[g].m_X;
}
const xform& TransformOf(const HumanPose& pose, std::int32_t g)
{
    return g < 0 ? pose.m_RootX : pose.m_GoalArray[g].m_X;
}
// Body value m for hand -1, else finger value m of the left (0) or right (1) hand.
float& ValueOf(HumanPose& pose, std::int32_t hand, std::uint32_t m)
{
    return hand < 0 ? pose.m_DoFArray[m] : HandOf(pose, hand == 0).m_DoFArray[m];
}
float ValueOf(const HumanPose& pose, std::int32_t hand, std::uint32_t m)
{
    return hand < 0 ? pose.m_DoFArray[m] : HandOf(pose, hand == 0).m_DoFArray[m];
}

// Applies f to every transform (root and goals) and every value (body and fingers) of output with
// the matching elements of a and b.
template <typename TransformOp, typename ValueOp>
void Combine(HumanPose& output, const HumanPose& a, const HumanPose& b, TransformOp onTransform, ValueOp onValue)
{
    for (std::uint32_t g = 0; g < kGoalCount; ++g)
        output.m_GoalArray[g].m_X = onTransform(a.m_GoalArray[g].m_X, b.m_GoalArray[g].m_X);
    output.m_RootX = onTransform(a.m_RootX, b.m_RootX);
    for (std::uint32_t m = 0; m < kBodyDoF; ++m)
        output.m_DoFArray[m] = onValue(a.m_DoFArray[m], b.m_DoFArray[m]);
    for (bool left : {true, false})
        for (std::uint32_t f = 0; f < kFingerDoF; ++f)
            HandOf(output, left).m_DoFArray[f] = onValue(HandOf(a, left).m_DoFArray[f], HandOf(b, left).m_DoFArray[f]);
}

// An unmapped bone is marked by a negative node index.
bool Missing(const Human& human, std::int32_t bone)
{
    return human.m_HumanBoneIndex[bone] < 0;
}
} // namespace

void HumanPoseClear(HumanPose& pose)
{
    pose.m_RootX = xform();
    for (HumanGoal& goal : pose.m_GoalArray)
        goal.m_X = xform();
    for (float& value : pose.m_DoFArray)
        value = 0.0f;
    for (float& value : pose.m_LeftHandPose.m_DoFArray)
        value = 0.0f;
    for (float& value : pose.m_RightHandPose.m_DoFArray)
        value = 0.0f;
}

// Takes the source first, the reverse of HumanPoseCopy's argument order.
void HandPoseCopy(const HandPose& source, HandPose& destination)
{
    destination.m_DoFArray = source.m_DoFArray;
}

// With musclesOnly the root and the goals of destination stay as they are; HumanPoseToSkeleton
// relies on this to change muscles after it has placed the goals. Goal fields other than m_X are
// not copied in either mode.
void HumanPoseCopy(HumanPose& destination, const HumanPose& source, bool musclesOnly)
{
    destination.m_DoFArray = source.m_DoFArray;
    HandPoseCopy(source.m_LeftHandPose, destination.m_LeftHandPose);
    HandPoseCopy(source.m_RightHandPose, destination.m_RightHandPose);
    if (musclesOnly)
        return;
    destination.m_RootX = source.m_RootX;
    for (std::uint32_t g = 0; g < kGoalCount; ++g)
        destination.m_GoalArray[g].m_X = source.m_GoalArray[g].m_X;
}

// Elements outside the mask are reset to the cleared pose, not kept from destination;
// HumanPoseBlendMasked is the one that keeps them.
void HumanPoseCopyMasked(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask)
{
    HumanPoseMask full;
    HumanPoseMaskSetFull(full);
    // Bits of word1 above the 27 used ones are ignored, so a mask with stray high bits still takes
    // the direct copy.
    if (mask.word0 == full.word0 && (mask.word1 & full.word1) == full.word1)
    {
        HumanPoseCopy(destination, source, false);
        return;
    }
    // Built in a separate pose so that source may be the same object as destination: clearing
    // destination directly would wipe the values still to be read.
    HumanPose copied = destination;
    HumanPoseClear(copied);
    ForEachMaskedElement(
        mask, [&](std::int32_t g) { TransformOf(copied, g) = TransformOf(source, g); },
        [&](std::int32_t hand, std::uint32_t m) { ValueOf(copied, hand, m) = ValueOf(source, hand, m); });
    HumanPoseCopy(destination, copied, false);
}

void HumanPoseAdd(HumanPose& output, const HumanPose& a, const HumanPose& b)
{
    Combine(
        output, a, b, [](const xform& x, const xform& y) { return XformMul(x, y); },
        [](float x, float y) { return x + y; });
}

void HumanPoseSubtract(HumanPose& output, const HumanPose& a, const HumanPose& b)
{
    Combine(
        output, a, b, [](const xform& x, const xform& y) { return XformInvMulNoScale(x, y); },
        [](float x, float y) { return x - y; });
}

// Combine wants two inputs, so input is passed twice and the second one is ignored.
void HumanPoseWeight(HumanPose& output, const HumanPose& input, float w)
{
    Combine(
        output, input, input, [w](const xform& x, const xform&) { return XformWeight(x, w); },
        [w](float x, float) { return w * x; });
}

// Mirrors the pose left to right in place. Central muscles keep or change their sign, limb muscles
// trade sides unchanged, and transforms are reflected in the plane x = 0. Applying it twice gives
// the first pose back, up to rounding.
void HumanPoseMirror(HumanPose& pose)
{
    // Signs for muscles 6 to 17: two groups of three in which only the first keeps its sign, then
    // three pairs in which the second flips.
    static constexpr float kHeadSigns[12] = {1, -1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1};
    float* dof = pose.m_DoFArray.begin();
    for (std::uint32_t m : {1u, 2u, 4u, 5u})
        dof[m] = -dof[m];
    for (std::uint32_t m = 6; m < 18; ++m)
        dof[m] *= kHeadSigns[m - 6];
    // Legs: 18 to 25 trade with 26 to 33. The arms below do the same in blocks of nine, 34 to 42
    // with 43 to 51.
    for (std::uint32_t m = 18; m < 26; ++m)
        std::swap(dof[m], dof[m + 8]);
    for (std::uint32_t m = 34; m < 43; ++m)
        std::swap(dof[m], dof[m + 9]);

    // Only the transforms change sides; anything else stored in a goal stays with its index.
    std::swap(pose.m_GoalArray[0].m_X, pose.m_GoalArray[1].m_X);
    std::swap(pose.m_GoalArray[2].m_X, pose.m_GoalArray[3].m_X);
    const auto mirror = [](xform& x) {
        x.t.x = -x.t.x;
        // Reflection in x keeps a turn about x and reverses turns about y and z, hence the two
        // negated components.
        x.q = float4(x.q.x, -x.q.y, -x.q.z, x.q.w);
    };
    for (std::uint32_t g = 0; g < kGoalCount; ++g)
    {
        xform& x = pose.m_GoalArray[g].m_X;
        mirror(x);
        // The goal frames of a left and a right limb differ by a half turn about their own axis.
        const float4 halfTurn = g < 2 ? float4(0.0f, 1.0f, 0.0f, 0.0f) : float4(0.0f, 0.0f, 1.0f, 0.0f);
        x.q = Normalize4(QuatMul(x.q, halfTurn));
    }
    mirror(pose.m_RootX);
    std::swap(pose.m_LeftHandPose.m_DoFArray, pose.m_RightHandPose.m_DoFArray);
}

// Weighted sum of count poses. Weights are not normalised: translations and muscles of two poses
// at weight 1 add up in full, while rotations are brought back to unit length at the end. With
// count 0 the result is the cleared pose.
void HumanPoseBlend(HumanPose& output, const HumanPose* const* poses, const float* weights, std::uint32_t count)
{
    // Accumulated apart from output, which may be one of the inputs.
    HumanPose sum = output;
    float weightSum = 0.0f;
    // Rotations are summed from zero and scales multiplied from one; an identity rotation here
    // would count as an extra pose at full weight.
    for (std::int32_t g = -1; g < static_cast<std::int32_t>(kGoalCount); ++g)
        TransformOf(sum, g) = xform{float4(), float4(), float4(1.0f, 1.0f, 1.0f, 1.0f)};
    for (std::int32_t hand = -1; hand < 2; ++hand)
        for (std::uint32_t m = 0; m < (hand < 0 ? kBodyDoF : kFingerDoF); ++m)
            ValueOf(sum, hand, m) = 0.0f;

    for (std::uint32_t k = 0; k < count; ++k)
    {
        const HumanPose& pose = *poses[k];
        const float w = weights[k];
        weightSum += w;
        for (std::int32_t hand = -1; hand < 2; ++hand)
            for (std::uint32_t m = 0; m < (hand < 0 ? kBodyDoF : kFingerDoF); ++m)
                ValueOf(sum, hand, m) += w * ValueOf(pose, hand, m);
        for (std::int32_t g = -1; g < static_cast<std::int32_t>(kGoalCount); ++g)
        {
            xform& to = TransformOf(sum, g);
            const xform& from = TransformOf(pose, g);
            to.t = to.t + from.t * w;
            // q and -q are the same rotation, so each one is flipped to the side of the running
            // sum; otherwise two nearly equal rotations could cancel out. The first pose meets a
            // zero sum, has a dot product of 0 and is taken as it is.
            const float4 q = Dot4(from.q, to.q).x < 0.0f ? -from.q : from.q;
            to.q = to.q + q * w;
            to.s = to.s * SignedScaleWeight(from.s, w);
        }
    }
    // Weight missing from 1 goes to the identity rotation: weights 0.25 and 0.5 leave a rest of
    // 0.25. Translations, muscles and scales need no such filling, as their neutral element adds
    // nothing. A sum above 1 gives a rest of 0.
    float rest = 1.0f - weightSum;
    rest = rest < 0.0f ? 0.0f : (rest > 1.0f ? 1.0f : rest);
    for (std::int32_t g = -1; g < static_cast<std::int32_t>(kGoalCount); ++g)
    {
        xform& x = TransformOf(sum, g);
        x.q = Normalize4(x.q + float4(0.0f, 0.0f, 0.0f, rest));
    }
    HumanPoseCopy(output, sum, false);
}

void HumanPoseBlendMasked(HumanPose& destination, const HumanPose& source, float w, const HumanPoseMask& mask)
{
    // Written as a negation so that a NaN weight also leaves destination untouched.
    if (!(w > 0.0f))
        return;
    const bool copy = w >= 1.0f;
    ForEachMaskedElement(
        mask,
        [&](std::int32_t g) {
            xform& to = TransformOf(destination, g);
            to = copy ? TransformOf(source, g) : XformBlend(to, TransformOf(source, g), w);
        },
        [&](std::int32_t hand, std::uint32_t m) {
            float& to = ValueOf(destination, hand, m);
            // For example 0.2 blended towards 0.6 with w = 0.25 gives 0.15 + 0.15 = 0.3.
            to = copy ? ValueOf(source, hand, m) : w * ValueOf(source, hand, m) + (1.0f - w) * to;
        });
}

// Layers source on top of destination. Unlike in HumanPoseBlendMasked, w is not capped at 1, so a
// larger weight exaggerates the added pose.
void HumanPoseAddMasked(HumanPose& destination, const HumanPose& source, float w, const HumanPoseMask& mask)
{
    if (!(w > 0.0f))
        return;
    ForEachMaskedElement(
        mask,
        [&](std::int32_t g) {
            xform& to = TransformOf(destination, g);
            to = XformMul(to, XformWeight(TransformOf(source, g), w));
        },
        [&](std::int32_t hand, std::uint32_t m) { ValueOf(destination, hand, m) += w * ValueOf(source, hand, m); });
}

void HumanPoseMaskSetFull(HumanPoseMask& mask)
{
    mask.word0 = 0xFFFFFFFFu;
    mask.word1 = 0x07FFFFFFu;
}

// True only if all sixteen leg muscles, 18 to 33, are in the mask; the foot goals are not looked
// at.
bool HumanPoseMaskHasLegs(const HumanPoseMask& mask)
{
    for (std::uint32_t bit = kFirstMuscleBit + 18; bit < kFirstMuscleBit + 34; ++bit)
        if (!TestHumanPoseMaskBit(mask, bit))
            return false;
    return true;
}

void HumanFoldMissingBoneMasses(Human& human)
{
    float* mass = human.m_HumanBoneMass.begin();
    const auto fold = [&](std::int32_t bone, std::int32_t into) {
        if (!Missing(human, bone))
            return;
        mass[into] += mass[bone];
        mass[bone] = 0.0f;
    };
    // The chest must be folded after the neck and shoulders, so that mass they passed to a missing
    // chest moves on to the spine. With neck mass 1 and chest mass 2, both unmapped, the spine
    // gains 3. The total stays the same, and a second call changes nothing.
    fold(kNeck, kChest);
    fold(kLeftShoulder, kChest);
    fold(kRightShoulder, kChest);
    fold(kChest, kSpine);
    fold(kLeftToes, kLeftFoot);
    fold(kRightToes, kRightFoot);
}

// Moves muscle values of unmapped bones to a neighbour that can show them: neck (6 to 8) to head
// (9 to 11), chest (3 to 5) to spine (0 to 2). Sources are set to zero, so repeating the call adds
// nothing; the sums are not clamped.
void HumanPoseFoldMissingBoneMuscles(const Human& human, HumanPose& pose)
{
    float* dof = pose.m_DoFArray.begin();
    const auto fold = [dof](std::uint32_t from, std::uint32_t into, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i)
        {
            dof[into + i] += dof[from + i];
            dof[from + i] = 0.0f;
        }
    };
    if (Missing(human, kNeck))
        fold(6, 9, 3);
    if (Missing(human, kChest))
        fold(3, 0, 3);
    // A shoulder's swing spreads onto the upper arm's by the ratio of their ranges.
    for (std::uint32_t shoulder : {34u, 43u})
    {
        if (!Missing(human, shoulder == 34u ? kLeftShoulder : kRightShoulder))
            continue;
        // A shoulder value of 0.4 adds 0.06 to the arm here, and 0.4 in the next muscle adds
        // 0.1125 below.
        dof[shoulder + 2] += 0.15f * dof[shoulder];
        dof[shoulder + 3] += 0.28125f * dof[shoulder + 1];
        dof[shoulder] = 0.0f;
        dof[shoulder + 1] = 0.0f;
    }
}

float GetFootBottomHeight(const Human& human, bool left)
{
    return GetHumanBoneAxes(human, left ? kLeftFoot : kRightFoot).m_Length;
}

float4 GetGoalRotationOffset(std::int32_t goal)
{
    static const float4 kOffsets[kGoalCount] = {
        float4(0.5f, -0.5f, 0.5f, 0.5f),
        float4(0.5f, -0.5f, 0.5f, 0.5f),
        float4(0.707107f, 0.0f, 0.707107f, 0.0f),
        float4(0.0f, 0.707107f, 0.0f, 0.707107f),
    };
    // An index outside the goals gets the identity, so the result can be multiplied in without a
    // check.
    if (goal < 0 || goal >= static_cast<std::int32_t>(kGoalCount))
        return float4(0.0f, 0.0f, 0.0f, 1.0f);
    return kOffsets[goal];
}

// Writes only the mapped bones; other nodes keep what localPose held before, so the caller has to
// fill it first. An axis without a muscle gets 0.
void HumanPoseToSkeletonMuscles(const Human& human, const HumanPose& pose, SkeletonPose& localPose)
{
    if (human.m_Skeleton.IsNull())
        return;
    const Skeleton& skeleton = *human.m_Skeleton;
    for (std::int32_t bone = 1; bone < kBodyBoneCount; ++bone)
    {
        const std::int32_t node = human.m_HumanBoneIndex[bone];
        if (node < 0)
            continue;
        float lanes[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            const int muscle = MuscleFromBone(bone, axis);
            lanes[axis] = muscle < 0 ? 0.0f : pose.m_DoFArray[muscle];
        }
        SetBoneMuscles(skeleton, localPose, float4(lanes[0], lanes[1], lanes[2], 0.0f), node);
    }
    for (bool left : {true, false})
    {
        const OffsetPtr<Hand>& hand = left ? human.m_LeftHand : human.m_RightHand;
        if (!(left ? human.m_HasLeftHand : human.m_HasRightHand) || hand.IsNull())
            continue;
        const float* v = HandOf(pose, left).m_DoFArray.begin();
        for (std::int32_t f = 0; f < 5; ++f)
        {
            // Each finger has four values and three nodes: the first phalanx takes two values, the
            // others one each. Finger 1 uses values 4 to 7 and nodes 3 to 5, with v[5] in the y
            // lane and v[4] in the z lane of its first phalanx.
            const float4 phalanx[3] = {float4(0.0f, v[4 * f + 1], v[4 * f + 0], 0.0f),
                                       float4(0.0f, 0.0f, v[4 * f + 2], 0.0f), float4(0.0f, 0.0f, v[4 * f + 3], 0.0f)};
            for (std::int32_t k = 0; k < 3; ++k)
            {
                const std::int32_t node = hand->m_HandBoneIndex[3 * f + k];
                if (node >= 0)
                    SetBoneMuscles(skeleton, localPose, phalanx[k], node);
            }
        }
    }
}

// Builds localPose from pose and leaves the scaled root and goals, moved by rootX, in workPose for
// a later IK pass. If musclePose is given, it supplies the goals and the final muscles, while pose
// still decides root and hips. workPose must not be the same object as musclePose, which is read
// again after workPose has been overwritten. Missing skeleton data or an empty localPose returns
// with nothing written.
void HumanPoseToSkeleton(const Human& human, const HumanPose& pose, const HumanPose* musclePose, const xform& rootX,
                         HumanPose& workPose, SkeletonPose& localPose, SkeletonPose& globalPose)
{
    if (human.m_Skeleton.IsNull() || human.m_SkeletonPose.IsNull() || localPose.m_Count == 0)
        return;
    const Skeleton& skeleton = *human.m_Skeleton;
    const float scale = human.m_Scale;

    HumanPoseCopy(workPose, pose, false);
    // Pose translations are stored relative to the human's size, so they are scaled before rootX,
    // which is applied unscaled.
    workPose.m_RootX.t = workPose.m_RootX.t * scale;
    workPose.m_RootX = XformMul(rootX, workPose.m_RootX);

    const HumanPose& goalSource = musclePose != nullptr ? *musclePose : pose;
    for (std::uint32_t g = 0; g < kGoalCount; ++g)
    {
        xform x = goalSource.m_GoalArray[g].m_X;
        x.t = x.t * scale;
        x = XformMul(rootX, x);
        if (g < 2)
        {
            // A foot goal stands on the sole; the limb ends at the ankle above it.
            const float h = GetFootBottomHeight(human, g == 0);
            // The shift runs along the goal's own x axis: with h = 0.1, unit scale and no rotation
            // the goal moves by -0.1 in x.
            x.t = x.t + QuatMulVec(x.q, float4(-h * x.s.x, 0.0f, 0.0f, 0.0f));
        }
        workPose.m_GoalArray[g].m_X = x;
    }

    // Starting from the default pose gives nodes without muscles a defined transform. The global
    // pose is needed next, to measure the mass centre and body rotation of the posed figure.
    SkeletonPoseCopy(*human.m_SkeletonPose, localPose);
    HumanPoseFoldMissingBoneMuscles(human, workPose);
    HumanPoseToSkeletonMuscles(human, workPose, localPose);
    SkeletonPoseComputeGlobal(skeleton, localPose, globalPose);

    const std::int32_t hips = human.m_HumanBoneIndex[kHips];
    if (hips >= 0 && static_cast<std::uint32_t>(hips) < localPose.m_Count &&
        static_cast<std::uint32_t>(hips) < globalPose.m_Count)
    {
        // The hips are re-expressed against the body frame, made of mass centre and body rotation,
        // so that node 0 can carry the root transform of the body. Their scale is set separately
        // from the global pose.
        xform body;
        body.t = HumanCenterOfMass(human, globalPose);
        body.q = HumanBodyRotation(human, globalPose);
        xform hipsX = XformInvMulNoScale(globalPose.m_X[hips], body);
        hipsX.s = globalPose.m_X[hips].s;
        localPose.m_X[hips] = hipsX;
    }

    if (musclePose != nullptr)
    {
        // Copies muscles only, so the root and goals prepared above survive. This comes after the
        // hips step, which therefore still reflects the muscles of pose.
        HumanPoseCopy(workPose, *musclePose, true);
        HumanPoseFoldMissingBoneMuscles(human, workPose);
        HumanPoseToSkeletonMuscles(human, workPose, localPose);
    }
    // globalPose is not computed again after the hips, muscles and root have changed, so on return
    // it still describes the pose before these steps.
    localPose.m_X[0] = workPose.m_RootX;
}
