/*
 * Turns the box, sphere, capsule and ray settings of a game object into kit shapes and keeps those
 * shapes in step with the settings and the Transform. Create builds a description from the fields
 * and the Transform's scale and hands it to FinalizeCreate. After that, setters store the field
 * first and touch the kit only while m_Shape exists, so the fields stay the source from which a
 * shape can be rebuilt. Size changes go straight to the kit, while changes of centre or direction
 * go through TransformChanged, because they alter only what GetWorldPose returns. Transfer writes
 * the fields directly, so AwakeAfterLoad pushes them into an existing shape before the base class
 * runs.
 */
#include "Runtime/Physics/PrimitiveColliders.h"

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PrimitiveShapes.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <type_traits>

namespace
{
// A moved centre is announced as if the Transform had moved, since the centre is part of the world
// pose and not of the kit's shape dimensions.
constexpr int kCenterChanged = kPositionChanged | kRotationChanged | kTransformChangeForce;

// The game object's bounds in its own space, for fitting a new collider to what it shows.
bool LocalBounds(Collider& collider, AABB& bounds)
{
    GameObject* gameObject = collider.GetGameObject();
    return gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds);
}

// Gives null while no kit exists. Callers pass a temporary mesh that lives until their statement
// ends, so its description holds good for the kit call but must not be kept here.
PhysicsCCDSkeleton* MakeSkeleton(const PrimitiveShapes::SkeletonMesh& mesh)
{
    PhysicsKit* kit = Kit();
    return kit != nullptr ? kit->CreateCCDSkeleton(mesh.Desc()) : nullptr;
}

// Position of a centred shape: the Transform's point of the centre, its world rotation.
void CenteredPose(Collider& collider, const Vector3f& center, Vector3f& position, Quaternionf& rotation)
{
    // Without a Transform the local centre is taken as the world position, unrotated, so both
    // outputs are set on either path.
    Transform* transform = collider.GetTransform();
    if (transform == nullptr)
    {
        position = center;
        rotation = Quaternionf::Identity();
        return;
    }
    position = transform->TransformPoint(center);
    rotation = transform->GetRotation();
}

// Sets only the kind and leaves the other fields at the description's own defaults; each Create
// adds the dimensions its shape needs.
PhysicsShapeDesc DefaultShapeDesc(int kind)
{
    PhysicsShapeDesc desc;
    desc.kind = kind;
    return desc;
}
} // namespace

// ---- box ----

BoxCollider::BoxCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Size(0.0f, 0.0f, 0.0f), m_Center(0.0f, 0.0f, 0.0f)
{
}

// Writes the fields without the setters, so a shape that already exists is not resized or moved
// here. The constructor leaves the size at zero; the unit size comes from here.
void BoxCollider::Reset()
{
    Collider::Reset();
    m_Size = Vector3f(1.0f, 1.0f, 1.0f);
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
}

// Uses the setters so that an existing shape follows the new fit at once. Bounds hold half sizes,
// hence the doubling: an extent of (0.5, 1, 0.5) becomes a size of (1, 2, 1).
void BoxCollider::ResetFromContext()
{
    AABB bounds;
    if (LocalBounds(*this, bounds))
    {
        SetSize(bounds.m_Extent * 2.0f);
        SetCenter(bounds.m_Center);
    }
    else
    {
        SetSize(Vector3f(1.0f, 1.0f, 1.0f));
        SetCenter(Vector3f(0.0f, 0.0f, 0.0f));
    }
}

void BoxCollider::AwakeAfterLoad(int awakeMode)
{
    // Passing the fields to their own setters changes no value; it carries what loading wrote into
    // them over to the kit shape. Without a shape there is nothing to bring up to date.
    if (m_Shape != nullptr)
    {
        SetSize(m_Size);
        SetCenter(m_Center);
    }
    Collider::AwakeAfterLoad(awakeMode);
}

void BoxCollider::Create(Rigidbody* ignore)
{
    // The old shape goes first, so Create can be called again on a collider that already has one.
    // The dimensions must be in the description before FinalizeCreate receives it.
    Cleanup();
    PhysicsShapeDesc desc = DefaultShapeDesc(kPhysicsShapeBox);
    desc.boxDimensions = PrimitiveShapes::BoxHalfExtents(m_Size, GetLossyScale());
    FinalizeCreate(desc, true, ignore);
}

// m_Size stays in local units and only the kit's half extents are derived again, so repeated scale
// changes do not add up. The mass is not updated here, unlike in SetSize.
void BoxCollider::ScaleChanged()
{
    if (m_Shape != nullptr && Kit() != nullptr)
        Kit()->SetBoxDimensions(m_Shape, PrimitiveShapes::BoxHalfExtents(m_Size, GetLossyScale()));
    UpdateCCDSkeleton();
}

void BoxCollider::GetWorldPose(Vector3f& position, Quaternionf& rotation)
{
    CenteredPose(*this, m_Center, position, rotation);
}

// Built from the same scaled half extents as the shape; the scale parameter is a further factor
// for the skeleton alone and has nothing to do with the Transform.
PhysicsCCDSkeleton* BoxCollider::CreateCCDSkeleton(float scale)
{
    return MakeSkeleton(PrimitiveShapes::BoxSkeleton(PrimitiveShapes::BoxHalfExtents(m_Size, GetLossyScale()), scale));
}

void BoxCollider::SetSize(const Vector3f& size)
{
    m_Size = size;
    // With no shape or no kit the stored size is enough, because Create reads it later. Otherwise
    // the shape is resized before the mass and the skeleton are brought up to date.
    if (m_Shape == nullptr || Kit() == nullptr)
        return;
    Kit()->SetBoxDimensions(m_Shape, PrimitiveShapes::BoxHalfExtents(m_Size, GetLossyScale()));
    UpdateRigidbodyMass();
    UpdateCCDSkeleton();
}

// Dimensions and skeleton are left alone, since the skeleton is built from size and scale without
// the centre.
void BoxCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged(kCenterChanged);
}

template <typename TransferFunction>
void BoxCollider::Transfer(TransferFunction& transfer)
{
    Collider::Transfer(transfer);
    transfer.DeclareVersion(2);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Before version 2 the box stored half its size.
        if (transfer.StoredVersionIsAtMost(1))
        {
            // Starts from half the current size, so a read that leaves the value untouched gives
            // the same size back after doubling. A stored (0.5, 1, 0.5) loads as (1, 2, 1).
            Vector3f extents = m_Size * 0.5f;
            transfer.Transfer(extents, "m_Extents");
            m_Size = extents * 2.0f;
        }
        else
            transfer.Transfer(m_Size, "m_Size");
    }
    else
        transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_Center, "m_Center");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(BoxCollider)

// ---- sphere ----

SphereCollider::SphereCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Radius(0.5f), m_Center(0.0f, 0.0f, 0.0f)
{
}

void SphereCollider::Reset()
{
    Collider::Reset();
    m_Radius = 0.5f;
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
}

void SphereCollider::ResetFromContext()
{
    AABB bounds;
    if (LocalBounds(*this, bounds))
    {
        // The largest half extent makes the sphere reach the farthest face of the bounds, not
        // their corners: (1, 2, 0.5) gives a radius of 2, while (1, 1, 1) gives 1 although the
        // corners lie about 1.73 away.
        SetRadius(std::max({bounds.m_Extent.x, bounds.m_Extent.y, bounds.m_Extent.z}));
        SetCenter(bounds.m_Center);
    }
    else
    {
        SetRadius(0.5f);
        SetCenter(Vector3f(0.0f, 0.0f, 0.0f));
    }
}

void SphereCollider::AwakeAfterLoad(int awakeMode)
{
    // Loading changed only the fields, so a live sphere still has its old radius and place until
    // these two calls.
    if (m_Shape != nullptr)
    {
        SetRadius(m_Radius);
        SetCenter(m_Center);
    }
    Collider::AwakeAfterLoad(awakeMode);
}

void SphereCollider::Create(Rigidbody* ignore)
{
    Cleanup();
    PhysicsShapeDesc desc = DefaultShapeDesc(kPhysicsShapeSphere);
    desc.radius = PrimitiveShapes::SphereRadius(m_Radius, GetLossyScale());
    FinalizeCreate(desc, true, ignore);
}

// Starts again from the unscaled m_Radius each time, so the kit's radius does not drift over a
// series of scale changes.
void SphereCollider::ScaleChanged()
{
    if (m_Shape != nullptr && Kit() != nullptr)
        Kit()->SetSphereRadius(m_Shape, PrimitiveShapes::SphereRadius(m_Radius, GetLossyScale()));
    UpdateCCDSkeleton();
}

void SphereCollider::GetWorldPose(Vector3f& position, Quaternionf& rotation)
{
    CenteredPose(*this, m_Center, position, rotation);
}

// A sphere looks the same from every side, so the rotation is fetched only because GetWorldPose
// returns it and is then dropped. The result comes from the fields and the Transform, not from the
// kit; without a shape the base class answers.
void SphereCollider::GetBounds(Vector3f& center, Vector3f& extents)
{
    if (m_Shape == nullptr)
    {
        Collider::GetBounds(center, extents);
        return;
    }
    Quaternionf rotation;
    GetWorldPose(center, rotation);
    const float radius = PrimitiveShapes::SphereRadius(m_Radius, GetLossyScale());
    extents = Vector3f(radius, radius, radius);
}

PhysicsCCDSkeleton* SphereCollider::CreateCCDSkeleton(float scale)
{
    return MakeSkeleton(PrimitiveShapes::SphereSkeleton(PrimitiveShapes::SphereRadius(m_Radius, GetLossyScale()), scale));
}

void SphereCollider::SetRadius(float radius)
{
    m_Radius = radius;
    if (m_Shape == nullptr || Kit() == nullptr)
        return;
    // The shape gets its radius before the mass and the skeleton are updated, the same order as
    // for the box.
    Kit()->SetSphereRadius(m_Shape, PrimitiveShapes::SphereRadius(m_Radius, GetLossyScale()));
    UpdateRigidbodyMass();
    UpdateCCDSkeleton();
}

void SphereCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged(kCenterChanged);
}

template <typename TransferFunction>
void SphereCollider::Transfer(TransferFunction& transfer)
{
    Collider::Transfer(transfer);
    transfer.DeclareVersion(2);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Center, "m_Center");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SphereCollider)

// ---- capsule ----

CapsuleCollider::CapsuleCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Radius(0.5f), m_Height(1.0f), m_Direction(1), m_Center(0.0f, 0.0f, 0.0f)
{
}

void CapsuleCollider::Reset()
{
    Collider::Reset();
    m_Radius = 0.5f;
    m_Height = 1.0f;
    m_Direction = 1;
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
}

// Fits the capsule along local y: the radius is the wider of the x and z half extents and the
// height is the full y size. Extents of (0.5, 1, 0.3) give radius 0.5 and height 2. m_Direction is
// left as it is.
void CapsuleCollider::ResetFromContext()
{
    AABB bounds;
    if (LocalBounds(*this, bounds))
    {
        SetRadius(std::max(bounds.m_Extent.x, bounds.m_Extent.z));
        SetHeight(bounds.m_Extent.y * 2.0f);
        SetCenter(bounds.m_Center);
    }
    else
    {
        SetRadius(0.5f);
        SetHeight(1.0f);
        SetCenter(Vector3f(0.0f, 0.0f, 0.0f));
    }
}

void CapsuleCollider::AwakeAfterLoad(int awakeMode)
{
    if (m_Shape != nullptr)
    {
        SetRadius(m_Radius);
        SetHeight(m_Height);
        SetCenter(m_Center);
        // A loaded direction has no effect on radius or height and shows only in the pose, so this
        // does for it what SetDirection would.
        TransformChanged(kTransformChangeForce);
    }
    Collider::AwakeAfterLoad(awakeMode);
}

void CapsuleCollider::Create(Rigidbody* ignore)
{
    Cleanup();
    PhysicsShapeDesc desc = DefaultShapeDesc(kPhysicsShapeCapsule);
    // Radius and height are converted together because CapsuleKitSize needs both fields and the
    // scale for its result. The kit's values can therefore differ from m_Radius and m_Height.
    const PrimitiveShapes::CapsuleSize size = PrimitiveShapes::CapsuleKitSize(m_Radius, m_Height, GetLossyScale());
    desc.radius = size.radius;
    desc.height = size.height;
    FinalizeCreate(desc, true, ignore);
}

// Shared by both size setters and ScaleChanged. Both kit values are set even if one field changed,
// since they come from one joint conversion. It checks shape and kit itself, so callers need not.
void CapsuleCollider::ApplyKitSize()
{
    if (m_Shape == nullptr || Kit() == nullptr)
        return;
    const PrimitiveShapes::CapsuleSize size = PrimitiveShapes::CapsuleKitSize(m_Radius, m_Height, GetLossyScale());
    Kit()->SetCapsuleRadius(m_Shape, size.radius);
    Kit()->SetCapsuleHeight(m_Shape, size.height);
}

void CapsuleCollider::ScaleChanged()
{
    ApplyKitSize();
    UpdateCCDSkeleton();
}

void CapsuleCollider::GetWorldPose(Vector3f& position, Quaternionf& rotation)
{
    Quaternionf world;
    CenteredPose(*this, m_Center, position, world);
    // The axis rotation is the right-hand factor, so it turns the shape from the kit's capsule
    // axis to the chosen one in local space before the world rotation applies.
    QuaternionMultiply(rotation, world, PrimitiveShapes::CapsuleAxisRotation(m_Direction));
}

// Puts the whole actor that holds the shape at the pose from GetWorldPose, so the turn for
// m_Direction is part of the actor's orientation. Anything reading that orientation back gets the
// turned one, not the plain rotation of the Transform.
void CapsuleCollider::FetchPoseFromTransform()
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return;
    PhysicsPose pose;
    GetWorldPose(pose.position, pose.rotation);
    PhysicsActor* actor = kit->GetShapeActor(m_Shape);
    kit->SetGlobalPosition(actor, pose.position);
    kit->SetGlobalOrientation(actor, pose.rotation);
}

void CapsuleCollider::GetBounds(Vector3f& center, Vector3f& extents)
{
    if (m_Shape == nullptr)
    {
        Collider::GetBounds(center, extents);
        return;
    }
    // Unlike the sphere, the capsule's box depends on its rotation, so the full pose goes into the
    // calculation together with the scaled kit size.
    PhysicsPose pose;
    GetWorldPose(pose.position, pose.rotation);
    const PrimitiveShapes::CapsuleSize size = PrimitiveShapes::CapsuleKitSize(m_Radius, m_Height, GetLossyScale());
    PrimitiveShapes::CapsuleBounds(pose, size.radius, size.height, center, extents);
}

PhysicsCCDSkeleton* CapsuleCollider::CreateCCDSkeleton(float scale)
{
    const PrimitiveShapes::CapsuleSize size = PrimitiveShapes::CapsuleKitSize(m_Radius, m_Height, GetLossyScale());
    return MakeSkeleton(PrimitiveShapes::CapsuleSkeleton(size.radius, size.height, scale));
}

void CapsuleCollider::SetRadius(float radius)
{
    m_Radius = radius;
    // The missing kit check is covered by ApplyKitSize. The size must be applied before the mass
    // is updated.
    if (m_Shape == nullptr)
        return;
    ApplyKitSize();
    UpdateRigidbodyMass();
    UpdateCCDSkeleton();
}

void CapsuleCollider::SetHeight(float height)
{
    m_Height = height;
    if (m_Shape == nullptr)
        return;
    ApplyKitSize();
    UpdateRigidbodyMass();
    UpdateCCDSkeleton();
}

// The direction enters only the rotation of GetWorldPose, so no resize is needed; the force flag
// alone is passed because neither position nor rotation of the Transform changed.
void CapsuleCollider::SetDirection(int direction)
{
    m_Direction = direction;
    if (m_Shape != nullptr)
        TransformChanged(kTransformChangeForce);
}

void CapsuleCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged(kCenterChanged);
}

template <typename TransferFunction>
void CapsuleCollider::Transfer(TransferFunction& transfer)
{
    Collider::Transfer(transfer);
    transfer.DeclareVersion(1);
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_Direction, "m_Direction");
    transfer.Transfer(m_Center, "m_Center");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(CapsuleCollider)

// ---- ray ----

namespace
{
void RaycastTransformChanged(Object* receiver, int, MessageData& data)
{
    // The cast relies on InitializeClass registering this callback under the RaycastCollider class
    // ID. The integer in the message is the change mask, which is why the registration names an
    // integer parameter.
    static_cast<RaycastCollider*>(receiver)->TransformChanged(data.GetInt());
}
} // namespace

RaycastCollider::RaycastCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Center(0.0f, 0.0f, 0.0f), m_Length(1.0f)
{
}

void RaycastCollider::InitializeClass()
{
    RegisterMessageCallback(ClassID::RaycastCollider, kOnTransformChanged, &RaycastTransformChanged,
                            kMessageParameterInt);
}

void RaycastCollider::Reset()
{
    Collider::Reset();
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    m_Length = 1.0f;
}

void RaycastCollider::ResetFromContext()
{
    AABB bounds;
    const bool fitted = LocalBounds(*this, bounds);
    // Takes half the height of the bounds, so an object 2 units high gets a length of 1. The field
    // is written directly because ReCreate builds the shape from it; SetCenter follows, as it
    // moves a shape only once one exists.
    m_Length = fitted ? bounds.m_Extent.y : 1.0f;
    ReCreate();
    SetCenter(fitted ? bounds.m_Center : Vector3f(0.0f, 0.0f, 0.0f));
}

void RaycastCollider::AwakeAfterLoad(int awakeMode)
{
    if (m_Shape != nullptr)
    {
        if (Kit() != nullptr)
            Kit()->SetCapsuleHeight(m_Shape, PrimitiveShapes::RayHeight(m_Length, GetLossyScale()));
        // Runs after the height is set and has the pose worked out again, which is needed because
        // the pose depends on the loaded length as well as on the centre.
        SetCenter(m_Center);
    }
    Collider::AwakeAfterLoad(awakeMode);
}

void RaycastCollider::Create(Rigidbody* ignore)
{
    Cleanup();
    PhysicsShapeDesc desc = DefaultShapeDesc(kPhysicsShapeCapsule);
    desc.height = PrimitiveShapes::RayHeight(m_Length, GetLossyScale());
    // The radius depends on the trigger flag alone, not on a field or the scale.
    desc.radius = PrimitiveShapes::RayRadius(GetIsTrigger());
    FinalizeCreate(desc, true, ignore);
}

// Only the height follows the scale, because RayRadius takes no scale.
void RaycastCollider::ScaleChanged()
{
    if (m_Shape != nullptr && Kit() != nullptr)
        Kit()->SetCapsuleHeight(m_Shape, PrimitiveShapes::RayHeight(m_Length, GetLossyScale()));
}

// Passes the mask on to FollowTransform; both the message callback and SetCenter come through
// here.
void RaycastCollider::TransformChanged(int mask)
{
    FollowTransform(mask);
}

void RaycastCollider::GetWorldPose(Vector3f& position, Quaternionf& rotation)
{
    // The capsule's middle lies half a length below the centre, which puts its upper end on it.
    // With the centre at the origin and a length of 2, the local middle is (0, -1, 0) and the ray
    // runs from 0 down to -2 along y.
    Quaternionf world;
    // The half length is taken unscaled in local space: the ray starts at the centre's top.
    CenteredPose(*this, m_Center - Vector3f(0.0f, m_Length * 0.5f, 0.0f), position, world);
    QuaternionMultiply(rotation, world, PrimitiveShapes::RayAxisRotation());
}

// Moves the shape's actor as the capsule does, with the shifted middle and the turn onto the ray's
// axis already in the pose.
void RaycastCollider::FetchPoseFromTransform()
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return;
    PhysicsPose pose;
    GetWorldPose(pose.position, pose.rotation);
    PhysicsActor* actor = kit->GetShapeActor(m_Shape);
    kit->SetGlobalPosition(actor, pose.position);
    kit->SetGlobalOrientation(actor, pose.rotation);
}

void RaycastCollider::SetLength(float length)
{
    m_Length = length;
    if (m_Shape != nullptr && Kit() != nullptr)
        Kit()->SetCapsuleHeight(m_Shape, PrimitiveShapes::RayHeight(m_Length, GetLossyScale()));
}

// Reports position and rotation without the force flag that the other three shapes add.
void RaycastCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged(kPositionChanged | kRotationChanged);
}

template <typename TransferFunction>
void RaycastCollider::Transfer(TransferFunction& transfer)
{
    Collider::Transfer(transfer);
    transfer.DeclareVersion(1);
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Length, "m_Length");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(RaycastCollider)

Object* ProduceBoxCollider(MemoryLabel label, ObjectCreationMode mode)
{
    // The label is used twice, for the allocation and by the constructor. No Reset runs here, so a
    // new box has size zero until Reset, a setter or loading fills it.
    return MORVO_NEW(BoxCollider, label)(label, mode);
}
Object* ProduceSphereCollider(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(SphereCollider, label)(label, mode);
}
Object* ProduceCapsuleCollider(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(CapsuleCollider, label)(label, mode);
}
Object* ProduceRaycastCollider(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(RaycastCollider, label)(label, mode);
}
