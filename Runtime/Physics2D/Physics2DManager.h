#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Physics2D/ColliderPairMap.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/World/WorldCallbacks.h"

#include <cstdint>

class p2World;
class p2Body;
class Collider2D;
class ContactTracker2D;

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

    // For tests: the rigid bodies of one depth list, in order.
    void CollectDepthList(int depth, dynamic_array<Rigidbody2D*>& out) const;
    std::size_t IgnoredPairCount() const { return m_IgnoredPairs.Size(); }

private:
    Physics2DManager();
    void WriteBack(Rigidbody2D& rigidbody);

    ColliderPairMap<std::uint8_t> m_IgnoredPairs{kMemPhysics};
    Rigidbody2DListNode m_DepthLists[kDepthListCount];
    Rigidbody2DListNode m_InterpolationList;
    dynamic_array<int> m_ColliderClasses{kMemPhysics};
    bool m_MessagesEnabled = true;
    bool m_ListsDirty = true;
};

// Module hooks of the player loop's 2D cells.
void Physics2DFixedUpdateHook();
void Physics2DInterpolateHook();
