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
        plan.push_back({trigger.gameObject, message, event.otherCollider, -1, 0});
        plan.push_back({other.bodyGameObject, message, event.triggerCollider, -1, 0});
        if (other.bodyGameObject != other.gameObject && other.isTrigger)
            plan.push_back({other.gameObject, message, event.triggerCollider, -1, 0});
        if (trigger.bodyGameObject != trigger.gameObject)
            plan.push_back({trigger.bodyGameObject, message, event.otherCollider, -1, 0});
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
        std::int32_t receivers[2];
        for (int side = 0; side < 2; ++side)
            receivers[side] = world.GameObjectOf(record.bodies[side] != 0 ? record.bodies[side] : record.colliders[side]);
        for (const auto& step : kOrder)
        {
            if ((record.events & step.bit) == 0)
                continue;
            for (std::uint8_t side = 0; side < 2; ++side)
                if (receivers[side] != 0)
                    plan.push_back({receivers[side], step.message, 0, r, side});
        }
    }
}
