// A camera's draw on a recording device with a stand-in render loop: the order of its steps and
// messages, what the flags switch off, the device set-up and built-in values, clears, depth
// textures, and scripts that destroy the camera or its target in the middle of it.
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Cameras/ImageFilters.h"
#include "Runtime/Camera/Cameras/LightmapBinding.h"
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A component class ID borrowed to play a script: SupplyClasses gives it a recording component,
// and RegisterScriptMessages attaches the camera messages to it.
constexpr int kScriptClass = ClassID::ParticleAnimator;
// One log shared by the loop hooks, the services and the script callbacks, so comparing it with a
// list checks the order of steps across all three.
std::vector<std::string> gEvents;
// Optional actions run from inside a step, after that step has logged its event. A step that
// destroys the camera therefore still shows in gEvents, and whatever follows it shows what the
// render did afterwards.
std::function<void()> gOnPreCull;
std::function<void()> gOnPreRender;
std::function<void()> gOnPostRender;
std::function<void()> gInLoop;
std::function<void()> gInFinalFilters;
std::function<void()> gInFlares;
// Raised by the create hook and lowered by the destroy hook; TearDown expects it back at 0.
int gLoopsAlive = 0;

// What the camera holds as its render loop. The pointer is cast to RenderLoop just to pass through
// the hooks, which never read it as one, and the destroy hook casts it back before deleting.
struct FakeLoop
{
    Camera* camera;
};

RenderLoop* AsLoop(FakeLoop* loop)
{
    return reinterpret_cast<RenderLoop*>(loop);
}

// Built once by a lambda that is called on the spot. The blit entry is not filled here, so tests
// that need one install a copy of this table with their own blit.
const CameraRenderLoopHooks kLoopHooks = [] {
    CameraRenderLoopHooks hooks;
    hooks.create = [](Camera& camera) {
        ++gLoopsAlive;
        return AsLoop(new FakeLoop{&camera});
    };
    hooks.destroy = [](RenderLoop* loop) {
        // Logged so that a test can see at which point of a render the camera's loop went away.
        gEvents.push_back("loop destroyed");
        --gLoopsAlive;
        delete reinterpret_cast<FakeLoop*>(loop);
    };
    hooks.render = [](RenderLoop&, int path, CullingOutput&) {
        // The path number is part of the event, so an expected "loop 1" checks the chosen
        // rendering path as well as the call.
        gEvents.push_back("loop " + std::to_string(path));
        if (gInLoop)
            gInLoop();
    };
    hooks.runImageFilters = [](RenderLoop&, RenderTexture* target, bool forOpaque) {
        // The suffix tells whether the filters were handed a texture. It does not say which one,
        // so tests that care compare pointers.
        gEvents.push_back(std::string(forOpaque ? "opaque filters" : "final filters") + (target ? " to texture" : ""));
        // Runs for the opaque filters as well as the final ones, in spite of its name.
        if (gInFinalFilters)
            gInFinalFilters();
    };
    hooks.releaseTempTextures = [](RenderLoop&) { gEvents.push_back("release temps"); };
    return hooks;
}();

// The skybox and shader lookup services are not filled here; tests that need them copy this table
// and add their own.
const CameraRenderServices kServices = [] {
    CameraRenderServices services;
    services.renderFlares = [](Camera&) {
        gEvents.push_back("flares");
        if (gInFlares)
            gInFlares();
    };
    services.renderGUILayer = [](Camera&) { gEvents.push_back("gui"); };
    services.releasePendingShaders = [] { gEvents.push_back("release shaders"); };
    return services;
}();

void SupplyClasses()
{
    Cameras::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    // Registered by hand with its own producer, so the lightmap test can make a settings object.
    SetClassImplementation(ClassID::LightmapSettings,
                           {static_cast<int>(sizeof(LightmapSettings)), &ProduceLightmapSettings, nullptr, nullptr, nullptr});
    UseRecordingComponentFor<kScriptClass>();
}

void RegisterScriptMessages()
{
    RegisterMessageCallback(
        kScriptClass, kOnPreRender,
        [](Object*, int, MessageData&) {
            gEvents.push_back("prerender");
            if (gOnPreRender)
                gOnPreRender();
        },
        0);
    RegisterMessageCallback(
        kScriptClass, kOnPreCull,
        [](Object*, int, MessageData&) {
            // Logs no event, so expected lists begin with "prerender" even when the render does
            // its own cull. Tests that care about this message count it or act through gOnPreCull.
            if (gOnPreCull)
                gOnPreCull();
        },
        0);
    RegisterMessageCallback(
        kScriptClass, kOnPostRender,
        [](Object*, int, MessageData&) {
            gEvents.push_back("postrender");
            if (gOnPostRender)
                gOnPostRender();
        },
        0);
}

// Window rects kept bottom-up, as the OpenGL player draws; render surfaces as records it owns.
class BottomUpDevice final : public RecordingGfxDevice
{
public:
    BottomUpDevice()
    {
        // With the OpenGL conventions a projection into a texture is not inverted. The cube map
        // read-back test switches this to cover both cases.
        m_GLConventions = true;
        backBufferColor.colorSurface = backBufferColor.backBuffer = backBufferDepth.backBuffer = true;
        // The base class gets pointers to members of this object, so the back buffers last as long
        // as the device, and tests can compare bound surfaces with their addresses.
        m_BackBufferColor = &backBufferColor;
        m_BackBufferDepth = &backBufferDepth;
    }
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int, int, TextureDimension,
                                                 int, UInt32) override
    {
        return Make(texture, width, height, true);
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int, TextureDimension, int,
                                                 UInt32) override
    {
        return Make(texture, width, height, false);
    }
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override
    {
        // Looks for the record by address and frees it. A back buffer is not in the list, so
        // nothing is freed for it; the caller's handle becomes null either way.
        for (auto it = surfaces.begin(); it != surfaces.end(); ++it)
            if (it->get() == surface)
            {
                surfaces.erase(it);
                break;
            }
        surface = nullptr;
    }
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override
    {
        RecordingGfxDevice::SetRenderTargets(count, colors, depth, mipLevel, cubeFace);
        // Copies the handles, because the array belongs to the caller. Tests read from here what
        // the last bind of a render used.
        bound.assign(colors, colors + count);
        boundDepth = depth;
    }
    // A frame opens and closes as a real back end's does; the viewport and view matrix answer what
    // a caller set before immediate rendering; read-backs mark the bottom row of what they read.
    void BeginFrame() override
    {
        RecordingGfxDevice::BeginFrame();
        m_FrameOpen = true;
    }
    void EndFrame() override
    {
        RecordingGfxDevice::EndFrame();
        m_FrameOpen = false;
    }
    void GetViewport(int* out) override
    {
        RecordingGfxDevice::GetViewport(out);
        // Overwrites what the base class answered with the test's own values. They are four
        // different numbers, so a restored viewport can be recognised in the call log as "1, 2, 3,
        // 4".
        std::copy(viewport, viewport + 4, out);
    }
    const float* GetViewMatrix() override
    {
        RecordingGfxDevice::GetViewMatrix();
        return viewMatrix.GetPtr();
    }
    bool ReadPixelsIntoImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                             int destY) override
    {
        RecordingGfxDevice::ReadPixelsIntoImage(image, left, bottom, width, height, destX, destY);
        // Fills row 0 of the image with 0xFF. Which row of the cube face ends up bright then tells
        // whether the result was flipped.
        std::fill(image.GetRowPtr(0), image.GetRowPtr(0) + image.GetRowBytes(), std::uint8_t(0xFF));
        return true;
    }
    int viewport[4] = {1, 2, 3, 4};
    Matrix4x4f viewMatrix = Matrix4x4f::identity;
    RenderSurfaceHandle Make(TextureID texture, int width, int height, bool color)
    {
        // Each record has its own allocation, so a handle stays valid when the vector grows or
        // other surfaces are destroyed.
        surfaces.push_back(std::make_unique<RenderSurfaceBase>(RenderSurfaceBase{texture, width, height, 1, 0, color, false}));
        return surfaces.back().get();
    }
    std::vector<std::unique_ptr<RenderSurfaceBase>> surfaces;
    RenderSurfaceBase backBufferColor{}, backBufferDepth{};
    std::vector<RenderSurfaceHandle> bound;
    RenderSurfaceHandle boundDepth = nullptr;
};

// Reads a builtin vector by shader name from the current device. The name must have a builtin
// index, as that is used directly as the position in the table.
const float* Vector(const char* name)
{
    return GetGfxDevice().GetBuiltinValues().vectors[FastPropertyName(name).BuiltinIndex()];
}

// Runs Camera::Render against the recording device with the hooks above. Tests pass m_Output, set
// a global hook if a script should interfere, and then read gEvents, the device's calls or the
// builtin values.
class CameraRenderTest : public CameraTest
{
protected:
    void SetUp() override
    {
        // Replaces CameraTest::SetUp, which is not called, because the classes and messages of
        // this file have to be supplied when the runtime starts.
        StartSceneRuntime(&SupplyClasses, &RegisterScriptMessages);
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        SetGfxDevice(&m_Device);
        CullingScene::Create();
        m_Caps.caps.clearHonoursViewport = true;
        SetCameraRenderLoopHooks(&kLoopHooks);
        SetCameraRenderServices(&kServices);
        gEvents.clear();
        // Marked valid by hand, so tests can call Render without culling first. A default-made
        // CullingOutput is refused.
        m_Output.isValid = true;
        m_Output.input.renderingPath = kRenderPathForward;
    }
    void TearDown() override
    {
        // Has to come first: the actions may refer to locals of the test body, which are gone by
        // now, and destroying the scene could still run them.
        gOnPreCull = gOnPreRender = gOnPostRender = gInLoop = gInFinalFilters = gInFlares = nullptr;
        // The scene goes while the loop hooks are still installed, because a camera's loop is
        // deleted through the destroy hook.
        CameraTest::TearDown();
        CullingScene::Destroy();
        SetCameraRenderLoopHooks(nullptr);
        SetCameraRenderServices(nullptr);
        SetGfxDevice(nullptr);
        EXPECT_EQ(gLoopsAlive, 0) << "every render loop goes with its camera";
    }

    // Makes a texture that already has its surfaces, since the target buffer tests read them
    // directly. It belongs to the object system, and the caller has to destroy it if it must go
    // before the end of the test.
    RenderTexture* MakeTexture(int width, int height)
    {
        RenderTexture* texture = static_cast<RenderTexture*>(
            ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        texture->SetWidth(width);
        texture->SetHeight(height);
        EXPECT_TRUE(texture->Create());
        return texture;
    }
    // The camera's game object also carries the recording component, which is how the pre-cull,
    // pre-render and post-render messages reach the callbacks of this file.
    Camera* MakeScriptCamera()
    {
        Camera* camera = MakeCamera("Cam");
        Component* script =
            static_cast<Component*>(ProduceObject(kScriptClass, 0, kMemBaseObject, kCreateObjectDefault));
        camera->GetGameObject()->AddComponentInternal(script);
        TransformOf(camera)->Reset();
        return camera;
    }
    // Renders the camera with a log handler that, at the first report, destroys the camera's object
    // and makes another script camera (which takes its memory); answers that camera, null when
    // nothing reported. The calls and events before the handler ran are dropped.
    Camera* RenderDestroyingItOnAReport(Camera& camera)
    {
        // The ID is kept instead of the pointer, since the object is looked up from inside the
        // handler and may be gone by the end.
        const std::int32_t gameObjectID = camera.GetGameObject()->GetInstanceID();
        Camera* other = nullptr;
        gEvents.clear();
        ScopedReportAction handler([&] {
            DestroyObjectImmediate(FindObjectByInstanceID(gameObjectID));
            other = MakeScriptCamera();
            // Calls recorded so far belong to the destroyed camera's set-up. Anything left in the
            // log after Render was made by code that carried on after the handler.
            m_Device.TakeCalls();
        });
        // The reference may be dead when this returns, so callers use only the returned camera.
        camera.Render(m_Output, kCameraRenderSetTarget);
        // Without a report the test would prove nothing, so a render that reports no error fails
        // here.
        EXPECT_TRUE(handler.Ran());
        return other;
    }
    // A pool of temporary textures for a camera of s_PixelSize² pixels (64 until a test changes
    // it), where deferred lighting and render textures are available.
    void UseTemporaryTargets()
    {
        // Static, so a value left by an earlier test has to be reset.
        s_PixelSize = 64.0f;
        CreateTempRenderTexturePool();
        // The size hook has no captures and reads the static s_PixelSize, so a test can change the
        // size after the hook is installed.
        RenderTextureCameraHooks sizeHooks;
        sizeHooks.currentCameraPixelSize = [](float& width, float& height) {
            width = height = s_PixelSize;
            return true;
        };
        SetRenderTextureCameraHooks(sizeHooks);
        m_Environment.supportsDeferredLighting = [] { return true; };
        m_Environment.renderTexturesEnabled = [] { return true; };
        SetCameraEnvironment(&m_Environment);
    }
    void ReleaseTemporaryTargets()
    {
        // The active texture may come from the pool, so it is deactivated before the pool is
        // destroyed.
        RenderTexture::SetActive(nullptr);
        DestroyTempRenderTexturePool();
        SetRenderTextureCameraHooks(RenderTextureCameraHooks());
    }
    std::string LastCallNamed(const char* name)
    {
        const std::vector<std::string> found = CallsNamed(name);
        // A missing call gives "(none)", which makes the comparison fail with a readable message
        // instead of reading an empty vector.
        return found.empty() ? std::string("(none)") : found.back();
    }
    std::vector<std::string> CallsNamed(const char* name)
    {
        std::vector<std::string> found;
        // Sees the calls since the last TakeCalls, in the order they were made.
        for (const RecordedGfxCall& call : m_Device.Calls())
            if (std::string(call.name) == name)
                found.push_back(call.arguments);
        return found;
    }

    static inline float s_PixelSize = 64.0f;
    CameraEnvironment m_Environment;
    BottomUpDevice m_Device;
    ScopedGraphicsCaps m_Caps{GraphicsCapsPreset::kDesktop};
    CullingOutput m_Output;
};
} // namespace

// Follows one complete render with default clip planes in an 800 by 600 window, first through the
// order of events and then through the values that shaders read.
TEST_F(CameraRenderTest, ARenderSetsTheDeviceUpAndRunsItsStepsInOrder)
{
    Camera* camera = MakeScriptCamera();
    TransformOf(camera)->SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
    camera->SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    // Drops the calls made while the scene was built, so the counts below belong to the render
    // alone.
    m_Device.TakeCalls();

    camera->Render(m_Output, kCameraRenderSetTarget);

    EXPECT_EQ(gEvents, (std::vector<std::string>{"prerender", "loop 1", "postrender", "release shaders", "flares",
                                                 "final filters", "gui", "release temps"}));
    EXPECT_FALSE(camera->IsRendering());
    EXPECT_EQ(CameraRegistry::Get().GetCurrentCamera(), camera);
    // The right half of the window: x = 0.5 * 800 = 400, width 400, full height 600.
    EXPECT_EQ(CallsNamed("SetViewport"), std::vector<std::string>{"400, 0, 400, 600"});
    EXPECT_EQ(CallsNamed("SetProjectionMatrix").size(), 1u);
    EXPECT_EQ(CallsNamed("SetViewMatrix").size(), 1u);
    EXPECT_EQ(CallsNamed("SetNormalizationBackface"), std::vector<std::string>{"0, false"});

    const float* position = Vector("_WorldSpaceCameraPos");
    EXPECT_EQ(std::vector<float>(position, position + 4), (std::vector<float>{1.0f, 2.0f, 3.0f, 0.0f}));
    const float* projection = Vector("_ProjectionParams");
    // The last three values are near, far and 1 / far.
    EXPECT_EQ(std::vector<float>(projection, projection + 4), (std::vector<float>{1.0f, 0.3f, 1000.0f, 0.001f}));
    const float* screen = Vector("_ScreenParams");
    // Width and height of the camera's viewport, not of the window, followed by 1 + 1 / size:
    // 1.0025 for 400 pixels.
    EXPECT_EQ(std::vector<float>(screen, screen + 4),
              (std::vector<float>{400.0f, 600.0f, 1.0f + 1.0f / 400.0f, 1.0f + 1.0f / 600.0f}));
    const float* zbuffer = Vector("_ZBufferParams");
    // About 3333.33 for near 0.3 and far 1000. The first term is then about -3332.33, and the
    // last, ratio / far, is 1 / near, about 3.33.
    const float ratio = 1000.0f / 0.3f;
    EXPECT_FLOAT_EQ(zbuffer[0], 1.0f - ratio);
    EXPECT_FLOAT_EQ(zbuffer[1], ratio);
    EXPECT_FLOAT_EQ(zbuffer[3], ratio / 1000.0f);
    const float* delta = Vector("morvo_DeltaTime");
    EXPECT_FLOAT_EQ(delta[0], 0.005f) << "no time manager: the delta clamps to its floor";
    EXPECT_FLOAT_EQ(Vector("morvo_ColorSpaceGrey")[0], 0.5f);
}

// Terms built from far / near have no finite value here. The projection sent to the device must
// still hold no NaN, and the terms that have a limit must carry it.
TEST_F(CameraRenderTest, AnInfiniteFarPlaneReachesTheDeviceWithoutNaN)
{
    Camera* camera = MakeScriptCamera();
    camera->SetNear(0.5f);
    camera->SetFar(std::numeric_limits<float>::infinity());
    camera->Render(m_Output, kCameraRenderSetTarget);
    // Asserted, because the next line indexes the first entry.
    ASSERT_EQ(CallsNamed("SetProjectionMatrix").size(), 1u);
    EXPECT_EQ(CallsNamed("SetProjectionMatrix")[0].find("nan"), std::string::npos) << CallsNamed("SetProjectionMatrix")[0];
    // Linear eye depth needs only the last two terms, which keep their limits.
    const float* zbuffer = Vector("_ZBufferParams");
    // The third term is (1 - far / near) / far, which is 1 / far - 1 / near. With far infinite and
    // near 0.5 that leaves 0 - 2 = -2, and the fourth, 1 / near, is 2.
    EXPECT_FLOAT_EQ(zbuffer[2], -2.0f);
    EXPECT_FLOAT_EQ(zbuffer[3], 2.0f);
    EXPECT_EQ(Vector("_ProjectionParams")[3], 0.0f);
}

// Each row changes one condition and lists the complete sequence left over, so a step that wrongly
// stays fails just like one that wrongly goes.
TEST_F(CameraRenderTest, FlagsAndReplacementShadersSwitchOffTheirSteps)
{
    const struct
    {
        const char* name;
        std::uint32_t flags;
        bool enabled;
        bool replacement;
        std::vector<std::string> events;
    } cases[] = {
        {"no script callbacks", kCameraRenderSetTarget | kCameraRenderNoScriptCallbacks, true, false,
         {"loop 1", "release shaders", "flares", "final filters", "release temps"}},
        {"replacement shader", kCameraRenderSetTarget, true, true,
         {"prerender", "loop 1", "postrender", "release shaders", "final filters", "gui", "release temps"}},
        {"disabled and standalone", kCameraRenderStandalone, false, false,
         {"prerender", "loop 1", "postrender", "release shaders", "flares", "final filters", "gui", "release temps"}},
        {"disabled", 0, false, false, {"prerender", "loop 1", "postrender", "release shaders", "release temps"}},
    };
    Camera* camera = MakeScriptCamera();
    // Not a shader, just a non-null address. It marks that a replacement is in use and must not be
    // dereferenced on the paths this test takes.
    Shader* fakeShader = reinterpret_cast<Shader*>(camera);
    for (const auto& c : cases)
    {
        gEvents.clear();
        // A disabled camera loses its flares, final filters and GUI layer unless the standalone
        // flag is given; the scripts and the loop run in both cases.
        camera->SetEnabled(c.enabled);
        m_Output.replacementShader = c.replacement ? fakeShader : nullptr;
        camera->Render(m_Output, c.flags);
        EXPECT_EQ(gEvents, c.events) << c.name;
    }
    m_Output.replacementShader = nullptr;
}

// Draws queued on a camera last for one render. The keep flag holds them for a second eye; without
// it the render empties the list.
TEST_F(CameraRenderTest, ScriptDrawsStayOnlyForAnotherEyeAndInvalidRendersDrawNothing)
{
    Camera* camera = MakeScriptCamera();
    IntermediateRendererList& draws = camera->GetIntermediateRenderers();
    auto addDraw = [&] {
        AddMeshIntermediateRenderer(Matrix4x4f::identity, nullptr, PPtr<Material>(), 0, false, false, 0, camera);
    };
    addDraw();
    camera->Render(m_Output, kCameraRenderKeepIntermediates);
    EXPECT_EQ(draws.Count(), 1) << "the first eye keeps them";
    camera->Render(m_Output, 0);
    EXPECT_EQ(draws.Count(), 0);

    // Invalid output, zero-size viewport and a broken projection draw nothing at all.
    gEvents.clear();
    CullingOutput invalid;
    camera->Render(invalid, kCameraRenderSetTarget);
    camera->SetNormalizedViewportRect(Rectf(0.2f, 0.2f, 0.0f, 0.5f));
    camera->Render(m_Output, kCameraRenderSetTarget);
    camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    camera->SetFieldOfView(0.0f);
    camera->Render(m_Output, kCameraRenderSetTarget);
    // Checked once after three refused renders, so neither a script message nor the loop may run
    // for any of them.
    EXPECT_TRUE(gEvents.empty());

    // The frame's release empties the list of a camera that did not draw.
    addDraw();
    // The viewport is whole again but the field of view is still 0, so this render draws nothing
    // and leaves the queued draw alone. Releasing the cull result is what empties the list.
    void* culled = CullCameraForFrame(*camera);
    RenderCameraForFrame(*camera, culled, kCameraRenderSetTarget);
    EXPECT_EQ(draws.Count(), 1);
    ReleaseCameraFrameCull(culled);
    EXPECT_EQ(draws.Count(), 0);
}

// The inner call comes from the camera's own OnPreRender. It has to be refused, because it would
// send OnPreRender again and never end.
TEST_F(CameraRenderTest, ACameraCannotRenderFromInsideItsOwnRender)
{
    Camera* camera = MakeScriptCamera();
    SceneLogCapture log;
    gOnPreRender = [&] { camera->Render(m_Output, kCameraRenderSetTarget); };
    camera->Render(m_Output, kCameraRenderSetTarget);
    EXPECT_EQ(log.CountContaining("Attempting to render from a camera that is currently rendering. Create a copy of "
                                  "the camera (Camear.CopyFrom) if you wish to do this."),
              1);
    // Just the outer render reaches the loop, and it still finishes normally after the refused
    // call.
    EXPECT_EQ(std::count(gEvents.begin(), gEvents.end(), "loop 1"), 1);
    EXPECT_FALSE(camera->IsRendering());
}

// Each row destroys the camera from inside one step. The event list must stop there, apart from
// the deletion of the loop, because going on would use a freed camera.
TEST_F(CameraRenderTest, ScriptsMayDestroyTheCameraOrItsTargetAtAnyStep)
{
    struct Step
    {
        const char* name;
        std::function<void()>* hook;
        std::vector<std::string> events;
    };
    const Step steps[] = {
        {"OnPreRender", &gOnPreRender, {"prerender"}},
        {"inside the loop (opaque filters)", &gInLoop, {"prerender", "loop 1", "loop destroyed"}},
        {"OnPostRender", &gOnPostRender, {"prerender", "loop 1", "postrender", "loop destroyed"}},
        {"final filters", &gInFinalFilters,
         {"prerender", "loop 1", "postrender", "release shaders", "flares", "final filters", "loop destroyed"}},
    };
    for (const Step& step : steps)
    {
        Camera* camera = MakeScriptCamera();
        // The render loop is made by the first render, not with the camera. Rendering once
        // beforehand gives the destruction in OnPreRender a loop to delete.
        camera->Render(m_Output, 0);
        // The hook looks the object up by ID, so it stays harmless if the object is gone when it
        // runs.
        const std::int32_t gameObjectID = camera->GetGameObject()->GetInstanceID();
        gEvents.clear();
        *step.hook = [gameObjectID] { DestroyObjectImmediate(FindObjectByInstanceID(gameObjectID)); };
        camera->Render(m_Output, kCameraRenderSetTarget);
        *step.hook = nullptr;
        std::vector<std::string> expected = step.events;
        // The other rows already list this event after their last step.
        if (step.hook == &gOnPreRender)
            expected.push_back("loop destroyed");
        EXPECT_EQ(gEvents, expected) << step.name;
        EXPECT_EQ(FindObjectByInstanceID(gameObjectID), nullptr);
    }

    // A target texture destroyed by the final filters, or by a step before them (flares, OnRenderObject):
    // the filters get no texture that is gone, and the camera draws to the screen afterwards.
    const struct
    {
        const char* name;
        std::function<void()>* hook;
        const char* filterEvent;
    } targetSteps[] = {
        {"final filters", &gInFinalFilters, "final filters to texture"},
        {"flares", &gInFlares, "final filters"},
    };
    for (const auto& step : targetSteps)
    {
        Camera* camera = MakeScriptCamera();
        RenderTexture* target =
            static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
        // Not created here, so making the surfaces is left to the render.
        target->Reset();
        camera->SetTargetTexture(PPtr<RenderTexture>(target));
        const std::int32_t targetID = target->GetInstanceID();
        *step.hook = [targetID] { DestroyObjectImmediate(FindObjectByInstanceID(targetID)); };
        gEvents.clear();
        camera->Render(m_Output, kCameraRenderSetTarget);
        *step.hook = nullptr;
        // The comparison is exact, so "final filters" does not match "final filters to texture".
        // Destroyed by the flares, the target must reach the filters as null; destroyed by the
        // filters themselves, it was still passed to them.
        EXPECT_EQ(std::count(gEvents.begin(), gEvents.end(), step.filterEvent), 1) << step.name;
        EXPECT_EQ(camera->GetCurrentTargetTexture(), nullptr) << step.name;
        // 800 is the width of the window, so the rectangle no longer comes from the destroyed
        // texture.
        EXPECT_EQ(camera->GetRenderRectangle().width, 800.0f) << step.name;
        // A second render after the target is gone has to pass as well.
        camera->Render(m_Output, kCameraRenderSetTarget);
    }
}

// Making the camera's target, or its target buffers' texture again, may report (a Create that
// fails), and the report runs the script's log handler, which may destroy the camera and make
// another in its memory: the set-up and the render end there instead of going on with that one.
TEST_F(CameraRenderTest, AHandlerThatDestroysTheCameraWhileItsTargetIsMadeEndsTheRender)
{
    // The two ways a camera can refer to a texture that has to be made again during its set-up.
    // Both end in a Create that fails.
    const struct
    {
        const char* name;
        std::function<void(Camera&, RenderTexture&)> aim;
    } kRows[] = {
        {"its target texture", [](Camera& c, RenderTexture& t) { c.SetTargetTexture(PPtr<RenderTexture>(&t)); }},
        {"its target buffers' texture",
         [](Camera& c, RenderTexture& t) {
             // SetTargetBuffers wants surfaces that exist, so the texture is made first. Releasing
             // it afterwards leaves the camera with buffers that the render has to make again.
             ASSERT_TRUE(t.Create());
             const CameraTargetBuffer color{t.GetInstanceID(), t.GetColorSurface()};
             const CameraTargetBuffer depth{t.GetInstanceID(), t.GetDepthSurface()};
             ASSERT_TRUE(c.SetTargetBuffers(&color, 1, depth));
             t.Release();
         }},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Camera* camera = MakeScriptCamera();
        RenderTexture* target = static_cast<RenderTexture*>(
            ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
        target->Reset();
        target->SetWidth(64);
        target->SetHeight(64);
        row.aim(*camera, *target);
        // A width of 0 makes Create fail and report. It is set after the camera has been aimed,
        // since the second row needs a working texture for that.
        target->SetWidth(0);
        Camera* other = RenderDestroyingItOnAReport(*camera);
        // Also guards the use of other below: it is null when no report was made.
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(gEvents, std::vector<std::string>{});
        EXPECT_EQ(CallsNamed("SetProjectionMatrix"), std::vector<std::string>{}) << "the set-up ended";
        // The replacement camera goes too, so the next row begins without it.
        DestroyObjectImmediate(other->GetGameObject());
    }
}

// Checks both ways of clearing: Clear, with its colour-only choice, and the pair DoClear and
// RenderSkybox.
TEST_F(CameraRenderTest, ClearsFollowTheClearFlags)
{
    Camera* camera = MakeScriptCamera();
    bool hasSky = false;
    // The service callbacks have no captures, so the counter is static and the local hasSky is
    // reached through a static pointer. Both are set again on entry because statics keep their
    // value.
    static int skies;
    skies = 0;
    static bool* skyPresent;
    skyPresent = &hasSky;
    CameraRenderServices services = kServices;
    services.skyboxMaterial = [](Camera&) {
        // An ID that need not belong to a material: what counts here is whether the reference is
        // null, and drawSkybox does not look at it.
        return *skyPresent ? PPtr<Material>(1234) : PPtr<Material>();
    };
    services.drawSkybox = [](PPtr<Material>, Camera&) { ++skies; };
    SetCameraRenderServices(&services);

    // The clear columns hold the first argument of the recorded Clear: 1 for colour, 6 for depth
    // and stencil, 7 for all of them, and an empty string for no clear. skyDraws counts over
    // Clear, DoClear and RenderSkybox together.
    const struct
    {
        int clearFlags;
        bool sky;
        bool colorOnly;
        std::string renderLoopClear;
        std::string scriptClear;
        int skyDraws;
    } cases[] = {
        {kCameraClearSkybox, true, false, "7", "6", 2},
        {kCameraClearSkybox, false, false, "7", "7", 0},
        {kCameraClearSolidColor, false, false, "7", "7", 0},
        {kCameraClearSolidColor, false, true, "1", "7", 0},
        {kCameraClearDepthOnly, true, false, "6", "6", 0},
        {kCameraClearNothing, true, false, "", "", 0},
        {99, false, false, "7", "7", 0},
    };
    for (const auto& c : cases)
    {
        hasSky = c.sky;
        skies = 0;
        camera->SetClearFlags(c.clearFlags);
        m_Device.TakeCalls();
        camera->Clear(c.colorOnly);
        std::vector<std::string> clears = CallsNamed("Clear");
        // Takes the text up to the first comma, which is the mask; the colour and depth values
        // after it are not compared.
        EXPECT_EQ(clears.empty() ? "" : clears[0].substr(0, clears[0].find(',')), c.renderLoopClear)
            << "flags " << c.clearFlags;
        // Separates the two ways of clearing, so the second reading does not see the clear of the
        // first.
        m_Device.TakeCalls();
        camera->DoClear();
        camera->RenderSkybox();
        clears = CallsNamed("Clear");
        EXPECT_EQ(clears.empty() ? "" : clears[0].substr(0, clears[0].find(',')), c.scriptClear)
            << "flags " << c.clearFlags;
        EXPECT_EQ(skies, c.skyDraws) << "flags " << c.clearFlags;
        // A scissor left on would limit the clear to its rectangle under OpenGL's rules, so a
        // clear has to come with one DisableScissor.
        if (!clears.empty())
            EXPECT_EQ(CallsNamed("DisableScissor").size(), 1u);
    }

    // The script's sky clear: nothing without a camera; with one, depth and stencil then the sky.
    hasSky = true;
    skies = 0;
    m_Device.TakeCalls();
    ClearWithSkybox(true, nullptr);
    EXPECT_TRUE(m_Device.Calls().empty());
    ClearWithSkybox(true, camera);
    ASSERT_EQ(CallsNamed("Clear").size(), 1u);
    EXPECT_EQ(CallsNamed("Clear")[0].substr(0, 1), "6");
    EXPECT_EQ(skies, 1);
}

// A camera that keeps what its target holds (clear flags depth-only or nothing) and draws through an
// intermediate starts from a copy of the target. Setting the camera up again in the middle of its
// render (after the loop's shadow maps, or when a script's render of another camera puts it back)
// keeps what it has drawn: the copy is taken once, at the start.
TEST_F(CameraRenderTest, SettingACameraUpAgainMidRenderKeepsWhatItDrewOverItsTarget)
{
    // The recorder is told to report a valid device state; with an invalid one, an immediate
    // render draws nothing.
    m_Device.SetAnswer(kRecordingIsValidStateOrdinal, true);
    UseTemporaryTargets();
    static int blits = 0;
    CameraRenderLoopHooks hooks = kLoopHooks;
    // Counts the copies instead of making them. The number alone tells whether the start image was
    // taken again over the finished part of the frame.
    hooks.blit = [](RenderTexture*, RenderTexture*) { ++blits; };
    SetCameraRenderLoopHooks(&hooks);

    Camera* camera = MakeScriptCamera();
    Camera* other = MakeCamera("Other");
    // Deferred lighting into a target makes this camera draw through the filters' first target,
    // which is asserted below, and depth-only clearing makes the old pixels matter.
    camera->SetRenderingPath(kRenderPathDeferredLighting);
    camera->SetClearFlags(kCameraClearDepthOnly);
    camera->SetTargetTexture(PPtr<RenderTexture>(MakeTexture(64, 64)));
    const struct
    {
        const char* name;
        std::function<void()>* hook;
        std::function<void()> action;
    } cases[] = {
        {"the loop sets it up again with its target", &gInLoop, [camera] { camera->SetupRender(kCameraRenderSetTarget); }},
        {"the loop sets it up again without its target", &gInLoop, [camera] { camera->SetupRender(0); }},
        {"OnPostRender renders another camera", &gOnPostRender,
         [other] { other->RenderImmediate(kCameraRenderSetTarget, nullptr, 0, ""); }},
    };
    for (const auto& c : cases)
    {
        *c.hook = c.action;
        // The action runs in the middle of the following render, so a count of 2 would mean that
        // the second set-up copied the target over what was already drawn.
        blits = 0;
        camera->Render(m_Output, kCameraRenderSetTarget);
        *c.hook = nullptr;
        ASSERT_NE(camera->GetImageFilters().GetFirstTarget(), nullptr) << c.name << ": drawn through an intermediate";
        EXPECT_EQ(blits, 1) << c.name;
    }
    // The cameras have to go inside the test body: their loops are deleted through the local hooks
    // table, and their temporary targets belong to the pool released next.
    DestroyObjectImmediate(camera->GetGameObject());
    DestroyObjectImmediate(other->GetGameObject());
    ReleaseTemporaryTargets();
}

// The set-up's other reports: the copy of a kept target into the filters' first target (a blit
// makes its destination), and the activation of the depth texture (a Create that fails). A handler
// that destroys the camera and makes another in its memory ends the set-up there.
TEST_F(CameraRenderTest, AHandlerThatDestroysTheCameraWhileItsSetUpReportsEndsTheRender)
{
    // Lets the immediate-mode checks of the set-up go through, so the render gets as far as the
    // copy.
    m_Device.SetAnswer(kRecordingIsValidStateOrdinal, true);
    UseTemporaryTargets();
    CameraRenderLoopHooks hooks = kLoopHooks;
    // Reports an error as a failing copy would, which is what starts the log handler.
    hooks.blit = [](RenderTexture*, RenderTexture*) { ErrorString("the blit's destination could not be made"); };
    SetCameraRenderLoopHooks(&hooks);
    CameraRenderServices services = kServices;
    // Only handed on to the replacement draw, which is not installed.
    services.findSupportedShader = [](const char*) { return reinterpret_cast<Shader*>(&gEvents); };
    SetCameraRenderServices(&services);

    const struct
    {
        const char* name;
        // A deferred camera that keeps its target's pixels, or one that asks for a depth texture
        // the device cannot make (of a size that is no power of two).
        bool keptTarget;
    } kRows[] = {
        {"the copy of its kept target", true},
        {"the activation of its depth texture", false},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Camera* camera = MakeScriptCamera();
        if (row.keptTarget)
        {
            camera->SetRenderingPath(kRenderPathDeferredLighting);
            camera->SetClearFlags(kCameraClearDepthOnly);
            camera->SetTargetTexture(PPtr<RenderTexture>(MakeTexture(64, 64)));
        }
        else
        {
            // Asks for the plain depth texture. At 60 by 60 pixels, with textures of other than
            // power-of-two sizes switched off, making it fails and reports.
            camera->SetDepthTextureMode(1);
            s_PixelSize = 60.0f;
            m_Caps.caps.npotRenderTextures = 0;
        }
        Camera* other = RenderDestroyingItOnAReport(*camera);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(gEvents, std::vector<std::string>{});
        EXPECT_EQ(CallsNamed("SetProjectionMatrix"), std::vector<std::string>{}) << "the set-up ended";
        // The new camera may lie at the old address. A set-up that carried on with the dead
        // pointer would leave its target here.
        EXPECT_EQ(other->GetCurrentTargetTexture(), nullptr);
        DestroyObjectImmediate(other->GetGameObject());
    }
    // Runs after the cameras of both rows are gone, so none of them still holds a texture of the
    // pool.
    ReleaseTemporaryTargets();
}

// Looks at which shaders the pass asks for. A camera needs the extra pass just for those textures
// its rendering path does not produce by itself.
TEST_F(CameraRenderTest, DepthTexturesAskOnlyForWhatThePathDoesNotMake)
{
    static std::vector<std::string> asked;
    asked.clear();
    CameraRenderServices services = kServices;
    services.findSupportedShader = [](const char* name) -> Shader* {
        asked.push_back(name);
        // Finding no shader ends the work for that texture, so the test sees the requests without
        // drawing anything.
        return nullptr;
    };
    SetCameraRenderServices(&services);
    CameraEnvironment environment;
    environment.supportsDeferredLighting = [] { return true; };
    environment.renderTexturesEnabled = [] { return true; };
    SetCameraEnvironment(&environment);
    Camera* camera = MakeScriptCamera();

    // Mode 3 is both bits, depth (1) and depth with normals (2). The forward path makes neither,
    // so both shaders are looked up, depth first.
    camera->SetDepthTextureMode(3);
    camera->SetRenderingPath(kRenderPathForward);
    camera->RenderDepthTextures(m_Output);
    EXPECT_EQ(asked, (std::vector<std::string>{"Hidden/Camera-DepthTexture", "Hidden/Camera-DepthNormalTexture"}));

    asked.clear();
    // Mode 2 asks for depth with normals, which the deferred loop supplies.
    camera->SetDepthTextureMode(2);
    camera->SetRenderingPath(kRenderPathDeferredLighting);
    camera->RenderDepthTextures(m_Output);
    EXPECT_TRUE(asked.empty()) << "the deferred loop makes both where depth can be read";

    // Depth that cannot be sampled has to be drawn separately. The deferred path then asks for the
    // plain depth shader although the mode has just the normals bit.
    m_Caps.caps.hasSampleableDepth = false;
    camera->RenderDepthTextures(m_Output);
    EXPECT_EQ(asked, std::vector<std::string>{"Hidden/Camera-DepthTexture"});
    EXPECT_EQ(camera->GetDepthTexture(), nullptr) << "a missing shader skips the texture";
}

// Covers the rules for accepting a set of buffers first, and then what is bound when the textures
// behind an accepted set are released or destroyed.
TEST_F(CameraRenderTest, TargetBuffersComeFromOneSourceAndOneSizeAndSurviveTheirTextures)
{
    Camera* camera = MakeScriptCamera();
    RenderTexture* a = MakeTexture(256, 256);
    RenderTexture* b = MakeTexture(256, 256);
    RenderTexture* small = MakeTexture(128, 128);
    auto color = [](RenderTexture* t) { return CameraTargetBuffer{t->GetInstanceID(), t->GetColorSurface()}; };
    auto depth = [](RenderTexture* t) { return CameraTargetBuffer{t->GetInstanceID(), t->GetDepthSurface()}; };
    // A default-made buffer names no texture and means the screen.
    const CameraTargetBuffer screen;
    // Pairs a valid texture ID with a surface that belongs to the back buffer, so checking the ID
    // alone would let it through.
    const CameraTargetBuffer lying{a->GetInstanceID(), &m_Device.backBufferColor};

    const struct
    {
        const char* name;
        std::vector<CameraTargetBuffer> colors;
        CameraTargetBuffer depth;
        const char* error;
    } refused[] = {
        {"screen then texture", {screen, color(a)}, screen, "You're trying to mix color buffers from RenderTexture and from screen."},
        {"texture colour, screen depth", {color(a)}, screen,
         "You're trying to mix color and depth buffers from RenderTexture and from screen."},
        {"sizes", {color(a), color(small)}, depth(a), "Camera.SetTargetBuffers can only accept RenderBuffers with same size."},
        {"a surface the texture does not have", {lying}, depth(a), "is gone or released"},
        {"five buffers", {color(a), color(a), color(a), color(a), color(a)}, depth(a), nullptr},
    };
    // A null error text means the message is not checked, just the refusal.
    for (const auto& c : refused)
    {
        SceneLogCapture log;
        EXPECT_FALSE(camera->SetTargetBuffers(c.colors.data(), static_cast<int>(c.colors.size()), c.depth)) << c.name;
        if (c.error != nullptr)
        {
            EXPECT_EQ(log.CountContaining(c.error), 1) << c.name;
        }
        // A refused call must leave the earlier setting alone, which here is the single screen
        // buffer.
        EXPECT_EQ(camera->GetTargetColorBufferCount(), 1) << c.name;
    }

    // Two colour buffers of two textures: no target texture, so the camera stays in the on-screen pass.
    const CameraTargetBuffer both[] = {color(a), color(b)};
    ASSERT_TRUE(camera->SetTargetBuffers(both, 2, depth(a)));
    // Colour buffers from two textures cannot be expressed as one target texture, so the reference
    // stays null.
    EXPECT_TRUE(camera->GetTargetTexture().IsNull());
    const auto& onscreen = CameraRegistry::Get().GetOnscreenCameras();
    EXPECT_NE(std::find(onscreen.begin(), onscreen.end(), PPtr<Camera>(camera)), onscreen.end());
    camera->Render(m_Output, kCameraRenderSetTarget);
    EXPECT_EQ(m_Device.bound, (std::vector<RenderSurfaceHandle>{a->GetColorSurface(), b->GetColorSurface()}));
    EXPECT_EQ(m_Device.boundDepth, a->GetDepthSurface());

    // Released surfaces are never bound again: the texture's new ones are; a destroyed texture
    // sends the camera to the screen.
    a->Release();
    // Rendering makes the released texture again. The comparison below reads its surface
    // afterwards, so it checks against the new surface and not the freed one.
    camera->Render(m_Output, kCameraRenderSetTarget);
    ASSERT_EQ(m_Device.bound.size(), 2u);
    EXPECT_EQ(m_Device.bound[0], a->GetColorSurface());
    EXPECT_NE(a->GetColorSurface(), nullptr);
    // One destroyed texture out of two is enough to send the whole set to the back buffers; the
    // remaining colour surface is not bound alone.
    DestroyObjectImmediate(b);
    camera->Render(m_Output, kCameraRenderSetTarget);
    EXPECT_EQ(m_Device.bound, std::vector<RenderSurfaceHandle>{&m_Device.backBufferColor});
    EXPECT_EQ(m_Device.boundDepth, &m_Device.backBufferDepth);

    // Back to the screen's own buffers.
    ASSERT_TRUE(camera->SetTargetBuffers(&screen, 1, screen));
    camera->Render(m_Output, kCameraRenderSetTarget);
    EXPECT_EQ(m_Device.bound, std::vector<RenderSurfaceHandle>{&m_Device.backBufferColor});
}

// SetupLightmaps answers whether lightmapping is on and keeps the global keywords in step with
// that answer.
TEST_F(CameraRenderTest, LightmapsBindForAnIndexWithAColourMapAndSwitchTheKeywords)
{
    auto on = [](const char* name) { return GetGlobalShaderKeywords().IsEnabled(GetOrCreateShaderKeyword(name)); };
    const Vector4f st(0.5f, 0.25f, 0.125f, 0.75f);
    // Without settings nothing can be bound, and the keywords have to say so.
    EXPECT_FALSE(SetupLightmaps(nullptr, 0, st, true));
    EXPECT_TRUE(on("LIGHTMAP_OFF"));
    EXPECT_FALSE(on("LIGHTMAP_ON"));

    LightmapSettings* settings = static_cast<LightmapSettings*>(
        ProduceObject(ClassID::LightmapSettings, 0, kMemBaseObject, kCreateObjectDefault));
    Texture2D* color = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    dynamic_array<LightmapData> maps(kMemTempAlloc);
    // Entry 0 stays empty and entry 1 gets a colour map but no directional one, so the table below
    // meets a usable entry, an empty one and indices off both ends.
    maps.resize(2);
    maps[1].m_Lightmap = PPtr<Texture2D>(color);
    settings->SetLightmaps(maps);
    settings->SetLightmapsMode(kDirectionalLightmaps);

    const struct
    {
        int index;
        bool bound;
    } cases[] = {{-1, false}, {0, false} /* no colour map */, {1, true}, {2, false}, {254, false}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(SetupLightmaps(settings, c.index, st, true), c.bound) << c.index;
        EXPECT_EQ(on("LIGHTMAP_ON"), c.bound) << c.index;
        EXPECT_EQ(on("DIRLIGHTMAP_ON"), c.bound) << c.index;
    }
    // Index 1 was the last to bind, and the refused indices after it must not have changed the
    // values read here.
    const BuiltinShaderValues& values = m_Device.GetBuiltinValues();
    EXPECT_EQ(values.texEnvs[FastPropertyName("morvo_Lightmap").BuiltinIndex()].GetAssignedTexture(),
              color->GetTextureID());
    // The entry has no directional map, so the default 2D texture is bound for it.
    EXPECT_EQ(values.texEnvs[FastPropertyName("morvo_LightmapInd").BuiltinIndex()].GetAssignedTexture(),
              GetDefaultTextureIDFor(kTexDim2D));
    const float* vector = values.vectors[FastPropertyName("morvo_LightmapST").BuiltinIndex()];
    EXPECT_EQ(std::vector<float>(vector, vector + 4), (std::vector<float>{0.5f, 0.25f, 0.125f, 0.75f}));
    // The same scale and offset in matrix form: the x scale 0.5 stands at (0, 0), the y offset
    // 0.75 at (1, 3), and z passes through with 1.
    const Matrix4x4f& matrix = values.matrices[FastPropertyName("morvo_LightmapMatrix").BuiltinIndex()];
    EXPECT_EQ(matrix.Get(0, 0), 0.5f);
    EXPECT_EQ(matrix.Get(1, 3), 0.75f);
    EXPECT_EQ(matrix.Get(2, 2), 1.0f);

    // A colour map destroyed since turns lightmapping off instead of binding its dead ID.
    DestroyObjectImmediate(color);
    EXPECT_FALSE(SetupLightmaps(settings, 1, st, true));
    EXPECT_TRUE(on("LIGHTMAP_OFF"));
    // The keywords are global, so they are reset for the tests that follow.
    GetGlobalShaderKeywords().Reset();
}

// Feeds the camera values that broken data could hold. Without a usable projection or viewport it
// draws nothing; other odd values are tolerated and the render goes through.
TEST_F(CameraRenderTest, DamagedCamerasDrawOnlyWhenTheirViewIsUsable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        std::function<void(Camera&)> damage;
        bool draws;
    } cases[] = {
        {"NaN field of view", [nan](Camera& c) { c.SetFieldOfView(nan); }, false},
        {"NaN viewport", [nan](Camera& c) { c.SetNormalizedViewportRect(Rectf(nan, 0.0f, 1.0f, 1.0f)); }, false},
        {"far before near", [](Camera& c) { c.SetFar(0.1f); }, false},
        {"viewport outside the target", [](Camera& c) { c.SetNormalizedViewportRect(Rectf(2.0f, 2.0f, 1.0f, 1.0f)); },
         false},
        {"clear flags out of range", [](Camera& c) { c.SetClearFlags(-5); }, true},
        {"every depth texture bit", [](Camera& c) { c.SetDepthTextureMode(0xFFFFFFFFu); }, true},
        {"cube face out of range", [](Camera& c) { c.SetCubemapFace(99); }, true},
        {"rendering path out of range", [](Camera& c) { c.SetRenderingPath(77); }, true},
        {"zero window", [](Camera&) { CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 0.0f, 0.0f)); }, true},
    };
    for (const auto& c : cases)
    {
        // The last row shrinks the window to nothing, so each row starts from the normal size.
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        Camera* camera = MakeScriptCamera();
        c.damage(*camera);
        gEvents.clear();
        camera->Render(m_Output, kCameraRenderSetTarget);
        // Called for the cameras that do not draw as well: clearing has to cope with the same
        // damaged values by itself.
        camera->Clear(false);
        camera->DoClear();
        // OnPreRender is sent once when a render goes ahead and not at all when it is refused, so
        // its count tells the two apart.
        EXPECT_EQ(std::count(gEvents.begin(), gEvents.end(), std::string("prerender")), c.draws ? 1 : 0) << c.name;
        EXPECT_FALSE(camera->IsRendering()) << c.name;
        for (const char* name : {"_ScreenParams", "_ProjectionParams"})
        {
            const float* v = Vector(name);
            // Looked at just for cameras that drew, since a refused render does not set the
            // vectors and they would still hold an earlier camera's values.
            for (int i = 0; i < 4 && c.draws; ++i)
                EXPECT_FALSE(std::isnan(v[i])) << c.name << " " << name;
        }
    }
}

// Velocity is the distance moved times the inverse frame time: 1 unit in 0.1 seconds gives 10. For
// frame times too small to invert, the expected 1 means that an inverse of 1 is used.
TEST_F(CameraRenderTest, VelocityIsTheMoveTimesTheInverseFrameDeltaAndStaysFiniteForTinyFrames)
{
    const struct
    {
        const char* name;
        std::function<void(TimeManager&)> advance;
        float velocity; // for a move of one unit
    } cases[] = {
        {"a tenth of a second", [](TimeManager& t) { t.SetDynamicTime(0.1); }, 10.0f},
        // The frame delta is a denormal float: its inverse would overflow.
        {"a time scale of 1e-40",
         [](TimeManager& t) {
             // The smallest normal float is about 1.2e-38, so 1e-40 is denormal. Its inverse,
             // 1e40, is above the float limit of about 3.4e38 and would become infinite.
             t.SetTimeScale(1e-40f);
             t.Update();
             t.Update();
         },
         1.0f},
        {"a denormal frame time", [](TimeManager& t) { t.SetDynamicTime(1e-41); }, 1.0f},
    };
    for (const auto& c : cases)
    {
        auto* time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
        time->Reset();
        SetManagerInContext(kTimeManagerSlot, time);
        time->ResetTime();
        // The time is moved on before the camera is made, so the camera's one unit of movement
        // falls into a frame whose length is known.
        c.advance(*time);
        Camera* camera = MakeScriptCamera();
        // The new camera's transform was reset to the origin, so this is a move of exactly one
        // unit along x before its first render.
        TransformOf(camera)->SetPosition(Vector3f(1.0f, 0.0f, 0.0f));
        camera->Render(m_Output, kCameraRenderSetTarget);
        EXPECT_FLOAT_EQ(camera->GetVelocity().x, c.velocity) << c.name;
        EXPECT_EQ(camera->GetVelocity().y, 0.0f) << c.name;
        DeleteObject(time);
    }
}

// --- Rendering outside the frame's pass ---

namespace
{
// Formats a matrix the way the recorder formats the argument of the given call, so a saved matrix
// can be compared with a logged call as text.
std::string FormattedMatrix(int ordinal, const Matrix4x4f& matrix)
{
    GfxRecording::ScopedOperation scope(ordinal);
    return GfxRecording::FormatArguments(matrix.GetPtr());
}

RenderTexture* MakeCubeTexture(int size)
{
    RenderTexture* texture =
        static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->SetWidth(size);
    texture->SetHeight(size);
    // Set before Create, which makes the surfaces for the dimension it finds.
    texture->SetDimension(kTexDimCUBE);
    EXPECT_TRUE(texture->Create());
    return texture;
}

// Returns the faces in the order they were bound, repeats included. Binds without a face come out
// as -1, and callers filter them.
std::vector<int> CubeFacesBound(const std::vector<RecordedGfxCall>& calls)
{
    // SetRenderTargets(count, colors, depth, mip, face): the face is the last argument.
    std::vector<int> faces;
    // The text after the last comma and space is the number: arguments ending in ", 4" give 4.
    for (const RecordedGfxCall& call : calls)
        if (std::string(call.name) == "SetRenderTargets")
            faces.push_back(std::stoi(call.arguments.substr(call.arguments.rfind(", ") + 2)));
    return faces;
}
} // namespace

// An immediate render runs outside the frame's pass, so it has to open a frame, save the device
// state and current camera, and put them back unless told not to.
TEST_F(CameraRenderTest, ImmediateRendersOpenTheirOwnFrameAndPutTheDeviceBack)
{
    m_Device.SetAnswer(kRecordingIsValidStateOrdinal, true);
    // A translation that no camera here has, so the saved view can be told apart from one set by
    // the render.
    m_Device.viewMatrix.SetTranslate(Vector3f(5.0f, 6.0f, 7.0f));
    Camera* previous = MakeCamera("Previous");
    Camera* camera = MakeScriptCamera();
    Shader* fakeShader = reinterpret_cast<Shader*>(camera);
    const std::vector<std::string> all = {"prerender", "loop 1", "postrender", "release shaders", "flares",
                                          "final filters", "gui", "release temps"};
    // A replacement shader here also drops the script messages, flares and GUI layer. The last row
    // draws everything but leaves the device and the current camera as the render left them.
    const struct
    {
        const char* name;
        std::uint32_t flags;
        Shader* shader;
        std::vector<std::string> events;
        bool restored;
    } cases[] = {
        // A script's Render of a disabled camera still runs its filters and GUI layer.
        {"Render", kCameraRenderSetTarget, nullptr, all, true},
        {"RenderWithShader", kCameraRenderSetTarget, fakeShader,
         {"loop 1", "release shaders", "final filters", "release temps"}, true},
        {"RenderDontRestore", kCameraRenderSetTarget | kCameraRenderDontRestore, nullptr, all, false},
    };
    camera->SetEnabled(false);
    for (const auto& c : cases)
    {
        CameraRegistry::Get().SetCurrentCamera(previous);
        gEvents.clear();
        m_Device.TakeCalls();
        camera->RenderImmediate(c.flags, c.shader, 0, "RenderType");
        EXPECT_EQ(gEvents, c.events) << c.name;
        const std::vector<std::string> names = m_Device.CallNames();
        ASSERT_FALSE(names.empty());
        // The state is read before the frame opens; nothing is set before it.
        const auto begin = std::find(names.begin(), names.end(), "BeginFrame");
        ASSERT_NE(begin, names.end()) << c.name;
        // The rfind call at position 0 tests for the prefix "Get". Saving has to come first,
        // because state set before the frame opens would be saved in place of the caller's.
        EXPECT_TRUE(std::all_of(names.begin(), begin, [](const std::string& name) { return name.rfind("Get", 0) == 0; }))
            << c.name;
        EXPECT_EQ(names.back(), "EndFrame") << c.name;
        EXPECT_FALSE(m_Device.IsFrameOpen());
        EXPECT_EQ(CameraRegistry::Get().GetCurrentCamera(), c.restored ? previous : camera) << c.name;
        const std::string savedViewport = "1, 2, 3, 4";
        // Compares two truth values: the last viewport set must be the saved one when the row
        // restores, and must differ from it when it does not.
        EXPECT_EQ(LastCallNamed("SetViewport") == savedViewport, c.restored) << c.name;
        EXPECT_EQ(LastCallNamed("SetViewMatrix") == FormattedMatrix(kRecordingSetViewMatrixOrdinal, m_Device.viewMatrix),
                  c.restored)
            << c.name;
    }

    // Inside an open frame nothing opens or closes one; an invalid device state draws nothing.
    m_Device.SetFrameOpenForTests(true);
    m_Device.TakeCalls();
    camera->RenderImmediate(kCameraRenderSetTarget, nullptr, 0, "");
    EXPECT_EQ(m_Device.CountCalls("BeginFrame") + m_Device.CountCalls("EndFrame"), 0);
    m_Device.SetFrameOpenForTests(false);
    m_Device.SetAnswer(kRecordingIsValidStateOrdinal, false);
    CameraRegistry::Get().SetCurrentCamera(previous);
    gEvents.clear();
    m_Device.TakeCalls();
    camera->RenderImmediate(kCameraRenderSetTarget, nullptr, 0, "");
    EXPECT_TRUE(gEvents.empty());
    // The frame had been opened before the state turned out to be invalid, so it still has to be
    // closed once.
    EXPECT_EQ(m_Device.CountCalls("EndFrame"), 1);
    EXPECT_EQ(CameraRegistry::Get().GetCurrentCamera(), previous);
}

// Destroys the camera in turn while it culls, before it draws, inside the loop and in the filters.
// The device and the earlier camera must be put back without touching the freed one.
TEST_F(CameraRenderTest, ScriptsMayDestroyAnImmediateCameraWhileItCullsOrDraws)
{
    m_Device.SetAnswer(kRecordingIsValidStateOrdinal, true);
    for (std::function<void()>* hook : {&gOnPreCull, &gOnPreRender, &gInLoop, &gInFinalFilters})
    {
        Camera* previous = MakeCamera("Previous");
        Camera* camera = MakeScriptCamera();
        CameraRegistry::Get().SetCurrentCamera(previous);
        const std::int32_t gameObjectID = camera->GetGameObject()->GetInstanceID();
        *hook = [gameObjectID] { DestroyObjectImmediate(FindObjectByInstanceID(gameObjectID)); };
        // Empties the log, so that the last SetViewport read below was made by this render.
        m_Device.TakeCalls();
        camera->RenderImmediate(kCameraRenderSetTarget, nullptr, 0, "");
        *hook = nullptr;
        EXPECT_EQ(FindObjectByInstanceID(gameObjectID), nullptr);
        EXPECT_EQ(CameraRegistry::Get().GetCurrentCamera(), previous);
        EXPECT_EQ(LastCallNamed("SetViewport"), "1, 2, 3, 4");
        EXPECT_FALSE(m_Device.IsFrameOpen());
        // Removed before the next round, which makes its own camera of the same name.
        DestroyObjectImmediate(previous->GetGameObject());
    }
}

// Cube rendering borrows the camera: it changes its view, projection, aspect, face and target for
// the time of each face, and has to give all of them back.
TEST_F(CameraRenderTest, CubeRendersDrawEachChosenFaceFromTheCameraAndRestoreIt)
{
    m_Device.SetAnswer(kRecordingIsValidStateOrdinal, true);
    Camera* camera = MakeScriptCamera();
    TransformOf(camera)->SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
    camera->SetRenderingPath(kRenderPathVertexLit);
    RenderTexture* cube = MakeCubeTexture(64);
    // What the camera looked like from inside the loop. It has to be recorded there, since
    // everything is restored before RenderToCubemap returns.
    struct Seen
    {
        int face;
        float fieldOfView, aspect;
        Matrix4x4f view;
        Texture* target;
    };
    std::vector<Seen> seen;
    gInLoop = [&] {
        seen.push_back({camera->GetCubemapFace(), camera->GetFieldOfView(), camera->GetAspect(),
                        camera->GetWorldToCameraMatrix(), camera->GetCurrentTargetTexture()});
    };
    m_Device.TakeCalls();
    // 63 has the six face bits 0 to 5 set. 64 and 128 name no face and must be ignored, so six
    // draws are expected and not eight.
    EXPECT_TRUE(camera->RenderToCubemap(cube, 63 | 64 | 128));
    const std::vector<RecordedGfxCall> calls = m_Device.TakeCalls();
    ASSERT_EQ(seen.size(), 6u);
    // Face i looks along its axis: the point one unit that way lies straight ahead (view -Z).
    const Vector3f axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int face = 0; face < 6; ++face)
    {
        EXPECT_EQ(seen[face].face, face);
        EXPECT_EQ(seen[face].fieldOfView, 90.0f);
        EXPECT_EQ(seen[face].aspect, 1.0f);
        EXPECT_EQ(seen[face].target, cube);
        // For face 0 the point is (2, 2, 3), one unit along +x from the camera at (1, 2, 3). Its
        // view position must be (0, 0, -1).
        const Vector3f ahead = seen[face].view.TransformPoint(Vector3f(1.0f, 2.0f, 3.0f) + axes[face]);
        EXPECT_NEAR(ahead.x, 0.0f, 1e-5f) << face;
        EXPECT_NEAR(ahead.y, 0.0f, 1e-5f) << face;
        EXPECT_NEAR(ahead.z, -1.0f, 1e-5f) << face;
    }
    std::vector<int> faces = CubeFacesBound(calls);
    // Drops the binds that name no face. The unique step after it merges repeated binds of one
    // face, which leaves the order in which the faces were drawn.
    faces.erase(std::remove(faces.begin(), faces.end(), -1), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    EXPECT_EQ(faces, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    std::vector<std::string> backfacing;
    for (const RecordedGfxCall& call : calls)
        if (std::string(call.name) == "SetReverseBackfacing")
            backfacing.push_back(call.arguments);
    ASSERT_FALSE(backfacing.empty());
    EXPECT_EQ(backfacing.back(), "false");
    // Back-face winding is reversed once for each of the six faces and must be normal again at the
    // end, or later draws would cull the wrong side.
    EXPECT_EQ(std::count(backfacing.begin(), backfacing.end(), "true"), 6);

    // The camera is as it was: its own view, projection, aspect, path and screen target.
    EXPECT_EQ(camera->GetFieldOfView(), 60.0f);
    EXPECT_TRUE(camera->GetImplicitAspect());
    EXPECT_FLOAT_EQ(camera->GetAspect(), 800.0f / 600.0f);
    EXPECT_EQ(camera->GetRenderingPath(), kRenderPathVertexLit);
    EXPECT_EQ(camera->GetTargetTexture(), PPtr<RenderTexture>());
    EXPECT_EQ(camera->GetCubemapFace(), -1);
    // The camera stands at z = 3 and looks along view -Z, so the z translation of its view matrix
    // is +3. A leftover face view would give something else.
    EXPECT_FLOAT_EQ(camera->GetWorldToCameraMatrix().Get(2, 3), 3.0f) << "the view follows the transform again";
    std::string lastViewport;
    for (const RecordedGfxCall& call : calls)
        if (std::string(call.name) == "SetViewport")
            lastViewport = call.arguments;
    EXPECT_EQ(lastViewport, "1, 2, 3, 4");

    // A mask of 0 draws nothing and still succeeds; one bit draws one face.
    seen.clear();
    EXPECT_TRUE(camera->RenderToCubemap(cube, 0));
    EXPECT_TRUE(seen.empty());
    // 1 << 3 is the bit of face 3, so a single draw with that face number is expected.
    EXPECT_TRUE(camera->RenderToCubemap(cube, 1 << 3));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].face, 3);
    EXPECT_EQ(camera->GetFieldOfView(), 60.0f);

    // A view a script made explicit stays.
    Matrix4x4f explicitView;
    explicitView.SetTranslate(Vector3f(9.0f, 9.0f, 9.0f));
    // An explicit view no longer follows the transform. Restoring must bring back this matrix and
    // not reset the camera to its transform.
    camera->SetWorldToCameraMatrix(explicitView);
    EXPECT_TRUE(camera->RenderToCubemap(cube, 1));
    EXPECT_EQ(camera->GetWorldToCameraMatrix().Get(0, 3), 9.0f);
}

// Refusals first, which must leave the camera untouched and run no step, and then objects
// destroyed while the faces are being drawn.
TEST_F(CameraRenderTest, CubeRendersRefuseWhatIsNotACubeAndSurviveDestroyedObjects)
{
    m_Device.SetAnswer(kRecordingIsValidStateOrdinal, true);
    Camera* camera = MakeScriptCamera();
    {
        SceneLogCapture log;
        EXPECT_FALSE(camera->RenderToCubemap(MakeTexture(64, 64), 63));
        EXPECT_FALSE(camera->RenderToCubemap(static_cast<RenderTexture*>(nullptr), 63));
        // The 2D texture and the null pointer get the same message, hence 2.
        EXPECT_EQ(log.CountContaining("Render texture must be a cubemap"), 2);
        EXPECT_FALSE(camera->RenderToCubemap(static_cast<Cubemap*>(nullptr), 63));
        EXPECT_EQ(log.CountContaining("Cubemap is null"), 1);
        Cubemap* alpha = static_cast<Cubemap*>(ProduceObject(ClassID::Cubemap, 0, kMemBaseObject, kCreateObjectDefault));
        alpha->Reset();
        // A proper cube with six faces whose one fault is its alpha-only format, so the format
        // check is what refuses it.
        alpha->InitTexture(16, 16, kTexFormatAlpha8, 0, 6, 0);
        EXPECT_FALSE(camera->RenderToCubemap(alpha, 63));
        EXPECT_EQ(log.CountContaining("Unsupported cubemap format - needs to be ARGB32 or RGB24"), 1);
    }
    EXPECT_TRUE(gEvents.empty());
    EXPECT_EQ(camera->GetFieldOfView(), 60.0f);
    m_Caps.caps.noCubemapCameraRendering = true;
    EXPECT_FALSE(camera->RenderToCubemap(MakeCubeTexture(64), 63));
    m_Caps.caps.noCubemapCameraRendering = false;

    // The cube destroyed by the third face's render: the faces stop and the camera is restored.
    RenderTexture* cube = MakeCubeTexture(64);
    const std::int32_t cubeID = cube->GetInstanceID();
    int draws = 0;
    gInLoop = [&] {
        // Looked up by ID at the third draw. A count of 3 at the end shows that faces four to six
        // were not drawn into the freed texture.
        if (++draws == 3)
            DestroyObjectImmediate(FindObjectByInstanceID(cubeID));
    };
    EXPECT_FALSE(camera->RenderToCubemap(cube, 63));
    EXPECT_EQ(draws, 3);
    // The camera outlives its target here, so its settings have to be restored even though the
    // call answers false.
    EXPECT_EQ(camera->GetFieldOfView(), 60.0f);
    EXPECT_EQ(camera->GetCubemapFace(), -1);

    // The camera destroyed during a face: the device is put back and nothing touches the camera.
    for (std::function<void()>* hook : {&gOnPreCull, &gOnPreRender, &gInFinalFilters})
    {
        // The loop action above still refers to the destroyed cube and its counter, so it is
        // removed before the next cameras draw.
        gInLoop = nullptr;
        Camera* doomed = MakeScriptCamera();
        const std::int32_t gameObjectID = doomed->GetGameObject()->GetInstanceID();
        *hook = [gameObjectID] { DestroyObjectImmediate(FindObjectByInstanceID(gameObjectID)); };
        m_Device.TakeCalls();
        EXPECT_FALSE(doomed->RenderToCubemap(MakeCubeTexture(32), 63));
        *hook = nullptr;
        EXPECT_EQ(FindObjectByInstanceID(gameObjectID), nullptr);
        // Device state does not depend on the camera being alive: the winding, viewport and frame
        // have to be put back even when the camera is gone after its first face.
        EXPECT_EQ(LastCallNamed("SetReverseBackfacing"), "false");
        EXPECT_EQ(LastCallNamed("SetViewport"), "1, 2, 3, 4");
        EXPECT_FALSE(m_Device.IsFrameOpen());
    }
}

// A camera that is drawing cannot draw again from its scripts, whole or as cube faces: the call is
// refused as a whole, with one warning, before anything is culled (its scripts and renderers are not
// told of a draw that does not come); the camera and the cube map stay as they were and cube renders
// answer false.
TEST_F(CameraRenderTest, ACameraCannotRenderAgainFromInsideItsOwnRender)
{
    m_Device.SetAnswer(kRecordingIsValidStateOrdinal, true);
    // Rendering into a Cubemap goes through a temporary texture, so a pool has to exist; the check
    // near the end shows that none is left in use.
    CreateTempRenderTexturePool();
    Camera* camera = MakeScriptCamera();
    Cubemap* cubemap = static_cast<Cubemap*>(ProduceObject(ClassID::Cubemap, 0, kMemBaseObject, kCreateObjectDefault));
    cubemap->Reset();
    ASSERT_TRUE(cubemap->InitTexture(8, 8, kTexFormatARGB32, 0, 6, 0));
    // Kept to show that a refused cube render writes nothing into the cube map.
    const ColorRGBA untouched = cubemap->GetPixel(0, 0, 0);
    const struct
    {
        const char* name;
        std::function<bool()> renderFaces;
    } cases[] = {
        {"a whole render", [&] {
             // RenderImmediate has no answer to pass on, so the row returns false and shares the
             // check with the two cube calls.
             camera->RenderImmediate(kCameraRenderSetTarget, nullptr, 0, "");
             return false;
         }},
        {"into a cube render texture", [&] { return camera->RenderToCubemap(MakeCubeTexture(16), 63); }},
        {"into a cube map", [&] { return camera->RenderToCubemap(cubemap, 63); }},
    };
    for (const auto& c : cases)
    {
        SceneLogCapture log;
        // Starts as true, so the test also fails if OnPostRender never runs and the inner call is
        // not made.
        bool rendered = true;
        float fieldOfViewInside = 0.0f;
        int culls = 0;
        // Counts the pre-cull message. The outer Render gets its cull result from outside, so one
        // message would already come from the refused call.
        gOnPreCull = [&] { ++culls; };
        gOnPostRender = [&] {
            rendered = c.renderFaces();
            fieldOfViewInside = camera->GetFieldOfView();
        };
        gEvents.clear();
        m_Device.TakeCalls();
        camera->Render(m_Output, kCameraRenderSetTarget);
        gOnPostRender = gOnPreCull = nullptr;
        EXPECT_FALSE(rendered) << c.name;
        EXPECT_EQ(culls, 0) << c.name;
        EXPECT_EQ(log.CountContaining("Attempting to render from a camera that is currently rendering."), 1) << c.name;
        EXPECT_EQ(std::count(gEvents.begin(), gEvents.end(), "loop 1"), 1) << c.name;
        EXPECT_EQ(m_Device.CountCalls("ReadPixelsIntoImage"), 0) << c.name;
        // Still 60 right after the inner call and not the 90 of a cube face, so it was refused
        // without disturbing the draw in progress.
        EXPECT_EQ(fieldOfViewInside, 60.0f) << c.name;
        EXPECT_FALSE(camera->IsRendering()) << c.name;
    }
    EXPECT_EQ(cubemap->GetPixel(0, 0, 0).r, untouched.r);
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0);
    DestroyTempRenderTexturePool();
}

// Each face is drawn into a temporary texture and then read back into the cube map. On a device
// that inverts the projection the rows have to be swapped on the way.
TEST_F(CameraRenderTest, CubeMapTexturesReadEachFaceBackWithTheDevicesFlip)
{
    m_Device.SetAnswer(kRecordingIsValidStateOrdinal, true);
    CreateTempRenderTexturePool();
    Camera* camera = MakeScriptCamera();
    // Drawing into a texture inverts the projection on a device without the OpenGL conventions.
    for (bool invert : {false, true})
    {
        // The setting is switched on one device, so both directions go through the same code and
        // differ in the conventions alone.
        m_Device.SetGLConventionsForTests(!invert);
        Cubemap* cube = static_cast<Cubemap*>(ProduceObject(ClassID::Cubemap, 0, kMemBaseObject, kCreateObjectDefault));
        cube->Reset();
        ASSERT_TRUE(cube->InitTexture(8, 8, kTexFormatARGB32, 0, 6, 0));
        const ColorRGBA untouched = cube->GetPixel(1, 0, 0);
        m_Device.TakeCalls();
        // Bits 1 and 4 are faces 0 and 2, hence two read-backs and the untouched face 1 below.
        EXPECT_TRUE(camera->RenderToCubemap(cube, 1 | 4));
        EXPECT_EQ(m_Device.CountCalls("ReadPixelsIntoImage"), 2);
        EXPECT_EQ(cube->GetStoredColorSpace(), 1);
        EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0) << "the temporary texture goes back";
        // The read-back marks its bottom row; a device with an inverted projection flips it to the top.
        for (int face : {0, 2})
        {
            // The device marks row 0 of the 8 rows it reads. Unflipped it stays at y = 0; flipped
            // it lands at y = 7, so exactly one of the two pixels is white.
            EXPECT_EQ(cube->GetPixel(face, 0, 0).r == 1.0f, !invert) << face;
            EXPECT_EQ(cube->GetPixel(face, 0, 7).r == 1.0f, invert) << face;
        }
        EXPECT_EQ(cube->GetPixel(1, 0, 0).r, untouched.r) << "faces not asked for are not read";
    }
    // The device goes back to the conventions its constructor chose.
    m_Device.SetGLConventionsForTests(true);
    DestroyTempRenderTexturePool();
}

// A stereo render draws the camera twice with shifted view and projection, and must then give up
// the matrices it set, so that the camera follows its own settings again.
TEST_F(CameraRenderTest, StereoPairsDrawBothEyesAndRestoreTheMatrices)
{
    Camera* camera = MakeScriptCamera();
    const Matrix4x4f view = camera->GetWorldToCameraMatrix();
    const Matrix4x4f projection = camera->GetProjectionMatrix();
    std::vector<Matrix4x4f> views, projections;
    // The eye matrices exist just during the two draws, so they are recorded from inside the loop.
    gInLoop = [&] {
        views.push_back(camera->GetWorldToCameraMatrix());
        projections.push_back(camera->GetProjectionMatrix());
    };
    AddMeshIntermediateRenderer(Matrix4x4f::identity, nullptr, PPtr<Material>(), 0, false, false, 0, camera);
    m_Device.TakeCalls();
    camera->RenderStereo(kCameraRenderSetTarget);
    ASSERT_EQ(views.size(), 2u);
    const float separation = camera->GetStereoSeparation();
    // The eyes sit half the separation to either side of the camera, the first with a smaller x
    // translation and the second with a larger one.
    EXPECT_FLOAT_EQ(views[0].Get(0, 3), view.Get(0, 3) - separation * 0.5f);
    EXPECT_FLOAT_EQ(views[1].Get(0, 3), view.Get(0, 3) + separation * 0.5f);
    // The sideways shift of the frustum at the near plane that makes both views meet at the
    // convergence distance: half the separation, scaled by near / convergence.
    const float d = separation * 0.5f * camera->GetNear() / camera->GetStereoConvergence();
    // Half the width of the near plane. Multiplying by pi / 360 halves the field of view and turns
    // it into radians; dividing d by this width turns the shift into projection units.
    const float half = std::tan(camera->GetFieldOfView() * 3.14159265f / 360.0f) * camera->GetNear() * camera->GetAspect();
    EXPECT_NEAR(projections[0].Get(0, 2), projection.Get(0, 2) + d / half, 1e-6f);
    EXPECT_NEAR(projections[1].Get(0, 2), projection.Get(0, 2) - d / half, 1e-6f);
    // Target 0 for the first eye, 1 for the second, and back to 0, so later draws do not go to the
    // second eye.
    EXPECT_EQ(CallsNamed("SetStereoTarget"), (std::vector<std::string>{"0", "1", "0"}));
    EXPECT_EQ(camera->GetIntermediateRenderers().Count(), 0) << "the second eye is the last to draw them";

    // The camera follows its transform and projection settings again.
    TransformOf(camera)->SetPosition(Vector3f(0.0f, 0.0f, 4.0f));
    // Moving the transform has to change the view again; eye matrices left in place as explicit
    // ones would ignore it.
    EXPECT_FLOAT_EQ(camera->GetWorldToCameraMatrix().Get(2, 3), 4.0f);
    camera->SetFieldOfView(30.0f);
    EXPECT_NE(camera->GetProjectionMatrix().Get(1, 1), projection.Get(1, 1));

    // Disabled by its cull callbacks: no eye draws, and the matrices are put back all the same.
    camera->SetFieldOfView(60.0f);
    views.clear();
    // The cull comes before either eye and switches the camera off, so the render has to leave
    // early and still restore.
    gOnPreCull = [&] { camera->SetEnabled(false); };
    camera->RenderStereo(kCameraRenderSetTarget);
    EXPECT_TRUE(views.empty());
    TransformOf(camera)->SetPosition(Vector3f(0.0f, 0.0f, 5.0f));
    EXPECT_FLOAT_EQ(camera->GetWorldToCameraMatrix().Get(2, 3), 5.0f);

    // Destroyed by its first eye's render: the second does not draw.
    camera->SetEnabled(true);
    gOnPreCull = nullptr;
    const std::int32_t gameObjectID = camera->GetGameObject()->GetInstanceID();
    views.clear();
    // Strikes after the first eye has drawn, before the matrices are put back, so neither the
    // second eye nor the restoring may use the freed camera.
    gOnPostRender = [gameObjectID] { DestroyObjectImmediate(FindObjectByInstanceID(gameObjectID)); };
    camera->RenderStereo(kCameraRenderSetTarget);
    EXPECT_EQ(FindObjectByInstanceID(gameObjectID), nullptr);
}
