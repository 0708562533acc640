/*
 * Checks how a renderer's serialized data is laid out, how it survives a write and read, and how
 * data in an older layout is taken over. Each test runs on a freshly started scene runtime whose
 * tag manager holds three sorting layers, makes its renderers through the class factory and
 * deletes them itself. The two reading tests load the bytes, call AwakeAfterLoad, and only then
 * compare the layer's unique ID, its value and the sorting key.
 */
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Objects/Scene/TagManager.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

namespace
{
// Renderer data as older files stored it: the sorting layer's value, no sorting layer ID.
struct LegacyRendererData
{
    std::int16_t sortingLayer = 0;
    std::int16_t sortingOrder = 0;

    static const char* GetTypeString() { return "MeshRenderer"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The names tie these bytes to the renderer's fields. m_SortingOrder keeps its name and
        // 16-bit type in the current layout, while this layer value has to be turned into the
        // 32-bit m_SortingLayerID.
        transfer.Transfer(sortingLayer, "m_SortingLayer");
        transfer.Transfer(sortingOrder, "m_SortingOrder");
    }
};

SortingLayerEntry MakeLayer(const char* name, std::uint32_t userID, std::uint32_t uniqueID)
{
    SortingLayerEntry entry;
    entry.name = name;
    entry.userID = userID;
    entry.uniqueID = uniqueID;
    return entry;
}

class RendererTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime has to be up before ProduceObject can make the tag manager. NewRenderer
        // relies on SupplyTestRenderer: it casts whatever the factory for ClassID::MeshRenderer
        // returns to TestRenderer.
        StartSceneRuntime(&SupplyTestRenderer);
        m_Tags = static_cast<TagManager*>(ProduceObject(ClassID::TagManager, 0, kMemBaseObject, kCreateObjectDefault));
        // A layer's value is its position in this list: Middle is 1, Top is 2. Their user IDs (5,
        // 6) and unique IDs (505, 606) differ from the positions, so mixing up the three kinds of
        // number fails a test.
        m_Tags->SetSortingLayers({MakeLayer("Default", 0, 0), MakeLayer("Middle", 5, 505), MakeLayer("Top", 6, 606)});
        SetManagerInContext(kTagManagerSlot, m_Tags);
    }
    void TearDown() override
    {
        // The slot is emptied while the manager still exists, so the context holds no pointer to
        // it while the runtime stops.
        SetManagerInContext(kTagManagerSlot, nullptr);
        StopSceneRuntime();
    }

    // The cast is unchecked, and the caller has to delete the result.
    TestRenderer* NewRenderer()
    {
        return static_cast<TestRenderer*>(ProduceObject(ClassID::MeshRenderer, 0, kMemBaseObject, kCreateObjectDefault));
    }

    TagManager* m_Tags = nullptr;
};
} // namespace

TEST_F(RendererTransferTest, FieldsCarryTheirTypesAndFlags)
{
    TestRenderer* renderer = NewRenderer();
    TypeTree tree;
    GenerateTypeTree(*renderer, tree, 0);
    struct Row
    {
        const char* path;
        const char* type;
        std::uint32_t metaFlags;
    };
    // A dot steps into a child node, so m_Materials.Array.data is the element type of the array
    // inside m_Materials.
    const Row rows[] = {
        {"m_Enabled", "bool", 1},
        {"m_CastShadows", "bool", 0},
        {"m_ReceiveShadows", "bool", 0},
        {"m_LightmapIndex", "UInt8", 0x800001},
        {"m_LightmapTilingOffset", "Vector4f", 0x800001},
        {"m_Materials", "vector", 0},
        {"m_Materials.Array.data", "PPtr<Material>", 0},
        {"m_SubsetIndices", "vector", 1},
        {"m_SubsetIndices.Array.data", "unsigned int", 1},
        {"m_StaticBatchRoot", "PPtr<Transform>", 1},
        {"m_UseLightProbes", "bool", 0},
        {"m_LightProbeAnchor", "PPtr<Transform>", 0},
        {"m_SortingLayerID", "unsigned int", 1},
        {"m_SortingOrder", "SInt16", 1},
    };
    for (const Row& row : rows)
    {
        const TypeTree* node = FindTypeTreeChildByPath(tree, row.path);
        // Has to be an ASSERT: the lines below dereference the node, so a missing path must end
        // the test here.
        ASSERT_NE(node, nullptr) << row.path;
        EXPECT_STREQ(node->m_Type.c_str(), row.type) << row.path;
        // The mask drops the top eight bits and the alignment bit 0x4000, so a flag of 0x4001
        // compares as 1, while 0x800001 passes unchanged. Alignment is checked separately after
        // the loop.
        EXPECT_EQ(node->m_MetaFlag & 0x00FFFFFFu & ~0x4000u, row.metaFlags) << row.path;
    }
    // The four single bytes at the front are not aligned between them; the probe switch is.
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_LightmapIndex")->m_MetaFlag & 0x4000u, 0u);
    EXPECT_NE(FindTypeTreeChildByPath(tree, "m_UseLightProbes")->m_MetaFlag & 0x4000u, 0u);
    EXPECT_NE(FindTypeTreeChildByPath(tree, "m_SortingOrder")->m_MetaFlag & 0x4000u, 0u);
    DeleteObject(renderer);
}

TEST_F(RendererTransferTest, StoredRendererReadsBackWithItsSortingLayerValue)
{
    TestRenderer* source = NewRenderer();
    source->SetEnabled(false);
    source->SetCastShadows(false);
    source->SetLightmapIndex(3);
    source->SetLightmapTilingOffset(Vector4f(0.5f, 0.5f, 0.25f, 0.0f));
    source->SetMaterialCount(2);
    source->SetMaterial(PPtr<Material>(40), 0);
    source->SetMaterial(PPtr<Material>(42), 1);
    source->SetSubsetIndex(1, 4);
    source->SetUseLightProbes(true);
    // The setter takes the user ID: 6 selects Top, which the checks below expect as unique ID 606
    // and value 2.
    source->SetSortingLayerID(6);
    source->SetSortingOrder(-3);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *source, 0);

    TestRenderer* target = NewRenderer();
    ReadObjectFromMemory(*target, bytes, 0);
    target->AwakeAfterLoad(1);
    EXPECT_FALSE(target->GetEnabled());
    EXPECT_FALSE(target->GetCastShadows());
    // The source never set this one, so true is the value a new renderer starts with.
    EXPECT_TRUE(target->GetReceiveShadows());
    EXPECT_EQ(target->GetLightmapIndex(), 3);
    EXPECT_EQ(target->GetLightmapTilingOffset().z, 0.25f);
    ASSERT_EQ(target->GetMaterialCount(), 2);
    EXPECT_EQ(target->GetMaterial(1).GetInstanceID(), 42);
    EXPECT_EQ(target->GetSubsetIndex(1), 4);
    EXPECT_TRUE(target->GetUseLightProbes());
    EXPECT_EQ(target->GetSortingLayerUniqueID(), 606u);
    EXPECT_EQ(target->GetSortingLayerValue(), 2);
    // The order fills the upper 16 bits and the layer value the lower: -3 is 0xFFFD, Top is
    // 0x0002.
    EXPECT_EQ(target->GetSortingKey(), 0xFFFD0002u);
    DeleteObject(source);
    DeleteObject(target);
}

TEST_F(RendererTransferTest, OlderDataWithOnlyTheLayerValueGetsTheLayersID)
{
    LegacyRendererData legacy;
    legacy.sortingLayer = 1;
    legacy.sortingOrder = 9;
    // The tree describes the old layout and travels with the bytes, which is how the reader can
    // tell that they hold m_SortingLayer and no m_SortingLayerID.
    const TypeTree tree = BuildTypeTree(legacy);
    const ByteArray bytes = WriteValue(legacy);

    TestRenderer* target = NewRenderer();
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, 0);
    target->VirtualRedirectTransfer(transfer);
    transfer.End();
    target->AwakeAfterLoad(1);
    // Stored value 1 is the position of Middle, hence its unique ID 505.
    EXPECT_EQ(target->GetSortingLayerUniqueID(), 505u);
    EXPECT_EQ(target->GetSortingLayerValue(), 1);
    EXPECT_EQ(target->GetSortingOrder(), 9);
    EXPECT_EQ(target->GetSortingKey(), 0x00090001u);
    DeleteObject(target);
}
