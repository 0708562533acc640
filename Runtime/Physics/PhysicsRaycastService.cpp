/*
 * Serves raycasts to the rest of the engine through RaycastInterface, either many segments at once
 * or a single ray. A batch makes one box around all its segments, collects the shapes whose bounds
 * meet it, and then tests each segment against those candidates, entering the kit under a lock.
 * The single ray goes through PhysicsQueries and looks further if a trigger is in front.
 * SceneChange objects and running batches count themselves in two atomics, so an overlap between a
 * batch and a scene change is noticed; the counters report it but make nobody wait.
 */
#include "Runtime/Physics/PhysicsRaycastService.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsQueries.h"
#include "Runtime/Physics/Rigidbody.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace PhysicsRaycastService
{
namespace
{
// The growth is a margin for the box tests, giving thickness to the flat box of an axis-aligned
// segment. Segments no longer than kShortestRay hit nothing, which also keeps the division by
// their length away from zero.
constexpr float kBoxGrowth = 0.00001f;
constexpr float kShortestRay = 0.000001f;

// Whoever raises the counter from 0 holds the lock; everyone else waits for a signal, which each
// release hands to exactly one waiter.
class KitLock
{
public:
    void Lock()
    {
        // With two threads, A raises 0 to 1 and enters, and B raises 1 to 2 and waits. A's unlock
        // sees 2 and signals, so B enters; B's unlock sees 1 and signals nobody. The lock is not
        // recursive: a thread that locks twice waits for a signal it would have to give itself.
        if (m_Count.fetch_add(1, std::memory_order_acq_rel) != 0)
            m_Semaphore.WaitForSignal();
    }
    void Unlock()
    {
        if (m_Count.fetch_sub(1, std::memory_order_acq_rel) != 1)
            m_Semaphore.Signal();
    }

private:
    std::atomic<int> m_Count{0};
    Semaphore m_Semaphore;
};

class KitLockScope
{
public:
    // Releases the lock on every way out of a scope, including the continue statements in
    // ClosestHit. Copying is deleted because a copy would unlock a second time.
    explicit KitLockScope(KitLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~KitLockScope() { m_Lock.Unlock(); }
    KitLockScope(const KitLockScope&) = delete;
    KitLockScope& operator=(const KitLockScope&) = delete;

private:
    KitLock& m_Lock;
};

// These are counts and not flags, because scene changes can nest and several batches can run at
// once. Each side raises its own counter before it reads the other's.
std::atomic<int> g_SceneChanges{0};
std::atomic<int> g_RunningBatches{0};

struct Box
{
    Vector3f min;
    Vector3f max;
    bool Meets(const Box& other) const
    {
        // The comparisons are inclusive, so boxes that only touch still meet: 0 to 1 and 1 to 2 on
        // an axis count as overlapping.
        return min.x <= other.max.x && other.min.x <= max.x && min.y <= other.max.y && other.min.y <= max.y &&
               min.z <= other.max.z && other.min.z <= max.z;
    }
};

// A copy of what a hit needs, taken once per batch, so the segment tests need not go back to the
// collider or its body. It is valid only while the shape exists, hence the check against scene
// changes.
struct Candidate
{
    PhysicsShape* shape;
    Box box;
    std::int32_t collider;
    std::int32_t rigidbody;
};

bool IsFinite(const RaySegment& segment)
{
    return IsFinite(segment.start) && IsFinite(segment.end);
}

Vector3f Min(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
}

Vector3f Max(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
}

// The collider and the rigid-body ID a hit reports; false for a shape without a collider and for
// triggers, which service hits never name.
bool HitIdentity(PhysicsKit& kit, PhysicsShape* shape, std::int32_t& collider, std::int32_t& rigidbody)
{
    Collider* owner = PhysicsQueries::ColliderOfShape(kit, shape);
    if (owner == nullptr || owner->GetIsTrigger())
        return false;
    collider = owner->GetInstanceID();
    const Rigidbody* body = owner->GetRigidbody();
    // A collider without a rigid body reports its own ID in the rigid-body field, so receivers can
    // tell a static hit by the two IDs being equal.
    rigidbody = body != nullptr ? body->GetInstanceID() : collider;
    return true;
}

class Service final : public RaycastInterface
{
public:
    int BatchRaycast(const RaySegment* segments, int count, RaycastHitRecord* hits, std::uint32_t layerMask,
                     int options) override;
    bool Raycast(const Ray& ray, float maximumDistance, std::uint32_t layerMask, RaycastHitRecord& hit) override;

private:
    // The shapes whose bounds meet the box, with their own boxes; triggers are left out after they
    // took their place among the first kMaxCandidates.
    void CollectCandidates(PhysicsKit& kit, PhysicsScene& scene, const Box& box, bool staticOnly, std::uint32_t layerMask,
                           std::vector<Candidate>& candidates);
    bool ClosestHit(PhysicsKit& kit, const std::vector<Candidate>& candidates, const RaySegment& segment,
                    RaycastHitRecord& hit);

    KitLock m_Lock;
};

void Service::CollectCandidates(PhysicsKit& kit, PhysicsScene& scene, const Box& box, bool staticOnly,
                                std::uint32_t layerMask, std::vector<Candidate>& candidates)
{
    // Under the lock too: the kit brings its bounds up to date before a box query.
    KitLockScope lock(m_Lock);
    std::vector<PhysicsShape*> shapes;
    // The limit applies to what the kit returns, before triggers are removed. A batch spread over
    // a wide area shares this one list, so it can reach kMaxCandidates sooner than several compact
    // batches would.
    kit.OverlapBoundsShapes(&scene, PhysicsBounds{box.min, box.max}, staticOnly ? kPhysicsQueryStatic : kPhysicsQueryAll,
                            layerMask, kMaxCandidates, shapes);
    const Vector3f growth(kBoxGrowth, kBoxGrowth, kBoxGrowth);
    for (PhysicsShape* shape : shapes)
    {
        Candidate candidate{shape, {}, 0, 0};
        if (!HitIdentity(kit, shape, candidate.collider, candidate.rigidbody))
            continue;
        const PhysicsBounds bounds = kit.GetShapeWorldBounds(shape);
        candidate.box = Box{bounds.min - growth, bounds.max + growth};
        candidates.push_back(candidate);
    }
}

bool Service::ClosestHit(PhysicsKit& kit, const std::vector<Candidate>& candidates, const RaySegment& segment,
                         RaycastHitRecord& hit)
{
    // In double: the ends of a finite segment can lie further apart than the largest float.
    const double dx = double(segment.end.x) - segment.start.x, dy = double(segment.end.y) - segment.start.y,
                 dz = double(segment.end.z) - segment.start.z;
    const double fullLength = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Besides short segments, the negated form would also refuse a NaN length.
    if (!(fullLength > kShortestRay))
        return false;
    const float length = static_cast<float>(std::min(fullLength, double(FLT_MAX)));
    PhysicsRay ray;
    ray.origin = segment.start;
    // Dividing by the double length keeps the direction correct even where the float length below
    // FLT_MAX had to be cut.
    ray.direction = Vector3f(float(dx / fullLength), float(dy / fullLength), float(dz / fullLength));
    // The box is built from centre and half size. A segment from (0, 0, 0) to (0, -10, 0) has
    // halfway (0, -5, 0) and extents of about (0.00001, 5.00001, 0.00001), so its box spans y from
    // about -10.00001 to 0.00001.
    const Vector3f halfway = ray.direction * (length * 0.5f);
    const Vector3f center = segment.start + halfway;
    const Vector3f extents(std::fabs(halfway.x) + kBoxGrowth, std::fabs(halfway.y) + kBoxGrowth,
                           std::fabs(halfway.z) + kBoxGrowth);
    const Box segmentBox{center - extents, center + extents};
    float best = std::numeric_limits<float>::infinity();
    for (const Candidate& candidate : candidates)
    {
        if (!segmentBox.Meets(candidate.box))
            continue;
        // Taken for each candidate and not for the whole loop, so other threads can get in between
        // two shape tests. The cheap box test above runs without the lock and keeps most distant
        // shapes from ever needing it.
        KitLockScope lock(m_Lock);
        PhysicsRaycastHit kitHit;
        if (!kit.RaycastShape(candidate.shape, ray, length, kitHit))
            continue;
        const float distanceSquared = Vector3f::SqrMagnitude(kitHit.point - ray.origin);
        // Only a strictly nearer hit replaces the record, so of two equally near shapes the
        // earlier candidate wins.
        if (!(distanceSquared < best))
            continue;
        best = distanceSquared;
        hit.point = kitHit.point;
        hit.normal = kitHit.normal;
        hit.distance = kitHit.distance;
        hit.collider = candidate.collider;
        hit.rigidbody = candidate.rigidbody;
    }
    // The start value of infinity doubles as the mark for no hit; any accepted hit has made it
    // finite.
    return std::isfinite(best);
}

int Service::BatchRaycast(const RaySegment* segments, int count, RaycastHitRecord* hits, std::uint32_t layerMask,
                          int options)
{
    if (segments == nullptr || hits == nullptr || count <= 0)
        return 0;
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit == nullptr || scene == nullptr)
        return 0;
    // Counts this batch for as long as the function runs, whichever return it takes. It must be
    // raised before g_SceneChanges is read: SceneChange does the same in mirror image, so when
    // both start together at least one of them sees the other.
    struct Running
    {
        Running() { g_RunningBatches.fetch_add(1); }
        ~Running() { g_RunningBatches.fetch_sub(1); }
    } running;
    if (g_SceneChanges.load() != 0)
    {
        AssertString("Batch raycast while the physics scene steps or changes: refused");
        return 0;
    }

    bool any = false;
    Box all{};
    for (int i = 0; i < count; ++i)
    {
        // Segments with NaN or infinite ends are left out here, since one of them would spoil the
        // common box for all the others. The second loop skips the same ones.
        if (!IsFinite(segments[i]))
            continue;
        const Box box{Min(segments[i].start, segments[i].end), Max(segments[i].start, segments[i].end)};
        // The first finite segment replaces the zero box instead of joining it; otherwise a batch
        // far from the origin would have its box stretched back to (0, 0, 0).
        all = any ? Box{Min(all.min, box.min), Max(all.max, box.max)} : box;
        any = true;
    }
    if (!any)
        return 0;
    const Vector3f growth(kBoxGrowth, kBoxGrowth, kBoxGrowth);
    all.min = all.min - growth;
    all.max = all.max + growth;
    std::vector<Candidate> candidates;
    CollectCandidates(*kit, *scene, all, (options & kRaycastStaticOnly) != 0, layerMask, candidates);
    if (candidates.empty())
        return 0;

    int written = 0;
    for (int i = 0; i < count; ++i)
    {
        if (!IsFinite(segments[i]))
            continue;
        RaycastHitRecord hit{};
        if (!ClosestHit(*kit, candidates, segments[i], hit))
            continue;
        hit.rayIndex = i;
        // Hits are packed without gaps, in segment order, and rayIndex links each to its segment.
        // If the second of three segments misses, hits[0] has index 0, hits[1] has index 2 and the
        // result is 2. The caller must provide room for count records.
        hits[written++] = hit;
    }
    return written;
}

bool Service::Raycast(const Ray& ray, float maximumDistance, std::uint32_t layerMask, RaycastHitRecord& hit)
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    if (kit == nullptr)
        return false;
    // The scene's closest hit; a trigger there (scene queries see triggers when the manager says
    // so) gives way to the nearest hit that is not one.
    KitLockScope lock(m_Lock);
    ColliderRaycastHit sceneHit;
    if (!PhysicsQueries::Raycast(ray, maximumDistance, sceneHit, layerMask))
        return false;
    // The query names the collider by ID, so it is looked up again here. An ID of 0 or a collider
    // that cannot be found ends in the null test further down and counts as a miss.
    auto* collider = static_cast<Collider*>(InstanceIDToObjectOfClass(sceneHit.collider, ClassID::Collider));
    if (collider != nullptr && collider->GetIsTrigger())
    {
        bool found = false;
        for (const ColliderRaycastHit& other : PhysicsQueries::RaycastAll(ray, maximumDistance, layerMask))
        {
            auto* otherCollider = static_cast<Collider*>(InstanceIDToObjectOfClass(other.collider, ClassID::Collider));
            // The first solid hit is taken whatever its distance, since sceneHit still holds the
            // trigger's. With a trigger at 2 and solids at 7 and then 5, the 7 is taken first and
            // the 5 replaces it. Every hit is visited because the list is in the kit's order.
            if (otherCollider == nullptr || otherCollider->GetIsTrigger() || (found && other.distance >= sceneHit.distance))
                continue;
            sceneHit = other;
            collider = otherCollider;
            found = true;
        }
        if (!found)
            return false;
    }
    if (collider == nullptr)
        return false;
    const Rigidbody* body = collider->GetRigidbody();
    hit.rayIndex = 0;
    hit.point = sceneHit.point;
    hit.normal = sceneHit.normal;
    hit.distance = sceneHit.distance;
    hit.collider = sceneHit.collider;
    // Same rule as in HitIdentity, so single and batched hits can be read alike.
    hit.rigidbody = body != nullptr ? body->GetInstanceID() : sceneHit.collider;
    return true;
}

Service g_Service;
} // namespace

SceneChange::SceneChange()
{
    // Raised before the running batches are checked, so a batch starting at this moment either
    // sees the change and refuses or is seen here. The change goes ahead even after the message.
    g_SceneChanges.fetch_add(1);
    if (g_RunningBatches.load() != 0)
        AssertString("The physics scene steps or changes while batch raycasts run");
}

SceneChange::~SceneChange()
{
    g_SceneChanges.fetch_sub(1);
}

void Install()
{
    RaycastInterface::Set(&g_Service);
}

void Uninstall()
{
    // Withdraws the service only if it is still the installed one, leaving any replacement
    // untouched.
    if (RaycastInterface::Get() == &g_Service)
        RaycastInterface::Set(nullptr);
}
} // namespace PhysicsRaycastService
