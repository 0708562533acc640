// Shadow maps rendered for hand-built scenes: which renderers draw into the map, the map's size,
// format and tiles, and the lights that get no map at all.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Lighting/ShadowMapRendering.h"
#include "Runtime/Lighting/Tests/LightTestSupport.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Objects/Tests/ReportingLoad.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/ShaderConversion.h"
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/TextureFormat.h"

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace
{
// The untagged pass comes first, so the caster pass is not pass 0 and has to be found through its
// LightMode tag.
const char kCasterShader[] = R"(Shader "T/Caster" { SubShader {
    Pass { Name "Base" }
    Pass { Name "Caster" Tags { "LightMode" = "ShadowCaster" } } } })";
// The same kind of shader without a ShadowCaster pass: a renderer using it can stand in the view,
// but it adds nothing to the caster draw count.
const char kPlainShader[] = R"(Shader "T/Plain" { SubShader { Pass { Name "Base" } } })";

// Reports where the chosen draw (counted from 1) sets its world matrix, as a draw that reports
// would; keeps the last matrix's x.
class ReportingDrawDevice : public PassTesting::PassDevice
{
public:
    // Both the x position and the countdown are updated on calls that set a world matrix, so
    // "draw" here means one such call. The base class handles the call first, so the recording is
    // complete by the time a report runs foreign code.
    void SetWorldMatrixAndType(const float* matrix, TransformType type) override
    {
        PassTesting::PassDevice::SetWorldMatrixAndType(matrix, type);
        // In this column-major layout elements 12 to 14 are the translation, so this is the drawn
        // object's world x. It is stored before the report because the log handler runs inside
        // ErrorString and reads it to learn which caster is being drawn.
        lastDrawnX = matrix[12];
        // The countdown fires once. With 1 the first call brings it to 0 and reports; with 2 the
        // first call passes silently and the second reports. At 0 the first test fails, so later
        // draws stay quiet until a test sets it again.
        if (reportAtDraw > 0 && --reportAtDraw == 0)
            ErrorString("a caster's draw reports");
    }
    int reportAtDraw = 0;
    float lastDrawnX = 0.0f;
};

// Builds a small scene on a recording device. A test makes a camera, renderers and lights with the
// New helpers, adjusts Level() and the caps, then calls Render, which culls into `output` and
// draws the map from that result. Maps come from the temporary pool, and the tests hand them back
// themselves so that the pool's used count can be checked.
class ShadowMapRenderingTest : public ::testing::Test
{
protected:
    // The order matters: the device and the program factory come before the scene runtime, the
    // classes are supplied before ProduceObject or AddComponent makes instances of them, and the
    // shader system is started before the two materials parse their shaders.
    void SetUp() override
    {
        InitializeRuntime();
        SetGfxDevice(&device);
        device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&device));
        // Render textures get surfaces (never touched: the device only records).
        device.SetAnswer(kRecordingCreateRenderColorSurfaceOrdinal, &colorSurface);
        device.SetAnswer(kRecordingCreateRenderDepthSurfaceOrdinal, &depthSurface);
        ShaderAssetTesting::InstallTestProgramFactory();
        // Each group supplies classes that the helpers below create by ClassID. SupplyTestRenderer
        // makes ClassID::MeshRenderer yield a TestRenderer, which the cast in NewRenderer relies
        // on.
        StartSceneRuntime([] {
            PlayerClasses::SupplyClassImplementations();
            ProjectSettings::SupplyClassImplementations();
            TextureClasses::SupplyClassImplementations();
            Lighting::SupplyClassImplementations();
            Cameras::SupplyClassImplementations();
            ShaderAssets::SupplyClassImplementations();
            Materials::SupplyClassImplementations();
            SupplyTestRenderer();
        });
        ShaderAssets::InstallHooks();
        TextureClasses::InstallHooks();
        StartShaderSystem();
        RegisterBuiltinShaderKeywords();
        // This window gives the cameras their 4:3 view.
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        CullingScene::Create();
        CreateTempRenderTexturePool();
        quality = static_cast<QualitySettings*>(
            ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
        // The defaults are filled in before the object becomes the manager, so nothing that looks
        // up the quality settings meets unset values. Level() later overwrites single fields of
        // the current level.
        quality->Reset();
        SetManagerInContext(kQualitySettingsSlot, quality);
        casterMaterial = Material::CreateMaterial(*NewShader(kCasterShader), 0);
        plainMaterial = Material::CreateMaterial(*NewShader(kPlainShader), 0);
    }

    // Takes things down roughly in reverse. The cull output goes first because it points at lights
    // and renderers, and the pool and the materials go while the object system still runs.
    void TearDown() override
    {
        output.reset();
        DestroyTempRenderTexturePool();
        CleanupShaderSystem();
        // The materials are gathered into a list before the first one is deleted, so the deletions
        // do not change the set that is being searched.
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Material, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        CullingScene::Destroy();
        ClearManagerContext();
        TextureClasses::UninstallHooks();
        ShaderAssets::UninstallHooks();
        StopSceneRuntime();
        SetLightEnvironment(nullptr);
        SetGpuProgramFactory(nullptr);
        // The device is a member of the fixture, so the global pointer to it has to be cleared
        // before the fixture is destroyed.
        SetGfxDevice(nullptr);
        // The keyword set is global and would otherwise carry this test's state into the next one.
        GetGlobalShaderKeywords().Reset();
    }

    // Parses the text into a new shader. Whatever the parse prints is captured and dropped, which
    // keeps the test output readable but also means that a mistake in a test shader shows up
    // later, as a missing pass or draw. Google Test allows one stdout capture at a time, so this
    // cannot be called while another is open.
    static Shader* NewShader(const char* text)
    {
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        testing::internal::CaptureStdout();
        shader->SetTextChecked(EngineString(text), false);
        testing::internal::GetCapturedStdout();
        return shader;
    }

    // At the origin looking along +z, 800 x 600.
    static Camera* NewCamera()
    {
        GameObject* gameObject = Morvo::CreateGameObject("Camera");
        EngineString error;
        Camera* camera = static_cast<Camera*>(AddComponent(*gameObject, ClassID::Camera, nullptr, &error));
        camera->SetNear(0.3f);
        camera->SetFar(100.0f);
        camera->SetFieldOfView(60.0f);
        return camera;
    }

    // Makes a renderer with one material slot. A null material becomes instance ID 0, an empty
    // reference, which is how the tests get a renderer with nothing to draw with.
    static TestRenderer* NewRenderer(const Vector3f& position, Material* material)
    {
        GameObject* gameObject = MakeGameObject("Renderer", {ClassID::Transform, ClassID::MeshRenderer});
        Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        // Reset comes before the position is set, since it would put the transform back to its
        // defaults.
        transform->Reset();
        transform->SetLocalPosition(position);
        auto* renderer = static_cast<TestRenderer*>(gameObject->FindComponentByClassID(ClassID::MeshRenderer));
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(PPtr<Material>(material != nullptr ? material->GetInstanceID() : 0), 0);
        // The position changed after the component was made, so the renderers are brought up to
        // date here, before a cull reads their bounds.
        UpdateAllRenderers();
        return renderer;
    }

    // Makes a light that already asks for hard shadows, so a test that gets no map for it has
    // another cause to look for than the light's own switch.
    static Light* NewLight(int type, const Vector3f& position, const Quaternionf& rotation)
    {
        GameObject* gameObject = Morvo::CreateGameObject("Light");
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetPositionAndRotation(position, rotation);
        EngineString error;
        Light* light = static_cast<Light*>(AddComponent(*gameObject, ClassID::Light, nullptr, &error));
        light->SetType(type);
        light->SetShadows(kShadowsHard);
        return light;
    }

    // Culls the camera and answers the light's entry of its active-light table (null if absent).
    const ActiveLight* Cull(Camera& camera, const Light& light)
    {
        // A new output replaces the last one, so an ActiveLight pointer or a CullData() reference
        // from an earlier cull must not be used after this.
        output = std::make_unique<CullingOutput>();
        camera.CullForFrame(*output);
        if (output->lights == nullptr)
            return nullptr;
        // The light is matched by address. The answer points into the table itself, so callers can
        // subtract the table's start to get the light's index.
        for (const ActiveLight& active : output->lights->lights)
            if (active.light == &light)
                return &active;
        return nullptr;
    }

    // The current level's stored values, written raw (damaged ones included).
    QualitySetting& Level() { return quality->EditQualityLevels()[static_cast<std::size_t>(quality->GetCurrentIndex())]; }

    // Valid only after Cull has filled `output`, and only until the next Cull. Neither pointer is
    // checked for null.
    const ShadowCullData& CullData() const { return *static_cast<const ShadowCullData*>(output->shadowCulling); }

    // The box around all visible renderers, grown by both corners of each world box. Entries
    // spanning x -1..1 and 1..3, for example, give -1..3. With nothing visible the bounds stay as
    // MinMaxBounds constructs them.
    MinMaxBounds ReceiverBounds() const
    {
        MinMaxBounds bounds;
        for (const VisibleEntry& entry : output->visibleEntries)
        {
            bounds.Encapsulate(entry.worldAABB.GetMin());
            bounds.Encapsulate(entry.worldAABB.GetMax());
        }
        return bounds;
    }

    // Renders the light's map, counting the caster draws.
    RenderTexture* Render(Camera& camera, const Light& light, ShadowMapOutput& out, int& draws)
    {
        // Culling has to come first, because CullData() and ReceiverBounds() below read the output
        // it makes. A light that is missing from the table fails the test here and leaves `draws`
        // untouched, so that a null caused by culling is not mistaken for a map that was refused.
        const ActiveLight* active = Cull(camera, light);
        EXPECT_NE(active, nullptr);
        if (active == nullptr)
            return nullptr;
        GfxDeviceStats& stats = device.GetFrameStats();
        // Collecting is switched on and the counter cleared just before the map is drawn, so
        // `draws` holds this map's caster draws and nothing from the cull or an earlier render.
        stats.collecting = true;
        stats.shadowCasters = 0;
        RenderTexture* map = RenderLightShadowMap(*active, camera, CullData(), ReceiverBounds(), out);
        draws = stats.shadowCasters;
        stats.collecting = false;
        return map;
    }

    // Its address is given to SetGfxDevice, so it has to live until TearDown clears that pointer.
    ReportingDrawDevice device;
    // The device answers every surface request with these same two objects, so all render textures
    // share them. They are static and therefore outlive each fixture and the textures made in it.
    static inline RenderSurfaceBase colorSurface{TextureID(), 1024, 1024, 1, 0, true, false};
    static inline RenderSurfaceBase depthSurface{TextureID(), 1024, 1024, 1, 0, false, false};
    // Constructed anew for each test, so a test may change single caps, such as the video memory,
    // and the next one starts from the desktop preset again.
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
    QualitySettings* quality = nullptr;
    Material* casterMaterial = nullptr;
    Material* plainMaterial = nullptr;
    std::unique_ptr<CullingOutput> output;
};

// The angles are in radians. A quarter turn about x, 1.5707963, makes a light shine straight down,
// which the tests use to aim lights at casters below them.
Quaternionf Euler(float x, float y, float z)
{
    Quaternionf q;
    QuaternionFromEulerRad(q, Vector3f(x, y, z));
    return q;
}

// Compares exactly, which suits matrices that were set to identity and never computed. A NaN
// element compares unequal, so a matrix holding one counts as not identity.
bool IsIdentity(const Matrix4x4f& m)
{
    for (int i = 0; i < 16; ++i)
        if (m.GetPtr()[i] != Matrix4x4f::identity.GetPtr()[i])
            return false;
    return true;
}
} // namespace

// Four renderers stand in view and one qualifies. The others fail for one reason each: no caster
// pass, casting switched off, no material.
TEST_F(ShadowMapRenderingTest, OnlyShadowCastingRenderersWithACasterPassDrawIntoTheMap)
{
    // Ample memory, so that the map is not refused for its size; a tiny amount is tried in
    // LightsThatCannotHaveAMapGetNone.
    caps.caps.videoMemoryMB = 1024.0f;
    // With a single cascade a caster is drawn at most once, so the draw count equals the number of
    // casting renderers.
    Level().shadowCascades = 1;
    Level().shadowProjection = kShadowProjectionStableFit;
    Camera* camera = NewCamera();
    Light* sun = NewLight(kLightDirectional, Vector3f::zero, Euler(0.9f, 0.3f, 0.0f));
    TestRenderer* caster = NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), casterMaterial);
    NewRenderer(Vector3f(2.0f, 0.0f, 12.0f), plainMaterial);
    NewRenderer(Vector3f(-2.0f, 0.0f, 14.0f), casterMaterial)->SetCastShadows(false);
    NewRenderer(Vector3f(-2.0f, 0.0f, 16.0f), nullptr);

    ShadowMapOutput out;
    int draws = -1;
    RenderTexture* map = Render(*camera, *sun, out, draws);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(draws, 1) << "one renderer casts with a caster pass";
    // The map is the one temporary texture still out, so any other that the rendering may have
    // borrowed has been returned.
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 1);
    EXPECT_EQ(out.cascadeCount, 1);
    EXPECT_EQ(map->GetWidth(), map->GetHeight());
    EXPECT_EQ(map->GetDepthFormat(), kDepthFormat16);
    EXPECT_TRUE(map->GetColorFormat() == kRTFormatShadowmap || map->GetColorFormat() == kRTFormatDepth);
    EXPECT_EQ(RenderTexture::GetActive(), nullptr) << "the previous target is back";
    EXPECT_FALSE(IsIdentity(out.worldToShadow[0]));
    // The caster's center lands on the map.
    Vector3f uv;
    ASSERT_TRUE(out.worldToShadow[0].ProjectPoint(Vector3f(0.0f, 0.0f, 10.0f), uv));
    EXPECT_GT(uv.x, 0.0f);
    EXPECT_LT(uv.x, 1.0f);
    EXPECT_GT(uv.y, 0.0f);
    EXPECT_LT(uv.y, 1.0f);
    // The map is returned before the second render, so that the zero count below can only be about
    // that render.
    GetTempRenderTexturePool()->ReleaseTemporary(map);

    // Without casters no map is taken.
    caster->SetCastShadows(false);
    // The renderers that are left lack a caster pass, have casting off or have no material, and
    // together they are still not enough for a map to be taken.
    EXPECT_EQ(Render(*camera, *sun, out, draws), nullptr);
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0);
}

// The caster sits 2 units ahead of the camera while the shadows reach 60, so the near cascades get
// a draw and the last one stays empty.
TEST_F(ShadowMapRenderingTest, FourCascadesTileTheMapAndLeaveUnusedCascadesAtIdentity)
{
    caps.caps.videoMemoryMB = 1024.0f;
    Level().shadowCascades = 4;
    Level().shadowDistance = 60.0f;
    Level().shadowProjection = kShadowProjectionStableFit;
    Camera* camera = NewCamera();
    // Straight down: a caster near the camera falls only into the first cascades.
    Light* sun = NewLight(kLightDirectional, Vector3f::zero, Euler(1.5707963f, 0.0f, 0.0f));
    NewRenderer(Vector3f(0.0f, -1.0f, 2.0f), casterMaterial);

    ShadowMapOutput out;
    int draws = -1;
    RenderTexture* map = Render(*camera, *sun, out, draws);
    ASSERT_NE(map, nullptr);
    // Four cascades have five boundaries, so the loop further down reads splitDistances[0] to
    // splitDistances[4].
    EXPECT_EQ(out.cascadeCount, 4);
    // Neighbouring cascades may both hold the caster, so one renderer can be drawn more than once.
    // The test therefore accepts one to three draws.
    EXPECT_GE(draws, 1);
    EXPECT_LT(draws, 4) << "the far cascades hold no caster";
    // A cascade without casters keeps the identity matrix rather than a projection for a tile in
    // which nothing was drawn.
    EXPECT_TRUE(IsIdentity(out.worldToShadow[3]));
    EXPECT_FALSE(IsIdentity(out.worldToShadow[0]));
    // Cascade 0 lives in the lower-left quarter of the map.
    Vector3f uv;
    // Four cascades are laid out two by two, so cascade 0's matrix already includes its tile and
    // maps into 0..0.5 on both axes instead of 0..1.
    ASSERT_TRUE(out.worldToShadow[0].ProjectPoint(Vector3f(0.0f, -1.0f, 2.0f), uv));
    EXPECT_GE(uv.x, 0.0f);
    EXPECT_LE(uv.x, 0.5f);
    EXPECT_GE(uv.y, 0.0f);
    EXPECT_LE(uv.y, 0.5f);
    // Splits grow and the stable fit's spheres have a radius.
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(out.splitDistances[i], out.splitDistances[i + 1]) << i;
    EXPECT_GT(out.splitSpheres[0].w, 0.0f);
    GetTempRenderTexturePool()->ReleaseTemporary(map);
}

// Each refusal is followed by a render of the same light with the limit lifted, which shows that
// the one changed cap was the cause.
TEST_F(ShadowMapRenderingTest, LightsThatCannotHaveAMapGetNone)
{
    caps.caps.videoMemoryMB = 1024.0f;
    Camera* camera = NewCamera();
    NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), casterMaterial);
    ShadowMapOutput out;
    int draws = -1;

    // A point light on a device without cube-map render targets.
    Light* point = NewLight(kLightPoint, Vector3f(0.0f, 3.0f, 10.0f), Quaternionf::Identity());
    // The caster is 3 units straight below the light, well within the range, and falls into the
    // downward cube face alone.
    point->SetRange(20.0f);
    caps.caps.hasRenderToCubemap = false;
    EXPECT_EQ(Render(*camera, *point, out, draws), nullptr);
    caps.caps.hasRenderToCubemap = true;
    RenderTexture* cube = Render(*camera, *point, out, draws);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(draws, 1) << "one face sees the caster below the light";
    // The cube map has an ordinary colour format, unlike the directional map above, which has a
    // shadow map or depth format.
    EXPECT_EQ(cube->GetColorFormat(), kRTFormatARGB32);
    GetTempRenderTexturePool()->ReleaseTemporary(cube);
    // Switched off so that the culls for the spot light do not also carry this one.
    point->SetEnabled(false);

    // Too little video memory for more than 4 texels.
    Light* spot = NewLight(kLightSpot, Vector3f(0.0f, 5.0f, 10.0f), Euler(1.5707963f, 0.0f, 0.0f));
    spot->SetRange(20.0f);
    spot->SetSpotAngle(60.0f);
    // 0.0001 MB is only about 105 bytes.
    caps.caps.videoMemoryMB = 0.0001f;
    EXPECT_EQ(Render(*camera, *spot, out, draws), nullptr);
    caps.caps.videoMemoryMB = 1024.0f;
    RenderTexture* spotMap = Render(*camera, *spot, out, draws);
    ASSERT_NE(spotMap, nullptr);
    EXPECT_EQ(draws, 1);
    EXPECT_FALSE(IsIdentity(out.worldToShadow[0]));
    GetTempRenderTexturePool()->ReleaseTemporary(spotMap);
    // Both refusals left nothing behind in the pool, and both maps that were made have been
    // returned.
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0);
}

// 1e30 is still a finite float, but its square is far past the largest one, about 3.4e38, so that
// row reaches the overflow through arithmetic while the other starts with infinity. Render also
// checks that the light was culled as active, so the null comes from the map step.
TEST_F(ShadowMapRenderingTest, LightsWhoseViewCannotBeProjectedGetNoMap)
{
    // Ranges so large that the light's shadow projection overflows would draw every caster with a
    // NaN matrix and hand the receivers a NaN world-to-shadow matrix.
    caps.caps.videoMemoryMB = 1024.0f;
    Camera* camera = NewCamera();
    NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), casterMaterial);
    const struct
    {
        const char* name;
        int type;
        float range;
    } kRows[] = {{"spot of range 1e30", kLightSpot, 1e30f}, {"point of infinite range", kLightPoint, kInfinity}};
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Light* light = NewLight(row.type, Vector3f(0.0f, 5.0f, 10.0f), Euler(1.5707963f, 0.0f, 0.0f));
        light->SetRange(row.range);
        ShadowMapOutput out;
        int draws = -1;
        RenderTexture* map = Render(*camera, *light, out, draws);
        EXPECT_EQ(map, nullptr);
        // Releasing an unexpected map keeps one failing row from spoiling the pool counts of the
        // next.
        if (map != nullptr)
            GetTempRenderTexturePool()->ReleaseTemporary(map);
        EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0);
        // The light goes with its game object, so the next row's cull holds just its own light.
        DestroyObjectImmediate(light->GetGameObject());
    }
}

// Bad values are written straight into the quality level. A row may answer a map or none; what
// must hold either way is a cascade count of 1, 2 or 4, matrices free of NaN and a restored render
// target.
TEST_F(ShadowMapRenderingTest, DamagedSettingsNeverBreakTheMap)
{
    caps.caps.videoMemoryMB = 1024.0f;
    Camera* camera = NewCamera();
    NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), casterMaterial);
    Light* sun = NewLight(kLightDirectional, Vector3f::zero, Euler(0.9f, 0.3f, 0.0f));
    ShadowMapOutput out;
    int draws = -1;
    struct Case
    {
        const char* name;
        int cascades;
        float distance;
        int projection;
    };
    const Case cases[] = {
        {"zero cascades", 0, 50.0f, 1}, {"three cascades", 3, 50.0f, 1},   {"negative cascades", -4, 50.0f, 0},
        {"NaN distance", 4, std::nanf(""), 1}, {"zero distance", 2, 0.0f, 1}, {"infinite distance", 4, kInfinity, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Level().shadowCascades = c.cascades;
        Level().shadowDistance = c.distance;
        Level().shadowProjection = c.projection;
        RenderTexture* map = Render(*camera, *sun, out, draws);
        // `out` is shared by the rows, so the checks apply to whatever it holds after the call,
        // even when no map came back.
        EXPECT_TRUE(out.cascadeCount == 1 || out.cascadeCount == 2 || out.cascadeCount == 4);
        for (int i = 0; i < out.cascadeCount; ++i)
            for (int k = 0; k < 16; ++k)
                EXPECT_FALSE(std::isnan(out.worldToShadow[i].GetPtr()[k]));
        if (map != nullptr)
            GetTempRenderTexturePool()->ReleaseTemporary(map);
        EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    }
}

// Drives the functions that the render loops call, in their order: render the map, set up the
// receivers' constants, release the map. These take an index into the cull's active-light table
// instead of a light.
TEST_F(ShadowMapRenderingTest, TheLoopEntriesRenderSetUpAndReleaseAMapForTheCullsLight)
{
    caps.caps.videoMemoryMB = 1024.0f;
    Level().shadowCascades = 2;
    Level().shadowProjection = kShadowProjectionStableFit;
    Camera* camera = NewCamera();
    Light* sun = NewLight(kLightDirectional, Vector3f::zero, Euler(0.9f, 0.3f, 0.0f));
    sun->SetShadowStrength(0.75f);
    NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), casterMaterial);
    const ActiveLight* active = Cull(*camera, *sun);
    ASSERT_NE(active, nullptr);
    // The distance from the start of the table to the found entry is the index that the entry
    // points expect.
    const int index = static_cast<int>(active - output->lights->lights.data());
    const MinMaxBounds receivers = ReceiverBounds();

    Matrix4x4f worldToShadow;
    // An index below zero or past the end of the table, like 1000 in the next call, is answered
    // with null before any light is looked up.
    EXPECT_EQ(RenderShadowMapForCull(*camera, *output, -1, receivers.m_Min, receivers.m_Max, false, worldToShadow),
              nullptr)
        << "a damaged index";
    EXPECT_EQ(RenderShadowMapForCull(*camera, *output, 1000, receivers.m_Min, receivers.m_Max, false, worldToShadow),
              nullptr);
    RenderTexture* map =
        RenderShadowMapForCull(*camera, *output, index, receivers.m_Min, receivers.m_Max, false, worldToShadow);
    ASSERT_NE(map, nullptr);
    // Each cascade has a square tile, so two of them make a map twice as wide as high, for example
    // 2048 x 1024.
    EXPECT_EQ(map->GetHeight() * 2, map->GetWidth()) << "two cascades side by side";
    EXPECT_FALSE(IsIdentity(worldToShadow));

    SetupShadowConstants(*camera, index, map, worldToShadow, true);
    // This refers to the device's own values, so the check after the second set-up further down
    // sees the new ones through it.
    const BuiltinShaderValues& values = device.GetBuiltinValues();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(values.matrices[5].GetPtr()[i], worldToShadow.GetPtr()[i]);
    // The receivers get the complement of the strength: 1 - 0.75 = 0.25.
    EXPECT_FLOAT_EQ(values.vectors[46][0], 0.25f) << "1 - shadow strength";
    EXPECT_EQ(values.vectors[46][2], 0.0f);
    EXPECT_EQ(values.vectors[46][3], 0.0f);
    // The offsets are half a texel of this map, so they depend on its real size: at a width of
    // 2048 the first is -0.5 / 2048, about -0.00024. Width and height differ with two cascades, so
    // each axis uses its own.
    EXPECT_FLOAT_EQ(values.vectors[42][0], -0.5f / static_cast<float>(map->GetWidth()));
    EXPECT_FLOAT_EQ(values.vectors[45][1], 0.5f / static_cast<float>(map->GetHeight()));
    EXPECT_EQ(values.vectors[55][3], 1.0f) << "the stable fit fades around its sphere";
    // The second cascade's matrix and the splits reach the receivers.
    EXPECT_NE(values.matrices[6].GetPtr()[0], 0.0f);
    EXPECT_GT(values.vectors[49][1], values.vectors[48][1]);

    ReleaseShadowMap(map);
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0);
    // A light destroyed after its map was set up leaves the next set-up without its values.
    DestroyObjectImmediate(sun->GetGameObject());
    // The index still names the table entry of the destroyed light, and the map is null as well.
    // The set-up has to cope with both and falls back to strength 1, whose complement is 0.
    SetupShadowConstants(*camera, index, nullptr, worldToShadow, false);
    EXPECT_FLOAT_EQ(values.vectors[46][0], 0.0f) << "full strength without a light";
}

// A stored value is limited when it is used, not when it is set. Bias ends up within 0..10 and
// strength within 0..1, while NaN takes the defaults 0.05 and 1. Strength is checked as its
// complement, so an infinite strength becomes 1 and gives 0, and a stored 0.25 gives 0.75.
TEST_F(ShadowMapRenderingTest, ShadowValuesFromScriptsAreDrawnWithinTheirLimits)
{
    // Scripts store shadow values as given; the map and its receivers take them within the limits
    // of the consistency check (strength within 0..1), and the defaults for NaN.
    caps.caps.videoMemoryMB = 1024.0f;
    Camera* camera = NewCamera();
    NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), casterMaterial);
    const float nan = std::nanf("");
    const struct
    {
        const char* name;
        float bias, strength;
        float expectedBias, expectedOneMinusStrength;
    } kRows[] = {
        {"NaN", nan, nan, 0.05f, 0.0f},
        {"infinite", kInfinity, kInfinity, 10.0f, 0.0f},
        {"negative infinite", -kInfinity, -kInfinity, 0.0f, 1.0f},
        {"in range", 0.5f, 0.25f, 0.5f, 0.75f},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Light* spot = NewLight(kLightSpot, Vector3f(0.0f, 5.0f, 10.0f), Euler(1.5707963f, 0.0f, 0.0f));
        spot->SetRange(20.0f);
        spot->SetSpotAngle(60.0f);
        spot->SetShadowBias(row.bias);
        spot->SetShadowStrength(row.strength);
        // NaN is not equal to itself, so that row needs isnan in place of a comparison.
        EXPECT_TRUE(std::isnan(row.bias) ? std::isnan(spot->GetShadowSettings().m_Bias)
                                         : spot->GetShadowSettings().m_Bias == row.bias)
            << "stored as given";
        const ActiveLight* active = Cull(*camera, *spot);
        ASSERT_NE(active, nullptr);
        const int index = static_cast<int>(active - output->lights->lights.data());
        const MinMaxBounds receivers = ReceiverBounds();
        Matrix4x4f worldToShadow;
        RenderTexture* map =
            RenderShadowMapForCull(*camera, *output, index, receivers.m_Min, receivers.m_Max, false, worldToShadow);
        ASSERT_NE(map, nullptr);
        const BuiltinShaderValues& values = device.GetBuiltinValues();
        // Read before SetupShadowConstants, so this is the value left by drawing the casters and
        // not one set for the receivers.
        EXPECT_FLOAT_EQ(values.vectors[47][0], row.expectedBias) << "the bias the casters are drawn with";
        SetupShadowConstants(*camera, index, map, worldToShadow, false);
        EXPECT_FLOAT_EQ(values.vectors[46][0], row.expectedOneMinusStrength);
        ReleaseShadowMap(map);
        DestroyObjectImmediate(spot->GetGameObject());
    }
}

// The region is tested first with planes and then with the sphere, using the same data object. The
// cut view covers z 1 to 40, so a box around 10 is in, one around 60 is past the far plane and one
// around -10 is behind the eye.
TEST(ShadowCulling, TheShadowRegionIsTheFadeSphereOrTheCutView)
{
    ShadowCullData data;
    Matrix4x4f projection, view, worldToClip;
    projection.SetPerspective(90.0f, 1.0f, 1.0f, 40.0f);
    // The projection looks along -z; flipping z turns the view towards +z, where the boxes are.
    view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    MatrixProduct4x4(projection, view, worldToClip);
    ExtractPlanes(worldToClip, data.shadowCullPlanes);
    const AABB near(Vector3f(0.0f, 0.0f, 10.0f), Vector3f(1.0f, 1.0f, 1.0f));
    const AABB beyond(Vector3f(0.0f, 0.0f, 60.0f), Vector3f(1.0f, 1.0f, 1.0f));
    const AABB behind(Vector3f(0.0f, 0.0f, -10.0f), Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(IsInShadowRegion(&data, near));
    EXPECT_FALSE(IsInShadowRegion(&data, beyond));
    EXPECT_FALSE(IsInShadowRegion(&data, behind));
    // Without shadow cull data there is no region, so nothing is inside it.
    EXPECT_FALSE(IsInShadowRegion(nullptr, near));

    // Once this is set, the sphere decides. Centred at z 20 with radius 15 it covers z 5 to 35.
    // The last box spans z 3 to 5, so its nearest point is exactly 15 away, and 225 against 225
    // still counts as inside.
    data.useShadowFadeSphere = true;
    data.shadowFadeCenter = Vector3f(0.0f, 0.0f, 20.0f);
    data.shadowFadeRadius = 15.0f;
    // The squared radius is a field of its own and has to be changed together with the radius.
    data.shadowFadeRadiusSquared = 225.0f;
    EXPECT_TRUE(IsInShadowRegion(&data, near));
    EXPECT_FALSE(IsInShadowRegion(&data, beyond));
    EXPECT_TRUE(IsInShadowRegion(&data, AABB(Vector3f(0.0f, 0.0f, 4.0f), Vector3f(1.0f, 1.0f, 1.0f))))
        << "touching the sphere";
}

// The expected scales fit the window's pixel count relative to 640 x 480, held within 1..2. For
// 800 x 600 that is 480000 / 307200 = 1.5625, 1280 x 960 would give 4 and is held at 2, and 320 x
// 240 would give 0.25 and is raised to 1. NaN and an empty window give 1.
TEST(ScreenSpaceShadows, BlurScaleAndParametersFollowTheWindowAndTheFarClip)
{
    struct Case
    {
        float width, height, expected;
    };
    const Case scales[] = {{1280.0f, 960.0f, 2.0f},  {640.0f, 480.0f, 1.0f},   {320.0f, 240.0f, 1.0f},
                           {800.0f, 600.0f, 1.5625f}, {std::nanf(""), 480.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};
    for (const Case& c : scales)
        EXPECT_FLOAT_EQ(ScreenShadowBlurScale(c.width, c.height), c.expected) << c.width << "x" << c.height;

    const Vector4f params = ScreenShadowBlurParams(1000.0f, 1.0f);
    EXPECT_FLOAT_EQ(params.x, 0.0002f);
    EXPECT_FLOAT_EQ(params.y, 0.004f);
    EXPECT_EQ(params.z, 0.0f);
    EXPECT_EQ(params.w, 0.0f);
    // A far clip that is not a positive finite number gives zeros, so no infinite or NaN parameter
    // reaches the shader.
    for (float far : {0.0f, -5.0f, std::nanf(""), kInfinity})
    {
        const Vector4f none = ScreenShadowBlurParams(far, 1.0f);
        EXPECT_EQ(none.x, 0.0f) << far;
        EXPECT_EQ(none.y, 0.0f) << far;
    }
}

TEST_F(ShadowMapRenderingTest, ScreenShadowsAreUsedOnlyWithSoftShadowsAndADistance)
{
    Level().shadows = 2;
    Level().shadowDistance = 40.0f;
    EXPECT_TRUE(ScreenSpaceShadowsEnabled());
    Level().shadows = 1;
    EXPECT_FALSE(ScreenSpaceShadowsEnabled()) << "hard shadows only";
    // Soft shadows are switched back on, so the next two answers depend on the distance alone.
    Level().shadows = 2;
    Level().shadowDistance = 0.0f;
    EXPECT_FALSE(ScreenSpaceShadowsEnabled()) << "no distance";
    Level().shadowDistance = std::nanf("");
    EXPECT_FALSE(ScreenSpaceShadowsEnabled()) << "a damaged distance";
}

// Goes through three stages: no blur shader registered, the plain shader, and then the rotated one
// added beside it, which is preferred. When a blur happens, the function takes over the input and
// returns another pool texture for the caller to release; when none happens, the caller gets its
// own input back.
TEST_F(ShadowMapRenderingTest, ScreenShadowBlurDrawsIntoANewScreenTextureAndReleasesItsInput)
{
    // The hook reports a camera of 800 x 600, so the window scale in the expected offsets is
    // 1.5625.
    RenderTextureCameraHooks hooks;
    hooks.currentCameraPixelSize = [](float& width, float& height) {
        width = 800.0f;
        height = 600.0f;
        return true;
    };
    SetRenderTextureCameraHooks(hooks);
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    const auto screenTexture = [&pool] {
        return pool.GetTemporary(800, 600, kDepthFormatNone, kRTFormatARGB32, 0, 1, 1);
    };

    // Without blur shaders the texture comes back as it is.
    RenderTexture* input = screenTexture();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(BlurScreenShadows(input, 1000.0f, 4.0f, 1.0f), input);
    EXPECT_EQ(pool.GetUsedCount(), 1);
    pool.ReleaseTemporary(input);

    auto* mapper =
        static_cast<ScriptMapper*>(ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kScriptMapperSlot, mapper);
    const char kBlur[] = R"(Shader "Hidden/Shadow-ScreenBlur" { SubShader { Pass { } } })";
    Shader* plain = NewShader(kBlur);
    // Registered under its parsed name, the name by which the blur asks for it.
    mapper->AddShader(PPtr<Shader>(plain), plain->GetParsedName());

    // The plain blur: offsets are the pattern times the window scale, the softness and a texel.
    input = screenTexture();
    RenderTexture* blurred = BlurScreenShadows(input, 1000.0f, 4.0f, 1.0f);
    ASSERT_NE(blurred, nullptr);
    EXPECT_NE(blurred, input);
    EXPECT_EQ(blurred->GetWidth(), 800);
    EXPECT_EQ(pool.GetUsedCount(), 1) << "the input went back to the pool";
    const Vector4f params = GetGlobalProperties()->GetVector(FastPropertyName("morvo_ShadowBlurParams"));
    EXPECT_FLOAT_EQ(params.x, 0.0002f);
    EXPECT_FLOAT_EQ(params.y, 0.004f);
    dynamic_array<Object*> materials(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::Material, &materials, true);
    Material* blurMaterial = nullptr;
    // Hide flags 13 tell the blur's own material from the two that the fixture made.
    for (Object* object : materials)
        if (object->GetHideFlags() == 13)
            blurMaterial = static_cast<Material*>(object);
    ASSERT_NE(blurMaterial, nullptr);
    const ColorRGBA offset = blurMaterial->GetColor(FastPropertyName("_BlurOffsets0"));
    // The red and green channels carry the x and y offsets. Here 1.5625 * 4 / 800 = 0.0078125, so
    // x is about -0.00748, and with a height of 600 the factor for y is about 0.0104, giving about
    // -0.00404.
    EXPECT_NEAR(offset.r, -0.957152f * 1.5625f * 4.0f / 800.0f, 1e-6f);
    EXPECT_NEAR(offset.g, -0.387798f * 1.5625f * 4.0f / 600.0f, 1e-6f);
    pool.ReleaseTemporary(blurred);
    RenderTexture::SetActive(nullptr);

    // The rotated blur on an adapter of unknown speed: softness x 0.8.
    const char kRotated[] = R"(Shader "Hidden/Shadow-ScreenBlurRotated" { SubShader { Pass { } } })";
    Shader* rotated = NewShader(kRotated);
    mapper->AddShader(PPtr<Shader>(rotated), rotated->GetParsedName());
    // An unknown vendor takes the reduced softness, 4 * 0.8 = 3.2, so the factor for x becomes
    // 1.5625 * 3.2 / 800 = 0.00625.
    caps.caps.vendorID = 0;
    input = screenTexture();
    blurred = BlurScreenShadows(input, 1000.0f, 4.0f, 1.0f);
    ASSERT_NE(blurred, nullptr);
    // The list is emptied so that the second search does not work on the results of the first.
    materials.clear();
    Object::FindAllDerivedObjectPointers(ClassID::Material, &materials, true);
    Material* rotatedMaterial = nullptr;
    // The plain blur's material may still exist with the same hide flags, so the shader is
    // compared too.
    for (Object* object : materials)
        if (object->GetHideFlags() == 13 && static_cast<Material*>(object)->GetShader() == rotated)
            rotatedMaterial = static_cast<Material*>(object);
    ASSERT_NE(rotatedMaterial, nullptr);
    EXPECT_NEAR(rotatedMaterial->GetColor(FastPropertyName("_BlurOffsets7")).r,
                -0.455428f * 1.5625f * 3.2f / 800.0f, 1e-6f);
    pool.ReleaseTemporary(blurred);
    RenderTexture::SetActive(nullptr);
    // The hooks are global, so empty ones are put back for the tests that follow.
    SetRenderTextureCameraHooks(RenderTextureCameraHooks());
}

// Loading the blur shader and making the blurred texture's surfaces may report, and the report runs
// the script's log handler, which may destroy the screen texture being blurred (the rows make
// another render texture at once, likely in its memory) or the blurred one. The blur went on with
// them and answered a texture that was gone: it now answers null once the input is gone, and the
// input unblurred while it lives.
TEST_F(ShadowMapRenderingTest, AHandlerThatDestroysATextureOfTheScreenShadowBlurEndsTheBlur)
{
    static constexpr std::int32_t kBlurShaderID = 900006;
    RenderTextureCameraHooks cameraHooks;
    cameraHooks.currentCameraPixelSize = [](float& width, float& height) {
        width = 800.0f;
        height = 600.0f;
        return true;
    };
    SetRenderTextureCameraHooks(cameraHooks);
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    // With null answers a render texture cannot get its surfaces, so its Create fails and reports.
    // That report is what runs the handler in the rows where the shader is already loaded.
    const auto failSurfaces = [this](bool fail) {
        device.SetAnswer(kRecordingCreateRenderColorSurfaceOrdinal, fail ? nullptr : &colorSurface);
        device.SetAnswer(kRecordingCreateRenderDepthSurfaceOrdinal, fail ? nullptr : &depthSurface);
    };
    const struct
    {
        const char* name;
        // The shader loads through the reader (and reports) rather than the blurred texture's
        // surfaces failing.
        bool shaderLoads;
        bool destroyInput;
    } kRows[] = {
        {"the input, while the blur shader loads", true, true},
        {"the input, while the blurred texture is made", false, true},
        {"the blurred texture, while it is made", false, false},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        auto* mapper =
            static_cast<ScriptMapper*>(ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kScriptMapperSlot, mapper);
        // In the first row the mapper refers to an ID that has no object yet, so looking up the
        // shader triggers the load set up below, and that load reports. In the other rows the
        // shader is in memory already and the report comes from the surfaces.
        if (row.shaderLoads)
            mapper->AddShader(PPtr<Shader>(kBlurShaderID), "Hidden/Shadow-ScreenBlur");
        else
        {
            Shader* blur = NewShader(R"(Shader "Hidden/Shadow-ScreenBlur" { SubShader { Pass { } } })");
            mapper->AddShader(PPtr<Shader>(blur), blur->GetParsedName());
        }
        RenderTexture* input = pool.GetTemporary(800, 600, kDepthFormatNone, kRTFormatARGB32, 0, 1, 1);
        // The input gets its surfaces while the device still hands them out, so that only the
        // blurred texture can fail to be made.
        ASSERT_TRUE(input->Create());
        const std::int32_t inputID = input->GetInstanceID();
        failSurfaces(!row.shaderLoads);
        // Held in an optional so that the load can be ended after the blur, before the row cleans
        // up.
        std::optional<ReportingLoad> load;
        load.emplace(kBlurShaderID, "the blur shader's load reports", [](std::int32_t id) -> Object* {
            auto* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, id, kMemBaseObject, kCreateObjectDefault));
            shader->SetTextChecked(EngineString(R"(Shader "Hidden/Shadow-ScreenBlur" { SubShader { Pass { } } })"), false);
            return shader;
        });
        // Drops the calls recorded so far, so the later count of ImmediateBegin covers this row's
        // blur only.
        device.TakeCalls();
        RenderTexture* blurred = nullptr;
        {
            SceneLogCapture log;
            bool handled = false;
            ScopedReportAction handler([&] {
                // What the handler does may report again and re-enter it, so it acts on the first
                // report only.
                if (handled)
                    return;
                handled = true;
                dynamic_array<Object*> textures(kMemBaseObject);
                Object::FindAllDerivedObjectPointers(ClassID::RenderTexture, &textures, true);
                // With destroyInput set, the comparison picks just the input. Without it, it picks
                // every render texture except the input, and the half-made blurred one is among
                // them.
                for (Object* texture : textures)
                    if ((texture->GetInstanceID() == inputID) == row.destroyInput)
                        DestroyObjectImmediate(texture);
                // Surfaces are handed out again here, so the replacement texture can be created.
                failSurfaces(false);
                auto* other =
                    static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
                other->SetWidth(16);
                other->SetHeight(16);
                other->Create();
            });
            blurred = BlurScreenShadows(input, 1000.0f, 4.0f, 1.0f);
            ASSERT_TRUE(handler.Ran());
            // The pool complains when it is given a texture it did not hand out, so a count of 0
            // shows that the replacement was not released in place of a destroyed texture.
            EXPECT_EQ(log.CountContaining("not gotten as a temp buffer"), 0) << "nothing else went to the pool";
        }
        load.reset();
        failSurfaces(false);
        EXPECT_EQ(device.CountCalls("ImmediateBegin"), 0) << "nothing was blurred";
        if (row.destroyInput)
            EXPECT_EQ(blurred, nullptr);
        else
        {
            EXPECT_EQ(blurred, input) << "the input comes back unblurred";
            // The unblurred input still belongs to the caller and is still counted as used, so it
            // goes back to the pool here.
            pool.ReleaseTemporary(input);
        }
        RenderTexture::SetActive(nullptr);
        // The slot is cleared before the mapper is deleted, so the manager table does not keep a
        // dangling pointer.
        SetManagerInContext(kScriptMapperSlot, nullptr);
        DeleteObject(mapper);
        dynamic_array<Object*> materials(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Material, &materials, true);
        // The blur's material is destroyed so that the next row has to find its shader again
        // through its own mapper.
        for (Object* material : materials)
            if (material->GetHideFlags() == 13)
                DestroyObjectImmediate(material);
    }
    SetRenderTextureCameraHooks(RenderTextureCameraHooks());
}

// Each caster's pass and draw may report (the device reports where a chosen draw sets its matrix),
// and the report runs the script's log handler, which may destroy another caster, the casters'
// material, the light, the map being drawn or the texture that was the target before (each row
// makes another object of its class at once, likely in the freed memory). The map's drawing went
// on with them.
TEST_F(ShadowMapRenderingTest, AHandlerThatDestroysWhatACasterDrawNeedsLeavesItOut)
{
    caps.caps.videoMemoryMB = 1024.0f;
    // What a row may destroy. After the handler has run, some of these pointers are dangling, so
    // the checks below do not follow them.
    struct Scene
    {
        TestRenderer* casters[3];
        Light* spot;
        RenderTexture* previous;
        Material* material;
    };
    const auto newTexture = [] {
        auto* texture = static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
        texture->SetWidth(16);
        texture->SetHeight(16);
        texture->Create();
        return texture;
    };
    const struct
    {
        const char* name;
        // Runs inside the first caster's draw, with that caster's x, and destroys one thing the
        // drawing relies on.
        std::function<void(Scene&, float drawnX)> destroy;
        // The expected count includes the draw that reported. Losing one undrawn caster leaves 2
        // of 3, while losing the shared material, the light or the map ends the drawing after 1.
        int draws;
        bool mapAnswered;
    } kRows[] = {
        {"another caster",
         [](Scene& scene, float drawnX) {
             // The casters stand at x -1, 0 and 1. When the one at 1 is being drawn, the one at -1
             // goes; otherwise the one at 1 goes. So the victim is never the caster being drawn,
             // whatever order they are drawn in.
             DestroyObjectImmediate(scene.casters[drawnX == 1.0f ? 0 : 2]->GetGameObject());
             NewRenderer(Vector3f(5.0f, 0.0f, 10.0f), scene.material);
         },
         2, true},
        {"the casters' material",
         [](Scene& scene, float) {
             DestroyObjectImmediate(scene.material);
             Material::CreateMaterial(*NewShader(kCasterShader), 0);
         },
         1, true},
        {"the light",
         [](Scene& scene, float) {
             DestroyObjectImmediate(scene.spot->GetGameObject());
             NewLight(kLightDirectional, Vector3f::zero, Quaternionf::Identity());
         },
         1, false},
        {"the map",
         [newTexture](Scene&, float) {
             // While casters are drawn, the active render target is the map itself.
             DestroyObjectImmediate(RenderTexture::GetActive());
             newTexture();
         },
         1, false},
        {"the target before",
         [newTexture](Scene& scene, float) {
             DestroyObjectImmediate(scene.previous);
             newTexture();
         },
         3, true},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Camera* camera = NewCamera();
        Scene scene{};
        // Each row gets a material of its own, because one of them destroys it; the fixture's
        // material is left alone.
        scene.material = Material::CreateMaterial(*NewShader(kCasterShader), 0);
        for (int i = 0; i < 3; ++i)
            scene.casters[i] = NewRenderer(Vector3f(static_cast<float>(i - 1), 0.0f, 10.0f), scene.material);
        scene.spot = NewLight(kLightSpot, Vector3f(0.0f, 5.0f, 10.0f), Euler(1.5707963f, 0.0f, 0.0f));
        scene.spot->SetRange(20.0f);
        // From 5 units up, a 90 degree cone is 5 units in radius at the casters' height, so all
        // three lie well inside it.
        scene.spot->SetSpotAngle(90.0f);
        scene.previous = newTexture();
        // The map's drawing has to remember this target and put it back, which is what the last
        // row disturbs.
        RenderTexture::SetActive(scene.previous);
        // Armed again for each row, since the countdown stays at 0 once it has fired.
        device.reportAtDraw = 1;
        ShadowMapOutput out;
        int draws = -1;
        RenderTexture* map = nullptr;
        {
            ScopedReportAction handler([&] { row.destroy(scene, device.lastDrawnX); });
            map = Render(*camera, *scene.spot, out, draws);
            ASSERT_TRUE(handler.Ran());
        }
        EXPECT_EQ(draws, row.draws);
        EXPECT_EQ(map != nullptr, row.mapAnswered);
        if (map != nullptr)
            GetTempRenderTexturePool()->ReleaseTemporary(map);
        // Only the row that destroys the earlier target expects all three draws, so the count
        // identifies it.
        if (row.draws == 3)
            EXPECT_EQ(RenderTexture::GetActive(), nullptr) << "a target destroyed meanwhile is not set again";
        RenderTexture::SetActive(nullptr);
        dynamic_array<Object*> objects(kMemBaseObject);
        // Destroying every game object removes this row's camera, light and renderers,
        // replacements included, so the next row culls and counts only its own.
        Object::FindAllDerivedObjectPointers(ClassID::GameObject, &objects, true);
        for (Object* object : objects)
            DestroyObjectImmediate(object);
    }
}

TEST(ShadowLoopEntries, FitTheRenderLoopsHookTable)
{
    // The installer of the render loops' table plugs these in as they are.
    RenderLoopHooks hooks;
    // The assignments are the main check: they compile only while each function's signature
    // matches its slot in the table.
    hooks.renderShadowMap = &RenderShadowMapForCull;
    hooks.releaseShadowMap = &ReleaseShadowMap;
    hooks.setupShadowConstants = &SetupShadowConstants;
    hooks.isInShadowRegion = &IsInShadowRegion;
    hooks.screenSpaceShadows = &ScreenSpaceShadowsEnabled;
    EXPECT_NE(hooks.renderShadowMap, nullptr);
    // Handing back nothing is harmless.
    ReleaseShadowMap(nullptr);
}
