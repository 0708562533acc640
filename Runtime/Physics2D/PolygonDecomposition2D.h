#pragma once

// Turns closed 2D outlines (concave, self-touching, overlapping, with holes) into the convex
// pieces of at most 8 points the solver accepts. Areas covered an odd number of times are inside,
// so an outline inside another is a hole and the overlap of two outlines is one too.

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"

#include <vector>

struct ConvexPiece2D
{
    static constexpr int kMaximumPoints = 8;
    Vector2f points[kMaximumPoints];
    int count = 0;
};

struct PolygonDecomposition2D
{
    // In the tessellator's order after merging; each accepted by IsValidPolygon2D.
    std::vector<ConvexPiece2D> pieces;
    // Pieces refused as slivers, near-duplicates or without area.
    int droppedPieces = 0;
};

// Path points through the rows of M applied to (x, y, 0, 1); points closer than 0.005 to the last
// kept one are skipped. A point that is not finite or lies farther than 1e6 from the origin (all
// three components counted) drops the whole path: the answer is 0. out holds count points.
int TransformPathPoints(const Vector2f* path, int count, const Matrix4x4f& m, Vector2f* out);

// Tessellates the contours (empty ones allowed) with the odd winding rule, merges the triangles
// into convex pieces and filters them. Answers false when the tessellator produced nothing, and
// without tessellating when the contours hold more than 16,384 points together or their edges
// cross or run over each other more than 4,096 times (the tessellator's time grows with the square
// of both).
bool DecomposeContours2D(const std::vector<std::vector<Vector2f>>& contours, PolygonDecomposition2D& out);
