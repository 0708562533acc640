/*
 * Exercises contact generation between pairs of shapes: each pair is placed with transforms and
 * handed to a collide function, and the manifold it fills is compared with values worked out by
 * hand. Manifold points and normals are held in local coordinates, so tests that need a world
 * normal or separation pass the manifold on to p2WorldManifold::Initialize with the same
 * transforms and the shapes' radii. Many of the distances hinge on the skin: polygons and edges
 * carry a radius of 0.01, so two of them still touch across a gap of 0.02. The tests share only
 * the small builders, no state.
 */
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/Collision.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
p2Transform At(float x, float y, float angle = 0.0f)
{
    return p2Transform(p2Vec2(x, y), p2Rot(angle));
}

// The centre is an offset in the shape's own frame, applied before the body transform. Most tests
// leave it at the origin and move the circle through At instead.
p2CircleShape Circle(float radius, p2Vec2 centre = p2Vec2(0, 0))
{
    p2CircleShape circle;
    circle.m_radius = radius;
    circle.m_p = centre;
    return circle;
}

p2PolygonShape Box(float hx, float hy)
{
    p2PolygonShape box;
    box.SetAsBox(hx, hy);
    return box;
}

TEST(p2ContactID, KeyBytesRunIndexAIndexBTypeATypeBFromTheLowest)
{
    p2ContactID id;
    id.cf.indexA = 1;
    id.cf.indexB = 2;
    id.cf.typeA = p2ContactFeature::e_face;
    id.cf.typeB = p2ContactFeature::e_vertex;
    // Read from the lowest byte up, 0x00010201 is indexA 1, indexB 2, typeA 1 (face) and typeB 0
    // (vertex). The check ties the byte order of the union to a little-endian machine.
    EXPECT_EQ(id.key, 0x00010201u);
}

TEST(p2CollideCircles, TouchingGivesOnePointAndAHairFartherNone)
{
    p2CircleShape a = Circle(1.0f, p2Vec2(0.5f, 0));
    p2CircleShape b = Circle(1.0f);
    p2Manifold manifold;
    // A's centre lies at x = 0.5 and B's at 2.5, so the distance of 2 equals the sum of the radii:
    // exact touching counts as contact. Circles have no extra skin, which is why 2.0001 apart
    // already gives nothing.
    p2CollideCircles(&manifold, &a, At(0, 0), &b, At(2.5f, 0));
    ASSERT_EQ(manifold.pointCount, 1);
    EXPECT_EQ(manifold.type, p2Manifold::e_circles);
    EXPECT_EQ(manifold.localPoint, p2Vec2(0.5f, 0));
    EXPECT_EQ(manifold.points[0].id.key, 0u);

    p2WorldManifold world;
    world.Initialize(&manifold, At(0, 0), 1.0f, At(2.5f, 0), 1.0f);
    // The normal runs from A to B. A's surface reaches 0.5 + 1 = 1.5 and B's starts at 2.5 - 1 =
    // 1.5, so the contact point is there and the separation is zero.
    EXPECT_NEAR(world.normal.x, 1.0f, 1e-6f);
    EXPECT_NEAR(world.points[0].x, 1.5f, 1e-6f);
    EXPECT_NEAR(world.separations[0], 0.0f, 1e-6f);

    p2CollideCircles(&manifold, &a, At(0, 0), &b, At(2.5001f, 0));
    EXPECT_EQ(manifold.pointCount, 0);
}

struct PolygonCircleCase
{
    const char* name;
    p2Vec2 centre;
    float radius;
    int32 pointCount;
    p2Vec2 localNormal;
    p2Vec2 localPoint;
};

TEST(p2CollidePolygonAndCircle, FaceAndVertexRegions)
{
    p2PolygonShape box = Box(1, 1);
    const float s = 1.0f / std::sqrt(2.0f);
    // The reach is the circle's radius plus the box's skin, 0.51 for a radius of 0.5. Above the
    // top face a centre at y = 1.5 is 0.5 away and touches, while 1.52 is out of reach. At the
    // corner (1.3, 1.3) is 0.3 * sqrt(2) = 0.424 away and touches, while (1.4, 1.4) is 0.566 away.
    // With the centre inside, the face with the largest separation wins: (0.6, 0.1) gives -0.4 for
    // the right face against -0.9 for the top.
    const PolygonCircleCase cases[] = {
        {"centre inside, nearest the right face", {0.6f, 0.1f}, 0.2f, 1, {1, 0}, {1, 0}},
        {"centre inside, top face wins", {0.1f, 0.7f}, 0.2f, 1, {0, 1}, {0, 1}},
        {"touching the top face", {0.2f, 1.5f}, 0.5f, 1, {0, 1}, {0, 1}},
        {"beyond the top face", {0.2f, 1.52f}, 0.5f, 0, {}, {}},
        {"at a corner", {1.3f, 1.3f}, 0.5f, 1, {s, s}, {1, 1}},
        {"past a corner, out of reach", {1.4f, 1.4f}, 0.5f, 0, {}, {}},
    };
    for (const PolygonCircleCase& c : cases)
    {
        p2CircleShape circle = Circle(c.radius);
        p2Manifold manifold;
        p2CollidePolygonAndCircle(&manifold, &box, At(0, 0), &circle, At(c.centre.x, c.centre.y));
        ASSERT_EQ(manifold.pointCount, c.pointCount) << c.name;
        // Without a point the remaining manifold fields carry no meaning, so they are not
        // compared.
        if (c.pointCount == 0)
            continue;
        // Corner contacts also come out as e_faceA, with the corner itself as localPoint. For a
        // face contact localPoint is the middle of the face.
        EXPECT_EQ(manifold.type, p2Manifold::e_faceA) << c.name;
        EXPECT_NEAR(manifold.localNormal.x, c.localNormal.x, 1e-5f) << c.name;
        EXPECT_NEAR(manifold.localNormal.y, c.localNormal.y, 1e-5f) << c.name;
        EXPECT_NEAR(manifold.localPoint.x, c.localPoint.x, 1e-5f) << c.name;
        EXPECT_NEAR(manifold.localPoint.y, c.localPoint.y, 1e-5f) << c.name;
    }
}

// The largest separation of poly1's faces from poly2, computed here from the
// definition to set up the reference-face cases.
float MaxFaceSeparation(const p2PolygonShape& poly1, const p2Transform& xf1, const p2PolygonShape& poly2,
                        const p2Transform& xf2)
{
    float best = -p2_maxFloat;
    for (int32 i = 0; i < poly1.m_count; ++i)
    {
        // Normals are only rotated, while vertices are rotated and moved. The lowest projection
        // over poly2's vertices is the separation for this face, and the largest of those over all
        // faces is the result. A at the origin and an untilted B at y = 1.99 give 0.99 - 1 = -0.01
        // for A's top face.
        p2Vec2 n = p2Mul(xf1.q, poly1.m_normals[i]);
        p2Vec2 v = p2Mul(xf1, poly1.m_vertices[i]);
        float s = p2_maxFloat;
        for (int32 j = 0; j < poly2.m_count; ++j)
            s = p2Min(s, p2Dot(n, p2Mul(xf2, poly2.m_vertices[j]) - v));
        best = p2Max(best, s);
    }
    return best;
}

// B's bottom face tilts by k: the deeper B sinks, the more B's face
// separation exceeds A's.
p2PolygonShape TiltedBottomBox(float k)
{
    // Only the lower right corner rises, so (-1, -1) stays the lowest vertex for a positive k. B's
    // bottom normal is (k, -2) / sqrt(4 + k * k).
    const p2Vec2 points[] = {{-1, -1}, {1, -1 + k}, {1, 1}, {-1, 1}};
    p2PolygonShape polygon;
    polygon.Set(points, 4);
    return polygon;
}

struct ReferenceFaceCase
{
    const char* name;
    float tilt;
    float minDifference, maxDifference;  // of separationB - separationA
    p2Manifold::Type expected;
};

TEST(p2CollidePolygons, ReferenceFaceStaysOnAUnlessBIsClearlyBetter)
{
    p2PolygonShape a = Box(1, 1);
    p2Transform xfA = At(0, 0);
    p2Transform xfB = At(0, 1.99f);  // B's lowest vertex 0.01 below A's top face
    // A's separation is -0.01 throughout, and B's is -0.02 / sqrt(4 + k * k). A tilt of 0.45 gives
    // about -0.00976, better by 0.00024 and not enough to switch; a tilt of 1.2 gives about
    // -0.00857, better by 0.0014, so B becomes the reference.
    const ReferenceFaceCase cases[] = {
        {"equal separations", 0.0f, -1e-6f, 1e-6f, p2Manifold::e_faceA},
        {"B better by less than 0.0005", 0.45f, 1e-5f, 0.0005f, p2Manifold::e_faceA},
        {"B better by more than 0.0005", 1.2f, 0.0005f, 0.01f, p2Manifold::e_faceB},
    };
    for (const ReferenceFaceCase& c : cases)
    {
        p2PolygonShape b = TiltedBottomBox(c.tilt);
        float difference = MaxFaceSeparation(b, xfB, a, xfA) - MaxFaceSeparation(a, xfA, b, xfB);
        // These two checks guard the setup: if the geometry no longer produced the difference the
        // case is named for, the expected type below would prove nothing.
        ASSERT_GE(difference, c.minDifference) << c.name;
        ASSERT_LE(difference, c.maxDifference) << c.name;

        p2Manifold manifold;
        p2CollidePolygons(&manifold, &a, xfA, &b, xfB);
        EXPECT_GT(manifold.pointCount, 0) << c.name;
        EXPECT_EQ(manifold.type, c.expected) << c.name;

        // Whichever face is the reference, the world normal points from A to B.
        p2WorldManifold world;
        world.Initialize(&manifold, xfA, a.m_radius, xfB, b.m_radius);
        // The steepest case has a unit normal with y = 2 / sqrt(5.44) = 0.857, hence the limit of
        // 0.8. A normal that was not flipped for e_faceB would be negative here.
        EXPECT_GT(world.normal.y, 0.8f) << c.name;
    }
}

TEST(p2CollidePolygons, CornerIntoAFaceOfBGivesFaceBWithTheNormalFromAToB)
{
    // A diamond (box turned 45 degrees) pokes its top corner into B's bottom.
    p2PolygonShape a = Box(0.5f, 0.5f);
    p2PolygonShape b = Box(2, 0.5f);
    p2Transform xfA = At(0, 0, 0.25f * p2_pi);
    p2Transform xfB = At(0.1f, 0.5f * std::sqrt(2.0f) + 0.49f);
    p2Manifold manifold;
    p2CollidePolygons(&manifold, &a, xfA, &b, xfB);
    // Only the top corner is within reach of B's bottom face. The other end of either edge meeting
    // there lies about 0.7 lower, so clipping keeps a single point.
    ASSERT_EQ(manifold.pointCount, 1);
    EXPECT_EQ(manifold.type, p2Manifold::e_faceB);

    p2WorldManifold world;
    world.Initialize(&manifold, xfA, a.m_radius, xfB, b.m_radius);
    EXPECT_NEAR(world.normal.x, 0.0f, 1e-5f);
    EXPECT_NEAR(world.normal.y, 1.0f, 1e-5f);
    // The corner sits 0.01 into B; with both skins the separation is -0.03.
    EXPECT_NEAR(world.separations[0], -0.03f, 1e-4f);
}

TEST(p2CollidePolygons, RestingBoxKeepsItsFeatureKeysFromStepToStep)
{
    p2PolygonShape ground = Box(5, 0.5f);
    p2PolygonShape box = Box(0.5f, 0.5f);
    p2Transform xfGround = At(0, 0);

    std::vector<uint32> firstKeys;
    // Small jitters of a settled box: position and angle as a solver leaves them.
    const float jitters[][3] = {{0, 0.995f, 0}, {0.001f, 0.9952f, 0.0005f}, {-0.002f, 0.9948f, -0.0008f},
                                {0.0005f, 0.9951f, 0.001f}};
    for (const auto& j : jitters)
    {
        p2Manifold manifold;
        p2CollidePolygons(&manifold, &ground, xfGround, &box, At(j[0], j[1], j[2]));
        ASSERT_EQ(manifold.pointCount, 2);
        EXPECT_EQ(manifold.type, p2Manifold::e_faceA);
        // The keys are compared in order, so two points that swap places between steps fail as
        // well as a changed feature.
        std::vector<uint32> keys = {manifold.points[0].id.key, manifold.points[1].id.key};
        EXPECT_NE(keys[0], keys[1]);
        // The first jitter only records the reference keys; the comparison has effect from the
        // second one on.
        if (firstKeys.empty())
            firstKeys = keys;
        EXPECT_EQ(keys, firstKeys);
    }
}

TEST(p2CollidePolygons, SeparatedBoxesGiveNoPoints)
{
    p2PolygonShape box = Box(0.5f, 0.5f);
    p2Manifold manifold;
    // A stale count shows that the collide function resets the manifold even when it finds no
    // contact.
    manifold.pointCount = 5;
    // The faces meet at a distance of 1, so 1.021 leaves a gap of 0.021, just beyond the two
    // skins, and 1.019 one of 0.019, just within them.
    p2CollidePolygons(&manifold, &box, At(0, 0), &box, At(1.021f, 0));
    EXPECT_EQ(manifold.pointCount, 0);
    p2CollidePolygons(&manifold, &box, At(0, 0), &box, At(1.019f, 0));
    EXPECT_EQ(manifold.pointCount, 2);
}

TEST(p2CollideEdgeAndCircle, VertexRegionOwnedByThePreviousEdgeGivesNoContact)
{
    p2EdgeShape edge;
    edge.Set(p2Vec2(0, 0), p2Vec2(1, 0));
    p2CircleShape circle = Circle(0.7f);
    p2Manifold manifold;

    // Beyond vertex 0, inside the previous edge's middle region.
    p2CollideEdgeAndCircle(&manifold, &edge, At(0, 0), &circle, At(-0.5f, 0.3f));
    // The centre is sqrt(0.34) = 0.583 from vertex 0, within 0.7 plus the skin, so reach alone
    // allows the contact in both calls.
    ASSERT_EQ(manifold.pointCount, 1);  // a lone edge owns its end region
    EXPECT_EQ(manifold.type, p2Manifold::e_circles);
    EXPECT_EQ(manifold.localPoint, p2Vec2(0, 0));

    // With the ghost vertex at (-1, 0) the previous edge spans x from -1 to 0, and the centre at x
    // = -0.5 projects onto it. That edge reports the contact, so this one must stay silent or the
    // circle would be pushed twice.
    edge.m_vertex0.Set(-1, 0);
    edge.m_hasVertex0 = true;
    p2CollideEdgeAndCircle(&manifold, &edge, At(0, 0), &circle, At(-0.5f, 0.3f));
    EXPECT_EQ(manifold.pointCount, 0);

    // Over the middle: a face contact with the normal towards the circle.
    p2CollideEdgeAndCircle(&manifold, &edge, At(0, 0), &circle, At(0.5f, -0.6f));
    ASSERT_EQ(manifold.pointCount, 1);
    EXPECT_EQ(manifold.type, p2Manifold::e_faceA);
    EXPECT_NEAR(manifold.localNormal.y, -1.0f, 1e-6f);
    EXPECT_EQ(manifold.points[0].id.cf.typeA, p2ContactFeature::e_face);

    // Beyond vertex 1 without a ghost: vertex contact with indexA 1.
    p2CollideEdgeAndCircle(&manifold, &edge, At(0, 0), &circle, At(1.3f, 0.2f));
    ASSERT_EQ(manifold.pointCount, 1);
    EXPECT_EQ(manifold.points[0].id.cf.indexA, 1);
}

// A box sliding along a straight chain, dipping below the surface at the
// inner vertices, must never get a sideways (more than 45 degrees off) normal.
int CountSidewaysNormals(const std::vector<p2EdgeShape>& edges, float depth, float angle)
{
    p2PolygonShape box = Box(0.5f, 0.5f);
    int sideways = 0;
    // An unrotated box reaches half a unit to each side, so this range keeps it between x = 0.05
    // and 3.95, clear of the chain's outer ends, where a sideways normal would be legitimate.
    for (float x = 0.55f; x < 3.45f; x += 0.01f)
    {
        p2Transform xfBox = At(x, 0.5f - depth, angle);
        for (const p2EdgeShape& edge : edges)
        {
            p2Manifold manifold;
            p2CollideEdgeAndPolygon(&manifold, &edge, At(0, 0), &box, xfBox);
            if (manifold.pointCount == 0)
                continue;
            p2WorldManifold world;
            world.Initialize(&manifold, At(0, 0), edge.m_radius, xfBox, box.m_radius);
            // The dot product is the cosine of the angle to straight up, and 0.7 stands for about
            // 45 degrees.
            if (p2Dot(world.normal, p2Vec2(0, 1)) < 0.7f)
                ++sideways;
        }
    }
    return sideways;
}

TEST(p2CollideEdgeAndPolygon, BoxSlidingAlongAChainNeverCatchesOnInnerVertices)
{
    const p2Vec2 vs[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    p2ChainShape chain;
    chain.CreateChain(vs, 5);
    std::vector<p2EdgeShape> chainEdges(chain.GetChildCount());
    std::vector<p2EdgeShape> looseEdges(chain.GetChildCount());
    for (int32 i = 0; i < chain.GetChildCount(); ++i)
    {
        // GetChildEdge also fills in the neighbouring vertices as ghosts, while Set below gives
        // the same segment without them. That is the only difference between the two sets.
        chain.GetChildEdge(&chainEdges[i], i);
        looseEdges[i].Set(vs[i], vs[i + 1]);
    }

    const float angles[] = {0.0f, 0.05f, -0.05f, 0.2f, -0.2f};
    for (float angle : angles)
    {
        // The depth of 0.03 exceeds the two skins together and 0.003 does not, so both real
        // overlap and resting contact are covered.
        EXPECT_EQ(CountSidewaysNormals(chainEdges, 0.03f, angle), 0) << "angle " << angle;
        EXPECT_EQ(CountSidewaysNormals(chainEdges, 0.003f, angle), 0) << "angle " << angle;
    }
    // The same slide over loose edges does catch: the check above has teeth.
    EXPECT_GT(CountSidewaysNormals(looseEdges, 0.03f, 0.0f), 0);
}

TEST(p2CollideEdgeAndPolygon, BoxOnAnEdgeFromEitherSide)
{
    p2EdgeShape edge;
    edge.Set(p2Vec2(-2, 0), p2Vec2(2, 0));
    p2PolygonShape box = Box(0.5f, 0.5f);
    p2Manifold manifold;
    // The edge has no ghost vertices here and so collides from both sides. The box's near face is
    // 0.01 from the edge, which less the two skins of 0.01 gives the separation of -0.01.
    const float ys[] = {0.51f, -0.51f};
    for (float y : ys)
    {
        p2CollideEdgeAndPolygon(&manifold, &edge, At(0, 0), &box, At(0.3f, y));
        ASSERT_EQ(manifold.pointCount, 2) << y;
        EXPECT_EQ(manifold.type, p2Manifold::e_faceA) << y;
        p2WorldManifold world;
        world.Initialize(&manifold, At(0, 0), edge.m_radius, At(0.3f, y), box.m_radius);
        EXPECT_NEAR(world.normal.y, y > 0 ? 1.0f : -1.0f, 1e-5f) << y;
        EXPECT_NEAR(world.separations[0], -0.01f, 1e-4f) << y;
    }
    p2CollideEdgeAndPolygon(&manifold, &edge, At(0, 0), &box, At(0.3f, 0.53f));
    EXPECT_EQ(manifold.pointCount, 0);
}

TEST(p2TestOverlap, ExactOverlapIncludesTheSkins)
{
    p2PolygonShape box = Box(0.5f, 0.5f);
    p2CircleShape circle = Circle(0.5f);
    // The box face at 0.5, its skin of 0.01 and the radius of 0.5 add up to a reach of 1.01, which
    // the distances 1.009 and 1.011 bracket.
    EXPECT_TRUE(p2TestOverlap(&box, 0, &circle, 0, At(0, 0), At(0.9f, 0)));
    EXPECT_TRUE(p2TestOverlap(&box, 0, &circle, 0, At(0, 0), At(1.009f, 0)));
    EXPECT_FALSE(p2TestOverlap(&box, 0, &circle, 0, At(0, 0), At(1.011f, 0)));
    EXPECT_TRUE(p2TestOverlap(&box, 0, &box, 0, At(0, 0), At(0.2f, 0.1f, 1.0f)));
}
}
