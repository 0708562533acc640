// The render-loop entry, its queues and orders, and the forward and vertex-lit loops drawn on a
// recording device with shaders and materials made from small texts.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using Morvo::GameObject;

namespace
{
// The lone pass is a ForwardBase one, so the forward loop draws an object with this shader once
// while the vertex-lit loop finds nothing in it to draw. The tests use that difference to tell the
// two paths apart by counting draws.
const char kForwardBaseOnly[] = R"(Shader "T/Base" {
    SubShader { Pass { Tags { "LightMode" = "ForwardBase" } } }
})";
const char kBaseAndAdd[] = R"(Shader "T/BaseAdd" {
    SubShader {
        Pass { Tags { "LightMode" = "ForwardBase" } }
        Pass { Tags { "LightMode" = "ForwardAdd" } }
    }
})";
// Neither pass is a forward one, so the forward loop handles this shader through its vertex-lit
// fallback. Which of the two passes fits depends on the object's lightmap index, and the
// lightmapped one here is the plain kind, not an RGBM one.
const char kVertexAndLightmapped[] = R"(Shader "T/VertexLit" {
    SubShader {
        Pass { Tags { "LightMode" = "Vertex" } Cull Front }
        Pass { Tags { "LightMode" = "VertexLM" } Cull Off }
    }
})";
// The Transparent queue comes out as 3000, which puts an object with this shader into the loop's
// transparent queue. The RenderType value has to stay equal to the one in the second sub-shader of
// kReplacement, because the replacement tests match the two by that tag.
const char kTransparent[] = R"(Shader "T/Glass" {
    SubShader { Tags { "Queue" = "Transparent" "RenderType" = "Glass" } Pass { } }
})";
const char kTaggedOpaque[] = R"(Shader "T/Tagged" {
    SubShader { Tags { "RenderType" = "Opaque" } Pass { } }
})";
const char kUntagged[] = R"(Shader "T/Untagged" { SubShader { Pass { } } })";
// Two sub-shaders that differ in RenderType, so a tagged replacement yields index 0 for an Opaque
// material and index 1 for a Glass one. The second also names the Overlay queue, 4000, which shows
// whether an entry's queue came from the replacement or from the material.
const char kReplacement[] = R"(Shader "T/Replace" {
    SubShader { Tags { "RenderType" = "Opaque" } Pass { } }
    SubShader { Tags { "RenderType" = "Glass" "Queue" = "Overlay" } Pass { } }
})";

// SetUp hands this function to StartSceneRuntime. The tests make cameras, lights, renderers,
// shaders, materials, render textures and quality settings by class ID, so a test that produces an
// object of a further class may need its supplier added here.
void SupplyRenderLoopClasses()
{
    Cameras::SupplyClassImplementations();
    SupplyTestRenderer();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
    ShaderAssets::SupplyClassImplementations();
    Materials::SupplyClassImplementations();
    Lighting::SupplyClassImplementations();
}

// What the loop's hooks saw.
struct HookLog
{
    std::vector<std::string> events;
    std::function<void()> onOpaqueFilters;
};
// The hooks set in SetUp are lambdas without captures, so they reach the running test's log
// through this pointer. It has to be set before a render and may be cleared once the hooks are
// gone, which is the order TearDown keeps.
HookLog* g_Log = nullptr;

// Every object drawn sets its world matrix right before its draw: a draw that reports, as a
// renderer's does when it lacks what it needs, reports there.
class DrawReportingDevice : public PassTesting::PassDevice
{
public:
    // The base device records the call first, so a draw whose report ends the render is still
    // counted. The tests take the number of these recorded calls as the number of objects drawn.
    void SetWorldMatrixAndType(const float* matrix, TransformType type) override
    {
        PassTesting::PassDevice::SetWorldMatrixAndType(matrix, type);
        // Element 14 of a column-major 4x4 matrix is the z of its translation: an object that
        // AddVisible put at (0, 0, 7) leaves 7 here. It is stored before the report below, so a
        // report handler can already read which object is being drawn.
        drawnZ = matrix[14];
        if (reportDraws)
            ErrorString("a draw reports");
    }
    // Off by default, so setup and ordinary renders stay quiet. Tests switch it on right before
    // one Render call and off right after it.
    bool reportDraws = false;
    // Where the object drawn last stands.
    float drawnZ = 0.0f;
};

// The fixture replaces culling with lists written by hand: AddVisible and AddPointLight fill the
// output, the test calls Render or Prepare and BuildQueues on the loop, and the results are read
// from the queues, the hook log and the device's recorded calls.
class RenderLoopTest : public ::testing::Test
{
protected:
    // The order matters: the device and the program factory are in place before the runtime and
    // shader system start, and the camera and its loop come last because they are made from
    // classes that the runtime has just been given.
    void SetUp() override
    {
        SetGfxDevice(&device);
        // The device's own address serves as a handle that is not null. The shaders made from text
        // here have no real combiners behind it.
        device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&device));
        ShaderAssetTesting::InstallTestProgramFactory();
        StartSceneRuntime(&SupplyRenderLoopClasses);
        ShaderAssets::InstallHooks();
        TextureClasses::InstallHooks();
        StartShaderSystem();
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        g_Log = &log;
        // Each hook appends one line to the log in place of doing any work, so a test can compare
        // a whole render with a list of strings and check both which stages ran and in what order.
        RenderLoopHooks hooks;
        hooks.clearCamera = [](Camera&) { g_Log->events.push_back("clear"); };
        hooks.renderSkybox = [](Camera&) { g_Log->events.push_back("skybox"); };
        hooks.drawRenderHook = [](void* hook, const CullingOutput&) {
            g_Log->events.push_back("hook " + std::to_string(reinterpret_cast<std::uintptr_t>(hook)));
        };
        // The event is logged before the callback runs, so the log still shows the stage when the
        // callback destroys the camera. The callback itself does not look at forOpaque: it would
        // run for the final filters as well if a render reached them.
        hooks.runImageFilters = [](RenderLoop&, Camera&, Texture*, bool forOpaque) {
            g_Log->events.push_back(forOpaque ? "opaque filters" : "final filters");
            if (g_Log->onOpaqueFilters)
                g_Log->onOpaqueFilters();
        };
        hooks.setupImageFilterTarget = [](RenderLoop&, Camera&, bool, bool forOpaque) {
            g_Log->events.push_back(forOpaque ? "opaque filter target" : "final filter target");
        };
        hooks.releaseTempTexture = [](RenderTexture* texture) {
            g_Log->events.push_back("release " + std::to_string(texture->GetInstanceID()));
        };
        SetRenderLoopHooks(&hooks);
        camera = MakeCamera();
        loop = CreateRenderLoop(*camera);
    }

    // Takes things down roughly in reverse. The loop goes while the hooks are still set, the hooks
    // go before the log pointer they use, and the materials go before the runtime that owns their
    // classes stops. The camera is not touched, since a test may have destroyed it.
    void TearDown() override
    {
        DestroyRenderLoop(loop);
        SetRenderLoopHooks(nullptr);
        // The registry is reached through a global accessor and outlives the test, so a hook left
        // in it would show up in the next test's log. A test that adds hooks must therefore list
        // them in addedHooks.
        for (void* hook : addedHooks)
            CameraRegistry::Get().RemoveRenderHooks(hook);
        g_Log = nullptr;
        CleanupShaderSystem();
        // The pointers are gathered into an array first and deleted afterwards, so the search is
        // finished before the set of living objects changes. Materials that a test destroyed
        // itself are no longer found.
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Material, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        TextureClasses::UninstallHooks();
        ShaderAssets::UninstallHooks();
        StopSceneRuntime();
        SetGpuProgramFactory(nullptr);
        SetGfxDevice(nullptr);
        // Keywords are global state, and a render may leave some enabled. Resetting them lets the
        // next test start from none.
        GetGlobalShaderKeywords().Reset();
    }

    Camera* MakeCamera() { return MakeCameraObject(); }

    // Produces an empty shader object and then gives it the text to parse. Nothing here keeps
    // track of the result, so a test that wants to destroy the shader must hold the pointer or
    // reach it through its material.
    Shader* NewShader(const char* text)
    {
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetTextChecked(EngineString(text), false);
        return shader;
    }
    // Makes a new shader for each call, even for the same text, so destroying one material's
    // shader leaves another material's shader alone. A custom queue of -1 keeps the shader's own:
    // with kTransparent the entry gets 3000, while 2501 passed here overrides it.
    Material* NewMaterial(const char* text, int customQueue = -1)
    {
        Material* material = Material::CreateMaterial(*NewShader(text), 0);
        material->SetCustomRenderQueue(customQueue);
        return material;
    }

    // A renderer at the position with the materials, listed as visible in the output.
    TestRenderer* AddVisible(const Vector3f& position, std::vector<Material*> materials, float inverseScale = 1.0f)
    {
        GameObject* gameObject = MakeGameObject("renderer", {ClassID::Transform, ClassID::MeshRenderer});
        TestRenderer* renderer = gameObject->QueryComponent<TestRenderer>();
        renderer->SetMaterialCount(static_cast<int>(materials.size()));
        for (std::size_t i = 0; i < materials.size(); ++i)
            renderer->SetMaterial(PPtr<Material>(materials[i]), static_cast<int>(i));
        // The entry holds what a cull would have found. The half extents of 0.5 matter to the
        // shadow tests: an object at x = 2 spans 1.5 to 2.5 there. The matrix carries just the
        // translation, so inverseScale is set apart from it.
        VisibleEntry entry;
        entry.worldMatrix.SetTranslate(position);
        entry.worldAABB = AABB(position, Vector3f(0.5f, 0.5f, 0.5f));
        entry.localAABB = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f));
        entry.inverseScale = inverseScale;
        entry.renderable = renderer;
        entry.lodFade = 0.999f;
        output.visibleEntries.push_back(entry);
        // The offsets have one element more than there are entries: the lights of entry i lie
        // between offsets i and i + 1. Setting the last offset to the current end of the indices
        // gives the new entry an empty range. For example {0, 1, 2} with two indices becomes {0,
        // 1, 2, 2}.
        output.objectLightOffsets.resize(output.visibleEntries.size() + 1, 0);
        output.objectLightOffsets.back() = static_cast<std::uint32_t>(output.objectLightIndices.size());
        return renderer;
    }

    // A point light at the position that every visible entry lists.
    Light* AddPointLight(const Vector3f& position)
    {
        // The light is placed through its transform and then described a second time as an
        // ActiveLight, because the loop reads the record in the output. The record holds both the
        // pointer and the instance ID, and the ID still tells that the light is gone after the
        // pointer has gone stale.
        GameObject* gameObject = Morvo::CreateGameObject("Light");
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetPosition(position);
        EngineString error;
        Light* light = static_cast<Light*>(AddComponent(*gameObject, ClassID::Light, nullptr, &error));
        light->SetType(kLightPoint);
        ActiveLight active;
        active.light = light;
        active.lightInstanceID = light->GetInstanceID();
        active.lightType = kLightPoint;
        active.renderMode = light->GetRenderMode();
        active.cullingMask = light->GetCullingMask();
        active.isVisible = true;
        lights.lights.push_back(active);
        lights.numPointLights++;
        // The output points at the fixture's own list, so a later clear or push on that list is
        // seen by the loop without setting the pointer again.
        output.lights = &lights;
        // Every entry so far lists every light.
        output.objectLightIndices.clear();
        // Both arrays are rebuilt from nothing, which is why this must be called after the objects
        // are added: an entry added later gets an empty range. With two entries and one light the
        // indices become {0, 0} and the offsets {0, 1, 2}.
        output.objectLightOffsets.clear();
        for (std::size_t e = 0; e < output.visibleEntries.size(); ++e)
        {
            output.objectLightOffsets.push_back(static_cast<std::uint32_t>(output.objectLightIndices.size()));
            for (std::size_t l = 0; l < lights.lights.size(); ++l)
                output.objectLightIndices.push_back(static_cast<std::uint32_t>(l));
        }
        // The closing offset ends the last entry's range. Without it the last entry would have a
        // start and no end.
        output.objectLightOffsets.push_back(static_cast<std::uint32_t>(output.objectLightIndices.size()));
        return light;
    }

    int CountCalls(const char* name) { return device.CountCalls(name); }

    DrawReportingDevice device;
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
    Camera* camera = nullptr;
    RenderLoop* loop = nullptr;
    CullingOutput output;
    ActiveLights lights;
    HookLog log;
    // The hooks a test put into the camera registry, for TearDown to take out again.
    std::vector<void*> addedHooks;
};
} // namespace

// The first object gives one opaque entry at 2500 and two transparent ones at 2501 and 3000. The
// next two objects are dropped for their scale, and the last adds the default material to the
// opaque queue, which makes two entries in each.
TEST_F(RenderLoopTest, QueuesSplitAboveTwentyFiveHundredOneEntryPerMaterial)
{
    Material* at2500 = NewMaterial(kUntagged, 2500);
    Material* at2501 = NewMaterial(kUntagged, 2501);
    Material* glass = NewMaterial(kTransparent);
    AddVisible(Vector3f(0, 0, 5), {at2500, at2501, glass});
    // Objects scaled to nothing are never queued.
    AddVisible(Vector3f(0, 0, 6), {at2500}, std::numeric_limits<float>::infinity());
    // NaN needs its own case because it compares false with everything, infinity included, so a
    // plain comparison with infinity would let it through.
    AddVisible(Vector3f(0, 0, 7), {at2500}, std::numeric_limits<float>::quiet_NaN());
    // A renderer without a material draws with the default material.
    AddVisible(Vector3f(0, 0, 8), {nullptr});

    // Prepare and BuildQueues are called directly in place of Render, so the queues can be looked
    // at after they are built and before anything is drawn from them.
    loop->Prepare(false);
    loop->BuildQueues(output);
    const RenderQueue& opaque = loop->GetOpaqueQueue();
    const RenderQueue& transparent = loop->GetTransparentQueue();
    ASSERT_EQ(opaque.size(), 2u);
    ASSERT_EQ(transparent.size(), 2u);
    EXPECT_EQ(opaque[0].material, at2500);
    EXPECT_EQ(opaque[0].queue, 2500);
    EXPECT_EQ(opaque[0].materialIndex, 0);
    // No replacement shader is set, so no sub-shader was picked for the entry, and -1 says so.
    EXPECT_EQ(opaque[0].subShaderIndex, -1);
    EXPECT_EQ(opaque[1].material, GetDefaultDiffuseMaterial());
    EXPECT_EQ(transparent[0].material, at2501);
    EXPECT_EQ(transparent[0].materialIndex, 1);
    // The subset follows the material's slot on the renderer: the second material draws the second
    // subset, even though it is the first entry in this queue.
    EXPECT_EQ(transparent[0].subsetIndex, 1);
    EXPECT_EQ(transparent[1].material, glass);
    EXPECT_EQ(transparent[1].queue, 3000);
    EXPECT_EQ(transparent[1].materialIndex, 2);
    // Queue entries point into the output's vector. The comparison holds because the objects were
    // all added before the queues were built: a later AddVisible could move the elements.
    EXPECT_EQ(transparent[1].visibleEntry, &output.visibleEntries[0]);
}

// With the tag on, an entry is kept when the material's RenderType equals that of a replacement
// sub-shader, and it is then queued by that sub-shader. Opaque matches index 0, Glass matches
// index 1, and the material without the tag matches neither.
TEST_F(RenderLoopTest, ReplacementShadersPickSubShadersByTheMaterialsTag)
{
    Material* tagged = NewMaterial(kTaggedOpaque);
    Material* glass = NewMaterial(kTransparent);
    Material* untagged = NewMaterial(kUntagged);
    AddVisible(Vector3f(0, 0, 5), {tagged, glass, untagged});
    Shader* replacement = NewShader(kReplacement);
    output.replacementShader = replacement;
    output.replacementTagId = GetShaderTagID("RenderType");
    output.hasReplacementTag = true;

    loop->Prepare(true);
    loop->BuildQueues(output);
    ASSERT_EQ(loop->GetOpaqueQueue().size(), 1u) << "the untagged material is left out";
    EXPECT_EQ(loop->GetOpaqueQueue()[0].material, tagged);
    EXPECT_EQ(loop->GetOpaqueQueue()[0].subShaderIndex, 0);
    EXPECT_EQ(loop->GetOpaqueQueue()[0].shader, replacement);
    ASSERT_EQ(loop->GetTransparentQueue().size(), 1u);
    // The glass material's own queue is 3000. The entry below shows 4000, so both the sub-shader
    // and the queue come from the replacement.
    EXPECT_EQ(loop->GetTransparentQueue()[0].subShaderIndex, 1);
    EXPECT_EQ(loop->GetTransparentQueue()[0].queue, 4000) << "the replacement sub-shader's queue";

    // Without a tag every material is drawn with the first sub-shader.
    output.hasReplacementTag = false;
    // Building again starts from empty queues: the total below is 3, one for each material, and
    // not those three on top of the two from the first build.
    loop->Prepare(true);
    loop->BuildQueues(output);
    ASSERT_EQ(loop->GetOpaqueQueue().size() + loop->GetTransparentQueue().size(), 3u);
    for (const RenderQueueEntry& entry : loop->GetOpaqueQueue())
        EXPECT_EQ(entry.subShaderIndex, 0);
}

// The perspective distance is the negative square of the full distance: (3, 0, 5) gives -(9 + 25)
// = -34, and (0, 0, 5) gives -25. A nearer object therefore has the greater value, which the
// comparison functions rely on.
TEST_F(RenderLoopTest, SortDistancesFollowTheTransparencySortMode)
{
    Material* material = NewMaterial(kUntagged);
    AddVisible(Vector3f(0, 0, 5), {material});
    AddVisible(Vector3f(3, 0, 5), {material});

    loop->Prepare(false);
    float depth0, distance0, depth1, distance1;
    ComputeSortDistances(output.visibleEntries[0], *loop, depth0, distance0);
    ComputeSortDistances(output.visibleEntries[1], *loop, depth1, distance1);
    EXPECT_FLOAT_EQ(depth0, 5.0f) << "in front of the camera";
    EXPECT_FLOAT_EQ(distance0, -25.0f) << "minus the squared distance";
    EXPECT_FLOAT_EQ(distance1, -34.0f);

    camera->SetTransparencySortMode(2);
    // The loop is prepared again after the mode changes, and before the distances are computed, so
    // that it works from the camera's new setting.
    loop->Prepare(false);
    ComputeSortDistances(output.visibleEntries[0], *loop, depth0, distance0);
    ComputeSortDistances(output.visibleEntries[1], *loop, depth1, distance1);
    // Compared exactly and not within a tolerance: both objects stand at z = 5, and the sideways
    // step of 3 must not enter the result at all.
    EXPECT_EQ(distance0, distance1) << "orthographic sorting sees only depth";
    EXPECT_FLOAT_EQ(distance0, -5.0f);
}

TEST(RenderLoopOrderTest, PassItemOrders)
{
    // Entries by hand; the orders read only the entries' fields.
    auto entry = [](std::int16_t layerOrder, std::int16_t sortingOrder, int queue, int staticBatch, float distance) {
        RenderQueueEntry e;
        // The layer goes into the low 16 bits and the order within it into the high 16. Both pass
        // through an unsigned 16-bit type first, so a negative layer cannot spill into the upper
        // half: layer -1 with order 0 gives 0x0000FFFF, and layer 0 with order 2 gives 0x00020000.
        e.sortingKey = static_cast<std::uint16_t>(layerOrder) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(sortingOrder)) << 16);
        e.queue = static_cast<std::int16_t>(queue);
        e.staticBatchIndex = staticBatch;
        e.sortDistance = distance;
        return e;
    };
    typedef bool (*Order)(const RenderQueue&, const PassSortItem&, const PassSortItem&);
    // One pair of entries, the order to test, and whether the first should come before the second.
    // Each pair differs in the field that the case is about, and in the cases named "before" also
    // in a weaker field that points the other way.
    struct Case
    {
        const char* name;
        RenderQueueEntry a;
        RenderQueueEntry b;
        Order order;
        bool aFirst;
    } cases[] = {
        {"sorting layer before queue", entry(-1, 0, 3000, 0, 0), entry(0, 0, 1000, 0, 0), &CompareOpaqueQueueItems, true},
        {"sorting order before queue", entry(0, 2, 1000, 0, 0), entry(0, 1, 3000, 0, 0), &CompareOpaqueQueueItems, false},
        {"forward: static batches descending", entry(0, 0, 2000, 5, 0), entry(0, 0, 2000, 0, 0), &CompareOpaqueQueueItems, true},
        {"vertex-lit: static batches ascending", entry(0, 0, 2000, 5, 0), entry(0, 0, 2000, 0, 0), &CompareVertexLitOpaque, false},
        {"opaque: nearest first", entry(0, 0, 2000, 0, -1), entry(0, 0, 2000, 0, -9), &CompareOpaqueQueueItems, true},
        {"transparent: farthest first", entry(0, 0, 3000, 0, -1), entry(0, 0, 3000, 0, -9), &CompareTransparentQueueItems, false},
        {"vertex-lit transparent: farthest first", entry(0, 0, 3000, 0, -1), entry(0, 0, 3000, 0, -9), &CompareVertexLitTransparent, false},
        {"transparent distance before static batch", entry(0, 0, 3000, 9, -9), entry(0, 0, 3000, 0, -1), &CompareTransparentQueueItems, true},
    };
    // Each pair is compared both ways round. Exactly one direction may be true, since an order
    // that said yes to both, or no to both for different entries, could not be sorted by.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderQueue queue(kMemTempAlloc);
        queue.push_back(c.a);
        queue.push_back(c.b);
        const PassSortItem a{0, 0};
        const PassSortItem b{1, 0};
        EXPECT_EQ(c.order(queue, a, b), c.aFirst);
        EXPECT_EQ(c.order(queue, b, a), !c.aFirst);
    }

    // Within one object: the first-pass item first, then by pass index; equal keys by entry index.
    RenderQueue queue(kMemTempAlloc);
    // Two entries with the same fields, so the comparison function ties and the pass key and the
    // entry index decide alone.
    queue.push_back(entry(0, 0, 2000, 0, 0));
    queue.push_back(entry(0, 0, 2000, 0, 0));
    dynamic_array<PassSortItem> items(kMemTempAlloc);
    // The items go in out of order on purpose. Sorted, they read entry 0 first pass, entry 1 first
    // pass, entry 0 pass 1, entry 1 pass 1: the first passes of both objects come ahead of any
    // further pass.
    items.push_back(PassSortItem{1, 1});
    items.push_back(PassSortItem{0, 1});
    items.push_back(PassSortItem{0, 0 | kForwardFirstPassBit});
    items.push_back(PassSortItem{1, 0 | kForwardFirstPassBit});
    SortPassItems(queue, items, &CompareOpaqueQueueItems);
    EXPECT_EQ(items[0].entryIndex, 0u);
    // The pass index sits in the low byte and the first-pass bit above it, so the mask leaves 0
    // here. The later item for pass 1 carries no such bit and is compared whole.
    EXPECT_EQ(items[0].passKey & 0xFFu, 0u);
    EXPECT_EQ(items[1].entryIndex, 1u);
    EXPECT_EQ(items[2].entryIndex, 0u);
    EXPECT_EQ(items[2].passKey, 1u);
    EXPECT_EQ(items[3].entryIndex, 1u);
}

TEST_F(RenderLoopTest, ForwardDrawsBasePassesAndAnAdditivePassPerAddLight)
{
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(kForwardBaseOnly)});
    AddVisible(Vector3f(1, 0, 5), {NewMaterial(kBaseAndAdd)});
    // Taking the calls also empties the record, so the count after the render covers that render
    // alone. The tests that count draws do this before each Render.
    device.TakeCalls();
    loop->Render(kRenderPathForward, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 2) << "no add light: the additive pass is not drawn";

    // Added after both objects, so both list the light. Just the second shader has a ForwardAdd
    // pass, hence one additive draw on top of the two base draws and not two.
    AddPointLight(Vector3f(0, 1, 5));
    device.TakeCalls();
    loop->Render(kRenderPathForward, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 3) << "base, base, and one additive draw";
    EXPECT_EQ(CountCalls("SetScissorRect") >= 1, true) << "a point light's pass is scissored";
}

// One object with forward passes and one with vertex passes share the output, so the expected
// counts add up per path. The first contributes nothing to a vertex-lit render and one draw to a
// forward one.
TEST_F(RenderLoopTest, VertexLitUsesOnlyVertexPassesAndNeedsARealLightmap)
{
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(kForwardBaseOnly)});
    device.TakeCalls();
    loop->Render(kRenderPathVertexLit, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 0) << "a forward-only shader draws nothing";

    // Lightmap index 3 with no lightmaps in the scene: drawn unlightmapped, with its Vertex pass.
    TestRenderer* lit = AddVisible(Vector3f(0, 0, 6), {NewMaterial(kVertexAndLightmapped)});
    // The index alone claims a lightmap; the output has none to go with it. The two loops treat
    // that differently, which the counts below pin down.
    lit->SetLightmapIndex(3);
    device.TakeCalls();
    loop->Render(kRenderPathVertexLit, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 1);
    // The forward loop looks only at the index: its vertex-lit fallback takes the lightmapped pass,
    // the plain one on a device without RGBM lightmap passes and none here, where the shader has no
    // RGBM pass for a device with them.
    gGraphicsCaps.usesRGBMLightmaps = false;
    device.TakeCalls();
    loop->Render(kRenderPathForward, output);
    // One base pass for the first object and the lightmapped pass for the second. With RGBM
    // lightmaps turned on again, the second object drops out and the count falls to 1.
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 2);
    gGraphicsCaps.usesRGBMLightmaps = true;
    device.TakeCalls();
    loop->Render(kRenderPathForward, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 1);
}

TEST_F(RenderLoopTest, RenderHooksAreDrawnOncePerRunThatReachesThem)
{
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(kTransparent)});
    AddVisible(Vector3f(0, 0, 6), {NewMaterial(kUntagged)});
    // The hook pointers are plain numbers in disguise. The logging hook prints the value and does
    // not follow it, so "hook 2000" in the log names the hook that was added at queue 2000.
    void* const atOverlay = reinterpret_cast<void*>(std::uintptr_t{4000});
    void* const atGeometry = reinterpret_cast<void*>(std::uintptr_t{2000});
    // Added with the higher queue first, while the log expects 2000 before 4000: hooks are drawn
    // by their queue and not by the order they were added in.
    CameraRegistry::Get().AddRenderHook(atOverlay, 4000);
    CameraRegistry::Get().AddRenderHook(atGeometry, 2000);
    addedHooks = {atOverlay, atGeometry};
    camera->SetClearFlags(kCameraClearSolidColor);

    loop->Render(kRenderPathForward, output);
    // The opaque run stops at queue 2500, so it reaches the hook at 2000 and not the one at 4000.
    // The transparent run then draws 2000 again on its way to 4000.
    EXPECT_EQ(log.events, (std::vector<std::string>{"clear", "hook 2000", "opaque filter target", "opaque filters", "hook 2000", "hook 4000"}))
        << "the transparent run starts its walk at the first hook again";

    // A camera drawn with a replacement shader draws no hooks.
    log.events.clear();
    output.replacementShader = NewShader(kReplacement);
    loop->Render(kRenderPathForward, output);
    EXPECT_EQ(log.events, (std::vector<std::string>{"clear", "opaque filter target", "opaque filters"}));
}

TEST_F(RenderLoopTest, EndsWithTheWireframeModeItFoundAndTheSkyboxWhenTheCameraClearsToIt)
{
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(kUntagged)});
    camera->SetClearFlags(kCameraClearSkybox);
    // The device claims that wireframe is on before the render. The loop changes the mode while it
    // draws, so the value it found has to be the last one it sets.
    device.SetAnswer(kRecordingGetWireframeOrdinal, true);
    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    std::vector<std::string> wireframe;
    // The SetWireframe arguments are kept in call order. The test looks at the last one and leaves
    // open how often the mode is switched in between.
    for (const RecordedGfxCall& call : device.TakeCalls())
        if (std::string(call.name) == "SetWireframe")
            wireframe.push_back(call.arguments);
    ASSERT_FALSE(wireframe.empty());
    EXPECT_EQ(wireframe.back(), "true");
    EXPECT_EQ(log.events, (std::vector<std::string>{"clear", "skybox", "opaque filter target", "opaque filters"}))
        << "without the deferred loop the opaque queue is drawn forward";
    EXPECT_EQ(loop->GetCullingOutput(), nullptr) << "the output is let go at the end";
}

// The objects all sit in the transparent queue, which has been built by the time the opaque
// filters run but has not been drawn. The callback can thus pull a material, a renderer and a
// light out from under entries that are already queued.
TEST_F(RenderLoopTest, ScriptsThatDestroyWhatTheTransparentQueueHoldsDuringTheOpaqueFilters)
{
    Material* glassA = NewMaterial(kTransparent);
    Material* glassB = NewMaterial(kTransparent);
    AddVisible(Vector3f(0, 0, 5), {glassA});
    TestRenderer* doomed = AddVisible(Vector3f(0, 0, 6), {glassB});
    AddVisible(Vector3f(0, 0, 7), {NewMaterial(kBaseAndAdd, 3000)});
    Light* light = AddPointLight(Vector3f(0, 0, 6));
    // Taken now, while the renderer is surely alive. The callback looks the game object up again
    // by this ID and so does not depend on the renderer's pointer.
    const std::int32_t doomedGameObject = doomed->GetGameObject()->GetInstanceID();
    // One kind of loss per entry: the first loses its material, the second its whole game object,
    // and the third keeps its own parts but loses the light that its additive pass needs.
    log.onOpaqueFilters = [&] {
        DeleteObject(glassA);
        DestroyObjectImmediate(FindObjectByInstanceID(doomedGameObject));
        DestroyObjectImmediate(light->GetGameObject());
    };
    device.TakeCalls();
    loop->Render(kRenderPathForward, output);
    // The argument is the light's position in the output's list. The record is still there, with
    // its pointer, but its instance ID no longer finds a light.
    EXPECT_FALSE(loop->IsActiveLightAlive(0));
    // Only the third object is left, and without its light it has no additive pass.
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 1);
}

TEST_F(RenderLoopTest, ShadersDestroyedBeforeOrDuringTheRenderAreNotDrawnWith)
{
    // The queues kept raw shader pointers: a replacement shader destroyed between the cull and the
    // render, or any shader an opaque image filter destroyed, was read after it was freed.
    const struct
    {
        const char* name;
        bool replace;
        bool destroyBeforeRender;
        int draws;
    } kRows[] = {
        {"nothing destroyed", false, false, 2},
        {"a material's shader during the opaque filters", false, false, 1},
        {"the replacement during the opaque filters", true, false, 0},
        {"the replacement before the render", true, true, 0},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        // The earlier rows' objects still exist in the scene. They are not drawn because they are
        // no longer listed in the output.
        output.visibleEntries.clear();
        Material* doomed = NewMaterial(kTransparent);
        AddVisible(Vector3f(0, 0, 5), {doomed});
        AddVisible(Vector3f(0, 0, 6), {NewMaterial(kTransparent)});
        Shader* replacement = NewShader(kReplacement);
        output.replacementShader = row.replace ? replacement : nullptr;
        // The ID travels with the pointer. In the last row the shader is destroyed while the
        // output still holds both, and the ID is what shows that the pointer must not be followed.
        output.replacementShaderID = row.replace ? replacement->GetInstanceID() : 0;
        output.replacementTagId = GetShaderTagID("RenderType");
        output.hasReplacementTag = row.replace;
        Shader* victim = row.replace ? replacement : doomed->GetShader();
        // Compares addresses, so the loop has to take its row by reference: with a copy this would
        // be true for the first row as well, which must destroy nothing.
        const bool destroy = &row != &kRows[0];
        if (destroy && row.destroyBeforeRender)
            DestroyObjectImmediate(victim);
        // Set anew for each row, because it captures this row's locals by reference and must not
        // run after the row has ended.
        log.onOpaqueFilters = [&] {
            if (destroy && !row.destroyBeforeRender)
                DestroyObjectImmediate(victim);
        };
        device.TakeCalls();
        loop->Render(kRenderPathForward, output);
        // With a material's shader destroyed, the other object still has its own shader and is
        // drawn. The replacement serves both objects, so losing it leaves no draw at all.
        EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), row.draws);
    }
}

// The render has to stop after the callback returns: the transparent queue is waiting and the
// camera it would be drawn for is gone. The fixture's camera pointer is stale from then on, and
// the rest of the test does not use it.
TEST_F(RenderLoopTest, AScriptThatDestroysTheCameraDuringTheOpaqueFiltersEndsTheRender)
{
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(kTransparent)});
    camera->SetClearFlags(kCameraClearSolidColor);
    log.onOpaqueFilters = [&] { DestroyObjectImmediate(camera->GetGameObject()); };
    device.TakeCalls();
    loop->Render(kRenderPathForward, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 0) << "the transparent queue is not drawn";
    EXPECT_EQ(log.events, (std::vector<std::string>{"clear", "opaque filter target", "opaque filters"}));
}

TEST_F(RenderLoopTest, AHandlerThatDestroysWhatIsDrawnNextWhileADrawReportsLeavesItOut)
{
    // Every report runs the script's log handler. The loop drew the next entry with whatever had
    // taken the destroyed object's memory (each row makes another object of its class at once).
    const struct
    {
        // A row names what is destroyed, the path that is rendered, and whether a light is
        // present. The callback gets all four candidates and destroys one; the light is null in
        // rows without one.
        const char* name;
        int renderingPath;
        bool lit;
        // Destroys what the second entry is drawn with and makes another of its kind.
        std::function<void(Camera&, TestRenderer&, Material&, Light*)> destroy;
    } kRows[] = {
        {"its renderer", kRenderPathForward, false,
         [](Camera&, TestRenderer& next, Material&, Light*) {
             DestroyObjectImmediate(next.GetGameObject());
             MakeGameObject("stranger", {ClassID::Transform, ClassID::MeshRenderer});
         }},
        {"its material", kRenderPathForward, false,
         [](Camera&, TestRenderer&, Material& material, Light*) {
             // The shader is fetched before its material is destroyed, as the material cannot be
             // asked afterwards. The new material uses the same shader, so just the material's
             // identity has changed.
             Shader& shader = *material.GetShader();
             DestroyObjectImmediate(&material);
             Material::CreateMaterial(shader, 0);
         }},
        {"its shader", kRenderPathForward, false,
         [](Camera&, TestRenderer&, Material& material, Light*) {
             DestroyObjectImmediate(material.GetShader());
             // An empty shader with no text: it is of the right class but has no passes to draw
             // with.
             ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault);
         }},
        {"the camera", kRenderPathForward, false,
         [](Camera& camera, TestRenderer&, Material&, Light*) {
             DestroyObjectImmediate(camera.GetGameObject());
             MakeCameraObject();
         }},
        {"its light", kRenderPathForward, true,
         [](Camera&, TestRenderer&, Material&, Light* light) {
             DestroyObjectImmediate(light->GetGameObject());
             Morvo::CreateGameObject("stranger");
         }},
        {"its renderer, vertex-lit", kRenderPathVertexLit, false,
         [](Camera&, TestRenderer& next, Material&, Light*) {
             DestroyObjectImmediate(next.GetGameObject());
             MakeGameObject("stranger", {ClassID::Transform, ClassID::MeshRenderer});
         }},
        {"its material, vertex-lit", kRenderPathVertexLit, false,
         [](Camera&, TestRenderer&, Material& material, Light*) {
             Shader& shader = *material.GetShader();
             DestroyObjectImmediate(&material);
             Material::CreateMaterial(shader, 0);
         }},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        output.visibleEntries.clear();
        lights.lights.clear();
        output.lights = nullptr;
        // Each row gets its own camera and loop, since one row destroys the camera. The fixture's
        // pair stays whole for TearDown.
        Camera* rowCamera = MakeCamera();
        RenderLoop* rowLoop = CreateRenderLoop(*rowCamera);
        // Transparent entries are drawn far to near: the one at 7 first.
        const char* shader = row.lit ? kBaseAndAdd : kTransparent;
        // Queue 3000 forces even the base-and-add shader into the transparent queue, where the
        // sort distance decides. At z = 7 it is -49 and at z = 5 it is -25, and the smaller value
        // is drawn first.
        AddVisible(Vector3f(0, 0, 7), {NewMaterial(shader, 3000)});
        Material* nextMaterial = NewMaterial(shader, 3000);
        TestRenderer* next = AddVisible(Vector3f(0, 0, 5), {nextMaterial});
        Light* light = row.lit ? AddPointLight(Vector3f(0, 0, 6)) : nullptr;
        device.TakeCalls();
        device.reportDraws = true;
        {
            // The inner block limits the handler to this one render, so the reports of later steps
            // do not reach a callback that refers to objects already destroyed.
            ScopedReportAction handler([&] { row.destroy(*rowCamera, *next, *nextMaterial, light); });
            rowLoop->Render(row.renderingPath, output);
            // Without this check a render that drew one object for some other reason, and never
            // reported, would pass the count below.
            ASSERT_TRUE(handler.Ran());
        }
        device.reportDraws = false;
        // In the lit row this count takes in additive passes too. A result of 1 means that the
        // first object's additive pass was left out along with the second object.
        EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 1) << "only the first entry is drawn";
        DestroyRenderLoop(rowLoop);
    }
}

// Kept textures are known by instance ID: one that a script destroyed while the render went on is
// not handed back.
TEST_F(RenderLoopTest, KeptTexturesGoBackToThePoolTogetherAndAFullListRefusesAtOnce)
{
    std::vector<RenderTexture*> textures;
    // The loop runs to the limit inclusive, so there is one texture more than the list can hold.
    // The last one is the one to be refused.
    for (int i = 0; i <= RenderLoop::kMaxKeptTextures; ++i)
        textures.push_back(
            static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault)));
    const auto released = [](RenderTexture* texture) { return "release " + std::to_string(texture->GetInstanceID()); };
    for (int i = 0; i < RenderLoop::kMaxKeptTextures; ++i)
        EXPECT_TRUE(loop->KeepTempTexture(textures[static_cast<std::size_t>(i)]));
    EXPECT_TRUE(log.events.empty());
    // A refused texture is passed to the release hook at once, so the caller does not have to give
    // it back itself after a false result.
    EXPECT_FALSE(loop->KeepTempTexture(textures.back()));
    EXPECT_EQ(log.events, (std::vector<std::string>{released(textures.back())})) << "refused, not leaked";
    log.events.clear();
    // This texture is still on the kept list when it is destroyed. Releasing must skip it and
    // still hand back the textures kept after it, in the order in which they were kept.
    DestroyObjectImmediate(textures[1]);
    loop->ReleaseTempTextures();
    std::vector<std::string> expected;
    for (int i = 0; i < RenderLoop::kMaxKeptTextures; ++i)
        if (i != 1)
            expected.push_back(released(textures[static_cast<std::size_t>(i)]));
    EXPECT_EQ(log.events, expected);
    // The skipped texture is forgotten as well: the count is 0 and the second release below has
    // nothing to hand back.
    EXPECT_EQ(loop->GetKeptTextureCount(), 0);
    log.events.clear();
    loop->ReleaseTempTextures();
    EXPECT_TRUE(log.events.empty());
    // The release hook merely logs, so the textures are still alive here and the test destroys
    // them itself, except the one that is already gone.
    for (std::size_t i = 0; i < textures.size(); ++i)
        if (i != 1)
            DestroyObjectImmediate(textures[i]);
}

// Two objects share one material. With one pass the state stays equal from the first to the second
// and is applied once; with two passes the loop goes A, B, A, B, so no two neighbours are equal
// and the state is applied 2 x 2 = 4 times.
TEST_F(RenderLoopTest, EqualConsecutiveStatesApplyTheirPassOnceAndMultiPassObjectsApplyEachPass)
{
    const char twoVertexPasses[] = R"(Shader "T/TwoVertex" {
        SubShader {
            Pass { Tags { "LightMode" = "Vertex" } }
            Pass { Tags { "LightMode" = "Vertex" } }
        }
    })";
    const char oneVertexPass[] = R"(Shader "T/OneVertex" { SubShader { Pass { Tags { "LightMode" = "Vertex" } } } })";
    struct Case
    {
        const char* name;
        int path;
        const char* shader;
        int applications;
    } cases[] = {
        {"vertex-lit, one pass", kRenderPathVertexLit, oneVertexPass, 1},
        {"vertex-lit, two passes", kRenderPathVertexLit, twoVertexPasses, 4},
        {"forward base", kRenderPathForward, kForwardBaseOnly, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        output.visibleEntries.clear();
        output.objectLightOffsets.clear();
        Material* material = NewMaterial(c.shader);
        AddVisible(Vector3f(0, 0, 5), {material});
        AddVisible(Vector3f(0, 1, 5), {material});
        device.TakeCalls();
        loop->Render(c.path, output);
        // Setting the depth state serves as the sign that a pass was applied. The draws are
        // counted apart from it, which shows that skipping an equal state does not skip the
        // object: one application still goes with two draws.
        EXPECT_EQ(CountCalls("SetDepthState"), c.applications);
        EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), c.applications == 4 ? 4 : 2);
    }
}

// Each path has one opaque and one transparent object, so both runs take place. A single "clear"
// at the head of the log means that the transparent run draws over what the opaque run and the
// filters left.
TEST_F(RenderLoopTest, OnlyTheOpaqueRunClearsTheCamerasTarget)
{
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(kUntagged)});
    AddVisible(Vector3f(0, 0, 6), {NewMaterial(kTransparent)});
    camera->SetClearFlags(kCameraClearSolidColor);
    for (int path : {kRenderPathForward, kRenderPathVertexLit})
    {
        SCOPED_TRACE(path);
        log.events.clear();
        loop->Render(path, output);
        EXPECT_EQ(log.events, (std::vector<std::string>{"clear", "opaque filter target", "opaque filters"}));
    }
}

TEST_F(RenderLoopTest, LinearSpaceWritesSRGBOnlyToTheScreenAndSRGBTextures)
{
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(kUntagged)});
    // Makes linear the active colour space for the whole process, so the test has to set the query
    // back to null before it ends.
    SetActiveColorSpaceQuery([] { return 1; });
    // Returns the arguments of the SetSRGBWrite calls since the last time the record was taken, in
    // call order. It empties the record too, so each result belongs to the single render before
    // it.
    auto lastSRGBWrites = [&] {
        std::vector<std::string> writes;
        for (const RecordedGfxCall& call : device.TakeCalls())
            if (std::string(call.name) == "SetSRGBWrite")
                writes.push_back(call.arguments);
        return writes;
    };
    device.TakeCalls();
    loop->Render(kRenderPathForward, output);
    const std::vector<std::string> toScreen = lastSRGBWrites();
    ASSERT_FALSE(toScreen.empty());
    EXPECT_EQ(toScreen.front(), "true") << "the opaque run into the screen";
    EXPECT_EQ(toScreen.back(), "false") << "and off at the end";

    RenderTexture* texture =
        static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
    camera->SetCurrentTargetTexture(texture);
    loop->Render(kRenderPathForward, output);
    std::vector<std::string> toLinearTexture = lastSRGBWrites();
    // A target that is not sRGB gets no sRGB writes for its objects. Once the same texture is
    // marked sRGB, the runs turn them on too, and the count below rises above this 1.
    EXPECT_EQ(std::count(toLinearTexture.begin(), toLinearTexture.end(), "true"), 1) << "only around the sky";
    texture->SetSRGB(true);
    loop->Render(kRenderPathForward, output);
    std::vector<std::string> toSRGBTexture = lastSRGBWrites();
    EXPECT_GT(std::count(toSRGBTexture.begin(), toSRGBTexture.end(), "true"), 1);
    camera->SetCurrentTargetTexture(nullptr);
    SetActiveColorSpaceQuery(nullptr);
}

namespace
{
// Shadow hooks that log what they see as text; the map they render is a fake pointer that only
// passes through them ("map"), anything else handed to them is a collected texture ("screen").
std::vector<std::string>* g_ShadowEvents = nullptr;
// Runs inside the map's rendering, as a caster draw's report runs the script's log handler.
std::function<void()>* g_DuringShadowMap = nullptr;
// A value that is not null and that the hooks compare but do not follow. Code that treated it as a
// real texture would read an address that holds no object.
RenderTexture* const kFakeShadowMap = reinterpret_cast<RenderTexture*>(std::uintptr_t{0x40});

std::string ShadowTextureName(RenderTexture* texture)
{
    return texture == kFakeShadowMap ? "map" : texture == nullptr ? "none" : "screen";
}

// Adds to the base fixture what a shadowed render needs: quality settings with shadows on, hooks
// that stand in for the making of the map, and helpers for a main light and for screen-sized
// temporary textures. The order of the shadow steps is read from shadowEvents.
class ShadowedRenderLoopTest : public RenderLoopTest
{
protected:
    void SetUp() override
    {
        RenderLoopTest::SetUp();
        quality = static_cast<QualitySettings*>(
            ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
        quality->Reset();
        // The current level is used as an index below, so its range is checked first, from above
        // and from below.
        ASSERT_GT(quality->GetQualityLevelCount(), quality->GetCurrentIndex());
        ASSERT_GE(quality->GetCurrentIndex(), 0);
        // Shadows are switched on in the current level, and a distance of 50 covers the objects in
        // these tests, which stand at z = 5 to 7.
        quality->EditQualityLevels()[static_cast<std::size_t>(quality->GetCurrentIndex())].shadows = 1;
        quality->SetShadowDistance(50.0f);
        SetManagerInContext(kQualitySettingsSlot, quality);

        g_ShadowEvents = &shadowEvents;
        g_DuringShadowMap = &duringShadowMap;
        // Starts from the hooks that the base SetUp installed and replaces the shadow ones, so the
        // clear and filter events still go to the ordinary log.
        RenderLoopHooks hooks = GetRenderLoopHooks();
        hooks.isInShadowRegion = [](void*, const AABB&) { return true; };
        hooks.screenSpaceShadows = [] { return false; };
        hooks.renderShadowMap = [](Camera&, const CullingOutput&, int light, const Vector3f& min, const Vector3f& max,
                                   bool, Matrix4x4f&) {
            char text[96];
            // Writes the light's index and the x range of the receivers' bounds with two decimals,
            // so the expected strings show how far the bounds were grown.
            std::snprintf(text, sizeof(text), "map %d %.2f %.2f", light, min.x, max.x);
            g_ShadowEvents->push_back(text);
            // Runs after the event is logged and before the map is returned. The render thus gets
            // a map to hand back even when the callback has destroyed its camera or light.
            if (g_DuringShadowMap != nullptr && *g_DuringShadowMap)
                (*g_DuringShadowMap)();
            return kFakeShadowMap;
        };
        hooks.setupShadowConstants = [](Camera&, int light, RenderTexture* map, const Matrix4x4f&, bool) {
            g_ShadowEvents->push_back("constants " + std::to_string(light) + " " + ShadowTextureName(map));
        };
        hooks.releaseShadowMap = [](RenderTexture* map) {
            g_ShadowEvents->push_back("release " + ShadowTextureName(map));
            // A collected texture came from the pool and has to go back to it, or the pool's count
            // of used textures would not return to 0. The fake map is not an object and stays out
            // of the pool.
            if (map != kFakeShadowMap)
                GetTempRenderTexturePool()->ReleaseTemporary(map);
        };
        SetRenderLoopHooks(&hooks);
    }

    void TearDown() override
    {
        // The fixture's own state is let go first, while the runtime still stands. The base
        // TearDown comes last because it stops the runtime.
        output.shadowCulling = nullptr;
        SetManagerInContext(kQualitySettingsSlot, nullptr);
        g_ShadowEvents = nullptr;
        g_DuringShadowMap = nullptr;
        RenderLoopTest::TearDown();
    }

    // A directional light that casts shadows and is every object's main light.
    void AddShadowedSun()
    {
        GameObject* sun = Morvo::CreateGameObject("Sun");
        EngineString error;
        Light* light = static_cast<Light*>(AddComponent(*sun, ClassID::Light, nullptr, &error));
        light->SetType(kLightDirectional);
        ActiveLight active;
        // Unlike a point light, this one is not written into the entries' light lists. The
        // hasMainLight flag makes it apply to the objects. The count is assigned and not raised,
        // so a test may clear the lights and add a new sun for each row.
        active.light = light;
        active.lightInstanceID = light->GetInstanceID();
        active.lightType = kLightDirectional;
        active.castsShadows = true;
        active.cullingMask = 0xFFFFFFFFu;
        active.isVisible = true;
        lights.lights.push_back(active);
        lights.hasMainLight = true;
        lights.numDirLights = 1;
        output.lights = &lights;
        output.shadowCulling = &shadowEvents; // any record: the region test above answers for it
    }

    // A pool of temporary textures for an 800 x 600 camera, whose surfaces the device hands out:
    // where the shadow collector gathers a directional map.
    void UseScreenTextures()
    {
        // Static, because the device gives out their addresses and keeps its answers until they
        // are set again, longer than this call lasts.
        static RenderSurfaceBase colorSurface{TextureID(), 800, 600, 1, 0, true, false};
        static RenderSurfaceBase depthSurface{TextureID(), 800, 600, 1, 0, false, false};
        device.SetAnswer(kRecordingCreateRenderColorSurfaceOrdinal, &colorSurface);
        device.SetAnswer(kRecordingCreateRenderDepthSurfaceOrdinal, &depthSurface);
        CreateTempRenderTexturePool();
        RenderTextureCameraHooks sizeHooks;
        // Temporary textures sized after the camera ask this hook for the size. It agrees with the
        // window rectangle that SetUp gives the registry.
        sizeHooks.currentCameraPixelSize = [](float& width, float& height) {
            width = 800.0f;
            height = 600.0f;
            return true;
        };
        SetRenderTextureCameraHooks(sizeHooks);
    }
    // A test that calls UseScreenTextures calls this at its end, before TearDown stops the
    // runtime. The active texture is unset before the pool goes, so that a destroyed texture is
    // not left active.
    void ReleaseScreenTextures()
    {
        SetRenderTextureCameraHooks(RenderTextureCameraHooks());
        RenderTexture::SetActive(nullptr);
        DestroyTempRenderTexturePool();
    }

    QualitySettings* quality = nullptr;
    std::vector<std::string> shadowEvents;
    std::function<void()> duringShadowMap;
};
} // namespace

TEST_F(ShadowedRenderLoopTest, OpaqueForwardRunsRenderTheMainLightsShadowMapOverItsReceiversOnce)
{
    // Without gathering on screen the base passes sample the map itself, so the "constants" events
    // name "map" and the map is handed back after the last base pass.
    caps.caps.collectsShadowsInScreenSpace = false;
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(kForwardBaseOnly)});
    AddVisible(Vector3f(2, 0, 5), {NewMaterial(kForwardBaseOnly)});
    AddVisible(Vector3f(0, 0, 6), {NewMaterial(kTransparent)});
    AddShadowedSun();

    loop->Render(kRenderPathForward, output);
    // The receivers at x = 0 and x = 2 span -0.5 to 2.5, and growing that by 0.01 gives the two
    // numbers.
    EXPECT_EQ(shadowEvents, (std::vector<std::string>{"map 0 -0.51 2.51", "constants 0 map", "constants 0 map",
                                                      "release map"}))
        << "one map over both receivers grown by 0.01, its constants for each base pass, handed back; the "
           "transparent run renders none";
}

TEST_F(ShadowedRenderLoopTest, ADirectionalMapIsGatheredIntoAScreenTextureThatTheBasePassesSample)
{
    UseScreenTextures();
    const char collecting[] = R"(Shader "T/Collecting" {
        SubShader {
            Pass { Tags { "LightMode" = "ForwardBase" } }
            Pass { Tags { "LightMode" = "ShadowCollector" } Cull Front }
        }
    })";
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(collecting)});
    AddVisible(Vector3f(2, 0, 5), {NewMaterial(kForwardBaseOnly)});
    AddShadowedSun();

    device.TakeCalls();
    loop->Render(kRenderPathForward, output);
    // The map's own constants are set once, for the collector. It is released before the first
    // base pass, as the screen texture has taken its place by then, and that texture is released
    // after the last one.
    EXPECT_EQ(shadowEvents,
              (std::vector<std::string>{"map 0 -0.51 2.51", "constants 0 map", "release map", "constants 0 screen",
                                        "constants 0 screen", "release screen"}))
        << "the collector reads the map and hands it back; the base passes sample the collected texture";
    const std::vector<RecordedGfxCall> calls = device.TakeCalls();
    const auto clear = std::find_if(calls.begin(), calls.end(),
                                    [](const RecordedGfxCall& call) { return std::string(call.name) == "Clear"; });
    ASSERT_NE(clear, calls.end());
    EXPECT_EQ(clear->arguments, "7, [1 1 1 0], 1, 0") << "colour, depth and stencil to (1, 1, 1, 0)";
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const RecordedGfxCall& call) { return std::string(call.name) == "SetWorldMatrixAndType"; }),
              3)
        << "one collector draw (the other object has no collector pass) and two base passes";
    // Covers the textures taken from the pool during the render: a screen texture that was not
    // handed back would be counted here.
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0);

    ReleaseScreenTextures();
}

// Drawing a light's casters may report, and the report's handler may destroy the camera or the
// light: the forward run went on gathering the map on screen with them.
TEST_F(ShadowedRenderLoopTest, AHandlerThatDestroysTheCameraOrTheLightWhileTheMapIsDrawnGathersNothing)
{
    UseScreenTextures();
    const char collecting[] = R"(Shader "T/Collecting" {
        SubShader {
            Pass { Tags { "LightMode" = "ForwardBase" } }
            Pass { Tags { "LightMode" = "ShadowCollector" } }
        }
    })";
    for (const bool destroyCamera : {true, false})
    {
        SCOPED_TRACE(destroyCamera ? "the camera" : "the light");
        output.visibleEntries.clear();
        lights.lights.clear();
        shadowEvents.clear();
        // The fixture's loop and camera are replaced for each row, since the first row destroys
        // the camera. The new loop is kept in the fixture, so TearDown destroys it as usual.
        DestroyRenderLoop(loop);
        camera = MakeCamera();
        loop = CreateRenderLoop(*camera);
        AddVisible(Vector3f(0, 0, 5), {NewMaterial(collecting)});
        AddShadowedSun();
        Camera* doomedCamera = camera;
        Light* doomedLight = lights.lights[0].light;
        duringShadowMap = [&] {
            if (destroyCamera)
                DestroyObjectImmediate(doomedCamera->GetGameObject());
            else
                DestroyObjectImmediate(doomedLight->GetGameObject());
        };
        loop->Render(kRenderPathForward, output);
        // The callback refers to this row's locals, so it is dropped before they go out of scope.
        duringShadowMap = nullptr;
        // The map is handed back even though the render cannot go on with it. No "constants" event
        // follows, so neither the collector nor a base pass was set up, and no screen texture was
        // taken.
        EXPECT_EQ(shadowEvents, (std::vector<std::string>{"map 0 -0.51 0.51", "release map"}));
        EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0);
    }
    ReleaseScreenTextures();
}

// The screen texture a directional map is gathered into may fail to be made, and the failure
// reports: the report's handler may destroy that texture (making another at once, likely in its
// memory). The run handed the texture that was gone back to the pool.
TEST_F(ShadowedRenderLoopTest, AHandlerThatDestroysTheScreenTextureWhoseMakingFailedLeavesThePoolAlone)
{
    UseScreenTextures();
    const char collecting[] = R"(Shader "T/Collecting" {
        SubShader {
            Pass { Tags { "LightMode" = "ForwardBase" } }
            Pass { Tags { "LightMode" = "ShadowCollector" } }
        }
    })";
    AddVisible(Vector3f(0, 0, 5), {NewMaterial(collecting)});
    AddShadowedSun();
    // Surfaces cannot be made: making a render texture fails and reports.
    device.SetAnswer(kRecordingCreateRenderColorSurfaceOrdinal, static_cast<RenderSurfaceBase*>(nullptr));
    device.SetAnswer(kRecordingCreateRenderDepthSurfaceOrdinal, static_cast<RenderSurfaceBase*>(nullptr));
    SceneLogCapture log;
    {
        bool handled = false;
        ScopedReportAction handler([&] {
            // The handler makes a texture itself, and a report from that would bring it back in
            // here. The flag lets the work be done once.
            if (handled)
                return;
            handled = true;
            // Finds the screen texture among the living render textures without knowing its
            // pointer, which the test has no way to get: the loop asked the pool for it.
            dynamic_array<Object*> textures(kMemBaseObject);
            Object::FindAllDerivedObjectPointers(ClassID::RenderTexture, &textures, true);
            for (Object* texture : textures)
                DestroyObjectImmediate(texture);
            static RenderSurfaceBase color{TextureID(), 16, 16, 1, 0, true, false};
            static RenderSurfaceBase depth{TextureID(), 16, 16, 1, 0, false, false};
            // Surfaces can be made again from here, so the other texture is created properly and
            // is a living object that a stale pointer might reach.
            device.SetAnswer(kRecordingCreateRenderColorSurfaceOrdinal, &color);
            device.SetAnswer(kRecordingCreateRenderDepthSurfaceOrdinal, &depth);
            auto* other =
                static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
            other->SetWidth(16);
            other->SetHeight(16);
            other->Create();
        });
        loop->Render(kRenderPathForward, output);
        ASSERT_TRUE(handler.Ran());
    }
    // The pool logs this text when it is given a texture that it did not hand out. A count of 0
    // shows that the stale pointer was not passed to it.
    EXPECT_EQ(log.CountContaining("not gotten as a temp buffer"), 0) << "the other texture was not handed back";
    ReleaseScreenTextures();
}

// The first collector draw reports, and the script's log handler destroys what the second would
// draw with (making another of its class at once): the gathering leaves it out, or ends when the
// camera or the light is gone.
TEST_F(ShadowedRenderLoopTest, AHandlerThatDestroysWhatIsCollectedNextWhileADrawReportsLeavesItOut)
{
    UseScreenTextures();
    const char collecting[] = R"(Shader "T/CollectingTwice" {
        SubShader {
            Pass { Tags { "LightMode" = "ForwardBase" } }
            Pass { Tags { "LightMode" = "ShadowCollector" } }
        }
    })";
    // The draws differ by what is lost. Without its renderer or material just the second receiver
    // drops out: one collector draw and one base pass make 2. Without the camera or the light the
    // gathering ends, and the collector draw already made is the only one.
    const struct
    {
        const char* name;
        std::function<void(Camera&, TestRenderer&, Material&, Light&)> destroy;
        int draws;
    } kRows[] = {
        {"its renderer",
         [](Camera&, TestRenderer& next, Material&, Light&) {
             DestroyObjectImmediate(next.GetGameObject());
             MakeGameObject("stranger", {ClassID::Transform, ClassID::MeshRenderer});
         },
         2},
        {"its material",
         [](Camera&, TestRenderer&, Material& material, Light&) {
             Shader& shader = *material.GetShader();
             DestroyObjectImmediate(&material);
             Material::CreateMaterial(shader, 0);
         },
         2},
        {"the camera",
         [](Camera& camera, TestRenderer&, Material&, Light&) {
             DestroyObjectImmediate(camera.GetGameObject());
             MakeCameraObject();
         },
         1},
        {"the light",
         [](Camera&, TestRenderer&, Material&, Light& light) {
             DestroyObjectImmediate(light.GetGameObject());
             Morvo::CreateGameObject("stranger");
         },
         1},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        output.visibleEntries.clear();
        lights.lights.clear();
        Camera* rowCamera = MakeCamera();
        RenderLoop* rowLoop = CreateRenderLoop(*rowCamera);
        // The collector's order follows its passes' values: the row destroys the receiver not drawn first.
        Material* materials[2] = {NewMaterial(collecting), NewMaterial(collecting)};
        TestRenderer* receivers[2] = {AddVisible(Vector3f(0, 0, 5), {materials[0]}),
                                      AddVisible(Vector3f(0, 0, 7), {materials[1]})};
        AddShadowedSun();
        Light* sun = lights.lights.back().light;
        device.TakeCalls();
        device.reportDraws = true;
        {
            ScopedReportAction handler([&] {
                // The handler runs inside the draw, after the device has stored where the object
                // stands. At 5 the first receiver is being drawn, so index 1 is next; otherwise
                // the second is, and index 0 is next. Comparing exactly is fine, as 5 is copied
                // and not computed.
                const int next = device.drawnZ == 5.0f ? 1 : 0;
                row.destroy(*rowCamera, *receivers[next], *materials[next], *sun);
            });
            rowLoop->Render(kRenderPathForward, output);
            ASSERT_TRUE(handler.Ran());
        }
        device.reportDraws = false;
        EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), row.draws)
            << "one collector draw, then the base pass of what is left";
        // The row's loop is destroyed here because the fixture does not know of it. In the camera
        // row it outlives its camera until this point.
        DestroyRenderLoop(rowLoop);
    }
    ReleaseScreenTextures();
}
