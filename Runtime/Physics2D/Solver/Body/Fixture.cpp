/*
 * Gives a fixture its own copy of the definition's shape and keeps one broad-phase proxy per shape
 * child, all in memory from the allocator passed in. Create only reserves the proxy array;
 * CreateProxies enters the children into the broad phase, Synchronize follows the body's motion
 * and DestroyProxies takes them out again. The broad phase holds pointers into the array, so
 * DestroyProxies has to come before Destroy.
 */
#include "Runtime/Physics2D/Solver/Body/Fixture.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/BroadPhase/BroadPhase.h"
#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"
#include "Runtime/Physics2D/Solver/Geometry/ChainShape.h"
#include "Runtime/Physics2D/Solver/Geometry/CircleShape.h"
#include "Runtime/Physics2D/Solver/Geometry/EdgeShape.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

#include <new>

namespace
{
int32 FixtureShapeSize(p2Shape::Type type)
{
    // The sizes have to match what Clone allocated, since Destroy passes the result to Free; a new
    // shape kind needs its own case here.
    switch (type)
    {
    case p2Shape::e_circle:
        return static_cast<int32>(sizeof(p2CircleShape));
    case p2Shape::e_edge:
        return static_cast<int32>(sizeof(p2EdgeShape));
    case p2Shape::e_polygon:
        return static_cast<int32>(sizeof(p2PolygonShape));
    case p2Shape::e_chain:
        return static_cast<int32>(sizeof(p2ChainShape));
    default:
        return 0;
    }
}
} // namespace

void p2Fixture::Create(p2BlockAllocator* allocator, p2Body* body, const p2FixtureDef* def)
{
    m_userData = def->userData;
    m_friction = def->friction;
    m_restitution = def->restitution;
    m_body = body;
    m_next = nullptr;
    m_filter = def->filter;
    m_isSensor = def->isSensor;
    m_shape = def->shape->Clone(allocator);

    int32 childCount = m_shape->GetChildCount();
    m_proxies = static_cast<p2FixtureProxy*>(
        allocator->Allocate(childCount * static_cast<int32>(sizeof(p2FixtureProxy))));
    for (int32 i = 0; i < childCount; ++i)
        new (m_proxies + i) p2FixtureProxy();
    // Still zero although the array has room for all children: the count tells how many proxies
    // the broad phase knows, and Synchronize and DestroyProxies loop over it.
    m_proxyCount = 0;
    m_density = def->density;
}

void p2Fixture::Destroy(p2BlockAllocator* allocator)
{
    // The array's size is not stored but worked out again from the shape, which must therefore
    // still exist.
    int32 childCount = m_shape->GetChildCount();
    allocator->Free(m_proxies, childCount * static_cast<int32>(sizeof(p2FixtureProxy)));
    m_proxies = nullptr;

    // The shape was placed in a block of its kind's size by Clone.
    p2Shape::Type type = m_shape->GetType();
    m_shape->~p2Shape();
    allocator->Free(m_shape, FixtureShapeSize(type));
    m_shape = nullptr;
}

void p2Fixture::CreateProxies(p2BroadPhase* broadPhase, const p2Transform& xf)
{
    m_proxyCount = m_shape->GetChildCount();
    for (int32 i = 0; i < m_proxyCount; ++i)
    {
        p2FixtureProxy* proxy = m_proxies + i;
        m_shape->ComputeAABB(&proxy->aabb, xf, i);
        proxy->proxyId = broadPhase->CreateProxy(proxy->aabb, proxy);
        proxy->fixture = this;
        proxy->childIndex = i;
    }
}

void p2Fixture::DestroyProxies(p2BroadPhase* broadPhase)
{
    for (int32 i = 0; i < m_proxyCount; ++i)
    {
        p2FixtureProxy* proxy = m_proxies + i;
        broadPhase->DestroyProxy(proxy->proxyId);
        proxy->proxyId = p2BroadPhase::e_nullProxy;
    }
    // CreateProxies can fill the same array again afterwards.
    m_proxyCount = 0;
}

void p2Fixture::Synchronize(p2BroadPhase* broadPhase, const p2Transform& xf1, const p2Transform& xf2)
{
    for (int32 i = 0; i < m_proxyCount; ++i)
    {
        p2FixtureProxy* proxy = m_proxies + i;
        p2AABB aabb1, aabb2;
        m_shape->ComputeAABB(&aabb1, xf1, proxy->childIndex);
        m_shape->ComputeAABB(&aabb2, xf2, proxy->childIndex);
        // A child whose box goes from x 0..1 to 3..4 gets 0..4, so what it passed on the way is
        // found too.
        proxy->aabb.Combine(aabb1, aabb2);
        broadPhase->MoveProxy(proxy->proxyId, proxy->aabb, xf2.p - xf1.p);
    }
}

bool p2Fixture::TestPoint(const p2Vec2& p) const
{
    return m_shape->TestPoint(m_body->GetTransform(), p);
}
