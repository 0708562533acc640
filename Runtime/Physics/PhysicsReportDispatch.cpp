/*
 * Turns the trigger events and collision records of a step into one flat, ordered list of
 * deliveries and sends nothing itself. Both planners append to the plan they are given, so the
 * caller's order of calls decides which kind of message comes first. Objects are looked up through
 * PhysicsReportWorld, which keeps the planning on instance IDs. Messages sent early can change the
 * world, so DeliveryStillDue asks it again just before a delivery.
 */
#include "Runtime/Physics/PhysicsReportDispatch.h"

void PlanTriggerDeliveries(const std::vector<TriggerEvent>& events, PhysicsReportWorld& world,
                           std::vector<PhysicsReportDelivery>& plan)
{
    for (const TriggerEvent& event : events)
    {
        PhysicsColliderFacts trigger, other;
        if (!world.ColliderFacts(event.triggerCollider, trigger) || !world.ColliderFacts(event.otherCollider, other))
            continue;
        const PhysicsReportMessage message = event.status == kPhysicsTriggerOnEnter   ? kPhysicsOnTriggerEnter
                                             : event.status == kPhysicsTriggerOnLeave ? kPhysicsOnTriggerExit
                                                                                      : kPhysicsOnTriggerStay;
        const auto deliver = [&](std::int32_t gameObject, std::int32_t parameter) {
            plan.push_back({gameObject, message, parameter, -1, 0, {event.triggerCollider, event.otherCollider}});
        };
        deliver(trigger.gameObject, event.otherCollider);
        deliver(other.bodyGameObject, event.triggerCollider);
        // Example: a trigger on object 1 with its body on 2 meets a solid collider on 3 with its
        // body on 4. The plan is 1, 4, 2; object 3 is left out because its collider is no trigger.
        if (other.bodyGameObject != other.gameObject && other.isTrigger)
            deliver(other.gameObject, event.triggerCollider);
        if (trigger.bodyGameObject != trigger.gameObject)
            deliver(trigger.bodyGameObject, event.otherCollider);
    }
}

void PlanCollisionDeliveries(const std::vector<CollisionRecord>& records, PhysicsReportWorld& world,
                             std::vector<PhysicsReportDelivery>& plan)
{
    static const struct
    {
        std::uint32_t bit;
        PhysicsReportMessage message;
    } kOrder[] = {{kPhysicsNotifyOnStartTouch, kPhysicsOnCollisionEnter},
                  {kPhysicsNotifyOnEndTouch, kPhysicsOnCollisionExit},
                  {kPhysicsNotifyOnTouch, kPhysicsOnCollisionStay}};
    for (int r = 0; r < static_cast<int>(records.size()); ++r)
    {
        const CollisionRecord& record = records[r];
        std::int32_t owners[2], receivers[2];
        for (int side = 0; side < 2; ++side)
        {
            // A body ID of 0 marks a static actor, so its collider stands in as owner and as
            // party.
            owners[side] = record.bodies[side] != 0 ? record.bodies[side] : record.colliders[side];
            receivers[side] = world.GameObjectOf(owners[side]);
        }
        // A record with both the start and the touch bit gives Enter to both sides before either
        // gets Stay.
        for (const auto& step : kOrder)
        {
            if ((record.events & step.bit) == 0)
                continue;
            for (std::uint8_t side = 0; side < 2; ++side)
                if (receivers[side] != 0)
                    plan.push_back({receivers[side], step.message, 0, r, side, {owners[0], owners[1]}});
        }
    }
}

bool DeliveryStillDue(const PhysicsReportDelivery& delivery, PhysicsReportWorld& world)
{
    for (std::int32_t party : delivery.parties)
        if (party != 0 && !world.InWorld(party))
            return false;
    return true;
}
