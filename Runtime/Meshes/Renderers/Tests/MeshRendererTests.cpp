/*
 * Drives the mesh filter and the mesh renderer through the calls a scene would make and checks
 * what the renderer cached, bounded and drew. The mesh travels from the filter's link into the
 * renderer's cached mesh, and from there into the mesh chosen for drawing, the local and world
 * bounds and the calls noted by the recording device. The tests mostly change the filter, the
 * transform or the mesh and then look at the renderer, since it has to follow all three. The last
 * two tests go through stored bytes, once with former field names and once with damage.
 */
#include <gtest/gtest.h>

#include "Runtime/Meshes/Renderers/Tests/MeshRendererTestSupport.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"

namespace
{
class MeshRendererTest : public testing::Test
{
protected:
    // Built anew for every test, so recorded calls and objects never carry over from one test to
    // the next.
    ScopedMeshRendererRuntime runtime;

    // Each entry of subMeshes is a triangle count: {1, 2} gives sub-meshes of 3 and 6 indices over
    // the same four vertices.
    Mesh* QuadMesh(const char* name, const std::vector<int>& subMeshes = {2})
    {
        Mesh* mesh = runtime.MakeMesh(name);
        FillQuadMesh(*mesh, subMeshes);
        return mesh;
    }
};

TEST_F(MeshRendererTest, FilterHandsItsMeshToTheRendererAddedBeforeOrAfter)
{
    Mesh* mesh = QuadMesh("Cube");
    GameObject* box = runtime.MakeMeshObject("Box", mesh);
    MeshRenderer* renderer = ComponentOf<MeshRenderer>(*box);
    EXPECT_EQ(renderer->GetCachedMesh(), mesh);
    EXPECT_FALSE(mesh->GetUserList().Empty());

    // A renderer added after the filter hears of the mesh through the component-added message.
    GameObject* late = MakeGameObject("Late", {ClassID::Transform, ClassID::MeshFilter});
    // The object still has no renderer here, so the mesh can reach one only when the component is
    // added below.
    ComponentOf<MeshFilter>(*late)->SetSharedMesh(PPtr<Mesh>(mesh));
    EngineString error;
    Component* added = Morvo::AddComponentToGameObject(ClassID::MeshRenderer, *late, nullptr, nullptr, &error);
    // Has to stop the test on failure, because the cast below is dereferenced at once.
    ASSERT_NE(added, nullptr) << error.c_str();
    EXPECT_EQ(static_cast<MeshRenderer*>(added)->GetCachedMesh(), mesh);
}

TEST_F(MeshRendererTest, InstantiatedMeshIsACopyOwnedByTheFilter)
{
    Mesh* cube = QuadMesh("Cube");
    GameObject* box = runtime.MakeMeshObject("Box", cube);
    MeshFilter* filter = ComponentOf<MeshFilter>(*box);
    Mesh* instance = filter->GetInstantiatedMesh();
    ASSERT_NE(instance, cube);
    EXPECT_STREQ(instance->GetName(), "Cube Instance");
    EXPECT_EQ(instance->GetVertexCount(), 4u);
    // Two triangles of three indices each, from the default {2}.
    EXPECT_EQ(instance->GetIndexCount(), 6u);
    // The filter's own link has moved from the cube to the copy, so whoever asks the filter for
    // its shared mesh now gets the instance.
    EXPECT_EQ(filter->GetSharedMesh().GetInstanceID(), instance->GetInstanceID());
    // The renderer now draws the instance; the second call answers the same instance.
    EXPECT_EQ(ComponentOf<MeshRenderer>(*box)->GetCachedMesh(), instance);
    EXPECT_EQ(filter->GetInstantiatedMesh(), instance);

    // Without a mesh: a new empty mesh named after the game object.
    GameObject* empty = runtime.MakeMeshObject("Empty", nullptr);
    Mesh* made = ComponentOf<MeshFilter>(*empty)->GetInstantiatedMesh();
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetName(), "Empty");
    EXPECT_EQ(made->GetVertexCount(), 0u);
    // The owner is kept on the mesh as the filter's instance ID. It tells an instance from a
    // shared asset, whose owner is 0 in the next test.
    EXPECT_EQ(made->GetInstanceOwner(), ComponentOf<MeshFilter>(*empty)->GetInstanceID());
}

TEST_F(MeshRendererTest, InstantiatingAMeshWithoutVerticesInMemoryLeavesTheSharedAssetToItsOtherUsers)
{
    // An asset that dropped its CPU copy after upload, drawn by two objects.
    Mesh* cube = QuadMesh("Cube");
    // Gives up the vertices in memory while the vertex count stays 4, so the count alone does not
    // tell whether there is anything to copy.
    cube->UploadMeshData(true);
    // The test depends on this: with vertices still in memory the filter would make a "Cube
    // Instance" as in the test above.
    ASSERT_EQ(cube->GetVertexData().GetDataPtr(), nullptr);
    GameObject* first = runtime.MakeMeshObject("First", cube);
    GameObject* second = runtime.MakeMeshObject("Second", cube);

    MeshFilter* filter = ComponentOf<MeshFilter>(*first);
    Mesh* made = filter->GetInstantiatedMesh();
    ASSERT_NE(made, cube);
    // Named after the game object and empty, just as for a filter without a mesh.
    EXPECT_STREQ(made->GetName(), "First");
    EXPECT_EQ(made->GetVertexCount(), 0u);
    EXPECT_EQ(made->GetInstanceOwner(), filter->GetInstanceID());
    EXPECT_EQ(ComponentOf<MeshRenderer>(*first)->GetCachedMesh(), made);

    // The asset and its other user are as they were.
    EXPECT_STREQ(cube->GetName(), "Cube");
    // Had the filter claimed the asset itself as its instance, its ID would stand here and the
    // second object would draw a mesh owned by the first.
    EXPECT_EQ(cube->GetInstanceOwner(), 0);
    EXPECT_EQ(cube->GetVertexCount(), 4u);
    EXPECT_EQ(ComponentOf<MeshFilter>(*second)->GetSharedMeshPointer(), cube);
    EXPECT_EQ(ComponentOf<MeshRenderer>(*second)->GetCachedMesh(), cube);
    // The other filter gets an instance of its own, not the first one's.
    Mesh* other = ComponentOf<MeshFilter>(*second)->GetInstantiatedMesh();
    EXPECT_NE(other, cube);
    EXPECT_NE(other, made);
    EXPECT_EQ(filter->GetInstantiatedMesh(), made);
}

TEST_F(MeshRendererTest, NonUniformScaleDrawsAScaledCopyUntilTheScaleIsUniform)
{
    Mesh* mesh = QuadMesh("Quad");
    GameObject* box = runtime.MakeMeshObject("Box", mesh);
    MeshRenderer* renderer = ComponentOf<MeshRenderer>(*box);
    Transform* transform = box->QueryComponent<Transform>();
    // With a uniform scale the source mesh itself is returned and no copy exists.
    EXPECT_EQ(renderer->GetMeshForRendering(), mesh);

    transform->SetLocalScale(Vector3f(1.0f, 2.0f, 1.0f));
    Mesh* scaled = renderer->GetMeshForRendering();
    ASSERT_NE(scaled, mesh);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->GetHideFlags(), 13);
    Vector3f positions[4];
    scaled->GetVertices(positions);
    // Corner (1, 1, 0) times the scale (1, 2, 1) gives (1, 2, 0): the scale is worked into the
    // vertices.
    EXPECT_EQ(positions[2], Vector3f(1.0f, 2.0f, 0.0f));
    // Nothing changed: the same copy without rebuilding.
    EXPECT_EQ(renderer->GetMeshForRendering(), scaled);

    // An edit of the mesh rebuilds the copy.
    const Vector3f moved[4] = {Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(3, 1, 0), Vector3f(0, 1, 0)};
    mesh->SetVertices(moved, 4);
    // The copy is refilled in place, so its pointer stays the same while its vertices change: (3,
    // 1, 0) becomes (3, 2, 0).
    ASSERT_EQ(renderer->GetMeshForRendering(), scaled);
    scaled->GetVertices(positions);
    EXPECT_EQ(positions[2], Vector3f(3.0f, 2.0f, 0.0f));

    // Taken now because the copy is deleted below; an ID can still be looked up when the pointer
    // may no longer be used.
    const std::int32_t scaledID = scaled->GetInstanceID();
    transform->SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    // Uniform means equal on all axes, not equal to 1, so (2, 2, 2) needs no copy either.
    EXPECT_EQ(renderer->GetMeshForRendering(), mesh);
    EXPECT_EQ(renderer->GetScaledMesh(), nullptr);
    EXPECT_EQ(InstanceIDToObject(scaledID), nullptr);
}

TEST_F(MeshRendererTest, StaticallyBatchedBoundsCoverTheSelectedSubMeshes)
{
    // Seven sub-meshes; each odd one holds the second triangle of the quad, with other bounds.
    Mesh* combined = QuadMesh("Combined", {1, 1, 1, 1, 1, 2, 1});
    GameObject* box = runtime.MakeMeshObject("Box", combined);
    MeshRenderer* renderer = ComponentOf<MeshRenderer>(*box);
    renderer->SetMaterialCount(3);
    // Materials 0, 1 and 2 draw sub-meshes 4, 5 and 6, a run within the combined mesh.
    for (int i = 0; i < 3; ++i)
        renderer->SetSubsetIndex(i, 4 + i);
    MinMaxBounds expected;
    for (std::uint32_t s = 4; s <= 6; ++s)
        expected.Encapsulate(combined->GetSubMesh(s).localAABB);
    renderer->UpdateLocalAABB();
    EXPECT_EQ(renderer->GetLocalAABB(), AABB::FromMinMaxBounds(expected));
    // The batch index is the combined mesh's instance ID, so renderers that draw from one combined
    // mesh share it; 0 stands for no batch.
    EXPECT_EQ(renderer->GetStaticBatchIndex(), combined->GetInstanceID());

    // One material: that sub-mesh alone; an index past the sub-meshes (damaged data) is left out.
    renderer->SetMaterialCount(1);
    renderer->UpdateLocalAABB();
    // Shrinking the count from 3 to 1 keeps the first entry, which still selects sub-mesh 4.
    EXPECT_EQ(renderer->GetLocalAABB(), combined->GetSubMesh(4).localAABB);
    renderer->SetSubsetIndex(0, 99);
    renderer->UpdateLocalAABB();
    // The only material names sub-mesh 99 of seven, so no box contributes and the result is a zero
    // box instead of the previous one.
    EXPECT_EQ(renderer->GetLocalAABB(), AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)));

    // Another mesh takes the renderer out of its batch.
    Mesh* other = QuadMesh("Other");
    // Subset indices have a meaning only within the combined mesh. Kept for another mesh, 99 would
    // select nothing, so the renderer goes back to the bounds of the whole mesh.
    ComponentOf<MeshFilter>(*box)->SetSharedMesh(PPtr<Mesh>(other));
    EXPECT_FALSE(renderer->IsPartOfStaticBatch());
    EXPECT_EQ(renderer->GetStaticBatchIndex(), 0);
    renderer->UpdateLocalAABB();
    EXPECT_EQ(renderer->GetLocalAABB(), other->GetBounds());
}

TEST_F(MeshRendererTest, MeshMessagesRefreshBoundsAndForgetADeletedMesh)
{
    Mesh* mesh = QuadMesh("Quad");
    GameObject* box = runtime.MakeMeshObject("Box", mesh);
    MeshRenderer* renderer = ComponentOf<MeshRenderer>(*box);
    EXPECT_EQ(renderer->GetWorldBounds(), mesh->GetBounds());

    const Vector3f bigger[4] = {Vector3f(0, 0, 0), Vector3f(4, 0, 0), Vector3f(4, 4, 0), Vector3f(0, 4, 0)};
    mesh->SetVertices(bigger, 4);
    mesh->RecalculateBounds();
    // The mesh's message only marks the bounds; the box, now 4 wide instead of 1, is worked out
    // when GetWorldBounds asks. Checked before that call, as it may clear the mark.
    EXPECT_TRUE(renderer->IsBoundsDirty());
    EXPECT_EQ(renderer->GetWorldBounds(), mesh->GetBounds());

    const std::int32_t meshID = mesh->GetInstanceID();
    DeleteObject(mesh);
    EXPECT_EQ(renderer->GetCachedMesh(), nullptr);
    // The cached pointer is dropped but the link keeps the ID: the renderer forgets the object,
    // not the assignment.
    EXPECT_EQ(renderer->GetSharedMesh().GetInstanceID(), meshID);
    EXPECT_EQ(renderer->GetMeshForRendering(), nullptr);
    // Leaves only what Render records, so a draw from earlier steps cannot be mistaken for one
    // without a mesh.
    runtime.device.ClearCalls();
    renderer->Render(0);
    EXPECT_TRUE(CallsContaining(runtime.device, "Draw").empty());
    renderer->UpdateLocalAABB();
    EXPECT_EQ(renderer->GetLocalAABB(), AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)));
}

TEST_F(MeshRendererTest, RenderDrawsTheSubMeshWithThePropertyBlock)
{
    Mesh* mesh = QuadMesh("Two", {1, 2});
    GameObject* box = runtime.MakeMeshObject("Box", mesh);
    MeshRenderer* renderer = ComponentOf<MeshRenderer>(*box);
    renderer->GetOrCreatePropertyBlock().AddFloat(FastPropertyName("_Tint"), 0.5f);
    ChannelBinding channels;
    channels.Bind(kShaderChannelVertex, kShaderChannelVertex);
    runtime.device.ClearCalls();
    renderer->Render(1, channels);
    EXPECT_EQ(runtime.device.CountCalls("SetMaterialPropertyBlock"), 1);
    const std::vector<std::string> draws = CallsContaining(runtime.device, "DrawVBO");
    ASSERT_EQ(draws.size(), 1u);
    // Sub-mesh 1 starts after the three indices of sub-mesh 0 and holds six.
    EXPECT_NE(draws[0].find("6, 6"), std::string::npos) << draws[0];
}

// A filter whose stored mesh link names an object of another class caches nothing; a filter read
// with the former field name and type finds its mesh.
TEST_F(MeshRendererTest, StoredMeshLinksAreCheckedAndFormerNamesRead)
{
    Mesh* mesh = QuadMesh("Quad");
    GameObject* box = runtime.MakeMeshObject("Box", mesh);
    MeshFilter* filter = ComponentOf<MeshFilter>(*box);
    MeshRenderer* renderer = ComponentOf<MeshRenderer>(*box);
    // The ID belongs to a living object that is no mesh, so a mere null check would let it
    // through; the class has to be compared.
    filter->SetSharedMesh(PPtr<Mesh>(box->GetInstanceID()));
    EXPECT_EQ(renderer->GetCachedMesh(), nullptr);
    EXPECT_EQ(filter->GetSharedMeshPointer(), nullptr);
    // Filled with an unlikely box, so the zero box below shows that a failed call overwrites the
    // caller's value.
    AABB bounds(Vector3f(9, 9, 9), Vector3f(9, 9, 9));
    EXPECT_FALSE(GetMeshFilterLocalBounds(*filter, bounds));
    EXPECT_EQ(bounds, AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)));
    // A component of another class is answered with false too.
    EXPECT_FALSE(GetMeshFilterLocalBounds(*renderer, bounds));
    renderer->Render(0);

    filter->SetSharedMesh(PPtr<Mesh>(mesh));
    EXPECT_TRUE(GetMeshFilterLocalBounds(*filter, bounds));
    EXPECT_EQ(bounds, mesh->GetBounds());
    dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
    WriteObjectToMemory(bytes, *filter, 0);
    TypeTree tree;
    GenerateTypeTree(*filter, tree, 0);
    bool renamed = false;
    // Only the tree is edited, never the bytes, so the same data now looks as if it had been
    // written under the former name.
    for (TypeTree& child : tree.m_Children)
        if (child.m_Name == "m_Mesh")
        {
            child.m_Name = "m_LodMesh";
            child.m_Type = "PPtr<LodMesh>";
            renamed = true;
        }
    // If the field were no longer called m_Mesh, the loop would change nothing and the rest would
    // pass without testing the renaming.
    ASSERT_TRUE(renamed);
    MeshFilter* read = static_cast<MeshFilter*>(ProduceObject(ClassID::MeshFilter, 0, kMemBaseObject, kCreateObjectDefault));
    // Fields are matched through the stored tree, so the mesh is found only if the class still
    // accepts the former name and type.
    const ReadResult result = SafeReadObject(*read, bytes, tree);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(read->GetSharedMesh().GetInstanceID(), mesh->GetInstanceID());
}
} // namespace

namespace
{
// Every byte of a stored filter and renderer flipped in turn, and the data cut short: each copy
// reads, awakes and draws without harm.
TEST_F(MeshRendererTest, DamagedStoredComponentsLoadAndDrawSafely)
{
    Mesh* mesh = QuadMesh("Quad", {1, 2});
    GameObject* box = runtime.MakeMeshObject("Box", mesh);
    MeshRenderer* renderer = ComponentOf<MeshRenderer>(*box);
    // A second material and a subset index give the renderer's lists some content, so that damage
    // can also hit their counts and elements.
    renderer->SetMaterialCount(2);
    renderer->SetSubsetIndex(1, 1);
    Object* sources[2] = {ComponentOf<MeshFilter>(*box), renderer};
    for (Object* source : sources)
    {
        ForEachDamagedCopy(*source, [&](Object& copy) {
            if (MeshRenderer* read = dynamic_cast<MeshRenderer*>(&copy))
            {
                // Set by hand so that damaged subset indices meet a real mesh instead of ending at
                // a missing one.
                read->SetSharedMesh(PPtr<Mesh>(mesh));
                read->UpdateLocalAABB();
                // Damage can make the material count very large; four draws at most keep each copy
                // quick. The subset index goes to Render as it was read.
                for (int m = 0; m < read->GetMaterialCount() && m < 4; ++m)
                    read->Render(read->GetSubsetIndex(m));
            }
        });
    }
}
} // namespace
