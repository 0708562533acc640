#include "Runtime/GfxDevice/GfxDeviceDraw.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

void DrawProcedural(GfxDevice& device, MeshTopology topology, int vertexCount, int instanceCount)
{
    if (instanceCount > 1 && !gGraphicsCaps.hasInstancing)
    {
        ErrorString("Can't do instanced Graphics.DrawProcedural");
        return;
    }
    device.DrawNullGeometry(topology, vertexCount, instanceCount);
    GfxDeviceStats& stats = device.GetFrameStats();
    if (!stats.collecting)
        return;
    int drawn = vertexCount * instanceCount;
    stats.drawCalls += 1;
    stats.primitives += drawn;
    stats.primitivesSent += drawn;
    stats.vertices += drawn;
}

void DrawProcedural(MeshTopology topology, int vertexCount, int instanceCount)
{
    DrawProcedural(GetGfxDevice(), topology, vertexCount, instanceCount);
}

void DrawProceduralIndirect(GfxDevice& device, MeshTopology topology, ComputeBufferID buffer, UInt32 argumentsOffset)
{
    if (!gGraphicsCaps.hasInstancing || !gGraphicsCaps.hasComputeShaders)
    {
        ErrorString("Can't do indirect Graphics.DrawProcedural");
        return;
    }
    if (buffer == 0)
    {
        ErrorString("Graphics.DrawProcedural with invalid buffer");
        return;
    }
    device.DrawNullGeometryIndirect(topology, buffer, argumentsOffset);
    GfxDeviceStats& stats = device.GetFrameStats();
    if (!stats.collecting)
        return;
    // The counts live on the GPU; one of each is what the CPU side knows.
    stats.drawCalls += 1;
    stats.primitives += 1;
    stats.primitivesSent += 1;
    stats.vertices += 1;
}
