#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

// Draws vertexCount vertices per instance without vertex buffers. More than one instance needs
// instancing support; the error "Can't do instanced Graphics.DrawProcedural" refuses it otherwise.
void DrawProcedural(GfxDevice& device, MeshTopology topology, int vertexCount, int instanceCount);
// The same on the current device.
void DrawProcedural(MeshTopology topology, int vertexCount, int instanceCount);
