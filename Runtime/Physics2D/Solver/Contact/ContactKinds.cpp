/*
 * Gives the contact kinds their creation, release and manifold computation. One macro writes
 * Create, which builds the object in a block from the allocator, and Destroy, which runs the
 * destructor and returns the block with the same size. Evaluate casts the two shapes to the kind's
 * types and calls the matching collide function, which relies on p2Contact::Create having put the
 * fixtures in primary order. The chain kinds pull one segment out of the chain as an edge and then
 * share the edge kinds' collide functions.
 */
#include "Runtime/Physics2D/Solver/Contact/ContactKinds.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

#include <new>

// Non-chain kinds always use child 0 of both fixtures; chain kinds keep the
// chain's child as index A.
#define P2_DEFINE_CONTACT_LIFETIME(Kind, useIndexA, useIndexB)                                                  \
    p2Contact* Kind::Create(p2Fixture* fixtureA, int32 indexA, p2Fixture* fixtureB, int32 indexB,               \
                            p2BlockAllocator* allocator)                                                        \
    {                                                                                                           \
        void* memory = allocator->Allocate(static_cast<int32>(sizeof(Kind)));                                  \
        return new (memory) Kind(fixtureA, (useIndexA) ? indexA : 0, fixtureB, (useIndexB) ? indexB : 0);      \
    }                                                                                                           \
    void Kind::Destroy(p2Contact* contact, p2BlockAllocator* allocator)                                         \
    {                                                                                                           \
        static_cast<Kind*>(contact)->~Kind();                                                                   \
        allocator->Free(contact, static_cast<int32>(sizeof(Kind)));                                            \
    }

// Destroy casts to its own kind and frees that kind's size, so it must be given a contact of
// exactly that kind; the type table in p2Contact sees to this. The two flags say whether an index
// is kept: a chain contact made for child 3 stores 3, while the kinds with false store 0.
P2_DEFINE_CONTACT_LIFETIME(p2CircleContact, false, false)
P2_DEFINE_CONTACT_LIFETIME(p2PolygonAndCircleContact, false, false)
P2_DEFINE_CONTACT_LIFETIME(p2PolygonContact, false, false)
P2_DEFINE_CONTACT_LIFETIME(p2EdgeAndCircleContact, false, false)
P2_DEFINE_CONTACT_LIFETIME(p2EdgeAndPolygonContact, false, false)
P2_DEFINE_CONTACT_LIFETIME(p2ChainAndCircleContact, true, true)
P2_DEFINE_CONTACT_LIFETIME(p2ChainAndPolygonContact, true, true)

#undef P2_DEFINE_CONTACT_LIFETIME

void p2CircleContact::Evaluate(p2Manifold* manifold, const p2Transform& xfA, const p2Transform& xfB)
{
    p2CollideCircles(manifold, static_cast<const p2CircleShape*>(m_fixtureA->GetShape()), xfA,
                     static_cast<const p2CircleShape*>(m_fixtureB->GetShape()), xfB);
}

// The polygon is fixture A even if the pair was reported circle first, because the mirrored table
// entry makes Create swap. The casts are unchecked and depend on it.
void p2PolygonAndCircleContact::Evaluate(p2Manifold* manifold, const p2Transform& xfA, const p2Transform& xfB)
{
    p2CollidePolygonAndCircle(manifold, static_cast<const p2PolygonShape*>(m_fixtureA->GetShape()), xfA,
                              static_cast<const p2CircleShape*>(m_fixtureB->GetShape()), xfB);
}

void p2PolygonContact::Evaluate(p2Manifold* manifold, const p2Transform& xfA, const p2Transform& xfB)
{
    // Both sides have the same type, so the fixtures stay in the order in which they were passed
    // to Create.
    p2CollidePolygons(manifold, static_cast<const p2PolygonShape*>(m_fixtureA->GetShape()), xfA,
                      static_cast<const p2PolygonShape*>(m_fixtureB->GetShape()), xfB);
}

void p2EdgeAndCircleContact::Evaluate(p2Manifold* manifold, const p2Transform& xfA, const p2Transform& xfB)
{
    p2CollideEdgeAndCircle(manifold, static_cast<const p2EdgeShape*>(m_fixtureA->GetShape()), xfA,
                           static_cast<const p2CircleShape*>(m_fixtureB->GetShape()), xfB);
}

void p2EdgeAndPolygonContact::Evaluate(p2Manifold* manifold, const p2Transform& xfA, const p2Transform& xfB)
{
    p2CollideEdgeAndPolygon(manifold, static_cast<const p2EdgeShape*>(m_fixtureA->GetShape()), xfA,
                            static_cast<const p2PolygonShape*>(m_fixtureB->GetShape()), xfB);
}

// One circle can have several contacts with the same chain, one for each child it is near, and
// m_indexA tells them apart. Each holds its own manifold.
void p2ChainAndCircleContact::Evaluate(p2Manifold* manifold, const p2Transform& xfA, const p2Transform& xfB)
{
    // A temporary edge on the stack, filled for this call from the chain's child m_indexA. It is
    // gone when Evaluate returns.
    p2EdgeShape edge;
    static_cast<const p2ChainShape*>(m_fixtureA->GetShape())->GetChildEdge(&edge, m_indexA);
    p2CollideEdgeAndCircle(manifold, &edge, xfA, static_cast<const p2CircleShape*>(m_fixtureB->GetShape()), xfB);
}

// Works as the circle version does, with the segment rebuilt on each call from the chain and the
// stored child index.
void p2ChainAndPolygonContact::Evaluate(p2Manifold* manifold, const p2Transform& xfA, const p2Transform& xfB)
{
    p2EdgeShape edge;
    static_cast<const p2ChainShape*>(m_fixtureA->GetShape())->GetChildEdge(&edge, m_indexA);
    p2CollideEdgeAndPolygon(manifold, &edge, xfA, static_cast<const p2PolygonShape*>(m_fixtureB->GetShape()),
                            xfB);
}
