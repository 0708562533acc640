/*
 * Turns raw bytes into point paths, runs them through TransformPathPoints and DecomposeContours2D,
 * and checks that every resulting piece can become a solver polygon. DecomposeFuzzInput stops at
 * the first piece that fails and returns a message for it. EncodeFuzzPaths writes the same byte
 * layout, so known outlines can serve as input.
 */
#include "Runtime/Physics2D/Fuzz/PolygonDecompositionFuzz.h"

#include "Runtime/Physics2D/PolygonDecomposition2D.h"
#include "Runtime/Physics2D/PolygonValidity2D.h"
#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"

#include <cmath>
#include <cstring>

std::string DecomposeFuzzInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::vector<Vector2f>> contours;
    Matrix4x4f identity;
    identity.SetIdentity();
    std::size_t at = 0;
    // Each pass consumes at least the count byte, so the loop ends. A record cut short keeps its
    // whole points, and leftover bytes are read as new counts.
    while (at < size)
    {
        const std::size_t count = data[at++];
        std::vector<Vector2f> path;
        for (std::size_t i = 0; i < count && at + 8 <= size; ++i, at += 8)
        {
            Vector2f point;
            std::memcpy(&point.x, data + at, 4);
            std::memcpy(&point.y, data + at + 4, 4);
            path.push_back(point);
        }
        if (path.size() < 3)
            continue;
        std::vector<Vector2f> kept(path.size());
        // The filter returns how many points it kept, and the buffer shrinks to that.
        kept.resize(std::size_t(TransformPathPoints(path.data(), int(path.size()), identity, kept.data())));
        contours.push_back(std::move(kept));
    }
    PolygonDecomposition2D out;
    DecomposeContours2D(contours, out);
    for (const ConvexPiece2D& piece : out.pieces)
    {
        // Checked first because the vertices array below has room for kMaximumPoints only.
        if (piece.count < 3 || piece.count > ConvexPiece2D::kMaximumPoints)
            return "a piece outside 3 to 8 points";
        if (!IsValidPolygon2D(piece.points, piece.count))
            return "a piece the validity test refuses";
        p2Vec2 vertices[ConvexPiece2D::kMaximumPoints];
        for (int k = 0; k < piece.count; ++k)
            vertices[k] = p2Vec2(piece.points[k].x, piece.points[k].y);
        p2PolygonShape shape;
        shape.Set(vertices, piece.count);
        if (shape.GetVertexCount() < 3)
            return "a piece the solver cannot build";
    }
    return std::string();
}

std::vector<std::uint8_t> EncodeFuzzPaths(const std::vector<std::vector<Vector2f>>& paths)
{
    std::vector<std::uint8_t> bytes;
    for (const std::vector<Vector2f>& path : paths)
    {
        // The count is one byte, so a path may have at most 255 points.
        bytes.push_back(std::uint8_t(path.size()));
        for (const Vector2f& point : path)
        {
            std::uint8_t raw[8];
            std::memcpy(raw, &point.x, 4);
            std::memcpy(raw + 4, &point.y, 4);
            bytes.insert(bytes.end(), raw, raw + 8);
        }
    }
    return bytes;
}
