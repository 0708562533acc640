#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

// Draws vertexCount vertices per instance without vertex buffers. More than one instance needs
// instancing support; the error "Can't do instanced Graphics.DrawProcedural" refuses it otherwise.
void DrawProcedural(GfxDevice& device, MeshTopology topology, int vertexCount, int instanceCount);
// The same on the current device.
void DrawProcedural(MeshTopology topology, int vertexCount, int instanceCount);

// Draws with the arguments stored in a compute buffer at argumentsOffset. Needs instancing and
// compute shaders ("Can't do indirect Graphics.DrawProcedural"); a buffer without a device
// buffer (id 0) gives "Graphics.DrawProcedural with invalid buffer".
void DrawProceduralIndirect(GfxDevice& device, MeshTopology topology, ComputeBufferID buffer, UInt32 argumentsOffset);
