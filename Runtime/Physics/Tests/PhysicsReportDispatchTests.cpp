/*
 * Checks how trigger events and collision records are turned into ordered lists of messages to
 * game objects. The planning functions ask a PhysicsReportWorld for facts about colliders and
 * owners; here that is World, which answers from two maps that each test fills in. No physics
 * scene runs, so the IDs are plain numbers, and an ID absent from a map stands for an object that
 * is gone.
 */
#include "Runtime/Physics/PhysicsReportDispatch.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Colliders 1xx, bodies 2xx, game objects 9xx.
struct World final : PhysicsReportWorld
{
    std::map<std::int32_t, PhysicsColliderFacts> colliders;
    std::map<std::int32_t, std::int32_t> gameObjects;
    bool ColliderFacts(std::int32_t collider, PhysicsColliderFacts& facts) override
    {
        const auto found = colliders.find(collider);
        if (found == colliders.end())
            return false;
        facts = found->second;
        return true;
    }
    std::int32_t GameObjectOf(std::int32_t component) override
    {
        // 0 stands for no object; the planner skips such a side instead of addressing a message to
        // it.
        const auto found = gameObjects.find(component);
        return found == gameObjects.end() ? 0 : found->second;
    }
    bool InWorld(std::int32_t) override { return true; }
};

TEST(PhysicsReportDispatch, ATriggerOnABodysChildMessagesTheChildAndTheBody)
{
    World world;
    world.colliders[101] = {901, 900, true};  // trigger on child 901 of the body's object 900
    world.colliders[102] = {902, 902, false}; // static other collider
    std::vector<PhysicsReportDelivery> plan;
    PlanTriggerDeliveries({{kPhysicsTriggerOnEnter, 101, 102}}, world, plan);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].gameObject, 901);
    EXPECT_EQ(plan[0].colliderParameter, 102);
    EXPECT_EQ(plan[1].gameObject, 902);
    EXPECT_EQ(plan[1].colliderParameter, 101);
    // The body's object hears the event as well because it differs from the trigger's own object,
    // 900 against 901. Collider 102 has 902 in both places and so gets one message, not two.
    EXPECT_EQ(plan[2].gameObject, 900);
    EXPECT_EQ(plan[2].colliderParameter, 102);
    for (const PhysicsReportDelivery& d : plan)
        EXPECT_EQ(d.message, kPhysicsOnTriggerEnter);
}

TEST(PhysicsReportDispatch, TriggerStatusesAndTriggerChildrenOfTheOtherBody)
{
    World world;
    world.colliders[101] = {901, 901, true};
    world.colliders[102] = {903, 904, true}; // a trigger on a child of another body
    const struct
    {
        std::uint32_t status;
        PhysicsReportMessage message;
    } cases[] = {{kPhysicsTriggerOnEnter, kPhysicsOnTriggerEnter},
                 {kPhysicsTriggerOnLeave, kPhysicsOnTriggerExit},
                 {kPhysicsTriggerOnStay, kPhysicsOnTriggerStay}};
    for (const auto& c : cases)
    {
        std::vector<PhysicsReportDelivery> plan;
        PlanTriggerDeliveries({{c.status, 101, 102}}, world, plan);
        ASSERT_EQ(plan.size(), 3u);
        EXPECT_EQ(plan[0].gameObject, 901);
        EXPECT_EQ(plan[1].gameObject, 904);
        EXPECT_EQ(plan[2].gameObject, 903) << "the other trigger's own object";
        EXPECT_EQ(plan[2].message, c.message);
    }
    std::vector<PhysicsReportDelivery> plan;
    // 555 is not in the map, so ColliderFacts returns false and even the side that still exists,
    // 101, gets no message. Collision records differ: there the remaining side is still told.
    PlanTriggerDeliveries({{kPhysicsTriggerOnEnter, 101, 555}}, world, plan);
    EXPECT_TRUE(plan.empty()) << "a collider that is gone drops the event";
}

TEST(PhysicsReportDispatch, OneRecordReachesBothSidesPerEventInOrder)
{
    World world;
    world.gameObjects[201] = 910; // body 0
    world.gameObjects[102] = 920; // static collider 1
    CollisionRecord record;
    record.events = kPhysicsNotifyOnStartTouch | kPhysicsNotifyOnTouch | kPhysicsNotifyOnEndTouch;
    // Side 0 is found through its body, 201 to 910; collider 101 is not in the map. Side 1 sets no
    // body, so its collider 102 leads to 920.
    record.bodies[0] = 201;
    record.colliders[0] = 101;
    record.colliders[1] = 102;
    std::vector<PhysicsReportDelivery> plan;
    PlanCollisionDeliveries({record}, world, plan);
    const struct
    {
        std::int32_t gameObject;
        PhysicsReportMessage message;
        std::uint8_t side;
    } expected[] = {{910, kPhysicsOnCollisionEnter, 0}, {920, kPhysicsOnCollisionEnter, 1},
                    {910, kPhysicsOnCollisionExit, 0},  {920, kPhysicsOnCollisionExit, 1},
                    {910, kPhysicsOnCollisionStay, 0},  {920, kPhysicsOnCollisionStay, 1}};
    // Three event bits are set, so one record gives 3 x 2 = 6 deliveries: enter, exit, then stay,
    // with side 0 before side 1 in each.
    ASSERT_EQ(plan.size(), 6u);
    for (std::size_t i = 0; i < plan.size(); ++i)
    {
        EXPECT_EQ(plan[i].gameObject, expected[i].gameObject) << i;
        EXPECT_EQ(plan[i].message, expected[i].message) << i;
        EXPECT_EQ(plan[i].side, expected[i].side) << i;
        EXPECT_EQ(plan[i].record, 0) << i;
    }
    world.gameObjects.erase(201);
    plan.clear();
    PlanCollisionDeliveries({record}, world, plan);
    ASSERT_EQ(plan.size(), 3u) << "the side that is gone is skipped, the other still hears it";
    EXPECT_EQ(plan[0].side, 1);
}
} // namespace
