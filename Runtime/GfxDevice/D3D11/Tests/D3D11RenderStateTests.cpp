/*
 * Drives the device's blend, rasterizer and depth-stencil states and checks which Direct3D objects
 * and calls the recorder sees. A description first becomes a cached device state. Blend states are
 * sent when they are set, while rasterizer and depth-stencil objects are worked out in
 * ApplyStateObjects, after the inputs they depend on are known. The expected strings print
 * Direct3D's own enum values, so they check the translation as well as the caching.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/D3D11/Tests/D3D11TestFixture.h"

namespace
{
// Makes a device before each test body runs; the tests assert that it exists before using it.
struct StateFixture : D3D11DeviceFixture
{
    StateFixture() { Make(); }
    // One line per object of the kind, in the order the recorder lists them, with the debug name
    // after the slash. Released objects may still be listed, so this tells what was created and
    // not what is alive.
    std::vector<std::string> Descriptions(const char* kind) const
    {
        std::vector<std::string> out;
        for (const RecordedD3DObject* object : recorder.ObjectsOfKind(kind))
            out.push_back(object->description + " / " + object->debugName);
        return out;
    }
};
} // namespace

TEST_F(StateFixture, BlendDescriptorsTranslate)
{
    ASSERT_NE(device, nullptr);
    BlendStateDesc opaque;
    BlendStateDesc alpha;
    alpha.srcBlend = alpha.srcBlendAlpha = kBlendSrcAlpha;
    alpha.dstBlend = alpha.dstBlendAlpha = kBlendOneMinusSrcAlpha;
    // Direct3D's bits are 1 for red and 8 for alpha, which gives the mask 9 expected below.
    alpha.renderTargetWriteMask = kColorWriteR | kColorWriteA;
    alpha.alphaToMask = true;
    BlendStateDesc logic;
    logic.blendOp = BlendOp(8);
    const DeviceBlendState* first = device->CreateBlendState(opaque);
    // Equal descriptions return the same state, so opaque appears once in the list below. The
    // logic state still gets an object of its own although its translation reads the same, because
    // the cache goes by what was asked for.
    EXPECT_EQ(device->CreateBlendState(opaque), first);
    device->CreateBlendState(alpha);
    device->CreateBlendState(logic);
    EXPECT_EQ(Descriptions("BlendState"),
              (std::vector<std::string>{"a2c 0 enable 0 rgb 2 1 1 alpha 2 1 1 mask 15 / BlendState-2-1",
                                        "a2c 1 enable 1 rgb 5 6 1 alpha 5 6 1 mask 9 / BlendState-5-6",
                                        // Without logic-op blending the operation becomes an add.
                                        "a2c 0 enable 0 rgb 2 1 1 alpha 2 1 1 mask 15 / BlendState-2-1"}));

    // The flag is set before the new device is made, so that the device sees the capability from
    // its start. The recorder stays, and its earlier records with it.
    DeleteWithLabel(device, kMemGfxDevice);
    recorder.hardware.logicOps = true;
    Make();
    device->CreateBlendState(logic);
    EXPECT_EQ(recorder.CallsNamed("CreateBlendState1"),
              (std::vector<std::string>{"CreateBlendState1 a2c 0 enable 0 logic 1 op 3 mask 15"}));
}

TEST_F(StateFixture, BlendStateIsSetOnlyWhenItChanges)
{
    ASSERT_NE(device, nullptr);
    BlendStateDesc additive;
    additive.dstBlend = additive.dstBlendAlpha = kBlendOne;
    const DeviceBlendState* opaque = device->CreateBlendState(BlendStateDesc());
    const DeviceBlendState* add = device->CreateBlendState(additive);
    device->SetBlendState(opaque, 0.5f);
    // Same state, new alpha reference: no call is sent, but the reference must still be stored, as
    // the check below shows.
    device->SetBlendState(opaque, 0.25f);
    device->SetBlendState(add, 0.25f);
    EXPECT_EQ(recorder.CallsNamed("OMSetBlendState").size(), 2u);
    EXPECT_EQ(device->GetAlphaReference(), 0.25f);
    // After this the device may not rely on what it sent before, so setting the same state again
    // has to reach the context.
    device->InvalidateState();
    device->SetBlendState(add, 0.25f);
    EXPECT_EQ(recorder.CallsNamed("OMSetBlendState").size(), 3u);
}

TEST_F(StateFixture, RasterizerObjectFollowsBackfacingWireframeAndScissor)
{
    ASSERT_NE(device, nullptr);
    RasterStateDesc back;
    back.depthBias = 2;
    back.slopeScaledDepthBias = 1.5f;
    device->SetRasterState(device->CreateRasterState(back));
    // The second of these two calls finds nothing changed and must bind nothing.
    device->ApplyStateObjects();
    device->ApplyStateObjects();
    device->SetReverseBackfacing(true);
    device->ApplyStateObjects();
    device->SetReverseBackfacing(false);
    device->ApplyStateObjects();
    // Two changes before one apply lead to a single new object, because the object is chosen when
    // it is applied and not at each setter.
    device->SetWireframe(true);
    device->SetScissorRect(0, 0, 4, 4);
    device->ApplyStateObjects();
    RasterStateDesc off;
    off.cullMode = kCullOff;
    device->SetRasterState(device->CreateRasterState(off));
    device->ApplyStateObjects();
    // Fill 3 is solid and 2 is wireframe; cull 3 is back and 1 is none. Five changes are applied
    // but just four objects are listed, as undoing the reversed facing finds the first object
    // again.
    EXPECT_EQ(Descriptions("RasterizerState"),
              (std::vector<std::string>{
                  // Projection not inverted and backfacing as is: clockwise fronts.
                  "fill 3 cull 3 ccw 0 bias 2 slope 1.5 clip 1 scissor 0 / RasterizerState-0-3",
                  "fill 3 cull 3 ccw 1 bias 2 slope 1.5 clip 1 scissor 0 / RasterizerState-1-3",
                  "fill 2 cull 3 ccw 0 bias 2 slope 1.5 clip 1 scissor 1 / RasterizerState-0-2",
                  // No culling: never counter-clockwise.
                  "fill 2 cull 1 ccw 0 bias 0 slope 0 clip 1 scissor 1 / RasterizerState-0-2",
              }));
    // Going back to the first object binds the cached one.
    EXPECT_EQ(recorder.CallsNamed("RSSetState").size(), 5u);
}

TEST_F(StateFixture, DepthStencilObjectAndReference)
{
    ASSERT_NE(device, nullptr);
    DepthStateDesc depth;
    depth.depthWrite = false;
    depth.depthFunc = kFuncLEqual;
    StencilStateDesc stencil;
    stencil.stencilEnable = true;
    stencil.readMask = 0x0F;
    stencil.stencilFuncFront = kFuncEqual;
    stencil.stencilPassOpFront = kStencilOpReplace;
    stencil.stencilZFailOpBack = kStencilOpDecrWrap;
    // No depth and no stencil state: everything off.
    device->ApplyStateObjects();
    device->SetDepthState(device->CreateDepthState(depth));
    // The reference value is not part of the object. Setting the same description with 4 further
    // down reuses the object and sends one more call.
    device->SetStencilState(device->CreateStencilState(stencil), 3);
    device->ApplyStateObjects();
    device->ApplyStateObjects();
    device->SetStencilState(device->CreateStencilState(stencil), 4);
    device->ApplyStateObjects();
    // The faces print as fail, depth fail, pass and comparison. On the front, replace on pass and
    // an equal test give 1/1/3/3; on the back, the wrapping decrement on depth fail gives 1/8/1/8.
    // The read mask 0x0F shows as 15.
    EXPECT_EQ(Descriptions("DepthStencilState"),
              (std::vector<std::string>{
                  "depth 0 write 0 func 0 stencil 0 masks 0/0 front 0/0/0/0 back 0/0/0/0 / DepthStencilState-0-0",
                  "depth 1 write 0 func 4 stencil 1 masks 15/255 front 1/1/3/3 back 1/8/1/8 / DepthStencilState-0-4",
              }));
    // Index 1 is the second object, made once both states were set; index 0 is the one with
    // everything off.
    const std::string object = "#" + std::to_string(recorder.ObjectsOfKind("DepthStencilState").at(1)->id);
    const std::vector<std::string> sets = recorder.CallsNamed("OMSetDepthStencilState");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[1], "OMSetDepthStencilState " + object + " 3");
    EXPECT_EQ(sets[2], "OMSetDepthStencilState " + object + " 4");
}

// A script animating a raw state value (a depth bias, an out-of-range comparison) makes new
// descriptions every frame: the device releases the platform objects of the least recently used
// ones at a frame's start instead of keeping one per value for good.
TEST_F(StateFixture, AnimatedStateValuesKeepThePlatformObjectsBounded)
{
    ASSERT_NE(device, nullptr);
    const int frames = 2500;
    for (int frame = 0; frame < frames; ++frame)
    {
        device->BeginFrame();
        RasterStateDesc raster;
        // A new value per frame means a description the cache has not met, 2500 in total for this
        // kind.
        raster.slopeScaledDepthBias = float(frame);
        device->SetRasterState(device->CreateRasterState(raster));
        BlendStateDesc blend;
        // The cast produces values outside the enum on purpose; they must count as distinct
        // descriptions and cause no recorder errors.
        blend.alphaTest = CompareFunction(frame);
        device->SetBlendState(device->CreateBlendState(blend), 0.5f);
        device->ApplyStateObjects();
        device->EndFrame();
    }
    // Counts by references, since released objects stay in the recorder's list with none left.
    const auto live = [&](const char* kind) {
        std::size_t count = 0;
        for (const RecordedD3DObject* object : recorder.ObjectsOfKind(kind))
            count += object->references > 0 ? 1 : 0;
        return count;
    };
    // The extra one is for the state made after the frame's start, when the release has already
    // taken place.
    const std::size_t bound = DeviceStateCache<RasterStateDesc, RasterStateDesc>::kHighMark + 1;
    EXPECT_LE(live("BlendState"), bound);
    EXPECT_LE(live("RasterizerState"), bound);
    EXPECT_TRUE(recorder.errors.empty());

    // The state set last survives every frame start: setting it again sends nothing.
    const std::size_t sets = recorder.CallsNamed("OMSetBlendState").size();
    device->BeginFrame();
    BlendStateDesc last;
    last.alphaTest = CompareFunction(frames - 1);
    device->SetBlendState(device->CreateBlendState(last), 0.5f);
    EXPECT_EQ(recorder.CallsNamed("OMSetBlendState").size(), sets);
}
