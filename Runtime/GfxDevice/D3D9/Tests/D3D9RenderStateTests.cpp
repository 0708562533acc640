/*
 * Checks which SetRenderState calls the D3D9 device makes for blend, depth, stencil, raster,
 * scissor and fill settings, and which it leaves out because the value is already set. Tests drive
 * the device, then compare the recorded calls as "state value" strings, in the order sent, with
 * D3D9's own enum numbers on both sides. Reading the list moves a shared mark, so an expectation
 * covers just what was sent since the previous read, and the steps of a test depend on those above
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"

namespace
{
struct D3D9RenderStates : D3D9DeviceFixture
{
    void SetUp() override
    {
        // One test below turns two of these caps off, so they are turned on again before each
        // device is made.
        gGraphicsCaps.hasBlendSub = true;
        gGraphicsCaps.hasBlendMinMax = true;
        gGraphicsCaps.hasSeparateAlphaBlend = true;
        ASSERT_TRUE(Create());
        // Invalidation makes the device forget what it sent, so the first set of a state goes out
        // in full; the mark then skips the calls of creation itself.
        device->InvalidateState();
        mark = recorder.calls.size();
    }
    // The render states sent since the last call, as "state value".
    std::vector<std::string> Sent()
    {
        std::vector<std::string> sent;
        for (const std::string& call : CallsFrom(mark))
            if (call.rfind("SetRenderState ", 0) == 0)
                sent.push_back(call.substr(std::strlen("SetRenderState ")));
        // The mark moves even when nothing matched, so a bare call to this drops whatever was sent
        // so far.
        mark = recorder.calls.size();
        return sent;
    }
    std::size_t mark = 0;
};

// D3D9 takes float render states as the raw bits in a DWORD, so the expected text is those bits in
// decimal: 2.0f is 0x40000000, written "1073741824".
std::string Float(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return std::to_string(bits);
}
} // namespace

TEST_F(D3D9RenderStates, BlendStatesSendOnlyWhatChanged)
{
    BlendStateDesc alphaBlend;
    alphaBlend.srcBlend = kBlendSrcAlpha;
    alphaBlend.dstBlend = kBlendOneMinusSrcAlpha;
    alphaBlend.srcBlendAlpha = kBlendSrcAlpha;
    alphaBlend.dstBlendAlpha = kBlendOneMinusSrcAlpha;
    alphaBlend.renderTargetWriteMask = kColorWriteR | kColorWriteA;
    alphaBlend.alphaTest = kFuncGreater;
    const DeviceBlendState* state = device->CreateBlendState(alphaBlend);
    EXPECT_EQ(device->CreateBlendState(alphaBlend), state);

    device->SetBlendState(state, 0.5f);
    // The write mask 9 is D3D's red 1 plus alpha 8. Separate alpha (206) stays off because the
    // alpha factors equal the colour ones, yet 207 to 209 are still sent. The reference 0.5
    // becomes 127, as 127.5 is cut down, not rounded.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"168 9", "19 5", "20 6", "171 1", "206 0", "207 5", "208 6", "209 1",
                                                "27 1", "15 1", "25 5", "24 127"}));
    device->SetBlendState(state, 0.5f);
    EXPECT_TRUE(Sent().empty());
    device->SetBlendState(state, 1.0f);
    // The alpha test's switch, function and reference go as a group: a new reference alone sends
    // all three.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"15 1", "25 5", "24 255"}));

    // One and zero for colour and alpha is no blending: only the switch goes off.
    device->SetBlendState(device->CreateBlendState(BlendStateDesc()), 1.0f);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"168 15", "27 0", "15 0"}));
}

TEST_F(D3D9RenderStates, AnUnsupportedBlendOperationIsNeitherSentNorCached)
{
    gGraphicsCaps.hasBlendSub = false;
    gGraphicsCaps.hasSeparateAlphaBlend = false;
    BlendStateDesc additive;
    additive.dstBlend = kBlendOne;
    device->SetBlendState(device->CreateBlendState(additive), 0.0f);
    BlendStateDesc subtract = additive;
    subtract.blendOp = kBlendOpSub;
    Sent();
    device->SetBlendState(device->CreateBlendState(subtract), 0.0f);
    EXPECT_TRUE(Sent().empty());

    gGraphicsCaps.hasBlendSub = true;
    // Setting additive again must send nothing. Had the refused subtract been cached, this would
    // send "171 1" ahead of the "171 2" expected below.
    device->SetBlendState(device->CreateBlendState(additive), 0.0f);
    device->SetBlendState(device->CreateBlendState(subtract), 0.0f);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"171 2"}));
}

TEST_F(D3D9RenderStates, DepthStencilAndRasterStatesTranslate)
{
    DepthStateDesc depth;
    depth.depthFunc = kFuncLEqual;
    depth.depthWrite = false;
    device->SetDepthState(device->CreateDepthState(depth));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"23 4", "14 0"}));

    StencilStateDesc stencil;
    stencil.stencilEnable = true;
    stencil.readMask = 15;
    stencil.stencilFuncFront = kFuncEqual;
    stencil.stencilPassOpFront = kStencilOpIncrWrap;
    stencil.stencilFuncBack = kFuncNever;
    stencil.stencilFailOpBack = kStencilOpInvert;
    const DeviceStencilState* stencilState = device->CreateStencilState(stencil);
    device->SetStencilState(stencilState, 3);
    // Front-face values go to 53 to 56 and back-face values to 186 to 189, in the order function,
    // fail, depth fail, pass. Operations left at their default are sent as 1, keep.
    const std::vector<std::string> all = {"52 1", "185 1", "58 15", "59 255", "57 3", "56 3", "53 1", "54 1", "55 7",
                                          "189 1", "186 6", "187 1", "188 1"};
    EXPECT_EQ(Sent(), all);
    device->SetStencilState(stencilState, 3);
    EXPECT_TRUE(Sent().empty());
    device->SetStencilState(stencilState, 4);
    // One new reference value resends the whole stencil block, not just state 57.
    EXPECT_EQ(Sent().size(), 13u);

    RasterStateDesc raster;
    raster.cullMode = kCullOff;
    raster.depthBias = 100;
    raster.slopeScaledDepthBias = 2.0f;
    device->SetRasterState(device->CreateRasterState(raster));
    // The constant bias is scaled, 100 units giving 0.000144, while the slope bias passes
    // unchanged.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"22 1", "195 " + Float(100.0f * 1.44e-6f), "175 " + Float(2.0f)}));
}

TEST_F(D3D9RenderStates, CullingFollowsTheProjectionAndFacingFlags)
{
    RasterStateDesc back;
    device->SetRasterState(device->CreateRasterState(back));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"22 3", "195 0", "175 0"}));

    // A flipped projection turns back culling around at once, and the stencil faces with it.
    StencilStateDesc stencil;
    stencil.stencilFuncFront = kFuncLess;
    stencil.stencilFuncBack = kFuncGreater;
    device->SetStencilState(device->CreateStencilState(stencil), 0);
    Sent();
    device->SetInvertProjectionMatrix(true);
    // The face functions trade places: less (2) moves from 56 to 189 and greater (5) from 189 to
    // 56. Masks and reference have no facing, so they are not sent again.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"22 2", "56 5", "53 1", "54 1", "55 1", "189 2", "186 1", "187 1",
                                                "188 1"}));
    // Reversed facing undoes the flip.
    device->SetReverseBackfacing(true);
    // Each of the three flags turns culling once more: one set gives 2, two give 3, three give 2.
    // The stencil faces follow the projection alone.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"22 3"}));
    device->SetNormalizationBackface(0, true);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"22 2"}));
}

TEST_F(D3D9RenderStates, ScissorViewportFillAndSRGB)
{
    device->DisableScissor();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"174 0"}));
    device->DisableScissor();
    EXPECT_TRUE(Sent().empty());
    device->SetScissorRect(10, 20, 30, 40);
    device->SetScissorRect(0, 0, 5, 5);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"174 1"}));
    EXPECT_EQ(Last("SetScissorRect"), "SetScissorRect 0 0 5 5");
    EXPECT_TRUE(device->IsScissorEnabled());
    int rect[4];
    device->GetScissorRect(rect);
    EXPECT_EQ(rect[2], 5);

    // Without the scissor-test cap the switch is only remembered.
    recorder.hardware.rasterCaps = 0;
    // Both the recorded hardware and the caps the device has already read are cleared, so the two
    // agree.
    GetD3D9DeviceCaps().rasterCaps = 0;
    device->DisableScissor();
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(device->IsScissorEnabled());

    device->SetViewport(1, 2, 300, 200);
    EXPECT_EQ(Last("SetViewport"), "SetViewport 1 2 300x200 0 1");
    device->InvalidateState();
    int viewport[4];
    device->GetViewport(viewport);
    EXPECT_EQ(viewport[2], 300);
    // Invalidation takes the fixed-function base state: colour vertex, ambient, lighting, specular,
    // and the local viewer.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"141 0", "139 0", "137 0", "29 0", "142 1"}));

    device->SetWireframe(true);
    device->SetWireframe(true);
    // Fill mode is not filtered against the last value: setting it twice sends it twice.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"8 2", "8 2"}));
    EXPECT_TRUE(device->GetWireframe());
    device->SetSRGBWrite(true);
    EXPECT_TRUE(device->GetSRGBWrite());
    device->SetSRGBWrite(false);
    EXPECT_FALSE(device->GetSRGBWrite());
}
