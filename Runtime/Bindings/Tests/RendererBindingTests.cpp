// The renderer base through scripts: material slots and per-renderer instances, switches and
// lightmap data, sorting layers, property blocks, immediate draws with the script's pass, and a
// destroyed renderer.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Meshes/Renderers/MeshRenderer.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/TagManager.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct ScopedDrawDevice
{
    // The combiners answer only has to be a non-null handle, and the device's own address is at
    // hand for that. It is set before the device becomes global, so the first caller already gets
    // it.
    ScopedDrawDevice()
    {
        device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&device));
        SetGfxDevice(&device);
    }
    // The global pointer is cleared in the body, before the members it refers to are destroyed.
    ~ScopedDrawDevice() { SetGfxDevice(nullptr); }
    RecordingGfxDevice device;
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
};

// A mesh renderer at x = 3 drawing a two-triangle mesh.
struct RendererFixture
{
    RendererFixture()
    {
        gameObject = Morvo::GameObject::CreateWithComponents("Drawn", "Transform", "MeshFilter", "MeshRenderer", nullptr);
        // The offset of 3 is what the draw test later finds in the recorded world matrix.
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetLocalPosition(Vector3f(3, 0, 0));
        mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        const Vector3f positions[4] = {Vector3f(-1, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0)};
        mesh->SetVertices(positions, 4);
        const std::uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
        // The sub-mesh has to exist before indices are given to it, and the vertices they refer to
        // are set before that.
        mesh->SetSubMeshCount(1);
        mesh->SetIndices(indices, 6, 0, kPrimitiveTriangles, 0);
        // The filter refers to the mesh by instance ID and does not own it, so the fixture
        // destroys the mesh itself.
        static_cast<MeshFilter*>(gameObject->FindComponentByClassID(ClassID::MeshFilter))
            ->SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
        renderer = static_cast<MeshRenderer*>(gameObject->FindComponentByClassID(ClassID::MeshRenderer));
    }
    ~RendererFixture()
    {
        // The game object goes first, so that no filter is left naming a destroyed mesh.
        DestroyObjectImmediate(gameObject);
        DestroyObjectImmediate(mesh);
    }
    Morvo::GameObject* gameObject = nullptr;
    Mesh* mesh = nullptr;
    MeshRenderer* renderer = nullptr;
};

// The result is the wrapper parameter. It is fetched while the renderer is alive, and destroying
// the game object then leaves a managed object whose native side is gone. The returned pointer is
// null in every case.
MeshRenderer* DestroyedRenderer(MonoObject*& wrapper)
{
    Morvo::GameObject* gone = Morvo::GameObject::CreateWithComponents("Gone", "Transform", "MeshRenderer", nullptr);
    auto* renderer = static_cast<MeshRenderer*>(gone->FindComponentByClassID(ClassID::MeshRenderer));
    wrapper = WrapperForObject(renderer);
    DestroyObjectImmediate(gone);
    return nullptr;
}
} // namespace

TEST(RendererBindings, MaterialSlotsAndInstances)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedDrawDevice device;
    RendererFixture fixture;
    ASSERT_NE(fixture.renderer, nullptr);
    void* arguments[] = {WrapperForObject(fixture.renderer)};
    EXPECT_EQ(RunCheckWith("RendererChecks", "Materials", arguments, 1),
              "True,0|1:Base,|True,Base (Instance),True,True|True|4:Base,null,null,null,|"
              "System.NullReferenceException: material array is null|4|"
              "4,Base (Instance),True,True|0,True|6,True");
    // The native count must agree with the 6 in the script's last field, so the script's final
    // resize reached the renderer itself.
    EXPECT_EQ(fixture.renderer->GetMaterialCount(), 6);
}

TEST(RendererBindings, SwitchesLightmapDataAndTransforms)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedDrawDevice device;
    RendererFixture fixture;
    Morvo::GameObject* anchorObject = Morvo::GameObject::CreateWithComponents("Anchor", "Transform", nullptr);
    LogEntryCapture log;
    void* arguments[] = {WrapperForObject(fixture.renderer), WrapperForObject(anchorObject->GetTransformComponent())};
    // The sorting order is kept in 16 signed bits: 40000, for example, becomes 40000 - 65536 =
    // -25536. The -3 after it fits and is the value still stored when the native getter is asked
    // below.
    EXPECT_EQ(RunCheckWith("RendererChecks", "Settings", arguments, 2),
              "-1,-1,7,-1,-1|-25536,-3|2 0.5 -1 4|False,False,True|True,True,False,0|False,True|3 1 -3 1|3 1");
    // 300 and -2 are refused with an error each; -1 is the plain "none".
    EXPECT_EQ(log.Containing("Lightmap index must be less than 256").size(), 2u);
    EXPECT_EQ(fixture.renderer->GetSortingOrder(), -3);
    EXPECT_TRUE(fixture.renderer->GetEnabled());
    // The links are stored unresolved: a destroyed anchor reads back as null.
    DestroyObjectImmediate(anchorObject);
    // A new argument list without the anchor, whose wrapper belongs to an object destroyed on the
    // line above.
    void* self[] = {WrapperForObject(fixture.renderer)};
    EXPECT_EQ(RunCheckWith("RendererChecks", "DestroyedAnchor", self, 1), "True,True");
}

TEST(RendererBindings, SortingLayersByNameAndID)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The manager in the slot is shared by the whole process, so it is kept and put back at the
    // end.
    Object* previous = GetManagerFromContext(kTagManagerSlot);
    auto* tags = static_cast<TagManager*>(ProduceObject(ClassID::TagManager, 0, kMemBaseObject, kCreateObjectDefault));
    tags->Reset();
    SortingLayerEntry front;
    front.name = "Front";
    front.userID = 9;
    front.uniqueID = 77;
    // The new layer is added to the list that Reset left, so the default layer that unknown names
    // fall back to stays in it.
    std::vector<SortingLayerEntry> layers = tags->GetSortingLayers();
    layers.push_back(front);
    tags->SetSortingLayers(layers);
    SetManagerInContext(kTagManagerSlot, tags);
    {
        // The inner scope destroys the renderer while this test's tag manager is still in the
        // slot.
        RendererFixture fixture;
        void* arguments[] = {WrapperForObject(fixture.renderer)};
        // Unknown IDs and names select the default layer.
        EXPECT_EQ(RunCheckWith("RendererChecks", "Sorting", arguments, 1), "[],0|[Front],9|[],0|[Front],9|[],0|[],0");
        // The native side keeps the unique ID, not the user ID that scripts see: Front would be 77
        // here and 9 in the script. The last selection was the default layer, whose unique ID is
        // 0.
        EXPECT_EQ(fixture.renderer->GetSortingLayerUniqueID(), 0u);
    }
    // The old manager goes back before the new one is destroyed, so the slot does not point at a
    // dead object in between.
    SetManagerInContext(kTagManagerSlot, previous);
    DestroyObjectImmediate(tags);
}

TEST(RendererBindings, PropertyBlocksAreCopiedAndCleared)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedDrawDevice device;
    RendererFixture fixture;
    void* arguments[] = {WrapperForObject(fixture.renderer)};
    EXPECT_EQ(RunCheckWith("RendererChecks", "PropertyBlocks", arguments, 1),
              "5|0|System.NullReferenceException: dest property block is null");
    // After clearing, the renderer holds no block at all rather than an empty one, and the hash
    // returns to 0 with it.
    EXPECT_EQ(fixture.renderer->GetCustomProperties(), nullptr);
    EXPECT_EQ(fixture.renderer->GetPropertiesHash(), 0u);
}

TEST(RendererBindings, ImmediateDrawsNeedALivePassAndPutTheMatricesBack)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedDrawDevice device;
    RendererFixture fixture;
    MonoObject* gone = nullptr;
    DestroyedRenderer(gone);
    LogEntryCapture log;
    // Cleared after both renderers were made, so the counts below cover only what the script's
    // draws send.
    device.device.ClearCalls();
    void* arguments[] = {WrapperForObject(fixture.renderer), gone};
    // Without a pass the draw is refused before the renderer is looked at, destroyed or not.
    EXPECT_EQ(RunCheckWith("RendererChecks", "Draws", arguments, 2), "ok|True|System.NullReferenceException: |");
    // Two refusals before SetPass, one after its shader was destroyed.
    EXPECT_EQ(log.Containing("Render requires material.SetPass before!").size(), 3u);
    // Three draws (sub-mesh 0, and -4 and 99 clamped to the one sub-mesh), each placing the
    // renderer and restoring the world matrix.
    EXPECT_EQ(device.device.CountCalls("SetWorldMatrixAndType"), 3);
    EXPECT_EQ(device.device.CountCalls("SetViewMatrix"), 3);
    const std::vector<RecordedGfxCall> calls = device.device.Calls();
    std::vector<std::string> placed;
    std::string lastWorld;
    for (const RecordedGfxCall& call : calls)
    {
        // Placing the renderer and restoring the matrix are separate device calls. Each placement
        // is kept, while lastWorld is overwritten so that it ends as the final restore.
        if (std::string(call.name) == "SetWorldMatrixAndType")
            placed.push_back(call.arguments);
        else if (std::string(call.name) == "SetWorldMatrix")
            lastWorld = call.arguments;
    }
    // Stops the test here on a wrong count, since the next check reads index 2.
    ASSERT_EQ(placed.size(), 3u);
    // The renderer's transform (x = 3), with its type.
    EXPECT_EQ(placed[2], "[1 0 0 0 0 1 0 0 0 0 1 0 3 0 0 1], 0");
    // The device answered no matrices: the identity is what is put back.
    EXPECT_EQ(lastWorld, "[1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]");
}

TEST(RendererBindings, DestroyedRendererRaisesExceptWhereArgumentsAreCheckedFirst)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    RendererFixture fixture;
    // The wrapper is taken while the renderer lives. The script's checks run on a destroyed
    // renderer, but the fixture still destroys the game object and mesh at the end.
    void* arguments[] = {WrapperForObject(fixture.renderer)};
    const std::string gone = "System.NullReferenceException: ";
    // The fourth answer carries a message because the null array is noticed before the renderer is
    // looked up. The other five fail on the renderer and have an empty message.
    EXPECT_EQ(RunCheckWith("RendererChecks", "DestroyedRenderer", arguments, 1),
              gone + "|" + gone + "|" + gone + "|" + gone + "material array is null|" + gone + "|" + gone);
}
