/*
 * Checks how a mesh reacts to being edited from code: which input its setters accept, which
 * messages they log or send, and which derived data (normals, bounds, sub-mesh ranges) they leave
 * behind. Each test gets a new fixture with its own runtime and one empty mesh, and asks the
 * runtime for more meshes when it needs a source or one mesh per case. The usual path is to set
 * vertices first, then channels or indices, because those are checked against the vertex count,
 * and then to read the result back through getters or raw channel pointers. Tests about refusals
 * hold a LogCapture while they call, and tests about messages attach a user and a listener that
 * record what they hear. Tables of cases name themselves in the failure output, so a failing row
 * can be found without a debugger.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

namespace
{
// Vertex i lies at (i, 2i, -1), so expected boxes can be worked out by hand: five vertices span x
// 0 to 4 and y 0 to 8.
std::vector<Vector3f> Positions(std::uint32_t count)
{
    std::vector<Vector3f> positions;
    for (std::uint32_t i = 0; i < count; ++i)
        positions.push_back(Vector3f(float(i), 2.0f * float(i), -1.0f));
    return positions;
}

// Copies the engine's array into a standard vector so that a test can compare it with a literal
// list in one expectation.
std::vector<std::uint32_t> ToVector(const dynamic_array<std::uint32_t>& values)
{
    return std::vector<std::uint32_t>(values.begin(), values.end());
}

// Member order matters: the initialiser of mesh calls runtime.MakeMesh(), and members are
// initialised in the order they are declared, so runtime has to stay first.
class MeshEditing : public testing::Test
{
protected:
    ScopedMeshRuntime runtime;
    Mesh* mesh = runtime.MakeMesh();

    // The mesh becomes the quad of the corners as two faces (0 1 2 and 0 2 3), normals recalculated.
    bool RecalculateQuadNormals(const Vector3f (&corners)[4])
    {
        // Vertices 0 and 2 belong to both faces, 1 and 3 to one each. Both faces wind the same
        // way, so on a flat quad their normals agree.
        static const std::uint32_t kIndices[6] = {0, 1, 2, 0, 2, 3};
        // Drops the channels as well as the vertices, so the normals of an earlier case cannot be
        // taken for the result of this one.
        mesh->Clear(false);
        mesh->SetVertices(corners, 4);
        // The failure is returned instead of asserted, because the fatal ASSERT macros work only
        // in functions that return void. Callers wrap the call in ASSERT_TRUE.
        if (!mesh->SetIndices(kIndices, 6, 0, kPrimitiveTriangles, 0))
            return false;
        mesh->RecalculateNormals();
        return true;
    }

    // Reads one vertex's normal through the channel reader and packs it into a Vector3f, so that a
    // test can compare the whole normal at once.
    Vector3f NormalOf(std::uint32_t vertex) const
    {
        float normal[3] = {};
        ReadVertexChannelFloats(mesh->GetVertexData(), kShaderChannelNormal, vertex, normal, 3);
        return Vector3f(normal[0], normal[1], normal[2]);
    }
};

// Both dirty flags start out set although the mesh holds no data, and no vertex buffer exists yet.
TEST_F(MeshEditing, NewMeshIsAnEmptyAssetWithOneSubMesh)
{
    EXPECT_EQ(mesh->GetClassID(), ClassID::Mesh);
    EXPECT_TRUE(mesh->QueryClassTrait());
    EXPECT_EQ(mesh->GetSubMeshCount(), 1u);
    EXPECT_TRUE(mesh->IsReadable());
    EXPECT_TRUE(mesh->IsVertexDataDirty());
    EXPECT_TRUE(mesh->IsIndexDataDirty());
    EXPECT_EQ(mesh->GetVBO(0), nullptr);
}

TEST_F(MeshEditing, VertexCountLimit)
{
    // One array serves both calls: all 65536 entries are refused, and the first 65535, the largest
    // number 16 bits can hold, are accepted. The logged text names 65000, but the limit held here
    // is 65535.
    std::vector<Vector3f> positions = Positions(65536);
    LogCapture log;
    mesh->SetVertices(positions.data(), 65536);
    EXPECT_TRUE(log.Contains("Mesh.vertices is too large. A mesh may not have more than 65000 vertices."));
    // A refused call leaves the mesh as it was, here with no vertices, instead of cutting the
    // array short.
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    mesh->SetVertices(positions.data(), 65535);
    EXPECT_EQ(mesh->GetVertexCount(), 65535u);
    // The one message comes from the refused call, so the accepted call logged nothing.
    EXPECT_EQ(log.Count(), 1u);
}

TEST_F(MeshEditing, FewerVerticesThanTheIndicesUseIsRefused)
{
    // The fan's triangles use vertices beyond the third, so accepting three positions would leave
    // indices that point at no vertex. The old six vertices must stay.
    SetTriangleFan(*mesh, 6);
    std::vector<Vector3f> positions = Positions(3);
    LogCapture log;
    mesh->SetVertices(positions.data(), 3);
    EXPECT_TRUE(log.Contains("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                             "referenced by the triangles array."));
    EXPECT_EQ(mesh->GetVertexCount(), 6u);
}

TEST_F(MeshEditing, GrowingFillsChannelDefaults)
{
    std::vector<Vector3f> positions = Positions(5);
    // Starts with three vertices and fills normals and two UV sets, so that growing to five has
    // three channels to extend for vertices 3 and 4.
    mesh->SetVertices(positions.data(), 3);
    const Vector3f normals[3] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    const Vector2f uvs[3] = {{0.5f, 0.25f}, {1, 1}, {0, 1}};
    mesh->SetNormals(normals, 3);
    mesh->SetUV(0, uvs, 3);
    mesh->SetUV(1, uvs, 3);
    mesh->SetVertices(positions.data(), 5);
    ASSERT_EQ(mesh->GetVertexCount(), 5u);
    const VertexData& data = mesh->GetVertexData();
    std::uint32_t stride = 0;
    const float* normal = reinterpret_cast<const float*>(data.GetChannelPointer(kShaderChannelNormal, &stride) +
                                                         stride * 4);
    EXPECT_EQ(normal[0], 0.0f);
    EXPECT_EQ(normal[1], 0.0f);
    const std::uint8_t* uv0 = data.GetChannelPointer(kShaderChannelTexCoord0, &stride);
    const std::uint8_t* uv1 = data.GetChannelPointer(kShaderChannelTexCoord1, &stride);
    // Vertex 3 is new. Its eight bytes, two floats, must be the same in both UV sets, so the
    // second set may not be left with other contents than the first.
    EXPECT_EQ(std::memcmp(uv0 + stride * 3, uv1 + stride * 3, 8), 0);
    // Vertices that existed before the growth keep their values: the first UV of vertex 0 is still
    // 0.5.
    EXPECT_EQ(reinterpret_cast<const float*>(uv1 + stride * 0)[0], 0.5f);
    // The box follows the new positions without a separate call: x runs from 0 to 4, centre 2, and
    // y from 0 to 8, half size 4.
    EXPECT_FLOAT_EQ(mesh->GetBounds().m_Center.x, 2.0f);
    EXPECT_FLOAT_EQ(mesh->GetBounds().m_Extent.y, 4.0f);
}

TEST_F(MeshEditing, ChannelSetterChecksTheCountAndRemovesOnNull)
{
    std::vector<Vector3f> positions = Positions(3);
    mesh->SetVertices(positions.data(), 3);
    // Four normals for three vertices: the first call passes a count that does not match, the
    // second takes three from the same array.
    const Vector3f normals[4] = {};
    LogCapture log;
    mesh->SetNormals(normals, 4);
    EXPECT_TRUE(log.Contains("Mesh.normals is out of bounds. The supplied array needs to be the same size as the "
                             "Mesh.vertices array."));
    // The count is checked before the channel is created, so a refused call does not leave an
    // empty normal channel behind.
    EXPECT_FALSE(mesh->GetVertexData().HasChannel(kShaderChannelNormal));
    mesh->SetNormals(normals, 3);
    EXPECT_TRUE(mesh->GetVertexData().HasChannel(kShaderChannelNormal));
    // A null array with a count of zero is the way to remove a channel, and it is not treated as a
    // wrong count.
    mesh->SetNormals(nullptr, 0);
    EXPECT_FALSE(mesh->GetVertexData().HasChannel(kShaderChannelNormal));
    // The mask has one bit per channel. A value of 1 means that just the positions are left.
    EXPECT_EQ(mesh->GetAvailableChannels(), 1u);
}

TEST_F(MeshEditing, CompressedStreamsIgnoreSetters)
{
    // With stream compression on, the setters return without storing or logging, so a caller gets
    // no sign that its data was dropped.
    mesh->SetStreamCompression(1);
    std::vector<Vector3f> positions = Positions(3);
    LogCapture log;
    mesh->SetVertices(positions.data(), 3);
    // The count of 4 matches neither the array nor the mesh. On an uncompressed mesh it would log
    // the size message, so the empty log shows that the setter leaves before that check.
    mesh->SetNormals(positions.data(), 4);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(MeshEditing, ColoursRoundToBytesAndComeBackInOrder)
{
    std::vector<Vector3f> positions = Positions(1);
    mesh->SetVertices(positions.data(), 1);
    // The values cover clamping and rounding: 1.2 clamps to 255, 0.5 * 255 = 127.5 rounds up to
    // 128, -1 clamps to 0, and 0.999 * 255 = 254.7 rounds to 255.
    const ColorRGBA colour(1.2f, 0.5f, -1.0f, 0.999f);
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped);
        // This is a global, so it has to be set before SetColors stores the bytes and put back
        // after the loop, or later tests would store their colours swapped.
        gGraphicsCaps.needsBGRAVertexColors = swapped;
        mesh->SetColors(&colour, 1);
        EXPECT_EQ(mesh->AreColoursInDeviceOrder(), swapped);
        const std::uint8_t* stored = mesh->GetVertexData().GetChannelPointer(kShaderChannelColor);
        // In swapped order red and blue trade places, bytes 0 and 2, while green and alpha stay at
        // 1 and 3.
        EXPECT_EQ(stored[0], swapped ? 0 : 255);
        EXPECT_EQ(stored[1], 128);
        EXPECT_EQ(stored[2], swapped ? 255 : 0);
        EXPECT_EQ(stored[3], 255);
        ColorRGBA back;
        // Both getters undo the swap, so callers see red first in either order. Green comes back
        // as 128/255 and not 0.5, because the rounding to a byte cannot be undone.
        mesh->GetColors(&back);
        EXPECT_EQ(back.r, 1.0f);
        EXPECT_FLOAT_EQ(back.g, 128.0f / 255.0f);
        EXPECT_EQ(back.b, 0.0f);
        ColorRGBA8 bytes;
        mesh->GetColors32(&bytes);
        EXPECT_EQ(bytes.r, 255);
        EXPECT_EQ(bytes.b, 0);
    }
    // The checks inside the loop are EXPECTs, which do not leave the function, so this line is
    // reached even when one fails.
    gGraphicsCaps.needsBGRAVertexColors = false;
}

TEST_F(MeshEditing, ClearKeepsOrDropsTheLayout)
{
    SetTriangleFan(*mesh, 4);
    const Vector3f normals[4] = {};
    mesh->SetNormals(normals, 4);
    mesh->Clear(true);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    // Mask 3 is positions plus normals: Clear(true) removes the vertices and indices but remembers
    // which channels the mesh had, and one empty sub-mesh stays.
    EXPECT_EQ(mesh->GetAvailableChannels(), 3u);
    EXPECT_EQ(mesh->GetSubMeshCount(), 1u);
    EXPECT_EQ(mesh->GetIndexCount(), 0u);
    // Fills the mesh again so that Clear(false) has a layout to drop.
    SetTriangleFan(*mesh, 4);
    mesh->Clear(false);
    EXPECT_EQ(mesh->GetAvailableChannels(), 0u);
}

TEST_F(MeshEditing, RecalculatedNormalsFaceTheWinding)
{
    // The edges from vertex 0 are (1,0,0) and (0,1,0), and their cross product is (0,0,1), so the
    // normals point along positive z. Vertex 3 is in no face.
    const Vector3f positions[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    mesh->SetVertices(positions, 4);
    const std::uint16_t indices[3] = {0, 1, 2};
    // The flag has to match the element type of the array. The indices are passed as an untyped
    // pointer, and without the flag they would be read as 32-bit values.
    ASSERT_TRUE(mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles, kSetIndicesInput16Bit));
    mesh->RecalculateNormals();
    std::uint32_t stride = 0;
    const std::uint8_t* p = mesh->GetVertexData().GetChannelPointer(kShaderChannelNormal, &stride);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<const float*>(p)[2], 1.0f);
    // The unused vertex keeps a zero normal.
    EXPECT_EQ(reinterpret_cast<const float*>(p + stride * 3)[2], 0.0f);
}

// A face with a corner that is not finite gives no normal: its finite corners keep the normals of
// their other faces, and a vertex of no other face gets a zero normal.
TEST_F(MeshEditing, RecalculatedNormalsLeaveOutFacesThatAreNotFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Field at is the corner that bad replaces. It decides which faces are lost: corner 3 is in
    // the second face, 1 in the first, and 2 in both.
    const struct
    {
        const char* name;
        std::uint32_t at;
        Vector3f bad;
    } cases[] = {
        {"NaN in the second face only", 3, {nan, 1, 0}},
        {"infinity in the first face only", 1, {inf, 0, 0}},
        {"NaN in both faces", 2, {1, 1, nan}},
    };
    // A quad in the xy plane as two faces: 0 1 2 and 0 2 3.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vector3f positions[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        positions[c.at] = c.bad;
        ASSERT_TRUE(RecalculateQuadNormals(positions));
        for (std::uint32_t v = 0; v < 4; ++v)
        {
            // With corner 3 bad the face 0 1 2 survives, so vertices 0, 1 and 2 keep their normal.
            // With corner 1 bad the face 0 2 3 survives. With corner 2 bad neither does, and all
            // four normals are zero.
            const bool inGoodFace = (c.at == 3 && v != 3) || (c.at == 1 && v != 1);
            const Vector3f expected = inGoodFace ? Vector3f(0, 0, 1) : Vector3f(0, 0, 0);
            EXPECT_EQ(NormalOf(v), expected) << "vertex " << v;
        }
    }
}

// Faces far larger or smaller than a float's square keeps apart from 0 and infinity still have
// a direction: their vertices get it instead of a zero normal.
TEST_F(MeshEditing, RecalculatedNormalsOfHugeAndTinyFacesAreUnitLength)
{
    // A float ends near 3.4e38. Edges of 1e30 give a cross product of 1e60. Edges of 1e19 give
    // 1e38, which fits, but its square does not. Edges of 1e-13 give 1e-26, whose square of 1e-52
    // becomes zero. In the last case the corners lie at -1.5e38 and 1.5e38: a side of 3e38 fits,
    // but the diagonal is about 4.2e38 long.
    const struct
    {
        const char* name;
        float scale;
        Vector3f offset;
    } cases[] = {
        {"edges of 1e30: the cross product passes the largest float", 1e30f, {0, 0, 0}},
        {"edges of 1e19: the squared length passes the largest float", 1e19f, {0, 0, 0}},
        {"edges of 1e-13: the squared length falls below the smallest float", 1e-13f, {0, 0, 0}},
        {"corners of 3e38 on both sides: an edge passes the largest float", 3e38f, {-1.5e38f, -1.5e38f, 5}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A unit square, scaled and then moved. Neither step turns it, so the expected normal is
        // the same for every case.
        const Vector3f quad[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        Vector3f positions[4];
        for (int v = 0; v < 4; ++v)
            positions[v] = quad[v] * c.scale + c.offset;
        ASSERT_TRUE(RecalculateQuadNormals(positions));
        for (std::uint32_t v = 0; v < 4; ++v)
            EXPECT_EQ(NormalOf(v), Vector3f(0, 0, 1)) << "vertex " << v;
    }
}

// A mesh whose vertices went to the device and left memory has nothing to measure: edits that
// would measure it again keep its box, and a sub-mesh given new indices takes the mesh's box,
// which holds every vertex.
TEST_F(MeshEditing, BoundsOfVerticesNoLongerInMemoryAreKept)
{
    // The edits are lambdas without captures, so they convert to plain function pointers and the
    // table needs no other type.
    const struct
    {
        const char* name;
        void (*edit)(Mesh&);
    } cases[] = {
        {"one sub-mesh more", [](Mesh& m) { m.SetSubMeshCount(2); }},
        {"the first sub-mesh's triangles set again",
         [](Mesh& m) {
             // An ASSERT is allowed here because the lambda returns void. It leaves just the
             // lambda, and the checks after the edit still run.
             const std::uint32_t triangle[3] = {0, 1, 2};
             ASSERT_TRUE(m.SetIndices(triangle, 3, 0, kPrimitiveTriangles, kSetIndicesCollisionStale));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case takes a new mesh, since the vertices of the one before have already left
        // memory.
        Mesh* released = runtime.MakeMesh();
        SetTriangleFan(*released, 4);
        const AABB bounds = released->GetBounds();
        // Pins the starting box, x 0 to 3 and y 0 to 1, so that the later comparison is not made
        // with an empty box.
        ASSERT_EQ(bounds, AABB(Vector3f(1.5f, 0.5f, 0), Vector3f(1.5f, 0.5f, 0)));
        // The mesh is made unreadable first, and AwakeAfterLoad then gives up the copy in memory.
        // The null data pointer below proves that the case really starts from that state.
        released->SetIsReadable(false);
        released->AwakeAfterLoad(0);
        ASSERT_EQ(released->GetVertexData().GetDataPtr(), nullptr);
        c.edit(*released);
        EXPECT_EQ(released->GetBounds(), bounds);
        // The three new indices would normally get a box of their own. With no positions to
        // measure, the sub-mesh takes the box of the mesh.
        EXPECT_EQ(released->GetSubMesh(0).localAABB, bounds);
    }
}

// Weights given to a mesh whose vertices left memory for the device do not lay out a new block:
// it would hold none of the mesh's vertices, only whatever the allocator's bytes were, and
// skinning, bone boxes and bounds would read those as positions.
TEST_F(MeshEditing, WeightsOnVerticesNoLongerInMemoryLayOutNothing)
{
    Mesh* released = runtime.MakeMesh();
    SetTriangleFan(*released, 4);
    const Matrix4x4f pose;
    // One bind pose means one bone, which is why one bone box is expected further down.
    released->SetBindPoses(&pose, 1);
    const AABB bounds = released->GetBounds();
    released->SetIsReadable(false);
    released->AwakeAfterLoad(0);
    ASSERT_EQ(released->GetVertexData().GetDataPtr(), nullptr);
    // Zeroed influences all name bone 0, and the loop gives that first influence the full weight.
    BoneInfluence weights[4] = {};
    for (BoneInfluence& influence : weights)
        influence.weight[0] = 1.0f;
    // The call succeeds and the weights are kept, as is the vertex count of 4. Just the vertex
    // block stays absent.
    ASSERT_TRUE(released->SetBoneWeights(weights, 4));
    EXPECT_EQ(released->GetSkin().size(), 4u);
    EXPECT_EQ(released->GetVertexCount(), 4u);
    EXPECT_EQ(released->GetVertexData().GetDataPtr(), nullptr);
    ASSERT_EQ(released->GetBoneBounds().size(), 1u);
    // No position could be measured for the bone, so its box is still the invalid, empty one.
    EXPECT_FALSE(released->GetBoneBounds()[0].IsValid());
    released->RecalculateBounds();
    EXPECT_EQ(released->GetBounds(), bounds);
    // Removing the weights takes a different path from setting them, and that path must not
    // allocate a vertex block either.
    ASSERT_TRUE(released->SetBoneWeights(nullptr, 0));
    EXPECT_EQ(released->GetVertexData().GetDataPtr(), nullptr);
}

// A vertex that is not finite is left out of every bounds, wherever it lies in the list.
TEST_F(MeshEditing, BoundsLeaveOutVerticesThatAreNotFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::uint32_t at;
        Vector3f bad;
    };
    // The bad vertex is tried first, between others and last, because a running minimum and
    // maximum can go wrong differently when its starting value is the bad one.
    const Case cases[] = {
        {"NaN first", 0, {nan, 0, 0}},
        {"NaN between", 1, {0, nan, 0}},
        {"NaN last", 3, {0, 0, nan}},
        {"infinity between", 2, {inf, 0, 0}},
        {"minus infinity last", 3, {0, -inf, 0}},
    };
    // The finite vertices are (-10,0,0), (5,5,5) and (0,1,0). x runs from -10 to 5, so centre -2.5
    // and half size 7.5, while y and z run from 0 to 5, so 2.5 and 2.5.
    const AABB expected(Vector3f(-2.5f, 2.5f, 2.5f), Vector3f(7.5f, 2.5f, 2.5f));
    // The two triangles use all four vertices, so the box of the sub-mesh must equal that of the
    // mesh wherever the bad vertex sits.
    const std::uint32_t indices[6] = {0, 1, 2, 1, 2, 3};
    const Matrix4x4f bindPose = Matrix4x4f::identity;
    // Every vertex hangs fully on bone 0, and the bind pose is the identity, so the bone's box
    // must also equal the mesh's box.
    const BoneInfluence weights[4] = {{{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {0, 0, 0, 0}},
                                      {{1, 0, 0, 0}, {0, 0, 0, 0}}, {{1, 0, 0, 0}, {0, 0, 0, 0}}};
    for (const Case& c : cases)
    {
        std::vector<Vector3f> positions = {{-10, 0, 0}, {5, 5, 5}, {0, 1, 0}};
        // Inserting keeps the three finite vertices in their order. Position 3 is the end of the
        // list, which insert accepts.
        positions.insert(positions.begin() + c.at, c.bad);
        mesh->Clear(false);
        mesh->SetVertices(positions.data(), 4);
        ASSERT_TRUE(mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles, 0)) << c.name;
        mesh->SetBindPoses(&bindPose, 1);
        ASSERT_TRUE(mesh->SetBoneWeights(weights, 4)) << c.name;
        mesh->RecalculateBounds();
        EXPECT_EQ(mesh->GetBounds(), expected) << c.name;
        EXPECT_EQ(mesh->GetSubMesh(0).localAABB, expected) << c.name;
        ASSERT_EQ(mesh->GetBoneBounds().size(), 1u) << c.name;
        // Bone boxes are kept as minimum and maximum, so this one is converted to centre and
        // extent before the comparison.
        EXPECT_EQ(AABB::FromMinMaxBounds(mesh->GetBoneBounds()[0]), expected) << c.name;
    }
}

TEST_F(MeshEditing, UsersAndListenersHearTheirMessages)
{
    TestMeshUser* user = runtime.MakeUser(*mesh);
    TestMeshListener listener;
    mesh->GetListenerList().PushBack(listener.node);
    std::vector<Vector3f> positions = Positions(3);
    mesh->SetVertices(positions.data(), 3);
    mesh->SetVertices(positions.data(), 3);
    mesh->SetSubMeshCount(2);
    mesh->SetBounds(AABB());
    // Read in call order: the first SetVertices sends modify and bounds, the second, with the same
    // count, just modify, and then SetSubMeshCount and SetBounds send one bounds each. Listeners
    // are not told of modify, so they hear three messages.
    EXPECT_EQ(user->received, (std::vector<std::string>{"modify", "bounds", "modify", "bounds", "bounds"}));
    EXPECT_EQ(listener.received, (std::vector<std::string>{"bounds", "bounds", "bounds"}));
    // Cleared so that the next comparison holds just what ReleaseResources sends.
    user->received.clear();
    mesh->ReleaseResources();
    EXPECT_EQ(user->received, std::vector<std::string>{"delete"});
    EXPECT_EQ(listener.received.back(), "deleted");
    // The node belongs to a local object but is linked into the mesh's list, so it is taken out
    // before the object goes out of scope.
    listener.node.Unlink();
}

// A listener that unlinks and deletes itself when it is told.
class SelfDeletingMeshListener : public MeshListener
{
public:
    // The log is kept by reference because the object is gone by the time the test reads what it
    // heard. The vector has to outlive the listener.
    explicit SelfDeletingMeshListener(std::vector<std::string>& log) : node(this), m_Log(log) {}
    void OnMeshDeleted() override { Leave("deleted"); }
    void OnMeshBoundsChanged() override { Leave("bounds"); }
    MeshListenerNode node;

private:
    // The order is fixed: write to the log while the members still exist, unlink so that the list
    // keeps no pointer to freed memory, then delete. Nothing may touch a member after that, and
    // the object must have been created with new.
    void Leave(const char* what)
    {
        m_Log.push_back(std::string("self-deleting ") + what);
        node.Unlink();
        delete this;
    }
    std::vector<std::string>& m_Log;
};

// Which edit tells the users (renderers) and the listeners what.
TEST_F(MeshEditing, EachEditSendsItsMessages)
{
    struct Case
    {
        const char* edit;
        void (*run)(Mesh& mesh, Mesh& other);
        std::vector<std::string> users;
        std::vector<std::string> listeners;
    };
    // The order inside a row counts: SetIndices announces bounds before modify. An empty listener
    // list means that the edit must send listeners nothing, not that the row leaves them
    // unchecked.
    const Case cases[] = {
        {"SetNormals", [](Mesh& m, Mesh&) {
             const Vector3f n[4] = {};
             m.SetNormals(n, 4);
         }, {"modify"}, {}},
        {"SetUV", [](Mesh& m, Mesh&) {
             const Vector2f uv[4] = {};
             m.SetUV(0, uv, 4);
         }, {"modify"}, {}},
        {"SetColors32", [](Mesh& m, Mesh&) {
             const ColorRGBA8 c[4] = {};
             m.SetColors32(c, 4);
         }, {"modify"}, {}},
        {"RecalculateNormals", [](Mesh& m, Mesh&) { m.RecalculateNormals(); }, {"modify"}, {}},
        {"SetIndices", [](Mesh& m, Mesh&) {
             const std::uint32_t i[3] = {0, 1, 2};
             m.SetIndices(i, 3, 0, kPrimitiveTriangles, 0);
         }, {"bounds", "modify"}, {"bounds"}},
        {"SetIndices whole-mesh bounds", [](Mesh& m, Mesh&) {
             // The same indices as in the row above. With this flag the bounds message disappears
             // for users and listeners alike, and modify remains.
             const std::uint32_t i[3] = {0, 1, 2};
             m.SetIndices(i, 3, 0, kPrimitiveTriangles, kSetIndicesWholeMeshBounds);
         }, {"modify"}, {}},
        {"RecalculateBounds", [](Mesh& m, Mesh&) { m.RecalculateBounds(); }, {"bounds"}, {"bounds"}},
        {"Clear", [](Mesh& m, Mesh&) { m.Clear(true); }, {"modify"}, {}},
        {"CopyTransformed", [](Mesh& m, Mesh& other) { m.CopyTransformed(other, Matrix4x4f::identity); }, {"modify"},
         {}},
        {"SetVertices of the same count", [](Mesh& m, Mesh&) {
             // The positions differ from the fan's, but the count stays 4, so no bounds message
             // goes out. Growing from 0 to 3 in the test above sends one.
             const std::vector<Vector3f> p = Positions(4);
             m.SetVertices(p.data(), 4);
         }, {"modify"}, {}},
    };
    // One source mesh is enough for the table, because CopyTransformed is the one edit that uses
    // it.
    Mesh* other = runtime.MakeMesh();
    SetTriangleFan(*other, 4);
    for (const Case& c : cases)
    {
        Mesh* edited = runtime.MakeMesh();
        SetTriangleFan(*edited, 4);
        // User and listener are attached after the fan is built, so the messages of that set-up
        // are not in their lists.
        TestMeshUser* user = runtime.MakeUser(*edited);
        TestMeshListener listener;
        edited->GetListenerList().PushBack(listener.node);
        c.run(*edited, *other);
        EXPECT_EQ(user->received, c.users) << c.edit;
        EXPECT_EQ(listener.received, c.listeners) << c.edit;
        listener.node.Unlink();
    }
}

TEST_F(MeshEditing, AListenerThatDeletesItselfDoesNotEndTheWalk)
{
    for (int event : {kMeshListenerBoundsChanged, kMeshListenerDeleted})
    {
        TestMeshListener first;
        TestMeshListener last;
        std::vector<std::string> log;
        mesh->GetListenerList().PushBack(first.node);
        // Created with new because it deletes itself on either event, so nothing is left to free
        // after Notify.
        mesh->GetListenerList().PushBack((new SelfDeletingMeshListener(log))->node);
        mesh->GetListenerList().PushBack(last.node);
        // The middle listener's node is freed during its own callback. The walk can reach the last
        // one only if it does not read that node afterwards.
        mesh->GetListenerList().Notify(event);
        const std::string expected = event == kMeshListenerDeleted ? "deleted" : "bounds";
        EXPECT_EQ(first.received, std::vector<std::string>{expected});
        EXPECT_EQ(log, std::vector<std::string>{"self-deleting " + expected});
        EXPECT_EQ(last.received, std::vector<std::string>{expected}) << "the walk went on past the deleted one";
        // The fixture's mesh is used for both events, so the two local nodes must leave its list
        // before the next turn.
        first.node.Unlink();
        last.node.Unlink();
    }
}

TEST_F(MeshEditing, CopyTransformedMovesPositionsAndNormalizesNormals)
{
    const Vector3f positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Vector3f normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    Mesh* source = runtime.MakeMesh();
    source->SetVertices(positions, 3);
    source->SetNormals(normals, 3);
    const std::uint16_t indices[3] = {0, 1, 2};
    source->SetIndices(indices, 3, 0, kPrimitiveTriangles, kSetIndicesInput16Bit);
    Matrix4x4f matrix;
    // Vertex 1 at (1,0,0) goes to (2,0,3): x is doubled, and z gets the offset of 3.
    matrix.SetScale(Vector3f(2, 2, 4));
    matrix.SetPosition(Vector3f(0, 0, 3));
    mesh->CopyTransformed(*source, matrix);
    Vector3f copied[3];
    mesh->GetVertices(copied);
    EXPECT_EQ(copied[1].x, 2.0f);
    EXPECT_EQ(copied[1].z, 3.0f);
    const float* normal = reinterpret_cast<const float*>(mesh->GetVertexData().GetChannelPointer(kShaderChannelNormal));
    // The scale along z is 4, so a normal that was transformed but not normalised would not come
    // back with length 1.
    EXPECT_FLOAT_EQ(normal[2], 1.0f);
    // The target had no indices before the call, so the three it has now were copied from the
    // source.
    EXPECT_EQ(mesh->GetIndexCount(), 3u);
}

TEST_F(MeshEditing, IndexChecks)
{
    std::vector<Vector3f> positions = Positions(4);
    mesh->SetVertices(positions.data(), 4);
    const std::uint32_t four[4] = {0, 1, 2, 3};
    // Four vertices are numbered 0 to 3, so 4 is the first index out of range.
    const std::uint32_t outside[3] = {0, 1, 4};
    // The rows run in order on one mesh and only QuadsTakeFour is accepted. A null message means
    // that nothing at all may be logged.
    struct Case
    {
        const char* label;
        const void* indices;
        std::uint32_t count;
        std::uint32_t subMesh;
        int topology;
        bool accepted;
        const char* message;
    } cases[] = {
        {"NotMultipleOfThree", four, 4, 0, kPrimitiveTriangles, false,
         "Failed setting triangles. The number of supplied triangle indices must be a multiple of 3."},
        {"QuadsTakeFour", four, 4, 0, kPrimitiveQuads, true, nullptr},
        {"Null", nullptr, 3, 0, kPrimitiveTriangles, false, "failed setting triangles. triangles is NULL"},
        {"SubMeshOutOfRange", four, 3, 1, kPrimitiveTriangles, false,
         "Failed setting triangles. Submesh index is out of bounds."},
        {"OutsideVertices", outside, 3, 0, kPrimitiveTriangles, false,
         "Failed setting triangles. Some indices are referencing out of bounds vertices."},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.label);
        LogCapture log;
        EXPECT_EQ(mesh->SetIndices(row.indices, row.count, row.subMesh, row.topology, 0), row.accepted);
        if (row.message != nullptr)
            EXPECT_TRUE(log.Contains(row.message));
        else
            EXPECT_EQ(log.Count(), 0u);
    }
    // Three refused calls follow the accepted quad, so finding the quad still in place shows that
    // a refusal does not change the sub-mesh.
    EXPECT_EQ(mesh->GetSubMesh(0).topology, kPrimitiveQuads);
    EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 4u);
}

TEST_F(MeshEditing, ReplacingARangeMovesLaterSubMeshes)
{
    std::vector<Vector3f> positions = Positions(8);
    mesh->SetVertices(positions.data(), 8);
    mesh->SetSubMeshCount(2);
    const std::uint32_t six[6] = {0, 1, 2, 2, 3, 0};
    const std::uint32_t nine[9] = {4, 5, 6, 6, 7, 4, 1, 2, 3};
    mesh->SetIndices(six, 6, 0, kPrimitiveTriangles, 0);
    mesh->SetIndices(six, 6, 1, kPrimitiveTriangles, 0);
    // Indices are stored in 16 bits, so the second range starts after 6 * 2 = 12 bytes.
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 12u);
    mesh->SetIndices(nine, 9, 0, kPrimitiveTriangles, 0);
    // The first range grew from six to nine indices, so the second one moves to 9 * 2 = 18 bytes.
    // The reads below check that its contents moved with it.
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 18u);
    dynamic_array<std::uint32_t> out;
    mesh->GetIndices(out, 1);
    EXPECT_EQ(ToVector(out), std::vector<std::uint32_t>(six, six + 6));
    mesh->GetIndices(out, 0);
    EXPECT_EQ(ToVector(out), std::vector<std::uint32_t>(nine, nine + 9));
    // The nine indices use vertices 1 to 7, so the range starts at 1 and holds 7 - 1 + 1 = 7
    // vertices. The lowest index is near the end of the array, so the first one cannot stand in
    // for it.
    EXPECT_EQ(mesh->GetSubMesh(0).firstVertex, 1u);
    EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 7u);
}

TEST_F(MeshEditing, TriangleExtractionByTopology)
{
    std::vector<Vector3f> positions = Positions(8);
    mesh->SetVertices(positions.data(), 8);
    mesh->SetSubMeshCount(4);
    const std::uint32_t triangle[3] = {0, 1, 2};
    const std::uint32_t quad[4] = {3, 4, 5, 6};
    // Gives the triangles 0 1 2, 1 2 2 and 2 2 3. The last two repeat a corner and are left out
    // when triangles are extracted.
    const std::uint32_t strip[5] = {0, 1, 2, 2, 3};
    const std::uint32_t lines[4] = {0, 1, 1, 2};
    mesh->SetIndices(triangle, 3, 0, kPrimitiveTriangles, 0);
    mesh->SetIndices(quad, 4, 1, kPrimitiveQuads, 0);
    mesh->SetIndices(strip, 5, 2, kPrimitiveTriangleStripDeprecated, 0);
    mesh->SetIndices(lines, 4, 3, kPrimitiveLines, 0);
    dynamic_array<std::uint32_t> out;
    mesh->GetSubMeshTriangles(out, 2);
    EXPECT_EQ(ToVector(out), (std::vector<std::uint32_t>{0, 1, 2}));
    LogCapture log;
    mesh->GetTriangles(out);
    // In sub-mesh order: the triangle, the quad 3 4 5 6 split into 3 4 5 and 3 5 6, and the
    // strip's one real triangle. The lines add nothing but the message.
    EXPECT_EQ(ToVector(out), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 3, 5, 6, 0, 1, 2}));
    EXPECT_TRUE(log.Contains("Failed getting triangles. Submesh topology is lines or points."));
    mesh->GetIndices(out, 3);
    EXPECT_EQ(ToVector(out), std::vector<std::uint32_t>(lines, lines + 4));
    mesh->GetIndices(out, 9);
    EXPECT_TRUE(log.Contains("Failed getting indices. Submesh index is out of bounds."));
    // Triangles 1 + quads 2 + strip 3 + lines 2.
    EXPECT_EQ(mesh->GetPrimitiveCount(), 8u);
    std::uint32_t corners[3];
    // GetTriangle counts real triangles, unlike GetPrimitiveCount, which includes the strip's two
    // degenerate ones. Number 0 is the triangle, 1 and 2 are the quad, 3 is the strip, and 4 does
    // not exist.
    EXPECT_TRUE(mesh->GetTriangle(3, corners));
    EXPECT_EQ(corners[0], 0u);
    EXPECT_FALSE(mesh->GetTriangle(4, corners));
}

TEST_F(MeshEditing, MoreSubMeshesAnnounceBoundsOnly)
{
    std::vector<Vector3f> positions = Positions(4);
    mesh->SetVertices(positions.data(), 4);
    const std::uint32_t six[6] = {0, 1, 2, 2, 3, 0};
    mesh->SetIndices(six, 6, 0, kPrimitiveTriangles, 0);
    TestMeshUser* user = runtime.MakeUser(*mesh);
    mesh->SetSubMeshCount(3);
    // New sub-meshes start empty at the end of the index data, 6 * 2 = 12 bytes in.
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 12u);
    EXPECT_EQ(mesh->GetSubMesh(2).firstByte, 12u);
    EXPECT_EQ(user->received, std::vector<std::string>{"bounds"});
    // Dropping the two empty sub-meshes leaves the six indices of the first one. Dropping that one
    // as well empties the index data.
    mesh->SetSubMeshCount(1);
    EXPECT_EQ(mesh->GetIndexCount(), 6u);
    mesh->SetSubMeshCount(0);
    EXPECT_EQ(mesh->GetIndexCount(), 0u);
    EXPECT_EQ(mesh->GetSubMeshCount(), 0u);
}
} // namespace
