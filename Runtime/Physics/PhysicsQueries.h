#pragma once

// What scripts ask the physics scene: where rays and swept capsules or bodies hit, and which
// colliders overlap a volume. Every query works on the main scene, looks at static and dynamic
// shapes and takes the layer mask as the shapes' groups. Triggers take part only when the physics
// manager's m_RaycastsHitTriggers was on when their shape was made.
//
// Distances: +infinity is cast as FLT_MAX for rays and as kInfiniteSweepDistance for capsule casts
// and sweeps; a distance that is NaN or not above 0 hits nothing. Directions need not be unit
// length; a direction that is zero or not finite, or a point or radius that is not finite, hits
// nothing (and reaches no kit). Nothing answers anything while no kit exists.
//
// The all-hits forms and OverlapSphere answer a list the physics module owns: the next call of the
// same query overwrites it. Colliders are named by instance ID. Main thread only.

#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Physics/Collider.h"

#include <cstdint>
#include <vector>

class Rigidbody;

namespace PhysicsQueries
{
constexpr float kInfiniteSweepDistance = 1000000.0f;

// The closest hit of a ray.
bool Raycast(const Ray& ray, float distance, ColliderRaycastHit& hit, std::uint32_t layerMask);
// Whether a ray hits anything.
bool RaycastTest(const Ray& ray, float distance, std::uint32_t layerMask);
// Every hit of a ray, in the order the kit reports them.
const std::vector<ColliderRaycastHit>& RaycastAll(const Ray& ray, float distance, std::uint32_t layerMask);

// The capsule from point1 to point2 with the radius swept along direction over distance; the hit's
// distance is the sweep fraction times the distance, its texture coordinate (0, 0).
bool CapsuleCast(const Vector3f& point1, const Vector3f& point2, float radius, const Vector3f& direction, float distance,
                 ColliderRaycastHit& hit, std::uint32_t layerMask);
// Every hit of the swept capsule (at most 128), nearest first.
const std::vector<ColliderRaycastHit>& CapsuleCastAll(const Vector3f& point1, const Vector3f& point2, float radius,
                                                      const Vector3f& direction, float distance, std::uint32_t layerMask);

bool CheckSphere(const Vector3f& center, float radius, std::uint32_t layerMask);
bool CheckCapsule(const Vector3f& point1, const Vector3f& point2, float radius, std::uint32_t layerMask);
// The colliders whose shapes overlap the sphere (each candidate tested exactly).
const std::vector<std::int32_t>& OverlapSphere(const Vector3f& center, float radius, std::uint32_t layerMask);

// The body's shapes swept along direction over distance, its own shapes and triggers left out.
// False (and an empty list) for a body without an actor.
bool SweepTest(Rigidbody& body, const Vector3f& direction, float distance, ColliderRaycastHit& hit);
const std::vector<ColliderRaycastHit>& SweepTestAll(Rigidbody& body, const Vector3f& direction, float distance);

// The collider a kit shape belongs to, or null.
Collider* ColliderOfShape(PhysicsKit& kit, PhysicsShape* shape);
} // namespace PhysicsQueries
