#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/PersistentManager.h"

void StartObjectRuntime()
{
    CreateObjectRegistry();
    CreateEventManager();
    CommonStrings::Create();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    // The handler comes before the classes' start-up: classes that register message callbacks
    // when initialised (the camera, lights) find it in place; the table is built once all have.
    InitializeMessageHandler();
    InitializeAllClasses();
    BuildMessageHandlerTable();
    InitializeManagerContextClassIDs();
    CreatePersistentObjectManager();
}

void StopObjectRuntime()
{
    ClearManagerContext();
    DestroyPersistentObjectManager();
    CleanupMessageHandler();
    CleanupAllClasses();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
}
