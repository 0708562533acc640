/*
 * Finds the contact points of two convex polygons in two stages. First the faces of both are
 * searched for a separating axis; a gap wider than the combined skin radii ends the work with no
 * points. Otherwise the face with the better separation becomes the reference, the facing edge of
 * the other polygon is clipped to its width, and the clipped ends close enough to the face are
 * stored. The results go into local frames, with feature ids that name polyA's feature first
 * whichever polygon gave the reference face.
 */
#include "Runtime/Physics2D/Solver/Geometry/Collision.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

namespace
{
// The face of poly1 with the largest separation from poly2 (each face's
// separation is that of poly2's deepest vertex); the first face wins ties.
float p2FindMaxSeparation(int32* edgeIndex, const p2PolygonShape* poly1, const p2Transform& xf1,
                          const p2PolygonShape* poly2, const p2Transform& xf2)
{
    int32 count1 = poly1->m_count;
    int32 count2 = poly2->m_count;
    const p2Vec2* n1s = poly1->m_normals;
    const p2Vec2* v1s = poly1->m_vertices;
    const p2Vec2* v2s = poly2->m_vertices;
    // Maps poly1's frame straight into poly2's, so poly2's vertices can be used untransformed in
    // the inner loop.
    p2Transform xf = p2MulT(xf2, xf1);

    int32 bestIndex = 0;
    float maxSeparation = -p2_maxFloat;
    for (int32 i = 0; i < count1; ++i)
    {
        // Poly1's face in poly2's frame.
        p2Vec2 n = p2Mul(xf.q, n1s[i]);
        p2Vec2 v1 = p2Mul(xf, v1s[i]);

        float si = p2_maxFloat;
        for (int32 j = 0; j < count2; ++j)
        {
            // Signed distance of the vertex from the face plane; negative means behind the face.
            float sij = p2Dot(n, v2s[j] - v1);
            if (sij < si)
                si = sij;
        }

        // For boxes of half-width 1 with centers 1.5 apart along x, the right face gives 0.5 - 1 =
        // -0.5, the top and bottom faces -2 and the left face -3.5. The result is -0.5, the
        // shallowest overlap.
        if (si > maxSeparation)
        {
            maxSeparation = si;
            bestIndex = i;
        }
    }

    *edgeIndex = bestIndex;
    return maxSeparation;
}

// The face of poly2 most anti-parallel to poly1's reference face, as two
// world-space clip vertices.
void p2FindIncidentEdge(p2ClipVertex c[2], const p2PolygonShape* poly1, const p2Transform& xf1, int32 edge1,
                        const p2PolygonShape* poly2, const p2Transform& xf2)
{
    const p2Vec2* normals1 = poly1->m_normals;
    int32 count2 = poly2->m_count;
    const p2Vec2* vertices2 = poly2->m_vertices;
    const p2Vec2* normals2 = poly2->m_normals;

    // The reference normal in poly2's frame.
    p2Vec2 normal1 = p2MulT(xf2.q, p2Mul(xf1.q, normals1[edge1]));

    int32 index = 0;
    float minDot = p2_maxFloat;
    for (int32 i = 0; i < count2; ++i)
    {
        float dot = p2Dot(normal1, normals2[i]);
        // Unit normals that point against each other give a dot near -1, so the smallest dot marks
        // the face looking back at the reference face.
        if (dot < minDot)
        {
            minDot = dot;
            index = i;
        }
    }

    int32 i1 = index;
    // Face i runs from vertex i to the next one; with four vertices, face 3 joins vertices 3 and
    // 0.
    int32 i2 = i1 + 1 < count2 ? i1 + 1 : 0;

    c[0].v = p2Mul(xf2, vertices2[i1]);
    // In these ids A stands for the reference polygon, which may be polyB; p2CollidePolygons swaps
    // the halves in that case. Indices must fit in eight bits.
    c[0].id.cf.indexA = static_cast<uint8>(edge1);
    c[0].id.cf.indexB = static_cast<uint8>(i1);
    c[0].id.cf.typeA = p2ContactFeature::e_face;
    c[0].id.cf.typeB = p2ContactFeature::e_vertex;

    c[1].v = p2Mul(xf2, vertices2[i2]);
    c[1].id.cf.indexA = static_cast<uint8>(edge1);
    c[1].id.cf.indexB = static_cast<uint8>(i2);
    c[1].id.cf.typeA = p2ContactFeature::e_face;
    c[1].id.cf.typeB = p2ContactFeature::e_vertex;
}
}

// Reference face: the face of greatest separation, preferring A's unless B's
// is clearly better, so the choice does not flip between nearly equal faces.
// The incident edge of the other polygon is clipped to the reference face's
// side planes; points within the skin radii become contact points.
void p2CollidePolygons(p2Manifold* manifold, const p2PolygonShape* polyA, const p2Transform& xfA,
                       const p2PolygonShape* polyB, const p2Transform& xfB)
{
    // Cleared first so that the early returns below leave an empty manifold.
    manifold->pointCount = 0;
    float totalRadius = polyA->m_radius + polyB->m_radius;

    int32 edgeA = 0;
    float separationA = p2FindMaxSeparation(&edgeA, polyA, xfA, polyB, xfB);
    // One axis with a gap beyond the skins proves the polygons apart, so polyB's faces need no
    // search.
    if (separationA > totalRadius)
        return;

    int32 edgeB = 0;
    float separationB = p2FindMaxSeparation(&edgeB, polyB, xfB, polyA, xfA);
    if (separationB > totalRadius)
        return;

    const p2PolygonShape* poly1;
    const p2PolygonShape* poly2;
    p2Transform xf1, xf2;
    int32 edge1;
    uint8 flip;
    const float kReferenceFaceTolerance = 0.1f * p2_linearSlop;

    if (separationB > separationA + kReferenceFaceTolerance)
    {
        poly1 = polyB;
        poly2 = polyA;
        xf1 = xfB;
        xf2 = xfA;
        edge1 = edgeB;
        // The type records whose frame holds localNormal and localPoint;
        // p2WorldManifold::Initialize picks its transforms by it.
        manifold->type = p2Manifold::e_faceB;
        flip = 1;
    }
    else
    {
        poly1 = polyA;
        poly2 = polyB;
        xf1 = xfA;
        xf2 = xfB;
        edge1 = edgeA;
        manifold->type = p2Manifold::e_faceA;
        flip = 0;
    }

    p2ClipVertex incidentEdge[2];
    p2FindIncidentEdge(incidentEdge, poly1, xf1, edge1, poly2, xf2);

    int32 count1 = poly1->m_count;
    const p2Vec2* vertices1 = poly1->m_vertices;

    int32 iv1 = edge1;
    int32 iv2 = edge1 + 1 < count1 ? edge1 + 1 : 0;

    p2Vec2 v11 = vertices1[iv1];
    p2Vec2 v12 = vertices1[iv2];

    p2Vec2 localTangent = v12 - v11;
    localTangent.Normalize();

    // The tangent turned a quarter turn clockwise: a bottom edge running along (1, 0) gets the
    // outward normal (0, -1). This relies on counterclockwise vertices.
    p2Vec2 localNormal = p2Cross(localTangent, 1.0f);
    p2Vec2 planePoint = 0.5f * (v11 + v12);

    p2Vec2 tangent = p2Mul(xf1.q, localTangent);
    p2Vec2 normal = p2Cross(tangent, 1.0f);

    v11 = p2Mul(xf1, v11);
    v12 = p2Mul(xf1, v12);

    float frontOffset = p2Dot(normal, v11);
    // The side planes are widened by the skins. For a face from -1 to 1 along the tangent and a
    // total radius of 0.02, both offsets are 1.02, which keeps positions from -1.02 to 1.02.
    float sideOffset1 = -p2Dot(tangent, v11) + totalRadius;
    float sideOffset2 = p2Dot(tangent, v12) + totalRadius;

    p2ClipVertex clipPoints1[2];
    p2ClipVertex clipPoints2[2];
    int32 np = p2ClipSegmentToLine(clipPoints1, incidentEdge, -tangent, sideOffset1, iv1);
    // Fewer than two points means the incident edge misses the strip beside the face; pointCount
    // is still zero.
    if (np < 2)
        return;
    np = p2ClipSegmentToLine(clipPoints2, clipPoints1, tangent, sideOffset2, iv2);
    if (np < 2)
        return;

    manifold->localNormal = localNormal;
    manifold->localPoint = planePoint;

    int32 pointCount = 0;
    // clipPoints2 has two entries, so p2_maxManifoldPoints must not exceed two.
    for (int32 i = 0; i < p2_maxManifoldPoints; ++i)
    {
        float separation = p2Dot(normal, clipPoints2[i].v) - frontOffset;
        // The ends are tested separately, so a tilted edge may give just one point, packed into
        // the first slot.
        if (separation <= totalRadius)
        {
            p2ManifoldPoint* cp = manifold->points + pointCount;
            // Stored in the incident polygon's frame, while the plane stays in the reference
            // polygon's.
            cp->localPoint = p2MulT(xf2, clipPoints2[i].v);
            cp->id = clipPoints2[i].id;
            if (flip)
            {
                // The copy keeps the old values while they are swapped. Face 2 of polyB against
                // vertex 1 of polyA arrives as (2, 1, face, vertex) and leaves as (1, 2, vertex,
                // face).
                p2ContactFeature cf = cp->id.cf;
                cp->id.cf.indexA = cf.indexB;
                cp->id.cf.indexB = cf.indexA;
                cp->id.cf.typeA = cf.typeB;
                cp->id.cf.typeB = cf.typeA;
            }
            ++pointCount;
        }
    }
    manifold->pointCount = pointCount;
}
