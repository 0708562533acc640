// Level-of-detail groups through scripts: levels refused, clamped and stored, bounds from the
// renderers, forced levels in the registry, and a destroyed group.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Camera/Culling/LODGroup.h"
#include "Runtime/Camera/Culling/LODRegistry.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

namespace
{
// Runs one script check, which sets levels on a group, under two conditions: with a live and a
// destroyed renderer, and with destroyed renderers only. The first test compares the answer and
// the logged refusals, the second the state left behind in the component and in the registry. The
// component's index leads to its registry record, where forced levels end up as a mask. Wrappers
// of renderers that are to be gone must be made before their game object is destroyed.
template <typename T>
T* ComponentOf(Morvo::GameObject* gameObject, int classID)
{
    return dynamic_cast<T*>(gameObject->FindComponentByClassID(classID));
}
} // namespace

TEST(LODGroupBindings, LevelsBoundsAndForcedLevels)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* groupObject = Morvo::GameObject::CreateWithComponents("Group", "Transform", "LODGroup", nullptr);
    Morvo::GameObject* nearObject = Morvo::GameObject::CreateWithComponents("Near", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    Morvo::GameObject* goneObject = Morvo::GameObject::CreateWithComponents("Gone", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    ASSERT_NE(groupObject, nullptr);
    ASSERT_NE(nearObject, nullptr);
    // A scale other than 1 keeps local and world sizes apart; at scale 1 a forgotten division
    // would go unnoticed.
    static_cast<Transform*>(groupObject->GetTransformComponent())->SetLocalScale(Vector3f(2, 2, 2));
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    // Two vertices are enough, as only the box counts. Its sides differ (4 and 2), so the answer
    // also shows that the longer one sets the size.
    const Vector3f positions[2] = {Vector3f(0, 0, 0), Vector3f(4, 2, 0)};
    mesh->SetVertices(positions, 2);
    ComponentOf<MeshFilter>(nearObject, ClassID::MeshFilter)->SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
    auto* group = ComponentOf<LODGroup>(groupObject, ClassID::LODGroup);
    // Valid only until its game object is destroyed below; after that just the wrapper is passed
    // on.
    Object* goneRenderer = goneObject->FindComponentByClassID(ClassID::MeshRenderer);
    void* arguments[] = {WrapperForObject(group), WrapperForObject(nearObject->FindComponentByClassID(ClassID::MeshRenderer)),
                         WrapperForObject(goneRenderer)};
    // Destroyed before the check runs, so the script receives a wrapper with no native renderer
    // behind it.
    DestroyObjectImmediate(goneObject);
    LogEntryCapture log;
    // No renderers: origin and 1 over the scale 2. Then the renderer's box (0..4, 0..2) seen from
    // the group scaled by 2: centre (1, 0.5, 0), largest extent 2, over the scale 2.
    EXPECT_EQ(RunCheckWith("LODGroupChecks", "Levels", arguments, 3), "0 0 0,0.5|3,1 0.5 0,1|3,8,0|False,3,1");
    EXPECT_EQ(log.Containing("SetLODs: Attempting to set LOD where the screen relative size is greater then or equal "
                             "to a higher detail LOD level.")
                  .size(),
              1u);
    // The clamp also shows in the answer, as the count 8 in its third group.
    EXPECT_EQ(log.Containing("SetLODs: Attempting to set more then the maximum number of LODS (8) clamping").size(), 1u);
    // 2 is the count; a disabled group keeps its place (the registry's empty slot), so forcing
    // there is quietly nothing.
    EXPECT_EQ(log.Containing("SetLODs: Attempting to force a LOD outside the number available LODs").size(), 1u);
    // An assert rather than an expectation, because the next line indexes the first level.
    ASSERT_EQ(group->GetLODCount(), 2);
    EXPECT_EQ(group->GetLODs()[0].renderers.size(), 1u);
    DestroyObjectImmediate(groupObject);
    DestroyObjectImmediate(nearObject);
    // The mesh was produced on its own and belongs to no game object, so it has to be destroyed
    // separately, after the filter that refers to it.
    DestroyObjectImmediate(mesh);
}

TEST(LODGroupBindings, StoredLevelsAndForcedMask)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* groupObject = Morvo::GameObject::CreateWithComponents("Group", "Transform", "LODGroup", nullptr);
    Morvo::GameObject* goneObject = Morvo::GameObject::CreateWithComponents("Gone", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    auto* group = ComponentOf<LODGroup>(groupObject, ClassID::LODGroup);
    // The same renderer fills both renderer parameters, so the check has no live one to work with.
    void* arguments[] = {WrapperForObject(group), WrapperForObject(goneObject->FindComponentByClassID(ClassID::MeshRenderer)),
                         WrapperForObject(goneObject->FindComponentByClassID(ClassID::MeshRenderer))};
    DestroyObjectImmediate(goneObject);
    // The answer is ignored here: only the levels the check leaves on the group matter.
    RunCheckWith("LODGroupChecks", "Levels", arguments, 3);
    ASSERT_EQ(group->GetLODCount(), 2);
    EXPECT_FLOAT_EQ(group->GetLODs()[0].screenRelativeHeight, 0.5f);
    // The destroyed renderer is stored as no renderer.
    EXPECT_EQ(group->GetLODs()[0].renderers[0].renderer.GetInstanceID(), 0);
    // Index 0 is the registry's empty slot; only a higher one leads to a record that belongs to
    // this group.
    ASSERT_GT(group->GetLODGroupIndex(), 0);
    const LODRecord& record = LODRegistry::Get()->GetRecord(group->GetLODGroupIndex());
    std::int32_t level = 1;
    // An integer is passed by its address, unlike a reference. Setting the variable again
    // therefore changes the next call without building a new array.
    void* force[] = {WrapperForObject(group), &level};
    RunCheckWith("LODGroupChecks", "Force", force, 2);
    // The mask has one bit for each level: forcing level 1 gives 1 << 1 = 2.
    EXPECT_EQ(record.forcedLODMask, 2);
    level = -1;
    RunCheckWith("LODGroupChecks", "Force", force, 2);
    // Level -1 ends the forcing and clears the mask. The record is looked up afresh instead of
    // through the reference taken earlier.
    EXPECT_EQ(LODRegistry::Get()->GetRecord(group->GetLODGroupIndex()).forcedLODMask, 0);
    void* self[] = {WrapperForObject(group)};
    const std::string gone = "System.NullReferenceException: ";
    EXPECT_EQ(RunCheckWith("LODGroupChecks", "Destroyed", self, 1), gone + "|" + gone);
}
