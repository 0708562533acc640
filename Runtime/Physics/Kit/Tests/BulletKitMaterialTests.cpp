/*
 * Runs small rigid-body scenes and compares what the bodies do with textbook formulas, to check
 * that surface materials reach the solver. The fixture helpers build a floor and one moving body,
 * step the simulation and reduce the motion to one number, a slide distance or a bounce ratio. The
 * tests feed them material pairs and rebuild the scene between cases, since each helper adds a new
 * floor and body to the current scene. The last test covers material bookkeeping and steps
 * nothing.
 */
#include "Runtime/Physics/Kit/Tests/BulletKitFixture.h"

#include <algorithm>
#include <cmath>

namespace
{
class BulletKitMaterialTest : public BulletKitTest
{
protected:
    PhysicsMaterialIndex Material(float friction, float restitution, int frictionCombine, int restitutionCombine)
    {
        PhysicsMaterialDesc desc;
        // Equal static and dynamic values leave one coefficient for the slide formula to depend
        // on.
        desc.dynamicFriction = desc.staticFriction = friction;
        desc.restitution = restitution;
        desc.frictionCombine = frictionCombine;
        desc.restitutionCombine = restitutionCombine;
        return kit->CreateMaterial(scene, desc);
    }

    PhysicsActor* FloorWith(PhysicsMaterialIndex material)
    {
        PhysicsShapeDesc shape = BoxShape(Vector3f(50, 0.5f, 50));
        shape.materialIndex = material;
        // Half a unit down puts the top of the slab at y = 0, so a box with half extent 0.5 starts
        // at y = 0.5, just touching.
        return Static(shape, Vector3f(0, -0.5f, 0));
    }

    // How far a box launched along x at speed slides before it stops.
    float SlideDistance(PhysicsMaterialIndex floorMaterial, PhysicsMaterialIndex boxMaterial, float speed)
    {
        FloorWith(floorMaterial);
        PhysicsShapeDesc shape = BoxShape(Vector3f(0.5f, 0.5f, 0.5f));
        shape.materialIndex = boxMaterial;
        PhysicsActor* box = Dynamic(shape, Vector3f(0, 0.5f, 0), 1.0f);
        // Lets the box settle into contact first, so that friction acts from the moment it is
        // launched.
        Step(10);
        kit->SetLinearVelocity(box, Vector3f(speed, 0, 0));
        Step(300, 0.01f);
        return kit->GetGlobalPosition(box).x;
    }

    // The ratio of rebound to impact speed of a sphere dropped on the floor.
    float Bounce(PhysicsMaterialIndex floorMaterial, PhysicsMaterialIndex ballMaterial, float height)
    {
        FloorWith(floorMaterial);
        PhysicsShapeDesc shape = SphereShape(0.25f);
        shape.materialIndex = ballMaterial;
        PhysicsActor* ball = Dynamic(shape, Vector3f(0, height, 0), 1.0f);
        float impact = 0.0f, rebound = 0.0f;
        for (int i = 0; i < 200; ++i)
        {
            Step(1, 0.005f);
            const float vy = kit->GetLinearVelocity(ball).y;
            // Impact is frozen once the ball has risen, so a second landing cannot alter the
            // ratio.
            if (rebound == 0.0f)
                impact = std::min(impact, vy);
            // The fastest upward speed is kept, and the loop ends early when the ball starts to
            // fall again.
            if (vy > 0.0f)
                rebound = std::max(rebound, vy);
            else if (rebound > 0.0f)
                break;
        }
        // A ball that never moved down gives 0 instead of a division by zero.
        return impact < 0.0f ? rebound / -impact : 0.0f;
    }
};

struct CombineCase
{
    const char* name;
    int mode;
    float friction; // of 0.2 and 0.6
    float bounce;   // of 0.2 and 0.8
};

// Expected results for the pairs 0.2 with 0.6 and 0.2 with 0.8: average gives 0.4 and 0.5,
// multiply gives 0.12 and 0.16.
const CombineCase kCombineCases[] = {
    {"average", kPhysicsCombineAverage, 0.4f, 0.5f},
    {"minimum", kPhysicsCombineMinimum, 0.2f, 0.2f},
    {"multiply", kPhysicsCombineMultiply, 0.12f, 0.16f},
    {"maximum", kPhysicsCombineMaximum, 0.6f, 0.8f},
};

TEST_F(BulletKitMaterialTest, CombinedFrictionGivesTheExpectedSlide)
{
    for (const CombineCase& c : kCombineCases)
    {
        // The framework has already run SetUp once, so tearing down first keeps the calls paired;
        // its own final TearDown matches the last SetUp here.
        TearDown();
        SetUp();
        const float speed = 4.0f;
        // The mode of higher priority wins: the floor keeps average, the box asks for c.mode.
        const float slide = SlideDistance(Material(0.2f, 0, kPhysicsCombineAverage, 0), Material(0.6f, 0, c.mode, 0), speed);
        // Constant deceleration of friction times g stops a body after v² / (2 · friction · g),
        // whatever its mass. For average that is 16 / (2 · 0.4 · 9.81), about 2.04.
        const float expected = speed * speed / (2.0f * c.friction * 9.81f);
        EXPECT_NEAR(slide, expected, expected * 0.15f) << c.name;
    }
}

TEST_F(BulletKitMaterialTest, CombinedRestitutionGivesTheExpectedBounce)
{
    // Several drop heights, so contacts appear at different depths within a step.
    for (const float height : {2.25f, 2.27f, 2.3f, 2.34f})
    {
        for (const CombineCase& c : kCombineCases)
        {
            TearDown();
            SetUp();
            kit->SetParameter(kPhysicsBounceThreshold, -0.5f);
            const float bounce = Bounce(Material(0, 0.2f, 0, kPhysicsCombineAverage), Material(0, 0.8f, 0, c.mode), height);
            EXPECT_NEAR(bounce, c.bounce, 0.08f) << c.name << " from " << height;
        }
    }
}

TEST_F(BulletKitMaterialTest, DisabledFrictionAndAnisotropyAreApplied)
{
    PhysicsMaterialDesc slippery;
    slippery.dynamicFriction = slippery.staticFriction = 1.0f;
    slippery.flags = kPhysicsMaterialDisableFriction;
    const float noFriction = SlideDistance(kit->CreateMaterial(scene, slippery), 0, 2.0f);
    // Three seconds at speed 2 covers about 6 units without friction, while a coefficient of 1
    // would stop the box after about 0.2.
    EXPECT_GT(noFriction, 5.0f) << "keeps sliding";

    // Low friction along x, high across it: a box slides far along x and little along z.
    for (const bool alongX : {true, false})
    {
        TearDown();
        SetUp();
        PhysicsMaterialDesc grooved;
        grooved.dynamicFriction = 0.1f;
        grooved.dynamicFrictionV = 0.8f;
        grooved.anisotropyDirection = Vector3f(1, 0, 0);
        grooved.flags = kPhysicsMaterialAnisotropic;
        // The minimum with the floor's 1.0 leaves the box's own 0.1 and 0.8 in force on both axes.
        grooved.frictionCombine = kPhysicsCombineMinimum;
        PhysicsMaterialDesc plain;
        plain.dynamicFriction = 1.0f;
        const PhysicsMaterialIndex groovedIndex = kit->CreateMaterial(scene, grooved);
        EXPECT_EQ(kit->GetMaterial(scene, groovedIndex).flags, kPhysicsMaterialAnisotropic);
        FloorWith(kit->CreateMaterial(scene, plain));
        PhysicsShapeDesc shape = BoxShape(Vector3f(0.5f, 0.5f, 0.5f));
        shape.materialIndex = groovedIndex;
        PhysicsActor* box = Dynamic(shape, Vector3f(0, 0.5f, 0), 1.0f);
        Step(10);
        kit->SetLinearVelocity(box, alongX ? Vector3f(3, 0, 0) : Vector3f(0, 0, 3));
        Step(300, 0.01f);
        const Vector3f p = kit->GetGlobalPosition(box);
        const float slide = alongX ? p.x : p.z;
        // About 4.59 along x and 0.57 across it, so swapped axes would fail both passes.
        const float expected = 9.0f / (2.0f * (alongX ? 0.1f : 0.8f) * 9.81f);
        EXPECT_NEAR(slide, expected, expected * 0.2f) << (alongX ? "along" : "across");
    }
}

TEST_F(BulletKitMaterialTest, MaterialsReadBackAndTheDefaultCannotBeReleased)
{
    PhysicsMaterialDesc desc;
    desc.dynamicFriction = 0.3f;
    desc.restitution = 0.7f;
    desc.restitutionCombine = kPhysicsCombineMaximum;
    const PhysicsMaterialIndex index = kit->CreateMaterial(scene, desc);
    // Index 0 is the default material, so the first one created gets 1.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(kit->GetMaterial(scene, index).restitution, 0.7f);
    EXPECT_EQ(kit->GetMaterial(scene, index).restitutionCombine, kPhysicsCombineMaximum);
    desc.dynamicFriction = 0.6f;
    // The default may be overwritten, but releasing it below is refused with an error code.
    kit->SetMaterial(scene, 0, desc);
    EXPECT_EQ(kit->GetMaterial(scene, 0).dynamicFriction, 0.6f);
    kit->ReleaseMaterial(scene, 0);
    EXPECT_EQ(output.codes.back(), kPhysicsErrorInvalidParameter);
    kit->ReleaseMaterial(scene, index);
    EXPECT_EQ(kit->CreateMaterial(scene, desc), index) << "a released index is used again";
    // Negative restitution is rejected, and the caller gets the invalid index.
    desc.restitution = -1.0f;
    EXPECT_EQ(kit->CreateMaterial(scene, desc), kPhysicsInvalidMaterial);
}
} // namespace
