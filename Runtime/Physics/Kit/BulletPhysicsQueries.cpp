#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include "Runtime/Foundation/Math/LineClip.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>

#include <algorithm>
#include <cmath>

// Scene queries go shape by shape (not through Bullet's world queries), so every kit shape is
// filtered on its own group, raycast flag and kind, and triangle hits keep their face index.

namespace
{
// The stretch of a ray within a box. A ray from far away, or one as long as the largest float, keeps
// its digits near the box only when it is restarted at the box before any sum with its far origin
// is taken: the start on the face it enters through is that face's own coordinate, the others are
// found along the ray, and the stretch is at most the box's diagonal long.
// In double: the box of a shape placed far out may be wider than a float can square.
double Diagonal(const btVector3& minimum, const btVector3& maximum)
{
    double squared = 0.0;
    for (int i = 0; i < 3; ++i)
        squared += (double(maximum[i]) - minimum[i]) * (double(maximum[i]) - minimum[i]);
    return std::sqrt(squared);
}

struct RayStretch
{
    double enter = 0.0;  // distance from the ray's origin to the start (0 when it starts inside)
    btVector3 start;     // where the stretch starts
    btScalar length = 0; // how far it goes from there
};

bool ClipRayToBox(const PhysicsRay& ray, float maxDistance, const btVector3& minimum, const btVector3& maximum,
                  RayStretch& stretch)
{
    const double origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const double low[3] = {minimum[0], minimum[1], minimum[2]};
    const double high[3] = {maximum[0], maximum[1], maximum[2]};
    double enter = 0.0, leave = maxDistance;
    int enterAxis = -1;
    if (!ClipLineToBox(origin, direction, low, high, enter, leave, enterAxis))
        return false;
    stretch.enter = enter;
    stretch.start = ToBullet(ray.origin);
    if (enterAxis >= 0)
        for (int i = 0; i < 3; ++i)
            stretch.start[i] = btScalar(i == enterAxis ? (direction[i] > 0.0 ? minimum[i] : maximum[i])
                                                       : origin[i] + direction[i] * enter);
    stretch.length = btScalar(std::min(Diagonal(minimum, maximum), std::max(0.0, double(maxDistance) - enter)));
    return true;
}

// How far outside a box a clipped ray starts and ends: Bullet's convex ray tests miss surfaces a
// ray starts a hair away from, so the start stays about the box's size away, near enough to keep
// the digits that matter there.
btScalar ClipMargin(const btVector3& minimum, const btVector3& maximum)
{
    return btScalar(1.0 + Diagonal(minimum, maximum));
}

struct Candidate
{
    BulletShape* shape;
    btTransform transform;
};

bool ShapeMatches(const BulletShape& shape, std::uint32_t shapes, std::uint32_t groups)
{
    if ((shape.flags & kPhysicsShapeDisableRaycasting) != 0)
        return false;
    if (((groups >> shape.group) & 1u) == 0)
        return false;
    const std::uint32_t kind = shape.actor->dynamic ? kPhysicsQueryDynamic : kPhysicsQueryStatic;
    return (shapes & kind) != 0;
}

void AddObjectShapes(const btCollisionObject* object, std::uint32_t shapes, std::uint32_t groups,
                     std::vector<Candidate>& out)
{
    if (object->getUserIndex() == kBulletTriggerObject)
    {
        BulletShape* shape = static_cast<BulletShape*>(object->getUserPointer());
        if (ShapeMatches(*shape, shapes, groups))
            out.push_back({shape, object->getWorldTransform()});
        return;
    }
    if (object->getUserIndex() != kBulletActorObject)
        return;
    const btCompoundShape* compound = static_cast<const BulletActor*>(object->getUserPointer())->compound.get();
    for (int i = 0; i < compound->getNumChildShapes(); ++i)
    {
        BulletShape* shape = static_cast<BulletShape*>(compound->getChildShape(i)->getUserPointer());
        if (shape != nullptr && ShapeMatches(*shape, shapes, groups))
            out.push_back({shape, object->getWorldTransform() * compound->getChildTransform(i)});
    }
}

struct AabbCollector final : btBroadphaseAabbCallback
{
    std::vector<const btCollisionObject*> objects;
    bool process(const btBroadphaseProxy* proxy) override
    {
        objects.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        return true;
    }
};

struct RayCollector final : btBroadphaseRayCallback
{
    std::vector<const btCollisionObject*> objects;
    // The length is taken in double: a stretch longer than about 1.8e19 squares past the float
    // range, and a direction normalised by that is zero.
    RayCollector(const btVector3& from, const btVector3& to)
    {
        const double length = Diagonal(from, to);
        btVector3 direction(0, 0, 0);
        if (length > 0.0)
            for (int i = 0; i < 3; ++i)
                direction[i] = btScalar((double(to[i]) - double(from[i])) / length);
        for (int i = 0; i < 3; ++i)
        {
            m_rayDirectionInverse[i] = direction[i] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / direction[i];
            m_signs[i] = m_rayDirectionInverse[i] < 0.0;
        }
        m_lambda_max = btScalar(length);
    }
    bool process(const btBroadphaseProxy* proxy) override
    {
        objects.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        return true;
    }
};

// Deterministic order for equal distances: creation order of the shapes.
std::vector<Candidate> SortedBySerial(std::vector<Candidate> candidates)
{
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.shape->serial < b.shape->serial; });
    return candidates;
}

// The objects whose boxes the ray passes, found over the stretch of the ray within the world.
std::vector<const btCollisionObject*> RayObjects(BulletScene& scene, const PhysicsRay& ray, float maxDistance)
{
    btVector3 worldMin, worldMax;
    scene.broadphase->getBroadphaseAabb(worldMin, worldMax);
    const btScalar margin = ClipMargin(worldMin, worldMax);
    RayStretch stretch;
    if (!ClipRayToBox(ray, maxDistance, worldMin - btVector3(margin, margin, margin),
                      worldMax + btVector3(margin, margin, margin), stretch) ||
        !(stretch.length > 0))
        return {};
    const btVector3 from = stretch.start, to = stretch.start + ToBullet(ray.direction) * stretch.length;
    // The broad phase's ray test takes a direction component of 0 as a slope of 1e18: past about
    // 1e12 a ray along an axis misses boxes it runs through. So long a stretch asks for the boxes
    // it spans instead; each shape's own test clips the ray exactly.
    constexpr btScalar kLongestBroadphaseRay = btScalar(1e12);
    if (stretch.length > kLongestBroadphaseRay)
    {
        AabbCollector boxes;
        btVector3 minimum = from, maximum = from;
        minimum.setMin(to);
        maximum.setMax(to);
        scene.broadphase->aabbTest(minimum, maximum, boxes);
        return std::move(boxes.objects);
    }
    RayCollector collector(from, to);
    scene.broadphase->rayTest(from, to, collector);
    return std::move(collector.objects);
}

std::vector<Candidate> RayCandidates(BulletScene& scene, const PhysicsRay& ray, float maxDistance, std::uint32_t shapes,
                                     std::uint32_t groups)
{
    scene.kit->UpdateBoundsIfChanged(scene);
    std::vector<Candidate> candidates;
    for (const btCollisionObject* object : RayObjects(scene, ray, maxDistance))
        AddObjectShapes(object, shapes, groups, candidates);
    return SortedBySerial(std::move(candidates));
}

std::vector<Candidate> BoxCandidates(BulletScene& scene, const btVector3& minimum, const btVector3& maximum,
                                     std::uint32_t shapes, std::uint32_t groups)
{
    scene.kit->UpdateBoundsIfChanged(scene);
    AabbCollector collector;
    scene.broadphase->aabbTest(minimum, maximum, collector);
    std::vector<Candidate> candidates;
    for (const btCollisionObject* object : collector.objects)
        AddObjectShapes(object, shapes, groups, candidates);
    return SortedBySerial(std::move(candidates));
}

// The barycentric coordinates of a world point in a triangle of a mesh shape.
void Barycentric(const BulletShape& shape, const btTransform& transform, std::uint32_t face, const btVector3& point,
                 float& u, float& v)
{
    u = v = 0.0f;
    if (shape.mesh == nullptr || shape.mesh->convex || std::size_t(face) * 3 + 2 >= shape.mesh->cooked.triangles.size())
        return;
    const auto& cooked = shape.mesh->cooked;
    const btVector3 scale = ToBullet(shape.meshScale);
    const btVector3 a = ToBullet(cooked.vertices[cooked.triangles[face * 3]]) * scale;
    const btVector3 b = ToBullet(cooked.vertices[cooked.triangles[face * 3 + 1]]) * scale;
    const btVector3 c = ToBullet(cooked.vertices[cooked.triangles[face * 3 + 2]]) * scale;
    const btVector3 p = transform.invXform(point);
    const btVector3 e1 = b - a, e2 = c - a, d = p - a;
    const btScalar d11 = e1.dot(e1), d12 = e1.dot(e2), d22 = e2.dot(e2);
    const btScalar denominator = d11 * d22 - d12 * d12;
    if (std::fabs(denominator) < btScalar(1e-20))
        return;
    const btScalar d1 = d.dot(e1), d2 = d.dot(e2);
    u = static_cast<float>((d22 * d1 - d12 * d2) / denominator);
    v = static_cast<float>((d11 * d2 - d12 * d1) / denominator);
}

struct ShapeRayResult final : btCollisionWorld::RayResultCallback
{
    btVector3 normal{0, 0, 0};
    int triangle = -1;
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
    {
        if (result.m_hitFraction > m_closestHitFraction)
            return m_closestHitFraction;
        m_closestHitFraction = result.m_hitFraction;
        m_collisionObject = result.m_collisionObject;
        normal = normalInWorldSpace ? result.m_hitNormalLocal
                                    : m_collisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        triangle = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_triangleIndex : -1;
        return m_closestHitFraction;
    }
};

// A ray from outside a box, met in the box's own frame slab by slab. Bullet's convex cast loses
// precision with the box's size (millimetres on a floor a few hundred metres wide), and suspension
// rays read that noise as spring speed; this is exact at any size. Answers false, leaving hit
// alone, when the ray starts inside the box (Bullet's cast then decides) or misses it.
bool RaycastBoxFromOutside(const Candidate& candidate, const PhysicsRay& ray, float maxDistance, PhysicsRaycastHit& hit,
                           bool& decided)
{
    decided = false;
    const btVector3 extents = static_cast<const btBoxShape*>(candidate.shape->collision.get())->getHalfExtentsWithMargin();
    const btTransform inverse = candidate.transform.inverse();
    const btVector3 origin = inverse * ToBullet(ray.origin);
    const btVector3 direction = inverse.getBasis() * ToBullet(ray.direction);
    if (std::fabs(origin.x()) <= extents.x() && std::fabs(origin.y()) <= extents.y() && std::fabs(origin.z()) <= extents.z())
        return false;
    decided = true;
    const double from[3] = {origin.x(), origin.y(), origin.z()};
    const double along[3] = {direction.x(), direction.y(), direction.z()};
    const double low[3] = {-extents.x(), -extents.y(), -extents.z()};
    const double high[3] = {extents.x(), extents.y(), extents.z()};
    double enter = 0.0, leave = maxDistance;
    int axis = -1;
    if (!ClipLineToBox(from, along, low, high, enter, leave, axis) || axis < 0)
        return false;
    btVector3 normal(0, 0, 0);
    normal[axis] = direction[axis] > 0.0f ? -1.0f : 1.0f;
    hit.shape = candidate.shape;
    const btScalar distance = btScalar(enter);
    hit.point = FromBullet(ToBullet(ray.origin) + ToBullet(ray.direction) * distance);
    hit.normal = FromBullet(candidate.transform.getBasis() * normal);
    hit.distance = distance;
    hit.faceIndex = 0;
    hit.u = hit.v = 0.0f;
    return true;
}

// One shape against a ray that starts near it (outside its box unless the caller's ray starts
// inside); fills hit on a hit.
bool RaycastNear(const Candidate& candidate, const PhysicsRay& ray, float maxDistance, PhysicsRaycastHit& hit)
{
    if (candidate.shape->collision->getShapeType() == BOX_SHAPE_PROXYTYPE)
    {
        bool decided = false;
        const bool met = RaycastBoxFromOutside(candidate, ray, maxDistance, hit, decided);
        if (decided)
            return met;
    }
    const btVector3 from = ToBullet(ray.origin);
    const btVector3 to = from + ToBullet(ray.direction) * maxDistance;
    if (candidate.shape->kind == kPhysicsShapeHeightField)
    {
        // Walked cell by cell in the field's own units: Bullet's triangle test overflows on tall fields.
        btScalar fraction = 0;
        btVector3 normal;
        if (!BulletKit::RaycastHeightField(*candidate.shape, candidate.transform, from, to, fraction, normal))
            return false;
        hit.shape = candidate.shape;
        hit.point = FromBullet(from.lerp(to, fraction));
        hit.normal = FromBullet(normal);
        hit.distance = fraction * maxDistance;
        hit.faceIndex = 0;
        hit.u = hit.v = 0.0f;
        return true;
    }
    ShapeRayResult result;
    btCollisionObject probe; // carries the shape's transform for Bullet's single-shape test
    probe.setWorldTransform(candidate.transform);
    probe.setCollisionShape(candidate.shape->collision.get());
    btTransform fromTransform, toTransform;
    fromTransform.setIdentity();
    fromTransform.setOrigin(from);
    toTransform.setIdentity();
    toTransform.setOrigin(to);
    btCollisionWorld::rayTestSingle(fromTransform, toTransform, &probe, candidate.shape->collision.get(),
                                    candidate.transform, result);
    if (!result.hasHit())
        return false;
    btVector3 normal = result.normal;
    if (normal.length2() > 0)
        normal.normalize();
    const btVector3 point = from.lerp(to, result.m_closestHitFraction);
    hit.shape = candidate.shape;
    hit.point = FromBullet(point);
    hit.normal = FromBullet(normal);
    hit.distance = result.m_closestHitFraction * maxDistance;
    hit.faceIndex = result.triangle >= 0 && candidate.shape->kind == kPhysicsShapeTriangleMesh ? static_cast<std::uint32_t>(result.triangle) : 0;
    Barycentric(*candidate.shape, candidate.transform, hit.faceIndex, point, hit.u, hit.v);
    if (candidate.shape->kind != kPhysicsShapeTriangleMesh)
        hit.u = hit.v = 0.0f;
    return true;
}

// One shape against a ray from origin over maxDistance; fills hit on a hit. The ray is cut to the
// shape's box first, so a far origin or a huge distance costs no precision near the shape.
bool RaycastOne(const Candidate& candidate, const PhysicsRay& ray, float maxDistance, PhysicsRaycastHit& hit)
{
    btVector3 shapeMin, shapeMax;
    candidate.shape->collision->getAabb(candidate.transform, shapeMin, shapeMax);
    const btScalar margin = ClipMargin(shapeMin, shapeMax);
    RayStretch stretch;
    if (!ClipRayToBox(ray, maxDistance, shapeMin - btVector3(margin, margin, margin),
                      shapeMax + btVector3(margin, margin, margin), stretch) ||
        !(stretch.length > 0))
        return false;
    PhysicsRay near = ray;
    near.origin = FromBullet(stretch.start);
    if (!RaycastNear(candidate, near, stretch.length, hit))
        return false;
    hit.distance = float(stretch.enter + hit.distance);
    return true;
}

} // namespace

bool BulletKit::RaycastSolids(BulletScene& scene, const PhysicsRay& ray, float maxDistance, std::uint32_t groups,
                              const BulletActor* exclude, PhysicsRaycastHit& hit)
{
    std::vector<Candidate> candidates;
    for (const btCollisionObject* object : RayObjects(scene, ray, maxDistance))
        if (object->getUserIndex() == kBulletActorObject && object->getUserPointer() != exclude)
            AddObjectShapes(object, kPhysicsQueryAll, groups, candidates);
    bool found = false;
    for (const Candidate& candidate : SortedBySerial(std::move(candidates)))
    {
        PhysicsRaycastHit one;
        if (RaycastOne(candidate, ray, maxDistance, one) && (!found || one.distance < hit.distance))
        {
            hit = one;
            found = true;
        }
    }
    return found;
}

namespace
{
// Where a query shape meets a candidate: whether they overlap, and their deepest point (the
// depth, above 0 when overlapping, and the normal on the candidate).
struct ShapeContact
{
    bool overlap = false;
    btScalar depth = 0;
    btVector3 normal{0, 0, 0};
};

struct ShapeContactResult final : btManifoldResult
{
    ShapeContact contact;
    ShapeContactResult(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b) : btManifoldResult(a, b) {}
    void addContactPoint(const btVector3& normalOnB, const btVector3&, btScalar distance) override
    {
        if (distance <= btScalar(0))
            contact.overlap = true;
        if (-distance > contact.depth)
        {
            contact.depth = -distance;
            contact.normal = normalOnB;
        }
    }
};

ShapeContact Contact(BulletScene& scene, const btCollisionShape& query, const btTransform& queryTransform, const Candidate& candidate)
{
    btCollisionObject queryObject;
    queryObject.setCollisionShape(const_cast<btCollisionShape*>(&query));
    queryObject.setWorldTransform(queryTransform);
    btCollisionObject shapeObject;
    shapeObject.setCollisionShape(candidate.shape->collision.get());
    shapeObject.setWorldTransform(candidate.transform);
    btCollisionObjectWrapper wrapperA(nullptr, &query, &queryObject, queryTransform, -1, -1);
    btCollisionObjectWrapper wrapperB(nullptr, candidate.shape->collision.get(), &shapeObject, candidate.transform, -1, -1);
    btCollisionAlgorithm* algorithm = scene.dispatcher->findAlgorithm(&wrapperA, &wrapperB, nullptr, BT_CLOSEST_POINT_ALGORITHMS);
    if (algorithm == nullptr)
        return ShapeContact();
    ShapeContactResult result(&wrapperA, &wrapperB);
    result.m_closestPointDistanceThreshold = 0;
    algorithm->processCollision(&wrapperA, &wrapperB, scene.world->getDispatchInfo(), &result);
    algorithm->~btCollisionAlgorithm();
    scene.dispatcher->freeCollisionAlgorithm(algorithm);
    return result.contact;
}

bool Overlaps(BulletScene& scene, const btCollisionShape& query, const btTransform& queryTransform, const Candidate& candidate)
{
    return Contact(scene, query, queryTransform, candidate).overlap;
}

int OverlapShapes(BulletScene& scene, const btCollisionShape& query, const btTransform& transform, std::uint32_t shapes,
                  std::uint32_t groups, std::vector<PhysicsShape*>& found)
{
    found.clear();
    btVector3 minimum, maximum;
    query.getAabb(transform, minimum, maximum);
    for (const Candidate& candidate : BoxCandidates(scene, minimum, maximum, shapes, groups))
        if (Overlaps(scene, query, transform, candidate))
            found.push_back(candidate.shape);
    return static_cast<int>(found.size());
}

// A capsule along point0 -> point1 as a Bullet capsule (axis Y) and its transform.
btTransform CapsuleTransform(const PhysicsCapsule& capsule, btScalar& halfHeight)
{
    const btVector3 a = ToBullet(capsule.point0), b = ToBullet(capsule.point1);
    btVector3 axis = b - a;
    halfHeight = axis.length() * 0.5f;
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(a + (b - a) * 0.5f); // a + b overflows for points beyond half the largest float
    if (halfHeight > 0)
    {
        axis /= (halfHeight * 2);
        const btVector3 up(0, 1, 0);
        const btVector3 cross = up.cross(axis);
        const btScalar dot = up.dot(axis);
        if (cross.length2() < 1e-12f)
            transform.setRotation(dot > 0 ? btQuaternion::getIdentity() : btQuaternion(btVector3(1, 0, 0), SIMD_PI));
        else
            transform.setRotation(btQuaternion(cross.normalized(), btAcos(btClamped(dot, btScalar(-1), btScalar(1)))));
    }
    return transform;
}

struct SweepResult final : btCollisionWorld::ConvexResultCallback
{
    btVector3 normal{0, 0, 0};
    btVector3 point{0, 0, 0};
    int triangle = -1;
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
    {
        if (result.m_hitFraction > m_closestHitFraction)
            return m_closestHitFraction;
        m_closestHitFraction = result.m_hitFraction;
        normal = normalInWorldSpace ? result.m_hitNormalLocal
                                    : result.m_hitCollisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
        point = result.m_hitPointLocal;
        triangle = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_triangleIndex : -1;
        return m_closestHitFraction;
    }
};

// One candidate's hit by a convex shape swept from 'from' to 'to'.
bool SweepOne(const btConvexShape& cast, const btTransform& from, const btTransform& to, const Candidate& candidate,
              PhysicsSweepHit& hit)
{
    btCollisionObject probe;
    probe.setCollisionShape(candidate.shape->collision.get());
    probe.setWorldTransform(candidate.transform);
    SweepResult result;
    btCollisionWorld::objectQuerySingle(&cast, from, to, &probe, candidate.shape->collision.get(), candidate.transform,
                                        result, 0);
    if (!result.hasHit())
        return false;
    hit.shape = candidate.shape;
    hit.fraction = result.m_closestHitFraction;
    btVector3 normal = result.normal;
    if (normal.length2() > 0)
        normal.normalize();
    hit.normal = FromBullet(normal);
    hit.point = FromBullet(result.point);
    hit.faceIndex = result.triangle >= 0 && candidate.shape->kind == kPhysicsShapeTriangleMesh ? static_cast<std::uint32_t>(result.triangle) : 0;
    return true;
}

// The box swept by a convex shape moving from 'from' by motion.
void SweptBox(const btConvexShape& cast, const btTransform& from, const btVector3& motion, btVector3& minimum,
              btVector3& maximum)
{
    btTransform to = from;
    to.setOrigin(from.getOrigin() + motion);
    btVector3 min1, max1;
    cast.getAabb(from, minimum, maximum);
    cast.getAabb(to, min1, max1);
    minimum.setMin(min1);
    maximum.setMax(max1);
}

// One candidate's hit by a convex shape swept from 'from' along motion, the sweep restarted where
// the shape's centre enters the candidate's box grown by the shape's own: a shape swept from far
// out, or over a distance as long as the largest float, meets the candidate at its precision.
bool SweepNear(const btConvexShape& cast, const btTransform& from, const btVector3& motion, const Candidate& candidate,
               PhysicsSweepHit& hit)
{
    const double length = Diagonal(btVector3(0, 0, 0), motion);
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    btVector3 castMin, castMax, shapeMin, shapeMax;
    cast.getAabb(btTransform(from.getBasis(), btVector3(0, 0, 0)), castMin, castMax);
    candidate.shape->collision->getAabb(candidate.transform, shapeMin, shapeMax);
    const btVector3 minimum = shapeMin - castMax, maximum = shapeMax - castMin;
    const btScalar margin = ClipMargin(minimum, maximum);
    PhysicsRay path;
    path.origin = FromBullet(from.getOrigin());
    path.direction = Vector3f(float(motion.x() / length), float(motion.y() / length), float(motion.z() / length));
    RayStretch stretch;
    if (!ClipRayToBox(path, float(length), minimum - btVector3(margin, margin, margin),
                      maximum + btVector3(margin, margin, margin), stretch) ||
        !(stretch.length > 0))
        return false;
    btTransform start = from, end = from;
    start.setOrigin(stretch.start);
    end.setOrigin(stretch.start + ToBullet(path.direction) * stretch.length);
    if (!SweepOne(cast, start, end, candidate, hit))
        return false;
    hit.fraction = float((stretch.enter + double(hit.fraction) * stretch.length) / length);
    return true;
}

// Sweeps a convex shape from 'from' along motion against the candidates; hits nearest first.
int Sweep(BulletScene& scene, const btConvexShape& cast, const btTransform& from, const btVector3& motion,
          std::uint32_t flags, std::uint32_t groups, const BulletActor* exclude, std::vector<PhysicsSweepHit>& hits)
{
    hits.clear();
    btVector3 minimum, maximum;
    SweptBox(cast, from, motion, minimum, maximum);
    for (const Candidate& candidate : BoxCandidates(scene, minimum, maximum, kPhysicsQueryAll, groups))
    {
        PhysicsSweepHit hit;
        if (candidate.shape->actor != exclude && SweepNear(cast, from, motion, candidate, hit))
            hits.push_back(hit);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const PhysicsSweepHit& a, const PhysicsSweepHit& b) { return a.fraction < b.fraction; });
    const std::size_t keep = (flags & kPhysicsSweepClosest) != 0 ? 1 : kPhysicsMaxSweepHits;
    if (hits.size() > keep)
        hits.resize(keep);
    return static_cast<int>(hits.size());
}

// The solid shapes (no triggers; the raycast flag does not matter) of the groups within a box, but
// those of one actor: what a moving controller meets.
std::vector<Candidate> SolidCandidates(BulletScene& scene, const btVector3& minimum, const btVector3& maximum,
                                       std::uint32_t groups, const BulletActor* exclude)
{
    // No refresh of every box (a controller move sweeps several times): the kit updates an
    // object's box whenever it poses it, and the step updates the simulated ones.
    AabbCollector collector;
    scene.broadphase->aabbTest(minimum, maximum, collector);
    std::vector<Candidate> candidates;
    for (const btCollisionObject* object : collector.objects)
    {
        if (object->getUserIndex() != kBulletActorObject)
            continue;
        const BulletActor* actor = static_cast<const BulletActor*>(object->getUserPointer());
        if (actor == exclude)
            continue;
        const btCompoundShape* compound = actor->compound.get();
        for (int i = 0; i < compound->getNumChildShapes(); ++i)
        {
            BulletShape* shape = static_cast<BulletShape*>(compound->getChildShape(i)->getUserPointer());
            if (shape != nullptr && ((groups >> shape->group) & 1u) != 0)
                candidates.push_back({shape, object->getWorldTransform() * compound->getChildTransform(i)});
        }
    }
    return SortedBySerial(std::move(candidates));
}

} // namespace

bool BulletKit::SweepSolids(BulletScene& scene, const btConvexShape& cast, const btTransform& from, const btVector3& motion,
                            std::uint32_t groups, const BulletActor* exclude, PhysicsSweepHit& closest)
{
    btTransform to = from;
    to.setOrigin(from.getOrigin() + motion);
    btVector3 minimum, maximum;
    SweptBox(cast, from, motion, minimum, maximum);
    bool found = false;
    for (const Candidate& candidate : SolidCandidates(scene, minimum, maximum, groups, exclude))
    {
        PhysicsSweepHit hit;
        // A surface the shape already touches but moves along or away from does not stop it.
        if (SweepOne(cast, from, to, candidate, hit) && Vector3f::Dot(hit.normal, FromBullet(motion)) < 0.0f &&
            (!found || hit.fraction < closest.fraction))
        {
            closest = hit;
            found = true;
        }
    }
    return found;
}

bool BulletKit::HighestSolidTop(BulletScene& scene, const btVector3& minimum, const btVector3& maximum,
                                std::uint32_t groups, const BulletActor* exclude, btScalar& top)
{
    bool found = false;
    for (const Candidate& candidate : SolidCandidates(scene, minimum, maximum, groups, exclude))
    {
        btVector3 shapeMin, shapeMax;
        candidate.shape->collision->getAabb(candidate.transform, shapeMin, shapeMax);
        if (!found || shapeMax.y() > top)
            top = shapeMax.y();
        found = true;
    }
    return found;
}

bool BulletKit::DeepestOverlap(BulletScene& scene, const btConvexShape& query, const btTransform& at, std::uint32_t groups,
                               const BulletActor* exclude, btVector3& pushOut, btScalar& depth)
{
    btVector3 minimum, maximum;
    query.getAabb(at, minimum, maximum);
    depth = 0;
    for (const Candidate& candidate : SolidCandidates(scene, minimum, maximum, groups, exclude))
    {
        const ShapeContact contact = Contact(scene, query, at, candidate);
        if (contact.depth > depth)
        {
            depth = contact.depth;
            pushOut = contact.normal;
        }
    }
    return depth > 0;
}

PhysicsShape* BulletPhysicsKit::RunRaycastClosestShape(PhysicsScene* handle, const PhysicsRay& ray, std::uint32_t shapes,
                                                       PhysicsRaycastHit& hit, std::uint32_t groups, float maxDistance)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    if (!(maxDistance > 0.0f))
        return nullptr;
    PhysicsRaycastHit best;
    bool found = false;
    for (const Candidate& candidate : RayCandidates(scene, ray, maxDistance, shapes, groups))
    {
        PhysicsRaycastHit current;
        if (RaycastOne(candidate, ray, maxDistance, current) && (!found || current.distance < best.distance))
        {
            best = current;
            found = true;
        }
    }
    if (!found)
        return nullptr;
    hit = best;
    return best.shape;
}

bool BulletPhysicsKit::RunRaycastAnyShape(PhysicsScene* handle, const PhysicsRay& ray, std::uint32_t shapes,
                                          std::uint32_t groups, float maxDistance)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    if (!(maxDistance > 0.0f))
        return false;
    for (const Candidate& candidate : RayCandidates(scene, ray, maxDistance, shapes, groups))
    {
        PhysicsRaycastHit hit;
        if (RaycastOne(candidate, ray, maxDistance, hit))
            return true;
    }
    return false;
}

int BulletPhysicsKit::RunRaycastAllShapes(PhysicsScene* handle, const PhysicsRay& ray, std::uint32_t shapes,
                                          std::uint32_t groups, float maxDistance, std::vector<PhysicsRaycastHit>& hits)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    hits.clear();
    if (!(maxDistance > 0.0f))
        return 0;
    for (const Candidate& candidate : RayCandidates(scene, ray, maxDistance, shapes, groups))
    {
        PhysicsRaycastHit hit;
        if (RaycastOne(candidate, ray, maxDistance, hit))
            hits.push_back(hit);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const PhysicsRaycastHit& a, const PhysicsRaycastHit& b) { return a.distance < b.distance; });
    return static_cast<int>(hits.size());
}

int BulletPhysicsKit::RunLinearCapsuleSweep(PhysicsScene* handle, const PhysicsCapsule& capsule, const Vector3f& motion,
                                            std::uint32_t flags, std::uint32_t groups, std::vector<PhysicsSweepHit>& hits)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    btScalar halfHeight = 0;
    const btTransform from = CapsuleTransform(capsule, halfHeight);
    btCapsuleShape cast(std::max(capsule.radius, 1e-5f), std::max(halfHeight * 2, btScalar(1e-5)));
    return Sweep(scene, cast, from, ToBullet(motion), flags, groups, nullptr, hits);
}

int BulletPhysicsKit::RunOverlapSphereShapes(PhysicsScene* handle, const Vector3f& center, float radius,
                                             std::uint32_t shapes, std::uint32_t groups, std::vector<PhysicsShape*>& found)
{
    btSphereShape sphere(std::max(radius, 1e-5f));
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(ToBullet(center));
    return OverlapShapes(*static_cast<BulletScene*>(handle), sphere, transform, shapes, groups, found);
}

int BulletPhysicsKit::RunOverlapCapsuleShapes(PhysicsScene* handle, const PhysicsCapsule& capsule, std::uint32_t shapes,
                                              std::uint32_t groups, std::vector<PhysicsShape*>& found)
{
    btScalar halfHeight = 0;
    const btTransform transform = CapsuleTransform(capsule, halfHeight);
    btCapsuleShape shape(std::max(capsule.radius, 1e-5f), std::max(halfHeight * 2, btScalar(1e-5)));
    return OverlapShapes(*static_cast<BulletScene*>(handle), shape, transform, shapes, groups, found);
}

int BulletPhysicsKit::RunOverlapBoxShapes(PhysicsScene* handle, const Vector3f& center, const Vector3f& halfExtents,
                                          const Quaternionf& rotation, std::uint32_t shapes, std::uint32_t groups,
                                          std::vector<PhysicsShape*>& found)
{
    if (halfExtents.x < 0.0f || halfExtents.y < 0.0f || halfExtents.z < 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "OverlapBoxShapes: negative extents", __FILE__, __LINE__);
        found.clear();
        return 0;
    }
    btBoxShape box(ToBullet(halfExtents));
    box.setMargin(std::min(0.04f, std::min(halfExtents.x, std::min(halfExtents.y, halfExtents.z))));
    return OverlapShapes(*static_cast<BulletScene*>(handle), box, ToBullet(PhysicsPose{center, rotation}), shapes, groups,
                         found);
}

int BulletPhysicsKit::RunOverlapBoundsShapes(PhysicsScene* handle, const PhysicsBounds& bounds, std::uint32_t shapes,
                                            std::uint32_t groups, int maxShapes, std::vector<PhysicsShape*>& found)
{
    found.clear();
    const btVector3 minimum = ToBullet(bounds.min), maximum = ToBullet(bounds.max);
    if (maxShapes <= 0 || !(minimum.x() <= maximum.x() && minimum.y() <= maximum.y() && minimum.z() <= maximum.z()))
        return 0;
    // The broadphase knows the bounds of whole objects; a shape of a compound counts by its own.
    for (const Candidate& candidate : BoxCandidates(*static_cast<BulletScene*>(handle), minimum, maximum, shapes, groups))
    {
        btVector3 shapeMin, shapeMax;
        candidate.shape->collision->getAabb(candidate.transform, shapeMin, shapeMax);
        if (!TestAabbAgainstAabb2(minimum, maximum, shapeMin, shapeMax))
            continue;
        found.push_back(candidate.shape);
        if (static_cast<int>(found.size()) == maxShapes)
            break;
    }
    return static_cast<int>(found.size());
}

int BulletPhysicsKit::RunLinearSweep(PhysicsActor* handle, const Vector3f& motion, std::uint32_t flags,
                                     std::vector<PhysicsSweepHit>& hits)
{
    BulletActor& actor = *static_cast<BulletActor*>(handle);
    std::vector<PhysicsSweepHit> all;
    for (const BulletShape* shape : actor.shapes)
    {
        if (shape->IsTrigger() || !shape->collision->isConvex())
            continue;
        std::vector<PhysicsSweepHit> own;
        Sweep(*actor.scene, *static_cast<const btConvexShape*>(shape->collision.get()), BulletKit::ShapeTransform(*shape),
              ToBullet(motion), 0, 0xFFFFFFFFu, &actor, own);
        all.insert(all.end(), own.begin(), own.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const PhysicsSweepHit& a, const PhysicsSweepHit& b) { return a.fraction < b.fraction; });
    const std::size_t keep = (flags & kPhysicsSweepClosest) != 0 ? 1 : kPhysicsMaxSweepHits;
    if (all.size() > keep)
        all.resize(keep);
    hits = std::move(all);
    return static_cast<int>(hits.size());
}

bool BulletPhysicsKit::RunRaycastShape(PhysicsShape* handle, const PhysicsRay& ray, float maxDistance, PhysicsRaycastHit& hit)
{
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    if (!(maxDistance > 0.0f))
        return false;
    return RaycastOne(Candidate{&shape, BulletKit::ShapeTransform(shape)}, ray, maxDistance, hit);
}

bool BulletPhysicsKit::RunShapeOverlapsSphere(PhysicsShape* handle, const Vector3f& center, float radius)
{
    BulletShape& shape = *static_cast<BulletShape*>(handle);
    btSphereShape sphere(std::max(radius, 1e-5f));
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(ToBullet(center));
    return Overlaps(*shape.actor->scene, sphere, transform, Candidate{&shape, BulletKit::ShapeTransform(shape)});
}
