/*
 * Produces the starting inputs for a terrain fuzzer by serializing TerrainData objects to bytes. A
 * bare asset and a populated one are written in native byte order and, when the type tree allows
 * it, again byte-swapped; an empty input ends the list. The populated asset refers to two small
 * textures that are made first, shared through the run and deleted after the assets. The class
 * registry tells whether a runtime is already up, and one is started here if not.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Terrain/Fuzz/TerrainDataFuzz.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <cstring>
#include <vector>

namespace
{
// An 8 x 8 texture filled with a single colour, four bytes per texel, copied through the row
// pointer so that the row stride does not matter. The caller owns the result and deletes it.
Texture2D* MakeTexture(ColorRGBA8 texel)
{
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->AwakeAfterLoad(0);
    texture->InitTexture(8, 8, kTexFormatRGBA32, 0, 1, 0);
    ImageReference image;
    // When no image can be referenced the fill is skipped and the texture is still returned.
    if (texture->GetImageReference(&image, 0, 0))
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                std::memcpy(image.GetRowPtr(y) + x * 4, &texel, 4);
    texture->Apply(false, false);
    return texture;
}

// A sloped 33 x 33 terrain with two painted layers, two detail prototypes over 4 x 4 patches and
// trees of two prototypes.
TerrainData* MakeFilledTerrain(Texture2D* grass, Texture2D* rock)
{
    auto* data = static_cast<TerrainData*>(ProduceObject(ClassID::TerrainData, 0, kMemBaseObject, kCreateObjectDefault));
    data->Reset();
    Heightmap& heightmap = data->GetHeightmap();
    // Resolution comes before size because the size is stored as spacing between samples: 64 over
    // 32 steps gives 2. A later resolution change would keep that spacing and alter the size.
    heightmap.SetResolution(33);
    heightmap.SetSize(Vector3f(64.0f, 30.0f, 64.0f));
    // The slope peaks at (32 + 2 * 32) / 100 = 0.96, below 1, so no sample is flattened by the
    // clamp in the height conversion.
    std::vector<float> heights(33 * 33);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x)
            heights[std::size_t(y * 33 + x)] = float(x + 2 * y) / 100.0f;
    heightmap.SetHeights(0, 0, 33, 33, heights.data(), false);

    SplatDatabase& splats = data->GetSplatDatabase();
    splats.SetAlphamapResolution(16);
    splats.SetBaseMapResolution(32);
    dynamic_array<SplatPrototype> layers(2);
    layers[0].texture = PPtr<Texture2D>(grass);
    layers[1].texture = PPtr<Texture2D>(rock);
    splats.SetSplatPrototypes(layers);
    // Two interleaved weights per texel that sum to 1: i = 0 gives 0 and 1, i = 2 gives 2/6 and
    // 4/6.
    std::vector<float> weights(16 * 16 * 2);
    for (std::size_t i = 0; i < weights.size(); i += 2)
    {
        weights[i] = float(i % 7) / 6.0f;
        weights[i + 1] = 1.0f - weights[i];
    }
    splats.SetAlphamaps(0, 0, 16, 16, weights.data());

    DetailDatabase& details = data->GetDetailDatabase();
    details.SetDetailResolution(32, 8);
    dynamic_array<DetailPrototype> prototypes(2);
    prototypes[0].prototypeTexture = PPtr<Texture2D>(grass);
    prototypes[0].renderMode = kDetailGrass;
    prototypes[1].prototypeTexture = PPtr<Texture2D>(rock);
    prototypes[1].renderMode = kDetailBillboard;
    details.SetDetailPrototypes(prototypes);
    // Counts cycle through 0 to 4, so the layers hold empty cells as well as filled ones.
    std::vector<int> counts(32 * 32);
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = int(i % 5);
    details.SetLayer(0, 0, 32, 32, 0, counts.data());
    // The second layer covers an 8 x 8 block starting at (4, 9), which straddles patch borders on
    // both axes and uses the first 64 counts.
    details.SetLayer(4, 9, 8, 8, 1, counts.data());

    TreeDatabase& trees = data->GetTreeDatabase();
    // Two prototypes exist before the trees are added, so the alternating index 0, 1 below names a
    // present one.
    trees.SetTreePrototypes(dynamic_array<TreePrototype>(2));
    for (int i = 0; i < 6; ++i)
    {
        TreeInstance tree;
        // Positions are fractions of the terrain: x runs from 0 to 5/6 and z from 1 down to 2/7.
        tree.position = Vector3f(float(i) / 6.0f, 0.0f, 1.0f - float(i) / 7.0f);
        tree.widthScale = 1.0f;
        tree.heightScale = 1.0f + float(i) / 10.0f;
        tree.color = ColorRGBA8(200, 200, 200, 255);
        tree.lightmapColor = ColorRGBA8(255, 255, 255, 255);
        tree.index = i % 2;
        trees.AddTree(tree);
    }
    return data;
}
} // namespace

FuzzSeedList TerrainDataFuzzerSeeds()
{
    // The seed writer runs alone; the tests call this inside their own terrain runtime.
    if (!IsClassRegistered(ClassID::TerrainData))
    {
        // The device is installed before the runtime starts, the same order the fuzzer's own
        // initializer uses.
        SetGfxDevice(new RecordingGfxDevice());
        StartTerrainFuzzRuntime();
    }
    Texture2D* grass = MakeTexture(ColorRGBA8(40, 200, 40, 255));
    Texture2D* rock = MakeTexture(ColorRGBA8(120, 120, 120, 128));
    FuzzSeedList seeds;
    for (bool filled : {false, true})
    {
        TerrainData* data = filled ? MakeFilledTerrain(grass, rock)
                                   : static_cast<TerrainData*>(ProduceObject(ClassID::TerrainData, 0, kMemBaseObject,
                                                                             kCreateObjectDefault));
        if (!filled)
        {
            // Small maps, so that the runs blend them (larger ones only take longer).
            data->Reset();
            data->GetSplatDatabase().SetAlphamapResolution(16);
            data->GetSplatDatabase().SetBaseMapResolution(16);
        }
        ByteArray bytes;
        WriteObjectToMemory(bytes, *data, 0);
        seeds.emplace_back(bytes.begin(), bytes.end());
        TypeTree tree;
        GenerateTypeTree(*data, tree, 0);
        // The swap works in place on bytes, so the native seed has to be copied out before it. A
        // failed swap adds no seed.
        if (SwapByteOrderByTypeTree(bytes, tree))
            seeds.emplace_back(bytes.begin(), bytes.end());
        DeleteObject(data);
    }
    DeleteObject(grass);
    DeleteObject(rock);
    // The empty input exercises a read that finds no data at all.
    seeds.push_back({});
    return seeds;
}
