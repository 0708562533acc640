// The tree database without materials: instance validation, adding, removing and re-placing trees,
// the render records of prefabs that cannot be drawn, the imposter strip layout and billboard
// values, and a tree renderer over prototypes that all failed.
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"
#include "Runtime/Terrain/TreeImposters.h"
#include "Runtime/Terrain/TreeRenderer.h"

#include <cmath>
#include <limits>

namespace
{
// Fixture for tests that judge the database by three results: the instance list, the log and the
// flags sent to the asset's user. Bad trees are written straight into GetInstances() to get past
// the checks of AddTree; a test then calls one database method and compares those results.
// Positions are fractions of the terrain, so x = 0.75 is 75 m along the 100 m side.
class TreeDatabaseTest : public TerrainTest
{
protected:
    // An asset 100 x 50 x 200 whose ground rises along x (height fraction = u), with `prototypes`
    // prototypes (no prefab) and a user.
    TerrainData* MakeAsset(int prototypes)
    {
        TerrainData* data = MakeTerrainData();
        Heightmap& heightmap = data->GetHeightmap();
        heightmap.SetResolution(33);
        heightmap.SetSize(Vector3f(100.0f, 50.0f, 200.0f));
        // Samples lie row by row, 33 to a row, and their value depends on x alone: column 0 holds
        // 0, column 24 holds 24 / 32 = 0.75 and column 32 holds 1. A tree at x = 0.75 must
        // therefore get a y near 0.75 whatever its z is.
        std::vector<float> heights(33 * 33);
        for (int x = 0; x < 33; ++x)
            for (int y = 0; y < 33; ++y)
                heights[std::size_t(y) * 33 + std::size_t(x)] = float(x) / 32.0f;
        heightmap.SetHeights(0, 0, 33, 33, heights.data(), false);
        // The list is resized in place and not through SetTreePrototypes, so the slots are there
        // for the index checks while their prefabs stay unset. Valid tree indices run from 0 to
        // prototypes - 1.
        data->GetTreeDatabase().GetTreePrototypes().resize(std::size_t(prototypes));
        data->AddUser(MakeUser("User"));
        // The list is emptied last, so Flags() starts empty and a test can compare it with the
        // exact messages of its own calls. Setup added after this line would show up in those
        // comparisons.
        ReceivedTerrainMessages().clear();
        return data;
    }
    // The height is left at 0, which differs from the ground everywhere but at x = 0. A y that
    // matches the slope therefore proves that the database put the tree on the ground.
    static TreeInstance Tree(float x, float z, int index)
    {
        TreeInstance tree;
        tree.position = Vector3f(x, 0.0f, z);
        tree.widthScale = 1.0f;
        tree.heightScale = 1.0f;
        tree.index = index;
        return tree;
    }
    // Flags are kept in the order of arrival and repeats are not merged, so comparing the list
    // checks the number of messages as well as their kind.
    static std::vector<int> Flags()
    {
        std::vector<int> flags;
        for (const TerrainMessage& message : ReceivedTerrainMessages())
            flags.push_back(message.flags);
        return flags;
    }
    // A prefab with a mesh of the bounds and a mesh renderer with `materials` empty slots.
    GameObject* MakePrefab(const AABB& bounds, int materials)
    {
        // The slots are counted but not filled. With 2 slots the prefab has missing materials;
        // with 0 there is no empty slot to find, so the record can still be measured from the
        // mesh.
        GameObject* prefab = MakeGameObject("Oak", {ClassID::Transform, ClassID::MeshFilter, ClassID::MeshRenderer});
        auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        // The mesh gets no vertices, so the sizes in a render record can come from these bounds
        // alone.
        mesh->SetBounds(bounds);
        prefab->QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
        prefab->QueryComponent<Renderer>()->SetMaterialCount(materials);
        return prefab;
    }
};

// The three trees to keep stand first in the table, so rows[i] and the surviving instance i
// describe the same tree. This also checks that dropping the others leaves the order unchanged.
TEST_F(TreeDatabaseTest, ValidationClampsPositionsAndDropsUnknownPrototypesWithOneErrorPerIndex)
{
    TerrainData* data = MakeAsset(4);
    TreeDatabase& trees = data->GetTreeDatabase();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        Vector3f stored;
        int index;
        Vector3f expected;
    };
    // Each coordinate is brought into 0 to 1 by itself: -0.2 becomes 0, 1.5 becomes 1, infinity
    // becomes 1, and both minus infinity and not-a-number become 0. With four prototypes the
    // indices 5, 7 and -1 are unknown. Index 5 occurs three times to show that repeats share one
    // error.
    const Row rows[] = {
        {{-0.2f, 1.5f, 0.5f}, 0, {0.0f, 1.0f, 0.5f}},
        {{nan, 0.25f, -inf}, 3, {0.0f, 0.25f, 0.0f}},
        {{inf, nan, 1.0f}, 1, {1.0f, 0.0f, 1.0f}},
        {{0.5f, 0.5f, 0.5f}, 5, {}},
        {{0.5f, 0.5f, 0.5f}, 7, {}},
        {{0.5f, 0.5f, 0.5f}, 5, {}},
        {{0.5f, 0.5f, 0.5f}, -1, {}},
        {{0.5f, 0.5f, 0.5f}, 5, {}},
    };
    for (const Row& row : rows)
    {
        TreeInstance tree = Tree(0.0f, 0.0f, row.index);
        tree.position = row.stored;
        trees.GetInstances().push_back(tree);
    }
    // The capture starts after the list is filled, so the messages counted below come from
    // ValidateTrees.
    SceneLogCapture log;
    trees.ValidateTrees();
    ASSERT_EQ(trees.GetInstances().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(trees.GetInstances()[i].position, rows[i].expected) << i;
        EXPECT_EQ(trees.GetInstances()[i].index, rows[i].index) << i;
    }
    // One error per distinct index, ascending.
    ASSERT_EQ(log.Texts().size(), 3u);
    EXPECT_NE(log.Texts()[0].find("Tree removed: invalid prototype index -1"), std::string::npos);
    EXPECT_NE(log.Texts()[1].find("Tree removed: invalid prototype index 5"), std::string::npos);
    EXPECT_NE(log.Texts()[2].find("Tree removed: invalid prototype index 7"), std::string::npos);
}

// The asset has prototypes 0 and 1, so index 2 is the first one past the end and -1 the first one
// before the start.
TEST_F(TreeDatabaseTest, AddedTreesStandOnTheGroundAndUnknownPrototypesAreRefused)
{
    TerrainData* data = MakeAsset(2);
    TreeDatabase& trees = data->GetTreeDatabase();
    {
        SceneLogCapture log;
        EXPECT_FALSE(trees.AddTree(Tree(0.5f, 0.5f, 2)));
        EXPECT_FALSE(trees.AddTree(Tree(0.5f, 0.5f, -1)));
        EXPECT_EQ(log.CountContaining("Cannot add tree instance: invalid prototype index 2"), 1);
        EXPECT_EQ(log.CountContaining("Cannot add tree instance: invalid prototype index -1"), 1);
    }
    // A refused tree leaves no trace: the list stays empty and the user hears nothing, so no
    // renderer is rebuilt for it.
    EXPECT_TRUE(trees.GetInstances().empty());
    EXPECT_TRUE(ReceivedTerrainMessages().empty());

    TreeInstance high = Tree(0.75f, 0.5f, 1);
    // The caller's height is overwritten: 0.9 goes in and the ground's 0.75 comes out.
    high.position.y = 0.9f;
    EXPECT_TRUE(trees.AddTree(high));
    // Outside the terrain and not a number: clamped first, so the border sample answers.
    EXPECT_TRUE(trees.AddTree(Tree(std::numeric_limits<float>::quiet_NaN(), 7.0f, 0)));
    EXPECT_TRUE(trees.AddTree(Tree(1.5f, -3.0f, 0)));
    ASSERT_EQ(trees.GetInstances().size(), 3u);
    EXPECT_NEAR(trees.GetInstances()[0].position.y, 0.75f, 1e-3f);
    // Not-a-number in x becomes 0 and z = 7 becomes 1; the ground at x = 0 is 0. For the next tree
    // x = 1.5 becomes 1, where the ground is 1, and z = -3 becomes 0.
    EXPECT_EQ(trees.GetInstances()[1].position, Vector3f(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(trees.GetInstances()[2].position, Vector3f(1.0f, 1.0f, 0.0f));
    // One message per added tree, and none for the two refused before them.
    EXPECT_EQ(Flags(), std::vector<int>({2, 2, 2}));
}

// Each bad tree is first offered to AddTree, which must refuse it, and then pushed into the list
// by hand so that ValidateTrees has something to remove. One scale that is not finite is enough,
// whether it is the width or the height.
TEST_F(TreeDatabaseTest, TreesWhoseScaleIsNotFiniteAreRefusedAndRemoved)
{
    TerrainData* data = MakeAsset(2);
    TreeDatabase& trees = data->GetTreeDatabase();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Vector2f scales[] = {{nan, 1.0f}, {1.0f, inf}, {-inf, nan}};
    {
        SceneLogCapture log;
        for (const Vector2f& scale : scales)
        {
            TreeInstance tree = Tree(0.5f, 0.5f, 1);
            tree.widthScale = scale.x;
            tree.heightScale = scale.y;
            EXPECT_FALSE(trees.AddTree(tree));
            trees.GetInstances().push_back(tree);
        }
        EXPECT_EQ(log.CountContaining("Cannot add tree instance: its scale is not finite"), 3);
    }
    // The valid tree comes last, behind the three to be dropped, so it has to survive the list
    // closing up in front of it.
    trees.GetInstances().push_back(Tree(0.25f, 0.25f, 0));
    SceneLogCapture log;
    trees.ValidateTrees();
    ASSERT_EQ(trees.GetInstances().size(), 1u);
    // The height is still 0 although the ground at x = 0.25 is near 0.25: validation clamps and
    // removes, but it does not put trees on the ground.
    EXPECT_EQ(trees.GetInstances()[0].position, Vector3f(0.25f, 0.0f, 0.25f));
    // Bad scales are reported in one line with their number, unlike unknown prototypes, which get
    // a line per index.
    EXPECT_EQ(log.CountContaining("Trees removed: 3 with a scale that is not finite"), 1);
}

// A tree exactly on the circle counts as inside, and prototype -1 stands for every prototype.
// Distances from the centre are 0.375, 0.25, 0.125, 0 and 0.125, so radius 0.25 takes four trees.
// With radius 0.01 just the tree at 0.5 is inside, and it is of prototype 2, so asking for
// prototype 0 removes nothing.
TEST_F(TreeDatabaseTest, RemovalTakesTheTreesOfThePrototypeInsideTheCircle)
{
    struct Case
    {
        const char* name;
        int prototype;
        float radius;
        int removed;
    };
    // Trees at x = 0.125 .. 0.625 along z = 0.5, prototypes 0, 2, 0, 2, 0; the circle is centred at
    // (0.5, 0.5). Every distance is exact in floats.
    const Case cases[] = {
        {"any prototype, one on the circle", -1, 0.25f, 4},
        {"prototype 2 only", 2, 0.25f, 2},
        {"prototype 0, two on the circle", 0, 0.125f, 2},
        {"nothing of the prototype inside", 0, 0.01f, 0},
        {"no tree of that prototype", 1, 10.0f, 0},
    };
    for (const Case& c : cases)
    {
        // A new asset for each case brings back all five trees and an empty message list.
        TerrainData* data = MakeAsset(3);
        TreeDatabase& trees = data->GetTreeDatabase();
        for (int i = 0; i < 5; ++i)
            trees.GetInstances().push_back(Tree(0.125f * float(i + 1), 0.5f, (i % 2) * 2));
        const int removed = trees.RemoveTrees(Vector2f(0.5f, 0.5f), c.radius, c.prototype);
        EXPECT_EQ(removed, c.removed) << c.name;
        EXPECT_EQ(int(trees.GetInstances().size()), 5 - c.removed) << c.name;
        // The user is told once per call, however many trees went, and not at all when none did.
        EXPECT_EQ(Flags(), c.removed != 0 ? std::vector<int>({2}) : std::vector<int>()) << c.name;
        for (const TreeInstance& kept : trees.GetInstances())
        {
            // All trees share z = 0.5 with the centre, so the difference in x is the whole
            // distance. A tree may stay if it lies outside the circle or is of a prototype that
            // was not asked for.
            const float d = std::fabs(kept.position.x - 0.5f);
            EXPECT_TRUE(d > c.radius || (c.prototype != -1 && kept.index != c.prototype)) << c.name;
        }
    }
}

// Every ordered comparison with not-a-number is false, so the direction of the distance check
// matters: skipping trees with "distance > radius" would skip none of them and empty the terrain.
// Each of the three inputs is broken in turn while the others would catch the first tree.
TEST_F(TreeDatabaseTest, ACircleThatIsNotANumberRemovesNoTree)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Vector2f centre;
        float radius;
    };
    const Case cases[] = {
        {"radius", Vector2f(0.5f, 0.5f), nan},
        {"centre x", Vector2f(nan, 0.5f), 0.25f},
        {"centre z", Vector2f(0.5f, nan), 0.25f},
    };
    for (const Case& c : cases)
    {
        TerrainData* data = MakeAsset(1);
        TreeDatabase& trees = data->GetTreeDatabase();
        trees.GetInstances().push_back(Tree(0.5f, 0.5f, 0));
        trees.GetInstances().push_back(Tree(0.9f, 0.1f, 0));
        EXPECT_EQ(trees.RemoveTrees(c.centre, c.radius, -1), 0) << c.name;
        EXPECT_EQ(trees.GetInstances().size(), 2u) << c.name;
        EXPECT_TRUE(Flags().empty()) << c.name;
    }
}

// The trees enter the list with y = 0, and the call must lift them to 0.25 and 1. It sends a
// single message for the whole pass, not one per tree.
TEST_F(TreeDatabaseTest, RecalculatedPositionsFollowTheGround)
{
    TerrainData* data = MakeAsset(1);
    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetInstances().push_back(Tree(0.25f, 0.5f, 0));
    trees.GetInstances().push_back(Tree(1.0f, 0.0f, 0));
    trees.RecalculateTreePositions();
    EXPECT_NEAR(trees.GetInstances()[0].position.y, 0.25f, 1e-3f);
    EXPECT_NEAR(trees.GetInstances()[1].position.y, 1.0f, 1e-3f);
    EXPECT_EQ(Flags(), std::vector<int>({2}));
}

TEST_F(TreeDatabaseTest, PrototypesWithoutADrawablePrefabKeepEmptyRecordsAndSay)
{
    TerrainData* data = MakeAsset(0);
    data->SetName("Forest");
    GameObject* destroyed = MakePrefab(AABB(), 0);
    // The reference is taken while the prefab is alive and keeps its instance ID, so after the
    // destruction it names an object that cannot be found.
    const PPtr<GameObject> destroyedReference(destroyed);
    DestroyObjectImmediate(destroyed);
    GameObject* bare = MakeGameObject("Bare", {ClassID::Transform});
    GameObject* withNullMaterial = MakePrefab(AABB(Vector3f(0.0f, 1.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)), 2);
    Object* notAGameObject = MakeTerrainData();

    dynamic_array<TreePrototype> prototypes;
    prototypes.resize(5);
    prototypes[1].prefab = destroyedReference;
    // The ID is set directly because the typed constructor would not accept this object. It
    // resolves to a live object of another class, which must count as a missing prefab and not be
    // used as a GameObject.
    prototypes[2].prefab.SetInstanceID(notAGameObject->GetInstanceID());
    prototypes[3].prefab = PPtr<GameObject>(bare);
    prototypes[4].prefab = PPtr<GameObject>(withNullMaterial);
    SceneLogCapture log;
    data->GetTreeDatabase().SetTreePrototypes(prototypes);

    const std::string missing = "A tree couldn't be loaded because the prefab is missing.\nPlease select any instance of "
                                "the Forest asset in a scene and make it reference only tree prefabs that exist.";
    // Three slots are missing in this sense: slot 0 was never set, slot 1 was destroyed and slot 2
    // is of the wrong class. Slots 3 and 4 have a prefab and fail later, each with its own
    // message.
    EXPECT_EQ(log.CountContaining(missing), 3);
    EXPECT_EQ(log.CountContaining("The tree Bare couldn't be instanced because the prefab contains no valid mesh renderer"), 1);
    EXPECT_EQ(log.CountContaining("The tree Oak couldn't be instanced because one of the materials is missing"), 1);
    const std::vector<TreeDatabase::Prototype>& records = data->GetTreeDatabase().GetRenderPrototypes();
    // A failed prototype keeps its place, because trees find their record by index. Dropping one
    // would shift the records behind it onto the wrong trees.
    ASSERT_EQ(records.size(), 5u);
    for (const TreeDatabase::Prototype& record : records)
    {
        EXPECT_EQ(record.GetMaterialCount(), 0);
        EXPECT_EQ(record.treeHeight, 1.0f);
    }
    // The five prototypes are replaced in one call, so one message goes out.
    EXPECT_EQ(Flags(), std::vector<int>({8}));

    // None has a material: the renderer keeps no database, makes no imposter and draws nothing.
    data->GetTreeDatabase().GetInstances().push_back(Tree(0.5f, 0.5f, 4));
    TreeRenderer renderer(data->GetTreeDatabase(), Vector3f(0.0f, 0.0f, 0.0f), -1);
    EXPECT_EQ(renderer.GetDatabase(), nullptr);
    EXPECT_EQ(renderer.GetImposter(), nullptr);
    EXPECT_EQ(renderer.GetRootCell(), nullptr);
    // Both calls must do nothing on a renderer without a database, even though the list now holds
    // a tree.
    renderer.Rebuild();
    renderer.InsertInstance();
    EXPECT_EQ(renderer.GetSceneEntryCount(), 0);
}

TEST_F(TreeDatabaseTest, RecordProportionsComeFromTheMeshBounds)
{
    TerrainData* data = MakeAsset(0);
    // min (-1, 0, -3), max (2, 10, 1); no material slots, so nothing stops the record.
    GameObject* prefab = MakePrefab(AABB(Vector3f(0.5f, 5.0f, -1.0f), Vector3f(1.5f, 5.0f, 2.0f)), 0);
    dynamic_array<TreePrototype> prototypes;
    prototypes.resize(1);
    prototypes[0].prefab = PPtr<GameObject>(prefab);
    prototypes[0].bendFactor = 0.3f;
    data->GetTreeDatabase().SetTreePrototypes(prototypes);
    const TreeDatabase::Prototype& record = data->GetTreeDatabase().GetRenderPrototypes()[0];
    EXPECT_FLOAT_EQ(record.treeHeight, 10.0f);
    EXPECT_FLOAT_EQ(record.treeVisibleHeight, 10.0f);
    // 5.7 is 0.95 times 6, and 6 is twice the farthest sideways reach from the pivot, which is 3
    // at z = -3. It is measured from the pivot and not from the centre of the box. Divided by the
    // height of 10 it gives the aspect ratio 0.57.
    EXPECT_FLOAT_EQ(record.treeWidth, 5.7f);
    EXPECT_FLOAT_EQ(record.treeAspectRatio, 0.57f);
    EXPECT_FLOAT_EQ(record.bendFactor, 0.3f);
    EXPECT_EQ(record.bounds.m_Center, Vector3f(0.5f, 5.0f, -1.0f));

    // A flat, pointlike mesh: no not-a-number reaches the imposter layout.
    GameObject* point = MakePrefab(AABB(), 0);
    prototypes[0].prefab = PPtr<GameObject>(point);
    data->GetTreeDatabase().SetTreePrototypes(prototypes);
    // A height of 0 would make the ratio 0 / 0, so the record falls back to 1. It is fetched again
    // here because the prototypes were just replaced, and the reference above belongs to the
    // earlier list.
    EXPECT_EQ(data->GetTreeDatabase().GetRenderPrototypes()[0].treeAspectRatio, 1.0f);
}

// A strip takes 256 texels times its aspect ratio, at most 256, plus one: 0.5 gives 129, while 1
// and 2 both give 257. The texture width is the power of two nearest to the sum.
TEST(TreeImposterLayout, StripsFollowTheAspectRatiosInOneTextureOfAPowerOfTwo)
{
    std::vector<Rectf> rectangles;
    int width = 0;
    TreeImposter::LayOut({0.5f, 1.0f, 2.0f}, rectangles, width);
    // T = 129 + 257 + 257 = 643: 512 is nearer than 1024.
    EXPECT_EQ(width, 512);
    ASSERT_EQ(rectangles.size(), 3u);
    const float total = 643.0f;
    EXPECT_FLOAT_EQ(rectangles[0].x, 1.0f / 512.0f);
    // The rectangle is drawn in by one texel on each side, hence 1 / 512 on the start and 2 / 512
    // off the width, which keeps neighbouring images apart when the texture is filtered.
    EXPECT_FLOAT_EQ(rectangles[0].width, 128.0f / total - 2.0f / 512.0f);
    EXPECT_FLOAT_EQ(rectangles[1].x, 128.0f / total + 1.0f / 512.0f);
    EXPECT_FLOAT_EQ(rectangles[2].x, 384.0f / total + 1.0f / 512.0f);
    EXPECT_FLOAT_EQ(rectangles[2].width, 256.0f / total - 2.0f / 512.0f);
    EXPECT_EQ(rectangles[1].y, 0.0f);
    EXPECT_EQ(rectangles[1].height, 1.0f);

    TreeImposter::LayOut(std::vector<float>(10, 1.0f), rectangles, width);
    // Ten square strips need 2570 texels; 2048 is 522 away and 4096 is 1526 away.
    EXPECT_EQ(width, 2048);
    // Broken aspect ratios take square strips.
    TreeImposter::LayOut({std::numeric_limits<float>::quiet_NaN(), -1.0f}, rectangles, width);
    EXPECT_EQ(width, 512);
    EXPECT_FLOAT_EQ(rectangles[1].x, 256.0f / 514.0f + 1.0f / 512.0f);
    // The list still holds the two strips of the call before, so this also checks that old
    // rectangles are cleared.
    TreeImposter::LayOut({}, rectangles, width);
    EXPECT_TRUE(rectangles.empty());
}

// The first value is 1 - cos(pitch). The second is 0.1 at the shallow pitches, 0.5 at 65 degrees
// and 1 looking straight down. A pitch of 350 degrees must act as 10 degrees, since a camera
// looking slightly up reports its angle that way.
TEST(TreeImposterLayout, BillboardValuesFollowThePitch)
{
    struct Row
    {
        float degrees;
        float first;
        float second;
    };
    const Row rows[] = {{0.0f, 0.0f, 0.1f}, {30.0f, 1.0f - std::cos(30.0f * 3.14159265f / 180.0f), 0.1f},
                        {65.0f, 1.0f - std::cos(65.0f * 3.14159265f / 180.0f), 0.5f}, {90.0f, 1.0f, 1.0f},
                        {350.0f, 1.0f - std::cos(10.0f * 3.14159265f / 180.0f), 0.1f}};
    for (const Row& row : rows)
    {
        // No expected value is negative, so an output that was not written fails the comparison.
        float first = -1.0f;
        float second = -1.0f;
        TreeImposter::BillboardValuesForPitch(row.degrees * 3.14159265f / 180.0f, first, second);
        EXPECT_NEAR(first, row.first, 1e-5f) << row.degrees;
        EXPECT_NEAR(second, row.second, 1e-5f) << row.degrees;
    }
}
// Angles are in radians and either one can ask for a redraw. From 359.95 to 0 degrees the turn is
// 0.05 and not 359.95, so the difference has to be taken around the circle. Infinite stored angles
// mark images not drawn yet, and a texture that lost its content is redrawn even when the view
// stands still.
TEST(TreeImposterLayout, ImagesAreDrawnAgainAfterATurnOfATenthOfADegree)
{
    const float degree = 3.14159265f / 180.0f;
    const float inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* name;
        float storedPitch, storedYaw, pitch, yaw;
        bool created;
        bool redraw;
    };
    const Row rows[] = {
        {"still", 0.3f, 1.0f, 0.3f, 1.0f, true, false},
        {"a twentieth of a degree in yaw", 0.3f, 1.0f, 0.3f, 1.0f + 0.05f * degree, true, false},
        {"a fifth of a degree in yaw", 0.3f, 1.0f, 0.3f, 1.0f + 0.2f * degree, true, true},
        {"a fifth of a degree in pitch", 0.3f, 1.0f, 0.3f - 0.2f * degree, 1.0f, true, true},
        {"across the full turn", 0.0f, 359.95f * degree, 0.0f, 0.0f, true, false},
        {"first time", inf, inf, 0.3f, 1.0f, true, true},
        {"texture lost its images", 0.3f, 1.0f, 0.3f, 1.0f, false, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TreeImposter::NeedsRedraw(row.storedPitch, row.storedYaw, row.pitch, row.yaw, row.created), row.redraw)
            << row.name;
}
// The colour is multiplied by the intensity first and converted afterwards; the other order gives
// different values. In the last row red 1 becomes 2 and then 2 to the power 2.4, green 0.5 becomes
// 1 and stays 1, and blue 0.25 becomes 0.5 and follows the curve. Alpha is scaled from 1 to 2 but
// not converted.
TEST(TreeLights, ColoursAreScaledByIntensityAndTakenToLinearInTheLinearSpace)
{
    struct Row
    {
        const char* name;
        ColorRGBA color;
        float intensity;
        bool linear;
        Vector4f expected;
    };
    const Row rows[] = {
        {"gamma space keeps the scaled colour", ColorRGBA(0.5f, 0.25f, 1.0f, 0.5f), 2.0f, false,
         Vector4f(1.0f, 0.5f, 2.0f, 1.0f)},
        {"dark values divide by 12.92", ColorRGBA(0.04f, 0.02f, 0.0f, 0.5f), 1.0f, true,
         Vector4f(0.04f / 12.92f, 0.02f / 12.92f, 0.0f, 0.5f)},
        {"the curve between", ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f), 1.0f, true,
         Vector4f(std::pow(0.555f / 1.055f, 2.4f), std::pow(0.555f / 1.055f, 2.4f), std::pow(0.555f / 1.055f, 2.4f), 0.5f)},
        {"one and above: the plain power, alpha as scaled", ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f), 2.0f, true,
         Vector4f(std::pow(2.0f, 2.4f), 1.0f, std::pow(0.555f / 1.055f, 2.4f), 2.0f)},
    };
    for (const Row& row : rows)
    {
        const Vector4f value = TreeRenderer::TreeLightColor(row.color, row.intensity, row.linear);
        EXPECT_NEAR(value.x, row.expected.x, 1e-5f) << row.name;
        EXPECT_NEAR(value.y, row.expected.y, 1e-5f) << row.name;
        EXPECT_NEAR(value.z, row.expected.z, 1e-5f) << row.name;
        EXPECT_NEAR(value.w, row.expected.w, 1e-5f) << row.name;
    }
}
} // namespace
