#pragma once

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <cstdint>

class Rigidbody;
class Transform;

// Degrees (the components) to radians (the kit) and back.
float JointDegreesToRadians(float degrees);
float JointRadiansToDegrees(float radians);

// A limit softened by bounce, spring and damper; the limit in degrees (angular) or distance units.
struct SoftJointLimit
{
    float limit = 0.0f;
    float bounciness = 0.0f;
    float spring = 0.0f;
    float damper = 0.0f;

    static const char* GetTypeString() { return "SoftJointLimit"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Mode bit 0 drives towards a target position, bit 1 towards a target velocity.
struct JointDrive
{
    int mode = 0;
    float positionSpring = 0.0f;
    float positionDamper = 0.0f;
    float maximumForce = 3.4028235e38f;

    static const char* GetTypeString() { return "JointDrive"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The common part of the 3D joints (class 57, abstract): a joint on a game object with a Rigidbody
// ties that body to another body (m_ConnectedBody) or to the world. It owns the kit joint, turns
// its local-space settings into the two frames of a kit descriptor and holds the break limits.
// Every kind supplies its kit joint kind, its own descriptor fields and its setters.
class Joint : public Component
{
public:
    enum FrameParts
    {
        kAxes = 1,
        kAnchors = 2,
        kAxesAndAnchors = 3,
    };

    Joint(MemoryLabel label, ObjectCreationMode mode);
    ~Joint() override;

    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Deactivate(int deactivateMode) override;
    int GetClassIDVirtual() const override { return ClassID::Joint; }
    static constexpr int kClassID = ClassID::Joint;

    // Class start-up and clean-up: the kit's break report reaches joints through these.
    static void InitializeClass();
    static void CleanupClass();

    PPtr<Rigidbody> GetConnectedBody() const { return m_ConnectedBody; }
    void SetConnectedBody(PPtr<Rigidbody> body);
    const Vector3f& GetAxis() const { return m_Axis; }
    virtual void SetAxis(const Vector3f& axis);
    const Vector3f& GetAnchor() const { return m_Anchor; }
    virtual void SetAnchor(const Vector3f& anchor);
    const Vector3f& GetConnectedAnchor() const { return m_ConnectedAnchor; }
    virtual void SetConnectedAnchor(const Vector3f& anchor);
    bool GetAutoConfigureConnectedAnchor() const { return m_AutoConfigureConnectedAnchor; }
    virtual void SetAutoConfigureConnectedAnchor(bool value);
    float GetBreakForce() const { return m_BreakForce; }
    void SetBreakForce(float force);
    float GetBreakTorque() const { return m_BreakTorque; }
    void SetBreakTorque(float torque);
    bool GetEnableCollision() const { return m_EnableCollision; }
    // Stores the flag and, with a kit joint, writes it into the live joint.
    virtual void SetEnableCollision(bool enable);

    // The world anchor, axis and normal of the joint's own side.
    virtual void CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal);
    // Creates the kit joint, or reloads the live one, from the component's settings.
    virtual void CreateJoint() = 0;
    // Writes fresh frames (kAxes, kAnchors) into a live kit joint on an active game object.
    virtual void ReapplyFrames(int which);

    PhysicsJoint* GetKitJoint() const { return m_KitJoint; }
    // The kit released the joint (it broke): the handle is dropped without a release.
    void ForgetKitJoint() { m_KitJoint = nullptr; }

protected:
    // The descriptor every kind starts from: its kit kind with the kit's defaults.
    virtual PhysicsJointDesc DefaultDesc() const = 0;
    // The kind's corrections of a descriptor read back from the kit before frames are written.
    virtual void FixUpReadBackDesc(PhysicsJointDesc&) {}

    // The common fill: break limits, user data, collision flag, the two actors (a changed pair
    // releases the kit joint) and, for a new joint, the frames. False when the game object has no
    // Rigidbody (logged, naming the object); nothing may be created then.
    bool FinalizeDesc(PhysicsJointDesc& desc, bool swapBodies);
    void FillLocalFrames(PhysicsJointDesc& desc, int which);
    Vector3f CalculateWorldConnectedAnchor(bool autoConfigure);

    // The creation skeleton: a default descriptor, or the live joint's when it simulates.
    PhysicsJointDesc StartDesc();
    // Finalizes and loads into the live joint or creates a new one.
    void FinishCreate(PhysicsJointDesc& desc, bool swapBodies);
    // Read the live joint's descriptor, change it, write it back; false without a kit joint.
    PhysicsJointDesc SaveDesc() const;
    void LoadDesc(const PhysicsJointDesc& desc);
    bool IsKitJointSimulating() const;
    void ReleaseKitJoint();
    bool IsActiveInHierarchy() const;

    // Script values that would carry NaN or infinity into the world are refused with an error.
    bool RefuseNonFinite(const Vector3f& value, const char* what) const;
    bool RefuseNonFinite(float value, const char* what) const;

    template <typename TransferFunction>
    void TransferHead(TransferFunction& transfer, bool withAxis);
    template <typename TransferFunction>
    void TransferTail(TransferFunction& transfer);
    // Reference remapping visits the connected body only; true when the transfer was one.
    template <typename TransferFunction>
    bool TransferRemap(TransferFunction& transfer);

    PhysicsJoint* m_KitJoint = nullptr;
    bool m_AutoConfigureConnectedAnchor = true;
    Vector3f m_Anchor{0.0f, 0.0f, 0.0f};
    Vector3f m_ConnectedAnchor{0.0f, 0.0f, 0.0f};
    Vector3f m_Axis{1.0f, 0.0f, 0.0f};
    bool m_FramesSetUp = false;
    // Whether the last FinalizeDesc wrote fresh frames (rather than keeping read-back ones).
    bool m_FramesJustFilled = false;
    float m_BreakForce;
    float m_BreakTorque;
    bool m_EnableCollision = false;
    PPtr<Rigidbody> m_ConnectedBody;

    Rigidbody* OwnBody() const;
    Transform* OwnTransform() const;
    // The connected body's Transform whenever the reference resolves (active or not).
    Transform* ConnectedTransform() const;
};

// Turns a point from world space into a Transform's space ignoring its scale.
Vector3f InverseTransformPointUnscaled(Transform& transform, const Vector3f& point);
