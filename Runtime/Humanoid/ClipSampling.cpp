/*
 * Computes the values of a clip's curves at a given time. Curves are numbered in three consecutive
 * sections: streamed ones evaluated as cubics from their latest key, dense ones interpolated
 * between two rows of an even grid, and constant ones. SampleClip writes all sections to an
 * output, while SampleClipCurve finds the section of a single index. Both share the ClipMemory,
 * which remembers the latest key of each streamed curve and how far the stream was read, so
 * forward play goes on from there and a step back starts over.
 */
#include "Runtime/Humanoid/ClipSampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
// A cached key is its frame time followed by four coefficients. A stored key also has five words,
// but begins with the curve index, as the time stands once in the two-word frame header before the
// key count.
constexpr std::uint32_t kKeyFloats = 5;
constexpr std::uint32_t kFrameHeaderWords = 2;
constexpr std::uint32_t kKeyWords = 5;

float WordAsFloat(std::uint32_t word)
{
    // Copies the bits, because reading the word through a float pointer would break the aliasing
    // rules.
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

std::uint32_t StreamedCurveCount(const Clip& clip, const ClipMemory& memory)
{
    // The key cache has room only for the streamed curves counted when the memory was made, so the
    // smaller count applies.
    return std::min(clip.m_StreamedClip.curveCount, memory.m_StreamedCount);
}

// Applies every frame whose time is not after time. Stored frames were checked when the clip was
// read; the walk still stops at the end of the data and passes over keys of curves it has no room for.
void SeekStreamed(const StreamedClip& streamed, ClipMemory& memory, float time)
{
    // The cached keys already fit this time, so sampling several curves at one time walks the
    // stream only once.
    if (time == memory.m_CachedTime)
        return;
    // Going back needs a replay, since older keys have been overwritten. The negated test also
    // catches NaN, both as the new time and as the cached one.
    if (!(time >= memory.m_CachedTime))
        ResetClipMemory(memory);
    const std::uint32_t* words = streamed.data.begin();
    const std::uint64_t wordCount = streamed.data.size();
    // The offset is kept in bytes, while the walk counts 32-bit words.
    std::uint64_t at = memory.m_ReadOffset / 4;
    while (at <= wordCount && wordCount - at >= kFrameHeaderWords)
    {
        const float frameTime = WordAsFloat(words[at]);
        const std::uint64_t keyCount = words[at + 1];
        // Dividing the remaining words avoids a product of an unchecked count. With 12 words left,
        // (12 - 2) / 5 allows 2 keys; a frame claiming more ends the walk.
        if (!(frameTime <= time) || keyCount > (wordCount - at - kFrameHeaderWords) / kKeyWords)
            break;
        const std::uint32_t* key = words + at + kFrameHeaderWords;
        for (std::uint64_t k = 0; k < keyCount; ++k, key += kKeyWords)
        {
            if (key[0] >= memory.m_StreamedCount)
                continue;
            // A later key replaces the earlier one, so each curve ends up with its latest key at
            // or before the requested time.
            float* stored = memory.m_Keys + std::size_t(key[0]) * kKeyFloats;
            stored[0] = frameTime;
            for (std::uint32_t c = 1; c < kKeyFloats; ++c)
                stored[c] = WordAsFloat(key[c]);
        }
        at += kFrameHeaderWords + keyCount * kKeyWords;
    }
    memory.m_ReadOffset = std::uint32_t(std::min<std::uint64_t>(at * 4, 0xFFFFFFFFu));
    memory.m_CachedTime = time;
}

float StreamedValue(const ClipMemory& memory, std::uint32_t curve, float time)
{
    const float* key = memory.m_Keys + std::size_t(curve) * kKeyFloats;
    // The cubic runs in time since the key. With coefficients 0, 0, 2, 1, a key at 1 and a time of
    // 1.5 the value is 2 * 0.5 + 1 = 2.
    const float d = time - key[0];
    return ((key[1] * d + key[2]) * d + key[3]) * d + key[4];
}

// Two rows of samples and the fraction between them. The pointers lead into the clip's sample
// array and own nothing, so they must not outlive it.
struct DenseFrames
{
    const float* a = nullptr;
    const float* b = nullptr;
    float u = 0.0f;
};

// Null frames when the grid is empty or its sample array does not cover it.
DenseFrames FindDenseFrames(const DenseClip& dense, float time)
{
    DenseFrames frames;
    // The frame count is signed and has to be known positive before it is widened to unsigned. The
    // product is taken in 64 bits so that it cannot wrap and pass the size test.
    if (dense.m_FrameCount <= 0 || dense.m_CurveCount == 0 ||
        std::uint64_t(dense.m_FrameCount) * dense.m_CurveCount > dense.m_SampleArray.size())
        return frames;
    float f = (time - dense.m_BeginTime) * dense.m_SampleRate;
    // Beyond one frame outside the grid both frames clamp to the same end, so the fraction no
    // longer matters; the bound keeps the conversion to an integer defined.
    if (std::isnan(f))
        f = 0.0f;
    f = std::clamp(f, -2.0f, float(dense.m_FrameCount) + 1.0f);
    // With a begin time of 0, a rate of 30 and a time of 0.55, f is 16.5: rows 16 and 17 with
    // fraction 0.5. Past the last row both indices clamp to it and the value holds.
    const float whole = std::trunc(f);
    const std::int64_t n = std::int64_t(whole);
    const std::int64_t last = dense.m_FrameCount - 1;
    const std::int64_t a = std::clamp<std::int64_t>(n, 0, last);
    const std::int64_t b = std::clamp<std::int64_t>(n + 1, 0, last);
    const float* samples = dense.m_SampleArray.begin();
    frames.a = samples + a * dense.m_CurveCount;
    frames.b = samples + b * dense.m_CurveCount;
    frames.u = f - whole;
    return frames;
}
} // namespace

std::uint32_t GetClipCurveCount(const Clip& clip)
{
    return clip.CurveCount();
}

ClipMemory* CreateClipMemory(const Clip& clip, std::uint32_t curveCount, BlobAllocator& allocator)
{
    ClipMemory* memory = static_cast<ClipMemory*>(allocator.Allocate(sizeof(ClipMemory), alignof(ClipMemory)));
    if (memory == nullptr)
        return nullptr;
    new (memory) ClipMemory();
    // Curves beyond the sampled sections are constants: 10 curves with 4 streamed and 3 dense
    // leave 3. A request for fewer than the sampled ones leaves 0 instead of wrapping.
    const std::uint64_t sampled = std::uint64_t(clip.m_DenseClip.m_CurveCount) + clip.m_StreamedClip.curveCount;
    memory->m_ConstantCount = curveCount > sampled ? std::uint32_t(curveCount - sampled) : 0;
    const std::uint32_t streamed = clip.m_StreamedClip.curveCount;
    if (streamed != 0)
    {
        memory->m_Keys = static_cast<float*>(allocator.Allocate(sizeof(float) * kKeyFloats * streamed, alignof(float)));
        if (memory->m_Keys == nullptr)
        {
            allocator.Deallocate(memory);
            return nullptr;
        }
        memory->m_StreamedCount = streamed;
    }
    // The key storage is still raw here. The reset zeroes it and sets the cached time to minus
    // infinity, so the first seek starts at the beginning of the stream.
    ResetClipMemory(*memory);
    return memory;
}

void DestroyClipMemory(ClipMemory* memory, BlobAllocator& allocator)
{
    if (memory == nullptr)
        return;
    if (memory->m_Keys != nullptr)
        allocator.Deallocate(memory->m_Keys);
    allocator.Deallocate(memory);
}

ClipOutput* CreateClipOutput(std::uint32_t curveCount, BlobAllocator& allocator)
{
    ClipOutput* output = static_cast<ClipOutput*>(allocator.Allocate(sizeof(ClipOutput), alignof(ClipOutput)));
    if (output == nullptr)
        return nullptr;
    new (output) ClipOutput();
    if (curveCount != 0)
    {
        output->m_Values = static_cast<float*>(allocator.Allocate(sizeof(float) * curveCount, alignof(float)));
        if (output->m_Values == nullptr)
        {
            allocator.Deallocate(output);
            return nullptr;
        }
        // A value that sampling does not reach reads as 0 in a fresh output.
        std::fill_n(output->m_Values, curveCount, 0.0f);
        output->m_Count = curveCount;
    }
    return output;
}

void DestroyClipOutput(ClipOutput* output, BlobAllocator& allocator)
{
    if (output == nullptr)
        return;
    if (output->m_Values != nullptr)
        allocator.Deallocate(output->m_Values);
    allocator.Deallocate(output);
}

void ResetClipMemory(ClipMemory& memory)
{
    // Keys of a fresh seek start at zero so that a replay gives what a new cache gives.
    if (memory.m_Keys != nullptr)
        std::fill_n(memory.m_Keys, std::size_t(memory.m_StreamedCount) * kKeyFloats, 0.0f);
    memory.m_CachedTime = -std::numeric_limits<float>::infinity();
    memory.m_ReadOffset = 0;
}

void SampleClip(const Clip& clip, float time, ClipMemory& memory, ClipOutput& output)
{
    float* values = output.m_Values;
    // A missing value array counts as no room, which brings every count below to 0, so the null
    // pointer is not written through. The position never passes room, so room - at cannot wrap.
    const std::uint32_t room = values != nullptr ? output.m_Count : 0;
    std::uint32_t at = 0;

    const std::uint32_t streamed = StreamedCurveCount(clip, memory);
    if (streamed != 0)
    {
        SeekStreamed(clip.m_StreamedClip, memory, time);
        for (std::uint32_t c = 0; c < streamed && at < room; ++c)
            values[at++] = StreamedValue(memory, c, time);
    }
    // Moves to the end of the streamed section even if the memory held fewer curves, so that dense
    // values keep their indices. With 5 streamed curves and a memory for 3, dense values still
    // start at 5.
    at = std::max(at, std::min(clip.m_StreamedClip.curveCount, room));

    const DenseClip& dense = clip.m_DenseClip;
    const std::uint32_t denseCount = std::min(dense.m_CurveCount, room - at);
    if (denseCount != 0)
    {
        const DenseFrames frames = FindDenseFrames(dense, time);
        for (std::uint32_t j = 0; j < denseCount; ++j)
            values[at + j] = frames.a != nullptr ? frames.a[j] + (frames.b[j] - frames.a[j]) * frames.u : 0.0f;
    }
    at += std::min(dense.m_CurveCount, room - at);

    const std::uint32_t constants =
        std::min({memory.m_ConstantCount, clip.m_ConstantClip.data.size(), room - at});
    if (constants != 0)
        std::memcpy(values + at, clip.m_ConstantClip.data.begin(), sizeof(float) * constants);
}

float SampleClipCurve(const Clip& clip, ClipMemory& memory, std::uint32_t curve, float time)
{
    const std::uint32_t streamedTotal = clip.m_StreamedClip.curveCount;
    if (curve < streamedTotal)
    {
        if (curve >= memory.m_StreamedCount)
            return 0.0f;
        SeekStreamed(clip.m_StreamedClip, memory, time);
        return StreamedValue(memory, curve, time);
    }
    // The index is reduced section by section. With 4 streamed and 3 dense curves, index 8 becomes
    // 4 and then 1, the second constant.
    curve -= streamedTotal;
    const DenseClip& dense = clip.m_DenseClip;
    if (curve < dense.m_CurveCount)
    {
        const DenseFrames frames = FindDenseFrames(dense, time);
        return frames.a != nullptr ? frames.a[curve] + (frames.b[curve] - frames.a[curve]) * frames.u : 0.0f;
    }
    curve -= dense.m_CurveCount;
    return curve < clip.m_ConstantClip.data.size() ? clip.m_ConstantClip.data[curve] : 0.0f;
}

float ComputeClipTime(float normalizedTime, float startTime, float stopTime, float cycleOffset, bool loop,
                      bool reverse, float& normalizedOut, float& cycles)
{
    // Without looping the time holds at the ends, and the cycle offset affects only the reported
    // cycles.
    float t = std::clamp(normalizedTime, 0.0f, 1.0f);
    const float c = normalizedTime + cycleOffset;
    const float whole = std::trunc(c);
    cycles = whole;
    // Looping keeps the fraction. A time of 2.25 with offset 0.5 gives 2 cycles and 0.75; between
    // 1 and 3 that is 2.5, or 1.5 when reversed.
    if (loop)
        t = c - whole;
    if (reverse)
        t = 1.0f - t;
    normalizedOut = t;
    return startTime + (stopTime - startTime) * t;
}
