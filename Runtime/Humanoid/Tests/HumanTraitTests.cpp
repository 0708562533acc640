/*
 * Checks that the human bone and muscle numbering agrees with itself in both directions, and with
 * the limits, parents, masses and names kept beside it. Bones run from 0 to 53 and muscles from 0
 * to 91; the lookups tried outside these ranges give -1, 0 or false. The table tests call the
 * lookups with no setup, while the composed name lists need the fixture, which builds them before
 * the test body and releases them after it.
 */
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <string>

#include <gtest/gtest.h>

using namespace HumanTrait;

namespace
{
// The runtime starts once for the suite, but the name lists are built and released around each
// test. TearDown also runs after a body that has released the lists itself, so a second release
// has to be harmless.
class HumanTraitNames : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeRuntime(); }
    void SetUp() override { InitHumanTraitNames(); }
    void TearDown() override { ReleaseHumanTraitNames(); }
};
} // namespace

TEST(HumanTrait, MusclesAndBonesMapBothWays)
{
    struct Case
    {
        const char* name;
        int bone;
        int axis;
        int muscle;
    };
    // A muscle of -1 means that the axis has none or that an index is out of range. Left hand
    // bones are 24 to 38 and right ones 39 to 53, with 20 muscles a hand, so right thumb 2 is bone
    // 40 and muscle 72 + 2 = 74.
    const Case cases[] = {
        {"hips X", 0, 0, -1},       {"hips Y", 0, 1, -1},         {"hips Z", 0, 2, -1},
        {"knee Y", 3, 1, -1},       {"knee Z", 3, 2, 21},         {"left thumb spread", 24, 1, 53},
        {"left thumb X", 24, 0, -1}, {"right thumb 2", 40, 2, 74}, {"right little 3", 53, 2, 91},
        {"axis 3", 1, 3, -1},       {"bone -1", -1, 0, -1},       {"bone 54", 54, 2, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MuscleFromBone(c.bone, c.axis), c.muscle) << c.name;

    const std::pair<int, int> muscles[] = {{53, 24}, {55, 26}, {52, 24}, {21, 3}, {0, 7}, {91, 53},
                                           {72, 39}, {92, -1}, {-1, -1}};
    for (const auto& m : muscles)
        EXPECT_EQ(BoneFromMuscle(m.first), m.second) << m.first;
    // Every muscle's bone has an axis that leads back to it.
    for (int muscle = 0; muscle < kMuscleCount; ++muscle)
    {
        // The bone alone loses the axis: bone 24 carries both 52 and 53, so all three axes are
        // tried.
        const int bone = BoneFromMuscle(muscle);
        ASSERT_GE(bone, 0) << muscle;
        EXPECT_TRUE(MuscleFromBone(bone, 0) == muscle || MuscleFromBone(bone, 1) == muscle ||
                    MuscleFromBone(bone, 2) == muscle)
            << muscle;
    }
}

TEST(HumanTrait, RequiredBonesLimitsParentsAndMasses)
{
    EXPECT_FALSE(RequiredBone(24));
    EXPECT_TRUE(RequiredBone(0));
    EXPECT_FALSE(RequiredBone(8));
    EXPECT_FALSE(RequiredBone(-1));
    EXPECT_EQ(RequiredBoneCount(), 15);

    EXPECT_EQ(GetMuscleDefaultMin(21), -80.0f);
    EXPECT_EQ(GetMuscleDefaultMax(21), 80.0f);
    EXPECT_EQ(GetMuscleDefaultMin(52), -20.0f);
    // Muscle 72 is 52 + 20, the same thumb joint on the right hand, and shares its limit.
    EXPECT_EQ(GetMuscleDefaultMin(72), GetMuscleDefaultMin(52));
    EXPECT_EQ(GetMuscleDefaultMax(53), 25.0f);
    EXPECT_EQ(GetMuscleDefaultMin(92), 0.0f);
    EXPECT_EQ(GetMuscleDefaultMax(-1), 0.0f);

    EXPECT_EQ(HumanBoneParent(0), -1);
    EXPECT_EQ(HumanBoneParent(13), 11);
    EXPECT_EQ(HumanBoneParent(24), 17);
    EXPECT_EQ(HumanBoneParent(25), 24);
    EXPECT_EQ(HumanBoneParent(39), 18);
    EXPECT_EQ(HumanBoneParent(53), 52);
    EXPECT_EQ(HumanBoneParent(54), -1);

    float sum = 0.0f;
    for (float mass : kBodyBoneRelativeMass)
        sum += mass;
    EXPECT_FLOAT_EQ(sum, 82.5f);
    EXPECT_EQ(kBodyDefaultAxes[5].referenceAxis, -2);
    EXPECT_EQ(kBodyDefaultAxes[10].referenceAxis, 2);
    EXPECT_EQ(kHandDefaultAxes[0].sign[3], -1.0f);
    EXPECT_STREQ(BoneName(23), "Jaw");
    EXPECT_STREQ(MuscleName(51), "Right Hand In-Out");
    EXPECT_EQ(BoneName(24), nullptr);
    EXPECT_EQ(BodyBoneCount(), 24);
    EXPECT_EQ(HandBoneCount(), 15);
}

TEST_F(HumanTraitNames, NameListsComposeTheFingerNames)
{
    const std::vector<EngineString> bones = GetBoneNames();
    ASSERT_EQ(bones.size(), 54u);
    EXPECT_STREQ(bones[0].c_str(), "Hips");
    EXPECT_STREQ(bones[24].c_str(), "Left Thumb Proximal");
    EXPECT_STREQ(bones[27].c_str(), "Left Index Proximal");
    EXPECT_STREQ(bones[53].c_str(), "Right Little Distal");
    const std::vector<EngineString> muscles = GetMuscleNames();
    ASSERT_EQ(muscles.size(), 92u);
    EXPECT_STREQ(muscles[21].c_str(), "Left Lower Leg Stretch");
    EXPECT_STREQ(muscles[52].c_str(), "Left Thumb 1 Stretched");
    EXPECT_STREQ(muscles[73].c_str(), "Right Thumb Spread");
    EXPECT_STREQ(muscles[91].c_str(), "Right Little 3 Stretched");

    ReleaseHumanTraitNames();
    EXPECT_TRUE(GetBoneNames().empty());
    EXPECT_TRUE(GetMuscleNames().empty());
}
