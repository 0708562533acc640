#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Physics2D/ColliderPairMap.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/World/WorldCallbacks.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

class p2World;
class p2Body;
class Collider2D;
class ContactTracker2D;
struct RaycastHit2D;

// The world's pair filter: two non-dynamic bodies meet only through a trigger; disabled
// colliders, ignored layer pairs and ignored collider pairs never meet.
class Physics2DContactFilter final : public p2ContactFilter
{
public:
    bool ShouldCollide(p2Fixture* fixtureA, p2Fixture* fixtureB) override;
};

// Runs the 2D world for the engine: created with the settings class (module start) and destroyed
// with it. Each fixed step records previous poses, steps the world, writes awake bodies back into
// their transforms parents first, then sends the contact messages; each frame it interpolates.
class Physics2DManager
{
public:
    static constexpr int kDepthListCount = 64;

    virtual ~Physics2DManager();
    virtual void FixedUpdate();
    virtual void Interpolate();

    // Module lifecycle: the settings class's initialise and clean-up callbacks.
    static void InitializeModule();
    static void CleanupModule();

    static Physics2DManager* Get();
    static p2World* GetWorld();
    static p2Body* GetGroundBody();
    static ContactTracker2D* GetTracker();

    void SetRigidbodyDepth(Rigidbody2D& rigidbody);
    void RemoveRigidbody(Rigidbody2D& rigidbody);
    void RemoveIgnoredPairs(Collider2D& collider);
    void IgnoreCollision(Collider2D* colliderA, Collider2D* colliderB, bool ignore);
    bool GetIgnoreCollision(Collider2D* colliderA, Collider2D* colliderB);
    bool IsPairIgnored(std::int32_t colliderA, std::int32_t colliderB);

    // Switches OnTransformChanged for every concrete collider class.
    void SetMessagesToColliders(bool enabled);
    bool GetMessagesEnabled() const { return m_MessagesEnabled; }

    // Queries against the current world (main thread, between steps or in message receivers).
    // Every query takes a layer mask and a depth range on the colliders' transform z (reordered
    // when reversed); bad input (values that are not finite, limit 0, a degenerate area) gives no
    // results. Lines and rays: hits by fraction, a collider once at its nearest; colliders the
    // start lies in come first at fraction 0. A distance of +infinity searches 100000 units and
    // reports fractions equal to distances. The limited forms copy at most limit hits.
    int Linecast(const Vector2f& start, const Vector2f& end, std::uint32_t layerMask, float minDepth, float maxDepth,
                 RaycastHit2D* results, int limit);
    int LinecastAll(const Vector2f& start, const Vector2f& end, std::uint32_t layerMask, float minDepth,
                    float maxDepth, dynamic_array<RaycastHit2D>& results);
    int Raycast(const Vector2f& origin, const Vector2f& direction, float distance, std::uint32_t layerMask,
                float minDepth, float maxDepth, RaycastHit2D* results, int limit);
    int RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance, std::uint32_t layerMask,
                   float minDepth, float maxDepth, dynamic_array<RaycastHit2D>& results);
    // A 3D ray through the colliders' planes: hits where the ray crosses a collider's z inside
    // it, in the order the ray meets the planes.
    int GetRayIntersection(const Vector3f& origin, const Vector3f& direction, float distance,
                           std::uint32_t layerMask, RaycastHit2D* results, int limit);
    int GetRayIntersectionAll(const Vector3f& origin, const Vector3f& direction, float distance,
                              std::uint32_t layerMask, dynamic_array<RaycastHit2D>& results);
    // Overlaps: colliders sorted by transform z; the single forms answer the first or null.
    Collider2D* OverlapPoint(const Vector2f& point, std::uint32_t layerMask, float minDepth, float maxDepth);
    int OverlapPointAll(const Vector2f& point, std::uint32_t layerMask, float minDepth, float maxDepth,
                        dynamic_array<Collider2D*>& results);
    Collider2D* OverlapCircle(const Vector2f& center, float radius, std::uint32_t layerMask, float minDepth,
                              float maxDepth);
    int OverlapCircleAll(const Vector2f& center, float radius, std::uint32_t layerMask, float minDepth,
                         float maxDepth, dynamic_array<Collider2D*>& results);
    Collider2D* OverlapArea(const Vector2f& pointA, const Vector2f& pointB, std::uint32_t layerMask, float minDepth,
                            float maxDepth);
    int OverlapAreaAll(const Vector2f& pointA, const Vector2f& pointB, std::uint32_t layerMask, float minDepth,
                       float maxDepth, dynamic_array<Collider2D*>& results);
    // Shape casts: a circle or a box (angle in degrees) swept along the direction; hits in the
    // order the shape meets the colliders, a collider once, with the contact at the impact.
    int CircleCast(const Vector2f& origin, float radius, const Vector2f& direction, float distance,
                   std::uint32_t layerMask, float minDepth, float maxDepth, RaycastHit2D* results, int limit);
    int CircleCastAll(const Vector2f& origin, float radius, const Vector2f& direction, float distance,
                      std::uint32_t layerMask, float minDepth, float maxDepth, dynamic_array<RaycastHit2D>& results);
    int BoxCast(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction, float distance,
                std::uint32_t layerMask, float minDepth, float maxDepth, RaycastHit2D* results, int limit);
    int BoxCastAll(const Vector2f& origin, const Vector2f& size, float angle, const Vector2f& direction,
                   float distance, std::uint32_t layerMask, float minDepth, float maxDepth,
                   dynamic_array<RaycastHit2D>& results);

    // For tests: the rigid bodies of one depth list, in order.
    void CollectDepthList(int depth, dynamic_array<Rigidbody2D*>& out) const;
    std::size_t IgnoredPairCount() const { return m_IgnoredPairs.Size(); }

private:
    Physics2DManager();
    void WriteBack(Rigidbody2D& rigidbody);

    void ForgetIgnoredPartner(std::int32_t collider, std::int32_t partner);

    ColliderPairMap<std::uint8_t> m_IgnoredPairs{kMemPhysics};
    // Per collider instance ID, the partners of its ignored pairs (kept in step with the map), so
    // a collider that leaves drops its own pairs without a walk of every pair.
    std::unordered_map<std::int32_t, std::unordered_set<std::int32_t>> m_IgnoredPartners;
    Rigidbody2DListNode m_DepthLists[kDepthListCount];
    Rigidbody2DListNode m_InterpolationList;
    // Parenthesised: braces would pick the element-list constructor and store the label as an element.
    dynamic_array<int> m_ColliderClasses = dynamic_array<int>(kMemPhysics);
    bool m_MessagesEnabled = true;
    bool m_ListsDirty = true;
};

// Module hooks of the player loop's 2D cells.
void Physics2DFixedUpdateHook();
void Physics2DInterpolateHook();
