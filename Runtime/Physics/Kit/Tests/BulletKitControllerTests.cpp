#include "Runtime/Physics/Kit/Tests/BulletKitFixture.h"

#include <cfloat>
#include <cmath>

namespace
{
struct HitLog final : PhysicsControllerHitReport
{
    std::vector<PhysicsControllerHit> hits;
    void OnShapeHit(const PhysicsControllerHit& hit) override { hits.push_back(hit); }
};

class BulletControllerTest : public BulletKitTest
{
protected:
    static constexpr float kRadius = 0.5f;
    static constexpr float kSkin = 0.05f;
    // The centre's height when the capsule (radius 0.5, 1 between the cap centres) stands on y = 0.
    static constexpr float kStanding = 1.0f + kSkin;

    PhysicsController* Controller(const Vector3f& centre)
    {
        PhysicsControllerDesc desc;
        desc.position = PhysicsExtendedVector{centre.x, centre.y, centre.z};
        desc.radius = kRadius;
        desc.height = 1.0f;
        desc.slopeLimit = std::cos(45.0f * 3.14159265f / 180.0f);
        desc.stepOffset = 0.3f;
        desc.skinWidth = kSkin;
        desc.hitReport = &log;
        PhysicsController* controller = kit->CreateController(scene, desc);
        EXPECT_NE(controller, nullptr);
        return controller;
    }

    Vector3f Position(PhysicsController* controller)
    {
        const PhysicsExtendedVector p = kit->GetControllerPosition(controller);
        return Vector3f(float(p.x), float(p.y), float(p.z));
    }

    // Moves repeatedly; answers the flags of the last move.
    std::uint32_t Walk(PhysicsController* controller, const Vector3f& each, int moves)
    {
        std::uint32_t flags = 0;
        for (int i = 0; i < moves; ++i)
            flags = kit->MoveController(controller, each, 0xFFFFFFFFu, 0.0f);
        return flags;
    }

    // A static box turned about z by an angle (degrees), its top face rising from (foot, 0) along +x.
    PhysicsActor* Ramp(float foot, float degrees, float z = 0.0f)
    {
        const float angle = degrees * 3.14159265f / 180.0f;
        PhysicsShapeDesc shape = BoxShape(Vector3f(5, 0.5f, 2));
        PhysicsActorDesc desc;
        const Vector3f topMiddle(foot + 5.0f * std::cos(angle), 5.0f * std::sin(angle), z);
        desc.pose.position = topMiddle - Vector3f(-std::sin(angle), std::cos(angle), 0) * 0.5f;
        desc.pose.rotation = Quaternionf(0, 0, std::sin(0.5f * angle), std::cos(0.5f * angle));
        desc.shapes = &shape;
        desc.shapeCount = 1;
        return kit->CreateActor(scene, desc);
    }

    HitLog log;
};

TEST_F(BulletControllerTest, TheCapsuleWalksUpAWalkableRampAndStopsAtASteepOne)
{
    Floor();
    struct Case
    {
        float degrees;
        bool climbs;
    };
    for (const Case& c : {Case{30.0f, true}, Case{60.0f, false}})
    {
        const float z = c.climbs ? -5.0f : 5.0f; // each ramp in a lane of its own
        Ramp(2.0f, c.degrees, z);
        PhysicsController* controller = Controller(Vector3f(0, kStanding, z));
        Walk(controller, Vector3f(0.05f, -0.02f, 0), 100);
        const Vector3f at = Position(controller);
        if (c.climbs)
        {
            EXPECT_GT(at.x, 4.5f) << c.degrees;
            // On the ramp: its surface under the capsule's foot.
            EXPECT_GT(at.y, kStanding + (at.x - 2.0f - kRadius) * std::tan(0.5236f)) << c.degrees;
        }
        else
        {
            EXPECT_LT(at.x, 2.0f) << c.degrees;
            EXPECT_NEAR(at.y, kStanding, 0.05f) << c.degrees;
        }
    }
}

TEST_F(BulletControllerTest, TheCapsuleClimbsAStepBelowTheStepOffsetAndNotOneAbove)
{
    Floor();
    for (const float height : {0.2f, 0.5f})
    {
        const float z = height * 20.0f;
        Static(BoxShape(Vector3f(2, height * 0.5f, 1)), Vector3f(4, height * 0.5f, z));
        PhysicsController* controller = Controller(Vector3f(0, kStanding, z));
        Walk(controller, Vector3f(0.05f, -0.02f, 0), 80);
        const Vector3f at = Position(controller);
        if (height < 0.3f)
        {
            EXPECT_GT(at.x, 3.0f) << height;
            EXPECT_NEAR(at.y, kStanding + height, 0.05f) << height;
        }
        else
        {
            EXPECT_LT(at.x, 2.0f - kRadius + 0.01f) << height;
            EXPECT_NEAR(at.y, kStanding, 0.05f) << height;
        }
    }
}

TEST_F(BulletControllerTest, SlidingAlongAWallKeepsTheTangentialPartAndReportsTheWall)
{
    Floor();
    PhysicsActor* wall = Static(BoxShape(Vector3f(0.5f, 3, 10)), Vector3f(2.5f, 3, 0));
    PhysicsController* controller = Controller(Vector3f(0, kStanding, 0));
    const std::uint32_t flags = Walk(controller, Vector3f(0.1f, 0, 0.1f), 30);
    const Vector3f at = Position(controller);
    EXPECT_NEAR(at.x, 2.0f - kRadius - kSkin, 0.01f);
    EXPECT_NEAR(at.z, 3.0f, 0.11f);
    EXPECT_EQ(flags, kPhysicsControllerSides | kPhysicsControllerDown);
    // Every move touched the floor after its step, and once there the wall before: its shape, its
    // normal, the move.
    ASSERT_GE(log.hits.size(), 2u);
    const PhysicsControllerHit& hit = log.hits[log.hits.size() - 2];
    EXPECT_EQ(hit.controller, controller);
    EXPECT_EQ(hit.shape, kit->GetShape(wall, 0));
    EXPECT_NEAR(hit.worldNormal.x, -1.0f, 1e-3f);
    EXPECT_NEAR(hit.worldPosition.x, 2.0, 0.01);
    EXPECT_NEAR(hit.direction.x, 0.7071f, 1e-3f);
    EXPECT_NEAR(hit.direction.z, 0.7071f, 1e-3f);
    EXPECT_NEAR(hit.length, 0.1414f, 1e-3f);
    EXPECT_GE(log.hits.size(), 30u + 10u);
}

TEST_F(BulletControllerTest, FlagsSaySidesAboveAndBelow)
{
    Floor();
    Static(BoxShape(Vector3f(5, 0.5f, 5)), Vector3f(0, 3.5f, 0)); // a ceiling at y = 3
    Static(BoxShape(Vector3f(0.5f, 5, 5)), Vector3f(2.5f, 5, 0));  // a wall at x = 2
    PhysicsController* controller = Controller(Vector3f(0, kStanding, 0));
    struct Case
    {
        const char* name;
        Vector3f move;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"fall onto the floor", Vector3f(0, -0.5f, 0), kPhysicsControllerDown},
        {"into the wall", Vector3f(2.0f, -0.01f, 0), kPhysicsControllerSides | kPhysicsControllerDown},
        {"jump into the ceiling", Vector3f(0, 2.0f, 0), kPhysicsControllerUp},
        {"free in the air", Vector3f(-0.3f, -0.1f, 0), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit->MoveController(controller, c.move, 0xFFFFFFFFu, 0.0f), c.flags) << c.name;
}

TEST_F(BulletControllerTest, AShortMoveCollisionOffAndTheGroupMaskDecideWhatMoves)
{
    Floor();
    PhysicsShapeDesc wallShape = BoxShape(Vector3f(0.5f, 3, 10));
    wallShape.group = 5;
    PhysicsActor* wall = Static(wallShape, Vector3f(2.5f, 3, 0));
    PhysicsController* controller = Controller(Vector3f(0, kStanding, 0));
    // Below the minimum distance nothing moves.
    EXPECT_EQ(kit->MoveController(controller, Vector3f(0.005f, 0, 0), 0xFFFFFFFFu, 0.01f), 0u);
    EXPECT_EQ(Position(controller).x, 0.0f);
    // The wall's group is not among the move's groups: it is passed.
    kit->MoveController(controller, Vector3f(4, 0, 0), ~(1u << 5), 0.0f);
    EXPECT_NEAR(Position(controller).x, 4.0f, 1e-4f);
    // Back through it with collision off.
    kit->SetControllerCollision(controller, false);
    EXPECT_EQ(kit->MoveController(controller, Vector3f(-4, 0, 0), 0xFFFFFFFFu, 0.0f), 0u);
    EXPECT_NEAR(Position(controller).x, 0.0f, 1e-4f);
    kit->SetControllerCollision(controller, true);
    log.hits.clear();
    kit->MoveController(controller, Vector3f(4, 0, 0), 0xFFFFFFFFu, 0.0f);
    EXPECT_NEAR(Position(controller).x, 2.0f - kRadius - kSkin, 0.01f);
    ASSERT_EQ(log.hits.size(), 2u); // the wall, then the floor after the step
    EXPECT_EQ(log.hits[0].shape, kit->GetShape(wall, 0));
}

TEST_F(BulletControllerTest, RaysAndBodiesMeetTheCapsuleAndACapsuleInsideABoxIsPushedOut)
{
    Floor();
    PhysicsController* controller = Controller(Vector3f(0, kStanding, 0));
    PhysicsActor* actor = kit->GetControllerActor(controller);
    ASSERT_NE(actor, nullptr);
    PhysicsRaycastHit hit;
    PhysicsRay ray;
    ray.origin = Vector3f(-5, 1, 0);
    ray.direction = Vector3f(1, 0, 0);
    EXPECT_EQ(kit->RaycastClosestShape(scene, ray, kPhysicsQueryAll, hit, 0xFFFFFFFFu, 10.0f), kit->GetShape(actor, 0));
    EXPECT_NEAR(hit.distance, 5.0f - kRadius, 0.01f);

    // A box dropped on the controller rests on its head.
    PhysicsActor* box = Dynamic(BoxShape(Vector3f(0.3f, 0.3f, 0.3f)), Vector3f(0, 4, 0), 1.0f);
    Step(100);
    EXPECT_NEAR(kit->GetGlobalPosition(box).y, kStanding + 1.0f + 0.3f, 0.05f);
    kit->ReleaseActor(scene, box);

    // Put half into a wall, the next move starts by leaving it.
    Static(BoxShape(Vector3f(0.5f, 3, 10)), Vector3f(5.5f, 3, 0));
    kit->SetControllerPosition(controller, PhysicsExtendedVector{4.8, kStanding, 0});
    kit->MoveController(controller, Vector3f(0, 0, 0.1f), 0xFFFFFFFFu, 0.0f);
    EXPECT_LE(Position(controller).x, 5.0f - kRadius + 1e-3f);
    EXPECT_NEAR(Position(controller).z, 0.1f, 1e-3f);
    // Its actor goes only with it (a released actor would leave the controller dangling).
    output.codes.clear();
    kit->ReleaseActor(scene, actor);
    EXPECT_EQ(output.codes, std::vector<int>{kPhysicsErrorInvalidOperation});
    EXPECT_EQ(kit->GetActorCount(scene), 3);
    kit->ReleaseController(scene, controller);
    EXPECT_EQ(kit->GetActorCount(scene), 2); // the floor and the wall
}

// Far from the origin a long walk of small moves keeps its sum: the position adds up in double.
TEST_F(BulletControllerTest, FarFromTheOriginSmallMovesAddUpInDoublePrecision)
{
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    PhysicsControllerDesc desc;
    desc.position = PhysicsExtendedVector{100000.0, 0.0, 0.0};
    PhysicsController* controller = kit->CreateController(scene, desc);
    ASSERT_NE(controller, nullptr);
    for (int i = 0; i < 1000; ++i)
        kit->MoveController(controller, Vector3f(0.001f, 0, 0), 0xFFFFFFFFu, 0.0f);
    EXPECT_NEAR(kit->GetControllerPosition(controller).x, 100001.0, 1e-3);
}

// A step offset far taller than the capsule climbs what a small one climbs, and on flat ground the
// capsule lands on it at every move, where it stood.
TEST_F(BulletControllerTest, AHugeStepOffsetStillLandsEachMoveOnTheGround)
{
    Floor();
    struct Case
    {
        float offset;
        float stepHeight; // 0: flat ground
    };
    const Case cases[] = {{1e7f, 0.0f}, {1e20f, 0.0f}, {FLT_MAX, 0.0f}, {1e7f, 0.2f}, {FLT_MAX, 0.2f}};
    float z = -16.0f;
    for (const Case& c : cases)
    {
        z += 5.0f; // each case in a lane of its own
        if (c.stepHeight > 0.0f)
            Static(BoxShape(Vector3f(2, c.stepHeight * 0.5f, 1)), Vector3f(3, c.stepHeight * 0.5f, z));
        PhysicsController* controller = Controller(Vector3f(0, kStanding, z));
        kit->SetControllerStepOffset(controller, c.offset);
        for (int i = 0; i < 60; ++i)
        {
            const std::uint32_t flags = kit->MoveController(controller, Vector3f(0.05f, -0.02f, 0), 0xFFFFFFFFu, 0.0f);
            ASSERT_NE(flags & kPhysicsControllerDown, 0u) << c.offset << " move " << i;
        }
        const Vector3f at = Position(controller);
        EXPECT_NEAR(at.x, 3.0f, 0.01f) << c.offset;
        EXPECT_NEAR(at.y, kStanding + c.stepHeight, 5e-3f) << c.offset << " on a step of " << c.stepHeight;
        kit->ReleaseController(scene, controller);
    }
}
} // namespace
