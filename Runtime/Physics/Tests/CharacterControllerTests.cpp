#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageParameters.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Physics/PhysicsQueries.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance, const char* what = "")
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

Quaternionf AboutZ(float degrees)
{
    const float half = degrees * 3.14159265f / 360.0f;
    return Quaternionf(0.0f, 0.0f, std::sin(half), std::cos(half));
}

// The stored layout of version 1 (the slope limit was not yet clamped on reading).
struct CharacterControllerV1
{
    float height = 3.0f;
    float radius = 0.4f;
    float slopeLimit = 60.0f;
    float stepOffset = 0.25f;
    float skinWidth = 0.05f;
    float minMoveDistance = 0.01f;
    Vector3f center{0.0f, 1.0f, 0.0f};
    static const char* GetTypeString() { return "CharacterController"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(1);
        transfer.Transfer(height, "m_Height");
        transfer.Transfer(radius, "m_Radius");
        transfer.Transfer(slopeLimit, "m_SlopeLimit");
        transfer.Transfer(stepOffset, "m_StepOffset");
        transfer.Transfer(skinWidth, "m_SkinWidth");
        transfer.Transfer(minMoveDistance, "m_MinMoveDistance");
        transfer.Transfer(center, "m_Center");
    }
};

// Hits as the scripts' side would get them: the test's maker copies each record.
std::vector<ControllerHitRecord>& MadeHits()
{
    static std::vector<ControllerHitRecord> made;
    return made;
}

void* CopyHit(const ControllerHitRecord& record)
{
    MadeHits().push_back(record);
    return &MadeHits().back();
}

class ControllerValuesTest : public RecordingKitWorldTest
{
protected:
    CharacterController* Character(const char* name, const Vector3f& position = Vector3f(0, 0, 0))
    {
        Morvo::GameObject* gameObject = Make(name, position, {"CharacterController"});
        return Get<CharacterController>(gameObject);
    }
    std::vector<std::string> Creations() const
    {
        return m_Recording->CallsOf(m_Recording->NameOf(PhysicsKitHost::GetMainScene()) + ".CreateController");
    }
    std::string Live(CharacterController* controller) const { return m_Recording->NameOf(controller->GetKitController()); }
};
} // namespace

// ---- values reaching the kit ----

// The slope goes to the kit as a cosine (0 above 90 degrees); the capsule's size follows the lossy
// scale, the larger of X and Z for the radius; the centre goes through the Transform.
TEST_F(ControllerValuesTest, SlopeScaleAndCentreReachTheKitDescriptor)
{
    const struct
    {
        const char* name;
        float slope;
        Vector3f scale;
        const char* expected;
    } cases[] = {
        {"slope 45", 45.0f, Vector3f(1, 1, 1), "controller((0, 1, 0), 0.3, 1.4, 0.7071068, 0.3, 0.08, climbing 1, report)"},
        {"slope 100", 100.0f, Vector3f(1, 1, 1), "controller((0, 1, 0), 0.3, 1.4, 0, 0.3, 0.08, climbing 1, report)"},
        {"scale (2, 1, 2)", 45.0f, Vector3f(2, 1, 2), "controller((0, 1, 0), 0.6, 0.8, 0.7071068, 0.3, 0.08, climbing 1, report)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CharacterController* controller = Character("Hero");
        Transform* transform = TransformOf(controller->GetGameObject());
        transform->SetLocalScale(c.scale);
        controller->Reset();
        controller->SetCenter(Vector3f(0, 1, 0));
        controller->SetSlopeLimit(c.slope);
        m_Recording->ClearCalls();
        controller->Create(nullptr);
        const std::vector<std::string> created = Creations();
        ASSERT_EQ(created.size(), 1u);
        EXPECT_NE(created[0].find(c.expected), std::string::npos) << created[0];
        DestroyObjectImmediate(controller->GetGameObject());
    }
}

TEST_F(ControllerValuesTest, VersionOneDataClampsTheSlopeTo45)
{
    auto* controller = static_cast<CharacterController*>(
        ProduceObject(ClassID::CharacterController, 0, kMemBaseObject, kCreateObjectDefault));
    CharacterControllerV1 old;
    ASSERT_TRUE(ReadOldLayout(*controller, old));
    EXPECT_EQ(controller->GetSlopeLimit(), 45.0f);
    EXPECT_EQ(controller->GetHeight(), 3.0f);
    EXPECT_EQ(controller->GetCenter(), Vector3f(0, 1, 0));
    old.slopeLimit = 30.0f;
    ASSERT_TRUE(ReadOldLayout(*controller, old));
    EXPECT_EQ(controller->GetSlopeLimit(), 30.0f);
    DestroyObjectImmediate(controller);
}

TEST_F(ControllerValuesTest, TheLayoutRoundTripsThroughEveryReaderInBothByteOrders)
{
    CharacterController* controller = Character("Hero");
    controller->SetHeight(3.5f);
    controller->SetRadius(0.75f);
    controller->SetSlopeLimit(50.0f);
    controller->SetStepOffset(0.4f);
    controller->SetSkinWidth(0.02f);
    controller->SetMinMoveDistance(0.001f);
    controller->SetCenter(Vector3f(1, 2, 3));
    ExpectRoundTripsInEveryReader(*controller);
}

// Fitting to what the object shows: the radius reaches the farther side in x or z, the height twice
// the top; without bounds the defaults. A live controller takes the new size.
TEST_F(ControllerValuesTest, ResetFromContextFitsTheBoundsOrTakesTheDefaults)
{
    MeshBoundsServices services;
    SetRenderingServices(&services);
    Morvo::GameObject* shown = Make("Shown", Vector3f(0, 0, 0), {"MeshFilter"});
    services.meshBounds[shown->FindComponentDerivedFrom(ClassID::MeshFilter)->GetInstanceID()] =
        AABB(Vector3f(0.1f, 1.0f, 0.0f), Vector3f(0.3f, 1.0f, 0.5f));
    Morvo::AddComponentByName(*shown, "CharacterController", nullptr);
    CharacterController* fitted = Get<CharacterController>(shown);
    EXPECT_FLOAT_EQ(fitted->GetRadius(), 0.5f);
    EXPECT_FLOAT_EQ(fitted->GetHeight(), 4.0f);
    m_Recording->ClearCalls();
    services.meshBounds.begin()->second = AABB(Vector3f(0, 0, 0), Vector3f(0.8f, 0.5f, 0.2f));
    fitted->ResetFromContext();
    EXPECT_FLOAT_EQ(fitted->GetRadius(), 0.8f);
    EXPECT_FLOAT_EQ(fitted->GetHeight(), 1.0f);
    EXPECT_TRUE(m_Recording->HasCall(Live(fitted) + ".SetControllerRadius(0.8)"));
    SetRenderingServices(nullptr);

    CharacterController* plain = Character("Plain");
    EXPECT_FLOAT_EQ(plain->GetRadius(), 0.5f);
    EXPECT_FLOAT_EQ(plain->GetHeight(), 2.0f);
}

TEST_F(ControllerValuesTest, ATriggerRequestIsRefusedAndTheCapsuleStaysSolid)
{
    CharacterController* controller = Character("Hero");
    LogCapture log;
    controller->SetIsTrigger(true);
    EXPECT_TRUE(log.Contains("A Character Controller cannot be a trigger."));
    EXPECT_FALSE(controller->GetIsTrigger());
}

// The centre and the slope need a new controller; the step offset and the collision switch reach
// the live one; the size is set on it.
TEST_F(ControllerValuesTest, SettersRebuildOrReachTheLiveController)
{
    CharacterController* controller = Character("Hero");
    ASSERT_NE(controller->GetKitController(), nullptr);
    PhysicsController* first = controller->GetKitController();
    m_Recording->ClearCalls();
    controller->SetStepOffset(0.45f);
    controller->SetDetectCollisions(false);
    controller->SetRadius(0.25f);
    EXPECT_TRUE(Creations().empty());
    EXPECT_TRUE(m_Recording->HasCall(Live(controller) + ".SetControllerStepOffset(0.45)"));
    EXPECT_TRUE(m_Recording->HasCall(Live(controller) + ".SetControllerCollision(false)"));
    EXPECT_TRUE(m_Recording->HasCall(Live(controller) + ".SetControllerRadius(0.25)"));
    for (int i = 0; i < 2; ++i)
    {
        m_Recording->ClearCalls();
        if (i == 0)
            controller->SetCenter(Vector3f(0, 0.5f, 0));
        else
            controller->SetSlopeLimit(30.0f);
        EXPECT_EQ(Creations().size(), 1u);
        EXPECT_TRUE(m_Recording->IsReleased(first));
        // The new controller keeps the collision switch.
        EXPECT_TRUE(m_Recording->HasCall(Live(controller) + ".SetControllerCollision(false)"));
        first = controller->GetKitController();
    }
}

// Values that are not finite never reach the kit and leave the component as it was.
TEST_F(ControllerValuesTest, NonFiniteScriptValuesAreRefusedAndTheStateKept)
{
    CharacterController* controller = Character("Hero");
    m_Recording->ClearCalls();
    LogCapture log;
    EXPECT_EQ(controller->Move(Vector3f(kNaN, 0, 0)), 0);
    controller->SimpleMove(Vector3f(0, 0, kInf));
    controller->SetRadius(kNaN);
    controller->SetHeight(-kInf);
    controller->SetCenter(Vector3f(0, kNaN, 0));
    controller->SetSlopeLimit(kNaN);
    controller->SetStepOffset(kInf);
    EXPECT_EQ(log.Count(), 7u);
    EXPECT_EQ(log.CountContaining("must be finite"), 7);
    EXPECT_TRUE(m_Recording->calls.empty());
    EXPECT_EQ(controller->GetRadius(), 0.5f);
    EXPECT_EQ(controller->GetHeight(), 2.0f);
    EXPECT_EQ(controller->GetCenter(), Vector3f(0, 0, 0));
    EXPECT_EQ(controller->GetSlopeLimit(), 45.0f);
    EXPECT_EQ(controller->GetStepOffset(), 0.3f);
    EXPECT_EQ(controller->GetVerticalSpeed(), 0.0f);
}

// The bounds are the upright capsule around the centre, whatever the rotation.
TEST_F(ControllerValuesTest, BoundsStandUprightAroundTheCentre)
{
    CharacterController* controller = Character("Hero", Vector3f(1, 2, 3));
    TransformOf(controller->GetGameObject())->SetRotation(AboutZ(90.0f));
    controller->SetCenter(Vector3f(0, 1, 0));
    Vector3f center;
    Vector3f extents;
    controller->GetBounds(center, extents);
    // Without a kit shape (the recording kit has no actor for it), the default.
    EXPECT_EQ(extents, Vector3f(0, 0, 0));
}

// ---- on Bullet ----

namespace
{
class ControllerWorldTest : public PhysicsWorldTest
{
protected:
    void SetUp() override
    {
        PhysicsWorldTest::SetUp();
        m_Time->ResetTime();
        m_Time->SetDynamicTime(0.1); // frame delta 0.1
        MadeHits().clear();
        MadeHits().reserve(64);
        PhysicsModule::SetManagedControllerHitFactory(&CopyHit);
        Block("Floor", Vector3f(0, -0.5f, 0), Vector3f(40, 1, 40));
    }
    void TearDown() override
    {
        PhysicsModule::SetManagedControllerHitFactory(nullptr);
        PhysicsWorldTest::TearDown();
    }
    Morvo::GameObject* Block(const char* name, const Vector3f& center, const Vector3f& size,
                             const Quaternionf& rotation = Quaternionf::Identity())
    {
        Morvo::GameObject* block = Make(name, center, {"BoxCollider"});
        TransformOf(block)->SetRotation(rotation);
        Get<BoxCollider>(block)->SetSize(size);
        return block;
    }
    // Radius 0.5, height 2 (the defaults without bounds), standing on the floor at x.
    CharacterController* Character(const char* name, float x = 0.0f)
    {
        Morvo::GameObject* gameObject = Make(name, Vector3f(x, 1.5f, 0), {"CharacterController"});
        auto* controller = Get<CharacterController>(gameObject);
        controller->Move(Vector3f(0, -1, 0));
        return controller;
    }
    static Vector3f PositionOf(Component* component) { return TransformOf(component->GetGameObject())->GetPosition(); }
};

// Resting height of the default capsule on the floor: half its height and the skin width.
constexpr float kRestY = 1.08f;
} // namespace

// The flags of a move, the Transform following the capsule and the velocity over the frame.
TEST_F(ControllerWorldTest, FlagsTransformAndVelocityFollowEachMove)
{
    Block("Wall", Vector3f(2, 2, 0), Vector3f(1, 4, 40));
    Block("Ceiling", Vector3f(0, 3, 0), Vector3f(40, 1, 40));
    Morvo::GameObject* hero = Make("Hero", Vector3f(0, 1.5f, 0), {"CharacterController"});
    auto* controller = Get<CharacterController>(hero);
    const struct
    {
        const char* name;
        Vector3f displacement;
        int flags;
        Vector3f position;
    } moves[] = {
        {"fall onto the floor", Vector3f(0, -1, 0), kPhysicsControllerDown, Vector3f(0, kRestY, 0)},
        {"into the wall", Vector3f(2, -0.1f, 0), kPhysicsControllerSides | kPhysicsControllerDown,
         Vector3f(1.5f - 0.5f - 0.08f, kRestY, 0)},
        {"jump into the ceiling", Vector3f(-0.5f, 2, 0), kPhysicsControllerUp, Vector3f(0.42f, 2.5f - 1.08f, 0)},
    };
    for (const auto& move : moves)
    {
        SCOPED_TRACE(move.name);
        const Vector3f before = PositionOf(controller);
        EXPECT_EQ(controller->Move(move.displacement), move.flags);
        EXPECT_EQ(controller->GetCollisionFlags(), move.flags);
        EXPECT_EQ(controller->IsGrounded(), (move.flags & kPhysicsControllerDown) != 0);
        ExpectNear(PositionOf(controller), move.position, 0.01f);
        ExpectNear(controller->GetVelocity(), (PositionOf(controller) - before) * 10.0f, 1e-3f);
    }
}

// Steps below the step offset are climbed and ramps below the slope limit walked; the others stop
// the capsule at their foot.
TEST_F(ControllerWorldTest, StepsAndRampsWithinTheLimitsAreClimbed)
{
    const struct
    {
        const char* name;
        Vector3f center;
        Vector3f size;
        float degrees;
        bool climbed;
    } cases[] = {
        {"step 0.2", Vector3f(4, 0.1f, 0), Vector3f(4, 0.2f, 4), 0.0f, true},
        {"step 0.5", Vector3f(4, 0.25f, 0), Vector3f(4, 0.5f, 4), 0.0f, false},
        {"ramp 30", Vector3f(4, 0, 0), Vector3f(6, 0.2f, 4), 30.0f, true},
        {"ramp 60", Vector3f(4, 0, 0), Vector3f(6, 0.2f, 4), 60.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Morvo::GameObject* obstacle = Block("Obstacle", c.center, c.size, AboutZ(c.degrees));
        CharacterController* controller = Character("Hero");
        for (int i = 0; i < 50; ++i)
            controller->Move(Vector3f(0.1f, -0.05f, 0));
        const Vector3f position = PositionOf(controller);
        if (c.climbed)
        {
            EXPECT_GT(position.x, 4.0f);
            EXPECT_GT(position.y, kRestY + 0.15f);
        }
        else
        {
            EXPECT_LT(position.x, 3.6f);
            EXPECT_NEAR(position.y, kRestY, 0.05f);
        }
        DestroyObjectImmediate(controller->GetGameObject());
        DestroyObjectImmediate(obstacle);
    }
}

// Collision off: the capsule passes through a body; a scene ray meets the capsule and names the
// controller.
TEST_F(ControllerWorldTest, CollisionOffPassesThroughAndRaysMeetTheCapsule)
{
    Morvo::GameObject* crate = Make("Crate", Vector3f(2, 0.5f, 0), {"BoxCollider", "Rigidbody"});
    Get<Rigidbody>(crate)->SetIsKinematic(true);
    CharacterController* controller = Character("Hero");
    ColliderRaycastHit hit;
    ASSERT_TRUE(PhysicsQueries::Raycast(Ray(Vector3f(-5, 1, 0), Vector3f(1, 0, 0)), 100.0f, hit, 0xFFFFFFFFu));
    EXPECT_EQ(hit.collider, controller->GetInstanceID());
    EXPECT_NEAR(hit.point.x, -0.5f, 0.01f);

    controller->SetDetectCollisions(false);
    controller->Move(Vector3f(4, 0, 0));
    EXPECT_NEAR(PositionOf(controller).x, 4.0f, 1e-4f);
    controller->SetDetectCollisions(true);
    controller->Move(Vector3f(-4, 0, 0));
    EXPECT_NEAR(PositionOf(controller).x, 2.5f + 0.5f + 0.08f, 0.01f);
}

// A move shorter than the minimum distance does not move the capsule.
TEST_F(ControllerWorldTest, AMoveBelowTheMinimumDistanceStaysPut)
{
    CharacterController* controller = Character("Hero");
    controller->SetMinMoveDistance(0.05f);
    const Vector3f before = PositionOf(controller);
    EXPECT_EQ(controller->Move(Vector3f(0.03f, 0, 0)), 0);
    EXPECT_EQ(PositionOf(controller), before);
    controller->Move(Vector3f(0.06f, 0, 0));
    EXPECT_NEAR(PositionOf(controller).x, before.x + 0.06f, 1e-4f);
}

// A move longer than a million units (one whose squared length overflows a float among them) keeps
// its direction and is cut to that length with an error, so the capsule stops at the first wall
// instead of passing through every collider.
TEST_F(ControllerWorldTest, AHugeMoveIsCutAndStopsAtTheFirstWall)
{
    // A closed room: walls 4.5 from the centre on every side, a ceiling at 4.5.
    Block("East", Vector3f(5, 2, 0), Vector3f(1, 10, 12));
    Block("West", Vector3f(-5, 2, 0), Vector3f(1, 10, 12));
    Block("North", Vector3f(0, 2, 5), Vector3f(12, 10, 1));
    Block("South", Vector3f(0, 2, -5), Vector3f(12, 10, 1));
    Block("Ceiling", Vector3f(0, 5, 0), Vector3f(12, 1, 12));
    // Where the capsule (radius 0.5 and skin 0.08 from a wall) can be inside the room.
    const float inner = 4.5f - 0.5f - 0.08f;
    const struct
    {
        const char* name;
        Vector3f displacement;
        bool cut;
    } moves[] = {
        {"shorter than the limit", Vector3f(9e5f, 0, 0), false},
        {"just beyond it", Vector3f(1.1e6f, 0, 0), true},
        {"squared length overflows", Vector3f(1e20f, 0, 0), true},
        {"largest float", Vector3f(FLT_MAX, 0, 0), true},
        {"backwards", Vector3f(-3e38f, 0, 0), true},
        {"length overflows, each part finite", Vector3f(3e38f, 0, 3e38f), true},
        {"up", Vector3f(0, 3e38f, 0), true},
        {"down", Vector3f(0, -3e38f, 0), true},
        {"every axis", Vector3f(2e38f, 2e38f, -2e38f), true},
    };
    for (const auto& move : moves)
    {
        SCOPED_TRACE(move.name);
        CharacterController* controller = Character("Hero");
        LogCapture log;
        EXPECT_NE(controller->Move(move.displacement), 0);
        EXPECT_EQ(log.CountContaining("move is longer than 1000000 units"), move.cut ? 1 : 0);
        const Vector3f at = PositionOf(controller);
        EXPECT_LE(std::fabs(at.x), inner + 0.01f);
        EXPECT_LE(std::fabs(at.z), inner + 0.01f);
        EXPECT_GE(at.y, kRestY - 0.01f);
        EXPECT_LE(at.y, 4.5f - 1.08f + 0.01f);
        DestroyObjectImmediate(controller->GetGameObject());
    }
}

// A capsule too large for a float's range would be pushed out of the floor to infinity (or NaN):
// the move is refused once with an error, the controller stays where it stood, and it moves again
// once its size is sound.
TEST_F(ControllerWorldTest, AMoveThatWouldOverflowLeavesTheControllerWhereItStood)
{
    const struct
    {
        const char* name;
        float radius;
        float height;
        float stepOffset;
    } sizes[] = {
        {"largest radius", FLT_MAX, 2.0f, 0.3f},
        {"largest radius and height", FLT_MAX, FLT_MAX, 0.3f},
        {"every size the largest", FLT_MAX, FLT_MAX, FLT_MAX},
    };
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(size.name);
        CharacterController* controller = Character("Hero");
        const Vector3f before = PositionOf(controller);
        controller->SetRadius(size.radius);
        controller->SetHeight(size.height);
        controller->SetStepOffset(size.stepOffset);
        LogCapture log;
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ(controller->Move(Vector3f(1, -1, 1)), 0);
            EXPECT_EQ(PositionOf(controller), before);
        }
        EXPECT_EQ(log.CountContaining("the move overflowed"), 1);
        controller->SetRadius(0.5f);
        controller->SetHeight(2.0f);
        controller->SetStepOffset(0.3f);
        EXPECT_NE(controller->Move(Vector3f(1, -1, 0)) & kPhysicsControllerDown, 0);
        EXPECT_NEAR(PositionOf(controller).x, before.x + 1.0f, 1e-3f);
        EXPECT_NEAR(PositionOf(controller).y, kRestY, 0.01f);
        DestroyObjectImmediate(controller->GetGameObject());
    }
}

// In the air the last grounded horizontal speed is kept even when zero is given; gravity builds the
// vertical speed, and the controller's own Transform writes do not reset it; moving the Transform
// from outside snaps the controller and clears it.
TEST_F(ControllerWorldTest, SimpleMoveKeepsTheGroundedSpeedAndOutsideMovesSnap)
{
    Block("Ledge", Vector3f(-5, 4.5f, 0), Vector3f(10, 1, 10));
    Morvo::GameObject* hero = Make("Hero", Vector3f(-1, 6.5f, 0), {"CharacterController"});
    auto* controller = Get<CharacterController>(hero);
    controller->Move(Vector3f(0, -2, 0));
    ASSERT_TRUE(controller->IsGrounded());
    EXPECT_TRUE(controller->SimpleMove(Vector3f(3, 0, 0)));
    // Walk off the ledge (its edge is at x = 0), then give no speed at all.
    for (int i = 0; i < 6; ++i)
        controller->SimpleMove(Vector3f(3, 0, 0));
    ASSERT_FALSE(controller->IsGrounded());
    const float x = PositionOf(controller).x;
    EXPECT_FALSE(controller->SimpleMove(Vector3f(0, 0, 0)));
    EXPECT_NEAR(PositionOf(controller).x, x + 0.3f, 1e-3f);
    EXPECT_LT(controller->GetVerticalSpeed(), -1.0f);

    TransformOf(hero)->SetPosition(Vector3f(10, 3, 0));
    EXPECT_EQ(controller->GetVerticalSpeed(), 0.0f);
    controller->Move(Vector3f(0, -0.01f, 0));
    ExpectNear(PositionOf(controller), Vector3f(10, 2.99f, 0), 1e-4f);
}

// A fall under a gravity too large for a float, or NaN, keeps a finite speed: once the gravity is
// sound again the controller still falls, without anything else moving it first.
TEST_F(ControllerWorldTest, AFallUnderAnUnsoundGravityKeepsTheControllerMoving)
{
    const struct
    {
        const char* name;
        float gravity;
    } cases[] = {
        {"a gravity whose fall overflows", -3.0e38f},
        {"a NaN gravity", kNaN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Far off the floor: nothing ends the fall.
        Morvo::GameObject* hero = Make("Hero", Vector3f(1000, 3, 0), {"CharacterController"});
        auto* controller = Get<CharacterController>(hero);
        m_Manager->SetGravity(Vector3f(0, c.gravity, 0));
        for (int frame = 0; frame < 30; ++frame)
            controller->SimpleMove(Vector3f(0, 0, 0));
        EXPECT_TRUE(std::isfinite(controller->GetVerticalSpeed()));
        m_Manager->SetGravity(Vector3f(0, -9.81f, 0));
        LogCapture log;
        const Vector3f before = PositionOf(controller);
        controller->SimpleMove(Vector3f(0, 0, 0));
        EXPECT_EQ(log.CountContaining("must be finite"), 0);
        EXPECT_LT(PositionOf(controller).y, before.y);
        DestroyObjectImmediate(hero);
    }
}

// Hits reach the game object's handler one per touched shape, in move order, with the shape's
// collider, the point, the normal and the move; an object without a handler collects none.
TEST_F(ControllerWorldTest, HitsReachTheHandlerInMoveOrderAndOnlyWhenHandled)
{
    Morvo::GameObject* wall = Block("Wall", Vector3f(2, 2, 0), Vector3f(1, 4, 40));
    CharacterController* quiet = Character("Quiet", -3.0f);
    quiet->Move(Vector3f(0, -0.1f, 0));
    EXPECT_TRUE(MadeHits().empty());

    CharacterController* controller = Character("Hero");
    Listen(controller->GetGameObject());
    std::vector<const ControllerHitRecord*> heard;
    OnHeardControllerHit() = [&](Morvo::GameObject&, const void* hit) {
        heard.push_back(static_cast<const ControllerHitRecord*>(hit));
    };
    controller->Move(Vector3f(2, -0.1f, 0));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]->collider, Get<Collider>(wall)->GetInstanceID());
    EXPECT_EQ(heard[0]->controller, controller->GetInstanceID());
    ExpectNear(heard[0]->normal, Vector3f(-1, 0, 0), 1e-3f, "wall normal");
    EXPECT_NEAR(heard[0]->point.x, 1.5f, 0.01f);
    ExpectNear(heard[0]->moveDirection, Vector3f(2, -0.1f, 0) * (1.0f / Vector3f::Magnitude(Vector3f(2, -0.1f, 0))),
               1e-4f, "direction");
    EXPECT_NEAR(heard[0]->moveLength, Vector3f::Magnitude(Vector3f(2, -0.1f, 0)), 1e-4f);
    ExpectNear(heard[1]->normal, Vector3f(0, 1, 0), 1e-3f, "floor normal");
}

// Scripts cannot destroy objects immediately while hits are delivered.
TEST_F(ControllerWorldTest, ImmediateDestructionIsRefusedDuringDelivery)
{
    Morvo::GameObject* wall = Block("Wall", Vector3f(2, 2, 0), Vector3f(1, 4, 40));
    CharacterController* controller = Character("Hero");
    Listen(controller->GetGameObject());
    OnHeardControllerHit() = [&](Morvo::GameObject&, const void*) { DestroyObjectImmediate(wall); };
    LogCapture log;
    controller->Move(Vector3f(2, -0.1f, 0));
    EXPECT_TRUE(log.Contains("Destroying GameObjects immediately is not permitted"));
    EXPECT_NE(Get<Collider>(wall), nullptr);
    EXPECT_FALSE(GetDisableImmediateDestruction());
}

// A handler that destroys the controller, or switches its object off, ends the move at once: no
// further hit, and the flags, velocity and Transform stay as they were.
TEST_F(ControllerWorldTest, AHandlerEndingTheControllerEndsTheMove)
{
    Block("Wall", Vector3f(2, 2, 0), Vector3f(1, 4, 40));
    for (const bool destroy : {true, false})
    {
        SCOPED_TRACE(destroy ? "destroyed" : "deactivated");
        CharacterController* controller = Character("Hero");
        Morvo::GameObject* hero = controller->GetGameObject();
        Listen(hero);
        const std::int32_t id = controller->GetInstanceID();
        const Vector3f before = PositionOf(controller);
        int heard = 0;
        OnHeardControllerHit() = [&](Morvo::GameObject& receiver, const void*) {
            ++heard;
            if (destroy)
            {
                // Native code may still delete it outright.
                SetDisableImmediateDestruction(false);
                DestroyObjectImmediate(Get<CharacterController>(&receiver));
                SetDisableImmediateDestruction(true);
            }
            else
                receiver.Deactivate(0);
        };
        const int flags = controller->Move(Vector3f(2, -0.1f, 0));
        OnHeardControllerHit() = nullptr;
        EXPECT_EQ(heard, 1);
        EXPECT_EQ(flags, kPhysicsControllerSides | kPhysicsControllerDown);
        EXPECT_FALSE(GetDisableImmediateDestruction());
        EXPECT_EQ(TransformOf(hero)->GetPosition(), before);
        if (destroy)
            EXPECT_EQ(InstanceIDToObject(id), nullptr);
        else
        {
            EXPECT_EQ(controller->GetKitController(), nullptr);
            EXPECT_EQ(controller->GetCollisionFlags(), kPhysicsControllerDown);
        }
        DestroyObjectImmediate(hero);
    }
}

// Root motion: the vertical part blends the animation's delta with the fall by the gravity weight;
// the rotation is the record's; the record is marked applied.
TEST_F(ControllerWorldTest, RootMotionMovesByTheWeightedFallAndTurns)
{
    const Quaternionf target(0, 0.70710677f, 0, 0.70710677f);
    const struct
    {
        float weight;
        float expectedY; // from 3 (in the air)
    } cases[] = {
        {0.0f, 3.0f + 0.25f},                // the animation's own rise
        {1.0f, 3.0f + 0.1f * 0.1f * -9.81f}, // one frame of fall
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.weight);
        Morvo::GameObject* hero = Make("Hero", Vector3f(0, 3, 0), {"CharacterController"});
        AnimatorMoveBuiltinData record;
        record.deltaPosition = Vector3f(0.5f, 0.25f, 0);
        record.rotation = target;
        record.gravityWeight = c.weight;
        MessageData data = MessageData::FromPointer(&record, kMessageParameterAnimatorMove);
        hero->SendMessageToComponents(kOnAnimatorMoveBuiltin, data);
        EXPECT_TRUE(record.handled);
        ExpectNear(TransformOf(hero)->GetPosition(), Vector3f(0.5f, c.expectedY, 0), 1e-4f);
        const Quaternionf turned = TransformOf(hero)->GetRotation();
        EXPECT_NEAR(std::fabs(turned.y * target.y + turned.w * target.w), 1.0f, 1e-5f);
        DestroyObjectImmediate(hero);
    }
}

// Rotation never tilts the capsule; scale (2, 1, 2) doubles its radius.
TEST_F(ControllerWorldTest, RotationNeverTiltsTheCapsuleAndScaleWidensIt)
{
    CharacterController* controller = Character("Hero");
    Transform* transform = TransformOf(controller->GetGameObject());
    transform->SetRotation(AboutZ(90.0f));
    transform->SetLocalScale(Vector3f(2, 1, 2));
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsShape* shape = controller->GetShapeIfExists();
    ASSERT_NE(shape, nullptr);
    EXPECT_FLOAT_EQ(kit->GetCapsuleRadius(shape), 1.0f);
    const Quaternionf pose = kit->GetShapeGlobalPose(shape).rotation;
    EXPECT_NEAR(std::fabs(pose.w), 1.0f, 1e-5f);
    Vector3f center;
    Vector3f extents;
    controller->GetBounds(center, extents);
    ExpectNear(extents, Vector3f(1, 1, 1), 1e-5f);
    ExpectNear(center, transform->GetPosition(), 1e-5f);
}
