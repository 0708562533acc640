// The level's scene settings: the stored form of the baked occlusion data and its lists, what
// damaged data does, and how the settings feed the culling scene.
#include "Runtime/Camera/Classes/CameraClasses.h"
#include "Runtime/Camera/Classes/GraphicsSettings.h"
#include "Runtime/Camera/Classes/SceneSettings.h"
#include "Runtime/Camera/Classes/Tests/CameraClassesTest.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Occlusion/OcclusionData.h"
#include "Runtime/Camera/Occlusion/OcclusionDataValidator.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Has to match the text that SceneSettings::LoadOcclusionData logs, since the tests search the
// captured log for it.
const char kDeprecatedWarning[] =
    "Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.";

// Two rooms joined by a door, one object in each room.
std::vector<std::uint8_t> SmallData()
{
    OcclusionTest::Scene scene = OcclusionTest::MakeRoomGrid(2, 1, 1);
    scene.objects.push_back({{4, 1, 4}, {6, 2, 6}, 0});
    scene.objects.push_back({{14, 1, 4}, {16, 2, 6}, 1});
    return OcclusionTest::BuildOcclusionData(scene).bytes;
}

// Unlike its base, this fixture also starts the classes, so every test here has a live
// CullingScene.
class SceneSettingsTest : public CameraClassesTest
{
protected:
    void SetUp() override
    {
        // The base registers the classes that InitializeAllClasses then starts, so it has to run
        // first.
        CameraClassesTest::SetUp();
        InitializeAllClasses();
    }

    static SceneSettings* NewSettings()
    {
        return static_cast<SceneSettings*>(
            ProduceObject(ClassID::SceneSettings, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // Ownership of the loaded blob passes straight to the settings. A refused blob leaves them
    // without data, and the culling scene knows nothing of them until AwakeAfterLoad.
    static SceneSettings* WithData(const std::vector<std::uint8_t>& blob)
    {
        SceneSettings* settings = NewSettings();
        settings->SetOcclusionData(SceneSettings::LoadOcclusionData(blob.data(), blob.size()));
        return settings;
    }

    // Compares by ID only, because most lists here refer to objects that do not exist.
    static std::vector<std::int32_t> ObjectIDs(SceneSettings& settings)
    {
        std::vector<std::int32_t> ids;
        for (const auto& reference : settings.GetPVSObjectsArray())
            ids.push_back(reference.GetInstanceID());
        return ids;
    }

    // The settings must hold data: the length is read from the blob itself.
    static std::vector<std::uint8_t> DataBytes(const SceneSettings& settings)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(settings.GetOcclusionData());
        return std::vector<std::uint8_t>(bytes, bytes + Occlusion::GetOcclusionDataSize(settings.GetOcclusionData()));
    }
};
} // namespace

TEST_F(SceneSettingsTest, IsALevelManagerInSlotSeventeenWithThreeStoredFields)
{
    const ClassInfo* info = FindClassInfo(ClassID::SceneSettings);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->factory, nullptr);
    EXPECT_TRUE(IsDerivedFrom(ClassID::SceneSettings, ClassID::LevelGameManager));
    EXPECT_EQ(GetManagerClassIDFromContext(kSceneSettingsSlot), ClassID::SceneSettings);
    SceneSettings* settings = NewSettings();
    SetManagerInContext(kSceneSettingsSlot, settings);
    EXPECT_EQ(SceneSettings::Get(), settings);

    TypeTree tree;
    GenerateTypeTree(*settings, tree, 0);
    EXPECT_STREQ(tree.m_Type.c_str(), "SceneSettings");
    // Exactly three children means that the base classes contribute no stored fields.
    ASSERT_EQ(tree.m_Children.size(), 3u);
    // Each field is checked twice, as a container and by its element type, because the referenced
    // class is part of the stored type name.
    const struct
    {
        const char* path;
        const char* type;
    } fields[] = {{"m_PVSData", "vector"},
                  {"m_PVSData.Array.data", "UInt8"},
                  {"m_PVSObjectsArray", "vector"},
                  {"m_PVSObjectsArray.Array.data", "PPtr<Renderer>"},
                  {"m_PVSPortalsArray", "vector"},
                  {"m_PVSPortalsArray.Array.data", "PPtr<OcclusionPortal>"}};
    for (const auto& field : fields)
    {
        const TypeTree* node = FindTypeTreeChildByPath(tree, field.path);
        ASSERT_NE(node, nullptr) << field.path;
        EXPECT_STREQ(node->m_Type.c_str(), field.type) << field.path;
    }
}

TEST_F(SceneSettingsTest, TheBlobAndBothListsTravelInBothByteOrders)
{
    const std::vector<std::uint8_t> blob = SmallData();
    SceneSettings* source = WithData(blob);
    ASSERT_NE(source->GetOcclusionData(), nullptr);
    // Any IDs will do, since writing and reading never look the objects up.
    source->GetPVSObjectsArray().push_back(PPtr<Renderer>(12));
    source->GetPVSObjectsArray().push_back(PPtr<Renderer>(14));
    source->GetPVSPortalsArray().push_back(PPtr<OcclusionPortal>(16));

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    ByteArray bytes;
    // Beyond the blob the image takes 36 bytes: 4 for its size, 4 + 16 for two renderers and 4 + 8
    // for one portal.
    WriteObjectToMemory(bytes, *source, 0);
    // Size word and the blob byte for byte, then the two lists (count, then file and path IDs).
    ASSERT_EQ(bytes.size(), 4 + blob.size() + 4 + 2 * 8 + 4 + 8);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), bytes.begin() + 4)) << "the stored blob is the baked one";

    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap ? "byte-swapped" : "native");
        // Swapping works in place, so each round takes a fresh copy of the native image.
        ByteArray data = bytes;
        SceneSettings* read = NewSettings();
        if (swap)
        {
            // The tree declares the blob as single bytes, so the swap turns sizes, counts and IDs
            // but leaves the blob's own words in native order.
            ASSERT_TRUE(SwapByteOrderByTypeTree(data, tree));
            MemoryStreamReader reader(data);
            StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
            transfer.GetCachedReader().Attach(&reader, 0, data.size());
            read->VirtualRedirectTransfer(transfer);
            // The reader has to stop exactly at the end: no field was skipped and none was read
            // past the image.
            EXPECT_EQ(transfer.GetCachedReader().End(), data.size());
        }
        else
            ReadObjectFromMemory(*read, data, 0);
        ASSERT_NE(read->GetOcclusionData(), nullptr);
        EXPECT_EQ(DataBytes(*read), blob);
        EXPECT_EQ(ObjectIDs(*read), (std::vector<std::int32_t>{12, 14}));
        ASSERT_EQ(read->GetPVSPortalsArray().size(), 1u);
        EXPECT_EQ(read->GetPVSPortalsArray()[0].GetInstanceID(), 16);
        // Written again, the object reproduces the first image.
        ByteArray again;
        // Writing is native in both rounds, so even the object read from swapped bytes must give
        // the first image again.
        WriteObjectToMemory(again, *read, 0);
        EXPECT_TRUE(again.size() == bytes.size() && std::equal(again.begin(), again.end(), bytes.begin()));
        DeleteObject(read);
    }
}

TEST_F(SceneSettingsTest, WithoutDataTheBlobIsStoredEmptyAndReadingKeepsTheLists)
{
    SceneSettings* source = NewSettings();
    source->GetPVSObjectsArray().push_back(PPtr<Renderer>(7));
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // That is 20 bytes: a zero blob size, a count and one reference for the renderers, and a zero
    // count for the portals.
    EXPECT_EQ(bytes.size(), 4u + 4u + 8u + 4u);

    // A settings object holding data reads the empty blob as "no data".
    SceneSettings* read = WithData(SmallData());
    // Capture starts after the good blob is loaded. An empty field never reaches
    // LoadOcclusionData, so replacing the data with nothing must log nothing.
    LogCapture log;
    ReadObjectFromMemory(*read, bytes, 0);
    EXPECT_EQ(read->GetOcclusionData(), nullptr);
    EXPECT_EQ(ObjectIDs(*read), (std::vector<std::int32_t>{7}));
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(SceneSettingsTest, ReferenceRemappingVisitsBothListsAndKeepsTheData)
{
    SceneSettings* settings = WithData(SmallData());
    // The pointer is kept, not the contents: remapping must leave the very same blob in place,
    // neither reloaded nor freed.
    const Occlusion::OcclusionData* data = settings->GetOcclusionData();
    settings->GetPVSObjectsArray().push_back(PPtr<Renderer>(2));
    settings->GetPVSPortalsArray().push_back(PPtr<OcclusionPortal>(4));
    ShiftingFunctor functor;
    RemapPPtrTransfer transfer(0, true);
    transfer.SetGenerateIDFunctor(&functor);
    settings->VirtualRedirectTransfer(transfer);
    // Renderers come before portals because Transfer visits the lists in that order; the blob
    // contributes no reference.
    EXPECT_EQ(functor.seen, (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(ObjectIDs(*settings), (std::vector<std::int32_t>{1002}));
    EXPECT_EQ(settings->GetOcclusionData(), data);
}

TEST_F(SceneSettingsTest, DataOfAnotherVersionOrByteLayoutIsDroppedWithTheWarning)
{
    OcclusionTest::Scene oldScene = OcclusionTest::MakeRoomGrid(2, 1, 1);
    // The same rooms are baked under another version number, so the version alone decides the
    // refusal.
    oldScene.version = 17;
    const std::vector<std::uint8_t> current = SmallData();
    std::vector<std::uint8_t> badMagic = current;
    // XOR with a nonzero value always changes the byte, so this blob differs from the good one in
    // the magic only.
    badMagic[3] ^= 0x5A;
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool loads;
    } cases[] = {{"current", current, true},
                 {"other byte order", OcclusionTest::ReverseWords(current), true},
                 {"older version", OcclusionTest::BuildOcclusionData(oldScene).bytes, false},
                 {"wrong magic", badMagic, false},
                 {"truncated", std::vector<std::uint8_t>(current.begin(), current.begin() + current.size() / 2), false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Occlusion::OcclusionData* data = SceneSettings::LoadOcclusionData(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(data != nullptr, c.loads);
        // A refused blob must warn exactly once and an accepted one not at all, including the one
        // whose byte order is converted.
        EXPECT_EQ(log.CountContaining(kDeprecatedWarning), c.loads ? 0 : 1);
        // The caller owns the answer. Refused cases pass null here, as the destructor of settings
        // without data does.
        Occlusion::FreeOcclusionData(data, nullptr);
    }
    LogCapture log;
    // A null pointer with a length and a pointer with length 0 both return before the loader is
    // called.
    EXPECT_EQ(SceneSettings::LoadOcclusionData(nullptr, 10), nullptr);
    EXPECT_EQ(SceneSettings::LoadOcclusionData(current.data(), 0), nullptr);
    EXPECT_EQ(log.Count(), 0u) << "no bytes is no data, not old data";
}

TEST_F(SceneSettingsTest, DamagedStoredDataIsRefusedOrValidNeverTrustedBlindly)
{
    const std::vector<std::uint8_t> blob = SmallData();
    SceneSettings* source = WithData(blob);
    ByteArray stored;
    WriteObjectToMemory(stored, *source, 0);
    // Flip single bytes across the blob (past the stored size word): whatever loads has passed the
    // validator; the rest is dropped.
    int refused = 0;
    // A step of 3 reaches each byte position of the 4-byte words in turn: offsets 4, 7, 10 and 13
    // are positions 0, 3, 2 and 1.
    for (std::size_t offset = 4; offset < 4 + blob.size(); offset += 3)
    {
        ByteArray damaged = stored;
        // Inverts all eight bits of one byte, so every round reads an image that really differs
        // from the stored one.
        damaged[offset] ^= 0xFF;
        SceneSettings* read = NewSettings();
        LogCapture log;
        ReadObjectFromMemory(*read, damaged, 0);
        // Both outcomes are allowed, since a changed byte may still form a valid blob. Data that
        // was kept has to pass the validator again when asked directly.
        if (const Occlusion::OcclusionData* data = read->GetOcclusionData())
            EXPECT_EQ(Occlusion::ValidateOcclusionData(data, Occlusion::GetOcclusionDataSize(data)).code,
                      Occlusion::kValidationOk)
                << offset;
        else
        {
            ++refused;
            EXPECT_TRUE(log.Contains(kDeprecatedWarning)) << offset;
        }
        DeleteObject(read);
    }
    // Guards against a loop that proves nothing: at least one damaged blob must have been refused.
    EXPECT_GT(refused, 0);
}

TEST_F(SceneSettingsTest, AwakeSettingsFeedTheCullingSceneWhichLetsGoWhenTheyGo)
{
    CullingScene* scene = CullingScene::Get();
    ASSERT_NE(scene, nullptr);
    SceneSettings* settings = WithData(SmallData());
    // A reference to a live object that is no renderer counts as an unloaded renderer.
    Object* notARenderer =
        ProduceObject(ClassID::GraphicsSettings, 0, kMemBaseObject, kCreateObjectDefault);
    settings->GetPVSObjectsArray().push_back(PPtr<Renderer>(notARenderer));
    settings->GetPVSObjectsArray().push_back(PPtr<Renderer>(123456));
    // The four indices cover a live object of the wrong class, an ID without an object, the first
    // index past the list and a negative one.
    EXPECT_EQ(settings->FindStaticRenderer(0), nullptr);
    EXPECT_EQ(settings->FindStaticRenderer(1), nullptr);
    EXPECT_EQ(settings->FindStaticRenderer(2), nullptr);
    EXPECT_EQ(settings->FindStaticRenderer(-1), nullptr);

    // Awaking only registers the source and marks the scene; the blob reaches it at the rebuild
    // below.
    settings->AwakeAfterLoad(0);
    EXPECT_EQ(scene->GetOcclusionSource(), settings);
    EXPECT_TRUE(scene->NeedsRebuild());
    scene->RebuildIfNeeded();
    EXPECT_EQ(scene->GetOcclusionData(), settings->GetOcclusionData());
    EXPECT_NE(scene->GetOcclusionRuntime(), nullptr);
    // The expected count is read from the blob's header rather than assumed to be the two objects
    // of SmallData.
    const int objectCount =
        static_cast<int>(Occlusion::DataWord(settings->GetOcclusionData(), Occlusion::kHeaderObjectCount));
    EXPECT_GE(objectCount, 2);
    EXPECT_EQ(scene->GetStaticCount(), objectCount);
    EXPECT_EQ(scene->GetNodeCount(), objectCount) << "one empty slot per baked object";

    // Reading new (empty) data while the scene holds the old: the scene lets go before it is freed.
    SceneSettings* empty = NewSettings();
    ByteArray bytes;
    WriteObjectToMemory(bytes, *empty, 0);
    // The empty field makes SetOcclusionData free the old blob. The scene still holds that
    // pointer, so FreeData invalidates it first; otherwise the next query would read freed memory.
    ReadObjectFromMemory(*settings, bytes, 0);
    EXPECT_EQ(scene->GetOcclusionData(), nullptr);
    EXPECT_EQ(scene->GetOcclusionRuntime(), nullptr);
    settings->SetOcclusionData(SceneSettings::LoadOcclusionData(SmallData().data(), SmallData().size()));
    // SetOcclusionData does not hand new data to the scene. Awaking again invalidates it, so that
    // the rebuild picks the blob up.
    settings->AwakeAfterLoad(0);
    scene->RebuildIfNeeded();
    ASSERT_NE(scene->GetOcclusionData(), nullptr);

    // Destroying settings that are not the scene's source leaves the scene alone.
    DeleteObject(empty);
    // Neither check in the destructor matched: the source is another object, and the scene's blob
    // is not the null that the deleted settings held.
    EXPECT_EQ(scene->GetOcclusionSource(), settings);
    EXPECT_NE(scene->GetOcclusionData(), nullptr);

    // Here both checks match, so the scene loses the blob and the source before the memory is
    // freed.
    DeleteObject(settings);
    EXPECT_EQ(scene->GetOcclusionSource(), nullptr);
    EXPECT_EQ(scene->GetOcclusionData(), nullptr);
    // Without a source the rebuild has no baked objects to make slots for, so both counts fall to
    // 0.
    scene->RebuildIfNeeded();
    EXPECT_EQ(scene->GetStaticCount(), 0);
    EXPECT_EQ(scene->GetNodeCount(), 0);
}

TEST_F(SceneSettingsTest, ATruncatedStoredObjectOrALyingBlobSizeLeavesNoData)
{
    SceneSettings* source = WithData(SmallData());
    ByteArray stored;
    WriteObjectToMemory(stored, *source, 0);
    // The first size is far larger than the image. The second is too large by 4, because the size
    // word itself is not part of what follows it.
    const std::uint32_t lies[] = {0x7FFFFFF0u, static_cast<std::uint32_t>(stored.size())};
    for (std::uint32_t lie : lies)
    {
        SCOPED_TRACE(lie);
        ByteArray damaged = stored;
        // Overwrites only the leading size word and leaves the blob behind it intact.
        std::memcpy(damaged.data(), &lie, 4);
        SceneSettings* read = NewSettings();
        LogCapture log;
        ReadObjectFromMemory(*read, damaged, 0);
        EXPECT_EQ(read->GetOcclusionData(), nullptr);
        DeleteObject(read);
    }
    // Length 2 ends inside the size word and 64 cuts the blob short. Both lists are empty and take
    // 8 bytes, so dropping 12 also removes the blob's last 4; there the test only asks that
    // reading and deleting come through.
    for (std::size_t length : {std::size_t(2), std::size_t(64), stored.size() - 12})
    {
        SCOPED_TRACE(length);
        ByteArray truncated;
        truncated.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(length));
        SceneSettings* read = NewSettings();
        LogCapture log;
        ReadObjectFromMemory(*read, truncated, 0);
        if (length <= 64)
            EXPECT_EQ(read->GetOcclusionData(), nullptr);
        DeleteObject(read);
    }
}

TEST_F(SceneSettingsTest, OnlyALoadedPortalComponentIsBoundToItsGate)
{
    OcclusionTest::Scene gated = OcclusionTest::MakeRoomGrid(2, 1, 1);
    gated.objects.push_back({{4, 1, 4}, {6, 2, 6}, 0});
    // The only door uses gate 0 of two, so gate 1 exists in the data without a door and can be
    // checked on its own.
    gated.doors[0].gate = 0;
    gated.gateCount = 2;
    const std::vector<std::uint8_t> blob = OcclusionTest::BuildOcclusionData(gated).bytes;
    SceneSettings* settings = WithData(blob);
    ASSERT_NE(settings->GetOcclusionData(), nullptr);
    auto* door =
        static_cast<OcclusionPortal*>(ProduceObject(ClassID::OcclusionPortal, 0, kMemBaseObject, kCreateObjectDefault));
    // Closed on purpose: gate 0 is still expected open below, because the portal has no active
    // game object.
    door->SetOpen(false);
    Object* notAPortal = ProduceObject(ClassID::GraphicsSettings, 0, kMemBaseObject, kCreateObjectDefault);
    // Portal user indices follow the objects'.
    const std::uint32_t objectCount = Occlusion::DataWord(settings->GetOcclusionData(), Occlusion::kHeaderObjectCount);
    // One null reference per baked object fills the renderer list up to where the portal indices
    // begin, so the first of them falls on portal entry 0.
    for (std::uint32_t i = 0; i < objectCount; ++i)
        settings->GetPVSObjectsArray().push_back(PPtr<Renderer>(0));
    settings->GetPVSPortalsArray().push_back(PPtr<OcclusionPortal>(door));
    settings->GetPVSPortalsArray().push_back(PPtr<OcclusionPortal>(notAPortal));

    bool open = false;
    // Entry 1 exists but is no portal, 2 is past the list and -1 is below it. BindPortal answers
    // false before touching a portal or the open flag.
    EXPECT_FALSE(settings->BindPortal(1, 1, open)) << "another class under the reference";
    EXPECT_FALSE(settings->BindPortal(2, 1, open));
    EXPECT_FALSE(settings->BindPortal(-1, 1, open));

    settings->AwakeAfterLoad(0);
    CullingScene* scene = CullingScene::Get();
    scene->RebuildIfNeeded();
    ASSERT_NE(scene->GetOcclusionRuntime(), nullptr);
    // The rebuild has called BindPortal for the loaded portal, which stored its gate number, 0, in
    // the component.
    EXPECT_EQ(door->GetPortalIndex(), 0);
    EXPECT_TRUE(scene->IsPortalOpen(0)) << "a portal without an active game object lets everything through";
    EXPECT_FALSE(scene->IsPortalOpen(1)) << "the gate of a reference that is no portal stays closed";
    DeleteObject(settings);
}
