/*
 * Checks how terrain texture layers, their weights and the blended base map work together. A layer
 * list decides how many alphamap textures exist, four layers to each; weights are painted into
 * those textures, and the base map is blended from layer textures and weights. The fixture makes
 * one world unit equal one base-map pixel and one alphamap texel, so expected pixels can be worked
 * out by hand. The later tests read stored records, where reading clamps sizes and counts and
 * AwakeAfterLoad then supplies the textures that are needed.
 */
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>
#include <string>

namespace
{
class SplatDatabaseTest : public TerrainTest
{
protected:
    // An asset 16 x 16 world units wide (a 33-sample height field), alphamaps and base map 16.
    TerrainData* MakeAsset(int layers, const std::vector<Texture2D*>& textures = {})
    {
        TerrainData* data = MakeTerrainData();
        // The size is set after the resolution, since a change of resolution alters the size.
        data->GetHeightmap().SetResolution(33);
        data->GetHeightmap().SetSize(Vector3f(16.0f, 10.0f, 16.0f));
        SplatDatabase& splats = data->GetSplatDatabase();
        splats.SetAlphamapResolution(16);
        splats.SetBaseMapResolution(16);
        dynamic_array<SplatPrototype> prototypes;
        prototypes.resize(std::size_t(layers));
        // Layers beyond the given textures keep a null texture, which is how tests get a layer
        // with a missing one.
        for (std::size_t i = 0; i < prototypes.size() && i < textures.size(); ++i)
            prototypes[i].texture = textures[i];
        splats.SetSplatPrototypes(prototypes);
        return data;
    }

    // Changes one layer by copying the list, editing the copy and setting it as a whole. Tests
    // read the base map straight after this, whereas those that paint weights call
    // RecalculateBasemap first.
    static void SetLayer(SplatDatabase& splats, int layer, const SplatPrototype& prototype)
    {
        dynamic_array<SplatPrototype> prototypes = splats.GetSplatPrototypes();
        prototypes[std::size_t(layer)] = prototype;
        splats.SetSplatPrototypes(prototypes);
    }

    // Every texel of the alphamaps gets the same weights, one per layer.
    static void PaintEverywhere(SplatDatabase& splats, const std::vector<float>& weights)
    {
        const int r = splats.GetAlphamapResolution();
        std::vector<float> values;
        // Weights are interleaved: all layers of one texel come before the next texel, so the
        // vector needs exactly one entry per layer.
        for (int t = 0; t < r * r; ++t)
            values.insert(values.end(), weights.begin(), weights.end());
        ASSERT_TRUE(splats.SetAlphamaps(0, 0, r, r, values.data()));
    }

    // Reads one texel of the top mip. It uses EXPECT_TRUE because the fatal ASSERT macros cannot
    // be used in a function that returns a value.
    static ColorRGBA8 BasePixel(SplatDatabase& splats, int x, int y)
    {
        ImageReference image;
        EXPECT_TRUE(splats.GetBasemap()->GetImageReference(&image, 0, 0));
        ColorRGBA8 pixel;
        std::memcpy(&pixel, image.GetRowPtr(y) + x * 4, 4);
        return pixel;
    }

    // A 4 x 4 RGBA32 texture whose texel (x, y) has red 40 x + 10, green 40 y + 10, blue 7.
    Texture2D* MakeGridTexture()
    {
        Texture2D* texture = MakeTexture(4, 4, kTexFormatRGBA32, false, ColorRGBA8(0, 0, 0, 0));
        ImageReference image;
        texture->GetImageReference(&image, 0, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                // Every texel has its own red and green pair, so a base-map pixel shows exactly
                // which column and row it was read from.
                const ColorRGBA8 texel(std::uint8_t(40 * x + 10), std::uint8_t(40 * y + 10), 7, 255);
                std::memcpy(image.GetRowPtr(y) + x * 4, &texel, 4);
            }
        return texture;
    }

    // Gives the base-map value of a colour channel under full weight. The blend multiplies by 255
    // but divides by 256 and drops the rest, so results fall slightly short: 10 gives 2550 >> 8 =
    // 9, and 200 gives 199.
    static std::uint8_t FullWeight(int channel)
    {
        return std::uint8_t((channel * 255) >> 8);
    }
};
} // namespace

TEST_F(SplatDatabaseTest, OneAlphamapPerFourLayers)
{
    TerrainData* data = MakeAsset(3);
    SplatDatabase& splats = data->GetSplatDatabase();
    ASSERT_EQ(splats.GetAlphaTextureCount(), 1);
    Texture2D* first = splats.GetAlphaTexture(0);
    EXPECT_STREQ(first->GetName(), "SplatAlpha 0");
    EXPECT_EQ(first->GetTextureFormat(), kTexFormatARGB32);
    EXPECT_TRUE(first->HasMipMap());
    EXPECT_EQ(first->GetWrapMode(), 1);
    std::vector<float> weights(16 * 16 * 3);
    ASSERT_TRUE(splats.GetAlphamaps(0, 0, 16, 16, weights.data()));
    // Without any painting layer 0 covers the terrain completely. Several tests below rely on this
    // and never paint.
    EXPECT_EQ(weights[0], 1.0f); // layer 0 starts at full weight
    EXPECT_EQ(weights[1], 0.0f);

    // The texture count is the layer count divided by four, rounded up: five layers need a second
    // texture, and going back to four removes it.
    dynamic_array<SplatPrototype> five(5);
    splats.SetSplatPrototypes(five);
    ASSERT_EQ(splats.GetAlphaTextureCount(), 2);
    EXPECT_STREQ(splats.GetAlphaTexture(1)->GetName(), "SplatAlpha 1");
    // The ID is taken while the texture still exists; after the list shrinks, a lookup by ID can
    // show that the object is gone without touching the old pointer.
    const std::int32_t secondID = splats.GetAlphaTexture(1)->GetInstanceID();
    dynamic_array<SplatPrototype> four(4);
    splats.SetSplatPrototypes(four);
    EXPECT_EQ(splats.GetAlphaTextureCount(), 1);
    EXPECT_EQ(FindObjectByInstanceID(secondID), nullptr);
    // Textures that are still needed stay the same objects when the layer list changes, so their
    // painted weights need not be copied.
    EXPECT_EQ(splats.GetAlphaTexture(0), first);
}

TEST_F(SplatDatabaseTest, ResolutionsAreClampedAndOnlyTheAlphamapOneResetsWeights)
{
    TerrainData* data = MakeAsset(2);
    SplatDatabase& splats = data->GetSplatDatabase();
    // Puts all weight on layer 1, the opposite of the starting state, so a reset would be noticed.
    PaintEverywhere(splats, {0.0f, 1.0f});
    // Both resolutions are held to 16..2048. A base-map change must leave the weights alone
    // because the base map is only derived from them.
    splats.SetBaseMapResolution(10);
    EXPECT_EQ(splats.GetBaseMapResolution(), 16);
    float kept[2];
    splats.GetAlphamaps(3, 3, 1, 1, kept);
    EXPECT_EQ(kept[1], 1.0f);
    splats.SetBaseMapResolution(5000);
    EXPECT_EQ(splats.GetBaseMapResolution(), 2048);
    splats.SetBaseMapResolution(16);

    splats.SetAlphamapResolution(5000);
    EXPECT_EQ(splats.GetAlphamapResolution(), 2048);
    EXPECT_EQ(splats.GetAlphaTexture(0)->GetDataWidth(), 2048);
    float reset[2];
    // The last texel shows that the reset reaches the far corner of the enlarged texture.
    splats.GetAlphamaps(2047, 2047, 1, 1, reset);
    EXPECT_EQ(reset[0], 1.0f);
    EXPECT_EQ(reset[1], 0.0f);
    splats.SetAlphamapResolution(3);
    EXPECT_EQ(splats.GetAlphamapResolution(), 16);
}

TEST_F(SplatDatabaseTest, AlphamapBlocksAreRowColumnLayer)
{
    TerrainData* data = MakeAsset(5);
    SplatDatabase& splats = data->GetSplatDatabase();
    // A 3 x 2 block at (4, 6): value (row, column, layer) -> 0.1 row + 0.02 column + 0.004 layer,
    // held to what a byte keeps.
    std::vector<float> block(2 * 3 * 5);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            for (int l = 0; l < 5; ++l)
                block[std::size_t((r * 3 + c) * 5 + l)] = float(20 * r + 5 * c + l) / 255.0f;
    ASSERT_TRUE(splats.SetAlphamaps(4, 6, 3, 2, block.data()));
    // Painting does not rebuild the base map by itself; it only marks it as out of date.
    EXPECT_TRUE(splats.IsBasemapDirty());
    std::vector<float> read(block.size());
    ASSERT_TRUE(splats.GetAlphamaps(4, 6, 3, 2, read.data()));
    for (std::size_t i = 0; i < block.size(); ++i)
        EXPECT_NEAR(read[i], block[i], 1e-6f) << i;
    // Layer 4 is the red channel of the second alphamap at (x + column, y + row).
    const ColorRGBA texel = splats.GetAlphaTexture(1)->GetPixel(0, 4 + 2, 6 + 1);
    // Row 1, column 2, layer 4 holds 20 + 10 + 4 = 34 steps of 1/255. Layer 4 is the first layer
    // of the second texture and so lands in its red channel.
    EXPECT_NEAR(texel.r, float(20 + 10 + 4) / 255.0f, 1e-6f);
    // Green would belong to a sixth layer, which does not exist, so it stays 0.
    EXPECT_EQ(texel.g, 0.0f);
}

TEST_F(SplatDatabaseTest, RectanglesOutsideTheAlphamapsAreRefusedBeforeAnyTextureIsTouched)
{
    TerrainData* data = MakeAsset(2);
    SplatDatabase& splats = data->GetSplatDatabase();
    // The rows cover negative starts, a block ending at 17 on either axis, a negative width and a
    // start so large that 2147483000 + 1000 exceeds a 32-bit int. A check that simply added the
    // two could wrap around and accept the last one.
    const int rectangles[][4] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {15, 0, 2, 1}, {0, 10, 1, 7}, {0, 0, -1, 1},
                                 {2147483000, 0, 1000, 1}};
    std::vector<float> buffer(64, 0.5f);
    for (const auto& r : rectangles)
    {
        LogCapture log;
        EXPECT_FALSE(splats.GetAlphamaps(r[0], r[1], r[2], r[3], buffer.data()));
        EXPECT_FALSE(splats.SetAlphamaps(r[0], r[1], r[2], r[3], buffer.data()));
        // One message comes from the read and one from the write.
        EXPECT_EQ(log.CountContaining("outside the alphamap"), 2);
    }
    float weights[2];
    splats.GetAlphamaps(15, 15, 1, 1, weights);
    EXPECT_EQ(weights[0], 1.0f);
}

TEST_F(SplatDatabaseTest, NoLayersGiveAWhiteBaseMapAndAMissingTextureAddsWhite)
{
    TerrainData* empty = MakeAsset(0);
    Texture2D* baseMap = empty->GetSplatDatabase().GetBasemap();
    ASSERT_NE(baseMap, nullptr);
    EXPECT_EQ(baseMap->GetDataWidth(), 16);
    EXPECT_EQ(baseMap->GetTextureFormat(), kTexFormatRGBA32);
    EXPECT_TRUE(baseMap->HasMipMap());
    EXPECT_EQ(baseMap->GetHideFlags(), 13);
    EXPECT_NE(baseMap->GetInstanceID(), 0);
    // With no layers the map is opaque white, alpha included. Blended maps in the other tests have
    // alpha 0.
    EXPECT_EQ(BasePixel(empty->GetSplatDatabase(), 5, 9), ColorRGBA8(255, 255, 255, 255));

    LogCapture log;
    TerrainData* missing = MakeAsset(1);
    SplatDatabase& splats = missing->GetSplatDatabase();
    // The missing texture counts as white: 255 * 128 >> 8 gives 127 in each colour channel.
    PaintEverywhere(splats, {128.0f / 255.0f});
    splats.RecalculateBasemap(true);
    EXPECT_EQ(BasePixel(splats, 3, 3), ColorRGBA8(127, 127, 127, 0));
    // At least one message is enough, since the base map may be blended more than once within the
    // capture.
    EXPECT_GE(log.CountContaining("Terrain splat 0 is null."), 1);
}

TEST_F(SplatDatabaseTest, LayersAreSteppedInFixedPointAcrossTheBaseMap)
{
    Texture2D* grid = MakeGridTexture();
    TerrainData* data = MakeAsset(1, {grid});
    SplatDatabase& splats = data->GetSplatDatabase();
    struct Row
    {
        const char* name;
        Vector2f tileSize, tileOffset;
        // The texel read for base-map pixel (x, y).
        int (*texelX)(int x);
        int (*texelY)(int y);
    };
    const Row rows[] = {
        // Two repeats over 16 pixels of a 4-texel texture: half a texel per pixel, from 0.25.
        {"two repeats", {8.0f, 8.0f}, {0.0f, 0.0f}, [](int x) { return (x / 2) % 4; }, [](int y) { return (y / 2) % 4; }},
        // An offset of a quarter repeat moves one texel along x.
        {"offset", {8.0f, 8.0f}, {2.0f, 0.0f}, [](int x) { return (x / 2 + 1) % 4; }, [](int y) { return (y / 2) % 4; }},
        // A tile size of 0 counts as 1: 16 repeats, four texels per pixel, always from texel 2.
        {"zero tile", {0.0f, -3.0f}, {0.0f, 0.0f}, [](int) { return 2; }, [](int) { return 2; }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SplatPrototype layer;
        layer.texture = grid;
        layer.tileSize = row.tileSize;
        layer.tileOffset = row.tileOffset;
        SetLayer(splats, 0, layer);
        // All columns are checked but only every third row, which still reaches each of the four
        // texel rows.
        for (int y = 0; y < 16; y += 3)
            for (int x = 0; x < 16; ++x)
            {
                // For the offset row, x = 6 gives 6 / 2 + 1 = 4, which wraps to texel 0, so red is
                // 10 before weighting and 9 after it.
                const int tx = row.texelX(x), ty = row.texelY(y);
                EXPECT_EQ(BasePixel(splats, x, y),
                          ColorRGBA8(FullWeight(40 * tx + 10), FullWeight(40 * ty + 10), FullWeight(7), 0))
                    << x << "," << y;
            }
    }
}

TEST_F(SplatDatabaseTest, TheLayerIsReadFromTheMipMatchingItsTexelsPerRepeat)
{
    // 64 x 64 texels over one repeat of 16 base-map pixels: ratio 16, mip 2 (16 x 16).
    Texture2D* texture = MakeTexture(64, 64, kTexFormatRGBA32, true, ColorRGBA8(10, 10, 10, 255));
    // Mip 2 gets a colour no other level has, so the result tells which level was sampled.
    std::vector<ColorRGBA> level(16 * 16, ColorRGBA(200.0f / 255.0f, 100.0f / 255.0f, 50.0f / 255.0f, 1.0f));
    texture->SetPixels(0, 0, 16, 16, level.data(), int(level.size()), 2, 0);
    TerrainData* data = MakeAsset(1, {texture});
    SplatDatabase& splats = data->GetSplatDatabase();
    SplatPrototype layer;
    layer.texture = texture;
    layer.tileSize = Vector2f(16.0f, 16.0f);
    SetLayer(splats, 0, layer);
    // 64 * 64 texels over 16 * 16 pixels is a ratio of 16, and each mip divides the texel count by
    // four, so two steps bring it to one texel per pixel.
    EXPECT_EQ(BasePixel(splats, 7, 7), ColorRGBA8(FullWeight(200), FullWeight(100), FullWeight(50), 0));
    // Eight repeats: 2 pixels per repeat, ratio 1024, mip 5 (2 x 2), still box-filtered grey.
    layer.tileSize = Vector2f(2.0f, 2.0f);
    SetLayer(splats, 0, layer);
    // Mip 5 still has the grey from when the texture was made, because painting mip 2 directly
    // does not change the levels below it.
    EXPECT_EQ(BasePixel(splats, 7, 7), ColorRGBA8(FullWeight(10), FullWeight(10), FullWeight(10), 0));
}

TEST_F(SplatDatabaseTest, OverWeightedLayersSaturateEachChannel)
{
    Texture2D* white = MakeTexture(4, 4, kTexFormatRGBA32, false, ColorRGBA8(255, 255, 40, 255));
    TerrainData* data = MakeAsset(2, {white, white});
    SplatDatabase& splats = data->GetSplatDatabase();
    // Two layers at 200 each add up to more than a full weight. Weights are stored as given and
    // not normalized, which makes the blend exceed a byte.
    PaintEverywhere(splats, {200.0f / 255.0f, 200.0f / 255.0f});
    splats.RecalculateBasemap(true);
    // 2 x 199 would carry into green; each channel holds at 255 instead.
    const std::uint8_t blue = std::uint8_t(2 * ((40 * 200) >> 8));
    // Red and green reach 2 * 199 = 398 and stop at 255, while blue is 2 * 31 = 62 and must come
    // through unchanged by its neighbours.
    EXPECT_EQ(BasePixel(splats, 1, 1), ColorRGBA8(255, 255, blue, 0));
}

TEST_F(SplatDatabaseTest, AlphamapsOfTheWrongSizeAreReportedWithTheirTexts)
{
    TerrainData* data = MakeAsset(5);
    SplatDatabase& splats = data->GetSplatDatabase();
    struct Row
    {
        const char* name;
        int first, second;
        int resolutionAfter;
        std::vector<const char*> texts;
    };
    // The first texture decides: if its size is allowed, the resolution follows it, as 32 does. If
    // it is outside the range, the resolution stays as it was. A later texture that differs is
    // reported and does not change the resolution.
    const Row rows[] = {
        {"first of another size", 32, 32, 32,
         {"splatdatabase alphamap 0 texture size doesn't match alphamap resolution setting: please resave the terrain asset."}},
        {"second differs", 16, 32, 16,
         {"splatdatabase alphamap 1 texture size doesn't match to other alphamap textures.",
          "splatdatabase alphamap 1 is invalid"}},
        {"first outside 16..2048", 8, 16, 16, {"splatdatabase alphamap 0 is invalid"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        splats.SetAlphamapResolution(16);
        // Resizes the textures directly, bypassing the database, so that its resolution setting
        // and the textures disagree.
        splats.GetAlphaTexture(0)->ResizeChecked(row.first, row.first, kTexFormatARGB32, true);
        splats.GetAlphaTexture(1)->ResizeChecked(row.second, row.second, kTexFormatARGB32, true);
        LogCapture log;
        dynamic_array<std::uint8_t> bytes;
        splats.ExtractAlphamapBytes(bytes);
        EXPECT_EQ(splats.GetAlphamapResolution(), row.resolutionAfter);
        // The output is always one byte per layer and texel at the resulting resolution, even when
        // a texture could not be used.
        EXPECT_EQ(bytes.size(), std::size_t(row.resolutionAfter * row.resolutionAfter * 5));
        for (const char* text : row.texts)
            EXPECT_EQ(log.CountContaining(text), 1) << text;
        // The total is compared as well, so any additional message fails the row.
        EXPECT_EQ(log.Count(), row.texts.size());
    }
    // A texture that is gone reads as null.
    DestroyObjectImmediate(splats.GetAlphaTexture(1));
    LogCapture log;
    dynamic_array<std::uint8_t> bytes;
    splats.ExtractAlphamapBytes(bytes);
    // The texture list keeps its entry after the object is destroyed, and extraction has to report
    // it and carry on.
    EXPECT_EQ(log.CountContaining("splatdatabase alphamap 1 is null"), 1);
}

TEST_F(SplatDatabaseTest, LoadingGrowsAShortAlphamapListAndReplacesMissingTextures)
{
    TerrainData* source = MakeAsset(5);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // The copy's references name textures that do not resolve: drop the second and delete the first.
    TerrainData* copy = MakeTerrainData();
    // Reading only brings in the references, which name the same texture objects as the source.
    // They are looked at in AwakeAfterLoad, so the first texture is destroyed between the two
    // calls.
    ReadObjectFromMemory(*copy, bytes, 0);
    DestroyObjectImmediate(source->GetSplatDatabase().GetAlphaTexture(0));
    copy->AwakeAfterLoad(0);
    SplatDatabase& splats = copy->GetSplatDatabase();
    ASSERT_EQ(splats.GetAlphaTextureCount(), 2);
    EXPECT_NE(splats.GetAlphaTexture(0), nullptr);
    // The second texture still exists, so the copy keeps using the source's object; only the first
    // is replaced.
    EXPECT_EQ(splats.GetAlphaTexture(1), source->GetSplatDatabase().GetAlphaTexture(1));
    EXPECT_NE(splats.GetBasemap(), nullptr);
    EXPECT_FALSE(splats.IsBasemapDirty());

    // A stored list shorter than its layers need grows on load.
    StoredSplatDatabase stored;
    // Nine layers need three alphamaps, but the stored list has references for two.
    stored.m_Splats.resize(9);
    stored.m_AlphaTextures = source->GetSplatDatabase().GetAlphaTextureReferences();
    stored.m_AlphamapResolution = 16;
    stored.m_BaseMapResolution = 16;
    TerrainData* shortList = MakeTerrainData();
    ReadValue<false>(shortList->GetSplatDatabase(), WriteValue(stored));
    // Reading alone leaves the list at its stored length; the third texture appears only after
    // AwakeAfterLoad.
    ASSERT_EQ(shortList->GetSplatDatabase().GetAlphaTextureCount(), 2);
    shortList->AwakeAfterLoad(0);
    ASSERT_EQ(shortList->GetSplatDatabase().GetAlphaTextureCount(), 3);
    EXPECT_STREQ(shortList->GetSplatDatabase().GetAlphaTexture(2)->GetName(), "SplatAlpha 2");
    // The added texture holds layer 8 in red. Only layer 0 starts at full weight, so every new
    // channel must begin at 0.
    EXPECT_EQ(shortList->GetSplatDatabase().GetAlphaTexture(2)->GetPixel(0, 3, 3).r, 0.0f);
}

TEST_F(SplatDatabaseTest, StoredResolutionsKeepToWhatTheSettersAllow)
{
    // 300 is kept as it is: values are held to 16..2048 but not rounded to a power of two. The
    // limits apply during reading, without AwakeAfterLoad.
    const std::pair<std::int32_t, std::int32_t> rows[] = {{0, 16}, {-7, 16}, {1 << 30, 2048}, {300, 300}};
    for (const auto& [stored, expected] : rows)
    {
        StoredSplatDatabase record;
        record.m_AlphamapResolution = stored;
        record.m_BaseMapResolution = stored;
        TerrainData* data = MakeTerrainData();
        ReadValue<false>(data->GetSplatDatabase(), WriteValue(record));
        EXPECT_EQ(data->GetSplatDatabase().GetAlphamapResolution(), expected) << stored;
        EXPECT_EQ(data->GetSplatDatabase().GetBaseMapResolution(), expected) << stored;
    }
}

TEST_F(SplatDatabaseTest, StoredLayersPastTheDrawnOnesAreDroppedWithAnError)
{
    // Each stored layer takes some 40 bytes but an alphamap channel and a pass of the base map
    // blend: a damaged count must not turn into gigabytes of alphamaps.
    const std::pair<std::size_t, int> rows[] = {{128, 128}, {129, 128}, {5000, 128}};
    // 128 is the last accepted count and gives no message; 129 is the first that loses a layer.
    for (const auto& [stored, kept] : rows)
    {
        StoredSplatDatabase record;
        record.m_Splats.resize(stored);
        record.m_AlphamapResolution = 16;
        record.m_BaseMapResolution = 16;
        TerrainData* data = MakeTerrainData();
        LogCapture log;
        ReadValue<false>(data->GetSplatDatabase(), WriteValue(record));
        // Layers are dropped while reading, before any texture is made, so AwakeAfterLoad creates
        // 128 / 4 = 32 textures however many were stored.
        EXPECT_EQ(data->GetSplatDatabase().GetDepth(), kept) << stored;
        EXPECT_EQ(log.CountContaining("The terrain asset stores " + std::to_string(stored) +
                                      " splat layers; only the first 128 are kept"),
                  stored > 128 ? 1 : 0);
        data->AwakeAfterLoad(0);
        EXPECT_EQ(data->GetSplatDatabase().GetAlphaTextureCount(), 32) << stored;
    }
}

TEST_F(SplatDatabaseTest, LayersAScriptSetsPastTheDrawnOnesAreDroppedWithAnError)
{
    // The setter keeps the same limit as loading but has its own message, and the textures exist
    // as soon as it returns.
    for (const std::size_t given : {std::size_t(128), std::size_t(129), std::size_t(5000)})
    {
        TerrainData* data = MakeTerrainData();
        SplatDatabase& splats = data->GetSplatDatabase();
        splats.SetAlphamapResolution(16);
        splats.SetBaseMapResolution(16);
        LogCapture log;
        splats.SetSplatPrototypes(dynamic_array<SplatPrototype>(given));
        EXPECT_EQ(splats.GetDepth(), 128) << given;
        EXPECT_EQ(splats.GetAlphaTextureCount(), 32) << given;
        EXPECT_EQ(log.CountContaining(std::to_string(given) + " splat layers were given; only the first 128 are kept"),
                  given > 128 ? 1 : 0)
            << given;
    }
}
