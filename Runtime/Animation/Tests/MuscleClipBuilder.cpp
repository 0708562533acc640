/*
 * Turns a description made of animation curves and constants into a muscle clip laid out in a blob
 * arena, and evaluates the streamed part of such a clip. The builder writes streamed curves as
 * cubic segments grouped by key time, samples dense curves at a fixed rate and copies constants as
 * they are. It then adds the bindings, the optional deltas and the index slots. The evaluator
 * reads the same word layout the builder writes, so a change to one needs the same change in the
 * other.
 */
#include "Runtime/Animation/Tests/MuscleClipBuilder.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <map>

namespace
{
// Copies the bits without converting the number, so 1.0f becomes 0x3F800000 and WordFloat gets
// back exactly the same float.
std::uint32_t FloatWord(float value)
{
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof(word));
    return word;
}

float WordFloat(std::uint32_t word)
{
    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

// Copies the values into arena memory, so the vector passed in may be a temporary or go out of
// scope afterwards.
template <typename T>
void FillArray(BlobArray<T>& array, const std::vector<T>& values, BlobBlockAllocator& arena)
{
    array.count = static_cast<std::uint32_t>(values.size());
    T* elements = NewBlobElements<T>(&arena, values.size());
    array.data.Set(elements);
    for (std::size_t i = 0; i < values.size(); ++i)
        elements[i] = values[i];
}

// A segment's Hermite polynomial as ((a d + b) d + c) d + e.
void SegmentCoefficients(const Keyframe& left, const Keyframe& right, float out[4])
{
    // Slopes are per unit of time; multiplying by dt fits them to a segment of length one. The two
    // keys need different times, as dt is a divisor below.
    const float dt = right.time - left.time;
    const float m0 = left.outSlope * dt;
    const float m1 = right.inSlope * dt;
    const float p0 = left.value;
    const float p1 = right.value;
    const float a = 2.0f * p0 + m0 + m1 - 2.0f * p1;
    const float b = -3.0f * p0 - 2.0f * m0 - m1 + 3.0f * p1;
    // Dividing by powers of dt lets the polynomial take time since the left key. Keys (0, 0) and
    // (2, 4) with flat slopes give a = -8 and b = 12, stored as -1, 3, 0, 0; at d = 2 that is -8 +
    // 12 = 4.
    out[0] = a / (dt * dt * dt);
    out[1] = b / (dt * dt);
    out[2] = m0 / dt;
    out[3] = p0;
}
} // namespace

ClipMuscleConstant* BuildMuscleClip(const MuscleClipDescription& description, BlobBlockAllocator& arena)
{
    ClipMuscleConstant* constant = NewBlobElements<ClipMuscleConstant>(&arena, 1);
    Clip* clip = NewBlobElements<Clip>(&arena, 1);
    constant->m_Clip.Set(clip);
    constant->m_StopTime = description.stopTime;

    // Streamed: one frame per distinct key time, each curve keyed where its segments start; the last
    // key holds the curve's final value.
    std::map<float, std::vector<std::pair<std::uint32_t, std::array<float, 4>>>> frames;
    for (std::uint32_t c = 0; c < description.streamed.size(); ++c)
    {
        const AnimationCurve& curve = description.streamed[c];
        for (int k = 0; k < curve.GetKeyCount(); ++k)
        {
            // Zero cubic, square and linear terms make a constant, which stays in place for the
            // last key because no segment follows it.
            std::array<float, 4> coefficients = {0.0f, 0.0f, 0.0f, curve.GetKey(k).value};
            if (k + 1 < curve.GetKeyCount())
                SegmentCoefficients(curve.GetKey(k), curve.GetKey(k + 1), coefficients.data());
            // Keys share a frame only when their times are exactly equal. The map keeps frames in
            // rising time, which the evaluator relies on to stop early.
            frames[curve.GetKey(k).time].push_back({c, coefficients});
        }
    }
    // Each frame is a time, a key count, then five words per key: curve index and four
    // coefficients. A frame with two keys takes 2 + 5 * 2 = 12 words.
    std::vector<std::uint32_t> words;
    for (const auto& frame : frames)
    {
        words.push_back(FloatWord(frame.first));
        words.push_back(static_cast<std::uint32_t>(frame.second.size()));
        for (const auto& key : frame.second)
        {
            words.push_back(key.first);
            for (float k : key.second)
                words.push_back(FloatWord(k));
        }
    }
    FillArray(clip->m_StreamedClip.data, words, arena);
    clip->m_StreamedClip.curveCount = static_cast<std::uint32_t>(description.streamed.size());

    DenseClip& dense = clip->m_DenseClip;
    dense.m_CurveCount = static_cast<std::uint32_t>(description.dense.size());
    // Without dense curves the frame count is forced to zero, so the sampling loop below does not
    // run.
    dense.m_FrameCount = description.dense.empty() ? 0 : description.frameCount;
    dense.m_SampleRate = description.sampleRate;
    dense.m_BeginTime = description.beginTime;
    std::vector<float> samples;
    // Samples are stored frame by frame, with all curves of one frame side by side: with two
    // curves, frame 3 of curve 1 is at 3 * 2 + 1 = 7.
    for (int f = 0; f < dense.m_FrameCount; ++f)
        for (const AnimationCurve& curve : description.dense)
            samples.push_back(curve.EvaluateClamp(description.beginTime + f / description.sampleRate));
    FillArray(dense.m_SampleArray, samples, arena);
    FillArray(clip->m_ConstantClip.data, description.constants, arena);

    // Taken only after the streamed, dense and constant parts have been filled in, as it sizes the
    // default bindings and the deltas.
    const std::uint32_t curves = clip->CurveCount();
    ValueArrayConstant* binding = NewBlobElements<ValueArrayConstant>(&arena, 1);
    clip->m_Binding.Set(binding);
    std::vector<ValueConstant> values(curves);
    // Default bindings differ for each curve so that mix-ups show: curve 4 gets 0x1004, 0x2004, 1
    // and 4.
    for (std::uint32_t i = 0; i < curves; ++i)
        values[i] = ValueConstant{0x1000u + i, 0x2000u + i, i % 3, i};
    if (!description.bindings.empty())
    {
        // Bindings from the description replace the defaults entirely, and their number, not the
        // curve count, sets the length.
        values.assign(description.bindings.size(), ValueConstant());
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = ValueConstant{description.bindings[i].first, description.bindings[i].second, 0, std::uint32_t(i)};
    }
    FillArray(binding->m_ValueArray, values, arena);

    if (description.withDeltas)
    {
        std::vector<ValueDelta> deltas(curves);
        // Start and stop differ by a half and vary by curve; curve 3 gets 3 and 3.5.
        for (std::uint32_t i = 0; i < curves; ++i)
            deltas[i] = ValueDelta{float(i), float(i) + 0.5f};
        FillArray(constant->m_ValueArrayDelta, deltas, arena);
    }
    // The first member is used directly as an array index, so it must lie within m_IndexArray.
    for (const auto& slot : description.slots)
        constant->m_IndexArray[slot.first] = slot.second;
    return constant;
}

// Scans from the start and keeps the result of the latest key at or before the given time. The
// result is 0 if the curve has no such key.
float EvaluateStreamedCurve(const StreamedClip& clip, std::uint32_t curve, float time)
{
    const std::uint32_t* words = clip.data.begin();
    const std::uint32_t count = clip.data.size();
    float value = 0.0f;
    std::uint32_t at = 0;
    while (at + 2 <= count)
    {
        const float frameTime = WordFloat(words[at]);
        const std::uint32_t keys = words[at + 1];
        if (frameTime > time)
            break;
        for (std::uint32_t k = 0; k < keys; ++k)
        {
            const std::uint32_t* key = words + at + 2 + 5 * k;
            if (key[0] != curve)
                continue;
            // Coefficients are relative to their own frame's time. With -1, 3, 0, 0 and d = 1 the
            // nested form gives ((-1 + 3) * 1 + 0) * 1 + 0 = 2.
            const float d = time - frameTime;
            value = ((WordFloat(key[1]) * d + WordFloat(key[2])) * d + WordFloat(key[3])) * d + WordFloat(key[4]);
        }
        at += 2 + 5 * keys;
    }
    return value;
}
