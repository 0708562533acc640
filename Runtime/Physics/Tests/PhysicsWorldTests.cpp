/*
 * Checks the physics components on a running world: contact and trigger messages, which body a
 * collider belongs to, root motion, height fields, scene rebuilding, interpolation and life
 * without a kit. A typical test builds objects with Make, attaches listeners, advances with Step
 * and then compares the lines in HeardReports, the transforms or the kit's own state. A step is
 * 0.02 s, so the step count has to cover the fall from the chosen height. Hooks, the collision
 * factory and the rendering services are global and are taken out again by the tests that set
 * them.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/HeightFieldDescription.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Physics/PhysicsReports.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Physics/PhysicsBodyRegistry.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsStepping.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

namespace
{
// Matches whole lines. Contact tests add the counts for "side 0" and "side 1", because they don't
// depend on which object the kit puts first.
int CountOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

} // namespace

// Runs on the default Bullet kit. Its two helpers fix the numbers many tests rely on: a floor
// whose top is at y = 0.5 and a box with edges of length 1.
class BulletWorldTest : public PhysicsWorldTest
{
protected:
    // The box is 1 high and centred on the origin, which puts its top at 0.5. Without a Rigidbody
    // it is static.
    Morvo::GameObject* Floor()
    {
        Morvo::GameObject* floor = Make("Floor", Vector3f(0, 0, 0), {"BoxCollider"});
        Get<BoxCollider>(floor)->SetSize(Vector3f(10, 1, 10));
        return floor;
    }
    // The height is that of the centre, so the underside starts 0.5 lower. From 1.2 the gap to the
    // floor is 0.7 - 0.5 = 0.2, which takes about 0.2 s or 10 steps to fall through.
    Morvo::GameObject* FallingBox(float height)
    {
        return Make("Box", Vector3f(0, height, 0), {"Rigidbody", "BoxCollider"});
    }
};

TEST_F(BulletWorldTest, AFallingBoxRestsOnTheFloorAndBothSidesHearOneEnter)
{
    Morvo::GameObject* floor = Floor();
    Morvo::GameObject* box = FallingBox(3.0f);
    Listen(floor);
    Listen(box);
    // A collider finds the body on its own object; the floor has none and so reports null.
    ASSERT_NE(Get<Collider>(box)->GetRigidbody(), nullptr);
    EXPECT_EQ(Get<Collider>(floor)->GetRigidbody(), nullptr);
    // The centre falls from 3 to 1, which takes about 0.64 s or 32 steps. The rest of the 4 s lets
    // the box settle.
    Step(200);
    // The floor's top (0.5) plus half the box.
    EXPECT_NEAR(TransformOf(box)->GetPosition().y, 1.0f, 0.05f);
    // Whether the box is already asleep depends on the kit, so near standstill counts as well.
    EXPECT_TRUE(Get<Rigidbody>(box)->IsSleeping() || std::fabs(Get<Rigidbody>(box)->GetVelocity().y) < 0.05f);
    const std::vector<std::string>& heard = HeardReports();
    // The sum must be exactly 1: one enter, with either side number. A box that bounced off and
    // landed again would give 2.
    EXPECT_EQ(CountOf(heard, "Box OnCollisionEnter Floor side 0") + CountOf(heard, "Box OnCollisionEnter Floor side 1"), 1);
    EXPECT_EQ(CountOf(heard, "Floor OnCollisionEnter Box side 0") + CountOf(heard, "Floor OnCollisionEnter Box side 1"), 1);
    // Neither side wants stay reports, so none come.
    EXPECT_TRUE(std::none_of(heard.begin(), heard.end(),
                             [](const std::string& line) { return line.find("OnCollisionStay") != std::string::npos; }));
    // Immediate destruction is refused only while the reports go out.
    EXPECT_FALSE(GetDisableImmediateDestruction());
    // One record reaches both sides, side 0 first.
    ASSERT_GE(heard.size(), 2u);
    // The first two lines belong to the landing, as nothing else can touch before it.
    EXPECT_NE(heard[0].find("side 0"), std::string::npos);
    EXPECT_NE(heard[1].find("side 1"), std::string::npos);
}

// Each side tries to destroy the other from inside the enter message, first immediately and then
// deferred. The physics code still has both objects in hand at that point, so the immediate call
// must be refused.
TEST_F(BulletWorldTest, DestroyingTheOtherSideInsideOnCollisionEnter)
{
    Morvo::GameObject* floor = Floor();
    Morvo::GameObject* box = FallingBox(1.2f);
    Listen(floor);
    Listen(box);
    LogCapture log;
    int refusals = 0;
    OnHeardContact() = [&](Morvo::GameObject& receiver, Morvo::GameObject* other) {
        // Null has to be ruled out first, since the calls below use the other object.
        if (other == nullptr || std::string(receiver.GetName()) != "Box" && std::string(receiver.GetName()) != "Floor")
            return;
        // Immediate destruction is refused; the deferred one waits for the end of the frame.
        DestroyObjectImmediate(other);
        // If the ID still resolves to the same object, the immediate destruction was refused.
        if (InstanceIDToObject(other->GetInstanceID()) == other)
            ++refusals;
        DestroyObjectFromScript(other, 0.0f);
    };
    // Landing takes about 10 steps; the later ones show that no second enter follows.
    Step(60);
    // Both sides heard the landing although each asked to destroy the other.
    EXPECT_EQ(CountOf(HeardReports(), "Box OnCollisionEnter Floor side 0") + CountOf(HeardReports(), "Box OnCollisionEnter Floor side 1"), 1);
    EXPECT_EQ(CountOf(HeardReports(), "Floor OnCollisionEnter Box side 0") + CountOf(HeardReports(), "Floor OnCollisionEnter Box side 1"), 1);
    // One refusal for each receiver, and one log message for each refusal.
    EXPECT_EQ(refusals, 2);
    EXPECT_EQ(log.CountContaining("Destroying GameObjects immediately is not permitted during physics trigger/contact"), 2);
    // The lambda refers to refusals on this stack frame, so it must be gone before the test
    // returns.
    OnHeardContact() = nullptr;
}

// Two bodies, Left and Right, land on (or fall into) the static Ground in the same step; the
// Ground acts when it hears of Left, before Left hears of the Ground and before the Right pair. The
// kit keeps contact pairs per actor and trigger pairs per shape: a pair it dropped on the way is
// not heard any more, a pair that goes on is heard and ends with its exit.
TEST_F(BulletWorldTest, AReceiverTakingObjectsOutOfTheWorldVoidsTheirMessagesStillDue)
{
    enum Act
    {
        kDeactivateOther,
        kDisableOthersCollider,
        kDestroyOtherLater,
        kDeactivateSelf,
    };
    // What still arrives depends on how pairs are kept. Disabling Left's collider leaves
    // "Left<Ground" in the collision case, because that pair belongs to the actors, but drops it
    // in the trigger case, where it belongs to the shapes. Deactivating Left drops it in both.
    // When Ground deactivates itself only its own first message remains, since it is one side of
    // each pair.
    const struct
    {
        const char* name;
        bool trigger;
        Act act;
        std::vector<std::string> entered; // "<receiver><<other>" of every enter message, in order
    } cases[] = {
        {"deactivate the other", false, kDeactivateOther, {"Ground<Left", "Ground<Right", "Right<Ground"}},
        {"disable the other body's collider", false, kDisableOthersCollider,
         {"Ground<Left", "Left<Ground", "Ground<Right", "Right<Ground"}},
        {"destroy the other later", false, kDestroyOtherLater, {"Ground<Left", "Left<Ground", "Ground<Right", "Right<Ground"}},
        {"deactivate itself", false, kDeactivateSelf, {"Ground<Left"}},
        {"trigger: deactivate the other", true, kDeactivateOther, {"Ground<Left", "Ground<Right", "Right<Ground"}},
        {"trigger: disable the other's collider", true, kDisableOthersCollider, {"Ground<Left", "Ground<Right", "Right<Ground"}},
        {"trigger: destroy the other later", true, kDestroyOtherLater,
         {"Ground<Left", "Left<Ground", "Ground<Right", "Right<Ground"}},
        {"trigger: deactivate itself", true, kDeactivateSelf, {"Ground<Left"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HeardReports().clear();
        Morvo::GameObject* ground = Make("Ground", Vector3f(0, 0, 0), {"BoxCollider"});
        Get<BoxCollider>(ground)->SetSize(Vector3f(10, 1, 10));
        Get<Collider>(ground)->SetIsTrigger(c.trigger);
        Morvo::GameObject* left = Make("Left", Vector3f(-2, 1.2f, 0), {"Rigidbody", "BoxCollider"});
        Morvo::GameObject* right = Make("Right", Vector3f(2, 1.2f, 0), {"Rigidbody", "BoxCollider"});
        // IDs rather than pointers, because an object may be destroyed before the cleanup at the
        // end of the round.
        const std::int32_t made[] = {ground->GetInstanceID(), left->GetInstanceID(), right->GetInstanceID()};
        for (Morvo::GameObject* gameObject : {ground, left, right})
            Listen(gameObject);
        // Limits the act to the first message Ground hears about Left. Later messages for the same
        // pair pass through untouched.
        bool acted = false;
        OnHeardContact() = [&](Morvo::GameObject& receiver, Morvo::GameObject* other) {
            if (acted || &receiver != ground || other != left)
                return;
            acted = true;
            switch (c.act)
            {
            case kDeactivateOther: left->SetActive(false); break;
            case kDisableOthersCollider: Get<Collider>(left)->SetEnabled(false); break;
            case kDestroyOtherLater: DestroyObjectFromScript(left, 0.0f); break;
            case kDeactivateSelf: ground->SetActive(false); break;
            }
        };
        // Both bodies reach the ground's top after about 10 steps. As a trigger the ground doesn't
        // stop them, but after 0.4 s they have fallen only about 0.8, so they are still inside it
        // and no exit comes from falling through.
        Step(20);
        OnHeardContact() = nullptr;
        std::vector<std::string> expected;
        // Expands the short form: "Ground<Left" becomes "Ground OnCollisionEnter Left side 0", or
        // "Ground OnTriggerEnter Left" for a trigger. In these collisions Ground is side 0 and the
        // bodies are side 1; trigger lines have no side.
        for (const std::string& pair : c.entered)
        {
            const std::string receiver = pair.substr(0, pair.find('<'));
            const std::string other = pair.substr(pair.find('<') + 1);
            expected.push_back(receiver + (c.trigger ? " OnTriggerEnter " : " OnCollisionEnter ") + other +
                               (c.trigger ? "" : receiver == "Ground" ? " side 0" : " side 1"));
        }
        std::vector<std::string> entered;
        std::map<std::string, int> open; // per "<receiver> <other>": enters minus exits so far
        for (const std::string& line : HeardReports())
        {
            // Cuts the message name and the side out of the line, so an enter and its exit share a
            // key: "Left OnCollisionEnter Ground side 1" becomes first "Left Ground side 1" and
            // then "Left Ground".
            std::string receiverAndOther = line.substr(0, line.find(' ')) + line.substr(line.find(' ', line.find(' ') + 1));
            receiverAndOther = receiverAndOther.substr(0, receiverAndOther.find(" side"));
            if (line.find("Enter") != std::string::npos)
            {
                entered.push_back(line);
                // An enter adds one and an exit takes one away. If an enter was voided, a later
                // exit for that pair would bring the count to -1 and fail, so the two must be
                // dropped together.
                ++open[receiverAndOther];
            }
            else if (line.find("Exit") != std::string::npos)
                EXPECT_GE(--open[receiverAndOther], 0) << line << ": an exit without its enter";
        }
        // Compares the order as well as the content.
        EXPECT_EQ(entered, expected);
        // The reports are over, so immediate destruction works again. Objects that are already
        // gone are skipped; the rest must go, or they would be in the way of the next case.
        for (const std::int32_t id : made)
            if (Object* gameObject = InstanceIDToObject(id))
                DestroyObjectImmediate(gameObject);
    }
}

// Goes through the interface that other modules use and checks each effect on the components
// themselves, or the other way round for gravity.
TEST_F(BulletWorldTest, TheModuleInterfaceReachesTheBodiesAndColliders)
{
    PhysicsModuleInterface* module = PhysicsModuleInterface::Get();
    ASSERT_NE(module, nullptr);
    Morvo::GameObject* box = FallingBox(0.0f);
    Rigidbody* body = Get<Rigidbody>(box);
    RigidbodyState state{Vector3f(1, 2, 3), Quaternionf::Identity(), Vector3f(0, 4, 0), Vector3f(0, 0, 0)};
    // Position and velocity are written in one call and must be readable at once, without a step
    // in between.
    module->SetRigidbodyState(body, state);
    RigidbodyState read{};
    module->GetRigidbodyState(body, read);
    EXPECT_EQ(read.position, Vector3f(1, 2, 3));
    Vector3f velocity;
    module->GetVelocity(velocity, body);
    EXPECT_EQ(velocity, Vector3f(0, 4, 0));
    m_Manager->SetGravity(Vector3f(0, -3, 0));
    Vector3f gravity;
    module->GetGravity(gravity);
    EXPECT_EQ(gravity, Vector3f(0, -3, 0));

    Morvo::GameObject* capsule = Make("Capsule", Vector3f(0, 0, 0), {"CapsuleCollider"});
    // For a capsule the parameter is its height.
    module->SetColliderParameter(Get<Collider>(capsule), 2.0f);
    EXPECT_FLOAT_EQ(Get<CapsuleCollider>(capsule)->GetHeight(), 2.0f);
    // A collider refers to no material, ID 0, until GetMaterialInstance makes one for it; after
    // that the reference is the ID of the new instance.
    EXPECT_EQ(module->GetObjectReferenceA(Get<Collider>(capsule)), 0);
    PhysicMaterial* material = Get<Collider>(capsule)->GetMaterialInstance();
    EXPECT_EQ(module->GetObjectReferenceA(Get<Collider>(capsule)), material->GetInstanceID());
    EXPECT_EQ(module->CookMesh(nullptr, false), nullptr);

    // Collisions reach the scripts through the installed maker only.
    CollisionRecord record;
    EXPECT_EQ(module->ConvertCollisionToManaged(record), nullptr);
    // Static because the lambda below captures nothing: it can reach a local variable only if that
    // has static storage.
    static const CollisionRecord* seen = nullptr;
    PhysicsModule::SetManagedCollisionFactory([](const CollisionRecord& r) -> void* {
        seen = &r;
        return const_cast<CollisionRecord*>(&r);
    });
    EXPECT_EQ(module->ConvertCollisionToManaged(record), &record);
    EXPECT_EQ(seen, &record);
    // The factory is global and would otherwise stay installed for the tests that follow.
    PhysicsModule::SetManagedCollisionFactory(nullptr);
}

// With time scale zero a separate hook runs in place of the simulation. It must find new trigger
// overlaps without letting gravity move the body.
TEST_F(BulletWorldTest, TimeScaleZeroMovesNothingButTriggersStillFire)
{
    Morvo::GameObject* trigger = Make("Trigger", Vector3f(0, 0, 0), {"BoxCollider"});
    Get<Collider>(trigger)->SetIsTrigger(true);
    Listen(trigger);
    Morvo::GameObject* box = FallingBox(0.0f);
    // The box is made inside the trigger and moved away before the first call, so there is no
    // overlap to report yet.
    TransformOf(box)->SetPosition(Vector3f(10, 0, 0));
    // The box has gravity on, so even one real step would change its height and fail the exact
    // comparison below.
    for (int i = 0; i < 5; ++i)
        GetPlayerLoopHooks().physicsTimeScaleZero();
    EXPECT_EQ(TransformOf(box)->GetPosition(), Vector3f(10, 0, 0));
    EXPECT_TRUE(HeardReports().empty());
    // A script moves the body into the trigger while time stands still.
    TransformOf(box)->SetPosition(Vector3f(0, 0, 0));
    // The second call finds the overlap unchanged and must not report another enter.
    GetPlayerLoopHooks().physicsTimeScaleZero();
    GetPlayerLoopHooks().physicsTimeScaleZero();
    EXPECT_EQ(CountOf(HeardReports(), "Trigger OnTriggerEnter Box"), 1);
    EXPECT_EQ(TransformOf(box)->GetPosition(), Vector3f(0, 0, 0));
}

// The collider sits on the child and the body on the parent. Both objects have listeners, and both
// must hear of the wall.
TEST_F(BulletWorldTest, ATriggerOnAChildMessagesTheChildAndTheBodyObject)
{
    Morvo::GameObject* body = Make("Body", Vector3f(10, 0, 0), {"Rigidbody"});
    // Without gravity the body stays where the test puts it.
    Get<Rigidbody>(body)->SetUseGravity(false);
    Morvo::GameObject* child = Make("Child", Vector3f(10, 0, 0), {"SphereCollider"});
    // Parenting hands the child's collider over to the body above it, which the check on
    // GetRigidbody confirms.
    TransformOf(child)->SetParent(TransformOf(body));
    Get<Collider>(child)->SetIsTrigger(true);
    EXPECT_EQ(Get<Collider>(child)->GetRigidbody(), Get<Rigidbody>(body));
    Listen(body);
    Listen(child);
    Make("Wall", Vector3f(0, 0, 0), {"BoxCollider"});
    // Puts the sphere's centre on the wall's face at x = 0.5, so the two overlap from the next
    // step on.
    TransformOf(body)->SetPosition(Vector3f(0.5f, 0, 0));
    Step(2);
    EXPECT_EQ(CountOf(HeardReports(), "Child OnTriggerEnter Wall"), 1);
    EXPECT_EQ(CountOf(HeardReports(), "Body OnTriggerEnter Wall"), 1);
}

// A collider belongs to the nearest body at or above it, and that must be worked out anew when a
// body is added or a parent changes.
TEST_F(BulletWorldTest, ANewBodyTakesOverTheCollidersBelowIt)
{
    Morvo::GameObject* parent = Make("Parent", Vector3f(0, 5, 0), {});
    Morvo::GameObject* child = Make("Child", Vector3f(0, 6, 0), {"BoxCollider"});
    TransformOf(child)->SetParent(TransformOf(parent));
    EXPECT_EQ(Get<Collider>(child)->GetRigidbody(), nullptr);
    // The collider already exists as a static one here and has to move into the new body's actor.
    Morvo::AddComponentByName(*parent, "Rigidbody", nullptr);
    EXPECT_EQ(Get<Collider>(child)->GetRigidbody(), Get<Rigidbody>(parent));
    Step(10);
    // Only the parent's body can make the child sink. In 10 steps, 0.2 s, it falls about 0.2, so
    // the check asks only for less than the starting height.
    EXPECT_LT(TransformOf(child)->GetPosition().y, 6.0f);

    // Re-parented away, the collider is static again; back under the body, it follows the body.
    TransformOf(child)->SetParent(nullptr);
    EXPECT_EQ(Get<Collider>(child)->GetRigidbody(), nullptr);
    TransformOf(child)->SetParent(TransformOf(parent));
    EXPECT_EQ(Get<Collider>(child)->GetRigidbody(), Get<Rigidbody>(parent));
}

TEST_F(BulletWorldTest, DeactivationKeepsTheVelocityAndFreezingDoesNotWake)
{
    Morvo::GameObject* box = FallingBox(0.0f);
    Rigidbody* body = Get<Rigidbody>(box);
    body->SetUseGravity(false);
    body->SetVelocity(Vector3f(0, 0, 3));
    box->SetActive(false);
    // Deactivation takes the body out of the scene and gives up the collider's shape. The velocity
    // has to be remembered, since it is expected back exactly when the object returns.
    EXPECT_FALSE(body->IsInMainScene());
    EXPECT_EQ(Get<Collider>(box)->GetShapeIfExists(), nullptr);
    box->SetActive(true);
    ASSERT_TRUE(body->IsInMainScene());
    EXPECT_NE(Get<Collider>(box)->GetShapeIfExists(), nullptr);
    EXPECT_EQ(body->GetVelocity(), Vector3f(0, 0, 3));

    // Setting constraints on a sleeping body must leave it asleep, while removing them wakes it.
    body->Sleep();
    body->SetConstraints(0x70);
    EXPECT_TRUE(body->IsSleeping());
    body->SetConstraints(0);
    EXPECT_FALSE(body->IsSleeping());
}

// Asks the kit directly, without a step in between: the shape's group must follow the layer as
// soon as SetLayer returns.
TEST_F(BulletWorldTest, ALayerChangeRegroupsTheShapeAtOnce)
{
    Morvo::GameObject* box = FallingBox(0.0f);
    box->SetLayer(5);
    EXPECT_EQ(PhysicsKitHost::GetKit()->GetShapeGroup(Get<Collider>(box)->GetShapeIfExists()), 5);
}

// Near stands between the ray's start and Far. A scene query would stop at Near, while the
// collider's own raycast has to pass it by.
TEST_F(BulletWorldTest, ColliderRaycastTestsItsOwnShapeOnly)
{
    Morvo::GameObject* nearBox = Make("Near", Vector3f(0, 0, 0), {"BoxCollider"});
    Morvo::GameObject* farBox = Make("Far", Vector3f(5, 0, 0), {"BoxCollider"});
    PhysicsRay ray;
    ray.origin = Vector3f(-10, 0, 0);
    ray.direction = Vector3f(1, 0, 0);
    ColliderRaycastHit hit;
    ASSERT_TRUE(Get<Collider>(farBox)->Raycast(ray, std::numeric_limits<float>::infinity(), hit));
    // The ray starts at x = -10 and Far's front face is at 5 - 0.5 = 4.5, hence 14.5. The normal
    // points back against the ray.
    EXPECT_NEAR(hit.distance, 14.5f, 0.01f);
    EXPECT_EQ(hit.collider, Get<Collider>(farBox)->GetInstanceID());
    EXPECT_NEAR(hit.normal.x, -1.0f, 0.001f);
    // Near's face is 9.5 away, beyond the allowed length of 5, so an object on the ray's path
    // still gives no hit.
    EXPECT_FALSE(Get<Collider>(nearBox)->Raycast(ray, 5.0f, hit));
}

TEST_F(BulletWorldTest, ANonFinitePoseOnABodyGivesTheMessageAndNoShape)
{
    Morvo::GameObject* body = Make("Body", Vector3f(0, 0, 0), {"Rigidbody"});
    Morvo::GameObject* child = Make("Child", Vector3f(0, 0, 0), {});
    TransformOf(child)->SetParent(TransformOf(body));
    // The bad position is set before the collider exists and before the log is captured, so the
    // message looked for comes from making the collider.
    TransformOf(child)->SetLocalPosition(Vector3f(std::numeric_limits<float>::infinity(), 0, 0));
    LogCapture log;
    Morvo::AddComponentByName(*child, "BoxCollider", nullptr);
    EXPECT_EQ(Get<Collider>(child)->GetShapeIfExists(), nullptr);
    EXPECT_TRUE(log.Contains("Invalid parameter because it was infinity or nan."));
}

// The animator's motion arrives as a message with a pointer to the record. The body applies it and
// sets handled, which tells later receivers that the work is done.
TEST_F(BulletWorldTest, KinematicRootMotionMovesTheBodyAndMarksTheRecord)
{
    Morvo::GameObject* box = FallingBox(1.0f);
    Rigidbody* body = Get<Rigidbody>(box);
    body->SetIsKinematic(true);
    AnimatorMoveBuiltinData record;
    record.deltaPosition = Vector3f(0.5f, 0, 0);
    record.rotation = Quaternionf(0, 0.70710677f, 0, 0.70710677f);
    MessageData data = MessageData::FromPointer(&record, kMessageParameterAnimatorMove);
    box->SendMessageToComponents(kOnAnimatorMoveBuiltin, data);
    EXPECT_TRUE(record.handled);
    EXPECT_NEAR(body->GetPosition().x, 0.5f, 1e-5f);
    EXPECT_NEAR(body->GetPosition().y, 1.0f, 1e-5f);
    // Applied records are not applied twice.
    box->SendMessageToComponents(kOnAnimatorMoveBuiltin, data);
    // A second application would have given x = 1.0.
    EXPECT_NEAR(body->GetPosition().x, 0.5f, 1e-5f);
}

// A dynamic body takes the motion as velocity over the frame's delta, in its own frame: with the
// body turned a quarter about z, the blend towards its current vertical speed acts on the world's
// x. Gravity is cancelled by the non-gravity share of the weight.
TEST_F(BulletWorldTest, DynamicRootMotionSetsTheVelocityInTheBodysFrameAndLightensGravity)
{
    // The frame delta turns a movement into a velocity, so it is fixed first: with 0.1 s a
    // movement of 0.5 becomes 5 per second.
    m_Time->ResetTime();
    m_Time->SetDynamicTime(0.1); // inverse frame delta 10
    const Quaternionf quarterAboutZ(0, 0, 0.70710677f, 0.70710677f);
    const Quaternionf target(0, 0.70710677f, 0, 0.70710677f);
    // Gravity changes only the speed after the step, not the velocity set by the message, so that
    // is the one number the cases differ in.
    struct Case
    {
        const char* name;
        bool gravity;
        float velocityYAfterStep; // 10 at the message, then one step of 0.02 s
    };
    const Case cases[] = {
        {"gravity on, a quarter of it left", true, 10.0f - 0.25f * 9.81f * 0.02f},
        {"gravity off", false, 10.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Morvo::GameObject* box = FallingBox(50.0f);
        Rigidbody* body = Get<Rigidbody>(box);
        body->SetUseGravity(c.gravity);
        body->SetRotation(quarterAboutZ);
        // World (0, -2) is (-2, 0) in the frame of the turned body. Its local vertical speed is
        // therefore 0, the value the blend works towards.
        body->SetVelocity(Vector3f(0, -2, 0));
        AnimatorMoveBuiltinData record;
        record.deltaPosition = Vector3f(0.5f, 1.0f, 0);
        record.rotation = target;
        // The weight acts twice. It blends the local y, -5 * 0.75 + 0 * 0.25 = -3.75, and it
        // leaves a quarter of gravity during the step, which takes off 0.25 * 9.81 * 0.02 = 0.049.
        record.gravityWeight = 0.25f;
        MessageData data = MessageData::FromPointer(&record, kMessageParameterAnimatorMove);
        box->SendMessageToComponents(kOnAnimatorMoveBuiltin, data);
        EXPECT_TRUE(record.handled);
        // Local wanted (10, -5) blended in y with the current local y (0): (10, -3.75), back in
        // the world (3.75, 10).
        const Vector3f velocity = body->GetVelocity();
        EXPECT_NEAR(velocity.x, 3.75f, 1e-4f);
        EXPECT_NEAR(velocity.y, 10.0f, 1e-4f);
        EXPECT_NEAR(velocity.z, 0.0f, 1e-4f);
        Step(1);
        EXPECT_NEAR(body->GetVelocity().y, c.velocityYAfterStep, 0.005f);
        const Quaternionf turned = body->GetRotation();
        // A quaternion and its negative stand for the same rotation, so the absolute value of the
        // dot product is compared with 1. The check follows the step because the message leads to
        // the rotation through the body's motion.
        EXPECT_NEAR(std::fabs(turned.x * target.x + turned.y * target.y + turned.z * target.z + turned.w * target.w), 1.0f, 1e-3f);
        // The next case makes its box at the same place.
        DestroyObjectImmediate(box);
    }
}

// The terrain's height-field slots reach the kit: a field is made from a description, its
// rectangles replaced and the whole reloaded in place, and a shape over it meets rays at once.
TEST_F(BulletWorldTest, HeightFieldSlotsMakeReplaceAndReloadTheKitsField)
{
    PhysicsModuleInterface* module = PhysicsModuleInterface::Get();
    ASSERT_NE(module, nullptr);
    // The low part of each sample is the height in units of heightScale: 1000 * 0.01 = 10.
    std::vector<std::uint32_t> samples(17 * 17, 0x800000u | 1000u);
    HeightFieldDescription description;
    description.rows = 17;
    description.columns = 17;
    description.samples = samples.data();
    PhysicsHeightField* field = module->CreateHeightField(description);
    ASSERT_NE(field, nullptr);

    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsShapeDesc shape;
    shape.kind = kPhysicsShapeHeightField;
    // The shape only refers to the field and doesn't own it, which is why the field has to be
    // released separately at the end.
    shape.heightField = field;
    shape.heightScale = 0.01f;
    PhysicsActorDesc actor;
    actor.shapes = &shape;
    actor.shapeCount = 1;
    PhysicsActor* terrain = kit->CreateActor(PhysicsKitHost::GetMainScene(), actor);
    ASSERT_NE(terrain, nullptr);
    // Casts down from y = 50 over a length of 100. A miss gives -1, a value that none of the
    // heights used here can have.
    const auto heightAt = [&](float x, float z) {
        PhysicsRay ray;
        ray.origin = Vector3f(x, 50, z);
        ray.direction = Vector3f(0, -1, 0);
        PhysicsRaycastHit hit;
        return kit->RaycastClosestShape(PhysicsKitHost::GetMainScene(), ray, kPhysicsQueryAll, hit, ~0u, 100.0f) != nullptr
                   ? hit.point.y
                   : -1.0f;
    };
    EXPECT_NEAR(heightAt(4.5f, 4.5f), 10.0f, 1e-4f);

    const std::uint32_t raised[4] = {0x800000u | 3000u, 0x800000u | 3000u, 0x800000u | 3000u, 0x800000u | 3000u};
    // Replaces the samples 4 and 5 in both directions, which are the four corners around (4.5,
    // 4.5). That spot rises to 3000 * 0.01 = 30, while (10.5, 4.5) lies outside the rectangle and
    // keeps its 10.
    module->ReplaceHeightFieldSamples(field, 4, 4, 2, 2, raised, 8);
    EXPECT_NEAR(heightAt(4.5f, 4.5f), 30.0f, 1e-4f);
    EXPECT_NEAR(heightAt(10.5f, 4.5f), 10.0f, 1e-4f);

    std::vector<std::uint32_t> small(9 * 9, 0x800000u | 500u);
    description.rows = description.columns = 9;
    description.samples = small.data();
    // Same field pointer, so the terrain's shape sees the new data. Nine samples a side reach only
    // to 8: (4.5, 4.5) drops to 500 * 0.01 = 5, and at 10.5 the ray finds nothing.
    module->ReloadHeightField(field, description);
    EXPECT_NEAR(heightAt(4.5f, 4.5f), 5.0f, 1e-4f);
    EXPECT_EQ(heightAt(10.5f, 4.5f), -1.0f);

    // Only 32-bit samples are known; a field in use stays until its shape goes.
    LogCapture log;
    description.format = 2;
    EXPECT_EQ(module->CreateHeightField(description), nullptr);
    // The terrain's shape still uses the field, so this call logs and leaves it alive.
    module->ReleaseHeightField(field);
    EXPECT_EQ(log.CountContaining("CreateHeightField: invalid parameter"), 1);
    EXPECT_EQ(log.CountContaining("ReleaseHeightField: unknown height field or still used by shapes"), 1);
    kit->ReleaseActor(PhysicsKitHost::GetMainScene(), terrain);
    // With the actor gone the release succeeds silently, and null is ignored. The total therefore
    // stays at the two messages checked above.
    module->ReleaseHeightField(field);
    module->ReleaseHeightField(nullptr);
    EXPECT_EQ(log.Count(), 2u);
}

// Runs on real Bullet, with each kit call counted, so a test can see that a scene was really made
// again.
class CountingWorldTest : public PhysicsWorldTest
{
protected:
    CountingWorldTest() : PhysicsWorldTest(TestKit::kCountingBullet) {}
};

// The level loader's unload of the current scene (what a level change does before reading the
// next level) leaves the main kit scene empty: it is released and made again, and a material made
// before keeps working in it.
TEST_F(CountingWorldTest, ALevelChangeRebuildsTheEmptiedSceneAndMaterialsStillWork)
{
    PhysicMaterial* ice = static_cast<PhysicMaterial*>(
        ProduceObject(ClassID::PhysicMaterial, 0, kMemBaseObject, kCreateObjectDefault));
    ice->Reset();
    ice->SetName("Ice");
    ice->AwakeAfterLoad(0);
    // Set after AwakeAfterLoad and before the unload, so finding 0.05 in the new scene shows that
    // the values were carried over.
    ice->SetDynamicFriction(0.05f);
    Morvo::GameObject* box = Make("Box", Vector3f(0, 1, 0), {"Rigidbody", "BoxCollider"});
    // The pointer is dead after the unload, so only the ID can be used to check that the box is
    // gone.
    const std::int32_t boxID = box->GetInstanceID();
    // Drops the calls made during SetUp and while building, so the counts below belong to the
    // unload alone.
    m_Counting->ResetCounts();

    UnloadCurrentScene();
    EXPECT_EQ(FindObjectByInstanceID(boxID), nullptr);
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kReleaseScene), 1);
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kCreateScene), 1);
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_GT(ice->GetMaterialIndex(), 0);
    // Asks the kit rather than the component: the new scene must have its own entry with the
    // material's friction.
    EXPECT_FLOAT_EQ(PhysicsKitHost::GetKit()->GetMaterial(scene, static_cast<PhysicsMaterialIndex>(ice->GetMaterialIndex())).dynamicFriction,
                    0.05f);

    // The next level's objects live in the new scene: a box falls onto an icy floor and both hear it.
    Morvo::GameObject* floor = Make("Floor", Vector3f(0, -0.5f, 0), {"BoxCollider"});
    Get<Collider>(floor)->SetMaterial(PPtr<PhysicMaterial>(ice->GetInstanceID()));
    EXPECT_EQ(PhysicsKitHost::GetKit()->GetShapeMaterial(Get<Collider>(floor)->GetShapeIfExists()), ice->GetMaterialIndex());
    Listen(floor);
    Morvo::GameObject* faller = Make("Box", Vector3f(0, 1.2f, 0), {"Rigidbody", "BoxCollider"});
    Listen(faller);
    // The floor's top is at 0 and the box's underside at 0.7, so the fall takes about 0.38 s or 19
    // steps; 40 leave room to spare.
    Step(40);
    EXPECT_EQ(CountOf(HeardReports(), "Floor OnCollisionEnter Box side 0") + CountOf(HeardReports(), "Floor OnCollisionEnter Box side 1"), 1);

    // A scene that still holds an actor after the unload (a kept object) stays.
    Morvo::GameObject* kept = Make("Kept", Vector3f(0, 5, 0), {"Rigidbody", "BoxCollider"});
    // The flag lets the object outlive the unload. Its actor stays in the scene, so the scene
    // isn't empty and may not be replaced.
    kept->SetHideFlags(kHideFlagDontSave);
    m_Counting->ResetCounts();
    UnloadCurrentScene();
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kCreateScene), 0);
    EXPECT_EQ(PhysicsKitHost::GetMainScene(), scene);
}

// A collider added to an object that shows something is fitted to the shown bounds in the object's
// own space; without any bounds it takes its default size.
TEST_F(BulletWorldTest, NewCollidersFitTheBoundsOfWhatTheObjectShows)
{
    MeshBoundsServices services;
    SetRenderingServices(&services);
    // The second vector is the extent, half the size. The box must come out twice as large, (1, 3,
    // 4).
    const AABB shown(Vector3f(1.0f, 2.0f, 0.0f), Vector3f(0.5f, 1.5f, 2.0f));
    // The bounds are filed under the mesh filter's ID before a collider is added, because the
    // fitting happens while the collider is being added.
    auto shownObject = [&](const char* name) {
        Morvo::GameObject* gameObject = Make(name, Vector3f(0, 0, 0), {"MeshFilter"});
        services.meshBounds[gameObject->FindComponentDerivedFrom(ClassID::MeshFilter)->GetInstanceID()] = shown;
        return gameObject;
    };

    Morvo::GameObject* boxed = shownObject("Boxed");
    Morvo::AddComponentByName(*boxed, "BoxCollider", nullptr);
    EXPECT_EQ(Get<BoxCollider>(boxed)->GetSize(), Vector3f(1.0f, 3.0f, 4.0f));
    EXPECT_EQ(Get<BoxCollider>(boxed)->GetCenter(), shown.m_Center);

    Morvo::GameObject* sphered = shownObject("Sphered");
    Morvo::AddComponentByName(*sphered, "SphereCollider", nullptr);
    // The largest of the extents 0.5, 1.5 and 2.
    EXPECT_FLOAT_EQ(Get<SphereCollider>(sphered)->GetRadius(), 2.0f);
    EXPECT_EQ(Get<SphereCollider>(sphered)->GetCenter(), shown.m_Center);

    Morvo::GameObject* capsuled = shownObject("Capsuled");
    Morvo::AddComponentByName(*capsuled, "CapsuleCollider", nullptr);
    EXPECT_FLOAT_EQ(Get<CapsuleCollider>(capsuled)->GetRadius(), 2.0f); // the larger of x and z
    // Twice the extent in y, 2 * 1.5.
    EXPECT_FLOAT_EQ(Get<CapsuleCollider>(capsuled)->GetHeight(), 3.0f);
    EXPECT_EQ(Get<CapsuleCollider>(capsuled)->GetCenter(), shown.m_Center);

    // Nothing shown: the defaults.
    Morvo::GameObject* bare = Make("Bare", Vector3f(0, 0, 0), {"BoxCollider", "SphereCollider"});
    EXPECT_EQ(Get<BoxCollider>(bare)->GetSize(), Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(Get<BoxCollider>(bare)->GetCenter(), Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(Get<SphereCollider>(bare)->GetRadius(), 0.5f);
    // The services object lives on this stack frame, so the global pointer to it has to be cleared
    // before the test returns.
    SetRenderingServices(nullptr);
}

// The registry orders bodies by their depth in the hierarchy. It uses the pointers only as keys,
// so made-up addresses will do here; following one would crash.
TEST(PhysicsBodyRegistry, DeepBodiesShareTheLastBucketAndNewestComesFirst)
{
    auto* a = reinterpret_cast<Rigidbody*>(0x1000);
    auto* b = reinterpret_cast<Rigidbody*>(0x2000);
    {
        LogCapture log;
        // Depths past the last bucket end up in bucket 63 together, with a log message, so their
        // order among each other is no longer kept.
        PhysicsBodyRegistry::SetDepth(a, 70);
        EXPECT_TRUE(log.Contains("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange"));
    }
    EXPECT_EQ(PhysicsBodyRegistry::BucketOf(a), 63);
    PhysicsBodyRegistry::SetDepth(b, 2);
    // Moves a from bucket 63 to bucket 2, in front of b, which was put there earlier. Each body
    // must appear once, so the old entry has to go.
    PhysicsBodyRegistry::SetDepth(a, 2);
    std::vector<Rigidbody*> order;
    PhysicsBodyRegistry::ForEach([&](Rigidbody* body) { order.push_back(body); });
    EXPECT_EQ(order, (std::vector<Rigidbody*>{a, b}));
    // The registry is shared by the whole process, and these false pointers must not be left for a
    // later walk over the bodies.
    PhysicsBodyRegistry::Remove(a);
    PhysicsBodyRegistry::Remove(b);
    EXPECT_EQ(PhysicsBodyRegistry::Count(), 0);
}

// Starts without a physics kit. The log capture has to begin before the base SetUp, because the
// message about the missing kit comes while the runtime starts.
class NoKitWorldTest : public PhysicsWorldTest
{
protected:
    NoKitWorldTest() : PhysicsWorldTest(TestKit::kNone) {}
    void SetUp() override
    {
        m_StartLog = std::make_unique<LogCapture>();
        PhysicsWorldTest::SetUp();
    }
    std::unique_ptr<LogCapture> m_StartLog;
};

TEST_F(NoKitWorldTest, WithoutAKitEveryComponentDoesNothing)
{
    EXPECT_EQ(m_StartLog->CountContaining("Couldn't load physics"), 1);
    Morvo::GameObject* box = Make("Box", Vector3f(0, 3, 0), {"Rigidbody", "BoxCollider"});
    Rigidbody* body = Get<Rigidbody>(box);
    // Each of these calls would normally reach an actor or a shape. Without a kit there are none,
    // so the calls must return without effect and without logging.
    body->AddForce(Vector3f(0, 10, 0), kPhysicsForce);
    body->SetVelocity(Vector3f(1, 0, 0));
    Get<Collider>(box)->SetIsTrigger(true);
    box->SetLayer(3);
    Step(5);
    GetPlayerLoopHooks().physicsAfterFixedSteps();
    EXPECT_EQ(body->GetActor(), nullptr);
    EXPECT_EQ(Get<Collider>(box)->GetShapeIfExists(), nullptr);
    EXPECT_EQ(TransformOf(box)->GetPosition(), Vector3f(0, 3, 0));
    // The velocity lives in the actor, so the value set above is not kept and reads back as zero.
    EXPECT_EQ(body->GetVelocity(), Vector3f(0, 0, 0));
    EXPECT_EQ(m_StartLog->CountContaining("Couldn't load physics"), 1);
    // Nothing has been logged since the start: the message about the missing kit is still the only
    // one.
    EXPECT_EQ(m_StartLog->Count(), 1u);
}

// Calls the rebuild directly instead of through a level change, and goes on to check that
// materials and contact reports work in the new scene.
TEST_F(BulletWorldTest, AnEmptiedSceneIsRebuiltAndMaterialsStillWork)
{
    PhysicMaterial* ice = static_cast<PhysicMaterial*>(
        ProduceObject(ClassID::PhysicMaterial, 0, kMemBaseObject, kCreateObjectDefault));
    ice->Reset();
    ice->SetName("Ice");
    ice->AwakeAfterLoad(0);
    ice->SetDynamicFriction(0.05f);

    // A scene with an actor stays.
    Morvo::GameObject* box = FallingBox(0.0f);
    PhysicsScene* before = PhysicsKitHost::GetMainScene();
    PhysicsStepping::RecreateSceneIfEmpty();
    EXPECT_EQ(PhysicsKitHost::GetMainScene(), before);
    // Takes away the only actor, which is what allows the next call to rebuild.
    DestroyObjectImmediate(box);

    // An empty one is rebuilt; the material has a kit material with its values in the new scene.
    PhysicsStepping::RecreateSceneIfEmpty();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_GT(ice->GetMaterialIndex(), 0);
    EXPECT_FLOAT_EQ(PhysicsKitHost::GetKit()->GetMaterial(scene, static_cast<PhysicsMaterialIndex>(ice->GetMaterialIndex())).dynamicFriction,
                    0.05f);
    Morvo::GameObject* slippery = Make("Slippery", Vector3f(0, 0, 0), {"BoxCollider"});
    Get<Collider>(slippery)->SetMaterial(PPtr<PhysicMaterial>(ice->GetInstanceID()));
    // The shape must carry the index that the material has in the new scene; one left from the old
    // scene could point to another entry.
    EXPECT_EQ(PhysicsKitHost::GetKit()->GetShapeMaterial(Get<Collider>(slippery)->GetShapeIfExists()),
              ice->GetMaterialIndex());
    // Reports still reach scripts in the new scene.
    Listen(slippery);
    Morvo::GameObject* faller = FallingBox(1.2f);
    Listen(faller);
    // Slippery is a box of default size with its top at 0.5, so the fall is the 0.2 from above and
    // takes about 10 steps.
    Step(40);
    EXPECT_EQ(CountOf(HeardReports(), "Box OnCollisionEnter Slippery side 0") + CountOf(HeardReports(), "Box OnCollisionEnter Slippery side 1"), 1);
}

// Interpolation writes the transform after the fixed steps. It must not overwrite a position that
// a script has set since the last one.
TEST_F(BulletWorldTest, AScriptSetPoseOfAnInterpolatedBodyStaysThatFrame)
{
    Morvo::GameObject* box = FallingBox(5.0f);
    Rigidbody* body = Get<Rigidbody>(box);
    body->SetInterpolation(Rigidbody::kInterpolate);
    // Step doesn't advance the frame time, so the shown pose is the one at the start of the step,
    // exactly 5, although the body has already moved.
    Step(1);
    // With no time past the fixed step, interpolation shows the pose before the step.
    GetPlayerLoopHooks().physicsAfterFixedSteps();
    EXPECT_FLOAT_EQ(TransformOf(box)->GetPosition().y, 5.0f);
    Step(1);
    // Set after the step, so this pose wins: the transform shows 9 instead of a blend, and the
    // body itself has been moved there too.
    TransformOf(box)->SetPosition(Vector3f(0, 9, 0));
    GetPlayerLoopHooks().physicsAfterFixedSteps();
    EXPECT_EQ(TransformOf(box)->GetPosition(), Vector3f(0, 9, 0));
    EXPECT_NEAR(body->GetPosition().y, 9.0f, 1e-5f);
}

TEST_F(BulletWorldTest, AColliderWithIllegalSizesGetsNoShape)
{
    Morvo::GameObject* holder = Make("Holder", Vector3f(0, 0, 0), {});
    LogCapture log;
    Morvo::AddComponentByName(*holder, "SphereCollider", nullptr);
    Get<SphereCollider>(holder)->SetRadius(std::numeric_limits<float>::quiet_NaN());
    // Makes the shape anew with the NaN radius. The message must come once in all, counting both
    // the radius change and this call.
    Get<Collider>(holder)->ReCreate();
    EXPECT_EQ(Get<Collider>(holder)->GetShapeIfExists(), nullptr);
    EXPECT_EQ(log.CountContaining("This collider has some illegal parameters. Choose 'Reset' in the component popup menu to fix it."), 1);
}

// A transform's world position depends on its parent. The parent must be written first, or moving
// it later would shift a child that is already in place.
TEST_F(BulletWorldTest, NestedBodiesAreWrittenBackParentFirst)
{
    Morvo::GameObject* parent = FallingBox(5.0f);
    // Three units to the side, so the two shapes don't touch and each body falls on its own.
    Morvo::GameObject* child = Make("Child", Vector3f(3, 5, 0), {"Rigidbody", "SphereCollider"});
    TransformOf(child)->SetParent(TransformOf(parent));
    // The child falls faster than its parent, so a parent written after it would drag it along.
    Get<Rigidbody>(parent)->SetDrag(5.0f);
    Step(10);
    const Vector3f childWorld = TransformOf(child)->GetPosition();
    const Vector3f childActor = Get<Rigidbody>(child)->GetPosition();
    // The transform must agree with the actor. The check on the parent guards against getting the
    // child right at the parent's expense.
    EXPECT_NEAR(childWorld.y, childActor.y, 1e-4f);
    EXPECT_NEAR(TransformOf(parent)->GetPosition().y, Get<Rigidbody>(parent)->GetPosition().y, 1e-4f);
    EXPECT_LT(childActor.y, TransformOf(parent)->GetPosition().y);
}

TEST_F(BulletWorldTest, AwakeBodiesReportTheirVelocityAfterTheWriteBack)
{
    Morvo::GameObject* floor = Floor();
    Morvo::GameObject* box = FallingBox(3.0f);
    Listen(floor);
    Listen(box);
    Step(1);
    // Only the body's object hears it, with the velocity the step gave it.
    ASSERT_EQ(HeardVelocities().size(), 1u);
    // rfind from position 0 tests the start of the line. The minus sign shows that the step's
    // gravity is already in the reported speed.
    EXPECT_EQ(HeardVelocities()[0].rfind("Box -", 0), 0u) << HeardVelocities()[0];
}

// The boxes overlap by half, from x = 0 to 0.5, and both listen. With no Rigidbody on either side,
// still nothing may be reported.
TEST_F(BulletWorldTest, StaticPairsNeverReport)
{
    Morvo::GameObject* a = Make("A", Vector3f(0, 0, 0), {"BoxCollider"});
    Morvo::GameObject* b = Make("B", Vector3f(0.5f, 0, 0), {"BoxCollider"});
    Listen(a);
    Listen(b);
    Step(3);
    EXPECT_TRUE(HeardReports().empty());
}

TEST_F(BulletWorldTest, TriggersDoNotMoveTheCentreOfMass)
{
    Morvo::GameObject* body = Make("Body", Vector3f(0, 10, 0), {"Rigidbody", "BoxCollider"});
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsActor* actor = Get<Rigidbody>(body)->GetActor();
    // Taken while the box is the only shape, as the value to compare with.
    const Vector3f centre = kit->GetCenterOfMassLocalPose(actor).position;
    Morvo::GameObject* sensor = Make("Sensor", Vector3f(4, 10, 0), {"SphereCollider"});
    // Made a trigger before it is parented, so the body never sees it as a solid shape.
    Get<Collider>(sensor)->SetIsTrigger(true);
    TransformOf(sensor)->SetParent(TransformOf(body));
    ASSERT_EQ(Get<Collider>(sensor)->GetRigidbody(), Get<Rigidbody>(body));
    EXPECT_NEAR(kit->GetCenterOfMassLocalPose(actor).position.x, centre.x, 1e-5f);
    // The same sphere as a solid shape pulls the centre towards it.
    Get<Collider>(sensor)->SetIsTrigger(false);
    // The sphere sits 4 units along x, so once its mass counts the centre has to move clearly that
    // way.
    EXPECT_GT(kit->GetCenterOfMassLocalPose(actor).position.x, centre.x + 0.1f);
}

// Only the floor's listener asks for stay reports. The record goes to both sides, so the box hears
// them as well.
TEST_F(BulletWorldTest, WhenOneSideWantsStayReportsBothSidesGetThem)
{
    Morvo::GameObject* floor = Floor();
    Morvo::GameObject* box = FallingBox(1.2f);
    Listen(floor, true);
    Listen(box);
    // Landing takes about 10 of the 30 steps; the others leave time for stay reports.
    Step(30);
    const int boxStays = CountOf(HeardReports(), "Box OnCollisionStay Floor side 0") +
                         CountOf(HeardReports(), "Box OnCollisionStay Floor side 1");
    const int floorStays = CountOf(HeardReports(), "Floor OnCollisionStay Box side 0") +
                           CountOf(HeardReports(), "Floor OnCollisionStay Box side 1");
    EXPECT_GT(boxStays, 0);
    // How many there are depends on the kit, so the test asks only for equal numbers on both
    // sides.
    EXPECT_EQ(boxStays, floorStays);
}
