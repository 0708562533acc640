/*
 * Turns solver contacts, which come per pair of fixtures, into enter, stay and exit messages per
 * pair of colliders. BeginContact, EndContact and PreSolve keep one record per pair in m_Records,
 * and SendMessages later queues copies in m_Pending and delivers them. A typical record goes from
 * kEntered to kStaying at the first SendMessages, then to kExited when its last contact ends, and
 * is erased once the exit is queued. m_Partners and m_RecordsOfBody index the records by collider
 * and by rigid body, so they must change together with m_Records.
 */
#include "Runtime/Physics2D/ContactTracker2D.h"

#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/Contact/Contact.h"

#include <cstring>
#include <utility>

namespace
{
// Ordered makes the key independent of which fixture the solver calls A, so key.first need not be
// the record's colliderA.
ColliderPairKey KeyOf(const p2Contact* contact)
{
    return ColliderPairKey::Ordered(ColliderOf(contact->GetFixtureA())->GetInstanceID(),
                                    ColliderOf(contact->GetFixtureB())->GetInstanceID());
}

bool HasCollider(const ColliderPairKey& key, std::int32_t id)
{
    return key.first == id || key.second == id;
}

// Lets EndContact tell colliders that moved apart from a contact that ended because one of them
// was disabled or deactivated.
bool IsLiveCollider(Collider2D* collider)
{
    Morvo::GameObject* gameObject = collider->GetGameObject();
    return gameObject != nullptr && gameObject->IsActive() && collider->GetEnabled();
}

// The velocity of a body at a world point.
p2Vec2 VelocityAt(const p2Body* body, const p2Vec2& point)
{
    // Linear velocity plus the spin's share, which is perpendicular to the arm: with w = 2 and arm
    // (1, 0) the spin adds (0, 2).
    const p2Vec2 arm = point - body->GetWorldCenter();
    const float w = body->GetAngularVelocity();
    return body->GetLinearVelocity() + p2Vec2(-w * arm.y, w * arm.x);
}

// Delivers to the components of the target's game object, not just to the target. SendMessages
// relies on this when it leaves out a collider that shares its body's object.
void Send(Component* target, const MessageIdentifier& message, MessageData& data)
{
    if (target == nullptr)
        return;
    if (Morvo::GameObject* gameObject = target->GetGameObject())
        gameObject->SendMessageToComponents(message, data);
}
} // namespace

void ContactTracker2D::BeginContact(p2Contact* contact)
{
    bool inserted = false;
    Collision2DRecord& record = m_Records.FindOrInsert(KeyOf(contact), inserted);
    bool resumed = false;
    if (!inserted)
    {
        // Another pair of fixtures of colliders already touching: it is counted, and the record's
        // other fields stay as the first contact set them.
        if (record.state == Collision2DRecord::kEntered || record.state == Collision2DRecord::kStaying)
        {
            ++record.contactCount;
            return;
        }
        // A kRefresh record was touching before its collider was rebuilt, so the new contact
        // continues it as kStaying instead of sending a second enter.
        resumed = record.state == Collision2DRecord::kRefresh;
        // Must run before the bodies below are overwritten. A collider may have changed rigid
        // body, and the index entry under the old one could not be found afterwards.
        NoteBodies(KeyOf(contact), record, false);
    }
    else
    {
        std::memset(&record, 0, sizeof(record));
        AddPartners(KeyOf(contact));
    }
    Collider2D* colliderA = ColliderOf(contact->GetFixtureA());
    Collider2D* colliderB = ColliderOf(contact->GetFixtureB());
    record.rigidbodyA = colliderA->GetAttachedRigidbody();
    record.rigidbodyB = colliderB->GetAttachedRigidbody();
    NoteBodies(KeyOf(contact), record, true);
    record.colliderA = colliderA;
    record.colliderB = colliderB;
    record.contactCount = 1;
    record.pointCount = 0;
    record.relativeVelocity = Vector2f(0.0f, 0.0f);
    record.sendToFirst = 0;
    // One sensor fixture is enough to make the pair a trigger. The choice comes from the contact
    // that starts the record; contacts added later do not alter it.
    record.isTrigger = contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor() ? 1 : 0;
    // A record in state 0 or 2 begins afresh: its exit is dropped for the enter.
    if (!resumed)
        record.dispatched = 0;
    record.state = resumed ? Collision2DRecord::kStaying : Collision2DRecord::kEntered;
}

void ContactTracker2D::EndContact(p2Contact* contact)
{
    Collision2DRecord* record = m_Records.Find(KeyOf(contact));
    // The record may already be gone, for instance after RemoveCollider or RemoveRigidbody, and
    // the late end is then ignored.
    if (record == nullptr)
        return;
    // With two touching fixture pairs the count goes from 2 to 1 on the first end, and the
    // colliders still count as touching.
    if (--record->contactCount > 0)
        return;
    Collider2D* colliderA = ColliderOf(contact->GetFixtureA());
    Collider2D* colliderB = ColliderOf(contact->GetFixtureB());
    if (IsLiveCollider(colliderA) && IsLiveCollider(colliderB))
    {
        // A rebuild ends the old contacts while both colliders stay live. Keeping kRefresh gives a
        // new contact the chance to resume the record before SendMessages turns it into an exit.
        if (record->state == Collision2DRecord::kRefresh || record->state == Collision2DRecord::kDropped)
            return;
        // An exit is due only if the pair was reported before. A touch that begins and ends
        // between two SendMessages calls is erased and produces neither enter nor exit.
        if (record->dispatched)
            record->state = Collision2DRecord::kExited;
        else
            EraseRecord(KeyOf(contact));
    }
    else
        record->state = Collision2DRecord::kDropped;
}

void ContactTracker2D::PreSolve(p2Contact* contact, const p2Manifold*)
{
    Collision2DRecord* record = m_Records.Find(KeyOf(contact));
    if (record == nullptr)
        return;
    if (record->state != Collision2DRecord::kEntered && record->state != Collision2DRecord::kStaying &&
        record->state != Collision2DRecord::kRefresh)
        return;
    // Each contact of the pair overwrites these fields, so the record ends up describing the
    // contact that was handled last.
    record->pointCount = contact->GetManifold()->pointCount;
    p2WorldManifold world;
    contact->GetWorldManifold(&world);
    record->normal = Vector2f(world.normal.x, world.normal.y);
    for (int i = 0; i < 2; ++i)
    {
        record->points[i] = Vector2f(world.points[i].x, world.points[i].y);
        record->separations[i] = world.separations[i];
    }
    // The sides follow this contact's fixtures; a collider without a rigid body moves with the
    // ground body.
    auto sideBody = [this](const p2Fixture* fixture) {
        Rigidbody2D* rigidbody = ColliderOf(fixture)->GetAttachedRigidbody();
        const p2Body* body = rigidbody != nullptr ? rigidbody->GetBody() : nullptr;
        return body != nullptr ? body : static_cast<const p2Body*>(m_GroundBody);
    };
    const p2Vec2 point = world.points[0];
    // Velocity of side B as seen from side A at the first contact point: with A at rest and B
    // moving at (3, 0), the result is (3, 0).
    const p2Vec2 relative = VelocityAt(sideBody(contact->GetFixtureB()), point) - VelocityAt(sideBody(contact->GetFixtureA()), point);
    record->relativeVelocity = Vector2f(relative.x, relative.y);
}

void ContactTracker2D::AddPartners(const ColliderPairKey& key)
{
    // Stored in both directions so that the records of either collider can be found without
    // walking m_Records.
    m_Partners[key.first].insert(key.second);
    m_Partners[key.second].insert(key.first);
}

void ContactTracker2D::RemovePartner(std::int32_t collider, std::int32_t partner)
{
    auto found = m_Partners.find(collider);
    if (found == m_Partners.end())
        return;
    found->second.erase(partner);
    // Empty sets are removed so that the map does not keep entries for colliders that touch
    // nothing.
    if (found->second.empty())
        m_Partners.erase(found);
}

void ContactTracker2D::NoteBodies(const ColliderPairKey& key, const Collision2DRecord& record, bool add)
{
    // Puts first in the high half and second in the low half. The unsigned casts stop a negative
    // id from spreading its sign into the other half: (1, -1) packs to 0x00000001FFFFFFFF.
    // RemoveRigidbody undoes this packing.
    const std::uint64_t packed = (std::uint64_t(std::uint32_t(key.first)) << 32) | std::uint32_t(key.second);
    // Both sides may have the same body or none. Adding twice to a set has no effect, and a second
    // removal finds nothing to do.
    for (const Rigidbody2D* rigidbody : {record.rigidbodyA, record.rigidbodyB})
    {
        if (rigidbody == nullptr)
            continue;
        if (add)
        {
            m_RecordsOfBody[rigidbody].insert(packed);
            continue;
        }
        auto found = m_RecordsOfBody.find(rigidbody);
        if (found == m_RecordsOfBody.end())
            continue;
        found->second.erase(packed);
        if (found->second.empty())
            m_RecordsOfBody.erase(found);
    }
}

void ContactTracker2D::EraseRecord(std::size_t bucket)
{
    // The key is copied and the bodies are noted before the bucket is erased, since both are read
    // from it.
    const ColliderPairKey key = m_Records.BucketAt(bucket).key;
    NoteBodies(key, m_Records.BucketAt(bucket).value, false);
    m_Records.EraseBucket(bucket);
    RemovePartner(key.first, key.second);
    RemovePartner(key.second, key.first);
}

// Accepts a key without a record; the partner entries are still cleared.
void ContactTracker2D::EraseRecord(const ColliderPairKey& key)
{
    if (const Collision2DRecord* record = m_Records.Find(key))
        NoteBodies(key, *record, false);
    m_Records.Erase(key);
    RemovePartner(key.first, key.second);
    RemovePartner(key.second, key.first);
}

void ContactTracker2D::SetColliderState(Collider2D* collider, int state)
{
    const std::int32_t id = collider->GetInstanceID();
    if (auto found = m_Partners.find(id); found != m_Partners.end())
    {
        for (std::int32_t partner : found->second)
        {
            Collision2DRecord* record = m_Records.Find(ColliderPairKey::Ordered(id, partner));
            // kDropped is final here: a rebuild that follows a disable must not bring the record
            // back as kRefresh.
            if (record != nullptr && record->state != Collision2DRecord::kDropped)
                record->state = state;
        }
    }
    // A rebuild keeps the collider live: the messages already due for it still go out whole, so
    // no side hears an exit whose enter it missed.
    if (state != Collision2DRecord::kDropped)
        return;
    for (Collision2DRecord& pending : m_Pending)
    {
        if (pending.colliderA == collider || pending.colliderB == collider)
            pending.state = Collision2DRecord::kDropped;
    }
}

void ContactTracker2D::RemoveCollider(Collider2D* collider)
{
    const std::int32_t id = collider->GetInstanceID();
    if (auto found = m_Partners.find(id); found != m_Partners.end())
    {
        // The set is moved out first because EraseRecord edits m_Partners through RemovePartner,
        // which would otherwise change the set during this walk.
        const std::unordered_set<std::int32_t> partners = std::move(found->second);
        m_Partners.erase(found);
        for (std::int32_t partner : partners)
            EraseRecord(ColliderPairKey::Ordered(id, partner));
    }
    for (Collision2DRecord& pending : m_Pending)
    {
        // Queued copies are marked rather than removed, because SendMessages may be walking
        // m_Pending by index at this moment.
        if (pending.colliderA == collider || pending.colliderB == collider)
            pending.state = Collision2DRecord::kDropped;
    }
}

void ContactTracker2D::RemoveRigidbody(Rigidbody2D* rigidbody)
{
    if (auto found = m_RecordsOfBody.find(rigidbody); found != m_RecordsOfBody.end())
    {
        // Moved out for the same reason as in RemoveCollider: EraseRecord reaches back into
        // m_RecordsOfBody through NoteBodies. The records vanish without an exit message.
        const std::unordered_set<std::uint64_t> records = std::move(found->second);
        m_RecordsOfBody.erase(found);
        // The packed value came from an ordered key, so the two halves can be used as they are,
        // without calling Ordered again.
        for (std::uint64_t packed : records)
            EraseRecord(ColliderPairKey{std::int32_t(std::uint32_t(packed >> 32)), std::int32_t(std::uint32_t(packed))});
    }
    for (Collision2DRecord& pending : m_Pending)
    {
        if (pending.rigidbodyA == rigidbody || pending.rigidbodyB == rigidbody)
            pending.state = Collision2DRecord::kDropped;
    }
}

void ContactTracker2D::SendMessages()
{
    for (std::size_t i = 0; i < m_Records.BucketCount(); ++i)
    {
        if (!m_Records.IsLive(i))
            continue;
        Collision2DRecord& record = m_Records.BucketAt(i).value;
        // No contact resumed the pair after the rebuild, so it is treated as separated.
        if (record.state == Collision2DRecord::kRefresh)
            record.state = Collision2DRecord::kExited;
        switch (record.state)
        {
        case Collision2DRecord::kExited:
            // Copied before the erase, because record refers into the bucket that EraseRecord
            // clears.
            m_Pending.push_back(record);
            EraseRecord(i);
            break;
        case Collision2DRecord::kDropped: EraseRecord(i); break;
        default:
        {
            // From here on the pair is owed an exit, which EndContact checks.
            record.dispatched = 1;
            // Stay messages pause while both bodies sleep. Enter is not held back, and a side
            // without a rigid body never counts as sleeping, so such a pair keeps getting stays.
            const bool bothSleeping = record.state == Collision2DRecord::kStaying && record.rigidbodyA != nullptr &&
                                      record.rigidbodyB != nullptr && record.rigidbodyA->IsSleeping() &&
                                      record.rigidbodyB->IsSleeping();
            if (!bothSleeping)
                m_Pending.push_back(record);
            // Set after the push so that the queued copy still says kEntered and produces the
            // enter message.
            record.state = Collision2DRecord::kStaying;
            break;
        }
        }
    }
    if (m_Pending.empty())
        return;

    const Physics2DSettings* settings = Physics2DSettings::Get();
    // Without settings, voided records stop their messages, the same as when the option is on.
    const bool deleteStops = settings == nullptr || settings->GetDeleteStopsCallbacks();
    // Receivers may disable colliders, which voids pending records, also those not sent yet; the
    // message of a record is the one it was queued with.
    dynamic_array<std::int32_t> queuedStates(kMemTempAlloc);
    queuedStates.reserve(m_Pending.size());
    for (const Collision2DRecord& pending : m_Pending)
        queuedStates.push_back(pending.state);
    // The list is walked by index, over the records queued before the walk.
    for (std::size_t r = 0; r < queuedStates.size() && r < m_Pending.size(); ++r)
    {
        Collision2DRecord snapshot = m_Pending[r];
        // Voiding overwrites the state in m_Pending, so the state saved before the walk is put
        // back to choose the right message.
        snapshot.state = queuedStates[r];
        // Indexes 0 and 1 are side A, 2 and 3 side B; the sideA test below depends on this order.
        Component* targets[4] = {snapshot.rigidbodyA, snapshot.colliderA, snapshot.rigidbodyB, snapshot.colliderB};
        // Each game object hears a record once per side.
        if (snapshot.rigidbodyA != nullptr && snapshot.colliderA != nullptr &&
            snapshot.colliderA->GetGameObject() == snapshot.rigidbodyA->GetGameObject())
            targets[1] = nullptr;
        if (snapshot.rigidbodyB != nullptr && snapshot.colliderB != nullptr &&
            snapshot.colliderB->GetGameObject() == snapshot.rigidbodyB->GetGameObject())
            targets[3] = nullptr;
        const MessageIdentifier* message;
        if (snapshot.isTrigger)
            message = snapshot.state == Collision2DRecord::kEntered  ? &kOnTriggerEnter2D
                      : snapshot.state == Collision2DRecord::kExited ? &kOnTriggerExit2D
                                                                     : &kOnTriggerStay2D;
        else
            message = snapshot.state == Collision2DRecord::kEntered  ? &kOnCollisionEnter2D
                      : snapshot.state == Collision2DRecord::kExited ? &kOnCollisionExit2D
                                                                     : &kOnCollisionStay2D;
        for (int t = 0; t < 4; ++t)
        {
            if (targets[t] == nullptr)
                continue;
            // Voided by an earlier receiver: the rest of its receivers, or all of them when that
            // happened before its turn, hear nothing.
            if (deleteStops && m_Pending[r].state == Collision2DRecord::kDropped)
                break;
            const bool sideA = t < 2;
            MessageData data;
            // A trigger receiver gets the other side's collider. A collision receiver gets the
            // queued record itself, with sendToFirst set to 1 for side A and 0 for side B before
            // each send.
            if (snapshot.isTrigger)
                data = MessageData::FromPointer(sideA ? snapshot.colliderB : snapshot.colliderA, ClassID::Collider2D);
            else
            {
                m_Pending[r].sendToFirst = sideA ? 1 : 0;
                data = MessageData::FromPointer(&m_Pending[r], kMessageParameterCollision2D);
            }
            Send(targets[t], *message, data);
        }
    }
    // The pointers given to collision receivers refer into this list, so they must not be kept
    // beyond the message.
    m_Pending.clear();
}

// Empties the records, both indexes and the queue together, since they refer to the same pairs. No
// exit messages are sent.
void ContactTracker2D::Clear()
{
    m_Records.Clear();
    m_Partners.clear();
    m_RecordsOfBody.clear();
    m_Pending.clear();
}
