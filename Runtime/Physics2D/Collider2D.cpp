/*
 * Keeps a collider's solver fixtures in step with its game object. Fixtures are built when the
 * object wakes or becomes active, thrown away when it leaves, and rebuilt rather than adjusted
 * when its transform or trigger flag changes. FindShapeBody chooses the carrying body and the
 * matrix into its frame, and CreateFixtures fills m_Fixtures, which the queries and Refilter then
 * read. DestroyShapes must run before a new build, because it tells the contact tracker what
 * becomes of the old contacts and takes the old fixtures off their body.
 */
#include "Runtime/Physics2D/Collider2D.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/ContactTracker2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/World/World.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <vector>

namespace
{

void OnColliderTransformChanged(Object* receiver, int, MessageData& data)
{
    // The message's integer is the mask of changed parts that TransformChanged tests bit by bit.
    static_cast<Collider2D*>(receiver)->TransformChanged(data.GetInt());
}

void OnLayersChangedHandler(Object* receiver, int, MessageData&)
{
    static_cast<Collider2D*>(receiver)->Refilter();
}

// The rigid body whose body carries the fixture, or null for the ground body.
Rigidbody2D* CarrierOf(const p2Fixture* fixture)
{
    const p2Body* body = fixture->GetBody();
    // The body type is tested before the cast, so the user data of a static body is never taken
    // for a Rigidbody2D.
    if (body == nullptr || body->GetType() == p2_staticBody)
        return nullptr;
    return static_cast<Rigidbody2D*>(body->GetUserData());
}
} // namespace

Collider2D* ColliderOf(const p2Fixture* fixture)
{
    return static_cast<Collider2D*>(fixture->GetUserData());
}

Vector2f TransformShapePoint(const Matrix4x4f& m, const Vector2f& point)
{
    // The point's z is 0, so the third column drops out, and no division by w takes place. A
    // matrix that scales by 2 and moves by (5, 0) takes (1, 3) to (7, 6).
    return Vector2f(m.Get(0, 0) * point.x + m.Get(0, 1) * point.y + m.Get(0, 3),
                    m.Get(1, 0) * point.x + m.Get(1, 1) * point.y + m.Get(1, 3));
}

bool WithinShapeReach(const Vector2f& point)
{
    const double reach = Physics2DValues::kMaximumValue;
    // The squares are taken in double: a coordinate of 1e20 squares to 1e40, which float cannot
    // hold. The limit itself passes, as (600000, 800000) does with a reach of a million, and a NaN
    // coordinate fails the comparison.
    return double(point.x) * point.x + double(point.y) * point.y <= reach * reach;
}

Collider2D::Collider2D(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

Collider2D::~Collider2D()
{
    // Same steps as Deactivate, so a collider that was already deactivated finds m_Fixtures empty
    // here. The fixtures go first, while the tracker can still be told their contacts are dropped;
    // only then is the collider removed from the tracker and its ignored pairs forgotten.
    DestroyShapes(false);
    if (ContactTracker2D* tracker = Physics2DManager::GetTracker())
        tracker->RemoveCollider(this);
    if (Physics2DManager* manager = Physics2DManager::Get())
        manager->RemoveIgnoredPairs(*this);
}

void Collider2D::InitializeClass()
{
    RegisterMessageCallback(ClassID::Collider2D, kOnTransformChanged, &OnColliderTransformChanged, kMessageParameterInt);
    RegisterMessageCallback(ClassID::Collider2D, kOnLayersChanged, &OnLayersChangedHandler, kMessageParameterNone);
}

void Collider2D::Reset()
{
    Behaviour::Reset();
    m_Material = PPtr<PhysicsMaterial2D>();
    m_IsTrigger = false;
}

Transform* Collider2D::GetTransform() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

bool Collider2D::IsLive() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr && gameObject->IsActive() && GetEnabled();
}

void Collider2D::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    Morvo::GameObject* gameObject = GetGameObject();
    // Of the three modes that build, only 16 asks for the old contacts to be refreshed; the other
    // two drop them. The enabled flag is left to RecreateShapes, which removes the fixtures of a
    // disabled collider and makes no new ones.
    if (gameObject != nullptr && gameObject->IsActive() && (awakeMode == 0 || awakeMode == 4 || awakeMode == 16))
        RecreateShapes(awakeMode == 16, nullptr);
}

void Collider2D::EnterActiveState()
{
    // AwakeAfterLoad may already have built the fixtures. A second build would clear m_Fixtures
    // without destroying them, leaving fixtures on the body that this collider no longer knows.
    if (m_Fixtures.empty())
        CreateShapes(nullptr);
}

void Collider2D::LeaveActiveState()
{
    DestroyShapes(false);
}

void Collider2D::Deactivate(int deactivateMode)
{
    Behaviour::Deactivate(deactivateMode);
    DestroyShapes(false);
    if (ContactTracker2D* tracker = Physics2DManager::GetTracker())
        tracker->RemoveCollider(this);
    if (Physics2DManager* manager = Physics2DManager::Get())
        manager->RemoveIgnoredPairs(*this);
}

void Collider2D::DestroyShapes(bool reportExits)
{
    if (!m_Fixtures.empty())
    {
        // The tracker has to learn the state while the fixtures still exist. kRefresh or kDropped
        // is decided by the caller, not by what the contacts look like.
        if (ContactTracker2D* tracker = Physics2DManager::GetTracker())
            tracker->SetColliderState(this, reportExits ? Collision2DRecord::kRefresh : Collision2DRecord::kDropped);
        // All of a collider's fixtures share one body: one mass reset for them all.
        if (p2Body* body = m_Fixtures[0]->GetBody())
            body->DestroyFixtures(m_Fixtures.data(), static_cast<int32>(m_Fixtures.size()));
        m_Fixtures.clear();
    }
    // Reset even when there were no fixtures, so an error from a failed build does not outlast it.
    // An error meant to stay must be set after this call.
    m_ErrorState = kNoError;
}

void Collider2D::RecreateShapes(bool reportExits, Rigidbody2D* ignore)
{
    // Read once, so both steps agree: a collider that is no longer live loses its fixtures with
    // kDropped, whatever the caller asked for, and gets none back.
    const bool live = IsLive();
    DestroyShapes(reportExits && live);
    if (live)
        CreateShapes(ignore);
}

void Collider2D::SetTrigger(bool trigger)
{
    if (trigger == m_IsTrigger)
        return;
    m_IsTrigger = trigger;
    // Fixtures receive the flag as isSensor when CreateFixtures makes them, so a live collider is
    // rebuilt. One that is not live just keeps the flag for its next build.
    if (IsLive())
    {
        DestroyShapes(false);
        CreateShapes(nullptr);
    }
}

p2Body* Collider2D::FindShapeBody(Rigidbody2D* ignore, Matrix4x4f& shapeMatrix)
{
    Transform* transform = GetTransform();
    Morvo::GameObject* gameObject = GetGameObject();
    if (transform == nullptr || gameObject == nullptr)
    {
        shapeMatrix.SetIdentity();
        return Physics2DManager::GetGroundBody();
    }
    // A rigid body can carry the shape only if it is not the ignored one, its object is active and
    // its solver body already exists.
    auto qualifies = [ignore](Morvo::GameObject* object) -> Rigidbody2D* {
        auto* rigidbody = static_cast<Rigidbody2D*>(object->FindComponentByClassID(ClassID::Rigidbody2D));
        return rigidbody != nullptr && rigidbody != ignore && object->IsActive() && rigidbody->GetBody() != nullptr
                   ? rigidbody
                   : nullptr;
    };
    if (Rigidbody2D* own = qualifies(gameObject))
    {
        // The body itself supplies position and rotation, so only the scale goes into the shape.
        shapeMatrix.SetScale(transform->GetLossyScale());
        return own->GetBody();
    }
    for (Transform* ancestor = transform->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent())
    {
        Morvo::GameObject* object = ancestor->GetGameObject();
        Rigidbody2D* rigidbody = object != nullptr ? qualifies(object) : nullptr;
        // An ancestor whose rigid body does not qualify is passed over and the search goes on
        // upward, so the nearest one that qualifies wins.
        if (rigidbody == nullptr)
            continue;
        // Solver bodies have no scale, so the ancestor's scale must stay in the shape. With an
        // ancestor at x = 10 scaled by 2 and a child at local x = 3, the child's origin is at
        // world x = 16 and lands at 6 in the body's frame, not at 3.
        const Matrix4x4f toAncestor = ancestor->GetWorldToLocalMatrixNoScale();
        const Matrix4x4f toWorld = transform->GetLocalToWorldMatrix();
        MatrixProduct4x4(toAncestor, toWorld, shapeMatrix);
        return rigidbody->GetBody();
    }
    shapeMatrix = transform->GetLocalToWorldMatrix();
    return Physics2DManager::GetGroundBody();
}

void Collider2D::PrepareDefaultFixture(p2FixtureDef& def, const p2Shape* shape)
{
    def = p2FixtureDef();
    def.shape = shape;
    def.friction = 0.2f;
    def.restitution = 0.0f;
    def.density = 0.0f;
    def.isSensor = false;
}

void Collider2D::CreateFixtures(p2FixtureDef& def, p2Body* body, const dynamic_array<p2Shape*>* shapes)
{
    if (!IsLive() || body == nullptr)
        return;
    // Used when neither the collider nor the settings provide a material. They replace the
    // friction of 0.2 from PrepareDefaultFixture, just as the density of 1 below replaces its 0.
    float friction = 0.4f;
    float restitution = 0.0f;
    auto* material = static_cast<PhysicsMaterial2D*>(
        InstanceIDToObjectOfClass(m_Material.GetInstanceID(), ClassID::PhysicsMaterial2D));
    if (material == nullptr)
    {
        const Physics2DSettings* settings = Physics2DSettings::Get();
        material = settings != nullptr ? settings->GetDefaultMaterial() : nullptr;
    }
    if (material != nullptr)
    {
        friction = material->GetFriction();
        restitution = material->GetBounciness();
    }
    def.friction = friction;
    def.restitution = restitution;
    // ColliderOf casts this pointer straight back to Collider2D, so nothing else may be stored
    // here.
    def.userData = this;
    def.density = 1.0f;
    def.isSensor = m_IsTrigger;
    m_Fixtures.clear();
    if (shapes == nullptr)
    {
        if (p2Fixture* fixture = body->CreateFixture(&def))
            m_Fixtures.push_back(fixture);
        return;
    }
    std::vector<p2FixtureDef> defs(shapes->size(), def);
    for (std::size_t i = 0; i < defs.size(); ++i)
        defs[i].shape = (*shapes)[i];
    // The array needs room for every shape before the call and is then cut to the number reported:
    // five shapes that yield four fixtures leave four entries.
    m_Fixtures.resize(defs.size());
    const int32 created = body->CreateFixtures(defs.data(), static_cast<int32>(defs.size()), m_Fixtures.data());
    m_Fixtures.resize(static_cast<std::size_t>(created));
}

Rigidbody2D* Collider2D::GetAttachedRigidbody() const
{
    // The first fixture answers for all, since they share one body.
    return m_Fixtures.empty() ? nullptr : CarrierOf(m_Fixtures[0]);
}

void Collider2D::Refilter()
{
    p2World* world = Physics2DManager::GetWorld();
    if (world == nullptr)
        return;
    // Every fixture: a polygon's later pieces would otherwise keep contacts the new rules forbid.
    for (p2Fixture* fixture : m_Fixtures)
    {
        // The fixture's own contacts, not its body's: the ground body holds those of every collider
        // without a rigid body.
        for (p2Contact* contact = fixture->m_contactList; contact != nullptr; contact = contact->GetNextOf(fixture))
            contact->FlagForFiltering();
        // Flagging reaches only contacts that already exist. Touching the proxies makes the broad
        // phase look again for pairs the old rules kept apart.
        for (int32 i = 0; i < fixture->GetProxyCount(); ++i)
            world->m_contactManager.m_broadPhase.TouchProxy(fixture->GetProxy(i).proxyId);
    }
}

void Collider2D::TransformChanged(int mask)
{
    Physics2DManager* manager = Physics2DManager::Get();
    if (manager != nullptr && !manager->GetMessagesEnabled())
        return;
    // Parent, scale and movement are tested in that order, and a rebuild ends the call, so a mask
    // with several bits set rebuilds once at most. A new parent that leads to the same rigid body
    // falls through to the other tests.
    if ((mask & kParentChanged) != 0)
    {
        Rigidbody2D* current = GetAttachedRigidbody();
        Rigidbody2D* wanted = FindAttachedRigidbody2D(GetGameObject(), nullptr);
        if (current != wanted)
        {
            RecreateShapes(true, nullptr);
            return;
        }
    }
    if ((mask & kScaleChanged) != 0)
    {
        const bool live = IsLive();
        DestroyShapes(live);
        if (live)
            CreateShapes(nullptr);
        return;
    }
    if ((mask & (kPositionChanged | kRotationChanged)) != 0)
        RecreateShapes(true, nullptr);
}

void Collider2D::GetBounds(Vector3f& center, Vector3f& extent)
{
    Transform* transform = GetTransform();
    const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    if (m_Fixtures.empty())
    {
        center = position;
        extent = Vector3f(0.0f, 0.0f, 0.0f);
        return;
    }
    // Starts inside out, so the first box replaces both corners.
    p2Vec2 lower(p2_maxFloat, p2_maxFloat);
    p2Vec2 upper(-p2_maxFloat, -p2_maxFloat);
    for (p2Fixture* fixture : m_Fixtures)
    {
        const p2Shape* shape = fixture->GetShape();
        const p2Transform& xf = fixture->GetBody()->GetTransform();
        for (int32 child = 0; child < shape->GetChildCount(); ++child)
        {
            p2AABB box;
            shape->ComputeAABB(&box, xf, child);
            // Edges and polygons carry a skin that is not part of the collider's outline.
            if (shape->GetType() == p2Shape::e_edge || shape->GetType() == p2Shape::e_polygon)
            {
                // With a radius of 0.01, a polygon from 0 to 1 has a box from -0.01 to 1.01, which
                // this brings back to 0 and 1. Other shapes keep their radius, as it belongs to a
                // circle's outline.
                const p2Vec2 skin(shape->m_radius, shape->m_radius);
                box.lowerBound = box.lowerBound + skin;
                box.upperBound = box.upperBound - skin;
            }
            lower = p2Min(lower, box.lowerBound);
            upper = p2Max(upper, box.upperBound);
        }
    }
    center = Vector3f((lower.x + upper.x) * 0.5f, (lower.y + upper.y) * 0.5f, position.z);
    extent = Vector3f((upper.x - lower.x) * 0.5f, (upper.y - lower.y) * 0.5f, 0.0f);
}

bool Collider2D::OverlapPoint(const Vector2f& point)
{
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr || !gameObject->IsActive())
        return false;
    // One piece containing the point is enough, and a collider without fixtures answers false.
    for (p2Fixture* fixture : m_Fixtures)
    {
        if (fixture->TestPoint(p2Vec2(point.x, point.y)))
            return true;
    }
    return false;
}

template <typename TransferFunction>
void Collider2D::Transfer(TransferFunction& transfer)
{
    // The base part comes first, and the order of the fields is their order in a binary stream.
    // Align pads after the single bool so that whatever follows starts on a boundary.
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_IsTrigger, "m_IsTrigger");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Collider2D)

// The collider kinds transfer their base part through these.
template void Collider2D::Transfer(SafeBinaryRead&);
// Transfer's body is visible in this .cpp only, so derived kinds compiled elsewhere can link just
// to the forms instantiated here.
template void Collider2D::Transfer(StreamedBinaryRead<true>&);
template void Collider2D::Transfer(ProxyTransfer&);
template void Collider2D::Transfer(RemapPPtrTransfer&);
template void Collider2D::Transfer(StreamedBinaryRead<false>&);
template void Collider2D::Transfer(StreamedBinaryWrite<false>&);
