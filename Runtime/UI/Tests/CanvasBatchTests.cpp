#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/UI/CanvasBatches.h"
#include "Runtime/UI/Tests/UITestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace
{
class CanvasBatchTest : public testing::Test
{
protected:
    void SetUp() override { StartUITestRuntime(); }
    void TearDown() override
    {
        ClearCanvasBatches(m_Batches);
        StopUITestRuntime();
    }

    // One quad entry at (x, y) of the given size, material and texture; vertices are kept here.
    CanvasEntry& Add(float x, float y, float size, std::int32_t material, std::int32_t texture = 0)
    {
        const ColorRGBA8 white(255, 255, 255, 255);
        m_Quads.push_back({{{Vector3f(x, y, 0.0f), white, Vector2f(0.0f, 0.0f)},
                            {Vector3f(x, y + size, 0.0f), white, Vector2f(0.0f, 1.0f)},
                            {Vector3f(x + size, y + size, 0.0f), white, Vector2f(1.0f, 1.0f)},
                            {Vector3f(x + size, y, 0.0f), white, Vector2f(1.0f, 0.0f)}}});
        CanvasEntry entry;
        entry.material = material;
        entry.texture = texture;
        entry.matrix.SetIdentity();
        entry.color = white;
        entry.vertexCount = 4;
        m_Entries.push_back(entry);
        return m_Entries.back();
    }

    void Build(float alpha = 1.0f)
    {
        for (std::size_t i = 0; i < m_Entries.size(); ++i)
        {
            if (m_Entries[i].isCanvas)
                continue;
            m_Entries[i].vertices = m_Quads[i].data();
            UpdateCanvasEntryBounds(m_Entries[i]);
            UpdateCanvasEntryRect(m_Entries[i]);
        }
        BuildCanvasBatches(m_Entries.data(), static_cast<int>(m_Entries.size()), alpha, false, false, m_Batches);
    }

    // "<material>x<entries>" per batch, "canvas" for a child-canvas batch.
    std::vector<std::string> Batches() const
    {
        std::vector<std::string> out;
        for (const CanvasBatch& batch : m_Batches.batches)
            out.push_back(batch.isChildCanvas ? "canvas"
                                              : std::to_string(batch.material) + "x" + std::to_string(batch.entryCount));
        return out;
    }

    Mesh* BatchedMesh() const
    {
        return static_cast<Mesh*>(InstanceIDToObjectOfClass(m_Batches.mesh, ClassID::Mesh));
    }

    std::vector<std::array<UIVertex, 4>> m_Quads;
    std::vector<CanvasEntry> m_Entries;
    CanvasBatches m_Batches;
};
} // namespace

// Depth decides first, then material: entries that overlap nothing batch by material however they
// interleave, and an entry over an earlier one is drawn after it even when that splits a run.
TEST_F(CanvasBatchTest, OverlapsOrderBatchesAndMaterialsMergeThem)
{
    struct Case
    {
        const char* name;
        std::vector<std::array<float, 4>> quads; // x, y, size, material
        std::vector<std::string> batches;
    };
    const Case cases[] = {
        {"interleaved, apart", {{0, 0, 10, 2}, {20, 0, 10, 1}, {40, 0, 10, 3}, {60, 0, 10, 1}, {80, 0, 10, 2}},
         {"1x2", "2x2", "3x1"}},
        {"overlap splits a run", {{0, 0, 10, 1}, {5, 5, 10, 2}, {8, 8, 10, 1}}, {"1x1", "2x1", "1x1"}},
        {"touching edges overlap", {{0, 0, 10, 1}, {10, 0, 10, 2}, {40, 0, 10, 1}}, {"1x2", "2x1"}},
        {"one material", {{0, 0, 10, 7}, {20, 0, 10, 7}, {40, 0, 10, 7}}, {"7x3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Entries.clear();
        m_Quads.clear();
        for (const auto& q : c.quads)
            Add(q[0], q[1], q[2], static_cast<std::int32_t>(q[3]));
        Build();
        EXPECT_EQ(Batches(), c.batches);
        Mesh* mesh = BatchedMesh();
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetSubMeshCount(), c.batches.size());
        EXPECT_EQ(mesh->GetVertexCount(), 4 * c.quads.size());
    }
}

// Entries equal in depth, material and texture keep their render order: sibling child canvases
// are entered, and a batch's quads written, in hierarchy order rather than in whatever order the
// sort left them.
TEST_F(CanvasBatchTest, EntriesEqualInDepthMaterialAndTextureKeepTheirRenderOrder)
{
    const int kEntries = 64;
    std::vector<float> expected[2];
    for (int i = 0; i < kEntries; ++i)
    {
        Add(20.0f * static_cast<float>(i), 0.0f, 10.0f, 1 + i % 2);
        expected[i % 2].push_back(20.0f * static_cast<float>(i));
    }
    Build();
    std::vector<float> order;
    for (const CanvasEntry& entry : m_Batches.sortedEntries)
        order.push_back(entry.rect.x);
    expected[0].insert(expected[0].end(), expected[1].begin(), expected[1].end());
    EXPECT_EQ(order, expected[0]);
}

// A child canvas between two runs of one material keeps them apart; its batch has no vertices.
TEST_F(CanvasBatchTest, AChildCanvasSeparatesRunsOfOneMaterial)
{
    Add(0, 0, 10, 5);
    CanvasEntry& child = Add(0, 0, 30, 0);
    child.isCanvas = true;
    child.vertexCount = 0;
    child.boundsMin = Vector3f(0, 0, 0);
    child.boundsMax = Vector3f(30, 30, 0);
    UpdateCanvasEntryRect(child);
    Add(5, 5, 10, 5);
    Build();
    EXPECT_EQ(Batches(), (std::vector<std::string>{"5x1", "canvas", "5x1"}));
    EXPECT_EQ(m_Batches.batches[1].vertexCount, 0);
}

// Alpha 0.5 writes 128 into a white vertex of a white entry; indices make two triangles per quad.
TEST_F(CanvasBatchTest, AlphaAndIndicesReachTheMesh)
{
    EXPECT_EQ(ModulateCanvasColor(ColorRGBA8(255, 255, 255, 255), ColorRGBA8(255, 255, 255, 255),
                                  ColorRGBA8(255, 255, 255, 128)).a, 128);
    EXPECT_EQ(ModulateCanvasColor(ColorRGBA8(200, 100, 0, 255), ColorRGBA8(128, 255, 255, 255),
                                  ColorRGBA8(255, 255, 255, 255)).r, 100);
    Add(0, 0, 10, 1);
    Add(20, 0, 10, 1);
    Build(0.5f);
    Mesh* mesh = BatchedMesh();
    ASSERT_NE(mesh, nullptr);
    std::vector<ColorRGBA8> colors(mesh->GetVertexCount());
    mesh->GetColors32(colors.data());
    for (const ColorRGBA8& color : colors)
        EXPECT_EQ(color.a, 128);
    dynamic_array<std::uint32_t> indices(kMemTempAlloc);
    mesh->GetIndices(indices, 0);
    EXPECT_EQ(std::vector<std::uint32_t>(indices.begin(), indices.end()),
              (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
}

// An entry whose vertex count is not a multiple of four draws its whole quads only: its spare
// vertices never form a quad with the next entry's, in its own batch or in the next one.
TEST_F(CanvasBatchTest, QuadsNeverSpanTwoEntries)
{
    struct Case
    {
        const char* name;
        std::vector<std::array<int, 2>> entries; // vertex count, material
        std::vector<std::vector<std::uint32_t>> subMeshes;
    };
    const Case cases[] = {
        {"spare vertices before another batch", {{3, 1}, {4, 2}}, {{}, {3, 4, 5, 5, 6, 3}}},
        {"spare vertices inside one batch", {{2, 1}, {4, 1}}, {{2, 3, 4, 4, 5, 2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Entries.clear();
        m_Quads.clear();
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            Add(30.0f * float(i), 0.0f, 10.0f, c.entries[i][1]).vertexCount = c.entries[i][0];
        Build();
        Mesh* mesh = BatchedMesh();
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->GetSubMeshCount(), c.subMeshes.size());
        for (std::size_t b = 0; b < c.subMeshes.size(); ++b)
        {
            dynamic_array<std::uint32_t> indices(kMemTempAlloc);
            mesh->GetIndices(indices, static_cast<std::uint32_t>(b));
            EXPECT_EQ(std::vector<std::uint32_t>(indices.begin(), indices.end()), c.subMeshes[b]) << b;
        }
    }
}

// Lying entries: negative counts, null vertices and more vertices than 16-bit indices reach.
TEST_F(CanvasBatchTest, BadCountsAreBounded)
{
    BuildCanvasBatches(nullptr, 5, 1.0f, true, true, m_Batches);
    EXPECT_TRUE(m_Batches.batches.empty());
    BuildCanvasBatches(m_Entries.data(), -3, 1.0f, false, false, m_Batches);
    EXPECT_TRUE(m_Batches.batches.empty());

    std::vector<UIVertex> many(70000);
    for (std::int32_t material : {1, 2})
    {
        CanvasEntry entry;
        entry.material = material;
        entry.matrix.SetIdentity();
        entry.vertices = many.data();
        entry.vertexCount = 40000;
        entry.rect = Rectf(material * 100.0f, 0.0f, 1.0f, 1.0f);
        m_Entries.push_back(entry);
    }
    BuildCanvasBatches(m_Entries.data(), 2, 1.0f, false, false, m_Batches);
    ASSERT_EQ(m_Batches.batches.size(), 1u);
    EXPECT_EQ(BatchedMesh()->GetVertexCount(), 40000u);
}
