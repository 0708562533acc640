/*
 * Checks the colliders fitted to a test biped: their shape types, joint motions, limits and sizes,
 * and how bones are numbered into the collider array. Each test builds its biped through one
 * helper that sets up the bone axes before the colliders, as the expected sizes rest on bone
 * lengths. Bones without a collider have the index -1.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/HumanColliders.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"

#include <gtest/gtest.h>

using namespace HumanTrait;

namespace
{
// Returns a reference to the human that the biped points to, so the arena must outlive its use.
// The colliders argument is the capacity of the array, not the number of mapped bones.
Human& ColliderBiped(BlobBlockAllocator& arena, const BipedDescription& description, std::uint32_t colliders)
{
    Biped biped = MakeBiped(description, arena);
    Human& human = *biped.human;
    SetupHumanAxes(human, *biped.globalPose);
    // The count and the array have to be in place before the setup, which fills no more entries
    // than the count allows.
    human.m_ColliderCount = colliders;
    human.m_ColliderArray.Set(AllocateBlobArray<Collider>(&arena, colliders, false));
    SetupHumanColliders(human, *biped.globalPose);
    return human;
}
} // namespace

TEST(HumanColliders, ShapesKindsAndLimitsPerBone)
{
    BlobBlockAllocator arena;
    BipedDescription description;
    description.eyesAndJaw = true;
    Human& human = ColliderBiped(arena, description, 24);
    // The biped's hips are 0.2 wide and its shoulders 0.4.
    const float hipWidth = 0.2f, shoulderWidth = 0.4f;
    const auto length = [&](std::int32_t bone) { return GetHumanBoneAxes(human, bone).m_Length; };
    // Usable for mapped bones only, since an unmapped one would index the array with -1.
    const auto collider = [&](std::int32_t bone) -> const Collider& {
        return human.m_ColliderArray[human.m_ColliderIndex[bone]];
    };

    struct Case
    {
        std::int32_t bone;
        std::uint32_t type, motionX, motionY, motionZ;
        // The left and right lower arm mirror each other about x: the left bends from -130 to 0,
        // the right from 0 to 130.
        float minX, maxX, maxY, maxZ;
    };
    const Case cases[] = {
        {kHips, 1, 0, 0, 0, 0, 0, 0, 0},           {kLeftLowerLeg, 4, 2, 1, 2, 0, 130, 0, 10},
        {kLeftLowerArm, 4, 2, 1, 2, -130, 0, 5, 20}, {kRightLowerArm, 4, 2, 1, 2, 0, 130, 5, 20},
        {kHead, 2, 2, 2, 2, -5, 8, 20, 10},        {kLeftEye, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        const Collider& x = collider(c.bone);
        EXPECT_EQ(x.m_Type, c.type) << c.bone;
        EXPECT_EQ(x.m_XMotionType, c.motionX) << c.bone;
        EXPECT_EQ(x.m_YMotionType, c.motionY) << c.bone;
        EXPECT_EQ(x.m_ZMotionType, c.motionZ) << c.bone;
        EXPECT_EQ(x.m_MinLimitX, c.minX) << c.bone;
        EXPECT_EQ(x.m_MaxLimitX, c.maxX) << c.bone;
        EXPECT_EQ(x.m_MaxLimitY, c.maxY) << c.bone;
        EXPECT_EQ(x.m_MaxLimitZ, c.maxZ) << c.bone;
    }
    EXPECT_EQ(human.m_ColliderIndex[kHips], 0);
    EXPECT_EQ(collider(kHips).m_X.t.x, 0.0f);
    // With hips 0.2 wide this is 0.3; the foot's offset below comes to -0.25 * 0.85 * 0.4 =
    // -0.085.
    EXPECT_NEAR(collider(kHips).m_X.s.z, 1.5f * hipWidth, 1e-6);
    EXPECT_FLOAT_EQ(collider(kLeftUpperLeg).m_X.s.y, 0.175f * length(kLeftUpperLeg));
    EXPECT_NEAR(collider(kLeftFoot).m_X.t.y, -0.25f * 0.85f * shoulderWidth, 1e-6);
    // The head's extent is replaced by the shoulder width; its offset keeps half the bone length.
    EXPECT_NEAR(collider(kHead).m_X.s.x, 0.6f * shoulderWidth, 1e-6);
    EXPECT_NEAR(collider(kHead).m_X.t.y, 0.12f * shoulderWidth, 1e-6);
    EXPECT_FLOAT_EQ(collider(kHead).m_X.t.x, 0.5f * length(kHead));
    // Eyes keep s = (L, 1, 1).
    EXPECT_FLOAT_EQ(collider(kLeftEye).m_X.s.x, length(kLeftEye));
    EXPECT_EQ(collider(kLeftEye).m_X.s.y, 1.0f);
}

TEST(HumanColliders, MissingBonesLeaveNoGap)
{
    BlobBlockAllocator arena;
    Human& full = ColliderBiped(arena, BipedDescription(), 24);
    BipedDescription noNeck;
    noNeck.neck = false;
    Human& bare = ColliderBiped(arena, noNeck, 24);
    // The head follows the neck in the collider order, so without a neck it moves down by one
    // place and no empty entry stays behind.
    EXPECT_EQ(bare.m_ColliderIndex[kNeck], -1);
    EXPECT_EQ(bare.m_ColliderIndex[kHead], full.m_ColliderIndex[kHead] - 1);
    EXPECT_EQ(bare.m_ColliderArray[bare.m_ColliderIndex[kHead]].m_Type, 2u);

    // An array too short for the mapped bones is filled as far as it goes.
    Human& shorter = ColliderBiped(arena, BipedDescription(), 3);
    // Three entries take the indexes 0 to 2, and the right upper leg gets the last one. The left
    // lower leg would be next and stays at -1.
    EXPECT_EQ(shorter.m_ColliderIndex[kRightUpperLeg], 2);
    EXPECT_EQ(shorter.m_ColliderIndex[kLeftLowerLeg], -1);
}
