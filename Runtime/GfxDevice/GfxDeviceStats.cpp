/*
 * Accumulates a device's rendering counters and works out how much memory the screen buffers take.
 * Batch figures are added only while collecting is set; a finished batch arrives with its index
 * count, which is turned into primitives before the totals grow. Resetting and copying touch the
 * counters but leave the record's screen and memory figures alone.
 */
#include "Runtime/GfxDevice/GfxDeviceStats.h"

#include <algorithm>

GfxDeviceStats::GfxDeviceStats()
{
    ResetCounters();
}

void GfxDeviceStats::SetScreenParams(int width, int height, int backBytes, int frontBytes, int depthBytes,
                                     int samples)
{
    screenWidth = width;
    screenHeight = height;
    if (backBytes >= 0)
        backBufferBytesPerPixel = backBytes;
    if (frontBytes >= 0)
        frontBufferBytesPerPixel = frontBytes;
    if (depthBytes >= 0)
        depthBytesPerPixel = depthBytes;
    if (samples >= 0)
        antiAliasing = samples;
    // Only the back and depth buffers are multiplied by the samples; the front buffer counts once.
    // A sample count of 0 counts as 1, so the defaults give 64 * 64 * (4 + (4 + 4) * 1) = 49152
    // bytes.
    screenBytes = width * height *
                  (frontBufferBytesPerPixel + (backBufferBytesPerPixel + depthBytesPerPixel) * std::max(antiAliasing, 1));
}

void GfxDeviceStats::ResetCounters()
{
    renderTargetChanges = 0;
    vertexBufferUploads = vertexBufferUploadBytes = 0;
    indexBufferUploads = indexBufferUploadBytes = 0;
    drawCalls = primitives = primitivesSent = vertices = 0;
    batches = batchedObjects = batchedPrimitives = batchedVertices = 0;
    drawTicks = batchingTicks = 0;
    shadowCasters = 0;
    clearTicks = 0;
}

// The target keeps its own collecting flag and frameStartTime.
void GfxDeviceStats::CopyCountersFrom(const GfxDeviceStats& o)
{
    renderTargetChanges = o.renderTargetChanges;
    vertexBufferUploads = o.vertexBufferUploads;
    vertexBufferUploadBytes = o.vertexBufferUploadBytes;
    indexBufferUploads = o.indexBufferUploads;
    indexBufferUploadBytes = o.indexBufferUploadBytes;
    drawCalls = o.drawCalls;
    primitives = o.primitives;
    primitivesSent = o.primitivesSent;
    vertices = o.vertices;
    batches = o.batches;
    batchedObjects = o.batchedObjects;
    batchedPrimitives = o.batchedPrimitives;
    batchedVertices = o.batchedVertices;
    drawTicks = o.drawTicks;
    batchingTicks = o.batchingTicks;
    shadowCasters = o.shadowCasters;
    clearTicks = o.clearTicks;
    clientFrameTime = o.clientFrameTime;
    renderThreadFrameTime = o.renderThreadFrameTime;
}

void GfxDeviceStats::AddBatch(int addedPrimitives, int addedVertices, int objects)
{
    if (!collecting)
        return;
    batches++;
    batchedObjects += objects;
    batchedPrimitives += addedPrimitives;
    batchedVertices += addedVertices;
}

void GfxDeviceStats::AddBatchFromIndices(int indexCount, MeshTopology topology, int meshCount, int vertexCount,
                                         std::uint64_t ticksSinceBegin)
{
    // Tested here as well as in AddBatch, so that the ticks stay out too.
    if (!collecting)
        return;
    batchingTicks += static_cast<std::int64_t>(ticksSinceBegin);
    AddBatch(PrimitiveCountForIndices(indexCount, topology), vertexCount, meshCount);
}

// A quad counts as two triangles, so 12 indices give 6. Strips share vertices: 5 indices give 3
// triangles or 4 lines. An unknown topology gives 0.
int PrimitiveCountForIndices(int n, MeshTopology topology)
{
    switch (topology)
    {
    case kPrimitiveTriangles: return n / 3;
    case kPrimitiveTriangleStripDeprecated: return n - 2;
    case kPrimitiveQuads: return (n / 4) * 2;
    case kPrimitiveLines: return n / 2;
    case kPrimitiveLineStrip: return n - 1;
    case kPrimitivePoints: return n;
    }
    return 0;
}
