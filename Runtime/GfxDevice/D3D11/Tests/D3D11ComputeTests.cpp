/*
 * Checks the device's compute and random-write paths by comparing the Direct3D calls logged in
 * recorder, as text, with the calls expected. A test usually creates its resources, clears
 * recorder.calls, makes the device calls under test and then compares the log, so the place of the
 * clear decides what a comparison covers. Objects appear in the log by number, which the Id
 * helpers look up by debug name or by pointer. Much of the checking is on input that must have no
 * effect: unknown IDs, slots out of range, and offsets or rectangles that do not fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/DeviceStates.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/D3D11/Tests/D3D11TestFixture.h"

namespace
{
// Make runs in the constructor, where a fatal gtest assertion cannot be used, so each test begins
// by asserting that device is not null.
struct ComputeFixture : D3D11DeviceFixture
{
    ComputeFixture() { Make(); }
    // An unknown name gives "none", so a missing object shows up as a mismatch in the expected
    // text and not as a null access.
    std::string Id(const char* debugName) const
    {
        const RecordedD3DObject* object = recorder.FindByName(debugName);
        return object != nullptr ? "#" + std::to_string(object->id) : "none";
    }
    std::string Id(const void* object) const { return recorder.Name(object); }
    // The calls whose names start with prefix, in order.
    std::vector<std::string> CallsStarting(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& call : recorder.calls)
            if (call.compare(0, prefix.size(), prefix) == 0)
                found.push_back(call);
        return found;
    }
};
} // namespace

TEST_F(ComputeFixture, ConstantBuffersWriteOnlyDirtyBytesInsideTheBlockAndBindAtTheirSlots)
{
    ASSERT_NE(device, nullptr);
    const UInt32 sizes[2] = {32, 16};
    ConstantBufferHandle handles[2] = {};
    device->CreateComputeConstantBuffers(2, sizes, handles);
    ASSERT_NE(handles[0], nullptr);
    ASSERT_NE(handles[1], nullptr);
    // rfind with position 0 tests for a prefix, so the description may go on after these fields.
    EXPECT_EQ(recorder.FindByName("CSConstantBuffer-0-32")->description.rfind("bytes 32 usage 2 bind 0x4 cpu 0x10000 misc 0x0", 0), 0u);
    std::size_t accounted = 0;
    // Accounting is per handle: the second buffer's 16 bytes are found under its own handle.
    EXPECT_TRUE(FindExternalAllocation(handles[1], &accounted));
    EXPECT_EQ(accounted, 16u);

    // Each byte holds its own index, so bytes copied from a wrong offset would be noticed. The 48
    // bytes are 32 for the first buffer followed by 16 for the second.
    std::vector<UInt8> block(48);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = UInt8(i);
    const UInt32 offsets[2] = {0, 32};
    // The second buffer has its bit set in the 0x3 mask but a bind point of -1, and the log below
    // must hold nothing for it, neither a Map nor a bind.
    const int bindPoints[2] = {3, -1};
    ComputeConstantBufferUpdate update = {2, handles, 0x3, int(block.size()), block.data(), sizes, offsets, bindPoints};
    recorder.calls.clear();
    device->UpdateComputeConstantBuffers(update);
    const std::string first = Id("CSConstantBuffer-0-32");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"Map " + first + " 0 4 0", "Unmap " + first + " 0",
                                                        "CSSetConstantBuffers 3 1 [" + first + "]"}));
    EXPECT_EQ(recorder.FindByName("CSConstantBuffer-0-32")->bytes, std::vector<UInt8>(block.begin(), block.begin() + 32));

    // Lying offsets and sizes copy nothing (the buffer is still bound), and neither does a
    // handle this device never made.
    const struct
    {
        const char* name;
        UInt32 offset, size;
        int dataSize;
    } lies[] = {
        {"past the block", 24, 32, 48},
        {"offset wraps", 0xFFFFFFF0u, 32, 48},
        {"larger than the buffer", 0, 40, 48},
        {"negative block size", 0, 32, -1},
    };
    // 24 + 32 = 56 runs past the 48 bytes. 0xFFFFFFF0 + 32 wraps to 16 in 32 bits, so comparing
    // that sum with 48 would let it through. A size of 40 fits the block but not the 32-byte
    // buffer. A block size of -1 would become huge if it were converted to unsigned.
    for (const auto& lie : lies)
    {
        recorder.calls.clear();
        const UInt32 lyingSizes[2] = {lie.size, 16};
        const UInt32 lyingOffsets[2] = {lie.offset, 0};
        update = {2, handles, 0x1, lie.dataSize, block.data(), lyingSizes, lyingOffsets, bindPoints};
        device->UpdateComputeConstantBuffers(update);
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"CSSetConstantBuffers 3 1 [" + first + "]"})) << lie.name;
    }
    // The handle is the address of a local int, so using it as a buffer would read unrelated
    // memory. Unlike the cases above, not even the bind at slot 3 may happen.
    int notABuffer = 0;
    ConstantBufferHandle foreign[1] = {reinterpret_cast<ConstantBufferHandle>(&notABuffer)};
    recorder.calls.clear();
    update = {1, foreign, 0x1, int(block.size()), block.data(), sizes, offsets, bindPoints};
    device->UpdateComputeConstantBuffers(update);
    device->DestroyComputeConstantBuffers(1, foreign);
    EXPECT_TRUE(recorder.calls.empty());

    // Destroyed buffers are released once; one left over goes with the device.
    ConstantBufferHandle firstOnly[1] = {handles[0]};
    // Destroying sets the array entry to null, but only in the copy firstOnly. handles[0] keeps
    // the old address, which is what lets the lines below look it up again and pass it in a second
    // time as a stale handle.
    device->DestroyComputeConstantBuffers(1, firstOnly);
    EXPECT_EQ(firstOnly[0], nullptr);
    EXPECT_EQ(recorder.FindByName("CSConstantBuffer-0-32")->references, 0);
    EXPECT_FALSE(FindExternalAllocation(handles[0], nullptr));
    ConstantBufferHandle again[1] = {handles[0]};
    device->DestroyComputeConstantBuffers(1, again);
}

TEST_F(ComputeFixture, ResourcesBindTexturesSamplersBuffersAndRandomWriteTargets)
{
    ASSERT_NE(device, nullptr);
    const UInt8 pixel[4] = {1, 2, 3, 4};
    device->UploadTexture2D(50, kTexDim2D, pixel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    device->SetTextureParams(50, kTexDim2D, 1, 1, 0, false, 0);
    device->CreateComputeBuffer(60, 16, 4, 0x1);
    device->CreateComputeBuffer(61, 8, 16, 0);
    RenderSurfaceHandle target = device->CreateRenderColorSurface(70, 4, 4, 1, 1, kTexDim2D, 0, 0x10);
    ASSERT_NE(target, nullptr);
    ID3D11SamplerState* bilinearClamp = device->GetTextures().GetBuiltinSampler(1);

    const TextureID textures[2] = {50, 999};
    // The low half of an entry is the texture slot and the high half the sampler slot: (2 << 16) |
    // 5 binds the view at 5 and the texture's sampler at 2. Texture 999 was never created, so its
    // entry gives no call.
    const UInt32 textureSlots[2] = {(2u << 16) | 5u, 0xFFFF0001u};
    // Here the low half is the slot and the high half picks a built-in sampler: (1 << 16) | 4 puts
    // built-in sampler 1 at slot 4. The entry with 7 must bind nothing.
    const UInt32 samplers[2] = {(1u << 16) | 4u, (7u << 16) | 5u};
    // Buffer 12345 was never created, and slot 7 must be left alone.
    const ComputeBufferID inBuffers[2] = {60, 12345};
    const UInt32 inSlots[2] = {6, 7};
    const ComputeBufferID outBuffers[3] = {61, 0, 61};
    const TextureID outTextures[3] = {0, 70, 0};
    // The top bit says that the entry names a texture and not a buffer, so 0x80000002 binds
    // texture 70 at slot 2. The last entry names a buffer that exists, yet nothing may be bound at
    // slot 9.
    const UInt32 outSlots[3] = {1, 0x80000000u | 2u, 9};
    recorder.calls.clear();
    device->UpdateComputeResources(ComputeResourceUpdate{2, textures, textureSlots, 2, samplers, 2, inBuffers, inSlots,
                                                         3, outBuffers, outTextures, outSlots});
    const std::string sampler50 = Id(device->GetTextures().GetSampler(device->GetTextures().FindTexture(50)->samplerKey));
    // 4294967295 is -1 as an unsigned initial count, which tells Direct3D to keep a view's hidden
    // counter as it is.
    EXPECT_EQ(CallsStarting("CS"),
              (std::vector<std::string>{
                  "CSSetShaderResources 5 1 [" + Id("Texture2D-SRV-50-1x1") + "]",
                  "CSSetSamplers 2 1 [" + sampler50 + "]",
                  "CSSetSamplers 4 1 [" + Id(bilinearClamp) + "]",
                  "CSSetShaderResources 6 1 [" + Id("ComputeBuffer-SRV-16x4") + "]",
                  "CSSetUnorderedAccessViews 1 1 [" + Id("ComputeBuffer-UAV-8x16") + "] [4294967295]",
                  "CSSetUnorderedAccessViews 2 1 [" + Id("RenderTexture-UAV-70-color-4x4") + "] [4294967295]",
              }));

    // A texture that is the bound target is read only after the back buffer takes its place.
    device->SetRenderTargets(1, &target, nullptr, 0, 0);
    const TextureID targetTexture[1] = {70};
    // A sampler half of 0xFFFF means no sampler: only the view is bound, at slot 0.
    const UInt32 targetSlot[1] = {0xFFFF0000u};
    recorder.calls.clear();
    device->UpdateComputeResources(ComputeResourceUpdate{1, targetTexture, targetSlot, 0, nullptr, 0, nullptr, nullptr,
                                                         0, nullptr, nullptr, nullptr});
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].rfind("OMSetRenderTargets 1 ", 0), 0u);
    EXPECT_EQ(recorder.calls[1], "CSSetShaderResources 0 1 [" + Id("RenderTexture-SRV-70-color-4x4") + "]");
    // The replacement also shows in the device's own record of its targets, so the surface is no
    // longer the active one when it is destroyed below.
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), device->GetBackBufferColorSurface());

    device->DestroyRenderSurface(target);
    device->DeleteTexture(50);
}

TEST_F(ComputeFixture, StructureCountsLandOnlyOnAlignedWordsInsideTheDestination)
{
    ASSERT_NE(device, nullptr);
    device->CreateComputeBuffer(80, 4, 4, 0x2);   // append: has a random-write view
    device->CreateComputeBuffer(81, 8, 4, 0x1);   // 32 bytes
    device->CreateComputeBuffer(82, 1, 4, 0x100); // indirect arguments: no views
    // One expected text is enough, because the only case that copies uses offset 28.
    const std::string copy =
        "CopyStructureCount " + Id("ComputeBuffer-8x4") + " 28 " + Id("ComputeBuffer-UAV-4x4");
    const struct
    {
        ComputeBufferID source, destination;
        UInt32 offset;
        bool copies;
    } cases[] = {
        {80, 81, 28, true}, {80, 81, 29, false}, {80, 81, 32, false}, {80, 81, 0xFFFFFFFCu, false},
        {82, 81, 0, false}, {80, 99, 0, false},  {99, 81, 0, false},
    };
    // The count is a 4-byte word, so 28 is the last offset that fits in 32 bytes. 29 is not a
    // multiple of four and 32 is past the end. 0xFFFFFFFC is aligned, but adding 4 wraps to 0,
    // which a check on the sum alone would accept. Buffer 82 has no view to read a count from, and
    // 99 does not exist on either side.
    for (const auto& c : cases)
    {
        recorder.calls.clear();
        device->CopyComputeBufferCount(c.source, c.destination, c.offset);
        EXPECT_EQ(recorder.calls, c.copies ? std::vector<std::string>{copy} : std::vector<std::string>{})
            << c.source << " " << c.destination << " " << c.offset;
    }
}

TEST_F(ComputeFixture, BuffersForAStageForgetTheTextureBoundAtThatSlot)
{
    ASSERT_NE(device, nullptr);
    const UInt8 pixel[4] = {1, 2, 3, 4};
    device->UploadTexture2D(50, kTexDim2D, pixel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    device->CreateComputeBuffer(60, 16, 4, 0);
    // This bind comes before the log is cleared. It gives the device a texture to remember at slot
    // 3; if the buffer did not make it forget, the same SetTexture below would be dropped as a
    // repeat and the buffer would stay bound.
    device->SetTexture(kShaderFragment, 3, 3, 50, kTexDim2D, 0.0f);
    recorder.calls.clear();
    device->SetComputeBufferForStage(kShaderFragment, 3, 60);
    device->SetTexture(kShaderFragment, 3, 3, 50, kTexDim2D, 0.0f);
    // An unknown buffer ID still reaches Direct3D, as a null view that empties the slot. Stages 0
    // and 6 and slot -1 give no call at all.
    device->SetComputeBufferForStage(kShaderVertex, 2, 4242);
    device->SetComputeBufferForStage(0, 2, 60);
    device->SetComputeBufferForStage(6, 2, 60);
    device->SetComputeBufferForStage(kShaderDomain, -1, 60);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{
                                  "PSSetShaderResources 3 1 [" + Id("ComputeBuffer-SRV-16x4") + "]",
                                  "PSSetShaderResources 3 1 [" + Id("Texture2D-SRV-50-1x1") + "]",
                                  "VSSetShaderResources 2 1 [null]",
                              }));
    device->DeleteTexture(50);
}

TEST_F(ComputeFixture, RandomWriteTargetsJoinTheNextBindingFromTheColourCountOn)
{
    ASSERT_NE(device, nullptr);
    RenderSurfaceHandle writable = device->CreateRenderColorSurface(70, 4, 4, 1, 1, kTexDim2D, 0, 0x10);
    RenderSurfaceHandle plain = device->CreateRenderColorSurface(71, 4, 4, 1, 1, kTexDim2D, 0, 0);
    ASSERT_NE(writable, nullptr);
    ASSERT_NE(plain, nullptr);
    device->CreateComputeBuffer(60, 8, 16, 0);
    const std::string textureView = Id("RenderTexture-UAV-70-color-4x4");
    const std::string bufferView = Id("ComputeBuffer-UAV-8x16");
    device->GetFrameStats().collecting = true;
    device->GetFrameStats().renderTargetChanges = 0;

    device->SetRandomWriteTargetTexture(1, 70);
    device->SetRandomWriteTargetBuffer(2, 60);
    device->SetRandomWriteTargetTexture(4, 70);  // only slots 0-3
    device->SetRandomWriteTargetBuffer(-1, 60);
    // Texture 71 belongs to the surface that is bound next. Direct3D does not allow a texture to
    // be read and be a render target at the same time.
    device->SetTexture(kShaderFragment, 0, 0, 71, kTexDim2D, 0.0f);
    recorder.calls.clear();
    device->SetRenderTargets(1, &plain, nullptr, 0, 0);
    ASSERT_EQ(recorder.calls.size(), 2u);
    // The target's texture leaves the pixel stage before it is bound.
    EXPECT_EQ(recorder.calls[0], "PSSetShaderResources 0 1 [null]");
    EXPECT_EQ(recorder.calls[1].rfind("OMSetRenderTargetsAndUnorderedAccessViews 1 [#", 0), 0u);
    // After the null depth view come the first random-write slot, 1, which follows the single
    // colour target, and the number of views, 2. Then come the views in slot order and an initial
    // counter of 0 for each.
    EXPECT_NE(recorder.calls[1].find("] null 1 2 [" + textureView + " " + bufferView + "] [0 0]"), std::string::npos)
        << recorder.calls[1];

    // A slot takes one kind at a time; slots below the colour count are not bound.
    device->SetRandomWriteTargetBuffer(1, 60);
    device->SetRandomWriteTargetTexture(0, 70);
    recorder.calls.clear();
    device->SetRenderTargets(1, &writable, nullptr, 0, 0);
    ASSERT_EQ(recorder.calls.size(), 1u);
    // Slot 1 held texture 70 and now holds the buffer, so the buffer's view appears twice, for
    // slots 1 and 2. Slot 0 is taken by the colour target, so the texture set there is left out.
    EXPECT_NE(recorder.calls[0].find("] null 1 2 [" + bufferView + " " + bufferView + "] [0 0]"), std::string::npos)
        << recorder.calls[0];
    recorder.calls.clear();
    device->ClearRandomWriteTargets();
    device->ClearRandomWriteTargets();
    // Two clears give one rebinding: the second finds no random-write target left to remove.
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].rfind("OMSetRenderTargets 1 [#", 0), 0u);

    // Changes into render textures are counted; the same targets again and the back buffer are not.
    device->SetRenderTargets(1, &writable, nullptr, 0, 0);
    RenderSurfaceHandle backBuffer = device->GetBackBufferColorSurface();
    device->SetRenderTargets(1, &backBuffer, device->GetBackBufferDepthSurface(), 0, 0);
    // The two are the earlier changes to plain and then to writable.
    EXPECT_EQ(device->GetFrameStats().renderTargetChanges, 2);

    // The blend state is sent again after a target change.
    BlendStateDesc blend;
    const DeviceBlendState* state = device->CreateBlendState(blend);
    device->SetBlendState(state, 0.0f);
    device->SetBlendState(state, 0.0f);
    device->SetRenderTargets(1, &plain, nullptr, 0, 0);
    device->SetBlendState(state, 0.0f);
    // Of the three calls the first and third are sent. The second repeats the state with no target
    // change in between and is dropped.
    EXPECT_EQ(recorder.CallsNamed("OMSetBlendState").size(), 2u);

    // The back buffer takes over as the target first, so neither surface is bound when it is
    // destroyed.
    device->SetRenderTargets(1, &backBuffer, device->GetBackBufferDepthSurface(), 0, 0);
    device->DestroyRenderSurface(writable);
    device->DestroyRenderSurface(plain);
}

TEST_F(ComputeFixture, BackBufferCopiesKeepToTheSourceAndDrawBetweenTexelSizes)
{
    ASSERT_NE(device, nullptr);
    RenderSurfaceHandle source = device->CreateRenderColorSurface(90, 8, 8, 1, 1, kTexDim2D, 0, 0);
    // This surface is created with 20 where the source has 0 and still takes a direct copy. The
    // one with 2 in that place has texels of another size and has to be drawn.
    RenderSurfaceHandle same = device->CreateRenderColorSurface(91, 8, 8, 1, 1, kTexDim2D, 20, 0);
    RenderSurfaceHandle small = device->CreateRenderColorSurface(92, 2, 2, 1, 1, kTexDim2D, 0, 0);
    RenderSurfaceHandle half = device->CreateRenderColorSurface(93, 4, 4, 1, 1, kTexDim2D, 2, 0);
    ASSERT_TRUE(source != nullptr && same != nullptr && small != nullptr && half != nullptr);
    device->SetRenderTargets(1, &source, nullptr, 0, 0);
    const std::string from = Id("RenderTexture-2D-8x8"); // the first 8x8 texture: the source's
    const struct
    {
        const char* name;
        RenderSurfaceHandle destination;
        // The rectangle counts y from the bottom, the copy box from the top. In the first case y 2
        // with height 3 covers 2 to 5, so on 8 rows the box runs from 8 - 5 = 3 to 8 - 2 = 6, and
        // x from 1 to 1 + 4 = 5.
        int x, y, width, height;
        const char* box; // null: nothing copied
    } cases[] = {
        {"inside, y growing upwards", same, 1, 2, 4, 3, "(1 3 0 5 6 1)"},
        {"whole target", same, 0, 0, 8, 8, "(0 0 0 8 8 1)"},
        {"past the right edge", same, 6, 0, 4, 1, nullptr},
        {"past the top", same, 0, 7, 1, 2, nullptr},
        {"negative origin", same, -1, 0, 2, 2, nullptr},
        {"empty", same, 0, 0, 0, 2, nullptr},
        {"larger than the destination", small, 0, 0, 4, 4, nullptr},
    };
    // The rejected rectangles are not clipped to fit: 6 + 4 = 10 passes the right edge and 7 + 2 =
    // 9 the top of an 8x8 source. The 4x4 one lies inside the source but does not fit the 2x2
    // destination.
    for (const auto& c : cases)
    {
        recorder.calls.clear();
        device->CopyBackBufferIntoRenderTexture(c.destination, nullptr, c.x, c.y, c.width, c.height);
        // The destination's number is found through texture 91, because source and destination are
        // both 8x8 and the size-based debug name finds the source.
        const std::vector<std::string> copies = recorder.CallsNamed("CopySubresourceRegion");
        if (c.box == nullptr)
            EXPECT_TRUE(recorder.calls.empty()) << c.name;
        else
            EXPECT_EQ(copies, (std::vector<std::string>{"CopySubresourceRegion #" +
                                                         std::to_string(recorder.Find(device->GetTextures().FindTexture(91)->resource)->id) +
                                                         " 0 0 0 0 " + from + " 0 " + c.box}))
                << c.name;
    }

    // Four bytes into eight per texel: a quad over the destination samples the rectangle, then the
    // targets, viewport and scissor come back.
    device->SetViewport(1, 1, 6, 6);
    // Viewport and scissor are given values that cover neither surface exactly, so a state left
    // over from the quad would differ from the one expected back.
    device->SetScissorRect(2, 2, 3, 3);
    recorder.calls.clear();
    device->CopyBackBufferIntoRenderTexture(half, nullptr, 2, 4, 4, 2);
    EXPECT_TRUE(recorder.CallsNamed("CopySubresourceRegion").empty());
    // One binding is for the destination and one puts the source back as the target.
    const std::vector<std::string> targets = recorder.CallsNamed("OMSetRenderTargets");
    ASSERT_EQ(targets.size(), 2u);
    const std::string sourceView = Id("RenderTexture-SRV-90-color-8x8");
    const std::vector<std::string> views = recorder.CallsNamed("PSSetShaderResources");
    ASSERT_GE(views.size(), 2u);
    // The source's view is taken out of slot 0 again after the draw, since the source is about to
    // be a render target once more.
    EXPECT_EQ(views[views.size() - 2], "PSSetShaderResources 0 1 [" + sourceView + "]");
    EXPECT_EQ(views.back(), "PSSetShaderResources 0 1 [null]");
    EXPECT_EQ(recorder.CallsNamed("PSSetSamplers").back(),
              "PSSetSamplers 0 1 [" + Id(device->GetTextures().GetBuiltinSampler(0)) + "]");
    EXPECT_EQ(recorder.CallsNamed("DrawIndexed").size(), 1u);
    EXPECT_EQ(recorder.CallsNamed("RSSetViewports").back(), "RSSetViewports 1 (1 1 6 6 0 1)");
    EXPECT_TRUE(device->IsScissorEnabled());
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), source);
    // Texture coordinates of the corners (0,0) (0,1) (1,1) (1,0): u 2/8..6/8, v from 4/8 at the
    // bottom to 2/8 at the top.
    const std::vector<UInt8>& bytes = recorder.FindByName("VertexBufferImmediate")->bytes;
    ASSERT_GE(bytes.size(), 4 * 124u);
    // y 4 to 6 counted upwards is 8 - 4 = 4 to 8 - 6 = 2 counted downwards, which gives v 0.5 and
    // 0.25. Quarters are exact in a float, so plain equality works.
    const float expected[4][2] = {{0.25f, 0.5f}, {0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.5f}};
    for (int corner = 0; corner < 4; ++corner)
    {
        float uv[2];
        // A vertex takes 124 bytes in this buffer and its texture coordinates start at byte 28.
        // memcpy avoids reading floats through a byte pointer.
        std::memcpy(uv, bytes.data() + corner * 124 + 28, sizeof(uv));
        EXPECT_EQ(uv[0], expected[corner][0]) << corner;
        EXPECT_EQ(uv[1], expected[corner][1]) << corner;
    }

    // A multi-sampled source is resolved first and copied from the resolve texture.
    RenderSurfaceHandle multi = device->CreateRenderColorSurface(94, 8, 8, 4, 1, kTexDim2D, 0, 0);
    ASSERT_NE(multi, nullptr);
    device->SetRenderTargets(1, &multi, nullptr, 0, 0);
    recorder.calls.clear();
    device->CopyBackBufferIntoRenderTexture(same, nullptr, 0, 0, 8, 8);
    const std::string resolve = Id("ResolveTexture2D-8x8");
    const std::string multiTexture =
        "#" + std::to_string(recorder.Find(static_cast<D3D11ColorSurface*>(multi)->texture)->id);
    EXPECT_EQ(recorder.CallsNamed("ResolveSubresource"),
              (std::vector<std::string>{"ResolveSubresource " + resolve + " 0 " + multiTexture + " 0 28"}));
    // Only the copy's source and box are checked here: it must read the resolve texture, because
    // Direct3D cannot copy between textures with different sample counts.
    const std::vector<std::string> copies = recorder.CallsNamed("CopySubresourceRegion");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].find(" " + resolve + " 0 (0 0 0 8 8 1)"), std::string::npos) << copies[0];

    RenderSurfaceHandle backBuffer = device->GetBackBufferColorSurface();
    device->SetRenderTargets(1, &backBuffer, device->GetBackBufferDepthSurface(), 0, 0);
    for (RenderSurfaceHandle* surface : {&source, &same, &small, &half, &multi})
        device->DestroyRenderSurface(*surface);
}
