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
