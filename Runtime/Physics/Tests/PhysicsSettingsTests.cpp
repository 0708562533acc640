/*
 * Checks the functions that pass global physics settings to a kit and keep the layer matrix and
 * the gravity value in step with it. Tests that need real kit state, such as sleeping bodies, run
 * on Bullet through the fixture; those that look at the calls made use RecordingPhysicsKit, which
 * keeps them as text. Layer rows and gravity also live in a variable the caller owns, and the
 * tests compare both copies. Invalid layers and non-finite gravity are expected to log and leave
 * both as they were.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Physics/Kit/RecordingPhysicsKit.h"
#include "Runtime/Physics/PhysicsSettings.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace
{
class PhysicsSettingsOnBullet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kit = CreateBulletPhysicsKit(nullptr);
        scene = kit->CreateScene(PhysicsSceneDesc());
    }
    void TearDown() override { DestroyBulletPhysicsKit(kit); }

    // A sphere of radius 0.5, moving (with a body) or static.
    PhysicsActor* MakeSphere(bool hasBody)
    {
        PhysicsShapeDesc shape;
        shape.kind = kPhysicsShapeSphere;
        shape.radius = 0.5f;
        PhysicsActorDesc desc;
        desc.hasBody = hasBody;
        desc.shapes = &shape;
        desc.shapeCount = 1;
        return kit->CreateActor(scene, desc);
    }

    PhysicsKit* kit = nullptr;
    PhysicsScene* scene = nullptr;
};

TEST_F(PhysicsSettingsOnBullet, KitHeldSettingsRoundTripThroughTheirKitForms)
{
    PhysicsSettings::SetBounceThreshold(kit, 2.0f);
    EXPECT_EQ(kit->GetParameter(kPhysicsBounceThreshold), -2.0f) << "held negated";
    EXPECT_EQ(PhysicsSettings::GetBounceThreshold(kit), 2.0f);
    PhysicsSettings::SetSleepVelocity(kit, 0.25f);
    // 0.25 squared is 0.0625, and both are exact in binary, so the round trip through the square
    // can be compared without a tolerance.
    EXPECT_EQ(kit->GetParameter(kPhysicsSleepLinearVelocitySquared), 0.0625f) << "held squared";
    EXPECT_EQ(PhysicsSettings::GetSleepVelocity(kit), 0.25f);
    PhysicsSettings::SetSleepAngularVelocity(kit, 0.5f);
    EXPECT_EQ(kit->GetParameter(kPhysicsSleepAngularVelocitySquared), 0.25f);
    EXPECT_EQ(PhysicsSettings::GetSleepAngularVelocity(kit), 0.5f);
    PhysicsSettings::SetMaxAngularVelocity(kit, 9.0f);
    EXPECT_EQ(PhysicsSettings::GetMaxAngularVelocity(kit), 9.0f);
    PhysicsSettings::ApplyConstructionDefaults(kit);
    EXPECT_EQ(PhysicsSettings::GetMinPenetrationForPenalty(kit), 0.01f);
    EXPECT_EQ(kit->GetParameter(kPhysicsContinuousCollision), 1.0f);
    EXPECT_EQ(kit->GetParameter(kPhysicsContinuousCollisionEpsilon), 0.01f);
}

TEST(PhysicsSettings, WithoutAKitGettersAnswerTheirDefaults)
{
    // Without a kit the answer is 1.0, not the 0.01 that ApplyConstructionDefaults gives a real
    // one; the two are separate values.
    EXPECT_EQ(PhysicsSettings::GetMinPenetrationForPenalty(nullptr), 1.0f);
    EXPECT_EQ(PhysicsSettings::GetBounceThreshold(nullptr), 0.0f);
    PhysicsSettings::SetBounceThreshold(nullptr, 3.0f);
    std::vector<std::uint32_t> rows;
    PhysicsSettings::IgnoreLayerCollision(nullptr, nullptr, rows, 1, 2, true);
    // The matrix is filled up to 32 rows and changed even without a kit. The getter is not given
    // the rows, and so still answers false for the same pair.
    EXPECT_EQ(rows.size(), 32u);
    EXPECT_EQ(rows[1] & (1u << 2), 0u);
    EXPECT_FALSE(PhysicsSettings::GetIgnoreLayerCollision(nullptr, nullptr, 1, 2));
}

TEST(PhysicsSettings, SolverIterationCountsAreClamped)
{
    // Counts are held to 1 through 100: -3 becomes 1 and 500 becomes 100.
    const struct
    {
        int given;
        int stored;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {6, 6}, {100, 100}, {500, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(PhysicsSettings::ClampSolverIterationCount(c.given), c.stored) << c.given;
}

TEST(PhysicsSettings, LayerMatrixIsAppliedFromItsUpperTriangle)
{
    RecordingPhysicsKit kit;
    PhysicsScene* scene = kit.CreateScene(PhysicsSceneDesc());
    std::vector<std::uint32_t> rows(32, 0xFFFFFFFFu);
    rows[0] = ~(1u << 5); // layer 0 ignores 5 ...
    rows[5] = 0xFFFFFFFFu; // ... although row 5 says otherwise: only the upper triangle is read
    kit.ClearCalls();
    PhysicsSettings::ApplyLayerMatrix(&kit, scene, rows);
    // One call for each pair whose second layer is not below the first, diagonal included: 32 * 33
    // / 2 = 528. A further call for (5, 0) could turn the ignored pair back on.
    EXPECT_EQ(kit.calls.size(), 32u * 33u / 2u);
    EXPECT_TRUE(kit.HasCall("Scene#1.SetGroupCollisionFlag(0, 5, false)"));
    EXPECT_TRUE(kit.HasCall("Scene#1.SetGroupCollisionFlag(31, 31, true)"));
    EXPECT_FALSE(kit.HasCall("Scene#1.SetGroupCollisionFlag(5, 0, true)"));
}

TEST(PhysicsSettings, StoredMatricesOfOtherSizesArePaddedOrCut)
{
    std::vector<std::uint32_t> rows = {0x1u, 0x2u};
    PhysicsSettings::NormalizeLayerMatrix(rows);
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(rows[0], 0x1u) << "existing rows keep their bits";
    EXPECT_EQ(rows[31], 0xFFFFFFFFu);
    // Missing rows came in as all ones, each bit saying collide. Now 8 rows past the 32nd are
    // there to be cut off.
    rows.resize(40, 0x5u);
    PhysicsSettings::NormalizeLayerMatrix(rows);
    EXPECT_EQ(rows.size(), 32u);
}

TEST_F(PhysicsSettingsOnBullet, IgnoreLayerCollisionKeepsTheMatrixSymmetricAndChecksLayers)
{
    std::vector<std::uint32_t> rows(32, 0xFFFFFFFFu);
    std::mt19937 random(47);
    for (int i = 0; i < 300; ++i)
    {
        const int a = static_cast<int>(random() % 32), b = static_cast<int>(random() % 32);
        PhysicsSettings::IgnoreLayerCollision(kit, scene, rows, a, b, (random() & 1u) != 0);
    }
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b)
        {
            ASSERT_EQ(PhysicsSettings::GetIgnoreLayerCollision(kit, scene, a, b),
                      PhysicsSettings::GetIgnoreLayerCollision(kit, scene, b, a));
            ASSERT_EQ(((rows[a] >> b) & 1u), ((rows[b] >> a) & 1u));
            // A set bit means the layers collide, so a pair is ignored when its bit is clear; kit
            // and rows must agree for every pair.
            ASSERT_EQ(PhysicsSettings::GetIgnoreLayerCollision(kit, scene, a, b), ((rows[a] >> b) & 1u) == 0);
        }
    PhysicsSettings::IgnoreLayerCollision(kit, scene, rows, 3, 3, false);
    EXPECT_FALSE(PhysicsSettings::GetIgnoreLayerCollision(kit, scene, 3, 3)) << "layer 3 collides with itself";

    const std::vector<std::uint32_t> before = rows;
    LogCapture log;
    PhysicsSettings::IgnoreLayerCollision(kit, scene, rows, 32, 0, true);
    PhysicsSettings::IgnoreLayerCollision(kit, scene, rows, 0, -1, true);
    EXPECT_FALSE(PhysicsSettings::GetIgnoreLayerCollision(kit, scene, 0, 32));
    // Two refused setters and one refused getter make three log lines; the getter answers false
    // for a layer out of range.
    EXPECT_EQ(log.CountContaining("layer numbers must be between 0 and 31"), 3);
    EXPECT_EQ(rows, before) << "only logs";
}

TEST_F(PhysicsSettingsOnBullet, OnlyAChangedGravityWakesBodies)
{
    PhysicsActor* body = MakeSphere(true);
    MakeSphere(false);
    Vector3f gravity(0, -9.81f, 0);
    kit->SetGravity(scene, gravity);
    kit->PutToSleep(body);
    EXPECT_FALSE(PhysicsSettings::ChangeGravity(kit, scene, gravity, Vector3f(0, -9.81f, 0)));
    EXPECT_TRUE(kit->IsSleeping(body));
    // A change in one component is enough. The call then updates three things together: the
    // caller's gravity, the kit's gravity and the sleep state of the body, whose wake counter is
    // set to 0.4.
    EXPECT_TRUE(PhysicsSettings::ChangeGravity(kit, scene, gravity, Vector3f(0, -9.81f, 0.5f)));
    EXPECT_FALSE(kit->IsSleeping(body));
    EXPECT_NEAR(kit->GetWakeUpCounter(body), 0.4f, 1e-6f);
    EXPECT_EQ(gravity, Vector3f(0, -9.81f, 0.5f));
    EXPECT_EQ(kit->GetGravity(scene), gravity);
}

// A NaN or infinite gravity from a script is refused: what reads the gravity beside the kit keeps
// the one the bodies fall with, and no body is woken.
TEST_F(PhysicsSettingsOnBullet, ANonFiniteGravityIsRefusedAndWakesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PhysicsActor* body = MakeSphere(true);
    const Vector3f kept(0, -9.81f, 0);
    kit->SetGravity(scene, kept);
    // One bad value in each of the three components, with NaN and both infinities. NaN compares
    // unequal to everything, so a plain test for a changed gravity would let it through;
    // finiteness has to be checked as well.
    for (const Vector3f& bad : {Vector3f(0, nan, 0), Vector3f(inf, -9.81f, 0), Vector3f(0, -9.81f, -inf)})
    {
        kit->PutToSleep(body);
        Vector3f gravity = kept;
        LogCapture log;
        EXPECT_FALSE(PhysicsSettings::ChangeGravity(kit, scene, gravity, bad));
        EXPECT_EQ(log.CountContaining("gravity must be finite"), 1);
        EXPECT_EQ(gravity, kept);
        EXPECT_EQ(kit->GetGravity(scene), kept);
        EXPECT_TRUE(kit->IsSleeping(body));
    }
}

TEST(PhysicsSettings, TheBuiltinDefaultMaterialGoesToMaterialZero)
{
    RecordingPhysicsKit kit;
    PhysicsScene* scene = kit.CreateScene(PhysicsSceneDesc());
    // The material lands in index 0, and the recorded text pins its arguments in order, so a
    // change in a value or in the recorder's format fails here.
    PhysicsSettings::LoadBuiltinDefaultMaterial(&kit, scene);
    EXPECT_EQ(kit.calls.back(),
              "Scene#1.SetMaterial(0, material(0.6, 0.6, 0, anisotropy=0/0 (1, 0, 0), flags=0, combine=0/0))");
}
} // namespace
