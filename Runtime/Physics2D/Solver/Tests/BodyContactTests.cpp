/*
 * Checks bodies, fixtures, contacts and world queries in small scenes, each with a p2World of its
 * own. The first tests cover mass data, fixture lists and the contacts that come and go with
 * fixtures; later ones look into the contact solver, filtering, time of impact and the ray and box
 * queries. Small callback classes answer in a fixed way and record what they were asked, and the
 * test compares the record afterwards. Some solver tests build a p2ContactSolver by hand and use
 * the bodies' island indices to fill its position array.
 */
#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/Contact/ContactSolver.h"
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Joint/RevoluteJoint.h"
#include "Runtime/Physics2D/Solver/Tests/WorldTestScenes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace p2test;

namespace
{
// Returns whatever value holds at the moment of the call. A test may edit it freely, but the body
// takes the change only when its mass is reset.
class FixedMass : public p2BodyMassSource
{
public:
    p2MassOverride GetMassOverride() const override { return value; }
    p2MassOverride value;
};

// The body starts without fixtures. It asks the source again on later mass resets, so the source
// has to stay alive as long as those can happen.
p2Body* AddDynamicWithSource(p2World& world, const p2BodyMassSource* source, bool fixedRotation = false)
{
    p2BodyDef def;
    def.type = p2_dynamicBody;
    def.massSource = source;
    def.fixedRotation = fixedRotation;
    return world.CreateBody(&def);
}

// A mass from the source replaces the shape's mass, while the shape still gives the inertia,
// scaled by the ratio of the two. Going from 4 to 8 doubles the inertia from about 2.667 to 5.333.
TEST(p2BodyMass, TheComponentMassScalesTheShapeInertia)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    FixedMass source;
    source.value.mass = 4.0f;
    p2Body* body = AddDynamicWithSource(world, &source);
    // The sizes are half extents, so this is a 2 by 2 box.
    AddBox(body, 1.0f, 1.0f, 1.0f);
    // Area 4, density 1: shape mass 4, I about the centre = m (w^2 + h^2) / 12.
    EXPECT_FLOAT_EQ(body->GetMass(), 4.0f);
    EXPECT_FLOAT_EQ(body->m_I, 4.0f * 8.0f / 12.0f);

    source.value.mass = 8.0f;
    // Editing the source alone changes nothing; the reset makes the body read it again.
    body->ResetMassData();
    EXPECT_FLOAT_EQ(body->GetMass(), 8.0f);
    EXPECT_FLOAT_EQ(body->m_I, 2.0f * 4.0f * 8.0f / 12.0f);
    EXPECT_FLOAT_EQ(body->GetInverseMass(), 0.125f);

    // An explicit inertia is taken as it stands: it stays 3 although the centre now lies 0.5 away
    // from the middle of the box, so no offset term is added.
    source.value.inertiaSet = true;
    source.value.inertia = 3.0f;
    source.value.centerSet = true;
    source.value.center = p2Vec2(0.5f, 0.0f);
    body->ResetMassData();
    EXPECT_FLOAT_EQ(body->m_I, 3.0f);
    EXPECT_EQ(body->GetLocalCenter(), p2Vec2(0.5f, 0.0f));
}

// Adds a dense sensor far from the body's centre. If it counted, its mass of 4 * 10 = 40 at x = 5
// beside the box's mass of 1 would pull the centre to about 4.88, so unchanged values show that it
// is left out.
TEST(p2BodyMass, TriggersAndMasslessShapesContributeNothing)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* body = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    AddBox(body, 0.5f, 0.5f, 1.0f);
    p2Vec2 centerBefore = body->GetLocalCenter();
    float inertiaBefore = body->m_I;

    p2PolygonShape offsetBox;
    offsetBox.SetAsBox(1.0f, 1.0f);
    for (p2Vec2& v : offsetBox.m_vertices)
        v += p2Vec2(5.0f, 0.0f);
    // The vertices were shifted by hand, so the centroid has to follow for the shape to describe
    // one consistent box.
    offsetBox.m_centroid = p2Vec2(5.0f, 0.0f);
    p2FixtureDef trigger;
    trigger.shape = &offsetBox;
    trigger.density = 10.0f;
    trigger.isSensor = true;
    body->CreateFixture(&trigger);
    // Forces a fresh computation, so that the equal values below cannot come from a skipped
    // update.
    body->ResetMassData();
    EXPECT_EQ(body->GetLocalCenter(), centerBefore);
    EXPECT_FLOAT_EQ(body->m_I, inertiaBefore);
}

// Covers bodies whose inertia cannot come from a shape's area: one with only a sensor, and one
// whose rotation is fixed despite a solid box. A third body, without fixtures, checks the default
// mass.
TEST(p2BodyMass, NoAreaGivesUnitInertiaAndFixedRotationNone)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    FixedMass source;
    source.value.mass = 2.5f;

    p2Body* onlyTrigger = AddDynamicWithSource(world, &source);
    AddCircle(onlyTrigger, 1.0f, 1.0f, true);
    onlyTrigger->ResetMassData();
    EXPECT_FLOAT_EQ(onlyTrigger->GetMass(), 2.5f);
    // The fallback is 1 whatever the mass, here 2.5, so the inverse stays finite and the body can
    // still turn.
    EXPECT_FLOAT_EQ(onlyTrigger->m_I, 1.0f);
    EXPECT_FLOAT_EQ(onlyTrigger->GetInverseInertia(), 1.0f);

    p2Body* fixed = AddDynamicWithSource(world, &source, true);
    // By density the mass would be 4 * 2 * 3 = 24; the source's 2.5 replaces it.
    AddBox(fixed, 2.0f, 1.0f, 3.0f);
    EXPECT_FLOAT_EQ(fixed->GetMass(), 2.5f);
    EXPECT_EQ(fixed->m_I, 0.0f);
    // Zero stands for an infinite resistance to turning, the same convention by which the joints
    // recognise a pair that cannot rotate.
    EXPECT_EQ(fixed->GetInverseInertia(), 0.0f);

    // Without a source the densities decide; no fixtures at all give mass 1.
    p2Body* bare = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    EXPECT_FLOAT_EQ(bare->GetMass(), 1.0f);
}

// Linear velocity is stored for the centre of mass. When a fixture moves that centre on a spinning
// body, the stored value has to change, or the body's points would suddenly move differently.
TEST(p2BodyMass, MovingTheCentreOfMassKeepsTheOriginVelocity)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* body = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    // The spin has to exist before the fixture arrives, otherwise there is no velocity to carry
    // over.
    body->SetAngularVelocity(2.0f);
    p2CircleShape circle;
    circle.m_radius = 0.5f;
    circle.m_p = p2Vec2(1.0f, 0.0f);
    p2FixtureDef def;
    def.shape = &circle;
    def.density = 1.0f;
    body->CreateFixture(&def);
    // The centre moved by (1, 0): v += w x (1, 0) = (0, 2).
    EXPECT_FLOAT_EQ(body->GetLinearVelocity().y, 2.0f);
    EXPECT_EQ(body->GetWorldCenter(), p2Vec2(1.0f, 0.0f));
}

// Counts the mass resets of the bodies it serves.
class CountingMass : public p2BodyMassSource
{
public:
    p2MassOverride GetMassOverride() const override
    {
        ++resets;
        return p2MassOverride{};
    }
    // Mutable because the interface's query is const while counting changes the object.
    mutable int resets = 0;
};

// Puts the same 64 circles on two bodies, one call per fixture on the first and one call for the
// whole set on the second. The results must agree while the number of mass resets differs: 64
// against 1.
TEST(p2BodyMass, AFixtureSetResetsTheMassOnceWithTheResultOfOneByOne)
{
    constexpr int32 kPieces = 64;
    p2World world(p2Vec2(0.0f, 0.0f));
    std::vector<p2CircleShape> circles(kPieces);
    std::vector<p2FixtureDef> defs(kPieces);
    for (int32 i = 0; i < kPieces; ++i)
    {
        circles[i].m_radius = 0.5f;
        // Uneven places and densities avoid symmetry, so a piece left out or counted twice would
        // shift the centre or the mass.
        circles[i].m_p = p2Vec2(float(i), float(i % 3));
        defs[i].shape = &circles[i];
        defs[i].density = 1.0f + float(i % 5);
    }
    CountingMass oneByOneSource;
    CountingMass setSource;
    p2Body* oneByOne = AddDynamicWithSource(world, &oneByOneSource);
    p2Body* set = AddDynamicWithSource(world, &setSource);
    // Both bodies spin so that each shift of the centre also changes the linear velocity, which is
    // compared below.
    oneByOne->SetAngularVelocity(2.0f);
    set->SetAngularVelocity(2.0f);
    for (const p2FixtureDef& def : defs)
        oneByOne->CreateFixture(&def);
    std::vector<p2Fixture*> fixtures(kPieces);
    // Asserted, not just expected, because the fixture pointers are used further down and a short
    // count would leave null entries among them.
    ASSERT_EQ(set->CreateFixtures(defs.data(), kPieces, fixtures.data()), kPieces);

    EXPECT_EQ(oneByOneSource.resets, kPieces);
    EXPECT_EQ(setSource.resets, 1);
    EXPECT_EQ(set->GetFixtureCount(), kPieces);
    EXPECT_FLOAT_EQ(set->GetMass(), oneByOne->GetMass());
    EXPECT_FLOAT_EQ(set->m_I, oneByOne->m_I);
    EXPECT_FLOAT_EQ(set->GetLocalCenter().x, oneByOne->GetLocalCenter().x);
    EXPECT_FLOAT_EQ(set->GetLocalCenter().y, oneByOne->GetLocalCenter().y);
    // One body reaches its velocity through many small corrections and the other through a single
    // one. Rounding differs between them, hence the tolerance.
    EXPECT_NEAR(set->GetLinearVelocity().x, oneByOne->GetLinearVelocity().x, 1e-4f);
    EXPECT_NEAR(set->GetLinearVelocity().y, oneByOne->GetLinearVelocity().y, 1e-4f);

    // Every other piece leaves: the list keeps exactly the rest.
    std::vector<p2Fixture*> leaving, staying;
    for (int32 i = 0; i < kPieces; ++i)
        (i % 2 == 0 ? leaving : staying).push_back(fixtures[i]);
    // The pieces with even indices leave, 32 in all, and cost one further reset together.
    set->DestroyFixtures(leaving.data(), int32(leaving.size()));
    EXPECT_EQ(setSource.resets, 2);
    std::vector<p2Fixture*> listed;
    // The list runs newest first, so inserting at the front restores creation order, which is the
    // order of staying.
    for (p2Fixture* f = set->GetFixtureList(); f != nullptr; f = f->GetNext())
        listed.insert(listed.begin(), f);
    EXPECT_EQ(listed, staying);
    EXPECT_EQ(set->GetFixtureCount(), kPieces / 2);

    // Removing the rest covers the step to an empty body, again with a single reset.
    set->DestroyFixtures(staying.data(), int32(staying.size()));
    EXPECT_EQ(setSource.resets, 3);
    EXPECT_EQ(set->GetFixtureCount(), 0);
    EXPECT_EQ(set->GetFixtureList(), nullptr);
    // No shape left: the unit inertia and the origin as centre.
    EXPECT_FLOAT_EQ(set->m_I, 1.0f);
    EXPECT_EQ(set->GetLocalCenter(), p2Vec2(0.0f, 0.0f));
}

// Fixtures leave a body's list from any place without disturbing the others' order (the order
// the solver visits them in); a fixture named twice in one set leaves once.
TEST(p2Body, FixturesLeaveTheListFromAnyPlaceAndTheRestKeepTheirOrder)
{
    struct Case
    {
        const char* name;
        std::vector<int> leaving; // indices in creation order; the list runs newest first
        // True removes the fixtures with one DestroyFixtures call, false with one DestroyFixture
        // call each, in the given order.
        bool asSet;
        // The indices that should remain, in list order.
        std::vector<int> listed;
    };
    const Case cases[] = {
        {"the newest", {4}, false, {3, 2, 1, 0}},
        {"the oldest", {0}, false, {4, 3, 2, 1}},
        {"one in the middle", {2}, false, {4, 3, 1, 0}},
        {"newest, oldest and middle one by one", {4, 0, 2}, false, {3, 1}},
        {"a set across the list", {1, 4, 3}, true, {2, 0}},
        {"a set naming one twice", {2, 0, 2}, true, {4, 3, 1}},
        {"every one", {0, 1, 2, 3, 4}, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        p2World world(p2Vec2(0.0f, 0.0f));
        p2Body* body = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
        std::vector<p2Fixture*> fixtures;
        // Index 4 ends up at the head of the list and index 0 at its tail.
        for (int i = 0; i < 5; ++i)
            fixtures.push_back(AddCircle(body, 0.5f, 0.0f));
        std::vector<p2Fixture*> leaving;
        for (int index : c.leaving)
            leaving.push_back(fixtures[std::size_t(index)]);
        if (c.asSet)
            body->DestroyFixtures(leaving.data(), int32(leaving.size()));
        else
            for (p2Fixture* fixture : leaving)
                body->DestroyFixture(fixture);
        std::vector<p2Fixture*> expected;
        for (int index : c.listed)
            expected.push_back(fixtures[std::size_t(index)]);
        std::vector<p2Fixture*> listed;
        for (p2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
            listed.push_back(f);
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(body->GetFixtureCount(), int32(expected.size()));
        // A fixture made afterwards goes first, and the list still leaves from its far end.
        p2Fixture* added = AddCircle(body, 0.5f, 0.0f);
        EXPECT_EQ(body->GetFixtureList(), added);
        // The case that removes every fixture leaves nothing to take away here, so the new fixture
        // is then the whole list.
        if (!expected.empty())
        {
            // Taking the oldest survivor checks the tail link after the earlier removals. With {4,
            // 3, 1, 0} left, the list should become the new fixture, 4, 3, 1.
            body->DestroyFixture(expected.back());
            expected.pop_back();
        }
        expected.insert(expected.begin(), added);
        listed.clear();
        for (p2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
            listed.push_back(f);
        EXPECT_EQ(listed, expected);
    }
}

// Each fixture lists the contacts that hold it (a fixture that leaves ends these alone, not every
// contact of its body); the lists follow every way contacts come and go, and a fixture that leaves
// takes exactly its own contacts with it.
TEST(p2Fixture, ContactListsFollowTheContactsThatHoldEachFixture)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    std::vector<p2Fixture*> tiles;
    for (int i = 0; i < 4; ++i)
    {
        p2PolygonShape tile;
        // Tile i spans x from 2i to 2i + 2 with its top at y = 0, so the four cover 0 to 8 without
        // gaps.
        const p2Vec2 corners[4] = {p2Vec2(2.0f * float(i), -1.0f), p2Vec2(2.0f * float(i) + 2.0f, -1.0f),
                                   p2Vec2(2.0f * float(i) + 2.0f, 0.0f), p2Vec2(2.0f * float(i), 0.0f)};
        tile.Set(corners, 4);
        p2FixtureDef def;
        def.shape = &tile;
        tiles.push_back(ground->CreateFixture(&def));
    }
    // One box on the first tile, one across the joint of the third and fourth.
    p2Body* first = AddBody(world, p2_dynamicBody, p2Vec2(1.0f, 0.45f));
    AddBox(first, 0.5f, 0.5f);
    // Reaches from x = 5.5 to 6.5 and so lies on both tiles that meet at 6, which makes two of the
    // three contacts expected below.
    p2Body* across = AddBody(world, p2_dynamicBody, p2Vec2(6.0f, 0.45f));
    AddBox(across, 0.5f, 0.5f);
    // Compares two views of each fixture: the contacts found by searching the whole world list,
    // and those on the fixture's own list.
    auto expectCounts = [&world](const char* when, std::initializer_list<p2Body*> bodies) {
        SCOPED_TRACE(when);
        for (p2Body* body : bodies)
            for (p2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext())
            {
                std::vector<p2Contact*> holding;
                for (p2Contact* c = world.GetContactList(); c != nullptr; c = c->GetNext())
                    if (c->GetFixtureA() == f || c->GetFixtureB() == f)
                        holding.push_back(c);
                std::vector<p2Contact*> listed;
                // The size test stops the walk one entry past the expected number, so a list that
                // runs in a circle fails the comparison instead of hanging the test.
                for (p2Contact* c = f->m_contactList; c != nullptr && listed.size() <= holding.size(); c = c->GetNextOf(f))
                    listed.push_back(c);
                // The two walks may meet the contacts in different orders; sorting by address
                // makes the comparison one of content alone.
                std::sort(holding.begin(), holding.end());
                std::sort(listed.begin(), listed.end());
                EXPECT_EQ(listed, holding);
            }
    };
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    ASSERT_EQ(world.GetContactCount(), 3);
    // The second tile covers x from 2 to 4 and has no box near it, so removing it below must leave
    // the count at 3.
    EXPECT_EQ(tiles[1]->m_contactList, nullptr);
    expectCounts("stepped", {ground, first, across});

    ground->DestroyFixture(tiles[1]);
    EXPECT_EQ(world.GetContactCount(), 3);
    // The third tile held one side of the box across the joint. Exactly one contact goes, and the
    // one with the fourth tile stays.
    ground->DestroyFixture(tiles[2]);
    EXPECT_EQ(world.GetContactCount(), 2);
    expectCounts("a touched tile left", {ground, first, across});

    first->SetActive(false);
    // Read without a step in between: turning a body inactive ends its contacts at once.
    EXPECT_EQ(world.GetContactCount(), 1);
    expectCounts("a body turned inactive", {ground, first, across});
    first->SetActive(true);
    // Turning the body active does not bring the contact back by itself; the step has to find the
    // pair again.
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 2);
    expectCounts("and active again", {ground, first, across});

    world.DestroyBody(across);
    EXPECT_EQ(world.GetContactCount(), 1);
    expectCounts("a body destroyed", {ground, first});
}

// A moved body is visible to queries at once, but new pairs are only made by the next step. The
// test looks between the two moments.
TEST(p2Body, SetTransformMovesProxiesButCreatesNoContact)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* a = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    AddBox(a, 1.0f, 1.0f, 0.0f);
    p2Body* b = AddBody(world, p2_dynamicBody, p2Vec2(20.0f, 0.0f));
    AddBox(b, 1.0f, 1.0f);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 0);

    b->SetTransform(p2Vec2(0.5f, 0.0f), 0.0f);
    struct Finder : p2QueryCallback
    {
        bool ReportFixture(p2Fixture* fixture) override
        {
            found = found || fixture->GetBody() == target;
            // Keeps the query going after a match, since box a lies in the same area and may be
            // reported first.
            return true;
        }
        const p2Body* target = nullptr;
        bool found = false;
    } finder;
    finder.target = b;
    p2AABB box;
    box.lowerBound = p2Vec2(0.4f, -0.1f);
    box.upperBound = p2Vec2(0.6f, 0.1f);
    world.QueryAABB(&finder, box);
    EXPECT_TRUE(finder.found);
    // The boxes now span -1 to 1 and -0.5 to 1.5, a clear overlap, yet no contact exists until the
    // world steps.
    EXPECT_EQ(world.GetContactCount(), 0);

    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 1);
}

// Takes one box through static, dynamic, inactive and active again. Contacts end at once when a
// change rules them out, and come back only with a step.
TEST(p2Body, SetTypeAndActivityRebuildContacts)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    RecordingListener listener;
    world.SetContactListener(&listener);
    p2Body* ground = AddGround(world);
    (void)ground;
    // A centre at 0.49 with a half height of 0.5 puts the box 0.01 into the ground, so the two
    // touch without any gravity.
    p2Body* box = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.49f));
    AddBox(box, 0.5f, 0.5f);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    ASSERT_EQ(world.GetContactCount(), 1);
    // Discards the events of the first step, so that the next Take holds only what SetType causes.
    listener.Take();

    box->SetType(p2_staticBody);
    EXPECT_EQ(world.GetContactCount(), 0);
    EXPECT_EQ(listener.Take(), "end");
    // A static body reports zero mass although its fixture still has density.
    EXPECT_EQ(box->GetMass(), 0.0f);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 0) << "two static bodies never meet";

    box->SetType(p2_dynamicBody);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 1);

    box->SetActive(false);
    EXPECT_EQ(world.GetContactCount(), 0);
    // Without proxies the broad phase cannot pair the box with anything, which is why the step
    // below leaves it alone.
    EXPECT_EQ(box->GetFixtureList()->GetProxyCount(), 0);
    p2Vec2 before = box->GetPosition();
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(box->GetPosition(), before);
    box->SetActive(true);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 1);
}

// The box carries two fixtures, so removing one leaves a working body, and destroying that body
// has to release whatever contacts remain.
TEST(p2Body, DestroyingFixturesAndBodiesReleasesTheirContacts)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    AddGround(world);
    p2Body* box = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.49f));
    p2Fixture* fixture = AddBox(box, 0.5f, 0.5f);
    AddCircle(box, 0.2f);
    StepWorld(world, 2);
    // A lower bound only: the small circle's lowest point is about 0.29 above the ground, and the
    // test does not depend on whether it is paired too.
    ASSERT_GE(world.GetContactCount(), 1);

    box->DestroyFixture(fixture);
    EXPECT_EQ(box->GetFixtureCount(), 1);
    world.DestroyBody(box);
    EXPECT_EQ(world.GetContactCount(), 0);
    EXPECT_EQ(world.GetBodyCount(), 1);
    // The ground's own proxy is the one left; a higher count would mean the box had left entries
    // behind.
    EXPECT_EQ(world.GetProxyCount(), 1);
}

// Tries every refused operation from inside the step.
class LockProbe : public p2ContactListener
{
public:
    // Runs in the middle of a step, while the world is locked. The three creating calls are
    // expected to return null and the rest to change nothing; the test checks both afterwards.
    void BeginContact(p2Contact* contact) override
    {
        p2World* world = contact->GetFixtureA()->GetBody()->GetWorld();
        locked = world->IsLocked();
        p2BodyDef def;
        def.type = p2_dynamicBody;
        createdBody = world->CreateBody(&def);
        p2Body* body = contact->GetFixtureB()->GetBody();
        createdFixture = AddCircle(body, 0.1f);
        p2RevoluteJointDef jd;
        jd.bodyA = contact->GetFixtureA()->GetBody();
        jd.bodyB = body;
        createdJoint = world->CreateJoint(&jd);
        // The lines after this go on using body, which works only because the locked world refuses
        // the call and the body stays alive.
        world->DestroyBody(body);
        body->DestroyFixture(body->GetFixtureList());
        body->SetTransform(p2Vec2(100.0f, 100.0f), 1.0f);
        body->SetType(p2_staticBody);
        body->SetActive(false);
        ++calls;
    }

    bool locked = false;
    // Starts as a non-null marker that is only compared, so that a null found later must come from
    // the refused call. The next two members work the same way.
    p2Body* createdBody = reinterpret_cast<p2Body*>(1);
    p2Fixture* createdFixture = reinterpret_cast<p2Fixture*>(1);
    p2Joint* createdJoint = reinterpret_cast<p2Joint*>(1);
    int calls = 0;
};

// Drops the box from 0.1 above the ground, so that the contact begins inside a step and the probe
// acts at that moment.
TEST(p2World, CreationAndDestructionAreRefusedDuringTheStep)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    LockProbe probe;
    world.SetContactListener(&probe);
    AddGround(world);
    p2Body* box = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.6f));
    AddBox(box, 0.5f, 0.5f);
    StepWorld(world, 30);

    // Asserted first, since the remaining checks would say nothing if the probe had not run. A
    // single call also shows that the box made contact once and stayed.
    ASSERT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.locked);
    EXPECT_EQ(probe.createdBody, nullptr);
    EXPECT_EQ(probe.createdFixture, nullptr);
    EXPECT_EQ(probe.createdJoint, nullptr);
    EXPECT_EQ(world.GetBodyCount(), 2);
    EXPECT_EQ(world.GetJointCount(), 0);
    EXPECT_EQ(box->GetFixtureCount(), 1);
    EXPECT_EQ(box->GetType(), p2_dynamicBody);
    EXPECT_TRUE(box->IsActive());
    // The refused SetTransform would have put the box at y = 100.
    EXPECT_LT(box->GetPosition().y, 1.0f);
    EXPECT_FALSE(world.IsLocked());

    // Outside the step the same calls work.
    p2BodyDef def;
    EXPECT_NE(world.CreateBody(&def), nullptr);
}

// Two edges and a chain lie at the same place on three dynamic bodies. Position and body type
// would allow every pair, so only the shape types can keep the contacts away.
TEST(p2Contact, EdgeAndChainPairsAmongThemselvesGetNoContact)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* a = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    p2Body* b = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    p2EdgeShape edge;
    edge.Set(p2Vec2(-1.0f, 0.0f), p2Vec2(1.0f, 0.0f));
    p2FixtureDef def;
    def.shape = &edge;
    a->CreateFixture(&def);
    b->CreateFixture(&def);
    p2ChainShape chain;
    p2Vec2 points[3] = {p2Vec2(-1.0f, 0.0f), p2Vec2(0.0f, 0.1f), p2Vec2(1.0f, 0.0f)};
    chain.CreateChain(points, 3);
    def.shape = &chain;
    p2Body* c = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    c->CreateFixture(&def);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 0);
}

// In a pair with a chain, the chain's fixture comes first and its child index names the segment
// that is touched.
TEST(p2Contact, ChainContactsKeepTheChainChildAsFixtureA)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2ChainShape chain;
    // Four points make three segments: child 0 from -6 to -2, child 1 from -2 to 2 and child 2
    // from 2 to 6. The ball at x = 3 therefore rests on child 2.
    p2Vec2 points[4] = {p2Vec2(-6.0f, 0.0f), p2Vec2(-2.0f, 0.0f), p2Vec2(2.0f, 0.0f), p2Vec2(6.0f, 0.0f)};
    chain.CreateChain(points, 4);
    p2FixtureDef def;
    def.shape = &chain;
    ground->CreateFixture(&def);
    p2Body* ball = AddBody(world, p2_dynamicBody, p2Vec2(3.0f, 0.3f));
    AddCircle(ball, 0.3f);
    StepWorld(world, 60);

    ASSERT_EQ(world.GetContactCount(), 1);
    const p2Contact* contact = world.GetContactList();
    EXPECT_EQ(contact->GetFixtureA()->GetType(), p2Shape::e_chain);
    EXPECT_EQ(contact->GetChildIndexA(), 2);
    EXPECT_EQ(contact->GetChildIndexB(), 0);
    // A resting ball's centre is one radius above the chain; the tolerance leaves room for the
    // slop of the solver.
    EXPECT_NEAR(ball->GetPosition().y, 0.3f, 0.02f);
}

// The circle is created first, yet the polygon becomes fixture A, so the order follows the shape
// types and not the order of creation.
TEST(p2Contact, MixedMaterialsAndPrimaryOrder)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* a = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    AddCircle(a, 0.5f, 1.0f, false, 0.25f, 0.1f);
    p2Body* b = AddBody(world, p2_dynamicBody, p2Vec2(0.6f, 0.0f));
    AddBox(b, 0.5f, 0.5f, 1.0f, false, 1.0f, 0.7f);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    ASSERT_EQ(world.GetContactCount(), 1);
    const p2Contact* contact = world.GetContactList();
    EXPECT_EQ(contact->GetFixtureA()->GetType(), p2Shape::e_polygon);
    // The square root of 0.25 * 1.0; a plain average would give 0.625.
    EXPECT_FLOAT_EQ(contact->GetFriction(), 0.5f);
    // The larger of 0.1 and 0.7, so one bouncy surface is enough.
    EXPECT_FLOAT_EQ(contact->GetRestitution(), 0.7f);
}

// Builds solvers by hand over a settled contact and reads the impulses they take over from the
// manifold on construction. No solving takes place, so the values can be compared directly.
TEST(p2ContactSolver, WarmStartImpulsesScaleWithTheStepRatio)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    AddGround(world);
    p2Body* box = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.5f));
    AddBox(box, 0.5f, 0.5f);
    // Keeps the box awake, so that the last of the steps still solves the contact and leaves
    // impulses in the manifold.
    world.SetAllowSleeping(false);
    StepWorld(world, 30);
    ASSERT_EQ(world.GetContactCount(), 1);
    p2Contact* contact = world.GetContactList();
    const p2Manifold* manifold = contact->GetManifold();
    ASSERT_EQ(manifold->pointCount, 2);
    ASSERT_GT(manifold->points[0].normalImpulse, 0.0f);

    p2Position positions[2];
    p2Velocity velocities[2];
    for (p2Body* b = world.GetBodyList(); b != nullptr; b = b->GetNext())
    {
        // The solver finds bodies by island index, so the array follows the numbers given in the
        // last step. Two bodies in the world make the two entries enough.
        positions[b->GetIslandIndex()].c = b->GetWorldCenter();
        positions[b->GetIslandIndex()].a = b->GetAngle();
    }
    p2ContactSolverDef def;
    def.contacts = &contact;
    def.count = 1;
    def.positions = positions;
    def.velocities = velocities;
    def.allocator = &world.m_stackAllocator;
    def.step.dt = 2.0f * kStep;
    // Pretends that the step is twice as long as the last one: a stored impulse of 0.08 should
    // enter the solver as 0.16.
    def.step.dtRatio = 2.0f;
    def.step.warmStarting = true;
    {
        // The inner braces end this solver before the next one is built on the same allocator.
        p2ContactSolver solver(&def);
        for (int32 j = 0; j < 2; ++j)
        {
            EXPECT_FLOAT_EQ(solver.m_velocityConstraints[0].points[j].normalImpulse,
                            2.0f * manifold->points[j].normalImpulse);
            EXPECT_FLOAT_EQ(solver.m_velocityConstraints[0].points[j].tangentImpulse,
                            2.0f * manifold->points[j].tangentImpulse);
        }
    }
    def.step.warmStarting = false;
    {
        p2ContactSolver solver(&def);
        // Without warm starting the stored impulse is dropped, even though the ratio is still 2
        // and the manifold still holds it.
        EXPECT_EQ(solver.m_velocityConstraints[0].points[0].normalImpulse, 0.0f);
    }

    // The world passes inv_dt0 x dt as the ratio: a step twice as long.
    EXPECT_FLOAT_EQ(world.GetInverseDt0() * 2.0f * kStep, 2.0f);
}

// Recomputes the manifold of a box that has not moved. Each new point should find its predecessor
// by feature id and take over its impulse unchanged.
TEST(p2ContactSolver, ImpulsesCarryOverForPointsWithTheSameFeatures)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    world.SetAllowSleeping(false);
    AddGround(world);
    p2Body* box = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.5f));
    AddBox(box, 0.5f, 0.5f);
    StepWorld(world, 60);
    p2Contact* contact = world.GetContactList();
    ASSERT_NE(contact, nullptr);
    // A copy, because Update rewrites the contact's manifold and the old values are needed for the
    // comparison.
    p2Manifold before = *contact->GetManifold();
    contact->Update(nullptr);
    const p2Manifold* after = contact->GetManifold();
    ASSERT_EQ(after->pointCount, before.pointCount);
    for (int32 j = 0; j < after->pointCount; ++j)
    {
        EXPECT_EQ(after->points[j].id.key, before.points[j].id.key);
        EXPECT_EQ(after->points[j].normalImpulse, before.points[j].normalImpulse);
    }
    // A resting box carries its weight: m g dt split over two points.
    EXPECT_NEAR(before.points[0].normalImpulse + before.points[1].normalImpulse, 10.0f * kStep, 0.02f);
}
} // namespace

namespace
{
// Gives one answer for all pairs, which the test switches between steps.
class SwitchableFilter : public p2ContactFilter
{
public:
    bool ShouldCollide(p2Fixture* fixtureA, p2Fixture* fixtureB) override
    {
        (void)fixtureA;
        (void)fixtureB;
        return allow;
    }
    bool allow = true;
};

TEST(p2ContactManager, AFlaggedContactIsFilteredAgainAtTheNextUpdate)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    SwitchableFilter filter;
    RecordingListener listener;
    world.SetContactFilter(&filter);
    world.SetContactListener(&listener);
    AddGround(world);
    p2Body* box = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.5f));
    AddBox(box, 0.5f, 0.5f);
    StepWorld(world, 2);
    ASSERT_EQ(world.GetContactCount(), 1);
    listener.Take();

    // Changing the filter's answer alone changes nothing for the contact.
    filter.allow = false;
    StepWorld(world, 1);
    EXPECT_EQ(world.GetContactCount(), 1);
    listener.Take();

    // The flag makes the next update ask the filter again, and as the answer is now no, the
    // contact ends.
    world.GetContactList()->FlagForFiltering();
    StepWorld(world, 1);
    EXPECT_EQ(world.GetContactCount(), 0);
    // Searching backwards from position 0 is a prefix test: the events must begin with the end of
    // the contact, whatever follows.
    EXPECT_EQ(listener.Take().rfind("end", 0), 0u);
}

// Asks the filter directly, without a step. Equal nonzero groups decide alone, by their sign;
// otherwise the category bits of one fixture must appear in the mask of the other.
TEST(p2ContactManager, TheBaseFilterUsesGroupsThenCategoryAndMask)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* a = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    p2Body* b = AddBody(world, p2_dynamicBody, p2Vec2(0.5f, 0.0f));
    p2Fixture* fa = AddBox(a, 0.5f, 0.5f);
    p2Fixture* fb = AddBox(b, 0.5f, 0.5f);
    p2ContactFilter filter;
    struct Case
    {
        const char* name;
        int16 groupA, groupB;
        // Only this direction varies. B's category and A's mask keep their defaults, which have to
        // let the pair through for the third case to hold.
        uint16 categoryA, maskB;
        bool expected;
    };
    // The first two rows set the bits against the group's verdict, an empty mask with a positive
    // group and a full one with a negative group, so a wrong order of the two rules would show.
    const Case cases[] = {
        {"same positive group always", 3, 3, 0x0001, 0x0000, true},
        {"same negative group never", -3, -3, 0x0001, 0xFFFF, false},
        {"different groups use the bits", 1, 2, 0x0002, 0x0002, true},
        {"mask rejects the category", 0, 0, 0x0002, 0x0001, false},
    };
    for (const Case& c : cases)
    {
        fa->m_filter.groupIndex = c.groupA;
        fb->m_filter.groupIndex = c.groupB;
        fa->m_filter.categoryBits = c.categoryA;
        fb->m_filter.maskBits = c.maskB;
        EXPECT_EQ(filter.ShouldCollide(fa, fb), c.expected) << c.name;
    }
}

// Sends a very fast ball back and forth between two walls, so that one step contains many impacts,
// and checks that the count kept by each contact stops at nine.
TEST(p2WorldTOI, AContactHandlesAtMostNineImpactsPerStep)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* walls = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2PolygonShape wall;
    for (float x : {-0.6f, 0.6f})
    {
        // Sets the polygon around the origin again on each pass, so the shift below does not add
        // to that of the previous wall.
        wall.SetAsBox(0.05f, 2.0f);
        for (p2Vec2& v : wall.m_vertices)
            v.x += x;
        wall.m_centroid.x += x;
        p2FixtureDef fd;
        fd.shape = &wall;
        fd.restitution = 1.0f;
        walls->CreateFixture(&fd);
    }
    p2Body* ball = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    // No friction and full restitution let the ball keep its speed. The inner faces at -0.55 and
    // 0.55 and a radius of 0.1 leave its centre 0.9 of travel between hits.
    AddCircle(ball, 0.1f, 1.0f, false, 0.0f, 1.0f);
    ball->SetBullet(true);
    ball->SetLinearVelocity(p2Vec2(3000.0f, 0.0f));
    int32 mostEvents = 0;
    for (int32 step = 0; step < 5; ++step)
    {
        world.Step(kStep, kVelocityIterations, kPositionIterations);
        for (p2Contact* c = world.GetContactList(); c != nullptr; c = c->GetNext())
        {
            EXPECT_LE(c->GetTOICount(), 9);
            mostEvents = p2Max(mostEvents, c->GetTOICount());
        }
    }
    // Shows that the limit was tested under load: at least one contact must have had more than one
    // impact in a step.
    EXPECT_GT(mostEvents, 1);
    EXPECT_TRUE(std::isfinite(ball->GetPosition().x));
}
} // namespace

namespace
{
// Answers each hit with a fixed policy and remembers the hits.
class RayRecorder : public p2RayCastCallback
{
public:
    enum Policy
    {
        e_clip,
        e_ignore,
        e_stop,
        e_continue
    };

    // The returned number steers the cast: the hit's own fraction shortens the ray to that point,
    // -1 passes over the fixture, 0 ends the cast and 1 goes on at full length.
    float ReportFixture(p2Fixture* fixture, const p2Vec2& point, const p2Vec2& normal, float fraction) override
    {
        (void)normal;
        ++hits;
        lastFixture = fixture;
        lastPoint = point;
        switch (policy)
        {
        case e_clip: return fraction;
        case e_ignore: return -1.0f;
        case e_stop: return 0.0f;
        default: return 1.0f;
        }
    }

    Policy policy = e_clip;
    int hits = 0;
    p2Fixture* lastFixture = nullptr;
    p2Vec2 lastPoint;
};

TEST(p2WorldQueries, RayCastAnswersClipIgnoreAndStop)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Fixture* fixtures[3];
    for (int i = 0; i < 3; ++i)
    {
        // The boxes stand at x = 2, 5 and 8, with their near faces at 1.5, 4.5 and 7.5.
        p2Body* body = AddBody(world, p2_staticBody, p2Vec2(2.0f + 3.0f * static_cast<float>(i), 0.0f));
        fixtures[i] = AddBox(body, 0.5f, 0.5f, 0.0f);
    }
    struct Case
    {
        const char* name;
        RayRecorder::Policy policy;
        // An upper bound, because fixtures may be reported in any order. Clipping sees one hit if
        // the nearest box comes first and up to three if it comes last.
        int maxHits;
        bool lastIsNearest;
    };
    const Case cases[] = {
        {"clipping ends at the nearest", RayRecorder::e_clip, 3, true},
        {"ignoring sees every fixture", RayRecorder::e_ignore, 3, false},
        {"stopping sees one", RayRecorder::e_stop, 1, false},
    };
    for (const Case& c : cases)
    {
        RayRecorder recorder;
        recorder.policy = c.policy;
        world.RayCast(&recorder, p2Vec2(0.0f, 0.0f), p2Vec2(20.0f, 0.0f));
        EXPECT_GE(recorder.hits, 1) << c.name;
        EXPECT_LE(recorder.hits, c.maxHits) << c.name;
        if (c.policy == RayRecorder::e_ignore)
        {
            EXPECT_EQ(recorder.hits, 3) << c.name;
        }
        // Each clipped hit shortens the ray, so a later report can only lie nearer. The last one
        // is therefore the nearest box in whatever order they came.
        if (c.lastIsNearest)
        {
            EXPECT_EQ(recorder.lastFixture, fixtures[0]) << c.name;
            EXPECT_NEAR(recorder.lastPoint.x, 1.5f, 1e-4f) << c.name;
        }
    }
}

TEST(p2WorldQueries, QueryStopsWhenTheCallbackSaysSo)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    for (int i = 0; i < 5; ++i)
        AddBox(AddBody(world, p2_staticBody, p2Vec2(static_cast<float>(i), 0.0f)), 0.4f, 0.4f, 0.0f);
    struct Counter : p2QueryCallback
    {
        bool ReportFixture(p2Fixture* fixture) override
        {
            (void)fixture;
            // Counts first and then compares: with a limit of 2 the second call returns false, and
            // the query ends with a count of 2.
            return ++count < limit;
        }
        int count = 0;
        int limit = 100;
    };
    p2AABB everything;
    everything.lowerBound = p2Vec2(-10.0f, -10.0f);
    everything.upperBound = p2Vec2(10.0f, 10.0f);
    Counter all;
    world.QueryAABB(&all, everything);
    EXPECT_EQ(all.count, 5);
    Counter two;
    two.limit = 2;
    world.QueryAABB(&two, everything);
    EXPECT_EQ(two.count, 2);
}

// Puts two bodies to sleep, one of which ignores gravity through a zero scale. Only a gravity that
// can move a body should wake it.
TEST(p2World, SettingGravityWakesTheBodiesItActsOn)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* sleeper = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    AddCircle(sleeper, 0.5f);
    p2Body* floating = AddBody(world, p2_dynamicBody, p2Vec2(3.0f, 0.0f));
    AddCircle(floating, 0.5f);
    floating->m_gravityScale = 0.0f;
    // Sixty steps without motion let both bodies fall asleep; the asserts confirm it, since the
    // wake-up checks mean nothing otherwise.
    StepWorld(world, 60);
    ASSERT_FALSE(sleeper->IsAwake());
    ASSERT_FALSE(floating->IsAwake());
    world.SetGravity(p2Vec2(0.0f, 0.0f));
    EXPECT_FALSE(sleeper->IsAwake()) << "zero gravity wakes nobody";
    world.SetGravity(p2Vec2(0.0f, -10.0f));
    EXPECT_TRUE(sleeper->IsAwake());
    EXPECT_FALSE(floating->IsAwake());
}
} // namespace

namespace
{
// A box sunk into the ground, with the contact solver built over its one
// contact at the bodies' current positions.
struct SunkBox
{
    // The step of zero length finds the contact without moving the box. def keeps pointers to
    // members of this same object, so a SunkBox has to be used where it was built and not copied
    // or moved.
    SunkBox()
        : world(p2Vec2(0.0f, 0.0f))
    {
        AddGround(world);
        // With a depth of 0.5 the centre lies at y = 0, so the lower half of the box is inside the
        // ground.
        box = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.5f - depth));
        AddBox(box, 0.5f, 0.5f);
        world.Step(0.0f, kVelocityIterations, kPositionIterations);
        contact = world.GetContactList();
        // The island indices of a zero step are not set: number them here.
        int32 index = 0;
        for (p2Body* b = world.GetBodyList(); b != nullptr; b = b->GetNext())
        {
            b->m_islandIndex = index;
            positions[index].c = b->GetWorldCenter();
            positions[index].a = b->GetAngle();
            ++index;
        }
        def.contacts = &contact;
        def.count = 1;
        def.positions = positions;
        def.velocities = velocities;
        def.allocator = &world.m_stackAllocator;
        def.step.dt = kStep;
    }

    const float depth = 0.5f;
    p2World world;
    p2Body* box = nullptr;
    p2Contact* contact = nullptr;
    p2Position positions[2];
    p2Velocity velocities[2];
    p2ContactSolverDef def;
};

// Runs two position solvers over the same deep overlap: one where no body may move, and one where
// the push must be positive but bounded.
TEST(p2ContactSolver, PositionCorrectionIsCappedPerPointAndOnlyMovesTheImpactBodies)
{
    SunkBox scene;
    ASSERT_NE(scene.contact, nullptr);
    ASSERT_EQ(scene.contact->GetManifold()->pointCount, 2);
    int32 boxIndex = scene.box->GetIslandIndex();
    float startY = scene.positions[boxIndex].c.y;

    {
        p2ContactSolver solver(&scene.def);
        // Neither body is an impact body: everything acts as fixed.
        EXPECT_FALSE(solver.SolveTOIPositionConstraints(-1, -1));
        EXPECT_EQ(scene.positions[boxIndex].c.y, startY);
    }
    {
        p2ContactSolver solver(&scene.def);
        EXPECT_FALSE(solver.SolvePositionConstraints());
        float pushed = scene.positions[boxIndex].c.y - startY;
        EXPECT_GT(pushed, 0.0f);
        // Each of the two points may push by at most p2_maxLinearCorrection in one pass; the small
        // addend allows for rounding.
        EXPECT_LE(pushed, 2.0f * p2_maxLinearCorrection + 1e-5f);
    }
}

// Two identical points would give the solver's two-point system two equal rows and no unique
// solution, so the constraint is reduced to one point.
TEST(p2ContactSolver, RedundantPointsSolveAsOnePoint)
{
    SunkBox scene;
    p2Manifold* manifold = scene.contact->GetManifold();
    ASSERT_EQ(manifold->pointCount, 2);
    // Edits the contact's own manifold before the solver is built, so that the solver sees the
    // duplicate from the start.
    manifold->points[1].localPoint = manifold->points[0].localPoint;
    p2ContactSolver solver(&scene.def);
    solver.InitializeVelocityConstraints();
    EXPECT_EQ(solver.m_velocityConstraints[0].pointCount, 1);

    // An unedited scene serves as a control: it keeps both points, so the reduction comes from the
    // duplicate and not from the depth.
    SunkBox healthy;
    p2ContactSolver healthySolver(&healthy.def);
    healthySolver.InitializeVelocityConstraints();
    EXPECT_EQ(healthySolver.m_velocityConstraints[0].pointCount, 2);
}
} // namespace
