// Flares: the image rectangles of the texture layouts, the quads a chain draws, the manager's
// handles and fades, the camera's flare drawing, lens flare components and the stored forms.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Lighting/Flare.h"
#include "Runtime/Lighting/FlareManager.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Tests/LightingTest.h"
#include "Runtime/Lighting/Tests/QueueDrawTestSupport.h"
#include "Runtime/Lighting/Tests/SceneRenderSettings.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/Tests/ReportingLoad.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

namespace
{
// Mirrors the bytes a flare writes per corner, 12 + 4 + 8 = 24 without padding. A change to the
// drawn vertex format has to be made here too, or LastVertices cuts the buffer in the wrong
// places.
struct Vertex
{
    float x, y, z;
    std::uint8_t color[4];
    float u, v;
};

// Reads what the recording buffer holds now, so call it after the Render under test and before the
// next one. The copy avoids reading floats through a byte pointer.
std::vector<Vertex> LastVertices(RecordingGfxDevice& device)
{
    const std::vector<UInt8>& bytes = device.GetRecordingDynamicVBO().lastVertices;
    std::vector<Vertex> vertices(bytes.size() / sizeof(Vertex));
    std::memcpy(vertices.data(), bytes.data(), vertices.size() * sizeof(Vertex));
    return vertices;
}

// Answers every ray with a hit when `blocked`, counting the rays.
class FakeRaycast : public RaycastInterface
{
public:
    // Not counted in `rays`, so the ray checks below cover single Raycast calls only.
    int BatchRaycast(const RaySegment*, int, RaycastHitRecord*, std::uint32_t, int) override { return 0; }
    // The hit record is left untouched: code under test can rely on the returned flag but not on
    // hit details.
    bool Raycast(const Ray& ray, float distance, std::uint32_t mask, RaycastHitRecord&) override
    {
        ++rays;
        lastRay = ray;
        lastDistance = distance;
        lastMask = mask;
        return blocked;
    }
    bool blocked = false;
    int rays = 0;
    Ray lastRay;
    float lastDistance = 0.0f;
    std::uint32_t lastMask = 0;
};

// Fixture with builders for flares, lens flares and the flare shader. The flare manager and the
// raycast interface are global, so TearDown resets both; the tests count on handles starting at 0.
class FlareTest : public QueueDrawTest
{
protected:
    void TearDown() override
    {
        // The fakes are locals of the test bodies and are already gone here, so the global pointer
        // must not keep pointing at them.
        RaycastInterface::Set(nullptr);
        QueueDrawTest::TearDown();
        FlareManager::Get().Clear();
    }

    // Reset leaves the flare with one default element, which tests edit through GetElements()[0]
    // without adding it first. Without a texture argument the flare has none.
    Flare* NewFlare(Texture* texture = nullptr)
    {
        auto* flare = static_cast<Flare*>(ProduceObject(ClassID::Flare, 0, kMemBaseObject, kCreateObjectDefault));
        flare->Reset();
        if (texture != nullptr)
            flare->SetTexture(PPtr<Texture>(texture->GetInstanceID()));
        return flare;
    }

    static Texture2D* NewTexture()
    {
        auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        // EXPECT, not ASSERT: the fatal form returns without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(texture->InitTexture(64, 64, kTexFormatRGBA32, 0, 1, 0));
        return texture;
    }

    // A lens flare on its own game object at the position, on the layer.
    static LensFlare* NewLensFlare(Flare* flare, const Vector3f& position, int layer = 0)
    {
        GameObject* gameObject = MakeGameObject("Flare", {ClassID::Transform});
        gameObject->SetLayer(static_cast<std::uint32_t>(layer));
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetLocalPosition(position);
        EngineString error;
        auto* lens = static_cast<LensFlare*>(AddComponent(*gameObject, ClassID::LensFlare, nullptr, &error));
        lens->Reset();
        // A null flare becomes ID 0, a null reference. The lens flare is still created, which
        // gives the drawing tests a source with nothing to show.
        lens->SetFlare(PPtr<Flare>(flare != nullptr ? flare->GetInstanceID() : 0));
        return lens;
    }

    static void AddFlareLayer(Camera& camera)
    {
        EngineString error;
        // A fatal failure leaves only this helper; the calling test goes on.
        ASSERT_NE(AddComponent(*camera.GetGameObject(), ClassID::FlareLayer, nullptr, &error), nullptr);
    }

    // Registers an empty shader under the name the flare material is looked up by. Tests that
    // expect draws call this first; NoFlareShaderMeansNothingIsDrawn shows the result without it.
    void InstallFlareShader()
    {
        auto* mapper =
            static_cast<ScriptMapper*>(ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kScriptMapperSlot, mapper);
        Shader* shader = NewShader(R"(Shader "Hidden/Internal-Flare" { SubShader { Pass { } } })");
        mapper->AddShader(PPtr<Shader>(shader), shader->GetParsedName());
    }

    // Answers -1 when the manager keeps no fades for the camera, which differs from a fade of 0.
    static float Fade(const Camera& camera, int handle)
    {
        return FlareManager::Get().GetFade(camera.GetInstanceID(), handle);
    }
};

TEST(FlareImageRects, LayoutsCutTheTextureAsDescribed)
{
    struct Case
    {
        int layout;
        std::uint32_t image;
        FlareImageRect rect;
    };
    // Layouts 0 and 1 mix image sizes: in layout 0 image 0 takes the half with v below 0.5 and
    // images 1 to 4 share the rest as 2 x 2 cells. Layouts 2 and 4 are even grids of layout - 1
    // cells a side, so image 4 of layout 4 is column 4 % 3 = 1, row 4 / 3 = 1. The index is not
    // wrapped: in a one-cell grid image 5 lands in row 5.
    const Case cases[] = {
        {0, 0, {0.0f, 0.0f, 1.0f, 0.5f}},
        {0, 1, {0.0f, 0.5f, 0.5f, 0.75f}},
        {0, 4, {0.5f, 0.75f, 1.0f, 1.0f}},
        {1, 2, {0.0f, 0.75f, 0.5f, 1.0f}},
        {1, 3, {0.5f, 0.5f, 0.75f, 0.625f}},
        {1, 6, {0.75f, 0.625f, 1.0f, 0.75f}},
        {4, 4, {1.0f / 3.0f, 1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f}}, // the centre of a 3 x 3 grid
        {2, 0, {0.0f, 0.0f, 1.0f, 1.0f}},
        {-7, 5, {0.0f, 5.0f, 1.0f, 6.0f}}, // damaged layout: one-cell grid, no division by zero
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.layout << " " << c.image);
        const FlareImageRect rect = GetFlareImageRect(c.layout, c.image);
        EXPECT_FLOAT_EQ(rect.uMin, c.rect.uMin);
        EXPECT_FLOAT_EQ(rect.vMin, c.rect.vMin);
        EXPECT_FLOAT_EQ(rect.uMax, c.rect.uMax);
        EXPECT_FLOAT_EQ(rect.vMax, c.rect.vMax);
    }
}

// Draws a chain of two elements, vertices 0 to 3 for the first and 4 to 7 for the second, then
// draws it again at half brightness and with swapped color bytes.
TEST_F(FlareTest, ChainQuadsScaleWithDepthAndBrightnessAndMirrorInFront)
{
    Texture2D* texture = NewTexture();
    // With a texel size of 0 no texel-wide adjustment can move the UVs, so they can be compared
    // exactly with the image's edges.
    texture->SetTexelSize(0.0f, 0.0f);
    Flare* flare = NewFlare(texture);
    // Keeps the scene's fog out of the color bytes checked below.
    flare->SetUseFog(false);
    // This reference points into the element list, and the push_back below may move the list. It
    // is copied into `second` before that and must not be used after.
    FlareElement& element = flare->GetElements()[0];
    element.m_Color = ColorRGBA(0.5f, 1.0f, 1.0f, 1.0f);
    FlareElement second = element;
    // Position 0 puts an element on the source, 1 on the screen centre.
    second.m_Position = 1.0f;
    second.m_UseLightColor = false;
    second.m_Zoom = false;
    second.m_ImageIndex = 1;
    flare->GetElements().push_back(second);

    // The address is the device's, not a real binding's, so this holds only while drawing passes
    // it on without reading through it.
    const ChannelBinding* channels = reinterpret_cast<const ChannelBinding*>(&device);
    flare->Render(Vector3f(2.0f, 0.0f, -10.0f), 1.0f, ColorRGBA(1.0f, 0.5f, 1.0f, 1.0f), *channels);
    const std::vector<Vertex> v = LastVertices(device);
    // Two elements of four corners each, sent in a single draw call.
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(device.GetRecordingDynamicVBO().lastKind, kPrimitiveQuads);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 1);
    // Size 0.5, zoom, brightness 1, depth -10: 0.05 each side, mirrored (first corner up-right).
    EXPECT_NEAR(v[0].x, 2.05f, 1e-5f);
    EXPECT_NEAR(v[0].y, 0.05f, 1e-5f);
    // Vertex 2 is the corner diagonal to vertex 0, so the pair fixes both the centre, x = 2, and
    // the size of the quad.
    EXPECT_NEAR(v[2].x, 1.95f, 1e-5f);
    EXPECT_NEAR(v[2].y, -0.05f, 1e-5f);
    EXPECT_EQ(v[0].z, -10.0f);
    // Image 0 of layout 0 (v 0..0.5, flipped): (umax, 1 - vmin) first.
    EXPECT_EQ(v[0].u, 1.0f);
    EXPECT_EQ(v[0].v, 1.0f);
    EXPECT_EQ(v[2].u, 0.0f);
    // The flip turns v 0 into 1 - 0 = 1 and v 0.5 into 1 - 0.5 = 0.5.
    EXPECT_EQ(v[2].v, 0.5f);
    // Source colour times element colour times brightness: (0.5, 0.5, 1, 1).
    EXPECT_EQ(v[0].color[0], 128);
    // Red is halved by the element's color and green by the source's; 0.5 * 255 = 127.5 is rounded
    // up to 128.
    EXPECT_EQ(v[0].color[1], 128);
    EXPECT_EQ(v[0].color[2], 255);
    EXPECT_EQ(v[0].color[3], 255);
    // The second element sits at the screen centre.
    EXPECT_NEAR(v[4].x + v[6].x, 0.0f, 1e-5f);

    // At brightness 0.5 zoomed quads halve, unzoomed ones keep their size; colours scale.
    flare->Render(Vector3f(2.0f, 0.0f, -10.0f), 0.5f, ColorRGBA(1.0f, 0.5f, 1.0f, 1.0f), *channels);
    const std::vector<Vertex> dim = LastVertices(device);
    // The half-size drops from 0.05 to 0.025 around the same centre at x = 2.
    EXPECT_NEAR(dim[0].x, 2.025f, 1e-5f);
    // Centre 0 plus the full half-size of 0.05, because m_Zoom is off for this element.
    EXPECT_NEAR(dim[4].x, 0.05f, 1e-5f);
    // Blue was 255 at full brightness, so 0.5 shows the brightness factor alone.
    EXPECT_EQ(dim[0].color[2], 128);

    // Devices that want BGRA get the red and blue bytes swapped.
    caps.caps.needsBGRAVertexColors = true;
    flare->Render(Vector3f(2.0f, 0.0f, -10.0f), 1.0f, ColorRGBA(1.0f, 0.5f, 1.0f, 1.0f), *channels);
    // Blue (255) now comes first and red (128) third.
    EXPECT_EQ(LastVertices(device)[0].color[0], 255);
    EXPECT_EQ(LastVertices(device)[0].color[2], 128);
}

TEST_F(FlareTest, FogDimsOnlyFlaresThatUseItByTheSquaredExponent)
{
    RenderSettings* settings = MakeSceneRenderSettings();
    settings->SetUseFog(true);
    // The fog mode is linear, yet the value expected below is the squared exponential one: the
    // flare takes the scene's density and not its mode.
    settings->SetFogMode(kFogLinear);
    settings->SetFogDensity(0.05f);
    Flare* flare = NewFlare(NewTexture());
    // With the source's color out and a white element, byte 0 is the fog factor alone.
    flare->GetElements()[0].m_UseLightColor = false;
    flare->GetElements()[0].m_Color = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    const ChannelBinding* channels = reinterpret_cast<const ChannelBinding*>(&device);

    flare->Render(Vector3f(0.0f, 0.0f, -10.0f), 1.0f, ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f), *channels);
    // exp(-0.25) is about 0.7788; times 255 plus 0.5 gives 199.09, cut to 199.
    const int expected = static_cast<int>(std::exp(-0.25f) * 255.0f + 0.5f);
    EXPECT_EQ(LastVertices(device)[0].color[0], expected) << "exp(-(0.05 * 10)^2) whatever the mode";
    flare->SetUseFog(false);
    flare->Render(Vector3f(0.0f, 0.0f, -10.0f), 1.0f, ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f), *channels);
    EXPECT_EQ(LastVertices(device)[0].color[0], 255);
    // The reverse case: the flare wants fog but the scene has none. Dimming needs both switches
    // on.
    flare->SetUseFog(true);
    settings->SetUseFog(false);
    flare->Render(Vector3f(0.0f, 0.0f, -10.0f), 1.0f, ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f), *channels);
    EXPECT_EQ(LastVertices(device)[0].color[0], 255);
}

TEST_F(FlareTest, ManagerReusesFreedHandlesAndStartsTheirFadesAtZero)
{
    FlareManager& manager = FlareManager::Get();
    Camera* camera = NewCamera();
    // Fades are kept per camera, so a camera has to be added before its fades can be read or
    // updated.
    manager.AddCamera(camera->GetInstanceID());
    const int a = manager.AddFlare();
    const int b = manager.AddFlare();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Fade(*camera, b), 0.0f);
    // After the position come directional, brightness, color, fade speed, layer mask and ignored
    // layers. Speed 3 over a step of 0.1 gives the fade of 0.3 expected below.
    manager.UpdateFlare(a, PPtr<Flare>(), Vector3f(0.0f, 0.0f, 10.0f), false, 1.0f, ColorRGBA(1, 1, 1, 1), 3.0f, 1u, 0u);
    manager.UpdateFades(*camera, 0.1f);
    EXPECT_NEAR(Fade(*camera, a), 0.3f, 1e-6f);
    // Frees entry 0 while entry 1 stays in use, so the next AddFlare has a hole to fill and the
    // one after it must extend the list to index 2.
    manager.DeleteFlare(a);
    EXPECT_FALSE(manager.GetEntry(a).used);
    EXPECT_EQ(manager.AddFlare(), a) << "the first free entry";
    EXPECT_EQ(Fade(*camera, a), 0.0f) << "a reused entry fades in again";
    EXPECT_EQ(manager.AddFlare(), 2);
    EXPECT_EQ(manager.GetEntryCount(), 3);
    // Handles that were never given, from damaged callers, change nothing.
    manager.UpdateFlare(-1, PPtr<Flare>(), Vector3f::zero, false, 1.0f, ColorRGBA(), 3.0f, 1u, 0u);
    // Three entries exist, so 0 to 2 are the handles in range; -1, 7 and 99 all fall outside.
    manager.UpdateFlare(7, PPtr<Flare>(), Vector3f::zero, false, 1.0f, ColorRGBA(), 3.0f, 1u, 0u);
    manager.DeleteFlare(99);
    manager.RemoveCamera(camera->GetInstanceID());
    EXPECT_EQ(Fade(*camera, a), -1.0f);
}

// Follows one source through rising, occluded, ignored and out-of-view states, then a directional
// one. The fades carry over from step to step, so the order of the blocks matters.
TEST_F(FlareTest, FadesRiseInAThirdOfASecondAndFallInTwoThirds)
{
    FlareManager& manager = FlareManager::Get();
    FakeRaycast raycast;
    RaycastInterface::Set(&raycast);
    Camera* camera = NewCamera();
    manager.AddCamera(camera->GetInstanceID());
    const int visible = manager.AddFlare();
    manager.UpdateFlare(visible, PPtr<Flare>(), Vector3f(0.0f, 0.0f, 20.0f), false, 1.0f, ColorRGBA(1, 1, 1, 1), 3.0f,
                        1u << 3, 6u);
    // Each frame adds 3 / 30 = 0.1, so ten frames take the fade from 0 to 1.
    for (int frame = 0; frame < 10; ++frame)
        manager.UpdateFades(*camera, 1.0f / 30.0f);
    EXPECT_NEAR(Fade(*camera, visible), 1.0f, 1e-5f);
    // One ray per update, also while the fade is still rising.
    EXPECT_EQ(raycast.rays, 10);
    // 6 is layers 1 and 2, which the source's layer 3 does not touch: 8 & ~6 stays 8.
    EXPECT_EQ(raycast.lastMask, (1u << 3) & ~6u);
    // The ray stops at the source, 20 units away, so geometry behind it cannot hide it.
    EXPECT_NEAR(raycast.lastDistance, 20.0f, 1e-4f);
    EXPECT_NEAR(raycast.lastRay.direction.z, 1.0f, 1e-6f);

    raycast.blocked = true;
    for (int frame = 0; frame < 10; ++frame)
        manager.UpdateFades(*camera, 1.0f / 30.0f);
    // Falling takes 0.05 a frame: 1 - 10 * 0.05 = 0.5. The next ten frames bring it to 0.
    EXPECT_NEAR(Fade(*camera, visible), 0.5f, 1e-5f) << "occluded: half the rate";
    for (int frame = 0; frame < 10; ++frame)
        manager.UpdateFades(*camera, 1.0f / 30.0f);
    EXPECT_NEAR(Fade(*camera, visible), 0.0f, 1e-5f);

    // Beyond the far plane or off screen: fades out without a ray.
    raycast.blocked = false;
    const int far = manager.AddFlare();
    const int aside = manager.AddFlare();
    manager.UpdateFlare(far, PPtr<Flare>(), Vector3f(0.0f, 0.0f, 100.0f), false, 1.0f, ColorRGBA(1, 1, 1, 1), 3.0f, 1u, 0u);
    // 50 to the side at depth 20 is about 68 degrees off the view axis.
    manager.UpdateFlare(aside, PPtr<Flare>(), Vector3f(50.0f, 0.0f, 20.0f), false, 1.0f, ColorRGBA(1, 1, 1, 1), 3.0f, 1u,
                        0u);
    // The source's own layer 3 is now among the ignored ones, so it casts no ray in the update
    // below.
    manager.UpdateFlare(visible, PPtr<Flare>(), Vector3f(0.0f, 0.0f, 20.0f), false, 1.0f, ColorRGBA(1, 1, 1, 1), 3.0f,
                        1u << 3, 1u << 3);
    raycast.rays = 0;
    manager.UpdateFades(*camera, 1.0f);
    EXPECT_EQ(raycast.rays, 0) << "no ray for sources that cannot be seen or are ignored";
    // The fades started at 0 and a whole second of fading out must not take them below it.
    EXPECT_EQ(Fade(*camera, far), 0.0f);
    EXPECT_EQ(Fade(*camera, aside), 0.0f);

    // A source whose own layer is ignored keeps its fade as it was.
    manager.UpdateFlare(visible, PPtr<Flare>(), Vector3f(0.0f, 0.0f, 20.0f), false, 1.0f, ColorRGBA(1, 1, 1, 1), 3.0f,
                        1u << 3, 0u);
    // Lifts the fade to about 0.3 first; at 0 a wrongly falling fade could not be told from an
    // unchanged one.
    manager.UpdateFades(*camera, 0.1f);
    const float before = Fade(*camera, visible);
    // At 200 the source is also beyond the far plane, which alone would fade it out. The ignored
    // layer is decided first, so the fade must be exactly what it was.
    manager.UpdateFlare(visible, PPtr<Flare>(), Vector3f(0.0f, 0.0f, 200.0f), false, 1.0f, ColorRGBA(1, 1, 1, 1), 3.0f,
                        1u << 3, 1u << 3);
    manager.UpdateFades(*camera, 0.1f);
    EXPECT_EQ(Fade(*camera, visible), before);

    // A directional source behind the camera's view direction is drawn where it points from.
    const int sun = manager.AddFlare();
    // For a directional source the position is the direction it shines in. The ray goes the
    // opposite way, here +z, over a fixed 10000 units.
    manager.UpdateFlare(sun, PPtr<Flare>(), Vector3f(0.0f, 0.0f, -1.0f), true, 1.0f, ColorRGBA(1, 1, 1, 1), 3.0f, 1u, 0u);
    raycast.rays = 0;
    manager.UpdateFades(*camera, 0.1f);
    EXPECT_NEAR(Fade(*camera, sun), 0.3f, 1e-6f);
    // The other three sources cast no ray in this update, so the recorded ray is the sun's.
    EXPECT_EQ(raycast.lastDistance, 10000.0f);
    EXPECT_EQ(raycast.lastRay.direction.z, 1.0f);
}

TEST_F(FlareTest, FadeSpeedsFromScriptsNeverPushAFadeOutOfZeroToOne)
{
    FlareManager& manager = FlareManager::Get();
    FakeRaycast raycast;
    RaycastInterface::Set(&raycast);
    Camera* camera = NewCamera();
    manager.AddCamera(camera->GetInstanceID());
    // Infinity times a step of 0 is NaN, and comparisons with NaN are false, so a plain clamp can
    // let it through. The speed of -3 would move the fade by -0.1 a frame, the wrong way for a
    // visible source.
    const struct
    {
        const char* name;
        float speed;
        float delta;
    } kRows[] = {
        {"infinite speed while time stands still", kInfinity, 0.0f},
        {"NaN speed", std::nanf(""), 1.0f / 30.0f},
        {"negative speed", -3.0f, 1.0f / 30.0f},
        {"infinite negative speed", -kInfinity, 1.0f / 30.0f},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        const int handle = manager.AddFlare();
        // Updating an entry keeps its fade, so the second call carries on from whatever the odd
        // speed left behind.
        const auto setSpeed = [&](float speed) {
            manager.UpdateFlare(handle, PPtr<Flare>(), Vector3f(0.0f, 0.0f, 20.0f), false, 1.0f, ColorRGBA(1, 1, 1, 1),
                                speed, 1u, 0u);
        };
        setSpeed(row.speed);
        for (int frame = 0; frame < 10; ++frame)
            manager.UpdateFades(*camera, row.delta);
        const float fade = Fade(*camera, handle);
        // A NaN fade fails both comparisons, so this catches it as well as values out of range.
        EXPECT_TRUE(fade >= 0.0f && fade <= 1.0f) << fade;
        // Once the speed is sane again the visible source fades in as usual.
        setSpeed(3.0f);
        // Ten steps of 0.1 reach 1 from any start within 0 to 1, so the check does not depend on
        // where the odd speed left the fade.
        for (int frame = 0; frame < 10; ++frame)
            manager.UpdateFades(*camera, 1.0f / 30.0f);
        EXPECT_NEAR(Fade(*camera, handle), 1.0f, 1e-5f);
        // The next row gets this entry again, with its fade back at 0.
        manager.DeleteFlare(handle);
    }
}

TEST_F(FlareTest, CamerasWithAFlareLayerDrawEachTexturedFlare)
{
    // Installed before the first draw, so the zero count below comes from the absent flare layer
    // and not from an absent shader.
    InstallFlareShader();
    Camera* camera = NewCamera();
    Texture2D* texture = NewTexture();
    Flare* first = NewFlare(texture);
    // Shares its texture with `first` and is still drawn on its own: draws are counted per flare,
    // not per texture.
    Flare* second = NewFlare(texture);
    Flare* other = NewFlare(NewTexture());
    LensFlare* a = NewLensFlare(first, Vector3f(0.0f, 0.0f, 20.0f));
    NewLensFlare(second, Vector3f(1.0f, 0.0f, 20.0f));
    NewLensFlare(other, Vector3f(-1.0f, 0.0f, 20.0f));
    NewLensFlare(nullptr, Vector3f(-1.0f, 1.0f, 20.0f));

    RenderCameraFlares(*camera);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 0) << "no flare layer";

    AddFlareLayer(*camera);
    // A camera's fades start at 0 when its layer is added; this step raises them before the draw.
    FlareManager::Get().UpdateFades(*camera, 0.1f);
    device.ClearCalls();
    RenderCameraFlares(*camera);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 3) << "each flare with a texture draws once";
    ShaderPropertySheet* globals = GetGlobalProperties();
    ASSERT_NE(globals, nullptr);
    EXPECT_NE(FlareManager::Get().GetFlareMaterial(), nullptr);
    EXPECT_EQ(FlareManager::Get().GetFlareMaterial()->GetHideFlags(), 13);

    // A disabled flare layer gives back the camera's fades; a camera without them draws nothing.
    static_cast<Behaviour*>(camera->GetGameObject()->FindComponentByClassID(ClassID::FlareLayer))->SetEnabled(false);
    EXPECT_EQ(Fade(*camera, a->GetHandle()), -1.0f);
    FlareManager::Get().RenderFlares(*camera);
    // The count adds up over the whole test, so a total still at 3 means this call drew nothing.
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 3);

    // A camera destroyed before its layer leaves no array behind for a new object to inherit.
    const std::int32_t cameraID = camera->GetInstanceID();
    // Gives the camera its fades back, so that there is something to clean up when it is
    // destroyed.
    static_cast<Behaviour*>(camera->GetGameObject()->FindComponentByClassID(ClassID::FlareLayer))->SetEnabled(true);
    DestroyObjectImmediate(camera->GetGameObject());
    EXPECT_EQ(FlareManager::Get().GetFade(cameraID, 0), -1.0f);
}

// A flare's texture may load during the drawing, and the load may report: the report runs the
// script's log handler, which may destroy the camera, the flare being drawn or the flare material,
// or add a lens flare (the manager's list grows and moves). The drawing went on with them.
TEST_F(FlareTest, AHandlerRunWhileAFlaresTextureLoadsLeavesWhatItDestroyedUndrawn)
{
    // A fixed ID lets the texture be deleted and then loaded again under the ID the flare still
    // refers to.
    static constexpr std::int32_t kTextureID = 900007;
    struct Scene
    {
        Camera* camera;
        Flare* loading;
    };
    const struct
    {
        const char* name;
        std::function<void(const Scene&)> act;
        // Two lens flares are up for drawing. Losing the camera or the material stops both, losing
        // the loading flare leaves the other one, and the 64 added ones do not count because their
        // fades are still 0.
        int draws;
    } kRows[] = {
        {"the camera", [](const Scene& scene) { DestroyObjectImmediate(scene.camera->GetGameObject()); }, 0},
        {"the flare whose texture loads",
         [this](const Scene& scene) {
             DestroyObjectImmediate(scene.loading);
             // The new flare may take the memory just freed, so a stale pointer would find a live
             // flare and draw it, raising the count.
             NewFlare(NewTexture());
         },
         1},
        {"the flare material",
         [](const Scene&) {
             DestroyObjectImmediate(FlareManager::Get().GetFlareMaterial());
             // As with the flare above, an unrelated material may now sit where the flare material
             // was.
             Material::CreateMaterial(*NewShader(R"(Shader "T/Stranger" { SubShader { Pass { } } })"), 0);
         },
         0},
        {"nothing, a lens flare is added",
         [this](const Scene&) {
             // So many additions make it very likely that the entry list is reallocated, which
             // would break a reference held across the load.
             for (int i = 0; i < 64; ++i)
                 NewLensFlare(NewFlare(NewTexture()), Vector3f(0.0f, 0.0f, 30.0f));
         },
         2},
    };
    InstallFlareShader();
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Camera* camera = NewCamera();
        AddFlareLayer(*camera);
        Texture2D* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, kTextureID, kMemBaseObject, kCreateObjectDefault));
        Flare* loading = NewFlare(texture);
        // Unloaded: the flare keeps its ID.
        DeleteObject(texture);
        NewLensFlare(loading, Vector3f(0.0f, 0.0f, 20.0f));
        NewLensFlare(NewFlare(NewTexture()), Vector3f(1.0f, 0.0f, 20.0f));
        FlareManager::Get().UpdateFades(*camera, 0.1f);
        // The count keeps growing from row to row, so each row measures its own difference.
        const int drawsBefore = device.GetRecordingDynamicVBO().drawCount;
        // Optional, so that the row can end the load by hand before it cleans up.
        std::optional<ReportingLoad> load;
        load.emplace(kTextureID, "the flare texture's load reports", [](std::int32_t id) -> Object* {
            auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, id, kMemBaseObject, kCreateObjectDefault));
            texture->InitTexture(64, 64, kTexFormatRGBA32, 0, 1, 0);
            return texture;
        });
        {
            // Active only around the drawing, so the row's action cannot be set off by the setup
            // or the cleanup.
            ScopedReportAction handler([&] { row.act(Scene{camera, loading}); });
            // The handler may destroy the camera and the loading flare during this call; neither
            // pointer is used after it.
            FlareManager::Get().RenderFlares(*camera);
            // If the load never reported, nothing was destroyed and the draw count would prove
            // nothing.
            ASSERT_TRUE(handler.Ran());
        }
        load.reset();
        EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount - drawsBefore, row.draws);
        // Frees the fixed ID, which the next row needs for its own texture.
        if (Object* loaded = FindObjectByInstanceID(kTextureID))
            DeleteObject(loaded);
        dynamic_array<Object*> objects(kMemBaseObject);
        // The objects are gathered before the first is destroyed. Clearing them keeps this row's
        // lens flares out of the next row's count.
        Object::FindAllDerivedObjectPointers(ClassID::GameObject, &objects, true);
        for (Object* object : objects)
            DestroyObjectImmediate(object);
    }
}

// A lens flare that is disabled or destroyed frees its entry, and the entry's fade stays where it
// was (fades move only for used entries): its flare kept being drawn until the entry was reused.
TEST_F(FlareTest, AFreedEntryIsNotDrawnWhateverItsLastFade)
{
    InstallFlareShader();
    Camera* camera = NewCamera();
    AddFlareLayer(*camera);
    // Stays on through both rounds and accounts for the single draw expected in each.
    NewLensFlare(NewFlare(NewTexture()), Vector3f(0.0f, 0.0f, 20.0f));
    for (const bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "destroyed" : "disabled");
        LensFlare* freed = NewLensFlare(NewFlare(NewTexture()), Vector3f(1.0f, 0.0f, 20.0f));
        // Saved now, since a disabled lens flare answers -1 and a destroyed one cannot be asked.
        const int handle = freed->GetHandle();
        FlareManager::Get().UpdateFades(*camera, 0.1f);
        if (destroy)
            DestroyObjectImmediate(freed->GetGameObject());
        else
            freed->SetEnabled(false);
        // The check below means something only while the freed entry's fade is above 0; at 0 its
        // absence could be put down to the fade.
        ASSERT_GT(Fade(*camera, handle), 0.0f) << "the fade stays";
        const int before = device.GetRecordingDynamicVBO().drawCount;
        FlareManager::Get().RenderFlares(*camera);
        EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount - before, 1) << "only the lens flare still on";
    }
}

// Layer, texture and fades are all in place, which leaves the missing shader as the one reason for
// drawing nothing.
TEST_F(FlareTest, NoFlareShaderMeansNothingIsDrawn)
{
    Camera* camera = NewCamera();
    AddFlareLayer(*camera);
    NewLensFlare(NewFlare(NewTexture()), Vector3f(0.0f, 0.0f, 20.0f));
    FlareManager::Get().UpdateFades(*camera, 0.1f);
    RenderCameraFlares(*camera);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 0);
    EXPECT_EQ(FlareManager::Get().GetFlareMaterial(), nullptr);
}

TEST_F(FlareTest, LensFlaresAndLightsKeepTheirEntriesCurrent)
{
    FlareManager& manager = FlareManager::Get();
    Flare* flare = NewFlare();
    LensFlare* lens = NewLensFlare(flare, Vector3f(1.0f, 2.0f, 3.0f), 5);
    ASSERT_NE(lens->GetHandle(), -1);
    // Refers into the manager's list, which can move when entries are added. The checks further
    // down fetch the entry again by handle.
    const FlareEntry& entry = manager.GetEntry(lens->GetHandle());
    EXPECT_TRUE(entry.used);
    EXPECT_EQ(entry.flare.GetInstanceID(), flare->GetInstanceID());
    EXPECT_EQ(entry.position, Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(entry.layerMask, 1u << 5);
    // 6 is layers 1 and 2, what a lens flare ignores after Reset.
    EXPECT_EQ(entry.ignoreLayers, 6u);
    EXPECT_EQ(entry.brightness, 1.0f);

    Transform* transform = static_cast<Transform*>(lens->GetGameObject()->GetTransformComponent());
    // No call on the lens flare itself: moving the transform has to be enough to update the entry.
    transform->SetLocalPosition(Vector3f(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(manager.GetEntry(lens->GetHandle()).position, Vector3f(4.0f, 5.0f, 6.0f)) << "follows its transform";
    lens->SetBrightness(0.25f);
    lens->SetColor(ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f));
    lens->SetFadeSpeed(7.0f);
    EXPECT_EQ(manager.GetEntry(lens->GetHandle()).brightness, 0.25f);
    EXPECT_EQ(manager.GetEntry(lens->GetHandle()).fadeSpeed, 7.0f);
    EXPECT_EQ(manager.GetEntry(lens->GetHandle()).color.g, 0.0f);

    lens->SetDirectional(true);
    // A quarter turn around y, which takes forward from +z to +x. Once directional, the entry's
    // position holds this direction and no longer a place.
    transform->SetLocalRotation(Quaternionf(0.0f, 0.70710678f, 0.0f, 0.70710678f));
    const Vector3f forward = manager.GetEntry(lens->GetHandle()).position;
    EXPECT_TRUE(manager.GetEntry(lens->GetHandle()).directional);
    EXPECT_NEAR(forward.x, 1.0f, 1e-5f);
    EXPECT_NEAR(forward.z, 0.0f, 1e-5f);

    const int handle = lens->GetHandle();
    lens->SetEnabled(false);
    EXPECT_EQ(lens->GetHandle(), -1);
    EXPECT_FALSE(manager.GetEntry(handle).used);
    // Registers again and takes the first free entry, the one just given up, so `handle` names the
    // right entry in the last check.
    lens->SetEnabled(true);
    DestroyObjectImmediate(lens->GetGameObject());
    EXPECT_FALSE(manager.GetEntry(handle).used) << "destroyed while active";

    // A light's flare goes through the same manager.
    GameObject* lightObject = Morvo::CreateGameObject("Light");
    EngineString error;
    Light* light = static_cast<Light*>(AddComponent(*lightObject, ClassID::Light, nullptr, &error));
    light->SetFlare(PPtr<Flare>(flare->GetInstanceID()));
    ASSERT_NE(light->GetFlareHandle(), -1);
    EXPECT_EQ(manager.GetEntry(light->GetFlareHandle()).flare.GetInstanceID(), flare->GetInstanceID());
    EXPECT_EQ(manager.GetEntry(light->GetFlareHandle()).ignoreLayers, 6u);
}

TEST_F(FlareTest, StoredFlaresAndLensFlaresReadBackAndSurviveDamage)
{
    Texture2D* texture = NewTexture();
    Flare* source = NewFlare(texture);
    source->SetTextureLayout(3);
    source->SetUseFog(false);
    // Added after the default element from Reset, so the stored list has two entries with
    // different values.
    FlareElement element;
    element.m_ImageIndex = 5;
    element.m_Position = 1.5f;
    element.m_Size = 2.0f;
    element.m_Color = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
    element.m_Rotate = true;
    element.m_Fade = false;
    source->GetElements().push_back(element);

    ForEachReaderKind<Flare>(*source, [] {
        return static_cast<Flare*>(ProduceObject(ClassID::Flare, 0, kMemBaseObject, kCreateObjectDefault));
    }, [&](Flare& read) {
        EXPECT_EQ(read.GetTexture().GetInstanceID(), texture->GetInstanceID());
        EXPECT_EQ(read.GetTextureLayout(), 3);
        EXPECT_FALSE(read.GetUseFog());
        // Fatal on purpose: indexing element 1 below needs both elements. It leaves only this
        // lambda, so the next reader kind still runs.
        ASSERT_EQ(read.GetElements().size(), 2u);
        const FlareElement& back = read.GetElements()[1];
        EXPECT_EQ(back.m_ImageIndex, 5u);
        // Exact comparison is fine, as the value has to come back as the same float that was
        // stored.
        EXPECT_EQ(back.m_Position, 1.5f);
        EXPECT_EQ(back.m_Size, 2.0f);
        EXPECT_EQ(back.m_Color.a, 0.4f);
        EXPECT_TRUE(back.m_Rotate);
        EXPECT_FALSE(back.m_Fade);
        // The default element must still come first, with its own values.
        EXPECT_TRUE(read.GetElements()[0].m_Zoom);
    });

    LensFlare* lens = NewLensFlare(source, Vector3f::zero);
    lens->SetIgnoreLayers(0x30u);
    lens->SetDirectional(true);
    lens->SetBrightness(0.75f);
    ForEachReaderKind<LensFlare>(*lens, [] {
        return static_cast<LensFlare*>(ProduceObject(ClassID::LensFlare, 0, kMemBaseObject, kCreateObjectDefault));
    }, [&](LensFlare& read) {
        EXPECT_EQ(read.GetFlare().GetInstanceID(), source->GetInstanceID());
        EXPECT_EQ(read.GetIgnoreLayers(), 0x30u);
        EXPECT_TRUE(read.GetDirectional());
        EXPECT_EQ(read.GetBrightness(), 0.75f);
        EXPECT_EQ(read.GetHandle(), -1) << "a read flare is not registered";
    });

    // Cut and flipped flares (lying element counts included) fail or load and draw safely.
    TypeTree tree;
    // The tree and the bytes both come from the intact flare. The same tree reads every damaged
    // copy, so the data alone is at fault.
    GenerateTypeTree(*source, tree, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    const ChannelBinding* channels = reinterpret_cast<const ChannelBinding*>(&device);
    LogCapture log;
    // Tries each length from empty to one byte short; no shortened copy may pass as complete.
    for (std::size_t length = 0; length < bytes.size(); ++length)
    {
        ByteArray cut;
        cut.assign(bytes.begin(), bytes.begin() + length);
        Flare* read = static_cast<Flare*>(ProduceObject(ClassID::Flare, 0, kMemBaseObject, kCreateObjectDefault));
        EXPECT_TRUE(SafeReadObject(*read, cut, tree, 0).failed) << "cut to " << length;
        DeleteObject(read);
    }
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        // 0xFF turns every bit of the byte and 0x40 a single one: a count byte of 2 becomes 253 or
        // 66.
        for (std::uint8_t flip : {std::uint8_t(0xFF), std::uint8_t(0x40)})
        {
            ByteArray damaged = bytes;
            damaged[at] ^= flip;
            Flare* read = static_cast<Flare*>(ProduceObject(ClassID::Flare, 0, kMemBaseObject, kCreateObjectDefault));
            // The result is not checked, because a changed byte can still be a valid value, such
            // as another color.
            SafeReadObject(*read, damaged, tree, 0);
            read->AwakeAfterLoad(0);
            // Draws with whatever was read, so odd layouts, image indices and sizes have to get
            // through Render too.
            read->Render(Vector3f(1.0f, 1.0f, -5.0f), 1.0f, ColorRGBA(1, 1, 1, 1), *channels);
            // The bytes hold only two elements, so a larger stored count must not leave a longer
            // list.
            EXPECT_LE(read->GetElements().size(), 2u) << "byte " << at;
            DeleteObject(read);
        }
    }
}
} // namespace
