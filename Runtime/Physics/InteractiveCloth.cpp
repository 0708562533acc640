/*
 * Builds a simulated cloth from a mesh in the main physics scene and keeps the live kit cloth in
 * step with the stored settings. CreateCloth is the centre: it releases the old cloth, fills a
 * description from the members, adopts the new kit cloth and pins it to the listed colliders. The
 * float setters check, clamp and store a value, then pass it to the live cloth, or run CreateCloth
 * again where the kit cannot take the change in place. Tearing is noticed by comparing vertex
 * counts and switches pressure off until a cloth is next created from a mesh.
 */
#include "Runtime/Physics/InteractiveCloth.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>

namespace
{
// A stored link may name an object of any class: only a collider is pinned to.
Collider* LinkedCollider(const PPtr<Collider>& link)
{
    return static_cast<Collider*>(InstanceIDToObjectOfClass(link.GetInstanceID(), ClassID::Collider));
}

// Both choices are independent bits: tearable without two-way gives only the tearable bit, and
// neither gives 0.
std::uint32_t AttachmentFlags(bool tearable, bool twoWay)
{
    return (tearable ? kPhysicsClothAttachmentTearable : 0u) | (twoWay ? kPhysicsClothAttachmentTwoWay : 0u);
}

} // namespace

template <typename TransferFunction>
void ClothAttachment::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Collider, "m_Collider");
    transfer.Transfer(m_TwoWayInteraction, "m_TwoWayInteraction");
    transfer.Transfer(m_Tearable, "m_Tearable");
}

InteractiveCloth::InteractiveCloth(MemoryLabel label, ObjectCreationMode mode) : Cloth(label, mode) {}

InteractiveCloth::~InteractiveCloth() = default;

void InteractiveCloth::Reset()
{
    Cloth::Reset();
    m_Friction = 0.5f;
    m_Density = 1.0f;
    m_Pressure = 0.0f;
    m_CollisionResponse = 0.0f;
    m_AttachmentTearFactor = 0.5f;
    m_AttachmentResponse = 0.2f;
    m_TearFactor = 0.0f;
}

// Replaces NaN and infinity only; a finite value outside its range passes through here and is
// clamped when a setter handles it.
void InteractiveCloth::CheckConsistency()
{
    Cloth::CheckConsistency();
    // The fallbacks repeat the values in Reset and the member initialisers in the header, so a
    // changed default has to be changed in all three places.
    const std::pair<float*, float> values[] = {{&m_Friction, 0.5f},           {&m_Density, 1.0f},
                                               {&m_Pressure, 0.0f},           {&m_CollisionResponse, 0.0f},
                                               {&m_AttachmentTearFactor, 0.5f}, {&m_AttachmentResponse, 0.2f},
                                               {&m_TearFactor, 0.0f}};
    for (const auto& [value, fallback] : values)
        if (!std::isfinite(*value))
            *value = fallback;
}

void InteractiveCloth::CreateCloth()
{
    ReleaseCloth();
    // Recorded before any step can fail, so it means the mesh last tried, not the mesh of a
    // working cloth. SetMesh with that same mesh therefore does not try again.
    m_CreatedMesh = m_Mesh;
    if (m_Mesh.IsNull())
        return;
    // A new cloth starts whole, so pressure that tearing had switched off is allowed again.
    m_Torn = false;
    m_MeshInstanceID = m_Mesh.GetInstanceID();
    PhysicsKit* kit = Kit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit == nullptr || scene == nullptr)
        return;
    // A tearable cloth asks for a factor of 2 instead of 1, which goes with the extra room that
    // split vertices need. This is why SetTearFactor cannot turn tearing on in place.
    if (!SetupMeshData(true, false, m_TearFactor > 0.0f ? 2 : 1))
        return;
    PhysicsClothDesc desc;
    SetupClothDesc(desc, true);
    desc.density = m_Density;
    desc.pressure = m_Pressure;
    desc.friction = m_Friction;
    // The stored factor is the stretch beyond rest length as the kit's ratio less one: 0.5 is
    // passed as 1.5. At 0 the description keeps its own default and the tearable flag stays down.
    if (m_TearFactor > 0.0f)
        desc.tearFactor = m_TearFactor + 1.0f;
    desc.collisionResponseCoefficient = m_CollisionResponse;
    desc.attachmentTearFactor = m_AttachmentTearFactor + 1.0f;
    desc.attachmentResponseCoefficient = m_AttachmentResponse;
    if (m_Pressure > 0.0f)
        desc.flags |= kPhysicsClothPressure;
    if (m_CollisionResponse > 0.0f)
        desc.flags |= kPhysicsClothCollisionTwoWay;
    if (m_TearFactor > 0.0f)
        desc.flags |= kPhysicsClothTearable;
    // Without a cooked mesh the kit refuses the description; the failure path releases nothing.
    PhysicsCloth* cloth = desc.mesh != nullptr ? kit->CreateCloth(scene, desc) : nullptr;
    // From here on the base class holds the cloth, and the code below reaches it through
    // GetKitCloth.
    if (!AdoptKitCloth(scene, cloth))
        return;
    // Attaching may run a collider's shape creation: the list is walked by index and re-read.
    for (std::size_t i = 0; i < m_AttachedColliders.size(); ++i)
    {
        // Copied by value, because a reference into the vector would dangle if the list grew while
        // a collider makes its shape.
        const ClothAttachment attachment = m_AttachedColliders[i];
        Collider* collider = LinkedCollider(attachment.m_Collider);
        if (collider == nullptr)
            continue;
        PhysicsShape* shape = collider->GetShape();
        // GetShape can run code that releases this cloth, so the cloth is looked up again for each
        // attachment before it is used.
        if (shape == nullptr || GetKitCloth() == nullptr)
            continue;
        kit->AttachClothToShape(GetKitCloth(), shape, AttachmentFlags(attachment.m_Tearable, attachment.m_TwoWayInteraction));
        m_WakeRequest = true;
    }
}

// Brings a live cloth up to date after its members were changed by loading. Without a kit cloth
// only the base class call runs.
void InteractiveCloth::AwakeAfterLoad(int awakeMode)
{
    if (GetKitCloth() != nullptr)
    {
        // Loading writes m_Mesh directly without going through SetMesh, so a changed mesh shows up
        // only against the one used for the last creation.
        if (m_Mesh != m_CreatedMesh)
            CreateCloth();
        // Each setter is fed its own member, which clamps the loaded value and sends it to the
        // kit. The last two can create the cloth again, and each setter looks the cloth up afresh,
        // so a failed creation in between does no harm to the later calls.
        SetFriction(m_Friction);
        SetPressure(m_Pressure);
        SetCollisionResponse(m_CollisionResponse);
        SetAttachmentTearFactor(m_AttachmentTearFactor);
        SetAttachmentResponse(m_AttachmentResponse);
        SetTearFactor(m_TearFactor);
        SetDensity(m_Density);
    }
    Cloth::AwakeAfterLoad(awakeMode);
}

void InteractiveCloth::FixedUpdate()
{
    Cloth::FixedUpdate();
    DetectTearing();
}

// With 100 simulated vertices, a report of 100 changes nothing, while 103 means that the kit has
// split vertices. Repeated calls are harmless, as they set the same state again.
void InteractiveCloth::DetectTearing()
{
    if (GetKitCloth() == nullptr || m_ReportedVertexCount <= m_SimulatedVertexCount)
        return;
    m_Torn = true;
    SetKitFlag(kPhysicsClothPressure, false);
}

void InteractiveCloth::ProcessMeshData()
{
    // Runs before the base class handles the mesh data, so m_Torn is already up to date when that
    // work starts.
    DetectTearing();
    Cloth::ProcessMeshData();
}

// The cloth stays in the scene but is made static and stops colliding. ResumeSimulation lowers the
// same two flags, so both methods must name the same set.
void InteractiveCloth::PauseSimulation()
{
    Cloth::PauseSimulation();
    SetKitFlag(kPhysicsClothStatic | kPhysicsClothDisableCollision, true);
}

void InteractiveCloth::ResumeSimulation()
{
    Cloth::ResumeSimulation();
    SetKitFlag(kPhysicsClothStatic | kPhysicsClothDisableCollision, false);
}

// ---- setters ----

void InteractiveCloth::SetMesh(PPtr<Mesh> mesh)
{
    // Compared with the mesh of the last creation and not with m_Mesh, so setting the same mesh
    // again does not restart the simulation.
    if (mesh == m_CreatedMesh)
        return;
    m_Mesh = mesh;
    CreateCloth();
}

void InteractiveCloth::SetFriction(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kZeroToOne);
    StoreSetting(m_Friction, value);
    if (GetKitCloth() != nullptr)
        Kit()->SetClothParameter(GetKitCloth(), kPhysicsClothFriction, value);
}

void InteractiveCloth::SetDensity(float value)
{
    if (RefuseNonFinite(value))
        return;
    // The store comes before the comparison below because CreateCloth reads m_Density, not the
    // argument.
    value = ClampSetting(value, kAboveZero);
    StoreSetting(m_Density, value);
    // The density of a live cloth cannot change: a different one makes the cloth again.
    if (GetKitCloth() != nullptr && Kit()->GetClothParameter(GetKitCloth(), kPhysicsClothDensity) != m_Density)
        CreateCloth();
}

void InteractiveCloth::SetPressure(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kAtLeastZero);
    StoreSetting(m_Pressure, value);
    if (GetKitCloth() == nullptr)
        return;
    // A torn cloth still stores the new pressure but does not apply it; the stored value takes
    // effect when the cloth is next created.
    const bool on = value > 0.0f && !m_Torn;
    if (on)
        Kit()->SetClothParameter(GetKitCloth(), kPhysicsClothPressureValue, value);
    SetKitFlag(kPhysicsClothPressure, on);
}

void InteractiveCloth::SetCollisionResponse(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kAtLeastZero);
    StoreSetting(m_CollisionResponse, value);
    if (GetKitCloth() == nullptr)
        return;
    // At 0 the coefficient is left alone and only the two-way flag goes down, which is enough to
    // stop the response.
    if (value > 0.0f)
        Kit()->SetClothParameter(GetKitCloth(), kPhysicsClothCollisionResponseCoefficient, value);
    SetKitFlag(kPhysicsClothCollisionTwoWay, value > 0.0f);
}

void InteractiveCloth::SetTearFactor(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kAtLeastZero);
    StoreSetting(m_TearFactor, value);
    if (GetKitCloth() == nullptr)
        return;
    // The kit's flag tells how the live cloth was built. Going from 0 to 0.5 creates it again,
    // going from 0.5 to 0.8 only passes 1.8, and 0 on an untearable cloth does nothing.
    const bool tearable = (Kit()->GetClothFlags(GetKitCloth()) & kPhysicsClothTearable) != 0;
    // Tearing needs room for the split vertices: switching it makes the cloth again.
    if ((value > 0.0f) != tearable)
        CreateCloth();
    else if (value > 0.0f)
        Kit()->SetClothParameter(GetKitCloth(), kPhysicsClothTearFactor, value + 1.0f);
}

void InteractiveCloth::SetAttachmentTearFactor(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kAtLeastZero);
    StoreSetting(m_AttachmentTearFactor, value);
    if (GetKitCloth() != nullptr && value > 0.0f)
        Kit()->SetClothParameter(GetKitCloth(), kPhysicsClothAttachmentTearFactor, value + 1.0f);
}

void InteractiveCloth::SetAttachmentResponse(float value)
{
    if (RefuseNonFinite(value))
        return;
    value = ClampSetting(value, kZeroToOne);
    StoreSetting(m_AttachmentResponse, value);
    if (GetKitCloth() != nullptr)
        Kit()->SetClothParameter(GetKitCloth(), kPhysicsClothAttachmentResponseCoefficient, value);
}

// ---- forces and attachments ----

void InteractiveCloth::AddForceAtPosition(const Vector3f& force, const Vector3f& position, float radius,
                                          PhysicsForceMode mode)
{
    if (GetKitCloth() == nullptr || Kit() == nullptr)
        return;
    // A sleeping cloth is woken so that the force has an effect. A paused one is not woken, though
    // the force is still handed to the kit.
    if (!IsPaused())
        Kit()->ClothWakeUp(GetKitCloth(), kPhysicsDefaultWakeCounter);
    Kit()->AddForceAtClothPosition(GetKitCloth(), position, force, radius, mode);
}

// The pin is made on the live cloth only and is not added to m_AttachedColliders, so a later
// CreateCloth does not bring it back.
void InteractiveCloth::AttachToCollider(Collider* collider, bool tearable, bool twoWayInteraction)
{
    if (collider == nullptr || GetKitCloth() == nullptr || Kit() == nullptr)
        return;
    PhysicsShape* shape = collider->GetShape();
    // Making the shape may run other code: the cloth is checked again.
    if (shape == nullptr || GetKitCloth() == nullptr)
        return;
    Kit()->AttachClothToShape(GetKitCloth(), shape, AttachmentFlags(tearable, twoWayInteraction));
    m_WakeRequest = true;
}

void InteractiveCloth::DetachFromCollider(Collider* collider)
{
    if (collider == nullptr || GetKitCloth() == nullptr || Kit() == nullptr)
        return;
    Morvo::GameObject* gameObject = collider->GetGameObject();
    if (gameObject == nullptr || !gameObject->IsActive())
        return;
    // Looks for an existing shape only: a collider without one cannot hold a pin, and making a
    // shape just to detach from it would be wasted work.
    PhysicsShape* shape = collider->GetShapeIfExists();
    if (shape == nullptr)
        return;
    Kit()->DetachClothFromShape(GetKitCloth(), shape);
    m_WakeRequest = true;
}

// ---- transfer ----

template <typename TransferFunction>
void InteractiveCloth::Transfer(TransferFunction& transfer)
{
    // One body serves both reading and writing, and streamed data is laid out in this order, so
    // moving a field changes the format.
    TransferClothSettings(transfer);
    transfer.Transfer(m_Mesh, "m_Mesh");
    transfer.Transfer(m_Friction, "m_Friction");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_Pressure, "m_Pressure");
    transfer.Transfer(m_CollisionResponse, "m_CollisionResponse");
    transfer.Transfer(m_AttachmentTearFactor, "m_AttachmentTearFactor");
    transfer.Transfer(m_AttachmentResponse, "m_AttachmentResponse");
    transfer.Transfer(m_TearFactor, "m_TearFactor");
    transfer.Transfer(m_AttachedColliders, "m_AttachedColliders");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(InteractiveCloth)

Object* ProduceInteractiveCloth(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(InteractiveCloth, label)(label, mode);
}
