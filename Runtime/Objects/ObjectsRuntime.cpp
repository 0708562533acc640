/*
 * Supplies the create and destroy pairs for the runtime registration list, and a start-up that
 * calls the same create functions directly before it brings up the classes.
 */
#include "Runtime/Objects/ObjectsRuntime.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/SharedName.h"

const RuntimeCallbackEntry kObjectRegistryRuntimeCallbacks = {0, &CreateObjectRegistry, &DestroyObjectRegistry};
const RuntimeCallbackEntry kEventManagerRuntimeCallbacks = {0, &CreateEventManager, &DestroyEventManager};
const RuntimeCallbackEntry kCommonStringsRuntimeCallbacks = {0, &CommonStrings::Create, &CommonStrings::Destroy};

void InitializeObjectRuntime(void (*registerMessages)())
{
    CreateObjectRegistry();
    CreateEventManager();
    CommonStrings::Create();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    InitializeMessageHandler();
    InitializeAllClasses();
    // Comes after the message handler is initialised and before its table is built, so the
    // callback's messages are registered by then.
    if (registerMessages != nullptr)
        registerMessages();
    PostInitializeAllClasses();
    BuildMessageHandlerTable();
}
