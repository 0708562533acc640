/*
 * Exercises the humanoid evaluation steps one by one: pivot and root motion, foot stabilisation,
 * inverse kinematics, retargeting and the human pose pass. Each test builds a fresh HumanoidRig,
 * writes the memory, workspace, input and output fields a step reads, calls the step directly and
 * checks the fields it wrote. The steps hand their results on through these shared blocks rather
 * than through return values, so a test must fill in itself whatever an earlier step would have
 * left there. Where a test has a table of cases, the expected values are worked out by hand.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/AvatarEvaluation.h"
#include "Runtime/Humanoid/ControllerEvaluation.h"
#include "Runtime/Humanoid/HumanPose.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace math;

namespace
{
// An absolute tolerance: near 10, the largest coordinate compared with it, neighbouring floats are
// about 1e-6 apart, which leaves roughly ten steps of rounding.
constexpr float kTolerance = 1e-5f;

// Only the translation is set; rotation and scale stay as the default xform has them.
xform At(float x, float y, float z)
{
    xform r;
    r.t = float4(x, y, z, 0.0f);
    return r;
}

// Compares x, y and z only, so a differing w goes unnoticed; the text names the failing case.
void ExpectNear(const float4& actual, const float4& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kTolerance) << what;
}

// A biped whose avatar skeleton has one more node above the human skeleton's root.
struct HumanoidRig
{
    // The raw pointers below lead into this arena and are not freed one by one, so they must not
    // be used after the rig is gone.
    BlobBlockAllocator arena;
    Biped biped;
    AvatarConstant* avatar = nullptr;
    AvatarMemory* memory = nullptr;
    AvatarWorkspace* workspace = nullptr;
    AvatarOutput* output = nullptr;
    AvatarInput* input = nullptr;

    HumanoidRig()
    {
        biped = MakeBiped(BipedDescription(), arena);
        const Skeleton& human = *biped.human->m_Skeleton;
        Skeleton* skeleton = CreateSkeleton(human.m_Count + 1, 0, arena);
        skeleton->m_ID.Get()[0] = 0xA0A0;
        for (std::uint32_t i = 0; i < human.m_Count; ++i)
        {
            // Human node i becomes avatar node i + 1, so parents shift by one as well: a root's -1
            // turns into 0 and hangs the human root under the added node, and a parent of 0 turns
            // into 1.
            const std::int32_t parent = human.m_Node.Get()[i].m_ParentId;
            skeleton->m_Node.Get()[i + 1].m_ParentId = parent + 1;
            skeleton->m_ID.Get()[i + 1] = human.m_ID.Get()[i];
        }
        SkeletonPose* pose = CreateSkeletonPose(*skeleton, arena);
        for (std::uint32_t i = 0; i < human.m_Count; ++i)
            pose->m_X.Get()[i + 1] = biped.human->m_SkeletonPose->m_X.Get()[i];
        // The constant is given biped.human itself. Tests change its scale or spacing after this
        // point and expect the steps to see the new values.
        avatar = CreateAvatarConstant(skeleton, pose, pose, biped.human, nullptr, -1, xform(), arena);
        memory = CreateAvatarMemory(arena);
        workspace = CreateAvatarWorkspace(*avatar, arena);
        output = CreateAvatarOutput(*avatar, true, arena);
        input = CreateAvatarInput(arena);
    }
    // The human skeleton's pose in the workspace, indexed by human node numbers, which are one
    // less than the matching numbers in the avatar pose.
    SkeletonPose& Local() { return *workspace->m_HumanSkeletonPoses[0]; }
};
} // namespace

TEST(AvatarEvaluation, ThePivotFollowsTheSlowerFootAndCorrectsTheRootMotionAfterTheFirstFrame)
{
    // Weight 0 puts the pivot on the left foot and 1 on the right. With the goals at x = -1 and 1
    // that makes it -1 + 2 * weight, so 0.9 gives 0.8. The expected weights are (0.5 * 0.5 + 2) /
    // 2.5 = 0.9 for a moving left foot and 0.25 / 2.5 = 0.1 for a moving right one.
    struct Case
    {
        const char* name;
        bool firstEval;
        float leftSpeed, rightSpeed;
        float weight;
        float correctedX;
    } cases[] = {
        {"first frame, feet still", true, 0, 0, 0.5f, 0.0f},
        {"feet still", false, 0, 0, 0.5f, 0.25f},
        // A fast left foot: the pivot moves towards the planted right foot (weight above one half).
        {"left foot moving", false, 2, 0, 0.9f, 0.25f},
        {"right foot moving", false, 0, 2, 0.5f * 0.5f / 2.5f, 0.25f},
    };
    for (const Case& c : cases)
    {
        HumanoidRig rig;
        rig.memory->m_FirstEval = c.firstEval;
        rig.memory->m_Pivot = float4(0.5f, 0.3f, 0, 0);
        rig.memory->m_PivotWeight = 0.5f;
        MotionOutput& motion = *rig.output->m_MotionOutput;
        motion.m_PrevLeftFootX = At(-0.25f, 0, 0);
        motion.m_PrevRightFootX = At(0.75f, 0, 0); // their midpoint is 0.25 short of the pivot
        rig.output->m_OutputPose->m_GoalArray[0].m_X = At(-1, 0, 2);
        rig.output->m_OutputPose->m_GoalArray[1].m_X = At(1, 0, 2);
        rig.workspace->m_LeftFootSpeedT = c.leftSpeed;
        rig.workspace->m_RightFootSpeedT = c.rightSpeed;
        rig.memory->m_AvatarX = At(10, 0, 0);
        EvaluatePivotAndAvatarX(*rig.avatar, *rig.input, *rig.output, *rig.memory, *rig.workspace);
        // The correction is the remembered pivot, 0.5, less the same point on the previous feet,
        // 0.25. It must use the old weight of 0.5: with the new 0.9 the previous feet would give
        // 0.65 and the correction would change sign.
        EXPECT_NEAR(motion.m_DX.t.x, c.correctedX, kTolerance) << c.name;
        EXPECT_EQ(motion.m_DX.t.y, 0.0f) << c.name; // the pivot's height never moves the root
        EXPECT_NEAR(rig.memory->m_PivotWeight, c.weight, kTolerance) << c.name;
        ExpectNear(rig.memory->m_Pivot, float4(-1 + 2 * c.weight, 0, 2, 0), c.name);
        EXPECT_NEAR(rig.workspace->m_AvatarX.t.x, 10 + c.correctedX * rig.biped.human->m_Scale, kTolerance) << c.name;
    }
}

TEST(AvatarEvaluation, AStabilizedFootMovesNoFasterThanItIsAllowed)
{
    // The foot starts at 0 and its goal is 0.5, so expectedX shows how much of the way is allowed.
    // Zero delta time leaves no distance to cover, so the foot stays at 0 even with a speed of 10.
    struct Case
    {
        const char* name;
        bool stabilize, firstEval;
        float footSpeed;
        float deltaTime;
        float expectedX;
    } cases[] = {
        {"allowed 0.05: stays", true, false, 0.05f, 0.1f, 0.0f},
        {"allowed above needed: reaches the goal", true, false, 10.0f, 0.1f, 0.5f},
        // 0.5 needs 5 per second; allowed 2 is fast, so doubled to 4: four fifths of the way.
        {"fast but short of needed", true, false, 2.0f, 0.1f, 0.4f},
        {"first frame", true, true, 0.0f, 0.1f, 0.5f},
        {"not asked", false, false, 0.0f, 0.1f, 0.5f},
        {"no time", true, false, 10.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        HumanoidRig rig;
        // Without spacing the goal gets no sideways shift, so x shows the speed limit alone.
        rig.biped.human->m_FeetSpacing = 0.0f;
        rig.input->m_StabilizeFeet = c.stabilize;
        rig.input->m_DeltaTime = c.deltaTime;
        rig.memory->m_FirstEval = c.firstEval;
        rig.memory->m_LeftFootX = At(0, 0, 0);
        rig.workspace->m_LeftFootSpeedT = c.footSpeed;
        HumanGoal& goal = rig.output->m_OutputPose->m_GoalArray[0];
        goal.m_X = At(0.5f, 0, 0);
        StabilizeFoot(true, *rig.avatar, *rig.input, *rig.memory, *rig.workspace, *rig.output);
        EXPECT_NEAR(goal.m_X.t.x, c.expectedX, kTolerance) << c.name;
        EXPECT_EQ(goal.m_WeightT, 1.0f) << c.name;
        // The limited position is where the next frame starts from, so memory must hold 0.4 in the
        // third row, not the 0.5 that was asked for.
        if (c.stabilize && !c.firstEval)
            EXPECT_EQ(rig.memory->m_LeftFootX, goal.m_X) << c.name;
    }
    // The feet stand apart by the human's spacing: the left one to its left (-z of a foot goal).
    HumanoidRig rig;
    rig.biped.human->m_FeetSpacing = 0.1f;
    rig.biped.human->m_Scale = 2.0f;
    // The human's scale and the avatar's own both multiply the spacing: 0.1 * 2 * 3 = 0.6.
    rig.memory->m_AvatarX.s = float4(3, 3, 3, 1);
    StabilizeFoot(true, *rig.avatar, *rig.input, *rig.memory, *rig.workspace, *rig.output);
    StabilizeFoot(false, *rig.avatar, *rig.input, *rig.memory, *rig.workspace, *rig.output);
    EXPECT_NEAR(rig.output->m_OutputPose->m_GoalArray[0].m_X.t.z, -0.6f, kTolerance);
    EXPECT_NEAR(rig.output->m_OutputPose->m_GoalArray[1].m_X.t.z, 0.6f, kTolerance);
}

TEST(AvatarEvaluation, TheHumanSkeletonLandsUnderTheAvatarsOwnNodeWithTheHipsInPlace)
{
    HumanoidRig rig;
    SkeletonPoseCopy(*rig.biped.human->m_SkeletonPose, rig.Local());
    xform root = At(0, 0, 1);
    // A quaternion holds half the angle, so this turns the root by 0.6 radians about y.
    root.q = float4(0, std::sin(0.3f), 0, std::cos(0.3f));
    rig.Local().m_X.Get()[0] = root;
    rig.memory->m_AvatarX = At(5, 0, 0);
    const std::int32_t hips = rig.biped.boneNode[HumanTrait::kHips];
    const std::int32_t spine = rig.biped.boneNode[HumanTrait::kSpine];
    ASSERT_EQ(hips, 1);
    // Both expected values are taken before the call, from the pose that goes in.
    const xform hipsGlobal = XformMul(root, rig.Local().m_X.Get()[hips]);
    const xform spineLocal = rig.Local().m_X.Get()[spine];

    RetargetToAvatarSkeleton(*rig.avatar, *rig.input, *rig.output, *rig.memory, *rig.workspace);
    SkeletonPose& avatarPose = *rig.output->m_SkeletonPose;
    // Globals of the avatar pose by hand: node 0, the human root (node 1) and the hips (node 2).
    const xform avatarRoot = avatarPose.m_X.Get()[0];
    ExpectNear(avatarRoot.t, float4(5, 0, 0, 0), "avatar root");
    // The human root keeps its default pose, as checked below, so the hips' local transform has to
    // take up the root's offset and turn for the hips to land where they were.
    const xform placedHips = XformMul(XformMul(avatarRoot, avatarPose.m_X.Get()[1]), avatarPose.m_X.Get()[hips + 1]);
    ExpectNear(placedHips.t, hipsGlobal.t, "hips position");
    // q and -q are the same rotation, hence the absolute value.
    EXPECT_NEAR(std::fabs(Dot4(placedHips.q, hipsGlobal.q).x), 1.0f, kTolerance);
    EXPECT_EQ(avatarPose.m_X.Get()[spine + 1], spineLocal);
    EXPECT_EQ(avatarPose.m_X.Get()[1], rig.avatar->m_AvatarSkeletonPose->m_X.Get()[1]);
}

TEST(AvatarEvaluation, IKGoalsAreRememberedAsFeetAndTheirWeightsCleared)
{
    HumanoidRig rig;
    // The solver starts from the workspace pose, so it needs a real pose before the call.
    SkeletonPoseCopy(*rig.biped.human->m_SkeletonPose, rig.Local());
    HumanPose& pose = *rig.output->m_OutputPose;
    pose.m_GoalArray[0].m_X = At(-0.1f, 0, 0.2f);
    pose.m_GoalArray[1].m_X = At(0.1f, 0, -0.2f);
    pose.m_RootX = At(0, 1, 0);
    pose.m_LookAtWeight = float4(0, 0, 0, 0);
    ControllerConstant controller;
    ApplyIKGoals(*rig.avatar, *rig.input, *rig.output, *rig.memory, *rig.workspace, &controller);
    EXPECT_EQ(rig.memory->m_LeftFootX, pose.m_GoalArray[0].m_X);
    EXPECT_EQ(rig.memory->m_RightFootX, pose.m_GoalArray[1].m_X);
    EXPECT_EQ(rig.Local().m_X.Get()[0], pose.m_RootX);

    // A hand goal and the look-at now carry weight; the call must use them up, or they would still
    // be applied later.
    pose.m_GoalArray[2].m_WeightT = 0.5f;
    pose.m_LookAtWeight = float4(1, 0, 0, 0);
    ApplyIKGoals(*rig.avatar, *rig.input, *rig.output, *rig.memory, *rig.workspace, &controller);
    EXPECT_EQ(pose.m_GoalArray[2].m_WeightT, 0.0f);
    EXPECT_EQ(pose.m_LookAtWeight, float4(0, 0, 0, 0));
}

TEST(AvatarEvaluation, RootMotionMovesTheAvatarByTheHumansScale)
{
    HumanoidRig rig;
    rig.biped.human->m_Scale = 2.0f;
    rig.output->m_MotionOutput->m_DX = At(0, 0, 0.5f);
    rig.memory->m_AvatarX = At(1, 0, 0);
    UpdateAvatarX(*rig.avatar, *rig.input, *rig.memory, *rig.output, *rig.workspace);
    // 0.5 along z times the scale of 2 adds 1, while x keeps its starting 1.
    ExpectNear(rig.memory->m_AvatarX.t, float4(1, 0, 1, 0), "humanoid");
}

TEST(AvatarEvaluation, TheHumanPosePassPlacesTheBodyByTheAvatarTransformAndPlantsTheFeetAskedFor)
{
    for (bool ikOnFeet : {false, true})
    {
        HumanoidRig rig;
        Human& human = *rig.biped.human;
        // Muscle values become rotations through the bones' axes, so these are set up from the
        // biped's global pose before the pass runs.
        SetupHumanAxes(human, *rig.biped.globalPose);
        human.m_Scale = 2.0f;
        HumanPose& root = *rig.output->m_RootPose;
        HumanPoseClear(root);
        root.m_RootX = At(0, 0.5f, 0);
        rig.memory->m_AvatarX = At(3, 0, 0);
        rig.workspace->m_IKOnFeet = ikOnFeet;
        ControllerConstant controller; // one layer or none: the root pose gives the muscles too
        HumanPoseToSkeletonPass(*rig.avatar, *rig.input, *rig.output, *rig.memory, *rig.workspace, &controller);
        const HumanPose& placed = *rig.output->m_OutputPose;
        // The body height of 0.5 is doubled by the scale to 1, then the avatar transform adds 3
        // along x.
        ExpectNear(placed.m_RootX.t, float4(3, 1, 0, 0), "body placed by the avatar transform and the scale");
        EXPECT_EQ(rig.Local().m_X.Get()[0], placed.m_RootX);
        EXPECT_EQ(placed.m_GoalArray[0].m_WeightT, ikOnFeet ? 1.0f : 0.0f);
        EXPECT_EQ(placed.m_GoalArray[1].m_WeightR, ikOnFeet ? 1.0f : 0.0f);
    }
    // Without a controller nothing happens.
    HumanoidRig rig;
    // A recognisable value that the pass would overwrite if it ran.
    rig.output->m_OutputPose->m_RootX = At(9, 9, 9);
    HumanPoseToSkeletonPass(*rig.avatar, *rig.input, *rig.output, *rig.memory, *rig.workspace, nullptr);
    EXPECT_EQ(rig.output->m_OutputPose->m_RootX, At(9, 9, 9));
}
