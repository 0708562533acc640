/*
 * Checks a recorder that copies an animator's memory once per step, into a ring of fixed size or a
 * list without a limit, and puts a copy back for a given time. Recorded time starts at 0 with the
 * first frame, so frame i lies at i times the step, and -1 as start or stop time means there are
 * no frames. Start has to come before recording; playback takes the memory pointer and its size by
 * reference and may replace both.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Humanoid/AnimatorMemory.h"
#include "Runtime/Humanoid/AnimatorRecorder.h"

#include <gtest/gtest.h>

namespace
{
// Frames are told apart by their pivot weight: frame i records weight i.
void RecordSteps(AnimatorRecorder& recorder, int count, float step)
{
    // One memory is changed and recorded again and again, so distinct frames exist only because
    // RecordFrame keeps a copy.
    AvatarMemory memory;
    for (int i = 0; i < count; ++i)
    {
        memory.m_PivotWeight = float(i);
        recorder.RecordFrame(step, memory);
    }
}

TEST(AnimatorRecorder, ARingKeepsTheNewestFramesAndPlaybackRestoresTheFrameBelowTheTime)
{
    AnimatorRecorder recorder;
    // Of five frames a ring of three keeps frames 2, 3 and 4, at 0.5, 0.75 and 1.0.
    recorder.Start(3);
    RecordSteps(recorder, 5, 0.25f);
    EXPECT_EQ(recorder.GetStartTime(), 0.5f);
    EXPECT_EQ(recorder.GetStopTime(), 1.0f);

    struct Case
    {
        const char* name;
        float time;
        float frame; // the restored frame's pivot weight
        // The asked time less the restored frame's time: 0.875 - 0.75 = 0.125, and negative before
        // the first frame, -1.0 - 0.5 = -1.5.
        float remainder;
    };
    const Case cases[] = {
        {"before the first", -1.0f, 2.0f, -1.5f},
        {"between frames", 0.875f, 3.0f, 0.125f},
        {"on a frame", 1.0f, 4.0f, 0.0f},
        {"after the last", 3.0f, 4.0f, 2.0f},
    };
    BlobBlockAllocator arena;
    for (const Case& c : cases)
    {
        // The live memory made of separate parts (size 0) is made standalone, then overwritten.
        AvatarMemory* memory = new (arena.Allocate(sizeof(AvatarMemory), 16)) AvatarMemory();
        std::size_t size = 0;
        float remainder = 99.0f;
        float playbackTime = 99.0f;
        recorder.PlaybackFrame(c.time, memory, size, arena, remainder, playbackTime);
        ASSERT_NE(memory, nullptr) << c.name;
        EXPECT_EQ(memory->m_PivotWeight, c.frame) << c.name;
        EXPECT_EQ(remainder, c.remainder) << c.name;
        EXPECT_EQ(playbackTime, c.time) << c.name;
        EXPECT_GT(size, 0u) << c.name;
        // The recorder's own position follows the restored frame, not the time asked for.
        EXPECT_EQ(recorder.GetCurrentTime(), 0.25f * c.frame) << c.name;
    }
}

TEST(AnimatorRecorder, ForgottenFramesLeaveTheRingOrListReadyForNewOnes)
{
    for (int capacity : {3, 0})
    {
        AnimatorRecorder recorder;
        recorder.Start(capacity);
        RecordSteps(recorder, 5, 0.25f);
        recorder.Forget();
        EXPECT_EQ(recorder.GetStartTime(), -1.0f) << capacity;
        EXPECT_EQ(recorder.GetCapacity(), capacity);
        // The clock starts over too: these two frames lie at 0 and 0.25, not after the forgotten
        // ones.
        RecordSteps(recorder, 2, 0.25f);
        EXPECT_EQ(recorder.GetStartTime(), 0.0f) << capacity;
        EXPECT_EQ(recorder.GetStopTime(), 0.25f) << capacity;
    }
}

TEST(AnimatorRecorder, CapacityFollowsTheRequestAndRecordingBeforeAStartOnlyWarns)
{
    AnimatorRecorder recorder;
    {
        LogCapture log;
        RecordSteps(recorder, 1, 0.1f);
        EXPECT_TRUE(log.Contains("Could not record Animator. Frame allocation has failed."));
        EXPECT_EQ(recorder.GetStartTime(), -1.0f);
        EXPECT_EQ(recorder.GetStopTime(), -1.0f);
    }
    recorder.Start(0);
    // Without a limit all 40 frames stay, the last at 39 * 0.5 = 19.5.
    RecordSteps(recorder, 40, 0.5f);
    EXPECT_EQ(recorder.GetCapacity(), 0);
    EXPECT_EQ(recorder.GetStartTime(), 0.0f);
    EXPECT_EQ(recorder.GetStopTime(), 19.5f);

    LogCapture log;
    recorder.Start(20000);
    EXPECT_TRUE(log.Contains("Could not allocate requested frameCount for Animator Recording. 10000 frames where "
                             "allocated."));
    EXPECT_EQ(recorder.GetCapacity(), 10000);
    EXPECT_EQ(recorder.GetStartTime(), -1.0f) << "a start drops the earlier frames";
}

TEST(AnimatorRecorder, PlaybackMovesToANewBlockWhenTheLiveOneIsTooSmallAndDoesNothingWithoutFrames)
{
    AnimatorRecorder recorder;
    recorder.Start(4);
    BlobBlockAllocator arena;
    AvatarMemory* live = new (arena.Allocate(sizeof(AvatarMemory), 16)) AvatarMemory();
    AvatarMemory* memory = live;
    std::size_t size = 0;
    float remainder = 5.0f;
    float playbackTime = 5.0f;
    // Without frames the memory stays as it is, and both times are set to 0 in place of the 5 they
    // held.
    recorder.PlaybackFrame(1.0f, memory, size, arena, remainder, playbackTime);
    EXPECT_EQ(memory, live);
    EXPECT_EQ(remainder, 0.0f);
    EXPECT_EQ(playbackTime, 0.0f);

    RecordSteps(recorder, 2, 1.0f);
    size = 16; // a standalone block smaller than any frame
    // The frames lie at 0 and 1, so 0.5 restores frame 0 with 0.5 left over; the 16 bytes cannot
    // hold it, so the copy goes to a new block.
    recorder.PlaybackFrame(0.5f, memory, size, arena, remainder, playbackTime);
    ASSERT_NE(memory, nullptr);
    EXPECT_NE(memory, live);
    EXPECT_GT(size, 16u);
    EXPECT_EQ(memory->m_PivotWeight, 0.0f);
    EXPECT_EQ(remainder, 0.5f);
}
} // namespace
