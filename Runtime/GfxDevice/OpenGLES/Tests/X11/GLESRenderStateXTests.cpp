// The state cache: which GL calls each setter issues after what came before (recorded calls, since
// a redundant call leaves no trace in the pixels), and clears, viewport and scissor in pixels.
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"

#include <gtest/gtest.h>

namespace
{
// Drives the device's state setters and compares the GL calls they cause with exact lists, so a
// missing call fails as well as a needless one. State objects are created from descriptions and
// then applied; the device remembers what it last sent, so an expected list depends on the steps
// before it and their order matters. Clears change the same cached state, which is checked by
// applying a state object afterwards. Where the drawn result counts, single pixels are read back.
typedef std::vector<std::string> Calls;
const std::vector<unsigned char> kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255};

class GLESRenderStateTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_Device = CreateTestDevice(GetParam());
        ASSERT_NE(m_Device, nullptr);
        m_Device->BeginFrame();
        m_Device->SetViewport(0, 0, kTestWindowWidth, kTestWindowHeight);
    }
    void TearDown() override { DestroyTestDevice(m_Device); }

    // Colour and alpha get the same factors and operation; the other fields, such as the write
    // mask, keep the description's defaults, so two states made here differ in blending alone.
    const DeviceBlendState* Blend(BlendMode src, BlendMode dst, BlendOp op = kBlendOpAdd)
    {
        BlendStateDesc desc;
        desc.srcBlend = desc.srcBlendAlpha = src;
        desc.dstBlend = desc.dstBlendAlpha = dst;
        desc.blendOp = desc.blendOpAlpha = op;
        return m_Device->CreateBlendState(desc);
    }
    const DeviceDepthState* Depth(bool write, CompareFunction func)
    {
        DepthStateDesc desc;
        desc.depthWrite = write;
        desc.depthFunc = func;
        return m_Device->CreateDepthState(desc);
    }

    GLESGfxDevice* m_Device = nullptr;
};
} // namespace

TEST_P(GLESRenderStateTest, EqualDescriptionsGiveOneObject)
{
    // The pointers are compared: both calls build a fresh description, so equality means the
    // device found the first object again instead of making another.
    EXPECT_EQ(Blend(kBlendSrcAlpha, kBlendOneMinusSrcAlpha), Blend(kBlendSrcAlpha, kBlendOneMinusSrcAlpha));
    EXPECT_NE(Blend(kBlendSrcAlpha, kBlendOneMinusSrcAlpha), Blend(kBlendOne, kBlendOne));
    EXPECT_EQ(Depth(true, kFuncLess), Depth(true, kFuncLess));
    StencilStateDesc stencil;
    RasterStateDesc raster;
    EXPECT_EQ(m_Device->CreateStencilState(stencil), m_Device->CreateStencilState(stencil));
    EXPECT_EQ(m_Device->CreateRasterState(raster), m_Device->CreateRasterState(raster));
}

TEST_P(GLESRenderStateTest, BlendSettersIssueOnlyWhatChanged)
{
    const DeviceBlendState* alpha = Blend(kBlendSrcAlpha, kBlendOneMinusSrcAlpha);
    const DeviceBlendState* opaque = Blend(kBlendOne, kBlendZero);
    GLCallRecorder recorder;
    // The rows run in order on one device, each starting from the state the row before left.
    // One/zero sends no new factors, which is why the return to alpha needs glEnable alone.
    const struct
    {
        const char* name;
        const DeviceBlendState* state;
        float alphaRef;
        Calls calls;
    } steps[] = {
        {"first alpha blend", alpha, 0.0f, {"glColorMask", "glBlendFuncSeparate", "glBlendEquationSeparate", "glEnable"}},
        {"same object and reference", alpha, 0.0f, {}},
        {"same object, new reference", alpha, 0.5f, {}},
        {"one/zero turns blending off only", opaque, 0.5f, {"glDisable"}},
        {"back to alpha: factors still cached", alpha, 0.5f, {"glEnable"}},
    };
    for (const auto& step : steps)
    {
        recorder.Clear();
        m_Device->SetBlendState(step.state, step.alphaRef);
        EXPECT_EQ(recorder.Calls(), step.calls) << step.name;
    }

    // A colour clear forces the full mask, so the same object is applied again afterwards.
    const float black[4] = {0, 0, 0, 1};
    m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
    BlendStateDesc noRed;
    noRed.renderTargetWriteMask = kColorWriteG | kColorWriteB | kColorWriteA;
    const DeviceBlendState* masked = m_Device->CreateBlendState(noRed);
    // The mask without red is sent here, and the clear below puts the full mask back in GL.
    // Applying the same object with the same reference must then not be skipped as redundant, or
    // red would stay writable.
    m_Device->SetBlendState(masked, 0.5f);
    m_Device->Clear(kGfxClearColor, black, 1.0f, 0);
    recorder.Clear();
    m_Device->SetBlendState(masked, 0.5f);
    EXPECT_EQ(recorder.Only({"glColorMask"}), Calls{"glColorMask"});
}

TEST_P(GLESRenderStateTest, DepthStencilAndRasterSetters)
{
    GLCallRecorder recorder;
    m_Device->SetDepthState(Depth(true, kFuncLess));
    EXPECT_EQ(recorder.Calls(), (Calls{"glEnable", "glDepthFunc", "glDepthMask"}));
    recorder.Clear();
    m_Device->SetDepthState(Depth(false, kFuncLess));
    EXPECT_EQ(recorder.Calls(), Calls{"glDepthMask"});
    recorder.Clear();
    // A disabled comparison switches the depth test off; the write flag is false as before, so no
    // glDepthMask follows.
    m_Device->SetDepthState(Depth(false, kFuncDisabled));
    EXPECT_EQ(recorder.Calls(), Calls{"glDisable"});

    StencilStateDesc stencilDesc;
    stencilDesc.stencilEnable = true;
    const DeviceStencilState* stencil = m_Device->CreateStencilState(stencilDesc);
    recorder.Clear();
    m_Device->SetStencilState(stencil, 3);
    m_Device->SetStencilState(stencil, 3);
    // With two-sided support the function and operation are sent once per face, hence the two
    // pairs. The list holds one application, so the repeated call above must add nothing.
    const Calls twoSided{"glEnable", "glStencilFuncSeparate", "glStencilOpSeparate", "glStencilFuncSeparate",
                         "glStencilOpSeparate", "glStencilMask"};
    const Calls oneSided{"glEnable", "glStencilFunc", "glStencilOp", "glStencilMask"};
    EXPECT_EQ(recorder.Calls(), gGraphicsCaps.hasTwoSidedStencil ? twoSided : oneSided);

    RasterStateDesc rasterDesc;
    rasterDesc.cullMode = kCullFront;
    rasterDesc.depthBias = 2;
    const DeviceRasterState* raster = m_Device->CreateRasterState(rasterDesc);
    recorder.Clear();
    m_Device->SetRasterState(raster);
    m_Device->SetRasterState(raster);
    // The first glEnable belongs to culling and the second to the polygon offset, which the
    // non-zero bias asks for.
    EXPECT_EQ(recorder.Calls(), (Calls{"glCullFace", "glEnable", "glPolygonOffset", "glEnable"}));
}

TEST_P(GLESRenderStateTest, FrontFaceFollowsBothFlags)
{
    GLCallRecorder recorder;
    m_Device->SetReverseBackfacing(false);
    EXPECT_EQ(recorder.Calls(), Calls{});
    // The winding is flipped when exactly one of the two flags is set. The pairs true/false,
    // true/true and false/true give flipped, normal, flipped, so each of these three calls changes
    // it.
    m_Device->SetReverseBackfacing(true);
    m_Device->SetNormalizationBackface(0, true);
    m_Device->SetReverseBackfacing(false);
    EXPECT_EQ(recorder.Calls(), (Calls{"glFrontFace", "glFrontFace", "glFrontFace"}));
}

TEST_P(GLESRenderStateTest, SameTextureOnTheSameUnitBindsOnce)
{
    const TextureID texture = NextTextureID();
    GLuint name = 0;
    GLES_CALL(glGenTextures)(1, &name);
    // SetTexture is given the device-side ID, and this map leads from it to the GL name.
    TextureIdMapSet(texture, name);
    GLCallRecorder recorder;
    m_Device->SetTexture(kShaderFragment, 2, 2, texture, TextureDimension(2), 0.0f);
    m_Device->SetTexture(kShaderFragment, 2, 2, texture, TextureDimension(2), 0.0f);
    EXPECT_EQ(recorder.Calls(), (Calls{"glActiveTexture", "glBindTexture"}));
    EXPECT_EQ(m_Device->GetNativeTextureID(texture), std::intptr_t(name));
    // The map entry goes before the GL name is deleted, so the map does not refer to a dead
    // texture.
    TextureIdMapRemove(texture);
    GLES_CALL(glDeleteTextures)(1, &name);
}

TEST_P(GLESRenderStateTest, ScissoredClearPaintsOnlyTheRectangle)
{
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
    // Covers columns and rows 8 to 23: (10, 10) is inside and (30, 30) outside.
    m_Device->SetScissorRect(8, 8, 16, 16);
    EXPECT_TRUE(m_Device->IsScissorEnabled());
    m_Device->Clear(kGfxClearColor, red, 1.0f, 0);
    EXPECT_EQ(ReadPixel(*m_Device, 10, 10), kRed);
    EXPECT_EQ(ReadPixel(*m_Device, 30, 30), kBlue);
    int rect[4];
    m_Device->GetScissorRect(rect);
    EXPECT_EQ(std::vector<int>(rect, rect + 4), (std::vector<int>{8, 8, 16, 16}));

    m_Device->DisableScissor();
    m_Device->Clear(kGfxClearColor, red, 1.0f, 0);
    EXPECT_EQ(ReadPixel(*m_Device, 30, 30), kRed);
}

TEST_P(GLESRenderStateTest, ClearWithDepthLeavesTheDepthTestOffAndWritesOn)
{
    // glClear respects the depth mask, so with writes off the clear has to switch them on to reach
    // the depth buffer.
    m_Device->SetDepthState(Depth(false, kFuncLess));
    const float black[4] = {0, 0, 0, 1};
    m_Device->Clear(kGfxClearDepth, black, 1.0f, 0);
    GLCallRecorder recorder;
    // The cache now holds (write on, test off): this object differs only in its comparison.
    m_Device->SetDepthState(Depth(true, kFuncLess));
    // No glDepthMask is expected: the clear noted its change in the cache, so the write flag
    // already matches.
    EXPECT_EQ(recorder.Calls(), (Calls{"glEnable", "glDepthFunc"}));
}

INSTANTIATE_TEST_SUITE_P(BothVersions, GLESRenderStateTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ES3" : "ES2"; });
