/*
 * Builds contact manifolds for an edge against a circle or a polygon. The circle test sorts the
 * centre into one of three regions and writes at most one point. The polygon test picks a side and
 * a range of allowed normals from the ghost vertices, finds the best axis of the edge and of the
 * polygon, then clips the incident segment against the reference face and keeps up to two points.
 * Its stages share the collider's fields, so they must run in the order Collide gives them.
 */
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/Collision.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

// A circle against a segment: vertex regions A and B and the face region.
// With ghost vertices a vertex region that belongs to the neighbouring edge
// gives no contact here, so a chain reports each touch once.
void p2CollideEdgeAndCircle(p2Manifold* manifold, const p2EdgeShape* edgeA, const p2Transform& xfA,
                            const p2CircleShape* circleB, const p2Transform& xfB)
{
    manifold->pointCount = 0;

    p2Vec2 Q = p2MulT(xfA, p2Mul(xfB, circleB->m_p));
    p2Vec2 A = edgeA->m_vertex1;
    p2Vec2 B = edgeA->m_vertex2;
    p2Vec2 e = B - A;

    // u and v weigh A and B and sum to the squared edge length. With A (0, 0), B (4, 0) and Q (1,
    // 1) they are 12 and 4, so P below is (1, 0).
    float u = p2Dot(e, B - Q);
    float v = p2Dot(e, Q - A);
    float radius = edgeA->m_radius + circleB->m_radius;

    p2ContactFeature cf;
    cf.indexB = 0;
    cf.typeB = p2ContactFeature::e_vertex;

    // Region A.
    if (v <= 0.0f)
    {
        p2Vec2 d = Q - A;
        if (p2Dot(d, d) > radius * radius)
            return;
        if (edgeA->m_hasVertex0)
        {
            p2Vec2 e1 = A - edgeA->m_vertex0;
            // Positive when the centre projects before A on the previous edge, whose own test then
            // covers it. With m_vertex0 (-4, 0), A (0, 0) and Q (-1, 1), u1 is 4 and this edge
            // stays silent.
            float u1 = p2Dot(e1, A - Q);
            if (u1 > 0.0f)
                return;
        }
        cf.indexA = 0;
        cf.typeA = p2ContactFeature::e_vertex;
        manifold->pointCount = 1;
        manifold->type = p2Manifold::e_circles;
        manifold->localNormal.SetZero();
        manifold->localPoint = A;
        manifold->points[0].id.key = 0;
        manifold->points[0].id.cf = cf;
        manifold->points[0].localPoint = circleB->m_p;
        return;
    }

    // Region B.
    if (u <= 0.0f)
    {
        p2Vec2 d = Q - B;
        if (p2Dot(d, d) > radius * radius)
            return;
        if (edgeA->m_hasVertex3)
        {
            p2Vec2 e2 = edgeA->m_vertex3 - B;
            float v2 = p2Dot(e2, Q - B);
            if (v2 > 0.0f)
                return;
        }
        cf.indexA = 1;
        cf.typeA = p2ContactFeature::e_vertex;
        manifold->pointCount = 1;
        manifold->type = p2Manifold::e_circles;
        manifold->localNormal.SetZero();
        manifold->localPoint = B;
        manifold->points[0].id.key = 0;
        manifold->points[0].id.cf = cf;
        manifold->points[0].localPoint = circleB->m_p;
        return;
    }

    // Region AB.
    float den = p2Dot(e, e);
    // den is u + v, and both are positive here, so it cannot be zero; a zero-length edge has v = 0
    // and ended in region A.
    p2Vec2 P = (1.0f / den) * (u * A + v * B);
    p2Vec2 d = Q - P;
    if (p2Dot(d, d) > radius * radius)
        return;

    p2Vec2 n(-e.y, e.x);
    // Turned towards the circle, so the edge collides from both sides.
    if (p2Dot(n, Q - A) < 0.0f)
        n.Set(-n.x, -n.y);
    n.Normalize();

    cf.indexA = 0;
    cf.typeA = p2ContactFeature::e_face;
    manifold->pointCount = 1;
    manifold->type = p2Manifold::e_faceA;
    manifold->localNormal = n;
    manifold->localPoint = A;
    manifold->points[0].id.key = 0;
    manifold->points[0].id.cf = cf;
    manifold->points[0].localPoint = circleB->m_p;
}

namespace
{
// A separating axis candidate of the edge-polygon test.
struct p2EPAxis
{
    // e_unknown means that no polygon face had an admissible normal.
    enum Type
    {
        e_unknown,
        e_edgeA,
        e_edgeB
    };

    Type type = e_unknown;
    // For e_edgeA 0 is the front side and 1 the back; for e_edgeB it is the polygon face.
    int32 index = -1;
    float separation = 0.0f;
};

// The polygon in the edge's frame.
struct p2TempPolygon
{
    p2Vec2 vertices[p2_maxPolygonVertices];
    p2Vec2 normals[p2_maxPolygonVertices];
    int32 count = 0;
};

// The face the incident edge is clipped against, with its side planes.
struct p2ReferenceFace
{
    int32 i1 = 0, i2 = 0;
    p2Vec2 v1, v2;
    p2Vec2 normal;
    // Side normals point outward along the face, away from the other end.
    p2Vec2 sideNormal1;
    float sideOffset1 = 0.0f;
    p2Vec2 sideNormal2;
    float sideOffset2 = 0.0f;
};

// Edge against polygon. The edge's ghost vertices decide which side of the
// edge counts as its front and which normals are admissible, so a polygon
// sliding along a chain never collides with the inner vertices.
class p2EPCollider
{
public:
    void Collide(p2Manifold* manifold, const p2EdgeShape* edgeA, const p2Transform& xfA,
                 const p2PolygonShape* polygonB, const p2Transform& xfB);

private:
    void ComputeAdmissibleNormals(const p2EdgeShape* edgeA);
    p2EPAxis ComputeEdgeSeparation() const;
    p2EPAxis ComputePolygonSeparation() const;
    void BuildFromEdgeAxis(p2Manifold* manifold, p2ClipVertex ie[2], p2ReferenceFace* rf) const;
    void BuildFromPolygonAxis(p2Manifold* manifold, const p2EPAxis& axis, p2ClipVertex ie[2],
                              p2ReferenceFace* rf) const;

    p2TempPolygon m_polygonB;
    p2Transform m_xf;
    p2Vec2 m_centroidB;
    // m_v1 and m_v2 are the edge itself, m_v0 and m_v3 its ghosts, which mean something just when
    // the edge has them.
    p2Vec2 m_v0, m_v1, m_v2, m_v3;
    p2Vec2 m_normal0, m_normal1, m_normal2;
    p2Vec2 m_normal;
    // Bounds of the allowed normals on either side of m_normal.
    p2Vec2 m_lowerLimit, m_upperLimit;
    float m_radius = 0.0f;
    bool m_front = false;
};

// Reads m_centroidB, which Collide must have set before. A corner is called convex when the chain
// turns left there, so that it juts out on the front, the right-hand side of the edge direction.
void p2EPCollider::ComputeAdmissibleNormals(const p2EdgeShape* edgeA)
{
    m_v0 = edgeA->m_vertex0;
    m_v1 = edgeA->m_vertex1;
    m_v2 = edgeA->m_vertex2;
    m_v3 = edgeA->m_vertex3;
    bool hasVertex0 = edgeA->m_hasVertex0;
    bool hasVertex3 = edgeA->m_hasVertex3;

    p2Vec2 edge1 = m_v2 - m_v1;
    edge1.Normalize();
    m_normal1.Set(edge1.y, -edge1.x);
    float offset1 = p2Dot(m_normal1, m_centroidB - m_v1);
    float offset0 = 0.0f, offset2 = 0.0f;
    bool convex1 = false, convex2 = false;

    if (hasVertex0)
    {
        p2Vec2 edge0 = m_v1 - m_v0;
        edge0.Normalize();
        m_normal0.Set(edge0.y, -edge0.x);
        convex1 = p2Cross(edge0, edge1) >= 0.0f;
        offset0 = p2Dot(m_normal0, m_centroidB - m_v0);
    }

    if (hasVertex3)
    {
        p2Vec2 edge2 = m_v3 - m_v2;
        edge2.Normalize();
        m_normal2.Set(edge2.y, -edge2.x);
        convex2 = p2Cross(edge1, edge2) > 0.0f;
        offset2 = p2Dot(m_normal2, m_centroidB - m_v2);
    }

    // A missing ghost leaves its offset at 0 and its flag true; the branches below do not read
    // that flag.
    bool o0 = offset0 >= 0.0f, o1 = offset1 >= 0.0f, o2 = offset2 >= 0.0f;
    const p2Vec2 n0 = m_normal0, n1 = m_normal1, n2 = m_normal2;

    // Front side: (N1, lower, upper); back side: (-N1, lower, upper).
    auto choose = [this](bool front, p2Vec2 fl, p2Vec2 fu, p2Vec2 bl, p2Vec2 bu) {
        m_front = front;
        m_normal = front ? m_normal1 : -m_normal1;
        m_lowerLimit = front ? fl : bl;
        m_upperLimit = front ? fu : bu;
    };

    if (hasVertex0 && hasVertex3)
    {
        // At a convex corner being in front of either edge is enough, and the front range opens to
        // the neighbour's normal. At a concave corner the centroid must be in front of both; the
        // front range then stops at n1 and the back range opens to the neighbour's negated normal
        // instead.
        if (convex1 && convex2)
            choose(o0 || o1 || o2, n0, n2, -n1, -n1);
        else if (convex1)
            choose(o0 || (o1 && o2), n0, n1, -n2, -n1);
        else if (convex2)
            choose(o2 || (o0 && o1), n1, n2, -n1, -n0);
        else
            choose(o0 && o1 && o2, n1, n1, -n2, -n0);
    }
    else if (hasVertex0)
    {
        // At the end without a ghost the limit is the opposite of the chosen normal, which rules
        // out no direction there.
        if (convex1)
            choose(o0 || o1, n0, -n1, n1, -n1);
        else
            choose(o0 && o1, n1, -n1, n1, -n0);
    }
    else if (hasVertex3)
    {
        if (convex2)
            choose(o1 || o2, -n1, n2, -n1, n1);
        else
            choose(o1 && o2, -n1, n1, -n2, n1);
    }
    else
    {
        choose(o1, -n1, -n1, n1, n1);
    }
}

// The separation is that of the polygon vertex deepest against m_normal. An empty polygon keeps
// p2_maxFloat, so Collide returns before normals[0] is read.
p2EPAxis p2EPCollider::ComputeEdgeSeparation() const
{
    p2EPAxis axis;
    axis.type = p2EPAxis::e_edgeA;
    axis.index = m_front ? 0 : 1;
    axis.separation = p2_maxFloat;
    for (int32 i = 0; i < m_polygonB.count; ++i)
    {
        float s = p2Dot(m_normal, m_polygonB.vertices[i] - m_v1);
        if (s < axis.separation)
            axis.separation = s;
    }
    return axis;
}

p2EPAxis p2EPCollider::ComputePolygonSeparation() const
{
    p2EPAxis axis;
    axis.type = p2EPAxis::e_unknown;
    axis.index = -1;
    axis.separation = -p2_maxFloat;

    p2Vec2 perp(-m_normal.y, m_normal.x);
    for (int32 i = 0; i < m_polygonB.count; ++i)
    {
        // Negated so that it points from the edge towards the polygon, like m_normal, and the two
        // can be compared.
        p2Vec2 n = -m_polygonB.normals[i];
        float s1 = p2Dot(n, m_polygonB.vertices[i] - m_v1);
        float s2 = p2Dot(n, m_polygonB.vertices[i] - m_v2);
        // The nearer edge end decides. For a face at y = 1 with normal (0, 1) and edge ends at y =
        // 1.5 and y = 3, s is 0.5.
        float s = p2Min(s1, s2);

        // Tested before the range check, because a separating face proves there is no contact even
        // if its normal is not admissible.
        if (s > m_radius)
        {
            // No collision.
            axis.type = p2EPAxis::e_edgeB;
            axis.index = i;
            axis.separation = s;
            return axis;
        }

        // Faces whose normal lies outside the admissible range are skipped.
        if (p2Dot(n, perp) >= 0.0f)
        {
            // When the limit equals m_normal, n must reach a dot product of about 1 - 0.035 =
            // 0.965 with it, so faces up to roughly 15 degrees off still pass.
            if (p2Dot(n - m_upperLimit, m_normal) < -p2_angularSlop)
                continue;
        }
        else
        {
            if (p2Dot(n - m_lowerLimit, m_normal) < -p2_angularSlop)
                continue;
        }

        if (s > axis.separation)
        {
            axis.type = p2EPAxis::e_edgeB;
            axis.index = i;
            axis.separation = s;
        }
    }
    return axis;
}

void p2EPCollider::BuildFromEdgeAxis(p2Manifold* manifold, p2ClipVertex ie[2], p2ReferenceFace* rf) const
{
    manifold->type = p2Manifold::e_faceA;

    // The polygon face most anti-parallel to the edge normal.
    int32 bestIndex = 0;
    float bestValue = p2Dot(m_normal, m_polygonB.normals[0]);
    for (int32 i = 1; i < m_polygonB.count; ++i)
    {
        float value = p2Dot(m_normal, m_polygonB.normals[i]);
        if (value < bestValue)
        {
            bestValue = value;
            bestIndex = i;
        }
    }

    int32 i1 = bestIndex;
    int32 i2 = i1 + 1 < m_polygonB.count ? i1 + 1 : 0;

    ie[0].v = m_polygonB.vertices[i1];
    ie[0].id.cf.indexA = 0;
    ie[0].id.cf.indexB = static_cast<uint8>(i1);
    ie[0].id.cf.typeA = p2ContactFeature::e_face;
    ie[0].id.cf.typeB = p2ContactFeature::e_vertex;

    ie[1].v = m_polygonB.vertices[i2];
    ie[1].id.cf.indexA = 0;
    ie[1].id.cf.indexB = static_cast<uint8>(i2);
    ie[1].id.cf.typeA = p2ContactFeature::e_face;
    ie[1].id.cf.typeB = p2ContactFeature::e_vertex;

    // The ends swap on the back side so that the normal stays to the right of v1 to v2, which the
    // side planes in Collide rely on.
    if (m_front)
    {
        rf->i1 = 0;
        rf->i2 = 1;
        rf->v1 = m_v1;
        rf->v2 = m_v2;
        rf->normal = m_normal1;
    }
    else
    {
        rf->i1 = 1;
        rf->i2 = 0;
        rf->v1 = m_v2;
        rf->v2 = m_v1;
        rf->normal = -m_normal1;
    }
}

// The roles turn round: the edge is the segment to be clipped and the polygon face the reference.
void p2EPCollider::BuildFromPolygonAxis(p2Manifold* manifold, const p2EPAxis& axis, p2ClipVertex ie[2],
                                        p2ReferenceFace* rf) const
{
    manifold->type = p2Manifold::e_faceB;

    ie[0].v = m_v1;
    ie[0].id.cf.indexA = 0;
    ie[0].id.cf.indexB = static_cast<uint8>(axis.index);
    ie[0].id.cf.typeA = p2ContactFeature::e_vertex;
    ie[0].id.cf.typeB = p2ContactFeature::e_face;

    ie[1].v = m_v2;
    ie[1].id.cf.indexA = 0;
    ie[1].id.cf.indexB = static_cast<uint8>(axis.index);
    ie[1].id.cf.typeA = p2ContactFeature::e_vertex;
    ie[1].id.cf.typeB = p2ContactFeature::e_face;

    rf->i1 = axis.index;
    rf->i2 = rf->i1 + 1 < m_polygonB.count ? rf->i1 + 1 : 0;
    rf->v1 = m_polygonB.vertices[rf->i1];
    rf->v2 = m_polygonB.vertices[rf->i2];
    rf->normal = m_polygonB.normals[rf->i1];
}

void p2EPCollider::Collide(p2Manifold* manifold, const p2EdgeShape* edgeA, const p2Transform& xfA,
                           const p2PolygonShape* polygonB, const p2Transform& xfB)
{
    m_xf = p2MulT(xfA, xfB);
    m_centroidB = p2Mul(m_xf, polygonB->m_centroid);
    ComputeAdmissibleNormals(edgeA);

    m_polygonB.count = polygonB->m_count;
    for (int32 i = 0; i < polygonB->m_count; ++i)
    {
        m_polygonB.vertices[i] = p2Mul(m_xf, polygonB->m_vertices[i]);
        m_polygonB.normals[i] = p2Mul(m_xf.q, polygonB->m_normals[i]);
    }

    // Two skins, 2 * 0.01 = 0.02, from the constant and not from the shapes' own m_radius.
    m_radius = 2.0f * p2_polygonRadius;
    manifold->pointCount = 0;

    p2EPAxis edgeAxis = ComputeEdgeSeparation();
    if (edgeAxis.separation > m_radius)
        return;

    p2EPAxis polygonAxis = ComputePolygonSeparation();
    if (polygonAxis.type != p2EPAxis::e_unknown && polygonAxis.separation > m_radius)
        return;

    // Prefer the edge axis unless the polygon's is clearly better.
    const float kRelativeTolerance = 0.98f;
    // An edge separation of 0.01 asks for more than 0.0108 from the polygon, and -0.05 for more
    // than -0.048, so nearly equal axes do not keep flipping the reference face.
    const float kAbsoluteTolerance = 0.001f;
    p2EPAxis primaryAxis;
    if (polygonAxis.type == p2EPAxis::e_unknown)
        primaryAxis = edgeAxis;
    else if (polygonAxis.separation > kRelativeTolerance * edgeAxis.separation + kAbsoluteTolerance)
        primaryAxis = polygonAxis;
    else
        primaryAxis = edgeAxis;

    p2ClipVertex ie[2];
    p2ReferenceFace rf;
    if (primaryAxis.type == p2EPAxis::e_edgeA)
        BuildFromEdgeAxis(manifold, ie, &rf);
    else
        BuildFromPolygonAxis(manifold, primaryAxis, ie, &rf);

    // A face from (0, 0) to (2, 0) with normal (0, -1) gets the side normals (-1, 0) and (1, 0)
    // with offsets 0 and 2.
    rf.sideNormal1.Set(rf.normal.y, -rf.normal.x);
    rf.sideNormal2 = -rf.sideNormal1;
    rf.sideOffset1 = p2Dot(rf.sideNormal1, rf.v1);
    rf.sideOffset2 = p2Dot(rf.sideNormal2, rf.v2);

    p2ClipVertex clipPoints1[2];
    p2ClipVertex clipPoints2[2];
    int32 np = p2ClipSegmentToLine(clipPoints1, ie, rf.sideNormal1, rf.sideOffset1, rf.i1);
    if (np < p2_maxManifoldPoints)
        return;
    np = p2ClipSegmentToLine(clipPoints2, clipPoints1, rf.sideNormal2, rf.sideOffset2, rf.i2);
    if (np < p2_maxManifoldPoints)
        return;

    if (primaryAxis.type == p2EPAxis::e_edgeA)
    {
        manifold->localNormal = rf.normal;
        manifold->localPoint = rf.v1;
    }
    else
    {
        // e_faceB data belongs in the polygon's own frame, so the untransformed arrays are read.
        manifold->localNormal = polygonB->m_normals[rf.i1];
        manifold->localPoint = polygonB->m_vertices[rf.i1];
    }

    int32 pointCount = 0;
    for (int32 i = 0; i < p2_maxManifoldPoints; ++i)
    {
        float separation = p2Dot(rf.normal, clipPoints2[i].v - rf.v1);
        // Clipped points can lie farther off than the skins allow; kept ones are packed from index
        // 0.
        if (separation <= m_radius)
        {
            p2ManifoldPoint* cp = manifold->points + pointCount;
            if (primaryAxis.type == p2EPAxis::e_edgeA)
            {
                // For e_faceA the point is kept in the polygon's frame, so m_xf is undone; for
                // e_faceB it stays in the edge's frame.
                cp->localPoint = p2MulT(m_xf, clipPoints2[i].v);
                cp->id = clipPoints2[i].id;
            }
            else
            {
                cp->localPoint = clipPoints2[i].v;
                cp->id.cf.typeA = clipPoints2[i].id.cf.typeB;
                cp->id.cf.typeB = clipPoints2[i].id.cf.typeA;
                cp->id.cf.indexA = clipPoints2[i].id.cf.indexB;
                cp->id.cf.indexB = clipPoints2[i].id.cf.indexA;
            }
            ++pointCount;
        }
    }
    manifold->pointCount = pointCount;
}

}

void p2CollideEdgeAndPolygon(p2Manifold* manifold, const p2EdgeShape* edgeA, const p2Transform& xfA,
                             const p2PolygonShape* polygonB, const p2Transform& xfB)
{
    p2EPCollider collider;
    collider.Collide(manifold, edgeA, xfA, polygonB, xfB);
}
