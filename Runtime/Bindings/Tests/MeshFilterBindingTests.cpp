/*
 * Runs scripts that work on mesh filters, combine records and static batching, using native
 * objects made here. Each test starts the runtime, creates its objects, passes them to a script
 * check as managed wrappers and compares the string that comes back. The filter and batching tests
 * then look at the native side as well, to see that the script's calls really changed it. Objects
 * made by a test are destroyed at its end, because they live in a process-wide registry that
 * searches by class would still find.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Meshes/Renderers/MeshRenderer.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

namespace
{
// A filter without a mesh gets a new empty one named after its game object, the same one on the
// second call, and the renderer draws it; the shared mesh follows every set.
TEST(MeshFilterBindings, OwnMeshSharedMeshAndNull)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The closing null ends the variable-length list of component names, so it must stay last when
    // a component is added.
    Morvo::GameObject* box = Morvo::GameObject::CreateWithComponents("Box", "MeshFilter", "MeshRenderer", nullptr);
    ASSERT_NE(box, nullptr);
    // Both casts give null when the component is missing or of another class, and the assertions
    // after them stop the test before a null is used.
    auto* filter = dynamic_cast<MeshFilter*>(box->FindComponentByClassID(ClassID::MeshFilter));
    auto* renderer = dynamic_cast<MeshRenderer*>(box->FindComponentByClassID(ClassID::MeshRenderer));
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(renderer, nullptr);
    auto* other = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    other->SetName("Other");
    void* arguments[] = {WrapperForObject(filter), WrapperForObject(other)};
    // The fields follow the script's steps: the filter's own mesh, named after the game object,
    // then the mesh passed in, then none.
    EXPECT_EQ(RunCheckWith("MeshFilterChecks", "OwnMesh", arguments, 2), "Box,True,True|Other|null");
    // The script's last step set the shared mesh to null. The renderer's cached mesh must have
    // followed, or it would go on drawing the old one. Both are read before the box is destroyed,
    // because the components go with it.
    EXPECT_TRUE(filter->GetSharedMesh().IsNull());
    EXPECT_EQ(renderer->GetCachedMesh(), nullptr);
    DestroyObjectImmediate(box);
    DestroyObjectImmediate(other);
}
TEST(CombineInstanceBindings, RecordsNameTheirMeshByInstanceID)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    // The mesh has no vertices or indices: this test asks only which mesh a record names, not what
    // it holds.
    void* arguments[] = {WrapperForObject(mesh)};
    EXPECT_EQ(RunCheckWith("CombineInstanceChecks", "MeshOfRecord", arguments, 1), "True,True,True,True");
    DestroyObjectImmediate(mesh);
}
// The records reach the native combine field by field: the second mesh lands 10 along x and its
// sub-mesh's indices start at its offset.
TEST(StaticBatchingUtilityBindings, RecordsBecomeTheCombinedMeshAndItsSubMeshes)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Mesh* meshes[2];
    for (Mesh*& mesh : meshes)
    {
        mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        const Vector3f positions[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
        mesh->SetVertices(positions, 3);
        const std::uint32_t indices[3] = {0, 1, 2};
        mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles, 0);
    }
    // Remembers the meshes that exist before the script runs. It is taken after the two source
    // meshes are made, so the first cleanup loop leaves them alone and the last loop destroys
    // them; taken earlier, both loops would destroy them.
    dynamic_array<std::int32_t> before(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::Mesh, &before, true);
    std::int32_t vertexCount = 3;
    // Objects go in as their wrappers, but a value type is passed by its address, as Mono's invoke
    // expects. The variable therefore has to live until the call returns.
    void* arguments[] = {WrapperForObject(meshes[0]), WrapperForObject(meshes[1]), &vertexCount};
    EXPECT_EQ(RunCheckWith("StaticBatchingChecks", "CombineTwo", arguments, 3), "Batch|True");
    dynamic_array<std::int32_t> found(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::Mesh, &found, true);
    Mesh* combined = nullptr;
    // The script returns only text, so the combined mesh is looked up by its name among all live
    // meshes. An ID whose object is gone resolves to null and is skipped.
    for (std::int32_t id : found)
        if (Object* object = InstanceIDToObject(id); object != nullptr && std::string(object->GetName()) == "Batch")
            combined = static_cast<Mesh*>(object);
    ASSERT_NE(combined, nullptr);
    ASSERT_EQ(combined->GetSubMeshCount(), 2u);
    // The second source mesh starts after the three vertices of the first, so its index 0 becomes
    // 0 + 3 = 3.
    EXPECT_EQ(combined->GetSubMeshIndices16(1)[0], 3u);
    // The source triangle's lowest corner is (0, 0, 0); moved 10 along x it becomes (10, 0, 0).
    EXPECT_EQ(combined->GetSubMesh(1).localAABB.GetMin(), Vector3f(10, 0, 0));
    EXPECT_FALSE(combined->IsReadable());
    // The meshes of this test only: those made here and by the check.
    for (std::int32_t id : found)
        if (Object* object = InstanceIDToObject(id);
            object != nullptr && std::find(before.begin(), before.end(), id) == before.end())
            DestroyObjectImmediate(object);
    for (Mesh* mesh : meshes)
        DestroyObjectImmediate(mesh);
}
} // namespace
