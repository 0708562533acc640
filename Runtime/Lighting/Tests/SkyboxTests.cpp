// The sky: the skybox component, which material a camera's sky uses, the sky's matrices and how
// the cube is drawn for one-face-per-pass and whole-cube materials.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Lighting/Tests/LightingTest.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Stands in for the material class: a pass count the hooks answer.
class PassMaterial : public NamedObject
{
public:
    PassMaterial(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    // Answering with the material class id lets a PPtr<Material> that holds this object's id count
    // as a reference to a material.
    int GetClassIDVirtual() const override { return ClassID::Material; }
    int passCount = 1;
};

// Registered in SupplyExtraClasses as the factory for ClassID::Material, so the ProduceObject call
// in NewMaterial ends up here.
Object* ProducePassMaterial(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(PassMaterial, label)(label, mode);
}

// The hooks are plain function pointers with no context argument, so the pass log has to be
// global. It outlives each test: SetUp empties it, and a test that renders more than once clears
// it in between.
std::vector<int> gAppliedPasses;
ChannelBinding gBinding;

// Goes from the reference to the live object by instance id. The cast is unchecked, so the id must
// belong to a loaded PassMaterial.
int PassCount(PPtr<Material> material)
{
    return static_cast<PassMaterial*>(FindObjectByInstanceID(material.GetInstanceID()))->passCount;
}

// Logs the pass index in call order and ignores the material. The binding it returns has static
// lifetime, so the pointer stays valid after the call.
const ChannelBinding* SetPass(PPtr<Material>, int pass)
{
    gAppliedPasses.push_back(pass);
    return &gBinding;
}

const SkyboxMaterialHooks kHooks = {&PassCount, &SetPass};

class SkyboxTest : public LightingClassesTest
{
protected:
    // The registered size has to be that of PassMaterial, the type its factory builds.
    void SupplyExtraClasses() override
    {
        Cameras::SupplyClassImplementations();
        SetClassImplementation(ClassID::Material,
                               {static_cast<int>(sizeof(PassMaterial)), &ProducePassMaterial, nullptr, nullptr, nullptr});
    }

    // The base set-up runs first; the device and the hooks are global settings that each test
    // installs anew.
    void SetUp() override
    {
        LightingClassesTest::SetUp();
        SetGfxDevice(&device);
        SetSkyboxMaterialHooks(&kHooks);
        gAppliedPasses.clear();
    }

    // The device is a member of the fixture and dies with it, so the global pointer is dropped
    // here. The base tear-down runs before that, while the device is still installed.
    void TearDown() override
    {
        SetSkyboxMaterialHooks(nullptr);
        LightingClassesTest::TearDown();
        SetGfxDevice(nullptr);
    }

    // The pass count selects the drawing path in RenderSkybox: 6 means one face per pass, other
    // counts the whole cube in each pass.
    static PassMaterial* NewMaterial(int passes)
    {
        auto* material = static_cast<PassMaterial*>(ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault));
        material->passCount = passes;
        return material;
    }

    static Camera* NewCamera(const Vector3f& position)
    {
        GameObject* gameObject = Morvo::CreateGameObject("Camera");
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetPosition(position);
        EngineString error;
        return static_cast<Camera*>(AddComponent(*gameObject, ClassID::Camera, nullptr, &error));
    }

    // The skybox goes on the camera's own game object, which is where GetCameraSkyboxMaterial
    // finds it. The material may be any object, as just its instance id is stored.
    static Skybox* AddSkybox(Camera& camera, Object* material)
    {
        EngineString error;
        auto* skybox = static_cast<Skybox*>(AddComponent(*camera.GetGameObject(), ClassID::Skybox, nullptr, &error));
        skybox->SetMaterial(PPtr<Material>(InstanceIDOf(material)));
        return skybox;
    }

    RecordingGfxDevice device;
};
} // namespace

TEST_F(SkyboxTest, TheComponentStoresItsMaterialAfterTheBehaviourFields)
{
    const ClassInfo* info = FindClassInfo(ClassID::Skybox);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->classID, 45);
    EXPECT_TRUE(IsDerivedFrom(ClassID::Skybox, ClassID::Behaviour));
    Skybox* source = Produce<Skybox>();
    EXPECT_TRUE(source->GetEnabled());
    EXPECT_TRUE(source->GetMaterialReference().IsNull());
    // No object with id 77 is created here. The id alone is written and read back, so the
    // reference need not resolve.
    source->SetMaterial(PPtr<Material>(77));

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    // The base class fields are written first, so the skybox's own field is the last child.
    const TypeTree& last = tree.m_Children.back();
    EXPECT_EQ(last.m_Name, "m_CustomSkybox");
    EXPECT_EQ(last.m_Type, "PPtr<Material>");
    // Just this one bit is checked; the other flag bits may have any value.
    EXPECT_EQ(last.m_MetaFlag & 0x800u, 0x800u);
    // Each reader gets a newly produced skybox, whose reference starts out null, so 77 can only
    // come from the data read.
    ForEachReaderKind<Skybox>(*source, [] { return Produce<Skybox>(); },
                              [](Skybox& read) { EXPECT_EQ(read.GetMaterialReference().GetInstanceID(), 77); });
}

TEST_F(SkyboxTest, ACameraUsesItsEnabledSkyboxMaterialElseTheScenes)
{
    Camera* camera = NewCamera(Vector3f(0, 0, 0));
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(GetCameraSkyboxMaterial(*camera).IsNull()) << "no render settings, no skybox";

    PassMaterial* scene = NewMaterial(1);
    RenderSettings* settings = Produce<RenderSettings>();
    settings->SetSkyboxMaterial(PPtr<Material>(scene->GetInstanceID()));
    // From here on the scene's material is the fallback. The settings object must be in its
    // manager slot to be found.
    SetManagerInContext(kRenderSettingsSlot, settings);
    EXPECT_EQ(GetCameraSkyboxMaterial(*camera).GetInstanceID(), scene->GetInstanceID());

    // The different pass counts play no part in the choice; the checks compare instance ids.
    PassMaterial* own = NewMaterial(6);
    Skybox* skybox = AddSkybox(*camera, own);
    EXPECT_EQ(GetCameraSkyboxMaterial(*camera).GetInstanceID(), own->GetInstanceID());
    skybox->SetEnabled(false);
    EXPECT_EQ(GetCameraSkyboxMaterial(*camera).GetInstanceID(), scene->GetInstanceID()) << "disabled";
    skybox->SetEnabled(true);
    // A reference to something that is not a material, or to nothing loaded, does not count.
    skybox->SetMaterial(PPtr<Material>(settings->GetInstanceID()));
    // The settings object is loaded but of another class, so the enabled skybox is passed over
    // just like a disabled one.
    EXPECT_EQ(GetCameraSkyboxMaterial(*camera).GetInstanceID(), scene->GetInstanceID());
    skybox->SetMaterial(PPtr<Material>(123456));
    EXPECT_EQ(GetCameraSkyboxMaterial(*camera).GetInstanceID(), scene->GetInstanceID());
    // The same check applies to the scene's reference. The skybox still holds 123456, so both
    // candidates now fail and the result is null.
    settings->SetSkyboxMaterial(PPtr<Material>(settings->GetInstanceID()));
    EXPECT_TRUE(GetCameraSkyboxMaterial(*camera).IsNull());
}

TEST_F(SkyboxTest, TheSkyMatricesPushTheFarPlaneToInfinityAndScaleTheCubeAroundTheCamera)
{
    Camera* camera = NewCamera(Vector3f(1, 2, 3));
    camera->SetNear(0.5f);
    camera->SetFar(200.0f);

    SkyboxMatrices sky = CalculateSkyboxMatrices(*camera, false);
    ASSERT_TRUE(sky.setsProjection);
    // The x and y scales must match the camera's own projection built with a near plane of 0.005,
    // not with the 0.5 set above.
    const Matrix4x4f own = camera->GetProjectionMatrixWithNear(0.005f);
    EXPECT_EQ(sky.projection.Get(0, 0), own.Get(0, 0));
    EXPECT_EQ(sky.projection.Get(1, 1), own.Get(1, 1));
    // As the far plane goes to infinity, -(f + n) / (f - n) tends to -1 and -2fn / (f - n) to -2n.
    // Both are held 0.000001 short of the limit in their factor, giving -0.999999 and -1.999999 ×
    // 0.005 = -0.009999995.
    EXPECT_EQ(sky.projection.Get(2, 2), -0.999999f);
    EXPECT_EQ(sky.projection.Get(2, 3), -1.999999f * 0.005f);
    EXPECT_EQ(sky.projection.Get(3, 2), -1.0f);
    EXPECT_EQ(sky.world.Get(0, 0), 2000.0f);
    EXPECT_EQ(sky.world.Get(2, 2), 2000.0f);
    // Column 3 holds the translation. It equals the camera position (1, 2, 3), so the cube stays
    // centred on the viewer.
    EXPECT_EQ(sky.world.Get(0, 3), 1.0f);
    EXPECT_EQ(sky.world.Get(2, 3), 3.0f);

    camera->SetOrthographic(true);
    sky = CalculateSkyboxMatrices(*camera, false);
    Matrix4x4f expected;
    expected.SetIdentity();
    expected.Get(2, 2) = -0.999999f;
    expected.Get(2, 3) = -1.999999f * 0.005f;
    expected.Get(3, 2) = -1.0f;
    // memcmp compares all sixteen elements bit for bit, so even a -0 in place of 0 would fail.
    EXPECT_EQ(std::memcmp(sky.projection.GetPtr(), expected.GetPtr(), sizeof(expected)), 0)
        << "an orthographic camera gets a unit perspective";

    sky = CalculateSkyboxMatrices(*camera, true);
    EXPECT_FALSE(sky.setsProjection);
    // A cube with corners at ±1 reaches √3 times its scale at the corners. 200 × 0.99 / √3 is
    // about 114.3, which puts the corners at distance 198, just inside the far plane of 200.
    EXPECT_FLOAT_EQ(sky.world.Get(1, 1), 200.0f * 0.99f / std::sqrt(3.0f));
    EXPECT_EQ(sky.world.Get(1, 3), 2.0f);
}

TEST_F(SkyboxTest, SixPassesDrawOneFacePerPassAndOtherCountsTheWholeCubePerPass)
{
    Camera* camera = NewCamera(Vector3f(0, 0, 0));
    RecordingDynamicVBO& vbo = device.GetRecordingDynamicVBO();

    RenderSkybox(PPtr<Material>(InstanceIDOf(NewMaterial(6))), *camera);
    // The vector comparison checks the order of the passes as well as their number, which matters
    // because each pass belongs to one face.
    EXPECT_EQ(gAppliedPasses, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(vbo.drawCount, 6);
    EXPECT_EQ(device.CountCalls("ImmediateBegin"), 0);
    // The last face drawn is -y: positions then (u, v), four corners.
    const float lastFace[20] = {-1, -1, 1, 0, 1, 1, -1, 1, 1, 1, 1, -1, -1, 1, 0, -1, -1, -1, 0, 0};
    // The size is in bytes: 4 corners × 5 floats × 4 bytes = 80. It is asserted first so that
    // memcmp cannot read past the recorded data.
    ASSERT_EQ(vbo.lastVertices.size(), sizeof(lastFace));
    EXPECT_EQ(std::memcmp(vbo.lastVertices.data(), lastFace, sizeof(lastFace)), 0);

    for (int passes : {1, 2})
    {
        SCOPED_TRACE(passes);
        gAppliedPasses.clear();
        device.ClearCalls();
        RenderSkybox(PPtr<Material>(InstanceIDOf(NewMaterial(passes))), *camera);
        EXPECT_EQ(static_cast<int>(gAppliedPasses.size()), passes);
        EXPECT_EQ(device.CountCalls("ImmediateBegin"), passes);
        // 6 faces × 4 corners = 24 vertices for each pass, so two passes give 48.
        EXPECT_EQ(device.CountCalls("ImmediateAddVertex"), 24 * passes);
        EXPECT_EQ(device.CountCalls("ImmediateSetTexCoordAll"), 24 * passes);
        EXPECT_EQ(device.CountCalls("ImmediateEnd"), passes);
    }
    // The count is still the 6 from the six-pass draw; ClearCalls does not reset it.
    EXPECT_EQ(vbo.drawCount, 6) << "the whole cube goes through immediate mode";

    // No material, or a reference that is not one: nothing is drawn.
    device.ClearCalls();
    RenderSkybox(PPtr<Material>(), *camera);
    // The camera is a live object but not a material, so it must be turned away before any device
    // call is made.
    RenderSkybox(PPtr<Material>(InstanceIDOf(camera)), *camera);
    EXPECT_TRUE(device.Calls().empty());
}

TEST_F(SkyboxTest, TheDevicesMatricesAreAsBeforeAfterTheSky)
{
    Camera* camera = NewCamera(Vector3f(4, 5, 6));
    Matrix4x4f world, view, projection;
    world.SetTranslate(Vector3f(1, 2, 3));
    view.SetScale(Vector3f(2, 2, 2));
    projection.SetIdentity();
    projection.Get(0, 3) = 9.0f;
    // The device's getters now answer with these three matrices. They are what RenderSkybox reads
    // as the state to put back.
    device.SetAnswer(kRecordingGetWorldMatrixOrdinal, static_cast<const float*>(world.GetPtr()));
    device.SetAnswer(kRecordingGetViewMatrixOrdinal, static_cast<const float*>(view.GetPtr()));
    device.SetAnswer(kRecordingGetProjectionMatrixOrdinal, static_cast<const float*>(projection.GetPtr()));

    RenderSkybox(PPtr<Material>(InstanceIDOf(NewMaterial(1))), *camera);
    std::vector<RecordedGfxCall> calls = device.TakeCalls();
    std::vector<std::string> sets;
    // Keeps the matrix setters alone, in call order; getters and draw calls are skipped.
    for (const RecordedGfxCall& call : calls)
        if (std::strncmp(call.name, "Set", 3) == 0 && std::strstr(call.name, "Matrix") != nullptr)
            sets.push_back(call.name);
    // The sky's world and projection, then the saved view, world and projection.
    EXPECT_EQ(sets, (std::vector<std::string>{"SetWorldMatrix", "SetProjectionMatrix", "SetViewMatrix",
                                              "SetWorldMatrix", "SetProjectionMatrix"}));
    std::vector<std::string> restored;
    for (const RecordedGfxCall& call : calls)
        if (std::strcmp(call.name, "SetWorldMatrix") == 0)
            restored.push_back(call.arguments);
    ASSERT_EQ(restored.size(), 2u);
    std::string expectedWorld;
    // The expected text is built with the recorder's own formatting under the SetWorldMatrix
    // ordinal, so it can be compared with the recorded arguments as a string.
    GfxRecording::ScopedOperation scope(kRecordingSetWorldMatrixOrdinal);
    GfxRecording::AppendArgument(expectedWorld, static_cast<const float*>(world.GetPtr()));
    EXPECT_EQ(restored[1], expectedWorld);
    // The first call carries the sky's own world matrix. If it equalled the saved one, the check
    // above could not show that anything was put back.
    EXPECT_NE(restored[0], expectedWorld);
}
