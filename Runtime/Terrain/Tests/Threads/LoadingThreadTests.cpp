#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include "Runtime/Serialization/ObjectCopy.h"

#include <thread>

namespace
{
class TerrainLoadingThreadTest : public TerrainTest
{
};
} // namespace

TEST_F(TerrainLoadingThreadTest, TheLoadingThreadBlendsAndTheMainThreadRegistersAndUploads)
{
    // An asset as a file would hold it: a layer with its texture and one painted alphamap.
    Texture2D* layerTexture = MakeTexture(8, 8, kTexFormatRGBA32, true, ColorRGBA8(200, 100, 0, 255));
    TerrainData* source = MakeTerrainData();
    source->GetHeightmap().SetResolution(33);
    source->GetHeightmap().SetSize(Vector3f(16.0f, 10.0f, 16.0f));
    source->GetSplatDatabase().SetAlphamapResolution(16);
    source->GetSplatDatabase().SetBaseMapResolution(32);
    dynamic_array<SplatPrototype> layers(1);
    layers[0].texture = layerTexture;
    source->GetSplatDatabase().SetSplatPrototypes(layers);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *source, 0);

    TerrainData* loaded = MakeTerrainData();
    ReadObjectFromMemory(*loaded, bytes, 0);
    std::thread loader([loaded] { loaded->ThreadAwake(); });
    loader.join();

    Texture2D* baseMap = loaded->GetSplatDatabase().GetBasemap();
    ASSERT_NE(baseMap, nullptr);
    EXPECT_EQ(baseMap->GetInstanceID(), 0);
    EXPECT_FALSE(baseMap->IsUploaded());
    ImageReference image;
    ASSERT_TRUE(baseMap->GetImageReference(&image, 0, 0));
    EXPECT_EQ(image.GetRowPtr(5)[0], (200 * 255) >> 8);

    m_Device.TakeCalls();
    loaded->AwakeAfterLoad(2);
    ASSERT_EQ(loaded->GetSplatDatabase().GetBasemap(), baseMap);
    EXPECT_NE(baseMap->GetInstanceID(), 0);
    EXPECT_EQ(FindObjectByInstanceID(baseMap->GetInstanceID()), baseMap);
    EXPECT_EQ(baseMap->GetHideFlags(), 13);
    EXPECT_EQ(baseMap->GetWrapMode(), 1);
    EXPECT_TRUE(baseMap->IsUploaded());
    EXPECT_EQ(image.GetRowPtr(5)[1], (100 * 255) >> 8);
}
