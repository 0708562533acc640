// Full-screen copies on a recording device: the quad's texture coordinates (upside down for a
// source read top-down), the passes drawn, and a pass the material does not have.
#include "Runtime/Camera/Blit/GraphicsBlit.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Shaders/Materials/Tests/MaterialTestSupport.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
class BlitTest : public MaterialTesting::MaterialTest
{
protected:
    std::vector<std::string> Calls(const char* name)
    {
        std::vector<std::string> found;
        for (const RecordedGfxCall& call : device.Calls())
            if (std::string(call.name) == name)
                found.push_back(call.arguments);
        return found;
    }
};
} // namespace

TEST_F(BlitTest, TheQuadReadsTheSourceUpsideDownWhenItsTexelHeightIsNegative)
{
    device.TakeCalls();
    DrawFullScreenQuad(device, false, 1.0f, 0.5f);
    EXPECT_EQ(Calls("ImmediateSetTexCoordAll"), (std::vector<std::string>{"0, 0, 0", "0, 0.5, 0", "1, 0.5, 0", "1, 0, 0"}));
    device.TakeCalls();
    DrawFullScreenQuad(device, true, 1.0f, 0.5f);
    EXPECT_EQ(Calls("ImmediateSetTexCoordAll"), (std::vector<std::string>{"0, 0.5, 0", "0, 0, 0", "1, 0, 0", "1, 0.5, 0"}));

    device.TakeCalls();
    const Vector2f offsets[2] = {Vector2f(1.0f, 2.0f), Vector2f(-1.0f, 0.0f)};
    DrawMultiTapQuad(device, offsets, 2, Vector2f(0.5f, 0.25f), true);
    const std::vector<std::string> taps = Calls("ImmediateSetTexCoord");
    ASSERT_EQ(taps.size(), 8u);
    EXPECT_EQ(taps[0], "0, 0.5, 0.5, 0") << "first corner, tap 0: (0 + 1 x 0.5, 1 - 2 x 0.25)";
    EXPECT_EQ(taps[1], "1, -0.5, 1, 0");
}

TEST_F(BlitTest, ABlitDrawsEveryPassOrOneAndRefusesAPassTheMaterialLacks)
{
    Material* material = NewMaterial(); // two passes and a grab pass
    const int passes = material->GetPassCount();
    ASSERT_GE(passes, 2);
    device.TakeCalls();
    BlitMaterial(nullptr, nullptr, material, -1, true);
    EXPECT_EQ(Calls("ImmediateEnd").size(), static_cast<std::size_t>(passes));
    device.TakeCalls();
    BlitMaterial(nullptr, nullptr, material, 1, false);
    EXPECT_EQ(Calls("ImmediateEnd").size(), 1u);

    device.TakeCalls();
    {
        SceneLogCapture log;
        BlitMaterial(nullptr, nullptr, material, 5, true);
        BlitMaterial(nullptr, nullptr, material, -2, true);
        EXPECT_EQ(log.CountContaining("Invalid pass number for Graphics.Blit"), 2);
    }
    EXPECT_TRUE(Calls("ImmediateEnd").empty());
    // Without a material nothing happens at all.
    device.TakeCalls();
    BlitMaterial(nullptr, nullptr, nullptr, -1, true);
    EXPECT_TRUE(device.Calls().empty());
}

TEST_F(BlitTest, AnyTextureIsTheSourceAndOnlyATopDownRenderTextureIsReadUpsideDown)
{
    Material* material = NewMaterial();
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    device.TakeCalls();
    BlitMaterial(texture, nullptr, material, 0, true);
    EXPECT_EQ(material->GetTexture(FastPropertyName("_MainTex")), texture);
    EXPECT_EQ(Calls("ImmediateSetTexCoordAll"), (std::vector<std::string>{"0, 0, 0", "0, 1, 0", "1, 1, 0", "1, 0, 0"}));
}

namespace
{
// Stands for a script's log handler: on the next report it runs `act` once.
std::function<void()> g_OnReport;
void ActingLogHandler(const char*, const char*, LogSeverity)
{
    if (std::function<void()> act = std::exchange(g_OnReport, nullptr))
        act();
}
} // namespace

// Making the destination may report (a Create that fails), and the report runs the script's log
// handler, which may destroy what the blit was handed and make another object in its memory: the
// blit ends there instead of drawing with whatever took the material's place.
TEST_F(BlitTest, AHandlerThatDestroysTheMaterialWhileTheDestinationReportsEndsTheBlit)
{
    ScopedGraphicsCaps caps(GraphicsCapsPreset::kDesktop);
    Material* material = NewMaterial();
    auto* source = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    auto* dest = static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
    dest->Reset();
    dest->AwakeAfterLoad(4);
    dest->SetWidth(0);
    Material* other = nullptr;
    g_OnReport = [&] {
        DeleteObject(material);
        other = NewMaterial();
    };
    SetLogCallback(&ActingLogHandler, true);
    device.TakeCalls();
    BlitMaterial(source, dest, material, -1, true);
    SetLogCallback(nullptr, false);
    ASSERT_NE(other, nullptr) << "the destination reported";
    EXPECT_NE(other->GetTexture(FastPropertyName("_MainTex")), source);
    EXPECT_TRUE(Calls("ImmediateEnd").empty());
}
