/*
 * Keeps one solver joint in step with a component's state by dropping it and building it anew.
 * RecreateJoint is the hub: it destroys the old joint, then calls the concrete kind's CreateJoint
 * if the object is active and the component enabled. CreateJoint gets scaled anchors from
 * PrepareAnchors, fills its definition and ends in FinishCreateJoint, which finds the two bodies
 * and stores the result in m_Joint. That pointer is null while no joint exists, so the code here
 * tests it before use.
 */
#include "Runtime/Physics2D/Joint2D.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/Joint/Joint.h"
#include "Runtime/Physics2D/Solver/World/World.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>
#include <string>

// The derived parts are already gone when this runs, so the call names the base version outright
// and no override takes part.
Joint2D::~Joint2D()
{
    Joint2D::DestroyJoint(false);
}

void Joint2D::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    // A component added at run time is already active when its Reset drops the joint it made.
    if (awakeMode == 0 || (m_Joint == nullptr && IsInActiveState()))
        RecreateJoint();
}

// Makes no new joint itself; for an active component the null m_Joint lets a later AwakeAfterLoad
// rebuild it.
void Joint2D::Reset()
{
    Behaviour::Reset();
    DestroyJoint(false);
    m_ConnectedRigidBody = PPtr<Rigidbody2D>();
    m_CollideConnected = false;
}

void Joint2D::Deactivate(int deactivateMode)
{
    DestroyJoint(false);
    Behaviour::Deactivate(deactivateMode);
}

bool Joint2D::IsActiveObject() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}

void Joint2D::RecreateJoint()
{
    // Passing true lets the kinds with a reference angle carry it over, so that changing a setting
    // does not move the zero of their limits.
    DestroyJoint(true);
    if (IsActiveObject() && GetEnabled())
        CreateJoint();
}

void Joint2D::DestroyJoint(bool)
{
    if (m_Joint == nullptr)
        return;
    // Without a world there is nothing to hand the joint back to, and only the pointer is cleared.
    if (p2World* world = Physics2DManager::GetWorld())
        world->DestroyJoint(m_Joint);
    m_Joint = nullptr;
}

void Joint2D::SetConnectedBody(PPtr<Rigidbody2D> body)
{
    m_ConnectedRigidBody = body;
    // Runs even without a live joint, since the new connection may allow one that the old
    // connection ruled out.
    RecreateJoint();
}

void Joint2D::SetCollideConnected(bool collide)
{
    m_CollideConnected = collide;
    RecreateJoint();
}

Vector2f Joint2D::GetReactionForce(float timeStep) const
{
    // The negated comparison also turns NaN away. A step of 0.02 passes an inverse step of 50 to
    // the solver.
    if (m_Joint == nullptr || !(timeStep >= 0.0001f))
        return Vector2f(0.0f, 0.0f);
    const p2Vec2 force = m_Joint->GetReactionForce(1.0f / timeStep);
    return Vector2f(force.x, force.y);
}

float Joint2D::GetReactionTorque(float timeStep) const
{
    if (m_Joint == nullptr || !(timeStep >= 0.0001f))
        return 0.0f;
    return m_Joint->GetReactionTorque(1.0f / timeStep);
}

Rigidbody2D* Joint2D::ResolveConnected() const
{
    if (m_ConnectedRigidBody.IsNull())
        return nullptr;
    return static_cast<Rigidbody2D*>(InstanceIDToObjectOfClass(m_ConnectedRigidBody.GetInstanceID(), ClassID::Rigidbody2D));
}

bool Joint2D::CanCreate() const
{
    if (!IsActiveObject())
        return false;
    // A reference that resolves to no object counts as no connection, so the joint may still go to
    // the ground body.
    Rigidbody2D* connected = ResolveConnected();
    if (connected == nullptr)
        return true;
    Morvo::GameObject* connectedObject = connected->GetGameObject();
    return connectedObject != nullptr && connectedObject->IsActive();
}

p2Body* Joint2D::GetOwnBody()
{
    Morvo::GameObject* gameObject = GetGameObject();
    auto* rigidbody = gameObject != nullptr
                          ? static_cast<Rigidbody2D*>(gameObject->FindComponentByClassID(ClassID::Rigidbody2D))
                          : nullptr;
    if (rigidbody == nullptr)
        return nullptr;
    // Creating a hinge or slider can come through here twice, once to measure the angle and once
    // in FinishCreateJoint, so CreateBody has to accept a body that already exists.
    rigidbody->CreateBody();
    return rigidbody->GetBody();
}

p2Body* Joint2D::GetConnectedBodyOrGround()
{
    Rigidbody2D* connected = ResolveConnected();
    if (connected == nullptr)
        return Physics2DManager::GetGroundBody();
    connected->CreateBody();
    return connected->GetBody();
}

// Overwrites m_Joint without releasing it, so the old joint must be gone by now; RecreateJoint
// sees to that.
void Joint2D::FinishCreateJoint(p2JointDef& definition)
{
    p2World* world = Physics2DManager::GetWorld();
    if (!IsActiveObject() || world == nullptr)
        return;
    const std::string name = GetGameObject()->GetName();
    p2Body* bodyA = GetOwnBody();
    // Finding a body clears the flag, so losing the body again later is reported once more.
    m_MissingBodyReported = m_MissingBodyReported && bodyA == nullptr;
    if (bodyA == nullptr)
    {
        // Loaded data can carry a joint without the rigid body that component rules demand; said
        // once, not at every re-creation.
        if (m_MissingBodyReported)
            return;
        m_MissingBodyReported = true;
        ReportLogEntry(("Cannot create 2D joint on '" + name + "' as it has no Rigidbody2D.\n").c_str(), 0, __FILE__,
                       __LINE__, kLogModeWarning, GetInstanceID());
        return;
    }
    p2Body* bodyB = GetConnectedBodyOrGround();
    if (bodyB == nullptr)
        return;
    if (bodyA == bodyB)
    {
        ReportLogEntry(("Cannot create 2D joint on '" + name + "' as it connects to itself.\n").c_str(), 0, __FILE__,
                       __LINE__, kLogModeWarning, GetInstanceID());
        return;
    }
    definition.bodyA = bodyA;
    definition.bodyB = bodyB;
    definition.collideConnected = m_CollideConnected;
    definition.userData = this;
    m_Joint = world->CreateJoint(&definition);
}

template <typename TransferFunction>
void Joint2D::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_CollideConnected, "m_CollideConnected");
    // The padding after the bool is part of the stored layout; without it the reference that
    // follows would be read from the wrong place.
    transfer.Align();
    transfer.Transfer(m_ConnectedRigidBody, "m_ConnectedRigidBody");
}

void AnchoredJoint2D::CheckConsistency()
{
    Joint2D::CheckConsistency();
    // One bad component resets the whole anchor: (3, NaN) becomes (0, 0).
    if (!std::isfinite(m_Anchor.x) || !std::isfinite(m_Anchor.y))
        m_Anchor = Vector2f(0.0f, 0.0f);
    if (!std::isfinite(m_ConnectedAnchor.x) || !std::isfinite(m_ConnectedAnchor.y))
        m_ConnectedAnchor = Vector2f(0.0f, 0.0f);
}

void AnchoredJoint2D::Reset()
{
    Joint2D::Reset();
    m_Anchor = Vector2f(0.0f, 0.0f);
    m_ConnectedAnchor = Vector2f(0.0f, 0.0f);
}

void AnchoredJoint2D::SetAnchor(const Vector2f& anchor)
{
    // A refused value returns before anything changes, so the old anchor and the live joint stay.
    if (Physics2DValues::RefuseNonFinite(anchor, "anchor"))
        return;
    m_Anchor = anchor;
    if (m_Joint != nullptr)
        RecreateJoint();
}

void AnchoredJoint2D::SetConnectedAnchor(const Vector2f& anchor)
{
    if (Physics2DValues::RefuseNonFinite(anchor, "connectedAnchor"))
        return;
    m_ConnectedAnchor = anchor;
    if (m_Joint != nullptr)
        RecreateJoint();
}

bool AnchoredJoint2D::PrepareAnchors(p2Vec2& localAnchorA, p2Vec2& localAnchorB)
{
    // Also guarantees the game object that is dereferenced next.
    if (!CanCreate())
        return false;
    auto* ownTransform = static_cast<Transform*>(GetGameObject()->GetTransformComponent());
    const Vector3f scaleA = ownTransform != nullptr ? ownTransform->GetLossyScale() : Vector3f(1.0f, 1.0f, 1.0f);
    // Stays at one for the ground body, so m_ConnectedAnchor is then used unscaled.
    Vector3f scaleB(1.0f, 1.0f, 1.0f);
    if (Rigidbody2D* connected = ResolveConnected())
    {
        if (Transform* connectedTransform = connected->GetTransform())
            scaleB = connectedTransform->GetLossyScale();
    }
    // An anchor of (1, 0.5) under a scale of (2, 4) becomes (2, 2).
    localAnchorA = p2Vec2(m_Anchor.x * scaleA.x, m_Anchor.y * scaleA.y);
    localAnchorB = p2Vec2(m_ConnectedAnchor.x * scaleB.x, m_ConnectedAnchor.y * scaleB.y);
    // Farther out the solver's sums overflow and both bodies turn NaN at every step.
    return WithinShapeReach(Vector2f(localAnchorA.x, localAnchorA.y)) &&
           WithinShapeReach(Vector2f(localAnchorB.x, localAnchorB.y));
}

template <typename TransferFunction>
void AnchoredJoint2D::Transfer(TransferFunction& transfer)
{
    Joint2D::Transfer(transfer);
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor");
}

// The Transfer bodies live in this file, so the concrete joints, compiled elsewhere, can link only
// against the kinds instantiated here.
MORVO_JOINT2D_TRANSFERS(Joint2D)
MORVO_JOINT2D_TRANSFERS(AnchoredJoint2D)
