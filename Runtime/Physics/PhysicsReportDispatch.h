#pragma once

// Who hears which report message, in which order: the plan the manager's dispatch walks after a
// step. Everything is named by instance ID; the dispatch resolves each receiver again when it
// delivers, so an object gone by then is skipped. Receivers run scripts that may take colliders and
// bodies out of the world: a delivery whose pair the kit dropped before its turn is void.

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
    // True while the collider or rigid body is in the world: it exists, its game object is active
    // and, for a collider, it is enabled. Deferred destruction leaves it in until it happens.
    virtual bool InWorld(std::int32_t component) = 0;
};

struct PhysicsReportDelivery
{
    std::int32_t gameObject;
    PhysicsReportMessage message;
    std::int32_t colliderParameter; // triggers: the collider handed to the message
    int record;                     // collisions: the record's index
    std::uint8_t side;              // collisions: the side the record is set to for this delivery
    // The components whose kit objects make the event's pair: the two colliders of a trigger event
    // (trigger pairs are kept per shape), the owners of the two actors of a collision record (the
    // rigid body, or the collider of a static actor; contact pairs are kept per actor). Every
    // receiver is the game object of one of them or of a parent.
    std::int32_t parties[2];
};

// False when a party of the delivery's event has left the world: the kit then dropped the pair
// without a report, so neither this receiver nor any later receiver of the event hears it.
bool DeliveryStillDue(const PhysicsReportDelivery& delivery, PhysicsReportWorld& world);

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
