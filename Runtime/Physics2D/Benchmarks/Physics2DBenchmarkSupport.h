/*
 * Brings the runtime up on the first StartEngine call and returns at once on later ones, so each
 * benchmark can open with it and build its objects in the same process-wide 2D world. DestroyAll
 * empties that world of a benchmark's objects before the next one runs. Seconds turns clock
 * differences into the sums that the counters are computed from.
 */
#pragma once

// The object runtime with the scene, player and 2D physics classes, started once per benchmark
// program, and what the 2D benchmarks share.

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Physics2D/Physics2DClasses.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <chrono>
#include <vector>

inline void StartEngine()
{
    // A static inside an inline function is one object for the whole program, so benchmarks linked
    // from several source files share a single start.
    static bool started = false;
    if (started)
        return;
    started = true;
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    Physics2D::SupplyClassImplementations();
    InitializeObjectRuntime();
    InitializeManagerContextClassIDs();
    auto* time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
    time->Reset();
    SetManagerInContext(kTimeManagerSlot, time);
    auto* settings = static_cast<Physics2DSettings*>(
        ProduceObject(ClassID::Physics2DSettings, 0, kMemBaseObject, kCreateObjectDefault));
    settings->Reset();
    SetManagerInContext(kPhysics2DSettingsSlot, settings);
    // Woken only once it sits in its manager slot; the time manager above is just reset and
    // registered.
    settings->AwakeAfterLoad(0);
}

inline void DestroyAll(std::vector<Morvo::GameObject*>& objects)
{
    for (Morvo::GameObject* object : objects)
        DestroyObjectImmediate(object);
    // The pointers refer to destroyed objects by now, so the caller's list is emptied with them.
    objects.clear();
}

inline double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

