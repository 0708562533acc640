/*
 * Applies four stored vectors to the Rigidbody of the same game object in each fixed update.
 * Entering the active state puts the component's node on the fixed-update list, and leaving it or
 * destroying the component takes the node off again.
 */
#include "Runtime/Physics/ConstantForce.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

ConstantForce::ConstantForce(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode), m_FixedUpdateNode(this)
{
}

ConstantForce::~ConstantForce()
{
    // The node is a member, so a list that still held it would point into freed memory.
    BehaviourUpdateList::Remove(m_FixedUpdateNode);
}

void ConstantForce::Reset()
{
    Behaviour::Reset();
    m_Force = m_RelativeForce = m_Torque = m_RelativeTorque = Vector3f(0.0f, 0.0f, 0.0f);
}

void ConstantForce::EnterActiveState()
{
    GetFixedUpdateBehaviourList().Add(m_FixedUpdateNode, 0);
}

void ConstantForce::LeaveActiveState()
{
    BehaviourUpdateList::Remove(m_FixedUpdateNode);
}

void ConstantForce::FixedUpdate()
{
    Morvo::GameObject* gameObject = GetGameObject();
    // The body is looked up in every step and not kept, so a Rigidbody added or removed while this
    // component is active counts from the next step on.
    auto* body = gameObject != nullptr ? static_cast<Rigidbody*>(gameObject->FindComponentDerivedFrom(ClassID::Rigidbody))
                                       : nullptr;
    if (body == nullptr)
    {
        ErrorStringObject("ConstantForce requires a Rigidbody component, but non is present.", GetInstanceID());
        return;
    }
    body->AddForce(m_Force, kPhysicsForce);
    body->AddRelativeForce(m_RelativeForce, kPhysicsForce);
    body->AddTorque(m_Torque, kPhysicsForce);
    body->AddRelativeTorque(m_RelativeTorque, kPhysicsForce);
}

template <typename TransferFunction>
void ConstantForce::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    // This sequence is also the layout of streamed data, after the base class's fields.
    transfer.Transfer(m_Force, "m_Force");
    transfer.Transfer(m_RelativeForce, "m_RelativeForce");
    transfer.Transfer(m_Torque, "m_Torque");
    transfer.Transfer(m_RelativeTorque, "m_RelativeTorque");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ConstantForce)

Object* ProduceConstantForce(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ConstantForce, label)(label, mode);
}
