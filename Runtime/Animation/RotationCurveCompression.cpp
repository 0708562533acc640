/*
 * Packs rotation curves into compact streams and expands them again. A curve becomes three
 * streams: key times, which come back as a running sum of steps of 0.01, packed quaternions, and
 * slopes with the in slopes of the whole curve placed before its out slopes. Unpacking compares
 * the counts of the three streams first and sizes its buffers from them after they agree. The two
 * list functions run the single-curve ones over a clip and gather what went wrong into one log
 * line per call.
 */
#include "Runtime/Animation/RotationCurveCompression.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

namespace
{
constexpr int kSlopeBits = 6;

// Compares exactly, so a rounding difference in one component is enough to store both slope sets.
// A NaN slope also answers false, because NaN differs from itself. A curve without keys answers
// true.
bool SlopesAreShared(const AnimationCurveQuat& curve)
{
    for (int i = 0; i < curve.GetKeyCount(); ++i)
    {
        const KeyframeTpl<Quaternionf>& key = curve.GetKey(i);
        for (int c = 0; c < 4; ++c)
            if (key.inSlope.GetPtr()[c] != key.outSlope.GetPtr()[c])
                return false;
    }
    return true;
}

// Counts that agree: one value per time, 4 or 8 slopes per key, and data that holds them all.
bool IsDecompressible(const CompressedAnimationCurve& compressed)
{
    // The counts are widened to 64 bits before they are multiplied: in 32 bits, 8 * 0x20000000
    // would wrap to 0 and match an empty slope array.
    const std::uint64_t keys = compressed.m_Times.m_NumItems;
    if (compressed.m_Values.m_NumItems != keys)
        return false;
    const std::uint64_t slopes = compressed.m_Slopes.m_NumItems;
    if (slopes != 4 * keys && slopes != 8 * keys)
        return false;
    if (keys == 0)
        return true;
    return compressed.m_Times.IsConsistent() && compressed.m_Values.IsConsistent() &&
           compressed.m_Slopes.IsConsistent() && compressed.m_Slopes.m_BitSize > 0;
}
} // namespace

void CompressRotationCurve(const QuaternionCurve& curve, CompressedAnimationCurve& compressed)
{
    const AnimationCurveQuat& keys = curve.curve;
    const std::uint32_t count = static_cast<std::uint32_t>(keys.GetKeyCount());
    compressed.m_Times.PackKeyTimes(keys);

    dynamic_array<float> values(kMemTempAlloc);
    values.resize(std::size_t(count) * 4);
    dynamic_array<float> slopes(kMemTempAlloc);
    slopes.resize(std::size_t(count) * 8);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const KeyframeTpl<Quaternionf>& key = keys.GetKey(static_cast<int>(i));
        for (int c = 0; c < 4; ++c)
        {
            values[i * 4 + c] = key.value.GetPtr()[c];
            slopes[i * 4 + c] = key.inSlope.GetPtr()[c];
            // Out slopes follow the whole block of in slopes: with 3 keys, in slopes fill 0 to 11
            // and out slopes 12 to 23. When both sets are equal, packing just the first 12 drops
            // the second block.
            slopes[std::size_t(count) * 4 + i * 4 + c] = key.outSlope.GetPtr()[c];
        }
    }
    compressed.m_Values.PackQuaternions(values.data(), count);
    const int slopeCount = static_cast<int>(count) * (SlopesAreShared(keys) ? 4 : 8);
    compressed.m_Slopes.PackFloats(slopes.data(), 1, sizeof(float), slopeCount, kSlopeBits, false);
    compressed.m_PreInfinity = keys.GetPreInfinityInternal();
    compressed.m_PostInfinity = keys.GetPostInfinityInternal();
    compressed.m_Path = curve.path;
}

bool DecompressRotationCurve(const CompressedAnimationCurve& compressed, QuaternionCurve& curve)
{
    AnimationCurveQuat::KeyframeContainer& keys = curve.curve.GetKeysForTransfer();
    const bool usable = IsDecompressible(compressed);
    // Unusable data is treated as zero keys: the resize drops the old keys, the unpacking is
    // skipped, and the wrap modes and path are still copied.
    const std::uint32_t count = usable ? compressed.m_Times.m_NumItems : 0;
    keys.resize(count);
    if (count > 0)
    {
        dynamic_array<std::uint32_t> steps(kMemTempAlloc);
        steps.resize(count);
        compressed.m_Times.UnpackInts(steps.data());
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            // Summing whole steps keeps float rounding from piling up along the curve. Steps 0,
            // 50, 25 give sums 0, 50, 75 and times 0, 0.5, 0.75.
            sum += steps[i];
            keys[i].time = static_cast<float>(0.01 * static_cast<double>(sum));
        }

        dynamic_array<float> values(kMemTempAlloc);
        values.resize(std::size_t(count) * 4);
        compressed.m_Values.UnpackQuaternions(values.data());

        dynamic_array<float> slopes(kMemTempAlloc);
        slopes.resize(compressed.m_Slopes.m_NumItems);
        compressed.m_Slopes.UnpackFloats(slopes.data(), 1, sizeof(float), 0, -1);
        // With 4 slopes per key the base is 0, so the out slopes are read from the same entries as
        // the in slopes.
        const std::size_t outBase = compressed.m_Slopes.m_NumItems == 8 * count ? std::size_t(count) * 4 : 0;
        for (std::uint32_t i = 0; i < count; ++i)
            for (int c = 0; c < 4; ++c)
            {
                keys[i].value.GetPtr()[c] = values[i * 4 + c];
                keys[i].inSlope.GetPtr()[c] = slopes[i * 4 + c];
                keys[i].outSlope.GetPtr()[c] = slopes[outBase + i * 4 + c];
            }
    }
    curve.curve.SetPreInfinityInternal(compressed.m_PreInfinity);
    curve.curve.SetPostInfinityInternal(compressed.m_PostInfinity);
    // The keys were written straight into the container, so whatever the curve cached for its old
    // keys must go.
    curve.curve.ResetEvaluationCache();
    curve.path = compressed.m_Path;
    return usable;
}

void CompressRotationCurves(const dynamic_array<QuaternionCurve>& curves,
                            dynamic_array<CompressedAnimationCurve>& compressed, const char* clipName,
                            int clipInstanceID)
{
    compressed.resize(curves.size());
    bool warned = false;
    for (std::size_t i = 0; i < curves.size(); ++i)
    {
        CompressRotationCurve(curves[i], compressed[i]);
        const AnimationCurveQuat& keys = curves[i].curve;
        // Only the first key is tested, which relies on keys being in time order. The small margin
        // ignores a start that is negative by rounding alone.
        if (!warned && keys.GetKeyCount() > 0 && keys.GetKey(0).time < -0.00001f)
        {
            warned = true;
            ReportLogEntry(FormatString("Animation Clip %s contains negative time keys. This may cause your animation "
                                        "to look wrong, as negative time keys are not supported in compressed "
                                        "animation clips!",
                                        clipName),
                           0, __FILE__, __LINE__, kLogModeLog, clipInstanceID);
        }
    }
}

void DecompressRotationCurves(const dynamic_array<CompressedAnimationCurve>& compressed,
                              dynamic_array<QuaternionCurve>& curves, const char* clipName, int clipInstanceID)
{
    curves.resize(compressed.size());
    int damaged = 0;
    for (std::size_t i = 0; i < compressed.size(); ++i)
        if (!DecompressRotationCurve(compressed[i], curves[i]))
            ++damaged;
    if (damaged > 0)
        ReportLogEntry(FormatString("Animation Clip %s has %d damaged compressed rotation curves; they were read as "
                                    "curves without keys.",
                                    clipName, damaged),
                       0, __FILE__, __LINE__, kLogModeWarning, clipInstanceID);
}
