#pragma once

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Physics/Kit/PhysicsKit.h"
#include "Runtime/Physics/PhysicMaterial.h"

#include <cstdint>

class Rigidbody;
class Transform;

// The change-mask bit the centre and direction setters add so that the pose is applied (and the
// mass recomputed) even when the Transform itself did not move.
constexpr int kTransformChangeForce = static_cast<int>(0x80000000u);

// What Collider::Raycast fills on a hit.
struct ColliderRaycastHit
{
    Vector3f point{0.0f, 0.0f, 0.0f};
    Vector3f normal{0.0f, 0.0f, 0.0f};
    std::uint32_t faceIndex = 0;
    float distance = 0.0f;
    Vector2f textureCoordinate{0.0f, 0.0f};
    std::int32_t collider = 0; // instance ID
};

// The base of every collision shape component (class 56, abstract). It holds one kit shape: on the
// actor of the nearest active Rigidbody up the hierarchy, or on a static actor of its own.
class Collider : public Component
{
public:
    Collider(MemoryLabel label, ObjectCreationMode mode);
    ~Collider() override;

    void AwakeAfterLoad(int awakeMode) override;
    int GetClassIDVirtual() const override { return ClassID::Collider; }
    void ReceiveMessageInterest(std::uint32_t mask) override;
    void Deactivate(int deactivateMode) override;

    static constexpr int kClassID = ClassID::Collider;
    static const char* GetPPtrTypeString() { return "PPtr<Collider>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Class start-up: the message handlers every collider kind inherits.
    static void InitializeClass();

    bool GetEnabled() const { return m_Enabled; }
    virtual void SetEnabled(bool enabled);
    virtual bool SupportsMaterial() const { return true; }
    bool GetIsTrigger() const { return m_IsTrigger; }
    virtual void SetIsTrigger(bool trigger);
    // World bounds as centre and extents: the kit's bounds of the shape, or the Transform's
    // position with zero extents without one.
    virtual void GetBounds(Vector3f& center, Vector3f& extents);

    // Makes the shape (releasing an existing one first), ignoring the given body when looking for
    // the body to attach to.
    virtual void Create(Rigidbody* ignore) = 0;
    virtual void ScaleChanged() = 0;
    // Releases the shape (a kind whose shape belongs to something else releases that instead).
    virtual void Cleanup();
    // Puts the shape on the body found now; kinds whose geometry is costly to make keep it.
    virtual void ReCreate();
    // Create, only while the game object is active and the collider enabled.
    void CreateIfActive(Rigidbody* ignore);
    virtual void TransformChanged(int mask);
    virtual void FetchPoseFromTransform();
    // The kind's pose (world position and rotation of its shape, before scale is dropped).
    virtual void GetWorldPose(Vector3f& position, Quaternionf& rotation);
    virtual PhysicsCCDSkeleton* CreateCCDSkeleton(float scale);

    PhysicsShape* GetShape();
    PhysicsShape* GetShapeIfExists() const { return m_Shape; }
    Rigidbody* GetRigidbody() const;
    Rigidbody* FindNewAttachedRigidbody(Rigidbody* ignore);
    Transform* GetTransform() const;

    PPtr<PhysicMaterial> GetMaterialReference() const { return m_Material; }
    void SetMaterial(PPtr<PhysicMaterial> material);
    // The collider's own copy of its material, installed on first use.
    PhysicMaterial* GetMaterialInstance();
    PhysicsMaterialIndex GetMaterialIndex() const;

    // The pose of this shape relative to the body's Transform (position and rotation, no scale);
    // false after "Invalid parameter because it was infinity or nan." when it is not finite.
    bool GetRelativeToParentPositionAndRotation(Transform& bodyTransform, PhysicsPose& pose);
    void ClosestPointOnBounds(const Vector3f& position, Vector3f& point, float& distanceSquared);
    // Tests the ray against this collider's shape only; an infinite distance is FLT_MAX.
    bool Raycast(const PhysicsRay& ray, float maxDistance, ColliderRaycastHit& hit);

    void UpdateRigidbodyMass();
    void UpdateCCDSkeleton();

protected:
    // Applies trigger, material, layer and user data, then puts the shape on the body or on a
    // static actor of its own.
    void FinalizeCreate(PhysicsShapeDesc& desc, bool applyMaterial, Rigidbody* ignore);
    Vector3f GetLossyScale() const;
    // Script values that are not finite are refused with an error naming the value; true when refused.
    bool RefuseNonFinite(float value, const char* what) const;
    bool RefuseNonFinite(const Vector3f& value, const char* what) const;
    void ReportNonFinite(const char* what) const;
    // Poses the shape from the Transform (relative to its body, else in the world) and takes a scale
    // change, without the parent check and the mass update of TransformChanged.
    void FollowTransform(int mask);
    // For kinds that store the enabled flag in a layout of their own.
    bool& EnabledField() { return m_Enabled; }

    PhysicsShape* m_Shape = nullptr;

private:
    PPtr<PhysicMaterial> m_Material;
    bool m_IsTrigger = false;
    bool m_Enabled = true;
};
