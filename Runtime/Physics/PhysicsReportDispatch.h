#pragma once

// Who hears which report message, in which order: the plan the manager's dispatch walks after a
// step. Everything is named by instance ID; the dispatch resolves each receiver again when it
// delivers, so an object gone by then is skipped.

#include "Runtime/Physics/PhysicsReports.h"

#include <cstdint>
#include <vector>

enum PhysicsReportMessage
{
    kPhysicsOnTriggerEnter = 0,
    kPhysicsOnTriggerStay,
    kPhysicsOnTriggerExit,
    kPhysicsOnCollisionEnter,
    kPhysicsOnCollisionStay,
    kPhysicsOnCollisionExit,
};

// What the plan needs to know of a collider: its game object, the game object of the rigid body it
// is attached to (its own game object when it has none) and whether it is a trigger.
struct PhysicsColliderFacts
{
    std::int32_t gameObject = 0;
    std::int32_t bodyGameObject = 0;
    bool isTrigger = false;
};

class PhysicsReportWorld
{
public:
    virtual ~PhysicsReportWorld() = default;
    // False when the collider is gone.
    virtual bool ColliderFacts(std::int32_t collider, PhysicsColliderFacts& facts) = 0;
    // The game object of a component (rigid body or collider); 0 when it is gone.
    virtual std::int32_t GameObjectOf(std::int32_t component) = 0;
};

struct PhysicsReportDelivery
{
    std::int32_t gameObject;
    PhysicsReportMessage message;
    std::int32_t colliderParameter; // triggers: the collider handed to the message
    int record;                     // collisions: the record's index
    std::uint8_t side;              // collisions: the side the record is set to for this delivery
};

// Per event in order: the trigger's game object (parameter: the other collider), the other
// collider's body's game object (parameter: the trigger), the other collider's own game object when
// it differs from its body's and the other collider is a trigger, and the trigger's body's game
// object when it differs from the trigger's. Status 1 enters, 2 exits, anything else stays. Events
// with a collider that is gone are dropped.
void PlanTriggerDeliveries(const std::vector<TriggerEvent>& events, PhysicsReportWorld& world,
                           std::vector<PhysicsReportDelivery>& plan);
// Per record in order, per event bit in the order start, end, touch: side 0 to the game object of
// body 0 (of collider 0 for a static actor), then side 1 to that of body 1 (collider 1). A side whose
// object is gone is skipped; the other side still hears the record.
void PlanCollisionDeliveries(const std::vector<CollisionRecord>& records, PhysicsReportWorld& world,
                             std::vector<PhysicsReportDelivery>& plan);
