// Scripts handing bodies finite values too large for the simulation: huge spins, torques, velocity
// changes, tiny masses, huge inertia, rotations, sizes and joint anchors. The body may be held, but
// no NaN or infinity reaches a Transform, and none reaches the body beside it.
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SimpleJoints.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"

#include <cmath>
#include <functional>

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
