/*
 * Samples small clips built in memory and compares the results with values worked out from their
 * key polynomials and sample grids. A clip numbers its curves in the order streamed, dense,
 * constant. Streamed data is a run of words read forward: the clip memory remembers a time and a
 * read position, so rising times continue from there and a step back starts over. Tests create a
 * second memory where they need an independent cache. The last test covers the mapping from
 * normalized time to clip time, which needs no clip.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/ClipSampling.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// Copies the bit pattern, not the number, because the stream keeps floats and integers in one
// array of 32-bit words.
std::uint32_t FloatWord(float value)
{
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

template <typename T>
void Fill(BlobArray<T>& array, const std::vector<T>& values, BlobAllocator& arena)
{
    T* elements = NewBlobElements<T>(&arena, values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        elements[i] = values[i];
    array.count = std::uint32_t(values.size());
    array.data.Set(elements);
}

// The coefficients apply to the time since the key: k4 is the value at the key, k3 the slope and
// k2 the square term. The key {0, 0, 0, 2, 10} at time 1 gives 10 + 2 * 0.5 = 11 at 1.5.
struct StreamKey
{
    std::uint32_t curve;
    float k1, k2, k3, k4;
};

// A frame is its time, its key count and five words per key, so 2 + 5 * n words. The reader moves
// forward, so frames have to be added in rising time.
void AddFrame(std::vector<std::uint32_t>& words, float time, std::initializer_list<StreamKey> keys)
{
    words.push_back(FloatWord(time));
    words.push_back(std::uint32_t(keys.size()));
    for (const StreamKey& key : keys)
        for (std::uint32_t word : {key.curve, FloatWord(key.k1), FloatWord(key.k2), FloatWord(key.k3), FloatWord(key.k4)})
            words.push_back(word);
}

// Two streamed curves (curve 0: t from 0, then 10 + 2 (t - 1) from 1; curve 1: 5, then (t - 2)^2
// from 2), a dense grid of two curves over 3 frames at 10 per second, and two constants.
struct ClipFixture
{
    // Declared first and so destroyed last, after the clip that points into it.
    BlobBlockAllocator arena;
    Clip clip;
    std::vector<std::uint32_t> words;

    ClipFixture()
    {
        AddFrame(words, 0.0f, {{0, 0, 0, 1, 0}, {1, 0, 0, 0, 5}});
        AddFrame(words, 1.0f, {{0, 0, 0, 2, 10}});
        AddFrame(words, 2.0f, {{1, 0, 1, 0, 0}});
        Fill(clip.m_StreamedClip.data, words, arena);
        clip.m_StreamedClip.curveCount = 2;
        clip.m_DenseClip.m_FrameCount = 3;
        clip.m_DenseClip.m_CurveCount = 2;
        clip.m_DenseClip.m_SampleRate = 10.0f;
        clip.m_DenseClip.m_BeginTime = 0.0f;
        // Stored frame by frame with both curves side by side, so frame 1 is {3, -3}.
        Fill(clip.m_DenseClip.m_SampleArray, {1.0f, -1.0f, 3.0f, -3.0f, 7.0f, -7.0f}, arena);
        Fill(clip.m_ConstantClip.data, {42.0f, 43.0f}, arena);
    }
};

// Returns a copy because the next sample overwrites the output's buffer.
std::vector<float> Sample(const Clip& clip, ClipMemory& memory, ClipOutput& output, float time)
{
    SampleClip(clip, time, memory, output);
    return std::vector<float>(output.m_Values, output.m_Values + output.m_Count);
}
} // namespace

TEST(ClipSampling, PartsAreSampledInCurveOrderAndCurvesOneByOneAgree)
{
    ClipFixture f;
    const std::uint32_t count = GetClipCurveCount(f.clip);
    ASSERT_EQ(count, 6u);
    ClipMemory* memory = CreateClipMemory(f.clip, count, f.arena);
    ClipOutput* output = CreateClipOutput(count, f.arena);
    ASSERT_TRUE(memory != nullptr && output != nullptr);
    EXPECT_EQ(memory->m_ConstantCount, 2u);
    EXPECT_EQ(memory->m_CachedTime, -std::numeric_limits<float>::infinity());

    // Dense: 0.05 is halfway between frames 0 and 1; 1.0 is past the grid (frame 2); -0.05 extrapolates.
    EXPECT_EQ(Sample(f.clip, *memory, *output, 0.05f), (std::vector<float>{0.05f, 5.0f, 2.0f, -2.0f, 42.0f, 43.0f}));
    const std::vector<float> at1 = Sample(f.clip, *memory, *output, 1.5f);
    EXPECT_FLOAT_EQ(at1[0], 11.0f);
    EXPECT_FLOAT_EQ(at1[1], 5.0f);
    EXPECT_FLOAT_EQ(at1[2], 7.0f);
    EXPECT_FLOAT_EQ(at1[3], -7.0f);
    const std::vector<float> at3 = Sample(f.clip, *memory, *output, 3.0f);
    EXPECT_FLOAT_EQ(at3[0], 14.0f);
    EXPECT_FLOAT_EQ(at3[1], 1.0f);

    // A memory of its own keeps the curve-by-curve path independent of the other's cache. The
    // times below also step back, from 2.5 to 0.25.
    ClipMemory* single = CreateClipMemory(f.clip, count, f.arena);
    for (float time : {-0.05f, 0.5f, 2.5f, 0.25f})
        for (std::uint32_t curve = 0; curve < count; ++curve)
        {
            SampleClip(f.clip, time, *memory, *output);
            EXPECT_FLOAT_EQ(SampleClipCurve(f.clip, *single, curve, time), output->m_Values[curve])
                << "curve " << curve << " at " << time;
        }
    SampleClip(f.clip, -0.05f, *memory, *output);
    // -0.05 * 10 is half a frame before the grid, and the line from frame 0 to frame 1 is
    // continued backwards: 1 - 0.5 * 2 = 0.
    EXPECT_FLOAT_EQ(output->m_Values[2], 1.0f - 0.5f * (3.0f - 1.0f));
    EXPECT_EQ(SampleClipCurve(f.clip, *single, count, 0.0f), 0.0f);
}

TEST(ClipSampling, TheSeekMovesForwardOnlyAndAStepBackReplaysFromTheStart)
{
    ClipFixture f;
    ClipMemory* memory = CreateClipMemory(f.clip, 6, f.arena);
    ClipOutput* output = CreateClipOutput(6, f.arena);
    Sample(f.clip, *memory, *output, 1.25f);
    const std::uint32_t offset = memory->m_ReadOffset;
    // The offset counts bytes, four per word: 19 words give 76.
    EXPECT_EQ(offset, 4u * (2 + 5 + 5 + 2 + 5)); // the frames at 0 and 1 applied
    Sample(f.clip, *memory, *output, 1.25f);
    EXPECT_EQ(memory->m_ReadOffset, offset);

    const std::vector<float> late = Sample(f.clip, *memory, *output, 2.5f);
    EXPECT_EQ(memory->m_ReadOffset, 4u * f.words.size()); // the end of the data stops the seek
    const std::vector<float> early = Sample(f.clip, *memory, *output, 0.5f);
    ClipMemory* fresh = CreateClipMemory(f.clip, 6, f.arena);
    EXPECT_EQ(early, Sample(f.clip, *fresh, *output, 0.5f));
    EXPECT_EQ(late, Sample(f.clip, *memory, *output, 2.5f));

    // An undefined time seeks nothing and leaves a cache that the next time resets.
    Sample(f.clip, *memory, *output, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(Sample(f.clip, *memory, *output, 0.5f), early);
}

TEST(ClipSampling, StreamedKeysOfMissingCurvesAndBrokenFramesAreNotFollowed)
{
    ClipFixture f;
    std::vector<std::uint32_t> words;
    // Curve 9 does not exist in a stream of two curves: its key is dropped, but its five words are
    // still stepped over.
    AddFrame(words, 0.0f, {{0, 0, 0, 0, 1}, {9, 0, 0, 0, 2}});
    words.push_back(FloatWord(1.0f));
    words.push_back(1000); // more keys than the data holds
    Fill(f.clip.m_StreamedClip.data, words, f.arena);
    // A dense grid whose sample array is short, and an output shorter than the clip.
    f.clip.m_DenseClip.m_FrameCount = 4;
    // Four frames of two curves need eight samples and the array holds six, so the dense curves
    // read as 0.
    ClipMemory* memory = CreateClipMemory(f.clip, 6, f.arena);
    ClipOutput* output = CreateClipOutput(3, f.arena);
    EXPECT_EQ(Sample(f.clip, *memory, *output, 5.0f), (std::vector<float>{1.0f, 0.0f, 0.0f}));
    // The seek stops in front of the frame that claims 1000 keys, after the 12 words of the first
    // one.
    EXPECT_EQ(memory->m_ReadOffset, 4u * (2 + 10));
    ClipOutput* full = CreateClipOutput(6, f.arena);
    EXPECT_EQ(Sample(f.clip, *memory, *full, 5.0f), (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 42.0f, 43.0f}));
}

TEST(ClipSampling, CreateAndDestroyHandleEmptyClipsAndNull)
{
    BlobBlockAllocator arena;
    Clip empty;
    ClipMemory* memory = CreateClipMemory(empty, 0, arena);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->m_Keys, nullptr);
    ClipOutput* output = CreateClipOutput(0, arena);
    ASSERT_NE(output, nullptr);
    SampleClip(empty, 1.0f, *memory, *output);
    DestroyClipMemory(memory, arena);
    DestroyClipOutput(output, arena);
    DestroyClipMemory(nullptr, arena);
    DestroyClipOutput(nullptr, arena);
}

TEST(ClipSampling, ClipTimeLoopsReversesAndCountsCycles)
{
    // Looping keeps the fraction and truncates the cycles towards zero, so -0.25 gives 0 cycles.
    // Without looping the fraction is held to 0 .. 1, yet 1.25 still counts one cycle. Reverse
    // turns 0.25 into 0.75, which between 1 and 3 is 1 + 0.75 * 2 = 2.5.
    struct Case
    {
        float normalized, start, stop, offset;
        bool loop, reverse;
        float time, normalizedOut, cycles;
    };
    const Case cases[] = {
        {1.25f, 0.0f, 2.0f, 0.0f, true, false, 0.5f, 0.25f, 1.0f},
        {1.25f, 0.0f, 2.0f, 0.0f, false, false, 2.0f, 1.0f, 1.0f},
        {0.25f, 1.0f, 3.0f, 0.0f, true, true, 2.5f, 0.75f, 0.0f},
        {0.25f, 0.0f, 2.0f, 0.5f, false, false, 0.5f, 0.25f, 0.0f}, // offset ignored without loop
        {0.25f, 0.0f, 2.0f, 0.5f, true, false, 1.5f, 0.75f, 0.0f},
        {-0.25f, 0.0f, 2.0f, 0.0f, true, false, -0.5f, -0.25f, 0.0f}, // before the start
        {-0.25f, 0.0f, 2.0f, 0.0f, false, false, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        // -9 is none of the expected results, so an output left unwritten shows up.
        float normalizedOut = -9.0f, cycles = -9.0f;
        EXPECT_FLOAT_EQ(ComputeClipTime(c.normalized, c.start, c.stop, c.offset, c.loop, c.reverse, normalizedOut, cycles),
                        c.time)
            << c.normalized << " loop " << c.loop << " reverse " << c.reverse;
        EXPECT_FLOAT_EQ(normalizedOut, c.normalizedOut);
        EXPECT_FLOAT_EQ(cycles, c.cycles);
    }
}
