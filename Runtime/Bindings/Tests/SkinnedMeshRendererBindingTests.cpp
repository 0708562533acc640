/*
 * Drives the script-side properties of a skinned mesh renderer and then confirms on the native
 * side what was stored. The test builds a renderer, a separate bone transform and a mesh with a
 * single blend shape channel, and passes their wrappers to one managed check. The check's text
 * covers what scripts read back, the log capture covers the refused weight, and the final
 * comparisons cover the root bone and mesh. The three objects are independent, so each is
 * destroyed on its own.
 */
#include <gtest/gtest.h>

#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

namespace
{
// Every property through the script side; a weight past the mesh's one channel is reported, not
// stored, and a bake into null raises before anything is read.
TEST(SkinnedMeshRendererBindings, PropertiesWeightsAndBake)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* body = Morvo::GameObject::CreateWithComponents("Body", "SkinnedMeshRenderer", nullptr);
    ASSERT_NE(body, nullptr);
    auto* renderer = dynamic_cast<SkinnedMeshRenderer*>(body->FindComponentByClassID(ClassID::SkinnedMeshRenderer));
    ASSERT_NE(renderer, nullptr);
    Morvo::GameObject* hip = Morvo::GameObject::CreateWithComponents("Hip", "Transform", nullptr);
    ASSERT_NE(hip, nullptr);
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    // One channel makes index 0 the only valid one, so the script's index 3 must be reported with
    // size=1. The hash is computed from the same text as the name, as the two have to agree.
    MeshBlendShapeChannel channel;
    channel.name.Assign("Smile", kMemTempAlloc);
    channel.nameHash = Crc32OfString("Smile");
    mesh->GetBlendShapes().channels.push_back(channel);
    void* arguments[] = {WrapperForObject(renderer), WrapperForObject(hip->GetTransformComponent()),
                         WrapperForObject(mesh)};
    LogCapture log;
    EXPECT_EQ(RunCheckWith("SkinnedMeshRendererChecks", "Properties", arguments, 3),
              "2,True,True,True,2,True,True|3,2|25.5,0|null,0");
    EXPECT_TRUE(log.Contains("Array index (3) is out of bounds (size=1)"));
    // The root bone is held as a reference that carries an instance ID, so it is compared by ID,
    // whereas the mesh getter returns a pointer that can be compared directly.
    EXPECT_EQ(renderer->GetRootBone().GetInstanceID(), hip->GetTransformComponent()->GetInstanceID());
    EXPECT_EQ(renderer->GetMesh(), mesh);
    // The mesh belongs to no game object, so destroying the body does not stand in for destroying
    // it. The renderer goes first, while the bone and mesh it refers to still exist.
    DestroyObjectImmediate(body);
    DestroyObjectImmediate(hip);
    DestroyObjectImmediate(mesh);
}
} // namespace
