// The island search of a step and the time-of-impact sub-stepping.

#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/Core/SolverTimer.h"
#include "Runtime/Physics2D/Solver/Geometry/TimeOfImpact.h"
#include "Runtime/Physics2D/Solver/World/Island.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr int32 p2_maxSubSteps = 8;
constexpr int32 p2_maxTOIContacts = 32;
// Impacts later than this fraction of the step are left to the next step.
constexpr double p2_toiCompleteAlpha = 1.0 - 10.0 * 1.1920929e-7;

bool p2CanJoinIsland(const p2Contact* contact)
{
    return contact->IsEnabled() && contact->IsTouching() && !contact->GetFixtureA()->IsSensor() &&
           !contact->GetFixtureB()->IsSensor();
}
} // namespace

void p2World::Solve(const p2TimeStep& step)
{
    m_profile.solveInit = 0.0f;
    m_profile.solveVelocity = 0.0f;
    m_profile.solvePosition = 0.0f;

    p2Island island(m_bodyCount, m_contactManager.m_contactCount, m_jointCount, &m_stackAllocator,
                    m_contactManager.m_contactListener);

    for (p2Body* b = m_bodyList; b != nullptr; b = b->m_next)
        b->m_flags &= ~p2Body::e_islandFlag;
    for (p2Contact* c = m_contactManager.m_contactList; c != nullptr; c = c->m_next)
        c->m_flags &= ~p2Contact::e_islandFlag;
    for (p2Joint* j = m_jointList; j != nullptr; j = j->m_next)
        j->m_islandFlag = false;

    int32 stackSize = m_bodyCount;
    p2Body** stack = static_cast<p2Body**>(m_stackAllocator.Allocate(stackSize * static_cast<int32>(sizeof(p2Body*))));

    for (p2Body* seed = m_bodyList; seed != nullptr; seed = seed->m_next)
    {
        if (seed->m_flags & p2Body::e_islandFlag)
            continue;
        if (!seed->IsAwake() || !seed->IsActive() || seed->m_type == p2_staticBody)
            continue;

        island.Clear();
        int32 stackCount = 0;
        stack[stackCount++] = seed;
        seed->m_flags |= p2Body::e_islandFlag;

        while (stackCount > 0)
        {
            p2Body* b = stack[--stackCount];
            island.Add(b);
            b->SetAwake(true);

            // Islands do not propagate through static bodies.
            if (b->m_type == p2_staticBody)
                continue;

            for (p2ContactEdge* ce = b->m_contactList; ce != nullptr; ce = ce->next)
            {
                p2Contact* contact = ce->contact;
                if (contact->m_flags & p2Contact::e_islandFlag)
                    continue;
                if (!p2CanJoinIsland(contact))
                    continue;
                island.Add(contact);
                contact->m_flags |= p2Contact::e_islandFlag;

                p2Body* other = ce->other;
                if (other->m_flags & p2Body::e_islandFlag)
                    continue;
                stack[stackCount++] = other;
                other->m_flags |= p2Body::e_islandFlag;
            }

            for (p2JointEdge* je = b->m_jointList; je != nullptr; je = je->next)
            {
                if (je->joint->m_islandFlag)
                    continue;
                p2Body* other = je->other;
                if (!other->IsActive())
                    continue;
                island.Add(je->joint);
                je->joint->m_islandFlag = true;
                if (other->m_flags & p2Body::e_islandFlag)
                    continue;
                stack[stackCount++] = other;
                other->m_flags |= p2Body::e_islandFlag;
            }
        }

        p2Profile profile;
        island.Solve(&profile, step, m_gravity, m_allowSleep);
        m_profile.solveInit += profile.solveInit;
        m_profile.solveVelocity += profile.solveVelocity;
        m_profile.solvePosition += profile.solvePosition;

        // Static bodies may take part in other islands.
        for (int32 i = 0; i < island.m_bodyCount; ++i)
        {
            p2Body* b = island.m_bodies[i];
            if (b->m_type == p2_staticBody)
                b->m_flags &= ~p2Body::e_islandFlag;
        }
    }

    m_stackAllocator.Free(stack);

    p2Timer timer;
    for (p2Body* b = m_bodyList; b != nullptr; b = b->GetNext())
    {
        if ((b->m_flags & p2Body::e_islandFlag) == 0 || b->m_type == p2_staticBody)
            continue;
        b->SynchronizeFixtures();
    }
    m_contactManager.FindNewContacts();
    m_profile.broadphase = timer.GetMilliseconds();
}

namespace
{
// The contact's impact fraction over the whole step, or 1 when the pair is
// not treated or does not meet within the step.
float p2ComputeContactTOI(p2Contact* c)
{
    p2Fixture* fA = c->GetFixtureA();
    p2Fixture* fB = c->GetFixtureB();
    if (fA->IsSensor() || fB->IsSensor())
        return -1.0f;

    p2Body* bA = fA->GetBody();
    p2Body* bB = fB->GetBody();
    p2BodyType typeA = bA->m_type;
    p2BodyType typeB = bB->m_type;
    bool activeA = bA->IsAwake() && typeA != p2_staticBody;
    bool activeB = bB->IsAwake() && typeB != p2_staticBody;
    if (!activeA && !activeB)
        return -1.0f;

    // Two ordinary dynamic bodies are left to the discrete solver.
    bool collideA = bA->IsBullet() || typeA != p2_dynamicBody;
    bool collideB = bB->IsBullet() || typeB != p2_dynamicBody;
    if (!collideA && !collideB)
        return -1.0f;

    float alpha0 = bA->m_sweep.alpha0;
    if (bA->m_sweep.alpha0 < bB->m_sweep.alpha0)
    {
        alpha0 = bB->m_sweep.alpha0;
        bA->m_sweep.Advance(alpha0);
    }
    else if (bB->m_sweep.alpha0 < bA->m_sweep.alpha0)
    {
        alpha0 = bA->m_sweep.alpha0;
        bB->m_sweep.Advance(alpha0);
    }

    p2TOIInput input;
    input.proxyA.Set(fA->GetShape(), c->GetChildIndexA());
    input.proxyB.Set(fB->GetShape(), c->GetChildIndexB());
    input.sweepA = bA->m_sweep;
    input.sweepB = bB->m_sweep;
    input.tMax = 1.0f;
    p2TOIOutput output;
    p2TimeOfImpact(&output, &input);

    if (output.state == p2TOIOutput::e_touching)
        return p2Min(alpha0 + (1.0f - alpha0) * output.t, 1.0f);
    return 1.0f;
}
} // namespace

// The earliest impact among the world's contacts, found again after each event without a walk of
// them all. The result is the one a walk of the world's list would give: the earliest time, and
// among equal times the contact nearest the head. Known times wait in a heap in that order. A
// contact without a known time is computed in list order with the others due, since computing one
// may advance its bodies' sweeps and so feeds the next. A contact whose computation says it takes
// no part (a sensor, two ordinary dynamic bodies, no awake moving body) keeps saying so until one
// of its bodies wakes, so it waits outside the search until then.
class p2ImpactSearch
{
public:
    // Flagged contacts enter with their known time; the others are computed.
    void Add(p2Contact* contact) { m_due.push_back(contact); }

    // Computes the due contacts in list order, then returns the earliest impact (null when none
    // comes before the end of the step).
    p2Contact* Earliest(float* alpha)
    {
        std::sort(m_due.begin(), m_due.end(),
                  [](const p2Contact* a, const p2Contact* b) { return a->m_listRank > b->m_listRank; });
        m_due.erase(std::unique(m_due.begin(), m_due.end()), m_due.end());
        for (p2Contact* c : m_due)
            Compute(c);
        m_due.clear();

        while (!m_known.empty())
        {
            const Entry& top = m_known.front();
            p2Contact* c = top.contact;
            if ((c->m_flags & p2Contact::e_toiFlag) != 0 && c->m_toi == top.alpha && Eligible(c))
            {
                *alpha = top.alpha;
                return c;
            }
            std::pop_heap(m_known.begin(), m_known.end(), Later());
            m_known.pop_back();
        }
        return nullptr;
    }

private:
    struct Entry
    {
        float alpha;
        std::int64_t rank;
        p2Contact* contact;
    };
    struct Later
    {
        bool operator()(const Entry& a, const Entry& b) const
        {
            if (a.alpha != b.alpha)
                return a.alpha > b.alpha;
            return a.rank < b.rank;
        }
    };

    static bool Eligible(const p2Contact* c) { return c->IsEnabled() && c->m_toiCount <= p2_maxSubSteps; }

    void Compute(p2Contact* c)
    {
        if (!Eligible(c))
            return;
        if ((c->m_flags & p2Contact::e_toiFlag) == 0)
        {
            float alpha = p2ComputeContactTOI(c);
            if (alpha < 0.0f)
                return;
            c->m_toi = alpha;
            c->m_flags |= p2Contact::e_toiFlag;
        }
        // Only a time before the end of the step can be the earliest (this also leaves NaN out).
        if (c->m_toi < 1.0f)
        {
            m_known.push_back({c->m_toi, c->m_listRank, c});
            std::push_heap(m_known.begin(), m_known.end(), Later());
        }
    }

    std::vector<p2Contact*> m_due;
    std::vector<Entry> m_known;
};

void p2World::SolveTOI(const p2TimeStep& step)
{
    p2Island island(2 * p2_maxTOIContacts, p2_maxTOIContacts, 0, &m_stackAllocator,
                    m_contactManager.m_contactListener);

    if (m_stepComplete)
    {
        for (p2Body* b = m_bodyList; b != nullptr; b = b->m_next)
        {
            b->m_flags &= ~p2Body::e_islandFlag;
            b->m_sweep.alpha0 = 0.0f;
        }
        for (p2Contact* c = m_contactManager.m_contactList; c != nullptr; c = c->m_next)
        {
            c->m_flags &= ~(p2Contact::e_toiFlag | p2Contact::e_islandFlag);
            c->m_toiCount = 0;
            c->m_toi = 1.0f;
        }
    }

    p2ImpactSearch search;
    std::int64_t rank = 0;
    for (p2Contact* c = m_contactManager.m_contactList; c != nullptr; c = c->m_next)
    {
        c->m_listRank = rank--;
        search.Add(c);
    }

    std::vector<p2Body*> woken;
    m_wokenBodies = &woken;
    for (;;)
    {
        float minAlpha = 1.0f;
        p2Contact* minContact = search.Earliest(&minAlpha);
        if (minContact == nullptr || static_cast<double>(minAlpha) > p2_toiCompleteAlpha)
        {
            m_stepComplete = true;
            break;
        }

        p2Contact* oldHead = m_contactManager.m_contactList;
        bool solved = SolveTOIEvent(step, minContact, minAlpha, &island);
        RequeueAfterTOIEvent(&search, minContact, oldHead, solved ? &island : nullptr);
        if (!solved)
            continue;

        if (m_subStepping)
        {
            m_stepComplete = false;
            break;
        }
    }
    m_wokenBodies = nullptr;
}

void p2World::RequeueAfterTOIEvent(p2ImpactSearch* search, p2Contact* minContact, p2Contact* oldHead,
                                   const p2Island* island)
{
    search->Add(minContact);
    // The event cleared the times of the moved bodies' contacts.
    for (int32 i = 0; island != nullptr && i < island->m_bodyCount; ++i)
    {
        p2Body* body = island->m_bodies[i];
        if (body->m_type != p2_dynamicBody)
            continue;
        for (p2ContactEdge* ce = body->m_contactList; ce != nullptr; ce = ce->next)
            search->Add(ce->contact);
    }
    // New contacts went in at the head of the list, the newest first.
    std::int64_t newCount = 0;
    for (p2Contact* c = m_contactManager.m_contactList; c != oldHead; c = c->m_next)
        ++newCount;
    std::int64_t rank = oldHead != nullptr ? oldHead->m_listRank + newCount : newCount;
    for (p2Contact* c = m_contactManager.m_contactList; c != oldHead; c = c->m_next)
    {
        c->m_listRank = rank--;
        search->Add(c);
    }
    // A body that woke may make its contacts count (a static body's never do).
    for (p2Body* body : *m_wokenBodies)
    {
        if (body->m_type == p2_staticBody)
            continue;
        for (p2ContactEdge* ce = body->m_contactList; ce != nullptr; ce = ce->next)
            search->Add(ce->contact);
    }
    m_wokenBodies->clear();
}

bool p2World::SolveTOIEvent(const p2TimeStep& step, p2Contact* minContact, float minAlpha, p2Island* island)
{
    p2Body* bA = minContact->GetFixtureA()->GetBody();
    p2Body* bB = minContact->GetFixtureB()->GetBody();

    p2Sweep backup1 = bA->m_sweep;
    p2Sweep backup2 = bB->m_sweep;
    bA->Advance(minAlpha);
    bB->Advance(minAlpha);

    minContact->Update(m_contactManager.m_contactListener);
    minContact->m_flags &= ~p2Contact::e_toiFlag;
    ++minContact->m_toiCount;

    if (!minContact->IsEnabled() || !minContact->IsTouching())
    {
        // Skipped until its next regular update enables it again.
        minContact->SetEnabled(false);
        bA->m_sweep = backup1;
        bB->m_sweep = backup2;
        bA->SynchronizeTransform();
        bB->SynchronizeTransform();
        return false;
    }

    bA->SetAwake(true);
    bB->SetAwake(true);

    island->Clear();
    island->Add(bA);
    island->Add(bB);
    island->Add(minContact);
    bA->m_flags |= p2Body::e_islandFlag;
    bB->m_flags |= p2Body::e_islandFlag;
    minContact->m_flags |= p2Contact::e_islandFlag;

    p2Body* bodies[2] = {bA, bB};
    for (p2Body* body : bodies)
    {
        if (body->m_type == p2_dynamicBody)
            AddTOINeighbours(body, minAlpha, island);
    }

    p2TimeStep subStep;
    subStep.dt = (1.0f - minAlpha) * step.dt;
    subStep.inv_dt = 1.0f / subStep.dt;
    subStep.dtRatio = 1.0f;
    subStep.positionIterations = 20;
    subStep.velocityIterations = step.velocityIterations;
    subStep.warmStarting = false;
    island->SolveTOI(subStep, bA->m_islandIndex, bB->m_islandIndex);

    for (int32 i = 0; i < island->m_bodyCount; ++i)
    {
        p2Body* body = island->m_bodies[i];
        body->m_flags &= ~p2Body::e_islandFlag;
        if (body->m_type != p2_dynamicBody)
            continue;
        body->SynchronizeFixtures();
        // The body moved: its contacts need fresh impact times.
        for (p2ContactEdge* ce = body->m_contactList; ce != nullptr; ce = ce->next)
            ce->contact->m_flags &= ~(p2Contact::e_toiFlag | p2Contact::e_islandFlag);
    }

    m_contactManager.FindNewContacts();
    return true;
}

void p2World::AddTOINeighbours(p2Body* body, float minAlpha, p2Island* island)
{
    for (p2ContactEdge* ce = body->m_contactList; ce != nullptr; ce = ce->next)
    {
        if (island->m_bodyCount == island->m_bodyCapacity || island->m_contactCount == island->m_contactCapacity)
            break;

        p2Contact* contact = ce->contact;
        if (contact->m_flags & p2Contact::e_islandFlag)
            continue;

        p2Body* other = ce->other;
        if (other->m_type == p2_dynamicBody && !body->IsBullet() && !other->IsBullet())
            continue;
        if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor())
            continue;

        p2Sweep backup = other->m_sweep;
        if ((other->m_flags & p2Body::e_islandFlag) == 0)
            other->Advance(minAlpha);

        contact->Update(m_contactManager.m_contactListener);
        if (!contact->IsEnabled() || !contact->IsTouching())
        {
            other->m_sweep = backup;
            other->SynchronizeTransform();
            continue;
        }

        contact->m_flags |= p2Contact::e_islandFlag;
        island->Add(contact);

        if (other->m_flags & p2Body::e_islandFlag)
            continue;
        other->m_flags |= p2Body::e_islandFlag;
        if (other->m_type != p2_staticBody)
            other->SetAwake(true);
        island->Add(other);
    }
}
