/*
 * Checks that draws added to a DrawBatcher either reach their renderer family's batched callback
 * as one run or go to the device singly under their own matrix. The fixture installs a recording
 * device, and the tests register callbacks for one renderer type through SetBatchedDraw. Two
 * globals link callbacks and tests: g_Batchable is the answer given to the batcher, and g_Batches
 * keeps what was handed over. Draws that took the single path show up as SetWorldMatrixAndType
 * calls in the device's record.
 */
#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using Morvo::GameObject;

namespace
{
// What the batched draw of the test renderers' family was handed.
std::vector<std::vector<DrawBatchEntry>> g_Batches;
bool g_Batchable = true;

bool TestBatchable(const Renderer&)
{
    return g_Batchable;
}
void TestBatchedDraw(const DrawBatchEntry* entries, int count, const ChannelBinding&)
{
    // Copies the run, because the tests read the entries after the flush has emptied the batcher.
    g_Batches.emplace_back(entries, entries + count);
}

class DrawBatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyTestRenderer);
        SetGfxDevice(&device);
        g_Batches.clear();
        g_Batchable = true;
        // The two bindings differ only in the normal channel, which is what the "binding without
        // target 1" case relies on.
        batched.Bind(kShaderChannelVertex, kShaderChannelVertex);
        batched.Bind(kShaderChannelNormal, kShaderChannelNormal);
        positionsOnly.Bind(kShaderChannelVertex, kShaderChannelVertex);
    }
    void TearDown() override
    {
        SetBatchedDraw(kTestType, nullptr, nullptr);
        // The device is a fixture member, so the global pointer must be dropped before the fixture
        // is destroyed.
        SetGfxDevice(nullptr);
        StopSceneRuntime();
    }
    Renderer* MakeRenderer()
    {
        GameObject* gameObject = MakeGameObject("renderer", {ClassID::Transform, ClassID::MeshRenderer});
        return gameObject->QueryComponent<Renderer>();
    }
    static Matrix4x4f At(float x)
    {
        Matrix4x4f m;
        m.SetTranslate(Vector3f(x, 0.0f, 0.0f));
        return m;
    }

    // Must equal the type a MeshRenderer reports, or the callbacks would be registered for another
    // family; the first test asserts this.
    static constexpr std::uint8_t kTestType = 7;
    RecordingGfxDevice device;
    ChannelBinding batched;
    ChannelBinding positionsOnly;
};
} // namespace

TEST_F(DrawBatcherTest, RunsGoToTheirFamilysBatchedDrawPastTheReservedRoom)
{
    SetBatchedDraw(kTestType, &TestBatchable, &TestBatchedDraw);
    Renderer* renderer = MakeRenderer();
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(renderer->GetRendererType(), kTestType);
    DrawBatcher batcher;
    for (int i = 0; i < 200; ++i)
        batcher.Add(*renderer, i % 3, batched, At(static_cast<float>(i)), 4);
    EXPECT_EQ(batcher.GetEntryCount(), 200);
    batcher.Flush();
    // Changing subsets do not split a run: indices cycle through 0, 1, 2 (entry 5 gets 5 % 3 = 2),
    // yet one batch arrives.
    ASSERT_EQ(g_Batches.size(), 1u);
    ASSERT_EQ(g_Batches[0].size(), 200u);
    EXPECT_EQ(g_Batches[0][199].worldMatrix.GetPtr()[12], 199.0f) << "entries keep their own matrix";
    EXPECT_EQ(g_Batches[0][5].subsetIndex, 2);
    EXPECT_EQ(g_Batches[0][5].transformType, 4u);
    EXPECT_EQ(device.CountCalls("SetWorldMatrixAndType"), 0);
    batcher.Flush();
    EXPECT_EQ(g_Batches.size(), 1u) << "a flush empties the batcher";
}

TEST_F(DrawBatcherTest, WhatCannotBatchIsDrawnAtOnceUnderItsOwnMatrix)
{
    Renderer* renderer = MakeRenderer();
    DrawBatcher batcher;
    // Each row breaks exactly one of the three conditions for batching, so each condition is shown
    // to matter by itself.
    struct Case
    {
        const char* name;
        bool installed;
        bool batchable;
        bool bindingFeedsTarget1;
    } cases[] = {{"family without a batched draw", false, true, true},
                 {"renderer its family keeps out", true, false, true},
                 {"binding without target 1", true, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetBatchedDraw(kTestType, c.installed ? &TestBatchable : nullptr, c.installed ? &TestBatchedDraw : nullptr);
        g_Batchable = c.batchable;
        device.ClearCalls();
        batcher.Add(*renderer, 0, c.bindingFeedsTarget1 ? batched : positionsOnly, At(3.0f), 0);
        // A second identical draw is needed: a lone collected draw is also drawn singly, so one
        // Add could not tell the two paths apart.
        batcher.Add(*renderer, 0, c.bindingFeedsTarget1 ? batched : positionsOnly, At(3.0f), 0);
        EXPECT_EQ(batcher.GetEntryCount(), 0);
        EXPECT_EQ(device.CountCalls("SetWorldMatrixAndType"), 2);
        batcher.Flush();
        EXPECT_TRUE(g_Batches.empty());
    }

    // One collected draw is drawn alone, under its world matrix; a new binding flushes first.
    SetBatchedDraw(kTestType, &TestBatchable, &TestBatchedDraw);
    g_Batchable = true;
    device.ClearCalls();
    batcher.Add(*renderer, 0, batched, At(3.0f), 0);
    ChannelBinding other = batched;
    other.Bind(kShaderChannelColor, kShaderChannelColor);
    // The changed binding pushes out the draw at x = 3, while the one at x = 4 stays collected
    // until the Flush below.
    batcher.Add(*renderer, 0, other, At(4.0f), 0);
    EXPECT_EQ(batcher.GetEntryCount(), 1);
    const std::vector<RecordedGfxCall> calls = device.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_STREQ(calls[0].name, "SetWorldMatrixAndType");
    // The matrix is listed column by column, so the translation x = 3 is element 12; the trailing
    // 0 is the transform type.
    EXPECT_EQ(calls[0].arguments, "[1 0 0 0 0 1 0 0 0 0 1 0 3 0 0 1], 0");
    EXPECT_EQ(device.CountCalls("SetWorldMatrixAndType"), 1);
    batcher.Flush();
    EXPECT_TRUE(g_Batches.empty());
    EXPECT_EQ(device.CountCalls("SetWorldMatrixAndType"), 2);
}
