#pragma once

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Camera/Cameras/Screenshot.h"
#include "Runtime/Foundation/Strings/EngineString.h"

class AsyncOperation;

// A new managed AsyncOperation (no constructor run) that owns the caller's reference; null (and the
// reference released) when the engine assembly has no such class.
MonoObject* WrapAsyncOperation(AsyncOperation* operation);

