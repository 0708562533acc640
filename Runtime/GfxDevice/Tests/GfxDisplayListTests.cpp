/*
 * Records small command lists, replays them and compares the device's call trace with the expected
 * lines. Replays run either on the calling thread through an UnthreadedWorker or through the ring
 * of a ThreadedWorker, where Sync has to come before the trace is read. The tests also follow
 * reference counts: a call written to a ring or stream carries one reference that its replay gives
 * back, while a nested call's reference passes to the outer list. The last test skips replay and
 * applies patch values straight to a byte buffer.
 */
#include "Runtime/GfxDevice/Tests/GfxWorkerTestSupport.h"

#include <cstddef>
#include <cstring>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDisplayList.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

namespace
{
// Records commands into a growable stream the way a recording does and closes it with the
// end-of-list command.
template <typename Body>
GfxDisplayList* RecordList(Body&& body, const GfxPatchInfo& patches = GfxPatchInfo())
{
    // The stream is local and ends with this function, while the returned list is replayed later,
    // so a list must not depend on the stream's buffer after Create returns.
    ThreadedCommandStream recording;
    recording.Create(ThreadedCommandStream::kModeGrowable, 0);
    body(recording);
    GfxCommandEndDisplayList::Write(recording);
    return GfxDisplayList::Create(recording.GetBuffer(), recording.UsedSize(), patches);
}

// A call of list written into stream as the client does: a reference for the call, then the
// current values of the list's patches.
void WriteCall(ThreadedCommandStream& stream, GfxDisplayList& list)
{
    // Taken before the call is written, because a threaded reader may replay the call and drop
    // this reference as soon as it sees it. Without it the replay would give back the creator's
    // reference.
    list.AddRef();
    // The values are gathered into this local block now, so changing a patch source after this
    // function returns does not alter a call already written.
    std::vector<UInt8> values(GetPatchValuesSize(list.GetPatchInfo()));
    WritePatchValues(list.GetPatchInfo(), values.data());
    GfxCommandCallDisplayList::Write(stream, &list, GfxBytes{values.data(), UInt32(values.size())});
}

// Offset of the first item after a command's id.
constexpr std::uint32_t kFirstItem = 4;
} // namespace

TEST(GfxDisplayList, ReplayOnTheCallingThreadRunsTheListEachTimeAndGivesBackItsReference)
{
    UnthreadedWorker replay;
    GfxDisplayList* list = RecordList([](ThreadedCommandStream& s) {
        GfxCommandSetViewport::Write(s, GfxRectBlock{1, 2, 3, 4});
        GfxCommandSetColor::Write(s, GfxVector4{{0.5f, 1, 2, 3}});
    });
    replay.worker.ExecuteDisplayList(*list);
    replay.worker.ExecuteDisplayList(*list);
    EXPECT_EQ(TraceLines(replay.device->Calls()),
              (std::vector<std::string>{"SetViewport(1, 2, 3, 4)", "SetColor([0.5 1 2 3])", "SetViewport(1, 2, 3, 4)",
                                        "SetColor([0.5 1 2 3])"}));
    EXPECT_EQ(replay.worker.GetPlaybackDepth(), 0);
    EXPECT_EQ(list->GetRefCount(), 1);
    list->Release();
}

TEST(GfxDisplayList, EachCallThroughTheRingReplaysTheValuesItsPatchesHoldThen)
{
    ThreadedWorker threaded(64 * 1024);
    Watchdog watchdog(kWatchdogSeconds, "patched replays");
    CreateGlobalProperties();
    const FastPropertyName globalScale("_DisplayListTestScale");
    const FastPropertyName missingMatrix("_DisplayListTestNoMatrix");
    GetGlobalProperties()->SetFloat(globalScale, 2.0f);
    float color[4] = {1, 2, 3, 4};
    int stereo = 1;

    GfxPatchInfo patches;
    patches.vectors.push_back({FastPropertyName("_DisplayListTestColor"), color, kFirstItem});
    // Each command of the list is a 4-byte id and its block; the offsets follow from that.
    const std::uint32_t scaleAt = 4 + 16 + kFirstItem;
    // The command before this one gives scaleAt = 4 + 16 + 4 = 24, so the matrix starts at 24 + 4
    // + 4 = 32 and the stereo value at 32 + 64 + 4 = 100. Reordering the writes in the recording
    // below, or changing a block's size, means working these offsets out again.
    const std::uint32_t matrixAt = scaleAt + 4 + kFirstItem;
    const std::uint32_t stereoAt = matrixAt + 64 + kFirstItem;
    // With a null source pointer the value comes from the global property sheet: 2 for the first
    // call and 3 for the second, in place of the recorded 0.
    patches.floats.push_back({globalScale, nullptr, scaleAt});
    // Neither a source pointer nor a global value exists for this name, so the replay shows the
    // identity matrix and not the recorded nines.
    patches.matrices.push_back({missingMatrix, nullptr, matrixAt});
    patches.buffers.push_back({FastPropertyName("_DisplayListTestStereo"), &stereo, stereoAt});
    Matrix4x4f recordedMatrix;
    for (float& f : recordedMatrix.m_Data)
        f = 9.0f;
    GfxDisplayList* list = RecordList(
        [&](ThreadedCommandStream& s) {
            GfxCommandSetColor::Write(s, GfxVector4{{0, 0, 0, 0}});
            GfxCommandSetInverseScale::Write(s, 0.0f);
            GfxCommandSetWorldMatrix::Write(s, recordedMatrix);
            GfxCommandSetStereoTarget::Write(s, 0);
        },
        patches);

    WriteCall(threaded.ring, *list);
    threaded.Sync();
    color[0] = 5;
    stereo = 2;
    GetGlobalProperties()->SetFloat(globalScale, 3.0f);
    WriteCall(threaded.ring, *list);
    threaded.Sync();
    const std::string identity = "SetWorldMatrix([1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1])";
    EXPECT_EQ(threaded.Lines(),
              (std::vector<std::string>{"SetColor([1 2 3 4])", "SetInverseScale(2)", identity, "SetStereoTarget(1)",
                                        "FinishRendering()", "SetColor([5 2 3 4])", "SetInverseScale(3)", identity,
                                        "SetStereoTarget(2)", "FinishRendering()"}));
    // Stopping the worker first means it can no longer touch the list when the count is read and
    // the list is released.
    threaded.Stop();
    EXPECT_EQ(list->GetRefCount(), 1);
    list->Release();
    DestroyGlobalProperties();
}

TEST(GfxDisplayList, ANestedListReplaysInsideEveryReplayOfTheOuterOneAndLivesAsLongAsIt)
{
    ThreadedWorker threaded(4096);
    Watchdog watchdog(kWatchdogSeconds, "nested replays");
    GfxDisplayList* inner = RecordList([](ThreadedCommandStream& s) { GfxCommandSetViewport::Write(s, GfxRectBlock{1, 1, 1, 1}); });
    // Called while the outer list was recorded: the call's reference becomes the outer list's.
    GfxDisplayList* outer = RecordList([&](ThreadedCommandStream& s) {
        WriteCall(s, *inner);
        GfxCommandSetScissorRect::Write(s, GfxRectBlock{2, 2, 2, 2});
    });
    // The count of inner went from 1 to 2 in WriteCall. Adopting takes over that second reference
    // without adding one, and the Release below drops the creator's, which leaves 1.
    outer->AdoptNestedList(inner);
    inner->Release();
    EXPECT_EQ(inner->GetRefCount(), 1);

    // Three replays of outer each meet the nested call, yet inner's count stays 1: a nested replay
    // must not give back a reference that outer still owns.
    for (int i = 0; i < 3; ++i)
        WriteCall(threaded.ring, *outer);
    threaded.Sync();
    EXPECT_EQ(threaded.Lines(),
              (std::vector<std::string>{"SetViewport(1, 1, 1, 1)", "SetScissorRect(2, 2, 2, 2)", "SetViewport(1, 1, 1, 1)",
                                        "SetScissorRect(2, 2, 2, 2)", "SetViewport(1, 1, 1, 1)",
                                        "SetScissorRect(2, 2, 2, 2)", "FinishRendering()"}));
    EXPECT_EQ(outer->GetRefCount(), 1);
    EXPECT_EQ(inner->GetRefCount(), 1);
    threaded.Stop();
    outer->Release();
}

TEST(GfxDisplayList, AFifthNestedLevelIsRefusedAndTheLevelAboveGoesOn)
{
    UnthreadedWorker replay;
    GfxDisplayList* lists[5] = {};
    // Built from the innermost list outwards, since recording one level needs the finished list of
    // the level below it.
    for (int level = 4; level >= 0; --level)
    {
        lists[level] = RecordList([&](ThreadedCommandStream& s) {
            GfxCommandSetViewport::Write(s, GfxRectBlock{level, 0, 0, 0});
            if (level < 4)
                WriteCall(s, *lists[level + 1]);
            GfxCommandSetScissorRect::Write(s, GfxRectBlock{level, 0, 0, 0});
        });
        if (level < 4)
        {
            lists[level]->AdoptNestedList(lists[level + 1]);
            lists[level + 1]->Release();
        }
    }
    LogCapture log;
    replay.worker.ExecuteDisplayList(*lists[0]);
    // lists[4] is the fifth level: its viewport and scissor calls are missing from the trace,
    // while level 3 still runs the scissor command that follows the refused call.
    EXPECT_EQ(log.CountContaining("Display lists nested deeper than 4 levels are not replayed"), 1);
    std::vector<std::string> expected;
    for (int level = 0; level < 4; ++level)
        expected.push_back("SetViewport(" + std::to_string(level) + ", 0, 0, 0)");
    for (int level = 3; level >= 0; --level)
        expected.push_back("SetScissorRect(" + std::to_string(level) + ", 0, 0, 0)");
    EXPECT_EQ(TraceLines(replay.device->Calls()), expected);
    for (GfxDisplayList* list : lists)
        EXPECT_EQ(list->GetRefCount(), 1);
    lists[0]->Release();
}

TEST(GfxDisplayList, BrokenListsAndCallsAreReportedAndTheStreamStaysInStep)
{
    UnthreadedWorker replay;
    LogCapture log;
    // Bytes without the end command: the replay stops at their end.
    ThreadedCommandStream recording;
    recording.Create(ThreadedCommandStream::kModeGrowable, 0);
    GfxCommandSetViewport::Write(recording, GfxRectBlock{1, 2, 3, 4});
    GfxDisplayList* unterminated = GfxDisplayList::Create(recording.GetBuffer(), recording.UsedSize(), GfxPatchInfo());
    replay.worker.ExecuteDisplayList(*unterminated);
    EXPECT_EQ(log.CountContaining("Display list ended without its end command"), 1);
    EXPECT_EQ(replay.worker.GetPlaybackDepth(), 0);
    EXPECT_EQ(unterminated->GetRefCount(), 1);
    unterminated->Release();

    // A call whose values do not fit the list's patches replays the recorded values; a call
    // without a list and a stray end do nothing; the commands after them are read right.
    float color[4] = {7, 7, 7, 7};
    GfxPatchInfo patches;
    patches.vectors.push_back({FastPropertyName("_DisplayListTestColor"), color, kFirstItem});
    GfxDisplayList* list = RecordList([](ThreadedCommandStream& s) { GfxCommandSetColor::Write(s, GfxVector4{{1, 1, 1, 1}}); },
                                      patches);
    ThreadedCommandStream stream;
    stream.Create(ThreadedCommandStream::kModeGrowable, 0);
    list->AddRef();
    const float shortValues[2] = {9, 9};
    GfxCommandCallDisplayList::Write(stream, list, GfxBytes{shortValues, sizeof(shortValues)});
    GfxCommandCallDisplayList::Write(stream, nullptr, GfxBytes{nullptr, 0});
    GfxCommandEndDisplayList::Write(stream);
    GfxCommandDisableScissor::Write(stream);
    ThreadedCommandStream view;
    view.CreateReadOnly(stream.GetBuffer(), stream.UsedSize());
    replay.device->ClearCalls();
    // A call command may leave a playback open, so while the depth is above 0 the next command
    // must come from the list's own stream, and from view again once the list has ended. Testing
    // the position alone would stop too early if a call were the last command in view.
    while (view.GetReaderState().position < view.GetBufferSize() || replay.worker.GetPlaybackDepth() > 0)
        replay.worker.ExecuteCommand(replay.worker.GetPlaybackDepth() > 0 ? *replay.worker.CurrentStreamForTests() : view);
    EXPECT_EQ(log.CountContaining("Display list values do not fit the list"), 1);
    EXPECT_EQ(log.CountContaining("Display list call without a display list"), 1);
    EXPECT_EQ(log.CountContaining("Display list end without a display list being replayed"), 1);
    EXPECT_EQ(TraceLines(replay.device->Calls()), (std::vector<std::string>{"SetColor([1 1 1 1])", "DisableScissor()"}));
    EXPECT_EQ(list->GetRefCount(), 1);
    list->Release();
}

TEST(GfxDisplayList, PatchValuesLandWholeOrNotAtAllAndATextureBindingKeepsItsIdentityBit)
{
    TexEnvData recorded = {};
    recorded.flags = TexEnvData::kIdentityMatrixBit | 2;
    // The binding sits at offset 8 and ends exactly at the end of the buffer, so taking one byte
    // off is enough to make the patch not fit.
    std::vector<UInt8> bytes(8 + sizeof(TexEnvData));
    std::memcpy(bytes.data() + 8, &recorded, sizeof(recorded));

    GfxPatchInfo patches;
    patches.texEnvs.push_back(GfxTexEnvPatch{FastPropertyName(), FastPropertyName(), nullptr, 2, 8,
                                             GfxTexEnvPatch::kPatchBinding | GfxTexEnvPatch::kPatchMatrix});
    ASSERT_EQ(GetPatchValuesSize(patches), 80u);
    TexEnvData value = {};
    value.texture = 33;
    value.flags = 3;
    value.matrix.m_Data[5] = 4.0f;
    // The value: the first 16 bytes of a binding, then its matrix.
    UInt8 values[80];
    std::memcpy(values, &value, 16);
    std::memcpy(values + 16, &value.matrix, 64);

    const std::vector<UInt8> before = bytes;
    // First the values are one byte short of 80, then the target is one byte short. In both cases
    // nothing may have been written, not even the part that would fit.
    EXPECT_FALSE(ApplyPatchValues(patches, bytes.data(), UInt32(bytes.size()), values, 79));
    EXPECT_FALSE(ApplyPatchValues(patches, bytes.data(), UInt32(bytes.size() - 1), values, 80));
    EXPECT_EQ(bytes, before);

    ASSERT_TRUE(ApplyPatchValues(patches, bytes.data(), UInt32(bytes.size()), values, 80));
    TexEnvData result;
    std::memcpy(&result, bytes.data() + 8, sizeof(result));
    EXPECT_EQ(result.texture, 33u);
    // The recorded 2 is replaced by the new 3, but the identity bit stays from the recording,
    // since the patch value was given only the 3.
    EXPECT_EQ(result.flags, TexEnvData::kIdentityMatrixBit | 3);
    EXPECT_EQ(result.matrix.m_Data[5], 4.0f);
}
