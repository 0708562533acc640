// Grab passes on a recording device: once per name and camera, every time without a name, the
// rectangle and format they grab, what they bind, and when they are unsupported.
#include "Runtime/Camera/Cameras/GrabPass.h"
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Camera/Cameras/Tests/SurfaceKeepingDevice.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
// A grab pass owned by the test (passes are reference counted).
struct GrabPassRef
{
    explicit GrabPassRef(const char* name) : pass(new ShaderPass(ShaderPass::kGrabPass))
    {
        if (name != nullptr)
            pass->SetGrabTextureName(FastPropertyName(name).index);
    }
    ~GrabPassRef() { pass->Release(); }
    ShaderPass* pass;
};

void SupplyClasses()
{
    Cameras::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
}

class GrabPassTest : public CameraTest
{
protected:
    void SetUp() override
    {
        caps.caps.hasRenderToTexture = true;
        caps.caps.npotRenderTextures = 2;
        StartSceneRuntime(&SupplyClasses);
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        SetGfxDevice(&device);
        CreateTempRenderTexturePool();
        CreateGlobalProperties();
        TextureClasses::InstallHooks();
        camera = MakeCamera();
        CameraRegistry::Get().SetCurrentCamera(camera);
    }
    void TearDown() override
    {
        ReleaseGrabTextures();
        // The sheet leaves the textures' user lists through the hooks: it goes first.
        DestroyGlobalProperties();
        TextureClasses::UninstallHooks();
        DestroyTempRenderTexturePool();
        StopSceneRuntime();
        SetGfxDevice(nullptr);
    }

    // Applies a grab pass through the pass itself, as a material would.
    void Grab(const char* name)
    {
        GrabPassRef grab(name);
        grab.pass->Apply(0, nullptr, nullptr);
    }
    int Copies() const { return device.CountCalls("CopyBackBufferIntoRenderTexture"); }
    const TexEnv* Bound(const char* name) const { return GetGlobalProperties()->FindTexEnv(FastPropertyName(name)); }
    // The render texture whose id the environment holds.
    static RenderTexture* BoundTexture(const TexEnv& env)
    {
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::RenderTexture, &objects, true);
        for (Object* object : objects)
        {
            RenderTexture* texture = static_cast<RenderTexture*>(object);
            if (texture->GetTextureID() == env.GetAssignedTexture())
                return texture;
        }
        return nullptr;
    }

    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
    SurfaceKeepingDevice device;
    Camera* camera = nullptr;
};

TEST_F(GrabPassTest, NamedGrabsCopyOncePerCameraAndUnnamedOnesEveryTime)
{
    Grab("_Behind");
    Grab("_Behind");
    EXPECT_EQ(Copies(), 1);
    Grab("_Other");
    EXPECT_EQ(Copies(), 2);
    Grab(nullptr);
    Grab(nullptr);
    EXPECT_EQ(Copies(), 4);
    // Two names and one unnamed texture: the earlier unnamed one went back to the pool.
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 3);
    ASSERT_NE(Bound("_Behind"), nullptr);
    ASSERT_NE(Bound("_GrabTexture"), nullptr);
    EXPECT_NE(BoundTexture(*Bound("_Behind")), nullptr);
    EXPECT_NE(BoundTexture(*Bound("_Behind")), BoundTexture(*Bound("_GrabTexture")));

    // After the camera, everything goes back and a name grabs again.
    ReleaseGrabTextures();
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0);
    Grab("_Behind");
    EXPECT_EQ(Copies(), 5);

    // Without a current camera nothing happens.
    CameraRegistry::Get().SetCurrentCamera(nullptr);
    Grab(nullptr);
    Grab("_New");
    EXPECT_EQ(Copies(), 5);
}

TEST_F(GrabPassTest, GrabsTheCamerasRectangleInItsFormatAndBindsAProjectedTexture)
{
    camera->SetNormalizedViewportRect(Rectf(0.25f, 0.0f, 0.5f, 1.0f));
    Grab("_Behind");
    const std::vector<RecordedGfxCall> calls = device.Calls();
    std::string copy;
    for (const RecordedGfxCall& call : calls)
        if (std::string(call.name) == "CopyBackBufferIntoRenderTexture")
            copy = call.arguments;
    EXPECT_EQ(copy, "ptr, ptr, 200, 0, 400, 600");

    const TexEnv* env = Bound("_Behind");
    ASSERT_NE(env, nullptr);
    RenderTexture* texture = BoundTexture(*env);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 400);
    EXPECT_EQ(texture->GetHeight(), 600);
    EXPECT_EQ(texture->GetColorFormat(), kRTFormatARGB32);
    EXPECT_EQ(texture->GetFilterMode(), 1);
    EXPECT_EQ(env->GetTexGen(), 3);
    Matrix4x4f expected;
    expected.SetIdentity();
    expected.Get(0, 0) = 0.5f;
    expected.Get(1, 1) = -0.5f;
    expected.Get(2, 2) = 0.5f;
    expected.Get(0, 3) = expected.Get(1, 3) = expected.Get(2, 3) = 0.5f;
    expected.Multiply(camera->GetProjectionMatrix());
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(env->GetMatrix(), expected));

    // An HDR camera grabs into the HDR format; a device that inverts its projection keeps y.
    camera->SetHDR(true);
    device.SetInvertProjectionMatrix(true);
    Grab(nullptr);
    const TexEnv* grab = Bound("_GrabTexture");
    ASSERT_NE(grab, nullptr);
    ASSERT_NE(BoundTexture(*grab), nullptr);
    EXPECT_EQ(BoundTexture(*grab)->GetColorFormat(), kRTFormatARGBHalf);
    EXPECT_GT(grab->GetMatrix().Get(1, 1) * camera->GetProjectionMatrix().Get(1, 1), 0.0f);
    device.SetInvertProjectionMatrix(false);
}

TEST_F(GrabPassTest, GrabPassesNeedRenderTexturesSwitchedOn)
{
    GrabPassRef grab(nullptr);
    EXPECT_TRUE(grab.pass->IsSupported(nullptr));
    RenderTexture::SetEnabled(false);
    EXPECT_FALSE(grab.pass->IsSupported(nullptr));
    RenderTexture::SetEnabled(true);
    caps.caps.npotRenderTextures = 0;
    EXPECT_FALSE(grab.pass->IsSupported(nullptr));
}
} // namespace
