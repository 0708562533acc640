/*
 * Checks how loading a terrain asset is split between two threads. The loading thread reads the
 * asset and blends its base map, which stays without an instance ID and off the device; the main
 * thread then registers and uploads that same texture. One test drives the awake steps by hand on
 * an object read from memory, the other goes through a serialized file and the persistent manager.
 * Each loader thread is joined at once, so what matters is which thread does the work, not a race
 * between them.
 */
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // Only the threaded half of the awake runs here. The join makes its results visible to the
    // checks that follow.
    std::thread loader([loaded] { loaded->ThreadAwake(); });
    loader.join();

    Texture2D* baseMap = loaded->GetSplatDatabase().GetBasemap();
    ASSERT_NE(baseMap, nullptr);
    EXPECT_EQ(baseMap->GetInstanceID(), 0);
    EXPECT_FALSE(baseMap->IsUploaded());
    ImageReference image;
    ASSERT_TRUE(baseMap->GetImageReference(&image, 0, 0));
    // The weight of 255 is applied with a shift by 8, not a division by 255, so red 200 becomes
    // 51000 >> 8 = 199.
    EXPECT_EQ(image.GetRowPtr(5)[0], (200 * 255) >> 8);

    m_Device.TakeCalls();
    loaded->AwakeAfterLoad(2);
    // The pointer must be unchanged: the main thread adopts the blended texture and doesn't make a
    // second one.
    ASSERT_EQ(loaded->GetSplatDatabase().GetBasemap(), baseMap);
    EXPECT_NE(baseMap->GetInstanceID(), 0);
    EXPECT_EQ(FindObjectByInstanceID(baseMap->GetInstanceID()), baseMap);
    EXPECT_EQ(baseMap->GetHideFlags(), 13);
    EXPECT_EQ(baseMap->GetWrapMode(), 1);
    EXPECT_TRUE(baseMap->IsUploaded());
    // Reads through the image reference taken before the awake, so it also relies on the pixels
    // staying in place during registration and upload. Green 100 gives 25500 >> 8 = 99.
    EXPECT_EQ(image.GetRowPtr(5)[1], (100 * 255) >> 8);
}

TEST_F(TerrainLoadingThreadTest, AnAssetFileReadOnTheLoadingThreadIsIntegratedByTheMainThread)
{
    // A stored asset without layers: its base map is plain white, made on the loading thread.
    TerrainData* source = MakeTerrainData();
    source->SetName("Stored");
    source->GetHeightmap().SetResolution(33);
    source->GetHeightmap().SetSize(Vector3f(32.0f, 50.0f, 32.0f));
    std::vector<float> ramp(33 * 33);
    // Heights rise along x from 0 at column 0 to 1 at column 32, the same in each row.
    for (int i = 0; i < 33 * 33; ++i)
        ramp[std::size_t(i)] = float(i % 33) / 32.0f;
    source->GetHeightmap().SetHeights(0, 0, 33, 33, ramp.data(), false);
    source->GetSplatDatabase().SetBaseMapResolution(16);
    const ByteArray bytes = WriteSerializedFile(DescribeObjectsAsFile({source}));
    DeleteObject(source);

    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/morvo-terrain-thread-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/terrain.assets";
    // The temporary stream closes at the end of the statement, so the whole file is written before
    // the manager opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    CreatePersistentObjectManager();
    // A failed ASSERT returns from the test early; the destructor still takes the manager down
    // then, ahead of the fixture's TearDown.
    struct ManagerGoes
    {
        ~ManagerGoes() { DestroyPersistentObjectManager(); }
    } managerGoes;
    PersistentObjectManager& manager = GetPersistentObjectManager();
    ASSERT_TRUE(manager.LoadExternalStream("terrain.assets", path));
    const std::int32_t id = manager.InstanceIDFromPathAndLocalID("terrain.assets", 1);

    Object* read = nullptr;
    std::thread loader([&] { read = manager.ReadObjectThreaded(id); });
    loader.join();
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(read->IsDerivedFromClass(ClassID::TerrainData));
    auto* loaded = static_cast<TerrainData*>(read);
    EXPECT_EQ(FindObjectByInstanceID(id), nullptr) << "waits for the main thread";
    Texture2D* baseMap = loaded->GetSplatDatabase().GetBasemap();
    ASSERT_NE(baseMap, nullptr);
    EXPECT_EQ(baseMap->GetInstanceID(), 0);
    EXPECT_FALSE(baseMap->IsUploaded());
    ImageReference image;
    ASSERT_TRUE(baseMap->GetImageReference(&image, 0, 0));
    EXPECT_EQ(image.GetWidth(), 16);
    EXPECT_EQ(image.GetRowPtr(7)[0], 255);
    EXPECT_EQ(image.GetRowPtr(7)[3], 255);

    manager.IntegrateAllThreadedObjects();
    EXPECT_EQ(FindObjectByInstanceID(id), loaded);
    EXPECT_STREQ(loaded->GetName(), "Stored");
    // Column 16 of the ramp is 16 / 32 = 0.5, times the height of 50 gives 25. The x scale below
    // is 32 units over 32 intervals, so 1.
    EXPECT_FLOAT_EQ(loaded->GetHeightmap().GetHeight(16, 5), 25.0f);
    EXPECT_FLOAT_EQ(loaded->GetHeightmap().GetScale().x, 1.0f);
    ASSERT_EQ(loaded->GetSplatDatabase().GetBasemap(), baseMap);
    EXPECT_NE(baseMap->GetInstanceID(), 0);
    EXPECT_TRUE(baseMap->IsUploaded());

    DeleteObject(loaded);
    manager.UnloadStream("terrain.assets");
    std::error_code error;
    // The error_code overload keeps a failed cleanup from throwing.
    std::filesystem::remove_all(folder, error);
}
