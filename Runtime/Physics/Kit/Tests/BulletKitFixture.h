/*
 * Gives gtest cases a fresh Bullet kit and scene per test and records what the kit reports. SetUp
 * creates the kit on the captured output, then a scene with gravity, then attaches the contact and
 * trigger logs, so whatever is reported while a test steps can be read from the fixture's members.
 * Tests build actors with the shape and actor helpers and advance time with Step.
 */
#pragma once

#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct CapturedKitOutput final : PhysicsKitOutput
{
    std::vector<int> codes;
    std::vector<std::string> messages;
    void ReportError(int code, const char* message, const char*, int) override
    {
        // Errors fill both lists, but assertions and prints add a message only, so the indices of
        // codes and messages need not match.
        codes.push_back(code);
        messages.push_back(message);
    }
    void ReportAssertionViolation(const char* message, const char*, int) override { messages.push_back(message); }
    void Print(const char* message) override { messages.push_back(message); }
};

struct RecordedContact
{
    PhysicsActor* actors[2];
    std::uint32_t events;
    int points;
    Vector3f normal;
    Vector3f normalForce;
};

struct ContactLog final : PhysicsContactReport
{
    std::vector<RecordedContact> records;
    void OnContactNotify(const PhysicsContactPair& pair, std::uint32_t events) override
    {
        // A pair without points gets a zero normal, because points[0] may be read only when
        // pointCount is above 0.
        RecordedContact record{{pair.actors[0], pair.actors[1]}, events, pair.pointCount,
                               pair.pointCount > 0 ? pair.points[0].normal : Vector3f(0, 0, 0), pair.sumNormalForce};
        records.push_back(record);
    }
    int Count(std::uint32_t bit) const
    {
        int count = 0;
        for (const RecordedContact& record : records)
            count += (record.events & bit) != 0 ? 1 : 0;
        return count;
    }
};

struct TriggerLog final : PhysicsTriggerReport
{
    struct Event
    {
        PhysicsShape* trigger;
        PhysicsShape* other;
        std::uint32_t status;
    };
    std::vector<Event> events;
    void OnTrigger(PhysicsShape* trigger, PhysicsShape* other, std::uint32_t status) override
    {
        events.push_back({trigger, other, status});
    }
    int Count(std::uint32_t status) const
    {
        int count = 0;
        // The status is compared whole, unlike the contact bits above: a status combining two
        // flags matches neither flag alone.
        for (const Event& e : events)
            count += e.status == status ? 1 : 0;
        return count;
    }
};

class BulletKitTest : public ::testing::Test
{
protected:
    static constexpr float kStep = 0.02f;

    void SetUp() override
    {
        kit = CreateBulletPhysicsKit(&output);
        // A fatal failure in SetUp keeps gtest from running the test body, so tests use kit and
        // scene unchecked.
        ASSERT_NE(kit, nullptr);
        PhysicsSceneDesc desc;
        desc.gravity = Vector3f(0, -9.81f, 0);
        scene = kit->CreateScene(desc);
        ASSERT_NE(scene, nullptr);
        kit->SetContactReport(scene, &contacts);
        kit->SetTriggerReport(scene, &triggers);
    }

    void TearDown() override { DestroyBulletPhysicsKit(kit); }

    static PhysicsShapeDesc BoxShape(const Vector3f& halfExtents)
    {
        PhysicsShapeDesc desc;
        desc.kind = kPhysicsShapeBox;
        desc.boxDimensions = halfExtents;
        return desc;
    }

    static PhysicsShapeDesc SphereShape(float radius)
    {
        PhysicsShapeDesc desc;
        desc.kind = kPhysicsShapeSphere;
        desc.radius = radius;
        return desc;
    }

    PhysicsActor* Static(const PhysicsShapeDesc& shape, const Vector3f& position)
    {
        PhysicsActorDesc desc;
        desc.pose.position = position;
        // The description only points at the caller's shape, which must live until CreateActor
        // returns.
        desc.shapes = &shape;
        desc.shapeCount = 1;
        return kit->CreateActor(scene, desc);
    }

    // A floor whose top is at y = 0.
    PhysicsActor* Floor(int group = 0) 
    {
        PhysicsShapeDesc shape = BoxShape(Vector3f(20, 0.5f, 20));
        shape.group = group;
        return Static(shape, Vector3f(0, -0.5f, 0));
    }

    PhysicsActor* Dynamic(const PhysicsShapeDesc& shape, const Vector3f& position, float mass)
    {
        PhysicsActorDesc desc;
        desc.pose.position = position;
        desc.hasBody = true;
        desc.body.mass = mass;
        desc.shapes = &shape;
        desc.shapeCount = 1;
        PhysicsActor* actor = kit->CreateActor(scene, desc);
        if (actor != nullptr)
        {
            // EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
            // function that returns a pointer.
            EXPECT_TRUE(kit->UpdateMassFromShapes(actor, 0.0f, mass));
        }
        return actor;
    }

    void Step(int steps, float dt = kStep)
    {
        for (int i = 0; i < steps; ++i)
        {
            // Results are fetched before the next step starts. With the default dt, Step(50)
            // covers 1 second.
            kit->Simulate(scene, dt);
            kit->FetchResults(scene);
        }
    }

    // The group pair flags the engine sets: 0 none, 1 start and end, 2 start, touch and end.
    void SetEngineActorGroups()
    {
        const std::uint32_t flags[3] = {0, kPhysicsNotifyOnStartTouch | kPhysicsNotifyOnEndTouch,
                                        kPhysicsNotifyOnStartTouch | kPhysicsNotifyOnEndTouch | kPhysicsNotifyOnTouch};
        // Both orders of a pair get the same union of flags: groups 0 and 1 give start and end,
        // groups 1 and 2 add touch.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                kit->SetActorGroupPairFlags(scene, i, j, flags[i] | flags[j]);
    }

    // The kit holds pointers to these three logs; TearDown destroys it before the members go away.
    CapturedKitOutput output;
    ContactLog contacts;
    TriggerLog triggers;
    PhysicsKit* kit = nullptr;
    PhysicsScene* scene = nullptr;
};
