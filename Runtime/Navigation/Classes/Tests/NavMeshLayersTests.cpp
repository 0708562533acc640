/*
 * Checks the table of 32 nav mesh layers: its starting contents, its lookups, the notice sent when
 * a cost changes, the type tree that describes it and its stored form. The type tree is both a
 * subject and a tool here, since the last test uses it to swap the byte order of a written table.
 * Costs set by index go through a bounds check into the table and from there to a hook, which a
 * recorder in this code stands in for.
 */
#include "Runtime/Navigation/Classes/Tests/NavigationClassesFixture.h"

#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <string>

namespace
{
class NavMeshLayersTest : public NavigationClassesTest
{
};

// Filled by the hook below with each change in order. It outlives a single test, so it must be
// cleared before use.
std::vector<std::pair<unsigned, float>> g_CostChanges;
void RecordCostChange(unsigned layer, float cost)
{
    g_CostChanges.emplace_back(layer, cost);
}

// Compares whole names among the direct children and gives null when there is none. The callers
// read through the result at once, so they have to ask for a field the node has.
const TypeTree* Child(const TypeTree& node, const char* name)
{
    for (const TypeTree& child : node.m_Children)
    {
        if (std::string(child.m_Name.c_str()) == name)
            return &child;
    }
    return nullptr;
}
} // namespace

TEST_F(NavMeshLayersTest, AFreshTableHasTheBuiltInLayersAndUnnamedUserLayers)
{
    NavMeshLayers* layers = Make<NavMeshLayers>();
    EXPECT_STREQ(layers->GetLayer(0).name.c_str(), "Default");
    EXPECT_STREQ(layers->GetLayer(1).name.c_str(), "Not Walkable");
    EXPECT_STREQ(layers->GetLayer(2).name.c_str(), "Jump");
    const float builtinCosts[3] = {1.0f, 1.0f, 2.0f};
    for (unsigned i = 0; i < NavMeshLayers::kLayerCount; ++i)
    {
        // Captures the log anew for each layer, because reading a valid index must not warn.
        SceneLogCapture log;
        EXPECT_EQ(layers->GetLayerCost(i), i < 3 ? builtinCosts[i] : 1.0f) << i;
        if (i >= 3)
        {
            EXPECT_TRUE(layers->GetLayer(i).name.empty()) << i;
            EXPECT_EQ(layers->GetLayer(i).editType, 3) << i;
        }
        EXPECT_TRUE(log.Texts().empty());
    }
    struct Case
    {
        const char* name;
        int layer;
    };
    // Names match whole and with case, so "default" and "Jum" find nothing. The empty name matches
    // the first unnamed layer, which is 3.
    for (const Case& c : {Case{"Default", 0}, Case{"default", -1}, Case{"", 3}, Case{"Jump", 2}, Case{"Jum", -1}})
        EXPECT_EQ(layers->GetLayerFromName(c.name), c.layer) << c.name;
}

TEST_F(NavMeshLayersTest, IndicesOutOfRangeAreRefusedAndCostChangesReachTheManager)
{
    NavMeshLayers* layers = Make<NavMeshLayers>();
    // Registers the table as the context's manager, which is where Get finds it.
    SetManagerInContext(kNavMeshLayersSlot, layers);
    EXPECT_EQ(NavMeshLayers::Get(), layers);
    g_CostChanges.clear();
    NavMeshManagerHooks hooks;
    hooks.setLayerCost = &RecordCostChange;
    SetNavMeshManagerHooks(hooks);

    // A script's -1 arrives as the largest unsigned value.
    for (const unsigned bad : {32u, unsigned(-1)})
    {
        SceneLogCapture log;
        layers->SetLayerCost(bad, 5.0f);
        EXPECT_EQ(layers->GetLayerCost(bad), 0.0f);
        // One message comes from the setter and one from the getter, hence two for each bad index.
        // The getter's answer of 0 is therefore a refusal and not a stored cost.
        EXPECT_EQ(log.CountContaining("Index out of bounds"), 2) << bad;
    }
    EXPECT_TRUE(g_CostChanges.empty());
    // Reading the whole table again shows that a refused write did not land in some other layer.
    for (unsigned i = 0; i < NavMeshLayers::kLayerCount; ++i)
        EXPECT_EQ(layers->GetLayerCost(i), i == 2 ? 2.0f : 1.0f) << i;

    // Any cost is stored as given.
    layers->SetLayerCost(31, -0.5f);
    EXPECT_EQ(layers->GetLayerCost(31), -0.5f);
    // A single entry in the list shows that the valid change was passed on exactly once, and that
    // the refused ones before it were not.
    ASSERT_EQ(g_CostChanges.size(), 1u);
    EXPECT_EQ(g_CostChanges[0], std::make_pair(31u, -0.5f));
}

TEST_F(NavMeshLayersTest, FieldNamesAndMetaFlagsFollowTheLayers)
{
    NavMeshLayers* layers = Make<NavMeshLayers>();
    TypeTree tree;
    GenerateTypeTree(*layers, tree, 0);
    // Three built-in layers and 29 user layers make 32. User numbering starts again at 0, so layer
    // 3 is "User Layer 0" and layer 31 is "User Layer 28".
    ASSERT_EQ(tree.m_Children.size(), 32u);
    EXPECT_STREQ(tree.m_Children.front().m_Name.c_str(), "Built-in Layer 0");
    EXPECT_STREQ(tree.m_Children.front().m_Type.c_str(), "NavMeshLayerData");
    EXPECT_STREQ(std::next(tree.m_Children.begin(), 2)->m_Name.c_str(), "Built-in Layer 2");
    EXPECT_STREQ(std::next(tree.m_Children.begin(), 3)->m_Name.c_str(), "User Layer 0");
    EXPECT_STREQ(tree.m_Children.back().m_Name.c_str(), "User Layer 28");

    // The built-in layers' rights show in the table's own tree.
    EXPECT_EQ(Child(*Child(tree, "Built-in Layer 0"), "name")->m_MetaFlag & 0x11u, 0x10u);
    EXPECT_EQ(Child(*Child(tree, "Built-in Layer 0"), "cost")->m_MetaFlag & 0x11u, 0u);
    EXPECT_EQ(Child(*Child(tree, "Built-in Layer 1"), "cost")->m_MetaFlag & 0x11u, 0x10u);

    // Every edit type: bit 0 frees the name, bit 1 the cost; editType itself is always hidden.
    struct Case
    {
        std::int32_t editType;
        std::uint32_t nameFlags, costFlags;
    };
    // Edit type 1 has bit 0 set and bit 1 clear, so its name is free (0) and its cost locked
    // (0x10). Type 2 is the reverse.
    const Case cases[] = {{0, 0x10, 0x10}, {1, 0, 0x10}, {2, 0x10, 0}, {3, 0, 0}};
    for (const Case& c : cases)
    {
        NavMeshLayerData layer;
        layer.editType = c.editType;
        const TypeTree layerTree = BuildTypeTree(layer);
        EXPECT_STREQ(layerTree.m_Type.c_str(), "NavMeshLayerData");
        EXPECT_EQ(Child(layerTree, "name")->m_MetaFlag & 0x11u, c.nameFlags) << c.editType;
        EXPECT_EQ(Child(layerTree, "cost")->m_MetaFlag & 0x11u, c.costFlags) << c.editType;
        EXPECT_EQ(Child(layerTree, "editType")->m_MetaFlag & 0x11u, 0x11u) << c.editType;
        EXPECT_STREQ(Child(layerTree, "name")->m_Type.c_str(), "string");
        EXPECT_STREQ(Child(layerTree, "cost")->m_Type.c_str(), "float");
        EXPECT_STREQ(Child(layerTree, "editType")->m_Type.c_str(), "int");
    }
}

TEST_F(NavMeshLayersTest, StoredTableReadsTheSameInEitherByteOrder)
{
    NavMeshLayers* source = Make<NavMeshLayers>();
    // The changed costs sit in the first layer, in the middle and in the last layer, so a read
    // that slips by some bytes on the way shows up.
    source->SetLayerCost(0, 1.5f);
    source->SetLayerCost(7, 4.25f);
    source->SetLayerCost(31, 9.0f);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    ByteArray swapped = bytes;
    // The tree gives the place and size of each value, so the swap can turn the numbers round and
    // leave the characters of the names alone.
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));

    NavMeshLayers* streamed = Make<NavMeshLayers>();
    // Reading must end exactly at the end of the data; a field skipped or read twice would leave
    // another position.
    EXPECT_EQ(ReadObjectByteSwapped(*streamed, swapped).position, swapped.size());
    NavMeshLayers* converted = Make<NavMeshLayers>();
    // The second reader goes by the tree and matches fields by name, a separate path that has to
    // give the same table.
    EXPECT_FALSE(SafeReadObject(*converted, swapped, tree, TransferOptions::ByteSwapped).failed);
    for (NavMeshLayers* read : {streamed, converted})
    {
        for (unsigned i = 0; i < NavMeshLayers::kLayerCount; ++i)
            EXPECT_EQ(read->GetLayerCost(i), source->GetLayerCost(i)) << i;
        EXPECT_EQ(read->GetLayerFromName("Jump"), 2);
        EXPECT_EQ(read->GetLayer(1).editType, 0);
    }

    // The whole table from a file in the other byte order.
    WriteFile("mainData", {source}, true, false);
    NavMeshLayers* loaded = Load<NavMeshLayers>("mainData", 1);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetLayerCost(7), 4.25f);
    EXPECT_EQ(loaded->GetLayerCost(31), 9.0f);
    EXPECT_STREQ(loaded->GetLayer(0).name.c_str(), "Default");
}
