/*
 * Starts what the override controller fuzz body needs and offers a seed entry point that does so
 * first. The scene, animation and humanoid class implementations are supplied before
 * InitializeObjectRuntime, and the seeds are made only after it.
 */
#include "Runtime/Animation/Motion.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/Fuzz/OverrideControllerFuzz.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

void StartOverrideControllerFuzzRuntime()
{
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    SceneObjects::SupplyClassImplementations();
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
    InitializeObjectRuntime();
}

FuzzSeedList OverrideControllerFuzzerSeeds()
{
    StartOverrideControllerFuzzRuntime();
    return MakeOverrideControllerFuzzSeeds();
}
