/*
 * Answers scene queries by checking the input, handing the kit a ray, capsule, sphere or body, and
 * translating its shape-based hits into records that name colliders by instance ID. The steps are
 * the same throughout: fetch the kit and main scene, prepare the geometry and distance, query,
 * then convert. Lists() holds the answer lists and the kit's scratch lists in one static object,
 * so the functions are not re-entrant across threads. Input that fails a check gives false or an
 * empty list before the kit is asked anything.
 */
#include "Runtime/Physics/PhysicsQueries.h"

#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/Rigidbody.h"

#include <cfloat>
#include <cmath>

namespace PhysicsQueries
{
namespace
{
// Each all-hits query has its own answer list, so a RaycastAll result survives a later
// CapsuleCastAll. The scratch lists are shared more widely: capsule casts and body sweeps both
// fill sweepHits, which must be converted before the next sweep starts.
struct QueryLists
{
    std::vector<ColliderRaycastHit> raycastAll;
    std::vector<ColliderRaycastHit> capsuleCastAll;
    std::vector<ColliderRaycastHit> sweepTestAll;
    std::vector<std::int32_t> overlapSphere;
    // Kit-side scratch, reused between calls.
    std::vector<PhysicsRaycastHit> rayHits;
    std::vector<PhysicsSweepHit> sweepHits;
    std::vector<PhysicsShape*> shapes;
};

QueryLists& Lists()
{
    // Built on first use and kept until the program ends, so the vectors keep their capacity and
    // repeated queries seldom allocate.
    static QueryLists lists;
    return lists;
}

// The unit direction, or false for one that is zero or not finite. In double, so large finite
// components do not overflow the length.
bool UnitDirection(const Vector3f& direction, Vector3f& unit)
{
    if (!IsFinite(direction))
        return false;
    const double length = std::sqrt(double(direction.x) * direction.x + double(direction.y) * direction.y +
                                    double(direction.z) * direction.z);
    // Written as a negated comparison so that a NaN length would fail too. The direction (0, 3, 4)
    // has length 5 and becomes (0, 0.6, 0.8), while a vector of length 1e-13 counts as zero.
    if (!(length > 1e-12))
        return false;
    unit = Vector3f(float(direction.x / length), float(direction.y / length), float(direction.z / length));
    return true;
}

// The distance to cast: +infinity becomes 'infinite'; NaN and distances not above 0 cast nothing.
bool CastDistance(float distance, float infinite, float& cast)
{
    // Only positive infinity is replaced. Negative infinity falls through and is refused by the
    // next test, as are 0 and NaN, because no comparison with NaN is true.
    if (std::isinf(distance) && distance > 0.0f)
        distance = infinite;
    if (!(distance > 0.0f))
        return false;
    cast = distance;
    return true;
}

// Both pointers are borrowed from PhysicsKitHost for a single query and are never released here.
struct Query
{
    PhysicsKit* kit;
    PhysicsScene* scene;
};

bool MainScene(Query& query)
{
    // Both fields are set even on failure, so a caller may use them only after a true result.
    query.kit = PhysicsKitHost::GetKit();
    query.scene = PhysicsKitHost::GetMainScene();
    return query.kit != nullptr && query.scene != nullptr;
}

// A ray the kit can take (origin finite, direction unit) and its distance.
bool PrepareRay(const Ray& ray, float distance, PhysicsRay& kitRay, float& cast)
{
    // The direction is written straight into the kit's ray, so after a false result kitRay and
    // cast may be partly filled and must not be used.
    if (!IsFinite(ray.origin) || !UnitDirection(ray.direction, kitRay.direction) ||
        !CastDistance(distance, FLT_MAX, cast))
        return false;
    kitRay.origin = ray.origin;
    return true;
}

ColliderRaycastHit FromRayHit(PhysicsKit& kit, const PhysicsRaycastHit& kitHit)
{
    ColliderRaycastHit hit;
    hit.point = kitHit.point;
    hit.normal = kitHit.normal;
    hit.faceIndex = kitHit.faceIndex;
    hit.distance = kitHit.distance;
    hit.textureCoordinate = Vector2f(kitHit.u, kitHit.v);
    // A shape that leads to no collider still produces a hit, with collider ID 0. The record keeps
    // the ID and not the pointer, so it can outlive the collider.
    const Collider* collider = ColliderOfShape(kit, kitHit.shape);
    hit.collider = collider != nullptr ? collider->GetInstanceID() : 0;
    return hit;
}

ColliderRaycastHit FromSweepHit(PhysicsKit& kit, const PhysicsSweepHit& kitHit, float distance)
{
    ColliderRaycastHit hit;
    hit.point = kitHit.point;
    hit.normal = kitHit.normal;
    hit.faceIndex = kitHit.faceIndex;
    // The kit reports a sweep hit as a fraction of the whole displacement. A fraction of 0.25 on a
    // 20 unit cast gives distance 5, so the distance passed in must be the one actually cast,
    // after infinity was replaced.
    hit.distance = kitHit.fraction * distance;
    const Collider* collider = ColliderOfShape(kit, kitHit.shape);
    hit.collider = collider != nullptr ? collider->GetInstanceID() : 0;
    return hit;
}

bool PrepareCapsule(const Vector3f& point1, const Vector3f& point2, float radius, PhysicsCapsule& capsule)
{
    // Radius 0 is accepted, and so are two equal points; only negative or non-finite values are
    // refused.
    if (!IsFinite(point1) || !IsFinite(point2) || !std::isfinite(radius) || radius < 0.0f)
        return false;
    capsule.point0 = point1;
    capsule.point1 = point2;
    capsule.radius = radius;
    return true;
}

// The capsule's sweep into the scratch list; false when it cannot be cast.
bool CastCapsule(const Vector3f& point1, const Vector3f& point2, float radius, const Vector3f& direction, float distance,
                 std::uint32_t flags, std::uint32_t layerMask, Query& query, float& cast)
{
    PhysicsCapsule capsule;
    Vector3f unit;
    if (!MainScene(query) || !PrepareCapsule(point1, point2, radius, capsule) || !UnitDirection(direction, unit) ||
        !CastDistance(distance, kInfiniteSweepDistance, cast))
        return false;
    // The kit takes one displacement vector instead of a direction and a length. For direction (0,
    // 0, 2) and distance 10, unit is (0, 0, 1) and the displacement (0, 0, 10). The cast value
    // goes back to the caller, who needs it to turn fractions into distances.
    query.kit->LinearCapsuleSweep(query.scene, capsule, unit * cast, flags, layerMask, Lists().sweepHits);
    return true;
}

bool SweepBody(Rigidbody& body, const Vector3f& direction, float distance, std::uint32_t flags, PhysicsKit*& kit,
               float& cast)
{
    kit = PhysicsKitHost::GetKit();
    Vector3f unit;
    // No scene is looked up, since the actor itself is what the kit sweeps. There is no layer mask
    // either, so the caller cannot filter this query by layer.
    if (kit == nullptr || body.GetActor() == nullptr || !UnitDirection(direction, unit) ||
        !CastDistance(distance, kInfiniteSweepDistance, cast))
        return false;
    kit->LinearSweep(body.GetActor(), unit * cast, flags, Lists().sweepHits);
    return true;
}

// Appends without clearing, so the caller empties its list first. The order of the kit's hits is
// kept.
void CopySweepHits(PhysicsKit& kit, float cast, std::vector<ColliderRaycastHit>& out)
{
    for (const PhysicsSweepHit& kitHit : Lists().sweepHits)
        out.push_back(FromSweepHit(kit, kitHit, cast));
}
} // namespace

Collider* ColliderOfShape(PhysicsKit& kit, PhysicsShape* shape)
{
    if (shape == nullptr)
        return nullptr;
    // The user data is an untyped pointer, so whoever sets it must store an Object pointer for
    // this cast to hold. The class test then sorts out owners that are not colliders.
    auto* owner = static_cast<Object*>(kit.GetShapeUserData(shape));
    return owner != nullptr && owner->IsDerivedFromClass(ClassID::Collider) ? static_cast<Collider*>(owner) : nullptr;
}

bool Raycast(const Ray& ray, float distance, ColliderRaycastHit& hit, std::uint32_t layerMask)
{
    Query query;
    PhysicsRay kitRay;
    float cast = 0.0f;
    if (!MainScene(query) || !PrepareRay(ray, distance, kitRay, cast))
        return false;
    PhysicsRaycastHit kitHit;
    // The hit argument is assigned only after the kit has found a shape, so the caller's record is
    // unchanged when the result is false.
    if (query.kit->RaycastClosestShape(query.scene, kitRay, kPhysicsQueryAll, kitHit, layerMask, cast) == nullptr)
        return false;
    hit = FromRayHit(*query.kit, kitHit);
    return true;
}

bool RaycastTest(const Ray& ray, float distance, std::uint32_t layerMask)
{
    Query query;
    PhysicsRay kitRay;
    float cast = 0.0f;
    if (!MainScene(query) || !PrepareRay(ray, distance, kitRay, cast))
        return false;
    return query.kit->RaycastAnyShape(query.scene, kitRay, kPhysicsQueryAll, layerMask, cast);
}

const std::vector<ColliderRaycastHit>& RaycastAll(const Ray& ray, float distance, std::uint32_t layerMask)
{
    QueryLists& lists = Lists();
    // Clearing comes before the checks, so a refused query returns an empty list and not the
    // answer of the previous call.
    lists.raycastAll.clear();
    Query query;
    PhysicsRay kitRay;
    float cast = 0.0f;
    if (!MainScene(query) || !PrepareRay(ray, distance, kitRay, cast))
        return lists.raycastAll;
    query.kit->RaycastAllShapes(query.scene, kitRay, kPhysicsQueryAll, layerMask, cast, lists.rayHits);
    for (const PhysicsRaycastHit& kitHit : lists.rayHits)
        lists.raycastAll.push_back(FromRayHit(*query.kit, kitHit));
    return lists.raycastAll;
}

bool CapsuleCast(const Vector3f& point1, const Vector3f& point2, float radius, const Vector3f& direction, float distance,
                 ColliderRaycastHit& hit, std::uint32_t layerMask)
{
    Query query;
    float cast = 0.0f;
    // The cast must be tested before the scratch list is read: when it fails, the kit was not
    // called and sweepHits still holds the hits of an earlier sweep.
    if (!CastCapsule(point1, point2, radius, direction, distance, kPhysicsSweepClosest, layerMask, query, cast) ||
        Lists().sweepHits.empty())
        return false;
    hit = FromSweepHit(*query.kit, Lists().sweepHits[0], cast);
    return true;
}

const std::vector<ColliderRaycastHit>& CapsuleCastAll(const Vector3f& point1, const Vector3f& point2, float radius,
                                                      const Vector3f& direction, float distance, std::uint32_t layerMask)
{
    QueryLists& lists = Lists();
    lists.capsuleCastAll.clear();
    Query query;
    float cast = 0.0f;
    // Flags of 0 ask for all hits, in contrast to kPhysicsSweepClosest in CapsuleCast.
    if (CastCapsule(point1, point2, radius, direction, distance, 0, layerMask, query, cast))
        CopySweepHits(*query.kit, cast, lists.capsuleCastAll);
    return lists.capsuleCastAll;
}

bool CheckSphere(const Vector3f& center, float radius, std::uint32_t layerMask)
{
    Query query;
    if (!MainScene(query) || !IsFinite(center) || !std::isfinite(radius) || radius < 0.0f)
        return false;
    return query.kit->OverlapSphereShapes(query.scene, center, radius, kPhysicsQueryAll, layerMask, Lists().shapes) > 0;
}

bool CheckCapsule(const Vector3f& point1, const Vector3f& point2, float radius, std::uint32_t layerMask)
{
    Query query;
    PhysicsCapsule capsule;
    if (!MainScene(query) || !PrepareCapsule(point1, point2, radius, capsule))
        return false;
    return query.kit->OverlapCapsuleShapes(query.scene, capsule, kPhysicsQueryAll, layerMask, Lists().shapes) > 0;
}

const std::vector<std::int32_t>& OverlapSphere(const Vector3f& center, float radius, std::uint32_t layerMask)
{
    QueryLists& lists = Lists();
    lists.overlapSphere.clear();
    Query query;
    if (!MainScene(query) || !IsFinite(center) || !std::isfinite(radius) || radius < 0.0f)
        return lists.overlapSphere;
    query.kit->OverlapSphereShapes(query.scene, center, radius, kPhysicsQueryAll, layerMask, lists.shapes);
    for (PhysicsShape* shape : lists.shapes)
    {
        // The candidates come from bounds; each shape's own test decides.
        if (!query.kit->ShapeOverlapsSphere(shape, center, radius))
            continue;
        // The IDs are added per shape and nothing removes duplicates, so a collider owning two
        // overlapping shapes would be listed twice. Shapes without a collider are dropped here,
        // whereas ray and sweep hits keep them with ID 0.
        if (const Collider* collider = ColliderOfShape(*query.kit, shape))
            lists.overlapSphere.push_back(collider->GetInstanceID());
    }
    return lists.overlapSphere;
}

bool SweepTest(Rigidbody& body, const Vector3f& direction, float distance, ColliderRaycastHit& hit)
{
    PhysicsKit* kit = nullptr;
    float cast = 0.0f;
    // As in CapsuleCast, a failed sweep must end the test before the old contents of the shared
    // scratch list are looked at.
    if (!SweepBody(body, direction, distance, kPhysicsSweepClosest, kit, cast) || Lists().sweepHits.empty())
        return false;
    hit = FromSweepHit(*kit, Lists().sweepHits[0], cast);
    return true;
}

const std::vector<ColliderRaycastHit>& SweepTestAll(Rigidbody& body, const Vector3f& direction, float distance)
{
    QueryLists& lists = Lists();
    lists.sweepTestAll.clear();
    PhysicsKit* kit = nullptr;
    float cast = 0.0f;
    // The kit pointer is set by SweepBody and is known to be non-null only when that returns true,
    // which is why it is dereferenced inside the branch.
    if (SweepBody(body, direction, distance, 0, kit, cast))
        CopySweepHits(*kit, cast, lists.sweepTestAll);
    return lists.sweepTestAll;
}
} // namespace PhysicsQueries
