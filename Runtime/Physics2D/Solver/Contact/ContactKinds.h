/*
 * Declares the subclasses of p2Contact through one macro, as they all have the same members. The
 * static Create and Destroy fit the function types of the base's table, which calls them by
 * pointer, and Evaluate is the virtual step that Update calls.
 */
#pragma once
// The contact kinds, one per pair of shape types that can touch.

#include "Runtime/Physics2D/Solver/Contact/Contact.h"

// These statics hide the base's functions of the same names, which do the table lookup and then
// call these. The macro ends with the class's semicolon, so its uses need none.
#define P2_DECLARE_CONTACT_KIND(Kind)                                                                           \
    class Kind : public p2Contact                                                                               \
    {                                                                                                           \
    public:                                                                                                     \
        Kind(p2Fixture* fixtureA, int32 indexA, p2Fixture* fixtureB, int32 indexB)                             \
            : p2Contact(fixtureA, indexA, fixtureB, indexB)                                                     \
        {                                                                                                       \
        }                                                                                                       \
        static p2Contact* Create(p2Fixture* fixtureA, int32 indexA, p2Fixture* fixtureB, int32 indexB,          \
                                 p2BlockAllocator* allocator);                                                  \
        static void Destroy(p2Contact* contact, p2BlockAllocator* allocator);                                   \
        void Evaluate(p2Manifold* manifold, const p2Transform& xfA, const p2Transform& xfB) override;           \
    };

// Where a name has two shapes, the first is fixture A's; the order must agree with
// InitializeRegisters, or Evaluate would cast to the wrong type.
P2_DECLARE_CONTACT_KIND(p2CircleContact)
P2_DECLARE_CONTACT_KIND(p2PolygonAndCircleContact)
P2_DECLARE_CONTACT_KIND(p2PolygonContact)
P2_DECLARE_CONTACT_KIND(p2EdgeAndCircleContact)
P2_DECLARE_CONTACT_KIND(p2EdgeAndPolygonContact)
P2_DECLARE_CONTACT_KIND(p2ChainAndCircleContact)
P2_DECLARE_CONTACT_KIND(p2ChainAndPolygonContact)

#undef P2_DECLARE_CONTACT_KIND
