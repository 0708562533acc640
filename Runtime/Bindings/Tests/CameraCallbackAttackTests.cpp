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
// on the cube, which the attacks also destroy or disable.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Cameras/ImageFilters.h"
#include "Runtime/Camera/Cameras/Tests/SurfaceKeepingDevice.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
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
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace
{
// Render textures get surfaces, the device is never lost, and destroyed shaders' sub-programs are
// freed as a real back end frees them.
class DrawingDevice final : public SurfaceKeepingDevice
{
public:
    bool IsValidState() override { return true; }
};

Shader* g_LightingShader = nullptr;
// Deferred renders and shadow maps (by light type) made since the last look.
int g_PrePasses = 0;
constexpr int kLightTypes = kLightArea + 1;
int g_ShadowMaps[kLightTypes] = {};

// The frame's camera pass as the player wires it, on a device that keeps render surfaces. With
// deferred, cameras may take the deferred path (the device can, as the player's environment
// answers), the deferred loop finds its lighting shader, and the quality level casts hard shadows.
class DrawingCameras
{
public:
    explicit DrawingCameras(bool deferred = false)
        : m_Services(GetPlayerLoopServices()), m_LoopHooks(GetRenderLoopHooks()),
          m_WindowRect(CameraRegistry::Get().GetWindowRect()), m_RenderServices(GetCameraRenderServices())
    {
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
        if (deferred)
            WireDeferred(loopHooks);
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
        if (g_LightingShader != nullptr)
            DestroyObjectImmediate(g_LightingShader);
        g_LightingShader = nullptr;
        CameraRegistry::SetRenderHooks(nullptr);
        if (m_MadeScene)
            CullingScene::Destroy();
        SetGfxDevice(nullptr);
    }
    void ForgetCalls() { m_Device.TakeCalls(); }

private:
    void WireDeferred(RenderLoopHooks& loopHooks)
    {
        static const CameraEnvironment kDeferredCapable = {
            [] { return 1; }, [] { return true; }, [] { return 30; }, [] { return true; },
            [] { return false; }, [] { return 0; }, nullptr, nullptr,
        };
        SetCameraEnvironment(&kDeferredCapable);
        auto* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetTextChecked(EngineString("Shader \"Hidden/Internal-PrePassLighting\" { SubShader { Pass { } } }"), false);
        g_LightingShader = shader;
        CameraRenderServices services = m_RenderServices;
        services.findSupportedShader = [](const char* name) -> Shader* {
            return std::string(name) == "Hidden/Internal-PrePassLighting" ? g_LightingShader : nullptr;
        };
        SetCameraRenderServices(&services);
        m_Quality = static_cast<QualitySettings*>(
            ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
        m_Quality->Reset();
        QualitySetting& level = m_Quality->EditQualityLevels()[static_cast<std::size_t>(m_Quality->GetCurrentIndex())];
        level.shadows = 1;
        // Frames are not paced to a display here.
        level.vSyncCount = 0;
        m_Quality->SetShadowDistance(50.0f);
        SetManagerInContext(kQualitySettingsSlot, m_Quality);
        // The player's own deferred loop and shadow maps, counted on the way through.
        static RenderLoopHooks s_Inner;
        s_Inner = loopHooks;
        loopHooks.renderPrePass = [](RenderLoop& loop, RenderQueue& queue, RenderQueue& leftovers,
                                     RenderTexture*& collectedShadows) {
            ++g_PrePasses;
            s_Inner.renderPrePass(loop, queue, leftovers, collectedShadows);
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
    }

    DrawingDevice m_Device;
    ScopedGraphicsCaps m_Caps{GraphicsCapsPreset::kDesktop};
    PlayerLoopServices m_Services;
    RenderLoopHooks m_LoopHooks;
    Rectf m_WindowRect;
    CameraRenderServices m_RenderServices;
    QualitySettings* m_Quality = nullptr;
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

// Every attack from every place; deferred: the main camera draws deferred under a shadowed light.
void RunAttackTable(DrawingCameras& cameras, bool deferred)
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
        {22, "on,on,on,True,True"},   {23, "on,on,on,True,True"},
    };
    for (int where = 1; where <= 9; ++where)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.mode) + " from " + wheres[where]);
            int whereArgument = where;
            int mode = c.mode;
            bool deferredArgument = deferred;
            void* arguments[] = {&whereArgument, &mode, &deferredArgument};
            ASSERT_EQ(RunCheckWith("CameraAttackChecks", "Make", arguments, 3), "made");
            g_PrePasses = 0;
            std::fill(std::begin(g_ShadowMaps), std::end(g_ShadowMaps), 0);
            DrawFrames(1);
            if (deferred)
            {
                // The attack meets the deferred loop and a shadow map, not a forward fallback (a
                // cube that leaves the view as it becomes visible casts no shadow in that frame).
                ASSERT_GT(g_PrePasses, 0);
                if (where < 8)
                    for (int type : {kLightDirectional, kLightSpot, kLightPoint})
                        ASSERT_GT(g_ShadowMaps[type], 0) << "light type " << type;
            }
            ASSERT_EQ(RunCheckOf("CameraAttackChecks", "Arm"), "armed");
            DrawFrames(4);
            ASSERT_EQ(RunCheckOf("CameraAttackChecks", "Calm"), "calm");
            DrawFrames(3);
            EXPECT_EQ(RunCheckOf("CameraAttackChecks", "Take"), std::string("whole|True|") + c.after);
            ASSERT_EQ(RunCheckOf("CameraAttackChecks", "Drop"), "dropped");
            DrawFrames(1);
            cameras.ForgetCalls();
        }
    }
}

TEST(CameraCallbackAttack, ScriptsMisbehavingInRenderingCallbacksLeaveTheFramesWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    DrawingCameras cameras;
    RunAttackTable(cameras, false);
}

TEST(CameraCallbackAttack, ScriptsMisbehavingInDeferredCamerasWithShadowedLightsLeaveTheFramesWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    DrawingCameras cameras(true);
    RunAttackTable(cameras, true);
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
