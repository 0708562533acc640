#pragma once

// The records the physics kit's reports leave for the manager's dispatch after a step, and the
// report objects that write them. Colliders and bodies are named by instance ID and resolved at
// dispatch, so an event whose objects are gone by then can be dropped.

#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <cstdint>
#include <vector>

// One trigger overlap change. status: kPhysicsTriggerOnEnter, OnLeave or OnStay.
struct TriggerEvent
{
    std::uint32_t status = 0;
    std::int32_t triggerCollider = 0;
    std::int32_t otherCollider = 0;
};

struct ContactPointRecord
{
    std::int32_t colliders[2] = {0, 0}; // 0 for a shape the kit reports as released
    Vector3f point{0.0f, 0.0f, 0.0f};
    Vector3f normal{0.0f, 0.0f, 0.0f};
};

// The parameter of the three collision messages: one record reaches both sides of a pair.
struct CollisionRecord
{
    std::uint32_t events = 0; // kPhysicsNotifyOnStartTouch, OnEndTouch, OnTouch
    std::uint8_t side = 0;    // set before each delivery: 0 for the first actor's side, 1 for the second's
    std::int32_t bodies[2] = {0, 0};    // the actors' rigid bodies, 0 for static actors
    std::int32_t colliders[2] = {0, 0}; // the colliders of the actors' first shapes
    Vector3f normalForce{0.0f, 0.0f, 0.0f};
    Vector3f frictionForce{0.0f, 0.0f, 0.0f};
    Vector3f relativeVelocity{0.0f, 0.0f, 0.0f}; // actor 0 minus actor 1; a non-dynamic actor counts 0
    std::vector<ContactPointRecord> contacts;
};

// A joint the kit broke and released: the impulse that broke it and the joint component.
struct JointBreakEvent
{
    float breakImpulse = 0.0f;
    std::int32_t joint = 0;
};

// What a kit object's user data names: the instance ID of the component behind it (0 for none).
typedef std::int32_t (*PhysicsUserDataToInstanceID)(void* userData);
// The default: user data is an engine Object.
std::int32_t PhysicsObjectInstanceID(void* userData);

class PhysicsTriggerRecorder final : public PhysicsTriggerReport
{
public:
    PhysicsTriggerRecorder(PhysicsKit& kit, std::vector<TriggerEvent>& events,
                           PhysicsUserDataToInstanceID resolve = &PhysicsObjectInstanceID)
        : m_Kit(kit), m_Events(events), m_Resolve(resolve)
    {
    }
    void OnTrigger(PhysicsShape* triggerShape, PhysicsShape* otherShape, std::uint32_t status) override;

private:
    PhysicsKit& m_Kit;
    std::vector<TriggerEvent>& m_Events;
    PhysicsUserDataToInstanceID m_Resolve;
};

class PhysicsContactRecorder final : public PhysicsContactReport
{
public:
    PhysicsContactRecorder(PhysicsKit& kit, std::vector<CollisionRecord>& records,
                           PhysicsUserDataToInstanceID resolve = &PhysicsObjectInstanceID)
        : m_Kit(kit), m_Records(records), m_Resolve(resolve)
    {
    }
    void OnContactNotify(const PhysicsContactPair& pair, std::uint32_t events) override;

private:
    PhysicsKit& m_Kit;
    std::vector<CollisionRecord>& m_Records;
    PhysicsUserDataToInstanceID m_Resolve;
};

// What the joint component behind a kit joint's user data does when the kit releases that joint
// after a break: forget its handle.
typedef void (*PhysicsForgetKitJoint)(void* userData);

class PhysicsJointBreakRecorder final : public PhysicsUserNotify
{
public:
    PhysicsJointBreakRecorder(PhysicsKit& kit, std::vector<JointBreakEvent>& events, PhysicsForgetKitJoint forget,
                              PhysicsUserDataToInstanceID resolve = &PhysicsObjectInstanceID)
        : m_Kit(kit), m_Events(events), m_Forget(forget), m_Resolve(resolve)
    {
    }
    // Records the break, has the component forget the joint and lets the kit release it.
    bool OnJointBreak(float breakImpulse, PhysicsJoint* joint) override;

private:
    PhysicsKit& m_Kit;
    std::vector<JointBreakEvent>& m_Events;
    PhysicsForgetKitJoint m_Forget;
    PhysicsUserDataToInstanceID m_Resolve;
};

// A record as one side's script sees it: the other party's body and collider, the relative
// velocity from the receiver's view (negated for side 0) and the contacts with this collider first
// (side 1 gets the normals negated and the colliders swapped).
struct CollisionView
{
    std::int32_t otherBody = 0;
    std::int32_t otherCollider = 0;
    Vector3f relativeVelocity{0.0f, 0.0f, 0.0f};
    struct Contact
    {
        Vector3f point;
        Vector3f normal;
        std::int32_t thisCollider;
        std::int32_t otherCollider;
    };
    std::vector<Contact> contacts;
};
CollisionView ViewForSide(const CollisionRecord& record, int side);
