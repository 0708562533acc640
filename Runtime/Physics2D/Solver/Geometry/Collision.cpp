/*
 * Geometry helpers around contacts: box validity and ray casts, conversion of local manifolds to
 * world space, clipping of a segment to a half plane, and an overlap test built on p2Distance. The
 * manifold conversion and the clipping form the two ends of one path, since clipped points are
 * stored in local frames and later turned back into world points and separations.
 */
#include "Runtime/Physics2D/Solver/Geometry/Collision.h"

#include "Runtime/Physics2D/Solver/Geometry/Distance.h"

bool p2AABB::IsValid() const
{
    p2Vec2 d = upperBound - lowerBound;
    // Zero width or height is valid; a NaN difference fails the comparison.
    bool valid = d.x >= 0.0f && d.y >= 0.0f;
    return valid && lowerBound.IsValid() && upperBound.IsValid();
}

bool p2AABB::RayCast(p2RayCastOutput* output, const p2RayCastInput& input) const
{
    // Entry and exit fractions of the line, narrowed slab by slab. If both axes count as parallel,
    // tmin keeps this value and the final test reports no hit, so a zero-length segment misses.
    float tmin = -p2_maxFloat;
    float tmax = p2_maxFloat;

    p2Vec2 p = input.p1;
    p2Vec2 d = input.p2 - input.p1;
    p2Vec2 absD = p2Abs(d);
    p2Vec2 normal;

    for (int32 i = 0; i < 2; ++i)
    {
        if (absD(i) < p2_epsilon)
        {
            // Parallel to this slab: the start must lie inside it.
            if (p(i) < lowerBound(i) || upperBound(i) < p(i))
                return false;
        }
        else
        {
            float inv_d = 1.0f / d(i);
            // With a slab from 1 to 3, a start at 0 and d = 2, the fractions are 0.5 and 1.5,
            // entering through the lower side. From 4 with d = -4 they come out as 0.75 and 0.25,
            // so they are swapped and the normal turns positive.
            float t1 = (lowerBound(i) - p(i)) * inv_d;
            float t2 = (upperBound(i) - p(i)) * inv_d;
            float s = -1.0f;
            if (t1 > t2)
            {
                p2Swap(t1, t2);
                s = 1.0f;
            }
            if (t1 > tmin)
            {
                // Drops the component an earlier axis may have set; the slab entered last supplies
                // the normal.
                normal.SetZero();
                normal(i) = s;
                tmin = t1;
            }
            tmax = p2Min(tmax, t2);
            if (tmin > tmax)
                return false;
        }
    }

    // A start inside the box, or a box beyond the segment, is no hit.
    if (tmin < 0.0f || input.maxFraction < tmin)
        return false;

    // Written only on a hit, so a miss leaves output untouched.
    output->fraction = tmin;
    output->normal = normal;
    return true;
}

void p2WorldManifold::Initialize(const p2Manifold* manifold, const p2Transform& xfA, float radiusA,
                                 const p2Transform& xfB, float radiusB)
{
    // The fields keep their former values here, so callers must check pointCount before using
    // them.
    if (manifold->pointCount == 0)
        return;

    switch (manifold->type)
    {
    case p2Manifold::e_circles:
    {
        // Fallback direction for centers that practically coincide, where normalizing would have
        // no usable length.
        normal.Set(1.0f, 0.0f);
        p2Vec2 pointA = p2Mul(xfA, manifold->localPoint);
        p2Vec2 pointB = p2Mul(xfB, manifold->points[0].localPoint);
        if (p2DistanceSquared(pointA, pointB) > p2_epsilon * p2_epsilon)
        {
            normal = pointB - pointA;
            normal.Normalize();
        }
        // The surface points facing each other. With centers 1.5 apart and both radii 1, they lie
        // at 1 and 0.5, giving separation -0.5 and a contact point at 0.75.
        p2Vec2 cA = pointA + radiusA * normal;
        p2Vec2 cB = pointB - radiusB * normal;
        points[0] = 0.5f * (cA + cB);
        separations[0] = p2Dot(cB - cA, normal);
        break;
    }
    case p2Manifold::e_faceA:
    {
        normal = p2Mul(xfA.q, manifold->localNormal);
        p2Vec2 planePoint = p2Mul(xfA, manifold->localPoint);
        for (int32 i = 0; i < manifold->pointCount; ++i)
        {
            p2Vec2 clipPoint = p2Mul(xfB, manifold->points[i].localPoint);
            // Moves the clip point along the normal onto A's skin. For a point 0.1 above the plane
            // and radii of 0.01, cA is at 0.01 and cB at 0.09, so the separation is 0.08.
            p2Vec2 cA = clipPoint + (radiusA - p2Dot(clipPoint - planePoint, normal)) * normal;
            p2Vec2 cB = clipPoint - radiusB * normal;
            points[i] = 0.5f * (cA + cB);
            separations[i] = p2Dot(cB - cA, normal);
        }
        break;
    }
    case p2Manifold::e_faceB:
    {
        normal = p2Mul(xfB.q, manifold->localNormal);
        p2Vec2 planePoint = p2Mul(xfB, manifold->localPoint);
        for (int32 i = 0; i < manifold->pointCount; ++i)
        {
            p2Vec2 clipPoint = p2Mul(xfA, manifold->points[i].localPoint);
            p2Vec2 cB = clipPoint + (radiusB - p2Dot(clipPoint - planePoint, normal)) * normal;
            p2Vec2 cA = clipPoint - radiusA * normal;
            points[i] = 0.5f * (cA + cB);
            // The normal still points out of B here, hence cA - cB; the sign is turned only after
            // the loop.
            separations[i] = p2Dot(cA - cB, normal);
        }
        // The normal always points from A to B.
        normal = -normal;
        break;
    }
    }
}

// vOut must not be vIn: a kept second point would overwrite vIn[0] before the crossing is computed
// from it.
int32 p2ClipSegmentToLine(p2ClipVertex vOut[2], const p2ClipVertex vIn[2], const p2Vec2& normal, float offset,
                          int32 vertexIndexA)
{
    int32 count = 0;

    float distance0 = p2Dot(normal, vIn[0].v) - offset;
    float distance1 = p2Dot(normal, vIn[1].v) - offset;

    // A point exactly on the line is kept and makes the product below zero, so no duplicate
    // crossing is added.
    if (distance0 <= 0.0f)
        vOut[count++] = vIn[0];
    if (distance1 <= 0.0f)
        vOut[count++] = vIn[1];

    // The points lie on opposite sides: add the crossing point, which is a
    // vertex of the clipping face against a face of the incident edge.
    if (distance0 * distance1 < 0.0f)
    {
        // Distances of -1 and 3 give -1 / -4 = 0.25, a quarter of the way from vIn[0]. Opposite
        // signs keep the divisor away from zero.
        float interp = distance0 / (distance0 - distance1);
        vOut[count].v = vIn[0].v + interp * (vIn[1].v - vIn[0].v);
        vOut[count].id.cf.indexA = static_cast<uint8>(vertexIndexA);
        vOut[count].id.cf.indexB = vIn[0].id.cf.indexB;
        vOut[count].id.cf.typeA = p2ContactFeature::e_vertex;
        vOut[count].id.cf.typeB = p2ContactFeature::e_face;
        ++count;
    }

    return count;
}

bool p2TestOverlap(const p2Shape* shapeA, int32 indexA, const p2Shape* shapeB, int32 indexB,
                   const p2Transform& xfA, const p2Transform& xfB)
{
    p2DistanceInput input;
    input.proxyA.Set(shapeA, indexA);
    input.proxyB.Set(shapeB, indexB);
    input.transformA = xfA;
    input.transformB = xfB;
    input.useRadii = true;

    p2SimplexCache cache;
    // An empty cache makes the search start from vertex 0 of both shapes; the metric is not read
    // then.
    cache.count = 0;

    p2DistanceOutput output;
    p2Distance(&output, &cache, &input);

    // p2Distance sets the distance to zero once the skins meet, so this tolerance only adds gaps
    // of rounding size.
    return output.distance < 10.0f * p2_epsilon;
}
