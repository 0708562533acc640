/*
 * Creates and destroys joints through a block allocator and holds the steps that the joint kinds
 * share. A definition's type tag selects the concrete class in Create, is kept in m_type, and
 * later tells Destroy how large a block to return, so the two switches must agree on each kind.
 * During a step a joint copies its bodies' solver data through CaptureSolverBody. A text dump
 * prints DumpHead, the joint's own fields, then DumpTail.
 */
#include "Runtime/Physics2D/Solver/Joint/Joint.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"
#include "Runtime/Physics2D/Solver/Joint/JointKinds.h"

#include <new>

namespace
{
// The downcast is unchecked, so def must really be a Definition; the type tag is the only evidence
// of that. The block is exactly sizeof(JointKind), the size Destroy has to hand back.
template <typename JointKind, typename Definition>
p2Joint* p2ConstructJoint(const p2JointDef* def, p2BlockAllocator* allocator)
{
    void* memory = allocator->Allocate(static_cast<int32>(sizeof(JointKind)));
    return new (memory) JointKind(static_cast<const Definition*>(def));
}

int32 p2JointSize(p2JointType type)
{
    switch (type)
    {
    case e_revoluteJoint: return static_cast<int32>(sizeof(p2RevoluteJoint));
    case e_prismaticJoint: return static_cast<int32>(sizeof(p2PrismaticJoint));
    case e_distanceJoint: return static_cast<int32>(sizeof(p2DistanceJoint));
    case e_pulleyJoint: return static_cast<int32>(sizeof(p2PulleyJoint));
    case e_mouseJoint: return static_cast<int32>(sizeof(p2MouseJoint));
    case e_gearJoint: return static_cast<int32>(sizeof(p2GearJoint));
    case e_wheelJoint: return static_cast<int32>(sizeof(p2WheelJoint));
    case e_weldJoint: return static_cast<int32>(sizeof(p2WeldJoint));
    case e_frictionJoint: return static_cast<int32>(sizeof(p2FrictionJoint));
    case e_ropeJoint: return static_cast<int32>(sizeof(p2RopeJoint));
    case e_motorJoint: return static_cast<int32>(sizeof(p2MotorJoint));
    default: return 0;
    }
}
} // namespace

p2Joint* p2Joint::Create(const p2JointDef* def, p2BlockAllocator* allocator)
{
    // A joint needs its two bodies; a gear takes them from its two joints.
    if (def->type == e_gearJoint)
    {
        if (!p2GearJoint::IsValidDef(static_cast<const p2GearJointDef*>(def)))
            return nullptr;
    }
    else if (def->bodyA == nullptr || def->bodyB == nullptr)
    {
        // Both refusals come before any allocation, so a rejected definition leaves no block to
        // free. Callers must expect null.
        return nullptr;
    }
    switch (def->type)
    {
    case e_revoluteJoint: return p2ConstructJoint<p2RevoluteJoint, p2RevoluteJointDef>(def, allocator);
    case e_prismaticJoint: return p2ConstructJoint<p2PrismaticJoint, p2PrismaticJointDef>(def, allocator);
    case e_distanceJoint: return p2ConstructJoint<p2DistanceJoint, p2DistanceJointDef>(def, allocator);
    case e_pulleyJoint: return p2ConstructJoint<p2PulleyJoint, p2PulleyJointDef>(def, allocator);
    case e_mouseJoint: return p2ConstructJoint<p2MouseJoint, p2MouseJointDef>(def, allocator);
    case e_gearJoint: return p2ConstructJoint<p2GearJoint, p2GearJointDef>(def, allocator);
    case e_wheelJoint: return p2ConstructJoint<p2WheelJoint, p2WheelJointDef>(def, allocator);
    case e_weldJoint: return p2ConstructJoint<p2WeldJoint, p2WeldJointDef>(def, allocator);
    case e_frictionJoint: return p2ConstructJoint<p2FrictionJoint, p2FrictionJointDef>(def, allocator);
    case e_ropeJoint: return p2ConstructJoint<p2RopeJoint, p2RopeJointDef>(def, allocator);
    case e_motorJoint: return p2ConstructJoint<p2MotorJoint, p2MotorJointDef>(def, allocator);
    default: return nullptr;
    }
}

void p2Joint::Destroy(p2Joint* joint, p2BlockAllocator* allocator)
{
    // The size is taken first because m_type cannot be read once the destructor has run. The
    // virtual destructor then ends the concrete class before its memory goes back.
    int32 size = p2JointSize(joint->m_type);
    joint->~p2Joint();
    allocator->Free(joint, size);
}

p2Joint::p2Joint(const p2JointDef* def)
    : m_type(def->type), m_bodyA(def->bodyA), m_bodyB(def->bodyB), m_collideConnected(def->collideConnected),
      m_userData(def->userData)
{
}

// The index is the body's slot in the step's position and velocity arrays. The result is a copy,
// so it has to be taken again whenever the island index or the mass data changes.
p2Joint::SolverBody p2Joint::CaptureSolverBody(const p2Body* body)
{
    SolverBody solverBody;
    solverBody.index = body->m_islandIndex;
    solverBody.localCenter = body->m_sweep.localCenter;
    solverBody.invMass = body->m_invMass;
    solverBody.invI = body->m_invI;
    return solverBody;
}

void p2Joint::Dump()
{
    p2Log("// Dump is not supported for this joint type.\n");
}

void p2Joint::DumpHead(const char* definitionName) const
{
    p2Log("  %s jd;\n", definitionName);
    // The island index doubles as the body's number in the dumped text, so bodies must be numbered
    // to match before a joint is dumped.
    p2Log("  jd.bodyA = bodies[%d];\n", m_bodyA->m_islandIndex);
    p2Log("  jd.bodyB = bodies[%d];\n", m_bodyB->m_islandIndex);
    p2Log("  jd.collideConnected = bool(%d);\n", m_collideConnected);
}

void p2Joint::WakeBodies()
{
    m_bodyA->SetAwake(true);
    m_bodyB->SetAwake(true);
}

void p2Joint::DumpTail() const
{
    p2Log("  joints[%d] = m_world->CreateJoint(&jd);\n", m_index);
}

// Treats the constraint as a damped spring: stiffness k is mass * omega^2 and damping d is 2 *
// mass * ratio * omega. With 1 Hz, no damping, mass 1, C 0.5 and dt 0.1, k is about 39.5, gamma
// about 2.53 and bias about 5.
p2SoftConstraint p2ComputeSoftConstraint(float frequencyHz, float dampingRatio, float mass, float C, float dt,
                                         bool invertOnlyPositive)
{
    const float omega = 2.0f * p2_pi * frequencyHz;
    const float d = 2.0f * mass * dampingRatio * omega;
    const float k = mass * omega * omega;
    const float h = dt;
    p2SoftConstraint soft;
    soft.gamma = h * (d + h * k);
    // A zero frequency or mass makes the sum zero, and this test avoids the division. The two
    // variants differ for a negative sum, which only the default one inverts.
    bool invert = invertOnlyPositive ? soft.gamma > 0.0f : soft.gamma != 0.0f;
    soft.gamma = invert ? 1.0f / soft.gamma : 0.0f;
    // Uses the inverted gamma, so a rigid result also has zero bias.
    soft.bias = C * h * k * soft.gamma;
    return soft;
}
