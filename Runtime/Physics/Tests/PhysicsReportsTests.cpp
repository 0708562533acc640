/*
 * Runs small scenes on the Bullet kit and checks what the contact and trigger recorders write down
 * about them. The kit reports to the recorders as a scene is stepped, and they append to records
 * and triggers, turning user data pointers into instance IDs through AsInstanceID. The fixture
 * connects them before actors are made or steps run. The last test needs no kit: it builds one
 * record by hand and compares the views its two sides get.
 */
#include "Runtime/Physics/Kit/RecordingPhysicsKit.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsReports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace
{
// Test user data: small integers standing for instance IDs.
std::int32_t AsInstanceID(void* userData)
{
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(userData));
}

// Inverse of AsInstanceID. The pointer only carries a number and must not be dereferenced; 0
// becomes null, which the static actors here use for having no body.
void* Id(std::intptr_t id)
{
    return reinterpret_cast<void*>(id);
}

class PhysicsReportsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kit = CreateBulletPhysicsKit(nullptr);
        PhysicsSceneDesc desc;
        desc.gravity = Vector3f(0, -9.81f, 0);
        scene = kit->CreateScene(desc);
        // The pair value is the OR of both groups' entries, so groups 0 and 1 give 6 and a pair
        // with group 2 gives 14. Make puts its actors in group 2.
        const std::uint32_t flags[3] = {0, 6, 14};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                kit->SetActorGroupPairFlags(scene, i, j, flags[i] | flags[j]);
        contactRecorder = std::make_unique<PhysicsContactRecorder>(*kit, records, &AsInstanceID);
        triggerRecorder = std::make_unique<PhysicsTriggerRecorder>(*kit, triggers, &AsInstanceID);
        kit->SetContactReport(scene, contactRecorder.get());
        kit->SetTriggerReport(scene, triggerRecorder.get());
    }
    // GoogleTest calls TearDown before it destroys the fixture's members, so the recorders still
    // exist while the kit that was given their raw pointers goes away.
    void TearDown() override { DestroyBulletPhysicsKit(kit); }

    PhysicsActor* Make(bool dynamic, const Vector3f& position, const Vector3f& halfExtents, std::intptr_t bodyID,
                       std::intptr_t colliderID, std::uint32_t flags = 0)
    {
        PhysicsShapeDesc shape;
        shape.boxDimensions = halfExtents;
        shape.userData = Id(colliderID);
        shape.flags = flags;
        PhysicsActorDesc desc;
        desc.pose.position = position;
        desc.hasBody = dynamic;
        desc.userData = Id(bodyID);
        desc.group = 2;
        desc.shapes = &shape;
        desc.shapeCount = 1;
        return kit->CreateActor(scene, desc);
    }

    void Step(int steps)
    {
        for (int i = 0; i < steps; ++i)
        {
            kit->Simulate(scene, 0.02f);
            kit->FetchResults(scene);
        }
    }

    PhysicsKit* kit = nullptr;
    PhysicsScene* scene = nullptr;
    std::vector<CollisionRecord> records;
    std::vector<TriggerEvent> triggers;
    std::unique_ptr<PhysicsContactRecorder> contactRecorder;
    std::unique_ptr<PhysicsTriggerRecorder> triggerRecorder;
};

TEST_F(PhysicsReportsTest, CollisionRecordsNameBodiesAndCollidersByInstanceID)
{
    Make(false, Vector3f(0, -0.5f, 0), Vector3f(10, 0.5f, 10), 0, 11);      // static floor, collider 11
    // The floor's top is at y = 0 and the box's underside at 0.505 - 0.5 = 0.005, so they start
    // apart and meet within the five steps of 0.02 s, which yields a start of touch.
    PhysicsActor* box = Make(true, Vector3f(0, 0.505f, 0), Vector3f(0.5f, 0.5f, 0.5f), 20, 21);
    kit->SetLinearVelocity(box, Vector3f(1, 0, 0));
    Step(5);
    ASSERT_FALSE(records.empty());
    const CollisionRecord& record = records.front();
    EXPECT_EQ(record.events, static_cast<std::uint32_t>(kPhysicsNotifyOnStartTouch));
    EXPECT_EQ(record.bodies[0], 0) << "a static actor has no body";
    EXPECT_EQ(record.colliders[0], 11);
    EXPECT_EQ(record.bodies[1], 20);
    EXPECT_EQ(record.colliders[1], 21);
    ASSERT_FALSE(record.contacts.empty());
    EXPECT_EQ(record.contacts[0].colliders[0], 11);
    EXPECT_EQ(record.contacts[0].colliders[1], 21);
    // Actor 0 is static: the relative velocity is minus the box's, which slides along +x.
    EXPECT_LT(record.relativeVelocity.x, -0.1f);
    EXPECT_GT(kit->GetLinearVelocity(box).x, 0.0f);
}

TEST_F(PhysicsReportsTest, TriggerEventsNameBothColliders)
{
    Make(false, Vector3f(0, 0, 0), Vector3f(1, 1, 1), 0, 31, kPhysicsTriggerEnable);
    // The small box starts wholly inside the trigger and falls about 0.004 in one step, so a
    // single enter event is due.
    Make(true, Vector3f(0, 0, 0), Vector3f(0.2f, 0.2f, 0.2f), 40, 41);
    Step(1);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].status, static_cast<std::uint32_t>(kPhysicsTriggerOnEnter));
    EXPECT_EQ(triggers[0].triggerCollider, 31);
    EXPECT_EQ(triggers[0].otherCollider, 41);
}

TEST(PhysicsReports, EachSideSeesTheOtherPartyAndItsOwnContactsFirst)
{
    CollisionRecord record;
    record.bodies[0] = 1;
    record.bodies[1] = 2;
    record.colliders[0] = 10;
    record.colliders[1] = 20;
    record.relativeVelocity = Vector3f(1, 2, 3);
    ContactPointRecord contact;
    contact.colliders[0] = 10;
    contact.colliders[1] = 20;
    contact.point = Vector3f(5, 6, 7);
    contact.normal = Vector3f(0, 1, 0);
    record.contacts.push_back(contact);

    const CollisionView first = ViewForSide(record, 0);
    EXPECT_EQ(first.otherBody, 2);
    EXPECT_EQ(first.otherCollider, 20);
    // The record holds the velocity of side 0 minus that of side 1. Each side is shown the other's
    // velocity relative to its own, so side 0 gets the negated value and side 1 the stored one.
    EXPECT_EQ(first.relativeVelocity, Vector3f(-1, -2, -3));
    ASSERT_EQ(first.contacts.size(), 1u);
    EXPECT_EQ(first.contacts[0].normal, Vector3f(0, 1, 0));
    EXPECT_EQ(first.contacts[0].thisCollider, 10);
    EXPECT_EQ(first.contacts[0].otherCollider, 20);

    const CollisionView second = ViewForSide(record, 1);
    EXPECT_EQ(second.otherBody, 1);
    EXPECT_EQ(second.otherCollider, 10);
    EXPECT_EQ(second.relativeVelocity, Vector3f(1, 2, 3));
    // The normal flips for the second side, while the contact point is a place in space and stays
    // the same.
    EXPECT_EQ(second.contacts[0].normal, Vector3f(0, -1, 0));
    EXPECT_EQ(second.contacts[0].point, Vector3f(5, 6, 7));
    EXPECT_EQ(second.contacts[0].thisCollider, 20);
    EXPECT_EQ(second.contacts[0].otherCollider, 10);
}
} // namespace
