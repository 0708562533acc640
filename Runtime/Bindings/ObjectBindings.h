#pragma once

// Object operations that other binding files share.
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>

class Object;

// "null", or "<name> (<type>)" with the script class name for script components and
// "MorvoEngine.<class>" otherwise.
EngineString DescribeObjectForScripts(Object* object);
// Destroy with a delay: behaviours are disabled at once for a delay of 0 or less, the object goes
// when the delayed call runs. Nothing for instance ID 0 or an ID without a live or loadable object.
void DestroyObjectForScripts(std::int32_t instanceID, float delay);
// Keeps the object across level loads; a null or unresolvable object is ignored.
void DontDestroyOnLoadForScripts(MonoObject* managed);
