// The deferred lighting loop and replacement-shader drawing on a recording device that keeps the
// stencil states it is given, with shaders and materials made from small texts.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/DeferredLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderLoops/ReplacementRendering.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/GfxDevice/DeviceStates.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Lighting/Tests/SceneRenderSettings.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/Tests/ReportingLoad.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Tools/EngineResources/EngineShaderTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using Morvo::GameObject;

namespace
{
// Has a base and a final prepass pass and nothing for the forward loop. An object with it costs
// two object draws in a deferred run, and none when everything is sent forward, which is what the
// draw counts below are built on.
const char kDeferred[] = R"(Shader "T/Deferred" {
    SubShader {
        Pass { Tags { "LightMode" = "PrepassBase" } }
        Pass { Tags { "LightMode" = "PrepassFinal" } }
    }
})";
// Without prepass passes an object with this shader is left over by the deferred path and drawn
// once by the forward loop, so it adds one to a test's count of object draws.
const char kForwardOnly[] = R"(Shader "T/ForwardOnly" {
    SubShader { Pass { Tags { "LightMode" = "ForwardBase" } } }
})";
// Carries the name the loop looks the lighting shader up by. Its pass has no programs and no tags:
// the tests that use it count light draws and stencil states, not what is bound.
const char kLighting[] = R"(Shader "Hidden/Internal-PrePassLighting" { SubShader { Pass { } } })";

// Keeps every stencil state made and every one set with its reference.
class StencilDevice : public PassTesting::PassDevice
{
public:
    // The handle returned is the number of states made so far, counted from 1, cast to a pointer:
    // the first state is 1 and is found again as stencilDescs[0]. It points at nothing and must
    // not be dereferenced; starting at 1 keeps it apart from null.
    const DeviceStencilState* CreateStencilState(const StencilStateDesc& desc) override
    {
        RecordingGfxDevice::CreateStencilState(desc);
        stencilDescs.push_back(desc);
        return reinterpret_cast<const DeviceStencilState*>(stencilDescs.size());
    }
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override
    {
        RecordingGfxDevice::SetStencilState(state, stencilRef);
        // Turns the handle back into its number. The range check leaves out null and any value
        // larger than the number of states made here, so that such a call is recorded by the base
        // class but adds nothing to the lists.
        const std::size_t index = reinterpret_cast<std::uintptr_t>(state);
        if (index >= 1 && index <= stencilDescs.size())
        {
            stencilSets.emplace_back(stencilDescs[index - 1], stencilRef);
            // The count of cull modes so far is also the index the next one will get. With three
            // modes set before this stencil state the value is 3, and cullModes[3] is then the
            // first mode set after it. The depth count below works in the same way.
            rasterAtStencil.push_back(cullModes.size());
            depthAtStencil.push_back(depthFuncs.size());
        }
    }
    // The references set with states of the write mask.
    std::vector<int> ReferencesWithWriteMask(int writeMask, bool enabled = true) const
    {
        std::vector<int> out;
        // Keeps the order in which the references were set and keeps repeated ones, so a caller
        // that compares the whole list has to know the draw order or sort first.
        for (const auto& set : stencilSets)
            if (set.first.writeMask == writeMask && set.first.stencilEnable == enabled)
                out.push_back(set.second);
        return out;
    }

    // Numbers its handles from 1 as CreateStencilState does, in a list of its own: handle 1 here
    // and handle 1 there name different kinds of state.
    const DeviceRasterState* CreateRasterState(const RasterStateDesc& desc) override
    {
        RecordingGfxDevice::CreateRasterState(desc);
        rasterDescs.push_back(desc);
        return reinterpret_cast<const DeviceRasterState*>(rasterDescs.size());
    }
    void SetRasterState(const DeviceRasterState* state) override
    {
        RecordingGfxDevice::SetRasterState(state);
        const std::size_t index = reinterpret_cast<std::uintptr_t>(state);
        // Only the cull mode is kept, one element for each state set that was made here.
        // rasterAtStencil indexes this list, so a second push for the same call would shift the
        // modes found through it.
        if (index >= 1 && index <= rasterDescs.size())
            cullModes.push_back(rasterDescs[index - 1].cullMode);
    }
    // Same numbering from 1 as for the stencil and raster states, over depthDescs.
    const DeviceDepthState* CreateDepthState(const DepthStateDesc& desc) override
    {
        RecordingGfxDevice::CreateDepthState(desc);
        depthDescs.push_back(desc);
        return reinterpret_cast<const DeviceDepthState*>(depthDescs.size());
    }
    void SetDepthState(const DeviceDepthState* state) override
    {
        RecordingGfxDevice::SetDepthState(state);
        const std::size_t index = reinterpret_cast<std::uintptr_t>(state);
        // Keeps the depth function of each known state set; depthAtStencil holds indices into this
        // list.
        if (index >= 1 && index <= depthDescs.size())
            depthFuncs.push_back(depthDescs[index - 1].depthFunc);
    }
    // The vertex-stage program of every pass applied with one.
    void SetShadersMainThread(ShaderSubProgram* const* programs, const ShaderPropertySheet* props) override
    {
        RecordingGfxDevice::SetShadersMainThread(programs, props);
        // Each step on the way to the program can be null: the array itself, the vertex slot, and
        // the sub-program's program. A pass for which one of them is null leaves no entry, so the
        // list is shorter than the number of passes applied when some have no programs.
        if (programs != nullptr && programs[kShaderVertex] != nullptr && programs[kShaderVertex]->program != nullptr)
            boundVertexPrograms.push_back(programs[kShaderVertex]->program);
    }
    // A draw that reports (a renderer without what it needs, a program that does not compile)
    // reports where the object's world matrix is set, a light's where its shape ends.
    void SetWorldMatrixAndType(const float* matrix, TransformType type) override
    {
        PassTesting::PassDevice::SetWorldMatrixAndType(matrix, type);
        // Element 14 is the z of the translation in a column-major matrix: an object placed at (0,
        // 0, 7) leaves 7 here. It is stored before the report below, because the report's handler
        // reads it to tell which object is being drawn.
        lastDrawnZ = matrix[14];
        // Counts down and reports once. With 3 the first two draws bring it to 1 and the third
        // brings it to 0 and reports; at 0 the first test stops the count, so later draws stay
        // silent until a test sets it again.
        if (reportAtDraw > 0 && --reportAtDraw == 0)
            ErrorString("an object's draw reports");
    }
    void ImmediateEnd() override
    {
        PassTesting::PassDevice::ImmediateEnd();
        // Same countdown as for object draws, kept apart so that a test can choose a light draw
        // without counting the object draws before it.
        if (reportAtLightDraw > 0 && --reportAtLightDraw == 0)
            ErrorString("a light's draw reports");
    }
    // Each surface made is a copy of the answer of its own, kept to the end, so that a destroyed one
    // can be told apart; a destroyed one set as a target again is counted.
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, UInt32 createFlags) override
    {
        return OwnCopy(
            PassTesting::PassDevice::CreateRenderColorSurface(texture, width, height, samples, depth, dim, format, createFlags));
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat, UInt32 createFlags) override
    {
        return OwnCopy(
            PassTesting::PassDevice::CreateRenderDepthSurface(texture, width, height, samples, dim, depthFormat, createFlags));
    }
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override
    {
        // The handle is passed by reference, so it is noted before the base class gets it and
        // could change it. The address alone is what SetRenderTargets looks for later.
        destroyedSurfaces.insert(surface);
        PassTesting::PassDevice::DestroyRenderSurface(surface);
    }
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override
    {
        PassTesting::PassDevice::SetRenderTargets(count, colors, depth, mipLevel, cubeFace);
        // Each destroyed surface counts by itself: a call with a destroyed colour surface and a
        // destroyed depth surface adds 2. The tests ask for a total of 0, so one such target is
        // enough to fail them.
        for (int i = 0; i < count; ++i)
            destroyedTargetsSet += destroyedSurfaces.count(colors[i]) != 0 ? 1 : 0;
        destroyedTargetsSet += destroyedSurfaces.count(depth) != 0 ? 1 : 0;
    }
    // Null stays null, so a creation made to fail by FailSurfaces still fails after going through
    // here. Any other answer is copied into an element of its own, whose address is the handle the
    // caller gets.
    RenderSurfaceHandle OwnCopy(RenderSurfaceHandle answer)
    {
        if (answer == nullptr)
            return nullptr;
        ownSurfaces.push_back(*answer);
        return &ownSurfaces.back();
    }
    // Forgets what was set but keeps the descriptions of the states made. Handles are positions in
    // those lists, and a state made in an earlier render may be set again in a later one; with the
    // lists emptied its handle would name nothing or another state. The index lists must go
    // together with the lists they index.
    void Reset()
    {
        stencilSets.clear();
        rasterAtStencil.clear();
        depthAtStencil.clear();
        cullModes.clear();
        depthFuncs.clear();
    }

    std::vector<StencilStateDesc> stencilDescs;
    std::vector<std::pair<StencilStateDesc, int>> stencilSets;
    // How many raster and depth states had been set when each stencil state was.
    std::vector<std::size_t> rasterAtStencil;
    std::vector<std::size_t> depthAtStencil;
    std::vector<RasterStateDesc> rasterDescs;
    std::vector<int> cullModes;
    std::vector<DepthStateDesc> depthDescs;
    std::vector<int> depthFuncs;
    // Stays filled over Reset and TakeCalls. The pointers serve as keys for finding a program's
    // text and are not followed.
    std::vector<const GpuProgram*> boundVertexPrograms;
    // The draw (counted from 1) that reports; 0 none.
    int reportAtDraw = 0;
    int reportAtLightDraw = 0;
    float lastDrawnZ = 0.0f;
    // A deque, since adding at its end leaves the elements already there in place: handles given
    // out are addresses of these elements. Nothing is removed while the device lives, so an
    // address cannot come back as a new surface and be taken for a destroyed one.
    std::deque<RenderSurfaceBase> ownSurfaces;
    std::set<RenderSurfaceHandle> destroyedSurfaces;
    // Runs over the whole life of the device; neither Reset nor TakeCalls sets it back, so a test
    // with several rounds sets it to 0 itself.
    int destroyedTargetsSet = 0;
};

// Handed to StartSceneRuntime, which needs the classes before objects are produced by class id.
// AddVisible depends on the test renderer being supplied here: it adds a MeshRenderer by its id
// and reads it back as a TestRenderer.
void SupplyDeferredClasses()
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

// The lambdas put into the services and hooks capture nothing, so they reach the running test
// through these four pointers. SetUp points them at the fixture's members and TearDown clears
// them.
std::map<std::string, Shader*>* g_InternalShaders = nullptr;
std::function<void()>* g_OnShadowMap = nullptr;
std::function<void(const char*)>* g_OnFindShader = nullptr;
std::function<RenderTexture*()>* g_MakeShadowMap = nullptr;

// Gives a test a recording device, a camera with a 64 by 48 target, a loop for that camera and a
// culling output filled by hand. A test adds entries and lights, calls Render and reads the
// device's calls. No cull runs, so whatever a cull would find out about a light, such as reaching
// the near plane or casting shadows, is written into lights.lights after AddLight.
class DeferredLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        // Texture combiners get a handle that is not null, made from the device's own address;
        // there is no combiner object behind it.
        device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&device));
        // Render textures get surfaces (never touched: the device only records).
        device.SetAnswer(kRecordingCreateRenderColorSurfaceOrdinal, &colorSurface);
        device.SetAnswer(kRecordingCreateRenderDepthSurfaceOrdinal, &depthSurface);
        ShaderAssetTesting::InstallTestProgramFactory();
        StartSceneRuntime(&SupplyDeferredClasses);
        ShaderAssets::InstallHooks();
        TextureClasses::InstallHooks();
        StartShaderSystem();
        CreateTempRenderTexturePool();
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));

        g_InternalShaders = &internalShaders;
        // A copy of the services in force with one entry replaced; the others keep working as they
        // were.
        CameraRenderServices services = GetCameraRenderServices();
        g_OnFindShader = &onFindShader;
        services.findSupportedShader = [](const char* name) -> Shader* {
            // Stands for a lookup that loads the shader (a load may report).
            if (g_OnFindShader != nullptr && *g_OnFindShader)
                (*g_OnFindShader)(name);
            // Searched only after the callback has run, so a callback may still change the map.
            // find is used because indexing would insert an empty entry for each unknown name; an
            // unknown name gives null, which is how a test leaves a shader out.
            auto found = g_InternalShaders->find(name);
            return found != g_InternalShaders->end() ? found->second : nullptr;
        };
        SetCameraRenderServices(&services);

        g_OnShadowMap = &onShadowMap;
        g_MakeShadowMap = &makeShadowMap;
        // Setting null first means the copy on the next line does not carry over hooks that
        // another test installed.
        SetRenderLoopHooks(nullptr);
        RenderLoopHooks hooks = GetRenderLoopHooks();
        hooks.releaseTempTexture = [](RenderTexture* texture) { GetTempRenderTexturePool()->ReleaseTemporary(texture); };
        // Runs once for each light whose shadow map is asked for. onShadowMap comes first and
        // plays the script that acts while casters are looked for; after that makeShadowMap
        // supplies the map. Without a makeShadowMap the answer is null and the light has no map.
        hooks.renderShadowMap = [](Camera&, const CullingOutput&, int, const Vector3f&, const Vector3f&, bool,
                                   Matrix4x4f&) -> RenderTexture* {
            if (g_OnShadowMap != nullptr && *g_OnShadowMap)
                (*g_OnShadowMap)();
            return g_MakeShadowMap != nullptr && *g_MakeShadowMap ? (*g_MakeShadowMap)() : nullptr;
        };
        SetRenderLoopHooks(&hooks);

        camera = MakeCameraObject();
        target = NewRenderTexture(64, 48);
        camera->SetCurrentTargetTexture(target);
        camera->SetRenderingPath(kRenderPathDeferredLighting);
        // Made for the camera as it is now. Tests that replace the camera have to destroy this
        // loop and make another, since a loop belongs to one camera.
        loop = CreateRenderLoop(*camera);
        // Objects farther than 50 count as beyond the shadows: in the stencil test the one at z
        // 200 gets 224 where the one at z 5 gets 192. The output only points at this record, so
        // both have to live equally long.
        shadowRecord.shadowDistance = 50.0f;
        output.shadowCulling = &shadowRecord;
    }

    // Takes things down while what they rely on is still there: the loop before the hooks and the
    // pool, the materials before the scene runtime, and the device last of the big parts.
    void TearDown() override
    {
        DestroyRenderLoop(loop);
        RenderTexture::SetActive(nullptr);
        SetRenderLoopHooks(nullptr);
        SetCameraRenderServices(nullptr);
        // Cleared only after the services and hooks were taken out above. The shader lookup reads
        // this pointer without testing it, so in the other order a late lookup would follow null.
        g_InternalShaders = nullptr;
        g_OnShadowMap = nullptr;
        g_OnFindShader = nullptr;
        g_MakeShadowMap = nullptr;
        // Takes out the manager that EnableQualityShadows may have put in, so that the next test
        // starts without quality settings.
        SetManagerInContext(kQualitySettingsSlot, nullptr);
        DestroyTempRenderTexturePool();
        CleanupShaderSystem();
        // The pointers are collected first and deleted afterwards, so that deleting does not
        // change a set of objects that is still being walked.
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Material, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        TextureClasses::UninstallHooks();
        ShaderAssets::UninstallHooks();
        StopSceneRuntime();
        SetGpuProgramFactory(nullptr);
        SetGfxDevice(nullptr);
        // The global keywords are not part of the fixture: the keyword of the last light drawn
        // stays on after Render, and without this the next test would begin with it.
        GetGlobalShaderKeywords().Reset();
    }

    // Sets only the size. The surfaces are made later, by Create or when the texture is first
    // needed as a target, and that is why a test can still have the creation fail during a render.
    RenderTexture* NewRenderTexture(int width, int height)
    {
        RenderTexture* texture =
            static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
        texture->SetWidth(width);
        texture->SetHeight(height);
        return texture;
    }
    Shader* NewShader(const char* text)
    {
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetTextChecked(EngineString(text), false);
        return shader;
    }
    // Each call makes a shader and a material of its own. Two objects given NewMaterial(kDeferred)
    // therefore share nothing, and destroying one object's material leaves the other's alone.
    Material* NewMaterial(const char* text) { return Material::CreateMaterial(*NewShader(text), 0); }
    // Until a test calls this the lookup answers null for the lighting shader. Calling it again
    // puts a newly made shader in place of the earlier one.
    void ProvideLightingShader() { internalShaders["Hidden/Internal-PrePassLighting"] = NewShader(kLighting); }

    // Adds an entry as a cull would list it. The position goes into the entry's matrix and world
    // bounds only; the object's Transform stays where it was made. A lightmap index of 255 means
    // no lightmap, while 0 is a real one, which the base pass shows by writing 192 for the first
    // and 128 for the second.
    TestRenderer* AddVisible(const Vector3f& position, Material* material, int lightmapIndex = 255, int layer = 0)
    {
        GameObject* gameObject = MakeGameObject("renderer", {ClassID::Transform, ClassID::MeshRenderer});
        gameObject->SetLayer(layer);
        TestRenderer* renderer = gameObject->QueryComponent<TestRenderer>();
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(PPtr<Material>(material), 0);
        renderer->SetLightmapIndex(lightmapIndex);
        VisibleEntry entry;
        entry.worldMatrix.SetTranslate(position);
        entry.worldAABB = AABB(position, Vector3f(0.5f, 0.5f, 0.5f));
        entry.localAABB = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f));
        entry.renderable = renderer;
        entry.lodFade = 0.999f;
        // Adding may move the entries already in the array. The queues and the replacement items
        // point at entries, so they are built after the last object was added.
        output.visibleEntries.push_back(entry);
        // One offset more than there are entries, so that each entry has a start and an end. All
        // are zero, which gives each object an empty range of lights.
        output.objectLightOffsets.resize(output.visibleEntries.size() + 1, 0);
        return renderer;
    }

    // Adds a real Light component and a table entry that repeats its type and mask and holds its
    // instance ID. The ID is what allows the loop to notice that the light behind the pointer was
    // destroyed. The screen rectangle is half the screen high, above the quarter at which a point
    // light gets the coarser shape.
    Light* AddLight(int type, std::uint32_t cullingMask = 0xFFFFFFFFu)
    {
        GameObject* gameObject = Morvo::CreateGameObject("Light");
        EngineString error;
        Light* light = static_cast<Light*>(AddComponent(*gameObject, ClassID::Light, nullptr, &error));
        light->SetType(type);
        light->SetCullingMask(cullingMask);
        ActiveLight active;
        active.light = light;
        active.lightInstanceID = light->GetInstanceID();
        active.lightType = type;
        active.cullingMask = cullingMask;
        active.isVisible = true;
        active.screenRect = Rectf(0.25f, 0.25f, 0.5f, 0.5f);
        lights.lights.push_back(active);
        output.lights = &lights;
        return light;
    }

    int CountCalls(const char* name) { return device.CountCalls(name); }
    // Render textures cannot be made (Create reports and fails) while set.
    void FailSurfaces(bool fail)
    {
        device.SetAnswer(kRecordingCreateRenderColorSurfaceOrdinal, fail ? nullptr : &colorSurface);
        device.SetAnswer(kRecordingCreateRenderDepthSurfaceOrdinal, fail ? nullptr : &depthSurface);
    }
    // Stands for a script's log handler that, on the next report, destroys the object and makes a
    // render texture that is created (likely in the memory the object had).
    struct DestroyAndReplace
    {
        // The handler captures this object's address in order to store the new texture, so the
        // object has to stay where it was made. The victim is given as a function because it is
        // looked up when the report comes; it may not exist before that.
        DestroyAndReplace(DeferredLoopTest& test, std::function<Object*()> victim)
            : handler([&test, victim, this] {
                  // The order matters. The victim is freed first, so that the new texture can land
                  // in its memory, and surfaces are allowed again before Create, which would fail
                  // and report otherwise.
                  DestroyObjectImmediate(victim());
                  test.FailSurfaces(false);
                  other = test.NewRenderTexture(16, 16);
                  other->Create();
              })
        {
            // Switched on once the handler is in place, so the next render texture that is created
            // fails, reports and sets the handler off.
            test.FailSurfaces(true);
        }
        RenderTexture* other = nullptr;
        ScopedReportAction handler;
    };

    // Sets shadows to 1 on the quality level in use and makes the settings the current manager.
    // The distance is the same 50 as in the fixture's shadow record, so both places agree on what
    // is beyond the shadows.
    void EnableQualityShadows()
    {
        QualitySettings* quality =
            static_cast<QualitySettings*>(ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
        quality->Reset();
        quality->EditQualityLevels()[static_cast<std::size_t>(quality->GetCurrentIndex())].shadows = 1;
        quality->SetShadowDistance(50.0f);
        SetManagerInContext(kQualitySettingsSlot, quality);
    }

    static inline RenderSurfaceBase colorSurface{TextureID(), 1024, 1024, 1, 0, true, false};
    static inline RenderSurfaceBase depthSurface{TextureID(), 1024, 1024, 1, 0, false, false};
    StencilDevice device;
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
    Camera* camera = nullptr;
    RenderTexture* target = nullptr;
    RenderLoop* loop = nullptr;
    CullingOutput output;
    ActiveLights lights;
    ShadowCullData shadowRecord;
    std::map<std::string, Shader*> internalShaders;
    std::function<void()> onShadowMap;
    std::function<void(const char*)> onFindShader;
    std::function<RenderTexture*()> makeShadowMap;
};
} // namespace

TEST(DeferredStencilTest, LayerMapsLightMasksAndObjectValues)
{
    // A layer is excluded where a mask's bit is clear. The first light excludes layer 3, the
    // second 5, 9, 12 and 20. Bits are handed out from 3 downwards in the order the layers are
    // met: layer 3 gets bit 3, 5 gets 2, 9 gets 1 and 12 gets 0, which leaves none for 20.
    const std::uint32_t masks[] = {~(1u << 3), ~((1u << 5) | (1u << 9) | (1u << 12) | (1u << 20)), 0u};
    const LightLayerStencilMap map = BuildLightLayerStencilMap(masks, 3);
    EXPECT_EQ(map.count, 5) << "a mask of 0 is ignored; the fifth excluded layer is counted";
    EXPECT_EQ(map.stencilBits[3], 3);
    EXPECT_EQ(map.stencilBits[5], 2);
    EXPECT_EQ(map.stencilBits[9], 1);
    EXPECT_EQ(map.stencilBits[12], 0);
    EXPECT_EQ(map.stencilBits[20], -1) << "only four layers get a bit";
    EXPECT_EQ(map.stencilBits[0], -1);

    // The light's mask has the bits of the layers it excludes: bit 3 alone is 8 for the first
    // light, and bits 2, 1 and 0 add up to 4 + 2 + 1 = 7 for the second. A light that excludes
    // nothing tests no bit.
    EXPECT_EQ(LightStencilMask(map, masks[0]), 8u);
    EXPECT_EQ(LightStencilMask(map, masks[1]), 7u) << "layer 20 has no bit to test";
    EXPECT_EQ(LightStencilMask(map, 0xFFFFFFFFu), 0u);

    // The value starts at 128. An object that is not baked adds 64, one beyond the shadow distance
    // adds 32, and a layer bit adds its power of two. So 128 + 64 + 32 = 224, and a baked object
    // with layer bit 2 has 128 + 4 = 132. A layer bit of -1 adds nothing.
    struct Case
    {
        bool baked;
        bool beyond;
        int layerBit;
        std::uint32_t value;
    } cases[] = {{true, false, -1, 128}, {false, false, -1, 192}, {false, true, -1, 224}, {true, false, 2, 132}};
    for (const Case& c : cases)
        EXPECT_EQ(PrePassStencilValue(c.baked, c.beyond, c.layerBit), c.value);
}

TEST(DeferredStencilTest, LightShapesAndStencilPasses)
{
    ActiveLight light;
    light.lightType = kLightPoint;
    // A height of exactly 0.25 still counts as small; the next step raises it to 0.26 to cross the
    // limit. The light's type and the two plane flags then change one after the other on the same
    // object, so each expectation builds on the steps before it.
    light.screenRect = Rectf(0, 0, 0.5f, 0.25f);
    EXPECT_EQ(ChooseLightShape(light), kLightShapeIcosahedron) << "a quarter of the screen height or less";
    light.screenRect.height = 0.26f;
    EXPECT_EQ(ChooseLightShape(light), kLightShapeIcosphere);
    light.intersectsNear = true;
    EXPECT_EQ(ChooseLightShape(light), kLightShapeIcosphere) << "near only: still the volume";
    light.intersectsFar = true;
    EXPECT_EQ(ChooseLightShape(light), kLightShapeQuad) << "both planes: a screen quad";
    light.lightType = kLightSpot;
    light.intersectsNear = light.intersectsFar = false;
    EXPECT_EQ(ChooseLightShape(light), kLightShapePyramid);
    light.lightType = kLightDirectional;
    EXPECT_EQ(ChooseLightShape(light), kLightShapeQuad);

    // Starts at -1, a value no pass base has, so that an element the function did not write could
    // not pass for a base of 0.
    int bases[2] = {-1, -1};
    EXPECT_EQ(LightStencilPassBases(0, true, bases), 1);
    EXPECT_EQ(bases[0], 0);
    EXPECT_EQ(LightStencilPassBases(1, false, bases), 1);
    EXPECT_EQ(bases[0], 64);
    EXPECT_EQ(LightStencilPassBases(1, true, bases), 2) << "auto lights with dual lightmaps draw twice";
    // Each base is added to the 128 that marks deferred objects. 64 gives 192, the value of
    // objects without a lightmap, and 0 gives 128, that of lightmapped ones: two draws, one for
    // each kind of object.
    EXPECT_EQ(bases[0] + 128, 192);
    EXPECT_EQ(bases[1] + 128, 128);
    EXPECT_EQ(LightStencilPassBases(2, false, bases), 2);
}

TEST(DeferredOrderTest, PrePassEntriesSortByLightmapThenStaticBatchThenNearest)
{
    RenderQueue queue(kMemTempAlloc);
    // The distance is negative and grows towards zero as the object comes nearer, so -1 is in
    // front of -9.
    auto entry = [](int queueIndex, int lightmap, int batch, float distance) {
        RenderQueueEntry e;
        e.queue = static_cast<std::int16_t>(queueIndex);
        e.lightmapIndex = static_cast<std::uint16_t>(lightmap);
        e.staticBatchIndex = batch;
        e.sortDistance = distance;
        return e;
    };
    // The values are chosen so that a later key disagrees with the one that decides. e wins by its
    // queue of 1000 though its lightmap index and distance are worse than c's; c wins over a by
    // lightmap 3 against 255 though -50 is farther than -9; d wins over c by static batch 7 though
    // it is farther too.
    const RenderQueueEntry a = entry(2000, 255, 0, -9), b = entry(2000, 255, 0, -1), c = entry(2000, 3, 0, -50),
                           d = entry(2000, 3, 7, -60), e = entry(1000, 255, 0, -70);
    EXPECT_TRUE(ComparePrePassEntries(e, c)) << "queue first";
    EXPECT_TRUE(ComparePrePassEntries(c, a)) << "then lightmap ascending";
    EXPECT_TRUE(ComparePrePassEntries(d, c)) << "then static batches descending";
    EXPECT_TRUE(ComparePrePassEntries(b, a)) << "then nearest first";
    // An entry must not come before itself. The standard sorts require this of a comparison, and
    // one that answers true for equal entries makes them undefined.
    EXPECT_FALSE(ComparePrePassEntries(a, a));
}

TEST_F(DeferredLoopTest, BasePassWritesStencilValuesAndForwardOnlyObjectsAreDrawnForward)
{
    Material* deferred = NewMaterial(kDeferred);
    AddVisible(Vector3f(0, 0, 5), deferred, 0);            // lightmapped: 128
    AddVisible(Vector3f(0, 1, 5), deferred);               // 192
    AddVisible(Vector3f(0, 2, 5), deferred, 255, 3);       // excluded by a light: 192 | 8
    AddVisible(Vector3f(0, 0, 200), deferred);             // beyond the shadow distance: 224
    AddVisible(Vector3f(1, 0, 5), NewMaterial(kForwardOnly));
    // Layer 3 is the one layer this light leaves out, so it gets the highest bit, 8, and the
    // object on that layer writes 192 + 8 = 200.
    AddLight(kLightPoint, ~(1u << 3));

    // Empties the record, so the counts below hold only what Render does and nothing from setting
    // up the scene.
    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    std::vector<int> references = device.ReferencesWithWriteMask(kPrePassStencilBaseWriteMask);
    // The base pass draws by lightmap, batch and distance rather than in the order the objects
    // were added, so the references are sorted before they are compared.
    std::sort(references.begin(), references.end());
    EXPECT_EQ(references, (std::vector<int>{128, 192, 200, 224}));
    // Base and final pass per deferred object, and the forward object once.
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 9);
    EXPECT_EQ(loop->GetKeptTextureCount(), 2) << "the normals and the light buffer";
}

TEST_F(DeferredLoopTest, CamerasWithoutATargetOrARoomyEnoughTargetStayUsable)
{
    Material* deferred = NewMaterial(kDeferred);
    AddVisible(Vector3f(0, 0, 5), deferred);
    AddVisible(Vector3f(1, 0, 5), NewMaterial(kForwardOnly));

    // No target texture: everything goes to the forward loop, which has nothing for the
    // deferred-only shader.
    camera->SetCurrentTargetTexture(nullptr);
    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    EXPECT_TRUE(device.ReferencesWithWriteMask(kPrePassStencilBaseWriteMask).empty());
    // The one draw is the forward-only object. The deferred one has no pass the forward loop could
    // use.
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 1);

    // A target smaller than the camera's rect: the textures that share its depth are no larger.
    RenderTexture* small = NewRenderTexture(8, 4);
    camera->SetCurrentTargetTexture(small);
    loop->Render(kRenderPathDeferredLighting, output);
    dynamic_array<Object*> textures(kMemBaseObject);
    // The search goes through all live render textures, because the loop does not tell which ones
    // it took.
    Object::FindAllDerivedObjectPointers(ClassID::RenderTexture, &textures, true);
    int taken = 0;
    for (Object* object : textures)
    {
        RenderTexture* texture = static_cast<RenderTexture*>(object);
        // Skips the two camera targets and anything 16 wide, which is the size of the neutral
        // light buffer used when there are no lights. What is left are the textures that share the
        // target's depth and so have to fit into 8 by 4.
        if (texture == small || texture == target || texture->GetWidth() == 16)
            continue;
        ++taken;
        EXPECT_LE(texture->GetWidth(), 8);
        EXPECT_LE(texture->GetHeight(), 4);
    }
    // Without this the loop above would pass even if it had looked at no texture at all.
    EXPECT_GE(taken, 1);
}

TEST_F(DeferredLoopTest, WithoutLightsTheFinalPassReadsASixteenTexelNeutralBuffer)
{
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    for (bool hdr : {false, true})
    {
        SCOPED_TRACE(hdr);
        camera->SetHDR(hdr);
        loop->Render(kRenderPathDeferredLighting, output);
        // Found by its width of 16, which no other texture in this scene has: the target is 64
        // wide.
        RenderTexture* buffer = nullptr;
        dynamic_array<Object*> textures(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::RenderTexture, &textures, true);
        for (Object* object : textures)
            if (static_cast<RenderTexture*>(object)->GetWidth() == 16)
                buffer = static_cast<RenderTexture*>(object);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->GetHeight(), 16);
        bool clearedNeutral = false;
        // Taking the calls also empties the record, so the second round cannot be satisfied by a
        // clear from the first. The neutral colour is all zeros for a high-dynamic-range camera
        // and all ones otherwise.
        for (const RecordedGfxCall& call : device.TakeCalls())
            if (std::string(call.name) == "Clear" &&
                call.arguments.find(hdr ? "0 0 0 0" : "1 1 1 1") != std::string::npos)
                clearedNeutral = true;
        EXPECT_TRUE(clearedNeutral);
        // Gives this round's textures back before the next round takes its own with the other HDR
        // setting.
        loop->ReleaseTempTextures();
    }
}

TEST_F(DeferredLoopTest, HundredsOfLightsShareOneLightBuffer)
{
    ProvideLightingShader();
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    const int kLights = 300;
    for (int i = 0; i < kLights; ++i)
    {
        AddLight(kLightPoint);
        // Every other light reaches both planes and is drawn as one quad; the others are volumes
        // whose mesh is missing here, so they fall back to their screen rectangle after the
        // stencil-marking draw.
        lights.lights.back().intersectsNear = lights.lights.back().intersectsFar = (i % 2) == 0;
    }
    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    // 150 lights drawn once as quads and 150 drawn twice, first to mark the volume and then to
    // light it, give 150 + 300 = 450.
    EXPECT_EQ(CountCalls("ImmediateBegin"), kLights / 2 + 2 * (kLights / 2));
    EXPECT_EQ(loop->GetKeptTextureCount(), 2) << "one light buffer for all of them";
    // States with the volume's write mask are set only for the marking draws, so the list stands
    // for the lights that are drawn as volumes.
    const std::vector<int> marks = device.ReferencesWithWriteMask(kPrePassStencilVolume);
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.front(), 192) << "volume marking: reference 192 with no layer bits";
}

TEST_F(DeferredLoopTest, ScriptsThatDestroyLightsRenderersOrTheCameraWhileCastersAreFound)
{
    ProvideLightingShader();
    EnableQualityShadows();
    Material* deferred = NewMaterial(kDeferred);
    AddVisible(Vector3f(0, 0, 5), deferred);
    TestRenderer* doomed = AddVisible(Vector3f(0, 1, 5), deferred);
    AddVisible(Vector3f(2, 0, 5), NewMaterial(kForwardOnly));
    Light* first = AddLight(kLightSpot);
    Light* second = AddLight(kLightSpot);
    // Both lights ask for a shadow map, which makes the hook run in the middle of the render,
    // after the base pass.
    for (ActiveLight& active : lights.lights)
        active.castsShadows = true;
    // IDs instead of pointers: the hook may run again after it has destroyed these objects, and
    // looking an ID up then finds nothing, where a kept pointer would be followed into freed
    // memory.
    const std::int32_t doomedID = doomed->GetGameObject()->GetInstanceID();
    const std::int32_t secondID = second->GetGameObject()->GetInstanceID();
    (void)first;
    onShadowMap = [&] {
        if (Object* object = FindObjectByInstanceID(doomedID))
            DestroyObjectImmediate(object);
        if (Object* object = FindObjectByInstanceID(secondID))
            DestroyObjectImmediate(object);
    };
    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    EXPECT_FALSE(loop->IsActiveLightAlive(1));
    // The first light's map search destroyed the second light and a renderer: the first light
    // still drew (its volume mark and its pass, as screen quads here), the second none; the
    // destroyed renderer got its base pass only, the others their base and final or forward pass.
    EXPECT_EQ(CountCalls("ImmediateBegin"), 2);
    // Two base passes before the hook ran, one final pass for the deferred object that is left,
    // and one forward draw.
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 2 + 1 + 1);
    // The next cull would not list the destroyed renderer.
    output.visibleEntries.erase(output.visibleEntries.begin() + 1);

    // A script that destroys the camera ends the render.
    onShadowMap = [&] { DestroyObjectImmediate(camera->GetGameObject()); };
    // Drops the entry of the destroyed light, so the second run has only the first light and its
    // map search is the one that destroys the camera.
    lights.lights.resize(1);
    lights.lights[0].light = first;
    lights.lights[0].lightInstanceID = first->GetInstanceID();
    // The new loop starts without textures or notes about dead lights from the run before.
    DestroyRenderLoop(loop);
    loop = CreateRenderLoop(*camera);
    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 1) << "only the base pass drew";
}

// Finding a light's shadow casters tells scripts what became visible, and a script may release the
// camera's target there (its surfaces go, the texture stays): the light's draw then set the
// target's destroyed depth surface as a target again.
TEST_F(DeferredLoopTest, AScriptThatReleasesTheTargetWhileALightsCastersAreFoundLeavesItsOldSurfacesUnset)
{
    ProvideLightingShader();
    EnableQualityShadows();
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    AddLight(kLightSpot);
    lights.lights.back().castsShadows = true;
    // The light gets a real map here, so the run goes through the whole shadowed draw after the
    // target was released.
    makeShadowMap = [] { return GetTempRenderTexturePool()->GetTemporary(32, 32, 2, kRTFormatDepth, 0, 0, 1); };
    int released = 0;
    onShadowMap = [&] {
        ++released;
        target->Release();
    };
    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    // One shadowed light means one search for casters. The check shows that the release really
    // took place during the render, without which the count of destroyed targets would prove
    // nothing.
    ASSERT_EQ(released, 1);
    EXPECT_EQ(device.destroyedTargetsSet, 0);
    EXPECT_GE(CountCalls("ImmediateBegin"), 1) << "the light drew";
}

// Finding the shader the forward objects' depth is drawn with may load it, and the load may report:
// the report's handler may release or destroy the target whose depth surface the drawing had
// taken before, and that surface was set as a target afterwards.
TEST_F(DeferredLoopTest, AHandlerThatReleasesOrDestroysTheTargetWhileTheDepthShaderLoadsLeavesItsOldSurfacesUnset)
{
    // Present from the start, so the lookup succeeds and the run goes on to use the target's depth
    // after the report.
    internalShaders["Hidden/Camera-DepthTexture"] =
        NewShader(R"(Shader "Hidden/Camera-DepthTexture" { SubShader { Tags { "RenderType" = "Opaque" } Pass { } } })");
    for (const bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "destroyed" : "released");
        output.visibleEntries.clear();
        DestroyRenderLoop(loop);
        // Each round needs a target of its own, as the last one was released or destroyed. The
        // loop is destroyed before the new target is set and made again after it.
        target = NewRenderTexture(64, 48);
        camera->SetCurrentTargetTexture(target);
        // Mode 1 asks for the depth texture, and that request is what makes the run look up the
        // depth shader for the forward objects.
        camera->SetDepthTextureMode(1);
        loop = CreateRenderLoop(*camera);
        AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
        AddVisible(Vector3f(2, 0, 5), NewMaterial(kForwardOnly));
        int looked = 0;
        onFindShader = [&](const char* name) {
            // The count is raised only when the name matches, because the second half of the test
            // is not reached otherwise. The first lookup of the depth shader reports; lookups of
            // other shaders and any later ones return quietly.
            if (std::string(name) != "Hidden/Camera-DepthTexture" || looked++ != 0)
                return;
            ErrorString("the depth shader's load reports");
        };
        // The device lives through both rounds, so the count starts again for each.
        device.destroyedTargetsSet = 0;
        {
            ScopedReportAction handler([&] {
                if (destroy)
                    DestroyObjectImmediate(target);
                else
                    target->Release();
            });
            loop->Render(kRenderPathDeferredLighting, output);
            ASSERT_TRUE(handler.Ran());
        }
        // The callback holds a reference to the counter declared in this round, so it must not
        // outlive it.
        onFindShader = nullptr;
        EXPECT_EQ(device.destroyedTargetsSet, 0);
        loop->ReleaseTempTextures();
    }
}

// Every report runs the script's log handler. One run during a base, final or light draw
// destroyed what the run drew next (each row makes another object of its class at once, likely in
// the freed memory): the run went on with it. Destroyed objects are left out, and a destroyed
// camera or target ends the run.
TEST_F(DeferredLoopTest, AHandlerThatDestroysWhatIsDrawnNextWhileADrawReportsLeavesItOut)
{
    // The objects of one row, gathered so that the destroying functions in the table can pick
    // their victim when the report comes.
    struct Scene
    {
        TestRenderer* renderers[2];
        Light* lights[2];
        Camera* camera;
        RenderTexture* target;
        // The renderer not drawn when the report came (the first stands at z 5, the second at 7).
        TestRenderer* Next(float drawnZ) const { return drawnZ == 5.0f ? renderers[1] : renderers[0]; }
    };
    // The victim is chosen by the depth of the object being drawn and not by a fixed index, so the
    // row holds whichever of the two is drawn first. The new object made right after can take over
    // the freed memory, and a stale pointer would then look valid.
    const auto destroyRenderer = [](const Scene& scene, float z) {
        DestroyObjectImmediate(scene.Next(z)->GetGameObject());
        MakeGameObject("stranger", {ClassID::Transform, ClassID::MeshRenderer});
    };
    // Works on one object only because AddVisible was given a separate material for each renderer.
    const auto destroyMaterial = [this](const Scene& scene, float z) {
        DestroyObjectImmediate(scene.Next(z)->GetMaterial(0).Dereference());
        NewMaterial(kDeferred);
    };
    const auto destroyCamera = [](const Scene& scene, float) {
        DestroyObjectImmediate(scene.camera->GetGameObject());
        MakeCameraObject();
    };
    // The new texture is created at once, so it has surfaces and could be drawn into by a run that
    // kept the old pointer.
    const auto destroyTarget = [this](const Scene& scene, float) {
        DestroyObjectImmediate(scene.target);
        NewRenderTexture(64, 48)->Create();
    };
    // Takes the second light, so the row reports during the first light's draw.
    const auto destroyOtherLight = [](const Scene& scene, float) {
        DestroyObjectImmediate(scene.lights[1]->GetGameObject());
        Morvo::CreateGameObject("stranger");
    };
    const auto destroyLightingMaterial = [this](const Scene&, float) {
        DestroyObjectImmediate(GetPrePassLightingMaterial());
        NewMaterial(kDeferred);
    };
    const struct
    {
        const char* name;
        // The object draw (base passes 1-2, final passes 3-4) or the light draw that reports.
        int reportAtDraw;
        int reportAtLightDraw;
        std::function<void(const Scene&, float)> destroy;
        // Undisturbed, the scene makes 4 object draws, two base and two final, and 2 light draws
        // between them. A renderer destroyed at draw 1 loses its base and its final pass: 2 and 2.
        // Destroyed at draw 3 it loses only the final one: 3 and 2. A camera destroyed at draw 1
        // ends the run there: 1 and 0.
        int objectDraws;
        int lightDraws;
    } kRows[] = {
        {"the next renderer, base pass", 1, 0, destroyRenderer, 2, 2},
        {"the next material, base pass", 1, 0, destroyMaterial, 2, 2},
        {"the next renderer, final pass", 3, 0, destroyRenderer, 3, 2},
        {"the next material, final pass", 3, 0, destroyMaterial, 3, 2},
        {"the camera, base pass", 1, 0, destroyCamera, 1, 0},
        {"the target, base pass", 1, 0, destroyTarget, 1, 0},
        {"the camera, final pass", 3, 0, destroyCamera, 3, 2},
        {"the other light, light pass", 0, 1, destroyOtherLight, 4, 1},
        {"the camera, light pass", 0, 1, destroyCamera, 2, 1},
        {"the target, light pass", 0, 1, destroyTarget, 2, 1},
        {"the lighting material, light pass", 0, 1, destroyLightingMaterial, 4, 1},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        output.visibleEntries.clear();
        lights.lights.clear();
        // Camera, target and loop are all made anew, since the row before may have destroyed any
        // of them. The old loop goes first, before the pointer to its camera is overwritten.
        DestroyRenderLoop(loop);
        camera = MakeCameraObject();
        target = NewRenderTexture(64, 48);
        camera->SetCurrentTargetTexture(target);
        camera->SetRenderingPath(kRenderPathDeferredLighting);
        loop = CreateRenderLoop(*camera);
        ProvideLightingShader();
        // The depths 5 and 7 are what Next compares with, so they must stay in step with it. Each
        // renderer gets a new material, and the two lights are added in the order in which the
        // rows name them.
        Scene scene{{AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred)),
                     AddVisible(Vector3f(0, 0, 7), NewMaterial(kDeferred))},
                    {AddLight(kLightPoint), AddLight(kLightPoint)},
                    camera,
                    target};
        // Both lights reach both planes: each is one screen quad.
        for (ActiveLight& active : lights.lights)
            active.intersectsNear = active.intersectsFar = true;
        // The record is emptied and the countdowns are set after the scene is built, so that draw
        // 1 is the first draw of the render.
        device.TakeCalls();
        device.reportAtDraw = row.reportAtDraw;
        device.reportAtLightDraw = row.reportAtLightDraw;
        {
            // The depth is read when the report arrives, not when the handler is made. During a
            // light draw it still holds the last object's depth, which the functions of those rows
            // ignore.
            ScopedReportAction handler([&] { row.destroy(scene, device.lastDrawnZ); });
            loop->Render(kRenderPathDeferredLighting, output);
            ASSERT_TRUE(handler.Ran());
        }
        EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), row.objectDraws);
        EXPECT_EQ(CountCalls("ImmediateBegin"), row.lightDraws);
    }
}

// A script unloaded the light's texture after the cull (the light's own cookie, or the scene's spot
// cookie a spot light without one draws with): loading it again during the light's draw may report,
// and the report runs the script's log handler, which may destroy the light (each row makes another
// light in its memory). The draw loads nothing: the light draws as without that texture.
TEST_F(DeferredLoopTest, ALightTextureUnloadedAfterTheCullIsNotLoadedByTheLightsDraw)
{
    // A fixed ID, so that the texture can be deleted and later be produced again under the ID that
    // the light still refers to.
    static constexpr std::int32_t kCookieID = 900003;
    RenderSettings* settings = MakeSceneRenderSettings();
    const struct
    {
        const char* name;
        int type;
        int cookieClass;
        bool sceneSpotCookie;
        int keyword;
    } kRows[] = {
        {"directional cookie", kLightDirectional, ClassID::Texture2D, false, kLightKeywordDirectional},
        {"point cookie", kLightPoint, ClassID::Cubemap, false, kLightKeywordPoint},
        {"spot cookie", kLightSpot, ClassID::Texture2D, false, kLightKeywordSpot},
        {"the scene's spot cookie", kLightSpot, ClassID::Texture2D, true, kLightKeywordSpot},
    };
    ProvideLightingShader();
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        lights.lights.clear();
        Light* light = AddLight(row.type);
        // A light that reaches both planes is drawn as a single quad, so the check below can ask
        // for exactly one draw.
        lights.lights.back().intersectsNear = lights.lights.back().intersectsFar = true;
        Object* cookie = ProduceObject(row.cookieClass, kCookieID, kMemBaseObject, kCreateObjectDefault);
        if (row.sceneSpotCookie)
        {
            settings->SetSpotCookie(PPtr<Texture2D>(kCookieID));
            // The type is set again once the scene's cookie is in place; the assertion that
            // follows makes sure that the light now names that texture, so the row does test what
            // it says.
            light->SetType(row.type);
        }
        else
            light->SetCookie(static_cast<Texture*>(cookie));
        ASSERT_EQ(light->GetLightTextureInstanceID(), kCookieID);
        // Deletes the object but not the reference: the light still carries the ID, and any
        // attempt to resolve it would start the load set up below.
        DeleteObject(cookie);
        Light* stranger = nullptr;
        device.TakeCalls();
        std::optional<ReportingLoad> load;
        // Answers a load of the ID with a report followed by a new texture of the same class. It
        // is held in an optional so that it can be ended before the checks, which ask for the
        // light's texture again.
        load.emplace(kCookieID, "the light texture's load reports", [&row](std::int32_t id) {
            return ProduceObject(row.cookieClass, id, kMemBaseObject, kCreateObjectDefault);
        });
        {
            // Runs only if the draw loads the texture. It then destroys the light and makes a
            // directional one, which can take its memory; the pointer left behind also tells the
            // code after the render which of the two happened.
            ScopedReportAction handler([&] {
                DestroyObjectImmediate(light->GetGameObject());
                stranger = static_cast<Light*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault));
                stranger->Reset();
                stranger->SetType(kLightDirectional);
            });
            loop->Render(kRenderPathDeferredLighting, output);
            EXPECT_FALSE(handler.Ran());
        }
        load.reset();
        settings->SetSpotCookie(PPtr<Texture2D>());
        // The light may be used only on this branch. If the handler ran, the light is gone and the
        // new one is what has to be deleted.
        if (stranger == nullptr)
        {
            EXPECT_EQ(CountCalls("ImmediateBegin"), 1) << "the light drew";
            EXPECT_NE(light->GetLightTextureInstanceID(), kCookieID);
            EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(row.keyword));
            DestroyObjectImmediate(light->GetGameObject());
        }
        else
            DeleteObject(stranger);
        // If something did load the texture it is removed here, because the next row produces an
        // object under the same ID.
        if (Object* loaded = FindObjectByInstanceID(kCookieID))
            DeleteObject(loaded);
        loop->ReleaseTempTextures();
    }
    SetManagerInContext(kRenderSettingsSlot, nullptr);
}

// Making a render texture may report (a Create that fails), and the script's log handler may
// destroy it then and make another render texture in its memory: the deferred path leaves that
// one alone.
TEST_F(DeferredLoopTest, AHandlerThatDestroysTheTargetWhileItIsMadeSendsEverythingForward)
{
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    // Calls the steps of a render one by one, so that the prepass alone runs under the handler and
    // its list of leftovers can be read.
    loop->Prepare(false);
    loop->BuildQueues(output);
    RenderQueue leftovers(kMemDynamicArray);
    RenderTexture* collected = nullptr;
    {
        // The target has its size but no surfaces yet, so the prepass has it created. That
        // creation fails, reports, and the handler destroys the target in the middle of it.
        DestroyAndReplace handler(*this, [this] { return target; });
        RenderPrePass(*loop, loop->GetOpaqueQueue(), leftovers, collected);
        ASSERT_TRUE(handler.handler.Ran());
    }
    EXPECT_EQ(leftovers.size(), 1u) << "drawn forward";
    // No base pass was drawn: an object must not be drawn by both paths.
    EXPECT_TRUE(device.ReferencesWithWriteMask(kPrePassStencilBaseWriteMask).empty());
}

TEST_F(DeferredLoopTest, AHandlerThatDestroysATemporaryWhileItIsMadeLeavesThePoolAlone)
{
    SceneLogCapture log;
    {
        // Picks the first render texture that is not the camera's target. That is the temporary
        // being made, which does not exist before the call below and so cannot be named in
        // advance.
        DestroyAndReplace handler(*this, [this]() -> Object* {
            dynamic_array<Object*> textures(kMemBaseObject);
            Object::FindAllDerivedObjectPointers(ClassID::RenderTexture, &textures, true);
            for (Object* texture : textures)
                if (texture != target)
                    return texture;
            return nullptr;
        });
        EXPECT_EQ(TakeDeferredTemporary(32, 32, 0, kRTFormatARGB32, 0), nullptr);
        ASSERT_TRUE(handler.handler.Ran());
        ASSERT_NE(handler.other, nullptr);
        // Still created means that nothing released or reused the new texture by way of the old
        // pointer.
        EXPECT_TRUE(handler.other->IsCreated());
    }
    EXPECT_EQ(log.CountContaining("not gotten as a temp buffer"), 0) << "the other texture was given to the pool";
}

TEST_F(DeferredLoopTest, DevicesThatResolveDepthHandTheResolvedTextureToTheDepthTextures)
{
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    RenderQueue leftovers(kMemDynamicArray);
    RenderTexture* collected = nullptr;
    loop->Prepare(false);
    loop->BuildQueues(output);

    RenderPrePass(*loop, loop->GetOpaqueQueue(), leftovers, collected);
    EXPECT_FALSE(loop->GetDeferredDepth().depthSeparate) << "the null device reads the normals' depth";
    loop->ReleaseTempTextures();

    // The kind of device decides whether the depth is read from the normals' texture or resolved
    // into one of its own, so the same scene is run again with only the kind changed.
    device.SetRendererForTests(kGfxRendererOpenGL);
    loop->Prepare(false);
    loop->BuildQueues(output);
    device.TakeCalls();
    RenderPrePass(*loop, loop->GetOpaqueQueue(), leftovers, collected);
    EXPECT_EQ(CountCalls("ResolveDepthIntoTexture"), 1);
    const RenderLoop::DeferredDepth depth = loop->GetDeferredDepth();
    EXPECT_TRUE(depth.depthSeparate);
    // The loop keeps IDs, which have to be looked up. If the ID names nothing, or names something
    // other than a render texture, the result is null and the assertion stops the test.
    RenderTexture* source = dynamic_cast<RenderTexture*>(FindObjectByInstanceID(depth.depthSourceID));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetColorFormat(), kRTFormatDepth);
    EXPECT_EQ(depth.depthNormalsID, 0) << "the camera asked for no depth-normals";
}

TEST_F(DeferredLoopTest, ReplacementItemsFollowTheTagAndDrawLowerSubShadersFirst)
{
    const char tagged[] = R"(Shader "T/Opaque" { SubShader { Tags { "RenderType" = "Opaque" } Pass { } } })";
    const char glass[] = R"(Shader "T/Glass" { SubShader { Tags { "RenderType" = "Glass" } Pass { } } })";
    const char replacementText[] = R"(Shader "T/Replace" {
        SubShader { Tags { "RenderType" = "Other" } Pass { } }
        SubShader { Tags { "RenderType" = "Opaque" } Pass { } Pass { } }
    })";
    Shader* replacement = NewShader(replacementText);
    Material* opaque = NewMaterial(tagged);
    AddVisible(Vector3f(0, 0, 5), opaque);
    AddVisible(Vector3f(0, 0, 6), NewMaterial(glass));
    const int tag = GetShaderTagID("RenderType");

    ReplacementRenderItems items(kMemTempAlloc);
    // The material's shader says Opaque, and the second sub-shader of the replacement carries that
    // value, so the item gets index 1.
    AddReplacementItem(tag, opaque, items, *replacement, false, output.visibleEntries[0], -1.0f, 0, 0);
    AddReplacementItem(tag, output.visibleEntries[1].renderable != nullptr ? NewMaterial(glass) : nullptr, items,
                       *replacement, false, output.visibleEntries[1], -1.0f, 0, 0);
    ASSERT_EQ(items.size(), 1u) << "no sub-shader for the glass";
    EXPECT_EQ(items[0].subShaderIndex, 1);
    EXPECT_EQ(items[0].material, opaque);

    // An empty tag takes the first sub-shader for every material, a missing material included.
    AddReplacementItem(0, nullptr, items, *replacement, true, output.visibleEntries[1], 10.0f, 0, 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].subShaderIndex, 0);
    EXPECT_EQ(items[1].material, GetDefaultDiffuseMaterial());

    Matrix4x4f view;
    view.SetIdentity();
    device.TakeCalls();
    // Sorts the array it is given, so item 0 is now the one added second. Passing the current
    // count of unregistered objects says that nothing was destroyed since the items were made.
    DrawReplacementItems(view, items, GetUnregisteredObjectCount());
    EXPECT_EQ(items[0].subShaderIndex, 0) << "the lower sub-shader first though it is farther";
    // One pass of sub-shader 0 and the two passes of sub-shader 1.
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 3) << "every pass of each chosen sub-shader";

    // The visible entries' form: the glass is skipped, the opaque material drawn twice.
    device.TakeCalls();
    RenderVisibleWithReplacementTag(output.visibleEntries.data(), output.visibleEntries.size(), *replacement,
                                    "RenderType");
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 2);
}

// A replacement draw that reports runs the script's log handler; one that destroyed what was drawn
// next (each row makes another object of its class at once) had the drawing read it.
TEST_F(DeferredLoopTest, AHandlerThatDestroysWhatIsDrawnNextWithAReplacementShaderLeavesItOut)
{
    // A single pass and no tags: with the empty tag name each material takes this sub-shader, and
    // each item is one draw.
    const char replacementText[] = R"(Shader "T/Replace" { SubShader { Pass { } } })";
    struct Scene
    {
        TestRenderer* renderers[2];
        Shader* replacement;
        Camera* camera;
        // The renderer not drawn when the report came (the first stands at z 5, the second at 7).
        TestRenderer* Next(float drawnZ) const { return drawnZ == 5.0f ? renderers[1] : renderers[0]; }
    };
    const std::function<void(const Scene&, float)> kVictims[] = {
        [](const Scene& scene, float z) {
            DestroyObjectImmediate(scene.Next(z)->GetGameObject());
            MakeGameObject("stranger", {ClassID::Transform, ClassID::MeshRenderer});
        },
        [this](const Scene& scene, float z) {
            DestroyObjectImmediate(scene.Next(z)->GetMaterial(0).Dereference());
            NewMaterial(kDeferred);
        },
        [this](const Scene& scene, float) {
            DestroyObjectImmediate(scene.replacement);
            NewShader(kDeferred);
        },
        [](const Scene& scene, float) {
            DestroyObjectImmediate(scene.camera->GetGameObject());
            MakeCameraObject();
        },
    };
    // Runs parallel to the list of functions above: the name at an index describes the function at
    // the same index, so the two have to be changed together.
    const char* const kVictimNames[] = {"the next renderer", "the next material", "the replacement shader",
                                        "the current camera"};
    // Both ways in build their items differently, one from the queue's entries and one from the
    // visible entries, so each victim is tried with both.
    for (const bool queueForm : {false, true})
    {
        for (std::size_t v = 0; v < std::size(kVictims); ++v)
        {
            SCOPED_TRACE(std::string(kVictimNames[v]) + (queueForm ? ", queue" : ", visible entries"));
            output.visibleEntries.clear();
            Camera* current = MakeCameraObject();
            // The drawing watches the registry's current camera, so the last victim has an effect
            // only if this camera is registered here.
            CameraRegistry::Get().SetCurrentCamera(current);
            Scene scene{{AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred)),
                         AddVisible(Vector3f(0, 0, 7), NewMaterial(kDeferred))},
                        NewShader(replacementText),
                        current};
            // The queue points at visible entries, so it is built again for each round after the
            // entries were replaced. The visible-entries form does not need it.
            loop->Prepare(false);
            loop->BuildQueues(output);
            device.TakeCalls();
            device.reportAtDraw = 1;
            {
                ScopedReportAction handler([&] { kVictims[v](scene, device.lastDrawnZ); });
                if (queueForm)
                    RenderQueueWithReplacement(loop->GetOpaqueQueue(), *scene.replacement, "");
                else
                    RenderVisibleWithReplacementTag(output.visibleEntries.data(), output.visibleEntries.size(),
                                                    *scene.replacement, "");
                ASSERT_TRUE(handler.Ran());
            }
            // Two items of one pass each would make two draws. Each victim removes the second: its
            // renderer or material is gone, or the shader, or the camera whose loss ends the
            // drawing.
            EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 1) << "only the first item is drawn";
            // One of the rounds destroys this camera, so the registry is not left pointing at it.
            CameraRegistry::Get().SetCurrentCamera(nullptr);
        }
    }
}

TEST_F(DeferredLoopTest, LightsReachingThePlanesAndAutoLightsWithDualLightmaps)
{
    ProvideLightingShader();
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    static const FastPropertyName kAsQuad("_LightAsQuad");
    struct Case
    {
        const char* name;
        int type;
        bool nearPlane;
        bool farPlane;
        int lightmappingMode;
        bool dual;
        // The reference of each light pass, in draw order. 144 is 128 plus the volume's mark of
        // 16. With dual lightmaps the bases 64 and 0 give 192 and then 128; with single ones only
        // 192 is left.
        std::vector<int> passReferences;
        int lastCull;
        int lastDepthFunc;
        float asQuad;
        bool volumeMark;
    } cases[] = {
        // Inside the view the volume's own mark (16) joins the test.
        {"point inside the view", kLightPoint, false, false, 0, false, {144}, kCullBack, kFuncLEqual, 0.0f, true},
        {"point reaching the near plane", kLightPoint, true, false, 0, false, {128}, kCullFront, kFuncGreater, 0.0f,
         false},
        {"point reaching both planes", kLightPoint, true, true, 0, false, {128}, kCullBack, kFuncLEqual, 1.0f, false},
        {"auto spot with dual lightmaps", kLightSpot, false, false, 1, true, {192, 128}, kCullBack, kFuncLEqual, 0.0f,
         false},
        {"auto spot with single lightmaps", kLightSpot, false, false, 1, false, {192}, kCullBack, kFuncLEqual, 0.0f,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        lights.lights.clear();
        AddLight(c.type);
        lights.lights.back().intersectsNear = c.nearPlane;
        lights.lights.back().intersectsFar = c.farPlane;
        lights.lights.back().lightmappingMode = c.lightmappingMode;
        // The default hooks report no dual lightmaps; only rows that ask for them install the
        // function answering 1. The hooks are taken out right after the render, as TearDown does
        // not do it.
        CullingLightHooks cullHooks;
        if (c.dual)
            cullHooks.lightmapsMode = [] { return 1; };
        SetCullingLightHooks(&cullHooks);
        // Each row looks through all recorded sets, so those of the row before have to go.
        device.Reset();
        loop->Render(kRenderPathDeferredLighting, output);
        SetCullingLightHooks(nullptr);

        // The light passes test the stencil for equality with all channels written.
        // The raster and depth states set right after a light pass's stencil state are its own.
        std::vector<int> passReferences;
        int cull = -1, depthFunc = -1;
        for (std::size_t i = 0; i < device.stencilSets.size(); ++i)
        {
            const auto& set = device.stencilSets[i];
            if (!set.first.stencilEnable || set.first.stencilFuncFront != kFuncEqual)
                continue;
            // An equality test tells the light passes from the marking draws and the objects' own
            // states, which are skipped above.
            passReferences.push_back(set.second);
            ASSERT_LT(device.rasterAtStencil[i], device.cullModes.size());
            ASSERT_LT(device.depthAtStencil[i], device.depthFuncs.size());
            // The stored count is the index of the first raster state set after this stencil
            // state. If none had followed, the index would equal the list's size, and the
            // assertions above stop the test before anything is read past the end. After the loop
            // the values are those of the last light pass.
            cull = device.cullModes[device.rasterAtStencil[i]];
            depthFunc = device.depthFuncs[device.depthAtStencil[i]];
        }
        EXPECT_EQ(passReferences, c.passReferences);
        EXPECT_EQ(device.ReferencesWithWriteMask(kPrePassStencilVolume).empty(), !c.volumeMark);
        EXPECT_EQ(cull, c.lastCull);
        EXPECT_EQ(depthFunc, c.lastDepthFunc);
        EXPECT_EQ(GetGlobalProperties()->GetFloat(kAsQuad), c.asQuad);
        loop->ReleaseTempTextures();
    }
}

TEST_F(DeferredLoopTest, DepthTexturesTheCameraAsksForComeFromTheDeferredPath)
{
    // Has a sub-shader for transparent materials only, so the one draw it adds is that of the
    // glass.
    const char depthShader[] = R"(Shader "Hidden/Camera-DepthTexture" {
        SubShader { Tags { "RenderType" = "Transparent" } Pass { } }
    })";
    const char combine[] = R"(Shader "Hidden/Internal-CombineDepthNormals" { SubShader { Pass { } } })";
    const char glassText[] = R"(Shader "T/Glass" {
        SubShader { Tags { "Queue" = "Transparent" "RenderType" = "Transparent" } Pass { } }
    })";
    internalShaders["Hidden/Camera-DepthTexture"] = NewShader(depthShader);
    internalShaders["Hidden/Internal-CombineDepthNormals"] = NewShader(combine);
    device.SetRendererForTests(kGfxRendererOpenGL);
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    AddVisible(Vector3f(0, 0, 6), NewMaterial(glassText));
    // Mode 1 asks for the depth and 2 for the depth with normals; 3 has both bits set.
    camera->SetDepthTextureMode(3);

    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    const RenderLoop::DeferredDepth depth = loop->GetDeferredDepth();
    EXPECT_TRUE(depth.depthSeparate) << "resolved on this device";
    RenderTexture* normals = dynamic_cast<RenderTexture*>(FindObjectByInstanceID(depth.depthNormalsID));
    ASSERT_NE(normals, nullptr);
    static const FastPropertyName kDepthNormals("_CameraDepthNormalsTexture");
    EXPECT_EQ(GetGlobalProperties()->GetTexEnvs().count(kDepthNormals), 1u);
    // Base + final of the opaque object, the glass forward, and the glass again into the depth
    // texture; the combination is a blit (no object draw).
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 4);
    EXPECT_EQ(loop->GetKeptTextureCount(), 4) << "normals, resolved depth, light buffer, depth-normals";

    // Without the replacement shader the transparent queue adds no draw. (Setting the camera up
    // again after the depth draw took its target as camera rendering would; it gives it back.)
    internalShaders.erase("Hidden/Camera-DepthTexture");
    camera->SetCurrentTargetTexture(target);
    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 3);
}

TEST_F(DeferredLoopTest, TheFinalPassBindsLightmapsPerObjectAndMarksHDRLightBuffers)
{
    // Static because the hook's lambda captures nothing and can still use a static. It keeps its
    // value when the test is repeated in one process, so it is set to zero before use.
    static int s_LightmapSetups;
    s_LightmapSetups = 0;
    RenderLoopHooks hooks = GetRenderLoopHooks();
    hooks.setupLightmaps = [](RenderableBase&, bool setMatrix) {
        EXPECT_FALSE(setMatrix);
        ++s_LightmapSetups;
    };
    SetRenderLoopHooks(&hooks);
    Material* deferred = NewMaterial(kDeferred);
    AddVisible(Vector3f(0, 0, 5), deferred, 0);
    AddVisible(Vector3f(0, 1, 5), deferred, 1);
    AddVisible(Vector3f(1, 0, 5), NewMaterial(kForwardOnly));

    // The HDR round comes first, so the second round also shows that the keyword is switched off
    // again and not merely never switched on.
    for (bool hdr : {true, false})
    {
        SCOPED_TRACE(hdr);
        s_LightmapSetups = 0;
        camera->SetHDR(hdr);
        loop->Render(kRenderPathDeferredLighting, output);
        EXPECT_EQ(s_LightmapSetups, 2 + 1) << "each deferred object's final pass, and the forward object's base pass";
        EXPECT_EQ(GetGlobalShaderKeywords().IsEnabled(GetOrCreateShaderKeyword("HDR_LIGHT_PREPASS_ON")), hdr);
    }
}

TEST_F(DeferredLoopTest, TheMainLightsShadowsAreCollectedIntoAScreenTextureOthersAreReleased)
{
    ProvideLightingShader();
    EnableQualityShadows();
    // Needed for the collecting draw: the main light's map is read by this shader into a
    // screen-sized texture, and the lighting pass then uses that one.
    internalShaders["Hidden/Internal-PrePassCollectShadows"] =
        NewShader(R"(Shader "Hidden/Internal-PrePassCollectShadows" { SubShader { Pass { } } })");
    static std::vector<RenderTexture*> s_Maps;
    s_Maps.clear();
    // Remembers the maps handed out, so the test can count how many were asked for. They come from
    // the pool, and so they show in its used count until they are given back.
    makeShadowMap = [] {
        RenderTexture* map = GetTempRenderTexturePool()->GetTemporary(32, 32, 2, kRTFormatDepth, 0, 0, 1);
        s_Maps.push_back(map);
        return map;
    };
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    AddLight(kLightDirectional);
    // Set while the directional light is the first and only entry. The spot light added after it
    // is an ordinary shadowed light.
    lights.hasMainLight = true;
    AddLight(kLightSpot);
    for (ActiveLight& active : lights.lights)
        active.castsShadows = true;

    // Taken before the render so that only the render's own textures are counted. Two maps not
    // given back would make the difference 5 instead of 3.
    const int usedBefore = GetTempRenderTexturePool()->GetUsedCount();
    loop->Render(kRenderPathDeferredLighting, output);
    ASSERT_EQ(s_Maps.size(), 2u) << "one map per shadowed light";
    // Kept: normals, light buffer and the main light's collected screen-space shadows; both
    // light-space maps went back to the pool.
    EXPECT_EQ(loop->GetKeptTextureCount(), 3);
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount() - usedBefore, 3);
    loop->ReleaseTempTextures();
}

TEST_F(DeferredLoopTest, ForwardLeftoversGoIntoTheDepthTextureWhenTheCameraAsksForIt)
{
    internalShaders["Hidden/Camera-DepthTexture"] =
        NewShader(R"(Shader "Hidden/Camera-DepthTexture" { SubShader { Tags { "RenderType" = "Opaque" } Pass { } } })");
    // Has a forward pass and also the RenderType value that the depth shader's sub-shader carries;
    // without the tag it would not be drawn into the depth texture.
    const char forwardOpaque[] = R"(Shader "T/ForwardOpaque" {
        SubShader { Tags { "RenderType" = "Opaque" } Pass { Tags { "LightMode" = "ForwardBase" } } }
    })";
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    AddVisible(Vector3f(1, 0, 5), NewMaterial(forwardOpaque));

    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 3) << "base, final, forward: no depth asked for";

    // The only change between the two renders, so the fourth draw can come from nothing but the
    // request for the depth.
    camera->SetDepthTextureMode(1);
    device.TakeCalls();
    loop->Render(kRenderPathDeferredLighting, output);
    EXPECT_EQ(CountCalls("SetWorldMatrixAndType"), 4) << "and the forward object into the depth texture";
}

namespace
{
// CreateRememberedProgram is a plain function and reaches the fixture's map through this pointer.
// It is null outside an EngineShaderDrawTest, and programs made then are not remembered.
std::map<const GpuProgram*, std::string>* g_ProgramTexts = nullptr;

// The test factory's programs, each remembered with its text.
GpuProgram* CreateRememberedProgram(const char* text, GfxGpuProgramCreateOutput& output)
{
    GpuProgram* program = ShaderAssetTesting::CreateTestProgram(text, output);
    // Assignment through the index replaces an older text, so a program made at the address of a
    // freed one is found with its own text.
    if (program != nullptr && g_ProgramTexts != nullptr)
        (*g_ProgramTexts)[program] = text;
    return program;
}

// A program text's heading line (shader and pass) and the symbols it defines, in order:
// "Hidden/X pass 0: POINT SHADOWS_OFF".
std::string ProgramSummary(const std::string& text)
{
    const std::size_t heading = text.find("// ");
    if (heading == std::string::npos)
        return "unnamed";
    // The heading is what follows the first slashes up to the end of that line. A text that
    // defines nothing ends in the bare colon, as in "Hidden/X pass 0:", and the expected strings
    // below are written that way.
    std::string out = text.substr(heading + 3, text.find('\n', heading) - heading - 3) + ":";
    // The searched string, line break included, is 9 characters long, so the symbol starts at at +
    // 9 and runs to the next line break. The search goes on from at + 1, and the break that ends
    // one line can begin the next match. When the last line has no break the length comes out
    // huge, and substr cuts it at the end of the text.
    for (std::size_t at = text.find("\n#define "); at != std::string::npos; at = text.find("\n#define ", at + 1))
        out += " " + text.substr(at + 9, text.find('\n', at + 1) - at - 9);
    return out;
}

// The engine resource file's own shaders, made from the texts the data writers store, drawn by the
// deferred loop and by a camera's depth textures on an OpenGL-kind recording device.
class EngineShaderDrawTest : public DeferredLoopTest
{
protected:
    void SetUp() override
    {
        // The base class comes first, as it installs the plain test factory that is replaced here.
        // The new factory is in place before the shaders are made, so their programs are
        // remembered with their texts.
        DeferredLoopTest::SetUp();
        g_ProgramTexts = &programTexts;
        GpuProgramCreators creators;
        for (GpuProgramCreator& create : creators.create)
            create = &CreateRememberedProgram;
        SetGpuProgramFactory(&creators);
        device.SetRendererForTests(kGfxRendererOpenGL);
        // Each engine shader is registered under its own name, the lighting shader among them, so
        // these tests do not call ProvideLightingShader.
        for (int i = 0; i < kEngineShaderTextCount; ++i)
        {
            Shader* shader = NewShader(kEngineShaderTexts[i].text);
            ASSERT_TRUE(shader->IsSupported()) << kEngineShaderTexts[i].shaderName;
            internalShaders[kEngineShaderTexts[i].shaderName] = shader;
        }
    }
    // The base class takes the shaders and the factory down first. The map itself is a member and
    // lives until the fixture is destroyed, so the pointer stays valid up to the last line.
    void TearDown() override
    {
        DeferredLoopTest::TearDown();
        g_ProgramTexts = nullptr;
    }
    // What the passes applied since the last call bound, in order.
    std::vector<std::string> TakeBound()
    {
        std::vector<std::string> out;
        for (const GpuProgram* program : device.boundVertexPrograms)
        {
            const auto found = programTexts.find(program);
            out.push_back(found != programTexts.end() ? ProgramSummary(found->second) : "unknown program");
        }
        // Emptied with each call. A test calls this once before rendering and drops the answer, so
        // the next call returns only what the render bound.
        device.boundVertexPrograms.clear();
        return out;
    }

    std::map<const GpuProgram*, std::string> programTexts;
};
} // namespace

TEST_F(EngineShaderDrawTest, EachLightIsDrawnWithTheLightingVariantOfItsTypeInThePassOfTheBuffersRange)
{
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    const struct
    {
        const char* name;
        int type;
        bool hdr;
        const char* bound;
    } cases[] = {
        {"point", kLightPoint, false, "Hidden/Internal-PrePassLighting pass 0: POINT SHADOWS_OFF"},
        {"spot, high dynamic range", kLightSpot, true,
         "Hidden/Internal-PrePassLighting pass 1: LIGHT_BUFFER_HDR SPOT SHADOWS_OFF"},
        {"directional", kLightDirectional, false, "Hidden/Internal-PrePassLighting pass 0: DIRECTIONAL SHADOWS_OFF"},
    };
    // The object's own passes have no programs and leave no entry, so the single string expected
    // is the light's pass. The HDR row must change both the pass number and the symbols.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        lights.lights.clear();
        AddLight(c.type);
        camera->SetHDR(c.hdr);
        TakeBound();
        loop->Render(kRenderPathDeferredLighting, output);
        EXPECT_EQ(TakeBound(), std::vector<std::string>{c.bound});
        loop->ReleaseTempTextures();
    }
}

TEST_F(EngineShaderDrawTest, ACookieDestroyedAfterTheCullIsNotDrawnWith)
{
    // A script between the cull and the draw destroys it: the light kept its cookie keyword and
    // drew with the lighting material's leftover texture.
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    Light* sun = AddLight(kLightDirectional);
    auto* cookie = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    // The cookie has real pixels and a size, so the first round draws with the cookie variant and
    // the second differs only in the texture being gone.
    ASSERT_TRUE(cookie->InitTexture(16, 16, kTexFormatRGBA32, 0, 1, 0));
    sun->SetCookie(cookie);
    const char* const kBound[2] = {"Hidden/Internal-PrePassLighting pass 0: DIRECTIONAL_COOKIE SHADOWS_OFF",
                                   "Hidden/Internal-PrePassLighting pass 0: DIRECTIONAL SHADOWS_OFF"};
    for (const char* bound : kBound)
    {
        // Compares pointers, which is enough to recognise the second element of the same array.
        // The cookie therefore lives through the first render and is destroyed just before the
        // second.
        if (bound == kBound[1])
            DestroyObjectImmediate(cookie);
        TakeBound();
        loop->Render(kRenderPathDeferredLighting, output);
        EXPECT_EQ(TakeBound(), std::vector<std::string>{bound});
        loop->ReleaseTempTextures();
    }
}

TEST_F(EngineShaderDrawTest, ShadowedLightsReadTheirMapsAndTheMainLightsShadowsAreCollectedThenRead)
{
    EnableQualityShadows();
    makeShadowMap = [] { return GetTempRenderTexturePool()->GetTemporary(32, 32, 2, kRTFormatDepth, 0, 0, 1); };
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    AddLight(kLightDirectional);
    lights.hasMainLight = true;
    AddLight(kLightSpot);
    AddLight(kLightPoint);
    for (ActiveLight& active : lights.lights)
        active.castsShadows = true;
    // Which variant is chosen depends on the device's capabilities and, on the line for the
    // spheres, on the quality level's shadow projection. Both parts are computed here so that the
    // expected strings follow the settings in force.
    const std::string native = gGraphicsCaps.hasNativeShadowMaps ? " SHADOWS_NATIVE" : "";
    const QualitySettings* quality = QualitySettings::Get();
    ASSERT_NE(quality, nullptr);
    const std::string spheres = quality->GetCurrent().shadowProjection == 1 ? " SHADOWS_SPLIT_SPHERES" : "";

    TakeBound();
    loop->Render(kRenderPathDeferredLighting, output);
    // The spot and point lights (not the main one) first, each reading its own map; then the main
    // light's collection and its draw from the collected texture.
    EXPECT_EQ(TakeBound(), (std::vector<std::string>{
                               "Hidden/Internal-PrePassLighting pass 0: SPOT SHADOWS_DEPTH" + native,
                               "Hidden/Internal-PrePassLighting pass 0: POINT SHADOWS_CUBE",
                               "Hidden/Internal-PrePassCollectShadows pass 0: SHADOWS_DEPTH" + native + spheres,
                               "Hidden/Internal-PrePassLighting pass 0: DIRECTIONAL SHADOWS_SCREEN",
                           }));
    loop->ReleaseTempTextures();
}

TEST_F(EngineShaderDrawTest, TheDepthNormalsOfTheDeferredPathAreCombinedFromItsDepthAndNormals)
{
    AddVisible(Vector3f(0, 0, 5), NewMaterial(kDeferred));
    // Asks for the depth-normals texture alone. The only object is deferred, so no object is drawn
    // into it, and the one program bound is that of the combining blit.
    camera->SetDepthTextureMode(2);
    TakeBound();
    loop->Render(kRenderPathDeferredLighting, output);
    EXPECT_EQ(TakeBound(), std::vector<std::string>{"Hidden/Internal-CombineDepthNormals pass 0:"});
    loop->ReleaseTempTextures();
}

TEST_F(EngineShaderDrawTest, AForwardCamerasDepthTexturesDrawEachRenderTypeWithItsReplacementSubShader)
{
    const char opaqueText[] = R"(Shader "T/Opaque" {
        SubShader { Tags { "RenderType" = "Opaque" } Pass { Tags { "LightMode" = "ForwardBase" } } }
    })";
    const char cutoutText[] = R"(Shader "T/Cutout" {
        SubShader { Tags { "RenderType" = "TransparentCutout" } Pass { Tags { "LightMode" = "ForwardBase" } } }
    })";
    const char glassText[] = R"(Shader "T/Glass" {
        SubShader { Tags { "Queue" = "Transparent" "RenderType" = "Transparent" } Pass { } }
    })";
    // The cutout object is added before the opaque one, so the expected order below shows that the
    // items were sorted by sub-shader and not drawn as they were listed.
    AddVisible(Vector3f(0, 0, 5), NewMaterial(cutoutText));
    AddVisible(Vector3f(1, 0, 5), NewMaterial(opaqueText));
    AddVisible(Vector3f(2, 0, 5), NewMaterial(glassText));
    // Copies the services that SetUp installed, so the shader lookup stays in place while the
    // replacement drawing is added.
    CameraRenderServices services = GetCameraRenderServices();
    services.renderWithReplacement = &RenderOutputWithReplacement;
    SetCameraRenderServices(&services);
    camera->SetRenderingPath(kRenderPathForward);
    camera->SetDepthTextureMode(3);
    // The depth textures are the camera's size.
    RenderTextureCameraHooks sizeHooks;
    sizeHooks.currentCameraPixelSize = [](float& width, float& height) {
        width = 64.0f;
        height = 48.0f;
        return true;
    };
    SetRenderTextureCameraHooks(sizeHooks);

    TakeBound();
    // Called directly on the camera, without the loop, so the list holds the depth passes and no
    // forward draws.
    camera->RenderDepthTextures(output);
    // Put back at once, since TearDown does not reset these hooks and the fixed size would reach
    // later tests.
    SetRenderTextureCameraHooks(RenderTextureCameraHooks());
    // Per texture the opaque sub-shader's items come first; the glass has no sub-shader and is left out.
    EXPECT_EQ(TakeBound(), (std::vector<std::string>{
                               "Hidden/Camera-DepthTexture pass 0:",
                               "Hidden/Camera-DepthTexture pass 0: CUTOUT",
                               "Hidden/Camera-DepthNormalTexture pass 0:",
                               "Hidden/Camera-DepthNormalTexture pass 0: CUTOUT",
                           }));
    EXPECT_NE(camera->GetDepthTexture(), nullptr);
}
