#include "Platform/Windows/Main/PlayerStartupWiring.h"

#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/DisplayList.h"
#include "Platform/Windows/Input/CursorManager.h"
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/JoystickBackend.h"
#include "Platform/Windows/Main/MainWindow.h"
#include "Platform/Windows/Main/PlayerMain.h"
#include "Platform/Windows/Main/PlayerShellState.h"
#include "Platform/Windows/Main/PlayerMessageLoop.h"
#include "Platform/Windows/SystemInfo.h"
#include "Runtime/Camera/ScreenDrawing/SoftwareCursor.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/IMGUI/Materials/GUIMaterials.h"
#include "Runtime/Player/IMGUIPlayerWiring.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/JoystickNames.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Services/HardwareStatistics.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Bindings/AssetBundleBindings.h"
#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Bindings/Modules/BuiltinModuleBindings.h"
#include "Runtime/Bindings/WWWBindings.h"
#include "Runtime/Bindings/SystemInfoBindings.h"
#include "Runtime/Camera/Blit/GraphicsBlit.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/Screenshot.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Cameras/ImageFilters.h"
#include "Runtime/Camera/Cameras/LightmapBinding.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderLoops/ReplacementRendering.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/ScreenPixelMatrix.h"
#include "Runtime/Camera/Classes/CameraClasses.h"
#include "Runtime/GfxDevice/GfxDeviceClient.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Platform/Windows/Screen/ScreenSetup.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDeviceInstall.h"
#include "Platform/Windows/Screen/ScreenManagerWin.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Lighting/FlareManager.h"
#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Navigation/Classes/NavigationClasses.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainClasses.h"
#include "Runtime/UI/UIClasses.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/Scripting/ScriptRPC.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshSkinning.h"
#include "Runtime/Meshes/Renderers/MeshRendererBatching.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Mono/AnimationEventDelivery.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/ParticleSystemRenderer.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Scripting/PhysicsScripting.h"
#include "Runtime/Physics2D/Physics2DClasses.h"
#include "Runtime/Physics2D/Scripting/Physics2DScripting.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Platform/Linux/SystemDisplay.h"
#include "Platform/Windows/Main/ConfigurationDialog.h"
#include "Platform/Windows/Main/ConfigurationDialogWindow.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Runtime/Textures/Sprites/Sprite.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/GeneratedText.h"
#include "Runtime/Text/GUIElement.h"
#include "Runtime/Text/GUIStyle.h"
#include "Runtime/Bindings/FontScriptCallbacks.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/NativePlugins.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Procedural/ProceduralHooks.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Web/AssetBundle.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/CacheWriter.h"
#include "Runtime/Web/DownloadCache.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/WWWCached.h"
#include "Runtime/Web/WebStream.h"

#include <cstring>

namespace
{
EngineString PlayerAbsoluteURL()
{
    PlayerSettings* settings = PlayerSettings::Get();
    return settings != nullptr ? settings->absoluteURL : EngineString();
}

// The cache writers run on the web streams' workers and reach the cache on their own, so the
// streams stop (their workers joined) before the cache and its scan thread go. First go the
// requests that the scripts' collector finalised while the scripting runtime stopped, which
// still hold streams and cache loads.
void ShutdownDownloadCache()
{
    WWW::ReleaseQueuedRequestsAtQuit();
    WebStream::StopAll();
    DownloadCache::Destroy();
}

// A screenshot still being written is finished before the process ends.
void FinishFilesAndShutdownDownloadCache()
{
    JoinScreenshotWriter();
    ShutdownDownloadCache();
}

HardwareStatisticsHolder g_HardwareStatistics;

// The loading thread reads script assets, whose classes come from the scripting runtime.
void AttachLoadingThreadToRuntime()
{
    if (IsManagedRuntimeStarted())
        ManagedThreadRegistry::Attach(MONO(mono_get_root_domain)());
}

void DetachLoadingThreadFromRuntime()
{
    if (IsManagedRuntimeStarted())
        ManagedThreadRegistry::Detach();
}

void SendPlayerHardwareStatistics()
{
    SendHardwareStatistics(g_HardwareStatistics);
}

void ReleasePlayerHardwareStatistics()
{
    ReleaseHardwareStatisticsRequest(g_HardwareStatistics);
}

// The log file is opened on the first print after the player settings exist, when they ask for it.
bool QueryPlayerLogSetting(bool* usePlayerLog)
{
    const PlayerSettings* settings = PlayerSettings::Get();
    if (settings == nullptr)
        return false;
    *usePlayerLog = settings->usePlayerLog;
    return true;
}

// The desktop screen manager's OpenGL steps over the OpenGL device's contexts; nothing to do
// while another device (the null one in tests) stands in for it. They run on the main thread and
// hold the device for their span, which the render worker has otherwise.
void DropGLWindowContext()
{
    if (GetRealGLGfxDevice() == nullptr)
        return;
    GfxDeviceThreadOwnership ownership;
    ReleaseCurrentContextToMaster();
}

void ActivateGLMainContext()
{
    if (GetRealGLGfxDevice() == nullptr)
        return;
    GfxDeviceThreadOwnership ownership;
    ActivateMasterGraphicsContext();
}

bool SetupGLWindowContext(SDL_Window* window, int width, int height, int antiAliasing)
{
    if (GetRealGLGfxDevice() == nullptr)
        return true;
    GfxDeviceThreadOwnership ownership;
    // One context per window: the one of the previous mode goes (objects live in the master).
    ReleaseCurrentContextToMaster();
    int samples = 0;
    const GLContext* context = CreateGLContextForWindow(window, width, height, antiAliasing, samples);
    if (context == nullptr)
        return false;
    return SetActiveGraphicsContext(*context, false, 0);
}

bool NeedsOffscreenPresent()
{
    ScreenManagerWin* screen = GetScreenManagerWin();
    return screen != nullptr && screen->GetSetup().IsOffscreenActive();
}

void PresentOffscreenStep()
{
    if (ScreenManagerWin* screen = GetScreenManagerWin())
        screen->PresentOffscreen();
}

// The dialog reads the device and the desktop as they are when it opens (the device exists by then).
bool ShowPlayerConfigurationDialog()
{
    ConfigDialogEnvironment& environment = GetConfigDialogEnvironment();
    environment.windowsVisible = SystemHasDisplay();
    environment.hasStereo = gGraphicsCaps.hasStereo;
    environment.hasDirect3D9Device = IsGfxDeviceCreated() && GetGfxDevice().GetRenderer() == kGfxRendererD3D9;
    environment.dataFolder = PlayerDataFolderPath();
    return ShowConfigurationDialog();
}

// The desktop input's share of the shell, the screen manager, the loop and the settings.
void InstallPlayerInputWiring(PlayerSettingsHooks& settingsHooks)
{
    WindowedStartupHooks& startup = GetWindowedStartupHooks();
    startup.showConfigurationDialog = &ShowPlayerConfigurationDialog;
    InstallConfigurationDialogWindow();
    startup.initInput = &InitInput;
    InstallJoystickHooks();
    SetJoystickNamesSource(&GetJoystickNames);
    startup.setInputFullscreen = &SetInputFullscreen;
    MainWindowHooks& window = GetMainWindowHooks();
    window.inputGainedFocus = &InputGainedFocus;
    window.inputLostFocus = &InputLostFocus;
    ScreenManagerWinHooks& screen = GetScreenManagerWinHooks();
    screen.setInputFullscreen = &SetInputFullscreen;
    screen.inputGainedFocus = &InputGainedFocus;
    GetPlayerMessageLoopHooks().updateInput = &UpdateInput;
    GetPlayerLoopServices().shutdownInput = &ShutdownInput;
    SetInputBackendFlush(&FlushInputBackend);
    settingsHooks.setDefaultCursor = &SetDefaultCursor;
    // Only the cursor's share: the drawing members stay empty until the GUI drawing fills them.
    static SoftwareCursorHooks cursorHooks{};
    cursorHooks.softwareCursorTexture = &GetSoftwareCursorTexture;
    cursorHooks.cursorHotspot = &GetCursorHotspot;
    SetSoftwareCursorHooks(&cursorHooks);
}

bool IsNotPluginName(const char* name)
{
    return std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr || std::strstr(name, "..") != nullptr;
}
} // namespace

void DrainBackgroundLoading()
{
    if (!PreloadScheduler::Exists())
        return;
    PreloadScheduler::Get().WaitForAll();
    PreloadScheduler::Get().StopPreloadThread();
}

const char* LookupNativePluginForRuntime(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (IsNotPluginName(name))
        return name;
    // Script threads (main, loading, audio) may look plugins up at the same time.
    thread_local EngineString answer;
    answer = FindAndLoadNativePlugin(name);
    return answer.empty() ? nullptr : answer.CStr();
}

void InvokeFontRebuildCallback(Font& font)
{
    InvokeFontTextureRebuildCallback(font);
}

// Loads the built-in font, which dynamic fonts fall back on when no face of theirs draws a
// character, and makes it the GUI's default font; a data folder without one leaves nothing to load.
void LoadDefaultFont()
{
    SetDefaultFont(nullptr);
}

namespace
{
// The Direct3D 9 device presents to the screen manager's window at its size.
void QueryD3D9Window(void** window, int* width, int* height)
{
    ScreenManagerWin* screen = GetScreenManagerWin();
    *window = screen != nullptr ? static_cast<void*>(screen->GetWindow()) : nullptr;
    *width = screen != nullptr ? screen->GetWidth() : 0;
    *height = screen != nullptr ? screen->GetHeight() : 0;
}

bool ResetD3D9ForScreen(const ScreenDeviceReset& reset, int backBuffer[4])
{
    if (!IsGfxDeviceCreated() || GetBackEndGfxDevice().GetRenderer() != kGfxRendererD3D9)
        return false;
    return InitializeOrResetD3DDevice(&GetBackEndGfxDevice(), reset.window, reset.windowWidth, reset.windowHeight,
                                      reset.renderWidth, reset.renderHeight, reset.refreshRate, reset.exclusive,
                                      reset.vSyncCount, reset.antiAliasing, &backBuffer[0], &backBuffer[1],
                                      &backBuffer[2], &backBuffer[3]);
}

// A resolution switch on Direct3D 11: the swap chain and back buffers for the window and render
// sizes (the full-screen flag asks for exclusive output).
bool ResetD3D11ForScreen(const ScreenDeviceReset& reset, int backBuffer[4])
{
    if (!IsGfxDeviceCreated() || GetBackEndGfxDevice().GetRenderer() != kGfxRendererD3D11)
        return false;
    D3D11ResolutionRequest request;
    request.window = reset.window;
    request.windowWidth = reset.windowWidth;
    request.windowHeight = reset.windowHeight;
    request.renderWidth = reset.renderWidth;
    request.renderHeight = reset.renderHeight;
    request.refreshRate = reset.refreshRate;
    request.fullscreen = reset.exclusive;
    request.stereo = reset.stereo;
    request.syncInterval = reset.vSyncCount;
    request.antiAliasing = reset.antiAliasing;
    D3D11ResolutionAnswer answer;
    const bool switched = SetResolutionD3D11(GetBackEndGfxDevice(), request, &answer);
    backBuffer[0] = answer.backBufferBytesPerPixel;
    backBuffer[1] = answer.desktopBytesPerPixel;
    backBuffer[2] = answer.depthBytesPerPixel;
    backBuffer[3] = answer.chosenSamples;
    return switched;
}

void ResizeD3D11ForScreen(SystemScreenWindow* window, int width, int height)
{
    if (IsGfxDeviceCreated() && GetBackEndGfxDevice().GetRenderer() == kGfxRendererD3D11)
        ResizeD3D11SwapChain(GetBackEndGfxDevice(), window, width, height);
}

SystemDisplayModeRecord ModeRecordOf(const D3DDISPLAYMODE& found)
{
    SystemDisplayModeRecord mode;
    mode.width = int(found.Width);
    mode.height = int(found.Height);
    mode.refreshRate = int(found.RefreshRate);
    mode.bitsPerPixel = GetD3D9FormatBitsPerPixel(found.Format);
    return mode;
}

// The screen's format numbers 0..3 are the display formats the device enumerates, in its order.
bool D3D9AdapterMode(int adapter, int format, int index, SystemDisplayModeRecord& mode)
{
    static const D3DFORMAT kFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10};
    IDirect3D9* d3d = GetD3DObject();
    if (d3d == nullptr || format < 0 || format > 3 || adapter < 0 || index < 0)
        return false;
    D3DDISPLAYMODE found = {};
    if (std::uint32_t(index) >= d3d->GetAdapterModeCount(std::uint32_t(adapter), kFormats[format]) ||
        FAILED(d3d->EnumAdapterModes(std::uint32_t(adapter), kFormats[format], std::uint32_t(index), &found)))
        return false;
    mode = ModeRecordOf(found);
    return true;
}

bool D3D9AdapterDesktopMode(int adapter, SystemDisplayModeRecord& mode)
{
    IDirect3D9* d3d = GetD3DObject();
    D3DDISPLAYMODE found = {};
    if (d3d == nullptr || adapter < 0 || FAILED(d3d->GetAdapterDisplayMode(std::uint32_t(adapter), &found)))
        return false;
    mode = ModeRecordOf(found);
    return true;
}
} // namespace

namespace
{
// What cameras read when they choose their rendering path and HDR: the player settings' path,
// the device's capabilities and the current quality level's anti-aliasing.
const CameraEnvironment kPlayerCameraEnvironment = {
    [] {
        const PlayerSettings* settings = PlayerSettings::Get();
        return settings != nullptr ? static_cast<int>(settings->m_RenderingPath) : 1;
    },
    [] { return gGraphicsCaps.deferredLightingCapable; },
    [] { return gGraphicsCaps.shaderLevel; },
    [] { return RenderTexture::IsEnabled(); },
    [] {
        if (!IsGfxDeviceCreated())
            return false;
        const int format = GetGfxDevice().GetDefaultHDRRenderTextureFormat();
        return format >= 0 && format < kRenderTextureFormatCount && gGraphicsCaps.supportsRenderTextureFormat[format];
    },
    [] {
        const QualitySettings* quality = QualitySettings::Get();
        return quality != nullptr ? static_cast<int>(quality->GetCurrent().antiAliasing) : 0;
    },
    nullptr,
};

// Before each on-screen camera the culling scene rebuilds what changed; after it, nodes whose
// removal waited for the camera go. Every camera culls and then draws.
const CameraRenderHooks kPlayerCameraRenderHooks = [] {
    CameraRenderHooks hooks;
    hooks.cull = &CullCameraForFrame;
    hooks.render = &RenderCameraForFrame;
    hooks.renderStereo = &RenderCameraStereo;
    hooks.release = &ReleaseCameraFrameCull;
    hooks.rebuildCullingSceneIfNeeded = [] {
        if (CullingScene* scene = CullingScene::Get())
            scene->RebuildIfNeeded();
    };
    hooks.flushCullingScenePendingRemovals = [] {
        if (CullingScene* scene = CullingScene::Get())
            scene->FlushPendingRemovals();
    };
    return hooks;
}();

// What a camera's draw reaches above the cameras: the sky of the lighting classes, built-in
// shaders through the script mapper and the quality level's soft particles.
const CameraRenderServices kPlayerCameraRenderServices = [] {
    CameraRenderServices services;
    services.skyboxMaterial = &GetCameraSkyboxMaterial;
    services.drawSkybox = &RenderSkybox;
    services.renderFlares = &RenderCameraFlares;
    services.findSupportedShader = [](const char* name) -> Shader* {
        ScriptMapper* mapper = ScriptMapper::Get();
        Shader* shader = mapper != nullptr ? mapper->FindShader(name) : nullptr;
        return shader != nullptr && shader->IsSupported() ? shader : nullptr;
    };
    services.renderWithReplacement = &RenderOutputWithReplacement;
    services.renderGUILayer = &RenderCameraGUILayer;
    services.softParticles = [] {
        const QualitySettings* quality = QualitySettings::Get();
        return quality != nullptr && quality->GetCurrent().softParticles;
    };
    return services;
}();

// Each camera's render loop, and what the loops ask of the camera back: its clear, its set-up
// after other drawing, its sky, its image filters and the pool its temporary textures go back to.
const CameraRenderLoopHooks kPlayerCameraRenderLoopHooks = [] {
    CameraRenderLoopHooks hooks;
    hooks.create = &CreateRenderLoop;
    hooks.destroy = &DestroyRenderLoop;
    hooks.render = &DoRenderLoop;
    hooks.runImageFilters = [](RenderLoop& loop, RenderTexture* target, bool forOpaque) {
        loop.RunImageFilters(target, forOpaque);
    };
    hooks.releaseTempTextures = [](RenderLoop& loop) { loop.ReleaseTempTextures(); };
    hooks.blit = &GraphicsBlit;
    return hooks;
}();

void InstallCameraRenderLoops()
{
    SetCameraRenderLoopHooks(&kPlayerCameraRenderLoopHooks);
    // Other owners fill their own cells of the loops' table: only the camera's are set here.
    RenderLoopHooks hooks = GetRenderLoopHooks();
    hooks.clearCamera = [](Camera& camera) { camera.Clear(false); };
    hooks.setupCamera = [](Camera& camera, int flags) { camera.SetupRender(static_cast<std::uint32_t>(flags)); };
    hooks.renderSkybox = [](Camera& camera) { camera.RenderSkybox(); };
    hooks.runImageFilters = [](RenderLoop&, Camera& camera, Texture* target, bool forOpaque) {
        RunCameraImageFilters(camera, dynamic_cast<RenderTexture*>(target), forOpaque);
    };
    hooks.setupImageFilterTarget = [](RenderLoop&, Camera& camera, bool needDepth, bool forOpaque) {
        SetupCameraImageFilterTarget(camera, needDepth, forOpaque);
    };
    hooks.setupLightmaps = [](RenderableBase& renderable, bool setMatrix) {
        SetupLightmaps(GetLightmapSettings(), renderable.GetLightmapIndex(), renderable.GetLightmapTilingOffset(),
                       setMatrix);
    };
    if (hooks.releaseTempTexture == nullptr)
        hooks.releaseTempTexture = [](RenderTexture* texture) {
            if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
                pool->ReleaseTemporary(texture);
        };
    SetRenderLoopHooks(&hooks);
}

void RenderAllCameras()
{
    CameraRegistry::Get().RenderOffscreenCameras();
    CameraRegistry::Get().RenderOnscreenCameras();
}

// Particle sizes and stretching follow the camera being drawn.
bool ParticleCameraFromCurrentCamera(ParticleCameraInfo& camera)
{
    CameraViewSummary summary;
    if (!GetCurrentCameraSummary(summary))
        return false;
    camera.orthographic = summary.orthographic;
    camera.farClip = summary.farClip;
    camera.viewportWidthAtFar = summary.viewportWidthAtFar;
    camera.velocity = summary.velocity;
    return true;
}

// The particle update's frame inputs with the 3D physics gravity, which particles fall by.
ParticleFrameInputs ParticleFrameInputsWithPhysics()
{
    ParticleFrameInputs inputs = ParticleSystem::ReadPlayerFrameInputs();
    if (const PhysicsManager* physics = PhysicsManager::Get())
    {
        inputs.hasPhysicsGravity = true;
        inputs.physicsGravity = physics->GetGravity();
    }
    return inputs;
}
} // namespace

// Mesh renderers batch dynamically only where the build allows it.
static bool DynamicBatchingEnabled()
{
    const BuildSettings* settings = BuildSettings::Get();
    return settings == nullptr || settings->enableDynamicBatching;
}

bool CreatePlayerGfxDevice(bool batchMode)
{
    GfxDeviceCreationContext context;
    context.logicalProcessorCount = CountLogicalProcessors();
    context.batchMode = batchMode || IsBatchMode();
    context.automated = GetCommandLineState().automated;
    const PlayerSettings* settings = PlayerSettings::Get();
    context.useDX11 = settings != nullptr && settings->m_UseDX11;
    context.physicalMemoryMB = PhysicalMemoryInMB();
    return CreateGfxDevice(context);
}

void InstallPlayerStartupWiring()
{
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    MonoBridge::SupplyClassImplementations();
    CameraClasses::SupplyClassImplementations();
    Cameras::SupplyClassImplementations();
    SetCameraEnvironment(&kPlayerCameraEnvironment);
    CameraRegistry::SetRenderHooks(&kPlayerCameraRenderHooks);
    SetCameraRenderServices(&kPlayerCameraRenderServices);
    InstallCameraRenderLoops();
    GetPlayerLoopServices().renderCameras = &RenderAllCameras;
    Meshes::SupplyClassImplementations();
    Meshes::InstallSkinningHooks();
    MeshRenderers::SupplyClassImplementations();
    GetPlayerLoopServices().updateSkinnedMeshes = &SkinnedMeshRenderer::SkinAllVisible;
    // Renderers loaded, enabled or moved take their place in the culling scene before the cameras draw.
    GetPlayerLoopServices().applyRendererUpdates = &UpdateAllRenderers;
    SetDynamicBatchingQuery(&DynamicBatchingEnabled);
    // Motion and the animation clips (their factory, and the former field names they read).
    AnimationClasses::SupplyClassImplementations();
    InstallAnimationEventDelivery();
    Physics::SupplyClassImplementations();
    PhysicsScripting::Install();
    Physics2D::SupplyClassImplementations();
    Physics2DScripting::Install();
    Lighting::SupplyClassImplementations();
    // Texts laid out for the old level's objects and fonts are not kept past a level load. Set
    // before the particles chain their own step in front of it.
    LevelLoadHooks levelHooks = GetLevelLoadHooks();
    levelHooks.afterLevelLoaded = &ReleaseAllGeneratedTexts;
    levelHooks.mergeLoadedLightmapSettings = &MergeLoadedLightmapSettings;
    SetLevelLoadHooks(levelHooks);
    Particles::SupplyClassImplementations();
    Particles::InstallPlayerLoop();
    ParticleSystem::SetFrameInputsSource(&ParticleFrameInputsWithPhysics);
    ParticleSystemRenderer::SetCameraSource(&ParticleCameraFromCurrentCamera);
    LegacyParticles::SupplyClassImplementations();
    LegacyParticles::InstallPlayerLoop();
    NavigationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
    TerrainClasses::SupplyClassImplementations();
    UIClasses::SupplyClassImplementations();
    // A terrain's height field carries its physic material's kit index in every sample.
    SetPhysicMaterialIndexSource(&PhysicMaterialShapeIndexOf);
    NetworkClasses::SupplyClassImplementations();
    // Script classes register their RPC method names as they are read.
    ScriptRPC::Install();
    Audio::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
    TextureClasses::InstallHooks();
    // Temporary render textures sized by the camera, and the window's viewport when drawing goes
    // back to the back buffer.
    RenderTextureCameraHooks renderTextureHooks;
    renderTextureHooks.currentCameraPixelSize = [](float& width, float& height) {
        Camera* camera = CameraRegistry::Get().GetCurrentCamera();
        if (camera == nullptr)
            return false;
        const Rectf rect = GetCameraScreenRect(camera);
        width = rect.width;
        height = rect.height;
        return true;
    };
    renderTextureHooks.setBackBufferViewport = [] {
        SetDeviceViewport(GetGfxDevice(), CameraRegistry::Get().GetWindowRect());
    };
    SetRenderTextureCameraHooks(renderTextureHooks);
    SystemInfoGraphicsCells systemInfoCells;
    systemInfoCells.renderTexturesEnabled = [] { return RenderTexture::IsEnabled(); };
    SetSystemInfoGraphicsCells(systemInfoCells);
    TextureClasses::InstallBuiltinTextures();
    Sprites::SupplyClassImplementations();
    TextClasses::SupplyClassImplementations();
    // GUI elements, the cameras' GUI layer and text meshes.
    GUIClasses::SupplyClassImplementations();
    AssetBundles::SupplyClassImplementations();
    // The procedural archive class makes the procedural-texture system (and its worker) at
    // post-initialisation and destroys it at clean-up.
    Procedural::SupplyClassImplementations();
    // Shader texts become runtime shaders; the pass library reaches the error and clear shaders,
    // and a device reset of the program kind re-parses every shader.
    ShaderAssets::SupplyClassImplementations();
    ShaderAssets::InstallHooks();
    // Materials: class 21, whose class initialisation fills the shader layer's material cells and
    // answers the renderers' material questions.
    Materials::SupplyClassImplementations();
    // Colliders and renderers size themselves from mesh-filter and sprite bounds through the
    // rendering services the material class installs.
    Materials::SetRenderingBoundsFunctions(&GetMeshFilterLocalBounds, &GetSpriteRendererLocalBounds);
    InstallAssetBundleScriptChecks();
    GetFontRebuildHooks().invokeScriptRebuildCallback = &InvokeFontRebuildCallback;
    // The audio module's interface, its script-filter hooks and the loop's audio cells.
    Audio::InstallModule();

    InstallPlayerServiceHooks();
    SetHardwareStatisticsPoster(&PostWWWForm, &ReleaseWWWRequest);
    SetCoroutineDownloadHooks(&WWWCoroutineDownloadHooks());
    InstallDownloadCacheWriters();
    InstallCachedWebRequests();
    SetDownloadCacheApplicationURLSource(&PlayerAbsoluteURL);
    SetPlayerLogSettingQuery(&QueryPlayerLogSetting);
    PlayerSettingsHooks settingsHooks;
    settingsHooks.isGfxDeviceCreated = &IsGfxDeviceCreated;
    InstallPlayerInputWiring(settingsHooks);
    SetPlayerSettingsHooks(settingsHooks);

    InstallPreloadPlayerLoopServices();
    // The loop's first step and the loader's cells give the procedural materials their turns.
    Procedural::InstallHooks();
    PlayerLoopServices& services = GetPlayerLoopServices();
    services.cleanupManagedRuntime = &CleanupManagedRuntime;
    services.cleanupHardwareStatistics = &ReleasePlayerHardwareStatistics;
    services.updateWebStreams = &UpdateWebRequests;
    services.advanceFontFrame = &AdvanceFontFrameCounter;
    services.releaseTextCaches = &ReleaseUnusedGeneratedTexts;
    services.shutdownDownloadCache = &FinishFilesAndShutdownDownloadCache;
    services.storeScreenshot = &UpdateScreenshot;
    services.networkManagerUpdate = &NetworkClasses::RunManagerFrame;
    services.networkManagerQuit = &NetworkClasses::RunManagerQuit;
    services.shaderFrameStep = &ApplyErrorFallbacks;
    InstallIMGUIPlayerWiring();
    // Style drawing gets the clip texture and the GUI materials; the clip stack measures render textures.
    InstallGUIMaterials();

    SetEnumerateDisplaysCell(&EnumerateDisplays);
    EngineGraphicsHooks& graphics = GetEngineGraphicsHooks();
    graphics.createGfxDevice = &CreatePlayerGfxDevice;
    // The recording client stands between the engine and the real device: with a render worker
    // (two or more processors, -force-gfx-mt) or on the main thread (-force-gfx-st); batch mode's
    // null device and -force-gfx-direct get the real device alone.
    SetGfxDeviceClientCreator(&CreateRecordingGfxDeviceClient);
    // Never sent from batch mode or an automated run: the report asks IsInteractiveRun.
    graphics.sendHardwareStatistics = &SendPlayerHardwareStatistics;
    graphics.loadDefaultFont = &LoadDefaultFont;
    graphics.loadBuiltinShaders = &ShaderAssets::LoadBuiltinShaders;
    // Cached material sheets point into the device's built-in values: they go before the device.
    graphics.cleanupShaderSystem = [] {
        ReleaseAllMaterialPropertySheets();
        CleanupShaderSystem();
    };
    // The OpenGL device as the creator of kind 0 and the start-up GPU check.
    InstallOpenGLGfxDevice();
    // Direct3D 11 as the creator of kind 2: on this system its runtime is absent, so it fails
    // cleanly and the choice falls back.
    InstallD3D11GfxDevice();
    SetD3D11DeviceEventSink(&SendGraphicsDeviceEventToPlugins);
    // Direct3D 9 as the creator of kind 1: absent here too, so it fails cleanly the same way.
    InstallD3D9GfxDevice();
    SetD3D9DeviceEventSink(&SendGraphicsDeviceEventToPlugins);
    SetD3D9WindowQuery(&QueryD3D9Window);
    GetScreenBackEndHooks().resetDirect3D9 = &ResetD3D9ForScreen;
    GetScreenBackEndHooks().resetDirect3D11 = &ResetD3D11ForScreen;
    GetScreenBackEndHooks().resizeDirect3D11 = &ResizeD3D11ForScreen;
    GetScreenBackEndHooks().adapterMode = &D3D9AdapterMode;
    GetScreenBackEndHooks().adapterDesktopMode = &D3D9AdapterDesktopMode;
    SetD3D11QualityAntiAliasingQuery([] {
        const QualitySettings* quality = QualitySettings::Get();
        return quality != nullptr ? static_cast<int>(quality->GetCurrent().antiAliasing) : 0;
    });
    // The OpenGL ES devices as the creators of kinds 8 and 11 (-force-gles20, -force-gles30); while
    // EGL starts, the shell runs no frame.
    InstallGLESGfxDevices();
    SetGLESPlayerQuitFlag(&GetPlayerShellState().quitDone);
    ScreenManagerWinHooks& screenHooks = GetScreenManagerWinHooks();
    screenHooks.glDropWindowContext = &DropGLWindowContext;
    screenHooks.glActivateMainContext = &ActivateGLMainContext;
    screenHooks.glSetupWindowContext = &SetupGLWindowContext;
    // Cameras and pixel drawing measure the screen by the registry's window rectangle.
    screenHooks.setCameraWindowRect = [](int width, int height) {
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)));
    };
    static const ScreenPixelMatrixHooks pixelMatrixHooks{[] { return CameraRegistry::Get().GetWindowRect(); }, [] {
        ScreenManagerWin* screen = GetScreenManagerWin();
        return screen != nullptr ? screen->GetHeight() : 0;
    }};
    SetScreenPixelMatrixHooks(&pixelMatrixHooks);
    GLPresentHooks presentHooks;
    presentHooks.needsPresentStep = &NeedsOffscreenPresent;
    presentHooks.presentStep = &PresentOffscreenStep;
    SetGLPresentHooks(presentHooks);

    SetBackgroundLoadingDrain(&DrainBackgroundLoading);
    LoadingThreadHooks loadingThread;
    loadingThread.enter = &AttachLoadingThreadToRuntime;
    loadingThread.leave = &DetachLoadingThreadFromRuntime;
    SetLoadingThreadHooks(loadingThread);
    // The runtime start-up's last step registers the script API's internal calls.
    InstallCoreBindingRegistration();
    InstallBuiltinModuleBindings();
    SetNativePluginLookup(&LookupNativePluginForRuntime);
}
