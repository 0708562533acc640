/*
 * Keeps the set of contacts in step with the broad phase. FindNewContacts has the broad phase
 * report pairs to AddPair, which filters them, creates a contact and links it into the world's
 * list, both fixtures' lists and both bodies' lists. Collide walks the world's list, drops
 * contacts whose boxes have parted or whose filter now refuses, and updates the rest that have an
 * active body. Destroy undoes all the links before the memory goes back, so contacts must be ended
 * through it and not through p2Contact::Destroy directly.
 */
#include "Runtime/Physics2D/Solver/Contact/ContactManager.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/World/WorldCallbacks.h"

namespace
{
// Shared defaults, so that a new manager has a filter and a listener before its owner sets any.
// The null tests below also let an owner set none.
p2ContactFilter s_baseContactFilter;
p2ContactListener s_baseContactListener;
} // namespace

// For a static ground and a kinematic platform this is false, unless one of the two fixtures is a
// sensor.
bool p2DynamicOrSensorPair(const p2Fixture* fixtureA, const p2Fixture* fixtureB)
{
    if (fixtureA->IsSensor() || fixtureB->IsSensor())
        return true;
    return fixtureA->GetBody()->GetType() == p2_dynamicBody || fixtureB->GetBody()->GetType() == p2_dynamicBody;
}

namespace
{
// Tests both orders, because p2Contact::Create may have swapped the pair: circle child 0 against
// chain child 5 is stored as chain 5, circle 0. The indices have to be crossed along with the
// fixtures.
bool p2HoldsPair(const p2Contact* c, const p2Fixture* fixtureA, int32 indexA, const p2Fixture* fixtureB, int32 indexB)
{
    if (c->GetFixtureA() == fixtureA && c->GetFixtureB() == fixtureB)
        return c->GetChildIndexA() == indexA && c->GetChildIndexB() == indexB;
    if (c->GetFixtureA() == fixtureB && c->GetFixtureB() == fixtureA)
        return c->GetChildIndexA() == indexB && c->GetChildIndexB() == indexA;
    return false;
}

// A contact of the pair is in the lists of both fixtures, so the two lists are walked side by side
// and the shorter one ending settles it: a ground fixture under thousands of bodies has thousands
// of contacts, each body's fixture a handful.
bool p2HasContact(p2Fixture* fixtureA, int32 indexA, p2Fixture* fixtureB, int32 indexB)
{
    p2Contact* onA = fixtureA->m_contactList;
    p2Contact* onB = fixtureB->m_contactList;
    while (onA != nullptr && onB != nullptr)
    {
        if (p2HoldsPair(onA, fixtureA, indexA, fixtureB, indexB) || p2HoldsPair(onB, fixtureA, indexA, fixtureB, indexB))
            return true;
        // The fixture is passed because the same list can run through contacts that hold it as A
        // and others that hold it as B, with a separate link for each side.
        onA = onA->GetNextOf(fixtureA);
        onB = onB->GetNextOf(fixtureB);
    }
    return false;
}
} // namespace

p2ContactManager::p2ContactManager() : m_contactFilter(&s_baseContactFilter), m_contactListener(&s_baseContactListener)
{
}

// Rejects a pair before allocating: same body, contact already there, then the body rule and the
// user's filter.
void p2ContactManager::AddPair(void* proxyUserDataA, void* proxyUserDataB)
{
    p2FixtureProxy* proxyA = static_cast<p2FixtureProxy*>(proxyUserDataA);
    p2FixtureProxy* proxyB = static_cast<p2FixtureProxy*>(proxyUserDataB);

    p2Fixture* fixtureA = proxyA->fixture;
    p2Fixture* fixtureB = proxyB->fixture;
    int32 indexA = proxyA->childIndex;
    int32 indexB = proxyB->childIndex;
    p2Body* bodyA = fixtureA->GetBody();
    p2Body* bodyB = fixtureB->GetBody();
    if (bodyA == bodyB)
        return;

    // A pair may be reported while its contact still lives; a second contact would push the two
    // bodies twice.
    if (p2HasContact(fixtureA, indexA, fixtureB, indexB))
        return;

    if (!bodyB->ShouldCollide(bodyA))
        return;
    if (m_contactFilter != nullptr && !m_contactFilter->ShouldCollide(fixtureA, fixtureB))
        return;

    p2Contact* c = p2Contact::Create(fixtureA, indexA, fixtureB, indexB, m_allocator);
    if (c == nullptr)
        return;

    // Creation may have swapped the fixtures.
    fixtureA = c->GetFixtureA();
    fixtureB = c->GetFixtureB();
    bodyA = fixtureA->GetBody();
    bodyB = fixtureB->GetBody();

    // Side 0 must be the contact's own fixture A, which is why the fixtures were read again. The
    // old head may hold this fixture on its other side, so the link to set in it is chosen by
    // comparison.
    for (int side = 0; side < 2; ++side)
    {
        p2Fixture* fixture = side == 0 ? fixtureA : fixtureB;
        p2Contact* head = fixture->m_contactList;
        c->m_fixturePrev[side] = nullptr;
        c->m_fixtureNext[side] = head;
        if (head != nullptr)
            head->m_fixturePrev[head->GetFixtureA() == fixture ? 0 : 1] = c;
        fixture->m_contactList = c;
    }
    // New contacts go in at the head. One added while Collide is walking the list therefore lies
    // behind the walk and waits for the next pass.
    c->m_prev = nullptr;
    c->m_next = m_contactList;
    if (m_contactList != nullptr)
        m_contactList->m_prev = c;
    m_contactList = c;

    // The list nodes are part of the contact, so linking needs no further allocation, but they
    // must be unlinked before the contact is freed.
    c->m_nodeA.contact = c;
    c->m_nodeA.other = bodyB;
    c->m_nodeA.prev = nullptr;
    c->m_nodeA.next = bodyA->m_contactList;
    if (bodyA->m_contactList != nullptr)
        bodyA->m_contactList->prev = &c->m_nodeA;
    bodyA->m_contactList = &c->m_nodeA;

    c->m_nodeB.contact = c;
    c->m_nodeB.other = bodyA;
    c->m_nodeB.prev = nullptr;
    c->m_nodeB.next = bodyB->m_contactList;
    if (bodyB->m_contactList != nullptr)
        bodyB->m_contactList->prev = &c->m_nodeB;
    bodyB->m_contactList = &c->m_nodeB;

    if (!fixtureA->IsSensor() && !fixtureB->IsSensor())
    {
        bodyA->SetAwake(true);
        bodyB->SetAwake(true);
    }
    ++m_contactCount;
}

bool p2ContactManager::IsPairOfOneOwner(void* proxyUserDataA, void* proxyUserDataB) const
{
    return static_cast<p2FixtureProxy*>(proxyUserDataA)->fixture->GetBody() ==
           static_cast<p2FixtureProxy*>(proxyUserDataB)->fixture->GetBody();
}

void p2ContactManager::FindNewContacts()
{
    m_broadPhase.UpdatePairs(this);
}

void p2ContactManager::Destroy(p2Contact* c)
{
    p2Body* bodyA = c->GetFixtureA()->GetBody();
    p2Body* bodyB = c->GetFixtureB()->GetBody();

    // The listener is told first, while the contact is still linked and its fixtures can be read.
    if (m_contactListener != nullptr && c->IsTouching())
        m_contactListener->EndContact(c);
    for (int side = 0; side < 2; ++side)
    {
        p2Fixture* fixture = side == 0 ? c->GetFixtureA() : c->GetFixtureB();
        p2Contact* prev = c->m_fixturePrev[side];
        p2Contact* next = c->m_fixtureNext[side];
        // No predecessor means that this contact is the head, so the fixture's own pointer has to
        // move on instead.
        if (prev != nullptr)
            prev->m_fixtureNext[prev->GetFixtureA() == fixture ? 0 : 1] = next;
        else
            fixture->m_contactList = next;
        if (next != nullptr)
            next->m_fixturePrev[next->GetFixtureA() == fixture ? 0 : 1] = prev;
    }

    if (c->m_prev != nullptr)
        c->m_prev->m_next = c->m_next;
    if (c->m_next != nullptr)
        c->m_next->m_prev = c->m_prev;
    if (c == m_contactList)
        m_contactList = c->m_next;

    if (c->m_nodeA.prev != nullptr)
        c->m_nodeA.prev->next = c->m_nodeA.next;
    if (c->m_nodeA.next != nullptr)
        c->m_nodeA.next->prev = c->m_nodeA.prev;
    if (&c->m_nodeA == bodyA->m_contactList)
        bodyA->m_contactList = c->m_nodeA.next;

    if (c->m_nodeB.prev != nullptr)
        c->m_nodeB.prev->next = c->m_nodeB.next;
    if (c->m_nodeB.next != nullptr)
        c->m_nodeB.next->prev = c->m_nodeB.prev;
    if (&c->m_nodeB == bodyB->m_contactList)
        bodyB->m_contactList = c->m_nodeB.next;

    // Comes last, since it frees the memory that holds the links. It still reads the manifold and
    // fixtures to decide whether to wake the bodies.
    p2Contact::Destroy(c, m_allocator);
    --m_contactCount;
}

void p2ContactManager::Collide()
{
    p2Contact* c = m_contactList;
    while (c != nullptr)
    {
        p2Fixture* fixtureA = c->GetFixtureA();
        p2Fixture* fixtureB = c->GetFixtureB();
        int32 indexA = c->GetChildIndexA();
        int32 indexB = c->GetChildIndexB();
        p2Body* bodyA = fixtureA->GetBody();
        p2Body* bodyB = fixtureB->GetBody();

        // Tested ahead of the sleep check, so a changed filter takes effect on sleeping bodies
        // too. A contact that passes loses the flag and is not filtered again until someone sets
        // it.
        if (c->m_flags & p2Contact::e_filterFlag)
        {
            bool keep = bodyB->ShouldCollide(bodyA) &&
                        (m_contactFilter == nullptr || m_contactFilter->ShouldCollide(fixtureA, fixtureB));
            if (!keep)
            {
                p2Contact* doomed = c;
                // The next link has to be read before Destroy frees the contact.
                c = doomed->GetNext();
                Destroy(doomed);
                continue;
            }
            c->m_flags &= ~p2Contact::e_filterFlag;
        }

        // A static body does not count as active. A sleeping box on static ground is skipped and
        // keeps its manifold and impulses for when it wakes.
        bool activeA = bodyA->IsAwake() && bodyA->m_type != p2_staticBody;
        bool activeB = bodyB->IsAwake() && bodyB->m_type != p2_staticBody;
        if (!activeA && !activeB)
        {
            c = c->GetNext();
            continue;
        }

        int32 proxyIdA = fixtureA->m_proxies[indexA].proxyId;
        int32 proxyIdB = fixtureB->m_proxies[indexB].proxyId;
        // The contact lives as long as the broad-phase boxes overlap, even while the shapes
        // themselves do not touch.
        if (!m_broadPhase.TestOverlap(proxyIdA, proxyIdB))
        {
            p2Contact* doomed = c;
            c = doomed->GetNext();
            Destroy(doomed);
            continue;
        }

        c->Update(m_contactListener);
        // The link is read after the callbacks in Update have run, so a listener must not destroy
        // this contact from inside them.
        c = c->GetNext();
    }
}
