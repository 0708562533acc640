/*
 * Answers line, ray and overlap queries by running callback objects over the solver's world. The
 * list forms empty their results, turn down unusable input and build a filter that a found fixture
 * must pass. The broad phase offers candidates by box, exact shape tests confirm them, and the
 * answer is sorted: overlaps by transform z, lines by fraction, 3D rays by plane. A 2D ray becomes
 * a line cast, and a 3D ray a line cast of its xy shadow with its z span as the depth range. The
 * limited and single forms gather the whole answer before cutting it.
 */
#include "Runtime/Physics2D/Physics2DQueries.h"

#include "Runtime/Foundation/Math/LineClip.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/PolygonValidity2D.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/BroadPhase/DynamicTree.h"
#include "Runtime/Physics2D/Solver/Body/Fixture.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Physics2DQueries
{
// Makes minDepth the lower bound, which Accept relies on: a range given as 5 to -5 becomes -5 to
// 5. A NaN end survives the swap and fails Accept's comparisons, so nothing matches.
void Filter::NormalizeDepthRange()
{
    if (minDepth == -INFINITY)
        minDepth = -3.4028235e38f;
    if (maxDepth == INFINITY)
        maxDepth = 3.4028235e38f;
    if (!(minDepth < maxDepth))
        std::swap(minDepth, maxDepth);
}

// Gives the collider behind a fixture, or null when the query must skip it. Triggers count only
// while the settings exist and let raycasts hit them; this holds for overlaps too, since they use
// the same filter. Both ends of the depth range are included.
Collider2D* Filter::Accept(const p2Fixture* fixture) const
{
    if (fixture->IsSensor())
    {
        const Physics2DSettings* settings = Physics2DSettings::Get();
        if (settings == nullptr || !settings->GetRaycastsHitTriggers())
            return nullptr;
    }
    auto* collider = static_cast<Collider2D*>(fixture->GetUserData());
    if (collider == nullptr)
        return nullptr;
    Morvo::GameObject* gameObject = collider->GetGameObject();
    if (gameObject == nullptr || (layerMask & (1u << (gameObject->GetLayer() & 31u))) == 0)
        return nullptr;
    const float z = DepthOf(collider);
    return z >= minDepth && z <= maxDepth ? collider : nullptr;
}

float DepthOf(Collider2D* collider)
{
    Transform* transform = collider->GetTransform();
    return transform != nullptr ? transform->GetPosition().z : 0.0f;
}
// The limit must not be negative, which the callers ensure by returning early; results needs room
// for the hits copied.
int CopyFirst(const dynamic_array<RaycastHit2D>& hits, RaycastHit2D* results, int limit)
{
    const int count = std::min(limit, int(hits.size()));
    std::copy(hits.begin(), hits.begin() + count, results);
    return count;
}

// Cuts a line down to the part near the world's contents, so that far ends do not cost the solver
// its float digits. False means there is nothing to hit: the tree is empty or the line misses the
// grown box. The work is in double because float squares overflow and large differences round.
bool StretchWithinWorld(const p2World& world, const Vector2f& start, const Vector2f& end, float reach,
                        LineStretch& stretch)
{
    const p2DynamicTree& tree = world.GetContactManager().m_broadPhase.GetTree();
    if (tree.GetRoot() == p2_nullNode)
        return false;
    const p2AABB& bounds = tree.GetFatAABB(tree.GetRoot());
    const double width = double(bounds.upperBound.x) - bounds.lowerBound.x;
    const double height = double(bounds.upperBound.y) - bounds.lowerBound.y;
    // For contents 30 by 40 and reach 0 the diagonal is 50, so the box grows by 51 on each side;
    // the 1 keeps it from being empty when the contents are a single point.
    const double margin = 1.0 + double(reach) + std::sqrt(width * width + height * height);
    const double low[2] = {bounds.lowerBound.x - margin, bounds.lowerBound.y - margin};
    const double high[2] = {bounds.upperBound.x + margin, bounds.upperBound.y + margin};
    const double origin[2] = {start.x, start.y};
    const double line[2] = {double(end.x) - start.x, double(end.y) - start.y};
    double from = 0.0, to = 1.0;
    int enterAxis = -1;
    if (!ClipLineToBox(origin, line, low, high, from, to, enterAxis))
        return false;
    // Whole means neither end was cut, so fractions the solver reports on the stretch also hold
    // for the full line.
    stretch.whole = enterAxis < 0 && to >= 1.0;
    stretch.start = start;
    if (enterAxis >= 0)
    {
        const double entered[2] = {origin[0] + line[0] * from, origin[1] + line[1] * from};
        // The coordinate on the entered axis comes from the box face itself, so it carries no
        // rounding from a far start: a line from x -1e8 into a box whose low x is -51 starts at
        // exactly -51.
        stretch.start = enterAxis == 0 ? Vector2f(float(line[0] > 0.0 ? low[0] : high[0]), float(entered[1]))
                                       : Vector2f(float(entered[0]), float(line[1] > 0.0 ? low[1] : high[1]));
    }
    if (to >= 1.0)
    {
        stretch.end = end;
        return true;
    }
    // The line leaves the box before its end, so the new end is set a fixed length past the start.
    // From a point of the grown box the contents reach at most their diagonal plus 1.42 margins
    // away, which is less than across. Overshooting the true end adds no hits, since the line is
    // outside the box by then.
    const double length = std::sqrt(line[0] * line[0] + line[1] * line[1]);
    const double across = 2.0 * margin + std::sqrt(width * width + height * height);
    stretch.end = Vector2f(float(stretch.start.x + line[0] / length * across), float(stretch.start.y + line[1] / length * across));
    return true;
}

double DistanceBetween(const Vector2f& a, const Vector2f& b)
{
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

Vector2f UnitDirection(const Vector2f& from, const Vector2f& to)
{
    const Vector2f line = to - from;
    if (std::isnormal(Vector2f::SqrMagnitude(line)))
        return Vector2f::NormalizeOrZero(line);
    const double dx = double(to.x) - from.x, dy = double(to.y) - from.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    return length > 0.0 ? Vector2f(float(dx / length), float(dy / length)) : Vector2f(0.0f, 0.0f);
}
} // namespace Physics2DQueries

using Physics2DQueries::CopyFirst;
using Physics2DQueries::Filter;
using Physics2DQueries::DistanceBetween;
using Physics2DQueries::kInfiniteDistance;
using Physics2DQueries::LineStretch;
using Physics2DQueries::StretchWithinWorld;
using Physics2DQueries::UnitDirection;

namespace
{
// As UnitDirection, for a 3D ray's direction.
Vector3f UnitDirection3D(const Vector3f& direction)
{
    if (std::isnormal(Vector3f::SqrMagnitude(direction)))
        return Vector3f::NormalizeOrZero(direction);
    const double x = direction.x, y = direction.y, z = direction.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    return length > 0.0 ? Vector3f(float(x / length), float(y / length), float(z / length))
                        : Vector3f(0.0f, 0.0f, 0.0f);
}

// A search distance: +infinity searches kInfiniteDistance; anything else that is not finite
// searches nothing (false).
bool SearchDistance(float& distance, bool& infinite)
{
    infinite = distance == INFINITY;
    if (infinite)
        distance = kInfiniteDistance;
    return std::isfinite(distance);
}

Filter MakeFilter(std::uint32_t layerMask, float minDepth, float maxDepth)
{
    Filter filter{layerMask, minDepth, maxDepth};
    filter.NormalizeDepthRange();
    return filter;
}

// The colliders an overlap keeps, each once, in the order found. Known ones are looked up in a set:
// a search of the list made an overlap that finds thousands of colliders quadratic.
struct FoundColliders2D
{
    // The list must start empty, as Add knows only the colliders in seen and would repeat one that
    // was already in the list.
    explicit FoundColliders2D(dynamic_array<Collider2D*>& out) : list(out) {}
    bool Has(const Collider2D* collider) const { return seen.count(collider) != 0; }
    void Add(Collider2D* collider)
    {
        if (seen.insert(collider).second)
            list.push_back(collider);
    }

    dynamic_array<Collider2D*>& list;
    std::unordered_set<const Collider2D*> seen;
};

void SortByDepth(dynamic_array<Collider2D*>& colliders)
{
    std::stable_sort(colliders.begin(), colliders.end(), [](Collider2D* a, Collider2D* b) {
        return Physics2DQueries::DepthOf(a) < Physics2DQueries::DepthOf(b);
    });
}

class OverlapPointQuery2D final : public p2QueryCallback
{
public:
    OverlapPointQuery2D(const Filter& filter, const Vector2f& point, dynamic_array<Collider2D*>& out)
        : m_Filter(filter), m_Point(ToSolver(point)), m_Out(out)
    {
    }
    void Run(p2World& world)
    {
        p2AABB box;
        // A box of no size finds the fixtures whose broad-phase boxes hold the point; those boxes
        // are looser than the shapes, so TestPoint has the final say in ReportFixture.
        box.lowerBound = box.upperBound = m_Point;
        world.QueryAABB(this, box);
        SortByDepth(m_Out.list);
    }
    bool ReportFixture(p2Fixture* fixture) override
    {
        Collider2D* collider = m_Filter.Accept(fixture);
        if (collider != nullptr && !m_Out.Has(collider) && fixture->TestPoint(m_Point))
            m_Out.Add(collider);
        return true;
    }

private:
    Filter m_Filter;
    p2Vec2 m_Point;
    FoundColliders2D m_Out;
};

// Overlap with a query shape under the identity transform; chains are tested child by child.
class OverlapShapeQuery2D final : public p2QueryCallback
{
public:
    OverlapShapeQuery2D(const Filter& filter, const p2Shape& shape, dynamic_array<Collider2D*>& out)
        : m_Filter(filter), m_Shape(shape), m_Out(out)
    {
        m_Identity.SetIdentity();
    }
    void Run(p2World& world)
    {
        p2AABB box;
        m_Shape.ComputeAABB(&box, m_Identity, 0);
        world.QueryAABB(this, box);
        SortByDepth(m_Out.list);
    }
    bool ReportFixture(p2Fixture* fixture) override
    {
        Collider2D* collider = m_Filter.Accept(fixture);
        if (collider == nullptr || m_Out.Has(collider))
            return true;
        const p2Shape* shape = fixture->GetShape();
        const int children = shape->GetType() == p2Shape::e_chain ? shape->GetChildCount() : 1;
        for (int child = 0; child < children; ++child)
        {
            if (p2TestOverlap(&m_Shape, 0, shape, child, m_Identity, fixture->GetBody()->GetTransform()))
            {
                m_Out.Add(collider);
                break;
            }
        }
        return true;
    }

private:
    Filter m_Filter;
    const p2Shape& m_Shape;
    p2Transform m_Identity;
    FoundColliders2D m_Out;
};

// The shape an area is tested as: its rectangle; one too thin for the polygon builder (whose weld
// distance would make it a stand-in box at the origin) its diagonal, which with the polygon skin
// lies within the area; one smaller than the weld distance a spot at its centre.
class AreaShape2D
{
public:
    // The shape pointer refers to a member of this same object, so a copied AreaShape2D would
    // still refer to the original's shape.
    AreaShape2D(const Vector2f& low, const Vector2f& high)
    {
        const Vector2f corners[4] = {low, Vector2f(high.x, low.y), high, Vector2f(low.x, high.y)};
        if (IsValidPolygon2D(corners, 4))
        {
            const p2Vec2 vertices[4] = {ToSolver(corners[0]), ToSolver(corners[1]), ToSolver(corners[2]),
                                        ToSolver(corners[3])};
            m_Rectangle.Set(vertices, 4);
            m_Shape = &m_Rectangle;
        }
        else if (Vector2f::SqrMagnitude(high - low) > 0.0025f)
        {
            // The limit compares squares, so this takes diagonals longer than 0.05: a strip 10
            // long and 0.001 high that the polygon test turns down becomes an edge from corner to
            // corner.
            m_Segment.Set(ToSolver(low), ToSolver(high));
            m_Shape = &m_Segment;
        }
        else
        {
            m_Spot.m_p = ToSolver((low + high) * 0.5f);
            // A rejected area of 0.03 by 0.03 has a diagonal of about 0.042 and becomes a circle
            // of radius 0.021; the lower bound keeps the radius above zero when both corners
            // coincide.
            m_Spot.m_radius = std::max(Vector2f::Magnitude(high - low) * 0.5f, 0.00001f);
            m_Shape = &m_Spot;
        }
    }
    const p2Shape& Get() const { return *m_Shape; }

private:
    p2PolygonShape m_Rectangle;
    p2EdgeShape m_Segment;
    p2CircleShape m_Spot;
    const p2Shape* m_Shape = nullptr;
};

// Overlap with an area. The exact tests lose the shapes' digits against an area far larger than
// them (one reaching 1e8 units missed a box inside it and found one beside it), so each shape is
// tested against the part of the area around its own box: beyond that margin (far wider than the
// polygon skin) the area cannot reach the shape.
class OverlapAreaQuery2D final : public p2QueryCallback
{
public:
    OverlapAreaQuery2D(const Filter& filter, const Vector2f& low, const Vector2f& high, dynamic_array<Collider2D*>& out)
        : m_Filter(filter), m_Low(low), m_High(high), m_Out(out)
    {
        m_Identity.SetIdentity();
    }
    void Run(p2World& world)
    {
        p2AABB box;
        box.lowerBound = ToSolver(m_Low);
        box.upperBound = ToSolver(m_High);
        world.QueryAABB(this, box);
        SortByDepth(m_Out.list);
    }
    bool ReportFixture(p2Fixture* fixture) override
    {
        Collider2D* collider = m_Filter.Accept(fixture);
        if (collider == nullptr || m_Out.Has(collider))
            return true;
        const p2Shape* shape = fixture->GetShape();
        const p2Transform& transform = fixture->GetBody()->GetTransform();
        for (int child = 0; child < shape->GetChildCount(); ++child)
        {
            p2AABB around;
            shape->ComputeAABB(&around, transform, child);
            // Cuts the area to the child's box grown by the margin: an area from -1e8 to 1e8
            // against a box from 10 to 11 is tested as 9 to 12 on that axis.
            const Vector2f low(std::max(m_Low.x, around.lowerBound.x - kMargin),
                               std::max(m_Low.y, around.lowerBound.y - kMargin));
            const Vector2f high(std::min(m_High.x, around.upperBound.x + kMargin),
                                std::min(m_High.y, around.upperBound.y + kMargin));
            // An empty cut means this child lies apart from the area, though another child may
            // still touch it.
            if (!(low.x <= high.x && low.y <= high.y))
                continue;
            const AreaShape2D area(low, high);
            if (p2TestOverlap(&area.Get(), 0, shape, child, m_Identity, transform))
            {
                m_Out.Add(collider);
                break;
            }
        }
        return true;
    }

private:
    static constexpr float kMargin = 1.0f;
    Filter m_Filter;
    Vector2f m_Low, m_High;
    p2Transform m_Identity;
    FoundColliders2D m_Out;
};

// Every collider along a segment, once at its nearest hit, after the colliders the start lies in.
class RaycastQuery2D final : public p2RayCastCallback
{
public:
    RaycastQuery2D(const Filter& filter, const Vector2f& start, const Vector2f& end, dynamic_array<RaycastHit2D>& hits)
        : m_Filter(filter), m_Start(start), m_End(end), m_Hits(hits)
    {
    }

    // Meant to run once per object, since m_Index is not cleared and old entries would point at
    // the wrong hits. Colliders around the start are entered first, so that the cast finds them
    // known and does not add them again.
    int Run(p2World& world)
    {
        m_Hits.clear();
        const Vector2f line = m_End - m_Start;
        const bool degenerate = Vector2f::SqrMagnitude(line) <= 1.4210855e-14f;
        dynamic_array<Collider2D*> inside(kMemTempAlloc);
        OverlapPointQuery2D(m_Filter, m_Start, inside).Run(world);
        for (Collider2D* collider : inside)
        {
            RaycastHit2D hit;
            hit.centroid = hit.point = m_Start;
            // No surface is crossed at the start, so the normal points back along the line; a line
            // too short to have a direction gets zero. Fraction and distance keep the defaults of
            // RaycastHit2D.
            hit.normal = degenerate ? Vector2f(0.0f, 0.0f) : UnitDirection(m_End, m_Start);
            hit.collider = collider;
            m_Index.emplace(collider, m_Hits.size());
            m_Hits.push_back(hit);
        }
        if (!degenerate && StretchWithinWorld(world, m_Start, m_End, 0.0f, m_Stretch))
        {
            world.RayCast(this, ToSolver(m_Stretch.start), ToSolver(m_Stretch.end));
            // Sorting moves the hits and breaks the positions held in m_Index, so it must follow
            // the cast. Being stable, it leaves hits of equal fraction in order, and the colliders
            // around the start stay sorted by z.
            std::stable_sort(m_Hits.begin(), m_Hits.end(),
                             [](const RaycastHit2D& a, const RaycastHit2D& b) { return a.fraction < b.fraction; });
        }
        return int(m_Hits.size());
    }

    // Returning 1 lets the cast go on at full length and -1 passes over the fixture. Returning the
    // fraction would shorten the line and lose colliders farther on.
    float ReportFixture(p2Fixture* fixture, const p2Vec2& point, const p2Vec2& normal, float fraction) override
    {
        Collider2D* collider = m_Filter.Accept(fixture);
        if (collider == nullptr)
            return -1.0f;
        RaycastHit2D hit;
        hit.centroid = hit.point = FromSolver(point);
        hit.normal = FromSolver(normal);
        const double distance = DistanceBetween(hit.point, m_Start);
        hit.fraction = m_Stretch.whole ? fraction : float(distance / DistanceBetween(m_End, m_Start));
        hit.distance = hit.fraction > 0.0f ? float(distance) : 0.0f;
        hit.collider = collider;
        // Fixtures of one collider share an entry: after a hit at 0.6, one at 0.2 replaces it in
        // place and one at 0.8 is dropped. A collider entered at fraction 0 keeps its entry, as
        // the comparison is strict.
        const auto known = m_Index.find(collider);
        if (known == m_Index.end())
        {
            m_Index.emplace(collider, m_Hits.size());
            m_Hits.push_back(hit);
        }
        else if (hit.fraction < m_Hits[known->second].fraction)
            m_Hits[known->second] = hit;
        return 1.0f;
    }

private:
    Filter m_Filter;
    Vector2f m_Start, m_End;
    // What the solver casts: the line, or its stretch within the world.
    LineStretch m_Stretch;
    dynamic_array<RaycastHit2D>& m_Hits;
    std::unordered_map<const Collider2D*, std::size_t> m_Index;
};

// On a search of 100000 units a hit 250 away has fraction 0.0025, which becomes 250, the same as
// its distance.
void ScaleFractions(dynamic_array<RaycastHit2D>& hits)
{
    for (RaycastHit2D& hit : hits)
        hit.fraction *= kInfiniteDistance;
}
} // namespace

int Physics2DManager::LinecastAll(const Vector2f& start, const Vector2f& end, std::uint32_t layerMask, float minDepth,
                                  float maxDepth, dynamic_array<RaycastHit2D>& results)
{
    results.clear();
    p2World* world = GetWorld();
    if (world == nullptr || !IsFinite(start) || !IsFinite(end))
        return 0;
    return RaycastQuery2D(MakeFilter(layerMask, minDepth, maxDepth), start, end, results).Run(*world);
}

int Physics2DManager::Linecast(const Vector2f& start, const Vector2f& end, std::uint32_t layerMask, float minDepth,
                               float maxDepth, RaycastHit2D* results, int limit)
{
    if (limit <= 0)
        return 0;
    // All hits are gathered first, because the nearest ones are known only after sorting.
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    LinecastAll(start, end, layerMask, minDepth, maxDepth, hits);
    return CopyFirst(hits, results, limit);
}

int Physics2DManager::RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance,
                                 std::uint32_t layerMask, float minDepth, float maxDepth,
                                 dynamic_array<RaycastHit2D>& results)
{
    results.clear();
    bool infinite = false;
    if (!IsFinite(origin) || !IsFinite(direction) || !SearchDistance(distance, infinite))
        return 0;
    // A zero direction puts the end on the origin, and the cast then reports just the colliders
    // that contain it. An end that overflows to infinity is turned down by LinecastAll.
    const Vector2f end = origin + UnitDirection(Vector2f(0.0f, 0.0f), direction) * distance;
    const int count = LinecastAll(origin, end, layerMask, minDepth, maxDepth, results);
    if (infinite)
        ScaleFractions(results);
    return count;
}

int Physics2DManager::Raycast(const Vector2f& origin, const Vector2f& direction, float distance,
                              std::uint32_t layerMask, float minDepth, float maxDepth, RaycastHit2D* results,
                              int limit)
{
    if (limit <= 0)
        return 0;
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    RaycastAll(origin, direction, distance, layerMask, minDepth, maxDepth, hits);
    return CopyFirst(hits, results, limit);
}

int Physics2DManager::GetRayIntersectionAll(const Vector3f& origin, const Vector3f& direction, float distance,
                                            std::uint32_t layerMask, dynamic_array<RaycastHit2D>& results)
{
    results.clear();
    bool infinite = false;
    if (!IsFinite(origin) || !IsFinite(direction) || !SearchDistance(distance, infinite))
        return 0;
    const Vector3f d = UnitDirection3D(direction);
    // Turns a distance into a fraction, except in an infinite search, where the two are equal. A
    // distance of 0 makes this infinite, but the z check below returns before it is used.
    const float scale = infinite ? 1.0f : 1.0f / distance;
    const Vector3f end = origin + d * distance;
    if (std::fabs(origin.z - end.z) < 0.000001f)
        return 0;
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    // For a ray going down in z the depth range arrives reversed and the filter swaps it. A ray
    // straight along z gives a line of no length, which yields the colliders around that point.
    if (LinecastAll(Vector2f(origin.x, origin.y), Vector2f(end.x, end.y), layerMask, origin.z, end.z, hits) == 0)
        return 0;
    // In the order the ray meets the planes: nearer z first along the ray's own z direction.
    const bool increasing = direction.z > 0.0f;
    std::stable_sort(hits.begin(), hits.end(), [increasing](const RaycastHit2D& a, const RaycastHit2D& b) {
        const float za = Physics2DQueries::DepthOf(a.collider);
        const float zb = Physics2DQueries::DepthOf(b.collider);
        return increasing ? za < zb : za > zb;
    });
    for (RaycastHit2D& hit : hits)
    {
        // The earlier check measures the whole z travel, this one the slope: from z 0, a d.z of
        // 5e-7 over 1000 units travels 0.0005 and passes the first but not the second.
        if (std::fabs(d.z) < 0.000001f)
            continue;
        // Distance along the ray to the collider's plane: from z -10 with d (0.6, 0, 0.8), a
        // collider at z 0 gives t 12.5 and a point 7.5 farther in x; a search of 50 makes the
        // fraction 0.25.
        const float t = (Physics2DQueries::DepthOf(hit.collider) - origin.z) / d.z;
        if (!(t >= 0.0f))
            continue;
        const Vector2f p(origin.x + d.x * t, origin.y + d.y * t);
        // The flat line may cross a collider while the ray meets its plane elsewhere, so the
        // crossing point itself must lie inside.
        if (!hit.collider->OverlapPoint(p))
            continue;
        hit.point = p;
        hit.distance = hit.fraction = t * scale;
        results.push_back(hit);
    }
    return int(results.size());
}

int Physics2DManager::GetRayIntersection(const Vector3f& origin, const Vector3f& direction, float distance,
                                         std::uint32_t layerMask, RaycastHit2D* results, int limit)
{
    if (limit <= 0)
        return 0;
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    GetRayIntersectionAll(origin, direction, distance, layerMask, hits);
    return CopyFirst(hits, results, limit);
}

int Physics2DManager::OverlapPointAll(const Vector2f& point, std::uint32_t layerMask, float minDepth, float maxDepth,
                                      dynamic_array<Collider2D*>& results)
{
    results.clear();
    p2World* world = GetWorld();
    if (world == nullptr || !IsFinite(point))
        return 0;
    OverlapPointQuery2D(MakeFilter(layerMask, minDepth, maxDepth), point, results).Run(*world);
    return int(results.size());
}

int Physics2DManager::OverlapCircleAll(const Vector2f& center, float radius, std::uint32_t layerMask, float minDepth,
                                       float maxDepth, dynamic_array<Collider2D*>& results)
{
    results.clear();
    p2World* world = GetWorld();
    if (world == nullptr || !IsFinite(center) || !std::isfinite(radius))
        return 0;
    // A zero, tiny or negative radius is answered as a point.
    if (radius < 0.00001f)
        return OverlapPointAll(center, layerMask, minDepth, maxDepth, results);
    p2CircleShape circle;
    circle.m_p = ToSolver(center);
    circle.m_radius = radius;
    // The query keeps a reference to circle, so circle must live until Run has returned.
    OverlapShapeQuery2D(MakeFilter(layerMask, minDepth, maxDepth), circle, results).Run(*world);
    return int(results.size());
}

int Physics2DManager::OverlapAreaAll(const Vector2f& pointA, const Vector2f& pointB, std::uint32_t layerMask,
                                     float minDepth, float maxDepth, dynamic_array<Collider2D*>& results)
{
    results.clear();
    p2World* world = GetWorld();
    if (world == nullptr)
        return 0;
    const Vector2f low(std::min(pointA.x, pointB.x), std::min(pointA.y, pointB.y));
    const Vector2f high(std::max(pointA.x, pointB.x), std::max(pointA.y, pointB.y));
    p2AABB box;
    box.lowerBound = ToSolver(low);
    box.upperBound = ToSolver(high);
    // The given points are tested, not just low and high, because std::min and std::max can drop a
    // NaN: std::min(1.0f, NaN) is 1.
    if (!IsFinite(pointA) || !IsFinite(pointB) || !box.IsValid())
        return 0;
    OverlapAreaQuery2D(MakeFilter(layerMask, minDepth, maxDepth), low, high, results).Run(*world);
    return int(results.size());
}

namespace
{
// The overlap lists arrive sorted, so the first entry is the collider with the lowest z, and an
// empty list, as after bad input, gives null.
Collider2D* FirstOrNull(const dynamic_array<Collider2D*>& colliders)
{
    return colliders.empty() ? nullptr : colliders[0];
}
} // namespace

Collider2D* Physics2DManager::OverlapPoint(const Vector2f& point, std::uint32_t layerMask, float minDepth,
                                           float maxDepth)
{
    dynamic_array<Collider2D*> colliders(kMemTempAlloc);
    OverlapPointAll(point, layerMask, minDepth, maxDepth, colliders);
    return FirstOrNull(colliders);
}

Collider2D* Physics2DManager::OverlapCircle(const Vector2f& center, float radius, std::uint32_t layerMask,
                                            float minDepth, float maxDepth)
{
    dynamic_array<Collider2D*> colliders(kMemTempAlloc);
    OverlapCircleAll(center, radius, layerMask, minDepth, maxDepth, colliders);
    return FirstOrNull(colliders);
}

Collider2D* Physics2DManager::OverlapArea(const Vector2f& pointA, const Vector2f& pointB, std::uint32_t layerMask,
                                          float minDepth, float maxDepth)
{
    dynamic_array<Collider2D*> colliders(kMemTempAlloc);
    OverlapAreaAll(pointA, pointB, layerMask, minDepth, maxDepth, colliders);
    return FirstOrNull(colliders);
}
