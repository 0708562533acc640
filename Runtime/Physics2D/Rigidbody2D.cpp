/*
 * Ties a rigid body component to a body in the physics world. The component's fields hold the
 * settings, CreateBody builds m_Body from them, the setters keep both in step, and DestroyBody
 * takes the body away while the fields remain. Changes to the Transform arrive as messages, and
 * TransformChanged carries them over to the body. Work on attached colliders and joints first
 * collects instance ids and then acts on them, because that work alters the lists being walked.
 * m_Body is null while there is no body, so methods test it before use.
 */
#include "Runtime/Physics2D/Rigidbody2D.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Joint2D.h"
#include "Runtime/Physics2D/Solver/Joint/Joint.h"
#include "Runtime/Physics2D/ContactTracker2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Solver/World/World.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

using Physics2DValues::kMaximumValue;
using Physics2DValues::kMinimumSize;

namespace
{

void OnRigidbodyTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<Rigidbody2D*>(receiver)->TransformChanged(data.GetInt());
}

void OnAnimatorMoveHandler(Object* receiver, int, MessageData& data)
{
    if (auto* record = static_cast<AnimatorMoveBuiltinData*>(data.GetPointer()))
        static_cast<Rigidbody2D*>(receiver)->ApplyRootMotion(*record);
}

float ZAngle(Transform& transform)
{
    return ZEulerAngle(transform.GetRotation());
}

// Clearing the sleep time as well means that rest from before the call no longer counts towards
// falling asleep.
void WakeBody(p2Body* body)
{
    body->m_flags |= p2Body::e_awakeFlag;
    body->m_sleepTime = 0.0f;
}
} // namespace

Rigidbody2D::Rigidbody2D(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode),
      m_Mass(1.0f),
      m_LinearDrag(0.0f),
      m_AngularDrag(0.05f),
      m_GravityScale(1.0f),
      m_FixedAngle(false),
      m_IsKinematic(false),
      m_Interpolate(kNone),
      m_SleepingMode(kStartAwake),
      m_CollisionDetection(0)
{
    // A list that links only the nodes can get back to the component through owner.
    m_DepthNode.owner = this;
    m_Motion.interpolationNode.owner = this;
}

Rigidbody2D::~Rigidbody2D()
{
    // DestroyBody returns early when there is no body, so the manager is told again below for that
    // case.
    DestroyBody();
    if (Physics2DManager* manager = Physics2DManager::Get())
        manager->RemoveRigidbody(*this);
}

void Rigidbody2D::InitializeClass()
{
    RegisterMessageCallback(ClassID::Rigidbody2D, kOnTransformChanged, &OnRigidbodyTransformChanged, kMessageParameterInt);
    RegisterMessageCallback(ClassID::Rigidbody2D, kOnAnimatorMoveBuiltin, &OnAnimatorMoveHandler,
                            kMessageParameterAnimatorMove);
}

void Rigidbody2D::Reset()
{
    // Only the fields change here; an existing body keeps its values until ApplyPropertiesToBody
    // runs.
    Component::Reset();
    m_Mass = 1.0f;
    m_LinearDrag = 0.0f;
    m_AngularDrag = 0.05f;
    m_GravityScale = 1.0f;
    m_FixedAngle = false;
    m_IsKinematic = false;
    m_Interpolate = kNone;
    m_SleepingMode = kStartAwake;
    m_CollisionDetection = 0;
}

void Rigidbody2D::CheckConsistency()
{
    Component::CheckConsistency();
    m_Mass = Physics2DValues::ClampStored(m_Mass, kMinimumSize, kMaximumValue, 1.0f);
    m_LinearDrag = Physics2DValues::ClampStored(m_LinearDrag, 0.0f, kMaximumValue, 0.0f);
    m_AngularDrag = Physics2DValues::ClampStored(m_AngularDrag, 0.0f, kMaximumValue, 0.05f);
    m_GravityScale = Physics2DValues::ClampStored(m_GravityScale, -kMaximumValue, kMaximumValue, 1.0f);
    // An unknown mode goes back to the default from Reset instead of to the nearest valid one.
    if (m_Interpolate > kExtrapolate)
        m_Interpolate = kNone;
    if (m_SleepingMode > kStartAsleep)
        m_SleepingMode = kStartAwake;
    if (m_CollisionDetection > 1)
        m_CollisionDetection = 0;
}

Transform* Rigidbody2D::GetTransform() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

int Rigidbody2D::GetHierarchyDepth() const
{
    Transform* transform = GetTransform();
    return transform != nullptr ? transform->GetDepth() : 0;
}

// The two set flags travel with the values, so an override of zero can be told from no override.
// Mass has no flag because it is given in each case.
p2MassOverride Rigidbody2D::GetMassOverride() const
{
    p2MassOverride values;
    values.mass = m_Mass;
    values.inertiaSet = m_InertiaSet;
    values.inertia = m_InertiaOverride;
    values.centerSet = m_CenterOfMassSet;
    values.center = p2Vec2(m_CenterOfMassOverride.x, m_CenterOfMassOverride.y);
    return values;
}

void Rigidbody2D::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    Morvo::GameObject* gameObject = GetGameObject();
    // The null test lets this run repeatedly for one object without building a second body.
    if (gameObject != nullptr && gameObject->IsActive() && m_Body == nullptr)
        CreateBody();
    // The bits decide what follows: mode 2 applies the properties, mode 4 re-creates the
    // colliders, and mode 1 does neither. The colliders come last, when the body they may attach
    // to has been created.
    if ((awakeMode & 5) == 0)
        ApplyPropertiesToBody();
    if ((awakeMode & 4) != 0)
        RecreateChildColliders();
}

void Rigidbody2D::ApplyPropertiesToBody()
{
    if (m_Body == nullptr)
        return;
    // Clamped before ResetMassData, because the body takes its mass from this component.
    m_Mass = Physics2DValues::ClampStored(m_Mass, kMinimumSize, kMaximumValue, 1.0f);
    m_Body->ResetMassData();
    m_Body->m_linearDamping = m_LinearDrag;
    m_Body->m_angularDamping = m_AngularDrag;
    m_Body->m_gravityScale = m_GravityScale;
    // Only a changed mode goes through the setter's rule: re-applying an unchanged one would wake
    // a body that its sleeping mode starts asleep.
    if (m_Body->GetType() != (m_IsKinematic ? p2_kinematicBody : p2_dynamicBody))
        ApplyKinematic();
    m_Body->SetFixedRotation(m_FixedAngle);
    m_Body->SetBullet(m_CollisionDetection == 1);
    m_Body->SetSleepingAllowed(m_SleepingMode != kNeverSleep);
    if (m_SleepingMode == kNeverSleep)
        WakeBody(m_Body);
    // Forgets the pose kept for interpolation, so IsUserMove counts the next position change as a
    // real move.
    m_Motion.hasPreviousPose = false;
}

void Rigidbody2D::CreateBody()
{
    p2World* world = Physics2DManager::GetWorld();
    // Without a world the component simply stays without a body, and the setters then change
    // fields only.
    if (m_Body != nullptr || world == nullptr)
        return;
    p2BodyDef def;
    def.type = m_IsKinematic ? p2_kinematicBody : p2_dynamicBody;
    Morvo::GameObject* gameObject = GetGameObject();
    Transform* transform = GetTransform();
    // Otherwise the definition keeps its own default position and angle.
    if (gameObject != nullptr && gameObject->IsActive() && transform != nullptr)
    {
        const Vector3f position = transform->GetPosition();
        // The body knows only x, y and the angle about z; depth stays with the Transform.
        def.position = p2Vec2(position.x, position.y);
        def.angle = ZAngle(*transform);
    }
    def.linearDamping = m_LinearDrag;
    def.angularDamping = m_AngularDrag;
    def.allowSleep = m_SleepingMode != kNeverSleep;
    // A body that never sleeps also starts awake; only kStartAsleep begins at rest.
    def.awake = m_SleepingMode != kStartAsleep;
    def.fixedRotation = m_FixedAngle;
    def.bullet = m_CollisionDetection == 1;
    def.active = true;
    // userData and massSource are raw pointers back to this component, so the body must not
    // outlive it. The destructor sees to that through DestroyBody.
    def.userData = this;
    def.gravityScale = m_GravityScale;
    def.massSource = this;
    m_Body = world->CreateBody(&def);
    if (m_Body == nullptr)
        return;
    m_Body->ResetMassData();
    m_Motion.hasPreviousPose = false;
    Physics2DManager::Get()->SetRigidbodyDepth(*this);
}

void Rigidbody2D::DestroyBody()
{
    if (m_Body == nullptr)
        return;
    p2World* world = Physics2DManager::GetWorld();
    // The colliders first leave the body: onto the next rigid body up or the ground body.
    dynamic_array<std::int32_t> colliders(kMemTempAlloc);
    // One collider can own several fixtures, so each id is stored once. The list is complete
    // before any shape changes, since changing shapes edits the fixture list.
    for (p2Fixture* fixture = m_Body->GetFixtureList(); fixture != nullptr; fixture = fixture->GetNext())
    {
        Collider2D* collider = ColliderOf(fixture);
        if (collider != nullptr && std::find(colliders.begin(), colliders.end(), collider->GetInstanceID()) == colliders.end())
            colliders.push_back(collider->GetInstanceID());
    }
    Morvo::GameObject* gameObject = GetGameObject();
    const bool active = gameObject != nullptr && gameObject->IsActive();
    for (std::int32_t id : colliders)
    {
        // Handling one collider may affect another, so each id is looked up again and may no
        // longer resolve.
        auto* collider = static_cast<Collider2D*>(InstanceIDToObjectOfClass(id, ClassID::Collider2D));
        if (collider == nullptr)
            continue;
        // Passing this component keeps the collider from attaching again to the body being torn
        // down. On an inactive object the shapes are only destroyed.
        if (active)
            collider->RecreateShapes(false, this);
        else
            collider->DestroyShapes(false);
    }
    if (ContactTracker2D* tracker = Physics2DManager::GetTracker())
        tracker->RemoveRigidbody(this);
    // Joints on the body go with it; their components forget them first.
    DestroyJoints();
    // The calls above run code of other objects, so m_Body is tested again before the world
    // receives it.
    if (m_Body != nullptr && world != nullptr)
        world->DestroyBody(m_Body);
    m_Body = nullptr;
    if (Physics2DManager* manager = Physics2DManager::Get())
        manager->RemoveRigidbody(*this);
}

void Rigidbody2D::Deactivate(int deactivateMode)
{
    Component::Deactivate(deactivateMode);
    // The fields survive, including the centre and inertia overrides, so AwakeAfterLoad can build
    // an equal body later.
    DestroyBody();
}

void Rigidbody2D::RecreateChildColliders()
{
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr)
        return;
    dynamic_array<Component*> found(kMemTempAlloc);
    gameObject->CollectComponentsInChildren(false, ClassID::Collider2D, found);
    // Ids are taken for the whole set before the first collider is rebuilt, so a component that
    // disappears on the way is skipped instead of being used through a stale pointer.
    dynamic_array<std::int32_t> ids(kMemTempAlloc);
    for (Component* component : found)
        ids.push_back(component->GetInstanceID());
    for (std::int32_t id : ids)
    {
        auto* collider = static_cast<Collider2D*>(InstanceIDToObjectOfClass(id, ClassID::Collider2D));
        // No body is ignored here, unlike in DestroyBody, so this one can be chosen.
        if (collider != nullptr && collider->GetEnabled())
            collider->RecreateShapes(false, nullptr);
    }
}

// Tells a move made from outside from the interpolation's own write by comparing the Transform
// with writtenPosition. A difference of 0.00005 on both axes is not a move, 0.0002 on either is.
// Without a previous pose, or in another mode, each position change counts as a move; z is
// ignored.
bool Rigidbody2D::IsUserMove(Transform& transform) const
{
    if (!m_Motion.hasPreviousPose || m_Interpolate != kInterpolate)
        return true;
    const Vector3f position = transform.GetPosition();
    return std::fabs(position.x - m_Motion.writtenPosition.x) >= 0.0001f ||
           std::fabs(position.y - m_Motion.writtenPosition.y) >= 0.0001f;
}

void Rigidbody2D::CapturePreviousPose()
{
    Transform* transform = GetTransform();
    if (m_Body == nullptr || transform == nullptr)
        return;
    // Only z comes from the Transform. x and y are taken from the body, because an interpolated
    // Transform may lag behind it.
    Vector3f position = transform->GetPosition();
    position.x = m_Body->GetPosition().x;
    position.y = m_Body->GetPosition().y;
    m_Motion.previousPosition = position;
    // A turn about z as a quaternion uses half the angle: a quarter turn gives z and w of about
    // 0.707 each.
    const float half = m_Body->GetAngle() * 0.5f;
    m_Motion.previousRotation = Quaternionf(0.0f, 0.0f, std::sin(half), std::cos(half));
    m_Motion.hasPreviousPose = true;
}

void Rigidbody2D::TransformChanged(int mask)
{
    if (m_Body == nullptr)
        return;
    Physics2DManager* manager = Physics2DManager::Get();
    // Without a manager, messages count as enabled. While they are disabled, a change is ignored
    // if this component is writing the Transform itself or if the body is dynamic and awake, since
    // the pose then comes from the body.
    const bool messagesEnabled = manager == nullptr || manager->GetMessagesEnabled();
    if (!messagesEnabled &&
        (m_Motion.writingTransform || (m_Body->GetType() == p2_dynamicBody && m_Body->IsAwake())))
        return;
    // A new parent can change the depth in the hierarchy, which the manager keeps for each rigid
    // body.
    if ((mask & kParentChanged) != 0 && manager != nullptr)
        manager->SetRigidbodyDepth(*this);
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return;
    const bool moved = (mask & kPositionChanged) != 0 && IsUserMove(*transform);
    if ((mask & (kPositionChanged | kRotationChanged)) == 0)
    {
        // Joint anchors are scaled by the bodies' transforms.
        if ((mask & kScaleChanged) != 0)
            RecreateJoints();
        return;
    }
    // Starts from the body's own pose and replaces only what the mask names, so a pure rotation
    // does not push an interpolated position back into the body.
    p2Vec2 position = m_Body->GetPosition();
    float angle = m_Body->GetAngle();
    if ((mask & kPositionChanged) != 0)
    {
        const Vector3f world = transform->GetPosition();
        position = p2Vec2(world.x, world.y);
    }
    if ((mask & kRotationChanged) != 0)
        angle = ZAngle(*transform);
    // A position written by interpolation alone does not get this far, so it neither teleports nor
    // wakes the body.
    if (moved || (mask & kRotationChanged) != 0)
    {
        m_Body->SetTransform(position, angle);
        WakeBody(m_Body);
    }
    if (messagesEnabled)
    {
        // Interpolating from the pose before the move would show the object sliding over from its
        // old place.
        if (moved)
            m_Motion.hasPreviousPose = false;
        // Placing the object directly ends a movement under way. Position and rotation are ended
        // separately, so turning the object leaves a position movement running.
        if ((mask & kPositionChanged) != 0)
            EndMovePosition();
        if ((mask & kRotationChanged) != 0)
            EndMoveRotation();
    }
    RecreateJoints();
}

void Rigidbody2D::CollectJoints(dynamic_array<std::int32_t>& joints) const
{
    if (m_Body == nullptr)
        return;
    for (p2JointEdge* edge = m_Body->GetJointList(); edge != nullptr; edge = edge->next)
    {
        // A joint without a component in its user data is passed over.
        if (auto* joint = static_cast<Joint2D*>(edge->joint->GetUserData()))
            joints.push_back(joint->GetInstanceID());
    }
}

void Rigidbody2D::RecreateJoints()
{
    // Re-creating edits the body's joint list: the components are collected first.
    dynamic_array<std::int32_t> joints(kMemTempAlloc);
    CollectJoints(joints);
    for (std::int32_t id : joints)
    {
        if (auto* joint = static_cast<Joint2D*>(InstanceIDToObjectOfClass(id, ClassID::Joint2D)))
            joint->RecreateJoint();
    }
}

void Rigidbody2D::DestroyJoints()
{
    // Destroying a joint edits the body's joint list too, so the ids are collected first, as in
    // RecreateJoints.
    dynamic_array<std::int32_t> joints(kMemTempAlloc);
    CollectJoints(joints);
    for (std::int32_t id : joints)
    {
        if (auto* joint = static_cast<Joint2D*>(InstanceIDToObjectOfClass(id, ClassID::Joint2D)))
            joint->DestroyJoint(false);
    }
}

void Rigidbody2D::SetMass(float mass)
{
    if (Physics2DValues::RefuseNonFinite(mass, "mass"))
        return;
    // Zero and negative masses become kMinimumSize, so the mass stays above zero.
    m_Mass = std::clamp(mass, kMinimumSize, kMaximumValue);
    // Without a body only the field changes, and CreateBody passes the value on later.
    if (m_Body != nullptr)
        m_Body->ResetMassData();
}

void Rigidbody2D::SetDrag(float drag)
{
    if (Physics2DValues::RefuseNonFinite(drag, "drag"))
        return;
    m_LinearDrag = std::clamp(drag, 0.0f, kMaximumValue);
    // During a position drive the body keeps its present damping and only the field takes the new
    // value.
    if (m_Body != nullptr && !m_Motion.positionDriveActive)
        m_Body->m_linearDamping = m_LinearDrag;
}

void Rigidbody2D::SetAngularDrag(float drag)
{
    if (Physics2DValues::RefuseNonFinite(drag, "angularDrag"))
        return;
    m_AngularDrag = std::clamp(drag, 0.0f, kMaximumValue);
    // Angular damping depends on the rotation drive alone, so a position drive does not hold it
    // back.
    if (m_Body != nullptr && !m_Motion.rotationDriveActive)
        m_Body->m_angularDamping = m_AngularDrag;
}

void Rigidbody2D::SetGravityScale(float scale)
{
    if (Physics2DValues::RefuseNonFinite(scale, "gravityScale"))
        return;
    m_GravityScale = std::clamp(scale, -kMaximumValue, kMaximumValue);
    if (m_Body == nullptr || m_Motion.positionDriveActive)
        return;
    m_Body->m_gravityScale = m_GravityScale;
    // A sleeping body would not respond to the new gravity. A scale of zero adds no pull, so it is
    // no reason to wake one.
    if (m_GravityScale != 0.0f)
        WakeBody(m_Body);
}

void Rigidbody2D::SetFixedAngle(bool fixed)
{
    m_FixedAngle = fixed;
    if (m_Body != nullptr)
        m_Body->SetFixedRotation(fixed);
}

// The caller must make sure that m_Body is not null. A switch to kinematic also stops the body,
// while a switch to dynamic leaves its velocity alone.
void Rigidbody2D::ApplyKinematic()
{
    m_Body->SetType(m_IsKinematic ? p2_kinematicBody : p2_dynamicBody);
    if (!m_Body->IsAwake())
        WakeBody(m_Body);
    if (!m_IsKinematic)
        return;
    // During a drive the body's velocity belongs to the movement, so the deferred velocities are
    // cleared in its place and the movement can finish.
    if (m_Motion.positionDriveActive || m_Motion.rotationDriveActive)
    {
        m_Motion.deferredVelocity = Vector2f(0.0f, 0.0f);
        m_Motion.deferredAngularVelocity = 0.0f;
    }
    else
    {
        m_Body->SetLinearVelocity(p2Vec2(0.0f, 0.0f));
        m_Body->SetAngularVelocity(0.0f);
    }
}

void Rigidbody2D::SetIsKinematic(bool kinematic)
{
    m_IsKinematic = kinematic;
    if (m_Body != nullptr)
        ApplyKinematic();
}

void Rigidbody2D::SetInterpolation(int mode)
{
    m_Interpolate = static_cast<std::uint8_t>(mode >= kNone && mode <= kExtrapolate ? mode : kNone);
    // A pose captured under the old mode must not feed the new one.
    m_Motion.hasPreviousPose = false;
    // The manager's interpolation list follows at its next fixed step.
    if (Physics2DManager* manager = Physics2DManager::Get(); manager != nullptr && m_Body != nullptr)
        manager->SetRigidbodyDepth(*this);
}

void Rigidbody2D::SetSleepMode(int mode)
{
    // The choice between starting awake and asleep is used by CreateBody only; picking
    // kStartAsleep here does not put an existing body to sleep.
    m_SleepingMode = static_cast<std::uint8_t>(mode >= kNeverSleep && mode <= kStartAsleep ? mode : kStartAwake);
    if (m_Body == nullptr)
        return;
    m_Body->SetSleepingAllowed(m_SleepingMode != kNeverSleep);
    if (m_SleepingMode == kNeverSleep)
        WakeBody(m_Body);
}

void Rigidbody2D::SetCollisionDetectionMode(int mode)
{
    // Any value other than 1 becomes 0.
    m_CollisionDetection = static_cast<std::uint8_t>(mode == 1 ? 1 : 0);
    if (m_Body != nullptr)
        m_Body->SetBullet(m_CollisionDetection == 1);
}

void Rigidbody2D::SetCenterOfMass(const Vector2f& center)
{
    // Unlike mass, a centre given while there is no body is discarded instead of being stored for
    // later.
    if (m_Body == nullptr || Physics2DValues::RefuseNonFinite(center, "centerOfMass"))
        return;
    // Value and flag are set before ResetMassData so that the new mass data includes them. The
    // override is not serialized, and it carries over to a body created later.
    m_CenterOfMassOverride = center;
    m_CenterOfMassSet = true;
    m_Body->ResetMassData();
}

void Rigidbody2D::SetInertia(float inertia)
{
    if (m_Body == nullptr || Physics2DValues::RefuseNonFinite(inertia, "inertia"))
        return;
    m_InertiaOverride = std::clamp(inertia, kMinimumSize, kMaximumValue);
    m_InertiaSet = true;
    m_Body->ResetMassData();
}

float Rigidbody2D::GetInertia() const
{
    if (m_Body == nullptr)
        return 0.0f;
    // An override is returned as it was stored after clamping; otherwise the answer is the body's
    // own m_I.
    return m_InertiaSet ? m_InertiaOverride : m_Body->m_I;
}

void Rigidbody2D::Sleep()
{
    if (m_Body != nullptr)
        m_Body->SetAwake(false);
}

void Rigidbody2D::WakeUp()
{
    if (m_Body != nullptr)
        WakeBody(m_Body);
}

void Rigidbody2D::SetSimulated(bool simulated)
{
    // The state lives in the body alone, and CreateBody starts each new one as active.
    if (m_Body != nullptr)
        m_Body->SetActive(simulated);
}

template <typename TransferFunction>
void Rigidbody2D::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    // The name strings identify the stored fields, so renaming one breaks the link to existing
    // data. The centre and inertia overrides are left out.
    transfer.Transfer(m_Mass, "m_Mass");
    transfer.Transfer(m_LinearDrag, "m_LinearDrag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_GravityScale, "m_GravityScale");
    transfer.Transfer(m_FixedAngle, "m_FixedAngle");
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    transfer.Transfer(m_SleepingMode, "m_SleepingMode");
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
    // The flags and small modes can end off a boundary, so the stream is aligned before whatever
    // comes next.
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Rigidbody2D)

float ZEulerAngle(const Quaternionf& rotation)
{
    Vector3f euler;
    QuaternionToEulerRad(euler, rotation);
    // The result is in radians, the unit of the body's angle.
    return euler.z;
}

// Answers the nearest rigid body on an active object, looking at the object itself first and then
// up through its parents. With bodies on an arm and its root, a collider below the arm gets the
// arm's; if that one is ignored, it gets the root's.
Rigidbody2D* FindAttachedRigidbody2D(Morvo::GameObject* gameObject, Rigidbody2D* ignore)
{
    if (gameObject == nullptr)
        return nullptr;
    Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
    auto candidate = [ignore](Morvo::GameObject* object) -> Rigidbody2D* {
        auto* rigidbody = static_cast<Rigidbody2D*>(object->FindComponentByClassID(ClassID::Rigidbody2D));
        // An ignored or inactive candidate does not end the search, which goes on with the next
        // parent.
        return rigidbody != nullptr && rigidbody != ignore && object->IsActive() ? rigidbody : nullptr;
    };
    if (Rigidbody2D* own = candidate(gameObject))
        return own;
    // Without a Transform there are no parents to visit, so only the object itself is considered.
    for (Transform* parent = transform != nullptr ? transform->GetParent() : nullptr; parent != nullptr;
         parent = parent->GetParent())
    {
        Morvo::GameObject* object = parent->GetGameObject();
        if (object == nullptr)
            continue;
        if (Rigidbody2D* found = candidate(object))
            return found;
    }
    return nullptr;
}

Object* ProduceRigidbody2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Rigidbody2D, label)(label, mode);
}
