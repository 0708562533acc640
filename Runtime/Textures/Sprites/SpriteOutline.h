#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"

// Outlines of the opaque part of an RGBA32 pixel region. Coordinates are region pixels, x to the
// right and y upward (row 0 is the bottom row), (0, 0) the region's lower-left corner.

// One bit per pixel corner of a region: (width + 1) x (height + 1) corners, row by row.
class CornerGrid
{
public:
    CornerGrid() = default;
    CornerGrid(int width, int height);

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < m_Width && y < m_Height; }
    // Reads outside the grid answer false; writes outside it do nothing.
    bool Get(int x, int y) const;
    void Set(int x, int y);
    void Clear(int x, int y);
    void Toggle(int x, int y);
    // The first set corner in index order (rows from the bottom, left to right).
    bool FindFirstSet(int& x, int& y) const;

private:
    int m_Width = 0;
    int m_Height = 0;
    std::vector<std::uint32_t> m_Bits;
    // No word before this one has a set bit: tracing takes contours off in index order, so each
    // search starts where the last one ended instead of at the grid's start.
    mutable std::size_t m_FirstCandidateWord = 0;
};

struct OutlinePoint
{
    float x = 0.0f;
    float y = 0.0f;
    float normalX = 0.0f;
    float normalY = 0.0f;
    // +1 or -1 once simplification has classified the vertex; for counter-clockwise contours -1 is
    // a convex corner.
    std::int32_t kind = 0;
    float accumulatedCost = 0.0f;
    // -1: the vertex cannot be removed now.
    float removalCost = 0.0f;
    float moveDistance = 0.0f;
};

struct OutlineContour
{
    std::vector<OutlinePoint> points;
    int regionWidth = 0;
    int regionHeight = 0;
    // '+' an outer boundary (counter-clockwise), '-' a hole (clockwise).
    char sign = '+';
    float area = 0.0f;
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    // Where every simplification starts from.
    std::vector<OutlinePoint> straightenedPoints;
    std::vector<int> dirtyIndices;
};

struct OutlineSet
{
    std::vector<OutlineContour> contours;
    CornerGrid initialGrid;
    CornerGrid workingGrid;
};

// Fills `set` from width x height RGBA32 pixels (bottom row first). A negative tolerance asks for the
// automatic detail. extrude >= 1 pixels are added around the opaque part before tracing.
void TraceOutlines(const std::uint8_t* pixels, int width, int height, float tolerance, int alphaTolerance,
                   bool holeDetection, int extrude, float offsetDistance, OutlineSet& set);

struct TracedContour
{
    std::vector<Vector2f> points;
    char sign = '+';
    float area = 0.0f;
};

// Takes the next boundary off the working grid (and its inside with it); false when none is left.
// Boundaries of area below 4 are dropped on the way.
bool TraceNextContour(CornerGrid& workingGrid, const CornerGrid& initialGrid, TracedContour& out);
void XorFillContour(CornerGrid& grid, const std::vector<Vector2f>& points);

// Reduces the contour's traced points to straight runs, moves them offsetDistance along their
// outward normals and sets the contour's bounds (clamped to the region).
void StraightenContour(OutlineContour& contour, float offsetDistance);
void ComputeOutlineNormal(const OutlinePoint& previous, OutlinePoint& current, const OutlinePoint& next);

void RemoveCollinearPoints(std::vector<OutlinePoint>& points);
// The union of the contours' bounds as a rectangle; false when there is no contour.
bool ComputeOutlineBounds(const OutlineSet& set, Rectf& bounds);
float ComputeAutoDetail(const OutlineSet& set, float totalSignedArea);

// Simplification: removes vertices cheapest first by steps that only enlarge the contour.
void SimplifyContour(OutlineContour& contour, float tolerance);
bool RemoveCheapestVertex(OutlineContour& contour);
void ClipContourToBounds(OutlineContour& contour);
// Two floats within 10 units in the last place.
bool FloatsUlpClose(float a, float b);
