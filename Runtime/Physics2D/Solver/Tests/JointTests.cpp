/*
 * Exercises the joints of the 2D solver through small throwaway worlds. A test adds bodies, fills
 * in a joint definition, creates the joint, steps the world and then compares positions, speeds,
 * impulses or dumped text with values worked out by hand. The helpers at the top add bodies, pin
 * two of them together and capture what a joint prints. Bodies and joints belong to the local
 * world, so their pointers are good only until it goes out of scope or they are destroyed. Two
 * tests skip stepping and call InitVelocityConstraints on hand-filled solver data, which needs
 * each solved body's m_islandIndex to match its slot in the arrays.
 */
#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/Joint/FrictionJoint.h"
#include "Runtime/Physics2D/Solver/Joint/JointKinds.h"
#include "Runtime/Physics2D/Solver/Tests/WorldTestScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace p2test;

namespace
{
// The size is a half extent, so the default gives a 1 by 1 box centred on the position. Tests rely
// on this when they place boxes to overlap: centres 0.8 apart overlap by 0.2.
p2Body* AddDynamicBox(p2World& world, const p2Vec2& position, float half = 0.5f)
{
    p2Body* body = AddBody(world, p2_dynamicBody, position);
    AddBox(body, half, half);
    return body;
}

p2Body* AddDynamicWheel(p2World& world, const p2Vec2& position, float radius = 0.5f)
{
    p2Body* body = AddBody(world, p2_dynamicBody, position);
    AddCircle(body, radius);
    return body;
}

// Takes one anchor in world space and converts it into both local frames at the bodies' present
// poses, so the joint starts with no position error. The present angle difference becomes the
// reference angle, which makes the joint angle start at 0 even for turned bodies. Place the bodies
// before calling. collideConnected keeps its default, which holds the pair apart, and the argument
// order decides which body is bodyA.
p2RevoluteJoint* Pin(p2World& world, p2Body* a, p2Body* b, const p2Vec2& worldAnchor)
{
    p2RevoluteJointDef jd;
    jd.bodyA = a;
    jd.bodyB = b;
    jd.localAnchorA = a->GetLocalPoint(worldAnchor);
    jd.localAnchorB = b->GetLocalPoint(worldAnchor);
    jd.referenceAngle = b->GetAngle() - a->GetAngle();
    return static_cast<p2RevoluteJoint*>(world.CreateJoint(&jd));
}

// Dump writes to standard output, so the text is caught by redirecting that stream. The flush
// pushes out whatever stdio still buffers before the capture ends. Captures cannot be nested, so
// nothing called from here may start its own.
std::string CaptureDump(p2Joint* joint)
{
    testing::internal::CaptureStdout();
    joint->Dump();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// For each kind the joint is created, solved for one step, destroyed and created again. Getting
// the same address back shows that the block was returned under the size the next joint of that
// kind asks for.
TEST(p2JointFramework, EveryKindIsCreatedAndItsBlockReused)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* a = AddDynamicBox(world, p2Vec2(0.0f, 2.0f));
    p2Body* b = AddDynamicBox(world, p2Vec2(3.0f, 2.0f));

    p2RevoluteJointDef revolute;
    p2PrismaticJointDef prismatic;
    p2DistanceJointDef distance;
    p2PulleyJointDef pulley;
    p2MouseJointDef mouse;
    p2WheelJointDef wheel;
    p2WeldJointDef weld;
    p2FrictionJointDef friction;
    p2RopeJointDef rope;
    p2MotorJointDef motor;
    // The definitions are handled through base pointers, so CreateJoint has only the type field,
    // set by each derived definition, to tell which kind it is given.
    p2JointDef* defs[] = {&revolute, &prismatic, &distance, &pulley, &mouse,
                          &wheel,    &weld,      &friction, &rope,   &motor};
    for (p2JointDef* def : defs)
    {
        def->bodyA = ground;
        def->bodyB = a;
        p2Joint* joint = world.CreateJoint(def);
        ASSERT_NE(joint, nullptr) << def->type;
        EXPECT_EQ(joint->GetType(), def->type);
        // Solves the kind once with its default settings, including zero lengths and zero caps,
        // before it is destroyed.
        world.Step(kStep, kVelocityIterations, kPositionIterations);
        world.DestroyJoint(joint);
        p2Joint* again = world.CreateJoint(def);
        EXPECT_EQ(again, joint) << "kind " << def->type << " reuses its block";
        world.DestroyJoint(again);
    }
    EXPECT_EQ(world.GetJointCount(), 0);

    // Both bodies are valid here, so only the unset kind can be the cause of the null result. The
    // gear below fails for a different reason: its type is known but joint1 and joint2 are not
    // given.
    p2JointDef unknown;
    unknown.bodyA = a;
    unknown.bodyB = b;
    EXPECT_EQ(world.CreateJoint(&unknown), nullptr);
    p2GearJointDef gear;
    EXPECT_EQ(world.CreateJoint(&gear), nullptr) << "a gear needs two joints";
}

// Kinematic bodies have zero inverse mass and inertia, so the weld has nothing to push and a plain
// inversion of its mass matrix would divide by zero. The anchors start one unit apart and the
// first body spins, so there is real error that must still produce impulses of exactly zero.
TEST(p2JointFramework, JointsBetweenImmovableBodiesGiveZeroImpulses)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    p2Body* k1 = AddBody(world, p2_kinematicBody, p2Vec2(0.0f, 0.0f));
    p2Body* k2 = AddBody(world, p2_kinematicBody, p2Vec2(1.0f, 0.0f));
    k1->SetAngularVelocity(1.0f);
    p2WeldJointDef weld;
    weld.bodyA = k1;
    weld.bodyB = k2;
    p2Joint* joint = world.CreateJoint(&weld);
    StepWorld(world, 10);
    // The argument is the inverse time step, which turns the stored impulse of the last step into
    // a force.
    EXPECT_EQ(joint->GetReactionForce(60.0f), p2Vec2(0.0f, 0.0f));
    EXPECT_EQ(joint->GetReactionTorque(60.0f), 0.0f);
    EXPECT_TRUE(std::isfinite(k2->GetPosition().x));
}

// The boxes overlap by 0.2, so the first step finds their contact. Adding a joint must drop that
// existing contact at the next step, while removing the joint does not bring it back by itself.
TEST(p2JointFramework, CollideConnectedFalseRemovesTheContact)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* a = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
    p2Body* b = AddDynamicBox(world, p2Vec2(0.8f, 0.0f));
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    ASSERT_EQ(world.GetContactCount(), 1);
    p2Joint* joint = Pin(world, a, b, p2Vec2(0.4f, 0.0f));
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 0);
    world.DestroyJoint(joint);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 0) << "the pair is found again only when a proxy moves";
    p2Vec2 place = b->GetPosition();
    // Moving the box 10 units off and back leaves it where it was but makes its broad-phase proxy
    // move, so the next step searches for its pairs again. Both calls are needed: the first one
    // alone would leave the boxes apart.
    b->SetTransform(place + p2Vec2(0.0f, 10.0f), 0.0f);
    b->SetTransform(place, 0.0f);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(world.GetContactCount(), 1);
}

// Walks the world's whole contact list. Which fixture comes first in a contact is not tied to the
// caller's order, so both orders are accepted. It asks only whether a contact exists, not whether
// the shapes touch.
bool HaveContact(p2World& world, const p2Body* a, const p2Body* b)
{
    for (p2Contact* c = world.GetContactList(); c != nullptr; c = c->GetNext())
    {
        const p2Body* bodyA = c->GetFixtureA()->GetBody();
        const p2Body* bodyB = c->GetFixtureB()->GetBody();
        if ((bodyA == a && bodyB == b) || (bodyA == b && bodyB == a))
            return true;
    }
    return false;
}

// Boxes A and B side by side on a static ground: three pairs. Joints that do not let their bodies
// collide hold a pair apart whether they were there before the pair was found or came after it,
// and wherever they stand in the two bodies' joint and contact lists (other joints from far bodies
// before and after them on either side, small boxes lying on A).
TEST(p2JointFramework, AJointThatDoesNotCollideHoldsItsPairApartWhereverItStandsInTheLists)
{
    // One arrangement of joints and the pairs expected to survive it. The extra counts are joints
    // to far bodies that lengthen a body's joint list, and piecesOnA is the number of small boxes
    // that lengthen A's contact list. A pair is expected to be missing as soon as one of its
    // joints does not allow collision, even if another joint on the same pair does.
    struct Case
    {
        const char* name;
        bool pinAToB;
        bool pinAToBColliding;
        bool pinAToGround;
        int extraOnA;
        int extraOnGround;
        int piecesOnA;
        bool expectAB;
        bool expectAGround;
    };
    // The longer-list rows come in mirrored pairs, so a search that walks only one of the two
    // bodies' lists is tried from both sides. With four extras on the ground, for instance, the
    // ground holds five joints and A just one.
    const Case cases[] = {
        {"no joint", false, false, false, 0, 0, 0, true, true},
        {"A to B", true, false, false, 0, 0, 0, false, true},
        {"A to B, colliding", false, true, false, 0, 0, 0, true, true},
        {"A to B twice, one colliding", true, true, false, 0, 0, 0, false, true},
        {"A to the ground, the ground's list longer", false, false, true, 0, 4, 0, true, false},
        {"A to the ground, A's list longer", false, false, true, 4, 0, 0, true, false},
        {"A to B among others on A", true, false, false, 4, 4, 0, false, true},
        {"colliding A to B among others", false, true, false, 4, 4, 0, true, true},
        {"A to the ground, A touching more", false, false, true, 0, 0, 4, true, false},
        {"A to B, A touching more", true, false, false, 0, 0, 4, false, true},
    };
    // With joints first, the pair must be refused when it is found. With pairs first, a step has
    // already made the contacts and the new joint must have them removed.
    for (bool jointsFirst : {true, false})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << (jointsFirst ? ", joints first" : ", pairs first"));
            p2World world(p2Vec2(0.0f, 0.0f));
            // The ground's top lies at -0.5 and the boxes' undersides at -0.55, an overlap of
            // 0.05. A and B are 0.9 apart and overlap by 0.1. All three pairs therefore exist from
            // the start unless a joint prevents them.
            p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, -1.0f));
            AddBox(ground, 3.0f, 0.5f, 0.0f);
            p2Body* a = AddDynamicBox(world, p2Vec2(0.0f, -0.05f));
            p2Body* b = AddDynamicBox(world, p2Vec2(0.9f, -0.05f));
            // Four pieces stand at x -0.3, -0.1, 0.1 and 0.3 with their undersides at 0.4, just
            // below A's top at 0.45, so each of them forms a pair with A.
            for (int i = 0; i < c.piecesOnA; ++i)
                AddDynamicBox(world, p2Vec2(-0.3f + 0.2f * static_cast<float>(i), 0.5f), 0.1f);
            if (!jointsFirst)
                world.Step(kStep, kVelocityIterations, kPositionIterations);
            // The far bodies stand at height 50, well clear of the boxes under test, so they add
            // joints to a list without adding contacts there. The x argument keeps the groups away
            // from each other.
            auto addExtras = [&](int count, p2Body* onto, float x) {
                for (int i = 0; i < count; ++i)
                {
                    p2Body* far = AddDynamicBox(world, p2Vec2(x + 3.0f * static_cast<float>(i), 50.0f));
                    Pin(world, far, onto, p2Vec2(x, 50.0f));
                }
            };
            // Half of the extras go in before the joints under test and the rest after them, so
            // with four extras the tested joint has two on either side in the list.
            addExtras(c.extraOnA / 2, a, -20.0f);
            addExtras(c.extraOnGround / 2, ground, 20.0f);
            // Written out rather than made with Pin, because Pin offers no way to set
            // collideConnected.
            if (c.pinAToBColliding)
            {
                p2RevoluteJointDef jd;
                jd.bodyA = a;
                jd.bodyB = b;
                jd.collideConnected = true;
                world.CreateJoint(&jd);
            }
            // The bodies are passed in the opposite order to the colliding joint above, so A is
            // bodyB here. The filter must work whichever side of the joint a body is on.
            if (c.pinAToB)
                Pin(world, b, a, p2Vec2(0.45f, 0.0f));
            if (c.pinAToGround)
                Pin(world, a, ground, p2Vec2(0.0f, 0.0f));
            // Subtracting the first half instead of halving again keeps the total right for an odd
            // count: 5 splits into 2 and 3.
            addExtras(c.extraOnA - c.extraOnA / 2, a, -40.0f);
            addExtras(c.extraOnGround - c.extraOnGround / 2, ground, 40.0f);
            world.Step(kStep, kVelocityIterations, kPositionIterations);
            EXPECT_EQ(HaveContact(world, a, b), c.expectAB);
            EXPECT_EQ(HaveContact(world, a, ground), c.expectAGround);
            // No case joins B to the ground, so this pair acts as a control. If it vanished, the
            // filter would be dropping contacts it has no joint for.
            EXPECT_TRUE(HaveContact(world, b, ground));
        }
    }
}

// Runs each row for 60 steps, about one second, from angle 0, and checks that the final joint
// angle falls inside the row's range.
TEST(p2RevoluteJoint, LimitsMotorAndEqualLimits)
{
    struct Case
    {
        const char* name;
        bool limit;
        float lower, upper;
        bool motor;
        float speed, torque;
        float expectAngleMin, expectAngleMax;
    };
    // At 2 rad/s the free motor reaches about 2 rad in one second, while the limit holds the same
    // motor at 0.5. A motor with zero torque has its impulse clamped to zero, so the angle stays
    // at 0. The last row leaves a gap of only 0.01 and starts below it, so the joint has to turn
    // the body up to about 0.3 and then hold it against the motor.
    const Case cases[] = {
        {"motor drives the spin", false, 0.0f, 0.0f, true, 2.0f, 1000.0f, 1.9f, 2.1f},
        {"limit stops the motor", true, -0.5f, 0.5f, true, 2.0f, 1000.0f, 0.45f, 0.55f},
        {"zero torque applies nothing", false, 0.0f, 0.0f, true, 2.0f, 0.0f, -1e-4f, 1e-4f},
        {"equal limits weld the angle", true, 0.3f, 0.31f, true, 2.0f, 1000.0f, 0.25f, 0.35f},
    };
    for (const Case& c : cases)
    {
        p2World world(p2Vec2(0.0f, 0.0f));
        p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
        p2Body* wheel = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
        p2RevoluteJointDef jd;
        jd.bodyA = ground;
        jd.bodyB = wheel;
        jd.enableLimit = c.limit;
        jd.lowerAngle = c.lower;
        jd.upperAngle = c.upper;
        jd.enableMotor = c.motor;
        jd.motorSpeed = c.speed;
        jd.maxMotorTorque = c.torque;
        p2RevoluteJoint* joint = static_cast<p2RevoluteJoint*>(world.CreateJoint(&jd));
        StepWorld(world, 60);
        EXPECT_GE(joint->GetJointAngle(), c.expectAngleMin) << c.name;
        EXPECT_LE(joint->GetJointAngle(), c.expectAngleMax) << c.name;
        // Limit and motor impulses must not disturb the point constraint: the body stays centred
        // on the pin while it turns.
        EXPECT_NEAR(wheel->GetPosition().x, 0.0f, 1e-3f) << c.name;
    }
}

// The arm is created at angle 1 and the reference angle is left at 0, so the joint starts 0.8 rad
// past its upper limit. Pin would not do here, since it would take the present pose as angle 0.
TEST(p2RevoluteJoint, SwitchingTheLimitOnBeyondUpperCorrectsByAtMostTheMaximum)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* arm = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f), 1.0f);
    AddBox(arm, 1.0f, 0.1f);
    p2RevoluteJointDef jd;
    jd.bodyA = ground;
    jd.bodyB = arm;
    jd.lowerAngle = -0.2f;
    jd.upperAngle = 0.2f;
    p2RevoluteJoint* joint = static_cast<p2RevoluteJoint*>(world.CreateJoint(&jd));
    joint->EnableLimit(true);
    world.Step(kStep, kVelocityIterations, 1);
    EXPECT_EQ(joint->GetLimitState(), e_atUpperLimit);
    // One position iteration: at most p2_maxAngularCorrection of the 0.8 rad.
    EXPECT_GE(joint->GetJointAngle(), 1.0f - p2_maxAngularCorrection - 1e-4f);
    // The other side of the bound: the single iteration must also have moved the angle back by
    // some amount.
    EXPECT_LT(joint->GetJointAngle(), 1.0f);
}

// With fixed rotation on one side and a static body on the other, the combined inverse inertia is
// zero. The limit and the motor then have no angular mass to work with and must drop out, while
// the point constraint still has to carry the box against gravity.
TEST(p2RevoluteJoint, FixedRotationBodiesIgnoreLimitAndMotorButKeepThePin)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* body = AddDynamicBox(world, p2Vec2(1.0f, 0.0f));
    body->SetFixedRotation(true);
    p2RevoluteJointDef jd;
    jd.bodyA = ground;
    jd.bodyB = body;
    jd.localAnchorA = p2Vec2(0.0f, 0.0f);
    // The box's centre is at x 1, so a local anchor of -1 meets the ground's anchor at the origin.
    // As the box cannot turn, it cannot swing either and hangs still from that point.
    jd.localAnchorB = p2Vec2(-1.0f, 0.0f);
    jd.enableLimit = true;
    jd.lowerAngle = 0.0f;
    jd.upperAngle = 0.0f;
    jd.enableMotor = true;
    jd.motorSpeed = 5.0f;
    jd.maxMotorTorque = 100.0f;
    p2Joint* joint = world.CreateJoint(&jd);
    StepWorld(world, 60);
    EXPECT_LT(p2Distance(joint->GetAnchorA(), joint->GetAnchorB()), 0.02f);
    EXPECT_EQ(body->GetAngle(), 0.0f);
}

// The axis is given with length 3 and the joint must store it with length 1. Otherwise the
// translation, a projection on the axis, would read three times too large and the limits would act
// at the wrong places.
TEST(p2PrismaticJoint, AxisIsNormalisedAndLimitsHold)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* slider = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
    p2PrismaticJointDef jd;
    jd.bodyA = ground;
    jd.bodyB = slider;
    jd.localAxisA = p2Vec2(0.0f, 3.0f);
    jd.enableLimit = true;
    jd.lowerTranslation = -2.0f;
    jd.upperTranslation = 1.0f;
    p2PrismaticJoint* joint = static_cast<p2PrismaticJoint*>(world.CreateJoint(&jd));
    EXPECT_EQ(joint->GetLocalAxisA(), p2Vec2(0.0f, 1.0f));

    // Gravity needs about 0.63 seconds to drop the slider by 2 units, so after 120 steps, about
    // two seconds, it has been resting on the lower limit for a while.
    StepWorld(world, 120);
    EXPECT_NEAR(joint->GetJointTranslation(), -2.0f, 2.0f * p2_linearSlop);
    EXPECT_EQ(joint->GetLimitState(), e_atLowerLimit);
    EXPECT_NEAR(slider->GetPosition().x, 0.0f, 1e-4f);
    EXPECT_NEAR(slider->GetAngle(), 0.0f, 1e-4f);

    // A motor lifts it to the upper limit.
    joint->EnableMotor(true);
    // At 3 units per second the way from -2 to 1 takes one second, half of the steps run below, so
    // the slider ends up pressed against the upper limit.
    joint->SetMotorSpeed(3.0f);
    joint->SetMaxMotorForce(1000.0f);
    StepWorld(world, 120);
    EXPECT_NEAR(joint->GetJointTranslation(), 1.0f, 2.0f * p2_linearSlop);
}

// Limits only 0.005 apart are handled as one locked position, reported as e_equalLimits, and must
// win against both gravity and the motor. Fixed rotation makes the angular term of the constraint
// matrix zero, which would give infinities or NaN if it were inverted as it stands.
TEST(p2PrismaticJoint, EqualLimitsLockTheTranslationAndFixedRotationIsSafe)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* slider = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
    slider->SetFixedRotation(true);
    p2PrismaticJointDef jd;
    jd.bodyA = ground;
    jd.bodyB = slider;
    jd.localAxisA = p2Vec2(0.0f, 1.0f);
    jd.enableLimit = true;
    jd.lowerTranslation = 0.0f;
    jd.upperTranslation = 0.005f;
    jd.enableMotor = true;
    jd.motorSpeed = 5.0f;
    jd.maxMotorForce = 1000.0f;
    p2PrismaticJoint* joint = static_cast<p2PrismaticJoint*>(world.CreateJoint(&jd));
    StepWorld(world, 60);
    EXPECT_EQ(joint->GetLimitState(), e_equalLimits);
    EXPECT_NEAR(joint->GetJointTranslation(), 0.0f, p2_linearSlop);
    EXPECT_TRUE(std::isfinite(slider->GetPosition().y));
}

// Hangs a wheel from a static chassis by a vertical spring and returns how far it has sunk after
// 240 steps, about four seconds. The damping lets the oscillation die out by then, so with a
// spring the result is the resting sag. The sign is flipped so that down counts as positive.
float WheelSag(float frequencyHz)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    p2Body* chassis = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* wheel = AddDynamicWheel(world, p2Vec2(0.0f, 0.0f));
    p2WheelJointDef jd;
    jd.bodyA = chassis;
    jd.bodyB = wheel;
    jd.localAxisA = p2Vec2(0.0f, 1.0f);
    jd.frequencyHz = frequencyHz;
    jd.dampingRatio = 0.7f;
    world.CreateJoint(&jd);
    StepWorld(world, 240);
    EXPECT_NEAR(wheel->GetPosition().x, 0.0f, 1e-3f);
    return -wheel->GetPosition().y;
}

// Spring stiffness is mass times omega squared, so at rest the mass cancels and the sag is gravity
// over omega squared. For 4 Hz omega is about 25.1 and the sag about 0.0158. Without a spring,
// four seconds of free fall cover roughly 80 units, far beyond the bound of 10.
TEST(p2WheelJoint, SpringSagsByGravityOverStiffness)
{
    const float omega = 2.0f * p2_pi * 4.0f;
    EXPECT_NEAR(WheelSag(4.0f), 10.0f / (omega * omega), 0.002f);
    // Frequency 0: the axis is rigid... along the spring direction nothing
    // holds it, so the wheel falls freely along the axis.
    EXPECT_GT(WheelSag(0.0f), 10.0f);
}

// Unlike the prismatic joint, the wheel joint keeps the axis at the length it was given. The
// second axis is the first turned by a quarter, so (0, 3) gives (-3, 0), and code that uses these
// fields has to allow for their length.
TEST(p2WheelJoint, UnnormalisedAxisAndFreeRotationWithMotor)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* chassis = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* wheel = AddDynamicWheel(world, p2Vec2(0.0f, 0.0f));
    p2WheelJointDef jd;
    jd.bodyA = chassis;
    jd.bodyB = wheel;
    jd.localAxisA = p2Vec2(0.0f, 3.0f);
    jd.enableMotor = true;
    jd.motorSpeed = -4.0f;
    jd.maxMotorTorque = 100.0f;
    p2WheelJoint* joint = static_cast<p2WheelJoint*>(world.CreateJoint(&jd));
    EXPECT_EQ(joint->m_localXAxisA, p2Vec2(0.0f, 3.0f));
    EXPECT_EQ(joint->m_localYAxisA, p2Vec2(-3.0f, 0.0f));
    // Left alone, 2 units per second would carry the wheel a full unit sideways in 30 steps, so
    // the position check below has a real motion to rule out.
    wheel->SetLinearVelocity(p2Vec2(2.0f, 0.0f));
    StepWorld(world, 30);
    EXPECT_NEAR(wheel->GetAngularVelocity(), -4.0f, 1e-3f);
    EXPECT_NEAR(wheel->GetPosition().x, 0.0f, 1e-3f) << "the line row holds across the axis";
}

// Translation along the axis (whatever its length), relative spin, and the torque the motor
// needed in the last step.
TEST(p2WheelJoint, TranslationSpeedAndMotorTorqueQueries)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* chassis = AddBody(world, p2_staticBody, p2Vec2(1.0f, 0.0f));
    // The quarter turn separates local from world directions: a translation measured along the
    // chassis's unrotated x would come out as 0 here instead of 2.
    chassis->SetTransform(p2Vec2(1.0f, 0.0f), 0.5f * p2_pi);
    p2Body* wheel = AddDynamicWheel(world, p2Vec2(1.0f, 2.0f));
    p2WheelJointDef jd;
    jd.bodyA = chassis;
    jd.bodyB = wheel;
    // Along chassis-local x, which the chassis' quarter turn points at world +y.
    jd.localAxisA = p2Vec2(2.0f, 0.0f);
    jd.enableMotor = true;
    jd.motorSpeed = 3.0f;
    jd.maxMotorTorque = 0.5f;
    p2WheelJoint* joint = static_cast<p2WheelJoint*>(world.CreateJoint(&jd));
    // The wheel stands 2 units from the chassis along the axis. Projecting on the raw axis of
    // length 2 would give 4, so the query has to divide by that length.
    EXPECT_NEAR(joint->GetJointTranslation(), 2.0f, 1e-5f);
    EXPECT_EQ(joint->GetJointSpeed(), 0.0f);
    // No step has been taken yet, so there is no motor impulse to report.
    EXPECT_EQ(joint->GetMotorTorque(60.0f), 0.0f);

    StepWorld(world, 1);
    // The weak motor is saturated: its impulse is the step times its largest torque.
    EXPECT_NEAR(joint->GetMotorTorque(60.0f), 0.5f, 1e-5f);
    EXPECT_NEAR(joint->GetJointSpeed(), wheel->GetAngularVelocity(), 1e-6f);
    // One step at the capped torque starts the wheel turning the right way but is too short to
    // bring it to the wanted 3 rad/s.
    EXPECT_GT(joint->GetJointSpeed(), 0.0f);
    EXPECT_LT(joint->GetJointSpeed(), 3.0f);

    // A zero axis has no direction, and the query must answer 0 instead of dividing by the zero
    // length.
    jd.localAxisA = p2Vec2(0.0f, 0.0f);
    EXPECT_EQ(static_cast<p2WheelJoint*>(world.CreateJoint(&jd))->GetJointTranslation(), 0.0f);
}

// The first body is pinned to the ground and the second swings down from beside it like a
// pendulum. Frequency 0 selects the rigid constraint and 2 Hz the spring, here without damping.
TEST(p2DistanceJoint, RigidHoldsTheLengthAndSoftOscillates)
{
    for (float frequency : {0.0f, 2.0f})
    {
        p2World world(p2Vec2(0.0f, -10.0f));
        p2Body* a = AddDynamicWheel(world, p2Vec2(0.0f, 0.0f), 0.2f);
        p2Body* b = AddDynamicWheel(world, p2Vec2(2.0f, 0.0f), 0.2f);
        p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
        Pin(world, ground, a, p2Vec2(0.0f, 0.0f));
        p2DistanceJointDef jd;
        jd.bodyA = a;
        jd.bodyB = b;
        jd.length = 2.0f;
        jd.frequencyHz = frequency;
        jd.dampingRatio = 0.0f;
        p2Joint* joint = world.CreateJoint(&jd);
        // Keeps the largest error over all steps. An undamped spring passes through its rest
        // length again and again, so the error at the last step alone could be near zero by
        // chance.
        float maxError = 0.0f;
        for (int32 i = 0; i < 120; ++i)
        {
            world.Step(kStep, kVelocityIterations, kPositionIterations);
            maxError = p2Max(maxError, p2Abs(p2Distance(joint->GetAnchorA(), joint->GetAnchorB()) - 2.0f));
        }
        if (frequency == 0.0f)
            EXPECT_LT(maxError, 2.0f * p2_linearSlop) << "rigid";
        else
            EXPECT_GT(maxError, 0.1f) << "a spring stretches under load";
    }
}

// With the anchors only 0.001 apart, normalising the vector between them would magnify noise, so
// both joints must store a zero direction and apply no impulse.
TEST(p2DistanceJoint, CoincidentAnchorsGiveNoDirection)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* a = AddDynamicWheel(world, p2Vec2(0.0f, 0.0f), 0.2f);
    p2Body* b = AddDynamicWheel(world, p2Vec2(0.001f, 0.0f), 0.2f);
    p2DistanceJointDef distance;
    distance.bodyA = a;
    distance.bodyB = b;
    distance.length = 0.0f;
    p2DistanceJoint* joint = static_cast<p2DistanceJoint*>(world.CreateJoint(&distance));
    p2RopeJointDef rope;
    rope.bodyA = a;
    rope.bodyB = b;
    rope.maxLength = 1.0f;
    p2RopeJoint* ropeJoint = static_cast<p2RopeJoint*>(world.CreateJoint(&rope));
    // Zero position iterations leave just the velocity stage, whose direction and impulse are read
    // below.
    world.Step(kStep, kVelocityIterations, 0);
    EXPECT_EQ(joint->m_u, p2Vec2(0.0f, 0.0f));
    EXPECT_EQ(ropeJoint->m_u, p2Vec2(0.0f, 0.0f));
    EXPECT_EQ(joint->m_impulse, 0.0f);
    EXPECT_EQ(ropeJoint->m_impulse, 0.0f);
}

// The weight starts 1 unit below the anchor on a rope of length 3. In the first 10 steps it falls
// only about 0.15 units, so the rope is still slack and the speed must equal that of free fall,
// about -1.67.
TEST(p2RopeJoint, SlackIsFreeAndTautOnlyPulls)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* weight = AddDynamicWheel(world, p2Vec2(0.0f, -1.0f), 0.2f);
    p2RopeJointDef jd;
    jd.bodyA = ground;
    jd.bodyB = weight;
    jd.maxLength = 3.0f;
    p2RopeJoint* rope = static_cast<p2RopeJoint*>(world.CreateJoint(&jd));

    // Slack: free fall, no impulse.
    StepWorld(world, 10);
    EXPECT_EQ(rope->m_impulse, 0.0f);
    EXPECT_NEAR(weight->GetLinearVelocity().y, -10.0f * 10.0f * kStep, 1e-3f);

    StepWorld(world, 120);
    EXPECT_NEAR(weight->GetPosition().y, -3.0f, 2.0f * p2_linearSlop);
    // A pull is stored as a negative impulse. A positive one would mean that the rope pushed.
    EXPECT_LT(rope->m_impulse, 0.0f);

    // A live change of the maximum length takes effect at the next step.
    rope->m_maxLength = 2.0f;
    // Writing the field directly wakes nobody. The weight may have gone to sleep while hanging
    // still, and a sleeping body would not be solved against the new length.
    weight->SetAwake(true);
    StepWorld(world, 60);
    EXPECT_NEAR(weight->GetPosition().y, -2.0f, 2.0f * p2_linearSlop);
}

// The beam is held by its left end at the origin, so gravity tries to turn it clockwise, towards
// negative angles. Only the angle becomes soft when a frequency is given; the anchor point must
// hold just as tightly in both runs.
TEST(p2WeldJoint, RigidAndSoftAngle)
{
    for (float frequency : {0.0f, 1.0f})
    {
        p2World world(p2Vec2(0.0f, -10.0f));
        p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
        p2Body* beam = AddBody(world, p2_dynamicBody, p2Vec2(1.0f, 0.0f));
        AddBox(beam, 1.0f, 0.1f);
        p2WeldJointDef jd;
        jd.bodyA = ground;
        jd.bodyB = beam;
        jd.localAnchorB = p2Vec2(-1.0f, 0.0f);
        jd.frequencyHz = frequency;
        jd.dampingRatio = 0.5f;
        p2Joint* joint = world.CreateJoint(&jd);
        StepWorld(world, 120);
        EXPECT_LT(p2Distance(joint->GetAnchorA(), joint->GetAnchorB()), 2.0f * p2_linearSlop);
        if (frequency == 0.0f)
            EXPECT_NEAR(beam->GetAngle(), 0.0f, 2.0f * p2_angularSlop);
        else
            EXPECT_LT(beam->GetAngle(), -0.05f) << "the soft angle bends under load";
    }
}

// The pulley keeps lengthA plus ratio times lengthB constant, here 3 + 2 * 3 = 9. If A sinks by 1,
// B rises by 0.5: 4 + 2 * 2.5 is 9 again.
TEST(p2PulleyJoint, RatioTwoKeepsTheWeightedLength)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* a = AddDynamicBox(world, p2Vec2(-2.0f, -3.0f));
    p2Body* b = AddDynamicBox(world, p2Vec2(2.0f, -3.0f));
    p2PulleyJointDef jd;
    jd.bodyA = a;
    jd.bodyB = b;
    jd.groundAnchorA = p2Vec2(-2.0f, 0.0f);
    jd.groundAnchorB = p2Vec2(2.0f, 0.0f);
    jd.lengthA = 3.0f;
    jd.lengthB = 3.0f;
    jd.ratio = 2.0f;
    world.CreateJoint(&jd);
    (void)ground;
    StepWorld(world, 30);
    // Both ground anchors are at height 0, so each rope length is taken as the body's depth below
    // it.
    float lengthA = -a->GetPosition().y;
    float lengthB = -b->GetPosition().y;
    EXPECT_NEAR(lengthA + 2.0f * lengthB, 9.0f, 0.02f);
    // B is lighter on its side of the ratio: A goes down, B up at half speed.
    EXPECT_GT(lengthA, 3.0f);
    EXPECT_NEAR(b->GetLinearVelocity().y, -0.5f * a->GetLinearVelocity().y, 0.05f);
}

// Drives one pinned wheel at 3 rad/s and returns the speed that the gear gives to the other. The
// gear acts on the second body of each joint, which is why the ground has to be passed to Pin
// first; the two body checks confirm this.
float GearFollowerSpeed(float ratio)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* driver = AddDynamicWheel(world, p2Vec2(0.0f, 0.0f));
    p2Body* follower = AddDynamicWheel(world, p2Vec2(2.0f, 0.0f));
    p2RevoluteJoint* j1 = Pin(world, ground, driver, p2Vec2(0.0f, 0.0f));
    p2RevoluteJoint* j2 = Pin(world, ground, follower, p2Vec2(2.0f, 0.0f));
    j1->EnableMotor(true);
    j1->SetMotorSpeed(3.0f);
    j1->SetMaxMotorTorque(1000.0f);
    p2GearJointDef gd;
    gd.joint1 = j1;
    gd.joint2 = j2;
    gd.ratio = ratio;
    p2Joint* gear = world.CreateJoint(&gd);
    EXPECT_EQ(gear->GetBodyA(), driver);
    EXPECT_EQ(gear->GetBodyB(), follower);
    StepWorld(world, 60);
    EXPECT_NEAR(driver->GetAngularVelocity(), 3.0f, 0.05f);
    return follower->GetAngularVelocity();
}

// The gear keeps angle1 + ratio * angle2 constant, so the follower turns at -3 / ratio: 3 for
// ratio -1, -3 for ratio 1 and -1.5 for ratio 2.
TEST(p2GearJoint, RevoluteRatios)
{
    EXPECT_NEAR(GearFollowerSpeed(-1.0f), 3.0f, 0.05f) << "ratio -1 turns the same way";
    EXPECT_NEAR(GearFollowerSpeed(1.0f), -3.0f, 0.05f) << "ratio 1 counter-rotates";
    EXPECT_NEAR(GearFollowerSpeed(2.0f), -1.5f, 0.05f) << "ratio 2 halves the speed";
}

TEST(p2GearJoint, RackAndPinionTurnsRotationIntoTranslation)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* pinion = AddDynamicWheel(world, p2Vec2(0.0f, 0.0f));
    p2Body* rack = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, -1.0f));
    AddBox(rack, 2.0f, 0.2f);
    p2RevoluteJoint* j1 = Pin(world, ground, pinion, p2Vec2(0.0f, 0.0f));
    p2PrismaticJointDef pd;
    pd.bodyA = ground;
    pd.bodyB = rack;
    // Puts the ground's anchor at the rack's starting position, so the translation begins at 0 and
    // the gear's constant is 0 as well.
    pd.localAnchorA = p2Vec2(0.0f, -1.0f);
    pd.localAxisA = p2Vec2(1.0f, 0.0f);
    p2PrismaticJoint* j2 = static_cast<p2PrismaticJoint*>(world.CreateJoint(&pd));
    p2GearJointDef gd;
    gd.joint1 = j1;
    gd.joint2 = j2;
    // One over the pinion's radius of 0.5. One radian of turn then matches half a unit of travel,
    // as for a rack rolling on the rim.
    gd.ratio = 1.0f / 0.5f;
    world.CreateJoint(&gd);
    pinion->SetAngularVelocity(1.0f);
    StepWorld(world, 60);
    // angle + 2 x = 0: the rack moves half a unit per radian the other way.
    EXPECT_NEAR(j1->GetJointAngle() + 2.0f * j2->GetJointTranslation(), 0.0f, 0.01f);
    // The equation above also holds if nothing moves at all, so the rack must be shown to have
    // travelled.
    EXPECT_GT(p2Abs(j2->GetJointTranslation()), 0.05f);
}

// A step twice as long as the last one comes with a dtRatio of 2, by which a warm-started impulse
// could be scaled. The gear must apply its stored 0.25 as it is, not 0.5. InitVelocityConstraints
// is called directly so that no solver iteration changes the impulse before it is read.
TEST(p2GearJoint, WarmStartIsNotScaledByTheStepRatio)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* driver = AddDynamicWheel(world, p2Vec2(0.0f, 0.0f));
    p2Body* follower = AddDynamicWheel(world, p2Vec2(2.0f, 0.0f));
    p2RevoluteJoint* j1 = Pin(world, ground, driver, p2Vec2(0.0f, 0.0f));
    p2RevoluteJoint* j2 = Pin(world, ground, follower, p2Vec2(2.0f, 0.0f));
    p2GearJointDef gd;
    gd.joint1 = j1;
    gd.joint2 = j2;
    gd.ratio = 1.0f;
    p2GearJoint* gear = static_cast<p2GearJoint*>(world.CreateJoint(&gd));
    gear->m_impulse = 0.25f;
    p2Position positions[3];
    p2Velocity velocities[3];
    for (p2Body* b : {ground, driver, follower})
        positions[b == ground ? 0 : (b == driver ? 1 : 2)].a = 0.0f;
    // The constraint finds its bodies' entries through these indices, so they must follow the
    // order in which the position array was filled. In a normal step the island assigns them.
    ground->m_islandIndex = 0;
    driver->m_islandIndex = 1;
    follower->m_islandIndex = 2;
    p2SolverData data;
    data.step.dt = 2.0f * kStep;
    data.step.dtRatio = 2.0f;
    data.step.warmStarting = true;
    data.positions = positions;
    data.velocities = velocities;
    gear->InitVelocityConstraints(data);
    EXPECT_EQ(gear->m_impulse, 0.25f);
    // The driver's side of the gear is a revolute joint, whose angular factor is 1, so its speed
    // is just the impulse times its inverse inertia. With scaling the value would be twice as
    // large.
    EXPECT_FLOAT_EQ(velocities[1].w, driver->GetInverseInertia() * 0.25f);
}

// The joint can resist with at most 10 units of force. A push of 5 is cancelled in full, while a
// push of 20 leaves a net force of 10 that accelerates the box.
TEST(p2FrictionJoint, HoldsBelowTheMaximumAndSlidesAbove)
{
    for (float push : {5.0f, 20.0f})
    {
        p2World world(p2Vec2(0.0f, 0.0f));
        p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
        p2Body* box = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
        // Forces are normally cleared after a step. Keeping them lets the single push below act
        // during all 60 steps.
        world.SetAutoClearForces(false);
        box->ApplyForceToCenter(p2Vec2(push, 0.0f), true);
        p2FrictionJointDef jd;
        jd.bodyA = ground;
        jd.bodyB = box;
        jd.maxForce = 10.0f;
        jd.maxTorque = 1.0f;
        world.CreateJoint(&jd);
        StepWorld(world, 60);
        // After one second the speed is the net force over the mass times one; the trailing factor
        // is that second.
        if (push < 10.0f)
            EXPECT_NEAR(box->GetPosition().x, 0.0f, 1e-4f) << push;
        else
            EXPECT_NEAR(box->GetLinearVelocity().x, (push - 10.0f) / box->GetMass() * 1.0f, 0.05f) << push;
    }
}

// The definition leaves both caps at 0, so every friction impulse is clamped to nothing. The
// comparison is exact: the velocities must come through ten steps without even a rounding change.
TEST(p2FrictionJoint, ZeroCapsHaveNoEffect)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* box = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
    box->SetLinearVelocity(p2Vec2(1.0f, 0.5f));
    box->SetAngularVelocity(0.5f);
    p2FrictionJointDef jd;
    jd.bodyA = ground;
    jd.bodyB = box;
    world.CreateJoint(&jd);
    StepWorld(world, 10);
    EXPECT_EQ(box->GetLinearVelocity(), p2Vec2(1.0f, 0.5f));
    EXPECT_EQ(box->GetAngularVelocity(), 0.5f);
}

// The correction factor is the share of the remaining error removed per step. At 0 the box stays
// where it is. At 1 it must cover the whole offset in one step, which takes about 60 and 120 units
// per second along x and y.
TEST(p2MotorJoint, CorrectionFactorDrivesTowardsTheOffset)
{
    for (float factor : {0.0f, 1.0f})
    {
        p2World world(p2Vec2(0.0f, 0.0f));
        p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
        p2Body* box = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
        p2MotorJointDef jd;
        jd.bodyA = ground;
        jd.bodyB = box;
        jd.linearOffset = p2Vec2(1.0f, 2.0f);
        jd.angularOffset = 0.5f;
        // Caps this large keep the clamp from cutting the correction short.
        jd.maxForce = 1.0e6f;
        jd.maxTorque = 1.0e6f;
        jd.correctionFactor = factor;
        world.CreateJoint(&jd);
        world.Step(kStep, kVelocityIterations, kPositionIterations);
        if (factor == 0.0f)
        {
            EXPECT_EQ(box->GetPosition(), p2Vec2(0.0f, 0.0f));
        }
        else
        {
            EXPECT_NEAR(box->GetPosition().x, 1.0f, 1e-3f);
            EXPECT_NEAR(box->GetPosition().y, 2.0f, 1e-3f);
            EXPECT_NEAR(box->GetAngle(), 0.5f, 1e-3f);
        }
    }
}

TEST(p2MouseJoint, PullsTowardsTheTargetAndDampsSpin)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* box = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
    box->SetAngularVelocity(1.0f);
    p2MouseJointDef jd;
    jd.bodyA = ground;
    jd.bodyB = box;
    jd.target = p2Vec2(0.0f, 0.0f);
    // With no force allowed the spring cannot act, which leaves the joint's own spin damping as
    // the sole effect: one step turns 1 into 0.98.
    jd.maxForce = 0.0f;
    jd.frequencyHz = 5.0f;
    jd.dampingRatio = 0.7f;
    p2MouseJoint* mouse = static_cast<p2MouseJoint*>(world.CreateJoint(&jd));
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_FLOAT_EQ(box->GetAngularVelocity(), 0.98f);

    mouse->m_maxForce = 1000.0f;
    mouse->SetTarget(p2Vec2(2.0f, 0.0f));
    StepWorld(world, 120);
    EXPECT_NEAR(mouse->GetAnchorB().x, 2.0f, 0.01f);

    // A static dragged body has no mass: no stiffness, no pull.
    p2Body* wall = AddBody(world, p2_staticBody, p2Vec2(5.0f, 0.0f));
    jd.bodyB = wall;
    jd.target = p2Vec2(5.0f, 0.0f);
    p2MouseJoint* stuck = static_cast<p2MouseJoint*>(world.CreateJoint(&jd));
    stuck->SetTarget(p2Vec2(6.0f, 0.0f));
    // A static body is not solved by a step, so the constraint is set up by hand. One slot is
    // enough because the mouse joint looks up only the dragged body, bodyB.
    p2Position positions[1];
    p2Velocity velocities[1];
    positions[0].c = wall->GetWorldCenter();
    wall->m_islandIndex = 0;
    p2SolverData data;
    data.step.dt = kStep;
    data.positions = positions;
    data.velocities = velocities;
    stuck->InitVelocityConstraints(data);
    // The definition still asks for 5 Hz with damping, so zeros here come from the missing mass
    // and not from the settings.
    EXPECT_EQ(stuck->m_gamma, 0.0f);
    EXPECT_EQ(stuck->m_beta, 0.0f);
    EXPECT_EQ(CaptureDump(stuck), "Mouse joint dumping is not supported.\n");
}

// Compares the whole dump letter for letter. The numbers chosen, such as 0.5 and -0.25, are exact
// in binary, so their 15 printed decimals carry no rounding noise.
TEST(p2JointDump, DistanceJointText)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* b1 = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
    p2Body* b0 = AddDynamicBox(world, p2Vec2(3.0f, 0.0f));
    // The world is never stepped, so the indices are set by hand. They run against the order of
    // creation, which shows that the text uses the island index.
    b0->m_islandIndex = 0;
    b1->m_islandIndex = 1;
    p2DistanceJointDef jd;
    jd.bodyA = b0;
    jd.bodyB = b1;
    jd.localAnchorA = p2Vec2(0.5f, -0.25f);
    jd.length = 2.0f;
    jd.frequencyHz = 4.0f;
    jd.dampingRatio = 0.5f;
    p2Joint* joint = world.CreateJoint(&jd);
    // An arbitrary number that must show up again as the slot in the last dumped line.
    joint->m_index = 7;
    EXPECT_EQ(CaptureDump(joint), "  p2DistanceJointDef jd;\n"
                                  "  jd.bodyA = bodies[0];\n"
                                  "  jd.bodyB = bodies[1];\n"
                                  "  jd.collideConnected = bool(0);\n"
                                  "  jd.localAnchorA.Set(5.000000000000000e-01f, -2.500000000000000e-01f);\n"
                                  "  jd.localAnchorB.Set(0.000000000000000e+00f, 0.000000000000000e+00f);\n"
                                  "  jd.length = 2.000000000000000e+00f;\n"
                                  "  jd.frequencyHz = 4.000000000000000e+00f;\n"
                                  "  jd.dampingRatio = 5.000000000000000e-01f;\n"
                                  "  joints[7] = m_world->CreateJoint(&jd);\n");
}

// Checks the opening line, one typical line and the number of lines for each kind, without
// spelling out the full text.
TEST(p2JointDump, EveryKindWritesItsDefinitionLines)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* a = AddDynamicBox(world, p2Vec2(0.0f, 0.0f));
    p2Body* b = AddDynamicBox(world, p2Vec2(3.0f, 0.0f));
    p2PrismaticJointDef prismatic;
    // The axis goes in with length 3 but is expected in the dump with length 1, so the text comes
    // from the joint's stored state and not from the definition it was made of.
    prismatic.localAxisA = p2Vec2(3.0f, 0.0f);
    p2RevoluteJointDef revolute;
    p2WheelJointDef wheel;
    p2RopeJointDef rope;
    p2WeldJointDef weld;
    p2PulleyJointDef pulley;
    p2FrictionJointDef friction;
    p2MotorJointDef motor;
    struct Case
    {
        p2JointDef* def;
        const char* head;
        const char* someLine;
        int lineCount;
    };
    // Every kind shares an opening line, two bodies, the collision flag and the closing
    // CreateJoint line. The rope adds two anchors and its maximum length, which makes 8; friction
    // has two caps in place of that length, which makes 9.
    const Case cases[] = {
        {&prismatic, "  p2PrismaticJointDef jd;\n",
         "  jd.localAxisA.Set(1.000000000000000e+00f, 0.000000000000000e+00f);\n", 15},
        {&revolute, "  p2RevoluteJointDef jd;\n", "  jd.maxMotorTorque = 0.000000000000000e+00f;\n", 14},
        {&wheel, "  p2WheelJointDef jd;\n", "  jd.dampingRatio = 0.000000000000000e+00f;\n", 13},
        {&rope, "  p2RopeJointDef jd;\n", "  jd.maxLength = 0.000000000000000e+00f;\n", 8},
        {&weld, "  p2WeldJointDef jd;\n", "  jd.referenceAngle = 0.000000000000000e+00f;\n", 10},
        {&pulley, "  p2PulleyJointDef jd;\n", "  jd.ratio = 1.000000000000000e+00f;\n", 12},
        {&friction, "  p2FrictionJointDef jd;\n", "  jd.maxTorque = 0.000000000000000e+00f;\n", 9},
        {&motor, "  p2MotorJointDef jd;\n", "  jd.correctionFactor = 0.000000000000000e+00f;\n", 10},
    };
    for (const Case& c : cases)
    {
        c.def->bodyA = a;
        c.def->bodyB = b;
        p2Joint* joint = world.CreateJoint(c.def);
        std::string text = CaptureDump(joint);
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(text.rfind(c.head, 0), 0u) << c.head;
        EXPECT_NE(text.find(c.someLine), std::string::npos) << c.head << text;
        int lines = 0;
        // Counting line ends catches a field that is missing or printed twice, which the two text
        // searches would not notice.
        for (char ch : text)
            lines += ch == '\n' ? 1 : 0;
        EXPECT_EQ(lines, c.lineCount) << c.head;
    }
}
} // namespace

namespace
{
// A gear refers to two other joints and must not outlive either of them. The first variant
// destroys one of the pins, the second destroys the ground body that both pins hang on.
TEST(p2GearJoint, DestroyingACoupledJointOrBodyTakesTheGearWithIt)
{
    for (int variant = 0; variant < 2; ++variant)
    {
        p2World world(p2Vec2(0.0f, -10.0f));
        p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
        p2Body* driver = AddDynamicWheel(world, p2Vec2(0.0f, 0.0f));
        p2Body* follower = AddDynamicWheel(world, p2Vec2(2.0f, 0.0f));
        p2RevoluteJoint* j1 = Pin(world, ground, driver, p2Vec2(0.0f, 0.0f));
        p2RevoluteJoint* j2 = Pin(world, ground, follower, p2Vec2(2.0f, 0.0f));
        p2GearJointDef gd;
        gd.joint1 = j1;
        gd.joint2 = j2;
        world.CreateJoint(&gd);
        ASSERT_EQ(world.GetJointCount(), 3);
        if (variant == 0)
        {
            // Of three joints, the destroyed pin and the gear are gone, and the follower's pin is
            // the one left.
            world.DestroyJoint(j1);
            EXPECT_EQ(world.GetJointCount(), 1) << "the gear went with its joint";
        }
        else
        {
            // Destroying a body destroys its joints. The gear's own bodies are the two wheels, so
            // it has to go through the pins it depends on.
            world.DestroyBody(ground);
            EXPECT_EQ(world.GetJointCount(), 0);
        }
        // Stepping on afterwards would run into any reference left behind to a destroyed joint or
        // body.
        StepWorld(world, 5);
        EXPECT_TRUE(std::isfinite(follower->GetPosition().y));
    }
}
} // namespace

namespace
{
// The gear's dump names its two joints by their index, so those indices have to be assigned before
// it is written.
TEST(p2JointDump, GearJointRefersToItsJointsByIndex)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* ground = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    p2Body* driver = AddDynamicWheel(world, p2Vec2(0.0f, 0.0f));
    p2Body* follower = AddDynamicWheel(world, p2Vec2(2.0f, 0.0f));
    p2RevoluteJoint* j1 = Pin(world, ground, driver, p2Vec2(0.0f, 0.0f));
    p2RevoluteJoint* j2 = Pin(world, ground, follower, p2Vec2(2.0f, 0.0f));
    p2GearJointDef gd;
    gd.joint1 = j1;
    gd.joint2 = j2;
    gd.ratio = -2.0f;
    p2Joint* gear = world.CreateJoint(&gd);
    // One step numbers the bodies and joints of the island.
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    // The expected text is built from the indices found at run time, because the order in which
    // the island numbers its members is not what is being tested.
    std::string expected = "  p2GearJointDef jd;\n";
    expected += "  jd.bodyA = bodies[" + std::to_string(driver->GetIslandIndex()) + "];\n";
    expected += "  jd.bodyB = bodies[" + std::to_string(follower->GetIslandIndex()) + "];\n";
    expected += "  jd.collideConnected = bool(0);\n";
    expected += "  jd.joint1 = joints[" + std::to_string(j1->GetIndex()) + "];\n";
    expected += "  jd.joint2 = joints[" + std::to_string(j2->GetIndex()) + "];\n";
    expected += "  jd.ratio = -2.000000000000000e+00f;\n";
    expected += "  joints[" + std::to_string(gear->GetIndex()) + "] = m_world->CreateJoint(&jd);\n";
    EXPECT_EQ(CaptureDump(gear), expected);
    // With equal indices, the comparison above could not tell whether joint1 and joint2 had been
    // swapped.
    EXPECT_NE(j1->GetIndex(), j2->GetIndex());
}
} // namespace
