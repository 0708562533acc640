/*
 * Translates the physics manager's settings to and from the form the kit keeps them in, and holds
 * the rules for layer collisions and gravity. The functions keep no state: the caller passes the
 * kit, the scene and, where needed, the stored value to be changed. Layer rules live twice, in the
 * stored matrix and in the scene's group flags, and IgnoreLayerCollision changes both together. A
 * new scene gets its flags from the matrix through ApplyLayerMatrix.
 */
#include "Runtime/Physics/PhysicsSettings.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <algorithm>
#include <cmath>

namespace PhysicsSettings
{
void ApplyConstructionDefaults(PhysicsKit* kit)
{
    if (kit == nullptr)
        return;
    kit->SetParameter(kPhysicsSkinWidth, 0.01f);
    kit->SetParameter(kPhysicsContinuousCollision, 1.0f);
    kit->SetParameter(kPhysicsContinuousCollisionEpsilon, 0.01f);
}

float GetBounceThreshold(PhysicsKit* kit)
{
    // The sign flips both ways: a threshold of 2 is held by the kit as -2 and read back as 2.
    return kit != nullptr ? -kit->GetParameter(kPhysicsBounceThreshold) : 0.0f;
}

void SetBounceThreshold(PhysicsKit* kit, float value)
{
    if (kit != nullptr)
        kit->SetParameter(kPhysicsBounceThreshold, -value);
}

float GetSleepVelocity(PhysicsKit* kit)
{
    // The lower bound of 0 keeps a negative kit value from giving NaN. A held 0.0225 reads as
    // 0.15.
    return kit != nullptr ? std::sqrt(std::max(0.0f, kit->GetParameter(kPhysicsSleepLinearVelocitySquared))) : 0.0f;
}

void SetSleepVelocity(PhysicsKit* kit, float value)
{
    // Squaring drops the sign, so -0.15 is held as 0.0225 and read back as 0.15.
    if (kit != nullptr)
        kit->SetParameter(kPhysicsSleepLinearVelocitySquared, value * value);
}

float GetSleepAngularVelocity(PhysicsKit* kit)
{
    return kit != nullptr ? std::sqrt(std::max(0.0f, kit->GetParameter(kPhysicsSleepAngularVelocitySquared))) : 0.0f;
}

void SetSleepAngularVelocity(PhysicsKit* kit, float value)
{
    if (kit != nullptr)
        kit->SetParameter(kPhysicsSleepAngularVelocitySquared, value * value);
}

float GetMaxAngularVelocity(PhysicsKit* kit)
{
    return kit != nullptr ? kit->GetParameter(kPhysicsMaxAngularVelocity) : 0.0f;
}

void SetMaxAngularVelocity(PhysicsKit* kit, float value)
{
    if (kit != nullptr)
        kit->SetParameter(kPhysicsMaxAngularVelocity, value);
}

float GetMinPenetrationForPenalty(PhysicsKit* kit)
{
    // Shares the skin width parameter with ApplyConstructionDefaults, so it reads 0.01 until
    // something else sets it.
    return kit != nullptr ? kit->GetParameter(kPhysicsSkinWidth) : 1.0f;
}

void SetMinPenetrationForPenalty(PhysicsKit* kit, float value)
{
    if (kit != nullptr)
        kit->SetParameter(kPhysicsSkinWidth, value);
}

int ClampSolverIterationCount(int count)
{
    // 0 becomes 1 and 250 becomes 100.
    return std::clamp(count, 1, 100);
}

PhysicsMaterialDesc BuiltinDefaultMaterial()
{
    PhysicsMaterialDesc desc;
    desc.dynamicFriction = 0.6f;
    desc.staticFriction = 0.6f;
    desc.restitution = 0.0f;
    desc.dynamicFrictionV = 0.0f;
    desc.staticFrictionV = 0.0f;
    desc.anisotropyDirection = Vector3f(1.0f, 0.0f, 0.0f);
    desc.flags = 0;
    desc.frictionCombine = kPhysicsCombineAverage;
    desc.restitutionCombine = kPhysicsCombineAverage;
    return desc;
}

void LoadBuiltinDefaultMaterial(PhysicsKit* kit, PhysicsScene* scene)
{
    if (kit != nullptr && scene != nullptr)
        kit->SetMaterial(scene, 0, BuiltinDefaultMaterial());
}

void NormalizeLayerMatrix(std::vector<std::uint32_t>& rows)
{
    rows.resize(kLayerCount, 0xFFFFFFFFu);
}

void ApplyLayerMatrix(PhysicsKit* kit, PhysicsScene* scene, const std::vector<std::uint32_t>& rows)
{
    if (kit == nullptr || scene == nullptr)
        return;
    for (int i = 0; i < kLayerCount; ++i)
    {
        // A missing row counts as colliding with everything, without changing the caller's matrix.
        const std::uint32_t row = i < static_cast<int>(rows.size()) ? rows[i] : 0xFFFFFFFFu;
        // Only the upper half is read: the pair (2, 5) follows bit 5 of row 2, and bit 2 of row 5
        // has no say.
        for (int j = i; j < kLayerCount; ++j)
            kit->SetGroupCollisionFlag(scene, i, j, ((row >> j) & 1u) != 0);
    }
}

static bool LayersInRange(int layer1, int layer2)
{
    if (layer1 >= 0 && layer1 < kLayerCount && layer2 >= 0 && layer2 < kLayerCount)
        return true;
    ErrorString("layer numbers must be between 0 and 31");
    return false;
}

void IgnoreLayerCollision(PhysicsKit* kit, PhysicsScene* scene, std::vector<std::uint32_t>& rows, int layer1,
                          int layer2, bool ignore)
{
    if (!LayersInRange(layer1, layer2))
        return;
    if (kit != nullptr && scene != nullptr)
        kit->SetGroupCollisionFlag(scene, layer1, layer2, !ignore);
    // The matrix is updated even without a kit or scene. It needs its 32 rows before the layers
    // index into it.
    NormalizeLayerMatrix(rows);
    if (ignore)
    {
        // Ignoring layers 2 and 5 clears bit 5 of row 2 and bit 2 of row 5. For equal layers both
        // lines touch the same bit.
        rows[layer1] &= ~(1u << layer2);
        rows[layer2] &= ~(1u << layer1);
    }
    else
    {
        rows[layer1] |= 1u << layer2;
        rows[layer2] |= 1u << layer1;
    }
}

bool GetIgnoreLayerCollision(PhysicsKit* kit, PhysicsScene* scene, int layer1, int layer2)
{
    if (!LayersInRange(layer1, layer2) || kit == nullptr || scene == nullptr)
        return false;
    // Answers from the scene's flags, not from the stored matrix.
    return !kit->GetGroupCollisionFlag(scene, layer1, layer2);
}

bool ChangeGravity(PhysicsKit* kit, PhysicsScene* scene, Vector3f& current, const Vector3f& gravity)
{
    // The kit refuses it; stored, it would reach what reads the gravity beside the kit (cloth, root
    // motion, the character controller, scripts) while the bodies fall with the old one.
    if (!IsFinite(gravity))
    {
        ErrorString("Physics gravity must be finite; the value is ignored.");
        return false;
    }
    if (current.x == gravity.x && current.y == gravity.y && current.z == gravity.z)
        return false;
    // Stored before the kit is checked, so the change counts and answers true even when there is
    // no scene to receive it.
    current = gravity;
    if (kit == nullptr || scene == nullptr)
        return true;
    kit->SetGravity(scene, gravity);
    const int count = kit->GetActorCount(scene);
    for (int i = 0; i < count; ++i)
    {
        PhysicsActor* actor = kit->GetActor(scene, i);
        // A sleeping body is not moved by the step, so it would stay at rest under the new gravity
        // until something else woke it.
        if (actor != nullptr && kit->IsDynamic(actor))
            kit->WakeUp(actor, kPhysicsDefaultWakeCounter);
    }
    return true;
}
} // namespace PhysicsSettings
