#pragma once

// The physics module as the core and the scripting bridge reach it: the module interface, filled
// while the physics manager's class is initialised. The mesh, cooking, height-field and cloth
// slots answer null, false or nothing until those components exist.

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
void Uninstall();
} // namespace PhysicsModule
