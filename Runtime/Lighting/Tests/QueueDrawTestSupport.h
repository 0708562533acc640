/*
 * Sets up and tears down a small scene runtime around each test, so that drawing at render queues
 * can be checked through a recording device. SetUp installs the device, the class implementations
 * and the culling scene, and the static helpers then make shaders, materials, a camera and
 * renderers in that world. Cull stores its result in the fixture and makes the camera current;
 * DrawRegistryHooks then hands such a result to the registered hooks, so a test culls first and
 * draws second. Objects made on the way are not freed by the tests: TearDown sweeps them up while
 * the device is still installed.
 */
#pragma once

// Scenes for the objects that draw at a render queue of every camera (projectors, halos) and for
// flares: a recording device, shaders made from text, a camera at the origin looking along +z,
// renderers that note the subsets they draw.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/QueueRenderCallback.h"
#include "Runtime/Lighting/Tests/LightTestSupport.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/ShaderConversion.h"
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Passes/Tests/PassTestSupport.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"

#include <memory>
#include <string>
#include <vector>

// Notes every subset it is asked to draw; a renderer that lacks what it needs reports each draw.
class SubsetRecordingRenderer : public TestRenderer
{
public:
    using TestRenderer::TestRenderer;
    void Render(int subset) override
    {
        // Recorded before the error below is raised, so a draw that reports still appears in the
        // list and in the count.
        drawn.push_back(subset);
        // The counter outlives the renderers, and neither SetUp nor TearDown resets it, so a test
        // has to zero it or compare with an earlier reading.
        ++s_Draws;
        if (reportsDraws)
            ErrorString("a receiver's draw reports");
    }
    std::vector<int> drawn;
    bool reportsDraws = false;
    // Draws of every such renderer, destroyed ones included.
    static inline int s_Draws = 0;
};

class QueueDrawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeRuntime();
        SetGfxDevice(&device);
        // The device's own address serves as a non-null combiner handle. It is a token only and
        // does not point to a combiner object.
        device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&device));
        ShaderAssetTesting::InstallTestProgramFactory();
        StartSceneRuntime([] {
            PlayerClasses::SupplyClassImplementations();
            ProjectSettings::SupplyClassImplementations();
            TextureClasses::SupplyClassImplementations();
            Lighting::SupplyClassImplementations();
            Cameras::SupplyClassImplementations();
            ShaderAssets::SupplyClassImplementations();
            Materials::SupplyClassImplementations();
            // Puts the recording renderer behind the MeshRenderer class ID. NewRenderer depends on
            // this: it casts the component found under that ID to SubsetRecordingRenderer.
            SetClassImplementation(ClassID::MeshRenderer,
                                   {static_cast<int>(sizeof(SubsetRecordingRenderer)),
                                    [](MemoryLabel label, ObjectCreationMode mode) -> Object* {
                                        return MORVO_NEW(SubsetRecordingRenderer, label)(label, mode);
                                    },
                                    nullptr, nullptr, nullptr});
        });
        ShaderAssets::InstallHooks();
        TextureClasses::InstallHooks();
        StartShaderSystem();
        RegisterBuiltinShaderKeywords();
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        CullingScene::Create();
    }

    void TearDown() override
    {
        // Released first, while the camera and renderers it was culled from still exist.
        output.reset();
        // The current camera is among the objects deleted below, so the registry must let go of it
        // beforehand.
        CameraRegistry::Get().SetCurrentCamera(nullptr);
        CleanupShaderSystem();
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        // Destroyed after the objects, so the culling scene still exists while renderers are being
        // deleted.
        CullingScene::Destroy();
        ClearManagerContext();
        TextureClasses::UninstallHooks();
        ShaderAssets::UninstallHooks();
        StopSceneRuntime();
        SetLightEnvironment(nullptr);
        SetGpuProgramFactory(nullptr);
        // The device is a member of the fixture, so the global pointer has to be cleared before
        // the fixture dies, yet not before the objects that may use the device are gone.
        SetGfxDevice(nullptr);
        GetGlobalShaderKeywords().Reset();
    }

    // Output printed while the text is set is captured and dropped, so a text that does not parse
    // shows no message here. Only one stdout capture can be active at a time, so a test must not
    // call this inside its own.
    static Shader* NewShader(const std::string& text)
    {
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        testing::internal::CaptureStdout();
        shader->SetTextChecked(EngineString(text.c_str()), false);
        testing::internal::GetCapturedStdout();
        return shader;
    }

    // Makes a new shader on each call, so two materials built from the same text do not share one.
    static Material* NewMaterial(const std::string& text) { return Material::CreateMaterial(*NewShader(text), 0); }

    // At the origin looking along +z, 800 x 600, near 0.3, far 100, 60 degrees.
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

    // A null material keeps its slot as a reference with ID 0: {a, nullptr, b} gives three slots,
    // with b still at index 2.
    static SubsetRecordingRenderer* NewRenderer(const Vector3f& position, std::vector<Material*> materials, int layer = 0)
    {
        GameObject* gameObject = MakeGameObject("Renderer", {ClassID::Transform, ClassID::MeshRenderer});
        gameObject->SetLayer(static_cast<std::uint32_t>(layer));
        Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->Reset();
        transform->SetLocalPosition(position);
        auto* renderer = static_cast<SubsetRecordingRenderer*>(gameObject->FindComponentByClassID(ClassID::MeshRenderer));
        renderer->SetMaterialCount(static_cast<int>(materials.size()));
        for (std::size_t i = 0; i < materials.size(); ++i)
            renderer->SetMaterial(PPtr<Material>(materials[i] != nullptr ? materials[i]->GetInstanceID() : 0),
                                  static_cast<int>(i));
        UpdateAllRenderers();
        return renderer;
    }

    // Culls the camera and makes it the current one, as the registry does before drawing.
    const CullingOutput& Cull(Camera& camera)
    {
        // Replaces the previous result, so a reference returned by an earlier Cull dangles after
        // this line.
        output = std::make_unique<CullingOutput>();
        camera.CullForFrame(*output);
        CameraRegistry::Get().SetCurrentCamera(&camera);
        return *output;
    }

    // Every registry hook the loops would reach, in queue order.
    void DrawRegistryHooks(const CullingOutput& culled)
    {
        // The hooks are copied out first, so a draw that adds or removes a hook cannot disturb the
        // loop that is drawing.
        std::vector<void*> hooks;
        for (const auto& entry : CameraRegistry::Get().GetRenderHooks())
            hooks.push_back(entry.second);
        for (void* hook : hooks)
            DrawQueueRenderCallback(hook, culled);
    }

    PassTesting::PassDevice device;
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
    std::unique_ptr<CullingOutput> output;
};
