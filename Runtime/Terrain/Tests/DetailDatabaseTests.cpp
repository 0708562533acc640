/*
 * Checks the detail layers of a terrain asset: how the patch grid is sized, how counts are written
 * and read back, and how changes are announced to the asset's users. The fixture makes an asset
 * with a small grid, and the tests drive it through SetLayer, GetLayer and GetSupportedLayers,
 * looking into the patches where the stored form matters. Two tests install a message hook that
 * runs while SetLayer is still working, one to look at the dirty flags and one to destroy the
 * asset. The last two cover refused calls and patches whose stored sizes disagree.
 */
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <numeric>
#include <vector>

namespace
{
class DetailDatabaseTest : public TerrainTest
{
protected:
    void TearDown() override
    {
        // The hook goes first: the ones set here reach the asset through statics, and a message
        // sent during the base class's cleanup would otherwise still call them.
        SetTerrainMessageHook(nullptr);
        TerrainTest::TearDown();
    }

    // An asset with `prototypes` prototypes and P x P patches of 8 x 8 cells.
    DetailDatabase& MakeDetails(int patches, int prototypes)
    {
        TerrainData* data = MakeTerrainData();
        m_Data = data;
        DetailDatabase& details = data->GetDetailDatabase();
        // The prototypes are default records without render data. SetLayer needs only that a
        // prototype with the layer's number exists.
        details.GetDetailPrototypes().resize(std::size_t(prototypes));
        details.SetDetailResolution(patches * 8, 8);
        return details;
    }

    // Null until MakeDetails runs. It does not notice the asset's destruction, so a test that lets
    // the asset be destroyed must not use it afterwards.
    TerrainData* m_Data = nullptr;
};

TEST_F(DetailDatabaseTest, ResolutionKeepsToItsLimitsAndEmptiesEveryPatch)
{
    struct Case
    {
        int resolution, perPatch, patches, samples;
    };
    // The patch count comes from dividing by the size asked for, before that size is raised to 8:
    // 1024 / 4 gives 256 patches of 8 cells, so the resolution becomes 2048. Sizes of 0 and -3
    // divide as 8, so 100 gives 12 patches and the remainder is dropped. At 64 / 5000 no patch is
    // left, though the size still reads as its limit of 1000.
    const Case cases[] = {
        {1024, 16, 64, 16}, {1024, 4, 256, 8}, {100, 0, 12, 8}, {-64, 8, 0, 8}, {64, 5000, 0, 1000}, {64, -3, 8, 8},
    };
    // One asset serves all the cases, so each call also has to replace the grid that the case
    // before it left behind.
    DetailDatabase& details = MakeDetails(2, 1);
    for (const Case& c : cases)
    {
        details.SetDetailResolution(c.resolution, c.perPatch);
        EXPECT_EQ(details.GetPatchCount(), c.patches) << c.resolution << "/" << c.perPatch;
        EXPECT_EQ(details.GetResolutionPerPatch(), c.samples) << c.resolution << "/" << c.perPatch;
        EXPECT_EQ(details.GetDetailResolution(), c.patches * c.samples);
        EXPECT_EQ(details.GetPatches().size(), std::size_t(c.patches) * std::size_t(c.patches));
    }
}

TEST_F(DetailDatabaseTest, LayersRoundTripAcrossPatchesClampValuesAndIgnoreCellsOutside)
{
    DetailDatabase& details = MakeDetails(2, 3);
    // A 12 x 6 rectangle from (-3, 5): columns -3..-1 lie outside, the rest spans both patch columns
    // and both patch rows.
    const int x = -3, z = 5, width = 12, height = 6;
    std::vector<int> values(std::size_t(width * height));
    // The values cycle through -30, 30, 90, 150, 210, 270 and 330, so both ends of the byte range
    // are crossed: -30 is stored as 0, and 270 and 330 as 255.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = int(i % 7) * 60 - 30; // -30 .. 330
    details.SetLayer(x, z, width, height, 2, values.data());

    // Stored counts lie between 0 and 255, so a -1 that is still there afterwards marks a cell
    // GetLayer did not write.
    std::vector<int> read(values.size(), -1);
    details.GetLayer(x, z, width, height, 2, read.data());
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            const std::size_t i = std::size_t(row * width + column);
            const int expected = x + column < 0 ? -1 : std::clamp(values[i], 0, 255);
            EXPECT_EQ(read[i], expected) << "cell " << x + column << ", " << z + row;
        }
    int layers[3] = {};
    // Only layer 2 was written, so one layer is found although three prototypes exist, and its
    // number goes into the first slot.
    EXPECT_EQ(details.GetSupportedLayers(0, 0, 16, 16, layers), 1);
    EXPECT_EQ(layers[0], 2);

    // Rectangles wholly past any side touch nothing, and read nothing.
    std::vector<int> far(64, 7);
    // Column 16 is the first one past the 2 x 8 cells, and rows -20 to -13 end before row 0. Had
    // any of the sevens been stored, layer 1 would appear and the count below would be 2.
    details.SetLayer(16, 0, 8, 8, 1, far.data());
    details.SetLayer(0, -20, 8, 8, 1, far.data());
    details.SetLayer(40, 40, 8, 8, 1, far.data());
    // With a null array the call returns the number of layers and writes no list.
    EXPECT_EQ(details.GetSupportedLayers(0, 0, 16, 16, nullptr), 1);
    std::vector<int> none(64, -1);
    details.GetLayer(16, 16, 8, 8, 2, none.data());
    EXPECT_EQ(std::count(none.begin(), none.end(), -1), 64);
}

TEST_F(DetailDatabaseTest, ClearedLayersLeaveTheirPatchesAndOthersStillReportThem)
{
    DetailDatabase& details = MakeDetails(2, 2);
    std::vector<int> ones(16 * 16, 1);
    details.SetLayer(0, 0, 16, 16, 0, ones.data());
    details.SetLayer(0, 0, 16, 16, 1, ones.data());
    EXPECT_FALSE(details.IsPatchEmpty(0, 0));

    // Layer 0 cleared in patch (0, 0) only: gone there, layer 1 moves down to its bytes.
    std::vector<int> zeros(64, 0);
    // The 64 zeros cover the whole patch. A layer is dropped from a patch only when none of its
    // cells there holds a count any more.
    details.SetLayer(0, 0, 8, 8, 0, zeros.data());
    const DetailPatch& patch = details.GetPatches()[0];
    ASSERT_EQ(patch.layerIndices.size(), 1u);
    EXPECT_EQ(patch.layerIndices[0], 1);
    // Two layers took 128 bytes; with layer 0 gone, one block of 8 x 8 is left.
    EXPECT_EQ(patch.numberOfObjects.size(), 64u);
    // A layer whose counts in the rectangle are 0 is still reported where its patch holds it.
    details.SetLayer(8, 0, 1, 1, 0, zeros.data());
    // Only cell (8, 0) was set to 0. The other 63 cells of patch (1, 0) still hold 1 for layer 0,
    // so both layers are reported for that single cell.
    int layers[2] = {};
    EXPECT_EQ(details.GetSupportedLayers(8, 0, 1, 1, layers), 2);
    details.SetLayer(0, 0, 8, 8, 1, zeros.data());
    EXPECT_TRUE(details.IsPatchEmpty(0, 0));
    EXPECT_FALSE(details.IsPatchEmpty(1, 0));
}

TEST_F(DetailDatabaseTest, ChangesAreAnnouncedWithTheirDirtyPatchesWhichClearAfterwards)
{
    DetailDatabase& details = MakeDetails(2, 1);
    GameObject* user = MakeUser("user");
    m_Data->AddUser(user);
    // The hook is a lambda without captures, so what it reads and fills lives in statics. They
    // outlast the test, hence the clearing before use.
    static std::vector<bool> dirtyDuringNotice;
    dirtyDuringNotice.clear();
    static DetailDatabase* observed = nullptr;
    observed = &details;
    // The flags are collected row by row: entry 0 is patch (0, 0), entry 1 is (1, 0), entry 2 is
    // (0, 1) and entry 3 is (1, 1).
    SetTerrainMessageHook([](Object&, int) {
        for (int z = 0; z < 2; ++z)
            for (int x = 0; x < 2; ++x)
                dirtyDuringNotice.push_back(observed->IsPatchDirty(x, z));
    });
    std::vector<int> three(4, 3);
    // Columns 9 and 10 and rows 1 and 2 all fall into patch (1, 0), so only entry 1 may be dirty
    // during the notice. The flag is down again by the time SetLayer returns.
    details.SetLayer(9, 1, 2, 2, 0, three.data());
    ASSERT_EQ(ReceivedTerrainMessages().size(), 1u);
    EXPECT_EQ(ReceivedTerrainMessages()[0].flags, kTerrainChangedRemoveDirtyDetailsImmediately);
    EXPECT_EQ(dirtyDuringNotice, (std::vector<bool>{false, true, false, false}));
    EXPECT_FALSE(details.IsPatchDirty(1, 0));

    // Writing the same values changes nothing and dirties nothing.
    dirtyDuringNotice.clear();
    details.SetLayer(9, 1, 2, 2, 0, three.data());
    // Four entries mean that the notice was still sent; only the dirty flags stayed down.
    EXPECT_EQ(dirtyDuringNotice, (std::vector<bool>{false, false, false, false}));
}

// A user's handler may destroy the asset while it announces changed layers.
TEST_F(DetailDatabaseTest, AnAssetDestroyedByItsChangeNoticeIsLeftAlone)
{
    DetailDatabase& details = MakeDetails(2, 1);
    m_Data->AddUser(MakeUser("destroyer"));
    // The asset is remembered by its ID, since a pointer would dangle once the hook has deleted
    // it. If the hook runs again, the lookup finds nothing and nothing is deleted twice.
    static std::int32_t asset = 0;
    asset = m_Data->GetInstanceID();
    SetTerrainMessageHook([](Object&, int) {
        if (Object* data = FindObjectByInstanceID(asset))
            DeleteObject(data);
    });
    std::vector<int> ones(4, 1);
    // The database dies inside this call, so SetLayer must not touch its members after the notice.
    // From here on neither details nor m_Data may be used.
    details.SetLayer(0, 0, 2, 2, 0, ones.data());
    EXPECT_EQ(FindObjectByInstanceID(asset), nullptr);
    ASSERT_FALSE(ReceivedTerrainMessages().empty());
    EXPECT_EQ(ReceivedTerrainMessages()[0].flags, kTerrainChangedRemoveDirtyDetailsImmediately);
}

TEST_F(DetailDatabaseTest, RefusedCallsLogAndChangeNothing)
{
    LogCapture log;
    DetailDatabase& details = MakeDetails(2, 2);
    std::vector<int> values(4, 5);
    // Two prototypes allow layers 0 and 1, so 2 is the first number refused at the upper end.
    details.SetLayer(0, 0, 2, 2, 2, values.data());
    details.SetLayer(0, 0, 2, 2, -1, values.data());
    EXPECT_EQ(log.CountContaining("Detail index out of bounds in DetailDatabase.SetLayers"), 2);
    // A layer is a byte: prototype 256 has no layer even when it exists.
    details.GetDetailPrototypes().resize(300);
    // Cut down to a byte, 256 would become 0 and the write would land in layer 0; the empty patch
    // below shows that it did not.
    details.SetLayer(0, 0, 2, 2, 256, values.data());
    EXPECT_EQ(log.CountContaining("Detail index out of bounds in DetailDatabase.SetLayers"), 3);
    EXPECT_TRUE(details.IsPatchEmpty(0, 0));
    // Here the call only logs, so the list keeps all 300 prototypes.
    details.RemoveDetailPrototype(0);
    EXPECT_EQ(log.CountContaining("only implemented in editor"), 1);
    EXPECT_EQ(details.GetDetailPrototypes().size(), 300u);

    // Without patches, the write, the read and the layer query that follow log one line each,
    // which makes the three counted below.
    details.SetDetailResolution(0, 8);
    details.SetLayer(0, 0, 2, 2, 0, values.data());
    details.GetLayer(0, 0, 2, 2, 0, values.data());
    EXPECT_EQ(details.GetSupportedLayers(0, 0, 2, 2, nullptr), 0);
    EXPECT_EQ(log.CountContaining("Terrain has zero detail resolution"), 3);
}

// Stored counts are not trusted: patches that disagree with the stored patch count read as no
// details, and a patch whose count bytes stop short of its layers neither reads past them nor
// keeps them broken once written.
TEST_F(DetailDatabaseTest, DamagedStoredPatchesAreBoundedAndRepairedByWrites)
{
    LogCapture log;
    DetailDatabase& details = MakeDetails(2, 2);
    details.SetPatchCountAndSamples(3, 8); // 4 patches held, 9 claimed
    EXPECT_EQ(details.GetUsablePatchCount(), 0);
    EXPECT_EQ(details.GetSupportedLayers(0, 0, 8, 8, nullptr), 0);
    EXPECT_TRUE(details.IsPatchEmpty(2, 2));
    // Zero samples make the patches unusable even though their number now fits the four held.
    details.SetPatchCountAndSamples(2, 0);
    EXPECT_EQ(details.GetUsablePatchCount(), 0);
    details.SetPatchCountAndSamples(2, 8);
    // The single line comes from GetSupportedLayers; asking for the usable patch count or whether
    // a patch is empty logs nothing.
    EXPECT_EQ(log.CountContaining("Terrain has zero detail resolution"), 1);

    DetailPatch& patch = details.GetPatches()[0];
    patch.layerIndices.push_back(0);
    patch.layerIndices.push_back(1);
    patch.layerIndices.push_back(200); // no such prototype
    // Three layers of 64 cells would need 192 bytes. With 74, layer 0 is complete, layer 1 has 10
    // of its 64 and layer 200 has none.
    patch.numberOfObjects.resize(64 + 10, 4);
    int layers[2] = {};
    // Layer 1 is counted despite its missing bytes, while 200 is left out because no prototype has
    // that number. The array has room for just the two prototypes.
    EXPECT_EQ(details.GetSupportedLayers(0, 0, 8, 8, layers), 2);
    std::vector<int> read(64, -1);
    details.GetLayer(0, 0, 8, 8, 1, read.data());
    EXPECT_EQ(std::count(read.begin(), read.end(), -1), 64) << "layer 1 has no complete bytes";
    details.GetLayer(0, 0, 8, 8, 0, read.data());
    EXPECT_EQ(std::count(read.begin(), read.end(), 4), 64);

    std::vector<int> twos(64, 2);
    details.SetLayer(0, 0, 8, 8, 1, twos.data());
    // Writing layer 1 brings the byte array back to one full block per layer entry, after which
    // the layer reads back normally.
    EXPECT_EQ(patch.numberOfObjects.size(), patch.layerIndices.size() * 64);
    details.GetLayer(0, 0, 8, 8, 1, read.data());
    EXPECT_EQ(std::count(read.begin(), read.end(), 2), 64);
}
} // namespace
