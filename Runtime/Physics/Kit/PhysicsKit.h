#pragma once

// The physics kit: the one route from 3D physics to the rigid-body library. The operations are the
// rows of PhysicsKitOperations.h; BulletPhysicsKit runs them on Bullet, RecordingPhysicsKit records
// them for tests. Failed creations answer null (kPhysicsInvalidMaterial for materials); arguments
// that the kit refuses (see PhysicsKitValidation.h) are reported through the kit output with
// kPhysicsErrorInvalidParameter and the operation answers a zero value without touching a world.
//
// Threads: one scene is used by one thread at a time; different scenes may step on different
// threads at once (cloth scenes do).

#include "Runtime/Physics/Kit/PhysicsKitTypes.h"
#include "Runtime/Physics/Kit/PhysicsKitOperations.h"

class PhysicsKit
{
public:
    virtual ~PhysicsKit() = default;

#define PHYSICS_KIT_DECLARE_OPERATION(Name, Result, Params, Args, Role, Key) virtual Result Name Params = 0;
    PHYSICS_KIT_OPERATIONS(PHYSICS_KIT_DECLARE_OPERATION)
#undef PHYSICS_KIT_DECLARE_OPERATION
};

// The kit over Bullet, or null when it cannot start. output receives the kit's messages and must
// outlive the kit; null sends them to the log. Scenes, meshes and skeletons still alive when the kit
// is destroyed are released with it.
PhysicsKit* CreateBulletPhysicsKit(PhysicsKitOutput* output);
void DestroyBulletPhysicsKit(PhysicsKit* kit);

// Spreads the parenthesised argument list of an operation row.
#define PHYSICS_KIT_SPREAD(...) __VA_ARGS__
