/*
 * Checks what the device sends for shader constants, clears and presents. Values set in a constant
 * cache wait there until Upload, which sends changed registers in contiguous runs and remembers
 * what was sent; invalidation makes it forget, so the next equal value goes out again. Clear drops
 * the flags for parts that the bound depth surface lacks, and a present waits on a query issued by
 * the one before it.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/D3D9/D3D9ConstantCache.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"

namespace
{
struct D3D9State : D3D9DeviceFixture
{
    void SetUp() override { ASSERT_TRUE(Create()); }
};

const float kOne[4] = {1, 2, 3, 4};
const float kEight[8][4] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}};
} // namespace

TEST_F(D3D9State, ConstantsGoInContiguousRunsAndUnchangedValuesAreNotSentAgain)
{
    D3D9ConstantCache cache;
    // The two writes meet at register 4 and form one run of 8; register 10 lies apart and needs
    // its own call.
    cache.Set(0, kEight[0], 4);
    cache.Set(4, kEight[4], 4);
    cache.Set(10, kOne, 1);
    const std::size_t before = recorder.calls.size();
    cache.Upload(recorder.device, D3D9ConstantCache::kVertex);
    EXPECT_EQ(CallsFrom(before), (std::vector<std::string>{"SetVertexShaderConstantF 0 8 1,0,0,0 .. 8,0,0,0",
                                                           "SetVertexShaderConstantF 10 1 1,2,3,4 .. 1,2,3,4"}));

    // Held values: the same value is dropped, a changed one (even only in its sign) is sent.
    const float negativeZero[4] = {1, 2, 3, -0.0f};
    const float positiveZero[4] = {1, 2, 3, 0.0f};
    cache.Set(10, kOne, 1);
    cache.Set(20, positiveZero, 1);
    cache.Upload(recorder.device, D3D9ConstantCache::kPixel);
    cache.Set(20, positiveZero, 1);
    // 0.0f and -0.0f compare equal as floats, so telling them apart takes a comparison of bits.
    cache.Set(20, negativeZero, 1);
    const std::size_t second = recorder.calls.size();
    cache.Upload(recorder.device, D3D9ConstantCache::kPixel);
    EXPECT_EQ(CallsFrom(second), (std::vector<std::string>{"SetPixelShaderConstantF 20 1 1,2,3,-0 .. 1,2,3,-0"}));

    // After invalidation every register is unknown again.
    cache.Invalidate();
    cache.Set(10, kOne, 1);
    const std::size_t third = recorder.calls.size();
    cache.Upload(recorder.device, D3D9ConstantCache::kVertex);
    EXPECT_EQ(CallsFrom(third).size(), 1u);
}

TEST_F(D3D9State, ConstantWritesPastTheLastRegisterAreCut)
{
    D3D9ConstantCache cache;
    // Of registers 254 to 261 only 254 and 255 exist, so 2 of the 8 values are kept. Writes
    // starting at -1 or 256 are dropped whole.
    cache.Set(254, kEight[0], 8);
    cache.Set(-1, kOne, 1);
    cache.Set(256, kOne, 1);
    const std::size_t before = recorder.calls.size();
    cache.Upload(recorder.device, D3D9ConstantCache::kVertex);
    EXPECT_EQ(CallsFrom(before), (std::vector<std::string>{"SetVertexShaderConstantF 254 2 1,0,0,0 .. 2,0,0,0"}));
}

TEST_F(D3D9State, ClearDropsWhatTheBoundSurfacesCannotTake)
{
    struct Case
    {
        const char* name;
        bool depthBound;
        D3DFORMAT depthFormat;
        UInt32 flags;
        const char* expected;
    };
    // Flag 1 is colour, 2 is depth and 4 is stencil. D24X8 has no stencil, so 7 becomes 3; without
    // a depth surface just 1 is left.
    const Case cases[] = {
        {"depth with stencil", true, D3DFMT_D24S8, 7, "flags 0x7"},
        {"depth without stencil", true, D3DFMT_D24X8, 7, "flags 0x3"},
        {"no depth surface", false, D3DFMT_D24S8, 7, "flags 0x1"},
        {"depth only", true, D3DFMT_D16, 2, "flags 0x2"},
    };
    const float color[4] = {1.0f, 0.5f, 0.0f, 0.25f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetD3D9Context().depthBound = c.depthBound;
        GetD3D9Context().boundDepthFormat = c.depthFormat;
        device->Clear(c.flags, color, 1.0f, 3);
        // Alpha 0.25 becomes 0x40 and green 0.5 becomes 0x80, so the packed ARGB colour is
        // 0x40ff8000.
        EXPECT_EQ(Last("Clear"), std::string("Clear 0 ") + c.expected + " color 0x40ff8000 depth 1 stencil 3");
    }
}

TEST_F(D3D9State, PresentWaitsForTheFrameBeforeTheAllowedOne)
{
    recorder.hardware.queryPollsBeforeDone = 2;
    device->PresentFrame();
    EXPECT_TRUE(recorder.CallsNamed("GetData").empty());
    const RecordedD3DObject* first = recorder.ObjectsOfKind("Query").back();
    device->PresentFrame();
    const std::string name = "GetData #" + std::to_string(first->id) + " 0 1";
    // Two polls answer not ready and the third is done, so the same query is asked three times and
    // then released.
    EXPECT_EQ(recorder.CallsNamed("GetData"), (std::vector<std::string>{name, name, name}));
    EXPECT_EQ(first->references, 0);

    // A lost device drops its pending query with the other default-pool objects.
    device->ResetDynamicResources();
    EXPECT_EQ(recorder.ObjectsOfKind("Query").back()->references, 0);
}

TEST_F(D3D9State, InvalidatingTheStateForgetsTheConstantsTheDeviceHolds)
{
    D3D9ConstantCache* constants = GetD3D9PixelConstantCache();
    ASSERT_NE(constants, nullptr);
    constants->Set(4, kOne, 1);
    constants->Upload(recorder.device, D3D9ConstantCache::kPixel);
    // Without this call the equal write that follows would be dropped as already held.
    device->InvalidateState();
    constants->Set(4, kOne, 1);
    const std::size_t before = recorder.calls.size();
    constants->Upload(recorder.device, D3D9ConstantCache::kPixel);
    EXPECT_EQ(CallsFrom(before), (std::vector<std::string>{"SetPixelShaderConstantF 4 1 1,2,3,4 .. 1,2,3,4"}));
}
