/*
 * Solves a group of contacts by applying impulses, one contact after another, to shared position
 * and velocity arrays. The constructor copies contact and body data into a velocity and a position
 * constraint for each contact, using the bodies' island indices to address the arrays.
 * InitializeVelocityConstraints must come before WarmStart and SolveVelocityConstraints, because
 * it works out the normals, arms and masses they use. The velocity pass may be repeated;
 * StoreImpulses then puts the totals back into the manifolds for the next step. The position pass
 * pushes overlapping bodies apart without changing their velocities.
 */
#include "Runtime/Physics2D/Solver/Contact/ContactSolver.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/Core/StackAllocator.h"

#include <new>

// Geometry is kept in body coordinates so that normal and separation can be worked out afresh
// after each small move. The point count here stays at 2 even if the velocity side falls back to
// one point.
struct p2ContactPositionConstraint
{
    // In body B's frame for circles and face A, in body A's for face B. localPoint belongs to the
    // opposite body.
    p2Vec2 localPoints[p2_maxManifoldPoints];
    p2Vec2 localNormal;
    p2Vec2 localPoint;
    int32 indexA = 0;
    int32 indexB = 0;
    float invMassA = 0.0f, invMassB = 0.0f;
    p2Vec2 localCenterA, localCenterB;
    float invIA = 0.0f, invIB = 0.0f;
    p2Manifold::Type type = p2Manifold::e_circles;
    float radiusA = 0.0f, radiusB = 0.0f;
    int32 pointCount = 0;
};

// Contact normal, point and separation of one manifold point at the current
// solver positions.
struct p2PositionSolverManifold
{
    void Initialize(const p2ContactPositionConstraint* pc, const p2Transform& xfA, const p2Transform& xfB,
                    int32 index);

    p2Vec2 normal;
    p2Vec2 point;
    float separation = 0.0f;
};

// Separation is the gap left after both shape radii are taken off, so overlap makes it negative.
// In the three cases the normal ends up pointing from A to B.
void p2PositionSolverManifold::Initialize(const p2ContactPositionConstraint* pc, const p2Transform& xfA,
                                          const p2Transform& xfB, int32 index)
{
    switch (pc->type)
    {
    case p2Manifold::e_circles:
    {
        // Circles have a single point, so index is not used. With centres 1.5 apart and radii of 1
        // each, the separation is 1.5 - 1 - 1 = -0.5.
        p2Vec2 pointA = p2Mul(xfA, pc->localPoint);
        p2Vec2 pointB = p2Mul(xfB, pc->localPoints[0]);
        normal = pointB - pointA;
        normal.Normalize();
        point = 0.5f * (pointA + pointB);
        separation = p2Dot(pointB - pointA, normal) - pc->radiusA - pc->radiusB;
        break;
    }
    case p2Manifold::e_faceA:
    {
        // The reference plane is on A, and the point of B is measured against it.
        normal = p2Mul(xfA.q, pc->localNormal);
        p2Vec2 planePoint = p2Mul(xfA, pc->localPoint);
        p2Vec2 clipPoint = p2Mul(xfB, pc->localPoints[index]);
        separation = p2Dot(clipPoint - planePoint, normal) - pc->radiusA - pc->radiusB;
        point = clipPoint;
        break;
    }
    case p2Manifold::e_faceB:
    {
        // The roles are reversed: the plane is on B. Separation is measured along B's outward
        // normal and the flip comes afterwards; flipping first would change its sign.
        normal = p2Mul(xfB.q, pc->localNormal);
        p2Vec2 planePoint = p2Mul(xfB, pc->localPoint);
        p2Vec2 clipPoint = p2Mul(xfA, pc->localPoints[index]);
        separation = p2Dot(clipPoint - planePoint, normal) - pc->radiusA - pc->radiusB;
        point = clipPoint;
        // The normal points from A to B.
        normal = -normal;
        break;
    }
    }
}

namespace
{
// The solver moves centres of mass, whereas shapes are placed from the body origin. At angle 0, a
// centre at (1, 0) with local centre (0.5, 0) puts the origin at (0.5, 0).
p2Transform SolverTransform(const p2Vec2& c, float a, const p2Vec2& localCenter)
{
    p2Transform xf;
    xf.q.Set(a);
    xf.p = c - p2Mul(xf.q, localCenter);
    return xf;
}
} // namespace

p2ContactSolver::p2ContactSolver(p2ContactSolverDef* def)
    : m_step(def->step), m_positions(def->positions), m_velocities(def->velocities), m_allocator(def->allocator),
      m_contacts(def->contacts), m_count(def->count)
{
    m_positionConstraints = static_cast<p2ContactPositionConstraint*>(
        m_allocator->Allocate(m_count * static_cast<int32>(sizeof(p2ContactPositionConstraint))));
    m_velocityConstraints = static_cast<p2ContactVelocityConstraint*>(
        m_allocator->Allocate(m_count * static_cast<int32>(sizeof(p2ContactVelocityConstraint))));

    for (int32 i = 0; i < m_count; ++i)
    {
        p2Contact* contact = m_contacts[i];
        const p2Fixture* fixtureA = contact->GetFixtureA();
        const p2Fixture* fixtureB = contact->GetFixtureB();
        const p2Body* bodyA = fixtureA->GetBody();
        const p2Body* bodyB = fixtureB->GetBody();
        const p2Manifold* manifold = contact->GetManifold();
        int32 pointCount = manifold->pointCount;

        // The allocator returns raw memory, so the constructor is run in place before the fields
        // are filled in.
        p2ContactVelocityConstraint* vc = new (m_velocityConstraints + i) p2ContactVelocityConstraint();
        vc->friction = contact->m_friction;
        vc->restitution = contact->m_restitution;
        vc->tangentSpeed = contact->m_tangentSpeed;
        vc->indexA = bodyA->m_islandIndex;
        vc->indexB = bodyB->m_islandIndex;
        vc->invMassA = bodyA->m_invMass;
        vc->invMassB = bodyB->m_invMass;
        vc->invIA = bodyA->m_invI;
        vc->invIB = bodyB->m_invI;
        vc->contactIndex = i;
        vc->pointCount = pointCount;
        vc->K.SetZero();
        vc->normalMass.SetZero();

        p2ContactPositionConstraint* pc = new (m_positionConstraints + i) p2ContactPositionConstraint();
        pc->indexA = bodyA->m_islandIndex;
        pc->indexB = bodyB->m_islandIndex;
        pc->invMassA = bodyA->m_invMass;
        pc->invMassB = bodyB->m_invMass;
        pc->localCenterA = bodyA->m_sweep.localCenter;
        pc->localCenterB = bodyB->m_sweep.localCenter;
        pc->invIA = bodyA->m_invI;
        pc->invIB = bodyB->m_invI;
        pc->localNormal = manifold->localNormal;
        pc->localPoint = manifold->localPoint;
        pc->pointCount = pointCount;
        pc->radiusA = fixtureA->GetShape()->m_radius;
        pc->radiusB = fixtureB->GetShape()->m_radius;
        pc->type = manifold->type;

        for (int32 j = 0; j < pointCount; ++j)
        {
            const p2ManifoldPoint* cp = manifold->points + j;
            p2VelocityConstraintPoint* vcp = vc->points + j;
            if (m_step.warmStarting)
            {
                // An impulse is force times time, so last step's value is scaled to the new step
                // length: with a ratio of 0.5, an impulse of 4 starts as 2.
                vcp->normalImpulse = m_step.dtRatio * cp->normalImpulse;
                vcp->tangentImpulse = m_step.dtRatio * cp->tangentImpulse;
            }
            pc->localPoints[j] = cp->localPoint;
        }
    }
}

p2ContactSolver::~p2ContactSolver()
{
    // Released in the reverse order of allocation, as a stack allocator expects.
    m_allocator->Free(m_velocityConstraints);
    m_allocator->Free(m_positionConstraints);
}

// Fixes normal, arms, masses and bounce target from the state before any impulse is applied. They
// stay the same through the velocity passes, so this has to run before WarmStart changes the
// velocities.
void p2ContactSolver::InitializeVelocityConstraints()
{
    for (int32 i = 0; i < m_count; ++i)
    {
        p2ContactVelocityConstraint* vc = m_velocityConstraints + i;
        const p2ContactPositionConstraint* pc = m_positionConstraints + i;
        const p2Manifold* manifold = m_contacts[vc->contactIndex]->GetManifold();

        float mA = vc->invMassA, mB = vc->invMassB;
        float iA = vc->invIA, iB = vc->invIB;
        p2Vec2 cA = m_positions[vc->indexA].c;
        float aA = m_positions[vc->indexA].a;
        p2Vec2 vA = m_velocities[vc->indexA].v;
        float wA = m_velocities[vc->indexA].w;
        p2Vec2 cB = m_positions[vc->indexB].c;
        float aB = m_positions[vc->indexB].a;
        p2Vec2 vB = m_velocities[vc->indexB].v;
        float wB = m_velocities[vc->indexB].w;

        p2Transform xfA = SolverTransform(cA, aA, pc->localCenterA);
        p2Transform xfB = SolverTransform(cB, aB, pc->localCenterB);
        p2WorldManifold worldManifold;
        worldManifold.Initialize(manifold, xfA, pc->radiusA, xfB, pc->radiusB);
        vc->normal = worldManifold.normal;
        // WarmStart and SolveVelocityConstraints form the tangent by the same expression. They
        // have to agree, or a stored tangent impulse would push the wrong way.
        p2Vec2 tangent = p2Cross(vc->normal, 1.0f);

        int32 pointCount = vc->pointCount;
        for (int32 j = 0; j < pointCount; ++j)
        {
            p2VelocityConstraintPoint* vcp = vc->points + j;
            vcp->rA = worldManifold.points[j] - cA;
            vcp->rB = worldManifold.points[j] - cB;

            float rnA = p2Cross(vcp->rA, vc->normal);
            float rnB = p2Cross(vcp->rB, vc->normal);
            // How much the normal speed changes per unit of impulse. With A immovable, mB = 0.5,
            // iB = 0.5 and rnB = 1 it is 1, so normalMass is 1. If neither body can move it is 0,
            // and the zero mass then makes the impulse zero.
            float kNormal = mA + mB + iA * rnA * rnA + iB * rnB * rnB;
            vcp->normalMass = kNormal > 0.0f ? 1.0f / kNormal : 0.0f;

            float rtA = p2Cross(vcp->rA, tangent);
            float rtB = p2Cross(vcp->rB, tangent);
            float kTangent = mA + mB + iA * rtA * rtA + iB * rtB * rtB;
            vcp->tangentMass = kTangent > 0.0f ? 1.0f / kTangent : 0.0f;

            vcp->velocityBias = 0.0f;
            // Negative while the bodies approach. With restitution 0.5 and a speed of -4, if that
            // is past the threshold, the bias is 2 and the solver aims for a parting speed of 2.
            // Slower hits get no bounce, which lets stacks come to rest.
            float vRel = p2Dot(vc->normal, vB + p2Cross(wB, vcp->rB) - vA - p2Cross(wA, vcp->rA));
            if (vRel < -p2_velocityThreshold)
                vcp->velocityBias = -vc->restitution * vRel;
        }

        // What follows prepares the joint solve of two normal impulses; other counts do not need
        // it.
        if (vc->pointCount != 2)
            continue;

        p2VelocityConstraintPoint* vcp1 = vc->points + 0;
        p2VelocityConstraintPoint* vcp2 = vc->points + 1;
        float rn1A = p2Cross(vcp1->rA, vc->normal);
        float rn1B = p2Cross(vcp1->rB, vc->normal);
        float rn2A = p2Cross(vcp2->rA, vc->normal);
        float rn2B = p2Cross(vcp2->rB, vc->normal);
        float k11 = mA + mB + iA * rn1A * rn1A + iB * rn1B * rn1B;
        float k22 = mA + mB + iA * rn2A * rn2A + iB * rn2B * rn2B;
        // The coupling term: how much an impulse at one point changes the normal speed at the
        // other.
        float k12 = mA + mB + iA * rn1A * rn2A + iB * rn1B * rn2B;

        // Guard against an ill-conditioned (redundant) pair of rows.
        const float maxConditionNumber = 1000.0f;
        // Compares k11 squared with the determinant. For k11 = k22 = 2 and k12 = 1, 4 < 1000 * 3
        // holds and the matrix is inverted; for k12 = 2 the determinant is 0, and the test fails
        // before a division by it.
        if (k11 * k11 < maxConditionNumber * (k11 * k22 - k12 * k12))
        {
            vc->K.ex.Set(k11, k12);
            vc->K.ey.Set(k12, k22);
            vc->normalMass = vc->K.GetInverse();
        }
        else
        {
            // The second point says nearly the same as the first, so the velocity passes go on
            // with one. The position constraint still corrects both.
            vc->pointCount = 1;
        }
    }
}

// Applies the impulses carried over from the last step, so that the passes start near the answer.
// The stored totals already include them, so this may run once per solve, after the constraints
// are initialized.
void p2ContactSolver::WarmStart()
{
    for (int32 i = 0; i < m_count; ++i)
    {
        const p2ContactVelocityConstraint* vc = m_velocityConstraints + i;
        float mA = vc->invMassA, iA = vc->invIA;
        float mB = vc->invMassB, iB = vc->invIB;
        p2Vec2 vA = m_velocities[vc->indexA].v;
        float wA = m_velocities[vc->indexA].w;
        p2Vec2 vB = m_velocities[vc->indexB].v;
        float wB = m_velocities[vc->indexB].w;
        p2Vec2 normal = vc->normal;
        p2Vec2 tangent = p2Cross(normal, 1.0f);

        for (int32 j = 0; j < vc->pointCount; ++j)
        {
            const p2VelocityConstraintPoint* vcp = vc->points + j;
            p2Vec2 P = vcp->normalImpulse * normal + vcp->tangentImpulse * tangent;
            // A gets the opposite of what B gets, which keeps the total momentum unchanged.
            wA -= iA * p2Cross(vcp->rA, P);
            vA -= mA * P;
            wB += iB * p2Cross(vcp->rB, P);
            vB += mB * P;
        }

        m_velocities[vc->indexA].v = vA;
        m_velocities[vc->indexA].w = wA;
        m_velocities[vc->indexB].v = vB;
        m_velocities[vc->indexB].w = wB;
    }
}

// Finds both normal impulses together, because solving one point alone disturbs the other. With x
// the total impulses and vn = K * x + b the remaining normal speeds, it wants x and vn
// non-negative and, at each point, at least one of the two zero. The caller's velocities are
// updated through the pointers.
void p2ContactSolver::SolveTwoPointNormal(p2ContactVelocityConstraint* vc, p2Vec2* vA, float* wA, p2Vec2* vB,
                                          float* wB)
{
    float mA = vc->invMassA, iA = vc->invIA;
    float mB = vc->invMassB, iB = vc->invIB;
    p2Vec2 normal = vc->normal;
    p2VelocityConstraintPoint* cp1 = vc->points + 0;
    p2VelocityConstraintPoint* cp2 = vc->points + 1;

    p2Vec2 a(cp1->normalImpulse, cp2->normalImpulse);
    p2Vec2 dv1 = *vB + p2Cross(*wB, cp1->rB) - *vA - p2Cross(*wA, cp1->rA);
    p2Vec2 dv2 = *vB + p2Cross(*wB, cp2->rB) - *vA - p2Cross(*wA, cp2->rA);
    float vn1 = p2Dot(dv1, normal);
    float vn2 = p2Dot(dv2, normal);
    p2Vec2 b(vn1 - cp1->velocityBias, vn2 - cp2->velocityBias);
    // Takes out the effect of the impulses already applied, so that x is a total and not an
    // increment. With K rows (2, 1) and (1, 2), a = (1, 1) and speeds already on target, b becomes
    // (-3, -3), x comes out as (1, 1) and nothing changes.
    b -= p2Mul(vc->K, a);

    // Find the first complementarity case that holds: both points active,
    // only the first, only the second, neither.
    p2Vec2 x;
    bool found = false;
    x = -p2Mul(vc->normalMass, b);
    if (x.x >= 0.0f && x.y >= 0.0f)
        found = true;
    if (!found)
    {
        // Only the first point pushes, and the second must then not approach. With the same K and
        // b = (-2, 3), the joint solution has a negative second impulse; here x is (1, 0) and vn2
        // = 1 * 1 + 3 = 4, so this case holds.
        x.Set(-cp1->normalMass * b.x, 0.0f);
        vn2 = vc->K.ex.y * x.x + b.y;
        found = x.x >= 0.0f && vn2 >= 0.0f;
    }
    if (!found)
    {
        // The mirrored case: the second point pushes alone and the first must not approach.
        x.Set(0.0f, -cp2->normalMass * b.y);
        vn1 = vc->K.ey.x * x.y + b.x;
        found = x.y >= 0.0f && vn1 >= 0.0f;
    }
    if (!found)
    {
        // No push is needed if both points already move at or above their target speeds.
        x.Set(0.0f, 0.0f);
        found = b.x >= 0.0f && b.y >= 0.0f;
    }
    // If no case holds, velocities and totals stay as they were for this pass.
    if (!found)
        return;

    // The old totals are already in the velocities, so only the difference is applied.
    p2Vec2 d = x - a;
    p2Vec2 P1 = d.x * normal;
    p2Vec2 P2 = d.y * normal;
    *vA -= mA * (P1 + P2);
    *wA -= iA * (p2Cross(cp1->rA, P1) + p2Cross(cp2->rA, P2));
    *vB += mB * (P1 + P2);
    *wB += iB * (p2Cross(cp1->rB, P1) + p2Cross(cp2->rB, P2));
    cp1->normalImpulse = x.x;
    cp2->normalImpulse = x.y;
}

// One pass over the contacts. Each works on the velocities left by those before it and so disturbs
// them a little, which is why repeated passes bring the group closer to a common solution.
void p2ContactSolver::SolveVelocityConstraints()
{
    for (int32 i = 0; i < m_count; ++i)
    {
        p2ContactVelocityConstraint* vc = m_velocityConstraints + i;
        float mA = vc->invMassA, iA = vc->invIA;
        float mB = vc->invMassB, iB = vc->invIB;
        p2Vec2 vA = m_velocities[vc->indexA].v;
        float wA = m_velocities[vc->indexA].w;
        p2Vec2 vB = m_velocities[vc->indexB].v;
        float wB = m_velocities[vc->indexB].w;
        p2Vec2 normal = vc->normal;
        p2Vec2 tangent = p2Cross(normal, 1.0f);
        float friction = vc->friction;

        // Friction first: its bound depends on the normal impulse, and the
        // non-penetration rows matter more.
        for (int32 j = 0; j < vc->pointCount; ++j)
        {
            p2VelocityConstraintPoint* vcp = vc->points + j;
            p2Vec2 dv = vB + p2Cross(wB, vcp->rB) - vA - p2Cross(wA, vcp->rA);
            // Friction drives the sliding speed towards tangentSpeed rather than towards zero, so
            // a surface can act as a conveyor belt.
            float vt = p2Dot(dv, tangent) - vc->tangentSpeed;
            float lambda = vcp->tangentMass * (-vt);
            float maxFriction = friction * vcp->normalImpulse;
            // The running total is clamped, not the increment. With friction 0.5 and a normal
            // impulse of 4 the limit is 2: a total of 1.5 plus a lambda of 1 stops at 2, and only
            // 0.5 is applied.
            float newImpulse = p2Clamp(vcp->tangentImpulse + lambda, -maxFriction, maxFriction);
            lambda = newImpulse - vcp->tangentImpulse;
            vcp->tangentImpulse = newImpulse;

            p2Vec2 P = lambda * tangent;
            vA -= mA * P;
            wA -= iA * p2Cross(vcp->rA, P);
            vB += mB * P;
            wB += iB * p2Cross(vcp->rB, P);
        }

        if (vc->pointCount == 1)
        {
            p2VelocityConstraintPoint* vcp = vc->points + 0;
            p2Vec2 dv = vB + p2Cross(wB, vcp->rB) - vA - p2Cross(wA, vcp->rA);
            float vn = p2Dot(dv, normal);
            float lambda = -vcp->normalMass * (vn - vcp->velocityBias);
            // Contacts push but do not pull, so the total may not go below 0. A single increment
            // may still be negative and take back an earlier excess: a total of 3 with lambda -5
            // becomes 0, and -3 is applied.
            float newImpulse = p2Max(vcp->normalImpulse + lambda, 0.0f);
            lambda = newImpulse - vcp->normalImpulse;
            vcp->normalImpulse = newImpulse;

            p2Vec2 P = lambda * normal;
            vA -= mA * P;
            wA -= iA * p2Cross(vcp->rA, P);
            vB += mB * P;
            wB += iB * p2Cross(vcp->rB, P);
        }
        else if (vc->pointCount == 2)
        {
            SolveTwoPointNormal(vc, &vA, &wA, &vB, &wB);
        }

        m_velocities[vc->indexA].v = vA;
        m_velocities[vc->indexA].w = wA;
        m_velocities[vc->indexB].v = vB;
        m_velocities[vc->indexB].w = wB;
    }
}

// Run after the last velocity pass. The contact's next Update moves these values to the new points
// with the same keys, and the next solver's constructor reads them as its starting impulses.
void p2ContactSolver::StoreImpulses()
{
    for (int32 i = 0; i < m_count; ++i)
    {
        const p2ContactVelocityConstraint* vc = m_velocityConstraints + i;
        p2Manifold* manifold = m_contacts[vc->contactIndex]->GetManifold();
        for (int32 j = 0; j < vc->pointCount; ++j)
        {
            manifold->points[j].normalImpulse = vc->points[j].normalImpulse;
            manifold->points[j].tangentImpulse = vc->points[j].tangentImpulse;
        }
    }
}

// One pass that moves centres and angles directly to reduce overlap, using the same effective mass
// formula as the normal impulses. Returns true if the deepest overlap it met was within tolerance,
// so a caller can stop repeating it.
bool p2ContactSolver::CorrectPositions(int32 toiIndexA, int32 toiIndexB, bool toi)
{
    // Starting from 0 means that gaps do not count, and an empty group reports success.
    float minSeparation = 0.0f;
    for (int32 i = 0; i < m_count; ++i)
    {
        const p2ContactPositionConstraint* pc = m_positionConstraints + i;
        int32 indexA = pc->indexA;
        int32 indexB = pc->indexB;
        float mA = pc->invMassA, iA = pc->invIA;
        float mB = pc->invMassB, iB = pc->invIB;
        if (toi)
        {
            // During a time-of-impact solve only the two named bodies may move. The others get
            // zero inverse mass and act as fixed obstacles.
            if (indexA != toiIndexA && indexA != toiIndexB)
            {
                mA = 0.0f;
                iA = 0.0f;
            }
            if (indexB != toiIndexA && indexB != toiIndexB)
            {
                mB = 0.0f;
                iB = 0.0f;
            }
        }
        float baumgarte = toi ? p2_toiBaumgarte : p2_baumgarte;

        p2Vec2 cA = m_positions[indexA].c;
        float aA = m_positions[indexA].a;
        p2Vec2 cB = m_positions[indexB].c;
        float aB = m_positions[indexB].a;

        for (int32 j = 0; j < pc->pointCount; ++j)
        {
            // Rebuilt for each point, because correcting the previous one has already moved the
            // bodies.
            p2Transform xfA = SolverTransform(cA, aA, pc->localCenterA);
            p2Transform xfB = SolverTransform(cB, aB, pc->localCenterB);
            p2PositionSolverManifold psm;
            psm.Initialize(pc, xfA, xfB, j);
            p2Vec2 normal = psm.normal;
            p2Vec2 rA = psm.point - cA;
            p2Vec2 rB = psm.point - cB;
            // Recorded before this point is corrected, so the result describes the overlap found
            // and not what is left after the pass.
            minSeparation = p2Min(minSeparation, psm.separation);

            // Leave a slop of overlap so contacts persist from step to step.
            float C = p2Clamp(baumgarte * (psm.separation + p2_linearSlop), -p2_maxLinearCorrection, 0.0f);
            float rnA = p2Cross(rA, normal);
            float rnB = p2Cross(rB, normal);
            float K = mA + mB + iA * rnA * rnA + iB * rnB * rnB;
            // C is zero or negative, so the push can only part the bodies. With K = 2 and C =
            // -0.02 the impulse is 0.01, and bodies with inverse mass 1 and no turning move 0.01
            // each, 0.02 together.
            float impulse = K > 0.0f ? -C / K : 0.0f;
            p2Vec2 P = impulse * normal;

            cA -= mA * P;
            aA -= iA * p2Cross(rA, P);
            cB += mB * P;
            aB += iB * p2Cross(rB, P);
        }

        m_positions[indexA].c = cA;
        m_positions[indexA].a = aA;
        m_positions[indexB].c = cB;
        m_positions[indexB].a = aB;
    }
    // Looser than the overlap of one slop at which the push stops, so that passes can end early.
    // With a slop of 0.01 the limits are -0.03 in a normal solve and -0.015 at an impact.
    float tolerance = toi ? -1.5f * p2_linearSlop : -3.0f * p2_linearSlop;
    return minSeparation >= tolerance;
}

bool p2ContactSolver::SolvePositionConstraints()
{
    // The indices matter only in a time-of-impact solve, so -1 merely fills their places.
    return CorrectPositions(-1, -1, false);
}

bool p2ContactSolver::SolveTOIPositionConstraints(int32 toiIndexA, int32 toiIndexB)
{
    // The indices are places in the solver's position array, to be compared with the bodies'
    // island indices.
    return CorrectPositions(toiIndexA, toiIndexB, true);
}
