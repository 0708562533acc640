// A camera's cull: what it lists, in which order and with which bounds, how the per-layer
// distances apply, what scripts may do from the cull's messages, and the lights' side.
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Scripts: a component whose OnPreCull and OnWillRenderObject run what the test gives them.
constexpr int kScriptClass = ClassID::ParticleAnimator;
// Run by the message callbacks registered below and left empty when a test needs no script action.
// The lambdas stored here capture test locals by reference, so they must not outlive the test
// body; TearDown empties both.
std::function<void(Object&)> gOnPreCull;
std::function<void(Object&)> gOnWillRender;
// Messages in order of arrival. Tests compare the whole list, so one message too many, one missing
// or one out of order fails. Global state: SetUp clears it, and a test clears it again between its
// phases.
std::vector<std::string> gMessages;

// Handed to StartSceneRuntime by SetUp. The script class id gets a recording component, so any
// object created with that id can receive the messages registered next.
void SupplyCullingClasses()
{
    Cameras::SupplyClassImplementations();
    SupplyTestRenderer();
    UseRecordingComponentFor<kScriptClass>();
}

void RegisterScriptMessages()
{
    RegisterMessageCallback(
        kScriptClass, kOnPreCull,
        [](Object* receiver, int, MessageData&) {
            // The name is logged before the hook runs, because the hook may destroy the receiver.
            // It also puts a message ahead of whatever a nested cull inside the hook would log.
            gMessages.push_back(std::string("precull ") + static_cast<Component*>(receiver)->GetName());
            if (gOnPreCull)
                gOnPreCull(*receiver);
        },
        0);
    RegisterMessageCallback(
        kScriptClass, kOnWillRenderObject,
        [](Object* receiver, int, MessageData&) {
            gMessages.push_back(std::string("willrender ") + static_cast<Component*>(receiver)->GetName());
            if (gOnWillRender)
                gOnWillRender(*receiver);
        },
        0);
}

// Fixture for the cull tests: a running scene with script messages, an 800 x 600 window and a
// culling scene of its own for each test. Tests place renderers and a camera, run a cull and
// compare the CullingOutput and gMessages.
class CameraCullTest : public CameraTest
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyCullingClasses, &RegisterScriptMessages);
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        CullingScene::Create();
        gMessages.clear();
    }
    void TearDown() override
    {
        // The script hooks and the light hooks both come from locals of the test that just ended,
        // so they are taken out before the base class tears anything down. The culling scene goes
        // last, after the base teardown.
        gOnPreCull = nullptr;
        gOnWillRender = nullptr;
        SetCullingLightHooks(nullptr);
        CameraTest::TearDown();
        CullingScene::Destroy();
    }

    // A renderer with a unit box around the position; with a script when the test wants its
    // OnWillRenderObject.
    TestRenderer* MakeRenderer(const char* name, const Vector3f& position, int layer = 0, bool script = false)
    {
        GameObject* gameObject = script ? MakeGameObject(name, {ClassID::Transform, ClassID::MeshRenderer, kScriptClass})
                                        : MakeGameObject(name, {ClassID::Transform, ClassID::MeshRenderer});
        gameObject->SetLayer(static_cast<std::uint32_t>(layer));
        if (script)
        {
            // The recording component declares its interest in OnWillRenderObject through this
            // field. UpdateMessageInterest must follow, so that the game object takes the changed
            // interest into account.
            static_cast<RecordingComponent*>(gameObject->FindComponentByClassID(kScriptClass))->interest =
                Morvo::kInterestWillRenderObject;
            gameObject->UpdateMessageInterest();
        }
        Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->Reset();
        transform->SetLocalPosition(position);
        // Runs after the layer and position are set, so that the renderer is brought up to date at
        // its final place and not where the transform started.
        UpdateAllRenderers();
        return static_cast<TestRenderer*>(gameObject->FindComponentByClassID(ClassID::MeshRenderer));
    }
    // A camera at the origin looking along +z (camera space looks down -z).
    Camera* MakeCullingCamera(bool script = false)
    {
        Camera* camera = MakeCamera("Cam");
        if (script)
        {
            // MakeCamera gives a camera without a script, so the component is produced and
            // attached by hand. From then on the camera's OnPreCull is logged as "precull Cam".
            Component* component = static_cast<Component*>(
                ProduceObject(kScriptClass, 0, kMemBaseObject, kCreateObjectDefault));
            camera->GetGameObject()->AddComponentInternal(component);
        }
        // The expected positions and planes in the tests assume a camera at the origin without
        // rotation, so the transform is reset whatever MakeCamera left in it.
        TransformOf(camera)->Reset();
        return camera;
    }
    // Keeps the order of the entries, so comparing the result with a list checks the order as well
    // as the content.
    static std::vector<RenderableBase*> Renderables(const CullingOutput& output)
    {
        std::vector<RenderableBase*> list;
        for (const VisibleEntry& entry : output.visibleEntries)
            list.push_back(entry.renderable);
        return list;
    }
    static Matrix4x4f At(const Vector3f& position)
    {
        Matrix4x4f matrix;
        matrix.SetTranslate(position);
        return matrix;
    }
    // Centred on the origin, so the world bounds of a draw made with At(p) are centred on p. That
    // is how a test can tell the entries of intermediate renderers apart by their centre.
    const AABB kUnitBox{Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)};
};
} // namespace

TEST_F(CameraCullTest, ACullListsWhatTheCameraSeesInCategoryOrderWithFreshBounds)
{
    Camera* camera = MakeCullingCamera();
    // Clears bit 3 alone. "Masked" below sits on layer 3 at the same place as "Ahead", so nothing
    // but its layer can keep it out of the list.
    camera->SetCullingMask(~(1u << 3));
    TestRenderer* ahead = MakeRenderer("Ahead", Vector3f(0.0f, 0.0f, 10.0f));
    TestRenderer* behind = MakeRenderer("Behind", Vector3f(0.0f, 0.0f, -10.0f));
    TestRenderer* masked = MakeRenderer("Masked", Vector3f(0.0f, 0.0f, 10.0f), 3);
    // The last argument ties the draw to this camera; the next two pass null and belong to the
    // whole scene. This one is created first but expected last, which shows that the category and
    // not the creation order decides.
    MeshIntermediateRenderer* own = CreateMeshIntermediateRenderer(At(Vector3f(1.0f, 0.0f, 12.0f)), nullptr, kUnitBox,
                                                                   PPtr<Material>(), 0, true, true, 0, camera);
    MeshIntermediateRenderer* shared = CreateMeshIntermediateRenderer(At(Vector3f(0.0f, 1.0f, 12.0f)), nullptr,
                                                                      kUnitBox, PPtr<Material>(), 0, true, true, 0,
                                                                      nullptr);
    // Behind the camera, so it never shows up in the entries, yet it still counts among the
    // scene's draws at the end of the test.
    CreateMeshIntermediateRenderer(At(Vector3f(0.0f, 0.0f, -12.0f)), nullptr, kUnitBox, PPtr<Material>(), 0, true, true,
                                   0, nullptr);
    // Moved since it entered the scene: the entry carries the new place.
    static_cast<Transform*>(ahead->GetGameObject()->GetTransformComponent())
        ->SetLocalPosition(Vector3f(0.0f, 2.0f, 10.0f));

    CullingOutput output;
    camera->CullForFrame(output);
    ASSERT_TRUE(output.isValid);
    EXPECT_EQ(Renderables(output),
              (std::vector<RenderableBase*>{ahead, shared, own}))
        << "scene nodes, then the scene-wide draws, then the camera's own";
    // UpdateAllRenderers has not run since the move to y = 2, so these values are right just when
    // the cull itself refreshes the bounds and the matrix.
    EXPECT_EQ(output.visibleEntries[0].worldAABB.m_Center, Vector3f(0.0f, 2.0f, 10.0f));
    EXPECT_EQ(output.visibleEntries[0].worldMatrix.GetPosition(), Vector3f(0.0f, 2.0f, 10.0f));
    EXPECT_EQ(output.visibleEntries[0].lodFade, 0.0f);
    EXPECT_EQ(output.visibleEntries[2].worldAABB.m_Center, Vector3f(1.0f, 0.0f, 12.0f));
    EXPECT_TRUE(ahead->GetIsVisible());
    EXPECT_FALSE(behind->GetIsVisible());
    EXPECT_FALSE(masked->GetIsVisible());

    const CullingInput& input = output.input;
    EXPECT_EQ(input.planeCount, 6);
    EXPECT_EQ(input.cullingMask, ~(1u << 3));
    EXPECT_TRUE(input.cullLights);
    EXPECT_EQ(input.viewportHeight, 600);
    EXPECT_EQ(input.layerCullMode, kLayerCullPlanar);
    // The exact far plane faces back at the camera from 1000 units ahead.
    EXPECT_EQ(input.planes[kPlaneFrustumFar].normal, Vector3f(0.0f, 0.0f, -1.0f));
    // A point is inside when dot(normal, p) + distance is positive. With far at 1000, a point at z
    // = 10 gives -10 + 1000 = 990 here; for the near plane, whose normal points along +z, it gives
    // 10 - near.
    EXPECT_NEAR(input.planes[kPlaneFrustumFar].distance, camera->GetFar(), 1e-3f);
    EXPECT_NEAR(input.planes[kPlaneFrustumNear].distance, -camera->GetNear(), 1e-6f);
    // No layer distances were set, so in planar mode the far distance serves as the limit of the
    // layer.
    EXPECT_NEAR(input.layerCullValues[0], camera->GetFar(), 1e-3f);
    // Three entries need four offsets: the list of entry i runs from offset i up to offset i + 1,
    // so the last entry needs a closing value.
    EXPECT_EQ(output.objectLightOffsets.size(), 4u) << "one list per entry plus the closing offset";
    EXPECT_EQ(output.lights, nullptr) << "no light manager installed";

    // The registry's frame steps: the camera's own draws end with its turn, the scene's stay.
    void* culled = CullCameraForFrame(*camera);
    // This is a second cull, run through the registry's functions. The handle stays valid until
    // ReleaseCameraFrameCull, so the output has to be read before that call.
    ASSERT_NE(GetFrameCullOutput(culled), nullptr);
    EXPECT_TRUE(GetFrameCullOutput(culled)->isValid);
    ReleaseCameraFrameCull(culled);
    EXPECT_EQ(camera->GetIntermediateRenderers().Count(), 0);
    // The two are the shared draw and the one behind the camera. Being culled does not remove a
    // draw, and the end of one camera's turn must not take draws that other cameras still need.
    EXPECT_EQ(CullingScene::Get()->GetSceneIntermediates().Count(), 2);
}

TEST_F(CameraCullTest, LayerDistancesCullPlanarOrSphericalAndZeroMeansNoLimit)
{
    Camera* camera = MakeCullingCamera();
    // All layers start at 0, which stands for no distance of their own; layer 1 alone gets a
    // limit, of 5.
    float distances[32] = {};
    distances[1] = 5.0f;
    ASSERT_TRUE(camera->SetLayerCullDistances(distances, 32));
    // Off-axis on layer 1: 10 ahead, so a planar limit at 5 and a sphere of 5 both cull it.
    TestRenderer* far1 = MakeRenderer("Far1", Vector3f(3.0f, 0.0f, 10.0f), 1);
    // At 3 ahead it lies inside the limit of 5 in both modes, which shows that layer 1 is limited
    // and not hidden altogether.
    TestRenderer* near1 = MakeRenderer("Near1", Vector3f(0.0f, 0.0f, 3.0f), 1);
    TestRenderer* far2 = MakeRenderer("Far2", Vector3f(0.0f, 0.0f, 50.0f), 2);
    const struct
    {
        const char* name;
        bool spherical;
        // The value expected for layer 2, whose distance is 0. Planar mode replaces the 0 by the
        // far distance of 1000, while spherical mode keeps 0 and must read it as no limit. "Far2"
        // at 50 is therefore listed in both cases.
        float layer2Value;
        int mode;
    } cases[] = {{"planar", false, 1000.0f, kLayerCullPlanar}, {"spherical", true, 0.0f, kLayerCullSpherical}};
    for (const auto& c : cases)
    {
        camera->SetLayerCullSpherical(c.spherical);
        CullingOutput output;
        camera->CullForFrame(output);
        ASSERT_TRUE(output.isValid) << c.name;
        EXPECT_EQ(output.input.layerCullMode, c.mode) << c.name;
        EXPECT_NEAR(output.input.layerCullValues[2], c.layer2Value, 1e-3f) << c.name << ": a zero distance";
        EXPECT_EQ(Renderables(output), (std::vector<RenderableBase*>{near1, far2})) << c.name;
    }
    (void)far1;
}

TEST_F(CameraCullTest, AnInfiniteFarPlaneCullsOnlyAtTheSidesAndNear)
{
    // Far beyond the default far plane of 1000, so it is listed just when the infinite far
    // distance really takes effect.
    TestRenderer* ahead = MakeRenderer("Ahead", Vector3f(0.0f, 0.0f, 1.0e7f));
    MakeRenderer("Behind", Vector3f(0.0f, 0.0f, -10.0f));
    // Almost exactly sideways: x is a million times z, so a side plane has to reject it. With the
    // far plane out of play, this shows the side planes still work.
    MakeRenderer("Aside", Vector3f(1.0e7f, 0.0f, 10.0f));
    // A layer's own distance still limits it.
    MakeRenderer("Beyond its layer distance", Vector3f(0.0f, 0.0f, 100.0f), 1);
    float distances[32] = {};
    distances[1] = 50.0f;
    // The second pass sets the camera's own current view matrix explicitly. The view is the same,
    // but it now counts as a script's matrix, and the result must not change.
    for (const bool explicitView : {false, true})
    {
        Camera* camera = MakeCullingCamera();
        ASSERT_TRUE(camera->SetLayerCullDistances(distances, 32));
        camera->SetFar(std::numeric_limits<float>::infinity());
        if (explicitView)
            camera->SetWorldToCameraMatrix(camera->GetWorldToCameraMatrix());
        CullingOutput output;
        camera->CullForFrame(output);
        ASSERT_TRUE(output.isValid) << explicitView;
        // The normals have to be finite, but the distances just have to be numbers: a far plane at
        // infinity may carry an infinite distance. A NaN would make every comparison against the
        // plane false.
        for (int i = 0; i < output.input.planeCount; ++i)
            EXPECT_TRUE(IsFinite(output.input.planes[i].normal) && !std::isnan(output.input.planes[i].distance))
                << explicitView << " plane " << i;
        EXPECT_EQ(Renderables(output), (std::vector<RenderableBase*>{ahead})) << explicitView;
        DestroyObjectImmediate(camera->GetGameObject());
    }
}

TEST_F(CameraCullTest, ScriptsCannotCullTheCameraAgainAndMayDestroyWhatItSees)
{
    Camera* camera = MakeCullingCamera(true);
    TestRenderer* watcher = MakeRenderer("Watcher", Vector3f(0.0f, 0.0f, 10.0f), 0, true);
    TestRenderer* victim = MakeRenderer("Victim", Vector3f(1.0f, 0.0f, 10.0f));
    // The id is read while the object lives. The callback then looks the object up by id, because
    // the victim pointer dangles once the object is destroyed.
    const std::int32_t victimID = victim->GetGameObject()->GetInstanceID();
    SceneLogCapture log;
    // Starts as true, so the check below passes just when the callback ran and its nested cull was
    // refused.
    bool nestedValid = true;
    gOnWillRender = [&](Object&) {
        CullingOutput nested;
        // Runs while the outer cull of the same camera is still sending its messages. It has to
        // log one error, leave its own output invalid and not disturb the outer cull.
        camera->CullForFrame(nested);
        nestedValid = nested.isValid;
        DestroyObjectImmediate(FindObjectByInstanceID(victimID));
    };
    CullingOutput output;
    camera->CullForFrame(output);
    ASSERT_TRUE(output.isValid);
    EXPECT_FALSE(nestedValid);
    EXPECT_EQ(log.CountContaining("Recursive culling with the same camera is not possible."), 1);
    // One "precull Cam" shows that the refused cull sent no message of its own.
    EXPECT_EQ(gMessages, (std::vector<std::string>{"precull Cam", "willrender Watcher"}));
    EXPECT_EQ(Renderables(output), (std::vector<RenderableBase*>{watcher}))
        << "the destroyed renderer's entry left with it";
    // Emptied before the next cull, as the hook would otherwise nest again. Pending removals are
    // flushed so that the victim is out of the scene by then.
    gOnWillRender = nullptr;
    CullingScene::Get()->FlushPendingRemovals();

    // A render started from the camera's own OnPreCull is refused too (no endless OnPreCull).
    gMessages.clear();
    gOnPreCull = [&](Object&) {
        CullingOutput nested;
        camera->CullForFrame(nested);
        nestedValid = nested.isValid;
    };
    CullingOutput again;
    camera->CullForFrame(again);
    EXPECT_TRUE(again.isValid);
    EXPECT_FALSE(nestedValid);
    // A nested cull that got as far as its message would have added a second "precull Cam". The
    // outer cull goes on to the renderers as if nothing had happened.
    EXPECT_EQ(gMessages, (std::vector<std::string>{"precull Cam", "willrender Watcher"}));

    // Disabled: OnPreCull still comes, the output stays invalid; the immediate cull goes on.
    gOnPreCull = nullptr;
    gMessages.clear();
    camera->SetEnabled(false);
    CullingOutput disabled;
    camera->CullForFrame(disabled);
    EXPECT_FALSE(disabled.isValid);
    EXPECT_EQ(gMessages, std::vector<std::string>{"precull Cam"});
    CullingOutput immediate;
    // This path culls even though the camera is disabled. The tag name is passed without a shader,
    // and the tag has to be ignored then.
    camera->CullForImmediateRender(nullptr, 0, "RenderType", immediate);
    EXPECT_TRUE(immediate.isValid);
    EXPECT_FALSE(immediate.hasReplacementTag) << "no replacement shader, no tag";

    // A camera destroyed by its own OnPreCull leaves the output invalid.
    camera->SetEnabled(true);
    // Finds the game object through the receiving script. After this message the camera pointer
    // dangles, so the test reads nothing but its own output from here on.
    gOnPreCull = [&](Object& script) { DestroyObjectImmediate(static_cast<Component&>(script).GetGameObject()); };
    CullingOutput gone;
    camera->CullForFrame(gone);
    EXPECT_FALSE(gone.isValid);
}

// The cull's light walk loads nothing: cookies load ahead of it, after OnPreCull, while the cull
// holds nothing. A load may report and run the script's log handler, which may destroy the camera:
// the cull then ends there.
TEST_F(CameraCullTest, LightTexturesLoadAfterOnPreCullAndALoadThatDestroysTheCameraEndsTheCull)
{
    // Static, so the hook lambda below can call it without capturing anything. It is set anew for
    // each pass, because it captures that pass's camera by reference.
    static std::function<void()> s_OnLoad;
    CullingLightHooks hooks;
    hooks.loadLightTextures = [] {
        gMessages.push_back("load light textures");
        if (s_OnLoad)
            s_OnLoad();
    };
    SetCullingLightHooks(&hooks);
    // Shared by both passes. Its "willrender" message marks that a cull went past the texture load
    // and reached the renderers.
    MakeRenderer("Watcher", Vector3f(0.0f, 0.0f, 10.0f), 0, true);
    for (const bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "the load destroys the camera" : "a plain load");
        Camera* camera = MakeCullingCamera(true);
        s_OnLoad = [&] {
            if (destroy)
                DestroyObjectImmediate(camera->GetGameObject());
        };
        gMessages.clear();
        CullingOutput output;
        camera->CullForFrame(output);
        EXPECT_EQ(output.isValid, !destroy);
        // The load comes second in both lists, so OnPreCull has finished by then. When the load
        // destroys the camera, the missing third message shows that the cull stopped right there.
        const std::vector<std::string> expected =
            destroy ? std::vector<std::string>{"precull Cam", "load light textures"}
                    : std::vector<std::string>{"precull Cam", "load light textures", "willrender Watcher"};
        EXPECT_EQ(gMessages, expected);
        // In the other pass the hook has already destroyed the camera, so touching it again would
        // use a dangling pointer.
        if (!destroy)
            DestroyObjectImmediate(camera->GetGameObject());
    }
    // The static outlives the test and still refers to its locals, so it is emptied here; TearDown
    // does not know about it.
    s_OnLoad = nullptr;
}

TEST_F(CameraCullTest, AViewThatOnPreCullMakesUnusableCullsNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row damages a healthy camera from inside OnPreCull, so a check made before the message
    // would miss it. The cull has to judge the view after the scripts have run.
    const struct
    {
        const char* name;
        std::function<void(Camera&)> damage;
    } cases[] = {
        {"field of view 0", [](Camera& c) { c.SetFieldOfView(0.0f); }},
        {"field of view NaN", [nan](Camera& c) { c.SetFieldOfView(nan); }},
        {"near past far", [](Camera& c) { c.SetNear(2000.0f); }},
        {"near 0", [](Camera& c) { c.SetNear(0.0f); }},
        {"orthographic size 0",
         [](Camera& c) {
             c.SetOrthographic(true);
             c.SetOrthographicSize(0.0f);
         }},
        {"empty viewport", [](Camera& c) { c.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.0f, 0.0f)); }},
        // Projections of NaN or infinities: planes made of them would cull at random.
        {"aspect 0", [](Camera& c) { c.SetAspect(0.0f); }},
        {"aspect NaN", [nan](Camera& c) { c.SetAspect(nan); }},
        {"field of view infinite", [](Camera& c) { c.SetFieldOfView(std::numeric_limits<float>::infinity()); }},
        {"orthographic size infinite",
         [](Camera& c) {
             c.SetOrthographic(true);
             c.SetOrthographicSize(std::numeric_limits<float>::infinity());
         }},
        {"script projection with NaN",
         [nan](Camera& c) {
             // Starts from a sound perspective matrix and spoils one element, so a single NaN has
             // to be enough for the cull to refuse.
             Matrix4x4f m;
             m.SetPerspective(60.0f, 1.0f, 0.3f, 1000.0f);
             m.Get(1, 1) = nan;
             c.SetProjectionMatrix(m);
         }},
    };
    MakeRenderer("Watcher", Vector3f(0.0f, 0.0f, 10.0f), 0, true);
    for (const auto& c : cases)
    {
        // A new camera for each row, because the damage stays on the camera and would otherwise
        // mix with that of the next row.
        Camera* camera = MakeCullingCamera(true);
        gOnPreCull = [&](Object&) { c.damage(*camera); };
        gMessages.clear();
        CullingOutput output;
        camera->CullForFrame(output);
        EXPECT_FALSE(output.isValid) << c.name;
        // No "willrender" follows although the watcher stands in front of the camera: the cull
        // gave up before it reached the renderers.
        EXPECT_EQ(gMessages, std::vector<std::string>{"precull Cam"}) << c.name;
        DestroyObjectImmediate(camera->GetGameObject());
    }
}

TEST_F(CameraCullTest, AReplacementShaderThatOnPreCullDestroysIsKnownToBeGone)
{
    // Only its pointer reached the output, so the render loop read the freed shader.
    Camera* camera = MakeCullingCamera(true);
    // Any object stands in for the shader: the cull only keeps it.
    Object* shader = Morvo::CreateGameObject("Shader");
    // Read before the cull, since the pointer is stale once OnPreCull has run. The id is also what
    // lets the output find out later that the object is gone.
    const std::int32_t shaderID = shader->GetInstanceID();
    gOnPreCull = [&](Object&) { DestroyObjectImmediate(FindObjectByInstanceID(shaderID)); };
    CullingOutput output;
    // The cast is acceptable because nothing reads through the pointer as a shader. Pointer and id
    // travel together: the pointer alone could not tell a live object from a freed one.
    camera->CullForImmediateRender(reinterpret_cast<Shader*>(shader), shaderID, "RenderType", output);
    ASSERT_TRUE(output.isValid);
    // Losing the shader does not make the cull invalid, so whoever renders from the output has to
    // ask this before using the pointer.
    EXPECT_TRUE(output.ReplacementShaderDestroyed());
}

namespace
{
// Its address is passed around as the ActiveLights pointer. The cull just hands that pointer back
// to the hooks, so the real type is not needed, and the counter shows how often it was released.
struct ActiveLightsRecord
{
    int releases = 0;
};
ActiveLightsRecord gLights;
// Serves twice: its address is the shadow record handed to the cull, and its value counts the
// records still held. Setup adds one and release takes one away, so 0 at the end means they
// balance.
int gShadowRecords = 0;
std::vector<std::string> gObjectLightCalls;
} // namespace

TEST_F(CameraCullTest, LightsComeFromTheLightHooksWithPerObjectListsAndShadowCasters)
{
    CullingLightHooks hooks;
    hooks.setupShadowCulling = [](Camera&, const Vector3f&, CullingOutput&) -> void* {
        ++gShadowRecords;
        return &gShadowRecords;
    };
    hooks.releaseShadowCulling = [](void* record) {
        EXPECT_EQ(record, &gShadowRecords);
        --gShadowRecords;
    };
    // Receives the record that setupShadowCulling returned, which fixes the order: the shadow
    // setup comes before the search for lights.
    hooks.findActiveLights = [](void* shadow, const CullingInput&) {
        EXPECT_EQ(shadow, &gShadowRecords);
        return reinterpret_cast<ActiveLights*>(&gLights);
    };
    hooks.releaseActiveLights = [](ActiveLights*) { ++gLights.releases; };
    hooks.cullObjectLights = [](const ActiveLights&, const VisibleEntry& entry, int type, std::uint32_t layerBit,
                                bool lightmapped, bool dual, dynamic_array<std::uint32_t>& indices) {
        // Writes the arguments as text, such as "7 16 plain", so that one comparison checks the
        // order of the calls and all their arguments.
        gObjectLightCalls.push_back(std::to_string(type) + " " + std::to_string(layerBit) + " " +
                                    (lightmapped ? "lightmapped" : "plain") + (dual ? " dual" : ""));
        // Entries right of the axis are lit by light 1, the others by 0 and 2.
        if (entry.worldAABB.m_Center.x > 0.5f)
            indices.push_back(1);
        else
        {
            indices.push_back(0);
            indices.push_back(2);
        }
    };
    hooks.collectShadowCasterLights = [](ActiveLights&, dynamic_array<std::uint32_t>& indices) { indices.push_back(2); };
    hooks.qualityShadowsEnabled = [] { return true; };
    SetCullingLightHooks(&hooks);
    // The log and the release counter are globals, so they are reset before the cull whose calls
    // are counted.
    gObjectLightCalls.clear();
    gLights.releases = 0;

    Camera* camera = MakeCullingCamera();
    TestRenderer* lit = MakeRenderer("Lit", Vector3f(0.0f, 0.0f, 10.0f), 4);
    TestRenderer* baked = MakeRenderer("Baked", Vector3f(2.0f, 0.0f, 10.0f));
    // A lightmap index is all that sets this renderer apart as lightmapped in the hook's
    // arguments.
    baked->SetLightmapIndex(3);
    {
        // The output lives in its own block, so that its destructor runs before the release counts
        // below are checked.
        CullingOutput output;
        camera->CullForFrame(output);
        ASSERT_TRUE(output.isValid);
        EXPECT_EQ(output.lights, reinterpret_cast<ActiveLights*>(&gLights));
        EXPECT_EQ(output.shadowCulling, &gShadowRecords);
        ASSERT_EQ(Renderables(output), (std::vector<RenderableBase*>{lit, baked}));
        // The second number is the layer as a bit: 1 << 4 = 16 for "Lit" on layer 4 and 1 << 0 = 1
        // for "Baked" on layer 0. The calls come in entry order.
        EXPECT_EQ(gObjectLightCalls, (std::vector<std::string>{"7 16 plain", "7 1 lightmapped"}));
        // Entry 0 owns the indices from 0 up to 2, which are lights 0 and 2; entry 1 owns those
        // from 2 up to 3, which is light 1. All entries share one index array, and the offsets cut
        // it up.
        EXPECT_EQ(std::vector<std::uint32_t>(output.objectLightOffsets.begin(), output.objectLightOffsets.end()),
                  (std::vector<std::uint32_t>{0, 2, 3}));
        EXPECT_EQ(std::vector<std::uint32_t>(output.objectLightIndices.begin(), output.objectLightIndices.end()),
                  (std::vector<std::uint32_t>{0, 2, 1}));
        EXPECT_EQ(std::vector<std::uint32_t>(output.shadowCasterLights.begin(), output.shadowCasterLights.end()),
                  std::vector<std::uint32_t>{2});
    }
    EXPECT_EQ(gLights.releases, 1);
    EXPECT_EQ(gShadowRecords, 0) << "the output gives its records back";
}
