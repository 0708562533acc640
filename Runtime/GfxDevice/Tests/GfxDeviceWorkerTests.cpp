/*
 * Checks that commands written to a ring and run by a worker thread reach the graphics device just
 * as direct calls would. Two of the tests play the same commands into a second recording device on
 * the test thread and compare the two traces; the others pin down single guarantees such as
 * shutdown, thread ownership, present credit, fences and statistics. The usual path is to write
 * commands to the ring, call Sync to wait until the worker has run them, and only then read the
 * recorded calls. Sync also leaves a FinishRendering in the trace, so the direct side of a
 * comparison has to make that call itself.
 */
#include "Runtime/GfxDevice/Tests/GfxWorkerTestSupport.h"

#include <algorithm>
#include <atomic>
#include <future>

#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
// Any address: the recording device only passes the handle on.
int gCombinersStandIn;
const TextureCombinersHandle kCombiners = reinterpret_cast<TextureCombinersHandle>(&gCombinersStandIn);
} // namespace

// Records a random command list on the direct device, then replays the same picks through the
// ring. Both sides start from the same seed and draw random values in the same order, so equal
// arguments are expected and any difference in the traces comes from the trip through the ring.
TEST(GfxDeviceWorker, RandomCommandsThroughTheRingGiveTheTraceOfDirectCalls)
{
    struct Row
    {
        const char* name;
        std::uint32_t ring;
        int commands;
        std::uint32_t seed;
    };
    // The small ring wraps constantly and cuts its streamed chunks to 256 bytes.
    const Row rows[] = {{"ring64K", 64 * 1024, 100000, 7}, {"ring1K", 1024, 20000, 11}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Watchdog watchdog(kWatchdogSeconds, row.name);
        const SparseTextureInfo sparse{17, 19};

        const std::vector<CommandCase>& cases = RandomCommandCases();
        // The direct side runs first: batching keeps process-wide state, so the two sides must
        // never run at once.
        TraceDevice direct;
        // Both devices get the same canned answers, since commands that return a value need one.
        // The 17 and 19 here are the tile width and height expected back on the stream side
        // further down.
        direct.SetAnswer<SparseTextureInfo>(109, sparse);
        direct.SetAnswer<bool>(135, true);
        direct.SetAnswer<TextureCombinersHandle>(43, kCombiners);
        CommandSide directSide(true, row.seed);
        directSide.device = &direct;
        // Both sides need the same pivot, as they do the same seed, to stay comparable: 32768 for
        // the 64 KB ring, 512 for the 1 KB one.
        directSide.bulkPivot = row.ring / 2;
        BeginCommandSide(directSide);
        std::vector<int> picks;
        for (int i = 0; i < row.commands; ++i)
        {
            // The index comes from the side's own generator, so picking a command also advances
            // the random sequence that its arguments are drawn from.
            picks.push_back(directSide.Int(0, int(cases.size()) - 1));
            cases[picks.back()].run(directSide);
        }
        FinishCommandSide(directSide);
        // Matches the FinishRendering that threaded.Sync() adds at the end of the worker's trace.
        direct.FinishRendering();

        ThreadedWorker threaded(row.ring);
        threaded.device->SetAnswer<SparseTextureInfo>(109, sparse);
        threaded.device->SetAnswer<bool>(135, true);
        threaded.device->SetAnswer<TextureCombinersHandle>(43, kCombiners);
        CommandSide streamSide(false, row.seed);
        streamSide.stream = &threaded.ring;
        streamSide.waitingWorker = threaded.worker;
        streamSide.bulkPivot = row.ring / 2;
        BeginCommandSide(streamSide);
        int waitedResults = 0;
        for (const int pick : picks)
        {
            // The drawn index is thrown away because the pick is already known. The draw itself
            // must stay: without it this generator would lag one value behind the direct side and
            // later arguments would differ.
            streamSide.Int(0, int(cases.size()) - 1);
            // Cleared before each command, so that a result left by an earlier one cannot satisfy
            // the checks below.
            streamSide.sparseResult = SparseTextureInfo{};
            streamSide.screenshotResult = false;
            cases[pick].run(streamSide);
            // A waited command's result is in place as soon as the writer is released.
            const std::string name = cases[pick].name;
            if (name == "CreateSparseTexture")
            {
                EXPECT_EQ(streamSide.sparseResult.tileWidth, 17);
                EXPECT_EQ(streamSide.sparseResult.tileHeight, 19);
                ++waitedResults;
            }
            else if (name == "CaptureScreenshot")
            {
                EXPECT_TRUE(streamSide.screenshotResult);
                ++waitedResults;
            }
        }
        FinishCommandSide(streamSide);
        threaded.Sync();
        // Guards against an empty pass: had the random picks held no command with a result, the
        // checks in the loop would never have run.
        EXPECT_GT(waitedResults, 0);
        ExpectSameTrace(TraceLines(direct.Calls()), threaded.Lines());
    }
}

// Sends payloads that cannot fit in the 64 KB ring at once, so each has to pass through in pieces
// while the worker drains it. The arrival is checked by size and hash, or by full text for the
// debug name.
TEST(GfxDeviceWorker, BlocksLargerThanTheRingPass)
{
    ThreadedWorker threaded(64 * 1024);
    Watchdog watchdog(kWatchdogSeconds, "blocks larger than the ring");
    CommandSide side(false, 21);
    // 1 << 20 is 1048576 bytes, which is 512 * 512 * 4 as in the upload block below and sixteen
    // times the ring. The 300001 bytes that follow are deliberately not a multiple of four.
    const std::vector<UInt8> texture = side.Bytes(1 << 20);
    const std::vector<UInt8> compute = side.Bytes(300001);
    std::vector<Matrix4x4f> poses(2000);
    for (Matrix4x4f& m : poses)
        m = side.Matrix();
    GfxCommandUploadTexture2D::Write(threaded.ring, GfxUpload2DBlock{12, kTexDim2D, 512, 512, 4, 1, 0, 0, 0, 0},
                                     GfxBytes{texture.data(), UInt32(texture.size())});
    GfxCommandSetComputeBufferData::Write(threaded.ring, 4, GfxBytes{compute.data(), UInt32(compute.size())});
    GfxCommandUpdateSkinBonePoses::Write(threaded.ring, nullptr, GfxArray<Matrix4x4f>{poses.data(), 2000});
    // A debug name longer than the ring.
    const std::string name(100000, 'n');
    // The size includes the terminating zero, 100001 bytes in all, while the expected trace line
    // holds just the 100000 characters.
    GfxCommandSetObjectDebugName::Write(threaded.ring, nullptr, GfxBytes{name.c_str(), UInt32(name.size() + 1)});
    threaded.Sync();
    std::vector<std::string> lines = threaded.Lines();
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    // Builds the text the recording device gives a data block; it must keep to that format
    // exactly, because the lines are compared as whole strings.
    auto bytes = [](const void* data, std::size_t size) {
        return "bytes(" + std::to_string(size) + " bytes hash " + std::to_string(HashBytes(data, size)) + ")";
    };
    EXPECT_TRUE(has(bytes(texture.data(), texture.size())));
    EXPECT_TRUE(has(bytes(compute.data(), compute.size())));
    EXPECT_TRUE(has(bytes(poses.data(), poses.size() * sizeof(Matrix4x4f))));
    EXPECT_TRUE(has("name(" + name + ")"));
}

// Starts three kinds of command at each multiple of four in a 256-byte ring: 64 offsets times 3
// kinds, 192 cases. Wherever a command's header or payload meets the end of the ring, the trace
// must still equal the direct one.
TEST(GfxDeviceWorker, CommandsStraddleTheEndOfTheRingAtEveryOffset)
{
    TraceDevice direct;
    ThreadedWorker threaded(256);
    Watchdog watchdog(kWatchdogSeconds, "wrap at every offset");
    CommandSide side(false, 4);
    GfxMaterialBlock material = {};
    material.shininess = 3.0f;
    const std::vector<UInt8> inlineBytes = side.Bytes(100);
    const std::vector<UInt8> streamedBytes = side.Bytes(129);
    const GfxUpload2DBlock upload{12, kTexDim2D, 4, 4, 4, 1, 0, 0, 0, 0};
    for (std::uint32_t offset = 0; offset < 256; offset += 4)
    {
        for (int kind = 0; kind < 3; ++kind)
        {
            // Pads with small commands until the write position, taken modulo the ring size, is at
            // the wanted offset. This ends only if the padding command's size lets it land on that
            // offset. Each pad is mirrored on the direct device to keep the traces equal.
            while (threaded.ring.GetWriterState().position % 256 != offset)
            {
                GfxCommandDisableScissor::Write(threaded.ring);
                direct.DisableScissor();
            }
            if (kind == 0)
            {
                GfxCommandSetMaterial::Write(threaded.ring, material);
                direct.SetMaterial(material.ambient, material.diffuse, material.specular, material.emissive, 3.0f);
            }
            else
            {
                const std::vector<UInt8>& data = kind == 1 ? inlineBytes : streamedBytes;
                GfxCommandUploadTexture2D::Write(threaded.ring, upload, GfxBytes{data.data(), UInt32(data.size())});
                direct.UploadTexture2D(12, kTexDim2D, data.data(), int(data.size()), 4, 4, 4, 1, 0, 0, 0, 0);
            }
            // Synchronising after each case adds one FinishRendering to the worker's trace, hence
            // the direct call next to it.
            threaded.Sync();
            direct.FinishRendering();
        }
    }
    ExpectSameTrace(TraceLines(direct.Calls()), threaded.Lines());
}

// The 5000 viewports take far more room than the 4096-byte ring, so the writer depends on the
// worker draining it. Quit is queued behind them, and commands run in order, so its signal means
// that all of them have run.
TEST(GfxDeviceWorker, QuitRunsEveryQueuedCommandThenTheThreadEnds)
{
    ThreadedWorker threaded(4096);
    Watchdog watchdog(kWatchdogSeconds, "quit");
    for (int i = 0; i < 5000; ++i)
        GfxCommandSetViewport::Write(threaded.ring, GfxRectBlock{i, 0, 1, 1});
    GfxCommandQuit::Write(threaded.ring);
    threaded.worker->WaitForSignal();
    EXPECT_TRUE(threaded.worker->HasQuit());
    EXPECT_EQ(threaded.device->CountCalls("SetViewport"), 5000);
    // The ending thread lets the device go after its last command (it may not have yet).
    std::vector<std::string> lines = threaded.Lines();
    if (!lines.empty() && lines.back() == "ReleaseThreadOwnership()")
        lines.pop_back();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "SetViewport(4999, 0, 1, 1)");
    // Joining returns: the loop ended with Quit.
    threaded.Stop();
}

// No Quit is written, so the worker is left with nothing to read once the viewport is done. The
// test has no expectations: it passes when Stop returns instead of hanging.
TEST(GfxDeviceWorker, AWorkerLeftBlockedOnAnEmptyRingIsStoppedByItsDestruction)
{
    ThreadedWorker threaded(4096);
    GfxCommandSetViewport::Write(threaded.ring, GfxRectBlock{1, 2, 3, 4});
    // Nothing here synchronises with the worker, so the command is published explicitly.
    threaded.ring.PublishWrites();
    threaded.Stop();
}

TEST(GfxDeviceWorker, TheThreadsFirstDeviceCallActivatesTheMainContextOnThatThread)
{
    ThreadedWorker threaded(4096);
    Watchdog watchdog(kWatchdogSeconds, "first call");
    threaded.Sync();
    const std::vector<RecordedGfxCall> calls = threaded.device->Calls();
    // The starting thread lets the device go; the worker takes it, and its first operation
    // activates the main context there.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_STREQ(calls[0].name, "ReleaseThreadOwnership");
    EXPECT_EQ(calls[0].thread, CurrentThreadId());
    EXPECT_STREQ(calls[1].name, "AcquireThreadOwnership");
    EXPECT_STREQ(calls[2].name, "ActivateMainContext");
    EXPECT_EQ(calls[2].arguments, "true");
    EXPECT_NE(calls[2].thread, CurrentThreadId());
    EXPECT_EQ(calls[1].thread, calls[2].thread);
    EXPECT_STREQ(calls[3].name, "FinishRendering");
    EXPECT_EQ(calls[3].thread, calls[2].thread);
}

// A credit is used up by a successful TryWaitForPresent. With Direct3D 11 the count goes 1, 0,
// then 1 after the signalled present and 0 again; the other renderers start at 0 and follow the
// same path from there.
TEST(GfxDeviceWorker, OnlyDirect3D11GivesTheMainThreadAPresentOfCredit)
{
    const struct
    {
        GfxDeviceRenderer kind;
        bool credit;
    } rows[] = {{kGfxRendererD3D11, true}, {kGfxRendererOpenGL, false}, {kGfxRendererNull, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(int(row.kind));
        ThreadedWorker threaded(4096, row.kind);
        Watchdog watchdog(kWatchdogSeconds, "present credit");
        EXPECT_EQ(threaded.worker->TryWaitForPresent(), row.credit);
        EXPECT_FALSE(threaded.worker->TryWaitForPresent());
        // Each signalled present releases exactly one; an unsignalled one none.
        GfxCommandPresentFrame::Write(threaded.ring, GfxPresentBlock{1, 0}, GfxPresentParams{});
        GfxCommandPresentFrame::Write(threaded.ring, GfxPresentBlock{0, 0}, GfxPresentParams{});
        // Both presents must have run before the credits are counted, otherwise the second check
        // could miss a release that came late.
        threaded.Sync();
        EXPECT_TRUE(threaded.worker->TryWaitForPresent());
        EXPECT_FALSE(threaded.worker->TryWaitForPresent());
    }
}

// Ownership moves from the worker to this thread and back, with a plugin event issued at each
// stage. The order matters: one side releases the device, and the other is told of it, before the
// other acquires it.
TEST(GfxDeviceWorker, HandOverGivesTheDeviceToTheCallerAndBack)
{
    ThreadedWorker threaded(4096);
    Watchdog watchdog(kWatchdogSeconds, "hand-over");
    std::vector<bool> ownedOnWorker;
    // Runs on whichever thread issues the event. The second entry therefore comes from this
    // thread's direct IssuePluginEvent(2), the first and third from the worker.
    threaded.device->onPluginEvent = [&](int) { ownedOnWorker.push_back(IsRealGfxDeviceThread()); };
    GfxCommandIssuePluginEvent::Write(threaded.ring, 1);
    threaded.Sync();
    EXPECT_FALSE(IsRealGfxDeviceThread());

    GfxCommandReleaseDevice::Write(threaded.ring);
    threaded.worker->WaitForSignal();
    // The caller takes it as the client does after the reply.
    threaded.device->AcquireThreadOwnership();
    // Marks this thread as the real device thread, which the check below and the callback rely on;
    // acquiring the device is a separate step.
    SetBackEndGfxDeviceThread();
    EXPECT_TRUE(IsRealGfxDeviceThread());
    threaded.device->IssuePluginEvent(2);
    threaded.device->ReleaseThreadOwnership();

    GfxCommandAcquireDevice::Write(threaded.ring);
    threaded.worker->WaitForSignal();
    EXPECT_FALSE(IsRealGfxDeviceThread());
    GfxCommandIssuePluginEvent::Write(threaded.ring, 3);
    threaded.Sync();
    EXPECT_EQ(ownedOnWorker, (std::vector<bool>{true, true, true}));
    const std::vector<std::string> lines = threaded.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ReleaseThreadOwnership()"), lines.end());
}

// Holds the worker between two fences, so a wait for fence 1 that really waited for the newest
// fence would never return. Fences are numbered from 1 in the order they are written.
TEST(GfxDeviceWorker, WaitingForTheOlderOfTwoFencesReturnsOnceTheWorkerPassedIt)
{
    ThreadedWorker threaded(4096);
    Watchdog watchdog(kWatchdogSeconds, "fences");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    threaded.device->onPluginEvent = [released](int) { released.wait(); };
    GfxCommandInsertCPUFence::Write(threaded.ring);
    // The worker stops here until the test lets it go.
    GfxCommandIssuePluginEvent::Write(threaded.ring, 1);
    threaded.ring.PublishWrites();
    GfxCommandInsertCPUFence::Write(threaded.ring);
    threaded.worker->WaitForFence(1);
    // Exactly 1 is certain here, because the worker cannot get past the plugin event until the
    // promise is set.
    EXPECT_EQ(threaded.worker->GetPassedCPUFence(), 1u);
    // Has to come before the wait for fence 2, which the blocked worker could not reach.
    release.set_value();
    threaded.worker->WaitForFence(2);
    EXPECT_EQ(threaded.worker->GetPassedCPUFence(), 2u);
}

// A snapshot changes only when SynchronizeStats runs. The second batch and the end of the frame
// therefore stay invisible after a plain Sync, where the count is still 1 and collecting still
// true, and appear after the next SynchronizeStats as 2 and false.
TEST(GfxDeviceWorker, FrameStatisticsLeaveTheWaitForCommandsOutAndSnapshotsLagOneSynchronisation)
{
    ThreadedWorker threaded(4096);
    Watchdog watchdog(kWatchdogSeconds, "statistics");
    GfxCommandBeginFrameStats::Write(threaded.ring);
    GfxCommandAddBatchingStats::Write(threaded.ring, GfxInt3Block{10, 20, 1});
    GfxCommandSynchronizeStats::Write(threaded.ring);
    threaded.Sync();
    GfxDeviceStats snapshot;
    threaded.worker->GetStatsSnapshot(snapshot);
    EXPECT_EQ(snapshot.batches, 1);
    EXPECT_TRUE(snapshot.collecting);

    // The worker waits for the next command for about 0.3 s: not rendering time.
    Thread::SleepSeconds(0.3);
    GfxCommandAddBatchingStats::Write(threaded.ring, GfxInt3Block{10, 20, 1});
    GfxCommandEndFrameStats::Write(threaded.ring);
    threaded.Sync();
    threaded.worker->GetStatsSnapshot(snapshot);
    EXPECT_EQ(snapshot.batches, 1);
    EXPECT_TRUE(snapshot.collecting);

    GfxCommandSynchronizeStats::Write(threaded.ring);
    threaded.Sync();
    threaded.worker->GetStatsSnapshot(snapshot);
    EXPECT_EQ(snapshot.batches, 2);
    EXPECT_FALSE(snapshot.collecting);
    // The idle wait of 0.3 s lies between the begin and the end of the frame, so counting it would
    // push the time over this limit of 0.25 s.
    EXPECT_LT(snapshot.renderThreadFrameTime, 0.25f);
}
