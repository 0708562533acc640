/*
 * Computes explosion forces and mass distributions straight from a kit actor and its shapes,
 * keeping no state of its own. The explosion code relies on the closest-point search twice over:
 * for the distance that weakens the force and for the point where it is applied.
 */
#include "Runtime/Physics/RigidbodyKit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace RigidbodyKit
{
void ClosestPointOnBounds(PhysicsKit& kit, PhysicsActor* actor, const Vector3f& position, Vector3f& point,
                          float& distanceSquared)
{
    const int count = kit.GetShapeCount(actor);
    if (count == 0)
    {
        point = kit.GetCenterOfMassGlobalPosition(actor);
        distanceSquared = Vector3f::SqrMagnitude(point - position);
        return;
    }
    distanceSquared = std::numeric_limits<float>::infinity();
    for (int i = 0; i < count; ++i)
    {
        const PhysicsBounds bounds = kit.GetShapeWorldBounds(kit.GetShape(actor, i));
        // Clamping each coordinate into the box gives its nearest point: x = 5 against a box from
        // 0 to 2 becomes 2, while x = 1 stays 1.
        const Vector3f closest = Vector3f::Min(Vector3f::Max(position, bounds.min), bounds.max);
        const float d2 = Vector3f::SqrMagnitude(closest - position);
        if (d2 < distanceSquared)
        {
            distanceSquared = d2;
            point = closest;
        }
    }
}

void AddExplosionForce(PhysicsKit& kit, PhysicsActor* actor, float force, const Vector3f& position, float radius,
                       float upwardsModifier, PhysicsForceMode mode)
{
    if (actor == nullptr || (kit.GetBodyFlags(actor) & kPhysicsBodyKinematic) != 0)
        return;
    const Vector3f lowered = position - Vector3f(0.0f, upwardsModifier, 0.0f);
    Vector3f closest;
    float distanceSquared = 0.0f;
    ClosestPointOnBounds(kit, actor, position, closest, distanceSquared);
    if (upwardsModifier != 0.0f)
    {
        float ignored = 0.0f;
        // The second search moves the point of application but drops its distance, so attenuation
        // still follows the real explosion point and not the lowered one.
        ClosestPointOnBounds(kit, actor, lowered, closest, ignored);
    }
    float attenuation = 1.0f;
    if (radius > 0.00001f)
    {
        const float w = std::sqrt(distanceSquared) / radius;
        // At radius 10 a body 4 away gets 1 - 0.4 = 0.6 of the force, and one at 10 or beyond gets
        // none.
        attenuation = w < 0.0f ? 1.0f : 1.0f - std::min(w, 1.0f);
    }
    Vector3f direction = closest - lowered;
    const float length = Vector3f::Magnitude(direction);
    direction = length > 0.00001f ? direction / length : Vector3f(0.0f, 1.0f, 0.0f);
    kit.AddForceAtPosition(actor, direction * (attenuation * force), closest, mode, true);
}

void UpdateMassDistribution(PhysicsKit& kit, PhysicsActor* actor, float mass, ShapeCountsForMass counts)
{
    const int count = kit.GetShapeCount(actor);
    for (int i = 0; i < count; ++i)
    {
        PhysicsShape* shape = kit.GetShape(actor, i);
        if ((kit.GetShapeFlags(shape) & kPhysicsTriggerEnable) != 0 || (counts != nullptr && !counts(kit, shape)))
            continue;
        // One call covers the whole actor, so the loop needs just the first shape that counts.
        // Success returns before the fallback below could overwrite the kit's centre and inertia.
        if (kit.UpdateMassFromShapes(actor, 0.0f, mass))
            return;
        break; // shapes without volume (meshes): as if there were none
    }
    kit.SetMass(actor, mass);
    kit.SetCenterOfMassLocalPose(actor, PhysicsPose());
    kit.SetMassSpaceInertiaTensor(actor, Vector3f(1.0f, 1.0f, 1.0f));
}
} // namespace RigidbodyKit
