/*
 * Bounces particles off scene colliders and reports the hits by message. Update casts a ray along
 * each particle's last step in world space and writes the reflected result back in the particle's
 * own space, removing those left without energy or too slow. Hits are only queued during that
 * pass; messages follow it, since their handlers may destroy what the pass works on. Transfer
 * stores the settings that steer this, and Reset gives their defaults.
 */
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"

#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>

namespace
{
// Both game objects of a hit hear of it, own first; each is found again by instance ID since any
// handler may destroy the other, the collider or the emitter.
void SendCollisionMessagePair(std::int32_t selfID, std::int32_t colliderID)
{
    // The hit carries a component's instance ID, and the game object is reached through it. If an
    // earlier message destroyed that component, neither side is told.
    Object* collider = FindObjectByInstanceID(colliderID);
    if (collider == nullptr || !collider->IsDerivedFromClass(ClassID::Component))
        return;
    Morvo::GameObject* other = static_cast<Morvo::Component*>(collider)->GetGameObject();
    auto* self = static_cast<Morvo::GameObject*>(InstanceIDToObjectOfClass(selfID, ClassID::GameObject));
    if (other == nullptr || self == nullptr)
        return;
    // Kept before sending, because the first message may leave the pointer dangling.
    const std::int32_t otherID = other->GetInstanceID();
    MessageData toSelf = MessageData::FromPointer(other, ClassID::GameObject);
    self->SendMessageToComponents(kOnParticleCollision, toSelf);
    other = static_cast<Morvo::GameObject*>(InstanceIDToObjectOfClass(otherID, ClassID::GameObject));
    self = static_cast<Morvo::GameObject*>(InstanceIDToObjectOfClass(selfID, ClassID::GameObject));
    if (other == nullptr || self == nullptr)
        return;
    MessageData toOther = MessageData::FromPointer(self, ClassID::GameObject);
    other->SendMessageToComponents(kOnParticleCollision, toOther);
}
} // namespace

WorldParticleCollider::WorldParticleCollider(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
}

// With these values a particle keeps half its speed, and none dies of slowness, since no squared
// speed is below zero.
void WorldParticleCollider::Reset()
{
    Component::Reset();
    bounceFactor = 0.5f;
    collisionEnergyLoss = 0.0f;
    collidesWith.m_Bits = 0xFFFFFFFFu;
    sendCollisionMessage = false;
    minKillVelocity = 0.0f;
}

// Order matters for the stored record: Align pads after the bool, so the float that follows starts
// at an aligned offset when writing and reading alike.
template <typename TransferFunction>
void WorldParticleCollider::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(bounceFactor, "m_BounceFactor");
    transfer.Transfer(collisionEnergyLoss, "m_CollisionEnergyLoss");
    transfer.Transfer(collidesWith, "m_CollidesWith");
    transfer.Transfer(sendCollisionMessage, "m_SendCollisionMessage");
    transfer.Align();
    transfer.Transfer(minKillVelocity, "m_MinKillVelocity");
    if constexpr (TransferFunction::kIsReading)
    {
        // Damaged records: NaN factors would spread to every particle that hits.
        for (float* value : {&bounceFactor, &collisionEnergyLoss, &minKillVelocity})
            if (!std::isfinite(*value))
                *value = 0.0f;
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(WorldParticleCollider)

void WorldParticleCollider::Update(dynamic_array<EmitterParticle>& particles, EmitterParticleInfo& info,
                                   float deltaTime)
{
    RaycastInterface* raycasts = RaycastInterface::Get();
    Morvo::GameObject* gameObject = GetGameObject();
    if (raycasts == nullptr || gameObject == nullptr)
        return;
    const float minKill2 = minKillVelocity * minKillVelocity;
    // World-space particles use the same maths with no turn and no offset.
    Matrix3x3f rotation;
    rotation.SetIdentity();
    Vector3f translation(0.0f, 0.0f, 0.0f);
    if (!info.useWorldSpace)
        if (auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent()))
        {
            Quaternionf worldRotation;
            transform->GetPositionAndRotation(translation, worldRotation);
            QuaternionToRotationMatrix(worldRotation, rotation);
        }

    dynamic_array<std::int32_t> hitColliders(kMemTempAlloc);
    std::size_t i = 0;
    // Places below i are finished. A kill leaves i unchanged, because the last particle has just
    // moved there untested.
    while (i < particles.size())
    {
        EmitterParticle& p = particles[i];
        const Vector3f step = rotation.MultiplyPoint(p.velocity * deltaTime);
        const Vector3f position = rotation.MultiplyPoint(p.position) + translation;
        const float length = Vector3f::Magnitude(step);
        // NaN lengths (damaged particles) cast no ray either.
        if (!(length >= 1e-5f) || !std::isfinite(length))
        {
            ++i;
            continue;
        }
        RaycastHitRecord hit{};
        // The particle is taken to be at the end of its step, so the ray starts one step back.
        // With step 1 and size 1 it reaches 1.5, half a size past the particle's centre.
        const Ray ray(position - step, step / length);
        if (!raycasts->Raycast(ray, length + p.size * 0.5f, collidesWith.m_Bits, hit))
        {
            ++i;
            continue;
        }
        // The factor scales the whole velocity, sliding part included: with 0.5 and an upward
        // normal, (4, -10, 0) becomes (2, -5, 0), then (2, 5, 0).
        Vector3f velocity = rotation.MultiplyPoint(p.velocity) * bounceFactor;
        velocity = velocity - hit.normal * (2.0f * Vector3f::Dot(velocity, hit.normal));
        const Vector3f point = hit.point + hit.normal * (p.size * 0.51f);
        // The transpose of a rotation is its inverse, so this undoes the change to world space.
        p.position = rotation.MultiplyPointTranspose(point - translation);
        p.velocity = rotation.MultiplyPointTranspose(velocity);
        // Queued before the kill test, so a particle that dies of its hit is still reported.
        // Repeated hits on one collider stay separate entries.
        if (sendCollisionMessage)
            hitColliders.push_back(hit.collider);
        p.energy -= collisionEnergyLoss;
        if (p.energy <= 0.0f || Vector3f::SqrMagnitude(velocity) < minKill2)
        {
            p = particles.back();
            particles.pop_back();
            continue;
        }
        info.bounds.Encapsulate(p.position);
        ++i;
    }
    if (hitColliders.empty())
        return;
    // From here on this component, its emitter and the particles may be destroyed by handlers.
    const std::int32_t selfID = gameObject->GetInstanceID();
    // Works from locals alone, as this component may be gone after the first handler.
    for (std::int32_t colliderID : hitColliders)
        SendCollisionMessagePair(selfID, colliderID);
}

Object* ProduceWorldParticleCollider(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(WorldParticleCollider, label)(label, mode);
}
