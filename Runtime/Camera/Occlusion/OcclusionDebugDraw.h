#pragma once
// Debug drawing of the occlusion runtime through an optional sink. Every
// operation returns at once when there is no sink.

#include "Runtime/Camera/Occlusion/OcclusionDebugSink.h"
#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"

namespace Occlusion
{
void DrawDebugSphere(OcclusionDebugSink* sink, const float centre[3], float radius, const float colour[4]);
void DrawDebugBox(OcclusionDebugSink* sink, const float min[3], const float max[3], const float colour[4],
                  bool hatched);
void DrawViewOutline(OcclusionDebugSink* sink, const OcclusionView& view);
void DrawDepthBuffer(const DepthHolder* holder, OcclusionDebugSink* sink);
// Index of pixel (x, y) in an occlusion depth buffer: bands of 4 rows, blocks
// of 4 x 4 floats.
inline int DepthBufferIndex(int x, int y)
{
    return (y >> 2) * 512 + (x >> 2) * 16 + (y & 3) * 4 + (x & 3);
}
} // namespace Occlusion
