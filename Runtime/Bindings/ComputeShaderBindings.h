#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

struct MonoObject;

// The device buffer of a managed ComputeBuffer: 0 for null, a released buffer or one the device
// refused. Never raises.
ComputeBufferID ComputeBufferHandleOf(MonoObject* managed);
