#include <gtest/gtest.h>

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
    Morvo::GameObject* box = Morvo::GameObject::CreateWithComponents("Box", "MeshFilter", "MeshRenderer", nullptr);
    ASSERT_NE(box, nullptr);
    auto* filter = dynamic_cast<MeshFilter*>(box->FindComponentByClassID(ClassID::MeshFilter));
    auto* renderer = dynamic_cast<MeshRenderer*>(box->FindComponentByClassID(ClassID::MeshRenderer));
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(renderer, nullptr);
    auto* other = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    other->SetName("Other");
    void* arguments[] = {WrapperForObject(filter), WrapperForObject(other)};
    EXPECT_EQ(RunCheckWith("MeshFilterChecks", "OwnMesh", arguments, 2), "Box,True,True|Other|null");
    EXPECT_TRUE(filter->GetSharedMesh().IsNull());
    EXPECT_EQ(renderer->GetCachedMesh(), nullptr);
    DestroyObjectImmediate(box);
    DestroyObjectImmediate(other);
}
TEST(CombineInstanceBindings, RecordsNameTheirMeshByInstanceID)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    void* arguments[] = {WrapperForObject(mesh)};
    EXPECT_EQ(RunCheckWith("CombineInstanceChecks", "MeshOfRecord", arguments, 1), "True,True,True,True");
    DestroyObjectImmediate(mesh);
}
} // namespace
