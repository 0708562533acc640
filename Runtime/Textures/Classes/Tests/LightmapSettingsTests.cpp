// The scene's lightmap settings: stored form, the texture-ID cache, the append limit, and the
// light probe groups that carry no data of their own.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// A renderer that draws nothing and keeps no bounds of its own, enough to carry a lightmap index
// through a level merge. It reports the mesh renderer's class ID because SetUp registers it under
// that ID.
class LevelRenderer : public Renderer
{
public:
    LevelRenderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(7, label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::MeshRenderer; }
    void Render(int) override {}
    void UpdateLocalAABB() override {}
};

// The factory SetUp registers for mesh renderers, so ProduceObject with that class ID gives a
// LevelRenderer.
Object* ProduceLevelRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(LevelRenderer, label)(label, mode);
}

// A 32-bit word in the little-endian order of the files the tests write.
void AppendWord(ByteArray& bytes, std::int32_t value)
{
    // The value is shifted as unsigned, which keeps negative values well defined. 20000 is 0x4E20
    // and comes out as the bytes 0x20, 0x4E, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
}

// Starts a whole object runtime on a recording device for each test and takes it down afterwards,
// so no test sees the textures, settings or manager slots of another. The tests make objects
// freely and leave the remaining ones to TearDown.
class LightmapSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Textures take a device texture ID when they are made.
        SetGfxDevice(&device);
        // All class implementations are registered before StartObjectRuntime at the end. Each of
        // the three set by hand below pairs the object's size with the function that constructs
        // it.
        SceneObjects::SupplyClassImplementations();
        PlayerClasses::SupplyClassImplementations();
        TextureClasses::SupplyClassImplementations();
        // The lighting classes supply these in the player.
        SetClassImplementation(ClassID::LightmapSettings, {static_cast<int>(sizeof(LightmapSettings)),
                                                           &ProduceLightmapSettings, nullptr, nullptr, nullptr});
        SetClassImplementation(ClassID::LightProbeGroup, {static_cast<int>(sizeof(LightProbeGroup)),
                                                          &ProduceLightProbeGroup, nullptr, nullptr, nullptr});
        SetClassImplementation(ClassID::MeshRenderer, {static_cast<int>(sizeof(LevelRenderer)), &ProduceLevelRenderer,
                                                       nullptr, nullptr, nullptr});
        StartObjectRuntime();
    }

    void TearDown() override
    {
        // The live objects are gathered into a list first, so deleting them does not disturb the
        // search. They go while the runtime and the device still exist, since textures hold device
        // IDs. The device is detached last, before the fixture member it points to is destroyed.
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        ClearManagerContext();
        StopObjectRuntime();
        SetGfxDevice(nullptr);
    }

    static LightmapSettings* NewSettings()
    {
        // The cast relies on the factory registered in SetUp for this class ID.
        return static_cast<LightmapSettings*>(
            ProduceObject(ClassID::LightmapSettings, 0, kMemBaseObject, kCreateObjectDefault));
    }

    static Texture2D* NewTexture()
    {
        return static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // Makes count entries that all refer to the same two textures, or to none when they are left
    // null. Tests then overwrite single entries where they need a difference.
    static dynamic_array<LightmapData> Lightmaps(int count, Texture2D* first = nullptr, Texture2D* second = nullptr)
    {
        dynamic_array<LightmapData> list;
        for (int i = 0; i < count; ++i)
        {
            LightmapData data;
            data.m_Lightmap = first;
            data.m_IndirectLightmap = second;
            list.push_back(data);
        }
        return list;
    }

    // Owned by the fixture, so it outlives every object a test makes; the runtime only holds a
    // pointer to it between SetUp and TearDown.
    RecordingGfxDevice device;
};
} // namespace

TEST_F(LightmapSettingsTest, ANewManagerOfSlotTwentyHasDualLightmapsAndNothingElse)
{
    EXPECT_EQ(FindClassInfo(ClassID::LightmapSettings)->classID, 157);
    EXPECT_TRUE(IsDerivedFrom(ClassID::LightmapSettings, ClassID::LevelGameManager));
    LightmapSettings* settings = NewSettings();
    EXPECT_EQ(settings->GetLightmapsMode(), kDualLightmaps);
    EXPECT_EQ(settings->GetBakedColorSpace(), 0);
    EXPECT_FALSE(settings->GetUseDualLightmapsInForward());
    EXPECT_TRUE(settings->GetLightmaps().empty());
    EXPECT_TRUE(settings->GetLightProbesReference().IsNull());
    // Making a settings object does not install it: GetLightmapSettings reads the manager slot,
    // which stays null until the next statement fills it.
    EXPECT_EQ(GetLightmapSettings(), nullptr);
    SetManagerInContext(kLightmapSettingsSlot, settings);
    EXPECT_EQ(GetLightmapSettings(), settings);
    EXPECT_STREQ(LightmapsModeDisplayName(kDirectionalLightmaps), "Directional Lightmaps");
    EXPECT_STREQ(LightmapsModeDisplayName(kRNM), "RNM");
    EXPECT_STREQ(LightmapsModeDisplayName(4), "");

    // Forward rendering uses dual lightmaps only in the dual mode.
    settings->SetUseDualLightmapsInForwardFlag(true);
    EXPECT_TRUE(settings->GetUseDualLightmapsInForward());
    settings->SetLightmapsMode(kDirectionalLightmaps);
    EXPECT_FALSE(settings->GetUseDualLightmapsInForward());
}

TEST_F(LightmapSettingsTest, TheStoredFormKeepsTwoLightmapsPerEntryAndTheCacheIsBuiltOnAwake)
{
    Texture2D* near = NewTexture();
    Texture2D* far = NewTexture();
    LightmapSettings* source = NewSettings();
    dynamic_array<LightmapData> list = Lightmaps(2, near, far);
    // Entry 1 differs from entry 0 in two ways: its indirect reference is null, and it has a third
    // lightmap. Both should read back as ID 0, the first because nothing was referenced, the
    // second because the field is not stored.
    list[1].m_IndirectLightmap = PPtr<Texture2D>();
    list[1].m_ThirdLightmap = far;
    source->SetLightmaps(list);
    source->SetLightProbes(PPtr<LightProbes>(91));
    source->SetLightmapsMode(kRNM);

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    const struct
    {
        const char* path;
        const char* type;
    } fields[] = {{"m_LightProbes", "PPtr<LightProbes>"},     {"m_Lightmaps", "vector"},
                  {"m_Lightmaps.Array.data", "LightmapData"}, {"m_Lightmaps.Array.data.m_Lightmap", "PPtr<Texture2D>"},
                  {"m_LightmapsMode", "int"},                 {"m_BakedColorSpace", "int"},
                  {"m_UseDualLightmapsInForward", "bool"}};
    for (const auto& field : fields)
    {
        const TypeTree* node = FindTypeTreeChildByPath(tree, field.path);
        ASSERT_NE(node, nullptr) << field.path;
        EXPECT_EQ(node->m_Type, field.type) << field.path;
    }
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_Lightmaps.Array.data")->m_Children.size(), 2u)
        << "the third lightmap is not stored";
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // The light probes reference takes 8 bytes and the list length 4. Two entries of two 8-byte
    // references take 32, and the mode, the colour space and the padded bool take 4 each: 56 bytes
    // in all.
    EXPECT_EQ(bytes.size(), 8u + 4 + 2 * 16 + 4 + 4 + 4);

    LightmapSettings* read = NewSettings();
    ReadObjectFromMemory(*read, bytes, 0);
    EXPECT_EQ(read->GetCachedLightmapCount(), 0) << "the cache waits for the awake";
    // Reading only fills the list of references. The awake resolves them to textures and stores
    // their device IDs, so it has to follow the read before the cache can be used.
    read->AwakeAfterLoad(0);
    ASSERT_EQ(read->GetCachedLightmapCount(), 2);
    EXPECT_EQ(read->GetLightmapsMode(), kRNM);
    // The reference keeps its stored ID even though no such object exists; only resolving it gives
    // null.
    EXPECT_EQ(read->GetLightProbesReference().GetInstanceID(), 91);
    EXPECT_EQ(read->GetLightProbes(), nullptr) << "nothing of that class is loaded";
    // Each cached entry is a run of IDs in the order lightmap, indirect, third.
    const TextureID* first = read->GetCachedTextureIDs(0);
    const TextureID* second = read->GetCachedTextureIDs(1);
    EXPECT_EQ(first[0], near->GetTextureID());
    EXPECT_EQ(first[1], far->GetTextureID());
    EXPECT_NE(first[0], 0u);
    EXPECT_EQ(second[1], 0u) << "a null indirect lightmap";
    EXPECT_EQ(second[2], 0u) << "the third lightmap is never loaded";
    // An index on either side of the list gives null, so a caller has to test the pointer before
    // reading IDs from it.
    EXPECT_EQ(read->GetCachedTextureIDs(2), nullptr);
    EXPECT_EQ(read->GetCachedTextureIDs(-1), nullptr);

    // A reference to an object of another class, or to nothing loaded, gives ID 0.
    dynamic_array<LightmapData> odd = Lightmaps(1);
    // The settings object itself serves as the object of the wrong class, and 424242 names nothing
    // loaded. No awake follows: SetLightmaps rebuilds the cache by itself.
    odd[0].m_Lightmap = PPtr<Texture2D>(read->GetInstanceID());
    odd[0].m_IndirectLightmap = PPtr<Texture2D>(424242);
    read->SetLightmaps(odd);
    EXPECT_EQ(read->GetCachedLightmapCount(), 1);
    EXPECT_EQ(read->GetCachedTextureIDs(0)[0], 0u);
    EXPECT_EQ(read->GetCachedTextureIDs(0)[1], 0u);
}

TEST_F(LightmapSettingsTest, ADestroyedLightmapLeavesIDZeroInTheCache)
{
    // The cache kept the dead texture's device ID: shaders were told there is a lightmap and
    // sampled whatever that ID named next.
    Texture2D* shared = NewTexture();
    Texture2D* indirect = NewTexture();
    Texture2D* kept = NewTexture();
    LightmapSettings* settings = NewSettings();
    // The first texture stands in entries 0 and 1 and the indirect one in all three, so destroying
    // a texture has to clear each place that holds its ID, not just the first found.
    dynamic_array<LightmapData> list = Lightmaps(3, shared, indirect);
    list[2].m_Lightmap = kept;
    settings->SetLightmaps(list);
    const TextureID keptID = kept->GetTextureID();

    DestroyObjectImmediate(shared);
    DestroyObjectImmediate(indirect);
    // Only entry 2 keeps an ID, in its first column, since its own lightmap is still alive.
    const TextureID expected[3][2] = {{0, 0}, {0, 0}, {keptID, 0}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(settings->GetCachedTextureIDs(i)[0], expected[i][0]) << i;
        EXPECT_EQ(settings->GetCachedTextureIDs(i)[1], expected[i][1]) << i;
    }

    // Textures outliving the list they were cached for, or the settings themselves, are destroyed
    // without touching either.
    Texture2D* dropped = NewTexture();
    // The second call replaces the list, so entry 0 now belongs to another texture. Destroying the
    // dropped one must not clear that entry by its old position.
    settings->SetLightmaps(Lightmaps(1, dropped));
    settings->SetLightmaps(Lightmaps(1, kept));
    DestroyObjectImmediate(dropped);
    EXPECT_EQ(settings->GetCachedTextureIDs(0)[0], keptID);
    // The settings go before the texture they cached, so the texture's destruction must no longer
    // reach into them.
    DestroyObjectImmediate(settings);
    DestroyObjectImmediate(kept);
}

// Rebuilding the cache loads lightmaps that are not loaded yet; a damaged one reports as it loads,
// and the script's log handler that runs then may set other lightmaps: the cache ends as that list.
TEST_F(LightmapSettingsTest, AHandlerThatSetsLightmapsWhileOneLoadsLeavesTheCacheOfItsList)
{
    // A stored texture whose width is past the limit: its load reports and keeps no pixels.
    Texture2D* writer = NewTexture();
    // Uses a real texture only to obtain a well-formed file description, then replaces the
    // object's bytes by hand, because a texture this wide could not be relied on to come from the
    // normal path.
    TestSerializedFile file = DescribeObjectsAsFile({writer});
    ByteArray& data = file.objects[0].data;
    data.clear();
    // Empty name, width, height, complete size, format, three bools and padding, image count,
    // dimension, eight settings words, then the image bytes.
    for (std::int32_t word : {0, 20000, 1, 20000, 1})
        AppendWord(data, word);
    for (std::uint8_t flag : {0, 1, 1, 0})
        data.push_back(flag);
    // One image of 20000 bytes, matching the width of 20000, the height of 1 and the complete size
    // written above. The sizes agree with each other, which leaves the width as the reason for the
    // report.
    for (std::int32_t word : {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 20000})
        AppendWord(data, word);
    data.resize(data.size() + 20000, 0x40);
    // The file description holds its own bytes by now, so the texture it was taken from is no
    // longer needed.
    DeleteObject(writer);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/morvo-lightmap-load-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/damaged.assets";
    const ByteArray bytes = WriteSerializedFile(file);
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before the persistent manager opens it below.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(GetPersistentObjectManager().LoadExternalStream("damaged.assets", path));
    const std::int32_t damaged = GetPersistentObjectManager().InstanceIDFromPathAndLocalID("damaged.assets", 1);

    LightmapSettings* settings = NewSettings();
    Texture2D* kept = NewTexture();
    dynamic_array<LightmapData> list = Lightmaps(3, NewTexture(), NewTexture());
    // The damaged texture comes first, so its report arrives while two more entries of this list
    // still wait to be cached.
    list[0].m_Lightmap = PPtr<Texture2D>(damaged);
    {
        LogCapture log;
        // The handler calls SetLightmaps from inside the outer SetLightmaps. When control returns
        // to the outer call, its three-entry list has been replaced by one entry, and it must not
        // go on filling the cache from the old one.
        ScopedReportAction handler([&] { settings->SetLightmaps(Lightmaps(1, kept)); });
        settings->SetLightmaps(list);
        // Without this check the test could pass with no report at all, and so with no nested
        // call.
        ASSERT_TRUE(handler.Ran());
    }
    ASSERT_EQ(settings->GetLightmaps().size(), 1u);
    EXPECT_EQ(settings->GetCachedLightmapCount(), 1);
    EXPECT_EQ(settings->GetCachedTextureIDs(0)[0], kept->GetTextureID());
    // No second entry means that nothing of the interrupted list was added after the handler's.
    EXPECT_EQ(settings->GetCachedTextureIDs(1), nullptr);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

TEST_F(LightmapSettingsTest, AppendingStopsAtTwoHundredAndFiftyFourLightmaps)
{
    // The room left is 254 minus the existing count: 250 leaves 4 of the 10, and 254 leaves none.
    // With 260 the difference is negative and counts as 0, and the existing entries are not cut.
    // 249 + 5 fills the limit exactly and reports nothing.
    const struct
    {
        int existing, appended, expectedCount;
        const char* message;
    } cases[] = {{250, 10, 254, "Can't append 10 lightmaps, since that would exceed the 254 lightmaps limit. Appending "
                                 "only 4 lightmaps. Objects that use lightmaps past that limit won't get proper lightmaps."},
                 {254, 3, 254, "Can't append 3 lightmaps, since that would exceed the 254 lightmaps limit. Appending only "
                               "0 lightmaps."},
                 {260, 1, 260, "Appending only 0 lightmaps."},
                 {10, 5, 15, nullptr},
                 {249, 5, 254, nullptr}};
    Texture2D* texture = NewTexture();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.existing);
        LightmapSettings* settings = NewSettings();
        // SetLightmaps does not apply the limit, which is how the 260 case starts above it. The
        // log capture begins after this call, so it counts reports of the append alone.
        settings->SetLightmaps(Lightmaps(c.existing));
        LogCapture capture;
        settings->AppendLightmaps(Lightmaps(c.appended, texture));
        EXPECT_EQ(static_cast<int>(settings->GetLightmaps().size()), c.expectedCount);
        EXPECT_EQ(capture.Count(), c.message != nullptr ? 1u : 0u);
        if (c.message != nullptr)
        {
            EXPECT_EQ(capture.CountContaining(c.message), 1);
        }
        EXPECT_EQ(settings->GetCachedLightmapCount(), c.expectedCount);
        if (c.expectedCount > c.existing)
        {
            // Only the appended entries carry a texture, so an ID in the last place shows that the
            // new ones went to the end and were cached.
            EXPECT_EQ(settings->GetCachedTextureIDs(c.expectedCount - 1)[0], texture->GetTextureID());
        }
    }
}

TEST_F(LightmapSettingsTest, AnAdditiveLevelsLightmapsAreAppendedAndItsRenderersFollowThem)
{
    Texture2D* first = NewTexture();
    Texture2D* loadedTexture = NewTexture();
    LightmapSettings* current = NewSettings();
    // These settings stay in place through all the cases, so the list grows from 2 to 5 and then
    // to 6, and the offsets depend on the order of the cases. The last case has another mode too,
    // but no lightmaps, and so gives no warning.
    current->SetLightmaps(Lightmaps(2, first));
    SetManagerInContext(kLightmapSettingsSlot, current);

    const struct
    {
        const char* name;
        int loadedCount;
        int loadedMode;
        const char* warning;
    } cases[] = {
        {"other mode", 3, kDirectionalLightmaps,
         "The loaded level has a different lightmaps mode than the current one. Current: Dual Lightmaps. Loaded: "
         "Directional Lightmaps. Will use: Dual Lightmaps."},
        {"same mode", 1, kDualLightmaps, nullptr},
        {"no lightmaps", 0, kSingleLightmaps, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int before = static_cast<int>(current->GetLightmaps().size());
        LightmapSettings* loaded = NewSettings();
        loaded->SetLightmaps(Lightmaps(c.loadedCount, loadedTexture));
        loaded->SetLightmapsMode(c.loadedMode);
        // Taken now because the merge destroys the loaded settings; the pointer cannot be used
        // afterwards, but the ID can still be looked up.
        const std::int32_t loadedID = loaded->GetInstanceID();
        AwakeQueue queue(kMemTempAlloc);
        queue.Add(*loaded);
        // Lightmap indices as stored: two real ones, none (255), and probes only (254).
        const int stored[] = {0, 2, 255, 254};
        std::vector<std::int32_t> renderers;
        for (int index : stored)
        {
            auto* renderer = static_cast<Renderer*>(
                ProduceObject(ClassID::MeshRenderer, 0, kMemBaseObject, kCreateObjectDefault));
            renderer->SetLightmapIndex(index);
            queue.Add(*renderer);
            renderers.push_back(renderer->GetInstanceID());
        }
        // A renderer that a script of the level destroyed in its Awake stays queued.
        auto* destroyed =
            static_cast<Renderer*>(ProduceObject(ClassID::MeshRenderer, 0, kMemBaseObject, kCreateObjectDefault));
        // Queued while alive and destroyed afterwards, so the merge meets an entry whose object is
        // gone and has to pass over it.
        queue.Add(*destroyed);
        DestroyObjectImmediate(destroyed);

        LogCapture log;
        MergeLoadedLightmapSettings(queue);

        EXPECT_EQ(FindObjectByInstanceID(loadedID), nullptr) << "the loaded settings are destroyed";
        ASSERT_EQ(static_cast<int>(current->GetLightmaps().size()), before + c.loadedCount);
        for (int i = before; i < before + c.loadedCount; ++i)
            EXPECT_EQ(current->GetCachedTextureIDs(i)[0], loadedTexture->GetTextureID()) << i;
        EXPECT_EQ(current->GetLightmapsMode(), kDualLightmaps);
        // Renderers move by the length of the list before the append. In the first case that is 2,
        // so index 0 becomes 2 and 2 becomes 4; in the second it is 5, giving 5 and 7. With
        // nothing loaded the indices stay, and 255 and 254 never move because they are not
        // positions in the list.
        const int offset = c.loadedCount > 0 ? before : 0;
        const int expected[] = {offset, 2 + offset, 255, 254};
        for (std::size_t i = 0; i < renderers.size(); ++i)
        {
            auto* renderer = static_cast<Renderer*>(FindObjectByInstanceID(renderers[i]));
            ASSERT_NE(renderer, nullptr);
            EXPECT_EQ(renderer->GetLightmapIndex(), expected[i]) << "stored " << stored[i];
        }
        EXPECT_EQ(log.Count(), c.warning != nullptr ? 1u : 0u);
        if (c.warning != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.warning));
        }
    }
    SetManagerInContext(kLightmapSettingsSlot, nullptr);
}

TEST_F(LightmapSettingsTest, LightProbeGroupsAreEnabledBehavioursWithNothingElseStored)
{
    EXPECT_TRUE(IsDerivedFrom(ClassID::LightProbeGroup, ClassID::Behaviour));
    auto* group =
        static_cast<LightProbeGroup*>(ProduceObject(ClassID::LightProbeGroup, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->GetEnabled());
    TypeTree tree;
    GenerateTypeTree(*group, tree, 0);
    // The enabled flag is the last stored field, so the class adds nothing after what it inherits.
    EXPECT_EQ(tree.m_Children.back().m_Name, "m_Enabled");
}

TEST_F(LightmapSettingsTest, DamagedStoredSettingsLoadOrFailWithoutHarm)
{
    Texture2D* texture = NewTexture();
    LightmapSettings* source = NewSettings();
    source->SetLightmaps(Lightmaps(3, texture, texture));
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    LogCapture capture;
    // Damages one byte at a time, covering references, list length, modes and flag: 8 + 4 + 3 * 16
    // + 12 = 72 variants. The xor changes every byte it meets; the low byte of the length turns
    // from 3 into 192, more entries than the data holds.
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        ByteArray damaged = bytes;
        damaged[i] ^= 0xC3;
        LightmapSettings* read = NewSettings();
        ReadObjectFromMemory(*read, damaged, 0);
        read->AwakeAfterLoad(0);
        // The number of entries that survive depends on the byte, so the test asks only that list
        // and cache agree after the awake.
        EXPECT_EQ(read->GetCachedLightmapCount(), static_cast<int>(read->GetLightmaps().size()));
        DeleteObject(read);
    }
}
