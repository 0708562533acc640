/*
 * Starts the engine parts the physics benchmarks run on, in a fixed order: the runtime, the class
 * implementations, the object runtime, then the two managers that are created from those classes.
 * A static flag turns repeated calls into no-ops, so a benchmark can call it without knowing which
 * one ran before. The flag has no lock, so the first call must not race with another.
 */
#include "Runtime/Physics/Benchmarks/PhysicsBenchmarkWorld.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

void StartPhysicsBenchmarkWorld()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    Physics::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    InitializeObjectRuntime();
    InitializeManagerContextClassIDs();
    auto* time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
    time->Reset();
    SetManagerInContext(kTimeManagerSlot, time);
    auto* manager =
        static_cast<PhysicsManager*>(ProduceObject(ClassID::PhysicsManager, 0, kMemBaseObject, kCreateObjectDefault));
    // The manager is produced in code, not loaded, so its defaults and its wake-up call are given
    // by hand.
    manager->Reset();
    SetManagerInContext(kPhysicsManagerSlot, manager);
    manager->AwakeAfterLoad(0);
}
