/*
 * Checks the arithmetic on humanoid poses (blending, masked copying and layering, mirroring,
 * adding, weighting) and the step that turns a pose into bone transforms. The pure pose tests take
 * their inputs from MakePose, whose values follow from a seed and an index, so an expected number
 * can be worked out by hand. The folding and retargeting tests build a biped in an arena instead,
 * and retargeting needs the bone axes set up first. Two rules recur: an output may also be an
 * input, and goal weights stay with the destination pose.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/HumanPose.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace math;

namespace
{
// Builds a quaternion from a unit axis and an angle in radians; an axis of another length would
// give a quaternion that is not unit length. Turning 0.3 about y gives roughly (0, 0.149, 0,
// 0.989).
float4 AxisAngle(float x, float y, float z, float angle)
{
    const float s = std::sin(angle / 2.0f);
    return float4(x * s, y * s, z * s, std::cos(angle / 2.0f));
}
// Compares lane by lane, so q and -q count as different although they are the same rotation.
// Expected quaternions therefore have to be given in the hemisphere the code under test produces.
void ExpectNear(const float4& actual, const float4& expected, const char* what, float tolerance = 2e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    EXPECT_NEAR(actual.w, expected.w, tolerance) << what;
}
void ExpectNear(const xform& actual, const xform& expected, const char* what, float tolerance = 2e-5f)
{
    ExpectNear(actual.t, expected.t, what, tolerance);
    ExpectNear(actual.q, expected.q, what, tolerance);
    ExpectNear(actual.s, expected.s, what, tolerance);
}
// A pose with distinct values everywhere, varied by seed.
HumanPose MakePose(float seed)
{
    HumanPose pose;
    // The fixed y and z beside a seeded x make a swapped or mirrored lane show up in the root
    // translation.
    pose.m_RootX.t = float4(0.1f * seed, 1.0f, -0.2f, 0.0f);
    pose.m_RootX.q = AxisAngle(0, 1, 0, 0.3f * seed);
    for (std::uint32_t g = 0; g < HumanPose::kGoalCount; ++g)
    {
        HumanGoal& goal = pose.m_GoalArray[g];
        goal.m_X.t = float4(0.2f * g + seed, 0.1f * seed, 0.3f, 0.0f);
        // Normalised because composing and blending transforms expects unit rotations; w starts at
        // 1, so the length cannot be zero.
        goal.m_X.q = QuatNormalize(float4(0.1f * g, 0.2f * seed, -0.3f, 1.0f));
        // Goal weights depend on the goal index and not on the seed: goal 3 has 0.75 in each pose
        // built here.
        goal.m_WeightT = 0.25f * g;
        goal.m_WeightR = 0.5f;
    }
    // Muscle 7 with seed 1 is 0.07 + 0.1 = 0.17, so neighbouring muscles differ by 0.01 and an
    // index that is off by one is noticed.
    for (std::uint32_t m = 0; m < HumanPose::kDoFCount; ++m)
        pose.m_DoFArray[m] = 0.01f * m + 0.1f * seed;
    for (std::uint32_t f = 0; f < HandPose::kDoFCount; ++f)
    {
        pose.m_LeftHandPose.m_DoFArray[f] = -0.02f * f * seed;
        pose.m_RightHandPose.m_DoFArray[f] = 0.03f * f - seed;
    }
    pose.m_LookAtPosition = float4(1, 2, 3, 0);
    pose.m_LookAtWeight = float4(0.5f, 0.5f, 0.5f, 0.5f);
    return pose;
}
HumanPoseMask MaskOf(std::initializer_list<std::uint32_t> bits)
{
    HumanPoseMask mask;
    // Bits 0 to 31 go to word0 and higher ones to word1, counted from 32 again: bit 55 sets bit 23
    // of word1.
    for (std::uint32_t bit : bits)
        (bit < 32 ? mask.word0 : mask.word1) |= 1u << (bit % 32);
    return mask;
}
} // namespace

// When the weights sum to less than one, the remainder counts as a neutral pose: zero muscles and
// translations, identity rotation, unit scale.
TEST(HumanPoseOps, BlendFillsMissingWeightWithIdentity)
{
    HumanPose pose = MakePose(1.0f);
    // The magnitudes are perfect squares, so a geometric weight of 0.5 is a square root: -4
    // becomes -2 with its sign kept and 9 becomes 3. A linear blend towards 1 would give -1.5 and
    // 5.
    pose.m_RootX.s = float4(-4.0f, 9.0f, 1.0f, 1.0f);
    const HumanPose* poses[] = {&pose};
    const float half[] = {0.5f};
    // Starts from another seed so that stale values in the output cannot pass for blended ones,
    // and so that the untouched goal weight can be checked.
    HumanPose out = MakePose(3.0f);
    HumanPoseBlend(out, poses, half, 1);

    EXPECT_FLOAT_EQ(out.m_DoFArray[7], 0.5f * pose.m_DoFArray[7]);
    EXPECT_FLOAT_EQ(out.m_RightHandPose.m_DoFArray[4], 0.5f * pose.m_RightHandPose.m_DoFArray[4]);
    ExpectNear(out.m_GoalArray[2].m_X.t, pose.m_GoalArray[2].m_X.t * 0.5f, "goal translation halved");
    const float4 expected = Normalize4(pose.m_RootX.q * 0.5f + float4(0, 0, 0, 0.5f));
    ExpectNear(out.m_RootX.q, expected, "half the rotation and half the identity");
    ExpectNear(out.m_RootX.s, float4(-2.0f, 3.0f, 1.0f, 1.0f), "scale weighted geometrically, sign kept");
    EXPECT_EQ(out.m_GoalArray[3].m_WeightT, MakePose(3.0f).m_GoalArray[3].m_WeightT);

    // A rotation stored in the opposite hemisphere blends the same; the output may be an input.
    HumanPose flipped = pose;
    flipped.m_RootX.q = -pose.m_RootX.q;
    // Summed as stored, q and -q at half weight each would cancel to zero, so the blend has to
    // align their signs first. The output is also the second input, which only works if inputs are
    // read before they are overwritten.
    const HumanPose* both[] = {&pose, &flipped};
    const float halves[] = {0.5f, 0.5f};
    HumanPoseBlend(flipped, both, halves, 2);
    ExpectNear(flipped.m_RootX.q, pose.m_RootX.q, "hemisphere");
    EXPECT_FLOAT_EQ(flipped.m_DoFArray[9], pose.m_DoFArray[9]);

    // No inputs: zero values and identity rotations.
    HumanPoseBlend(out, nullptr, nullptr, 0);
    EXPECT_EQ(out.m_DoFArray[3], 0.0f);
    ExpectNear(out.m_GoalArray[1].m_X.q, float4(0, 0, 0, 1), "identity", 1e-6f);
}

// A masked copy clears the parts whose bits are unset instead of keeping the destination's values,
// unlike the masked blend and add below.
TEST(HumanPoseOps, CopyMaskedByBit)
{
    const HumanPose source = MakePose(1.0f);
    HumanPose destination = MakePose(2.0f);
    HumanPoseCopyMasked(destination, source, MaskOf({0}));
    EXPECT_EQ(destination.m_RootX, source.m_RootX);
    for (float value : destination.m_DoFArray)
        EXPECT_EQ(value, 0.0f);
    for (float value : destination.m_LeftHandPose.m_DoFArray)
        EXPECT_EQ(value, 0.0f);
    for (const HumanGoal& goal : destination.m_GoalArray)
        EXPECT_EQ(goal.m_X, xform());
    EXPECT_EQ(destination.m_GoalArray[3].m_WeightT, MakePose(2.0f).m_GoalArray[3].m_WeightT);

    // Muscle m is bit 1 + m, goal 2 bit 55, the right fingers bit 58.
    HumanPoseCopyMasked(destination, source, MaskOf({1 + 20, 55, 58}));
    EXPECT_EQ(destination.m_RootX, xform());
    EXPECT_EQ(destination.m_DoFArray[20], source.m_DoFArray[20]);
    EXPECT_EQ(destination.m_DoFArray[21], 0.0f);
    EXPECT_EQ(destination.m_GoalArray[2].m_X, source.m_GoalArray[2].m_X);
    EXPECT_EQ(destination.m_GoalArray[3].m_X, xform());
    EXPECT_EQ(destination.m_RightHandPose.m_DoFArray[19], source.m_RightHandPose.m_DoFArray[19]);
    EXPECT_EQ(destination.m_LeftHandPose.m_DoFArray[19], 0.0f);

    HumanPoseMask full;
    HumanPoseMaskSetFull(full);
    HumanPoseCopyMasked(destination, source, full);
    EXPECT_EQ(destination.m_GoalArray[1].m_X, source.m_GoalArray[1].m_X);
    EXPECT_EQ(destination.m_DoFArray[51], source.m_DoFArray[51]);
    EXPECT_EQ(destination.m_LeftHandPose.m_DoFArray[3], source.m_LeftHandPose.m_DoFArray[3]);

    EXPECT_TRUE(HumanPoseMaskHasLegs(full));
    // Bit 34 stands for muscle 33, one of the leg muscles. Removing that single bit is enough for
    // the mask to stop counting as having legs.
    full.word1 &= ~(1u << (34 - 32));
    EXPECT_FALSE(HumanPoseMaskHasLegs(full));
}

// Mirroring reflects across the plane x = 0. Muscles on the centre line keep or flip their sign,
// while limb muscles, fingers and goal transforms change sides.
TEST(HumanPoseOps, MirrorSwapsSidesAndIsItsOwnInverse)
{
    const HumanPose pose = MakePose(1.0f);
    HumanPose mirrored = pose;
    HumanPoseMirror(mirrored);
    EXPECT_EQ(mirrored.m_DoFArray[0], pose.m_DoFArray[0]);
    EXPECT_EQ(mirrored.m_DoFArray[1], -pose.m_DoFArray[1]);
    EXPECT_EQ(mirrored.m_DoFArray[7], -pose.m_DoFArray[7]);
    EXPECT_EQ(mirrored.m_DoFArray[12], pose.m_DoFArray[12]); // eyes keep their side
    EXPECT_EQ(mirrored.m_DoFArray[13], -pose.m_DoFArray[13]);
    // The leg blocks lie 8 muscles apart (18 and 26) and the arm blocks 9 apart (42 and 51), so a
    // shared offset for both would pair the wrong muscles.
    EXPECT_EQ(mirrored.m_DoFArray[18], pose.m_DoFArray[26]);
    EXPECT_EQ(mirrored.m_DoFArray[51], pose.m_DoFArray[42]);
    EXPECT_EQ(mirrored.m_LeftHandPose.m_DoFArray[5], pose.m_RightHandPose.m_DoFArray[5]);
    EXPECT_EQ(mirrored.m_GoalArray[0].m_X.t.x, -pose.m_GoalArray[1].m_X.t.x);
    EXPECT_EQ(mirrored.m_GoalArray[0].m_WeightT, pose.m_GoalArray[0].m_WeightT); // weights stay
    // A reflection along x keeps the turn about x and reverses those about y and z, hence the two
    // negated lanes.
    EXPECT_EQ(mirrored.m_RootX.q, float4(pose.m_RootX.q.x, -pose.m_RootX.q.y, -pose.m_RootX.q.z, pose.m_RootX.q.w));
    EXPECT_EQ(mirrored.m_LookAtPosition, pose.m_LookAtPosition);

    HumanPoseMirror(mirrored);
    for (std::uint32_t m = 0; m < HumanPose::kDoFCount; ++m)
        EXPECT_EQ(mirrored.m_DoFArray[m], pose.m_DoFArray[m]) << m;
    EXPECT_EQ(mirrored.m_RootX, pose.m_RootX);
    for (std::uint32_t g = 0; g < HumanPose::kGoalCount; ++g)
    {
        EXPECT_EQ(mirrored.m_GoalArray[g].m_X.t, pose.m_GoalArray[g].m_X.t);
        ExpectNear(mirrored.m_GoalArray[g].m_X.q, pose.m_GoalArray[g].m_X.q, "goal rotation back", 1e-5f);
    }
}

TEST(HumanPoseOps, MaskedLayerBlends)
{
    const HumanPose source = MakePose(1.0f);
    const HumanPose start = MakePose(2.0f);
    // Selects the root, muscle 5, goal 1 and the left fingers; muscle 6, goal 2 and the right
    // fingers serve as the unselected neighbours.
    const HumanPoseMask mask = MaskOf({0, 1 + 5, 54, 57});

    HumanPose copied = start;
    // At full weight the selected parts must equal the source exactly, without the rounding that
    // interpolation could leave.
    HumanPoseBlendMasked(copied, source, 1.0f, mask);
    EXPECT_EQ(copied.m_RootX, source.m_RootX);
    EXPECT_EQ(copied.m_DoFArray[5], source.m_DoFArray[5]);
    EXPECT_EQ(copied.m_DoFArray[6], start.m_DoFArray[6]); // not in the mask
    EXPECT_EQ(copied.m_GoalArray[1].m_X, source.m_GoalArray[1].m_X);
    EXPECT_EQ(copied.m_GoalArray[2].m_X, start.m_GoalArray[2].m_X);
    EXPECT_EQ(copied.m_LeftHandPose.m_DoFArray[8], source.m_LeftHandPose.m_DoFArray[8]);
    EXPECT_EQ(copied.m_RightHandPose.m_DoFArray[8], start.m_RightHandPose.m_DoFArray[8]);

    HumanPose blended = start;
    // A weight just below one must still interpolate and not snap to the source: muscle 5 becomes
    // 0.999 * 0.15 + 0.001 * 0.25 = 0.1501.
    HumanPoseBlendMasked(blended, source, 0.999f, mask);
    EXPECT_FLOAT_EQ(blended.m_DoFArray[5], 0.999f * source.m_DoFArray[5] + 0.001f * start.m_DoFArray[5]);
    EXPECT_NE(blended.m_RootX.t, source.m_RootX.t);
    ExpectNear(blended.m_RootX.q, QuatLerp(start.m_RootX.q, source.m_RootX.q, 0.999f), "root lerped");

    HumanPose untouched = start;
    // Zero weight for the blend and a negative weight for the add both leave the pose exactly as
    // it was, even for selected parts.
    HumanPoseBlendMasked(untouched, source, 0.0f, mask);
    HumanPoseAddMasked(untouched, source, -1.0f, mask);
    EXPECT_EQ(untouched.m_DoFArray[5], start.m_DoFArray[5]);
    EXPECT_EQ(untouched.m_RootX, start.m_RootX);

    HumanPose added = start;
    HumanPoseAddMasked(added, source, 0.5f, mask);
    EXPECT_FLOAT_EQ(added.m_DoFArray[5], start.m_DoFArray[5] + 0.5f * source.m_DoFArray[5]);
    EXPECT_EQ(added.m_DoFArray[6], start.m_DoFArray[6]);
    // Adding is not interpolation: the source is scaled first, then composed on the right of the
    // existing root. Muscle 5 simply sums, 0.25 + 0.5 * 0.15 = 0.325.
    xform half = source.m_RootX;
    half.t = half.t * 0.5f;
    half.q = QuatWeight(half.q, 0.5f);
    ExpectNear(added.m_RootX, XformMul(start.m_RootX, half), "root composed with half the source");
}

TEST(HumanPoseOps, AddSubtractAndWeight)
{
    const HumanPose a = MakePose(1.0f);
    const HumanPose b = MakePose(-0.5f);
    HumanPose sum;
    // Transforms are composed in argument order, b then a, and the order matters because rotations
    // do not commute. Muscles just add: 0.25 + 0.4 = 0.65 for index 30.
    HumanPoseAdd(sum, b, a);
    EXPECT_FLOAT_EQ(sum.m_DoFArray[30], a.m_DoFArray[30] + b.m_DoFArray[30]);
    ExpectNear(sum.m_GoalArray[3].m_X, XformMul(b.m_GoalArray[3].m_X, a.m_GoalArray[3].m_X), "goal composed");

    // Taking b away again gives a back.
    HumanPose difference;
    // Subtracting removes the left factor, so b must be the pose that was passed first to the add.
    // Composing and inverting round, hence the tolerances.
    HumanPoseSubtract(difference, sum, b);
    EXPECT_NEAR(difference.m_DoFArray[30], a.m_DoFArray[30], 1e-6);
    EXPECT_NEAR(difference.m_LeftHandPose.m_DoFArray[11], a.m_LeftHandPose.m_DoFArray[11], 1e-6);
    ExpectNear(difference.m_RootX, a.m_RootX, "root back");

    HumanPose weighted = a;
    weighted.m_GoalArray[0].m_X.s = float4(-9.0f, 4.0f, 1.0f, 1.0f);
    // Weighting in place is allowed. As in the blend, scale is raised to the weight with its sign
    // kept, so -9 becomes -3.
    HumanPoseWeight(weighted, weighted, 0.5f);
    EXPECT_FLOAT_EQ(weighted.m_DoFArray[2], 0.5f * a.m_DoFArray[2]);
    ExpectNear(weighted.m_GoalArray[0].m_X.s, float4(-3.0f, 2.0f, 1.0f, 1.0f), "signed scale");
    ExpectNear(weighted.m_GoalArray[0].m_X.q, QuatWeight(a.m_GoalArray[0].m_X.q, 0.5f), "rotation weighted");
    HumanPoseWeight(weighted, a, 0.0f);
    EXPECT_EQ(weighted.m_RootX, xform());
    EXPECT_EQ(weighted.m_RightHandPose.m_DoFArray[6], 0.0f);

    HumanPose cleared = a;
    // Clearing resets transforms and muscles but leaves the goal weights and look-at values alone.
    HumanPoseClear(cleared);
    EXPECT_EQ(cleared.m_GoalArray[2].m_X, xform());
    EXPECT_EQ(cleared.m_DoFArray[40], 0.0f);
    EXPECT_EQ(cleared.m_GoalArray[2].m_WeightT, a.m_GoalArray[2].m_WeightT);
    EXPECT_EQ(cleared.m_LookAtWeight, a.m_LookAtWeight);
}

TEST(HumanPoseOps, FoldingOfMissingOptionalBones)
{
    BlobBlockAllocator arena;
    BipedDescription bare;
    bare.chest = false;
    bare.neck = false;
    bare.shoulders = false;
    Human& human = *MakeBiped(bare, arena).human;
    const Human defaults;
    HumanFoldMissingBoneMasses(human);
    using namespace HumanTrait;
    EXPECT_EQ(human.m_HumanBoneMass[kChest], 0.0f);
    EXPECT_EQ(human.m_HumanBoneMass[kNeck], 0.0f);
    // A missing bone's mass goes to the nearest present ancestor. With the chest gone as well, the
    // neck and both shoulders end up in the spine, and the total mass is preserved.
    EXPECT_FLOAT_EQ(human.m_HumanBoneMass[kSpine],
                    defaults.m_HumanBoneMass[kSpine] + defaults.m_HumanBoneMass[kChest] +
                        defaults.m_HumanBoneMass[kNeck] + defaults.m_HumanBoneMass[kLeftShoulder] +
                        defaults.m_HumanBoneMass[kRightShoulder]);
    EXPECT_FLOAT_EQ(human.m_HumanBoneMass[kLeftFoot],
                    defaults.m_HumanBoneMass[kLeftFoot] + defaults.m_HumanBoneMass[kLeftToes]);
    EXPECT_EQ(human.m_HumanBoneMass[kHead], defaults.m_HumanBoneMass[kHead]);

    HumanPose pose = MakePose(1.0f);
    const HumanPose before = pose;
    HumanPoseFoldMissingBoneMuscles(human, pose);
    struct Case
    {
        std::uint32_t from, into;
        float factor;
    };
    // Each row moves one muscle of a missing bone into the bone that takes over, scaled by the
    // factor. Muscle 36 gets 0.46 + 0.15 * 0.44 = 0.526. The last two rows are the other arm, nine
    // muscles further on.
    const Case cases[] = {{6, 9, 1.0f}, {8, 11, 1.0f}, {3, 0, 1.0f}, {5, 2, 1.0f},
                          {34, 36, 0.15f}, {35, 37, 0.28125f}, {43, 45, 0.15f}, {44, 46, 0.28125f}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(pose.m_DoFArray[c.from], 0.0f) << c.from;
        EXPECT_FLOAT_EQ(pose.m_DoFArray[c.into], before.m_DoFArray[c.into] + c.factor * before.m_DoFArray[c.from])
            << c.from;
    }
    EXPECT_EQ(pose.m_DoFArray[20], before.m_DoFArray[20]);
}

TEST(HumanPoseOps, RetargetingOntoTheSkeleton)
{
    BlobBlockAllocator arena;
    BipedDescription description;
    description.fingers = true;
    Biped biped = MakeBiped(description, arena);
    Human& human = *biped.human;
    // The axes define how muscle values map to bone rotations, so they are set up from the
    // reference global pose before any muscle is read or applied.
    SetupHumanAxes(human, *biped.globalPose);
    SetupHandAxes(human.m_LeftHand->m_HandBoneIndex, *human.m_Skeleton, *biped.globalPose, true);
    SetupHandAxes(human.m_RightHand->m_HandBoneIndex, *human.m_Skeleton, *biped.globalPose, false);
    const Skeleton& skeleton = *human.m_Skeleton;
    SkeletonPose& local = *CreateSkeletonPose(skeleton, arena);
    SkeletonPose& global = *CreateSkeletonPose(skeleton, arena);
    HumanPose work;

    // The reference body frame with the reference pose's muscles gives the reference pose back.
    HumanPose pose;
    // Reads the muscles out of the reference pose. MuscleFromBone gives a negative result for an
    // axis without a muscle, and that lane is dropped.
    for (std::int32_t bone = 1; bone < HumanTrait::kBodyBoneCount; ++bone)
    {
        const float4 m = GetBoneMuscles(skeleton, *human.m_SkeletonPose, human.m_HumanBoneIndex[bone]);
        const float lanes[3] = {m.x, m.y, m.z};
        for (int axis = 0; axis < 3; ++axis)
            if (HumanTrait::MuscleFromBone(bone, axis) >= 0)
                pose.m_DoFArray[HumanTrait::MuscleFromBone(bone, axis)] = lanes[axis];
    }
    // Root translation in a pose is stored divided by the human's scale, and retargeting
    // multiplies it back.
    pose.m_RootX.t = human.m_RootX.t * (1.0f / human.m_Scale);
    pose.m_RootX.q = human.m_RootX.q;
    HumanPoseToSkeleton(human, pose, nullptr, xform(), work, local, global);
    // Global transforms are recomputed from the local ones, so the positions below test the local
    // pose that retargeting produced.
    SkeletonPoseComputeGlobal(skeleton, local, global);
    for (std::int32_t bone = 0; bone < HumanTrait::kBodyBoneCount; ++bone)
        if (biped.boneNode[bone] != -1)
            ExpectNear(global.m_X[biped.boneNode[bone]].t, BipedBonePosition(bone, description), "reference", 1e-4f);

    // Goals are scaled into avatar space; a foot goal ends at the ankle above the sole.
    xform rootX;
    rootX.t = float4(5, 0, 0, 0);
    // The foot goal and the hand goal get the same translation, so the difference between the two
    // results is only the foot's offset.
    pose.m_GoalArray[0].m_X.t = float4(0.1f, 0.2f, 0.3f, 0.0f);
    pose.m_GoalArray[0].m_X.q = AxisAngle(0, 0, 1, 1.0f);
    pose.m_GoalArray[2].m_X.t = float4(0.1f, 0.2f, 0.3f, 0.0f);
    HumanPoseToSkeleton(human, pose, nullptr, rootX, work, local, global);
    const float h = GetFootBottomHeight(human, true);
    EXPECT_NEAR(h, BipedBonePosition(HumanTrait::kLeftFoot, description).y, 1e-5f);
    ExpectNear(work.m_GoalArray[2].m_X.t, float4(5 + 0.1f * human.m_Scale, 0.2f * human.m_Scale, 0.3f * human.m_Scale, 0),
               "hand goal");
    // The offset runs along the goal's own negative x axis. With the goal turned 1 radian about z
    // it is (-h cos 1, -h sin 1, 0), which an unrotated offset would miss.
    ExpectNear(work.m_GoalArray[0].m_X.t,
               work.m_GoalArray[2].m_X.t + QuatMulVec(pose.m_GoalArray[0].m_X.q, float4(-h, 0, 0, 0)), "foot goal");
    xform scaledRoot = pose.m_RootX;
    scaledRoot.t = scaledRoot.t * human.m_Scale;
    ExpectNear(work.m_RootX, XformMul(rootX, scaledRoot), "root in avatar space");
    EXPECT_EQ(local.m_X[0], work.m_RootX);

    // Muscles turn bones and fingers.
    pose.m_DoFArray[36] = 0.5f;
    // Fingers have four muscles each, so this is muscle 2 of finger 1. Bones come three to a
    // finger, which is why the joint below is looked up at 3 * 1 + 1.
    pose.m_LeftHandPose.m_DoFArray[4 * 1 + 2] = 0.7f;
    HumanPoseToSkeleton(human, pose, nullptr, xform(), work, local, global);
    const std::int32_t upperArm = biped.boneNode[HumanTrait::kLeftUpperArm];
    // The lanes run opposite to the muscle numbers: z holds muscle 36, y holds 37 and x holds 38.
    ExpectNear(GetBoneMuscles(skeleton, local, upperArm), float4(pose.m_DoFArray[38], pose.m_DoFArray[37], 0.5f, 0), "arm muscle", 1e-3f);
    const std::int32_t indexMiddle = human.m_LeftHand->m_HandBoneIndex[3 * 1 + 1];
    ExpectNear(GetBoneMuscles(skeleton, local, indexMiddle), float4(0, 0, 0.7f, 0), "finger muscle", 1e-3f);

    // With a muscle pose the limbs follow it and the hips still follow pose's muscles.
    HumanPose musclePose = pose;
    musclePose.m_DoFArray[36] = -0.3f;
    musclePose.m_DoFArray[18] = 0.6f;
    musclePose.m_GoalArray[2].m_X.t = float4(1, 1, 1, 0);
    // Copied by value before the next call, which overwrites the local pose.
    const xform hipsFromPose = local.m_X[biped.boneNode[HumanTrait::kHips]];
    HumanPoseToSkeleton(human, pose, &musclePose, xform(), work, local, global);
    ExpectNear(local.m_X[biped.boneNode[HumanTrait::kHips]], hipsFromPose, "hips from pose");
    ExpectNear(GetBoneMuscles(skeleton, local, upperArm), float4(pose.m_DoFArray[38], pose.m_DoFArray[37], -0.3f, 0),
               "arm from muscle pose", 1e-3f);
    ExpectNear(work.m_GoalArray[2].m_X.t, float4(human.m_Scale, human.m_Scale, human.m_Scale, 0), "goal from muscle pose");
}

// Retargeting has to fold muscles of absent bones itself: a chest value of 0.4 and a spine value
// of 0.1 must turn the spine as far as 0.5 on the spine alone.
TEST(HumanPoseOps, RetargetingWithoutChestFoldsIntoTheSpine)
{
    BlobBlockAllocator arena;
    BipedDescription description;
    description.chest = false;
    Biped biped = MakeBiped(description, arena);
    Human& human = *biped.human;
    SetupHumanAxes(human, *biped.globalPose);
    SkeletonPose& local = *CreateSkeletonPose(*human.m_Skeleton, arena);
    SkeletonPose& global = *CreateSkeletonPose(*human.m_Skeleton, arena);
    HumanPose work;

    HumanPose chest;
    chest.m_DoFArray[3] = 0.4f;
    chest.m_DoFArray[0] = 0.1f;
    HumanPoseToSkeleton(human, chest, nullptr, xform(), work, local, global);
    const float4 spineRotation = local.m_X[biped.boneNode[HumanTrait::kSpine]].q;

    HumanPose spine;
    spine.m_DoFArray[0] = 0.5f;
    HumanPoseToSkeleton(human, spine, nullptr, xform(), work, local, global);
    ExpectNear(spineRotation, local.m_X[biped.boneNode[HumanTrait::kSpine]].q, "chest bend moved to the spine");
    // Equal y and w lanes describe a quarter turn about y. The comparison is exact, so the offset
    // must hold these six-digit constants.
    EXPECT_EQ(GetGoalRotationOffset(3), float4(0.0f, 0.707107f, 0.0f, 0.707107f));
}
