/*
 * Turns occlusion geometry into line, box and quad calls on a caller's sink, and returns early
 * when the sink is null. The sphere, box and view outline are wireframes built straight from their
 * corner points. The depth buffer is drawn as a surface: runs of equal depth are taken back to
 * world space through the inverse view matrix, shaded by their normal, and joined to the depth 0
 * plane along the screen border. Nothing is kept between calls.
 */
#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"

#include <cmath>

namespace Occlusion
{
namespace
{
const float kOutlineColour[4] = {1.0f, 1.0f, 0.0f, 1.0f};
const float kRowBorderColour[4] = {0.0f, 1.0f, 0.0f, 0.5f};
const float kColumnBorderColour[4] = {0.0f, 0.5f, 0.0f, 0.5f};
// One step serves both angles: 16 steps make the half turn from pole to pole, 32 the full turn
// around z.
constexpr float kSphereStep = 0.19634954f; // pi / 16

void Lerp(const float a[3], const float b[3], float t, float out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = a[k] + (b[k] - a[k]) * t;
}

// Pixel coordinates scale by 1/64, so 0 maps to -1, 64 to 0 and 128 to 1. The divide by h[3]
// undoes the projection.
void Unproject(const float inverse[16], int px, int py, float depth, float out[3])
{
    float clip[3] = {float(px) * 0.015625f - 1.0f, float(py) * 0.015625f - 1.0f, depth};
    float h[4];
    TransformPoint4(inverse, clip, h);
    for (int k = 0; k < 3; ++k)
        out[k] = h[k] / h[3];
}

// Builds a wall from a border edge at its own depth back to the same edge at depth 0, so the
// surface looks closed at the screen's sides.
void DrawClosingQuad(OcclusionDebugSink* sink, const float inverse[16], int ax, int ay, int bx, int by, float depth,
                     const float colour[4])
{
    float p0[3], p1[3], p2[3], p3[3];
    Unproject(inverse, ax, ay, depth, p0);
    Unproject(inverse, bx, by, depth, p1);
    Unproject(inverse, bx, by, 0.0f, p2);
    Unproject(inverse, ax, ay, 0.0f, p3);
    sink->DrawQuad(p0, p1, p2, p3, colour);
}
} // namespace

void DrawDebugSphere(OcclusionDebugSink* sink, const float centre[3], float radius, const float colour[4])
{
    if (!sink)
        return;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 16; ++j)
        {
            const float a[2] = {float(j) * kSphereStep, float(j + 1) * kSphereStep};
            const float b[2] = {float(i) * kSphereStep, float(i + 1) * kSphereStep};
            // Offsets into a and b, ordered around the patch so that neighbours share an edge and
            // (k + 1) & 3 closes the loop.
            const int corner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
            float p[4][3];
            for (int k = 0; k < 4; ++k)
            {
                float sa = std::sin(a[corner[k][0]]), ca = std::cos(a[corner[k][0]]);
                float sb = std::sin(b[corner[k][1]]), cb = std::cos(b[corner[k][1]]);
                p[k][0] = centre[0] + radius * (sa * cb);
                p[k][1] = centre[1] + radius * (sa * sb);
                p[k][2] = centre[2] + radius * ca;
            }
            for (int k = 0; k < 4; ++k)
                sink->DrawLine(p[k], p[(k + 1) & 3], colour);
        }
}

void DrawDebugBox(OcclusionDebugSink* sink, const float min[3], const float max[3], const float colour[4],
                  bool hatched)
{
    if (!sink)
        return;
    if (!hatched)
    {
        sink->DrawBox(min, max, colour);
        return;
    }
    for (int face = 0; face < 6; ++face)
    {
        float c[4][3];
        BoxFaceCorners(min, max, face, c);
        for (int k = 0; k < 4; ++k)
            sink->DrawLine(c[k], c[(k + 1) & 3], colour);
        // One family of lines across the face from its first edge to the
        // opposite one, then the other family from its second edge.
        for (float t = 0.0f; t <= 1.0f; t += 0.1f)
        {
            // c[0] pairs with c[3] and c[1] with c[2], so the lines run side by side; pairing c[0]
            // with c[2] would make them cross. Rounding in t may skip the line at 1, but the
            // outline has already drawn that edge.
            float from[3], to[3];
            Lerp(c[0], c[1], t, from);
            Lerp(c[3], c[2], t, to);
            sink->DrawLine(from, to, colour);
        }
        for (float t = 0.0f; t <= 1.0f; t += 0.1f)
        {
            float from[3], to[3];
            Lerp(c[1], c[2], t, from);
            Lerp(c[0], c[3], t, to);
            sink->DrawLine(from, to, colour);
        }
    }
}

void DrawViewOutline(OcclusionDebugSink* sink, const OcclusionView& view)
{
    if (!sink)
        return;
    float p[8][3];
    int corners = view.hasFarPlane ? 8 : 4;
    for (int k = 0; k < corners; ++k)
        PlaneTriplePoint(view, k, p[k]);
    // Corners 1 and 2 are opposite each other, hence the walk 0, 1, 3, 2.
    const int nearEdges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    for (const auto& e : nearEdges)
        sink->DrawLine(p[e[0]], p[e[1]], kOutlineColour);
    // Without a far plane p[4] to p[7] were never filled, so the far edges must not be reached.
    if (!view.hasFarPlane)
        return;
    const int farEdges[8][2] = {{4, 5}, {5, 7}, {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : farEdges)
        sink->DrawLine(p[e[0]], p[e[1]], kOutlineColour);
}

void DrawDepthBuffer(const DepthHolder* holder, OcclusionDebugSink* sink)
{
    if (!sink || !holder || !holder->depthBuffer)
        return;
    const float* depth = holder->depthBuffer;
    float inverse[16];
    InvertMatrix(inverse, holder->view.matrix);
    const float shade = 1.0f / std::sqrt(3.0f);
    const int last = kOcclusionScreenSize - 1;
    for (int y = 0; y < last; ++y)
    {
        for (int x = 0; x < last;)
        {
            float d = depth[DepthBufferIndex(x, y)];
            int end = x + 1;
            // A pixel joins the run only if it and the one below hold exactly d, and a run spans
            // at most 16 pixels. With 20 equal columns from x = 0, the first quad ends at 16 and
            // the next starts there. Stopping at last keeps the reads at end and y + 1 inside the
            // buffer.
            while (end < last && end - x < 16 && depth[DepthBufferIndex(end, y)] == d &&
                   depth[DepthBufferIndex(end, y + 1)] == d)
                ++end;
            float p0[3], p1[3], p2[3], p3[3];
            Unproject(inverse, x, y, d, p0);
            Unproject(inverse, end, y, d, p1);
            Unproject(inverse, end, y + 1, d, p2);
            Unproject(inverse, x, y + 1, d, p3);
            float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            float e2[3] = {p3[0] - p0[0], p3[1] - p0[1], p3[2] - p0[2]};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // A quad with no area keeps a zero normal and gets the middle shade, 0.5.
            if (length != 0.0f)
                for (float& v : n)
                    v /= length;
            // Projects the normal on the (1, 1, 1) diagonal and maps -1..1 to 0..1; a normal of
            // (1, 0, 0) gives about 0.79.
            float g = 0.5f + 0.5f * (n[0] + n[1] + n[2]) * shade;
            const float colour[4] = {0.0f, g, 0.0f, 0.5f};
            sink->DrawQuad(p0, p1, p2, p3, colour);
            if (y == 0)
                DrawClosingQuad(sink, inverse, x, y, end, y, d, kRowBorderColour);
            if (y + 1 == last)
                DrawClosingQuad(sink, inverse, x, y + 1, end, y + 1, d, kRowBorderColour);
            if (x == 0)
                DrawClosingQuad(sink, inverse, x, y, x, y + 1, d, kColumnBorderColour);
            if (end == last)
                DrawClosingQuad(sink, inverse, end, y, end, y + 1, d, kColumnBorderColour);
            x = end;
        }
    }
}
} // namespace Occlusion
