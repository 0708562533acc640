#pragma once
// Holds the broad phase, turns its new pairs into contacts, updates and
// destroys contacts each step, and holds the world's filter and listener.

#include "Runtime/Physics2D/Solver/BroadPhase/BroadPhase.h"

class p2Contact;
class p2ContactFilter;
class p2ContactListener;
class p2BlockAllocator;
class p2Fixture;

// The rule a world owner's filter applies first: two bodies that are not
// dynamic meet only when one of the fixtures is a sensor.
bool p2DynamicOrSensorPair(const p2Fixture* fixtureA, const p2Fixture* fixtureB);

class p2ContactManager
{
public:
    p2ContactManager();

    // Broad-phase pair callback: proxy user data are p2FixtureProxy pointers.
    void AddPair(void* proxyUserDataA, void* proxyUserDataB);
    // Two children of one body never make a contact: the broad phase leaves such pairs out.
    bool IsPairOfOneOwner(void* proxyUserDataA, void* proxyUserDataB) const;
    void FindNewContacts();
    // Ends, unlinks and frees a contact (EndContact when it was touching).
    void Destroy(p2Contact* contact);
    // Filters and updates every contact with an awake non-static body.
    void Collide();

    p2BroadPhase m_broadPhase;
    p2Contact* m_contactList = nullptr;
    int32 m_contactCount = 0;
    p2ContactFilter* m_contactFilter;
    p2ContactListener* m_contactListener;
    p2BlockAllocator* m_allocator = nullptr;
};
