#pragma once

// The physics module as the core and the scripting bridge reach it: the module interface, filled
// while the physics manager's class is initialised. The mesh and cooking slots go to the collision
// meshes (CollisionMeshes.h), the height-field slots to the kit's height fields; the cloth slot does
// nothing until cloth exists.

struct CollisionRecord;
struct ControllerHitRecord;

namespace PhysicsModule
{
// Makes the script's Collision of one side of a record (record.side); installed by the script
// bindings, null until then (the bridge then drops collision messages).
typedef void* (*ManagedCollisionFactory)(const CollisionRecord& record);
void SetManagedCollisionFactory(ManagedCollisionFactory factory);
// Makes the script's ControllerColliderHit of one hit of a character controller's move; installed
// by the script bindings. Without it the hit is sent with a null object.
typedef void* (*ManagedControllerHitFactory)(const ControllerHitRecord& record);
void SetManagedControllerHitFactory(ManagedControllerHitFactory factory);
void* MakeManagedControllerHit(const ControllerHitRecord& record);

void Install();
// Releases the kit meshes and cooked streams every mesh holds, so that none outlives the kit; run
// at the module's clean-up, before the kit goes.
void ReleaseAllMeshCollisionData();
void Uninstall();
} // namespace PhysicsModule
