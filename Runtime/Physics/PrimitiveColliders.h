/*
 * Four concrete colliders share one pattern: each keeps only its own size fields and a centre, and
 * overrides the Collider hooks that build the shape, react to a scale change and report the world
 * pose. The scaled dimensions are not stored here, so the fields stay valid whatever the
 * Transform's scale does. The capsule and the ray also override how the pose is fetched, since
 * their kit capsule runs along Y and needs an axis rotation first. The ray alone replaces the
 * transform message handling as well.
 */
#pragma once

#include "Runtime/Physics/Collider.h"

// The four primitive collider kinds. Sizes are stored unscaled; the kit shape takes them through
// the game object's lossy scale (PrimitiveShapes).

class BoxCollider : public Collider
{
public:
    BoxCollider(MemoryLabel label, ObjectCreationMode mode);
    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void ResetFromContext() override;
    int GetClassIDVirtual() const override { return ClassID::BoxCollider; }
    static constexpr int kClassID = ClassID::BoxCollider;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    void GetWorldPose(Vector3f& position, Quaternionf& rotation) override;
    PhysicsCCDSkeleton* CreateCCDSkeleton(float scale) override;

    const Vector3f& GetSize() const { return m_Size; }
    void SetSize(const Vector3f& size);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);

private:
    // Full edge lengths, not half extents; the halving happens in BoxHalfExtents, after scaling.
    Vector3f m_Size;
    Vector3f m_Center;
};

class SphereCollider : public Collider
{
public:
    SphereCollider(MemoryLabel label, ObjectCreationMode mode);
    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void ResetFromContext() override;
    int GetClassIDVirtual() const override { return ClassID::SphereCollider; }
    static constexpr int kClassID = ClassID::SphereCollider;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    void GetWorldPose(Vector3f& position, Quaternionf& rotation) override;
    void GetBounds(Vector3f& center, Vector3f& extents) override;
    PhysicsCCDSkeleton* CreateCCDSkeleton(float scale) override;

    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);

private:
    // Scaled by the largest absolute scale component, so under a non-uniform scale the shape stays
    // round and takes the widest axis.
    float m_Radius;
    Vector3f m_Center;
};

class CapsuleCollider : public Collider
{
public:
    CapsuleCollider(MemoryLabel label, ObjectCreationMode mode);
    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void ResetFromContext() override;
    int GetClassIDVirtual() const override { return ClassID::CapsuleCollider; }
    static constexpr int kClassID = ClassID::CapsuleCollider;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    void GetWorldPose(Vector3f& position, Quaternionf& rotation) override;
    void FetchPoseFromTransform() override;
    void GetBounds(Vector3f& center, Vector3f& extents) override;
    PhysicsCCDSkeleton* CreateCCDSkeleton(float scale) override;

    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    float GetHeight() const { return m_Height; }
    void SetHeight(float height);
    int GetDirection() const { return m_Direction; }
    void SetDirection(int direction);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);

private:
    void ApplyKitSize();

    // Scaled by the larger of |sx| and |sz|, even when m_Direction lays the capsule along X or Z.
    float m_Radius;
    // Whole length from tip to tip, caps included. Radius 0.5 and height 2 at unit scale leave 2 -
    // 2 x 0.5 = 1 between the cap centres; a height of twice the radius or less leaves only the
    // minimum size.
    float m_Height;
    // 0 is X and 2 is Z; CapsuleAxisRotation treats any other value as Y, so an out-of-range
    // number still gives a valid rotation.
    int m_Direction;
    Vector3f m_Center;
};

class RaycastCollider : public Collider
{
public:
    RaycastCollider(MemoryLabel label, ObjectCreationMode mode);
    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void ResetFromContext() override;
    int GetClassIDVirtual() const override { return ClassID::RaycastCollider; }
    static constexpr int kClassID = ClassID::RaycastCollider;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Its own OnTransformChanged handler (without the parent check and the mass update).
    static void InitializeClass();

    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override;
    // Overridden together with the class's own message registration above, because the ray handles
    // transform changes differently from the other colliders.
    void TransformChanged(int mask) override;
    void GetWorldPose(Vector3f& position, Quaternionf& rotation) override;
    void FetchPoseFromTransform() override;

    float GetLength() const { return m_Length; }
    void SetLength(float length);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);

private:
    Vector3f m_Center;
    // Scaled by |sy| alone and floored at the minimum size, so a zero length still gives a
    // positive height.
    float m_Length;
};

Object* ProduceBoxCollider(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceSphereCollider(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceCapsuleCollider(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceRaycastCollider(MemoryLabel label, ObjectCreationMode mode);
