/*
 * Checks the meshes that BuildPatchMesh makes from the counts in a detail patch: how many objects
 * each cell gets, where they stand, which prototypes take part and what bounds result. The fixture
 * sets up sloping ground, places ready-made quads in the prototype list and fills whole layers
 * through SetLayer. Each test then builds one patch for one render mode and reads the vertex
 * channels back. A prototype has to be in the list before its layer is filled, since SetLayer
 * refuses a layer without one.
 */
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The ordered dither entry of a cell, as generation reads it.
int DitherOf(int cellX, int cellZ)
{
    // Each number from 1 to 64 occurs exactly once, so a threshold of 33 selects exactly half of
    // the 64 cells.
    static const int kTable[8][8] = {
        {1, 49, 13, 61, 4, 52, 16, 64},  {33, 17, 45, 29, 36, 20, 48, 32}, {9, 57, 5, 53, 12, 60, 8, 56},
        {41, 25, 37, 21, 44, 28, 40, 24}, {3, 51, 15, 63, 2, 50, 14, 62},  {35, 19, 47, 31, 34, 18, 46, 30},
        {11, 59, 7, 55, 10, 58, 6, 54},  {43, 27, 39, 23, 42, 26, 38, 22},
    };
    // The mask repeats the pattern every 8 cells, so a patch of 8 cells gives the same entries
    // whether its cells are counted from the patch or from the terrain. The x cell picks the row:
    // (1, 0) gives 33, while (0, 1) gives 49.
    return kTable[cellX & 7][cellZ & 7];
}

// Copies one channel out of the vertex data, stepping by the stride because other channels may lie
// between its values. T must have the size of what the channel holds. If the mesh lacks the
// channel, the result still has one element per vertex, none of them filled.
template <typename T>
std::vector<T> ReadChannel(const Mesh& mesh, int channel)
{
    std::vector<T> out(mesh.GetVertexCount());
    std::uint32_t stride = 0;
    const std::uint8_t* p = mesh.GetVertexData().GetChannelPointer(channel, &stride);
    for (std::size_t v = 0; p != nullptr && v < out.size(); ++v)
        std::memcpy(&out[v], p + stride * v, sizeof(T));
    return out;
}

class DetailPatchMeshTest : public TerrainTest
{
protected:
    // A 64 x 64 terrain with sloping heights and P x P detail patches of s x s cells.
    DetailDatabase& MakeDetails(int patches, int samples)
    {
        m_Data = MakeTerrainData();
        Heightmap& heightmap = m_Data->GetHeightmap();
        // A resolution of 33 matches the 33 x 33 heights written below.
        heightmap.SetResolution(33);
        heightmap.SetSize(Vector3f(64.0f, 30.0f, 64.0f));
        std::vector<float> heights(33 * 33);
        // The slope along y is twice that along x, so swapped axes give wrong heights. The largest
        // value is (32 + 64) / 100 = 0.96, which stays below 1.
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 33; ++x)
                heights[std::size_t(y * 33 + x)] = float(x + 2 * y) / 100.0f;
        heightmap.SetHeights(0, 0, 33, 33, heights.data(), false);
        DetailDatabase& details = m_Data->GetDetailDatabase();
        details.SetDetailResolution(patches * samples, samples);
        return details;
    }

    // A grass quad's render data, as a texture prototype gets it.
    static DetailPrototype Quad(int renderMode)
    {
        DetailPrototype prototype;
        prototype.renderMode = renderMode;
        prototype.vertices = dynamic_array<Vector3f>();
        // The quad is one unit wide and centred, with its foot at height 0. Vertex 0 is a foot
        // corner half a unit from the middle, which the placement test relies on.
        for (const Vector3f& v : {Vector3f(-0.5f, 0, 0), Vector3f(-0.5f, 1, 0), Vector3f(0.5f, 1, 0), Vector3f(0.5f, 0, 0)})
            prototype.vertices.push_back(v);
        for (const Vector2f& uv : {Vector2f(0, 0), Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0)})
            prototype.uvs.push_back(uv);
        for (int i = 0; i < 4; ++i)
            prototype.colors.push_back(ColorRGBA8(255, 255, 255, 255));
        // Two triangles share the edge from vertex 0 to vertex 2, so each object adds four
        // vertices and six indices.
        for (std::uint16_t t : {0, 1, 2, 2, 3, 0})
            prototype.triangles.push_back(t);
        return prototype;
    }

    // Gives every cell of the terrain the same count in one layer, replacing what the layer held.
    void Fill(DetailDatabase& details, int layer, int value)
    {
        const int n = details.GetDetailResolution();
        std::vector<int> values(std::size_t(n) * std::size_t(n), value);
        details.SetLayer(0, 0, n, n, layer, values.data());
    }

    // A mesh that the test deletes when done (patch meshes belong to whoever built them).
    Mesh* Build(DetailDatabase& details, int px, int pz, int mode, float density)
    {
        Mesh* mesh = details.BuildPatchMesh(px, pz, m_Data->GetHeightmap().GetSize(), mode, density);
        // IDs are kept instead of pointers so that TearDown can skip a mesh that is already gone.
        // A null result, which several tests expect, is not recorded.
        if (mesh != nullptr)
            m_Meshes.push_back(mesh->GetInstanceID());
        return mesh;
    }

    void TearDown() override
    {
        // The meshes are deleted here, before the base class cleans up.
        for (std::int32_t id : m_Meshes)
            if (Object* mesh = FindObjectByInstanceID(id))
                DeleteObject(mesh);
        TerrainTest::TearDown();
    }

    TerrainData* m_Data = nullptr;
    std::vector<std::int32_t> m_Meshes;
};

// The expected numbers fit a sum of count x density x 64 plus the cell's dither entry, with one
// object for each 64 that the sum exceeds. With a count of 1 at half density, entry 33 gives 65
// and places an object, while entry 32 gives 64 and places none.
TEST_F(DetailPatchMeshTest, DensityResolvesFractionsThroughTheDitherPattern)
{
    DetailDatabase& details = MakeDetails(2, 8);
    details.GetDetailPrototypes().push_back(Quad(kDetailBillboard));
    Fill(details, 0, 1);

    EXPECT_EQ(Build(details, 1, 0, kDetailBillboard, 0.0f), nullptr) << "the dither alone never reaches 1";
    Mesh* full = Build(details, 1, 0, kDetailBillboard, 1.0f);
    ASSERT_NE(full, nullptr);
    // At full density every one of the 64 cells holds one quad, which makes 256 vertices and 384
    // indices.
    EXPECT_EQ(full->GetVertexCount(), 64u * 4u);
    EXPECT_EQ(full->GetIndexCount(), 64u * 6u);

    // Half density: one object in exactly the cells whose dither entry is 33 or more.
    Mesh* half = Build(details, 1, 0, kDetailBillboard, 0.5f);
    ASSERT_NE(half, nullptr);
    ASSERT_EQ(half->GetVertexCount(), 32u * 4u);
    // The second coordinate channel holds the object's place as a fraction of the terrain, the
    // same for all four vertices of a quad. That is why the loop below looks at every fourth
    // vertex only.
    const std::vector<Vector2f> cells = ReadChannel<Vector2f>(*half, kShaderChannelTexCoord1);
    std::vector<int> objectsPerCell(64, 0);
    for (std::size_t v = 0; v < cells.size(); v += 4)
    {
        // The terrain is 16 cells wide and patch (1, 0) starts at column 8. A place of 0.6 becomes
        // 9.6, which is cell 9 of the terrain and cell 1 of the patch.
        const int cellX = int(std::floor(cells[v].x * 16.0f)) - 8;
        const int cellZ = int(std::floor(cells[v].y * 16.0f));
        // The range is asserted because the next line uses both numbers as an index.
        ASSERT_TRUE(cellX >= 0 && cellX < 8 && cellZ >= 0 && cellZ < 8) << cells[v].x << ", " << cells[v].y;
        ++objectsPerCell[std::size_t(cellZ * 8 + cellX)];
    }
    for (int cellZ = 0; cellZ < 8; ++cellZ)
        for (int cellX = 0; cellX < 8; ++cellX)
            EXPECT_EQ(objectsPerCell[std::size_t(cellZ * 8 + cellX)], DitherOf(cellX, cellZ) >= 33 ? 1 : 0)
                << cellX << ", " << cellZ;

    // Stored counts of 3 at density 1 place three objects per cell.
    Fill(details, 0, 3);
    // A different patch from the one above, to show that the count holds across the grid: 64 x 3 x
    // 4 is 768 vertices.
    Mesh* three = Build(details, 0, 1, kDetailBillboard, 1.0f);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->GetVertexCount(), 64u * 3u * 4u);
}

TEST_F(DetailPatchMeshTest, BuildsRepeatAndStandOnTheGround)
{
    DetailDatabase& details = MakeDetails(2, 8);
    DetailPrototype rock = Quad(kDetailGrass);
    // The width range leaves room for variation between objects, so equal positions in both builds
    // show that the variation repeats as well.
    rock.minWidth = 0.5f;
    rock.maxWidth = 3.0f;
    details.GetDetailPrototypes().push_back(rock);
    Fill(details, 0, 2);
    Mesh* a = Build(details, 1, 1, kDetailGrass, 1.0f);
    Mesh* b = Build(details, 1, 1, kDetailGrass, 1.0f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->GetVertexCount(), 64u * 2u * 4u);
    // Positions are compared exactly, without a tolerance: the same patch must come out the same
    // each time it is built.
    std::vector<Vector3f> pa(a->GetVertexCount()), pb(b->GetVertexCount());
    a->GetVertices(pa.data());
    b->GetVertices(pb.data());
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(ReadChannel<Vector2f>(*a, kShaderChannelTexCoord0), ReadChannel<Vector2f>(*b, kShaderChannelTexCoord0));

    // Vertex 0 of every object is the prototype's foot corner, turned and scaled about the
    // object's place: at ground height there, and within the largest half width of it.
    const std::vector<Vector2f> places = ReadChannel<Vector2f>(*a, kShaderChannelTexCoord1);
    const Heightmap& heightmap = m_Data->GetHeightmap();
    for (std::size_t v = 0; v < pa.size(); v += 4)
    {
        const Vector2f place = places[v];
        // Patch (1, 1) begins at cell 8 of 16, so no object in it may stand below half of the
        // terrain on either axis.
        EXPECT_GE(place.x, 0.5f);
        EXPECT_GE(place.y, 0.5f);
        // The foot corner has height 0 in the prototype, so scaling does not lift it and its
        // height is that of the ground.
        EXPECT_NEAR(pa[v].y, heightmap.GetInterpolatedHeight(place.x, place.y), 1e-4f);
        // The place is a fraction, and the terrain's 64 units turn it into a position.
        const float dx = pa[v].x - place.x * 64.0f, dz = pa[v].z - place.y * 64.0f;
        // Half a unit scaled by the maximum width of 3 gives 1.5 as the greatest distance,
        // whichever way the quad is turned.
        EXPECT_LE(std::sqrt(dx * dx + dz * dz), 0.5f * 3.0f + 1e-4f);
    }
}

TEST_F(DetailPatchMeshTest, OnlyUsablePrototypesOfTheModeContribute)
{
    DetailDatabase& details = MakeDetails(1, 8);
    details.GetDetailPrototypes().push_back(Quad(kDetailGrass));
    DetailPrototype broken = Quad(kDetailBillboard);
    // The valid indices are 0 to 3. One bad index rules out the whole prototype, not just the
    // triangle that uses it.
    broken.triangles[4] = 4; // names a vertex past the object's four
    details.GetDetailPrototypes().push_back(broken);
    DetailPrototype cleared = Quad(kDetailBillboard);
    // Without render data the prototype still keeps its place in the list, so its layer can be
    // filled but adds nothing to a mesh.
    DetailDatabase::ClearPrototypeRenderData(cleared);
    details.GetDetailPrototypes().push_back(cleared);
    for (int layer = 0; layer < 3; ++layer)
        Fill(details, layer, 1);
    // A layer naming a prototype that does not exist.
    DetailPatch& patch = details.GetPatches()[0];
    patch.layerIndices.push_back(9);
    // The extra layer gets its full 64 bytes, so the patch is consistent and only the missing
    // prototype 9 can keep the layer out.
    patch.numberOfObjects.resize(patch.numberOfObjects.size() + 64, 5);

    // Both billboard prototypes are unusable, and no prototype has the lit mode asked for next.
    // With nothing to draw the result is null, not an empty mesh.
    EXPECT_EQ(Build(details, 0, 0, kDetailBillboard, 1.0f), nullptr);
    EXPECT_EQ(Build(details, 0, 0, kDetailVertexLit, 1.0f), nullptr);
    Mesh* grass = Build(details, 0, 0, kDetailGrass, 1.0f);
    ASSERT_NE(grass, nullptr);
    EXPECT_EQ(grass->GetVertexCount(), 64u * 4u);
    // The grid has a single patch, so column 5 lies outside it.
    EXPECT_EQ(Build(details, 5, 0, kDetailGrass, 1.0f), nullptr) << "no such patch";
}

// The two layers ask for 256 cells x 255 objects x 4 vertices each, 522,240 in all, which is more
// than one patch mesh may hold.
TEST_F(DetailPatchMeshTest, APatchMeshStopsAtTheVertexBudgetWithValidIndices)
{
    DetailDatabase& details = MakeDetails(1, 16);
    details.GetDetailPrototypes().push_back(Quad(kDetailGrass));
    details.GetDetailPrototypes().push_back(Quad(kDetailGrass));
    Fill(details, 0, 255);
    Fill(details, 1, 255);
    Mesh* mesh = Build(details, 0, 0, kDetailGrass, 1.0f);
    ASSERT_NE(mesh, nullptr);
    // The mesh is filled exactly to the limit and ends on a whole quad, because the limit divides
    // evenly by 4. The index count follows from that, with six for every four vertices.
    EXPECT_EQ(mesh->GetVertexCount(), DetailDatabase::kMaximumPatchVertices);
    dynamic_array<std::uint32_t> indices(kMemTempAlloc);
    mesh->GetIndices(indices, 0);
    EXPECT_EQ(indices.size(), std::size_t(DetailDatabase::kMaximumPatchVertices / 4 * 6));
    // The highest index must name a vertex that exists, so no triangle may belong to an object
    // that was left out.
    EXPECT_LT(*std::max_element(indices.begin(), indices.end()), DetailDatabase::kMaximumPatchVertices);
}

TEST_F(DetailPatchMeshTest, GrassBoundsHoldEveryQuadTurnedTowardsAnyCamera)
{
    DetailDatabase& details = MakeDetails(2, 8);
    DetailPrototype grass = Quad(kDetailBillboard);
    grass.minWidth = 1.0f;
    grass.maxWidth = 4.0f;
    grass.minHeight = 0.5f;
    grass.maxHeight = 3.0f;
    details.GetDetailPrototypes().push_back(grass);
    Fill(details, 0, 2);
    Mesh* mesh = Build(details, 0, 1, kDetailBillboard, 1.0f);
    ASSERT_NE(mesh, nullptr);
    std::vector<Vector3f> positions(mesh->GetVertexCount());
    mesh->GetVertices(positions.data());
    // A billboard's vertices all sit at its foot, and the corner offset travels in the tangent
    // channel: x to the side and y upwards. The bounds must therefore allow for more than the
    // positions themselves show.
    const std::vector<Vector4f> corners = ReadChannel<Vector4f>(*mesh, kShaderChannelTangent);
    const AABB& bounds = mesh->GetBounds();
    for (std::size_t v = 0; v < positions.size(); ++v)
    {
        // The sign of the side offset is dropped because both directions are tried below. At the
        // maximum sizes a corner reaches 2 units sideways and 3 up.
        const float side = std::fabs(corners[v].x), up = corners[v].y;
        // Turned about its foot towards a camera from any side, or rolled on its side.
        for (const Vector3f& offset : {Vector3f(side, up, 0), Vector3f(-side, up, 0), Vector3f(0, up, side),
                                       Vector3f(0, up, -side), Vector3f(side, 0, up), Vector3f(-up, 0, -side)})
            EXPECT_TRUE(bounds.Contains(positions[v] + offset)) << v;
    }
}

// A prototype sized near the float range would carry its objects, and with them the box of the
// whole patch, to infinity: its objects are left out, and the other layers' objects are drawn
// inside finite bounds.
TEST_F(DetailPatchMeshTest, ObjectsPastTheFloatRangeStayOutOfThePatchAndItsBounds)
{
    // The first two cases overflow through their size: corners at 2 and -2 scaled by 1e38 are each
    // finite, but the 4e38 between them is past the largest float, about 3.4e38. The other two
    // overflow sooner, as the range from -3e38 to 3e38 is itself 6e38 wide.
    struct Case
    {
        const char* name;
        int mode;
        float meshScale; // of the prototype's vertices
        float minWidth, maxWidth, minHeight, maxHeight;
    };
    const Case cases[] = {
        {"mesh 1e38 wide", kDetailGrass, 4.0f, 1e38f, 1e38f, 1.0f, 1.0f},
        {"lit mesh 1e38 wide", kDetailVertexLit, 4.0f, 1e38f, 1e38f, 1.0f, 1.0f},
        {"quad whose height range overflows", kDetailBillboard, 1.0f, 1.0f, 1.0f, -3e38f, 3e38f},
        {"quad whose width range overflows", kDetailBillboard, 1.0f, -3e38f, 3e38f, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case gets a new terrain, so no counts or prototypes carry over. The meshes of
        // earlier cases stay listed until TearDown.
        DetailDatabase& details = MakeDetails(2, 8);
        DetailPrototype huge = Quad(c.mode);
        for (Vector3f& v : huge.vertices)
            v *= c.meshScale;
        huge.minWidth = c.minWidth;
        huge.maxWidth = c.maxWidth;
        huge.minHeight = c.minHeight;
        huge.maxHeight = c.maxHeight;
        // The ordinary quad is layer 0 and the huge one layer 1, both in the same mode, so the
        // build meets both of them.
        details.GetDetailPrototypes().push_back(Quad(c.mode));
        details.GetDetailPrototypes().push_back(huge);
        Fill(details, 0, 1);
        Fill(details, 1, 1);
        Mesh* mesh = Build(details, 1, 0, c.mode, 1.0f);
        ASSERT_NE(mesh, nullptr);
        // The 256 vertices are those of one quad in each of the 64 cells; any more would come from
        // the huge prototype.
        EXPECT_EQ(mesh->GetVertexCount(), 64u * 4u) << "only the ordinary layer";
        const AABB& bounds = mesh->GetBounds();
        // Bounds that are not finite are reported once and the case ends there, since comparing
        // positions against them would tell nothing.
        if (!IsFinite(bounds.m_Center) || !IsFinite(bounds.m_Extent))
        {
            ADD_FAILURE() << "bounds " << bounds.m_Center.x << ", " << bounds.m_Center.y << " / " << bounds.m_Extent.x
                          << ", " << bounds.m_Extent.y;
            continue;
        }
        std::vector<Vector3f> positions(mesh->GetVertexCount());
        mesh->GetVertices(positions.data());
        // Rounding of the centre and extent may put the outermost vertices a hair outside.
        const AABB loose(bounds.m_Center, bounds.m_Extent + Vector3f(1e-3f, 1e-3f, 1e-3f));
        for (const Vector3f& p : positions)
            EXPECT_TRUE(loose.Contains(p)) << p.x << ", " << p.y << ", " << p.z;
        // The extent is half the size of the box. A patch covers 32 of the terrain's 64 units, so
        // about 16 is expected, and the limit leaves ample room for the quads' own width.
        EXPECT_LT(bounds.m_Extent.x, 64.0f);
    }
}
} // namespace
