/*
 * Checks that commands written into a command stream, then executed by a worker, reach the device
 * as the calls they stand for. Most tests write through the command writers into a growable
 * recording, wrap its used bytes in a read-only view, replay that into a trace device and compare
 * the trace as text. The ring tests instead execute commands one by one from the stream they
 * wrote. Several tests also pin byte positions, because writer and reader must agree on length and
 * padding for the next command id to be found.
 */
#include "Runtime/GfxDevice/Tests/GfxWorkerTestSupport.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"

namespace
{
// Adding 3 and clearing the two low bits rounds up: 4097 becomes 4100, while 4096 stays 4096. The
// tests use it to predict where padded payloads end.
std::uint32_t Align4(std::uint32_t value)
{
    return (value + 3) & ~3u;
}

// The min keeps the start iterator inside the vector. A trace shorter than count is returned
// whole, so the comparison fails instead of reading before the first line.
std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t count)
{
    return std::vector<std::string>(lines.end() - std::min(count, lines.size()), lines.end());
}

// The expected positions depend on this block through its sizeof alone; the payload length travels
// separately with the bytes.
GfxUpload2DBlock UploadBlock()
{
    return GfxUpload2DBlock{12, kTexDim2D, 8, 8, 4, 1, 0, 0, 0, 0};
}

// Builds the trace text for a payload from its length and hash, so one string comparison checks
// the content of even a very large block.
std::string BytesLine(const std::vector<UInt8>& data)
{
    return "bytes(" + std::to_string(data.size()) + " bytes hash " + std::to_string(HashBytes(data.data(), data.size())) +
           ")";
}
} // namespace

// A command passes if it is on the exemption list or has a random case of its own name. Adding a
// command with neither makes this test fail with that name.
TEST(GfxCommandStream, TheRandomCasesCoverEveryCommandThatCallsTheDevice)
{
    // Worker duties and record lifetimes have tests of their own.
    std::set<std::string> covered = {"Quit", "InsertCPUFence", "BeginSkinning", "SkinMesh", "EndSkinning",
                                     "BeginFrameStats", "EndFrameStats", "SynchronizeStats", "AcquireDevice",
                                     "ReleaseDevice", "CreateVBO", "DeleteVBO", "CreateRenderColorSurface", "CreateRenderDepthSurface",
                                     "DestroyRenderSurface",
                                     // Written inside the composite cases named after their group.
                                     "CreateTextureCombiners", "DeleteTextureCombiners", "SetTextureCombiners",
                                     "BeginStaticBatching", "StaticBatchMesh", "EndStaticBatching",
                                     "BeginDynamicBatching", "DynamicBatchMesh", "DynamicBatchSprite",
                                     "EndDynamicBatching", "ReleaseDynamicChunk", "DrawDynamicChunk",
                                     "CreateComputeProgram", "DestroyComputeProgram", "DispatchComputeProgram",
                                     "CreateComputeConstantBuffers", "DestroyComputeConstantBuffers",
                                     "UpdateComputeConstantBuffers", "CallDisplayList", "EndDisplayList"};
    for (const CommandCase& c : RandomCommandCases())
        covered.insert(c.name);
    // The names are collected and compared once at the end, so a failure lists every command
    // without cover and not just the first.
    std::vector<std::string> missing;
    // Ids in the range may have no command and then give a null name. The null test must come
    // before count, which would build a string from it.
    for (int id = kGfxCommandFirst; id <= kGfxCommandLast; ++id)
        if (const char* name = GetGfxCommandName(id); name != nullptr && covered.count(name) == 0)
            missing.push_back(name);
    EXPECT_EQ(missing, std::vector<std::string>());
}

// Two sides start from the same seed: one calls a device directly, the other writes commands that
// are replayed afterwards. Equal traces mean that recording lost, added or changed nothing the
// trace can show.
TEST(GfxCommandStream, ARecordedRandomSequenceReplaysLikeDirectCalls)
{
    for (std::uint32_t seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        // Any address: the recording device only passes the handle on.
        const TextureCombinersHandle combiners = reinterpret_cast<TextureCombinersHandle>(&seed);
        TraceDevice direct;
        direct.SetAnswer<TextureCombinersHandle>(43, combiners);
        CommandSide directSide(true, seed);
        directSide.device = &direct;
        directSide.bulkPivot = 64;
        BeginCommandSide(directSide);

        UnthreadedWorker replay;
        replay.device->SetAnswer<TextureCombinersHandle>(43, combiners);
        ThreadedCommandStream recording;
        recording.Create(ThreadedCommandStream::kModeGrowable, 0);
        CommandSide streamSide(false, seed);
        streamSide.stream = &recording;
        streamSide.bulkPivot = 64;
        BeginCommandSide(streamSide);

        const std::vector<CommandCase>& cases = RandomCommandCases();
        for (int i = 0; i < 3000; ++i)
        {
            // Each side has its own generator, so the pick is drawn from both to keep them in
            // step. The assertion ends the test at the first difference, as later commands would
            // no longer correspond.
            const int pick = directSide.Int(0, int(cases.size()) - 1);
            ASSERT_EQ(pick, streamSide.Int(0, int(cases.size()) - 1));
            cases[pick].run(directSide);
            cases[pick].run(streamSide);
        }
        // Both sides finish before the view is made, so that whatever the stream side still writes
        // is included in UsedSize.
        FinishCommandSide(directSide);
        FinishCommandSide(streamSide);

        ThreadedCommandStream view;
        view.CreateReadOnly(recording.GetBuffer(), recording.UsedSize());
        replay.ReplayAll(view);
        ExpectSameTrace(TraceLines(direct.Calls()), TraceLines(replay.device->Calls()));
    }
}

// The rows sit on either side of the limit. In a 64K ring 32768 bytes stay inline and 32769 are
// streamed; in an 8K ring the same happens at 4096 and 4097.
TEST(GfxCommandStream, BulkDataGoesInlineUpToHalfTheRingAndStreamedAbove)
{
    struct Row
    {
        const char* name;
        std::uint32_t ring;
        std::uint32_t size;
        std::uint32_t chunk; // 0: inline
    };
    const Row rows[] = {
        {"halfOf64K", 64 * 1024, 32 * 1024, 0},
        {"halfOf64KPlusOne", 64 * 1024, 32 * 1024 + 1, 4096},
        {"halfOf8K", 8 * 1024, 4096, 0},
        {"halfOf8KPlusOne", 8 * 1024, 4097, 2048},
        {"small", 8 * 1024, 3, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        UnthreadedWorker replay;
        ThreadedCommandStream ring;
        ring.Create(ThreadedCommandStream::kModeThreaded, row.ring);
        CommandSide side(false, 5);
        const std::vector<UInt8> data = side.Bytes(row.size);
        GfxCommandUploadTexture2D::Write(ring, UploadBlock(), GfxBytes{data.data(), row.size});

        // The command id, the block and the payload's length word come before the first payload
        // byte.
        const std::uint32_t head = 4 + sizeof(GfxUpload2DBlock) + 4;
        const UInt8* bytes = ring.GetBuffer();
        if (row.chunk == 0)
        {
            // The writer ends on a multiple of four: the row with 3 bytes moves the position 4
            // past the head.
            EXPECT_EQ(ring.GetWriterState().position, head + Align4(row.size));
            EXPECT_EQ(std::memcmp(bytes + head, data.data(), row.size), 0);
        }
        else
        {
            // The streamed form: its own size item, then chunks each followed by the sentinel.
            std::uint32_t at = head + 4;
            // Counts down the payload still to be checked, so row.size - left is the offset of the
            // current chunk in the source data.
            std::uint32_t left = row.size;
            int chunks = 0;
            while (left > 0)
            {
                // The last chunk takes what remains: 4097 bytes in chunks of 2048 come as 2048,
                // 2048 and 1.
                const std::uint32_t chunk = std::min(row.chunk, left);
                EXPECT_EQ(std::memcmp(bytes + at, data.data() + (row.size - left), chunk), 0);
                std::uint32_t sentinel;
                std::memcpy(&sentinel, bytes + at + Align4(chunk), 4);
                EXPECT_EQ(sentinel, ThreadedCommandStream::kStreamingSentinel);
                // The sentinel follows the padded chunk. For 4097 bytes the steps are 2052, 2052
                // and 8, the last being one byte, three of padding and the sentinel.
                at += Align4(chunk) + 4;
                left -= chunk;
                ++chunks;
            }
            // Division rounded up: (4097 + 2047) / 2048 is 3.
            EXPECT_EQ(chunks, int((row.size + row.chunk - 1) / row.chunk));
            // Nothing follows the last sentinel, so the next command would start right here.
            EXPECT_EQ(ring.GetWriterState().position, at);
        }
        // The reader makes the same choice.
        replay.worker.ExecuteCommand(ring);
        // Equal positions show that the reader consumed the padding and sentinels too. If it
        // stopped elsewhere, the next id would be read from the wrong place.
        EXPECT_EQ(ring.GetReaderState().position, ring.GetWriterState().position);
        EXPECT_EQ(TraceLines(replay.device->Calls()).back(), BytesLine(data));
    }
}

// With no bytes there are no chunks and so no sentinel. The viewport command behind the empty
// block shows that the reader does not wait for one.
TEST(GfxCommandStream, AnEmptyStreamedBlockIsOneSizeItem)
{
    UnthreadedWorker replay;
    ThreadedCommandStream ring;
    ring.Create(ThreadedCommandStream::kModeThreaded, 64 * 1024);
    GfxCommandSetComputeBufferData::Write(ring, 3, GfxBytes{nullptr, 0});
    // Four bytes each for the id, the argument 3 and the size 0.
    EXPECT_EQ(ring.GetWriterState().position, 12u);
    GfxCommandSetViewport::Write(ring, GfxRectBlock{1, 2, 3, 4});
    ring.PublishWrites();
    replay.worker.ExecuteCommand(ring);
    replay.worker.ExecuteCommand(ring);
    // The compute command leaves two lines, the call and its bytes, and the viewport one, hence a
    // tail of three.
    EXPECT_EQ(Tail(TraceLines(replay.device->Calls()), 3),
              (std::vector<std::string>{"SetComputeBufferData(3, null, 0)", "bytes(0 bytes null)",
                                        "SetViewport(1, 2, 3, 4)"}));
}

// A growable stream has no ring size to halve, so even large blocks are written in one piece
// without sentinels.
TEST(GfxCommandStream, ARecordingKeepsEveryBlockInlineAndReplaysIt)
{
    UnthreadedWorker replay;
    ThreadedCommandStream recording;
    recording.Create(ThreadedCommandStream::kModeGrowable, 0);
    CommandSide side(false, 9);
    // Far above half of any buffer the recording has had.
    const std::vector<UInt8> data = side.Bytes(100001);
    GfxCommandUploadTexture2D::Write(recording, UploadBlock(), GfxBytes{data.data(), UInt32(data.size())});
    const std::vector<Matrix4x4f> poses(3000);
    GfxCommandUpdateSkinBonePoses::Write(recording, nullptr, GfxArray<Matrix4x4f>{poses.data(), UInt32(poses.size())});
    // The first command is id, block, length and 100001 bytes padded to 100004. The second is id,
    // an 8-byte pointer, a count and 3000 matrices of 64 bytes each. The pointer's size ties this
    // sum to a 64-bit build.
    EXPECT_EQ(recording.UsedSize(), 4 + sizeof(GfxUpload2DBlock) + 4 + Align4(100001) + 4 + 8 + 4 + 3000 * 64);

    ThreadedCommandStream view;
    view.CreateReadOnly(recording.GetBuffer(), recording.UsedSize());
    replay.ReplayAll(view);
    const std::vector<std::string> lines = TraceLines(replay.device->Calls());
    // An assertion, because with fewer lines the unsigned subtraction below could wrap round to a
    // huge index.
    ASSERT_GE(lines.size(), 4u);
    // Each command traces its call and then its bytes, so the upload's bytes are third from the
    // end, before the pose call and the pose bytes.
    EXPECT_EQ(lines[lines.size() - 3], BytesLine(data));
    EXPECT_EQ(lines.back(), "bytes(192000 bytes hash " + std::to_string(HashBytes(poses.data(), 192000)) + ")");
}

// Padding is added before the next item and not after the bool. The recording therefore ends at 21
// bytes, and the following id starts at 24.
TEST(GfxCommandStream, TheItemAfterASingleByteBoolStartsAtTheNextMultipleOfFour)
{
    UnthreadedWorker replay;
    ThreadedCommandStream recording;
    recording.Create(ThreadedCommandStream::kModeGrowable, 0);
    GfxCommandSkinOnGPU::Write(recording, nullptr, nullptr, true);
    // Id, two pointers, one byte.
    EXPECT_EQ(recording.UsedSize(), 4u + 8u + 8u + 1u);
    GfxCommandSetViewport::Write(recording, GfxRectBlock{5, 6, 7, 8});
    // Reads the id at offset 24, which is 21 rounded up to a multiple of four.
    int next;
    std::memcpy(&next, recording.GetBuffer() + 24, 4);
    EXPECT_EQ(next, int(kGfxCommandSetViewport));

    ThreadedCommandStream view;
    view.CreateReadOnly(recording.GetBuffer(), recording.UsedSize());
    replay.ReplayAll(view);
    // A reader that went on from offset 21 would not find the viewport's id, so this second line
    // shows that it skips the same three bytes.
    EXPECT_EQ(Tail(TraceLines(replay.device->Calls()), 2),
              (std::vector<std::string>{"SkinOnGPU(null, true)", "SetViewport(5, 6, 7, 8)"}));
}

TEST(GfxCommandStream, AnIdWithoutACommandIsReportedAndTheNextWordIsTheNextId)
{
    UnthreadedWorker replay;
    ThreadedCommandStream recording;
    recording.Create(ThreadedCommandStream::kModeGrowable, 0);
    GfxCommandDisableScissor::Write(recording);
    // Written by hand: no generated writer produces it.
    recording.WriteValueType<int>(10002);
    // Directly follows the unknown id. A bare id says nothing about a length, so the reader can
    // step over that one word and no more.
    GfxCommandInvalidateState::Write(recording);

    LogCapture log;
    ThreadedCommandStream view;
    view.CreateReadOnly(recording.GetBuffer(), recording.UsedSize());
    replay.ReplayAll(view);
    // The unknown id does not itself become the last command: the message names 10027 there, not
    // 10002.
    EXPECT_EQ(log.CountContaining("Gfx command not handled: 10002 (Last command: 10027)"), 1);
    EXPECT_EQ(Tail(TraceLines(replay.device->Calls()), 2),
              (std::vector<std::string>{"DisableScissor()", "InvalidateState()"}));
    EXPECT_EQ(GfxDeviceWorker::GetLastCommand(), int(kGfxCommandInvalidateState));
    // Ids that must not be taken for commands, among them the one written by hand above.
    for (int id : {10002, 10007, 10076, 10096, 10098, 10106, 10109, 10112, 10120, 10125, 10128, 10136, 10155, 10156,
                   10161, 10000, 10164})
        EXPECT_FALSE(IsGfxCommand(id)) << id;
}

namespace
{
// A buffer that maps (or refuses to map) stream 0 onto storage of its own and counts both.
class CountingVBO : public VBO
{
public:
    explicit CountingVBO(bool mappable, std::size_t bytes = 64) : m_Mappable(mappable), storage(bytes, 0) {}
    bool MapVertexStream(VertexStreamData& out, int stream) override
    {
        // Counted before the refusal, so a failed attempt to map shows up as well.
        ++maps;
        if (!m_Mappable)
            return false;
        out.buffer = storage.data();
        // Four bytes a vertex: the default 64 bytes offer 16 vertices, and a storage of 8 bytes
        // offers 2.
        out.stride = 4;
        out.vertexCount = UInt32(storage.size() / 4);
        // The flag belongs to the base class. It has to be set here because this override does the
        // mapping without calling the base, while the unmap below does call it.
        m_StreamMapped[stream] = 1;
        return true;
    }
    void UnmapVertexStream(int stream) override
    {
        ++unmaps;
        VBO::UnmapVertexStream(stream);
    }
    int maps = 0;
    int unmaps = 0;

private:
    bool m_Mappable;

public:
    std::vector<UInt8> storage;
};

// Stands in for the mesh layer's own skin record. It travels through the stream as raw bytes and
// is copied with memcpy, so it must stay trivially copyable.
struct TestSkinRecord
{
    int tag;
    // Null when written; the hook below fills in the destination before the job writes through it.
    void* output;
};
// Tags of the jobs that ran, in the order they ran.
std::vector<int> gSkinned;
int gReleased = 0;

// The record size comes first, then the functions that copy a record, give it its output, run it
// and release it. The copy treats its source as plain bytes, since the test sends a TestSkinRecord
// where the signature says SkinMeshInfo.
const GfxSkinningHooks kTestSkinHooks = {
    sizeof(TestSkinRecord),
    [](void* destination, const SkinMeshInfo& source) { std::memcpy(destination, &source, sizeof(TestSkinRecord)); },
    [](void* record, void* output) { static_cast<TestSkinRecord*>(record)->output = output; },
    [](void* record) -> std::uint32_t {
        TestSkinRecord* r = static_cast<TestSkinRecord*>(record);
        gSkinned.push_back(r->tag);
        // Leaves the tag in the first output byte, so the test can see that the job wrote into the
        // mapped storage.
        static_cast<UInt8*>(r->output)[0] = UInt8(r->tag);
        return 0;
    },
    [](void*) { ++gReleased; },
};
} // namespace

// Sends three records: one that can be skinned, one whose buffer refuses to map and one of the
// wrong size. They end at different stages, which the counters tell apart.
TEST(GfxCommandStream, ASkinMeshWhoseDestinationCannotBeMappedQueuesNoJobAndNoUnmap)
{
    UnthreadedWorker replay;
    SetGfxSkinningHooks(kTestSkinHooks);
    // The hooks are plain functions that report through globals, so earlier results must be
    // cleared first.
    gSkinned.clear();
    gReleased = 0;
    CountingVBO mappable(true), unmappable(false);
    GfxClientVBOCell cellA{&mappable}, cellB{&unmappable};
    const TestSkinRecord recordA{7, nullptr}, recordB{8, nullptr};

    ThreadedCommandStream recording;
    recording.Create(ThreadedCommandStream::kModeGrowable, 0);
    GfxCommandBeginSkinning::Write(recording, 2);
    GfxCommandSkinMesh::Write(recording, GfxBytes{&recordA, sizeof(recordA)}, &cellA);
    GfxCommandSkinMesh::Write(recording, GfxBytes{&recordB, sizeof(recordB)}, &cellB);
    // A record of another size than the mesh layer declared is refused whole.
    GfxCommandSkinMesh::Write(recording, GfxBytes{&recordA, 4}, &cellA);
    GfxCommandEndSkinning::Write(recording);

    LogCapture log;
    ThreadedCommandStream view;
    view.CreateReadOnly(recording.GetBuffer(), recording.UsedSize());
    replay.ReplayAll(view);
    // The hooks are global, so they are removed once the replay has used them and before later
    // tests run.
    ClearGfxSkinningHooks();

    EXPECT_EQ(gSkinned, std::vector<int>{7});
    EXPECT_EQ(mappable.storage[0], 7);
    EXPECT_EQ(mappable.maps, 1);
    EXPECT_EQ(mappable.unmaps, 1);
    EXPECT_EQ(unmappable.maps, 1);
    // An unmap must pair with a successful map, so the refused buffer gets none.
    EXPECT_EQ(unmappable.unmaps, 0);
    // Both records of the right size are released, including the one whose job never ran. The
    // refused third record is not.
    EXPECT_EQ(gReleased, 2);
    EXPECT_EQ(log.CountContaining("Skin record does not match"), 1);
}

// The bytes follow the command whether or not the buffer can be mapped, so the reader must step
// over them in both cases. A viewport after each unmap shows whether it did.
TEST(GfxCommandStream, UnmapVertexStreamDropsTheBytesOfABufferThatCannotBeMapped)
{
    UnthreadedWorker replay;
    replay.device->SetAnswer<bool>(116, true); // IsValidState
    CountingVBO unmappable(false), small(true, 8);
    GfxClientVBOCell cellA{&unmappable}, cellB{&small};
    CommandSide side(false, 3);
    const std::vector<UInt8> data = side.Bytes(40);

    // Zero selects a growable recording and 256 a ring. In that ring 40 bytes are below half the
    // size, so both passes use the inline form.
    for (std::uint32_t ringSize : {0u, 256u})
    {
        SCOPED_TRACE(ringSize);
        ThreadedCommandStream stream;
        stream.Create(ringSize == 0 ? ThreadedCommandStream::kModeGrowable : ThreadedCommandStream::kModeThreaded,
                      ringSize);
        GfxCommandUnmapVertexStream::Write(stream, GfxUnmapStreamBlock{&cellA, 0}, GfxBytes{data.data(), 40});
        GfxCommandSetViewport::Write(stream, GfxRectBlock{1, 1, 2, 2});
        // Mapped, but with room for 8 bytes only: no more are written.
        GfxCommandUnmapVertexStream::Write(stream, GfxUnmapStreamBlock{&cellB, 0}, GfxBytes{data.data(), 40});
        GfxCommandSetViewport::Write(stream, GfxRectBlock{3, 3, 4, 4});
        stream.PublishWrites();

        LogCapture log;
        ThreadedCommandStream view;
        ThreadedCommandStream* source = &stream;
        // A recording is read through a view of its bytes, whereas a ring is read from the stream
        // that wrote it.
        if (ringSize == 0)
        {
            view.CreateReadOnly(stream.GetBuffer(), stream.UsedSize());
            source = &view;
        }
        // Four commands were written, and each call executes one.
        for (int i = 0; i < 4; ++i)
            replay.worker.ExecuteCommand(*source);
        EXPECT_EQ(log.CountContaining("Failed to map vertex stream!"), 1);
        EXPECT_EQ(unmappable.unmaps, 0);
        // Eight of the 40 bytes fit, as the storage holds two vertices of four bytes.
        EXPECT_EQ(std::memcmp(small.storage.data(), data.data(), 8), 0);
        EXPECT_EQ(Tail(TraceLines(replay.device->Calls()), 4),
                  (std::vector<std::string>{"IsValidState()", "SetViewport(1, 1, 2, 2)", "IsValidState()",
                                            "SetViewport(3, 3, 4, 4)"}));
    }
}

TEST(GfxCommandStream, StartupWithAFailingCreatorReturnsNullAndStartsNoThread)
{
    TraceDeviceCreators creators;
    SetGfxDeviceCreator(kGfxRendererOpenGL, &FailingCreator);
    ThreadedCommandStream ring;
    ring.Create(ThreadedCommandStream::kModeThreaded, 4096);
    // Declared after the ring whose address it is given, so the worker is destroyed first.
    GfxDeviceWorker worker(4, &ring);
    // The null result goes with an unthreaded worker that has no real device, so nothing is left
    // half started.
    EXPECT_EQ(worker.Startup(kGfxRendererOpenGL, true, false), nullptr);
    EXPECT_FALSE(worker.IsThreaded());
    EXPECT_EQ(worker.GetRealDevice(), nullptr);
}

// Mixes commands that must be refused or do nothing with two plain viewport commands. The
// viewports prove that the reader still consumed each bad record to its end.
TEST(GfxCommandStream, RecordsThatDoNotHoldTogetherAreRefusedAndTheStreamStaysInStep)
{
    UnthreadedWorker replay;
    ThreadedCommandStream recording;
    recording.Create(ThreadedCommandStream::kModeGrowable, 0);
    // A property entry whose words lie past the values sent with it.
    const PropertyBlockEntry entry{5, 1, 4, 0, 0, 1, 2};
    const UInt32 values[4] = {};
    GfxCommandSetMaterialPropertyBlock::Write(recording, GfxArray<PropertyBlockEntry>{&entry, 1},
                                              GfxArray<UInt32>{values, 4});
    GfxCommandSetViewport::Write(recording, GfxRectBlock{1, 2, 3, 4});
    // More constant buffers than the operations take.
    GfxClientConstantBufferCell cells[17] = {};
    GfxClientConstantBufferCell* pointers[17];
    for (int i = 0; i < 17; ++i)
        pointers[i] = &cells[i];
    GfxCommandCreateComputeConstantBuffers::Write(recording, GfxArray<GfxClientConstantBufferCell*>{pointers, 17});
    // Combiners the back end never made, and a program that was never created: nothing to do.
    GfxClientCombiners combiners{nullptr, 1, nullptr, nullptr};
    const TexEnvData binding = {};
    GfxCommandSetTextureCombiners::Write(recording, &combiners, GfxArray<TexEnvData>{&binding, 1},
                                         GfxArray<GfxVector4>{nullptr, 0});
    GfxClientComputeProgramCell program{nullptr};
    GfxCommandDispatchComputeProgram::Write(recording, GfxDispatchBlock{&program, 1, 1, 1});
    GfxCommandSetViewport::Write(recording, GfxRectBlock{5, 6, 7, 8});

    LogCapture log;
    ThreadedCommandStream view;
    view.CreateReadOnly(recording.GetBuffer(), recording.UsedSize());
    replay.ReplayAll(view);
    EXPECT_EQ(log.CountContaining("Material property block entry lies outside its values"), 1);
    EXPECT_EQ(log.CountContaining("Too many compute constant buffers in one command"), 1);
    // The whole trace is compared and not its tail, so any device call made for a refused command
    // would fail the test.
    EXPECT_EQ(TraceLines(replay.device->Calls()),
              (std::vector<std::string>{"SetViewport(1, 2, 3, 4)", "SetViewport(5, 6, 7, 8)"}));
    // The list is refused as a whole: not even the first cell gets a buffer.
    EXPECT_EQ(cells[0].buffer, nullptr);
}
