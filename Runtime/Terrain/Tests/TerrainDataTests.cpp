/*
 * Checks how a terrain asset tells its users, the game objects registered with it, about changes
 * and about its own destruction. The terrain fixture records the messages sent, and the tests
 * compare their number, flags and order. To act in the middle of a notice, a test fills the
 * file-level globals, installs one of the hook functions and then triggers the asset. The globals
 * carry state between test and hook, so they must be set before the trigger.
 */
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include "Runtime/Objects/Scene/ObjectDestruction.h"

namespace
{
class TerrainDataTest : public TerrainTest
{
};

TerrainData* g_DestroyedAsset = nullptr;
std::vector<std::size_t> g_SamplesSeenOnDestruction;

// Reads the heights from inside the destruction notice, which shows that the heightmap is still
// intact at that point.
void ReadAssetWhileItDies(Object&, int flags)
{
    if (flags == kTerrainChangedWillBeDestroyed && g_DestroyedAsset != nullptr)
        g_SamplesSeenOnDestruction.push_back(g_DestroyedAsset->GetHeightmap().GetRawHeights().size());
}

GameObject* g_Removed = nullptr;
TerrainData* g_Asset = nullptr;
void RemoveAnotherUser(Object&, int)
{
    if (g_Removed != nullptr)
    {
        g_Asset->RemoveUser(g_Removed);
        DestroyObjectImmediate(g_Removed);
        // Clearing the pointer makes later calls of the hook do nothing, so the object is not
        // destroyed twice.
        g_Removed = nullptr;
    }
}
std::int32_t g_AssetToDestroy = 0;
int g_NoticesBeforeDestruction = 0;
void DestroyAssetOnNotice(Object&, int flags)
{
    // The countdown moves only on flush-everything notices, because the flag test comes first.
    // Starting from 2, the first such notice leaves 1 and returns, and the second reaches 0 and
    // destroys the asset.
    if (flags != kTerrainChangedFlushEverythingImmediately || --g_NoticesBeforeDestruction != 0)
        return;
    if (Object* asset = FindObjectByInstanceID(g_AssetToDestroy))
        DestroyObjectImmediate(asset);
}
} // namespace

// A user's handler may destroy the asset from either notice the asset sends while it wakes (the
// trees' refresh, then its own).
TEST_F(TerrainDataTest, AnAssetDestroyedByAUserWhileItWakesIsReadNoFurther)
{
    struct Case
    {
        const char* name;
        int notice; // destroyed from this "flush everything" notice
        std::vector<int> flags;
    };
    const Case cases[] = {{"from the trees' refresh", 1, {8, 256}}, {"from the asset's own notice", 2, {8, 8, 256}}};
    for (const Case& c : cases)
    {
        TerrainData* data = MakeTerrainData();
        // Done before the user is added, so the resolution change sends it nothing.
        data->GetHeightmap().SetResolution(33);
        data->AddUser(MakeUser("Destroyer"));
        ReceivedTerrainMessages().clear();
        g_AssetToDestroy = data->GetInstanceID();
        g_NoticesBeforeDestruction = c.notice;
        SetTerrainMessageHook(&DestroyAssetOnNotice);
        data->AwakeAfterLoad(0);
        SetTerrainMessageHook(nullptr);
        EXPECT_EQ(FindObjectByInstanceID(g_AssetToDestroy), nullptr) << c.name;
        std::vector<int> flags;
        for (const TerrainMessage& message : ReceivedTerrainMessages())
            flags.push_back(message.flags);
        EXPECT_EQ(flags, c.flags) << c.name;
    }
}

TEST_F(TerrainDataTest, UsersAreOneEntryPerGameObjectInIDOrder)
{
    TerrainData* data = MakeTerrainData();
    GameObject* a = MakeUser("A");
    GameObject* b = MakeUser("B");
    data->AddUser(a);
    data->AddUser(a);
    data->AddUser(b);
    data->AddUser(nullptr);
    // The second add of A is merged, while null takes an entry of its own: A, B and null make
    // three.
    EXPECT_EQ(data->GetUsers().size(), 3u);
    EXPECT_TRUE(data->HasUser(a));
    EXPECT_TRUE(data->HasUser(nullptr));
    data->RemoveUser(a);
    EXPECT_FALSE(data->HasUser(a));
    EXPECT_TRUE(data->HasUser(b));

    data->AddUser(a);
    data->NotifyUsers(kTerrainChangedTreeInstances);
    // Three entries but two messages, as the null entry has no object to tell.
    ASSERT_EQ(ReceivedTerrainMessages().size(), 2u);
    // Ascending instance IDs (run-time IDs count down, so the later object comes first).
    EXPECT_LT(ReceivedTerrainMessages()[0].gameObject, ReceivedTerrainMessages()[1].gameObject);
    for (const TerrainMessage& message : ReceivedTerrainMessages())
        EXPECT_EQ(message.flags, 2);
}

TEST_F(TerrainDataTest, WithoutUsersNothingIsSent)
{
    TerrainData* data = MakeTerrainData();
    data->GetHeightmap().SetResolution(33);
    const float value = 0.5f;
    data->GetHeightmap().SetHeights(1, 1, 1, 1, &value, true);
    data->NotifyUsers(kTerrainChangedFlushEverythingImmediately);
    DestroyObjectImmediate(data);
    EXPECT_TRUE(ReceivedTerrainMessages().empty());
}

TEST_F(TerrainDataTest, HeightChangesTellEveryUserWhichKindOfUpdate)
{
    TerrainData* data = MakeTerrainData();
    data->AddUser(MakeUser("A"));
    Heightmap& heightmap = data->GetHeightmap();
    heightmap.SetResolution(33);
    const float value = 0.5f;
    heightmap.SetHeights(1, 1, 1, 1, &value, true);
    heightmap.SetHeights(1, 1, 1, 1, &value, false);
    heightmap.SetSize(Vector3f(10.0f, 10.0f, 10.0f));
    std::vector<int> flags;
    for (const TerrainMessage& message : ReceivedTerrainMessages())
        flags.push_back(message.flags);
    // In order: the resolution change (1), the write with a true last argument (4), the same write
    // with false (1), and the resize (1).
    EXPECT_EQ(flags, (std::vector<int>{1, 4, 1, 1}));
}

TEST_F(TerrainDataTest, DestructionTellsUsersBeforeAnyMemberDies)
{
    TerrainData* data = MakeTerrainData();
    data->GetHeightmap().SetResolution(33);
    data->AddUser(MakeUser("A"));
    data->AddUser(MakeUser("B"));
    data->AddUser(nullptr); // resolves to nothing and is skipped
    g_DestroyedAsset = data;
    g_SamplesSeenOnDestruction.clear();
    SetTerrainMessageHook(&ReadAssetWhileItDies);
    DestroyObjectImmediate(data);
    g_DestroyedAsset = nullptr;
    ASSERT_EQ(ReceivedTerrainMessages().size(), 2u);
    EXPECT_EQ(ReceivedTerrainMessages()[0].flags, 256);
    // 33 * 33 = 1089 samples, seen once for each of the two real users.
    EXPECT_EQ(g_SamplesSeenOnDestruction, (std::vector<std::size_t>{33 * 33, 33 * 33}));
}

TEST_F(TerrainDataTest, AReceiverMayRemoveAndDestroyAnotherUser)
{
    TerrainData* data = MakeTerrainData();
    GameObject* later = MakeUser("Later");   // lower (more negative) ID: told first
    GameObject* earlier = MakeUser("First");
    (void)earlier;
    data->AddUser(later);
    data->AddUser(earlier);
    g_Asset = data;
    // Picks the user with the higher ID. Notices go out in ascending order, so this one is still
    // waiting when the first handler removes and destroys it.
    g_Removed = later == nullptr ? nullptr : (InstanceIDOf(later) < InstanceIDOf(earlier) ? earlier : later);
    SetTerrainMessageHook(&RemoveAnotherUser);
    data->NotifyUsers(kTerrainChangedHeightmap);
    EXPECT_EQ(ReceivedTerrainMessages().size(), 1u);
    EXPECT_EQ(data->GetUsers().size(), 1u);
    g_Asset = nullptr;
}
