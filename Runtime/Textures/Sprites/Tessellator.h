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
    // The sweep grows with the square of the points (each new outline start searches the edges
    // the sweep line crosses) and with every crossing times the outline's size, and each crossing
    // adds pieces: a few thousand points crossing at random cost minutes, thousands of copies of
    // one outline (edges running over each other) seconds, and a traced 512 x 512 sheet of small
    // sprites (42,000 points) a quarter of a minute. Contours beyond these bounds are not
    // tessellated at all.
    static constexpr std::size_t kMaximumPoints = 16384;
    static constexpr std::size_t kMaximumCrossings = 4096;

    void AddContour(const void* firstPoint, std::size_t stride, int count);
    // Answers false, with no triangles, when the contours lie beyond the bounds; true otherwise
    // (a failed tessellation yields no triangles as well).
    bool Tessellate(TessellatorWindingRule rule);

    const std::vector<Vector2f>& GetVertices() const { return m_Vertices; }
    const std::vector<int>& GetElements() const { return m_Elements; }
    int GetElementCount() const { return int(m_Elements.size() / 3); }

private:
    bool WithinBounds() const;

    struct Coordinates
    {
        double xyz[3];
    };
    std::vector<std::vector<Coordinates>> m_Contours;
    std::vector<Vector2f> m_Vertices;
    std::vector<int> m_Elements;
};
