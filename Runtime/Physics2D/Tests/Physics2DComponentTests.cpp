/*
 * Builds small scenes of game objects in a live 2D physics world, steps it, and checks that solver
 * shapes, transforms and contact messages agree with the components. Control runs from Make, which
 * creates an object with components, through setters that rebuild fixtures at once, to Step, which
 * moves bodies and sends messages. Objects passed to Listen add a line such as "Box
 * OnCollisionEnter2D Ground" to the shared Heard2D() list, which CountHeard counts and tests clear
 * between phases. Layer rules and the OnHeard2D() callback are shared too, so tests that change
 * them put them back before they finish.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/ContactTracker2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/World/World.h"
#include "Runtime/Physics2D/Tests/Physics2DWorldFixture.h"
#include "Runtime/Player/PlayerLoop.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace
{
using Components2DTest = Physics2DWorldTest;

// The cast is unchecked: the collider must hold at least one fixture and its shape must be a
// polygon, as a box's is. The reference points into the fixture, so ask again after a change that
// may rebuild the shape instead of keeping it.
const p2PolygonShape& PolygonOf(Collider2D* collider)
{
    return *static_cast<const p2PolygonShape*>(collider->GetFixture(0)->GetShape());
}

// Searches all vertices, so a test need not know where the solver starts the polygon or which way
// round it goes. Coordinates are those of the body that owns the fixture: world space for a static
// collider, body space under a rigidbody.
bool HasVertex(const p2PolygonShape& shape, float x, float y)
{
    for (int i = 0; i < shape.GetVertexCount(); ++i)
        if (std::fabs(shape.GetVertex(i).x - x) < 1e-5f && std::fabs(shape.GetVertex(i).y - y) < 1e-5f)
            return true;
    return false;
}

// Matches whole lines: receiver, message, other object. Objects that share a name are counted
// together, which the layer test uses to add up three boxes called "OnOutline".
int CountHeard(const std::string& line)
{
    return static_cast<int>(std::count(Heard2D().begin(), Heard2D().end(), line));
}

// The default box is 1 by 1, so its half size of 0.5 scaled by (2, 3) gives corners at (1, 1.5)
// and (-1, -1.5). The object's position (10, 4) must not show in them, since the body carries it.
TEST_F(Components2DTest, BoxOnARigidbodyKeepsScaledVerticesInBodySpace)
{
    Morvo::GameObject* box = Make("Box", Vector3f(10.0f, 4.0f, 0.0f), {});
    // Scaled before the components exist, so the very first shape is built with the scale.
    TransformOf(box)->SetLocalScale(Vector3f(2.0f, 3.0f, 1.0f));
    Morvo::AddComponentByName(*box, "Rigidbody2D", nullptr);
    Morvo::AddComponentByName(*box, "BoxCollider2D", nullptr);
    auto* collider = Get<BoxCollider2D>(box);
    ASSERT_EQ(collider->GetShapeCount(), 1);
    EXPECT_EQ(collider->GetAttachedRigidbody(), Get<Rigidbody2D>(box));
    EXPECT_TRUE(HasVertex(PolygonOf(collider), 1.0f, 1.5f));
    EXPECT_TRUE(HasVertex(PolygonOf(collider), -1.0f, -1.5f));
    // Nothing here sets a friction, so 0.4 is what a fresh collider hands to its fixture.
    EXPECT_EQ(collider->GetFixture(0)->GetFriction(), 0.4f);
}

// Without a rigidbody the fixture hangs on the shared ground body, and its vertices carry the
// object's position. The wall at (3, 1) has a corner at (3.5, 1.5); moved to (-2, 0), the same
// corner is at (-1.5, 0.5).
TEST_F(Components2DTest, StaticColliderLivesInWorldSpaceAndFollowsItsTransform)
{
    Morvo::GameObject* wall = Make("Wall", Vector3f(3.0f, 1.0f, 0.0f), {"BoxCollider2D"});
    auto* collider = Get<BoxCollider2D>(wall);
    ASSERT_EQ(collider->GetShapeCount(), 1);
    EXPECT_EQ(collider->GetFixture(0)->GetBody(), Physics2DManager::GetGroundBody());
    EXPECT_EQ(collider->GetAttachedRigidbody(), nullptr);
    EXPECT_TRUE(HasVertex(PolygonOf(collider), 3.5f, 1.5f));
    // No step follows: the fixture has to be in its new place as soon as the transform changes.
    TransformOf(wall)->SetPosition(Vector3f(-2.0f, 0.0f, 0.0f));
    EXPECT_TRUE(HasVertex(PolygonOf(collider), -1.5f, 0.5f));

    // Bounds leave the polygon skin out.
    Vector3f center, extent;
    collider->GetBounds(center, extent);
    EXPECT_NEAR(extent.x, 0.5f, 1e-5f);
    EXPECT_NEAR(extent.y, 0.5f, 1e-5f);
    EXPECT_NEAR(center.x, -2.0f, 1e-5f);
}

// Changing the parent alone must hand the fixture from the ground body to the rigidbody above it,
// with no step in between. The body sits at the origin, so the circle's offset of 2 is the same
// number in world and body space.
TEST_F(Components2DTest, ReparentingUnderARigidbodyMovesTheFixtures)
{
    Morvo::GameObject* body = Make("Body", Vector3f(0.0f, 0.0f, 0.0f), {"Rigidbody2D"});
    Morvo::GameObject* part = Make("Part", Vector3f(2.0f, 0.0f, 0.0f), {"CircleCollider2D"});
    EXPECT_EQ(Get<Collider2D>(part)->GetAttachedRigidbody(), nullptr);
    TransformOf(part)->SetParent(TransformOf(body));
    EXPECT_EQ(Get<Collider2D>(part)->GetAttachedRigidbody(), Get<Rigidbody2D>(body));
    const auto& circle = *static_cast<const p2CircleShape*>(Get<Collider2D>(part)->GetFixture(0)->GetShape());
    EXPECT_NEAR(circle.m_p.x, 2.0f, 1e-5f);
}

TEST_F(Components2DTest, ShapeRulesOfTheThreeKinds)
{
    Morvo::GameObject* thin = Make("Thin", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
    // The width is first raised to the smallest size, 0.0001, and kept. That is still too thin to
    // build a polygon from, so the collider reports kNoShape and has no fixture.
    Get<BoxCollider2D>(thin)->SetSize(Vector2f(0.00005f, 1.0f));
    EXPECT_EQ(Get<BoxCollider2D>(thin)->GetSize().x, 0.0001f);
    EXPECT_EQ(Get<Collider2D>(thin)->GetErrorState(), Collider2D::kNoShape);
    EXPECT_EQ(Get<Collider2D>(thin)->GetShapeCount(), 0);

    Morvo::GameObject* round = Make("Round", Vector3f(0.0f, 0.0f, 0.0f), {});
    // A circle can't be stretched, so the larger scale by absolute value wins: max(|-3|, |2|)
    // times a radius of 1 gives 3. A sign carried through would make the radius negative.
    TransformOf(round)->SetLocalScale(Vector3f(-3.0f, 2.0f, 1.0f));
    Morvo::AddComponentByName(*round, "CircleCollider2D", nullptr);
    Get<CircleCollider2D>(round)->SetRadius(1.0f);
    EXPECT_NEAR(Get<Collider2D>(round)->GetFixture(0)->GetShape()->m_radius, 3.0f, 1e-5f);

    Morvo::GameObject* edge = Make("Edge", Vector3f(0.0f, 0.0f, 0.0f), {"EdgeCollider2D"});
    // The second point lies only 0.001 from the first. The chain leaves it out and has two
    // vertices, at x = 0 and x = 1, while the collider still reports the three points it was
    // given.
    const Vector2f points[3] = {{0.0f, 0.0f}, {0.001f, 0.0f}, {1.0f, 0.0f}};
    EXPECT_TRUE(Get<EdgeCollider2D>(edge)->SetPoints(points, 3));
    const auto& chain = *static_cast<const p2ChainShape*>(Get<Collider2D>(edge)->GetFixture(0)->GetShape());
    ASSERT_EQ(chain.m_count, 2);
    EXPECT_EQ(chain.m_vertices[1].x, 1.0f);
    // One point makes no segment: the call returns false and the three earlier points stay.
    EXPECT_FALSE(Get<EdgeCollider2D>(edge)->SetPoints(points, 1));
    EXPECT_EQ(Get<EdgeCollider2D>(edge)->GetPointCount(), 3);

    // Capture starts after the valid setters, so the count of 2 belongs to the NaN radius and the
    // infinite centre. Both values are refused with one message each, and the old radius 1 and
    // centre 0 remain.
    LogCapture log;
    Get<CircleCollider2D>(round)->SetRadius(std::numeric_limits<float>::quiet_NaN());
    Get<BoxCollider2D>(thin)->SetCenter(Vector2f(std::numeric_limits<float>::infinity(), 0.0f));
    EXPECT_EQ(Get<CircleCollider2D>(round)->GetRadius(), 1.0f);
    EXPECT_EQ(Get<BoxCollider2D>(thin)->GetCenter().x, 0.0f);
    EXPECT_EQ(log.CountContaining("must be a finite number"), 2);
}

// A shape reaching farther than a million units from its body's origin is not built (error state
// 1), as a polygon path that far is dropped: the solver's mass and contact sums would overflow, and
// the NaN a huge box's inertia becomes reached the box resting beside it and the ground below.
TEST_F(Components2DTest, ShapesReachingBeyondAMillionUnitsAreNotBuilt)
{
    // Both ends are finite floats, the largest being about 3.4e38, but the distance between them,
    // 6e38, no longer fits in one. A test for finite input alone would let this edge through.
    const Vector2f farEdge[2] = {{-3.0e38f, 0.0f}, {3.0e38f, 0.0f}};
    // Each end is 900,000 units from the origin, inside the limit, although the edge is 1.8
    // million long: reach counts from the origin, not from end to end.
    const Vector2f nearEdge[2] = {{-9.0e5f, 0.0f}, {9.0e5f, 0.0f}};
    const struct
    {
        const char* name;
        const char* component;
        // Casts the base reference to the class that component names, so the two entries of a row
        // must stay in agreement.
        std::function<void(Collider2D&)> shape;
        // Expected fixture count; zero also means that kNoShape is expected and that the neighbour
        // must come to rest undisturbed.
        int shapes;
    } cases[] = {
        {"wide box", "BoxCollider2D", [](Collider2D& c) { static_cast<BoxCollider2D&>(c).SetSize(Vector2f(1e20f, 1.0f)); }, 0},
        {"far box", "BoxCollider2D", [](Collider2D& c) { static_cast<BoxCollider2D&>(c).SetCenter(Vector2f(0.0f, 3e38f)); }, 0},
        {"far circle", "CircleCollider2D",
         [](Collider2D& c) { static_cast<CircleCollider2D&>(c).SetCenter(Vector2f(1e20f, 0.0f)); }, 0},
        {"long edge", "EdgeCollider2D", [&](Collider2D& c) { static_cast<EdgeCollider2D&>(c).SetPoints(farEdge, 2); }, 0},
        {"box within reach", "BoxCollider2D",
         [](Collider2D& c) { static_cast<BoxCollider2D&>(c).SetSize(Vector2f(1.8e6f, 1.0f)); }, 1},
        {"edge within reach", "EdgeCollider2D",
         [&](Collider2D& c) { static_cast<EdgeCollider2D&>(c).SetPoints(nearEdge, 2); }, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Morvo::GameObject* ground = Make("Ground", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
        Get<BoxCollider2D>(ground)->SetSize(Vector2f(20.0f, 1.0f));
        Morvo::GameObject* neighbour = Make("Neighbour", Vector3f(0.5f, 1.0f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
        // Starts overlapping the neighbour, whose centre is only half a unit to the side, so a
        // broken mass or inertia would reach the neighbour through their contact.
        Morvo::GameObject* huge = Make("Huge", Vector3f(0.0f, 1.05f, 0.0f), {"Rigidbody2D", c.component});
        auto* collider = Get<Collider2D>(huge);
        // The collider already has its default shape here, so a refused shape must also take the
        // earlier one away and not leave it in place.
        c.shape(*collider);
        EXPECT_EQ(collider->GetShapeCount(), c.shapes);
        EXPECT_EQ(collider->GetErrorState(), c.shapes == 0 ? Collider2D::kNoShape : 0);
        Step(30);
        const Vector3f rests = TransformOf(neighbour)->GetPosition();
        EXPECT_TRUE(std::isfinite(rests.x) && std::isfinite(rests.y));
        // A shape that is built may push the neighbour aside, so those cases check only that its
        // position is finite. With no shape beside it, the neighbour rests at 0.5 (top of the
        // ground) + 0.5 (its own half height) = 1.
        if (c.shapes == 0)
        {
            EXPECT_NEAR(rests.y, 1.0f, 0.05f);
        }
        // Each case builds its scene in the same place, so leftovers would disturb the next one.
        for (Morvo::GameObject* gameObject : {huge, neighbour, ground})
            DestroyObjectImmediate(gameObject);
    }
    // Nothing of the shapes refused is left in the ground: a box dropped later rests on it.
    Morvo::GameObject* ground = Make("Ground", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
    Get<BoxCollider2D>(ground)->SetSize(Vector2f(20.0f, 1.0f));
    Morvo::GameObject* box = Make("Box", Vector3f(3.0f, 2.0f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    // The box starts one unit above its resting height of 1; the 60 steps cover both the fall and
    // the settling.
    Step(60);
    EXPECT_NEAR(TransformOf(box)->GetPosition().y, 1.0f, 0.05f);
    EXPECT_NEAR(TransformOf(box)->GetPosition().x, 3.0f, 0.05f);
}

// Follows one collider from the ground body to a new rigidbody and back. The ground's top is at
// -0.5 and the box's bottom at -0.55, so they overlap from the start, but they can only touch
// while the box has a body of its own.
TEST_F(Components2DTest, RigidbodyTakesCollidersOverAndHandsThemBackWithoutExits)
{
    Morvo::GameObject* ground = Make("Ground", Vector3f(0.0f, -1.0f, 0.0f), {"BoxCollider2D"});
    Get<BoxCollider2D>(ground)->SetSize(Vector2f(20.0f, 1.0f));
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, -0.05f, 0.0f), {"BoxCollider2D"});
    Listen(box);
    EXPECT_EQ(Get<Collider2D>(box)->GetFixture(0)->GetBody(), Physics2DManager::GetGroundBody());
    auto* rigidbody = static_cast<Rigidbody2D*>(Morvo::AddComponentByName(*box, "Rigidbody2D", nullptr));
    ASSERT_NE(rigidbody->GetBody(), nullptr);
    EXPECT_EQ(Get<Collider2D>(box)->GetAttachedRigidbody(), rigidbody);
    Step(3);
    EXPECT_EQ(CountHeard("Box OnCollisionEnter2D Ground"), 1);
    // Clears the enter, so that whatever is heard from here on was caused by destroying the
    // rigidbody.
    Heard2D().clear();
    DestroyObjectImmediate(rigidbody);
    EXPECT_EQ(Get<Collider2D>(box)->GetFixture(0)->GetBody(), Physics2DManager::GetGroundBody());
    // The contact vanished with the body, yet no exit may follow, neither at once nor in later
    // steps.
    Step(2);
    EXPECT_TRUE(Heard2D().empty());
}

TEST_F(Components2DTest, RigidbodySettersAndSleep)
{
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 5.0f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    auto* rigidbody = Get<Rigidbody2D>(box);
    // Zero is raised to the smallest mass, 0.0001, and the solver's body must show the same value
    // as the component.
    rigidbody->SetMass(0.0f);
    EXPECT_EQ(rigidbody->GetMass(), 0.0001f);
    EXPECT_FLOAT_EQ(rigidbody->GetBody()->GetMass(), 0.0001f);
    LogCapture log;
    // Non-finite values are refused with one message each and change nothing: the mass stays
    // 0.0001 and the gravity scale keeps its default of 1.
    rigidbody->SetMass(std::numeric_limits<float>::quiet_NaN());
    rigidbody->SetGravityScale(std::numeric_limits<float>::infinity());
    EXPECT_EQ(rigidbody->GetMass(), 0.0001f);
    EXPECT_EQ(rigidbody->GetGravityScale(), 1.0f);
    EXPECT_EQ(log.CountContaining("must be a finite number"), 2);

    rigidbody->Sleep();
    // Turning gravity off gives a sleeping body no reason to move, so it sleeps on; the nonzero
    // scale below has to wake it, or it would hang in the air.
    rigidbody->SetGravityScale(0.0f);
    EXPECT_TRUE(rigidbody->IsSleeping());
    rigidbody->SetGravityScale(2.0f);
    EXPECT_FALSE(rigidbody->IsSleeping());
    // The gravity change woke the body, so it is put to sleep again to show that kNeverSleep wakes
    // it as well as forbidding later sleep.
    rigidbody->Sleep();
    rigidbody->SetSleepMode(Rigidbody2D::kNeverSleep);
    EXPECT_FALSE(rigidbody->IsSleeping());
    EXPECT_FALSE(rigidbody->GetBody()->IsSleepingAllowed());
}

// Moves the transform three times and reads the body's x each time: messages off and awake leaves
// it at 0, messages off and asleep takes it to 2, messages on takes it to 3.
TEST_F(Components2DTest, TransformMovesTeleportSleepingBodiesDuringWriteBackOnly)
{
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 5.0f, 0.0f), {"Rigidbody2D"});
    auto* rigidbody = Get<Rigidbody2D>(box);
    Physics2DManager* manager = Physics2DManager::Get();
    // With messages off, a transform change is not passed on to a body that is awake.
    manager->SetMessagesToColliders(false);
    TransformOf(box)->SetPosition(Vector3f(1.0f, 5.0f, 0.0f));
    EXPECT_EQ(rigidbody->GetBody()->GetPosition().x, 0.0f);
    rigidbody->Sleep();
    TransformOf(box)->SetPosition(Vector3f(2.0f, 5.0f, 0.0f));
    EXPECT_EQ(rigidbody->GetBody()->GetPosition().x, 2.0f);
    manager->SetMessagesToColliders(true);
    TransformOf(box)->SetPosition(Vector3f(3.0f, 5.0f, 0.0f));
    EXPECT_EQ(rigidbody->GetBody()->GetPosition().x, 3.0f);
}

// The solver knows only x, y and the angle about z. Writing a pose back must therefore keep the
// transform's z position and its tilt about x and y, and replace only the z angle.
TEST_F(Components2DTest, WriteBackKeepsXAndYAnglesAndResetsBodiesThatAreNotFinite)
{
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 5.0f, 2.0f), {});
    Quaternionf tilt;
    QuaternionFromEulerRad(tilt, Vector3f(0.3f, 0.2f, 0.0f));
    TransformOf(box)->SetRotation(tilt);
    Morvo::AddComponentByName(*box, "Rigidbody2D", nullptr);
    auto* rigidbody = Get<Rigidbody2D>(box);
    // Gives the body some spin, so that the z angle compared below has moved away from its start.
    rigidbody->GetBody()->SetAngularVelocity(1.0f);
    Step(1);
    Vector3f euler;
    QuaternionToEulerRad(euler, TransformOf(box)->GetRotation());
    EXPECT_NEAR(euler.x, 0.3f, 1e-4f);
    EXPECT_NEAR(euler.y, 0.2f, 1e-4f);
    EXPECT_NEAR(euler.z, rigidbody->GetBody()->GetAngle(), 1e-4f);
    EXPECT_EQ(TransformOf(box)->GetPosition().z, 2.0f);

    // Set on the solver's body directly. The step turns the NaN velocity into a NaN position,
    // which must not reach the transform: the pose is reset to the origin in x and y.
    rigidbody->GetBody()->SetLinearVelocity(p2Vec2(std::numeric_limits<float>::quiet_NaN(), 0.0f));
    Step(1);
    const Vector3f position = TransformOf(box)->GetPosition();
    EXPECT_EQ(position.x, 0.0f);
    EXPECT_EQ(position.y, 0.0f);
}

// Bodies are collected in lists by their depth in the hierarchy, and deeper ones than the lists
// allow for share the last. The body here sits at depth 70, so the test covers that sharing only
// while kDepthListCount is at most 71.
TEST_F(Components2DTest, DeepBodiesUseTheLastDepthListAfterShallowerOnes)
{
    Morvo::GameObject* parent = Make("Level0", Vector3f(0.0f, 0.0f, 0.0f), {});
    Morvo::GameObject* shallow = Make("Shallow", Vector3f(0.0f, 0.0f, 0.0f), {});
    for (int depth = 1; depth <= 70; ++depth)
    {
        Morvo::GameObject* child = Make("Level", Vector3f(0.0f, 0.0f, 0.0f), {});
        TransformOf(child)->SetParent(TransformOf(parent));
        parent = child;
    }
    Morvo::AddComponentByName(*parent, "Rigidbody2D", nullptr);
    Morvo::AddComponentByName(*shallow, "Rigidbody2D", nullptr);
    dynamic_array<Rigidbody2D*> list(kMemTempAlloc);
    Physics2DManager::Get()->CollectDepthList(Physics2DManager::kDepthListCount - 1, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], Get<Rigidbody2D>(parent));
    // Emptied so that the next size counts the shallow body alone.
    list.clear();
    Physics2DManager::Get()->CollectDepthList(0, list);
    EXPECT_EQ(list.size(), 1u);
}

// Each case overlaps a box with the ground by half a unit and asks only whether the box hears
// anything, so a collision and a trigger message both count as meeting.
TEST_F(Components2DTest, FilterRulesDecideWhichPairsMeet)
{
    struct Case
    {
        const char* name;
        // Makes the box's body kinematic. Such a body meets static colliders only through a
        // trigger, as the second and third cases show.
        bool kinematicBox;
        // Applies to the box's collider; the ground stays solid.
        bool trigger;
        // Switches off the ground's collider, not the box's.
        bool disable;
        // Moves the box to layer 4 and makes that layer ignore layer 0, where the ground is.
        bool ignoreLayers;
        bool ignorePair;
        bool meets;
    };
    const Case cases[] = {
        {"dynamic on static", false, false, false, false, false, true},
        {"kinematic on static", true, false, false, false, false, false},
        {"kinematic trigger on static", true, true, false, false, false, true},
        {"disabled collider", false, false, true, false, false, false},
        {"ignored layers", false, false, false, true, false, false},
        {"ignored pair", false, false, false, false, true, false},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        // Places the cases 100 units apart, starting at x = 100, so that no case can touch
        // another's objects.
        const float x = 100.0f * static_cast<float>(++index);
        Morvo::GameObject* ground = Make("Ground", Vector3f(x, 0.0f, 0.0f), {"BoxCollider2D"});
        Morvo::GameObject* box = Make("Box", Vector3f(x, 0.5f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
        Listen(box);
        Get<Rigidbody2D>(box)->SetIsKinematic(c.kinematicBox);
        Get<Collider2D>(box)->SetTrigger(c.trigger);
        if (c.disable)
            Get<Collider2D>(ground)->SetEnabled(false);
        if (c.ignoreLayers)
        {
            box->SetLayer(4);
            m_Settings->IgnoreLayerCollision(4, 0, true);
        }
        if (c.ignorePair)
            Physics2DManager::Get()->IgnoreCollision(Get<Collider2D>(ground), Get<Collider2D>(box), true);
        Heard2D().clear();
        Step(2);
        EXPECT_EQ(!Heard2D().empty(), c.meets) << c.name;
        // The layer rule outlives the objects, so it is put back after each case, whether or not
        // the case changed it.
        m_Settings->IgnoreLayerCollision(4, 0, false);
        DestroyObjectImmediate(ground);
        DestroyObjectImmediate(box);
    }
}

// The pair is set in one order and read in the other throughout, so it must be stored without
// regard to order. Ignoring a pair that touches has to end the live contact, which the box hears
// as an exit in the next step.
TEST_F(Components2DTest, IgnoreCollisionIgnoresArgumentOrderAndRefiltersLiveContacts)
{
    Morvo::GameObject* ground = Make("Ground", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 0.9f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    Listen(box);
    Step(2);
    EXPECT_EQ(CountHeard("Box OnCollisionEnter2D Ground"), 1);
    Physics2DManager* manager = Physics2DManager::Get();
    manager->IgnoreCollision(Get<Collider2D>(box), Get<Collider2D>(ground), true);
    EXPECT_TRUE(manager->GetIgnoreCollision(Get<Collider2D>(ground), Get<Collider2D>(box)));
    Step(1);
    EXPECT_EQ(CountHeard("Box OnCollisionExit2D Ground"), 1);
    manager->IgnoreCollision(Get<Collider2D>(ground), Get<Collider2D>(box), false);
    EXPECT_FALSE(manager->GetIgnoreCollision(Get<Collider2D>(box), Get<Collider2D>(ground)));
    // Ignored once more so that destroying the ground has a pair to remove; the count of zero then
    // shows that no entry for a dead collider remains.
    manager->IgnoreCollision(Get<Collider2D>(box), Get<Collider2D>(ground), true);
    DestroyObjectImmediate(ground);
    EXPECT_EQ(manager->IgnoredPairCount(), 0u);
}

// A static outline of two squares (two boxes rest on the first, one on the second) and a static
// tile with a box; the layer of the outline moves to a layer that does not meet the boxes' and back.
TEST_F(Components2DTest, ALayerChangeRefiltersEveryPieceOfTheCollidersItMovesAndNoOther)
{
    // Set before anything is on layer 4, so the later SetLayer is the only thing that changes
    // which pairs may meet.
    m_Settings->IgnoreLayerCollision(4, 0, true);
    Morvo::GameObject* outline = Make("Outline", Vector3f(0.0f, 0.0f, 0.0f), {"PolygonCollider2D"});
    auto* polygon = Get<PolygonCollider2D>(outline);
    polygon->SetPathCount(2);
    for (int i = 0; i < 2; ++i)
    {
        // The squares are centred at x = 0 and x = 3, each reaching 0.5 to either side, so they
        // are separate pieces of one collider.
        const float x = 3.0f * static_cast<float>(i);
        const Vector2f square[4] = {Vector2f(x - 0.5f, -0.5f), Vector2f(x + 0.5f, -0.5f), Vector2f(x + 0.5f, 0.5f),
                                    Vector2f(x - 0.5f, 0.5f)};
        polygon->SetPath(i, square, 4);
    }
    Make("Tile", Vector3f(6.0f, 0.0f, 0.0f), {"BoxCollider2D"});
    // Two boxes stand on the first square, one on the second and one on the tile. At x = -0.25 and
    // 0.25 with a half width of 0.2, the first two leave a gap of 0.1 and never touch each other.
    for (float x : {-0.25f, 0.25f, 3.0f, 6.0f})
    {
        const char* name = x == 6.0f ? "OnTile" : "OnOutline";
        // With the size of 0.4 set below, the bottom edge is at 0.69 - 0.2 = 0.49, just inside the
        // tops at 0.5, so contact begins without a fall.
        Morvo::GameObject* box = Make(name, Vector3f(x, 0.69f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
        Get<BoxCollider2D>(box)->SetSize(Vector2f(0.4f, 0.4f));
        Listen(box);
    }
    Step(2);
    EXPECT_EQ(CountHeard("OnOutline OnCollisionEnter2D Outline"), 3);
    EXPECT_EQ(CountHeard("OnTile OnCollisionEnter2D Tile"), 1);

    // All three boxes on the outline must hear an exit. Refiltering just one fixture of the
    // collider would miss the box on the other square.
    outline->SetLayer(4);
    Step(1);
    EXPECT_EQ(CountHeard("OnOutline OnCollisionExit2D Outline"), 3);
    EXPECT_EQ(CountHeard("OnTile OnCollisionExit2D Tile"), 0);

    outline->SetLayer(0);
    Step(2);
    // The list was not cleared, so the counts add up: three enters at first and three after the
    // return make six. The tile's count stays at 1, since its contact was never interrupted.
    EXPECT_EQ(CountHeard("OnOutline OnCollisionEnter2D Outline"), 6);
    EXPECT_EQ(CountHeard("OnTile OnCollisionEnter2D Tile"), 1);
    m_Settings->IgnoreLayerCollision(4, 0, false);
}

TEST_F(Components2DTest, AColliderThatLeavesDropsExactlyItsOwnIgnoredPairs)
{
    // Four colliders ignore the pairs 0-1, 0-2, 1-2 and 2-3; then one leaves (after the listed
    // changes to its pairs); the others keep theirs.
    struct Case
    {
        const char* name;
        // Index of the collider that goes, as used in the pairs table.
        int leaving;
        // Switches the object off instead of destroying it; the pairs must go just the same.
        bool deactivate;
        // Lets pair 0-2 go first, so the leaving collider must not trip over a pair that is no
        // longer there.
        bool unignoreZeroTwo;
        // Ignores 0-1 a second time with the arguments swapped, which must not store a second
        // entry.
        bool ignoreZeroOneAgain;
        // Pairs that do not involve the leaving collider. When 2 leaves, 0-2, 1-2 and 2-3 go and
        // only 0-1 is left; when 0 leaves, 1-2 and 2-3 are left, whether or not 0-2 was let go
        // before.
        std::size_t pairsLeft;
    };
    const Case cases[] = {
        {"the one with two pairs", 0, false, false, false, 2},
        {"the one with three pairs", 2, false, false, false, 1},
        {"the one with one pair", 3, false, false, false, 3},
        {"deactivated", 1, true, false, false, 2},
        {"after one pair was let go", 0, false, true, false, 2},
        {"after a pair was ignored twice", 1, false, false, true, 2},
    };
    const int pairs[][2] = {{0, 1}, {0, 2}, {1, 2}, {2, 3}};
    Physics2DManager* manager = Physics2DManager::Get();
    int index = 0;
    for (const Case& c : cases)
    {
        const float x = 100.0f * static_cast<float>(++index);
        Morvo::GameObject* objects[4];
        Collider2D* colliders[4];
        for (int i = 0; i < 4; ++i)
        {
            // Static tiles two units apart, and the world is never stepped: only the bookkeeping
            // of pairs is under test.
            objects[i] = Make("Tile", Vector3f(x + 2.0f * static_cast<float>(i), 0.0f, 0.0f), {"BoxCollider2D"});
            colliders[i] = Get<Collider2D>(objects[i]);
        }
        for (const auto& pair : pairs)
            manager->IgnoreCollision(colliders[pair[0]], colliders[pair[1]], true);
        if (c.unignoreZeroTwo)
            manager->IgnoreCollision(colliders[2], colliders[0], false);
        if (c.ignoreZeroOneAgain)
            manager->IgnoreCollision(colliders[1], colliders[0], true);
        if (c.deactivate)
            objects[c.leaving]->SetActive(false);
        else
            DestroyObjectImmediate(objects[c.leaving]);

        EXPECT_EQ(manager->IgnoredPairCount(), c.pairsLeft) << c.name;
        for (const auto& pair : pairs)
        {
            // A destroyed collider leaves a dangling pointer in the array, so pairs that include
            // it are not queried.
            if (pair[0] == c.leaving || pair[1] == c.leaving)
                continue;
            // Expects 0-2 not to be ignored if it was let go; in these cases 0 is also the one
            // leaving, so the check above skips that pair already.
            const bool letGo = c.unignoreZeroTwo && pair[0] == 0 && pair[1] == 2;
            EXPECT_EQ(manager->GetIgnoreCollision(colliders[pair[1]], colliders[pair[0]]), !letGo)
                << c.name << ": " << pair[0] << "-" << pair[1];
        }
        for (int i = 0; i < 4; ++i)
        {
            // A destroyed object must not be destroyed twice, but a deactivated one still exists
            // and has to be cleared away before the next case.
            if (i != c.leaving || c.deactivate)
                DestroyObjectImmediate(objects[i]);
        }
        EXPECT_EQ(manager->IgnoredPairCount(), 0u) << c.name;
    }
}

// Messages are sent per pair of colliders. The object with the rigidbody hears the pairs of its
// child as well, while the child hears only its own, and the ground is told which collider's
// object it met.
TEST_F(Components2DTest, CollisionMessagesEnterStayExitOncePerPair)
{
    Morvo::GameObject* ground = Make("Ground", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
    Get<BoxCollider2D>(ground)->SetSize(Vector2f(10.0f, 1.0f));
    Listen(ground);
    // Two shapes of one body: a box and a circle on a child collider.
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 0.95f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    Morvo::GameObject* foot = Make("Foot", Vector3f(0.0f, 0.95f, 0.0f), {});
    // Parented before its collider is added, so that collider joins the box's body from the start.
    TransformOf(foot)->SetParent(TransformOf(box));
    Morvo::AddComponentByName(*foot, "BoxCollider2D", nullptr);
    Listen(box);
    Listen(foot);
    Step(5);
    EXPECT_EQ(CountHeard("Box OnCollisionEnter2D Ground"), 2); // its own collider's pair and the child's
    EXPECT_EQ(CountHeard("Foot OnCollisionEnter2D Ground"), 1);
    EXPECT_EQ(CountHeard("Ground OnCollisionEnter2D Box"), 1);
    EXPECT_EQ(CountHeard("Ground OnCollisionEnter2D Foot"), 1);
    // Of the five steps the first sends the enter, which leaves at most four stays; asking for
    // three allows one to spare.
    EXPECT_GE(CountHeard("Foot OnCollisionStay2D Ground"), 3);

    // The record seen by the ground's side: normals from the box towards the ground.
    Heard2D().clear();
    Step(1);
    ASSERT_GT(LastCollision2D().pointCount, 0);

    Heard2D().clear();
    // Moving the transform takes both colliders away from the ground, and the exits arrive with
    // the next step.
    TransformOf(box)->SetPosition(Vector3f(0.0f, 10.0f, 0.0f));
    Step(1);
    EXPECT_EQ(CountHeard("Foot OnCollisionExit2D Ground"), 1);
    EXPECT_EQ(CountHeard("Ground OnCollisionExit2D Box"), 1);
    // A further step must be silent: an exit goes out once and no stay may follow it.
    Heard2D().clear();
    Step(1);
    EXPECT_TRUE(Heard2D().empty());
}

// Sleep usually quiets a body's contacts, but a body asleep inside a static trigger must still
// hear one stay for each step.
TEST_F(Components2DTest, StaticTriggerKeepsMessagingASleepingBody)
{
    Morvo::GameObject* zone = Make("Zone", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
    Get<Collider2D>(zone)->SetTrigger(true);
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 0.2f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    // Without gravity the box stays where it is inside the zone, so the messages depend on sleep
    // alone.
    Get<Rigidbody2D>(box)->SetGravityScale(0.0f);
    Listen(box);
    Step(1);
    EXPECT_EQ(CountHeard("Box OnTriggerEnter2D Zone"), 1);
    Get<Rigidbody2D>(box)->Sleep();
    Heard2D().clear();
    Step(2);
    EXPECT_EQ(CountHeard("Box OnTriggerStay2D Zone"), 2);
}

// Both sides of one collision listen, and whichever hears the enter first disables the other's
// collider while messages are still being sent. With the setting on, the second side is skipped
// and one line is heard; with it off, both hear the enter.
TEST_F(Components2DTest, DeleteStopsCallbacksSkipsLaterReceivers)
{
    for (bool stops : {true, false})
    {
        m_Settings->SetDeleteStopsCallbacks(stops);
        Morvo::GameObject* ground = Make("Ground", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
        Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 0.95f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
        Listen(ground);
        Listen(box);
        Heard2D().clear();
        OnHeard2D() = [&](Morvo::GameObject& receiver, const std::string& message) {
            if (message == "OnCollisionEnter2D")
            {
                // The order of the two receivers is not assumed, so the callback works out which
                // side it was called for.
                Morvo::GameObject* other = &receiver == box ? ground : box;
                Get<Collider2D>(other)->SetEnabled(false);
            }
        };
        Step(1);
        // The callback refers to this pass's ground and box, so it is removed before they are
        // destroyed and go out of scope.
        OnHeard2D() = nullptr;
        EXPECT_EQ(Heard2D().size(), stops ? 1u : 2u) << stops;
        DestroyObjectImmediate(ground);
        DestroyObjectImmediate(box);
    }
}

// A box resting on the ground inside a trigger zone: two records, each sent in its own turn. The
// first receiver acts on the Box or on the collider of the record not sent yet.
struct ReceiverAct2D
{
    const char* name;
    // Value given to SetDeleteStopsCallbacks for the case.
    bool deleteStops;
    // Gets the ground or the zone, whichever belongs to the record still waiting, and then the
    // box, which takes part in both records.
    void (*act)(Morvo::GameObject& laterRecordsObject, Morvo::GameObject& box);
    // Whether the waiting record's two messages still go out after the act.
    bool laterRecordHeard;
};

// GoogleTest finds this overload by argument type and uses it to print a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ReceiverAct2D& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already derives from a test class, so only the parameter interface is added to it.
class ReceiverActs2DTest : public Components2DTest, public ::testing::WithParamInterface<ReceiverAct2D>
{
};

void DisableCollider(Morvo::GameObject& later, Morvo::GameObject&)
{
    // Looking up by the base class finds the collider of whatever kind it is.
    static_cast<Collider2D*>(later.FindComponentDerivedFrom(ClassID::Collider2D))->SetEnabled(false);
}

// Takes a tenth off the width and leaves the height alone, so the collider is rebuilt but still
// touches the box: the ground goes from 10 to 9, the zone from 3 to 2.7.
void NarrowCollider(Morvo::GameObject& later, Morvo::GameObject&)
{
    auto* box = static_cast<BoxCollider2D*>(later.FindComponentDerivedFrom(ClassID::BoxCollider2D));
    box->SetSize(Vector2f(box->GetSize().x * 0.9f, box->GetSize().y));
}

// The box's collider is in both records, so one rebuild affects the record being sent and the one
// waiting.
void NarrowBox(Morvo::GameObject&, Morvo::GameObject& box)
{
    NarrowCollider(box, box);
}

void DeactivateObject(Morvo::GameObject& later, Morvo::GameObject&)
{
    later.SetActive(false);
}

// The new body takes the collider over without exits, as a disable would: its record is voided and
// the touch begins afresh on the new body.
void AddRigidbody(Morvo::GameObject& later, Morvo::GameObject&)
{
    Morvo::AddComponentByName(later, "Rigidbody2D", nullptr);
}

// The list of expected messages does not grow for this case, so the added circle must send nothing
// of its own within the same step.
void AddSecondCollider(Morvo::GameObject& later, Morvo::GameObject&)
{
    Morvo::AddComponentByName(later, "CircleCollider2D", nullptr);
}

// Immediate destruction is refused while messages go out: nothing changes.
void DestroyObjectAtOnce(Morvo::GameObject& later, Morvo::GameObject&)
{
    DestroyObjectImmediate(&later);
}

// A kinematic body would not meet the solid ground in a new step, yet the enters recorded before
// the change still have to be sent.
void MakeBoxKinematic(Morvo::GameObject&, Morvo::GameObject& box)
{
    static_cast<Rigidbody2D*>(box.FindComponentDerivedFrom(ClassID::Rigidbody2D))->SetIsKinematic(true);
}

// Two records with two sides each. Both lists are sorted before they are compared, so the order
// written here does not matter.
const std::vector<std::string> kAllEnters = {"Box OnCollisionEnter2D Ground", "Ground OnCollisionEnter2D Box",
                                             "Box OnTriggerEnter2D Zone", "Zone OnTriggerEnter2D Box"};

TEST_P(ReceiverActs2DTest, RecordsKeepTheirMessageAndReachEverySideOrNone)
{
    const ReceiverAct2D& c = GetParam();
    m_Settings->SetDeleteStopsCallbacks(c.deleteStops);
    Morvo::GameObject* ground = Make("Ground", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
    Get<BoxCollider2D>(ground)->SetSize(Vector2f(10.0f, 1.0f));
    // Spans y from -0.3 to 2.7 and so contains the box. It overlaps the ground as well, but both
    // are static and give no record.
    Morvo::GameObject* zone = Make("Zone", Vector3f(0.0f, 1.2f, 0.0f), {"BoxCollider2D"});
    Get<BoxCollider2D>(zone)->SetSize(Vector2f(3.0f, 3.0f));
    Get<Collider2D>(zone)->SetTrigger(true);
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 0.95f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    for (Morvo::GameObject* gameObject : {ground, zone, box})
        Listen(gameObject);
    std::string firstKind;
    OnHeard2D() = [&](Morvo::GameObject&, const std::string& message) {
        // Acts on the first message only. By then the first record is being sent and the second is
        // still waiting, which is the moment under test.
        if (!firstKind.empty())
            return;
        // Which record goes first is left to the world: its kind is read from the message, and the
        // act gets the object of the other kind.
        firstKind = message.find("Trigger") != std::string::npos ? "Trigger" : "Collision";
        c.act(firstKind == "Trigger" ? *ground : *zone, *box);
    };
    Step(1);
    OnHeard2D() = nullptr;
    // Every enter, or only the first record's: never a stay.
    std::vector<std::string> expected;
    // If the waiting record is silenced, only lines containing the first record's kind are
    // expected, from both of its sides, so a record that reaches just one side fails the test.
    for (const std::string& line : kAllEnters)
        if (c.laterRecordHeard || line.find(firstKind) != std::string::npos)
            expected.push_back(line);
    std::vector<std::string> heard = Heard2D();
    std::sort(heard.begin(), heard.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(heard, expected);
}

// A record voided before its turn goes to none of its receivers (or, when deletion does not stop
// messages, to all with its own message, not as a stay); a rebuild of a collider, its own or the
// other record's, voids nothing, so both sides hear the enter their exit will follow.
INSTANTIATE_TEST_SUITE_P(
    Physics2D, ReceiverActs2DTest,
    ::testing::Values(ReceiverAct2D{"LaterRecordDisabled", true, &DisableCollider, false},
                      ReceiverAct2D{"LaterRecordDisabledWithoutStop", false, &DisableCollider, true},
                      ReceiverAct2D{"LaterRecordRebuilt", true, &NarrowCollider, true},
                      ReceiverAct2D{"BothRecordsRebuilt", true, &NarrowBox, true},
                      ReceiverAct2D{"LaterRecordDeactivated", true, &DeactivateObject, false},
                      ReceiverAct2D{"LaterRecordGetsARigidbody", true, &AddRigidbody, false},
                      ReceiverAct2D{"LaterRecordGetsASecondCollider", true, &AddSecondCollider, true},
                      ReceiverAct2D{"LaterRecordDestroyedAtOnce", true, &DestroyObjectAtOnce, true},
                      ReceiverAct2D{"BoxTurnsKinematic", true, &MakeBoxKinematic, true}),
    [](const ::testing::TestParamInfo<ReceiverAct2D>& info) { return std::string(info.param.name); });

// A contact that begins and ends before messages are sent must leave no record, or receivers would
// hear an enter or an exit for a touch that is already over.
TEST_F(Components2DTest, ABeginAndEndWithinOneStepSendsNothing)
{
    Morvo::GameObject* ground = Make("Ground", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 0.95f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    Listen(box);
    // Two solver steps between two sendings: the contact begins in the first and ends in the
    // second (the body itself jumps away; a transform move would rebuild the collider instead).
    ContactTracker2D* tracker = Physics2DManager::GetTracker();
    // Steps the solver directly, which records contacts but sends nothing; Step would send the
    // enter straight away.
    Physics2DManager::GetWorld()->Step(0.02f, 8, 3);
    EXPECT_EQ(tracker->RecordCount(), 1u);
    Get<Rigidbody2D>(box)->GetBody()->SetTransform(p2Vec2(0.0f, 30.0f), 0.0f);
    Physics2DManager::GetWorld()->Step(0.02f, 8, 3);
    EXPECT_EQ(tracker->RecordCount(), 0u);
    Step(1);
    EXPECT_TRUE(Heard2D().empty());
    (void)ground;
}
} // namespace

namespace
{
using Motion2DTest = Physics2DWorldTest;

// After the fixed steps, interpolation shows a pose between the last two while the solver's body
// keeps the newest. The transform may therefore differ from the body, and that difference must not
// be taken for a move by the user.
TEST_F(Motion2DTest, InterpolationShowsThePreviousPoseOnAStepBoundary)
{
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 5.0f, 0.0f), {"Rigidbody2D"});
    auto* rigidbody = Get<Rigidbody2D>(box);
    rigidbody->SetInterpolation(Rigidbody2D::kInterpolate);
    Step(1);
    const float afterFirst = TransformOf(box)->GetPosition().y;
    Step(1);
    const float afterSecond = TransformOf(box)->GetPosition().y;
    // Gravity has to separate the two heights; if they were equal, the check for the previous pose
    // would prove nothing.
    ASSERT_LT(afterSecond, afterFirst);
    // The frame time equals the fixed time (both 0 here): t = 0 shows the pose before the step.
    GetPlayerLoopHooks().physics2DAfterFixedSteps();
    EXPECT_FLOAT_EQ(TransformOf(box)->GetPosition().y, afterFirst);
    EXPECT_FLOAT_EQ(rigidbody->GetBody()->GetPosition().y, afterSecond);
    // The manager's own write is not a user move; a real move is.
    Step(1);
    EXPECT_FALSE(rigidbody->IsUserMove(*TransformOf(box)));
    // A real change must reach the body at once, even though interpolation also writes to this
    // transform.
    TransformOf(box)->SetPosition(Vector3f(4.0f, 5.0f, 0.0f));
    EXPECT_EQ(rigidbody->GetBody()->GetPosition().x, 4.0f);
}

// Without interpolation no previous pose is kept, so the hook has nothing to blend and must leave
// the written transform alone.
TEST_F(Motion2DTest, BodiesWithoutInterpolationAreNotTouchedByInterpolate)
{
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 5.0f, 0.0f), {"Rigidbody2D"});
    Step(2);
    const Vector3f written = TransformOf(box)->GetPosition();
    EXPECT_FALSE(Get<Rigidbody2D>(box)->GetMotionState().hasPreviousPose);
    GetPlayerLoopHooks().physics2DAfterFixedSteps();
    EXPECT_EQ(TransformOf(box)->GetPosition().y, written.y);
}

TEST_F(Motion2DTest, SleepingModeStartAsleepCreatesTheBodyAsleep)
{
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 5.0f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    auto* rigidbody = Get<Rigidbody2D>(box);
    // The mode takes effect when a body is created, so the body is destroyed and made again by
    // hand below.
    rigidbody->SetSleepMode(Rigidbody2D::kStartAsleep);
    rigidbody->DestroyBody();
    // Destroying the body also detaches its colliders, and creating a new one is followed by an
    // explicit call to bring them back.
    EXPECT_EQ(Get<Collider2D>(box)->GetAttachedRigidbody(), nullptr);
    rigidbody->CreateBody();
    ASSERT_NE(rigidbody->GetBody(), nullptr);
    EXPECT_TRUE(rigidbody->IsSleeping());
    rigidbody->RecreateChildColliders();
    // Re-applying the stored properties (a scene load) leaves it asleep.
    rigidbody->AwakeAfterLoad(0);
    EXPECT_TRUE(rigidbody->IsSleeping());
    EXPECT_EQ(Get<Collider2D>(box)->GetAttachedRigidbody(), rigidbody);
    // The box has nothing beneath it, so staying at exactly 5 for three steps shows that it really
    // sleeps.
    Step(3);
    EXPECT_EQ(TransformOf(box)->GetPosition().y, 5.0f);
}

// Both segments of the edge belong to one collider, so the two solver contacts must be merged into
// a single enter, a single exit and one stay per step between them.
TEST_F(Motion2DTest, TwoShapesOfOneColliderGiveOneEnterAndOneExit)
{
    // A V of two edge segments: a box dropped into it touches both.
    Morvo::GameObject* valley = Make("Valley", Vector3f(0.0f, 0.0f, 0.0f), {"EdgeCollider2D"});
    const Vector2f points[3] = {{-2.0f, 2.0f}, {0.0f, 0.0f}, {2.0f, 2.0f}};
    ASSERT_TRUE(Get<EdgeCollider2D>(valley)->SetPoints(points, 3));
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 1.2f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    // With a half size of 0.8 the lower corners are at (-0.8, 0.4) and (0.8, 0.4), where the
    // slopes are at height 0.8. The box therefore overlaps both segments from the start.
    Get<BoxCollider2D>(box)->SetSize(Vector2f(1.6f, 1.6f));
    Listen(box);
    Step(10);
    EXPECT_EQ(CountHeard("Box OnCollisionEnter2D Valley"), 1);
    EXPECT_GE(CountHeard("Box OnCollisionStay2D Valley"), 5);
    // Counts the touching contacts in the solver, to prove that the single enter really stands for
    // two contacts and not for a box leaning on one side.
    int touching = 0;
    for (p2ContactEdge* edge = Get<Rigidbody2D>(box)->GetBody()->GetContactList(); edge != nullptr; edge = edge->next)
        touching += edge->contact->IsTouching() ? 1 : 0;
    EXPECT_EQ(touching, 2);
    Heard2D().clear();
    // Moves the solver's body itself, so both contacts end through stepping and not through a
    // rebuild of the collider.
    Get<Rigidbody2D>(box)->GetBody()->SetTransform(p2Vec2(0.0f, 20.0f), 0.0f);
    Step(2);
    EXPECT_EQ(CountHeard("Box OnCollisionExit2D Valley"), 1);
    EXPECT_EQ(Heard2D().size(), 1u);
}

TEST_F(Motion2DTest, TheRecordSeenBySideAPointsItsNormalFromBToA)
{
    Morvo::GameObject* ground = Make("Ground", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D"});
    Morvo::GameObject* box = Make("Box", Vector3f(0.0f, 0.95f, 0.0f), {"Rigidbody2D", "BoxCollider2D"});
    Listen(box);
    Step(1);
    ASSERT_EQ(CountHeard("Box OnCollisionEnter2D Ground"), 1);
    // Which collider becomes A is up to the solver, so the test reads it from the record and does
    // not assume it.
    const Collision2DRecord& record = LastCollision2D();
    ASSERT_GT(record.pointCount, 0);
    // The stored normal points from A to B; the box sees it towards itself (up) either way.
    const bool boxIsA = record.colliderA == Get<Collider2D>(box);
    EXPECT_EQ(LastCollision2DSideA(), boxIsA);
    // If the box is A, the stored normal points down to the ground and is negated; if it is B, the
    // normal already points up. Either way the box sees +1.
    const float seenY = LastCollision2DSideA() ? -record.normal.y : record.normal.y;
    EXPECT_NEAR(seenY, 1.0f, 1e-4f);
    (void)ground;
}
} // namespace

namespace
{
// Adds a renderer to the world of the other tests, so that new colliders have the bounds of
// something drawn to measure.
class ColliderContext2DTest : public Physics2DWorldTest
{
protected:
    // Supplies the class that Drawn creates by name and then casts to TestRenderer.
    void SupplyMoreClasses() override { SupplyTestRenderer(); }

    // An object drawn by a renderer whose local box has centre (0.5, 0.25) and extent (extentX, 0.75).
    Morvo::GameObject* Drawn(float extentX)
    {
        Morvo::GameObject* object = Make("Drawn", Vector3f(4.0f, 0.0f, 0.0f), {"MeshRenderer"});
        // The bounds are set before any collider is added, because a collider takes its size from
        // them at the moment it is added.
        static_cast<TestRenderer*>(object->FindComponentDerivedFrom(ClassID::Renderer))->localBox =
            AABB(Vector3f(0.5f, 0.25f, 0.0f), Vector3f(extentX, 0.75f, 2.0f));
        return object;
    }
};

// A collider added to a drawn object takes its size from the object's local bounds; without
// bounds it keeps the defaults.
TEST_F(ColliderContext2DTest, CollidersAddedToADrawnObjectFitItsBounds)
{
    Morvo::GameObject* drawn = Drawn(1.5f);
    Morvo::AddComponentByName(*drawn, "BoxCollider2D", nullptr);
    Morvo::AddComponentByName(*drawn, "CircleCollider2D", nullptr);
    Morvo::AddComponentByName(*drawn, "EdgeCollider2D", nullptr);
    auto* box = Get<BoxCollider2D>(drawn);
    // Size is twice the extent: (1.5, 0.75) gives 3 by 1.5, around the centre of the bounds.
    EXPECT_EQ(box->GetSize(), Vector2f(3.0f, 1.5f));
    EXPECT_EQ(box->GetCenter(), Vector2f(0.5f, 0.25f));
    // The collider is static, so its vertices are in world space: the object's x of 4 plus centre
    // 0.5 plus extent 1.5 gives 6, and 0.25 + 0.75 gives 1.
    EXPECT_TRUE(HasVertex(PolygonOf(box), 4.0f + 2.0f, 1.0f));
    auto* circle = Get<CircleCollider2D>(drawn);
    // The larger of the x and y extents becomes the radius; the depth extent of 2 plays no part.
    EXPECT_EQ(circle->GetRadius(), 1.5f);
    EXPECT_EQ(circle->GetCenter(), Vector2f(0.5f, 0.25f));
    // The edge runs level through the centre of the bounds, from 0.5 - 1.5 = -1 to 0.5 + 1.5 = 2
    // at y = 0.25.
    const std::vector<Vector2f> edge = {Vector2f(-1.0f, 0.25f), Vector2f(2.0f, 0.25f)};
    EXPECT_EQ(Get<EdgeCollider2D>(drawn)->GetPoints(), edge);

    // A bounds box too thin along x gives the edge its default points.
    Morvo::GameObject* thin = Drawn(0.00001f);
    Morvo::AddComponentByName(*thin, "EdgeCollider2D", nullptr);
    const std::vector<Vector2f> defaults = {Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)};
    EXPECT_EQ(Get<EdgeCollider2D>(thin)->GetPoints(), defaults);

    // With no renderer to measure, the box keeps its size of 1 by 1 and the circle its radius of
    // 0.5.
    Morvo::GameObject* bare = Make("Bare", Vector3f(0.0f, 0.0f, 0.0f), {"BoxCollider2D", "CircleCollider2D"});
    EXPECT_EQ(Get<BoxCollider2D>(bare)->GetSize(), Vector2f(1.0f, 1.0f));
    EXPECT_EQ(Get<CircleCollider2D>(bare)->GetRadius(), 0.5f);
}
} // namespace
