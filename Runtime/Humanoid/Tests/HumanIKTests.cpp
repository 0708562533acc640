/*
 * Tests limb stretching, two-bone IK, the full human solve with its goals, twist redistribution
 * and look-at. The small cases use a three-node chain with round numbers, the others a biped
 * retargeted from a pose with bent knees and elbows. The results are read from local poses, so the
 * global pose is recomputed before a position or an orientation in space is compared. The last
 * test feeds in unmapped limbs and short poses.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/HumanIK.h"
#include "Runtime/Humanoid/HumanPose.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace math;

namespace
{
// Builds a quaternion with w last from a rotation about an axis. The axis must have length 1, as
// (0.6, 0, 0.8) has, or the result is not a unit quaternion.
float4 AxisAngle(float x, float y, float z, float angle)
{
    const float s = std::sin(angle / 2.0f);
    return float4(x * s, y * s, z * s, std::cos(angle / 2.0f));
}
// Compares lane by lane, so a quaternion and its negative count as different here.
void ExpectNear(const float4& actual, const float4& expected, const char* what, float tolerance = 2e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    EXPECT_NEAR(actual.w, expected.w, tolerance) << what;
}
// Rotations equal up to sign.
void ExpectSameRotation(const float4& actual, const float4& expected, const char* what, float tolerance = 1e-4f)
{
    // q and -q turn alike, hence the absolute value. The dot product is the cosine of half the
    // angle between the rotations, so it is blunt near 1: a tolerance of 1e-4 lets about 0.028
    // radians through.
    EXPECT_NEAR(std::fabs(Dot4(actual, expected).x), 1.0f, tolerance) << what;
}
// Normalize4 takes all four lanes into the length, so a leftover w would shorten the xyz part of a
// direction.
float4 WithoutWLane(const float4& v)
{
    return float4(v.x, v.y, v.z, 0.0f);
}
float Distance(const float4& a, const float4& b)
{
    const float4 d = a - b;
    return std::sqrt(Dot3(d, d));
}

// A T-pose biped with its axes set up, retargeted from a pose whose knees and elbows are bent, with
// local, global and scratch poses of its skeleton.
struct PosedBiped
{
    // The human, the biped's data and the three poses are all allocated from this arena and live
    // as long as the rig.
    BlobBlockAllocator arena;
    Biped biped;
    Human* human = nullptr;
    SkeletonPose* local = nullptr;
    SkeletonPose* global = nullptr;
    SkeletonPose* work = nullptr;
    HumanPose pose;

    PosedBiped()
    {
        BipedDescription description;
        description.eyesAndJaw = true;
        biped = MakeBiped(description, arena);
        human = biped.human;
        SetupHumanAxes(*human, *biped.globalPose);
        local = CreateSkeletonPose(*human->m_Skeleton, arena);
        global = CreateSkeletonPose(*human->m_Skeleton, arena);
        work = CreateSkeletonPose(*human->m_Skeleton, arena);
        HumanPose source;
        // The pose holds its root position in units of the human's scale, so the skeleton's
        // position is divided by that scale first. Left as it is, the retargeted body would stand
        // at the wrong height unless the scale is 1.
        source.m_RootX.t = human->m_RootX.t * (1.0f / human->m_Scale);
        source.m_RootX.q = human->m_RootX.q;
        // A bent knee or elbow gives the limb solver a plane to bend in, which a straight limb
        // lacks.
        for (std::uint32_t knee : {21u, 29u})
            source.m_DoFArray[knee] = 0.3f;
        for (std::uint32_t elbow : {39u, 48u})
            source.m_DoFArray[elbow] = 0.3f;
        // Fills the pose member, which the tests then edit by adding goals and weights before they
        // pass it to the solvers.
        HumanPoseToSkeleton(*human, source, nullptr, xform(), pose, *local, *global);
        SkeletonPoseComputeGlobal(*human->m_Skeleton, *local, *global);
    }
    std::int32_t Node(std::int32_t bone) const { return biped.boneNode[bone]; }
    // The global pose recomputed from the local one.
    const SkeletonPose& Fresh()
    {
        // The solvers' results are read from the local pose, so this has to run again after each
        // solve. It hands back the same global pose each time, so a reference kept from an earlier
        // call shows the new values.
        SkeletonPoseComputeGlobal(*human->m_Skeleton, *local, *global);
        return *global;
    }
};

// A three-node chain from the origin downwards, the middle joint bent by bend about z.
struct Chain
{
    BlobBlockAllocator arena;
    Skeleton* skeleton = nullptr;
    SkeletonPose* local = nullptr;
    SkeletonPose* global = nullptr;

    explicit Chain(float bend)
    {
        skeleton = MakeGenericChain(3, arena);
        local = CreateSkeletonPose(*skeleton, arena);
        global = CreateSkeletonPose(*skeleton, arena);
        // Each link is 1 long, which gives the chain a reach of 2. Node 0 stays at the origin.
        local->m_X[1].t = float4(0, -1, 0, 0);
        local->m_X[1].q = AxisAngle(0, 0, 1, bend);
        local->m_X[2].t = float4(0, -1, 0, 0);
        SkeletonPoseComputeGlobal(*skeleton, *local, *global);
    }
};
} // namespace

TEST(HumanIK, LimbStretchGrowsOnlyNearFullReach)
{
    struct Case
    {
        float targetDistance;
        // Growth follows the square of the way through the range from 1.9 to 2.1. At 1.95 that way
        // is 0.05 / 0.2 = 0.25, its square 0.0625, and the factor 1 + 0.05 * 0.0625 = 1.003125.
        // Past 2.1 it stays at 1.05.
        float expectedFactor;
    };
    // Reach 2, stretch 0.05: growth starts past 1.9 and reaches 5 % at 2.1.
    const Case cases[] = {{1.5f, 1.0f}, {1.9f, 1.0f}, {1.95f, 1.0f + 0.05f * 0.0625f}, {2.1f, 1.05f}, {9.0f, 1.05f}};
    for (const Case& c : cases)
    {
        // The stretch writes into the local pose, so each case starts from a new chain.
        Chain chain(0.0f);
        LimbStretch(*chain.skeleton, 0, 1, 2, float4(0, -c.targetDistance, 0, 0), 0.05f, *chain.local, *chain.global);
        EXPECT_NEAR(chain.local->m_X[1].t.y, -c.expectedFactor, 1e-6) << c.targetDistance;
        EXPECT_NEAR(chain.local->m_X[2].t.y, -c.expectedFactor, 1e-6) << c.targetDistance;
    }
    // No stretch allowed: a goal out of reach changes nothing (no division by zero leaks out).
    Chain chain(0.0f);
    LimbStretch(*chain.skeleton, 0, 1, 2, float4(0, -3, 0, 0), 0.0f, *chain.local, *chain.global);
    EXPECT_EQ(chain.local->m_X[2].t, float4(0, -1, 0, 0));
}

TEST(HumanIK, LimbIKReachesTheGoalAndWeightZeroRestores)
{
    // About 1.49 from the origin and so within the reach of 2. The chain bent by 0.5 spans about
    // 1.94, so the solver has to fold it further and turn it out of its plane.
    const float4 goal(0.3f, -1.4f, 0.4f, 0.0f);
    Chain reached(0.5f);
    LimbIK(*reached.skeleton, 0, 1, 2, goal, 1.0f, *reached.local, *reached.global);
    SkeletonPoseComputeGlobal(*reached.skeleton, *reached.local, *reached.global);
    EXPECT_LT(Distance(reached.global->m_X[2].t, goal), 1e-3f);

    Chain unchanged(0.5f);
    // Copied before the call, because the solver works on these same local rotations.
    const float4 top = unchanged.local->m_X[0].q;
    const float4 mid = unchanged.local->m_X[1].q;
    LimbIK(*unchanged.skeleton, 0, 1, 2, goal, 0.0f, *unchanged.local, *unchanged.global);
    ExpectNear(unchanged.local->m_X[0].q, top, "top restored");
    ExpectNear(unchanged.local->m_X[1].q, mid, "mid restored");

    // Nodes outside the skeleton are refused.
    LimbIK(*unchanged.skeleton, 0, 1, 7, goal, 1.0f, *unchanged.local, *unchanged.global);
    // The chain has the nodes 0 to 2. The call above fails on its end node, 7, and this one on its
    // first, -1.
    LimbStretch(*unchanged.skeleton, -1, 1, 2, goal, 0.05f, *unchanged.local, *unchanged.global);
    ExpectNear(unchanged.local->m_X[1].q, mid, "nothing moved");
}

TEST(HumanIK, PositionAndRotationGoals)
{
    // The goals are used by position: 0 is the left foot, 1 the right foot, 2 the left hand and 3
    // the right hand.
    PosedBiped rig;
    const std::int32_t foot = rig.Node(HumanTrait::kLeftFoot);
    const std::int32_t knee = rig.Node(HumanTrait::kLeftLowerLeg);
    const float4 start = rig.global->m_X[foot].t;
    const float4 kneeRotation = rig.local->m_X[knee].q;

    // Weight 0 leaves the leg.
    rig.pose.m_GoalArray[0].m_X.t = start + float4(0.1f, 0.2f, 0.1f, 0.0f);
    HumanIKSolve(*rig.human, rig.pose, *rig.local, *rig.global, *rig.work);
    EXPECT_EQ(rig.local->m_X[knee].q, kneeRotation);

    // Weight 1 and a reachable goal: the foot lands on it.
    rig.pose.m_GoalArray[0].m_WeightT = 1.0f;
    HumanIKSolve(*rig.human, rig.pose, *rig.local, *rig.global, *rig.work);
    EXPECT_LT(Distance(rig.Fresh().m_X[foot].t, rig.pose.m_GoalArray[0].m_X.t), 2e-3f);

    // A hand rotation goal turns the hand's frame onto the goal; the hand stays where it was.
    const std::int32_t hand = rig.Node(HumanTrait::kRightHand);
    const float4 handPosition = rig.Fresh().m_X[hand].t;
    // The foot goal is switched off again, so that this solve answers for the hand alone.
    rig.pose.m_GoalArray[0].m_WeightT = 0.0f;
    rig.pose.m_GoalArray[3].m_X.q = AxisAngle(0.6f, 0.0f, 0.8f, 0.7f);
    rig.pose.m_GoalArray[3].m_WeightR = 1.0f;
    HumanIKSolve(*rig.human, rig.pose, *rig.local, *rig.global, *rig.work);
    ExpectSameRotation(BoneFrameRotation(*rig.human->m_Skeleton, rig.Fresh(), hand), rig.pose.m_GoalArray[3].m_X.q,
                       "hand frame");
    // The global pose is current here because the check before it has just recomputed it through
    // Fresh.
    ExpectNear(rig.global->m_X[hand].t, handPosition, "hand position", 1e-5f);
}

TEST(HumanIK, TwistMovesIntoTheLowerBone)
{
    PosedBiped rig;
    const Skeleton& skeleton = *rig.human->m_Skeleton;
    const std::int32_t upper = rig.Node(HumanTrait::kLeftUpperArm);
    const std::int32_t lower = rig.Node(HumanTrait::kLeftLowerArm);
    float4 m = GetBoneMuscles(skeleton, *rig.local, upper);
    // The x lane is the twist. Half of the 0.6 is expected to stay in the upper arm and the rest
    // to move on to the lower arm, without changing how the lower arm and the hand are oriented in
    // space.
    m.x = 0.6f;
    SetBoneMuscles(skeleton, *rig.local, m, upper);
    const SkeletonPose& before = rig.Fresh();
    // Values are copied out here, since before and after refer to the same pose and the next Fresh
    // overwrites it.
    const float4 lowerBefore = before.m_X[lower].q;
    const float4 handBefore = before.m_X[rig.Node(HumanTrait::kLeftHand)].q;

    HumanTwistSolve(*rig.human, *rig.local, *rig.global);
    EXPECT_NEAR(GetBoneMuscles(skeleton, *rig.local, upper).x, 0.3f, 2e-3f);
    const SkeletonPose& after = rig.Fresh();
    ExpectSameRotation(after.m_X[lower].q, lowerBefore, "lower arm keeps its orientation", 1e-5f);
    ExpectSameRotation(after.m_X[rig.Node(HumanTrait::kLeftHand)].q, handBefore, "hand too", 1e-5f);
}

TEST(HumanIK, LookAt)
{
    // The bone at the origin sees along +z from (0, 0, 1); a target at (1, 0, 1) is 45 degrees away.
    xform bone;
    const float4 full = LookAtRotation(bone, float4(0, 0, 1, 0), float4(0, 0, 0, 1), float4(0, 0, -1, 0),
                                       float4(1, 0, 1, 0), 1.0f);
    // The sight turns together with its origin about the bone. At 45 degrees the origin lies at
    // (0.707, 0, 0.707) and the sight points the same way, straight through (1, 0, 1). That is why
    // the answer is 0.785398 and not the 90 degrees seen from the unturned origin.
    ExpectNear(full, AxisAngle(0, 1, 0, 0.785398f), "full turn", 1e-4f);
    const float4 half = LookAtRotation(bone, float4(0, 0, 1, 0), float4(0, 0, 0, 1), float4(0, 0, -1, 0),
                                       float4(1, 0, 1, 0), 0.5f);
    ExpectNear(half, QuatWeight(full, 0.5f), "weighted turn", 1e-5f);

    // The head turns until it sees the target.
    PosedBiped rig;
    const Skeleton& skeleton = *rig.human->m_Skeleton;
    const std::int32_t head = rig.Node(HumanTrait::kHead);
    // The head looks along the negative y axis of its bone frame.
    const float4 sight = QuatMulVec(BoneFrameRotation(skeleton, *rig.global, head), float4(0, -1, 0, 0));
    const float4 pivot = (rig.global->m_X[rig.Node(HumanTrait::kLeftEye)].t +
                          rig.global->m_X[rig.Node(HumanTrait::kRightEye)].t) * 0.5f;
    // The target lies 2 units from the midpoint of the eyes, 0.5 radians off the present sight.
    rig.pose.m_LookAtPosition = pivot + QuatMulVec(AxisAngle(0, 1, 0, 0.5f), sight) * 2.0f;
    // With just the third lane set, the head turns and the spine must keep its exact rotation.
    rig.pose.m_LookAtWeight = float4(0, 0, 1, 0);
    const float4 spine = rig.local->m_X[rig.Node(HumanTrait::kSpine)].q;
    HumanIKSolve(*rig.human, rig.pose, *rig.local, *rig.global, *rig.work);
    const SkeletonPose& after = rig.Fresh();
    // The eyes move along as the head turns, so the direction to the target is taken from their
    // new midpoint.
    const float4 newPivot = (after.m_X[rig.Node(HumanTrait::kLeftEye)].t +
                             after.m_X[rig.Node(HumanTrait::kRightEye)].t) * 0.5f;
    const float4 toTarget = Normalize4(WithoutWLane(rig.pose.m_LookAtPosition - newPivot));
    const float4 newSight = QuatMulVec(BoneFrameRotation(skeleton, after, head), float4(0, -1, 0, 0));
    // The limit allows about 2.6 degrees. Without a turn the dot product would be near cos(0.5) =
    // 0.88.
    EXPECT_GT(Dot3(newSight, toTarget), 0.999f);
    EXPECT_EQ(rig.local->m_X[rig.Node(HumanTrait::kSpine)].q, spine); // no body weight
}

TEST(HumanIK, ShortPosesAndUnmappedLimbsAreLeftAlone)
{
    PosedBiped rig;
    // Goals and look-at on a human whose arm is unmapped: the other limbs still solve.
    Human unmapped = *rig.human;
    // The mapping is removed from a copy, as the second half of the test needs the human with both
    // arms.
    unmapped.m_HumanBoneIndex[HumanTrait::kLeftLowerArm] = -1;
    // The left hand asks for full position and rotation, so a solver that did not skip the
    // unmapped arm would change the hand's local rotation.
    rig.pose.m_GoalArray[2].m_WeightT = 1.0f;
    rig.pose.m_GoalArray[2].m_WeightR = 1.0f;
    rig.pose.m_GoalArray[2].m_X.t = float4(-0.3f, 1.2f, 0.3f, 0.0f);
    rig.pose.m_GoalArray[1].m_WeightT = 1.0f;
    rig.pose.m_GoalArray[1].m_X.t = rig.global->m_X[rig.Node(HumanTrait::kRightFoot)].t + float4(0, 0.2f, 0.1f, 0);
    rig.pose.m_LookAtWeight = float4(0.5f, 1, 1, 1);
    const float4 hand = rig.local->m_X[rig.Node(HumanTrait::kLeftHand)].q;
    HumanIKSolve(unmapped, rig.pose, *rig.local, *rig.global, *rig.work);
    HumanTwistSolve(unmapped, *rig.local, *rig.global);
    EXPECT_EQ(rig.local->m_X[rig.Node(HumanTrait::kLeftHand)].q, hand);
    EXPECT_LT(Distance(rig.Fresh().m_X[rig.Node(HumanTrait::kRightFoot)].t, rig.pose.m_GoalArray[1].m_X.t), 2e-3f);

    // Poses shorter than the skeleton: nothing outside them is read or written.
    SkeletonPose shortLocal = *rig.local;
    SkeletonPose shortGlobal = *rig.global;
    SkeletonPose shortWork = *rig.work;
    // The skeleton keeps its full number of nodes while the poses claim 3, so the solvers have to
    // check nodes against the pose's count and not just the skeleton's.
    shortLocal.m_Count = shortGlobal.m_Count = shortWork.m_Count = 3;
    HumanIKSolve(*rig.human, rig.pose, shortLocal, shortGlobal, shortWork);
    HumanTwistSolve(*rig.human, shortLocal, shortGlobal);
    HumanPose work;
    HumanPoseToSkeleton(*rig.human, rig.pose, &rig.pose, xform(), work, shortLocal, shortGlobal);
    // A default pose with no nodes set up serves as both local and global output, the extreme case
    // of a short pose.
    SkeletonPose empty;
    HumanPoseToSkeleton(*rig.human, rig.pose, nullptr, xform(), work, empty, empty);
    EXPECT_EQ(rig.local->m_X[rig.Node(HumanTrait::kLeftHand)].q, hand);
}
