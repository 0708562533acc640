#pragma once

#include <cstdint>

// What the physics kit builds a height field from: rows × columns 32-bit samples, row after row
// (bits 0-15 the height, 16-22 the material index, 23 the tessellation flag, 24-30 the material
// index again). The samples belong to the caller and are read during the call only.
struct HeightFieldDescription
{
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t format = 1;
    std::int32_t sampleStride = 4;
    const std::uint32_t* samples = nullptr;
    float verticalExtent = 0.0f;
    float thickness = 0.0f;
    float convexEdgeThreshold = 4.0f;
    std::uint32_t flags = 0;
};
