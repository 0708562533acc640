/*
 * Tests what devices share whatever the back end: id counters, built-in values, default bodies,
 * the buffer list, plugin events and frame statistics, along with channel bindings and the
 * operation list. Most tests call a RecordingGfxDevice and then examine its state or the calls it
 * recorded, each with ordinal, name, arguments and thread. Log listeners, the size limit, the
 * current device and plugin callbacks are process-wide, so a test that changes one puts it back
 * before it ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

namespace
{
// Points at a vector local to the running test and is null otherwise. It must be reset before that
// vector goes out of scope.
std::vector<std::string>* gLogged = nullptr;

// Listeners are plain functions without state, so the text goes out through gLogged. Messages
// longer than 1023 characters are cut to fit the buffer.
bool CollectLog(LogSeverity, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    if (gLogged != nullptr)
        gLogged->push_back(text);
    return true;
}

TEST(GfxDeviceIds, FirstTextureIdIs11AndFirstComputeBufferIdIs1)
{
    // The counters outlive a device, so without the reset the first ids would depend on which
    // tests ran before. Textures and compute buffers count separately.
    ResetGfxIdCountersForTests();
    RecordingGfxDevice device;
    EXPECT_EQ(11u, device.CreateTextureID());
    EXPECT_EQ(12u, device.CreateTextureID());
    EXPECT_EQ(1u, device.CreateComputeBufferID());
    EXPECT_EQ(2u, device.CreateComputeBufferID());
}

TEST(GfxDeviceBase, InvertingProjectionTwiceIsBitExact)
{
    RecordingGfxDevice device;
    // A reference into the device, so it follows each change, while the copy taken below keeps the
    // starting values.
    Matrix4x4f& projection = device.GetBuiltinValues().matrices[kBuiltinMatrixProjection];
    // Fills the matrix with values from about -0.7 to 0.8. Most have no exact binary form, so
    // undoing the inversion by anything that rounds would show.
    for (int i = 0; i < 16; ++i)
        projection[i] = 0.1f * static_cast<float>(i) - 0.7f;
    const Matrix4x4f before = projection;

    device.SetInvertProjectionMatrix(false); // already false: nothing changes
    EXPECT_EQ(0, std::memcmp(&before, &projection, sizeof(before)));

    device.SetInvertProjectionMatrix(true);
    EXPECT_TRUE(device.GetInvertProjectionMatrix());
    EXPECT_EQ(-1.0f, device.GetBuiltinValues().vectors[kBuiltinVectorProjectionParams][0]);
    // Elements (1,1) and (1,3) change sign but (1,0) does not, so the inversion does not negate
    // the whole row.
    EXPECT_EQ(-before.Get(1, 1), projection.Get(1, 1));
    EXPECT_EQ(-before.Get(1, 3), projection.Get(1, 3));
    EXPECT_EQ(before.Get(1, 0), projection.Get(1, 0));

    device.SetInvertProjectionMatrix(false);
    EXPECT_EQ(1.0f, device.GetBuiltinValues().vectors[kBuiltinVectorProjectionParams][0]);
    // Compares bytes, because a float comparison would accept -0 in place of 0.
    EXPECT_EQ(0, std::memcmp(&before, &projection, sizeof(before)));
}

TEST(GfxDeviceBase, ConstructionState)
{
    RecordingGfxDevice device;
    const BuiltinShaderValues& values = device.GetBuiltinValues();
    // The first component starts at 1 for vectors 8 to 15 and at 0 for the others.
    for (int v = 0; v < kBuiltinVectorCount; ++v)
        EXPECT_EQ((v >= 8 && v < 16) ? 1.0f : 0.0f, values.vectors[v][0]) << v;
    // Each shader type starts with a pointer to the same record, in which -1 marks a parameter
    // without an index or constant buffer.
    for (int t = 0; t < kShaderTypeCount; ++t)
    {
        const BuiltinShaderParamIndices* indices = device.GetProgramParamIndices(static_cast<ShaderType>(t));
        EXPECT_EQ(indices, device.GetProgramParamIndices(kShaderVertex)); // all at the default record
        for (const BuiltinShaderParamIndices::Entry& entry : indices->entries)
        {
            EXPECT_EQ(-1, entry.index);
            EXPECT_EQ(-1, entry.constantBuffer);
        }
    }
    EXPECT_EQ(16u, std::size(device.GetProgramParamIndices(kShaderNone)->entries));
    EXPECT_FALSE(device.IsFrameOpen());
    EXPECT_EQ(nullptr, device.GetBackBufferColorSurface());
    EXPECT_EQ(2, device.GetDefaultHDRRenderTextureFormat());
    device.SetInverseScale(2.5f);
    // The scale goes into the fourth component and leaves the first at 0.
    EXPECT_EQ(0.0f, device.GetInverseScale()[0]);
    EXPECT_EQ(2.5f, device.GetInverseScale()[3]);
}

TEST(GfxDeviceBase, RecordingOperationsReportOnOtherDevices)
{
    std::vector<std::string> logged;
    gLogged = &logged;
    AddLogListener(&CollectLog);
    RecordingGfxDevice device;
    device.RecordSetBlendState(nullptr, nullptr, nullptr);
    device.RecordSetColor(nullptr, nullptr);
    // The listener goes first and the pointer after it, both while the vector still exists.
    RemoveLogListener(&CollectLog);
    gLogged = nullptr;
    // Each call reports once. The assertion also guards the index on the next line.
    ASSERT_EQ(2u, logged.size());
    EXPECT_NE(std::string::npos, logged[0].find("GfxDevice does not support recording"));
}

// A DynamicVBO reference cannot be made from a zero value, so the device's own object is returned.
// The choice is made at compile time, so GfxZeroAnswer is not instantiated for the reference type.
template <typename Result>
Result MinimalAnswer(RecordingDynamicVBO& dynamicVBO)
{
    if constexpr (std::is_same_v<Result, DynamicVBO&>)
        return dynamicVBO;
    else
        return GfxZeroAnswer<Result>();
}

// A threadable device that answers every operation of its own with zero values.
class MinimalThreadableDevice : public GfxThreadableDevice
{
public:
// Expands to nothing, so the device inherits the base class's body for these operations.
#define MINIMAL_OP_BASE(Result, Name, Params)
// Overrides an operation the base leaves pure. Params carries its own parentheses, and so the name
// can stand directly before it.
#define MINIMAL_OP_PURE(Result, Name, Params) \
    Result Name Params override               \
    {                                         \
        return MinimalAnswer<Result>(m_Dynamic); \
    }
// The Base column of the list is pasted onto the macro name and so picks one of the two forms
// above.
#define MINIMAL_OP(ordinal, Name, Result, Params, Args, Base, Null) MINIMAL_OP_##Base(Result, Name, Params)
    // The overrides come from the operation lists, so a pure operation added there gets its body
    // here without further work.
    GFX_DEVICE_OPERATIONS(MINIMAL_OP)
    GFX_THREADABLE_DEVICE_OPERATIONS(MINIMAL_OP)
#undef MINIMAL_OP
#undef MINIMAL_OP_PURE
#undef MINIMAL_OP_BASE

private:
    // Has to live as long as the device, because operations hand out references to it.
    RecordingDynamicVBO m_Dynamic;
};

TEST(GfxDeviceBase, ThreadableDevicesRefuseMainThreadShaders)
{
    std::vector<std::string> logged;
    gLogged = &logged;
    AddLogListener(&CollectLog);
    MinimalThreadableDevice device;
    EXPECT_TRUE(device.IsThreadable());
    // The generated test device answers every operation itself; call the base's refusal.
    device.GfxThreadableDevice::SetShadersMainThread(nullptr, nullptr);
    RemoveLogListener(&CollectLog);
    gLogged = nullptr;
    ASSERT_EQ(1u, logged.size());
    EXPECT_NE(std::string::npos,
              logged[0].find("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead"));
}

TEST(GfxDeviceBase, RenderSizeLimitIsInclusiveAndIgnoresFormats)
{
    RecordingGfxDevice device;
    // The limit is global and restored at the end. The checks are expectations and not assertions,
    // so a failure still reaches the line that restores it.
    const int saved = gGraphicsCaps.maxRenderTextureSize;
    gGraphicsCaps.maxRenderTextureSize = 2048;
    // Exactly 2048 is accepted and 2049 is refused in either dimension. The two 99s stand for
    // formats that must not matter.
    EXPECT_TRUE(device.IsRenderSizeSupported(2048, 2048, 99, 99));
    EXPECT_FALSE(device.IsRenderSizeSupported(2049, 16, 0, 0));
    EXPECT_FALSE(device.IsRenderSizeSupported(16, 2049, 0, 0));
    gGraphicsCaps.maxRenderTextureSize = saved;
}

// A default body is recorded under its own name first, then the operation it calls, so the list
// alternates between the two. The world matrix call leads to two operations.
TEST(GfxDeviceBase, DefaultBodiesCallTheOperationsTheyStandFor)
{
    RecordingGfxDevice device;
    device.PresentFrameFromTexture(nullptr);
    float m[16] = {};
    device.SetWorldMatrixAndType(m, kNonUniformScaleTransform | kOddNegativeScaleTransform);
    RenderSurfaceHandle colors[1] = {nullptr};
    device.SetRenderTarget(1, colors, nullptr, 0, 0, 7);
    device.BeforePluginEvent();
    std::vector<RecordedGfxCall> calls = device.TakeCalls();
    std::vector<std::string> names;
    for (const RecordedGfxCall& call : calls)
        names.push_back(call.name);
    EXPECT_EQ((std::vector<std::string>{"PresentFrameFromTexture", "PresentFrame", "SetWorldMatrixAndType",
                                        "SetWorldMatrix", "SetNormalizationBackface", "SetRenderTarget",
                                        "SetRenderTargets", "BeforePluginEvent", "InvalidateState"}),
              names);
    // Index 4 is SetNormalizationBackface, whose arguments were worked out from the two transform
    // flags passed above.
    EXPECT_EQ("2, true", calls[4].arguments);
    EXPECT_EQ(115, calls[1].ordinal);
}

TEST(GfxDeviceBase, RegisterVBOMovesBuffersToTheFront)
{
    RecordingGfxDevice first;
    RecordingGfxDevice second;
    // Declared after the devices, so the buffers are destroyed first, while the lists that link
    // them still exist.
    VBO a, b;
    first.RegisterVBO(&a);
    first.RegisterVBO(&b);
    first.RegisterVBO(&b); // already first: unchanged
    EXPECT_EQ(&b, first.GetFirstVBO());
    EXPECT_EQ(&a, first.GetNextVBO(&b));
    // Registering with another device unlinks the buffer from its old list: the second list now
    // starts with a, and b has nothing after it in the first.
    second.RegisterVBO(&a); // from another list
    EXPECT_EQ(&a, second.GetFirstVBO());
    EXPECT_EQ(nullptr, first.GetNextVBO(&b));
}

TEST(GfxDeviceBase, TextureIdMapBehindNativeIds)
{
    RecordingGfxDevice device;
    // An id that was never mapped gives 0.
    EXPECT_EQ(0, device.GetNativeTextureID(4242));
    device.UpdateExternalTexture(4242, device.WrapExternalTexture(77));
    EXPECT_EQ(77, device.GetNativeTextureID(4242));
    // The map is not part of the device, so the entry would stay behind for later tests.
    TextureIdMapRemove(4242);
}

// The callbacks are plain function pointers, so they record their order in a global.
std::string gPluginOrder;
void PluginA(int eventId)
{
    gPluginOrder += "A" + std::to_string(eventId);
}
void PluginB(int eventId)
{
    gPluginOrder += "B" + std::to_string(eventId);
}

TEST(GfxDeviceBase, PluginEventsRunBetweenInvalidations)
{
    RecordingGfxDevice device;
    // The device is a local, so the global pointer to it is cleared again at the end of the test.
    SetGfxDevice(&device);
    RegisterGfxPluginRenderEvent(&PluginA);
    RegisterGfxPluginRenderEvent(&PluginB);
    gPluginOrder.clear();
    device.IssuePluginEvent(5);
    // Callbacks run in the order they were registered, each with the event id.
    EXPECT_EQ("A5B5", gPluginOrder);
    // The count is two for one event because the invalidation surrounds each callback and not the
    // event as a whole.
    EXPECT_EQ(2, device.CountCalls("BeforePluginEvent"));
    EXPECT_EQ(2, device.CountCalls("AfterPluginEvent"));
    ClearGfxPluginRenderEvents();
    SetGfxDevice(nullptr);
}

TEST(GfxDeviceRecording, AnswersThreadsAndArguments)
{
    RecordingGfxDevice device;
    EXPECT_FALSE(device.IsValidState());
    // Answers are set by the operation's ordinal and must be given its result type. Until then the
    // operation returned false.
    device.SetAnswer<bool>(116, true);
    EXPECT_TRUE(device.IsValidState());
    device.SetAnswer<UInt32>(120, 9u);
    EXPECT_EQ(9u, device.InsertCPUFence());
    Matrix4x4f m;
    m[0] = 1.5f;
    device.SetProjectionMatrix(m);
    GfxFogParams fog = {1, {0.5f, 0, 0, 1}, 2, 3, 0.25f};
    device.EnableFog(fog);
    std::vector<RecordedGfxCall> calls = device.Calls();
    // Two IsValidState calls, the fence, the projection matrix and the fog, which puts the matrix
    // at index 3 and the fog at 4.
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ(CurrentThreadId(), calls[0].thread);
    EXPECT_EQ("[1.5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0]", calls[3].arguments);
    EXPECT_EQ("fog 1 [0.5 0 0 1][2 3 0.25]", calls[4].arguments);
    const float color[4] = {1, 0.5f, 0, 1};
    device.SetColor(color);
    device.SetColor(nullptr);
    // The vector is a copy, so it has to be fetched again to show the two colour calls.
    calls = device.Calls();
    EXPECT_EQ("[1 0.5 0 1]", calls[5].arguments);
    EXPECT_EQ("null", calls[6].arguments);
    ThreadId other = 0;
    // The join completes both the call and the write to other before they are compared, and shows
    // that the recorded thread is the caller's.
    std::thread([&] { device.InvalidateState(); other = CurrentThreadId(); }).join();
    EXPECT_EQ(other, device.Calls().back().thread);
}

TEST(FrameStats, ScreenParamsAndReset)
{
    GfxDeviceStats stats;
    EXPECT_EQ(49152, stats.screenBytes);
    stats.SetScreenParams(800, 600, -1, -1, -1, 0);
    EXPECT_EQ(4, stats.backBufferBytesPerPixel);
    EXPECT_EQ(4, stats.depthBytesPerPixel);
    // The -1 values fall back to 4 bytes, and a last argument of 0 counts like 1: 480000 pixels at
    // 4 + 1 * 8 bytes.
    EXPECT_EQ(5760000, stats.screenBytes);
    stats.SetScreenParams(100, 100, 4, 4, 4, 4);
    // Four bytes are counted once and eight are multiplied by the last argument, giving 36 bytes
    // for each of 10000 pixels, or 360000.
    EXPECT_EQ(100 * 100 * (4 + 8 * 4), stats.screenBytes);
}

TEST(FrameStats, CountersOnlyWhileCollectingAndResetKeepsMemoryAndTimes)
{
    RecordingGfxDevice device;
    // Dropped, because collecting has not begun; the same call below is the one that counts.
    device.AddBatchingStats(10, 20, 3);
    EXPECT_EQ(0, device.GetFrameStats().batches);
    device.BeginFrameStats();
    device.AddBatchingStats(10, 20, 3);
    device.EndFrameStats();
    // A reference to the live statistics, so the reset and the restore further down show through
    // it.
    GfxDeviceStats& stats = device.GetFrameStats();
    EXPECT_EQ(1, stats.batches);
    EXPECT_EQ(3, stats.batchedObjects);
    EXPECT_EQ(10, stats.batchedPrimitives);
    EXPECT_EQ(20, stats.batchedVertices);
    stats.renderTextureBytes = 1000;
    stats.textureBytes = 5000000000; // past 32 bits
    stats.clientFrameTime = 0.5f;
    // Saved before the reset, so that the restore at the end can bring the single batch back.
    device.SaveFrameStats();
    device.ResetFrameStats();
    // The batch count returns to zero, but the memory totals and the client time survive.
    EXPECT_EQ(0, stats.batches);
    EXPECT_EQ(1000, stats.renderTextureBytes);
    EXPECT_EQ(5000000000, stats.textureBytes);
    EXPECT_EQ(0.5f, stats.clientFrameTime);
    EXPECT_EQ(49152, stats.screenBytes);
    device.RestoreFrameStats();
    EXPECT_EQ(1, stats.batches);
}

TEST(FrameStats, PrimitivesPerTopology)
{
    struct Case
    {
        MeshTopology topology;
        int indices;
        int primitives;
    };
    // Ten indices make 10 / 3 = 3 triangles and 10 - 2 = 8 in a strip. The two whole quads count
    // as two triangles each, so 4. An unknown topology gives 0.
    const Case cases[] = {{kPrimitiveTriangles, 10, 3},  {kPrimitiveTriangleStripDeprecated, 10, 8},
                          {kPrimitiveQuads, 10, 4},      {kPrimitiveLines, 10, 5},
                          {kPrimitiveLineStrip, 10, 9},  {kPrimitivePoints, 10, 10},
                          {static_cast<MeshTopology>(9), 10, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.primitives, PrimitiveCountForIndices(c.indices, c.topology)) << c.topology;
}

TEST(ChannelBindings, DirectWiringFollowsDefaultTargets)
{
    ChannelBinding binding;
    // Target 5 is the default for this channel, so the wiring counts as direct until the same
    // channel is also bound to target 4.
    binding.Bind(kShaderChannelTexCoord0, 5);
    EXPECT_TRUE(binding.directWiring);
    binding.Bind(kShaderChannelTexCoord0, 4);
    EXPECT_FALSE(binding.directWiring);
    // Removing the odd target makes the wiring direct again, so the flag is worked out anew and
    // not just cleared once.
    binding.Unbind(4);
    EXPECT_TRUE(binding.directWiring);
    ChannelBinding sourceOnly;
    sourceOnly.Bind(kShaderChannelNormal, 0);
    // Binding to target 0 marks the channel as a source but sets no bit in the target mask.
    EXPECT_EQ(1u << kShaderChannelNormal, sourceOnly.sourceMask);
    EXPECT_EQ(0u, sourceOnly.targetMask);
    EXPECT_EQ(kShaderChannelTexCoord1, ShaderChannelFromName("TexCoord1"));
    // The name in capitals is not found and gives -1.
    EXPECT_EQ(-1, ShaderChannelFromName("TEXCOORD2"));
}

TEST(ChannelBindings, QuadsToTrianglesStopsAtRoom)
{
    const UInt16 quads[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    UInt16 out[12] = {};
    // The room is given in bytes: 20 here. The first quad takes six 16-bit indices, or 12 bytes,
    // and the remaining 8 cannot hold another six, so the second quad is left out whole and the
    // end is out + 6.
    UInt16* end = QuadsToTriangleIndices(out, 10 * 2, quads, 2);
    EXPECT_EQ(out + 6, end);
    const UInt16 expected[6] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(0, std::memcmp(expected, out, sizeof(expected)));
}
} // namespace

namespace
{
struct OperationRow
{
    int ordinal;
    const char* name;
};
// Keeps the ordinal and the name as text; the trailing comma lets the two lists follow each other
// in one initialiser.
#define GFX_TEST_ROW(ordinal, Name, Result, Params, Args, Base, Null) {ordinal, #Name},
const OperationRow kOperationRows[] = {GFX_DEVICE_OPERATIONS(GFX_TEST_ROW) GFX_THREADABLE_DEVICE_OPERATIONS(GFX_TEST_ROW)};
#undef GFX_TEST_ROW

TEST(GfxDeviceOperationList, OrdinalsRiseAndOnlyTheDestructorAnd139AreMissing)
{
    int expected = 1;
    for (const OperationRow& row : kOperationRows)
    {
        // Steps over the gap before the comparison, so the row after 138 is expected to be 140.
        if (expected == 139)
            expected++;
        EXPECT_EQ(expected, row.ordinal) << row.name;
        // Continues from the row's own ordinal, so one wrong number does not make all the rows
        // after it fail.
        expected = row.ordinal + 1;
    }
    // The last ordinal is 186. Counting from 1 and leaving out 139 gives the 185 rows checked
    // below.
    EXPECT_EQ(187, expected);
    EXPECT_EQ(185u, sizeof(kOperationRows) / sizeof(kOperationRows[0]));
}

// Writes a letter for the call and the buffer's tag into a log shared by several buffers, so the
// order across them can be read. The log is borrowed and must outlive the buffer.
class CountingVBO : public VBO
{
public:
    explicit CountingVBO(std::string* log, char tag) : m_Log(log), m_Tag(tag) {}
    void Recreate() override { *m_Log += std::string("R") + m_Tag; }
    void FlagDynamicBuffersLost() override { *m_Log += std::string("D") + m_Tag; }
    void FlagAllBuffersLost() override { *m_Log += std::string("A") + m_Tag; }

private:
    std::string* m_Log;
    char m_Tag;
};

TEST(GfxDeviceBase, BufferListWalksFromFirstToLast)
{
    std::string log;
    RecordingGfxDevice device;
    CountingVBO a(&log, 'a'), b(&log, 'b');
    device.RegisterVBO(&a);
    device.RegisterVBO(&b);
    device.RecreateVBOs();
    device.FlagDynamicVBOsLost();
    device.FlagAllVBOsLost();
    // Each registration puts a buffer at the front, so b comes before a in all three walks.
    EXPECT_EQ("RbRaDbDaAbAa", log);
    // One GetDynamicVBO call is recorded for the three walks together, not one for each.
    EXPECT_EQ(1, device.CountCalls("GetDynamicVBO"));
}
} // namespace
