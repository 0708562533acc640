#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstddef>
#include <cstdint>

// One ribbon vertex as the dynamic vertex buffer receives it: camera-space position, colour and
// the first texture coordinate.
struct LineStripVertex
{
    Vector3f position;
    ColorRGBA8 color;
    Vector2f uv;
};
static_assert(sizeof(LineStripVertex) == 24, "ribbon vertex layout the channel mask describes");

// Position, colour, first uv.
constexpr std::uint32_t kLineStripChannelMask = 0x0D;

// What a line or trail renderer hands the ribbon builder: the stored widths and colours, and the
// run-time part it fills before every build.
struct LineParameters
{
    LineParameters() { worldToCamera.SetIdentity(); }

    // Where the 2 x count vertices go.
    LineStripVertex* output = nullptr;
    // Grown by every input point; may be null.
    MinMaxBounds* bounds = nullptr;
    // Five colours from the start of the line to its end, or null for startColor to endColor.
    const ColorRGBA8* gradient = nullptr;
    ColorRGBA8 startColor;
    ColorRGBA8 endColor;
    Matrix4x4f worldToCamera;
    float startWidth = 1.0f;
    float endWidth = 1.0f;

    // The stored part (widths and colours), as the line renderer keeps it.
    static const char* GetTypeString() { return "LineParameters"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Writes two vertices per point (count at least 2) of a camera-facing ribbon through the world
// points: the point minus the side offset with v 1, then plus it with v 0; u runs from 0 at the
// first point to 1 at the last; widths and colours are interpolated the same way.
void BuildLineStrip(const LineParameters& parameters, const Vector3f* points, std::size_t count);

// The x and y of cross(position, direction), normalised in 2D and scaled by halfWidth: the
// screen-space side of a ribbon segment seen from the camera at the origin. (0, 0) when the
// segment points at the camera.
Vector2f StripSideOffset(const Vector3f& position, const Vector3f& direction, float halfWidth);

// v / |v|, or (0, 0) for the zero vector.
Vector2f Normalize2D(const Vector2f& v);

// The packed-word blend of a five-colour table at t in [0, 1]: segment t x 4, 256 steps within
// it; the last colour is reached up to 255/256.
ColorRGBA8 SampleColorTable(const ColorRGBA8* table, float t);
