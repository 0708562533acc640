/*
 * Brings up the object runtime on the first call and returns at once on later ones, so every
 * benchmark can begin with it.
 */
#include "Runtime/Objects/Scene/Benchmarks/SceneBenchmarkRuntime.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"

// Defined by the unloading benchmarks.
void SupplyUnloadBenchmarkClasses();

void StartSceneBenchmarkRuntime()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // The foundation may already be running; then only the object part is started.
    if (!IsRuntimeStarted())
        InitializeRuntime();
    SceneObjects::SupplyClassImplementations();
    SupplyUnloadBenchmarkClasses();
    InitializeObjectRuntime();
}
