/*
 * Tests how the client device handles resources: vertex buffers, dynamic chunks, skinning records,
 * compute handles, texture combiners and shader programs. Apart from the invalid-device test,
 * which creates its client through registered creators, the tests build a ClientFixture, drive its
 * client and then read the calls that its recording device logged. What the client answers itself
 * is checked at once, while what the device received is checked after Sync or through Lines,
 * because in threaded mode a worker runs the commands later. SetAnswer has to come before the call
 * that needs the answer, and the objects handed to it have to live until the worker is done with
 * them.
 */
#include "Runtime/GfxDevice/Tests/GfxClientTestSupport.h"

#include <cstring>
#include <atomic>
#include <future>
#include <thread>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceClientResources.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
// Goes from the client's buffer to the one the back end made for it. Both casts are unchecked, so
// the argument must come from a client over a recording device, and the caller synchronises first
// so that the worker has finished with the buffer.
RecordingVBO& RealBufferOf(VBO* vbo)
{
    return *static_cast<RecordingVBO*>(static_cast<ThreadedVBO*>(vbo)->GetRealVBO());
}
} // namespace

TEST(GfxDeviceClientResources, VertexBuffersKeepSizesAndLostFlagsAndStreamTheirCopyAtUnmap)
{
    // The same calls run in both modes. Checks that hold only with a worker are guarded by the
    // flag further down.
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        ClientFixture fixture(threaded);
        GfxDeviceClient& c = *fixture.client;
        // Without this answer the recording device gives zero, which reads as an invalid device.
        fixture.device->SetAnswer<bool>(kRecordingIsValidStateOrdinal, true);
        VBO* vbo = c.CreateVBO();
        vbo->SetVertexStreamMode(0, 1);
        // The mark is taken after the first mode change, so only the repeated mode and the
        // unchanged index setting are measured against it.
        const std::uint32_t before = fixture.WritePosition();
        vbo->SetVertexStreamMode(0, 1);
        vbo->SetIndicesDynamic(false);
        EXPECT_EQ(fixture.WritePosition(), before) << "unchanged settings send nothing";

        // Four vertices of 12 bytes each, numbered 0 to 47 so that they differ from the bytes
        // written through the mapping later.
        std::vector<UInt8> vertices(48);
        for (std::size_t i = 0; i < vertices.size(); ++i)
            vertices[i] = UInt8(i);
        vbo->UpdateVertexData(PositionStreamOf(vertices, 4));
        const UInt16 indices[3] = {0, 1, 2};
        vbo->UpdateIndexData(IndexBufferData{indices, 3, 1});
        if (threaded)
        {
            // 4 vertices of 12 bytes make 48, and 3 indices of 2 bytes make the other 6.
            EXPECT_EQ(vbo->GetBufferMemorySize(), 48 + 6);
        }

        // While commands are written the buffer maps its own copy; the bytes go at unmap.
        ASSERT_TRUE(c.BeginRecording());
        VertexStreamData mapped = {};
        ASSERT_TRUE(vbo->MapVertexStream(mapped, 0));
        EXPECT_EQ(mapped.stride, 12u);
        EXPECT_EQ(mapped.vertexCount, 4u);
        EXPECT_TRUE(vbo->IsVertexStreamMapped(0));
        // The whole stream is overwritten with a value that the first upload does not contain (its
        // bytes end at 47). Finding it in the real buffer proves that the bytes came from the
        // unmap.
        std::memset(mapped.buffer, 0xA5, 48);
        vbo->UnmapVertexStream(0);
        EXPECT_FALSE(vbo->IsVertexStreamMapped(0));
        GfxDisplayList* list = nullptr;
        // Ending the recording also runs the list once, so a Sync is enough for the unmapped bytes
        // to reach the real buffer without a separate call of the list.
        ASSERT_TRUE(c.EndRecording(&list));
        fixture.Sync();
        const RecordingVBO& real = RealBufferOf(vbo);
        ASSERT_NE(real.GetCopy(), nullptr);
        EXPECT_EQ(std::vector<UInt8>(real.GetCopy(), real.GetCopy() + 48), std::vector<UInt8>(48, 0xA5));
        list->Release();

        // Only dynamic streams are lost with the dynamic buffers; new data finds them again.
        c.FlagDynamicVBOsLost();
        // The stream is still in mode 1 here, so losing the dynamic buffers leaves it alone. Mode
        // 2, set next, is the dynamic one.
        EXPECT_FALSE(vbo->IsVertexBufferLost());
        vbo->SetVertexStreamMode(0, 2);
        c.FlagDynamicVBOsLost();
        c.FlagAllVBOsLost();
        if (threaded)
        {
            EXPECT_TRUE(vbo->IsVertexBufferLost());
            EXPECT_TRUE(vbo->IsIndexBufferLost());
            // The two flags are cleared separately: new vertex data clears the vertex flag and
            // leaves the index flag set.
            vbo->UpdateVertexData(PositionStreamOf(vertices, 4));
            EXPECT_FALSE(vbo->IsVertexBufferLost());
            EXPECT_TRUE(vbo->IsIndexBufferLost());
        }
        c.DeleteVBO(vbo);
        const std::vector<std::string> lines = fixture.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "DeleteVBO(ptr)"), 1);
    }
}

TEST(GfxDeviceClientResources, AnEmptyChunkSendsNothingAndItsDrawDrawsNothing)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    DynamicVBO& chunk = c.GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    // The counts are capacities, room for 4 vertices and 6 indices. What is really used is told to
    // ReleaseChunk.
    ASSERT_TRUE(chunk.GetChunk(1u, 4, 6, kDrawIndexedTriangles, &vertices, &indices));
    // Taken after GetChunk, so the comparison covers the release and the draw alone.
    const std::uint32_t before = fixture.WritePosition();
    // No vertices but 6 indices: a zero in one count is enough to make the chunk empty.
    chunk.ReleaseChunk(0, 6);
    ChannelBinding channels;
    chunk.DrawChunk(channels);
    EXPECT_EQ(fixture.WritePosition(), before);

    ASSERT_TRUE(chunk.GetChunk(1u, 4, 6, kDrawIndexedTriangles, &vertices, &indices));
    ASSERT_NE(indices, nullptr);
    std::memset(vertices, 7, 3 * 12);
    const UInt16 triangle[3] = {0, 1, 2};
    std::memcpy(indices, triangle, sizeof(triangle));
    // Fewer than reserved, 3 of 4 vertices and 3 of 6 indices. Only the used part may arrive,
    // which is why 3 * 12 = 36 bytes are expected below.
    chunk.ReleaseChunk(3, 3);
    chunk.DrawChunk(channels);
    fixture.Sync();
    RecordingDynamicVBO& real = fixture.device->GetRecordingDynamicVBO();
    // One draw in total, so the draw of the empty chunk never reached the back end.
    EXPECT_EQ(real.drawCount, 1);
    EXPECT_EQ(real.lastVertices, std::vector<UInt8>(36, 7));
    EXPECT_EQ(real.lastIndices, (std::vector<UInt16>{0, 1, 2}));
}

TEST(GfxDeviceClientResources, SkinSourceDataIsHandedOverBeforeTheCallReturns)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    Watchdog watchdog(kWatchdogSeconds, "skin source data");
    // This local is declared after the fixture and therefore dies before it. The delete and the
    // call of Lines at the end make the worker finish with the record while it still exists.
    GPUSkinningInfo real;
    fixture.device->SetAnswer<GPUSkinningInfo*>(kRecordingCreateGPUSkinningInfoOrdinal, &real);
    GPUSkinningInfo* info = c.CreateGPUSkinningInfo();
    ASSERT_NE(info, nullptr);
    // The caller gets the client's own object, not the back end's record, so setting a value on it
    // cannot touch what the worker reads.
    ASSERT_NE(info, &real);
    // Settings reach the back end's record with the next operation that uses them; the
    // destination stays the client's.
    info->SetVertexCount(12);
    EXPECT_EQ(info->GetVertexCount(), 12);
    VBO* destination = c.CreateVBO();
    info->SetDestVBO(destination);
    EXPECT_EQ(info->GetDestVBO(), destination);
    EXPECT_EQ(real.GetDestVBO(), nullptr);

    std::vector<UInt8> vertices(64, 3);
    ASSERT_TRUE(c.BeginRecording());
    // A recording is open, yet the data is not stored in the list: the checks that follow run
    // before EndRecording and already find the call on the device.
    c.UpdateSkinSourceData(info, vertices.data(), nullptr, true);
    // No synchronisation: the call itself waited for the worker.
    EXPECT_EQ(fixture.device->CountCalls("UpdateSkinSourceData"), 1);
    EXPECT_GE(c.GetWorker()->GetPassedCPUFence(), 1u);
    // The vertex count set earlier travelled with this operation, as the first one that uses the
    // record.
    EXPECT_EQ(real.GetVertexCount(), 12);
    GfxDisplayList* list = nullptr;
    EXPECT_TRUE(c.EndRecording(&list));
    list->Release();
    c.SkinOnGPU(info, true);
    fixture.Sync();
    // The skin command carries the back end's buffer, not the client's wrapper that GetDestVBO
    // returns to the caller.
    EXPECT_EQ(real.GetDestVBO(), static_cast<ThreadedVBO*>(destination)->GetRealVBO());
    c.DeleteGPUSkinningInfo(info);
    c.DeleteVBO(destination);
    const std::vector<std::string> lines = fixture.Lines();
    // One call even though the list was run when the recording ended: the hand-over is not
    // repeated by the list.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "UpdateSkinSourceData(ptr, ptr, null, true)"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DeleteGPUSkinningInfo(ptr)"), 1);
}

// The back end's skinning record belongs to the worker, which may still have skins of earlier
// frames queued while the calling thread changes the settings for the next: each skin runs with
// the settings it was issued with, and the calling thread never writes the record (a race the
// thread sanitizer reports).
TEST(GfxDeviceClientResources, SkinsRunWithTheSettingsTheyWereIssuedWith)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    Watchdog watchdog(kWatchdogSeconds, "skinning settings");
    GPUSkinningInfo real;
    fixture.device->SetAnswer<GPUSkinningInfo*>(kRecordingCreateGPUSkinningInfoOrdinal, &real);
    GPUSkinningInfo* info = c.CreateGPUSkinningInfo();
    ASSERT_NE(info, nullptr);
    // The worker holds in a plugin event until the first skin is queued and the settings changed
    // again. Later frames go in step with the worker without synchronising with it (a relaxed
    // count): the settings of a frame are changed after the worker skinned with the last ones.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler holds its own copy of the shared future and blocks the worker until the promise
    // is set. Synchronising with the worker before that point would never return.
    fixture.device->onPluginEvent = [released](int) { released.wait(); };
    std::atomic<int> skinned{0};
    fixture.device->onSkin = [&skinned] { skinned.fetch_add(1, std::memory_order_relaxed); };
    c.IssuePluginEvent(1);
    std::vector<std::string> expected;
    constexpr int kFrames = 48;
    for (int frame = 0; frame < kFrames; ++frame)
    {
        // Frames 0 to 2 do not wait, since the worker is held until frame 1 releases it. At frame
        // 3 the loop waits for a count of 3, that is until frames 0, 1 and 2 are skinned.
        while (frame > 2 && skinned.load(std::memory_order_relaxed) < frame)
            std::this_thread::yield();
        // Each field changes from one frame to the next, so settings taken from a neighbouring
        // frame cannot pass. Frame 4 gives 104 vertices, mask 0x1, stride 16 and 2 bones; frame 5
        // gives 105, 0x23, 20 and 4.
        const GPUSkinningSettings settings{100 + frame, frame % 2 != 0 ? 0x23u : 0x1u, 12 + 4 * (frame % 3),
                                           1 << (frame % 3)};
        info->SetVertexCount(settings.vertexCount);
        info->SetChannelMask(settings.channelMask);
        info->SetStride(settings.stride);
        info->SetBonesPerVertex(settings.bonesPerVertex);
        if (frame == 1)
            release.set_value();
        c.SkinOnGPU(info, true);
        // The mask is written in decimal, so frame 5 expects "vertices 105 channels 35 stride 20
        // bones 4".
        expected.push_back("skin settings(vertices " + std::to_string(settings.vertexCount) + " channels " +
                           std::to_string(settings.channelMask) + " stride " + std::to_string(settings.stride) +
                           " bones " + std::to_string(settings.bonesPerVertex) + ")");
    }
    std::vector<std::string> seen;
    for (const std::string& line : fixture.Lines())
        if (line.rfind("skin settings(", 0) == 0)
            seen.push_back(line);
    EXPECT_EQ(seen, expected);
    c.DeleteGPUSkinningInfo(info);
    // The handler refers to the local counter, which dies before the fixture. The worker has to be
    // idle before the handler is taken away.
    fixture.Sync();
    fixture.device->onSkin = nullptr;
}

TEST(GfxDeviceClientResources, ComputeHandlesAreCellsHandedOutAtOnce)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    const UInt8 code[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ComputeProgramHandle program = c.CreateComputeProgram(code, 8);
    // The back end makes no program here, as the missing dispatch at the end shows, but the caller
    // still gets a handle, because it points to a cell of the client.
    EXPECT_NE(program, nullptr);
    const UInt32 sizes[2] = {16, 64};
    ConstantBufferHandle buffers[2] = {};
    c.CreateComputeConstantBuffers(2, sizes, buffers);
    ASSERT_NE(buffers[0], nullptr);
    // The handle is the address of the client's cell, so the size can be read without waiting for
    // the worker.
    EXPECT_EQ(reinterpret_cast<GfxClientConstantBufferCell*>(buffers[1])->size, 64u);
    c.DispatchComputeProgram(program, 1, 2, 3);
    c.DestroyComputeConstantBuffers(2, buffers);
    c.DestroyComputeProgram(program);
    EXPECT_EQ(program, nullptr);
    EXPECT_EQ(buffers[0], nullptr);
    EXPECT_EQ(buffers[1], nullptr);

    // More buffers than one command carries are refused before anything is made.
    LogCapture log;
    // All sizes are zero because the count alone must cause the refusal. The output handles start
    // as null and have to stay so.
    UInt32 many[17] = {};
    ConstantBufferHandle tooMany[17] = {};
    c.CreateComputeConstantBuffers(17, many, tooMany);
    EXPECT_EQ(tooMany[0], nullptr);
    EXPECT_EQ(log.CountContaining("Too many compute constant buffers"), 1);
    const std::vector<std::string> lines = fixture.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("CreateComputeConstantBuffers(2, ", 0) == 0; }),
              1);
    EXPECT_EQ(fixture.device->CountCalls("DispatchComputeProgram"), 0) << "the back end made no program";
}

TEST(GfxDeviceClientResources, TextureCombinersAreRefusedWhereTheDeviceCannotMakeThem)
{
    ScopedGraphicsCaps caps(GraphicsCapsPreset::kDesktop);
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    ShaderLabTextureStages stages[9];
    ShaderPropertySheet sheet;
    const FastPropertyName volume("_ClientVolume");
    // The sheet gives the property 3D dimensions. A stage that names it therefore asks for a 3D
    // texture, although no real texture is bound.
    sheet.GetOrCreateTexEnv(volume).texEnv->SetDimensions(kTexEnvDim3D, kTexEnvDim3D);

    // With this answer false even a single plain stage is refused. It is true for the next
    // request, so that only the number of stages can be the reason there.
    fixture.device->SetAnswer<bool>(183, false);
    EXPECT_EQ(c.CreateTextureCombiners(1, stages, &sheet, false, false), nullptr) << "unsupported combine mode";
    fixture.device->SetAnswer<bool>(183, true);
    EXPECT_EQ(c.CreateTextureCombiners(9, stages, &sheet, false, false), nullptr) << "more stages than units";
    stages[0].texture = volume;
    caps.caps.has3DTexture = false;
    EXPECT_EQ(c.CreateTextureCombiners(1, stages, &sheet, false, false), nullptr) << "3D texture without 3D support";
    // Restored because the same stage is used again below and must now be accepted.
    caps.caps.has3DTexture = true;

    // Made inside a recording, the combiners would be made again at every replay.
    ASSERT_TRUE(c.BeginRecording());
    TextureCombinersHandle combiners = c.CreateTextureCombiners(1, stages, &sheet, true, false);
    EXPECT_NE(combiners, nullptr);
    GfxDisplayList* list = nullptr;
    // The creation runs once, but no list is handed out and the pointer is left null.
    EXPECT_FALSE(c.EndRecording(&list));
    EXPECT_EQ(list, nullptr);
    c.DeleteTextureCombiners(combiners);
    EXPECT_EQ(combiners, nullptr);
    const std::vector<std::string> lines = fixture.Lines();
    // The refused requests never reached the device. The trace has null where the test passed a
    // sheet: the device makes the combiners without one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CreateTextureCombiners(1, ptr, null, true, false)"), 1);
}

TEST(GfxDeviceClientResources, ShaderParametersArePreparedOnceThroughTheRingEvenWhileRecording)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    Watchdog watchdog(kWatchdogSeconds, "shader parameters");
    GpuProgram* linked = new GpuProgram();
    linked->stage = GpuProgram::kStageLinkedGLSL;
    ShaderSubProgram vertex(linked, ChannelBinding(), false);
    vertex.params[0]->AddVectorParam("_ClientValue", 0, 0, 4, -1, nullptr);
    // The index is the stage. Entry 0 is empty, the vertex stage holds the linked program, and the
    // remaining entries are null.
    ShaderSubProgram* programs[kShaderTypeCount] = {nullptr, &vertex};
    Matrix4x4f identity;
    identity.SetIdentity();
    // Generation mode 2 needs positions, so the question below is true until a program takes over
    // the coordinates.
    c.SetTextureTransform(0, kTexDim2D, 2, true, identity.GetPtr());
    EXPECT_TRUE(c.TexGenNeedsPosition());

    ASSERT_TRUE(c.BeginRecording());
    c.SetShadersMainThread(programs, nullptr);
    // Answered at once, not at the replay.
    EXPECT_EQ(fixture.device->CountCalls("CreateShaderParameters"), 1);
    // The parameter record is prepared by now, so setting the same program again must not create
    // it a second time.
    c.SetShadersMainThread(programs, nullptr);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list));
    // One program for two stages: both are active, and generated coordinates are the program's.
    EXPECT_TRUE(c.IsShaderActive(kShaderVertex));
    EXPECT_TRUE(c.IsShaderActive(kShaderFragment));
    EXPECT_FALSE(c.TexGenNeedsPosition());
    ShaderSubProgram* none[kShaderTypeCount] = {};
    c.SetShadersMainThread(none, nullptr);
    EXPECT_FALSE(c.IsShaderActive(kShaderVertex));
    EXPECT_TRUE(c.TexGenNeedsPosition());
    // The list brings its shader flags back.
    c.CallDisplayList(*list);
    EXPECT_TRUE(c.IsShaderActive(kShaderVertex));
    list->Release();
    const std::vector<std::string> lines = fixture.Lines();
    EXPECT_EQ(fixture.device->CountCalls("CreateShaderParameters"), 1);
    // The two recorded calls run when the recording ends, the empty set adds one, and the replay
    // runs the two again: 2 + 1 + 2 = 5.
    EXPECT_EQ(fixture.device->CountCalls("SetShadersThreadable"), 5);
    // The program is declared after the fixture and would die first, so the client is ended here
    // while the program still exists.
    fixture.Destroy();
}

namespace
{
// Has the signature of a device creator. It relies on CreateTraceDevice leaving the new device in
// gLastTraceDevice, whose renderer it then changes.
GfxDevice* CreateES2TraceDevice(bool referenceDevice)
{
    GfxDevice* device = CreateTraceDevice(referenceDevice);
    gLastTraceDevice->SetRendererForTests(kGfxRendererOpenGLES20);
    return device;
}
} // namespace

TEST(GfxDeviceClientResources, AnInvalidDeviceEndsAndReopensTheFrameAndOnESLosesEveryBuffer)
{
    for (GfxDeviceRenderer kind : {kGfxRendererOpenGL, kGfxRendererOpenGLES20})
    {
        SCOPED_TRACE(kind);
        TraceDeviceCreators creators;
        SetGfxDeviceCreator(kGfxRendererOpenGLES20, &CreateES2TraceDevice);
        Watchdog watchdog(kWatchdogSeconds, "an invalid device");
        GfxDeviceClient* c = static_cast<GfxDeviceClient*>(CreateRecordingGfxDeviceClient(kind, kGfxCreationThreaded, 0));
        ASSERT_NE(c, nullptr);
        TraceDevice& device = *gLastTraceDevice;
        VBO* vbo = c->CreateVBO();
        // Leaves a frame open, so that the recovery has one to end and reopen. The calls made up
        // to here are cleared to let the trace start at the recovery.
        c->BeginFrame();
        c->FinishRendering();
        device.ClearCalls();
        device.SetAnswer<bool>(kRecordingHandleInvalidStateOrdinal, true);
        // The device reports itself invalid (its zero answer): the client recovers it.
        EXPECT_TRUE(c->HandleInvalidState());
        EXPECT_TRUE(c->IsFrameOpen());
        EXPECT_EQ(vbo->IsVertexBufferLost(), kind == kGfxRendererOpenGLES20);
        EXPECT_EQ(vbo->IsIndexBufferLost(), kind == kGfxRendererOpenGLES20);
        c->FinishRendering();
        std::vector<std::string> lines;
        // The validity queries are dropped from the trace, so the test does not depend on how
        // often the client asks.
        for (const std::string& line : TraceLines(device.Calls()))
            if (line.rfind("IsValidState", 0) != 0)
                lines.push_back(line);
        // The open frame is ended first. The worker then gives up the device, the calling thread
        // takes it for HandleInvalidState and gives it back, and only after that does the frame
        // open again.
        EXPECT_EQ(lines, (std::vector<std::string>{"EndFrame()", "ReleaseThreadOwnership()", "AcquireThreadOwnership()",
                                                   "HandleInvalidState()", "ReleaseThreadOwnership()",
                                                   "AcquireThreadOwnership()", "BeginFrame()", "FinishRendering()"}));
        c->DeleteVBO(vbo);
        MORVO_DELETE(c, kMemGfxDevice);
    }
}

TEST(GfxDeviceClientResources, AReplayBindsTheTexturesAndValuesTheGlobalPropertiesHoldThen)
{
    ScopedGraphicsCaps caps(GraphicsCapsPreset::kDesktop);
    ClientFixture fixture(false);
    GfxDeviceClient& c = *fixture.client;
    // Only the address matters: it gives the client a handle that is not null. It is static, so
    // the address stays valid for the whole run.
    static int fakeCombiners;
    fixture.device->SetAnswer<TextureCombinersHandle>(kRecordingCreateTextureCombinersOrdinal,
                                                      reinterpret_cast<TextureCombinersHandle>(&fakeCombiners));
    fixture.device->SetAnswer<bool>(183, true);
    CreateGlobalProperties();
    ShaderPropertySheet& globals = *GetGlobalProperties();
    const FastPropertyName texture("_ClientGlobalTexture");
    const FastPropertyName tint("_ClientGlobalTint");
    globals.SetTextureWithSize(texture, 55, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);
    globals.SetVector(tint, Vector4f(1, 2, 3, 4));
    ShaderLabTextureStages stages[1];
    stages[0].texture = texture;
    TextureCombinersHandle combiners = c.CreateTextureCombiners(1, stages, nullptr, false, false);
    ASSERT_NE(combiners, nullptr);
    ShaderSubProgram fragment(new GpuProgram(), ChannelBinding(), false);
    fragment.params[0]->AddVectorParam("_ClientGlobalTint", 0, 0, 4, -1, nullptr);
    // Marked as ready, so the parameters need no preparation by the device and the recorded values
    // come from the vector added above.
    fragment.params[0]->state = GpuProgramParameters::kStateReady;
    ShaderSubProgram* programs[kShaderTypeCount] = {nullptr, nullptr, &fragment};

    ASSERT_TRUE(c.BeginRecording());
    c.SetTextureCombiners(combiners, nullptr);
    c.SetShadersMainThread(programs, nullptr);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list));
    const GfxPatchInfo& patches = list->GetPatchInfo();
    ASSERT_EQ(patches.texEnvs.size(), 1u);
    ASSERT_EQ(patches.vectors.size(), 1u);
    // Reads the value from the list's own bytes at the offset the patch names. It copies instead
    // of casting because an offset into a byte stream promises no alignment.
    const auto boundTexture = [&] {
        TexEnvData binding;
        std::memcpy(&binding, list->GetData() + patches.texEnvs[0].offset, sizeof(binding));
        return binding.texture;
    };
    const auto tintX = [&] {
        float x;
        std::memcpy(&x, list->GetData() + patches.vectors[0].offset, sizeof(x));
        return x;
    };
    EXPECT_EQ(boundTexture(), 55u);
    EXPECT_EQ(tintX(), 1.0f);
    globals.SetTextureWithSize(texture, 77, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);
    globals.SetVector(tint, Vector4f(9, 2, 3, 4));
    // The replay writes the new values into the list's data, so the same two readers now return 77
    // and 9 instead of 55 and 1.
    c.CallDisplayList(*list);
    EXPECT_EQ(boundTexture(), 77u);
    EXPECT_EQ(tintX(), 9.0f);
    list->Release();
    c.DeleteTextureCombiners(combiners);
    // The client ends before the global properties go away, and while the fragment program still
    // exists.
    fixture.Destroy();
    DestroyGlobalProperties();
}
