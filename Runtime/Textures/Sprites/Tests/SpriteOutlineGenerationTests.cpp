/*
 * Drives GenerateSpriteOutline from a texture and a pixel rectangle to its outline paths, mesh,
 * mesh rectangle and UV transform. Textures are painted from AlphaImage shapes, and Outputs starts
 * out filled with markers, so a test can tell an output that was emptied from one that was left
 * alone. That difference matters because an empty outline clears the paths but keeps the old mesh,
 * while a texture without pixel data changes nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Sprites/SpriteMeshGeneration.h"
#include "Runtime/Textures/Sprites/Tessellator.h"
#include "Runtime/Textures/Sprites/Tests/SpriteTestShapes.h"

namespace
{
const char kUnreadable[] = "Sprite outline generation failed - could not read texture pixel data. Did you forget to "
                           "make the texture readable?";

// A failed InitTexture is reported with EXPECT because googletest's ASSERT macros return without a
// value and so cannot be used in a function that returns a pointer.
Texture2D* MakeTexture(ScopedTextureRuntime& runtime, const AlphaImage& image)
{
    Texture2D* texture = runtime.MakeTexture2D();
    EXPECT_TRUE(texture->InitTexture(image.width, image.height, kTexFormatRGBA32, 0, 1, 0));
    std::vector<ColorRGBA8> colours(std::size_t(image.width) * image.height);
    // The copy relies on ColorRGBA8 being four bytes laid out like one pixel of the image.
    std::memcpy(colours.data(), image.rgba.data(), image.rgba.size());
    texture->SetPixels32(0, colours.data(), int(colours.size()));
    return texture;
}

// Everything GenerateSpriteOutline can write, with marker contents to see what it left alone.
struct Outputs
{
    // Two vertices cannot carry a triangle, so finding 2 vertices and 3 indices after a run means
    // that the mesh was not replaced.
    SpriteOutlinePaths paths = SpriteOutlinePaths(3);
    dynamic_array<SpriteVertex> vertices = dynamic_array<SpriteVertex>(2);
    dynamic_array<std::uint16_t> indices = dynamic_array<std::uint16_t>(3, std::uint16_t(9));
    Rectf meshRect = Rectf(-1, -1, -1, -1);
    Vector4f uvTransform = Vector4f(-1, -1, -1, -1);

    void Generate(Texture2D* texture, const Rectf& rect, float detail = 1.0f, int extrude = 1,
                  Vector2f offset = Vector2f(0, 0), float pixelsToUnits = 100.0f)
    {
        GenerateSpriteOutline(texture, pixelsToUnits, rect, offset, detail, 0, true, extrude, &paths, &vertices,
                              &indices, &meshRect, &uvTransform);
    }
};
} // namespace

TEST(SpriteOutlineGeneration, DetailMapsToTheSimplificationTolerance)
{
    // The tolerance is 1 - detail, so 0.25 gives 0.75. Detail above 1 stops at 0, since 1 - 2 = -1
    // would collide with the value that asks for automatic detail; a detail of -1 is passed
    // through as exactly that value.
    const struct
    {
        float detail, tolerance;
    } cases[] = {{1.0f, 0.0f}, {0.0f, 1.0f}, {2.0f, 0.0f}, {0.25f, 0.75f}, {-1.0f, -1.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(SpriteOutlineTolerance(c.detail), c.tolerance) << "detail " << c.detail;
}

TEST(SpriteOutlineGeneration, AnOpaqueTextureGivesItsSquareAroundThePivot)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = MakeTexture(runtime, FilledImage(32, 32));
    Outputs out;
    out.Generate(texture, Rectf(0, 0, 32, 32));
    ASSERT_EQ(out.paths.size(), 1u);
    ASSERT_EQ(out.paths[0].size(), 4u);
    // The pivot is the centre, 16 pixels from each edge, and 16 / 100 = 0.16 units. The outward
    // push past the edges is clipped away.
    for (const Vector2f& p : out.paths[0])
    {
        EXPECT_FLOAT_EQ(std::fabs(p.x), 0.16f);
        EXPECT_FLOAT_EQ(std::fabs(p.y), 0.16f);
    }
    EXPECT_EQ(out.indices.size(), 6u);
    EXPECT_EQ(out.vertices.size(), 4u);
    EXPECT_EQ(out.meshRect, Rectf(0, 0, 32, 32));
    // x and z are pixels per unit, y and w the pivot's place in the texture: the right edge is
    // 0.16 * 100 + 16 = 32.
    EXPECT_TRUE(out.uvTransform.x == 100.0f && out.uvTransform.y == 16.0f && out.uvTransform.z == 100.0f &&
                out.uvTransform.w == 16.0f);
}

TEST(SpriteOutlineGeneration, ASubPixelRectangleAndAnOffsetMoveThePivot)
{
    ScopedTextureRuntime runtime;
    AlphaImage image(16, 16);
    for (int y = 3; y < 8; ++y)
        for (int x = 4; x < 9; ++x)
            image.SetOpaque(x, y);
    Texture2D* texture = MakeTexture(runtime, image);
    Outputs out;
    // Pixels 2..10 by 1..9 (9 x 9), shifted (0.5, 0.25) inside the first pixel.
    out.Generate(texture, Rectf(2.5f, 1.25f, 8.0f, 8.0f), 1.0f, 1, Vector2f(1.0f, -2.0f), 10.0f);
    // Half of the 9-pixel region, plus the offset, minus the fraction of a pixel: 4.5 + 1 - 0.5 =
    // 5 across and 4.5 - 2 - 0.25 = 2.25 up. In the texture the pivot is then at (7.5, 3.5).
    const float pivotX = 4.5f + 1.0f - 0.5f, pivotY = 4.5f - 2.0f - 0.25f;
    EXPECT_TRUE(out.uvTransform.x == 10.0f && out.uvTransform.y == 2.5f + pivotX && out.uvTransform.z == 10.0f &&
                out.uvTransform.w == 1.25f + pivotY);
    ASSERT_EQ(out.paths.size(), 1u);
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const Vector2f& p : out.paths[0])
    {
        // Undoes the scaling and the pivot to get back to pixels of the region.
        const float x = p.x * 10.0f + pivotX, y = p.y * 10.0f + pivotY;
        EXPECT_NEAR(x, std::round(x), 1e-4f) << "region pixels are whole";
        EXPECT_NEAR(y, std::round(y), 1e-4f);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    // The opaque pixels are region columns and rows 2..6: grown by one pixel, pushed out by one more,
    // and clipped to the 9 x 9 region.
    EXPECT_NEAR(minX, 0.0f, 1e-4f);
    // Pixel 6 ends at 7, and two pixels of growth reach 9, the region's edge; on the low side 2 -
    // 2 = 0.
    EXPECT_NEAR(maxX, 9.0f, 1e-4f);
    EXPECT_NEAR(minY, 0.0f, 1e-4f);
    EXPECT_NEAR(maxY, 9.0f, 1e-4f);
}

TEST(SpriteOutlineGeneration, RectanglesOutsideOrEmptyAreClampedToTheTexture)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = MakeTexture(runtime, FilledImage(8, 8));
    Outputs below;
    // The rectangle spans -4 to 8 on both axes, so what remains after clamping is the whole
    // texture.
    below.Generate(texture, Rectf(-4, -4, 12, 12));
    EXPECT_EQ(below.meshRect, Rectf(0, 0, 8, 8));
    ASSERT_EQ(below.paths.size(), 1u);

    Outputs beyond;
    beyond.Generate(texture, Rectf(20, 20, 4, 4));
    EXPECT_TRUE(beyond.paths.empty());
    EXPECT_EQ(beyond.meshRect, Rectf(0, 0, 0, 0));

    Outputs flat;
    // A rectangle without width still clears the paths. Its mesh rectangle starts at 0, 0 rather
    // than 2, 2 and keeps the height.
    flat.Generate(texture, Rectf(2, 2, 0, 5));
    EXPECT_TRUE(flat.paths.empty());
    EXPECT_EQ(flat.meshRect, Rectf(0, 0, 0, 5));
    EXPECT_EQ(flat.indices.size(), 3u) << "no triangle leaves the sprite's mesh";
}

TEST(SpriteOutlineGeneration, RectanglesPastTheIntegerRangeAreClampedLikeAnyOther)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = MakeTexture(runtime, FilledImage(8, 8));
    // Neither 3.0e9 nor NaN fits a 32-bit int, and C++ leaves such a float to int conversion
    // undefined, so clamping has to come before it.
    const float huge = 3.0e9f, nan = std::nanf("");
    const struct
    {
        const char* name;
        Rectf rect;
        Rectf meshRect;
    } cases[] = {
        {"reaching far right and up", Rectf(0, 0, huge, huge), Rectf(0, 0, 8, 8)},
        {"starting far left and below", Rectf(-huge, -huge, 2 * huge, 2 * huge), Rectf(0, 0, 8, 8)},
        {"starting far beyond", Rectf(huge, huge, 4, 4), Rectf(0, 0, 0, 0)},
        {"not a number", Rectf(nan, nan, 4, 4), Rectf(0, 0, 0, 0)},
    };
    for (const auto& c : cases)
    {
        Outputs out;
        out.Generate(texture, c.rect);
        EXPECT_EQ(out.meshRect, c.meshRect) << c.name;
        EXPECT_EQ(out.paths.size(), c.meshRect.width > 0 ? 1u : 0u) << c.name;
    }
}

TEST(SpriteOutlineGeneration, ATransparentRectangleKeepsTheMeshAndGivesTheWholeRectangle)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = MakeTexture(runtime, AlphaImage(10, 6));
    Outputs out;
    out.Generate(texture, Rectf(0, 0, 10, 6));
    // An empty outline is still a result, so the three marker paths are removed, but with no
    // triangle to put in its place the mesh stays.
    EXPECT_TRUE(out.paths.empty());
    EXPECT_EQ(out.vertices.size(), 2u);
    EXPECT_EQ(out.indices.size(), 3u);
    EXPECT_EQ(out.meshRect, Rectf(0, 0, 10, 6));
}

TEST(SpriteOutlineGeneration, ExtrudeIsClampedToOneThroughThirtyTwo)
{
    ScopedTextureRuntime runtime;
    AlphaImage image(96, 96);
    // The pixel sits far enough from the borders for the largest growth: about 33 pixels each way
    // spans 15 to 82 of 96, so clipping cannot hide a difference.
    image.SetOpaque(48, 48);
    Texture2D* texture = MakeTexture(runtime, image);
    auto bounds = [&](int extrude) {
        Outputs out;
        out.Generate(texture, Rectf(0, 0, 96, 96), 1.0f, extrude);
        return out.meshRect;
    };
    EXPECT_EQ(bounds(100), bounds(32));
    // Shows that 31 is still below the limit; otherwise the equality above could come from a lower
    // cap.
    EXPECT_NE(bounds(31), bounds(32));
    EXPECT_EQ(bounds(0), bounds(1));
    EXPECT_EQ(bounds(-5), bounds(1));
}

TEST(SpriteOutlineGeneration, AnUnreadableTextureLogsAndWritesNothing)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = MakeTexture(runtime, FilledImage(8, 8));
    texture->Apply(false, true);
    ASSERT_FALSE(texture->HasImageData());
    LogCapture log;
    Outputs out;
    out.Generate(texture, Rectf(0, 0, 8, 8));
    EXPECT_EQ(log.CountContaining(kUnreadable), 1);
    // Unlike an empty rectangle, which clears the paths, this case returns before any of the
    // checked outputs is touched.
    EXPECT_EQ(out.paths.size(), 3u);
    EXPECT_EQ(out.vertices.size(), 2u);
    EXPECT_EQ(out.meshRect, Rectf(-1, -1, -1, -1));
    EXPECT_EQ(out.uvTransform.x, -1.0f);

    out.Generate(nullptr, Rectf(0, 0, 8, 8));
    EXPECT_EQ(log.Count(), 1u) << "a missing texture does nothing";
}

// A sheet of thousands of small shapes traces to more points than the tessellator takes (its
// sweep grows with their square: 42,000 points took a quarter of a minute): no mesh is made and
// the previous one stays, while the outline paths are still given.
TEST(SpriteOutlineGeneration, AnOutlineBeyondTheTessellatorsBoundsKeepsThePreviousMesh)
{
    ScopedTextureRuntime runtime;
    AlphaImage image(340, 340);
    // One pixel in five on both axes gives 68 * 68 = 4,624 dots. Grown to 3 pixels wide they keep
    // a gap of 2, so they trace as separate shapes.
    for (int y = 0; y < image.height; y += 5)
        for (int x = 0; x < image.width; x += 5)
            image.SetOpaque(x, y);
    Texture2D* texture = MakeTexture(runtime, image);
    Outputs out;
    out.Generate(texture, Rectf(0, 0, 340, 340));
    std::size_t points = 0;
    for (const dynamic_array<Vector2f>& path : out.paths)
        points += path.size();
    // Guards the premise: should the limit be raised past this count, the test stops here instead
    // of checking the wrong case.
    ASSERT_GT(points, Tessellator::kMaximumPoints);
    EXPECT_EQ(out.vertices.size(), 2u);
    EXPECT_EQ(out.indices.size(), 3u);
}
