/*
 * Checks how a detail database turns texture prototypes into quads whose texture coordinates lie
 * in one shared atlas. Each test hands over small textures, lets a refresh run, then measures the
 * mapped coordinates with SpanOf and compares them with the atlas. The atlas comes about in two
 * ways: SetDetailPrototypes packs it, or CreateAtlasFromPreloadData packs it beforehand and the
 * next refresh takes it over. The instance ID tells the two stages apart, as it is 0 until the
 * atlas is registered.
 */
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <algorithm>
#include <vector>

namespace
{
class DetailPrototypeTest : public TerrainTest
{
protected:
    struct Span
    {
        // The limits start inverted so that the first coordinate replaces all four. With no
        // coordinates the span stays inverted, so measure only prototypes that have vertices.
        float minU = 1e9f, minV = 1e9f, maxU = -1e9f, maxV = -1e9f;
    };
    static Span SpanOf(const DetailPrototype& prototype)
    {
        Span span;
        for (const Vector2f& uv : prototype.uvs)
        {
            span.minU = std::min(span.minU, uv.x);
            span.minV = std::min(span.minV, uv.y);
            span.maxU = std::max(span.maxU, uv.x);
            span.maxV = std::max(span.maxV, uv.y);
        }
        return span;
    }

    static DetailPrototype TexturePrototype(Texture2D* texture)
    {
        DetailPrototype prototype;
        prototype.prototypeTexture = PPtr<Texture2D>(texture);
        return prototype;
    }
};

TEST_F(DetailPrototypeTest, TexturePrototypesBecomeQuadsInsideTheirAtlasRectangles)
{
    DetailDatabase& details = MakeTerrainData()->GetDetailDatabase();
    Texture2D* small = MakeTexture(16, 16, kTexFormatARGB32, false, ColorRGBA8(10, 200, 10, 255));
    Texture2D* large = MakeTexture(32, 32, kTexFormatARGB32, false, ColorRGBA8(200, 10, 10, 255));
    large->SetStoredColorSpace(1);
    dynamic_array<DetailPrototype> prototypes;
    prototypes.push_back(TexturePrototype(small));
    prototypes.push_back(TexturePrototype(large));
    // The repeated texture must share the first one's place in the atlas, and the null one must
    // still keep its index in the list.
    prototypes.push_back(TexturePrototype(small));
    prototypes.push_back(TexturePrototype(nullptr));
    details.SetDetailPrototypes(prototypes);

    Texture2D* atlas = details.GetAtlas();
    ASSERT_NE(atlas, nullptr);
    EXPECT_NE(atlas->GetInstanceID(), 0);
    EXPECT_EQ(atlas->GetHideFlags(), 13);
    EXPECT_EQ(atlas->GetStoredColorSpace(), 1);
    EXPECT_FALSE(details.ArePrototypesDirty());
    // This is a reference to the live list, so the second refresh further down shows through it;
    // that is why the old coordinates are copied first.
    const dynamic_array<DetailPrototype>& out = details.GetDetailPrototypes();
    ASSERT_EQ(out[0].vertices.size(), 4u);
    EXPECT_EQ(out[0].colors[0], ColorRGBA8(160, 160, 160, 0));
    EXPECT_EQ(out[0].colors[1], ColorRGBA8(255, 255, 255, 255));
    EXPECT_EQ(out[0].triangles.size(), 6u);
    EXPECT_TRUE(out[3].vertices.empty()) << "no texture, no objects";

    // The size is read from the atlas because the packer chooses it. If it were 64 wide, the 16
    // texel texture would span 16 / 64 = 0.25.
    const float width = float(atlas->GetDataWidth()), height = float(atlas->GetDataHeight());
    const Span a = SpanOf(out[0]), b = SpanOf(out[1]), c = SpanOf(out[2]);
    EXPECT_FLOAT_EQ(a.maxU - a.minU, 16.0f / width);
    EXPECT_FLOAT_EQ(a.maxV - a.minV, 16.0f / height);
    EXPECT_FLOAT_EQ(b.maxU - b.minU, 32.0f / width);
    EXPECT_EQ(a.minU, c.minU) << "one texture, one place";
    EXPECT_EQ(a.minV, c.minV);
    // Two rectangles are apart if one ends before the other begins on either axis; touching edges
    // count as apart.
    EXPECT_TRUE(a.maxU <= b.minU || b.maxU <= a.minU || a.maxV <= b.minV || b.maxV <= a.minV) << "no overlap";

    // A second refresh starts again from the quads and lands on the same coordinates.
    std::vector<Vector2f> before(out[1].uvs.begin(), out[1].uvs.end());
    // Mapping coordinates that were already mapped would shrink them again, by 32 / width for this
    // prototype.
    details.RefreshPrototypes();
    EXPECT_EQ(std::vector<Vector2f>(out[1].uvs.begin(), out[1].uvs.end()), before);
    EXPECT_EQ(details.GetAtlas(), atlas);
}

// The loading thread packs the stored textures into an atlas that the first refresh registers and
// maps the prototypes into; a missing stored texture leaves the packing to that refresh.
TEST_F(DetailPrototypeTest, APreloadedAtlasIsRegisteredByTheFirstRefresh)
{
    DetailDatabase& details = MakeTerrainData()->GetDetailDatabase();
    Texture2D* a = MakeTexture(16, 16, kTexFormatARGB32, false, ColorRGBA8(1, 1, 1, 255));
    Texture2D* b = MakeTexture(8, 8, kTexFormatARGB32, false, ColorRGBA8(2, 2, 2, 255));
    // Pushing straight into the list runs no refresh, so the atlas stays null until the preload
    // step.
    details.GetDetailPrototypes().push_back(TexturePrototype(a));
    details.GetDetailPrototypes().push_back(TexturePrototype(b));
    Texture2D* gone = MakeTexture(8, 8, kTexFormatARGB32, false, ColorRGBA8(3, 3, 3, 255));
    details.GetPreloadTextureAtlasData().push_back(PPtr<Texture2D>(a));
    details.GetPreloadTextureAtlasData().push_back(PPtr<Texture2D>(gone));
    // The stored reference outlives its texture and no longer resolves; this one entry stops the
    // packing although the other texture is still there.
    DeleteObject(gone);
    details.CreateAtlasFromPreloadData();
    EXPECT_EQ(details.GetAtlas(), nullptr);

    details.GetPreloadTextureAtlasData()[1] = PPtr<Texture2D>(b);
    details.CreateAtlasFromPreloadData();
    Texture2D* atlas = details.GetAtlas();
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->GetInstanceID(), 0) << "registered on the main thread only";
    ASSERT_EQ(details.GetAtlasRectangles().size(), 2u);

    // The refresh must adopt the packed atlas: the pointer stays the same while the ID and hide
    // flags are filled in.
    details.RefreshPrototypesIfDirty();
    EXPECT_EQ(details.GetAtlas(), atlas);
    EXPECT_NE(atlas->GetInstanceID(), 0);
    EXPECT_EQ(atlas->GetHideFlags(), 13);
    for (int i = 0; i < 2; ++i)
    {
        // Rectangle i belongs to prototype i, because the preload list names the textures in the
        // order of the prototypes.
        const Rectf& r = details.GetAtlasRectangles()[std::size_t(i)];
        const Span span = SpanOf(details.GetDetailPrototypes()[std::size_t(i)]);
        EXPECT_FLOAT_EQ(span.minU, r.x);
        EXPECT_FLOAT_EQ(span.minV, r.y);
        EXPECT_FLOAT_EQ(span.maxU, r.x + r.width);
        EXPECT_FLOAT_EQ(span.maxV, r.y + r.height);
    }
}

} // namespace
