// Scripts that misbehave from the rendering callbacks while the player loop draws its cameras with
// the real culling, camera draws, render loops and image filters: from OnPreCull, OnPreRender,
// OnPostRender, OnRenderImage (final and opaque), OnRenderObject, OnWillRenderObject,
// OnBecameVisible and OnBecameInvisible they destroy their camera (later and at once), its object,
// another camera, the drawn renderer, its material or a camera's target texture, disable cameras,
// swap a target texture, reorder the cameras, make a new camera, throw, make the collector run,
// render another camera from inside, deactivate the drawn object or destroy its shader (then the
// built-in one it falls back to), mesh or texture. The frames finish, and afterwards every callback
// comes again exactly when its object is still there and enabled. The same attacks run again with
// the main camera on the deferred path and a directional, a spot and a point light that cast shadows
// on the cube, which the attacks also destroy or disable; then in HDR with depth and depth-normals
// textures, soft cascaded shadows and light cookies, and with stereo cameras. There the attacks also
// change the camera's depth textures, path and HDR, destroy the cookies, destroy the calling script
// itself, add renderers to the scene and change the shadow cascades.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Cameras/ImageFilters.h"
#include "Runtime/Camera/Cameras/Tests/SurfaceKeepingDevice.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderLoops/ReplacementRendering.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Physics/ClothRenderer.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Render textures get surfaces, the device is never lost, and destroyed shaders' sub-programs are
// freed as a real back end frees them.
class DrawingDevice final : public SurfaceKeepingDevice
{
public:
    bool IsValidState() override { return true; }
};

// What a run of the attack table draws, as bits (the managed side reads the same bits).
enum AttackSceneOptions : int
{
    // The main camera on the deferred path, with a directional, a spot and a point light that cast
    // shadows on the cube.
    kDeferredScene = 1,
    kHDRScene = 2,
    // The main camera asks for depth and depth-normals textures; a floor, a forward-only and a
    // transparent object join the cube, so that every depth draw of the deferred path has work.
    kDepthTexturesScene = 4,
    // Soft shadows at the quality level, four cascades, blurred screen-space shadows.
    kSoftCascadesScene = 8,
    // The lights project cookies.
    kCookiesScene = 16,
    // The device shows the on-screen cameras in stereo.
    kStereoScene = 32,
};

int g_Options = 0;
// The internal shaders the loops look up by name, and how often each was looked up.
struct InternalShader
{
    const char* name;
    const char* text;
    Shader* shader;
    int lookups;
};
InternalShader g_InternalShaders[] = {
    {"Hidden/Internal-PrePassLighting", "SubShader { Pass { } }", nullptr, 0},
    {"Hidden/Internal-PrePassCollectShadows", "SubShader { Pass { } }", nullptr, 0},
    {"Hidden/Internal-CombineDepthNormals", "SubShader { Pass { } }", nullptr, 0},
    {"Hidden/Camera-DepthTexture",
     "SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { } } "
     "SubShader { Tags { \"RenderType\" = \"Transparent\" } Pass { } }",
     nullptr, 0},
    {"Hidden/Camera-DepthNormalTexture",
     "SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { } } "
     "SubShader { Tags { \"RenderType\" = \"Transparent\" } Pass { } }",
     nullptr, 0},
};
// The blur of soft screen-space shadows finds its shaders through the script mapper.
const char* const kBlurShaderNames[] = {"Hidden/Shadow-ScreenBlur", "Hidden/Shadow-ScreenBlurRotated"};

InternalShader* FindInternalShader(const char* name)
{
    for (InternalShader& entry : g_InternalShaders)
        if (std::string(name) == entry.name)
            return &entry;
    return nullptr;
}

int LookupsOf(const char* name)
{
    const InternalShader* entry = FindInternalShader(name);
    return entry != nullptr ? entry->lookups : 0;
}

Shader* MakeShader(const std::string& name, const char* body)
{
    auto* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetTextChecked(EngineString(("Shader \"" + name + "\" { " + body + " }").c_str()), false);
    return shader;
}

// What the frame did since the last look: deferred renders (those of them in HDR, and those that
// combined a depth-normals texture), shadow maps
// by light type, screen-space shadow collections that went on to the soft blur, directional maps
// with more than one cascade, shadows of lights with cookies, and stereo draws.
int g_PrePasses = 0;
int g_HDRPrePasses = 0;
int g_CombinedDepthNormals = 0;
constexpr int kLightTypes = kLightArea + 1;
int g_ShadowMaps[kLightTypes] = {};
int g_SoftCollections = 0;
int g_CascadedMaps = 0;
int g_CookieShadows = 0;
int g_StereoDraws = 0;

void ForgetCounts()
{
    g_PrePasses = g_HDRPrePasses = g_CombinedDepthNormals = g_SoftCollections = g_CascadedMaps = g_CookieShadows = g_StereoDraws = 0;
    std::fill(std::begin(g_ShadowMaps), std::end(g_ShadowMaps), 0);
    for (InternalShader& entry : g_InternalShaders)
        entry.lookups = 0;
}

// The frame's camera pass as the player wires it, on a device that keeps render surfaces. With
// options, cameras may take the deferred path (the device can, as the player's environment
// answers) and HDR or stereo as asked, the loops find their internal shaders, and the quality
// level casts hard or soft, cascaded shadows.
class DrawingCameras
{
public:
    explicit DrawingCameras(int options = 0)
        : m_Services(GetPlayerLoopServices()), m_LoopHooks(GetRenderLoopHooks()),
          m_WindowRect(CameraRegistry::Get().GetWindowRect()), m_RenderServices(GetCameraRenderServices())
    {
        g_Options = options;
        // Fixed-function stages are accepted (the handle is only compared with null).
        m_Device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&m_Device));
        SetGfxDevice(&m_Device);
        if (CullingScene::Get() == nullptr)
        {
            CullingScene::Create();
            m_MadeScene = true;
        }
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 320.0f, 240.0f));
        static const CameraRenderHooks kFrameHooks = [] {
            CameraRenderHooks hooks;
            hooks.cull = &CullCameraForFrame;
            hooks.render = &RenderCameraForFrame;
            hooks.renderStereo = [](Camera& camera, int flags) {
                ++g_StereoDraws;
                RenderCameraStereo(camera, flags);
            };
            hooks.release = &ReleaseCameraFrameCull;
            hooks.rebuildCullingSceneIfNeeded = [] { CullingScene::Get()->RebuildIfNeeded(); };
            hooks.flushCullingScenePendingRemovals = [] { CullingScene::Get()->FlushPendingRemovals(); };
            return hooks;
        }();
        CameraRegistry::SetRenderHooks(&kFrameHooks);
        static const CameraRenderLoopHooks kLoops = [] {
            CameraRenderLoopHooks hooks;
            hooks.create = &CreateRenderLoop;
            hooks.destroy = &DestroyRenderLoop;
            hooks.render = &DoRenderLoop;
            hooks.runImageFilters = [](RenderLoop& loop, RenderTexture* target, bool forOpaque) {
                loop.RunImageFilters(target, forOpaque);
            };
            hooks.releaseTempTextures = [](RenderLoop& loop) { loop.ReleaseTempTextures(); };
            return hooks;
        }();
        SetCameraRenderLoopHooks(&kLoops);
        RenderLoopHooks loopHooks = m_LoopHooks;
        loopHooks.clearCamera = [](Camera& camera) { camera.Clear(false); };
        loopHooks.setupCamera = [](Camera& camera, int flags) { camera.SetupRender(static_cast<std::uint32_t>(flags)); };
        loopHooks.runImageFilters = [](RenderLoop&, Camera& camera, Texture* target, bool forOpaque) {
            RunCameraImageFilters(camera, dynamic_cast<RenderTexture*>(target), forOpaque);
        };
        loopHooks.setupImageFilterTarget = [](RenderLoop&, Camera& camera, bool needDepth, bool forOpaque) {
            SetupCameraImageFilterTarget(camera, needDepth, forOpaque);
        };
        loopHooks.releaseTempTexture = [](RenderTexture* texture) { GetTempRenderTexturePool()->ReleaseTemporary(texture); };
        if (options != 0)
            WireOptions(loopHooks);
        SetRenderLoopHooks(&loopHooks);
        RenderTextureCameraHooks sizes;
        sizes.currentCameraPixelSize = [](float& width, float& height) {
            Camera* camera = CameraRegistry::Get().GetCurrentCamera();
            if (camera == nullptr)
                return false;
            width = camera->GetPixelRect().width;
            height = camera->GetPixelRect().height;
            return true;
        };
        SetRenderTextureCameraHooks(sizes);
        PlayerLoopServices& services = GetPlayerLoopServices();
        services.renderCameras = [] {
            CameraRegistry::Get().RenderOffscreenCameras();
            CameraRegistry::Get().RenderOnscreenCameras();
        };
        services.applyRendererUpdates = &UpdateAllRenderers;
        services.cullingSceneUpdate = [] { CullingScene::Get()->EndFrameVisibility(); };
    }
    ~DrawingCameras()
    {
        // The temporaries' surfaces are this device's; the next tests start from a new pool.
        RenderTexture::SetActive(nullptr);
        DestroyTempRenderTexturePool();
        CreateTempRenderTexturePool();
        CameraRegistry::Get().SetWindowRect(m_WindowRect);
        GetPlayerLoopServices() = m_Services;
        SetRenderTextureCameraHooks(RenderTextureCameraHooks());
        SetRenderLoopHooks(&m_LoopHooks);
        SetCameraRenderLoopHooks(nullptr);
        SetCameraRenderServices(&m_RenderServices);
        SetCameraEnvironment(nullptr);
        if (m_Quality != nullptr)
        {
            SetManagerInContext(kQualitySettingsSlot, nullptr);
            DestroyObjectImmediate(m_Quality);
        }
        if (m_Mapper != nullptr)
        {
            SetManagerInContext(kScriptMapperSlot, nullptr);
            DestroyObjectImmediate(m_Mapper);
        }
        for (Shader* shader : m_BlurShaders)
            DestroyObjectImmediate(shader);
        for (InternalShader& entry : g_InternalShaders)
        {
            if (entry.shader != nullptr)
                DestroyObjectImmediate(entry.shader);
            entry.shader = nullptr;
        }
        g_Options = 0;
        CameraRegistry::SetRenderHooks(nullptr);
        if (m_MadeScene)
            CullingScene::Destroy();
        SetGfxDevice(nullptr);
    }
    void ForgetCalls() { m_Device.TakeCalls(); }
    // Whether the soft shadows' blur can find its shaders (through a script mapper of this test's).
    bool BlursShadows() const { return m_Mapper != nullptr; }

private:
    void WireOptions(RenderLoopHooks& loopHooks)
    {
        static const CameraEnvironment kCapable = {
            [] { return 1; }, [] { return true; }, [] { return 30; }, [] { return true; },
            [] { return (g_Options & kHDRScene) != 0; }, [] { return 0; },
            [] { return (g_Options & kStereoScene) != 0; }, nullptr,
        };
        SetCameraEnvironment(&kCapable);
        for (InternalShader& entry : g_InternalShaders)
            entry.shader = MakeShader(entry.name, entry.text);
        CameraRenderServices services = m_RenderServices;
        services.findSupportedShader = [](const char* name) -> Shader* {
            InternalShader* entry = name != nullptr ? FindInternalShader(name) : nullptr;
            if (entry == nullptr)
                return nullptr;
            ++entry->lookups;
            return entry->shader;
        };
        services.renderWithReplacement = &RenderOutputWithReplacement;
        SetCameraRenderServices(&services);
        m_Quality = static_cast<QualitySettings*>(
            ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
        m_Quality->Reset();
        QualitySetting& level = m_Quality->EditQualityLevels()[static_cast<std::size_t>(m_Quality->GetCurrentIndex())];
        const bool soft = (g_Options & kSoftCascadesScene) != 0;
        level.shadows = soft ? 2 : 1;
        level.shadowCascades = soft ? 4 : 1;
        // Frames are not paced to a display here.
        level.vSyncCount = 0;
        m_Quality->SetShadowDistance(50.0f);
        SetManagerInContext(kQualitySettingsSlot, m_Quality);
        if (soft && ScriptMapper::Get() == nullptr)
        {
            m_Mapper = static_cast<ScriptMapper*>(
                ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
            SetManagerInContext(kScriptMapperSlot, m_Mapper);
            for (const char* name : kBlurShaderNames)
            {
                Shader* shader = MakeShader(name, "SubShader { Pass { } }");
                m_Mapper->AddShader(PPtr<Shader>(shader), EngineString(name));
                m_BlurShaders.push_back(shader);
            }
        }
        // The player's own deferred loop and shadow maps, counted on the way through.
        static RenderLoopHooks s_Inner;
        s_Inner = loopHooks;
        loopHooks.renderPrePass = [](RenderLoop& loop, RenderQueue& queue, RenderQueue& leftovers,
                                     RenderTexture*& collectedShadows) {
            ++g_PrePasses;
            if (loop.GetCamera().GetUsingHDR())
                ++g_HDRPrePasses;
            s_Inner.renderPrePass(loop, queue, leftovers, collectedShadows);
            if (loop.GetDeferredDepth().depthNormalsID != 0)
                ++g_CombinedDepthNormals;
        };
        loopHooks.renderShadowMap = [](Camera& camera, const CullingOutput& output, int activeLightIndex,
                                       const Vector3f& receiverMin, const Vector3f& receiverMax,
                                       bool excludeLightmapped, Matrix4x4f& worldToShadow) {
            RenderTexture* map = s_Inner.renderShadowMap(camera, output, activeLightIndex, receiverMin, receiverMax,
                                                         excludeLightmapped, worldToShadow);
            if (map != nullptr && output.lights != nullptr && activeLightIndex >= 0 &&
                activeLightIndex < static_cast<int>(output.lights->lights.size()))
            {
                const int type = output.lights->lights[static_cast<std::size_t>(activeLightIndex)].lightType;
                if (type >= 0 && type < kLightTypes)
                    ++g_ShadowMaps[type];
            }
            return map;
        };
        loopHooks.setupShadowConstants = [](Camera& camera, int activeLightIndex, RenderTexture* map,
                                            const Matrix4x4f& worldToShadow, bool zeroFadeZW) {
            // Only a directional map sets the split spheres; the second one has a radius only when
            // the map has cascades.
            static const int kSplitRadii = FastPropertyName("morvo_ShadowSplitSqRadii").BuiltinIndex();
            float* radii = kSplitRadii >= 0 ? GetGfxDevice().GetBuiltinValues().vectors[kSplitRadii] : nullptr;
            if (radii != nullptr)
                radii[1] = 0.0f;
            s_Inner.setupShadowConstants(camera, activeLightIndex, map, worldToShadow, zeroFadeZW);
            if (radii != nullptr && radii[1] > 0.0f)
                ++g_CascadedMaps;
            // The light's keyword is set before its shadows: a directional or point light with a
            // cookie has its own.
            const ShaderKeywordMask& keywords = GetGlobalShaderKeywords();
            static const ShaderKeyword kDirectionalCookie = GetOrCreateShaderKeyword("DIRECTIONAL_COOKIE");
            static const ShaderKeyword kPointCookie = GetOrCreateShaderKeyword("POINT_COOKIE");
            if (keywords.IsEnabled(kDirectionalCookie) || keywords.IsEnabled(kPointCookie))
                ++g_CookieShadows;
        };
        loopHooks.screenSpaceShadows = [] {
            const bool soft = s_Inner.screenSpaceShadows != nullptr && s_Inner.screenSpaceShadows();
            if (soft)
                ++g_SoftCollections;
            return soft;
        };
    }

    DrawingDevice m_Device;
    ScopedGraphicsCaps m_Caps{GraphicsCapsPreset::kDesktop};
    PlayerLoopServices m_Services;
    RenderLoopHooks m_LoopHooks;
    Rectf m_WindowRect;
    CameraRenderServices m_RenderServices;
    QualitySettings* m_Quality = nullptr;
    ScriptMapper* m_Mapper = nullptr;
    std::vector<Shader*> m_BlurShaders;
    bool m_MadeScene = false;
};

// Frames of the player loop out of batch mode, which draws the cameras.
void DrawFrames(int count)
{
    StepFrames(0);
    for (int i = 0; i < count; ++i)
        PlayerLoop(false, true, nullptr);
}
} // namespace

// Before the attack is armed: the frame went down every path the scene's options ask for, so
// that the attacks meet them rather than a fallback.
void ExpectPathsRan(int options, int where)
{
    const bool deferred = (options & kDeferredScene) != 0;
    // A cube that leaves the view as it becomes visible casts no shadow in that frame.
    const bool shadowsCast = where < 8;
    if (deferred)
    {
        ASSERT_GT(g_PrePasses, 0);
        for (int type : {kLightDirectional, kLightSpot, kLightPoint})
        {
            if (shadowsCast)
            {
                ASSERT_GT(g_ShadowMaps[type], 0) << "light type " << type;
            }
        }
    }
    if ((options & kHDRScene) != 0)
    {
        ASSERT_EQ(g_HDRPrePasses, g_PrePasses);
    }
    if ((options & kDepthTexturesScene) != 0)
    {
        // Deferred: the forward-only object's depth and the transparent object's depth and
        // normals drawn, and the depth-normals texture combined from the normals. Forward: each
        // texture drawn once per eye of the main camera.
        ASSERT_GE(LookupsOf("Hidden/Camera-DepthTexture"), 2);
        ASSERT_GE(LookupsOf("Hidden/Camera-DepthNormalTexture"), deferred ? 1 : 2);
        if (deferred)
        {
            ASSERT_EQ(g_CombinedDepthNormals, g_PrePasses);
        }
    }
    if ((options & kSoftCascadesScene) != 0 && shadowsCast)
    {
        ASSERT_GT(g_SoftCollections, 0);
        ASSERT_GT(g_CascadedMaps, 0);
    }
    if ((options & kCookiesScene) != 0 && shadowsCast)
    {
        // The directional and the point light drew their shadows with their cookies on.
        ASSERT_GE(g_CookieShadows, 2);
    }
    if ((options & kStereoScene) != 0)
    {
        ASSERT_GT(g_StereoDraws, 0);
    }
}

// Every attack from every place, in the scene the options describe.
void RunAttackTable(DrawingCameras& cameras, int options)
{
    const char* const wheres[] = {"",
                                  "OnPreCull",
                                  "OnPreRender",
                                  "OnPostRender",
                                  "OnRenderImage",
                                  "opaque OnRenderImage",
                                  "OnRenderObject",
                                  "OnWillRenderObject",
                                  "OnBecameVisible",
                                  "OnBecameInvisible"};
    struct Case
    {
        int mode;
        // The main camera, the second camera, the cube's renderer, whether the material and the
        // off-screen camera's target are still there.
        const char* after;
    } cases[] = {
        {1, "gone,on,on,True,True"},  {2, "gone,on,on,True,True"},  {3, "gone,on,on,True,True"},
        {4, "on,gone,on,True,True"},  {5, "on,on,gone,True,True"},  {6, "on,on,on,False,True"},
        {7, "on,on,on,True,False"},   {8, "off,on,on,True,True"},   {9, "on,off,on,True,True"},
        {10, "on,on,on,True,True"},   {11, "on,on,on,True,True"},   {12, "on,on,on,True,True"},
        {13, "on,on,on,True,True"},   {14, "on,on,on,True,True"},   {15, "on,on,on,True,True"},
        {16, "on,on,off,True,True"},  {17, "on,on,on,True,True"},   {18, "on,on,on,True,True"},
        {19, "on,on,on,True,True"},   {20, "on,on,on,True,True"},   {21, "on,on,on,True,True"},
        {22, "on,on,on,True,True"},   {23, "on,on,on,True,True"},   {24, "on,on,on,True,True"},
        {25, "on,on,on,True,True"},   {26, "on,on,on,True,True"},   {27, "on,on,on,True,True"},
        {28, "on,on,on,True,True"},   {29, "on,on,on,True,True"},   {30, "on,on,on,True,True"},
        {31, "on,on,on,True,True"},   {32, "on,on,on,True,True"},   {33, "on,on,on,True,True"},
        {34, "on,on,on,True,True"},   {35, "on,on,on,True,True"},   {36, "on,on,on,True,True"},
        {37, "on,on,on,True,True"},   {38, "off,on,on,True,True"},  {39, "on,on,off,True,True"},
    };
    for (int where = 1; where <= 9; ++where)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.mode) + " from " + wheres[where]);
            int whereArgument = where;
            int mode = c.mode;
            int optionsArgument = options;
            void* arguments[] = {&whereArgument, &mode, &optionsArgument};
            ASSERT_EQ(RunCheckWith("CameraAttackChecks", "Make", arguments, 3), "made");
            ForgetCounts();
            DrawFrames(1);
            ExpectPathsRan(options, where);
            ASSERT_EQ(RunCheckOf("CameraAttackChecks", "Arm"), "armed");
            DrawFrames(4);
            ASSERT_EQ(RunCheckOf("CameraAttackChecks", "Calm"), "calm");
            DrawFrames(3);
            EXPECT_EQ(RunCheckOf("CameraAttackChecks", "Take"), std::string("whole|True|") + c.after);
            ASSERT_EQ(RunCheckOf("CameraAttackChecks", "Drop"), "dropped");
            DrawFrames(1);
            cameras.ForgetCalls();
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(CameraCallbackAttack, ScriptsMisbehavingInRenderingCallbacksLeaveTheFramesWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    DrawingCameras cameras;
    RunAttackTable(cameras, 0);
}

TEST(CameraCallbackAttack, ScriptsMisbehavingInDeferredCamerasWithShadowedLightsLeaveTheFramesWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    DrawingCameras cameras(kDeferredScene);
    RunAttackTable(cameras, kDeferredScene);
}

// The deferred camera in HDR with depth and depth-normals textures, soft cascaded shadows and
// cookies on every light.
TEST(CameraCallbackAttack, ScriptsMisbehavingInHDRDeferredCamerasWithDepthTexturesSoftCascadesAndCookiesLeaveTheFramesWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const int options = kDeferredScene | kHDRScene | kDepthTexturesScene | kSoftCascadesScene | kCookiesScene;
    DrawingCameras cameras(options);
    ASSERT_TRUE(cameras.BlursShadows());
    RunAttackTable(cameras, options);
}

// Both eyes of stereo cameras: each eye is culled before either draws, so one eye's scripts act
// between the other eye's cull and its draw. Forward cameras draw their depth textures themselves.
TEST(CameraCallbackAttack, ScriptsMisbehavingInStereoCamerasLeaveBothEyesWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    for (int options : {kStereoScene | kDepthTexturesScene, kStereoScene | kDeferredScene | kDepthTexturesScene})
    {
        SCOPED_TRACE(options);
        DrawingCameras cameras(options);
        RunAttackTable(cameras, options);
        if (HasFatalFailure())
            return;
    }
}

// A cloth's renderer that a script destroys from its own OnBecameVisible or OnBecameInvisible:
// the renderer leaves the cloth's pausing alone afterwards.
TEST(CameraCallbackAttack, AClothRendererDestroyedByItsVisibilityMessagesTouchesNothingAfter)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    for (bool visible : {true, false})
    {
        SCOPED_TRACE(visible ? "OnBecameVisible" : "OnBecameInvisible");
        Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents(
            "Sheet", "Transform", "InteractiveCloth", "ClothRenderer", nullptr);
        ASSERT_NE(gameObject, nullptr);
        auto* renderer = dynamic_cast<ClothRenderer*>(gameObject->FindComponentDerivedFrom(ClassID::ClothRenderer));
        ASSERT_NE(renderer, nullptr);
        const std::int32_t rendererID = renderer->GetInstanceID();
        void* arguments[] = {WrapperForObject(gameObject)};
        ASSERT_EQ(RunCheckWith("ClothVisibilityChecks", "Arm", arguments, 1), "armed");
        if (visible)
            renderer->OnBecameVisible();
        else
            renderer->OnBecameInvisible();
        EXPECT_EQ(RunCheckOf("ClothVisibilityChecks", "Calls"), "1");
        EXPECT_EQ(FindObjectByInstanceID(rendererID), nullptr);
        DestroyObjectImmediate(gameObject);
    }
}
