/*
 * Sweeps a circle or a box through the 2D world and reports at most one hit per collider, ordered
 * by how far the shape travelled. The public entries check the size and build the solver shape;
 * Cast turns direction and distance into an end point and cuts the line to the part near the
 * world's shapes. ShapeCastQuery2D then gathers candidates, times their impacts and builds the
 * hits, after which Cast converts fractions and distances back to the caller's line. The forms
 * with a limit run the same full search and copy from its result.
 */
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Body/Fixture.h"
#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/Geometry/TimeOfImpact.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <algorithm>
#include <cmath>

using Physics2DQueries::CopyFirst;
using Physics2DQueries::Filter;
using Physics2DQueries::kInfiniteDistance;
using Physics2DQueries::LineStretch;

namespace
{
constexpr float kMinimumCastSize = 0.0001f;

// Sweeps one shape from origin to end at a fixed angle. Candidates come from one broad-phase
// query over the swept box; each gets a time-of-impact search per child, and each collider's
// nearest candidate one manifold through a temporary contact. The moving fixture is a bare record
// without a body, so the contact is evaluated with the cast's own transforms and its point count
// cleared before it is destroyed (a destroyed contact with points wakes both bodies).
class ShapeCastQuery2D final : public p2QueryCallback
{
public:
    ShapeCastQuery2D(p2Shape& shape, const Filter& filter, const Vector2f& origin, const Vector2f& end, float angle)
        : m_Filter(filter), m_Origin(origin), m_End(end), m_Angle(angle)
    {
        m_Filter.NormalizeDepthRange();
        // The shape is borrowed: the caller's object must outlive this query.
        m_Moving.m_shape = &shape;
        m_CastAtOrigin.Set(p2Vec2(origin.x, origin.y), angle);
        p2Transform atEnd;
        atEnd.Set(p2Vec2(end.x, end.y), angle);
        p2AABB endBox;
        shape.ComputeAABB(&m_SweptBox, m_CastAtOrigin, 0);
        shape.ComputeAABB(&endBox, atEnd, 0);
        // At a fixed angle the union of the start and end boxes covers the whole sweep. A circle
        // of radius 1 going from (0, 0) to (10, 0) needs (-1, -1) to (11, 1).
        m_SweptBox.Combine(endBox);
        m_Input.proxyA.Set(&shape, 0);
        // With a zero local centre the sweep's centres are the shape's own positions, so origin
        // and end can be used directly.
        m_Input.sweepA.localCenter.SetZero();
        m_Input.sweepA.c0 = p2Vec2(origin.x, origin.y);
        m_Input.sweepA.c = p2Vec2(end.x, end.y);
        // Equal start and end angles keep the shape from turning on its way.
        m_Input.sweepA.a0 = m_Input.sweepA.a = angle;
        m_Input.sweepA.alpha0 = 0.0f;
        m_Input.tMax = 1.0f;
    }

    int Run(p2World& world, dynamic_array<RaycastHit2D>& results)
    {
        results.clear();
        m_Candidates.clear();
        world.QueryAABB(this, m_SweptBox);
        std::size_t kept = 0;
        // FindImpact fills the candidate in place, and those that hit are moved to the front. The
        // write index cannot pass the read index, so nothing unread is overwritten: if the second
        // of three misses, the third moves to slot 1 and the tail is erased.
        for (Candidate& candidate : m_Candidates)
            if (FindImpact(candidate))
                m_Candidates[kept++] = candidate;
        m_Candidates.erase(m_Candidates.begin() + kept, m_Candidates.end());
        // Stable, so candidates with equal fractions keep the order in which the broad phase
        // reported them.
        std::stable_sort(m_Candidates.begin(), m_Candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.fraction < b.fraction; });
        for (const Candidate& candidate : m_Candidates)
        {
            // A collider counts as known once it has a hit, not once it was tried. If its nearest
            // fixture yields no contact points, its next one still gets a chance.
            const bool known = std::any_of(results.begin(), results.end(), [&](const RaycastHit2D& hit) {
                return hit.collider == candidate.collider;
            });
            RaycastHit2D hit;
            if (!known && MakeHit(candidate, hit))
                results.push_back(hit);
        }
        return int(results.size());
    }

    bool ReportFixture(p2Fixture* fixture) override
    {
        if (Collider2D* collider = m_Filter.Accept(fixture))
        {
            Candidate candidate;
            candidate.fixture = fixture;
            candidate.collider = collider;
            m_Candidates.push_back(candidate);
        }
        // True keeps the broad-phase query going to the next fixture.
        return true;
    }

private:
    struct Candidate
    {
        p2Fixture* fixture = nullptr;
        Collider2D* collider = nullptr;
        // Stays -1 until FindImpact finds a touching child; the two transforms below are set along
        // with it and are what MakeHit evaluates.
        int child = -1;
        float fraction = 0.0f;
        p2Transform cast;
        p2Transform target;
    };

    bool FindImpact(Candidate& candidate)
    {
        const p2Body* body = candidate.fixture->GetBody();
        const p2Shape* shape = candidate.fixture->GetShape();
        m_Input.sweepB.localCenter = body->GetLocalCenter();
        // Start and end are the same, so the target stands still during the cast, whatever its
        // velocity.
        m_Input.sweepB.c0 = m_Input.sweepB.c = body->GetWorldCenter();
        m_Input.sweepB.a0 = m_Input.sweepB.a = body->GetAngle();
        m_Input.sweepB.alpha0 = 0.0f;
        // Larger than any impact time, which lies in 0 to 1, so the first touching child is taken.
        float best = 1000000.0f;
        for (int child = 0; child < shape->GetChildCount(); ++child)
        {
            m_Input.proxyB.Set(shape, child);
            p2TOIOutput output;
            p2TimeOfImpact(&output, &m_Input);
            // The strict comparison keeps the earlier child when two touch at the same time.
            if (output.state != p2TOIOutput::e_touching || !(output.t < best))
                continue;
            best = output.t;
            candidate.child = child;
            candidate.fraction = output.t;
            // The position at the impact time: from (0, 0) to (10, 0), t = 0.25 gives (2.5, 0).
            const Vector2f position = m_Origin * (1.0f - output.t) + m_End * output.t;
            candidate.cast.Set(p2Vec2(position.x, position.y), m_Angle);
            candidate.target = body->GetTransform();
        }
        return candidate.child >= 0;
    }

    bool MakeHit(const Candidate& candidate, RaycastHit2D& hit)
    {
        p2Contact* contact = p2Contact::Create(&m_Moving, 0, candidate.fixture, candidate.child, &m_Allocator);
        if (contact == nullptr)
            return false;
        // The contact may hold the pair in swapped order, so the transforms and the sign of the
        // normal follow the order it ended up with.
        const bool movingIsA = contact->GetFixtureA() == &m_Moving;
        const p2Transform& transformA = movingIsA ? candidate.cast : candidate.target;
        const p2Transform& transformB = movingIsA ? candidate.target : candidate.cast;
        p2Manifold* manifold = contact->GetManifold();
        contact->Evaluate(manifold, transformA, transformB);
        const bool touching = manifold->pointCount > 0;
        if (touching)
        {
            p2WorldManifold world;
            world.Initialize(manifold, transformA, contact->GetFixtureA()->GetShape()->m_radius, transformB,
                             contact->GetFixtureB()->GetShape()->m_radius);
            // From the target towards the cast shape.
            const p2Vec2 normal = movingIsA ? -world.normal : world.normal;
            // A flat touch can give two points; the first one is reported.
            hit.point = Vector2f(world.points[0].x, world.points[0].y);
            hit.normal = Vector2f(normal.x, normal.y);
            hit.collider = candidate.collider;
            hit.fraction = candidate.fraction;
            // Measured from the start of the sweep to the contact point, not along the shape's
            // travel. A circle of radius 1 moving right from (0, 0) to a wall at x = 5 stops at
            // (4, 0) but reports 5. A touch at the very start reports 0.
            hit.distance = candidate.fraction > 0.0f ? Vector2f::Magnitude(hit.point - m_Origin) : 0.0f;
            hit.centroid = Vector2f(candidate.cast.p.x, candidate.cast.p.y);
        }
        manifold->pointCount = 0;
        p2Contact::Destroy(contact, &m_Allocator);
        return touching;
    }

    Filter m_Filter;
    Vector2f m_Origin, m_End;
    float m_Angle;
    p2Fixture m_Moving;
    p2Transform m_CastAtOrigin;
    p2AABB m_SweptBox;
    p2TOIInput m_Input;
    // Holds the temporary contacts, which MakeHit creates and gives back within one call.
    p2BlockAllocator m_Allocator;
    dynamic_array<Candidate> m_Candidates{kMemDynamicArray};
};

// The common entry: bad input searches nothing; +infinity searches 100000 units and scales the
// fractions to distances.
int Cast(p2Shape& shape, const Vector2f& origin, const Vector2f& direction, float distance, float angle,
         std::uint32_t layerMask, float minDepth, float maxDepth, dynamic_array<RaycastHit2D>& results)
{
    results.clear();
    p2World* world = Physics2DManager::GetWorld();
    // Replaced before the finite test below, which would otherwise reject it; NaN and negative
    // infinity are still rejected there.
    const bool infinite = distance == INFINITY;
    if (infinite)
        distance = kInfiniteDistance;
    if (world == nullptr || !IsFinite(origin) || !IsFinite(direction) || !std::isfinite(distance) ||
        !std::isfinite(angle))
        return 0;
    // The direction's length does not matter: from (1, 1), direction (0, 5) and distance 10 end at
    // (1, 11). A zero direction leaves the end at the origin.
    const Vector2f end = origin + Physics2DQueries::UnitDirection(Vector2f(0.0f, 0.0f), direction) * distance;
    // From far out the cast runs over its stretch within the world, the shape's own size around it.
    p2AABB extent;
    shape.ComputeAABB(&extent, p2Transform(p2Vec2(0.0f, 0.0f), p2Rot(angle)), 0);
    // The diagonal of the box around the rotated shape, about 1.41 for a unit square at angle 0,
    // which is more than the shape reaches from its centre.
    const p2Vec2 size = extent.upperBound - extent.lowerBound;
    LineStretch stretch;
    if (!Physics2DQueries::StretchWithinWorld(*world, origin, end, size.Length(), stretch))
        return 0;
    const int count = ShapeCastQuery2D(shape, Filter{layerMask, minDepth, maxDepth}, stretch.start, stretch.end, angle)
                          .Run(*world, results);
    // The query measured along the shortened line, so both values are taken again from the
    // caller's origin. The fraction follows the shape's centre, the distance the contact point: a
    // centre 250 along a line of 1000 gives 0.25.
    if (!stretch.whole)
    {
        const double length = Physics2DQueries::DistanceBetween(end, origin);
        for (RaycastHit2D& hit : results)
        {
            hit.fraction = float(Physics2DQueries::DistanceBetween(hit.centroid, origin) / length);
            hit.distance = float(Physics2DQueries::DistanceBetween(hit.point, origin));
        }
    }
    // Must follow the step above, which overwrites the fraction. A fraction of 0.00025 becomes 25
    // units.
    if (infinite)
        for (RaycastHit2D& hit : results)
            hit.fraction *= kInfiniteDistance;
    return count;
}
} // namespace

int Physics2DManager::CircleCastAll(const Vector2f& origin, float radius, const Vector2f& direction, float distance,
                                    std::uint32_t layerMask, float minDepth, float maxDepth,
                                    dynamic_array<RaycastHit2D>& results)
{
    results.clear();
    // Written as a negated comparison so that NaN fails too; infinity passes it and needs the
    // second test. A radius of exactly 0.0001 is refused.
    if (!(radius > kMinimumCastSize) || !std::isfinite(radius))
        return 0;
    p2CircleShape circle;
    circle.m_radius = radius;
    return Cast(circle, origin, direction, distance, 0.0f, layerMask, minDepth, maxDepth, results);
}

int Physics2DManager::CircleCast(const Vector2f& origin, float radius, const Vector2f& direction, float distance,
                                 std::uint32_t layerMask, float minDepth, float maxDepth, RaycastHit2D* results,
                                 int limit)
{
    // Returns before any search, leaving the caller's array untouched.
    if (limit <= 0)
        return 0;
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    // The whole sorted list is built first, so a limit of 2 with five hits keeps the two with the
    // smallest fractions.
    CircleCastAll(origin, radius, direction, distance, layerMask, minDepth, maxDepth, hits);
    return CopyFirst(hits, results, limit);
}

int Physics2DManager::BoxCastAll(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction,
                                 float distance, std::uint32_t layerMask, float minDepth, float maxDepth,
                                 dynamic_array<RaycastHit2D>& results)
{
    results.clear();
    if (!(size.x > kMinimumCastSize) || !(size.y > kMinimumCastSize) || !IsFinite(size))
        return 0;
    p2PolygonShape box;
    // The solver takes half sizes: a 4 by 2 box is passed as 2 and 1.
    box.SetAsBox(size.x * 0.5f, size.y * 0.5f);
    // Callers give degrees, the solver works in radians: 90 becomes about 1.5708.
    return Cast(box, origin, direction, distance, angle * Physics2DValues::kDegreesToRadians, layerMask, minDepth,
                maxDepth, results);
}

int Physics2DManager::BoxCast(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction,
                              float distance, std::uint32_t layerMask, float minDepth, float maxDepth,
                              RaycastHit2D* results, int limit)
{
    if (limit <= 0)
        return 0;
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    BoxCastAll(origin, size, angle, direction, distance, layerMask, minDepth, maxDepth, hits);
    return CopyFirst(hits, results, limit);
}
