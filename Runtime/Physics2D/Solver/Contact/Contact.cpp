/*
 * Makes, refreshes and ends the contact between two fixture children, finding the code for a pair
 * of shapes in a table indexed by the two shape types. Create fills that table on first use and
 * may swap the fixtures, so a caller has to read them back from the result. Update then runs the
 * kind's Evaluate, or an overlap test for sensors, moves old impulses onto matching new points,
 * sets the touching flag and tells the listener. Destroy reaches the release function through the
 * same table, so it expects a contact that came from Create.
 */
#include "Runtime/Physics2D/Solver/Contact/Contact.h"

#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Contact/ContactKinds.h"
#include "Runtime/Physics2D/Solver/World/WorldCallbacks.h"

// Indexed by the type of A, then the type of B. A cell that is not registered keeps null
// functions, which Create takes to mean that the pair has no contact.
p2ContactRegister p2Contact::s_registers[p2Shape::e_typeCount][p2Shape::e_typeCount];
bool p2Contact::s_initialized = false;

// Pairs made up of edges and chains alone are not registered, so two such shapes get no contact.
void p2Contact::InitializeRegisters()
{
    AddType(p2CircleContact::Create, p2CircleContact::Destroy, p2Shape::e_circle, p2Shape::e_circle);
    AddType(p2PolygonAndCircleContact::Create, p2PolygonAndCircleContact::Destroy, p2Shape::e_polygon,
            p2Shape::e_circle);
    AddType(p2PolygonContact::Create, p2PolygonContact::Destroy, p2Shape::e_polygon, p2Shape::e_polygon);
    AddType(p2EdgeAndCircleContact::Create, p2EdgeAndCircleContact::Destroy, p2Shape::e_edge, p2Shape::e_circle);
    AddType(p2EdgeAndPolygonContact::Create, p2EdgeAndPolygonContact::Destroy, p2Shape::e_edge,
            p2Shape::e_polygon);
    AddType(p2ChainAndCircleContact::Create, p2ChainAndCircleContact::Destroy, p2Shape::e_chain,
            p2Shape::e_circle);
    AddType(p2ChainAndPolygonContact::Create, p2ChainAndPolygonContact::Destroy, p2Shape::e_chain,
            p2Shape::e_polygon);
}

// The mirrored cell gets the same functions with primary false: a circle met by a polygon finds
// the polygon-and-circle kind, and Create knows that it must swap.
void p2Contact::AddType(p2ContactCreateFcn* createFcn, p2ContactDestroyFcn* destroyFcn, p2Shape::Type type1,
                        p2Shape::Type type2)
{
    s_registers[type1][type2].createFcn = createFcn;
    s_registers[type1][type2].destroyFcn = destroyFcn;
    s_registers[type1][type2].primary = true;
    // For equal types both cells are the same one, and the second write would turn its primary
    // flag off.
    if (type1 != type2)
    {
        s_registers[type2][type1].createFcn = createFcn;
        s_registers[type2][type1].destroyFcn = destroyFcn;
        s_registers[type2][type1].primary = false;
    }
}

p2Contact* p2Contact::Create(p2Fixture* fixtureA, int32 indexA, p2Fixture* fixtureB, int32 indexB,
                             p2BlockAllocator* allocator)
{
    if (!s_initialized)
    {
        InitializeRegisters();
        s_initialized = true;
    }

    p2Shape::Type type1 = fixtureA->GetType();
    p2Shape::Type type2 = fixtureB->GetType();
    const p2ContactRegister& entry = s_registers[type1][type2];
    if (entry.createFcn == nullptr)
        return nullptr;
    if (entry.primary)
        return entry.createFcn(fixtureA, indexA, fixtureB, indexB, allocator);
    // Fixtures and child indices swap together so that an index stays with its own fixture. With a
    // circle as A and child 3 of a chain as B, the chain becomes fixture A with index 3.
    return entry.createFcn(fixtureB, indexB, fixtureA, indexA, allocator);
}

void p2Contact::Destroy(p2Contact* contact, p2BlockAllocator* allocator)
{
    p2Fixture* fixtureA = contact->m_fixtureA;
    p2Fixture* fixtureB = contact->m_fixtureB;
    // A body may have been resting on this contact, so both wake to react to its loss. Sensor
    // contacts carry no load and wake nobody.
    if (contact->m_manifold.pointCount > 0 && !fixtureA->IsSensor() && !fixtureB->IsSensor())
    {
        fixtureA->GetBody()->SetAwake(true);
        fixtureB->GetBody()->SetAwake(true);
    }
    p2ContactDestroyFcn* destroyFcn = s_registers[fixtureA->GetType()][fixtureB->GetType()].destroyFcn;
    destroyFcn(contact, allocator);
}

// The empty manifold leaves the first Update no old points to match. Mixed values are fixed here:
// frictions 0.25 and 1 give 0.5, restitutions 0.2 and 0.6 give 0.6.
p2Contact::p2Contact(p2Fixture* fixtureA, int32 indexA, p2Fixture* fixtureB, int32 indexB)
    : m_fixtureA(fixtureA), m_fixtureB(fixtureB), m_indexA(indexA), m_indexB(indexB)
{
    m_manifold.pointCount = 0;
    m_friction = p2MixFriction(fixtureA->m_friction, fixtureB->m_friction);
    m_restitution = p2MixRestitution(fixtureA->m_restitution, fixtureB->m_restitution);
}

void p2Contact::SetEnabled(bool flag)
{
    if (flag)
        m_flags |= e_enabledFlag;
    else
        m_flags &= ~e_enabledFlag;
}

void p2Contact::GetWorldManifold(p2WorldManifold* worldManifold) const
{
    const p2Body* bodyA = m_fixtureA->GetBody();
    const p2Body* bodyB = m_fixtureB->GetBody();
    worldManifold->Initialize(&m_manifold, bodyA->GetTransform(), m_fixtureA->GetShape()->m_radius,
                              bodyB->GetTransform(), m_fixtureB->GetShape()->m_radius);
}

void p2Contact::Update(p2ContactListener* listener)
{
    // Copied before Evaluate writes over it, because both the impulse transfer and PreSolve need
    // the old points.
    p2Manifold oldManifold = m_manifold;
    // Disabling a contact lasts until its next Update, so a listener that wants it off for longer
    // has to repeat that in PreSolve, which runs after this line.
    m_flags |= e_enabledFlag;

    bool touching = false;
    bool wasTouching = (m_flags & e_touchingFlag) != 0;
    bool sensor = m_fixtureA->IsSensor() || m_fixtureB->IsSensor();

    p2Body* bodyA = m_fixtureA->GetBody();
    p2Body* bodyB = m_fixtureB->GetBody();
    const p2Transform& xfA = bodyA->GetTransform();
    const p2Transform& xfB = bodyB->GetTransform();

    if (sensor)
    {
        touching = p2TestOverlap(m_fixtureA->GetShape(), m_indexA, m_fixtureB->GetShape(), m_indexB, xfA, xfB);
        // Without points a sensor contact gives the solver nothing to push on.
        m_manifold.pointCount = 0;
    }
    else
    {
        Evaluate(&m_manifold, xfA, xfB);
        touching = m_manifold.pointCount > 0;

        // Carry accumulated impulses over to points with the same features.
        for (int32 i = 0; i < m_manifold.pointCount; ++i)
        {
            p2ManifoldPoint* mp2 = m_manifold.points + i;
            mp2->normalImpulse = 0.0f;
            mp2->tangentImpulse = 0.0f;
            for (int32 j = 0; j < oldManifold.pointCount; ++j)
            {
                const p2ManifoldPoint* mp1 = oldManifold.points + j;
                // Points are matched by feature key, not by array position, since their order may
                // change between updates. A point with no match keeps the zero impulses set above.
                if (mp1->id.key == mp2->id.key)
                {
                    mp2->normalImpulse = mp1->normalImpulse;
                    mp2->tangentImpulse = mp1->tangentImpulse;
                    break;
                }
            }
        }

        // Gaining or losing a touch changes the forces on both bodies, so a sleeping one has to
        // wake. Sensors do not get here.
        if (touching != wasTouching)
        {
            bodyA->SetAwake(true);
            bodyB->SetAwake(true);
        }
    }

    // Set before the listener is called, so that IsTouching gives the new state inside the
    // callbacks.
    if (touching)
        m_flags |= e_touchingFlag;
    else
        m_flags &= ~e_touchingFlag;

    if (listener == nullptr)
        return;
    if (!wasTouching && touching)
        listener->BeginContact(this);
    if (wasTouching && !touching)
        listener->EndContact(this);
    if (!sensor && touching)
        listener->PreSolve(this, &oldManifold);
}
