#pragma once

#include "Runtime/Foundation/Math/Vector4.h"

class GfxDevice;

// Stores one of the device's built-in vector parameters (light colours, camera and time values).
void SetBuiltinVector(GfxDevice& device, int index, const Vector4f& value);
inline void SetBuiltinVector(GfxDevice& device, int index, float x, float y, float z, float w)
{
    SetBuiltinVector(device, index, Vector4f(x, y, z, w));
}
