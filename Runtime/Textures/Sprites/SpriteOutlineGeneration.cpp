/*
 * Turns the part of a texture under a sprite rectangle into outline paths, a triangle mesh, a mesh
 * rectangle and a UV transform. The rectangle is first clamped to whole pixels inside the texture
 * and those pixels are copied into a region buffer, which tracing then reads. Outlines come back
 * in region pixels, and paths and mesh are converted to sprite units around one shared pivot. Each
 * output pointer may be null; the mesh needs both its vertex and its index array.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Sprites/SpriteMeshGeneration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The texture's pixels inside rect, clamped to the texture, as a region buffer; the region's origin
// in texture pixels and its size come back too.
struct PixelRegion
{
    int x0 = 0, y0 = 0, width = 0, height = 0;
};

// An edge clamped while still a float: a stored rectangle may hold values past int's range (or
// NaN), which no conversion may meet. NaN goes to the low end.
int ClampedEdge(float edge, int low, int high)
{
    if (!(edge > float(low)))
        return low;
    // The cast is reached only for values strictly between low and high, so it cannot overflow.
    return edge >= float(high) ? high : int(edge);
}

PixelRegion ClampedRegion(const Rectf& rect, int textureWidth, int textureHeight)
{
    PixelRegion region;
    // A rectangle starting left of or below the texture is clamped to it instead of reading outside.
    region.x0 = ClampedEdge(std::floor(rect.x), 0, textureWidth);
    region.y0 = ClampedEdge(std::floor(rect.y), 0, textureHeight);
    // The region's own start is the low limit here, so the size is never negative: a rectangle
    // wholly right of a 256 wide texture gives x0 = 256, x1 = 256 and width 0.
    const int x1 = ClampedEdge(std::ceil(rect.x + rect.width), region.x0, textureWidth);
    const int y1 = ClampedEdge(std::ceil(rect.y + rect.height), region.y0, textureHeight);
    region.width = x1 - region.x0;
    region.height = y1 - region.y0;
    return region;
}

bool ReadRegionPixels(Texture2D& texture, const PixelRegion& region, std::vector<std::uint8_t>& out)
{
    const int width = texture.GetDataWidth(), height = texture.GetDataHeight();
    const std::size_t count = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
    dynamic_array<ColorRGBA8> image(kMemSprites);
    // The pixel count is passed on as an int, so a larger image is refused before the cast.
    if (count == 0 || count > std::size_t(INT32_MAX) || !image.resize(count) ||
        !texture.GetPixels32(0, image.data(), int(count)))
        return false;
    out.resize(std::size_t(region.width) * std::size_t(region.height) * 4);
    // An empty region is a success with no pixels, not a read failure.
    if (out.empty())
        return true;
    for (int y = 0; y < region.height; ++y)
        std::memcpy(out.data() + std::size_t(y) * region.width * 4,
                    image.data() + std::size_t(region.y0 + y) * width + region.x0, std::size_t(region.width) * 4);
    return true;
}

} // namespace

// Detail 0.25 becomes tolerance 0.75, and anything above 1 becomes 0. Negative values pass through
// because tracing takes them as the request for automatic detail.
float SpriteOutlineTolerance(float detail)
{
    if (detail < 0.0f)
        return detail;
    return detail > 1.0f ? 0.0f : 1.0f - detail;
}

void GenerateSpriteOutline(Texture2D* texture, float pixelsToUnits, const Rectf& rect, const Vector2f& offset,
                           float detail, int alphaTolerance, bool holeDetection, int extrude,
                           SpriteOutlinePaths* paths, dynamic_array<SpriteVertex>* vertices,
                           dynamic_array<std::uint16_t>* indices, Rectf* meshRect, Vector4f* uvTransform)
{
    if (texture == nullptr)
        return;
    const PixelRegion region = ClampedRegion(rect, texture->GetDataWidth(), texture->GetDataHeight());
    std::vector<std::uint8_t> pixels;
    // On failure every output keeps what the caller had in it.
    if (!ReadRegionPixels(*texture, region, pixels))
    {
        ErrorStringObject("Sprite outline generation failed - could not read texture pixel data. Did you forget to "
                          "make the texture readable?",
                          texture->GetInstanceID());
        return;
    }
    OutlineSet set;
    TraceOutlines(pixels.data(), region.width, region.height, SpriteOutlineTolerance(detail), alphaTolerance,
                  holeDetection, std::clamp(extrude, 1, 32), 1.0f, set);

    // For a rectangle on whole pixels inside the texture both differences are 0. With x = 10,
    // width 20 and no offset, pivotX is 10 and the UV offset 20, so region pixel 0 lies 10 pixels
    // left of the pivot and maps to texture pixel 10.
    const float dx = rect.x - float(region.x0), dy = rect.y - float(region.y0);
    const float pivotX = float(region.width) * 0.5f + offset.x - dx;
    const float pivotY = float(region.height) * 0.5f + offset.y - dy;
    if (uvTransform != nullptr)
        *uvTransform = Vector4f(pixelsToUnits, rect.x + pivotX, pixelsToUnits, rect.y + pivotY);
    if (paths != nullptr)
    {
        paths->clear();
        paths->resize(set.contours.size(), dynamic_array<Vector2f>(kMemSprites));
        for (std::size_t k = 0; k < set.contours.size(); ++k)
        {
            // Works on a copy, since the triangulation below starts from the contour's full
            // points.
            std::vector<OutlinePoint> points = set.contours[k].points;
            RemoveCollinearPoints(points);
            for (const OutlinePoint& p : points)
                (*paths)[k].push_back(Vector2f((p.x - pivotX) / pixelsToUnits, (p.y - pivotY) / pixelsToUnits));
        }
    }
    if (vertices != nullptr && indices != nullptr)
    {
        std::vector<Vector2f> meshVertices;
        std::vector<std::uint32_t> meshIndices;
        TriangulateOutlines(set, meshVertices, meshIndices);
        StoreSpriteMesh(meshVertices, meshIndices, pivotX, pivotY, pixelsToUnits, *vertices, *indices);
    }
    // Without any contour the rectangle falls back to the whole region, in region pixels.
    if (meshRect != nullptr && !ComputeOutlineBounds(set, *meshRect))
        *meshRect = Rectf(0.0f, 0.0f, float(region.width), float(region.height));
}
