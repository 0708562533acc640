/*
 * Turns box, circle, edge and polygon outlines kept in local space into fixtures on a physics
 * body. Setters store new values and then ask RecreateShapes for a rebuild; the CreateShapes
 * overrides read the stored values back. Those overrides share one path: leave if the object is
 * inactive, let FindShapeBody pick the body and fill the carrier matrix, move the points through
 * that matrix, test the result, then pass it to PrepareDefaultFixture and CreateFixtures. An
 * outline that fails its test sets the kNoShape error state and adds no fixture, while the stored
 * values stay as they were.
 */
#include "Runtime/Physics2D/Colliders2D.h"

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/PolygonDecomposition2D.h"
#include "Runtime/Physics2D/PolygonValidity2D.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>
#include <vector>

using Physics2DValues::kMaximumValue;
using Physics2DValues::kMinimumSize;

namespace
{
// Kept squared so that the weld test in EdgeCollider2D::CreateShapes needs no square root; the
// distance itself is about 0.0071.
constexpr float kEdgeWeldDistanceSquared = 5.025e-5f;

// The CreateShapes methods return at once when this is false, so an inactive or detached collider
// simply has no fixtures and no error state is set for it.
bool ActiveObject(Collider2D& collider)
{
    Morvo::GameObject* gameObject = collider.GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}

// When this returns false, bounds must not be read: there is no game object, or no local bounds
// could be calculated for it.
bool LocalBounds(Collider2D& collider, AABB& bounds)
{
    Morvo::GameObject* gameObject = collider.GetGameObject();
    return gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds);
}
} // namespace

// ---- box ----

BoxCollider2D::BoxCollider2D(MemoryLabel label, ObjectCreationMode mode)
    : Collider2D(label, mode), m_Size(1.0f, 1.0f), m_Center(0.0f, 0.0f)
{
}

void BoxCollider2D::Reset()
{
    Collider2D::Reset();
    m_Size = Vector2f(1.0f, 1.0f);
    m_Center = Vector2f(0.0f, 0.0f);
}

void BoxCollider2D::CheckConsistency()
{
    Collider2D::CheckConsistency();
    // One component that is not finite discards the whole vector. Otherwise each component is
    // raised on its own, so a stored (-2, 3) becomes (0.0001, 3).
    if (!IsFinite(m_Size))
        m_Size = Vector2f(1.0f, 1.0f);
    else
        m_Size = Vector2f(std::max(m_Size.x, kMinimumSize), std::max(m_Size.y, kMinimumSize));
    if (!IsFinite(m_Center))
        m_Center = Vector2f(0.0f, 0.0f);
}

void BoxCollider2D::ResetFromContext()
{
    AABB bounds;
    if (!LocalBounds(*this, bounds))
        return;
    const Vector3f extent = bounds.m_Extent;
    const Vector3f center = bounds.m_Center;
    // The extent is half the box, hence the doubling: extents (0.5, 2) give a size of (1, 4). Flat
    // bounds still get kMinimumSize on the flat axis. No rebuild is requested here, unlike in
    // SetSize.
    m_Size = Vector2f(std::max(extent.x * 2.0f, kMinimumSize), std::max(extent.y * 2.0f, kMinimumSize));
    m_Center = Vector2f(center.x, center.y);
}

void BoxCollider2D::SetSize(const Vector2f& size)
{
    // The comparison uses the requested size, before the lower limit is applied. Asking for (0, 1)
    // twice therefore rebuilds twice, because the stored value is (0.0001, 1) and differs from the
    // request.
    if (Physics2DValues::RefuseNonFinite(size, "size") || (size.x == m_Size.x && size.y == m_Size.y))
        return;
    m_Size = Vector2f(size.x > kMinimumSize ? size.x : kMinimumSize, size.y > kMinimumSize ? size.y : kMinimumSize);
    RecreateShapes(true, nullptr);
}

void BoxCollider2D::SetCenter(const Vector2f& center)
{
    if (Physics2DValues::RefuseNonFinite(center, "center") || (center.x == m_Center.x && center.y == m_Center.y))
        return;
    m_Center = center;
    RecreateShapes(true, nullptr);
}

void BoxCollider2D::CreateShapes(Rigidbody2D* ignore)
{
    if (!ActiveObject(*this))
        return;
    Matrix4x4f matrix;
    // Fills matrix as well as returning the body, so it has to run before any corner is
    // transformed.
    p2Body* body = FindShapeBody(ignore, matrix);
    const Vector2f h(m_Size.x * 0.5f, m_Size.y * 0.5f);
    const Vector2f c = m_Center;
    // The corners run counter-clockwise in local space. Size (2, 1) with center (0.5, 0) gives h =
    // (1, 0.5) and corners from (-0.5, -0.5) to (1.5, 0.5).
    const Vector2f corners[4] = {Vector2f(c.x - h.x, c.y - h.y), Vector2f(c.x + h.x, c.y - h.y),
                                 Vector2f(c.x + h.x, c.y + h.y), Vector2f(c.x - h.x, c.y + h.y)};
    Vector2f points[4];
    p2Vec2 vertices[4];
    bool reached = true;
    for (int i = 0; i < 4; ++i)
    {
        points[i] = TransformShapePoint(matrix, corners[i]);
        vertices[i] = p2Vec2(points[i].x, points[i].y);
        reached = reached && WithinShapeReach(points[i]);
    }
    // Tested after the matrix is applied, because a box that is fine in local space can still land
    // out of reach or lose its valid outline through the transform.
    if (!reached || !IsValidPolygon2D(points, 4))
    {
        SetErrorState(kNoShape);
        return;
    }
    p2PolygonShape shape;
    shape.Set(vertices, 4);
    p2FixtureDef def;
    PrepareDefaultFixture(def, &shape);
    CreateFixtures(def, body, nullptr);
}

template <typename TransferFunction>
void BoxCollider2D::Transfer(TransferFunction& transfer)
{
    Collider2D::Transfer(transfer);
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_Center, "m_Center");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(BoxCollider2D)

// ---- circle ----

CircleCollider2D::CircleCollider2D(MemoryLabel label, ObjectCreationMode mode)
    : Collider2D(label, mode), m_Radius(0.5f), m_Center(0.0f, 0.0f)
{
}

void CircleCollider2D::Reset()
{
    Collider2D::Reset();
    m_Radius = 0.5f;
    m_Center = Vector2f(0.0f, 0.0f);
}

void CircleCollider2D::CheckConsistency()
{
    Collider2D::CheckConsistency();
    m_Radius = Physics2DValues::ClampStored(m_Radius, kMinimumSize, kMaximumValue, 0.5f);
    if (!IsFinite(m_Center))
        m_Center = Vector2f(0.0f, 0.0f);
}

void CircleCollider2D::ResetFromContext()
{
    AABB bounds;
    if (!LocalBounds(*this, bounds))
        return;
    const Vector3f extent = bounds.m_Extent;
    const Vector3f center = bounds.m_Center;
    // The larger half size becomes the radius: extents (1, 2) give 2. The circle spans the longer
    // axis of the bounds, but their corners can lie outside it.
    m_Radius = std::clamp(std::max(extent.x, extent.y), kMinimumSize, kMaximumValue);
    m_Center = Vector2f(center.x, center.y);
}

void CircleCollider2D::SetRadius(float radius)
{
    if (Physics2DValues::RefuseNonFinite(radius, "radius") || radius == m_Radius)
        return;
    m_Radius = std::clamp(radius, kMinimumSize, kMaximumValue);
    // A new radius cannot rescue a build that failed, since CreateShapes rejects a circle by its
    // center alone. SetCenter has no such condition, because moving the center can bring the
    // circle back within reach.
    if (GetShapeCount() > 0)
        RecreateShapes(true, nullptr);
}

void CircleCollider2D::SetCenter(const Vector2f& center)
{
    if (Physics2DValues::RefuseNonFinite(center, "center") || (center.x == m_Center.x && center.y == m_Center.y))
        return;
    m_Center = center;
    RecreateShapes(true, nullptr);
}

void CircleCollider2D::CreateShapes(Rigidbody2D* ignore)
{
    if (!ActiveObject(*this))
        return;
    Matrix4x4f matrix;
    p2Body* body = FindShapeBody(ignore, matrix);
    const Vector2f center = TransformShapePoint(matrix, m_Center);
    if (!WithinShapeReach(center))
    {
        SetErrorState(kNoShape);
        return;
    }
    Transform* transform = GetTransform();
    const Vector3f scale = transform != nullptr ? transform->GetLossyScale() : Vector3f(1.0f, 1.0f, 1.0f);
    // The center goes through the carrier matrix, but the radius takes its scale from the object's
    // own transform, ignoring z. Absolute values keep mirrored objects positive: radius 0.5 under
    // scale (-2, 1) becomes 1. Uneven scale still yields a circle, not an ellipse.
    float radius = m_Radius * std::max(std::fabs(scale.x), std::fabs(scale.y));
    // std::clamp would let a NaN through, so finiteness is tested first. An infinite product also
    // ends at kMinimumSize rather than at the upper limit.
    radius = std::isfinite(radius) ? std::clamp(radius, kMinimumSize, kMaximumValue) : kMinimumSize;
    p2CircleShape shape;
    shape.m_p = p2Vec2(center.x, center.y);
    shape.m_radius = radius;
    p2FixtureDef def;
    PrepareDefaultFixture(def, &shape);
    CreateFixtures(def, body, nullptr);
}

template <typename TransferFunction>
void CircleCollider2D::Transfer(TransferFunction& transfer)
{
    Collider2D::Transfer(transfer);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Center, "m_Center");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(CircleCollider2D)

// ---- edge ----

EdgeCollider2D::EdgeCollider2D(MemoryLabel label, ObjectCreationMode mode)
    : Collider2D(label, mode), m_Points{Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)}
{
}

void EdgeCollider2D::Reset()
{
    Collider2D::Reset();
    m_Points = {Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)};
}

void EdgeCollider2D::ResetFromContext()
{
    AABB bounds;
    if (!LocalBounds(*this, bounds))
        return;
    const Vector3f extent = bounds.m_Extent;
    const Vector3f center = bounds.m_Center;
    if (extent.x < kEdgeWeldDistanceSquared)
    {
        m_Points = {Vector2f(-0.5f, 0.0f), Vector2f(0.5f, 0.0f)};
        return;
    }
    // A level line across the bounds at the height of their center: extents (2, 1) around (0, 3)
    // give (-2, 3) and (2, 3). Going through SetPoints also rebuilds the fixtures.
    const Vector2f points[2] = {Vector2f(center.x - extent.x, center.y), Vector2f(center.x + extent.x, center.y)};
    SetPoints(points, 2);
}

bool EdgeCollider2D::SetPoints(const Vector2f* points, int count)
{
    if (points == nullptr || count < 2)
        return false;
    // Every point is checked before the first is stored, so one bad point leaves the old line
    // whole.
    for (int i = 0; i < count; ++i)
    {
        if (Physics2DValues::RefuseNonFinite(points[i], "points"))
            return false;
    }
    // The source must not lie inside m_Points itself, because assign does not allow a range from
    // its own vector. Points are stored unwelded: two equal points are accepted here, and
    // CreateShapes then reports kNoShape.
    m_Points.assign(points, points + count);
    RecreateShapes(true, nullptr);
    return true;
}

void EdgeCollider2D::CreateShapes(Rigidbody2D* ignore)
{
    if (!ActiveObject(*this))
        return;
    if (m_Points.size() < 2)
    {
        SetErrorState(kNoShape);
        return;
    }
    Matrix4x4f matrix;
    p2Body* body = FindShapeBody(ignore, matrix);
    std::vector<p2Vec2> kept;
    kept.reserve(m_Points.size());
    for (const Vector2f& point : m_Points)
    {
        const Vector2f p = TransformShapePoint(matrix, point);
        // A point that is not finite after the transform is skipped and its neighbours are joined,
        // whereas a finite point out of reach gives up the whole chain.
        if (!IsFinite(p))
            continue;
        if (!WithinShapeReach(p))
        {
            SetErrorState(kNoShape);
            return;
        }
        if (!kept.empty())
        {
            const float dx = p.x - kept.back().x;
            const float dy = p.y - kept.back().y;
            // Measured from the last kept point, not from the previous input point, so that a run
            // of tiny steps cannot vanish as a whole. With x at 0, 0.005 and 0.010, the second is
            // dropped (2.5e-5) and the third is kept (1e-4).
            if (dx * dx + dy * dy <= kEdgeWeldDistanceSquared)
                continue;
        }
        kept.emplace_back(p.x, p.y);
    }
    // Skipping and welding can leave fewer points than m_Points holds, so the count is tested
    // again before a chain is made.
    if (kept.size() < 2)
    {
        SetErrorState(kNoShape);
        return;
    }
    // This method owns the chain. The list and the fixture definition merely point at it, so it
    // must outlive CreateFixtures and is deleted right after.
    p2ChainShape* chain = new p2ChainShape();
    chain->CreateChain(kept.data(), static_cast<int32>(kept.size()));
    dynamic_array<p2Shape*> shapes(kMemTempAlloc);
    shapes.push_back(chain);
    p2FixtureDef def;
    PrepareDefaultFixture(def, chain);
    CreateFixtures(def, body, &shapes);
    delete chain;
}

template <typename TransferFunction>
void EdgeCollider2D::Transfer(TransferFunction& transfer)
{
    Collider2D::Transfer(transfer);
    transfer.Transfer(m_Points, "m_Points");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(EdgeCollider2D)

Object* ProduceBoxCollider2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(BoxCollider2D, label)(label, mode);
}

Object* ProduceCircleCollider2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(CircleCollider2D, label)(label, mode);
}

Object* ProduceEdgeCollider2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(EdgeCollider2D, label)(label, mode);
}

// ---- polygon ----

void PolygonColliderBase2D::CreateShapes(Rigidbody2D* ignore)
{
    if (!ActiveObject(*this))
        return;
    const Polygon2D& polygon = GetPolygon();
    // Path 0 decides whether anything is built: if it has fewer than three points, later paths are
    // not looked at, and no error state is set.
    if (polygon.GetPathCount() == 0 || polygon.GetPath(0).size() < 3)
        return;
    Matrix4x4f matrix;
    p2Body* body = FindShapeBody(ignore, matrix);

    std::vector<std::vector<Vector2f>> contours;
    for (int i = 0; i < polygon.GetPathCount(); ++i)
    {
        const Polygon2D::Path& path = polygon.GetPath(i);
        if (path.size() < 3)
            continue;
        std::vector<Vector2f>& contour = contours.emplace_back(path.size());
        // The contour is sized for the whole path first, as the output buffer, and then cut down
        // to the number of points TransformPathPoints reports.
        contour.resize(std::size_t(TransformPathPoints(path.data(), int(path.size()), matrix, contour.data())));
    }
    PolygonDecomposition2D decomposition;
    if (!DecomposeContours2D(contours, decomposition) || decomposition.pieces.empty())
    {
        SetErrorState(kNoShape);
        return;
    }
    // Only a warning state: the build goes on with the pieces that were accepted.
    if (decomposition.droppedPieces > 0)
        SetErrorState(kPiecesDropped);

    // Sized once and not grown afterwards, because shapeList holds addresses of its elements and a
    // reallocation would leave them dangling.
    std::vector<p2PolygonShape> shapes(decomposition.pieces.size());
    dynamic_array<p2Shape*> shapeList(kMemDynamicArray);
    shapeList.reserve(shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i)
    {
        const ConvexPiece2D& piece = decomposition.pieces[i];
        p2Vec2 vertices[ConvexPiece2D::kMaximumPoints];
        for (int k = 0; k < piece.count; ++k)
            vertices[k] = p2Vec2(piece.points[k].x, piece.points[k].y);
        shapes[i].Set(vertices, piece.count);
        shapeList.push_back(&shapes[i]);
    }
    p2FixtureDef def;
    // The first piece stands in for the definition while shapeList supplies them all. Index 0
    // exists because an empty piece list returned earlier.
    PrepareDefaultFixture(def, &shapes[0]);
    CreateFixtures(def, body, &shapeList);
}

void BuildRegularPolygonPath(int sides, const Vector2f& scale, const Vector2f& offset, Polygon2D& polygon)
{
    std::vector<Vector2f> points;
    if (sides > 0)
    {
        points.reserve(std::size_t(sides));
        const float step = 6.2831855f / float(sides);
        float angle = 0.0f;
        // Sine drives x and cosine drives y, which starts the path at the top. Four sides at scale
        // (1, 1) give roughly (0, 1), (1, 0), (0, -1), (-1, 0). With zero or negative sides an
        // empty list is passed on.
        for (int k = 0; k < sides; ++k, angle += step)
            points.push_back(Vector2f(std::sin(angle) * scale.x + offset.x, std::cos(angle) * scale.y + offset.y));
    }
    polygon.SetPoints(points.data(), int(points.size()));
}

PolygonCollider2D::SpriteOfObject& PolygonCollider2D::SpriteHook()
{
    // Returned by reference so that callers can assign the hook; one value is shared by all
    // polygon colliders.
    static SpriteOfObject hook = nullptr;
    return hook;
}

PolygonCollider2D::PolygonCollider2D(MemoryLabel label, ObjectCreationMode mode) : PolygonColliderBase2D(label, mode)
{
    BuildRegularPolygonPath(5, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), m_Poly);
}

void PolygonCollider2D::Reset()
{
    PolygonColliderBase2D::Reset();
    BuildRegularPolygonPath(5, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), m_Poly);
}

void PolygonCollider2D::ResetFromContext()
{
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && SpriteHook() != nullptr)
    {
        if (const Sprite* sprite = SpriteHook()(*gameObject))
        {
            m_Poly.GenerateFromSprite(*sprite, Vector2f(0.0f, 0.0f), 0.25f, 200, true);
            // A sprite that yields no paths falls through to the pentagon, so the collider is not
            // left empty.
            if (m_Poly.GetPathCount() > 0)
                return;
        }
    }
    float radius = 1.0f;
    Vector2f offset(0.0f, 0.0f);
    AABB bounds;
    if (LocalBounds(*this, bounds))
    {
        radius = std::max(bounds.m_Extent.x, bounds.m_Extent.y);
        // Written as a negated comparison so that a NaN radius is replaced along with zero and
        // negative ones. Bounds with extents (2, 1) give radius 2 around their center.
        if (!(radius > 0.0f))
            radius = 1.0f;
        offset = Vector2f(bounds.m_Center.x, bounds.m_Center.y);
    }
    BuildRegularPolygonPath(5, Vector2f(radius, radius), offset, m_Poly);
}

void PolygonCollider2D::SetPoints(const Vector2f* points, int count)
{
    m_Poly.SetPoints(points, count);
    RecreateShapes(true, nullptr);
}

void PolygonCollider2D::SetPath(int index, const Vector2f* points, int count)
{
    m_Poly.SetPath(index, points, count);
    RecreateShapes(true, nullptr);
}

void PolygonCollider2D::SetPathCount(int count)
{
    m_Poly.SetPathCount(count);
    RecreateShapes(true, nullptr);
}

void PolygonCollider2D::CreatePrimitive(int sides, const Vector2f& scale, const Vector2f& offset)
{
    // Replaces the whole polygon with a single path, so holes or extra outlines set earlier are
    // gone.
    BuildRegularPolygonPath(sides, scale, offset, m_Poly);
    RecreateShapes(true, nullptr);
}

template <typename TransferFunction>
void PolygonCollider2D::Transfer(TransferFunction& transfer)
{
    // Calls Collider2D directly because PolygonColliderBase2D adds no stored fields of its own.
    Collider2D::Transfer(transfer);
    transfer.Transfer(m_Poly, "m_Poly");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(PolygonCollider2D)

Object* ProducePolygonCollider2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(PolygonCollider2D, label)(label, mode);
}
