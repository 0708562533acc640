#include "Runtime/Objects/ObjectsRuntime.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/SharedName.h"

const RuntimeCallbackEntry kObjectRegistryRuntimeCallbacks = {0, &CreateObjectRegistry, &DestroyObjectRegistry};
const RuntimeCallbackEntry kEventManagerRuntimeCallbacks = {0, &CreateEventManager, &DestroyEventManager};
const RuntimeCallbackEntry kCommonStringsRuntimeCallbacks = {0, &CommonStrings::Create, &CommonStrings::Destroy};
