/*
 * Keeps one physics kit shape in step with a collider component, from creation through Transform
 * and setting changes to release. m_Shape is the shared state: null means there is no shape, and
 * kit work is skipped until Create makes one. FinalizeCreate puts the shape on the nearest active
 * Rigidbody found up the hierarchy or on a static actor of its own, and Cleanup has to undo
 * whichever was chosen. Layer, hierarchy and Transform changes arrive as messages and either
 * adjust the shape in place or move it to another actor.
 */
#include "Runtime/Physics/Collider.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsStepping.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
bool IsFinite(const Quaternionf& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The layer doubles as the kit's shape group. Without a shape there is nothing to update, because
// FinalizeCreate reads the layer again when it makes one.
void OnLayersChangedHandler(Object* receiver, int, MessageData&)
{
    auto* collider = static_cast<Collider*>(receiver);
    PhysicsShape* shape = collider->GetShapeIfExists();
    GameObject* gameObject = collider->GetGameObject();
    if (shape != nullptr && gameObject != nullptr && Kit() != nullptr)
        Kit()->SetShapeGroup(shape, static_cast<int>(gameObject->GetLayer()));
}

// A body added above a collider that has a shape only moves the shape: a mesh collider keeps what
// it cooked.
void ForceRecreateHandler(Object* receiver, int, MessageData&)
{
    auto* collider = static_cast<Collider*>(receiver);
    // ReCreate does nothing without a shape, so the other branch goes through CreateIfActive,
    // which still refuses an inactive object or a disabled collider.
    if (collider->GetShapeIfExists() != nullptr)
        collider->ReCreate();
    else
        collider->CreateIfActive(nullptr);
}

// Without the gate, a simulated pose written to a Transform would come straight back to the kit as
// a new shape pose.
void OnColliderTransformChanged(Object* receiver, int, MessageData& data)
{
    // The write-back of simulated poses switches collider messages off through the manager.
    if (!PhysicsStepping::ColliderTransformMessagesEnabled())
        return;
    static_cast<Collider*>(receiver)->TransformChanged(data.GetInt());
}
} // namespace

Collider::Collider(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

Collider::~Collider()
{
    // Inside this destructor the virtual call runs Collider's own Cleanup, not an override, so a
    // kind that overrides it must release what it holds in its own destructor.
    Cleanup();
}

void Collider::InitializeClass()
{
    RegisterMessageCallback(ClassID::Collider, kOnLayersChanged, &OnLayersChangedHandler, kMessageParameterNone);
    RegisterMessageCallback(ClassID::Collider, kForceRecreateCollider, &ForceRecreateHandler, kMessageParameterNone);
    RegisterMessageCallback(ClassID::Collider, kOnTransformChanged, &OnColliderTransformChanged, kMessageParameterInt);
}

Transform* Collider::GetTransform() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

Vector3f Collider::GetLossyScale() const
{
    Transform* transform = GetTransform();
    return transform != nullptr ? transform->GetLossyScale() : Vector3f(1.0f, 1.0f, 1.0f);
}

void Collider::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr || !gameObject->IsActive() || !m_Enabled)
    {
        Cleanup();
        return;
    }
    // A shape made before this load may still carry old settings. Both setters write to the kit
    // even when the value equals the stored one, which is what makes these calls useful.
    if (m_Shape != nullptr)
    {
        if (SupportsMaterial())
            SetMaterial(m_Material);
        SetIsTrigger(m_IsTrigger);
    }
    // Called for its side effect: it makes the shape if there is none yet.
    GetShape();
}

void Collider::Deactivate(int deactivateMode)
{
    Component::Deactivate(deactivateMode);
    Cleanup();
}

// Makes the shape on first demand. The answer is still null when the object is inactive, the
// collider is disabled or creation failed.
PhysicsShape* Collider::GetShape()
{
    if (m_Shape == nullptr)
        CreateIfActive(nullptr);
    return m_Shape;
}

void Collider::CreateIfActive(Rigidbody* ignore)
{
    GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && gameObject->IsActive() && m_Enabled)
        Create(ignore);
}

// Asks the kit which actor holds the shape now, so it tells where the shape is, while
// FindNewAttachedRigidbody tells where it belongs. TransformChanged compares the two.
Rigidbody* Collider::GetRigidbody() const
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return nullptr;
    auto* owner = static_cast<Object*>(kit->GetActorUserData(kit->GetShapeActor(m_Shape)));
    return owner != nullptr && owner->IsDerivedFromClass(ClassID::Rigidbody) ? static_cast<Rigidbody*>(owner) : nullptr;
}

// The walk starts at the collider's own object, so a body there wins over one on a parent.
// Inactive objects and the ignored body are passed over without ending the walk: for a wheel under
// an axle under a car, ignoring the axle's body yields the car's.
Rigidbody* Collider::FindNewAttachedRigidbody(Rigidbody* ignore)
{
    Transform* transform = GetTransform();
    while (transform != nullptr)
    {
        GameObject* gameObject = transform->GetGameObject();
        if (gameObject != nullptr && gameObject->IsActive())
        {
            auto* body = static_cast<Rigidbody*>(gameObject->FindComponentByClassID(ClassID::Rigidbody));
            if (body != nullptr && body != ignore)
                return body;
        }
        transform = transform->GetParent();
    }
    return nullptr;
}

void Collider::GetWorldPose(Vector3f& position, Quaternionf& rotation)
{
    Transform* transform = GetTransform();
    if (transform == nullptr)
    {
        position = Vector3f(0.0f, 0.0f, 0.0f);
        rotation = Quaternionf::Identity();
        return;
    }
    transform->GetPositionAndRotation(position, rotation);
}

// Takes the body's position off, then undoes its rotation; the conjugate is the inverse only for a
// unit quaternion. With the body at (10,0,0) turned 180 degrees about Y and the collider at
// (10,0,5), the offset (0,0,5) becomes the local position (0,0,-5).
bool Collider::GetRelativeToParentPositionAndRotation(Transform& bodyTransform, PhysicsPose& pose)
{
    Vector3f position;
    Quaternionf rotation;
    GetWorldPose(position, rotation);
    Vector3f bodyPosition;
    Quaternionf bodyRotation;
    bodyTransform.GetPositionAndRotation(bodyPosition, bodyRotation);
    const Quaternionf inverse = Quaternionf::Conjugate(bodyRotation);
    pose.position = Quaternionf::RotateVector(inverse, position - bodyPosition);
    QuaternionMultiply(pose.rotation, inverse, rotation);
    // The pose has already been written at this point, so callers must not use it when the answer
    // is false.
    if (!IsFinite(pose.position) || !IsFinite(pose.rotation))
    {
        ErrorString("Invalid parameter because it was infinity or nan.");
        return false;
    }
    return true;
}

// Expects m_Shape to be null on entry: the field is overwritten without a release, and the
// skeleton clean-up below reads null as "creation failed".
void Collider::FinalizeCreate(PhysicsShapeDesc& desc, bool applyMaterial, Rigidbody* ignore)
{
    PhysicsKit* kit = Kit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    GameObject* gameObject = GetGameObject();
    if (kit == nullptr || scene == nullptr || gameObject == nullptr)
        return;
    const PhysicsManager* manager = PhysicsManager::Get();
    // A missing manager counts as raycasts hitting triggers, the same default SetIsTrigger uses.
    if (m_IsTrigger)
    {
        desc.flags |= kPhysicsTriggerEnable;
        if (manager != nullptr && !manager->GetRaycastsHitTriggers())
            desc.flags |= kPhysicsShapeDisableRaycasting;
    }
    Rigidbody* body = FindNewAttachedRigidbody(ignore);
    desc.userData = static_cast<Object*>(this);
    if (applyMaterial)
        desc.materialIndex = GetMaterialIndex();
    desc.group = static_cast<int>(gameObject->GetLayer());

    if (body != nullptr)
    {
        // Any mode but 0 asks for a skeleton, and mode 2 also sets the dynamic-dynamic flag. A
        // kind that keeps the base CreateCCDSkeleton gets null and so attaches none.
        if (body->GetCollisionDetectionMode() != 0)
        {
            if (body->GetCollisionDetectionMode() == 2)
                desc.flags |= kPhysicsShapeDynamicDynamicCCD;
            desc.ccdSkeleton = CreateCCDSkeleton(0.5f);
        }
        // The body must have had its chance to make its actor before GetActor is read, since the
        // shape is created on that actor.
        body->Create(true);
        Transform* bodyTransform = body->GetTransform();
        if (body->GetActor() == nullptr || bodyTransform == nullptr)
        {
            ErrorStringObject("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?",
                              GetInstanceID());
        }
        else if (GetRelativeToParentPositionAndRotation(*bodyTransform, desc.localPose))
        {
            m_Shape = kit->CreateShape(body->GetActor(), desc);
            if (m_Shape == nullptr)
                ErrorStringObject("This collider has some illegal parameters. Choose 'Reset' in the component popup menu to fix it.",
                                  GetInstanceID());
            else if (!m_IsTrigger && !IsDerivedFromClass(ClassID::RaycastCollider))
                body->UpdateMassDistribution();
        }
        // A skeleton passes to the shape only if the shape was made. This one test covers all
        // three failures above: no actor, a pose that is not finite, and a shape the kit refused.
        if (m_Shape == nullptr && desc.ccdSkeleton != nullptr)
            kit->ReleaseCCDSkeleton(desc.ccdSkeleton);
        return;
    }

    // A static actor of its own, holding this one shape.
    PhysicsActorDesc actorDesc;
    actorDesc.hasBody = false;
    PhysicsActor* actor = kit->CreateActor(scene, actorDesc);
    if (actor == nullptr)
    {
        ErrorStringObject("Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?",
                          GetInstanceID());
        return;
    }
    m_Shape = kit->CreateShape(actor, desc);
    if (m_Shape == nullptr)
    {
        // The actor was made for this shape alone and nothing else refers to it, so it goes when
        // the shape fails.
        kit->ReleaseActor(scene, actor);
        ErrorStringObject("This collider has some illegal parameters. Choose 'Reset' in the component popup menu to fix it.",
                          GetInstanceID());
        return;
    }
    // The local pose was not filled in on this path, so the shape gets its world pose once it
    // exists. The interest group sits on the actor, and a new actor has to be given it again.
    FetchPoseFromTransform();
    ReceiveMessageInterest(gameObject->GetMessageInterest());
}

// The skeleton and the actor are looked up first, because the shape cannot be asked once it is
// released. A dynamic actor belongs to its Rigidbody and loses only this shape; a static one was
// made for the shape and is released whole. The skeleton goes last, when no shape uses it any
// more.
void Collider::Cleanup()
{
    PhysicsKit* kit = Kit();
    if (m_Shape == nullptr || kit == nullptr)
    {
        m_Shape = nullptr;
        return;
    }
    PhysicsShape* shape = m_Shape;
    m_Shape = nullptr;
    PhysicsCCDSkeleton* skeleton = kit->GetShapeCCDSkeleton(shape);
    PhysicsActor* actor = kit->GetShapeActor(shape);
    if (kit->IsDynamic(actor))
        kit->ReleaseShape(actor, shape);
    else if (PhysicsScene* scene = PhysicsKitHost::GetMainScene())
        kit->ReleaseActor(scene, actor);
    if (skeleton != nullptr)
        kit->ReleaseCCDSkeleton(skeleton);
}

void Collider::ReportNonFinite(const char* what) const
{
    ErrorStringObject((std::string(GetClassName()) + " " + what + " must be finite; the value is ignored.").c_str(),
                      GetInstanceID());
}

bool Collider::RefuseNonFinite(float value, const char* what) const
{
    if (std::isfinite(value))
        return false;
    ReportNonFinite(what);
    return true;
}

bool Collider::RefuseNonFinite(const Vector3f& value, const char* what) const
{
    if (IsFinite(value))
        return false;
    ReportNonFinite(what);
    return true;
}

// Does not check the active or enabled state, but it does nothing without a shape, so it cannot
// give one to a collider that had none.
void Collider::ReCreate()
{
    if (m_Shape == nullptr)
        return;
    Cleanup();
    Create(nullptr);
}

void Collider::SetEnabled(bool enabled)
{
    if (enabled == m_Enabled)
        return;
    // The flag must change before CreateIfActive reads it. When disabling, Cleanup does the work
    // and CreateIfActive then refuses; when enabling, it is the other way round.
    m_Enabled = enabled;
    Cleanup();
    CreateIfActive(nullptr);
}

void Collider::SetIsTrigger(bool trigger)
{
    m_IsTrigger = trigger;
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return;
    const PhysicsManager* manager = PhysicsManager::Get();
    const bool hitTriggers = manager == nullptr || manager->GetRaycastsHitTriggers();
    // Both trigger bits are cleared first, so switching the trigger off also brings raycasts back,
    // while other flags such as the CCD one stay as they were.
    std::uint32_t flags = kit->GetShapeFlags(m_Shape) & ~std::uint32_t(kPhysicsTriggerEnable | kPhysicsShapeDisableRaycasting);
    if (trigger)
        flags |= kPhysicsTriggerEnable;
    if (trigger && !hitTriggers)
        flags |= kPhysicsShapeDisableRaycasting;
    kit->SetShapeFlags(m_Shape, flags);
    // FinalizeCreate leaves the mass alone for a new trigger, so a change of the trigger state has
    // to recompute it here.
    if (Rigidbody* body = GetRigidbody())
        body->UpdateMassDistribution();
}

PhysicsMaterialIndex Collider::GetMaterialIndex() const
{
    const auto* material =
        static_cast<PhysicMaterial*>(InstanceIDToObjectOfClass(m_Material.GetInstanceID(), ClassID::PhysicMaterial));
    // Index 0 stands in when the reference resolves to no PhysicMaterial.
    return material != nullptr ? material->GetShapeMaterialIndex() : PhysicsMaterialIndex(0);
}

void Collider::SetMaterial(PPtr<PhysicMaterial> material)
{
    if (!SupportsMaterial())
    {
        const std::string message = std::string("Setting the Material property is not supported for Colliders of type ") +
                                    GetClassName() + ".";
        ErrorStringObject(message.c_str(), GetInstanceID());
    }
    if (material != m_Material)
        m_Material = material;
    // Runs even when the reference did not change, so AwakeAfterLoad can pass the collider's own
    // material to refresh the shape.
    if (m_Shape != nullptr && Kit() != nullptr)
        Kit()->SetShapeMaterial(m_Shape, GetMaterialIndex());
}

PhysicMaterial* Collider::GetMaterialInstance()
{
    auto* shared =
        static_cast<PhysicMaterial*>(InstanceIDToObjectOfClass(m_Material.GetInstanceID(), ClassID::PhysicMaterial));
    PhysicMaterial* instance = PhysicMaterial::GetInstance(shared, GetInstanceID());
    // The reference changes only when GetInstance answers with a different material; null or the
    // current one leaves it alone.
    if (instance != nullptr && instance != shared)
        SetMaterial(PPtr<PhysicMaterial>(instance->GetInstanceID()));
    return instance;
}

// Turns the object's message interest into the group of the static actor. Stay is tested first, so
// a mask with both interests gives 2, enter or exit alone gives 1, and neither gives 0. Dynamic
// actors are left untouched.
void Collider::ReceiveMessageInterest(std::uint32_t mask)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return;
    PhysicsActor* actor = kit->GetShapeActor(m_Shape);
    if (kit->IsDynamic(actor))
        return;
    const int group = (mask & Morvo::kInterestCollisionStay) != 0       ? 2
                      : (mask & Morvo::kInterestCollisionEnterExit) != 0 ? 1
                                                                          : 0;
    kit->SetActorGroup(actor, group);
}

void Collider::TransformChanged(int mask)
{
    // A new parent matters only if it leads to a different body; otherwise the shape stays and is
    // just posed again. ReCreate can leave m_Shape null or on another actor, so the shape and its
    // body are looked up afresh below.
    if (m_Shape != nullptr && (mask & kParentChanged) != 0 && GetRigidbody() != FindNewAttachedRigidbody(nullptr))
        ReCreate();
    PhysicsKit* kit = Kit();
    if (m_Shape == nullptr || kit == nullptr)
        return;
    if (Rigidbody* body = GetRigidbody())
    {
        PhysicsPose pose;
        Transform* bodyTransform = body->GetTransform();
        if (bodyTransform != nullptr && GetRelativeToParentPositionAndRotation(*bodyTransform, pose))
            kit->SetShapeLocalPose(m_Shape, pose);
        // When the collider sits on the body's own object, a plain move leaves it in place
        // relative to the body, so the mass is recomputed only if forced or scaled. On a child
        // object any change may shift the mass. The force bit is the sign bit, which makes the
        // masked value negative, hence the test against 0 and not for greater than 0.
        if (body->GetGameObject() != GetGameObject() || (mask & kTransformChangeForce) != 0 ||
            (mask & kScaleChanged) != 0)
            UpdateRigidbodyMass();
    }
    else
        FetchPoseFromTransform();
    if ((mask & kScaleChanged) != 0)
        ScaleChanged();
}

// The shape stays on the actor it already has, even if the hierarchy now offers another body.
void Collider::FollowTransform(int mask)
{
    PhysicsKit* kit = Kit();
    if (m_Shape == nullptr || kit == nullptr)
        return;
    if (Rigidbody* body = GetRigidbody())
    {
        PhysicsPose pose;
        Transform* bodyTransform = body->GetTransform();
        if (bodyTransform != nullptr && GetRelativeToParentPositionAndRotation(*bodyTransform, pose))
            kit->SetShapeLocalPose(m_Shape, pose);
    }
    else
        FetchPoseFromTransform();
    if ((mask & kScaleChanged) != 0)
        ScaleChanged();
}

// Sets a world pose, so its callers here use it only when the shape has no Rigidbody; a shape on a
// body gets a local pose instead.
void Collider::FetchPoseFromTransform()
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return;
    PhysicsPose pose;
    GetWorldPose(pose.position, pose.rotation);
    kit->SetShapeGlobalPose(m_Shape, pose);
}

PhysicsCCDSkeleton* Collider::CreateCCDSkeleton(float)
{
    return nullptr;
}

void Collider::UpdateRigidbodyMass()
{
    if (Rigidbody* body = GetRigidbody())
        body->UpdateMassDistribution();
}

// The new skeleton is set before the old one is released, so the shape never refers to a freed
// one.
void Collider::UpdateCCDSkeleton()
{
    PhysicsKit* kit = Kit();
    Rigidbody* body = GetRigidbody();
    if (kit == nullptr || m_Shape == nullptr || body == nullptr || body->GetCollisionDetectionMode() == 0)
        return;
    PhysicsCCDSkeleton* old = kit->GetShapeCCDSkeleton(m_Shape);
    kit->SetShapeCCDSkeleton(m_Shape, CreateCCDSkeleton(0.5f));
    if (old != nullptr)
        kit->ReleaseCCDSkeleton(old);
}

void Collider::GetBounds(Vector3f& center, Vector3f& extents)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
    {
        Transform* transform = GetTransform();
        center = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
        extents = Vector3f(0.0f, 0.0f, 0.0f);
        return;
    }
    // Half the sum and half the difference of the corners: min (1,0,0) and max (3,4,2) give centre
    // (2,2,1) and extents (1,2,1).
    const PhysicsBounds bounds = kit->GetShapeWorldBounds(m_Shape);
    center = (bounds.min + bounds.max) * 0.5f;
    extents = (bounds.max - bounds.min) * 0.5f;
}

// Clamps each axis to the box, so a position inside comes back unchanged with distance 0. For a
// box at the origin with extents of 1, position (3,0,0) gives point (1,0,0) and squared distance
// 4.
void Collider::ClosestPointOnBounds(const Vector3f& position, Vector3f& point, float& distanceSquared)
{
    Vector3f center;
    Vector3f extents;
    GetBounds(center, extents);
    const Vector3f low = center - extents;
    const Vector3f high = center + extents;
    point = Vector3f(std::clamp(position.x, low.x, high.x), std::clamp(position.y, low.y, high.y),
                     std::clamp(position.z, low.z, high.z));
    const Vector3f d = point - position;
    distanceSquared = d.x * d.x + d.y * d.y + d.z * d.z;
}

// The hit is filled only when the answer is true; on a miss or without a shape the caller's values
// stay as they were.
bool Collider::Raycast(const PhysicsRay& ray, float maxDistance, ColliderRaycastHit& hit)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return false;
    if (std::isinf(maxDistance) && maxDistance > 0.0f)
        maxDistance = FLT_MAX;
    PhysicsRaycastHit kitHit;
    if (!kit->RaycastShape(m_Shape, ray, maxDistance, kitHit))
        return false;
    hit.point = kitHit.point;
    hit.normal = kitHit.normal;
    hit.faceIndex = kitHit.faceIndex;
    hit.distance = kitHit.distance;
    hit.textureCoordinate = Vector2f(kitHit.u, kitHit.v);
    hit.collider = GetInstanceID();
    return true;
}

// The order of these calls is the binary layout. The material is written only for kinds that
// support one, so changing what SupportsMaterial answers also changes the stored format. Align
// pads after the two bools.
template <typename TransferFunction>
void Collider::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    if (SupportsMaterial())
        transfer.Transfer(m_Material, "m_Material");
    transfer.Transfer(m_IsTrigger, "m_IsTrigger");
    transfer.Transfer(m_Enabled, "m_Enabled");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Collider)

// The collider kinds transfer their base from their own files.
template void Collider::Transfer(SafeBinaryRead&);
// The template body lives in this file, so a transfer type that another file uses must be
// instantiated here to link.
template void Collider::Transfer(StreamedBinaryRead<true>&);
template void Collider::Transfer(ProxyTransfer&);
template void Collider::Transfer(RemapPPtrTransfer&);
template void Collider::Transfer(StreamedBinaryRead<false>&);
template void Collider::Transfer(StreamedBinaryWrite<false>&);
