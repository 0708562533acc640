#pragma once
// Where the occlusion runtime draws and reports when a tool installs a sink.
// Points are three floats in world space, colours four floats (r, g, b, a).

#include <cstdint>

namespace Occlusion
{
class OcclusionDebugSink
{
public:
    virtual ~OcclusionDebugSink() = default;
    virtual void DrawLine(const float from[3], const float to[3], const float colour[4]) = 0;
    // Kept for slot compatibility with sinks that draw text; never called.
    virtual void DrawText(const float at[3], const char* text, const float colour[4]) {}
    virtual void DrawBox(const float min[3], const float max[3], const float colour[4]) = 0;
    virtual void DrawQuad(const float p0[3], const float p1[3], const float p2[3], const float p3[3],
                          const float colour[4]) = 0;
    virtual void ReportStatistic(const char* name, int32_t value) = 0;
};
} // namespace Occlusion
