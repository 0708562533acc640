// Drawing through scripts outside the renderer components: the refusals that log and those that
// raise, render targets from buffers (no mixing the screen with a texture), vertex lights with
// gaps, and procedural draws.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Surfaces are records the device owns, so render textures can be made current.
struct SurfaceDevice : RecordingGfxDevice
{
    // Both create overrides end here and differ only in the colour flag, so a test's colour and
    // depth surfaces are the same kind of record. The dimension and the other unnamed arguments
    // are dropped.
    RenderSurfaceHandle Make(TextureID texture, int width, int height, int samples, bool color)
    {
        // Each record has its own heap allocation because the returned handle is a raw pointer
        // into it: when the vector grows, only the owning pointers move and earlier handles stay
        // valid.
        surfaces.push_back(std::make_unique<RenderSurfaceBase>(
            RenderSurfaceBase{texture, width, height, samples, 0, color, false}));
        return surfaces.back().get();
    }
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int,
                                                 TextureDimension, int, UInt32) override
    {
        return Make(texture, width, height, samples, true);
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 TextureDimension, int, UInt32) override
    {
        return Make(texture, width, height, samples, false);
    }
    // Clears the caller's handle only. The record stays in surfaces until the device itself is
    // destroyed, so another copy of the handle still points at live memory.
    void DestroyRenderSurface(RenderSurfaceHandle& surface) override { surface = nullptr; }
    std::vector<std::unique_ptr<RenderSurfaceBase>> surfaces;
};

class GraphicsBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion returns from SetUp before the device is installed, and gtest then
        // skips the test body but still runs TearDown.
        ASSERT_TRUE(StartBindingsTestRuntime());
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // Looks objects up by instance ID rather than by kept pointer, so one that is already gone
        // is skipped instead of being destroyed twice. This runs before the device is unset, so
        // destruction still finds the recording device in place.
        for (int instanceID : m_Made)
            if (Object* object = InstanceIDToObject(instanceID))
                DestroyObjectImmediate(object);
        SetGfxDevice(nullptr);
    }

    // Records the game object's ID, not the light's: TearDown destroys the owner and its component
    // goes with it. The returned pointer is therefore good only until then.
    Light* MakeLight()
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject("light");
        m_Made.push_back(gameObject->GetInstanceID());
        return static_cast<Light*>(Morvo::AddComponentUnchecked(*gameObject, ClassID::Light, nullptr, nullptr));
    }

    // Returns the argument text of each matching call in recorded order, so a test can compare
    // both the number and the sequence of calls. The result is empty when the device never saw
    // that name.
    std::vector<std::string> CallsNamed(const char* name) const
    {
        std::vector<std::string> found;
        for (const RecordedGfxCall& call : m_Device.Calls())
            if (std::string(call.name) == name)
                found.push_back(call.arguments);
        return found;
    }

    // Members are constructed in declaration order and destroyed in reverse, so the desktop caps
    // are set before the device is built and last until after it is gone.
    ScopedGraphicsCaps m_Caps{GraphicsCapsPreset::kDesktop};
    SurfaceDevice m_Device;
    std::vector<int> m_Made;
};
} // namespace

TEST_F(GraphicsBindings, RefusalsLogAndOnlyMissingBuffersRaise)
{
    LogCapture log;
    // Expected twice in the answer, for the third and fourth steps; the other refusals come back
    // as ok and show up only in the log.
    const std::string getRef = "System.NullReferenceException: GetRef";
    // Drawing at once without a pass logs even for a null mesh; the screen's buffer has no surface.
    EXPECT_EQ(RunCheckOf("GraphicsChecks", "Refusals"), "ok|ok|" + getRef + "|" + getRef + "|ok|True");
    EXPECT_TRUE(log.Contains("DrawMesh requires material.SetPass before!"));
    EXPECT_TRUE(log.Contains("Graphics.Blit: material is null"));
    EXPECT_TRUE(log.Contains("Graphics.BlitMultiTap: material is null"));
    EXPECT_TRUE(log.Contains("Invalid color buffer count for SetRenderTarget"));
    EXPECT_TRUE(log.Contains("DrawGUITexture: texture is null"));
    // Either message passes, since both report a refused procedural draw.
    EXPECT_TRUE(log.Contains("Graphics.DrawProcedural with invalid buffer") ||
                log.Contains("Can't do indirect Graphics.DrawProcedural"));
    // The refusal has to happen before the device is reached, so no random-write binding may have
    // been recorded.
    EXPECT_TRUE(CallsNamed("SetRandomWriteTargetBuffer").empty());
}

TEST_F(GraphicsBindings, RenderTargetsFromBuffersNeverMixTheScreenWithATexture)
{
    LogCapture log;
    EXPECT_EQ(RunCheckOf("GraphicsChecks", "MixedTargets"), "True|True|True");
    // The two messages differ only in which buffer came from the screen, so both directions of
    // mixing have to be refused.
    EXPECT_TRUE(log.Contains("SetRenderTarget can only mix color & depth buffers from RenderTextures. You're trying to "
                             "set depth buffer from the screen."));
    EXPECT_TRUE(log.Contains("SetRenderTarget can only mix color & depth buffers from RenderTextures. You're trying to "
                             "set color buffer from the screen."));
}

TEST_F(GraphicsBindings, RenderTargetsFromBuffersOfReleasedTexturesAreRefused)
{
    LogCapture log;
    EXPECT_EQ(RunCheckOf("GraphicsChecks", "StaleTargets"), "True|True|True|True");
    // An exact count: a refusal that went silent or logged twice would fail here even if the
    // script's four answers stayed True.
    EXPECT_EQ(log.CountContaining(
                  "Graphics.SetRenderTarget was given a RenderBuffer whose RenderTexture is gone or released."),
              3);
}

TEST_F(GraphicsBindings, VertexLightsSkipGapsAndDisableTheRest)
{
    Light* first = MakeLight();
    Light* second = MakeLight();
    void* arguments[] = {WrapperForObject(first), WrapperForObject(second)};
    EXPECT_EQ(RunCheckWith("GraphicsChecks", "VertexLights", arguments, 2), "ok");
    // The null element takes no index: two lights, then none for a null array.
    EXPECT_EQ(CallsNamed("DisableLights"), (std::vector<std::string>{"2", "0"}));
    // Exactly one procedural draw reaches the device in the whole check.
    EXPECT_EQ(CallsNamed("DrawNullGeometry").size(), 1u);
}
