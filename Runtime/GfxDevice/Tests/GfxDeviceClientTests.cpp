/*
 * Compares calls made through the client device with the same calls made on a device directly, and
 * tests what the client decides itself: mirrored state, shared state records, fences, ownership
 * and display lists. The random tests give two CommandSide objects the same seed, run the same
 * cases on both between BeginSide and FinishCommandSide, and compare the traces after
 * ComparableLines has dropped the calls that may differ. The other tests drive a fixture's client
 * and check its answers at once or the device's lines afterwards. Both sides of a comparison must
 * draw the same random values in the same order, or their sequences part.
 */
#include "Runtime/GfxDevice/Tests/GfxClientTestSupport.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceClient.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/GfxDevice/GraphicsHelper.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
// Cases whose calls only the command side makes (ownership hand-over, the back end's threadable
// forms, an unmapped stream that the recording device drops), replaced below by cases made of
// device calls; EndFrame, which the client leaves out unless a frame is open; and the invert
// flag, which the client leaves out when unchanged.
const std::set<std::string> kNotThroughTheClient = {
    "UnmapVertexStream", "AcquireAndReleaseDevice", "TextureCombiners", "SetShadersThreadable",
    "CreateShaderParameters", "SkinOnGPU", "SetGPUSkinningSettings", "EndFrame", "SetInvertProjectionMatrix"};

// The address of a static int serves as a handle that is not null. Both sides get the same one and
// neither owns it.
TextureCombinersHandle FakeCombiners()
{
    static int handle;
    return reinterpret_cast<TextureCombinersHandle>(&handle);
}

// Each case draws its values from the side's generator. A case with two forms has to draw
// everything before it branches, otherwise the direct and the client side would run different
// operations from there on.
const std::vector<CommandCase> kClientCases = {
    {"ClientTextureCombiners",
     [](CommandSide& s) {
         // The upper bound is included, so there are 0 to 3 stages. That fits the arrays of three
         // and also covers the empty case.
         const int count = s.Int(0, 3);
         const bool lit = s.Bool(), addSpecular = s.Bool();
         ShaderLabTextureStages stages[3];
         for (int i = 0; i < count; ++i)
         {
             stages[i].colorCombiner = UInt32(s.Int(0, 99));
             stages[i].constantColor = ShaderVectorValue(s.Float(), s.Float(), s.Float(), s.Float());
         }
         // The plain form, for the client and for a device that is called as the unthreaded client
         // calls it. A null handle ends the case without setting or deleting anything.
         if (!s.workerForm)
         {
             TextureCombinersHandle h = s.device->CreateTextureCombiners(count, stages, nullptr, lit, addSpecular);
             if (h != nullptr)
             {
                 s.device->SetTextureCombiners(h, nullptr);
                 s.device->DeleteTextureCombiners(h);
             }
             return;
         }
         // The worker makes the combiners without a sheet and hands the prepared values over.
         GfxThreadableDevice& device = *static_cast<GfxThreadableDevice*>(s.device);
         TextureCombinersHandle h = device.CreateTextureCombiners(count, stages, nullptr, lit, addSpecular);
         TexEnvData bindings[3] = {};
         GfxVector4 colors[3];
         for (int i = 0; i < count; ++i)
         {
             // The colours are plain constants, so they resolve without a property sheet.
             const Vector4f c = stages[i].constantColor.Resolve(nullptr);
             std::memcpy(colors[i].v, &c.x, sizeof(colors[i].v));
         }
         // With no stages both arrays are passed as null, not as pointers to unused elements.
         device.SetTextureCombinersThreadable(h, count > 0 ? bindings : nullptr,
                                              count > 0 ? reinterpret_cast<const float(*)[4]>(colors) : nullptr);
         device.DeleteTextureCombiners(h);
     }},
    {"ClientSetShaders",
     [](CommandSide& s) {
         // Fresh variants each time, so each side prepares every parameter record once.
         ShaderSubProgram* programs[kShaderTypeCount] = {};
         for (int stage = 1; stage < kShaderTypeCount; ++stage)
         {
             // One stage in three stays empty, so partial sets of programs are covered too.
             if (s.Int(0, 2) == 0)
                 continue;
             GpuProgram* program = new GpuProgram();
             // One program in four is a linked one, which serves more than the stage it is stored
             // under.
             program->stage = s.Int(0, 3) == 0 ? int(GpuProgram::kStageLinkedGLSL) : stage;
             // The side owns the variant, so it outlives the case and commands still queued for
             // the worker can refer to it. The vector holds pointers, so growing it does not move
             // the variants.
             s.variants.push_back(std::make_unique<ShaderSubProgram>(program, ChannelBinding(), false));
             const int values = s.Int(0, 3);
             for (int v = 0; v < values; ++v)
                 s.variants.back()->params[0]->AddVectorParam("_ClientValue", v, 0, 4, -1, nullptr);
             programs[stage] = s.variants.back().get();
         }
         GraphicsHelper::SetShadersOn(*s.device, programs, nullptr);
     }},
    {"ClientSkinOnGPU",
     [](CommandSide& s) {
         const bool last = s.Bool();
         const int destination = s.Int(0, 3);
         std::vector<Matrix4x4f> poses(s.Int(0, 4));
         for (Matrix4x4f& m : poses)
             m = s.Matrix();
         GPUSkinningInfo* info = s.device->CreateGPUSkinningInfo();
         // Destinations 0 to 2 pick one of the side's buffers, and 3 skins without a destination.
         info->SetDestVBO(destination < 3 ? s.vbos[destination] : nullptr);
         // Settings from the draws above, so that the sequence of draws stays as it was.
         GPUSkinningSettings{int(poses.size()) * 10 + destination, UInt32(destination) | 1u, 12 + 4 * destination,
                             1 << (poses.size() % 3)}
             .ApplyTo(*info);
         s.device->SkinOnGPU(info, last);
         s.device->UpdateSkinBonePoses(info, int(poses.size()), poses.data());
         s.device->DeleteGPUSkinningInfo(info);
     }},
};

// The answers both sides' devices give: combiners, combine modes and skinning records exist.
void ConfigureAnswers(RecordingGfxDevice& device, CommandSide& side)
{
    device.SetAnswer<TextureCombinersHandle>(kRecordingCreateTextureCombinersOrdinal, FakeCombiners());
    device.SetAnswer<bool>(183, true);
    // Each side has its own record, so the settings of one run cannot leak into the other.
    device.SetAnswer<GPUSkinningInfo*>(kRecordingCreateGPUSkinningInfoOrdinal, &side.skinning);
}

// A side of a random sequence over a device whose real device answers as ConfigureAnswers says.
void BeginSide(CommandSide& side, GfxDevice& device, RecordingGfxDevice& real, bool workerForm)
{
    side.device = &device;
    side.workerForm = workerForm;
    side.bulkPivot = 32 * 1024;
    ConfigureAnswers(real, side);
    BeginCommandSide(side);
}

// A trace without what the client answers itself (back-buffer records), sends once (cached
// states) or asks the back end from the calling thread (combine modes, skinning records), nor
// the lines named in more.
std::vector<std::string> ComparableLines(std::vector<std::string> lines, std::vector<const char*> more = {})
{
    // The names end with the opening bracket, so a longer call name that starts with the same
    // words is kept.
    for (const char* name : {"FinishRendering(", "GetBackBufferColorSurface(", "GetBackBufferDepthSurface(",
                             "CreateBlendState(", "CreateDepthState(", "CreateStencilState(", "CreateRasterState(",
                             "IsCombineModeSupported(", "CreateGPUSkinningInfo("})
        more.push_back(name);
    // Matches at the start of a line only; the same name inside the arguments does not remove a
    // line.
    const auto answered = [&more](const std::string& line) {
        for (const char* name : more)
            if (line.rfind(name, 0) == 0)
                return true;
        return false;
    };
    // The remaining lines keep their order, which the comparison of traces depends on.
    lines.erase(std::remove_if(lines.begin(), lines.end(), answered), lines.end());
    return lines;
}
} // namespace

TEST(GfxDeviceClient, RandomOperationsThroughTheClientGiveTheTraceOfDirectCalls)
{
    ScopedGraphicsCaps caps(GraphicsCapsPreset::kDesktop);
    // The client's own cases come first, followed by the shared ones that can go through the
    // client. Both sides use this one list, so an index drawn at random means the same case on
    // each.
    std::vector<CommandCase> cases = kClientCases;
    for (const CommandCase& c : RandomCommandCases())
        if (kNotThroughTheClient.count(c.name) == 0)
            cases.push_back(c);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        Watchdog watchdog(kWatchdogSeconds, "random operations through the client");
        // The seed differs between the modes, so they cover different sequences, but it is the
        // same for the two sides of one comparison.
        const std::uint32_t seed = threaded ? 21 : 22;
        TraceDevice direct;
        CommandSide directSide(true, seed);
        // With a worker the device receives the threadable calls, so the direct side has to make
        // those. Without one it receives the plain calls.
        BeginSide(directSide, direct, direct, threaded);
        ClientFixture fixture(threaded);
        CommandSide clientSide(true, seed);
        // The client is always driven through the plain calls, whatever form reaches the device
        // behind it.
        BeginSide(clientSide, *fixture.client, *fixture.device, false);
        // One side after the other: batching keeps its state per process, and the worker
        // batches on its own thread.
        for (CommandSide* side : {&directSide, &clientSide})
        {
            for (int i = 0; i < 4000; ++i)
                cases[side->Int(0, int(cases.size()) - 1)].run(*side);
            // Finishing inside the loop closes the first side's work before the second begins, as
            // the batching state is shared by the process.
            FinishCommandSide(*side);
        }
        const std::vector<std::string> actual = ComparableLines(fixture.Lines());
        ExpectSameTrace(ComparableLines(TraceLines(direct.Calls())), actual);
        // The sequence reached the buffers, skinning, batching, combiners and programs.
        for (const char* name : {"VBO::UpdateVertexData(", "VBO::DrawCustomIndexed(", "SkinOnGPU(", "skin destination(",
                                 "EndDynamicBatching(", "SetShadersThreadable(", "CreateShaderParameters(",
                                 "DeleteTextureCombiners(", "UpdateComputeConstantBuffers(", "CreateGpuProgram("})
            EXPECT_GT(std::count_if(actual.begin(), actual.end(),
                                    [name](const std::string& l) { return l.rfind(name, 0) == 0; }),
                      0)
                << name;
        EXPECT_GT(std::count_if(actual.begin(), actual.end(),
                                [threaded](const std::string& l) {
                                    // The mode decides which form of the combiner call has to show
                                    // up in the trace.
                                    return l.rfind(threaded ? "SetTextureCombinersThreadable(ptr" : "SetTextureCombiners(ptr", 0) == 0;
                                }),
                  0);
    }
}

TEST(GfxDeviceClient, RandomOperationsRecordedAsDisplayListsGiveTheTraceOfDirectCalls)
{
    // Operations that need an answer now are left out; skin source data goes through the ring at
    // once, and programs and parameter records are prepared through it when asked.
    const std::set<std::string> answeredNow = {"CaptureScreenshot", "CreateSparseTexture", "GetComputeBufferData",
                                               "FinishRendering", "SetActiveContext", "UpdateSkinSourceData"};
    ScopedGraphicsCaps caps(GraphicsCapsPreset::kDesktop);
    std::vector<CommandCase> cases = kClientCases;
    for (const CommandCase& c : RandomCommandCases())
        if (kNotThroughTheClient.count(c.name) == 0 && answeredNow.count(c.name) == 0)
            cases.push_back(c);
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        Watchdog watchdog(kWatchdogSeconds, "random operations recorded as display lists");
        const std::uint32_t seed = threaded ? 31 : 32;
        TraceDevice direct;
        CommandSide directSide(true, seed);
        // The worker form is used in both modes here: a recorded list runs the threadable calls
        // even when there is no worker.
        BeginSide(directSide, direct, direct, true);
        for (int i = 0; i < 2000; ++i)
            cases[directSide.Int(0, int(cases.size()) - 1)].run(directSide);
        FinishCommandSide(directSide);

        ClientFixture fixture(threaded);
        CommandSide clientSide(true, seed);
        BeginSide(clientSide, *fixture.client, *fixture.device, false);
        // Lists of a few dozen operations, each ended (which calls it once) and, when it can be
        // kept, released again.
        for (int i = 0; i < 2000;)
        {
            ASSERT_TRUE(fixture.client->BeginRecording());
            // The end is fixed before the loop starts: from 0 a list has 1 operation, from 1 it
            // has 2 and ends at 3, from 3 it has 4 and ends at 7. The length stays between 1 and
            // 50, and the minimum stops the total at exactly the 2000 operations of the direct
            // side.
            for (const int end = std::min(2000, i + 1 + i % 50); i < end; ++i)
                cases[clientSide.Int(0, int(cases.size()) - 1)].run(clientSide);
            GfxDisplayList* list = nullptr;
            // False means the list ran but is not kept, as after an upload, and then there is
            // nothing to release.
            if (fixture.client->EndRecording(&list))
                list->Release();
        }
        FinishCommandSide(clientSide);
        // These calls are made while the recording is still open, so they come earlier than in the
        // direct trace. They are removed from both sides because their place cannot match.
        const std::vector<const char*> preparedAtOnce = {"CreateShaderParameters(", "CreateGpuProgram("};
        const std::vector<std::string> actual = ComparableLines(fixture.Lines(), preparedAtOnce);
        ExpectSameTrace(ComparableLines(TraceLines(direct.Calls()), preparedAtOnce), actual);
        EXPECT_GT(std::count(actual.begin(), actual.end(), "PresentFrame()"), 0);
    }
}

TEST(GfxDeviceClient, CreationPrintsItsModeAndFailsCleanly)
{
    TraceDeviceCreators creators;
    LogCapture log;
    struct Row
    {
        UInt32 flags;
        int threadingMode;
        bool client;
    };
    // A threaded client reports mode 1, a client without a worker mode 2. The direct flag gives
    // the bare device and leaves the mode at the -1 set before the creation.
    for (const Row& row : {Row{kGfxCreationThreaded, 1, true}, Row{0, 2, true}, Row{kGfxCreationDirect, -1, false}})
    {
        Watchdog watchdog(kWatchdogSeconds, "creation");
        SetGfxThreadingMode(-1);
        GfxDevice* device = CreateRecordingGfxDeviceClient(kGfxRendererOpenGL, row.flags, 4096);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(dynamic_cast<GfxDeviceClient*>(device) != nullptr, row.client) << row.flags;
        EXPECT_EQ(GetGfxThreadingMode(), row.threadingMode) << row.flags;
        if (row.client)
        {
            EXPECT_EQ(static_cast<GfxDeviceClient*>(device)->GetRealDevice(), gLastTraceDevice);
            // With a worker the context is activated twice, without one only once.
            EXPECT_EQ(gLastTraceDevice->CountCalls("ActivateMainContext"), (row.flags & kGfxCreationThreaded) ? 2 : 1);
            // The client and the bare device are deleted under different memory labels, so the two
            // branches cannot be merged.
            MORVO_DELETE(device, kMemGfxDevice);
        }
        else
            DeleteWithLabel(device, kMemGfxThread);
    }

    // When the device cannot be made, the creation returns null and the mode ends at 0, not at the
    // mode that was asked for.
    SetGfxDeviceCreator(kGfxRendererOpenGL, &FailingCreator);
    EXPECT_EQ(CreateRecordingGfxDeviceClient(kGfxRendererOpenGL, kGfxCreationThreaded, 4096), nullptr);
    EXPECT_EQ(GetGfxThreadingMode(), 0);
}

TEST(GfxDeviceClient, StateRecordsAreSharedByEqualDescriptionsWhateverTheirPadding)
{
    for (bool threaded : {false, true})
    {
        ClientFixture fixture(threaded);
        BlendStateDesc a;
        BlendStateDesc b;
        // Fills the padding as well. Every field is then copied from the first description, so the
        // two differ only in bytes that carry no setting; a plain comparison of their memory would
        // call them different.
        std::memset(static_cast<void*>(&b), 0xAB, sizeof(b));
        b.srcBlend = a.srcBlend;
        b.dstBlend = a.dstBlend;
        b.srcBlendAlpha = a.srcBlendAlpha;
        b.dstBlendAlpha = a.dstBlendAlpha;
        b.blendOp = a.blendOp;
        b.blendOpAlpha = a.blendOpAlpha;
        b.renderTargetWriteMask = a.renderTargetWriteMask;
        b.alphaTest = a.alphaTest;
        b.alphaToMask = a.alphaToMask;
        const DeviceBlendState* first = fixture.client->CreateBlendState(a);
        EXPECT_EQ(fixture.client->CreateBlendState(b), first);
        BlendStateDesc other;
        // A single changed field has to lead to a record of its own.
        other.srcBlend = kBlendSrcAlpha;
        EXPECT_NE(fixture.client->CreateBlendState(other), first);
        fixture.client->SetBlendState(first, 0.5f);
        const std::vector<std::string> lines = fixture.Lines();
        // Three requests but two creations: the first two share one record and the changed one
        // needs another.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("CreateBlendState", 0) == 0; }),
                  2);
        // The recording device answered null for the state, and this null is what comes back to
        // it, although the client's records are different pointers.
        EXPECT_EQ(lines.back(), "SetBlendState(null, 0.5)");
    }
}

TEST(GfxDeviceClient, UnchangedOrOutOfRangeSettingsSendNothing)
{
    ClientFixture fixture(true);
    GfxVertexLight light = {};
    // False is the value the client starts with, so this sends nothing. Of the two calls with true
    // further down, the first is sent and the second is dropped.
    fixture.client->SetInvertProjectionMatrix(false);
    // Both 8 and -1 lie outside the range of lights, one past each end, and are dropped without a
    // command.
    fixture.client->SetLight(8, light);
    fixture.client->SetLight(-1, light);
    fixture.client->SetInvertProjectionMatrix(true);
    fixture.client->SetInvertProjectionMatrix(true);
    EXPECT_EQ(fixture.Lines(), (std::vector<std::string>{"SetInvertProjectionMatrix(true)"}));
}

TEST(GfxDeviceClient, MirrorsAnswerWithoutAskingTheWorker)
{
    // The fixture has a worker and the test never synchronises, so the answers have to come from
    // the client's own copies.
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    c.SetViewport(1, 2, 30, 40);
    c.SetScissorRect(5, 6, 7, 8);
    int rect[4];
    c.GetViewport(rect);
    EXPECT_EQ(std::vector<int>(rect, rect + 4), (std::vector<int>{1, 2, 30, 40}));
    c.GetScissorRect(rect);
    EXPECT_EQ(std::vector<int>(rect, rect + 4), (std::vector<int>{5, 6, 7, 8}));
    // Setting a scissor rectangle also switches the scissor on; no other call did so.
    EXPECT_TRUE(c.IsScissorEnabled());
    c.DisableScissor();
    EXPECT_FALSE(c.IsScissorEnabled());

    Matrix4x4f world;
    world.SetIdentity();
    // Element (0, 3) is the x translation. The view below uses y instead, so a result made from
    // the wrong matrix cannot match.
    world.Get(0, 3) = 5.0f;
    c.SetWorldMatrix(world.GetPtr());
    Matrix4x4f view;
    view.SetIdentity();
    view.Get(1, 3) = 2.0f;
    c.SetViewMatrix(view.GetPtr());
    // Setting the view resets the world matrix: world-view is the view alone.
    float worldView[16];
    c.GetWorldViewMatrix(worldView);
    EXPECT_EQ(std::memcmp(worldView, view.GetPtr(), sizeof(worldView)), 0);
    // Sets the world matrix again, so that InvalidateState has something to reset. Afterwards the
    // product is the identity, which shows that view and world were both reset.
    c.SetWorldMatrix(world.GetPtr());
    c.InvalidateState();
    c.GetWorldViewMatrix(worldView);
    Matrix4x4f identity;
    identity.SetIdentity();
    EXPECT_EQ(std::memcmp(worldView, identity.GetPtr(), sizeof(worldView)), 0);
    // After the invalidation the fog mode is unknown, reported as -1. That is not the same as fog
    // switched off, which is 0 below.
    EXPECT_EQ(c.GetCurrentFogMode(), -1);

    GfxFogParams fog{2, {1, 2, 3, 4}, 5, 6, 7};
    c.EnableFog(fog);
    EXPECT_EQ(c.GetCurrentFogMode(), 2);
    c.DisableFog();
    EXPECT_EQ(c.GetCurrentFogMode(), 0);

    // Generation modes 2 and 3 need positions, 1, 4 and 5 normals.
    struct Row
    {
        int texGen;
        bool position, normal;
    };
    for (const Row& row : {Row{0, false, false}, Row{1, false, true}, Row{2, true, false}, Row{3, true, false},
                           Row{4, false, true}, Row{5, false, true}})
    {
        // Each row replaces the mode of unit 3, so nothing is left over from the row before. Unit
        // 2 is never set and has to keep answering false.
        c.SetTextureTransform(3, kTexDim2D, row.texGen, true, identity.GetPtr());
        EXPECT_EQ(c.TexGenNeedsPosition(), row.position) << row.texGen;
        EXPECT_EQ(c.TexGenNeedsPositionOnUnit(3), row.position) << row.texGen;
        EXPECT_FALSE(c.TexGenNeedsPositionOnUnit(2));
        EXPECT_EQ(c.TexGenNeedsNormal(), row.normal) << row.texGen;
        EXPECT_EQ(c.TexGenNeedsNormalOnUnit(3), row.normal) << row.texGen;
    }
    c.SetBackBufferSize(640, 480);
    // No other target has been set, so the current target is the back buffer and follows its size.
    EXPECT_EQ(c.GetCurrentTargetWidth(), 640);
    EXPECT_EQ(c.GetCurrentTargetHeight(), 480);
    c.SetSRGBWrite(true);
    EXPECT_TRUE(c.GetSRGBWrite());
}

TEST(GfxDeviceClient, RenderTargetsFollowTheSurfacesAndTheirContents)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    c.SetBackBufferSize(640, 480);
    RenderSurfaceHandle color = c.CreateRenderColorSurface(20, 64, 32, 1, 0, kTexDim2D, 0, 0);
    // The height is 16 against 32 for the colour surface, to provoke the message below. The
    // surfaces are bound all the same, and the target size is taken from the colour surface.
    RenderSurfaceHandle depth = c.CreateRenderDepthSurface(21, 64, 16, 1, kTexDim2D, 2, 0);
    LogCapture log;
    c.SetRenderTargets(1, &color, depth, 0, 0);
    EXPECT_EQ(log.CountContaining("Dimensions of color surface does not match dimensions of depth surface"), 1);
    EXPECT_EQ(c.GetActiveRenderColorSurface(0), color);
    EXPECT_EQ(c.GetActiveRenderDepthSurface(), depth);
    EXPECT_EQ(c.GetCurrentTargetWidth(), 64);
    EXPECT_EQ(c.GetCurrentTargetHeight(), 32);

    // Contents are only tracked while statistics are collected.
    const auto state = [](RenderSurfaceHandle s) { return static_cast<ClientRenderSurface*>(s)->contentsState; };
    // Has to come before the clear, which would otherwise leave the contents state as it was.
    c.BeginFrameStats();
    const float black[4] = {};
    // Only the colour is cleared by this call. The depth surface keeps its state until a draw is
    // prepared, which then marks it as rendered.
    c.Clear(1, black, 1.0f, 0);
    EXPECT_EQ(state(color), ClientRenderSurface::kContentsCleared);
    EXPECT_EQ(state(depth), ClientRenderSurface::kContentsNotNeeded);
    c.PrepareForDraw(false);
    EXPECT_EQ(state(depth), ClientRenderSurface::kContentsRendered);
    RenderSurfaceHandle backBuffer[1] = {c.GetBackBufferColorSurface()};
    // Going back to the back buffer keeps the contents of both surfaces. Only the explicit discard
    // below gives up the colour again.
    c.SetRenderTargets(1, backBuffer, c.GetBackBufferDepthSurface(), 0, 0);
    EXPECT_EQ(state(color), ClientRenderSurface::kContentsKept);
    EXPECT_EQ(state(depth), ClientRenderSurface::kContentsKept);
    EXPECT_EQ(c.GetCurrentTargetWidth(), 640);
    c.DiscardContents(color);
    EXPECT_EQ(state(color), ClientRenderSurface::kContentsNotNeeded);
    c.EndFrameStats();
    const std::vector<std::string> lines = fixture.Lines();
    // Both changes of target reached the device, including the one with surfaces of different
    // size.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("SetRenderTargets(1, ", 0) == 0; }),
              2);
    c.DestroyRenderSurface(color);
    c.DestroyRenderSurface(depth);
    // Destroying a surface also sets the caller's handle to null.
    EXPECT_EQ(color, nullptr);
}

TEST(GfxDeviceClient, PresentsFencesAndOwnership)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    Watchdog watchdog(kWatchdogSeconds, "presents, fences and ownership");
    // Two presents without a frame between: only the first signals; the next frame waits once.
    c.PresentFrame();
    c.PresentFrame();
    c.BeginFrame();
    fixture.Sync();
    // BeginFrame used up the only signal. If the second present had signalled too, one would be
    // left here and a later frame would not wait for its own present.
    EXPECT_FALSE(c.GetWorker()->TryWaitForPresent());
    const std::vector<std::string> presents = fixture.Lines();
    EXPECT_EQ(std::count(presents.begin(), presents.end(), "PresentFrame()"), 2);

    LogCapture log;
    // The next fence has not been inserted yet, so waiting for it could never end. The client logs
    // an error and returns.
    c.WaitOnCPUFence(c.GetNextCPUFence());
    EXPECT_EQ(log.CountContaining("CPU fence is invalid or very old!"), 1);
    const UInt32 older = c.InsertCPUFence();
    const UInt32 newer = c.InsertCPUFence();
    EXPECT_EQ(newer, older + 1);
    c.WaitOnCPUFence(older);
    // The worker may already have passed the newer fence as well, so only a lower bound can be
    // checked.
    EXPECT_GE(c.GetWorker()->GetPassedCPUFence(), older);

    fixture.device->ClearCalls();
    c.AcquireThreadOwnership();
    EXPECT_TRUE(IsRealGfxDeviceThread());
    // Ownership is counted. The inner release leaves the calling thread in charge, and only the
    // outer one lets the client write commands again.
    c.AcquireThreadOwnership();
    EXPECT_FALSE(c.IsSerializing());
    c.ReleaseThreadOwnership();
    EXPECT_FALSE(c.IsSerializing());
    c.ReleaseThreadOwnership();
    EXPECT_TRUE(c.IsSerializing());
    EXPECT_FALSE(IsRealGfxDeviceThread());
    const std::vector<std::string> lines = fixture.Lines();
    // The outer pair causes two hand-overs, from the worker to this thread and back, each with one
    // release and one acquire. The inner pair adds none.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ReleaseThreadOwnership()"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AcquireThreadOwnership()"), 2);
}

TEST(GfxDeviceClient, StatisticsComeFromTheWorkersSnapshot)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    c.BeginFrameStats();
    c.AddBatchingStats(3, 30, 1);
    c.EndFrameStats();
    // The snapshot is made by the worker, so the figures are checked only after a Sync and a
    // second call, which brings them to the client.
    c.SynchronizeStats();
    fixture.Sync();
    c.SynchronizeStats();
    EXPECT_EQ(c.GetFrameStats().batches, 1);
}

TEST(GfxDeviceClient, ARecordedListTakesEffectAtOnceAndAtEveryCall)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        ClientFixture fixture(threaded);
        GfxDeviceClient& c = *fixture.client;
        // The list is called below without naming a device, so the client has to be the current
        // one. It is taken away again before the fixture ends.
        SetGfxDevice(&c);
        ASSERT_TRUE(c.BeginRecording());
        EXPECT_TRUE(c.IsRecordingDisplayList());
        c.SetViewport(1, 2, 3, 4);
        c.DisableFog();
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(c.EndRecording(&list));
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(c.IsRecordingDisplayList());

        GfxFogParams fog{1, {0, 0, 0, 0}, 0, 1, 1};
        c.EnableFog(fog);
        // Fog was switched on just before. The replay switches it off, and the client's own fog
        // mode has to follow without asking the worker.
        list->Call();
        EXPECT_EQ(c.GetCurrentFogMode(), 0);
        const std::vector<std::string> once = {"SetViewport(1, 2, 3, 4)", "DisableFog()"};
        // Five lines in all: the two recorded calls from the end of the recording, the fog call,
        // and the same two again from the replay.
        std::vector<std::string> expected = once;
        expected.push_back("EnableFog(mode 1 [0 0 0 0] 0 1 1)");
        expected.insert(expected.end(), once.begin(), once.end());
        const std::vector<std::string> lines = fixture.Lines();
        ASSERT_EQ(lines.size(), expected.size());
        EXPECT_EQ(lines[0], expected[0]);
        EXPECT_EQ(lines[4], expected[4]);
        // The worker may still hold the list until it has run it, so the count is stable only
        // after this.
        fixture.Sync();
        EXPECT_EQ(list->GetRefCount(), 1);
        list->Release();
        SetGfxDevice(nullptr);
    }
}

TEST(GfxDeviceClient, ARecordingThatUploadsIsRunOnceAndNotKept)
{
    for (bool threaded : {false, true})
    {
        ClientFixture fixture(threaded);
        GfxDeviceClient& c = *fixture.client;
        const UInt8 pixels[16] = {1, 2, 3};
        ASSERT_TRUE(c.BeginRecording());
        c.UploadTexture2D(12, kTexDim2D, pixels, 16, 2, 2, 4, 1, 0, 0, 0, 0);
        // Starts as a pointer that is not null, so the check below proves that EndRecording itself
        // writes null when it keeps nothing.
        GfxDisplayList* list = reinterpret_cast<GfxDisplayList*>(&c);
        EXPECT_FALSE(c.EndRecording(&list));
        EXPECT_EQ(list, nullptr);
        fixture.Sync();
        EXPECT_EQ(fixture.device->CountCalls("UploadTexture2D"), 1);
    }
}

TEST(GfxDeviceClient, AListCalledWhileRecordingIsNestedAndLivesUntilTheWorkerIsDone)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    ASSERT_TRUE(c.BeginRecording());
    c.SetScissorRect(1, 1, 1, 1);
    GfxDisplayList* inner = nullptr;
    ASSERT_TRUE(c.EndRecording(&inner));

    ASSERT_TRUE(c.BeginRecording());
    c.CallDisplayList(*inner);
    c.DisableScissor();
    GfxDisplayList* outer = nullptr;
    ASSERT_TRUE(c.EndRecording(&outer));
    // The caller's reference goes; the outer list keeps the inner one alive.
    inner->Release();
    // The outer list has already run once when its recording ended, so these two calls bring it to
    // three runs.
    c.CallDisplayList(*outer);
    c.CallDisplayList(*outer);
    const std::vector<std::string> scissor = {"SetScissorRect(1, 1, 1, 1)", "DisableScissor()"};
    // The single line at the front is the inner list running when its own recording ended. Three
    // runs of the outer list follow, with two lines each, seven lines in total.
    std::vector<std::string> expected = {"SetScissorRect(1, 1, 1, 1)"};
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), scissor.begin(), scissor.end());
    EXPECT_EQ(fixture.Lines(), expected);
    // The test gave its reference up above, so the one left belongs to the outer list. The outer
    // list's own count of 1 is the test's reference.
    EXPECT_EQ(inner->GetRefCount(), 1);
    EXPECT_EQ(outer->GetRefCount(), 1);
    outer->Release();
}

TEST(GfxDeviceClient, WhatARecordingCannotHoldIsRefusedWithAnError)
{
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    LogCapture log;
    ASSERT_TRUE(c.BeginRecording());
    // One recording context: a second open recording is refused instead of overwriting it.
    EXPECT_FALSE(c.BeginRecording());
    EXPECT_EQ(log.CountContaining("recordings do not nest"), 1);
    // A reply would only come when the list is replayed: the failure value now.
    UInt8 pixels[4] = {9, 9, 9, 9};
    EXPECT_FALSE(c.CaptureScreenshot(0, 0, 1, 1, pixels));
    EXPECT_EQ(log.CountContaining("CaptureScreenshot cannot be recorded into a display list"), 1);
    GfxDisplayList* list = nullptr;
    // The refused screenshot makes the whole recording unusable, so no list comes out of it.
    EXPECT_FALSE(c.EndRecording(&list));
    EXPECT_EQ(list, nullptr);
    // The failed end still closed the recording, so this one finds nothing open and says so.
    EXPECT_FALSE(c.EndRecording(&list));
    EXPECT_EQ(log.CountContaining("EndRecording without an open recording"), 1);
    // None of the refused calls left a trace on the device.
    EXPECT_EQ(fixture.Lines(), std::vector<std::string>());
}

TEST(GfxDeviceClient, AReplayWritesTheValuesTheGlobalPropertiesHoldThen)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        ClientFixture fixture(threaded);
        GfxDeviceClient& c = *fixture.client;
        CreateGlobalProperties();
        const FastPropertyName tint("_ClientTestTint");
        const FastPropertyName scale("_ClientTestScale");
        GetGlobalProperties()->SetVector(tint, Vector4f(1, 2, 3, 4));
        GetGlobalProperties()->SetFloat(scale, 0.25f);
        // Refers to the property by its index and not by its present value, so the number is
        // looked up again at each replay.
        const ShaderVectorValue color = ShaderVectorValue::FromProperty(tint.index);
        const ShaderFloatValue alphaRef = ShaderFloatValue::FromProperty(scale.index);
        ASSERT_TRUE(c.BeginRecording());
        c.RecordSetColor(&color, nullptr);
        c.RecordSetBlendState(nullptr, &alphaRef, nullptr);
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(c.EndRecording(&list));
        // Changed after the recording. The two lines from its end have to keep the old values, and
        // those of the replay have to show the new ones.
        GetGlobalProperties()->SetVector(tint, Vector4f(5, 6, 7, 8));
        GetGlobalProperties()->SetFloat(scale, 0.5f);
        c.CallDisplayList(*list);
        EXPECT_EQ(fixture.Lines(), (std::vector<std::string>{"SetColor([1 2 3 4])", "SetBlendState(null, 0.25)",
                                                             "SetColor([5 6 7 8])", "SetBlendState(null, 0.5)"}));
        list->Release();
        // The client goes before the global properties that its list refers to.
        fixture.Destroy();
        DestroyGlobalProperties();
    }
}

namespace
{
// Takes the place of the engine's mesh description in the skinning hooks. The hooks copy it byte
// by byte, so it has to stay trivially copyable.
struct ClientSkinRecord
{
    int tag;
    void* output;
};

// The first entry is the size of a record and the second copies that many bytes from the source,
// so what is passed to SkinMesh with these hooks has to be a ClientSkinRecord. The third stores
// the output address in the copy, not in the caller's record.
const GfxSkinningHooks kClientSkinHooks = {
    sizeof(ClientSkinRecord),
    [](void* destination, const SkinMeshInfo& source) { std::memcpy(destination, &source, sizeof(ClientSkinRecord)); },
    [](void* record, void* output) { static_cast<ClientSkinRecord*>(record)->output = output; },
    [](void*) -> std::uint32_t { return 0; },
    [](void*) {},
};
} // namespace

TEST(GfxDeviceClient, EveryCommandHasAClientWriter)
{
    ScopedGraphicsCaps caps(GraphicsCapsPreset::kDesktop);
    SetGfxSkinningHooks(kClientSkinHooks);
    ClientFixture fixture(true);
    GfxDeviceClient& c = *fixture.client;
    Watchdog watchdog(kWatchdogSeconds, "every command through the client");
    CommandSide side(true, 5);
    BeginSide(side, c, *fixture.device, false);
    std::vector<CommandCase> cases = kClientCases;
    for (const CommandCase& each : RandomCommandCases())
        if (kNotThroughTheClient.count(each.name) == 0)
            cases.push_back(each);
    // Every case runs in turn instead of being picked at random, so none can be missed. The
    // repeated rounds give cases that depend on random values more than one chance to reach each
    // of their calls.
    for (int round = 0; round < 3; ++round)
        for (const CommandCase& each : cases)
            each.run(side);

    // What the cases leave out: frames, the invert flag, a mapped stream, skinning on the CPU,
    // fences, statistics, ownership and a display list.
    c.SetInvertProjectionMatrix(!c.GetInvertProjectionMatrix());
    c.BeginFrame();
    c.EndFrame();
    std::vector<UInt8> vertices(48, 1);
    side.vbos[0]->SetVertexStreamMode(0, 1);
    side.vbos[0]->UpdateVertexData(PositionStreamOf(vertices, 4));
    VertexStreamData mapped = {};
    ASSERT_TRUE(side.vbos[0]->MapVertexStream(mapped, 0));
    side.vbos[0]->UnmapVertexStream(0);
    // The record is passed under the type that SkinMesh expects; the hooks set above read it back
    // as what it really is.
    ClientSkinRecord record{7, nullptr};
    c.BeginSkinning(1);
    EXPECT_TRUE(c.SkinMesh(reinterpret_cast<const SkinMeshInfo&>(record), side.vbos[0]));
    c.EndSkinning();
    c.WaitOnCPUFence(c.InsertCPUFence());
    c.BeginFrameStats();
    c.EndFrameStats();
    c.SynchronizeStats();
    c.AcquireThreadOwnership();
    c.ReleaseThreadOwnership();
    ASSERT_TRUE(c.BeginRecording());
    c.SetViewport(0, 0, 8, 8);
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.EndRecording(&list));
    list->Release();
    FinishCommandSide(side);
    // The worker has to have run everything before it is asked which commands it executed.
    fixture.Sync();

    // Quit is written by the client's destructor, after which nothing can be asked.
#define EXPECT_EXECUTED(id, Name, flags, items)                                       \
    if (id != kGfxCommandQuit)                                                      \
    {                                                                               \
        EXPECT_TRUE(c.GetWorker()->HasExecuted(id)) << "no client call wrote " #Name; \
    }
    GFX_COMMANDS(EXPECT_EXECUTED)
#undef EXPECT_EXECUTED
    fixture.Destroy();
    // The hooks are cleared only after the client is gone, so they remain in place for as long as
    // its worker runs.
    ClearGfxSkinningHooks();
}

// A script animating a raw state value makes a new description every frame. The client keeps a
// bounded set of records: an early value is created afresh when asked again, while a state the
// caller sets every frame stays the same record. Records dropped while the worker still holds
// commands that point to them are freed only after it passed them (the sanitizers watch this).
TEST(GfxDeviceClient, StateRecordsOfAnimatedValuesAreBounded)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "unthreaded");
        ClientFixture fixture(threaded);
        RasterStateDesc held;
        held.cullMode = kCullFront;
        const DeviceRasterState* heldState = fixture.client->CreateRasterState(held);
        const auto animated = [](int frame) {
            RasterStateDesc desc;
            // The bias is a different number in each frame, so 2500 frames make 2500 different
            // descriptions.
            desc.slopeScaledDepthBias = float(frame);
            return desc;
        };
        for (int frame = 0; frame < 2500; ++frame)
        {
            fixture.client->BeginFrame();
            fixture.client->SetRasterState(fixture.client->CreateRasterState(animated(frame)));
            // Used in every frame, which keeps this record among those that are retained while the
            // animated ones come and go.
            fixture.client->SetRasterState(heldState);
            fixture.client->EndFrame();
        }
        fixture.Sync();
        // Removes the calls of the loop, so that any line found below is a new creation.
        fixture.device->ClearCalls();
        EXPECT_EQ(fixture.client->CreateRasterState(held), heldState);
        // The latest animated value is still kept, so neither this request nor the one for the
        // held state reaches the device.
        fixture.client->CreateRasterState(animated(2499));
        EXPECT_TRUE(fixture.Lines().empty());
        // The record of frame 0 was dropped long ago, so exactly one creation is sent for it.
        fixture.client->CreateRasterState(animated(0));
        EXPECT_EQ(fixture.Lines().size(), 1u);
    }
}
