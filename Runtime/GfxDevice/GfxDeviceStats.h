#pragma once

#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// Per-frame rendering statistics of one device. Counters only grow while collecting is set.
class GfxDeviceStats
{
public:
    GfxDeviceStats();
    virtual ~GfxDeviceStats() = default;

    // Stores the size; each byte size and the sample count only when 0 or more.
    virtual void SetScreenParams(int width, int height, int backBufferBytesPerPixel, int frontBufferBytesPerPixel,
                                 int depthBytesPerPixel, int antiAliasing);

    // Zeroes every counter and tick total; screen figures, memory figures, frame times and
    // the collecting flag stay.
    void ResetCounters();
    // Copies the counters, tick totals and both frame times from another record.
    void CopyCountersFrom(const GfxDeviceStats& other);

    void AddBatch(int primitives, int vertices, int objects);
    // A finished static or dynamic batch: primitives follow from the index count and topology.
    void AddBatchFromIndices(int indexCount, MeshTopology topology, int meshCount, int vertexCount,
                             std::uint64_t ticksSinceBegin);

    int renderTargetChanges = 0;
    int vertexBufferUploads = 0;
    int vertexBufferUploadBytes = 0;
    int indexBufferUploads = 0;
    int indexBufferUploadBytes = 0;
    int drawCalls = 0;
    int primitives = 0;
    int primitivesSent = 0;
    int vertices = 0;
    int batches = 0;
    int batchedObjects = 0;
    int batchedPrimitives = 0;
    int batchedVertices = 0;
    std::int64_t drawTicks = 0;
    std::int64_t batchingTicks = 0;
    int shadowCasters = 0;
    std::int64_t clearTicks = 0;
    int screenWidth = 64;
    int screenHeight = 64;
    int frontBufferBytesPerPixel = 4;
    int backBufferBytesPerPixel = 4;
    int depthBytesPerPixel = 4;
    int antiAliasing = 0;
    int screenBytes = 49152;
    std::int64_t renderTextureBytes = 0;
    // Bytes of the device's textures: back ends add on upload and subtract on delete.
    std::int64_t textureBytes = 0;
    double frameStartTime = 0.0;
    float clientFrameTime = 0.0f;
    float renderThreadFrameTime = 0.0f;
    bool collecting = false;
};

// Primitives drawn by indexCount indices of a topology (integer division toward zero).
int PrimitiveCountForIndices(int indexCount, MeshTopology topology);
