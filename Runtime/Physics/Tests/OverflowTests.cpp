// Scripts handing bodies finite values too large for the simulation: huge spins, torques, velocity
// changes, tiny masses, huge inertia, rotations, sizes, joint anchors and gravities (NaN ones too).
// The body may be held, but no NaN or infinity reaches a Transform, and none reaches the body
// beside it.
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/CharacterJoint.h"
#include "Runtime/Physics/ConfigurableJoint.h"
#include "Runtime/Physics/HingeJoint.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SimpleJoints.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Serialization/ObjectCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
const float kHuge = 3.0e38f;

bool IsFiniteVector(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool IsFiniteRotation(const Quaternionf& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
} // namespace

class OverflowTest : public PhysicsWorldTest
{
};

TEST_F(OverflowTest, HugeValuesFromScriptsNeverPutNaNIntoTransformsOrNeighbours)
{
    const struct
    {
        const char* name;
        std::function<void(Morvo::GameObject* attacker, Morvo::GameObject* neighbour)> attack;
    } cases[] = {
        {"spin", [](auto* a, auto*) { Get<Rigidbody>(a)->SetAngularVelocity(Vector3f(kHuge, kHuge, 0)); }},
        {"torque", [](auto* a, auto*) { Get<Rigidbody>(a)->AddTorque(Vector3f(kHuge, kHuge, 0), kPhysicsVelocityChange); }},
        {"velocity changes adding up",
         [](auto* a, auto*) {
             for (int i = 0; i < 3; ++i)
                 Get<Rigidbody>(a)->AddForce(Vector3f(kHuge, 0, 0), kPhysicsVelocityChange);
         }},
        {"force at a far point",
         [](auto* a, auto*) { Get<Rigidbody>(a)->AddForceAtPosition(Vector3f(kHuge, 0, 0), Vector3f(0, kHuge, 0), kPhysicsImpulse); }},
        {"tiny mass", [](auto* a, auto*) { Get<Rigidbody>(a)->SetMass(1e-38f); }},
        {"huge inertia", [](auto* a, auto*) { Get<Rigidbody>(a)->SetInertiaTensor(Vector3f(kHuge, kHuge, kHuge)); }},
        {"rotation of huge parts", [](auto* a, auto*) { Get<Rigidbody>(a)->SetRotation(Quaternionf(kHuge, kHuge, 0, 0)); }},
        {"huge box", [](auto* a, auto*) { Get<BoxCollider>(a)->SetSize(Vector3f(kHuge, kHuge, kHuge)); }},
        {"joint with a huge anchor",
         [](auto* a, auto* n) {
             auto* joint = static_cast<Joint*>(Morvo::AddComponentByName(*a, "FixedJoint", nullptr));
             joint->SetConnectedBody(PPtr<Rigidbody>(Get<Rigidbody>(n)));
             joint->SetAnchor(Vector3f(kHuge, 0, 0));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Morvo::GameObject* floor = Make("Floor", Vector3f(0, 0, 0), {"BoxCollider"});
        Get<BoxCollider>(floor)->SetSize(Vector3f(20, 1, 20));
        Morvo::GameObject* attacker = Make("Attacker", Vector3f(0, 1, 0), {"Rigidbody", "BoxCollider"});
        Morvo::GameObject* neighbour = Make("Neighbour", Vector3f(1.01f, 1, 0), {"Rigidbody", "BoxCollider"});
        Step(5);
        c.attack(attacker, neighbour);
        Step(50);
        for (Morvo::GameObject* gameObject : {attacker, neighbour})
        {
            SCOPED_TRACE(gameObject->GetName());
            EXPECT_TRUE(IsFiniteVector(TransformOf(gameObject)->GetPosition()));
            EXPECT_TRUE(IsFiniteRotation(TransformOf(gameObject)->GetRotation()));
            EXPECT_TRUE(IsFiniteVector(Get<Rigidbody>(gameObject)->GetVelocity()));
            EXPECT_TRUE(IsFiniteVector(Get<Rigidbody>(gameObject)->GetAngularVelocity()));
        }
        const Vector3f stays = TransformOf(neighbour)->GetPosition();
        EXPECT_NEAR(stays.x, 1.01f, 0.05f);
        EXPECT_NEAR(stays.y, 1.0f, 0.05f);
        // A held body is reported once, not on every step it stays held.
        EXPECT_LE(log.CountContaining("overflowed"), 2);
        for (Morvo::GameObject* gameObject : {floor, attacker, neighbour})
            DestroyObjectImmediate(gameObject);
    }
}

// Bullet takes a body whose box overflows out of the simulation for good; a held body stays in it
// and falls again once a script puts it back.
TEST_F(OverflowTest, AHeldBodyMovesAgainOnceAScriptPutsItBack)
{
    Morvo::GameObject* floor = Make("Floor", Vector3f(0, 0, 0), {"BoxCollider"});
    Get<BoxCollider>(floor)->SetSize(Vector3f(20, 1, 20));
    Morvo::GameObject* body = Make("Body", Vector3f(0, 1, 0), {"Rigidbody", "BoxCollider"});
    Step(2);
    LogCapture log;
    Get<Rigidbody>(body)->SetVelocity(Vector3f(kHuge, kHuge, 0));
    Step(5);
    EXPECT_EQ(log.CountContaining("Simulate: a body's motion overflowed; it is held where the step found it"), 1);
    Get<Rigidbody>(body)->SetVelocity(Vector3f(0, 0, 0));
    Get<Rigidbody>(body)->SetPosition(Vector3f(0, 3, 0));
    Step(100);
    EXPECT_NEAR(TransformOf(body)->GetPosition().y, 1.0f, 0.05f) << "rests on the floor again";
}

// A body whose shapes overflow before its first step (too large, or its centre of mass far from
// them) is held
// where its Transform put it, not moved to the world's origin it never stood at.
TEST_F(OverflowTest, ABodyOverflowingFromItsFirstStepIsHeldWhereItStands)
{
    const struct
    {
        const char* name;
        std::function<void(Morvo::GameObject* body, float distance)> attack;
    } cases[] = {
        {"centre of mass", [](auto* b, float d) { Get<Rigidbody>(b)->SetCenterOfMass(Vector3f(d, 0, 0)); }},
        {"collider centre", [](auto* b, float d) { Get<BoxCollider>(b)->SetCenter(Vector3f(d, 0, 0)); }},
        {"box size", [](auto* b, float d) { Get<BoxCollider>(b)->SetSize(Vector3f(d, d, d)); }},
        {"scale", [](auto* b, float d) { TransformOf(b)->SetLocalScale(Vector3f(d, d, d)); }},
    };
    for (const auto& c : cases)
    {
        for (const float distance : {1e19f, 1e30f, kHuge})
        {
            SCOPED_TRACE(testing::Message() << c.name << " " << distance);
            Morvo::GameObject* body = Make("Body", Vector3f(0, 5, 0), {"Rigidbody", "BoxCollider"});
            c.attack(body, distance);
            Step(1);
            const Vector3f held = TransformOf(body)->GetPosition();
            EXPECT_NEAR(held.x, 0.0f, 1e-3f);
            EXPECT_NEAR(held.y, 5.0f, 1e-3f);
            Step(10);
            const Vector3f later = TransformOf(body)->GetPosition();
            EXPECT_NEAR(later.x, 0.0f, 1e-3f);
            EXPECT_GT(later.y, 4.0f);
            EXPECT_LE(later.y, 5.0f);
            DestroyObjectImmediate(body);
        }
    }
}

// A gravity that is NaN or infinite, from a script or from damaged stored settings, is not taken:
// bodies go on falling under the gravity that every reader sees. One too large for a float holds
// the bodies where a step found them.
TEST_F(OverflowTest, AGravityThatIsNotFiniteOrTooLargePutsNoNaNIntoBodies)
{
    const Vector3f normal(0.0f, -9.81f, 0.0f);
    const auto storeGravityY = [this](float y) {
        dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
        WriteObjectToMemory(bytes, *m_Manager, 0);
        const float stored = -9.81f;
        auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(&stored),
                              reinterpret_cast<const std::uint8_t*>(&stored) + 4);
        ASSERT_NE(at, bytes.end());
        std::memcpy(&*at, &y, 4);
        ReadObjectFromMemory(*m_Manager, bytes, 0);
        m_Manager->CheckConsistency();
        m_Manager->AwakeAfterLoad(0);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        std::function<void()> attack;
        bool falls;
    } cases[] = {
        {"NaN from a script", [&] { m_Manager->SetGravity(Vector3f(0, nan, 0)); }, true},
        {"infinity from a script", [&] { m_Manager->SetGravity(Vector3f(-inf, -9.81f, 0)); }, true},
        {"NaN in the stored settings", [&] { storeGravityY(nan); }, true},
        {"too large for a float", [&] { m_Manager->SetGravity(Vector3f(0, -kHuge, 0)); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Morvo::GameObject* body = Make("Body", Vector3f(0, 100, 0), {"Rigidbody", "BoxCollider"});
        Step(2);
        c.attack();
        Step(10);
        EXPECT_TRUE(IsFiniteVector(TransformOf(body)->GetPosition()));
        EXPECT_TRUE(IsFiniteRotation(TransformOf(body)->GetRotation()));
        EXPECT_TRUE(IsFiniteVector(Get<Rigidbody>(body)->GetVelocity()));
        if (c.falls)
        {
            EXPECT_EQ(m_Manager->GetGravity(), normal);
            EXPECT_NEAR(Get<Rigidbody>(body)->GetVelocity().y, -9.81f * 0.24f, 0.05f);
        }
        m_Manager->SetGravity(normal);
        DestroyObjectImmediate(body);
    }
}

// Joints read from a damaged scene with NaN or infinite anchors, axes, limits or break forces: the
// kit refuses such a joint (or keeps the frames it has), and neither the jointed body nor its
// neighbour turns NaN.
TEST_F(OverflowTest, StoredJointValuesThatAreNotFiniteLeaveTheBodiesWhole)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case stores a marker value through a setter; the stored bytes of the marker are then
    // replaced by the bad value.
    constexpr float kMarker = 1.2345f;
    const struct
    {
        const char* name;
        const char* kind;
        std::function<void(Joint&)> mark;
        float bad;
    } cases[] = {
        {"anchor", "HingeJoint", [](Joint& j) { j.SetAnchor(Vector3f(kMarker, 0, 0)); }, nan},
        {"axis", "HingeJoint", [](Joint& j) { j.SetAxis(Vector3f(0, kMarker, 0)); }, inf},
        {"break force", "FixedJoint", [](Joint& j) { j.SetBreakForce(kMarker); }, nan},
        {"hinge limit", "HingeJoint",
         [](Joint& j) {
             auto& hinge = static_cast<HingeJoint&>(j);
             JointLimits limits;
             limits.max = kMarker;
             hinge.SetLimits(limits);
             hinge.SetUseLimits(true);
         },
         nan},
        {"spring distance", "SpringJoint", [](Joint& j) { static_cast<SpringJoint&>(j).SetMaxDistance(kMarker); }, inf},
        {"swing limit", "CharacterJoint",
         [](Joint& j) {
             SoftJointLimit limit;
             limit.limit = kMarker;
             static_cast<CharacterJoint&>(j).SetSwing1Limit(limit);
         },
         nan},
        {"linear limit", "ConfigurableJoint",
         [](Joint& j) {
             SoftJointLimit limit;
             limit.limit = kMarker;
             auto& configurable = static_cast<ConfigurableJoint&>(j);
             configurable.SetLinearLimit(limit);
             configurable.SetMotion(0, 1);
         },
         nan},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Morvo::GameObject* floor = Make("Floor", Vector3f(0, 0, 0), {"BoxCollider"});
        Get<BoxCollider>(floor)->SetSize(Vector3f(20, 1, 20));
        Morvo::GameObject* jointed = Make("Jointed", Vector3f(0, 3, 0), {"Rigidbody", "BoxCollider"});
        Morvo::GameObject* neighbour = Make("Neighbour", Vector3f(1.01f, 1, 0), {"Rigidbody", "BoxCollider"});
        auto* joint = static_cast<Joint*>(Morvo::AddComponentByName(*jointed, c.kind, nullptr));
        ASSERT_NE(joint, nullptr);
        joint->SetConnectedBody(PPtr<Rigidbody>(Get<Rigidbody>(neighbour)));
        c.mark(*joint);
        dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
        WriteObjectToMemory(bytes, *joint, 0);
        auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(&kMarker),
                              reinterpret_cast<const std::uint8_t*>(&kMarker) + 4);
        ASSERT_NE(at, bytes.end());
        std::memcpy(&*at, &c.bad, 4);
        LogCapture log; // the kit's refusal
        ReadObjectFromMemory(*joint, bytes, 0);
        joint->CheckConsistency();
        joint->AwakeAfterLoad(0);
        Step(50);
        for (Morvo::GameObject* gameObject : {jointed, neighbour})
        {
            SCOPED_TRACE(gameObject->GetName());
            EXPECT_TRUE(IsFiniteVector(TransformOf(gameObject)->GetPosition()));
            EXPECT_TRUE(IsFiniteRotation(TransformOf(gameObject)->GetRotation()));
            EXPECT_TRUE(IsFiniteVector(Get<Rigidbody>(gameObject)->GetVelocity()));
        }
        for (Morvo::GameObject* gameObject : {floor, jointed, neighbour})
            DestroyObjectImmediate(gameObject);
    }
}
