#pragma once

#include <cstddef>
#include <vector>

#include "Runtime/Foundation/Math/Vector2.h"

enum TessellatorWindingRule
{
    kTessWindingNonZero,
    // Areas covered an odd number of times are inside: overlaps of two outlines become holes.
    kTessWindingOdd,
};

// Triangulates closed 2D contours. Each contour is read from records `stride` bytes apart whose
// first two floats are x and y. The result is a vertex list (the contours' points followed by the
// points the tessellator made where edges cross) and three vertex indices per triangle. A failed
// tessellation yields no triangles.
class Tessellator
{
public:
    void AddContour(const void* firstPoint, std::size_t stride, int count);
    void Tessellate(TessellatorWindingRule rule);

    const std::vector<Vector2f>& GetVertices() const { return m_Vertices; }
    const std::vector<int>& GetElements() const { return m_Elements; }
    int GetElementCount() const { return int(m_Elements.size() / 3); }

private:
    struct Coordinates
    {
        double xyz[3];
    };
    std::vector<std::vector<Coordinates>> m_Contours;
    std::vector<Vector2f> m_Vertices;
    std::vector<int> m_Elements;
};
