#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

class Object;

namespace Morvo
{
// The text scripts get for an engine object: "null" for none, else "<name> (<type>)" where the type
// is "MorvoEngine." and the registered class name, or for a script component (exactly class 114)
// its script's full class name (namespace and class; empty without a script).
EngineString DescribeObjectForScripts(Object* object);
} // namespace Morvo
