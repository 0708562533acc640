/*
 * Advances two swept convex proxies through a step until their cores come within a target
 * distance, or shows that they stay apart. Each outer round measures the distance at t1, turns the
 * closest features left in the simplex cache into a separating axis, and pulls t2 back from tMax
 * to a time where the separation along that axis meets the target. That time becomes the next t1,
 * and the distance is measured again, since another feature may be closer there. The distance
 * query must precede the axis set-up, which reads its cache. Counters and timings accumulate in
 * the globals.
 */
#include "Runtime/Physics2D/Solver/Geometry/TimeOfImpact.h"

#include "Runtime/Physics2D/Solver/Core/SolverTimer.h"

// p2_toiIters counts outer rounds that reached the axis search; a query that ends directly on its
// distance result adds none for that round.
int32 p2_toiCalls = 0;
int32 p2_toiIters = 0;
int32 p2_toiMaxIters = 0;
int32 p2_toiRootIters = 0;
int32 p2_toiMaxRootIters = 0;
float p2_toiTime = 0.0f;
float p2_toiMaxTime = 0.0f;

namespace
{
constexpr int32 kToiMaxIterations = 20;
constexpr int32 kToiMaxRootIterations = 50;

// The separating axis found at t1, followed along both sweeps: a point pair,
// or a face of one proxy against the deepest vertex of the other.
struct p2SeparationFunction
{
    enum Type
    {
        e_points = 0,
        e_faceA = 1,
        e_faceB = 2
    };

    // Needs a cache from a query at t1 that found a positive distance: one or two simplex points,
    // and in the point case an axis that can be normalized.
    void Initialize(const p2SimplexCache* cache, const p2DistanceProxy* proxyA, const p2Sweep& sweepA,
                    const p2DistanceProxy* proxyB, const p2Sweep& sweepB, float t1)
    {
        m_proxyA = proxyA;
        m_proxyB = proxyB;
        m_sweepA = sweepA;
        m_sweepB = sweepB;

        p2Transform xfA, xfB;
        m_sweepA.GetTransform(&xfA, t1);
        m_sweepB.GetTransform(&xfB, t1);

        if (cache->count == 1)
        {
            m_type = e_points;
            p2Vec2 pointA = p2Mul(xfA, m_proxyA->GetVertex(cache->indexA[0]));
            p2Vec2 pointB = p2Mul(xfB, m_proxyB->GetVertex(cache->indexB[0]));
            // The axis from A to B is kept in world space here and does not turn with either body.
            m_axis = pointB - pointA;
            m_axis.Normalize();
            m_localPoint.SetZero();
            return;
        }

        // The same vertex of A twice means the closest feature is an edge of B.
        if (cache->indexA[0] == cache->indexA[1])
        {
            // Two points on B, one on A.
            m_type = e_faceB;
            p2Vec2 localPointB1 = proxyB->GetVertex(cache->indexB[0]);
            p2Vec2 localPointB2 = proxyB->GetVertex(cache->indexB[1]);

            // The face normal is stored in B's frame, so it turns with B when evaluated at other
            // times.
            m_axis = p2Cross(localPointB2 - localPointB1, 1.0f);
            m_axis.Normalize();
            p2Vec2 normal = p2Mul(xfB.q, m_axis);

            m_localPoint = 0.5f * (localPointB1 + localPointB2);
            p2Vec2 pointB = p2Mul(xfB, m_localPoint);
            p2Vec2 pointA = p2Mul(xfA, proxyA->GetVertex(cache->indexA[0]));

            // The perpendicular may point either way, depending on vertex order. Flipping it
            // toward A makes a positive separation mean apart.
            if (p2Dot(pointA - pointB, normal) < 0.0f)
                m_axis = -m_axis;
            return;
        }

        // Two points on A, one or two on B.
        m_type = e_faceA;
        p2Vec2 localPointA1 = m_proxyA->GetVertex(cache->indexA[0]);
        p2Vec2 localPointA2 = m_proxyA->GetVertex(cache->indexA[1]);

        m_axis = p2Cross(localPointA2 - localPointA1, 1.0f);
        m_axis.Normalize();
        p2Vec2 normal = p2Mul(xfA.q, m_axis);

        m_localPoint = 0.5f * (localPointA1 + localPointA2);
        p2Vec2 pointA = p2Mul(xfA, m_localPoint);
        p2Vec2 pointB = p2Mul(xfB, m_proxyB->GetVertex(cache->indexB[0]));

        if (p2Dot(pointB - pointA, normal) < 0.0f)
            m_axis = -m_axis;
    }

    // Finds the deepest vertices along the axis at time t and returns their separation, negative
    // on overlap. The indices go on to Evaluate, which follows the same vertices at other times;
    // -1 marks the side represented by the face.
    float FindMinSeparation(int32* indexA, int32* indexB, float t) const
    {
        p2Transform xfA, xfB;
        m_sweepA.GetTransform(&xfA, t);
        m_sweepB.GetTransform(&xfB, t);

        switch (m_type)
        {
        case e_points:
        {
            *indexA = m_proxyA->GetSupport(p2MulT(xfA.q, m_axis));
            *indexB = m_proxyB->GetSupport(p2MulT(xfB.q, -m_axis));
            p2Vec2 pointA = p2Mul(xfA, m_proxyA->GetVertex(*indexA));
            p2Vec2 pointB = p2Mul(xfB, m_proxyB->GetVertex(*indexB));
            return p2Dot(pointB - pointA, m_axis);
        }
        case e_faceA:
        {
            p2Vec2 normal = p2Mul(xfA.q, m_axis);
            p2Vec2 pointA = p2Mul(xfA, m_localPoint);
            *indexA = -1;
            *indexB = m_proxyB->GetSupport(p2MulT(xfB.q, -normal));
            p2Vec2 pointB = p2Mul(xfB, m_proxyB->GetVertex(*indexB));
            return p2Dot(pointB - pointA, normal);
        }
        case e_faceB:
        {
            p2Vec2 normal = p2Mul(xfB.q, m_axis);
            p2Vec2 pointB = p2Mul(xfB, m_localPoint);
            *indexB = -1;
            *indexA = m_proxyA->GetSupport(p2MulT(xfA.q, -normal));
            p2Vec2 pointA = p2Mul(xfA, m_proxyA->GetVertex(*indexA));
            return p2Dot(pointA - pointB, normal);
        }
        }
        *indexA = -1;
        *indexB = -1;
        return 0.0f;
    }

    // Separation at t of a fixed vertex pair, without a new support search. Keeping the pair fixed
    // gives the root finder one continuous function of time.
    float Evaluate(int32 indexA, int32 indexB, float t) const
    {
        p2Transform xfA, xfB;
        m_sweepA.GetTransform(&xfA, t);
        m_sweepB.GetTransform(&xfB, t);

        switch (m_type)
        {
        case e_points:
        {
            p2Vec2 pointA = p2Mul(xfA, m_proxyA->GetVertex(indexA));
            p2Vec2 pointB = p2Mul(xfB, m_proxyB->GetVertex(indexB));
            return p2Dot(pointB - pointA, m_axis);
        }
        case e_faceA:
        {
            p2Vec2 normal = p2Mul(xfA.q, m_axis);
            p2Vec2 pointA = p2Mul(xfA, m_localPoint);
            p2Vec2 pointB = p2Mul(xfB, m_proxyB->GetVertex(indexB));
            return p2Dot(pointB - pointA, normal);
        }
        case e_faceB:
        {
            p2Vec2 normal = p2Mul(xfB.q, m_axis);
            p2Vec2 pointB = p2Mul(xfB, m_localPoint);
            p2Vec2 pointA = p2Mul(xfA, m_proxyA->GetVertex(indexA));
            return p2Dot(pointA - pointB, normal);
        }
        }
        return 0.0f;
    }

    // The proxies are only referenced and must outlive this object; the sweeps are copies.
    const p2DistanceProxy* m_proxyA = nullptr;
    const p2DistanceProxy* m_proxyB = nullptr;
    p2Sweep m_sweepA, m_sweepB;
    Type m_type = e_points;
    // Midpoint of the face in the frame of the proxy that owns it; zero and not read for e_points.
    p2Vec2 m_localPoint;
    // Unit axis: world space for e_points, the owner's local frame for the face types.
    p2Vec2 m_axis;
};

// Narrows [a1, a2] around the time where the separation reaches target,
// alternating bisection (guaranteed progress) with secant steps. Returns the
// found time, or the original end a2 when the iterations run out.
float FindSeparationRoot(const p2SeparationFunction& fcn, int32 indexA, int32 indexB, float a1, float s1,
                         float a2, float s2, float target, float tolerance)
{
    // The caller passes s1 above target and s2 below it. Each update keeps that bracket, so s2 -
    // s1 in the secant step is never zero. With a1 = 0, s1 = 4, a2 = 1, s2 = -1 and target 1, a
    // secant step lands on 0.6.
    int32 rootIterCount = 0;
    float t2 = a2;
    for (;;)
    {
        float t;
        if (rootIterCount & 1)
            t = a1 + (target - s1) * (a2 - a1) / (s2 - s1);
        else
            t = 0.5f * (a1 + a2);
        ++rootIterCount;
        ++p2_toiRootIters;

        float s = fcn.Evaluate(indexA, indexB, t);
        if (p2Abs(s - target) < tolerance)
        {
            t2 = t;
            break;
        }
        // Still apart at t, so the root lies later and the start moves up; otherwise the end moves
        // down.
        if (s > target)
        {
            a1 = t;
            s1 = s;
        }
        else
        {
            a2 = t;
            s2 = s;
        }
        if (rootIterCount == kToiMaxRootIterations)
            break;
    }
    p2_toiMaxRootIters = p2Max(p2_toiMaxRootIters, rootIterCount);
    return t2;
}
}

void p2TimeOfImpact(p2TOIOutput* output, const p2TOIInput* input)
{
    p2Timer timer;
    ++p2_toiCalls;

    output->state = p2TOIOutput::e_unknown;
    output->t = input->tMax;

    const p2DistanceProxy* proxyA = &input->proxyA;
    const p2DistanceProxy* proxyB = &input->proxyB;

    // Whole turns would only cost precision in the interpolated angles.
    p2Sweep sweepA = input->sweepA;
    p2Sweep sweepB = input->sweepB;
    sweepA.Normalize();
    sweepB.Normalize();

    float tMax = input->tMax;
    float totalRadius = proxyA->m_radius + proxyB->m_radius;
    // The target sits slightly inside the combined skins, so the shapes end with their skins
    // overlapping a little while the cores stay apart. A total radius of 10 slops gives a target
    // of 7; below 4 slops the floor of one slop applies.
    float target = p2Max(p2_linearSlop, totalRadius - 3.0f * p2_linearSlop);
    float tolerance = 0.25f * p2_linearSlop;

    float t1 = 0.0f;
    int32 iter = 0;

    // Starts empty and then carries over between rounds, so later distance queries start from the
    // last simplex.
    p2SimplexCache cache;
    cache.count = 0;
    p2DistanceInput distanceInput;
    distanceInput.proxyA = input->proxyA;
    distanceInput.proxyB = input->proxyB;
    // Distances are taken between the cores; the radii are already accounted for in target.
    distanceInput.useRadii = false;

    for (;;)
    {
        p2Transform xfA, xfB;
        sweepA.GetTransform(&xfA, t1);
        sweepB.GetTransform(&xfB, t1);

        distanceInput.transformA = xfA;
        distanceInput.transformB = xfB;
        p2DistanceOutput distanceOutput;
        p2Distance(&distanceOutput, &cache, &distanceInput);

        // Overlapping cores have no separating axis to follow, so the search ends here, with time
        // 0 whatever t1 had reached.
        if (distanceOutput.distance <= 0.0f)
        {
            output->state = p2TOIOutput::e_overlapped;
            output->t = 0.0f;
            break;
        }

        if (distanceOutput.distance < target + tolerance)
        {
            output->state = p2TOIOutput::e_touching;
            output->t = t1;
            break;
        }

        p2SeparationFunction fcn;
        fcn.Initialize(&cache, proxyA, sweepA, proxyB, sweepB, t1);

        // Push the end of the interval back to the deepest point's root,
        // once per axis feature, at most one round per polygon vertex.
        bool done = false;
        float t2 = tMax;
        int32 pushBackIter = 0;
        for (;;)
        {
            int32 indexA, indexB;
            float s2 = fcn.FindMinSeparation(&indexA, &indexB, t2);

            // Even the deepest vertices stay beyond the target at t2, so this axis separates the
            // shapes there.
            if (s2 > target + tolerance)
            {
                output->state = p2TOIOutput::e_separated;
                output->t = tMax;
                done = true;
                break;
            }

            // The deepest vertices are at the target distance at t2, so the shapes can move up to
            // t2 and look for a new axis.
            if (s2 > target - tolerance)
            {
                t1 = t2;
                break;
            }

            // At t2 this pair is too deep. Its separation at t1 tells whether a root lies between
            // the two times.
            float s1 = fcn.Evaluate(indexA, indexB, t1);

            // The distance at t1 was at least target + tolerance, so a smaller value along the
            // axis leaves no valid bracket for the root finder.
            if (s1 < target - tolerance)
            {
                output->state = p2TOIOutput::e_failed;
                output->t = t1;
                done = true;
                break;
            }

            if (s1 <= target + tolerance)
            {
                output->state = p2TOIOutput::e_touching;
                output->t = t1;
                done = true;
                break;
            }

            t2 = FindSeparationRoot(fcn, indexA, indexB, t1, s1, t2, s2, target, tolerance);

            ++pushBackIter;
            // Leaves t1 unchanged; the outer iteration cap bounds any repetition.
            if (pushBackIter == p2_maxPolygonVertices)
                break;
        }

        ++iter;
        ++p2_toiIters;

        if (done)
            break;

        if (iter == kToiMaxIterations)
        {
            output->state = p2TOIOutput::e_failed;
            output->t = t1;
            break;
        }
    }

    p2_toiMaxIters = p2Max(p2_toiMaxIters, iter);

    float time = timer.GetMilliseconds();
    p2_toiMaxTime = p2Max(p2_toiMaxTime, time);
    p2_toiTime += time;
}
