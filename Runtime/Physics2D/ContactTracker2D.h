#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Physics2D/ColliderPairMap.h"
#include "Runtime/Physics2D/Solver/World/WorldCallbacks.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

class Collider2D;
class Rigidbody2D;
class p2Body;

// One collider pair's contact as scripts hear of it. Sides A and B follow the fixture order of
// the solver contact that filled it.
struct Collision2DRecord
{
    enum State : std::int32_t
    {
        kDropped = 0,
        kEntered = 1,
        kExited = 2,
        kStaying = 3,
        kRefresh = 4,
    };

    Rigidbody2D* rigidbodyA;
    Rigidbody2D* rigidbodyB;
    Collider2D* colliderA;
    Collider2D* colliderB;
    std::int32_t pointCount;
    std::int32_t contactCount;
    Vector2f normal;
    Vector2f points[2];
    float separations[2];
    Vector2f relativeVelocity;
    std::int32_t state;
    std::uint8_t sendToFirst;
    std::uint8_t isTrigger;
    std::uint8_t dispatched;
};

// The world's contact listener: one record per collider pair, turned into enter, stay and exit
// messages once per fixed step after the world stepped.
class ContactTracker2D final : public p2ContactListener
{
public:
    explicit ContactTracker2D(p2Body* groundBody) : m_GroundBody(groundBody) {}

    void BeginContact(p2Contact* contact) override;
    void EndContact(p2Contact* contact) override;
    void PreSolve(p2Contact* contact, const p2Manifold* oldManifold) override;

    void SetColliderState(Collider2D* collider, int state);
    void RemoveCollider(Collider2D* collider);
    void RemoveRigidbody(Rigidbody2D* rigidbody);
    // Delivers the records in bucket order; the caller forbids immediate destruction.
    void SendMessages();
    // Gives the record map's and pending list's memory back.
    void Clear();

    std::size_t RecordCount() const { return m_Records.Size(); }
    std::size_t BucketCount() const { return m_Records.BucketCount(); }

private:
    // Every insertion and erasure of a record goes through these, which keep m_Partners in step.
    void AddPartners(const ColliderPairKey& key);
    void RemovePartner(std::int32_t collider, std::int32_t partner);
    void NoteBodies(const ColliderPairKey& key, const Collision2DRecord& record, bool add);
    void EraseRecord(std::size_t bucket);
    void EraseRecord(const ColliderPairKey& key);

    ColliderPairMap<Collision2DRecord> m_Records{kMemPhysics};
    // Per collider instance ID, the other colliders it has records with: a collider that goes
    // away or is rebuilt visits its own records, not every record of the world (a level of
    // thousands of static colliders is unloaded one collider at a time). Sets, so that a record
    // of a collider with thousands of partners (a ground under every body) leaves in constant time.
    std::unordered_map<std::int32_t, std::unordered_set<std::int32_t>> m_Partners;
    // Per rigid body a record names (as it began; its collider may have moved on since), the
    // records' keys, first ID in the high half: a body that goes away erases just those.
    std::unordered_map<const Rigidbody2D*, std::unordered_set<std::uint64_t>> m_RecordsOfBody;
    dynamic_array<Collision2DRecord> m_Pending{kMemDynamicArray};
    p2Body* m_GroundBody;
};
