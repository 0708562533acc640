#pragma once

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Physics2D/Solver/Core/SolverMath.h"

class p2Body;
class p2Joint;
struct p2JointDef;
class Rigidbody2D;

// The base of the 2D joints (class 230, abstract): ties the body of the Rigidbody2D on its own game
// object (body A) to the connected rigid body's body or, without one, to the ground body. It owns
// one solver joint (whose user data is the component) and rebuilds it whenever a setting, the
// connection or a body's pose or scale changes.
class Joint2D : public Behaviour
{
public:
    Joint2D(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~Joint2D() override;

    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void Deactivate(int deactivateMode) override;
    void EnterActiveState() override { RecreateJoint(); }
    void LeaveActiveState() override { DestroyJoint(false); }
    int GetClassIDVirtual() const override { return ClassID::Joint2D; }
    static constexpr int kClassID = ClassID::Joint2D;

    // Fills the kind's definition and creates the joint (through FinishCreateJoint).
    virtual void CreateJoint() = 0;
    void RecreateJoint();
    // The hinge keeps its reference angle across a re-creation when asked.
    virtual void DestroyJoint(bool keepReferenceAngle);

    p2Joint* GetJoint() const { return m_Joint; }
    PPtr<Rigidbody2D> GetConnectedBody() const { return m_ConnectedRigidBody; }
    void SetConnectedBody(PPtr<Rigidbody2D> body);
    bool GetCollideConnected() const { return m_CollideConnected; }
    // Re-creates the joint even when the value is unchanged.
    void SetCollideConnected(bool collide);

    // The joint's reaction over a time step; zero without a joint or with a step below 0.0001.
    Vector2f GetReactionForce(float timeStep) const;
    float GetReactionTorque(float timeStep) const;

protected:
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The body of the own object's Rigidbody2D, created on demand; null without one.
    p2Body* GetOwnBody();
    // The connected rigid body's body (created on demand), else the ground body.
    p2Body* GetConnectedBodyOrGround();
    // True when a joint may be made: the object is active and a connected rigid body, if any, is
    // on an active object.
    bool CanCreate() const;
    Rigidbody2D* ResolveConnected() const;
    void FinishCreateJoint(p2JointDef& definition);
    bool IsActiveObject() const;

    p2Joint* m_Joint = nullptr;
    bool m_MissingBodyReported = false;
    bool m_CollideConnected = false;
    PPtr<Rigidbody2D> m_ConnectedRigidBody;
};

// The two anchors every concrete 2D joint uses (class 229, abstract): m_Anchor in the own object's
// space, m_ConnectedAnchor in the connected object's space (world space on the ground body).
class AnchoredJoint2D : public Joint2D
{
public:
    AnchoredJoint2D(MemoryLabel label, ObjectCreationMode mode) : Joint2D(label, mode) {}

    void CheckConsistency() override;
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::AnchoredJoint2D; }
    static constexpr int kClassID = ClassID::AnchoredJoint2D;

    const Vector2f& GetAnchor() const { return m_Anchor; }
    // Both re-create a live joint; a value that is not finite is refused with an error.
    virtual void SetAnchor(const Vector2f& anchor);
    const Vector2f& GetConnectedAnchor() const { return m_ConnectedAnchor; }
    virtual void SetConnectedAnchor(const Vector2f& anchor);

protected:
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);

    // The common preparation of every kind: false when no joint may be made; else the anchors
    // scaled per axis by each side's world scale (never rotated: the bodies carry the rotation).
    // A scaled anchor farther than a million units from its body's origin makes no joint.
    bool PrepareAnchors(p2Vec2& localAnchorA, p2Vec2& localAnchorB);

    Vector2f m_Anchor{0.0f, 0.0f};
    Vector2f m_ConnectedAnchor{0.0f, 0.0f};
};

// Transfer instantiations for the six transfer kinds, used by the concrete joints.
#define MORVO_JOINT2D_TRANSFERS(Class)                                                                      \
    template void Class::Transfer(SafeBinaryRead&);                                                         \
    template void Class::Transfer(StreamedBinaryRead<true>&);                                               \
    template void Class::Transfer(StreamedBinaryRead<false>&);                                              \
    template void Class::Transfer(StreamedBinaryWrite<false>&);                                             \
    template void Class::Transfer(ProxyTransfer&);                                                          \
    template void Class::Transfer(RemapPPtrTransfer&);
