/*
 * Builds a sprite mesh from traced outlines in two steps. The first tessellates the contours,
 * merges coinciding vertices and rounds them to whole pixels; the second converts the result to
 * sprite units with 16-bit indices. An empty or oversized result leaves the stored mesh untouched.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Textures/Sprites/SpriteMeshGeneration.h"
#include "Runtime/Textures/Sprites/Tessellator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Linear search, first match wins. From 128 up neighbouring floats are about 1.5e-5 apart, so
// there only equal coordinates match.
std::uint32_t FindOrAddVertex(std::vector<Vector2f>& vertices, const Vector2f& v)
{
    for (std::size_t i = 0; i < vertices.size(); ++i)
        if (std::fabs(vertices[i].x - v.x) <= 1e-5f && std::fabs(vertices[i].y - v.y) <= 1e-5f)
            return std::uint32_t(i);
    vertices.push_back(v);
    return std::uint32_t(vertices.size() - 1);
}
} // namespace

void TriangulateOutlines(const OutlineSet& set, std::vector<Vector2f>& vertices, std::vector<std::uint32_t>& indices)
{
    // Returns before the clearing, so the output lists stay as they were.
    if (set.contours.empty())
        return;
    vertices.clear();
    indices.clear();
    Tessellator tessellator;
    // The tessellator reads the copies when it runs, so they live until then.
    std::vector<std::vector<OutlinePoint>> copies;
    copies.reserve(set.contours.size());
    for (const OutlineContour& contour : set.contours)
    {
        std::vector<OutlinePoint>& points = copies.emplace_back(contour.points);
        RemoveCollinearPoints(points);
        // OutlinePoint starts with x and y, the two floats the tessellator reads from each record.
        if (!points.empty())
            tessellator.AddContour(&points.front().x, sizeof(OutlinePoint), int(points.size()));
    }
    // Outer boundaries wind +1 and holes -1, so a hole sums to 0 and stays open, while two
    // overlapping outer boundaries sum to 2 and stay filled. If the contours are refused, the
    // element list is empty and so are the indices.
    tessellator.Tessellate(kTessWindingNonZero);
    const std::vector<Vector2f>& tessVertices = tessellator.GetVertices();
    for (int element : tessellator.GetElements())
        indices.push_back(FindOrAddVertex(vertices, tessVertices[std::size_t(element)]));
    // Rounding comes after merging and changes only positions, so the indices stay valid; 2.5
    // becomes 3 and -2.5 becomes -2.
    for (Vector2f& v : vertices)
    {
        v.x = std::floor(v.x + 0.5f);
        v.y = std::floor(v.y + 0.5f);
    }
}

bool StoreSpriteMesh(const std::vector<Vector2f>& vertices, const std::vector<std::uint32_t>& indices, float pivotX,
                     float pivotY, float pixelsToUnits, dynamic_array<SpriteVertex>& spriteVertices,
                     dynamic_array<std::uint16_t>& spriteIndices)
{
    if (indices.empty())
        return false;
    // Checked before anything is cleared, which is what keeps the previous mesh.
    if (vertices.size() > kMaxSpriteMeshVertices)
    {
        // Truncating indices to 16 bits would tie triangles to the wrong vertices.
        char message[160];
        std::snprintf(message, sizeof message,
                      "Sprite outline mesh has %zu vertices, more than a sprite mesh can index (%zu); the previous "
                      "mesh is kept.",
                      vertices.size(), kMaxSpriteMeshVertices);
        ErrorString(message);
        return false;
    }
    spriteIndices.clear();
    spriteIndices.reserve(indices.size());
    // Walking backwards flips the winding of each triangle as well as their order: 0 1 2, 0 2 3 is
    // stored as 3 2 0, 2 1 0.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
        spriteIndices.push_back(std::uint16_t(*it));
    spriteVertices.clear();
    spriteVertices.reserve(vertices.size());
    for (const Vector2f& v : vertices)
    {
        SpriteVertex vertex;
        vertex.pos = Vector3f((v.x - pivotX) / pixelsToUnits, (v.y - pivotY) / pixelsToUnits, 0.0f);
        spriteVertices.push_back(vertex);
    }
    return true;
}
