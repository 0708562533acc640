// MorvoEngine.Physics and RaycastHit: the scene-wide settings, the ray, capsule and overlap queries,
// collision ignoring by collider pair and by layer, and the texture coordinate at a hit. Queries
// report what the physics scene holds; triggers and collisions are reported by the step, never
// from here, so no query calls back into scripts.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsQueryBindings.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsQueries.h"
#include "Runtime/Physics/PhysicsSettings.h"

namespace
{
using Bindings::Physics::ClearRaycastHitCollider;
using Bindings::Physics::CreateColliderArray;
using Bindings::Physics::CreateRaycastHitArray;
using Bindings::Physics::ManagedRaycastHit;
using Bindings::Physics::NormalizeQueryDirection;
using Bindings::Physics::StoreRaycastHit;

// The vector travels through a pointer, so the getter writes its result instead of returning it.
// Without a physics manager scripts read (0, 0, 0).
void Physics_INTERNAL_get_gravity(Vector3f* value)
{
    PhysicsManager* manager = PhysicsManager::Get();
    *value = manager != nullptr ? manager->GetGravity() : Vector3f(0.0f, 0.0f, 0.0f);
}
// Without a manager the new gravity is dropped, not kept for later, so reading it back still gives
// zero.
void Physics_INTERNAL_set_gravity(const Vector3f* value)
{
    if (PhysicsManager* manager = PhysicsManager::Get())
        manager->SetGravity(*value);
}

// Makes the getter and setter of one setting. The first argument spells the script-side name, the
// second the ending of the PhysicsSettings function: sleepVelocity and SleepVelocity give
// Physics_get_sleepVelocity, which calls PhysicsSettings::GetSleepVelocity. The kit is fetched on
// every call, so no kit pointer is held here between calls.
#define PHYSICS_KIT_SETTING(name, Name)                                                                    \
    float Physics_get_##name() { return PhysicsSettings::Get##Name(PhysicsKitHost::GetKit()); }            \
    void Physics_set_##name(float value) { PhysicsSettings::Set##Name(PhysicsKitHost::GetKit(), value); }
PHYSICS_KIT_SETTING(minPenetrationForPenalty, MinPenetrationForPenalty)
PHYSICS_KIT_SETTING(bounceThreshold, BounceThreshold)
PHYSICS_KIT_SETTING(sleepVelocity, SleepVelocity)
PHYSICS_KIT_SETTING(sleepAngularVelocity, SleepAngularVelocity)
PHYSICS_KIT_SETTING(maxAngularVelocity, MaxAngularVelocity)
#undef PHYSICS_KIT_SETTING

int Physics_get_solverIterationCount()
{
    // Unlike the settings above, this one goes through the manager and not through the kit; it
    // reads 0 while there is no manager.
    PhysicsManager* manager = PhysicsManager::Get();
    return manager != nullptr ? manager->GetSolverIterationCount() : 0;
}
void Physics_set_solverIterationCount(int count)
{
    if (PhysicsManager* manager = PhysicsManager::Get())
        manager->SetSolverIterationCount(count);
}

// Reports one hit along a ray. The query fills a local, which is copied out only on success, so
// after a miss the script's struct keeps its old point, normal and distance and has just its
// collider cleared. The returned value is what tells a hit from a miss.
ManagedBool Physics_INTERNAL_CALL_Internal_Raycast(const Vector3f* origin, const Vector3f* direction,
                                                   ManagedRaycastHit* hit, float distance, int layerMask)
{
    // This comes before the direction check, so a rejected direction also leaves no collider from
    // an earlier query in a reused struct.
    ClearRaycastHitCollider(hit);
    Vector3f unit;
    if (!NormalizeQueryDirection(*direction, unit))
        return ToManagedBool(false);
    ColliderRaycastHit found;
    // The layer mask is converted bit for bit: -1 from a script becomes 0xFFFFFFFF, with every bit
    // set. The ray gets the unit direction, so the distance does not scale with the length of the
    // script's vector.
    if (!PhysicsQueries::Raycast(Ray(*origin, unit), distance, found, static_cast<std::uint32_t>(layerMask)))
        return ToManagedBool(false);
    StoreRaycastHit(hit, found);
    return ToManagedBool(true);
}

// Keeps the order of Internal_Raycast: clear the collider, check the direction, query into a
// local, then copy. Only the direction is normalized; the two points and the radius go to the
// query as given.
ManagedBool Physics_INTERNAL_CALL_Internal_CapsuleCast(const Vector3f* point1, const Vector3f* point2, float radius,
                                                       const Vector3f* direction, ManagedRaycastHit* hit, float distance,
                                                       int layerMask)
{
    ClearRaycastHitCollider(hit);
    Vector3f unit;
    if (!NormalizeQueryDirection(*direction, unit))
        return ToManagedBool(false);
    ColliderRaycastHit found;
    if (!PhysicsQueries::CapsuleCast(*point1, *point2, radius, unit, distance, found, static_cast<std::uint32_t>(layerMask)))
        return ToManagedBool(false);
    StoreRaycastHit(hit, found);
    return ToManagedBool(true);
}

// Answers only whether something is hit, so there is no hit struct to clear or fill. A rejected
// direction counts as a miss.
ManagedBool Physics_INTERNAL_CALL_Internal_RaycastTest(const Vector3f* origin, const Vector3f* direction, float distance,
                                                       int layerMask)
{
    Vector3f unit;
    if (!NormalizeQueryDirection(*direction, unit))
        return ToManagedBool(false);
    return ToManagedBool(PhysicsQueries::RaycastTest(Ray(*origin, unit), distance, static_cast<std::uint32_t>(layerMask)));
}

// A rejected direction gives the same result as a query that hit nothing, so scripts cannot tell
// the two apart.
MonoArray* Physics_INTERNAL_CALL_RaycastAll(const Vector3f* origin, const Vector3f* direction, float distance, int layerMask)
{
    Vector3f unit;
    if (!NormalizeQueryDirection(*direction, unit))
        return CreateRaycastHitArray({});
    return CreateRaycastHitArray(PhysicsQueries::RaycastAll(Ray(*origin, unit), distance, static_cast<std::uint32_t>(layerMask)));
}

// Joins the capsule arguments of Internal_CapsuleCast to the array result of RaycastAll, with the
// same rule for directions.
MonoArray* Physics_INTERNAL_CALL_CapsuleCastAll(const Vector3f* point1, const Vector3f* point2, float radius,
                                                const Vector3f* direction, float distance, int layerMask)
{
    Vector3f unit;
    if (!NormalizeQueryDirection(*direction, unit))
        return CreateRaycastHitArray({});
    return CreateRaycastHitArray(
        PhysicsQueries::CapsuleCastAll(*point1, *point2, radius, unit, distance, static_cast<std::uint32_t>(layerMask)));
}

// An overlap has no direction, so nothing is normalized or rejected here. The query yields
// instance IDs, which CreateColliderArray turns into wrappers.
MonoArray* Physics_INTERNAL_CALL_OverlapSphere(const Vector3f* position, float radius, int layerMask)
{
    return CreateColliderArray(PhysicsQueries::OverlapSphere(*position, radius, static_cast<std::uint32_t>(layerMask)));
}
// The yes or no form of OverlapSphere: no array is made for the script.
ManagedBool Physics_INTERNAL_CALL_CheckSphere(const Vector3f* position, float radius, int layerMask)
{
    return ToManagedBool(PhysicsQueries::CheckSphere(*position, radius, static_cast<std::uint32_t>(layerMask)));
}
// Tests the capsule where it stands, so unlike the casts it takes neither a direction nor a
// distance.
ManagedBool Physics_INTERNAL_CALL_CheckCapsule(const Vector3f* start, const Vector3f* end, float radius, int layerMask)
{
    return ToManagedBool(PhysicsQueries::CheckCapsule(*start, *end, radius, static_cast<std::uint32_t>(layerMask)));
}

// Both colliders are resolved before the manager is looked up, so a bad argument raises even when
// there is no manager to tell.
void Physics_IgnoreCollision(MonoObject* collider1, MonoObject* collider2, ManagedBool ignore)
{
    // collider2 goes first, so when both arguments are bad the exception comes from collider2.
    Collider& second = ResolveSelf<Collider>(collider2);
    Collider& first = ResolveSelf<Collider>(collider1);
    if (PhysicsManager* manager = PhysicsManager::Get())
        manager->IgnoreCollision(first, second, FromManagedBool(ignore));
}
// The layer numbers are passed on as given, with no range check here; without a manager the
// request is dropped.
void Physics_IgnoreLayerCollision(int layer1, int layer2, ManagedBool ignore)
{
    if (PhysicsManager* manager = PhysicsManager::Get())
        manager->IgnoreLayerCollision(layer1, layer2, FromManagedBool(ignore));
}
ManagedBool Physics_GetIgnoreLayerCollision(int layer1, int layer2)
{
    PhysicsManager* manager = PhysicsManager::Get();
    // The && stops before the call when the manager is null, so without one no pair of layers
    // reads as ignored.
    return ToManagedBool(manager != nullptr && manager->GetIgnoreLayerCollision(layer1, layer2));
}

// A null or destroyed collider is passed on as none: the coordinate is then (0, 0).
void RaycastHit_INTERNAL_CALL_CalculateRaycastTexCoord(MonoObject* collider, const Vector2f* uv, const Vector3f* point,
                                                       int face, int index, Vector2f* value)
{
    *value = CalculateRaycastTexCoord(ResolveOptional<Collider>(collider), *uv, *point, static_cast<std::uint32_t>(face), index);
}
} // namespace

// One name builds both the script-side string and the function, so bounceThreshold binds
// "MorvoEngine.Physics::get_bounceThreshold" to Physics_get_bounceThreshold, and the set_ form
// likewise.
#define PHYSICS_PROPERTY(CALL, name)                             \
    CALL("MorvoEngine.Physics::get_" #name, Physics_get_##name) \
    CALL("MorvoEngine.Physics::set_" #name, Physics_set_##name)
// For single functions: the name is used whole, including a prefix such as INTERNAL_CALL_, after
// "MorvoEngine.Physics::" and after Physics_.
#define PHYSICS_CALL(CALL, name) CALL("MorvoEngine.Physics::" #name, Physics_##name)

// CALL is a macro supplied by whoever expands the list and is applied to each entry.
// penetrationPenaltyForce has no function above: it is bound to shared no-op functions, so it
// reads zero and writes to it have no effect.
#define PHYSICS_CALLS(CALL)                                                                      \
    PHYSICS_CALL(CALL, INTERNAL_get_gravity)                                                     \
    PHYSICS_CALL(CALL, INTERNAL_set_gravity)                                                     \
    PHYSICS_PROPERTY(CALL, minPenetrationForPenalty)                                             \
    PHYSICS_PROPERTY(CALL, bounceThreshold)                                                      \
    PHYSICS_PROPERTY(CALL, sleepVelocity)                                                        \
    PHYSICS_PROPERTY(CALL, sleepAngularVelocity)                                                 \
    PHYSICS_PROPERTY(CALL, maxAngularVelocity)                                                   \
    PHYSICS_PROPERTY(CALL, solverIterationCount)                                                 \
    CALL("MorvoEngine.Physics::get_penetrationPenaltyForce", NoOpBindings::ReturnsZeroFloat)     \
    CALL("MorvoEngine.Physics::set_penetrationPenaltyForce", NoOpBindings::DoesNothing)          \
    PHYSICS_CALL(CALL, INTERNAL_CALL_Internal_Raycast)                                           \
    PHYSICS_CALL(CALL, INTERNAL_CALL_Internal_CapsuleCast)                                       \
    PHYSICS_CALL(CALL, INTERNAL_CALL_Internal_RaycastTest)                                       \
    PHYSICS_CALL(CALL, INTERNAL_CALL_RaycastAll)                                                 \
    PHYSICS_CALL(CALL, INTERNAL_CALL_CapsuleCastAll)                                             \
    PHYSICS_CALL(CALL, INTERNAL_CALL_OverlapSphere)                                              \
    PHYSICS_CALL(CALL, INTERNAL_CALL_CheckSphere)                                                \
    PHYSICS_CALL(CALL, INTERNAL_CALL_CheckCapsule)                                               \
    PHYSICS_CALL(CALL, IgnoreCollision)                                                          \
    PHYSICS_CALL(CALL, IgnoreLayerCollision)                                                     \
    PHYSICS_CALL(CALL, GetIgnoreLayerCollision)

#define RAYCAST_HIT_CALLS(CALL)                                             \
    CALL("MorvoEngine.RaycastHit::INTERNAL_CALL_CalculateRaycastTexCoord", \
         RaycastHit_INTERNAL_CALL_CalculateRaycastTexCoord)

namespace Bindings::Physics
{
// The table names follow the g_<class>Bindings pattern that PhysicsBindings.cpp builds from its
// class list. They stand outside the unnamed namespace so that other sources can refer to them.
MORVO_DEFINE_BINDING_TABLE(g_PhysicsBindings, PHYSICS_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_RaycastHitBindings, RAYCAST_HIT_CALLS)
} // namespace Bindings::Physics
