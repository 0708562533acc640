/*
 * Draws without vertex buffers are checked against the device's capabilities, handed to the
 * device, then counted in its frame statistics. A refused draw logs an error and returns before
 * touching either the device or the counters. Statistics change only while collecting is set.
 */
#include "Runtime/GfxDevice/GfxDeviceDraw.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

void DrawProcedural(GfxDevice& device, MeshTopology topology, int vertexCount, int instanceCount)
{
    // Zero and negative instance counts pass this test and still reach the device.
    if (instanceCount > 1 && !gGraphicsCaps.hasInstancing)
    {
        ErrorString("Can't do instanced Graphics.DrawProcedural");
        return;
    }
    device.DrawNullGeometry(topology, vertexCount, instanceCount);
    GfxDeviceStats& stats = device.GetFrameStats();
    if (!stats.collecting)
        return;
    // Script counts can be anything: their product is taken in 64 bits, and the counters stop at
    // the largest int instead of overflowing.
    const std::int64_t drawn = std::max<std::int64_t>(std::int64_t(vertexCount) * instanceCount, 0);
    // 100000 vertices times 50000 instances add 5000000000, so the counter stops at 2147483647; -3
    // times 2 adds 0, so no counter ever shrinks.
    const auto add = [drawn](int& counter) {
        counter = int(std::min<std::int64_t>(std::int64_t(counter) + drawn, std::numeric_limits<int>::max()));
    };
    stats.drawCalls += 1;
    add(stats.primitives);
    add(stats.primitivesSent);
    add(stats.vertices);
}

void DrawProcedural(MeshTopology topology, int vertexCount, int instanceCount)
{
    DrawProcedural(GetGfxDevice(), topology, vertexCount, instanceCount);
}

void DrawProceduralIndirect(GfxDevice& device, MeshTopology topology, ComputeBufferID buffer, UInt32 argumentsOffset)
{
    // The instance count sits in the buffer, unread here, so instancing is required even for one
    // instance.
    if (!gGraphicsCaps.hasInstancing || !gGraphicsCaps.hasComputeShaders)
    {
        ErrorString("Can't do indirect Graphics.DrawProcedural");
        return;
    }
    // Tested after the capabilities, so an unsupported device reports that error even for id 0.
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
