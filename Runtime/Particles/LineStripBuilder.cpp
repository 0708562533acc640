/*
 * Computes the vertices of a camera-facing ribbon on the CPU. BuildLineStrip moves each point into
 * camera space, gets the sideways offset from StripSideOffset and the colour from either the table
 * or the two end colours, and writes a pair of vertices into memory the caller owns. It keeps no
 * state between calls.
 */
#include "Runtime/Particles/LineStripBuilder.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <cmath>

Vector2f Normalize2D(const Vector2f& v)
{
    const float squared = v.x * v.x + v.y * v.y;
    // Guards the division. Tiny components such as 1e-30 also square to zero and give (0, 0).
    if (squared == 0.0f)
        return Vector2f(0.0f, 0.0f);
    const float length = std::sqrt(squared);
    return Vector2f(v.x / length, v.y / length);
}

Vector2f StripSideOffset(const Vector3f& position, const Vector3f& direction, float halfWidth)
{
    // Leaving out the cross product's z keeps the offset parallel to the screen. For position
    // (0,0,-10), direction (1,0,0) and half width 0.5, across is (0,-10) and the result is
    // (0,-0.5).
    const Vector2f across(position.y * direction.z - direction.y * position.z,
                          direction.x * position.z - direction.z * position.x);
    const Vector2f unit = Normalize2D(across);
    return Vector2f(unit.x * halfWidth, unit.y * halfWidth);
}

ColorRGBA8 SampleColorTable(const ColorRGBA8* table, float t)
{
    // Out-of-range or NaN positions keep to the table's ends.
    if (!(t > 0.0f))
        t = 0.0f;
    else if (t > 1.0f)
        t = 1.0f;
    // 262143 is 0x3FFFF, so t = 1 gives segment 3 with f 255, and table[segment + 1] stays within
    // five entries. Truncation makes t = 0.5 give k 131071: segment 1 with f 255, just short of
    // the third colour.
    const std::uint32_t k = static_cast<std::uint32_t>(t * 262143.0f);
    const std::uint32_t segment = k >> 16;
    const std::uint32_t f = (k >> 8) & 255u;
    const std::uint32_t a = table[segment].GetUInt32();
    const std::uint32_t b = table[segment + 1].GetUInt32();
    // Two channels per word: red and blue in the low byte of each half, then green and alpha.
    const std::uint32_t redBlue = (((((b & 0x00FF00FFu) - (a & 0x00FF00FFu)) * f) >> 8) + (a & 0x00FF00FFu)) & 0x00FF00FFu;
    // These channels are shifted down before the multiplication, so the product lands in their own
    // byte without a shift back. Green from 0 to 255 at f 128 gives 0x7F80, which the mask cuts to
    // 0x7F00, or 127.
    const std::uint32_t greenAlpha =
        ((((b >> 8) & 0x00FF00FFu) - ((a >> 8) & 0x00FF00FFu)) * f + (a & 0xFF00FF00u)) & 0xFF00FF00u;
    return ColorRGBA8::FromUInt32(redBlue | greenAlpha);
}

namespace
{
ColorRGBA8 LerpColor(ColorRGBA8 from, ColorRGBA8 to, float t)
{
    const float s = 1.0f - t;
    return ColorRGBA8(NormalizedFloatToByte(s * ByteToNormalizedFloat(from.r) + t * ByteToNormalizedFloat(to.r)),
                      NormalizedFloatToByte(s * ByteToNormalizedFloat(from.g) + t * ByteToNormalizedFloat(to.g)),
                      NormalizedFloatToByte(s * ByteToNormalizedFloat(from.b) + t * ByteToNormalizedFloat(to.b)),
                      NormalizedFloatToByte(s * ByteToNormalizedFloat(from.a) + t * ByteToNormalizedFloat(to.a)));
}
} // namespace

void BuildLineStrip(const LineParameters& parameters, const Vector3f* points, std::size_t count)
{
    // At least two points are needed here, as one would make last zero and t undefined.
    if (count < 2 || parameters.output == nullptr || points == nullptr)
        return;
    const Matrix4x4f& m = parameters.worldToCamera;
    const bool swapRedBlue = gGraphicsCaps.needsBGRAVertexColors;
    const float last = static_cast<float>(count - 1);
    LineStripVertex* out = parameters.output;
    Vector3f next = m.TransformPoint(points[0]);
    Vector3f d = next - m.TransformPoint(points[1]);
    for (std::size_t i = 0; i < count; ++i, out += 2)
    {
        // The position goes by point index, not by distance: the third of five points has t 0.5
        // however the points are spaced.
        const float t = static_cast<float>(i) / last;
        // The point transformed in the previous step is carried over, so p and next always span
        // the current segment.
        const Vector3f p = next;
        if (i + 1 < count)
        {
            next = m.TransformPoint(points[i + 1]);
            d = p - next;
        }
        // The last point keeps the direction of the segment before it.
        const float halfWidth = ((1.0f - t) * parameters.startWidth + t * parameters.endWidth) * 0.5f;
        // Widths 2 and 4 at t 0.5 give a half width of 1.5 on each side.
        const Vector2f o = StripSideOffset(p, d, halfWidth);
        ColorRGBA8 color = parameters.gradient != nullptr ? SampleColorTable(parameters.gradient, t)
                                                          : LerpColor(parameters.startColor, parameters.endColor, t);
        // Swapped after blending, so both colour sources are covered and the stored colours stay
        // in RGBA order.
        if (swapRedBlue)
        {
            const std::uint8_t red = color.r;
            color.r = color.b;
            color.b = red;
        }
        out[0].position = Vector3f(p.x - o.x, p.y - o.y, p.z);
        out[0].color = color;
        out[0].uv = Vector2f(t, 1.0f);
        out[1].position = Vector3f(p.x + o.x, p.y + o.y, p.z);
        out[1].color = color;
        out[1].uv = Vector2f(t, 0.0f);
        // The box grows by the input point, not by the camera-space one or the widened edges.
        if (parameters.bounds != nullptr)
            parameters.bounds->Encapsulate(points[i]);
    }
}
