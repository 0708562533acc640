#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace math;

namespace
{
constexpr float kDegrees = 0.0174532924f;

float4 AxisAngle(float x, float y, float z, float angle)
{
    const float s = std::sin(angle / 2.0f);
    return float4(x * s, y * s, z * s, std::cos(angle / 2.0f));
}
void ExpectNear(const float4& actual, const float4& expected, const char* what, float tolerance = 2e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    EXPECT_NEAR(actual.w, expected.w, tolerance) << what;
}
Axes LimitedAxes(std::uint32_t type, float degrees)
{
    Axes axes;
    axes.m_Type = type;
    axes.m_Limit.m_Min = float4(-degrees * kDegrees, -degrees * kDegrees, -degrees * kDegrees, 0);
    axes.m_Limit.m_Max = float4(degrees * kDegrees, degrees * kDegrees, degrees * kDegrees, 0);
    return axes;
}
float4 FirstColumn(const float4& q)
{
    return float4(2 * (q.x * q.x + q.w * q.w) - 1, 2 * (q.x * q.y + q.w * q.z), 2 * (q.x * q.z - q.w * q.y), 0);
}
} // namespace

TEST(Muscles, ConversionsForEveryType)
{
    // Default axes: Euler type, inverted limits pass values through.
    const Axes defaults;
    ExpectNear(MusclesToQuat(defaults, float4(0.3f, 0, 0, 0)), AxisAngle(1, 0, 0, 0.3f), "default to rotation");
    ExpectNear(QuatToMuscles(defaults, AxisAngle(1, 0, 0, 0.3f)), float4(0.3f, 0, 0, 0), "default back");

    // Type 1 within +-40 degrees: half the range is a 20 degree twist.
    const Axes zyRoll = LimitedAxes(1, 40);
    ExpectNear(MusclesToQuat(zyRoll, float4(0.5f, 0, 0, 0)), AxisAngle(1, 0, 0, 20 * kDegrees), "twist", 1e-4f);
    ExpectNear(QuatToMuscles(zyRoll, AxisAngle(1, 0, 0, 20 * kDegrees)), float4(0.5f, 0, 0, 0), "twist back", 1e-3f);

    // Every type, with a frame and negative signs, round-trips inside its limits.
    struct Case
    {
        const char* name;
        std::uint32_t type;
        float4 muscles;
    };
    const Case cases[] = {
        {"tangent", 0, float4(0.5f, -0.3f, 0.2f, 0)},   {"Z-Y-roll", 1, float4(-0.4f, 0.6f, -0.1f, 0)},
        {"roll-Z-Y", 2, float4(0.2f, 0.3f, -0.7f, 0)},  {"unknown type acts as tangent", 9, float4(0.1f, 0.2f, 0.3f, 0)},
    };
    for (const Case& c : cases)
    {
        Axes axes = LimitedAxes(c.type, 60);
        axes.m_PreQ = AxisAngle(0, 1, 0, 0.4f);
        axes.m_PostQ = AxisAngle(0, 0, 1, -0.3f);
        axes.m_Sgn = float4(-1, 1, -1, 1);
        const float4 q = MusclesToQuat(axes, c.muscles);
        EXPECT_NEAR(Dot4(q, q).x, 1.0f, 1e-5) << c.name;
        ExpectNear(QuatToMuscles(axes, q), c.muscles, c.name, 2e-3f);
    }
    // Type 3 takes muscles as Euler angles on the way there and applies the limits on the way back.
    const Axes euler = LimitedAxes(3, 40);
    ExpectNear(QuatToMuscles(euler, MusclesToQuat(euler, float4(0.35f, 0, 0, 0))),
               float4(0.35f / (40 * kDegrees), 0, 0, 0), "euler through the limit", 1e-4f);

    // A zero upper limit: muscle 1 is angle 0 and any angle is muscle 0.
    Axes flat = LimitedAxes(1, 40);
    flat.m_Limit.m_Max.x = 0.0f;
    ExpectNear(MusclesToQuat(flat, float4(1, 0, 0, 0)), float4(0, 0, 0, 1), "zero maximum");
    EXPECT_EQ(QuatToMuscles(flat, AxisAngle(1, 0, 0, 0.5f)).x, 0.0f);
    EXPECT_EQ(LimitProject(flat.m_Limit, float4(1, 0, 0, 0)).x, 0.0f);
    EXPECT_NEAR(LimitUnproject(flat.m_Limit, float4(-0.35f, 0, 0, 0)).x, -0.35f / (40 * kDegrees), 1e-6);
}

TEST(Muscles, BoneMusclesInAPose)
{
    BlobBlockAllocator arena;
    Skeleton* skeleton = CreateSkeleton(3, 1, arena);
    skeleton->m_Node[1] = {0, 0};
    skeleton->m_Node[2] = {1, -1};
    skeleton->m_AxesArray[0] = LimitedAxes(1, 40);
    SkeletonPose* pose = CreateSkeletonPose(*skeleton, arena);
    pose->m_X[1].t = float4(1, 2, 3, 0);

    SetBoneMuscles(*skeleton, *pose, float4(0.5f, 0, 0, 0), 1);
    ExpectNear(pose->m_X[1].q, AxisAngle(1, 0, 0, 20 * kDegrees), "set with axes", 1e-4f);
    EXPECT_EQ(pose->m_X[1].t, float4(1, 2, 3, 0));
    ExpectNear(GetBoneMuscles(*skeleton, *pose, 1), float4(0.5f, 0, 0, 0), "get with axes", 1e-3f);

    // Without axes the muscles are a quaternion's vector part.
    SetBoneMuscles(*skeleton, *pose, float4(1, 0, 0, 0), 2);
    ExpectNear(pose->m_X[2].q, float4(std::sqrt(0.5f), 0, 0, std::sqrt(0.5f)), "set without axes");
    pose->m_X[2].q = float4(1, 0, 0, 0); // a half turn: w is 0
    const float4 large = GetBoneMuscles(*skeleton, *pose, 2);
    EXPECT_TRUE(std::isfinite(large.x));
    EXPECT_NEAR(large.x, 1e6f, 1.0f);
    // The same half turn through axes stays finite too.
    EXPECT_TRUE(std::isfinite(QuatToMuscles(LimitedAxes(0, 40), float4(1, 0, 0, 0)).x));

    // Nodes outside the pose are passed over.
    SetBoneMuscles(*skeleton, *pose, float4(1, 0, 0, 0), 7);
    EXPECT_EQ(GetBoneMuscles(*skeleton, *pose, -1), float4());

    // Aligning the main axis keeps the twist about it.
    const float4 reference = AxisAngle(0, 0, 1, 0.5f);
    const float4 twisted = AxisAngle(1, 0, 0, 0.9f);
    const float4 aligned = AlignBoneMainAxis(*skeleton, reference, twisted, 1);
    ExpectNear(FirstColumn(aligned), FirstColumn(reference), "main axis follows the reference", 1e-5f);
    ExpectNear(aligned, QuatMul(reference, twisted), "twist kept", 1e-5f);
    EXPECT_EQ(AlignBoneMainAxis(*skeleton, reference, twisted, 2), twisted); // no axes
}

TEST(HumanSetup, BodyFrameScaleAndFeet)
{
    BlobBlockAllocator arena;
    const BipedDescription description;
    Biped biped = MakeBiped(description, arena);
    Human& human = *biped.human;
    SetupHumanAxes(human, *biped.globalPose);

    // A symmetric figure: centre of mass on the middle line but for the left lower arm, whose centre
    // lies between hand and upper arm (0.125 further in than the right one's, mass 1.5 of the 82.1
    // mapped), body frame the world's.
    EXPECT_NEAR(human.m_RootX.t.x, 0.125 * 1.5 / 82.1, 1e-6);
    EXPECT_NEAR(human.m_RootX.t.z, 0.0f, 1e-6);
    EXPECT_GT(human.m_RootX.t.y, 0.8f);
    EXPECT_LT(human.m_RootX.t.y, 1.3f);
    EXPECT_EQ(human.m_Scale, human.m_RootX.t.y);
    ExpectNear(human.m_RootX.q, float4(0, 0, 0, 1), "body rotation", 1e-5f);
    EXPECT_EQ(human.m_RootX.s, float4(1, 1, 1, 1));
    // The local reference pose: the left foot sits below the left lower leg.
    const std::int32_t footNode = biped.boneNode[5];
    EXPECT_NEAR(human.m_SkeletonPose->m_X[footNode].t.y, description.footHeight - 0.5f, 1e-6);

    // The left foot: height as length, main axis pointing down.
    const Axes foot = GetHumanBoneAxes(human, 5);
    EXPECT_NEAR(foot.m_Length, 0.08f, 1e-6);
    ExpectNear(FirstColumn(foot.m_PostQ), float4(0, -1, 0, 0), "foot points down", 1e-5f);
    EXPECT_EQ(foot.m_Type, 1u);
    // The left upper leg points at the knee with the distance as length, limits in radians.
    const Axes upperLeg = GetHumanBoneAxes(human, 1);
    EXPECT_NEAR(upperLeg.m_Length, 0.45f, 1e-6);
    ExpectNear(FirstColumn(upperLeg.m_PostQ), float4(0, -1, 0, 0), "leg points down", 1e-5f);
    EXPECT_NEAR(upperLeg.m_Limit.m_Min.x, HumanTrait::kBodyDefaultAxes[1].minimum[0] * kDegrees, 1e-7);
    // A figure turned a quarter turn about y: the body rotation follows.
    Biped turned = MakeBiped(description, arena);
    const float4 quarter = AxisAngle(0, 1, 0, 1.5707964f);
    for (std::uint32_t i = 0; i < turned.globalPose->m_Count; ++i)
        turned.globalPose->m_X[i].t = QuatMulVec(quarter, turned.globalPose->m_X[i].t);
    ExpectNear(HumanBodyRotation(*turned.human, *turned.globalPose), quarter, "turned body", 1e-5f);
    EXPECT_NEAR(HumanCenterOfMass(*turned.human, *turned.globalPose).z, -human.m_RootX.t.x, 1e-6);
}

TEST(HumanSetup, MissingChestAndMirroredHands)
{
    BlobBlockAllocator arena;
    BipedDescription description;
    description.chest = false;
    description.fingers = true;
    Biped biped = MakeBiped(description, arena);
    Human& human = *biped.human;
    const SkeletonPose& global = *biped.globalPose;

    const float4 spineCenter = HumanPartCenter(human, global, 7);
    const float4 expected = (BipedBonePosition(14, description) + BipedBonePosition(13, description)) * 0.45f +
                            BipedBonePosition(7, description) * 0.1f;
    ExpectNear(spineCenter, expected, "spine centre without chest", 1e-6f);
    // The left lower arm's centre lies between the hand and the upper arm.
    ExpectNear(HumanPartCenter(human, global, 15),
               (BipedBonePosition(17, description) + BipedBonePosition(13, description)) * 0.5f, "left lower arm",
               1e-6f);

    SetupHumanAxes(human, global);
    const Axes spine = GetHumanBoneAxes(human, 7);
    ExpectNear(FirstColumn(spine.m_PostQ), float4(0, 1, 0, 0), "spine points at the neck", 1e-5f);
    EXPECT_NEAR(spine.m_Length, 0.4f, 1e-6);

    SetupHandAxes(human.m_LeftHand->m_HandBoneIndex, *human.m_Skeleton, global, true);
    SetupHandAxes(human.m_RightHand->m_HandBoneIndex, *human.m_Skeleton, global, false);
    for (std::int32_t h = 0; h < HumanTrait::kHandBoneCount; ++h)
    {
        const Skeleton& skeleton = *human.m_Skeleton;
        const Axes& left = skeleton.m_AxesArray[skeleton.m_Node[human.m_LeftHand->m_HandBoneIndex[h]].m_AxesId];
        const Axes& right = skeleton.m_AxesArray[skeleton.m_Node[human.m_RightHand->m_HandBoneIndex[h]].m_AxesId];
        EXPECT_EQ(right.m_Sgn, left.m_Sgn * float4(-1, 1, -1, -1)) << h;
        EXPECT_EQ(right.m_Limit.m_Min, left.m_Limit.m_Min) << h;
        EXPECT_NEAR(right.m_Length, left.m_Length, 1e-6) << h;
        const float4 leftAxis = FirstColumn(left.m_PostQ), rightAxis = FirstColumn(right.m_PostQ);
        ExpectNear(rightAxis, float4(-leftAxis.x, leftAxis.y, leftAxis.z, 0), "mirrored main axis", 1e-5f);
    }
    // The distal phalanx points away from the intermediate one: along the finger, length 0.75 x 3 cm.
    const Skeleton& skeleton = *human.m_Skeleton;
    const Axes& distal = skeleton.m_AxesArray[skeleton.m_Node[human.m_LeftHand->m_HandBoneIndex[2]].m_AxesId];
    EXPECT_NEAR(distal.m_Length, 0.0225f, 1e-6);
    ExpectNear(FirstColumn(distal.m_PostQ), float4(-1, 0, 0, 0), "distal along the finger", 1e-5f);
}
