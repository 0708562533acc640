#pragma once

// What the 3D physics binding files share for queries that hand hits to scripts: the managed
// RaycastHit as the native side fills it, the preparation of cast directions, and the hit and
// collider arrays. Every helper runs on the main thread and never raises.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Physics/Collider.h"

#include <cstdint>
#include <vector>

namespace Bindings::Physics
{
// The managed RaycastHit in its field order: the native hit's values, then the wrapper of the
// collider hit (a reference, so the struct is 44 bytes on a 32-bit runtime and 48 here).
struct ManagedRaycastHit
{
    Vector3f point;
    Vector3f normal;
    std::uint32_t faceIndex;
    float distance;
    Vector2f barycentricCoordinate;
    MonoObject* collider;
};

// Directions of length 1e-5 or less (and ones that are not finite) ask nothing: false. Otherwise
// the direction divided by its length.
bool NormalizeQueryDirection(const Vector3f& direction, Vector3f& unit);

// Clears the collider of a hit a query is about to fill; the other fields keep their values
// until something is hit.
void ClearRaycastHitCollider(ManagedRaycastHit* hit);
// Copies a native hit into a managed one, its collider (an instance ID) as its wrapper, stored
// through the collector's write barrier (an out argument may live in an object or array).
void StoreRaycastHit(ManagedRaycastHit* target, const ColliderRaycastHit& hit);

// A managed RaycastHit[] holding the hits in order, each collider as its wrapper. The hits are
// copied first, so the module's reused result list may change while the wrappers are made.
// Null only when the engine assembly lacks the class.
MonoArray* CreateRaycastHitArray(const std::vector<ColliderRaycastHit>& hits);
// A managed Collider[] of the wrappers of the colliders named by instance ID, in order (a missing
// one gives null).
MonoArray* CreateColliderArray(const std::vector<std::int32_t>& colliderIDs);
} // namespace Bindings::Physics
