/*
 * Checks how a mesh's vertices and indices reach a device buffer and how mesh draws set up their
 * matrices. GetVBO takes a mask of shader channels, creates the buffer when needed and uploads
 * what is out of date, so most tests change the mesh, clear the recorded calls and look at what
 * the next GetVBO sends. FillVBO writes the same kind of data into a buffer the caller supplies.
 * The drawing tests compare recorded calls in order, with their arguments. The current device, the
 * graphics capabilities and the camera source are global, and a test that changes one has to put
 * it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"

namespace
{
// Each mask has one bit per shader channel, the form GetVBO and FillVBO take and
// GetUploadedChannels returns, so masks are combined with OR.
const std::uint32_t kPositions = 1u << kShaderChannelVertex;
const std::uint32_t kNormals = 1u << kShaderChannelNormal;
const std::uint32_t kColors = 1u << kShaderChannelColor;

// A buffer that keeps the last vertex record it was given.
class CapturingVBO : public VBO
{
public:
    // Stands in for the device upload, so a test can inspect the record FillVBO builds. A later
    // call replaces the earlier record.
    void UpdateVertexData(const VertexBufferData& data) override { vertices = data; }
    void UpdateIndexData(const IndexBufferData& data) override { indices = data; }
    VertexBufferData vertices{};
    IndexBufferData indices{};
};

// Keeps order and duplicates, so the size of the result is the number of matching calls.
std::vector<std::string> NamesContaining(const std::vector<std::string>& names, const char* part)
{
    std::vector<std::string> out;
    for (const std::string& name : names)
        if (name.find(part) != std::string::npos)
            out.push_back(name);
    return out;
}

class MeshBuffers : public testing::Test
{
protected:
    ScopedMeshRuntime runtime;
    // Members are initialised in order of declaration, so runtime has to stay above the mesh it
    // makes.
    Mesh* mesh = runtime.MakeMesh();
};

TEST_F(MeshBuffers, NoIndicesMeansNoBuffer)
{
    const Vector3f positions[3] = {};
    mesh->SetVertices(positions, 3);
    EXPECT_EQ(mesh->GetVBO(kPositions), nullptr);
    SetTriangleFan(*mesh, 4);
    VBO* vbo = mesh->GetVBO(kPositions);
    ASSERT_NE(vbo, nullptr);
    EXPECT_EQ(mesh->GetUploadedChannels(), kPositions);
    mesh->SetIndices(nullptr, 0, 0, kPrimitiveTriangles, 0);
    // Clearing after SetIndices shows that the deletion counted below happens inside GetVBO and
    // not when the indices are emptied.
    runtime.device.ClearCalls();
    EXPECT_EQ(mesh->GetVBO(kPositions), nullptr);
    EXPECT_EQ(runtime.device.CountCalls("DeleteVBO"), 1);
}

// A buffer made after the old one went away (no indices for a while, or the mesh's device
// resources released) holds nothing yet: it gets the vertices as well as the indices.
TEST_F(MeshBuffers, ANewBufferAfterTheOldWentAwayGetsTheVertices)
{
    const struct
    {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*dropBuffer)(Mesh&);
    } cases[] = {
        {"indices emptied", [](Mesh& m) {
             m.SetIndices(nullptr, 0, 0, kPrimitiveTriangles, 0);
             EXPECT_EQ(m.GetVBO(kPositions), nullptr);
         }},
        {"resources released", [](Mesh& m) { m.ReleaseExternalResources(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh* fresh = runtime.MakeMesh();
        SetTriangleFan(*fresh, 4);
        ASSERT_NE(fresh->GetVBO(kPositions), nullptr);
        // The indices are copied out first because one of the cases empties them in the mesh.
        dynamic_array<std::uint32_t> indices(kMemTempAlloc);
        fresh->GetIndices(indices, 0);
        c.dropBuffer(*fresh);
        // Both cases set the indices again but never the vertices, so the vertex upload counted
        // below can only come from the buffer being new.
        fresh->SetIndices(indices.data(), std::uint32_t(indices.size()), 0, kPrimitiveTriangles, 0);
        runtime.device.ClearCalls();
        ASSERT_NE(fresh->GetVBO(kPositions), nullptr);
        EXPECT_EQ(runtime.device.CountCalls("VBO::UpdateVertexData"), 1);
        EXPECT_EQ(runtime.device.CountCalls("VBO::UpdateIndexData"), 1);
    }
}

TEST_F(MeshBuffers, AskingForColoursAddsWhite)
{
    SetTriangleFan(*mesh, 3);
    // The mesh has no colours at this point. Asking for them adds the channel to the mesh's own
    // vertex data, filled with 255 in all four bytes.
    ASSERT_NE(mesh->GetVBO(kPositions | kColors), nullptr);
    ASSERT_TRUE(mesh->GetVertexData().HasChannel(kShaderChannelColor));
    ColorRGBA8 colours[3];
    mesh->GetColors32(colours);
    for (const ColorRGBA8& colour : colours)
        EXPECT_EQ(colour.GetUInt32(), 0xFFFFFFFFu);
    EXPECT_EQ(mesh->GetUploadedChannels(), kPositions | kColors);
}

TEST_F(MeshBuffers, SecondUVReadsTheFirstInTheRecordOnly)
{
    SetTriangleFan(*mesh, 3);
    const Vector2f uvs[3] = {{0, 0}, {1, 0}, {0, 1}};
    mesh->SetUV(0, uvs, 3);
    CapturingVBO vbo;
    // Only positions are asked for, yet the record must describe the UVs as well.
    ASSERT_TRUE(mesh->FillVBO(kPositions, vbo));
    const ChannelInfo& uv0 = vbo.vertices.channels[kShaderChannelTexCoord0];
    const ChannelInfo& uv1 = vbo.vertices.channels[kShaderChannelTexCoord1];
    // The second UV has the same channel description as the first, so both read the same bytes and
    // nothing is duplicated. The stream's mask has to name both channels.
    EXPECT_EQ(std::memcmp(&uv0, &uv1, sizeof(ChannelInfo)), 0);
    EXPECT_NE(vbo.vertices.streams[uv0.stream].channelMask & (1u << kShaderChannelTexCoord1), 0u);
    EXPECT_FALSE(mesh->GetVertexData().HasChannel(kShaderChannelTexCoord1));
    EXPECT_EQ(vbo.indices.count, 3u);
    EXPECT_EQ(vbo.indices.topologyMask, 1u);
    // Filling a caller's buffer must not create one for the mesh.
    EXPECT_EQ(mesh->GetExistingVBO(), nullptr);
    Mesh* empty = runtime.MakeMesh();
    EXPECT_FALSE(empty->FillVBO(kPositions, vbo));
}

TEST_F(MeshBuffers, UploadsOnlyWhatChanged)
{
    SetTriangleFan(*mesh, 4);
    mesh->GetVBO(kPositions);
    runtime.device.ClearCalls();
    const std::uint32_t indices[3] = {0, 2, 3};
    mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles, 0);
    mesh->GetVBO(kPositions);
    // The whole list of names is compared, so an unneeded vertex upload would fail the test just
    // as a missing index upload would.
    EXPECT_EQ(runtime.device.CallNames(), std::vector<std::string>{"VBO::UpdateIndexData"});
    runtime.device.ClearCalls();
    mesh->GetVBO(kPositions);
    EXPECT_TRUE(runtime.device.CallNames().empty());
    const Vector3f normals[4] = {};
    mesh->SetNormals(normals, 4);
    // New normals and a wider mask lead to one vertex upload, and the indices are left alone.
    mesh->GetVBO(kPositions | kNormals);
    EXPECT_EQ(runtime.device.CallNames(), std::vector<std::string>{"VBO::UpdateVertexData"});
    EXPECT_EQ(mesh->GetUploadedChannels(), kPositions | kNormals);
}

TEST_F(MeshBuffers, NonReadableMeshKeepsItsBuffer)
{
    SetTriangleFan(*mesh, 3);
    VBO* vbo = mesh->GetVBO(kPositions);
    mesh->SetIsReadable(false);
    const Vector3f moved[3] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    mesh->SetVertices(moved, 3);
    runtime.device.ClearCalls();
    // New positions and an extra channel would both call for an upload on a readable mesh. Here
    // the same buffer must come back with no device call at all.
    EXPECT_EQ(mesh->GetVBO(kPositions | kNormals), vbo);
    EXPECT_TRUE(runtime.device.CallNames().empty());
}

TEST_F(MeshBuffers, DynamicMeshMarksItsStreams)
{
    SetTriangleFan(*mesh, 3);
    // Both settings are made before the first GetVBO, because the buffer it creates is expected to
    // carry them.
    mesh->MarkDynamic();
    mesh->SetVBOCreationFlag(true);
    VBO* vbo = mesh->GetVBO(kPositions);
    ASSERT_NE(vbo, nullptr);
    EXPECT_EQ(vbo->GetVertexStreamMode(0), 2);
    EXPECT_TRUE(vbo->GetCreationFlag());
}

TEST_F(MeshBuffers, DeviceColourOrderSwapsOnce)
{
    SetTriangleFan(*mesh, 3);
    const ColorRGBA8 colours[3] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
    mesh->SetColors32(colours, 3);
    gGraphicsCaps.needsBGRAVertexColors = true;
    mesh->SetColoursToDeviceOrder();
    // The second call must do nothing. One swap turns 1, 2, 3, 4 into 3, 2, 1, 4, and another
    // would turn it back.
    mesh->SetColoursToDeviceOrder();
    // Restored before the checks because this setting is global and would affect later tests.
    gGraphicsCaps.needsBGRAVertexColors = false;
    const std::uint8_t* stored = mesh->GetVertexData().GetChannelPointer(kShaderChannelColor);
    EXPECT_EQ(stored[0], 3);
    EXPECT_EQ(stored[2], 1);
    EXPECT_TRUE(mesh->AreColoursInDeviceOrder());
}

// Three sub-meshes of one triangle each.
void MakeThreeSubMeshes(Mesh& mesh)
{
    const Vector3f positions[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}};
    mesh.SetVertices(positions, 5);
    mesh.SetSubMeshCount(3);
    // The sub-meshes use vertices 0 to 2, 1 to 3 and 2 to 4, so the vertex range in a recorded
    // draw tells which one was drawn.
    const std::uint32_t a[3] = {0, 1, 2}, b[3] = {1, 3, 2}, c[3] = {2, 3, 4};
    mesh.SetIndices(a, 3, 0, kPrimitiveTriangles, 0);
    mesh.SetIndices(b, 3, 1, kPrimitiveTriangles, 0);
    mesh.SetIndices(c, 3, 2, kPrimitiveTriangles, 0);
}

TEST_F(MeshBuffers, DrawMeshRawClampsTheSubMeshIndex)
{
    MakeThreeSubMeshes(*mesh);
    ChannelBinding channels;
    channels.Bind(kShaderChannelVertex, 0);
    // There are three sub-meshes, so index 7 is brought down to the last one, 2. Two sub-meshes of
    // three 16-bit indices lie before it, which puts its first byte at 2 * 3 * 2 = 12.
    DrawMeshRaw(channels, *mesh, 7);
    std::vector<RecordedGfxCall> calls = runtime.device.TakeCalls();
    auto draw = std::find_if(calls.begin(), calls.end(),
                             [](const RecordedGfxCall& call) { return std::string(call.name) == "VBO::DrawVBO"; });
    ASSERT_NE(draw, calls.end());
    // Sub-mesh 2: first byte 12, three indices, triangles, vertices 2 to 4.
    EXPECT_EQ(draw->arguments, "binding(1 0), 12, 3, 0, 2, 3");
    // TakeCalls also empties the record, so nothing is left to count.
    EXPECT_EQ(runtime.device.CountCalls("VBO::DrawVBO"), 0);
}

bool CameraAt(Matrix4x4f& worldToCamera)
{
    // The translation of -10 lets the camera's view be told apart from the device's earlier one.
    worldToCamera.SetTranslate(Vector3f(0, 0, -10));
    return true;
}

TEST_F(MeshBuffers, DrawMeshNowSetsAndRestoresMatrices)
{
    MakeThreeSubMeshes(*mesh);
    Matrix4x4f view = Matrix4x4f::identity, world = Matrix4x4f::identity;
    // The 7 and the 8 mark the matrices the device reports as current, so the restoring calls can
    // be recognised at the end. The device is given pointers into these locals, so they must live
    // through the draw.
    view[12] = 7.0f;
    world[13] = 8.0f;
    runtime.device.SetAnswer<const float*>(27, view.GetPtr());
    runtime.device.SetAnswer<const float*>(26, world.GetPtr());
    SetCurrentCameraViewSource(&CameraAt);
    ChannelBinding channels;
    Matrix4x4f matrix;
    matrix.SetScale(Vector3f(2, 2, 2));
    // A sub-mesh index of -1 draws the whole mesh.
    DrawMeshNow(channels, *mesh, matrix, -1);
    // Cleared before the checks, because a failing ASSERT leaves the test at once and the source
    // would stay installed.
    SetCurrentCameraViewSource(nullptr);

    std::vector<RecordedGfxCall> calls = runtime.device.TakeCalls();
    std::vector<std::string> order;
    for (const RecordedGfxCall& call : calls)
    {
        std::string name = call.name;
        if (name == "SetViewMatrix" || name == "SetWorldMatrix" || name == "SetWorldMatrixAndType" ||
            name == "VBO::DrawVBO")
            order.push_back(name + " " + call.arguments);
    }
    ASSERT_EQ(order.size(), 8u);
    EXPECT_EQ(order[0].find("SetViewMatrix [1 0 0 0 0 1 0 0 0 0 1 0 0 0 -10 1]"), 0u);
    EXPECT_EQ(order[1].find("SetWorldMatrixAndType [2 0 0 0"), 0u);
    // The uniform scale of 2 is passed as type 1, while the unscaled matrix in the next test gives
    // 0.
    EXPECT_NE(order[1].find("], 1"), std::string::npos);
    EXPECT_EQ(order[3].find("VBO::DrawVBO"), 0u);
    EXPECT_EQ(order[5].find("VBO::DrawVBO"), 0u);
    // After the draws the device's own view and world come back, with the 7 in element 12 and the
    // 8 in element 13.
    EXPECT_EQ(order[6].find("SetViewMatrix [1 0 0 0 0 1 0 0 0 0 1 0 7 0 0 1]"), 0u);
    EXPECT_EQ(order[7].find("SetWorldMatrix [1 0 0 0 0 1 0 0 0 0 1 0 0 8 0 1]"), 0u);
}

TEST_F(MeshBuffers, PositionAndRotationFormWithoutCamera)
{
    MakeThreeSubMeshes(*mesh);
    ChannelBinding channels;
    DrawMeshNow(channels, *mesh, Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 1), 1);
    std::vector<std::string> names = runtime.device.CallNames();
    // Without a camera source there is a single view call, where the test above has one before the
    // draws and one after.
    EXPECT_EQ(NamesContaining(names, "SetViewMatrix").size(), 1u);
    EXPECT_EQ(runtime.device.CountCalls("VBO::DrawVBO"), 1);
    // This has to come after the counts above, because it empties the record.
    std::vector<RecordedGfxCall> calls = runtime.device.TakeCalls();
    for (const RecordedGfxCall& call : calls)
        if (std::string(call.name) == "SetWorldMatrixAndType")
        {
            EXPECT_NE(call.arguments.find("1 2 3 1], 0"), std::string::npos) << call.arguments;
        }
}

TEST_F(MeshBuffers, NullDeviceDrawsNothingAndFreesTheBuffer)
{
    NullGfxDevice device;
    SetGfxDevice(&device);
    // Made while the null device is current, so its buffer is created there and not on the
    // fixture's device.
    Mesh* drawn = runtime.MakeMesh();
    MakeThreeSubMeshes(*drawn);
    ChannelBinding channels;
    DrawMeshNow(channels, *drawn, Matrix4x4f::identity, -1);
    DrawMeshRaw(channels, *drawn, 0);
    // Nothing is drawn, but a buffer object is still created and the device keeps track of it.
    EXPECT_NE(drawn->GetExistingVBO(), nullptr);
    EXPECT_NE(device.GetFirstVBO(), nullptr);
    // The mesh goes while the device that holds its buffer is still alive and current.
    DeleteObject(drawn);
    EXPECT_EQ(device.GetFirstVBO(), nullptr);
    // The null device is a local and ends with this test, so the fixture's device has to be
    // current again before the runtime is torn down.
    SetGfxDevice(&runtime.device);
}
} // namespace
