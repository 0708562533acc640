/*
 * Advances a group of connected bodies by one step: copies their state into flat arrays, lets the
 * contact and joint solvers work on those arrays, then writes the result back to the bodies. The
 * owner fills the island through Add and then calls Solve for a full step or SolveTOI for a
 * sub-step around an impact. Position i, velocity i and body i belong together, and that shared
 * index is what ties the solvers to the bodies. Both paths end through TakeBack and Report, so the
 * bodies hold their final state before the listener hears of the impulses. Memory comes from a
 * stack allocator, which makes the order of release part of the contract.
 */
#include "Runtime/Physics2D/Solver/World/Island.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/Contact/ContactSolver.h"
#include "Runtime/Physics2D/Solver/Core/SolverTimer.h"
#include "Runtime/Physics2D/Solver/Core/StackAllocator.h"
#include "Runtime/Physics2D/Solver/Joint/Joint.h"
#include "Runtime/Physics2D/Solver/World/WorldCallbacks.h"

#include <initializer_list>

// Takes all working arrays from the stack allocator at once. The capacities are fixed from here
// on, so they have to cover everything that will be passed to Add.
p2Island::p2Island(int32 bodyCapacity, int32 contactCapacity, int32 jointCapacity, p2StackAllocator* allocator,
                   p2ContactListener* listener)
    : m_allocator(allocator), m_listener(listener), m_bodyCapacity(bodyCapacity),
      m_contactCapacity(contactCapacity), m_jointCapacity(jointCapacity)
{
    m_bodies = static_cast<p2Body**>(allocator->Allocate(bodyCapacity * static_cast<int32>(sizeof(p2Body*))));
    m_contacts =
        static_cast<p2Contact**>(allocator->Allocate(contactCapacity * static_cast<int32>(sizeof(p2Contact*))));
    m_joints = static_cast<p2Joint**>(allocator->Allocate(jointCapacity * static_cast<int32>(sizeof(p2Joint*))));
    m_velocities =
        static_cast<p2Velocity*>(allocator->Allocate(bodyCapacity * static_cast<int32>(sizeof(p2Velocity))));
    m_positions =
        static_cast<p2Position*>(allocator->Allocate(bodyCapacity * static_cast<int32>(sizeof(p2Position))));
}

// Frees in the exact reverse of the constructor's order, which the stack allocator needs. A new
// array has to be added at the end there and at the front here.
p2Island::~p2Island()
{
    m_allocator->Free(m_positions);
    m_allocator->Free(m_velocities);
    m_allocator->Free(m_joints);
    m_allocator->Free(m_contacts);
    m_allocator->Free(m_bodies);
}

// m_islandIndex is the body's slot in m_bodies, m_positions and m_velocities alike. It holds for
// this island only and is overwritten when the body is added to another.
void p2Island::Add(p2Body* body)
{
    body->m_islandIndex = m_bodyCount;
    m_bodies[m_bodyCount++] = body;
}

void p2Island::Add(p2Joint* joint)
{
    joint->m_index = m_jointCount;
    m_joints[m_jointCount++] = joint;
}

namespace
{
// Moves a pose on by its velocity over h, the velocity capped to the largest translation and
// rotation of a step.
void IntegratePose(float h, p2Position& position, p2Velocity& velocity)
{
    // Compares squares, so the root is taken only when the cap applies. A move four times too long
    // scales the velocity by 1/4: the direction stays and the step covers exactly the maximum. A
    // NaN fails the comparison and passes through into the pose.
    p2Vec2 translation = h * velocity.v;
    if (p2Dot(translation, translation) > p2_maxTranslationSquared)
        velocity.v *= p2_maxTranslation / translation.Length();
    // The sign is dropped only in the divisor, so a capped body keeps its sense of rotation.
    float rotation = h * velocity.w;
    if (rotation * rotation > p2_maxRotationSquared)
        velocity.w *= p2_maxRotation / p2Abs(rotation);
    // Uses the velocity after capping, so the pose and the stored velocity agree.
    position.c += h * velocity.v;
    position.a += h * velocity.w;
}
} // namespace

void p2Island::IntegratePositions(float h)
{
    for (int32 i = 0; i < m_bodyCount; ++i)
        IntegratePose(h, m_positions[i], m_velocities[i]);
}

// Writes slot index back to its body. For bodies that are not dynamic it relies on m_sweep.c,
// m_sweep.a and the body's velocities still holding their values from before the solve, so nothing
// may write those earlier.
void p2Island::TakeBack(int32 index, float h)
{
    p2Body* body = m_bodies[index];
    if (body->m_type != p2_dynamicBody)
    {
        // The solver moves a body of infinite mass only by 0 x impulse, which is 0 until a
        // neighbour's motion leaves the numbers; then it is NaN, and a static body would keep it
        // for good and hand it to everything that touches it later. Such a body moves by its own
        // velocity from where the solve found it, as the solver would have moved it.
        m_positions[index].c = body->m_sweep.c;
        m_positions[index].a = body->m_sweep.a;
        m_velocities[index].v = body->m_linearVelocity;
        m_velocities[index].w = body->m_angularVelocity;
        IntegratePose(h, m_positions[index], m_velocities[index]);
    }
    body->m_sweep.c = m_positions[index].c;
    body->m_sweep.a = m_positions[index].a;
    body->m_linearVelocity = m_velocities[index].v;
    body->m_angularVelocity = m_velocities[index].w;
    // Comes last because the transform is derived from the sweep set just above.
    body->SynchronizeTransform();
}

// Runs one full step in a fixed order: velocities from forces, velocity constraints, positions,
// position constraints, write-back, events, sleep. The profile fields are assigned, not added to,
// so a caller with several islands has to sum them itself.
void p2Island::Solve(p2Profile* profile, const p2TimeStep& step, const p2Vec2& gravity, bool allowSleep)
{
    p2Timer timer;
    float h = step.dt;

    for (int32 i = 0; i < m_bodyCount; ++i)
    {
        p2Body* b = m_bodies[i];
        p2Vec2 c = b->m_sweep.c;
        float a = b->m_sweep.a;
        p2Vec2 v = b->m_linearVelocity;
        float w = b->m_angularVelocity;
        // Keeps the pose from the start of the step, so that c0 to c spans the motion of this step
        // for continuous collision.
        b->m_sweep.c0 = b->m_sweep.c;
        b->m_sweep.a0 = b->m_sweep.a;

        // Static and kinematic bodies take no gravity, force or damping; they enter the solver
        // with the velocity they were given.
        if (b->m_type == p2_dynamicBody)
        {
            // The new velocity is used for the position later in the same step, which is steadier
            // than moving by the old one.
            v += h * (b->m_gravityScale * gravity + b->m_invMass * b->m_force);
            w += h * b->m_invI * b->m_torque;
            // Implicit damping: stable for any damping coefficient.
            v *= 1.0f / (1.0f + h * b->m_linearDamping);
            // With h = 1/60 a damping of 60 gives a factor of 1/2 and one of 600 gives 1/11. The
            // factor 1 - h * damping would be -9 in the second case and would reverse the motion.
            w *= 1.0f / (1.0f + h * b->m_angularDamping);
        }

        m_positions[i].c = c;
        m_positions[i].a = a;
        m_velocities[i].v = v;
        m_velocities[i].w = w;
    }

    // Restarted so that the force integration above is not counted as solver set-up.
    timer.Reset();
    // Joints and contacts get pointers to the same arrays, so each sees at once what the other
    // changed.
    p2SolverData solverData;
    solverData.step = step;
    solverData.positions = m_positions;
    solverData.velocities = m_velocities;

    p2ContactSolverDef contactSolverDef;
    contactSolverDef.step = step;
    contactSolverDef.contacts = m_contacts;
    contactSolverDef.count = m_contactCount;
    contactSolverDef.positions = m_positions;
    contactSolverDef.velocities = m_velocities;
    contactSolverDef.allocator = m_allocator;

    // Works from the same stack allocator as the island. As a local it is gone before the island's
    // own arrays are freed, which keeps the releases in reverse order.
    p2ContactSolver contactSolver(&contactSolverDef);
    contactSolver.InitializeVelocityConstraints();
    // Warm starting begins from the impulses of the previous step, so fewer iterations are needed.
    // It has to follow the set-up of the constraints it applies them to.
    if (step.warmStarting)
        contactSolver.WarmStart();
    for (int32 i = 0; i < m_jointCount; ++i)
        m_joints[i]->InitVelocityConstraints(solverData);
    profile->solveInit = timer.GetMilliseconds();

    timer.Reset();
    // Contacts come after the joints in each pass, so where the two disagree the pass ends with
    // the contacts satisfied last.
    for (int32 iteration = 0; iteration < step.velocityIterations; ++iteration)
    {
        for (int32 j = 0; j < m_jointCount; ++j)
            m_joints[j]->SolveVelocityConstraints(solverData);
        contactSolver.SolveVelocityConstraints();
    }
    // Saves the accumulated impulses in the contacts, where the next step's warm start finds them.
    contactSolver.StoreImpulses();
    profile->solveVelocity = timer.GetMilliseconds();

    // Moves the bodies only now that the velocities satisfy the constraints; moving them earlier
    // would drive them into each other.
    IntegratePositions(h);

    timer.Reset();
    bool positionSolved = false;
    for (int32 iteration = 0; iteration < step.positionIterations; ++iteration)
    {
        bool contactsOkay = contactSolver.SolvePositionConstraints();
        bool jointsOkay = true;
        for (int32 j = 0; j < m_jointCount; ++j)
        {
            // Called before the && on the next line, so a joint that is not yet solved does not
            // cause the remaining joints to be skipped.
            bool jointOkay = m_joints[j]->SolvePositionConstraints(solverData);
            jointsOkay = jointsOkay && jointOkay;
        }
        if (contactsOkay && jointsOkay)
        {
            // Stays false when the iterations run out, or when there are none, and then the island
            // may not fall asleep in this step.
            positionSolved = true;
            break;
        }
    }

    for (int32 i = 0; i < m_bodyCount; ++i)
        TakeBack(i, h);
    profile->solvePosition = timer.GetMilliseconds();

    // After the write-back, so a listener reads the final poses, and before the sleep update,
    // which may change the bodies again.
    Report(contactSolver);

    if (allowSleep)
        UpdateSleep(h, positionSolved);
}

// Puts the island to sleep as a whole. The body that has been still for the shortest time decides:
// with times of 0.6 and 0.2 the island counts as still for 0.2. Reads the velocities from the
// bodies, so it has to follow TakeBack.
void p2Island::UpdateSleep(float h, bool positionSolved)
{
    float minSleepTime = p2_maxFloat;
    const float linTolSqr = p2_linearSleepTolerance * p2_linearSleepTolerance;
    const float angTolSqr = p2_angularSleepTolerance * p2_angularSleepTolerance;

    for (int32 i = 0; i < m_bodyCount; ++i)
    {
        p2Body* b = m_bodies[i];
        // Static bodies do not move and keep no sleep time, so they have no say.
        if (b->m_type == p2_staticBody)
            continue;
        if ((b->m_flags & p2Body::e_autoSleepFlag) == 0 || b->m_angularVelocity * b->m_angularVelocity > angTolSqr ||
            p2Dot(b->m_linearVelocity, b->m_linearVelocity) > linTolSqr)
        {
            // One moving body, or one that may not sleep, sets the minimum to zero and so keeps
            // the whole island awake.
            b->m_sleepTime = 0.0f;
            minSleepTime = 0.0f;
        }
        else
        {
            b->m_sleepTime += h;
            minSleepTime = p2Min(minSleepTime, b->m_sleepTime);
        }
    }

    // Without the second condition, bodies that are slow but still overlap could be frozen before
    // they are pushed apart.
    if (minSleepTime >= p2_timeToSleep && positionSolved)
    {
        for (int32 i = 0; i < m_bodyCount; ++i)
            m_bodies[i]->SetAwake(false);
    }
}

// Solves the sub-step after an impact. The indices name the slots of the two bodies that met.
// Gravity, forces, damping and joints are left out, since Solve applied them for the full step.
void p2Island::SolveTOI(const p2TimeStep& subStep, int32 toiIndexA, int32 toiIndexB)
{
    for (int32 i = 0; i < m_bodyCount; ++i)
    {
        p2Body* b = m_bodies[i];
        m_positions[i].c = b->m_sweep.c;
        m_positions[i].a = b->m_sweep.a;
        m_velocities[i].v = b->m_linearVelocity;
        m_velocities[i].w = b->m_angularVelocity;
    }

    p2ContactSolverDef contactSolverDef;
    contactSolverDef.contacts = m_contacts;
    contactSolverDef.count = m_contactCount;
    contactSolverDef.allocator = m_allocator;
    contactSolverDef.step = subStep;
    contactSolverDef.positions = m_positions;
    contactSolverDef.velocities = m_velocities;
    p2ContactSolver contactSolver(&contactSolverDef);

    for (int32 i = 0; i < subStep.positionIterations; ++i)
    {
        // Stops as soon as the overlap is small enough; otherwise the iteration limit ends the
        // correction.
        if (contactSolver.SolveTOIPositionConstraints(toiIndexA, toiIndexB))
            break;
    }

    // The corrected positions are the new start of the sweep (of the bodies the correction moves).
    for (int32 index : {toiIndexA, toiIndexB})
    {
        if (m_bodies[index]->m_type != p2_dynamicBody)
            continue;
        // Without this the next search would start from the pose before the correction and could
        // find the same impact again. TakeBack sets the end of the sweep later.
        m_bodies[index]->m_sweep.c0 = m_positions[index].c;
        m_bodies[index]->m_sweep.a0 = m_positions[index].a;
    }

    // Set up only after the position correction, so the constraints are built from the corrected
    // poses. There is no warm start, and the impulses are not stored, so those of the sub-step do
    // not carry over.
    contactSolver.InitializeVelocityConstraints();
    for (int32 i = 0; i < subStep.velocityIterations; ++i)
        contactSolver.SolveVelocityConstraints();

    // Covers just the time that subStep.dt holds, at the velocities solved above.
    IntegratePositions(subStep.dt);
    for (int32 i = 0; i < m_bodyCount; ++i)
        TakeBack(i, subStep.dt);

    Report(contactSolver);
}

// Passes the solved impulses to the listener, one PostSolve for each contact of the island. It
// reads the solver's constraints, so the solver must still be alive.
void p2Island::Report(const p2ContactSolver& solver)
{
    if (m_listener == nullptr)
        return;
    for (int32 i = 0; i < m_contactCount; ++i)
    {
        // The constraints were built from m_contacts in order, so the same index finds the contact
        // and its impulses.
        const p2ContactVelocityConstraint* vc = solver.m_velocityConstraints + i;
        p2ContactImpulse impulse;
        // Only the first count entries are filled in, so a listener must not read beyond them.
        impulse.count = vc->pointCount;
        for (int32 j = 0; j < vc->pointCount; ++j)
        {
            impulse.normalImpulses[j] = vc->points[j].normalImpulse;
            impulse.tangentImpulses[j] = vc->points[j].tangentImpulse;
        }
        // The impulse is a local, valid during this call only; a listener that wants to keep it
        // has to copy it.
        m_listener->PostSolve(m_contacts[i], &impulse);
    }
}
