/*
 * Checks a polygon made of several point paths: editing paths by index, writing and reading them
 * in both byte orders, and filling them from a sprite's outline. PathOf copies one path into a
 * plain vector and SamePoints compares it with a brace list, so expected shapes are spelled out in
 * the tests. The sprite test gets its expected paths by calling GenerateSpriteOutline itself with
 * the same settings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Sprites/Polygon2D.h"
#include "Runtime/Textures/Sprites/Sprite.h"
#include "Runtime/Textures/Sprites/Tests/SpriteTestShapes.h"

namespace
{
std::vector<Vector2f> PathOf(const Polygon2D& polygon, int index)
{
    const Polygon2D::Path& path = polygon.GetPath(index);
    return std::vector<Vector2f>(path.begin(), path.end());
}

// Compares exactly and in order, so the same loop started from another point counts as different.
bool SamePoints(const std::vector<Vector2f>& a, const std::vector<Vector2f>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y)
            return false;
    return true;
}
} // namespace

TEST(Polygon2D, PathEditing)
{
    Polygon2D polygon;
    ASSERT_EQ(polygon.GetPathCount(), 1);
    EXPECT_EQ(polygon.GetTotalPointCount(), 4);
    EXPECT_TRUE(SamePoints(PathOf(polygon, 0), {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}}));

    const std::vector<Vector2f> triangle = {{0, 0}, {2, 0}, {1, 3}};
    LogCapture log;
    // One path exists, so index 1 is just past the end: the call logs and leaves the polygon as it
    // was.
    polygon.SetPath(1, triangle.data(), 3);
    EXPECT_TRUE(log.Contains("Failed setting path. Index is out of bounds."));
    EXPECT_EQ(polygon.GetPathCount(), 1);
    EXPECT_EQ(polygon.GetTotalPointCount(), 4);

    polygon.SetPathCount(0);
    EXPECT_EQ(polygon.GetTotalPointCount(), 0);
    // With no paths at all, index 0 is accepted and creates the path.
    polygon.SetPath(0, triangle.data(), 3);
    ASSERT_EQ(polygon.GetPathCount(), 1);
    EXPECT_TRUE(SamePoints(PathOf(polygon, 0), triangle));

    polygon.SetPathCount(3);
    EXPECT_EQ(polygon.GetPath(2).size(), 0u);
    polygon.AddPoint(2, Vector2f(5, 5));
    EXPECT_EQ(polygon.GetPath(2).capacity(), 1u);
    polygon.AddPoint(2, Vector2f(6, 5));
    polygon.AddPoint(2, Vector2f(6, 6));
    // Adding one point at a time takes the capacity from 1 to 2 to 4.
    EXPECT_EQ(polygon.GetPath(2).capacity(), 4u) << "capacity doubles";
    // Path 0 still has its 3 points, path 1 is empty and path 2 has 3.
    EXPECT_EQ(polygon.GetTotalPointCount(), 6);

    // Replaces the three paths by a single one holding the first two points.
    polygon.SetPoints(triangle.data(), 2);
    EXPECT_EQ(polygon.GetPathCount(), 1);
    EXPECT_TRUE(SamePoints(PathOf(polygon, 0), {{0, 0}, {2, 0}}));

    const Polygon2D copy = polygon;
    polygon.AddPoint(0, Vector2f(9, 9));
    EXPECT_EQ(copy.GetTotalPointCount(), 2) << "copies own their points";
}

TEST(Polygon2D, PathsRoundTripNativeAndSwapped)
{
    Polygon2D polygon;
    const std::vector<Vector2f> triangle = {{0.5f, 0}, {2, -1}, {1, 3}};
    // Growing to two paths keeps the default square as path 0, which is why 4 points are expected
    // there after reading.
    polygon.SetPathCount(2);
    polygon.SetPath(1, triangle.data(), 3);
    const TypeTree tree = BuildTypeTree(polygon);
    ByteArray bytes = WriteValue(polygon);
    ByteArray swapped = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    Polygon2D native, safe, swappedRead;
    ReadValue<false>(native, bytes);
    SafeReadValue(safe, bytes, tree);
    ReadValue<true>(swappedRead, swapped, TransferOptions::ByteSwapped);
    for (const Polygon2D* read : {&native, &safe, &swappedRead})
    {
        ASSERT_EQ(read->GetPathCount(), 2);
        EXPECT_EQ(read->GetPath(0).size(), 4u);
        EXPECT_TRUE(SamePoints(PathOf(*read, 1), triangle));
    }
}

TEST(Polygon2D, GenerateFromSpriteTakesTheOutlineAndItsOffset)
{
    Sprites::SupplyClassImplementations();
    ScopedTextureRuntime runtime;
    const AlphaImage image = RingImage(48, 20.0f, 8.0f);
    Texture2D* texture = runtime.MakeTexture2D();
    ASSERT_TRUE(texture->InitTexture(48, 48, kTexFormatRGBA32, 0, 1, 0));
    std::vector<ColorRGBA8> colours(48 * 48);
    std::memcpy(colours.data(), image.rgba.data(), image.rgba.size());
    texture->SetPixels32(0, colours.data(), int(colours.size()));
    Sprite* sprite = static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault));
    sprite->Initialize(texture, Rectf(0, 0, 48, 48), Vector2f(0.5f, 0.5f), 10.0f, 0, 0, Vector4f(0, 0, 0, 0));

    SpriteOutlinePaths expected;
    // The mesh outputs are null: the comparison needs nothing but the paths.
    GenerateSpriteOutline(texture, 10.0f, Rectf(0, 0, 48, 48), Vector2f(0, 0), 0.5f, 0, true, 0, &expected, nullptr,
                          nullptr, nullptr, nullptr);
    ASSERT_EQ(expected.size(), 2u) << "the ring's outer boundary and its hole";

    Polygon2D polygon;
    polygon.GenerateFromSprite(*sprite, Vector2f(0, 0), 0.5f, 0, true);
    ASSERT_EQ(polygon.GetPathCount(), 2);
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(SamePoints(PathOf(polygon, k), std::vector<Vector2f>(expected[k].begin(), expected[k].end())));

    // The offset is added in the polygon's units, after the division by 10 pixels per unit: x
    // moves by 1 and y by -2.
    polygon.GenerateFromSprite(*sprite, Vector2f(1, -2), 0.5f, 0, true);
    ASSERT_EQ(polygon.GetPathCount(), 2);
    EXPECT_EQ(polygon.GetPath(0)[0].x, expected[0][0].x + 1.0f);
    EXPECT_EQ(polygon.GetPath(0)[0].y, expected[0][0].y - 2.0f);

    // Drops the pixel data, so the next call logs once and empties the polygon instead of keeping
    // the two old paths.
    texture->Apply(false, true);
    LogCapture log;
    polygon.GenerateFromSprite(*sprite, Vector2f(0, 0), 0.5f, 0, true);
    EXPECT_EQ(polygon.GetPathCount(), 0);
    EXPECT_EQ(log.Count(), 1u);
}
