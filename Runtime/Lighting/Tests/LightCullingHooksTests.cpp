// Camera culls find the scene's lights once the lighting classes have started.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Lighting/Tests/LightTestSupport.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"

#include <vector>

namespace
{
// Runs real camera culls against a started scene runtime and checks which lights come out, both
// for the whole view and for each visible renderer. SetUp starts the classes, sets the window and
// creates the culling scene, so the helpers that make cameras, renderers and lights depend on it
// having run. A cull fills one CullingOutput, whose per-object light lists are indices into its
// table of active lights.
class LightCullingHooksTest : public LightTest
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&m_Device);
        StartSceneRuntime([] {
            PlayerClasses::SupplyClassImplementations();
            TextureClasses::SupplyClassImplementations();
            Lighting::SupplyClassImplementations();
            Cameras::SupplyClassImplementations();
            SupplyTestRenderer();
        });
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        CullingScene::Create();
    }
    void TearDown() override
    {
        LightTest::TearDown();
        CullingScene::Destroy();
    }

    // At the origin looking along +z.
    static Camera* NewCamera(std::uint32_t cullingMask)
    {
        Camera* camera = MakeCameraObject();
        camera->SetCullingMask(cullingMask);
        return camera;
    }

    static RenderableBase* NewRenderer(const Vector3f& position)
    {
        GameObject* gameObject = MakeGameObject("Renderer", {ClassID::Transform, ClassID::MeshRenderer});
        Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->Reset();
        transform->SetLocalPosition(position);
        // Runs after the position is set, so the update works from the final transform.
        UpdateAllRenderers();
        return static_cast<TestRenderer*>(gameObject->FindComponentByClassID(ClassID::MeshRenderer));
    }

    static Light* NewPointLight(const Vector3f& position, std::uint32_t cullingMask)
    {
        Light* light = NewLight(kLightPoint, position);
        light->SetRange(10.0f);
        light->SetCullingMask(cullingMask);
        return light;
    }

    // The lights of one entry are the indices from offsets[entry] up to, but not including,
    // offsets[entry + 1]. The offsets therefore need one element more than there are entries: with
    // offsets {0, 1}, entry 0 has the single index at 0.
    static std::vector<Light*> ObjectLights(const CullingOutput& output, std::size_t entry)
    {
        std::vector<Light*> lights;
        for (std::uint32_t i = output.objectLightOffsets[entry]; i < output.objectLightOffsets[entry + 1]; ++i)
            lights.push_back(output.lights->lights[output.objectLightIndices[i]].light);
        return lights;
    }
};
} // namespace

// The lights stand at most 1 unit from the renderer's position and have range 10, so distance
// rules none of them out and the culling masks decide.
TEST_F(LightCullingHooksTest, ACulledRendererListsTheLightsThatReachItsLayerAndTheCameraSees)
{
    constexpr std::uint32_t kHiddenLayer = 1u << 5;
    constexpr std::uint32_t kOtherLayer = 1u << 6;
    Camera* camera = NewCamera(~kHiddenLayer);
    RenderableBase* renderer = NewRenderer(Vector3f(0.0f, 0.0f, 10.0f));
    Light* lit = NewPointLight(Vector3f(0.0f, 0.0f, 10.0f), 0xFFFFFFFFu);
    NewPointLight(Vector3f(-1.0f, 0.0f, 10.0f), kHiddenLayer);
    // The camera's mask includes this layer, so the light stays in the active table and is dropped
    // only from the renderer's own list.
    Light* otherLayer = NewPointLight(Vector3f(1.0f, 0.0f, 10.0f), kOtherLayer);

    CullingOutput output;
    camera->CullForFrame(output);
    ASSERT_TRUE(output.isValid);
    ASSERT_NE(output.lights, nullptr);
    std::vector<Light*> active;
    for (const ActiveLight& light : output.lights->lights)
        active.push_back(light.light);
    EXPECT_EQ(active, (std::vector<Light*>{lit, otherLayer})) << "a light only for layers the camera culls is dropped";
    ASSERT_EQ(output.visibleEntries.size(), 1u);
    EXPECT_EQ(output.visibleEntries[0].renderable, renderer);
    ASSERT_EQ(output.objectLightOffsets.size(), 2u);
    EXPECT_EQ(ObjectLights(output, 0), std::vector<Light*>{lit}) << "a light for another layer does not light it";
    EXPECT_TRUE(output.shadowCasterLights.empty()) << "no quality level with shadows";
}

TEST_F(LightCullingHooksTest, StoppingTheLightingClassesRemovesTheHooks)
{
    EXPECT_NE(GetCullingLightHooks().findActiveLights, nullptr);
    // The fixture tears down again after the body, so SetUp must run once more at the end. The
    // checks in between are EXPECT, since a failed ASSERT would return before it.
    TearDown();
    EXPECT_EQ(GetCullingLightHooks().findActiveLights, nullptr);
    EXPECT_EQ(GetCullingLightHooks().cullObjectLights, nullptr);
    SetUp();
}
