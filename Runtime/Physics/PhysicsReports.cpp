/*
 * Copies what the kit reports during a step into plain records that outlast the kit objects they
 * came from. Each recorder turns user data into instance IDs at once through its resolver and
 * appends to a list owned elsewhere, which must outlive the recorder. No script runs here; the
 * lists are read after the step. ViewForSide then turns one shared collision record into what a
 * single receiver should see.
 */
#include "Runtime/Physics/PhysicsReports.h"

#include "Runtime/Objects/ObjectReferences.h"

std::int32_t PhysicsObjectInstanceID(void* userData)
{
    return InstanceIDOf(static_cast<const Object*>(userData));
}

void PhysicsTriggerRecorder::OnTrigger(PhysicsShape* triggerShape, PhysicsShape* otherShape, std::uint32_t status)
{
    TriggerEvent event;
    event.status = status;
    event.triggerCollider = triggerShape != nullptr ? m_Resolve(m_Kit.GetShapeUserData(triggerShape)) : 0;
    event.otherCollider = otherShape != nullptr ? m_Resolve(m_Kit.GetShapeUserData(otherShape)) : 0;
    m_Events.push_back(event);
}

bool PhysicsJointBreakRecorder::OnJointBreak(float breakImpulse, PhysicsJoint* joint)
{
    void* userData = joint != nullptr ? m_Kit.GetJointUserData(joint) : nullptr;
    JointBreakEvent event;
    event.breakImpulse = breakImpulse;
    event.joint = m_Resolve(userData);
    m_Events.push_back(event);
    // The ID is resolved before this call, while the joint component still holds its handle.
    if (userData != nullptr && m_Forget != nullptr)
        m_Forget(userData);
    return true;
}

void PhysicsContactRecorder::OnContactNotify(const PhysicsContactPair& pair, std::uint32_t events)
{
    CollisionRecord record;
    record.events = events;
    Vector3f velocities[2] = {Vector3f(0, 0, 0), Vector3f(0, 0, 0)};
    for (int i = 0; i < 2; ++i)
    {
        PhysicsActor* actor = pair.actors[i];
        if (actor == nullptr)
            continue;
        record.bodies[i] = m_Resolve(m_Kit.GetActorUserData(actor));
        if (m_Kit.GetShapeCount(actor) > 0)
            record.colliders[i] = m_Resolve(m_Kit.GetShapeUserData(m_Kit.GetShape(actor, 0)));
        // A non-dynamic actor keeps the zero velocity: a body moving at (3, 0, 0) into a wall
        // records (3, 0, 0) as actor 0 and (-3, 0, 0) as actor 1.
        if (m_Kit.IsDynamic(actor))
            velocities[i] = m_Kit.GetLinearVelocity(actor);
    }
    record.normalForce = pair.sumNormalForce;
    record.frictionForce = pair.sumFrictionForce;
    record.relativeVelocity = velocities[0] - velocities[1];
    // A negative point count would become a huge size in the cast, so it reserves nothing.
    record.contacts.reserve(static_cast<std::size_t>(pair.pointCount > 0 ? pair.pointCount : 0));
    for (int p = 0; p < pair.pointCount; ++p)
    {
        const PhysicsContactPoint& point = pair.points[p];
        ContactPointRecord contact;
        for (int i = 0; i < 2; ++i)
            contact.colliders[i] = point.shapes[i] != nullptr ? m_Resolve(m_Kit.GetShapeUserData(point.shapes[i])) : 0;
        contact.point = point.point;
        contact.normal = point.normal;
        record.contacts.push_back(contact);
    }
    m_Records.push_back(std::move(record));
}

CollisionView ViewForSide(const CollisionRecord& record, int side)
{
    CollisionView view;
    // A side other than 1 is treated as side 0.
    const int other = side == 1 ? 0 : 1;
    view.otherBody = record.bodies[other];
    view.otherCollider = record.colliders[other];
    // The result is the other party's velocity minus the receiver's. With a recorded (3, 0, 0),
    // side 0 gets (-3, 0, 0) and side 1 gets (3, 0, 0).
    view.relativeVelocity = side == 1 ? record.relativeVelocity : -record.relativeVelocity;
    view.contacts.reserve(record.contacts.size());
    for (const ContactPointRecord& contact : record.contacts)
    {
        if (side == 1)
            view.contacts.push_back({contact.point, -contact.normal, contact.colliders[1], contact.colliders[0]});
        else
            view.contacts.push_back({contact.point, contact.normal, contact.colliders[0], contact.colliders[1]});
    }
    return view;
}
