// Meshes through scripts: channels and their refusals, indices by sub-mesh and topology, strips,
// the readability guard, skin and blend shape data, destroyed meshes and combining.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

namespace
{
// Starts the runtime before each test. A failed assertion in SetUp makes gtest skip the test body,
// so no check runs without a runtime.
class MeshBindings : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(StartBindingsTestRuntime()); }

    static std::string Check(const char* method) { return RunCheckOf("MeshChecks", method); }
    // Builds a native mesh of one triangle in the xy plane, with vertices 0, 1 and 2. Nothing here
    // frees it: the test that asks for the mesh ends with DestroyObjectImmediate on it.
    static Mesh* NewMesh(const char* name)
    {
        auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        mesh->SetName(name);
        const Vector3f positions[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
        // Vertices go in before indices, so that the indices 0 to 2 name existing vertices at the
        // moment they are set.
        mesh->SetVertices(positions, 3);
        const std::uint32_t indices[3] = {0, 1, 2};
        mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles, 0);
        return mesh;
    }
};
} // namespace

TEST_F(MeshBindings, ChannelsOfAScriptMesh)
{
    // The capture has to exist before the check runs, because the counts below are of entries
    // logged during that call.
    LogEntryCapture log;
    // Bounds: centre x then extent x; the same count keeps them until recalculated.
    EXPECT_EQ(Check("Channels"), "4,1,True,0,0,0|4,1,0|0.5,0,1,255|1,1,1,1,2,2,3,3,5,5,5|7,1");
    EXPECT_EQ(log.Containing("Mesh.normals is out of bounds. The supplied array needs to be the same size as the "
                             "Mesh.vertices array.")
                  .size(),
              1u);
    EXPECT_EQ(log.Containing("Mesh.uv2 is out of bounds.").size(), 1u);
    EXPECT_EQ(log.Containing("Mesh.vertices is too large. A mesh may not have more than 65000 vertices.").size(), 1u);
    // Two entries are expected, so the check must provoke this refusal twice; the other refusals
    // of this test are each provoked once.
    EXPECT_EQ(log.Containing("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                             "referenced by the triangles array.")
                  .size(),
              2u);
}

TEST_F(MeshBindings, IndicesBySubMeshAndTopology)
{
    LogEntryCapture log;
    // In the list 0 1 3 3 1 2 the triangles 0 1 3 and 3 1 2 share the edge between 1 and 3 and
    // cross it in opposite directions, so both face the same way. A strip 0 1 3 2 gives this list
    // once its second triangle is flipped.
    EXPECT_EQ(Check("Indices"), "0,7,Lines,0,Triangles,Triangles,0,0|0 1 2 0 2 3|0 1 2 0 2 3,3 0 2 1|0 1 3 3 1 2|"
                                "0 1 2 0 2 3 0 1 2|0,0|2,1,0");
    EXPECT_EQ(log.Containing("Failed setting triangles. The number of supplied triangle indices must be a multiple "
                             "of 3.")
                  .size(),
              1u);
    EXPECT_EQ(log.Containing("Failed getting triangles. Submesh topology is lines or points.").size(), 1u);
    EXPECT_EQ(log.Containing("Failed getting topology. Submesh index is out of bounds.").size(), 2u);
    EXPECT_EQ(log.Containing("Failed getting triangles. Submesh index is out of bounds.").size(), 1u);
    EXPECT_EQ(log.Containing("Failed getting indices. Submesh index is out of bounds.").size(), 1u);
    EXPECT_EQ(log.Containing("Failed setting triangles. Some indices are referencing out of bounds vertices.").size(),
              2u);
    EXPECT_EQ(log.Containing("Failed setting triangles. Submesh index is out of bounds.").size(), 1u);
    EXPECT_EQ(log.Containing("Failed setting triangles. The topology is not one a mesh can draw.").size(), 2u);
    EXPECT_EQ(log.Containing("subMeshCount can't be set to negative value").size(), 1u);
    EXPECT_EQ(log.Containing("subMeshCount can't be set above").size(), 1u);
    // Runs after all the counts above have been taken, so whatever this second check logs cannot
    // disturb them.
    EXPECT_EQ(Check("SeparateTriangles"), "0,0");
}

TEST_F(MeshBindings, UnreadableMeshRefusesScripts)
{
    Mesh* mesh = NewMesh("Rock");
    // The flag is cleared only after NewMesh has filled the mesh, so there is real data for the
    // guard to protect: three vertices and one triangle.
    mesh->SetIsReadable(false);
    void* arguments[] = {WrapperForObject(mesh)};
    LogEntryCapture log;
    EXPECT_EQ(RunCheckWith("MeshChecks", "Unreadable", arguments, 1), "False,3|0000000000|3,1");
    // Entries expected for each refused member. The rows add up to 22 (six of 2, one of 4 and six
    // of 1), which is the total checked below, so an entry with any other text fails the test too.
    // The word after the channel name keeps the uv row from also matching uv2 entries.
    const struct
    {
        const char* message;
        std::size_t count;
    } expected[] = {
        {"Not allowed to access vertices on mesh 'Rock'", 2},
        {"Not allowed to access normals on mesh 'Rock'", 2},
        {"Not allowed to access tangents on mesh 'Rock'", 2},
        {"Not allowed to access uv on mesh 'Rock'", 2},
        {"Not allowed to access uv2 on mesh 'Rock'", 2},
        {"Not allowed to access colors on mesh 'Rock'", 4},
        {"Not allowed to access triangles on mesh 'Rock'", 2},
        {"Not allowed to call GetTriangles() on mesh 'Rock'", 1},
        {"Not allowed to call SetTriangles() on mesh 'Rock'", 1},
        {"Not allowed to call GetIndices() on mesh 'Rock'", 1},
        {"Not allowed to call SetIndices() on mesh 'Rock'", 1},
        {"Not allowed to call RecalculateBounds() on mesh 'Rock'", 1},
        {"Not allowed to call RecalculateNormals() on mesh 'Rock'", 1},
    };
    for (const auto& entry : expected)
        EXPECT_EQ(log.Containing(entry.message).size(), entry.count) << entry.message;
    // The silent guards log nothing more.
    EXPECT_EQ(log.Entries().size(), 22u);
    // The script's refused writes must have left the native mesh with the three vertices NewMesh
    // gave it.
    EXPECT_EQ(mesh->GetVertexCount(), 3u);
    DestroyObjectImmediate(mesh);
}

TEST_F(MeshBindings, SkinAndBlendShapes)
{
    Mesh* shaped = NewMesh("Face");
    // Channels are appended in this order, so Frown gets index 0 and Smile index 1. The expected
    // string depends on it. Only names are filled in; the channels carry no shape data from here.
    for (const char* name : {"Frown", "Smile"})
    {
        MeshBlendShapeChannel channel;
        channel.name.Assign(name, kMemBaseObject);
        shaped->GetBlendShapes().channels.push_back(channel);
    }
    void* arguments[] = {WrapperForObject(shaped)};
    LogEntryCapture log;
    // The third field starts with the two channels added above and the name Smile. The exception
    // for an index out of range is caught inside the script and comes back as text, so the last
    // field is still reached.
    EXPECT_EQ(RunCheckWith("MeshChecks", "Skin", arguments, 1),
              "0,0.25,0.75,9,0|3,5,0|2,Smile,1,0,-1|System.ArgumentException: Blend shape data index out of range.|0,1");
    EXPECT_EQ(log.Containing("Mesh.boneWeights is out of bounds.").size(), 1u);
    DestroyObjectImmediate(shaped);
}

TEST_F(MeshBindings, DestroyedMeshRaisesAfterArgumentChecks)
{
    LogEntryCapture log;
    // Only the argument checks that come before resolving the mesh still speak.
    const std::string gone = "System.NullReferenceException: ";
    // Each part built from gone ends in a colon and a space because the exception's message is
    // empty. The last part is an ArgumentException although the mesh is destroyed, which shows
    // that the index is checked before the mesh is looked up.
    EXPECT_EQ(Check("Destroyed"), gone + "|" + gone + "|" + gone + "|ok|System.ArgumentException: Blend shape data "
                                  "index out of range.");
    // The negative count is refused with its usual log entry even though there is no mesh behind
    // the wrapper. Resolving the mesh first in that setter would lose this entry and raise an
    // exception instead.
    EXPECT_EQ(log.Containing("subMeshCount can't be set to negative value").size(), 1u);
}

TEST_F(MeshBindings, CombineSkipsWhatItCannotUse)
{
    LogEntryCapture log;
    // One check provokes three refusals: an instance without a mesh, a sub-mesh index that does
    // not exist and a destination that is also an input. Each must log exactly once, and none may
    // end the check with an exception, since the whole string is still returned.
    EXPECT_EQ(Check("Combine"), "4,1,11,1|0,0");
    EXPECT_EQ(log.Containing("Combine mesh instance 1 is null.").size(), 1u);
    EXPECT_EQ(log.Containing("Submesh index 5 is invalid for mesh").size(), 1u);
    EXPECT_EQ(log.Containing("Cannot combine into a mesh that is also in the CombineInstances input").size(), 1u);
}
