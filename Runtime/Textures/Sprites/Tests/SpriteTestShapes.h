#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Runtime/Textures/Sprites/SpriteOutline.h"

// Small RGBA32 alpha images for the outline tests and benchmarks, bottom row first.
struct AlphaImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    AlphaImage(int w, int h) : width(w), height(h), rgba(std::size_t(w) * h * 4, 0) {}
    void SetOpaque(int x, int y) { rgba[(std::size_t(y) * width + x) * 4 + 3] = 255; }
    bool IsOpaque(int x, int y) const { return rgba[(std::size_t(y) * width + x) * 4 + 3] != 0; }
};

// Rows as drawn, top row first: '#' opaque, anything else transparent.
AlphaImage ImageFromRows(std::initializer_list<const char*> rowsTopFirst);
AlphaImage FilledImage(int width, int height);
// An opaque annulus centred in a size x size image.
AlphaImage RingImage(int size, float outerRadius, float innerRadius);
// Letter-like blobs: bars, discs and rings with holes, scattered by a fixed seed.
AlphaImage BlobImage(int width, int height, unsigned seed);

// Shoelace area, positive for counter-clockwise points (y upward).
float SignedArea(const std::vector<OutlinePoint>& points);
// Whether (x, y) lies inside the closed polygon (even-odd).
bool PolygonContains(const std::vector<OutlinePoint>& points, float x, float y);
std::vector<OutlinePoint> PointsOf(std::initializer_list<std::pair<float, float>> xy);
