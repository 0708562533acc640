/*
 * Evaluates keyframed curves by finding the segment that holds a time and turning its two keys
 * into a cubic polynomial kept in a cache. Evaluate and EvaluateClamp first test the cache's time
 * range; on a miss they normally refill it through FindSegment and BuildSegmentCache, or
 * CacheConstant beyond the keys, and finish in EvaluateCached. EvaluateWithoutCache wraps the time
 * and computes the Hermite form directly, which ping-pong relies on. The searches need keys sorted
 * by time, and a change to keys or wrap modes must be followed by a reset of both caches, or old
 * polynomials would keep answering.
 */
#include "Runtime/Foundation/Math/AnimationCurve.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
// Segments shorter than this are evaluated as if they were this long, so the cubic's coefficients
// stay finite for keys that (nearly) share a time.
constexpr float kCurveMinimumSegmentLength = 0.0001f;
// A clamped start is cached from this far before the evaluated time.
constexpr float kCurvePreClampCacheSpan = 1000.0f;

// Only positive infinity marks a step; negative infinity and large finite slopes go through the
// ordinary cubic.
inline bool IsCurveStep(float slope)
{
    return slope == kInfinity;
}

// Whether any slope component bounding the segment is stepped (the quaternion rule).
template <typename T>
bool AnyCurveStep(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs)
{
    const float* out = CurveValueTraits<T>::Components(lhs.outSlope);
    const float* in = CurveValueTraits<T>::Components(rhs.inSlope);
    for (int i = 0; i < CurveValueTraits<T>::kComponents; ++i)
        if (IsCurveStep(out[i]) || IsCurveStep(in[i]))
            return true;
    return false;
}

// Per-component step test for floats and vectors; all-or-nothing for quaternions.
template <typename T>
bool CurveComponentStepped(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, int component)
{
    // The four components describe one rotation together, so holding some while interpolating
    // others would give a mixed value.
    if constexpr (std::is_same_v<T, Quaternionf>)
    {
        (void)component;
        return AnyCurveStep(lhs, rhs);
    }
    else
    {
        return IsCurveStep(CurveValueTraits<T>::Components(lhs.outSlope)[component]) ||
               IsCurveStep(CurveValueTraits<T>::Components(rhs.inSlope)[component]);
    }
}

// Overwrites the stepped components after interpolation. Infinite slopes leave infinities or NaN
// in them, so this has to run last.
template <typename T>
void ApplyCurveSteps(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, T& value)
{
    float* out = CurveValueTraits<T>::Components(value);
    const float* left = CurveValueTraits<T>::Components(lhs.value);
    for (int i = 0; i < CurveValueTraits<T>::kComponents; ++i)
        if (CurveComponentStepped(lhs, rhs, i))
            out[i] = left[i];
}

// Tests each component on its own even for quaternions, unlike ApplyCurveSteps, so a quaternion
// tangent can be infinite in one component and finite in the others.
template <typename T>
void ApplyTangentSteps(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, T& tangent)
{
    float* out = CurveValueTraits<T>::Components(tangent);
    const float* lout = CurveValueTraits<T>::Components(lhs.outSlope);
    const float* rin = CurveValueTraits<T>::Components(rhs.inSlope);
    for (int i = 0; i < CurveValueTraits<T>::kComponents; ++i)
        if (IsCurveStep(lout[i]) || IsCurveStep(rin[i]))
            out[i] = kInfinity;
}
} // namespace

// The mapping loses information: a script mode such as 1 is stored as clamp and comes back from
// CurveWrapModeToScriptWrapMode as 8.
int ScriptWrapModeToCurveWrapMode(int scriptMode)
{
    if (scriptMode == 2)
        return kCurveWrapRepeat;
    if (scriptMode == 4)
        return kCurveWrapPingPong;
    return kCurveWrapClamp;
}

int CurveWrapModeToScriptWrapMode(int curveMode)
{
    if (curveMode == kCurveWrapRepeat)
        return 2;
    if (curveMode == kCurveWrapPingPong)
        return 4;
    return 8;
}

// floor, unlike a truncating remainder, keeps folded in [0, 2*length) for negative t too. With
// length 2, t = 5 folds to 1 and gives 1; t = -1 folds to 3 and also gives 1. length must not be
// 0, which callers here check before folding.
float PingPongTime(float t, float length)
{
    const float twice = 2.0f * length;
    const float folded = t - twice * std::floor(t / twice);
    return length - std::fabs(folded - length);
}

// Subtracts whole cycles, rounding down so that times before begin also land inside. For [1, 3], t
// = 6 gives 6 - 2*2 = 2 and t = 0 gives 0 + 2 = 2; t = end gives begin. The span must not be 0.
float RepeatTime(float t, float begin, float end)
{
    const float length = end - begin;
    return begin + (t - begin) - length * std::floor((t - begin) / length);
}

float PingPongTimeBetween(float t, float begin, float end)
{
    return begin + PingPongTime(t - begin, end - begin);
}

void HandleSteppedCurve(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float& value)
{
    ApplyCurveSteps(lhs, rhs, value);
}

void HandleSteppedCurve(const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs, Vector3f& value)
{
    ApplyCurveSteps(lhs, rhs, value);
}

void HandleSteppedCurve(const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs,
                        Quaternionf& value)
{
    ApplyCurveSteps(lhs, rhs, value);
}

void HandleSteppedTangent(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float& tangent)
{
    ApplyTangentSteps(lhs, rhs, tangent);
}

void HandleSteppedTangent(const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs, Vector3f& tangent)
{
    ApplyTangentSteps(lhs, rhs, tangent);
}

void HandleSteppedTangent(const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs,
                          Quaternionf& tangent)
{
    ApplyTangentSteps(lhs, rhs, tangent);
}

// The inverted range makes the hit test (time <= t && t < timeEnd) fail for every t, so the next
// evaluation rebuilds. Index 0 is merely a search hint.
template <typename T>
void AnimationCurveTpl<T>::Cache::Reset()
{
    index = 0;
    time = kInfinity;
    timeEnd = -kInfinity;
    for (T& c : coeff)
        c = CurveValueTraits<T>::Zero();
}

template <typename T>
AnimationCurveTpl<T>::AnimationCurveTpl() : m_PreInfinity(kCurveWrapClamp), m_PostInfinity(kCurveWrapClamp)
{
}

template <typename T>
void AnimationCurveTpl<T>::ResetEvaluationCache()
{
    m_Cache.Reset();
    m_ClampCache.Reset();
}

// Horner evaluation relative to cache.time, which keeps t small within a segment. Quaternion
// results are plain component-wise cubics and are not normalized here.
template <typename T>
T AnimationCurveTpl<T>::EvaluateCached(const Cache& cache, float time) const
{
    const float t = time - cache.time;
    T out = CurveValueTraits<T>::Zero();
    float* o = CurveValueTraits<T>::Components(out);
    const float* c0 = CurveValueTraits<T>::Components(cache.coeff[0]);
    const float* c1 = CurveValueTraits<T>::Components(cache.coeff[1]);
    const float* c2 = CurveValueTraits<T>::Components(cache.coeff[2]);
    const float* c3 = CurveValueTraits<T>::Components(cache.coeff[3]);
    for (int i = 0; i < CurveValueTraits<T>::kComponents; ++i)
        o[i] = ((c0[i] * t + c1[i]) * t + c2[i]) * t + c3[i];
    return out;
}

// Leaves cache.index alone, so the last segment found still serves as the search hint once time
// returns to the keys.
template <typename T>
void AnimationCurveTpl<T>::CacheConstant(Cache& cache, float from, float to, const T& value) const
{
    cache.time = from;
    cache.timeEnd = to;
    cache.coeff[0] = CurveValueTraits<T>::Zero();
    cache.coeff[1] = CurveValueTraits<T>::Zero();
    cache.coeff[2] = CurveValueTraits<T>::Zero();
    cache.coeff[3] = value;
}

template <>
float AnimationCurveTpl<float>::Evaluate(float time) const
{
    Cache& cache = m_Cache;
    // Half-open range: a time exactly on the next key misses and moves on to the segment starting
    // there.
    if (cache.time <= time && time < cache.timeEnd)
        return EvaluateCached(cache, time);
    const int count = GetKeyCount();
    if (count < 2)
        return count == 1 ? m_Curve[0].value : 0.0f;

    const float begin = m_Curve[0].time;
    const float end = m_Curve[count - 1].time;
    int lhs = 0;
    int rhs = 0;
    // A time equal to the last key counts as past the end, so under repeat it yields the first
    // key's value.
    if (time >= end || time < begin)
    {
        const bool after = time >= end;
        // Keys that span no time have no cycle to repeat or bounce over (the fold would divide by
        // the span and make NaN): they hold their end values.
        const int mode = !(end > begin) ? kCurveWrapClamp : (after ? m_PostInfinity : m_PreInfinity);
        if (mode == kCurveWrapClamp)
        {
            // The start span is finite because EvaluateCached subtracts cache.time: an infinite
            // start would give 0 * infinity = NaN. With begin 0 and time -5 the cache covers
            // [-1005, 0); going back further just rebuilds it.
            if (after)
                CacheConstant(cache, end, kInfinity, m_Curve[count - 1].value);
            else
                CacheConstant(cache, time - kCurvePreClampCacheSpan, begin, m_Curve[0].value);
        }
        else if (mode == kCurveWrapRepeat)
        {
            // The segment is cached shifted into the cycle being evaluated. With keys at 0 and 2
            // and time 5, wrapped is 1 and the offset 4, so the cache covers [4, 6) and a
            // following 5.5 hits it without wrapping.
            const float wrapped = RepeatTime(time, begin, end);
            FindSegment(cache, wrapped, lhs, rhs);
            BuildSegmentCache(cache, lhs, rhs, time - wrapped);
        }
        else
        {
            // Ping-pong runs the segment backwards on every other cycle: no cached polynomial in
            // the evaluated time describes it, so it is evaluated directly.
            float out = 0.0f;
            EvaluateWithoutCache(time, out);
            return out;
        }
    }
    else
    {
        FindSegment(cache, time, lhs, rhs);
        BuildSegmentCache(cache, lhs, rhs, 0.0f);
    }
    return EvaluateCached(cache, time);
}

// Ignores the stored wrap modes, whereas EvaluateWithoutCache applies them for these types too, so
// the two can differ outside the key range.
template <typename T>
T AnimationCurveTpl<T>::Evaluate(float time) const
{
    return EvaluateClamp(time);
}

template <typename T>
T AnimationCurveTpl<T>::EvaluateClamp(float time) const
{
    // A cache of its own, so clamped and wrapped evaluations of one float curve do not evict each
    // other's segment.
    Cache& cache = m_ClampCache;
    if (cache.time <= time && time < cache.timeEnd)
        return EvaluateCached(cache, time);
    const int count = GetKeyCount();
    // Callers guarantee a key; an empty curve still must not read outside its array.
    if (count == 0)
        return CurveValueTraits<T>::Zero();

    const float begin = m_Curve[0].time;
    const float end = m_Curve[count - 1].time;
    // Strict, unlike the float Evaluate: at time == end the segment search returns the last key
    // twice, and t = 0 gives exactly its value. A single key works the same way.
    if (time > end)
    {
        CacheConstant(cache, end, kInfinity, m_Curve[count - 1].value);
    }
    else if (time < begin)
    {
        CacheConstant(cache, time - kCurvePreClampCacheSpan, begin, m_Curve[0].value);
    }
    else
    {
        int lhs = 0;
        int rhs = 0;
        FindSegment(cache, time, lhs, rhs);
        BuildSegmentCache(cache, lhs, rhs, 0.0f);
    }
    return EvaluateCached(cache, time);
}

// Times on the first or last key come back unchanged, so repeat gives end itself here, while
// Evaluate folds end to begin. Without a span, as with one key, the result is the nearer end,
// which avoids a fold that divides by zero.
template <typename T>
float AnimationCurveTpl<T>::WrapTime(float time) const
{
    const int count = GetKeyCount();
    if (count == 0)
        return time;
    const float begin = m_Curve[0].time;
    const float end = m_Curve[count - 1].time;
    if (time < begin)
    {
        if (m_PreInfinity == kCurveWrapClamp || !(end > begin))
            return begin;
        if (m_PreInfinity == kCurveWrapPingPong)
            return begin + PingPongTime(time - begin, end - begin);
        return RepeatTime(time, begin, end);
    }
    if (time > end)
    {
        if (m_PostInfinity == kCurveWrapClamp || !(end > begin))
            return end;
        if (m_PostInfinity == kCurveWrapPingPong)
            return PingPongTimeBetween(time, begin, end);
        return RepeatTime(time, begin, end);
    }
    return time;
}

template <typename T>
void AnimationCurveTpl<T>::EvaluateWithoutCache(float time, T& out) const
{
    const int count = GetKeyCount();
    if (count < 2)
    {
        out = count == 1 ? m_Curve[0].value : CurveValueTraits<T>::Zero();
        return;
    }
    const float wrapped = WrapTime(time);
    int lhsIndex = 0;
    int rhsIndex = 0;
    FindSegment(m_Cache, wrapped, lhsIndex, rhsIndex);
    const Keyframe& lhs = m_Curve[lhsIndex];
    const Keyframe& rhs = m_Curve[rhsIndex];

    const float dx = rhs.time - lhs.time;
    float s = 0.0f;
    T m0 = CurveValueTraits<T>::Zero();
    T m1 = CurveValueTraits<T>::Zero();
    // dx is 0 when both indices are the last key; s = 0 with zero tangents then returns that key's
    // value. Otherwise slopes, given per unit of time, are scaled to s running 0 to 1: slope 3
    // over a segment of length 2 becomes tangent 6.
    if (dx != 0.0f)
    {
        s = (wrapped - lhs.time) / dx;
        m0 = lhs.outSlope * dx;
        m1 = rhs.inSlope * dx;
    }
    out = HermiteInterpolate(s, lhs.value, m0, m1, rhs.value);
    HandleSteppedCurve(lhs, rhs, out);
}

// Needs at least one key. Tries the hinted segment and two neighbours in the direction of time
// before a binary search: with hint 4 and a time between keys 6 and 7, the third probe gives lhs =
// 6.
template <typename T>
void AnimationCurveTpl<T>::FindSegment(const Cache& cache, float time, int& lhs, int& rhs) const
{
    const int count = GetKeyCount();
    const int hint = cache.index;
    lhs = -1;
    // A hint from before the keys changed may lie past the end: then it is no hint.
    if (hint >= 0 && hint < count)
    {
        if (m_Curve[hint].time < time)
        {
            for (int k = 0; k < 3 && lhs < 0; ++k)
                if (hint + k + 1 < count && time < m_Curve[hint + k + 1].time)
                    lhs = hint + k;
        }
        else
        {
            for (int k = 0; k < 3 && lhs < 0; ++k)
                if (hint - k >= 0 && m_Curve[hint - k].time <= time)
                    lhs = hint - k;
        }
    }
    if (lhs < 0)
    {
        // upper_bound finds the first key strictly later, so one back is the last key at or before
        // time. For keys 0, 1, 2 and time 1 it finds index 2 and lhs becomes 1.
        const Keyframe* found = std::upper_bound(m_Curve.begin(), m_Curve.end(), time,
                                                 [](float t, const Keyframe& key) { return t < key.time; });
        // A time before the first key (outside the contract) still yields the first segment.
        lhs = std::max(static_cast<int>(found - m_Curve.begin()) - 1, 0);
    }
    rhs = std::min(lhs + 1, count - 1);
}

template <typename T>
void AnimationCurveTpl<T>::BuildSegmentCache(Cache& cache, int lhs, int rhs, float timeOffset) const
{
    const Keyframe& left = m_Curve[lhs];
    const Keyframe& right = m_Curve[rhs];
    cache.index = lhs;
    // The covered range uses the real key times, not the minimum length applied to dx below.
    cache.time = left.time + timeOffset;
    cache.timeEnd = right.time + timeOffset;

    float dx = right.time - left.time;
    if (dx < kCurveMinimumSegmentLength)
        dx = kCurveMinimumSegmentLength;
    // Holds 1/dx^2, not a length.
    const float length = 1.0f / (dx * dx);

    float* c0 = CurveValueTraits<T>::Components(cache.coeff[0]);
    float* c1 = CurveValueTraits<T>::Components(cache.coeff[1]);
    float* c2 = CurveValueTraits<T>::Components(cache.coeff[2]);
    float* c3 = CurveValueTraits<T>::Components(cache.coeff[3]);
    const float* lv = CurveValueTraits<T>::Components(left.value);
    const float* rv = CurveValueTraits<T>::Components(right.value);
    const float* lout = CurveValueTraits<T>::Components(left.outSlope);
    const float* rin = CurveValueTraits<T>::Components(right.inSlope);
    for (int i = 0; i < CurveValueTraits<T>::kComponents; ++i)
    {
        // The held value is written as a constant polynomial, since an infinite slope in the
        // formulas below would spoil the coefficients.
        if (CurveComponentStepped(left, right, i))
        {
            c0[i] = 0.0f;
            c1[i] = 0.0f;
            c2[i] = 0.0f;
            c3[i] = lv[i];
            continue;
        }
        const float dy = rv[i] - lv[i];
        const float d1 = lout[i] * dx;
        const float d2 = rin[i] * dx;
        // Hermite form expanded into powers of time. With dx 2, values 0 to 4 and zero slopes, c0
        // = -8 * 0.25 / 2 = -1 and c1 = 0.25 * 12 = 3, so t = 1 gives 2 and t = 2 gives 4.
        c0[i] = (d1 + d2 - dy - dy) * length / dx;
        c1[i] = length * (dy + 2.0f * dy - d1 - d1 - d2);
        c2[i] = lout[i];
        c3[i] = lv[i];
    }
}

template <typename T>
int AnimationCurveTpl<T>::AddKey(const Keyframe& key)
{
    ResetEvaluationCache();
    Keyframe* position = std::lower_bound(m_Curve.begin(), m_Curve.end(), key.time,
                                          [](const Keyframe& k, float t) { return k.time < t; });
    // A key already at this time is kept as it is; the caller has to edit or remove it to change
    // its value.
    if (position != m_Curve.end() && position->time == key.time)
        return -1;
    const int index = static_cast<int>(position - m_Curve.begin());
    m_Curve.insert(position, key);
    return index;
}

template <typename T>
void AnimationCurveTpl<T>::RemoveKeys(int first, int last)
{
    ResetEvaluationCache();
    first = std::clamp(first, 0, GetKeyCount());
    // Using first as the lower bound makes a reversed range empty: with 5 keys, (3, 1) erases
    // nothing and (3, 9) erases keys 3 and 4.
    last = std::clamp(last, first, GetKeyCount());
    m_Curve.erase(m_Curve.begin() + first, m_Curve.begin() + last);
}

// Slopes are value per time, so they shrink as time stretches: with scale 2 a key at 2 moves to 4
// and slope 3 becomes 1.5. scale must be positive: 0 would divide by zero and a negative one would
// reverse the key order.
template <typename T>
void AnimationCurveTpl<T>::ScaleTime(float scale)
{
    for (Keyframe& key : m_Curve)
    {
        key.time *= scale;
        float* in = CurveValueTraits<T>::Components(key.inSlope);
        float* out = CurveValueTraits<T>::Components(key.outSlope);
        for (int i = 0; i < CurveValueTraits<T>::kComponents; ++i)
        {
            in[i] /= scale;
            out[i] /= scale;
        }
    }
    ResetEvaluationCache();
}

template <typename T>
void AnimationCurveTpl<T>::Assign(const Keyframe* first, const Keyframe* last)
{
    m_Curve.assign(first, last);
    ResetEvaluationCache();
}

// With a single key both times are equal, so only an inverted pair means there are no keys.
template <typename T>
std::pair<float, float> AnimationCurveTpl<T>::GetRange() const
{
    if (m_Curve.empty())
        return std::make_pair(kInfinity, -kInfinity);
    return std::make_pair(m_Curve.front().time, m_Curve.back().time);
}

// Hint -1 skips the neighbour probes and goes straight to the binary search. A time exactly on an
// inner key gives the segment ending there: keys 0, 1, 2 and time 1 give 0, where FindSegment
// gives 1.
template <typename T>
int AnimationCurveTpl<T>::FindIndex(float time) const
{
    const int count = GetKeyCount();
    if (count < 2 || !(m_Curve[0].time < time && time < m_Curve[count - 1].time))
        return -1;
    return FindIndexWithHint(-1, time);
}

template <typename T>
int AnimationCurveTpl<T>::FindIndexWithHint(int hint, float time) const
{
    const int count = GetKeyCount();
    if (count < 2)
        return -1;
    // The probes run only if three keys exist on the side being searched, so they need no bounds
    // checks of their own. On an exact key time a forward probe returns that key, while the binary
    // search returns the one before.
    if (hint >= 0 && hint < count)
    {
        if (m_Curve[hint].time < time)
        {
            if (hint + 3 < count)
                for (int k = 0; k < 3; ++k)
                    if (time < m_Curve[hint + k + 1].time)
                        return hint + k;
        }
        else if (hint - 3 >= 0)
        {
            for (int k = 0; k < 3; ++k)
                if (m_Curve[hint - k - 1].time < time)
                    return hint - k - 1;
        }
    }
    const Keyframe* found = std::lower_bound(m_Curve.begin(), m_Curve.end(), time,
                                             [](const Keyframe& k, float t) { return k.time < t; });
    // The limit count - 2 keeps a right neighbour for the returned key. With keys 0, 1, 2, 3, time
    // 9 gives 2 and time -5 gives 0.
    return std::clamp(static_cast<int>(found - m_Curve.begin()) - 1, 0, count - 2);
}

// Takes script numbers, which must not be mixed with stored ones: 2 means repeat here but clamp in
// SetPreInfinityInternal.
template <typename T>
void AnimationCurveTpl<T>::SetPreInfinity(int scriptMode)
{
    SetPreInfinityInternal(ScriptWrapModeToCurveWrapMode(scriptMode));
}

template <typename T>
void AnimationCurveTpl<T>::SetPostInfinity(int scriptMode)
{
    SetPostInfinityInternal(ScriptWrapModeToCurveWrapMode(scriptMode));
}

// The reset matters because the float cache may hold a constant or a shifted segment built under
// the previous mode.
template <typename T>
void AnimationCurveTpl<T>::SetPreInfinityInternal(int mode)
{
    m_PreInfinity = mode;
    ResetEvaluationCache();
}

template <typename T>
void AnimationCurveTpl<T>::SetPostInfinityInternal(int mode)
{
    m_PostInfinity = mode;
    ResetEvaluationCache();
}

// The member definitions live in this source file and the header declares these instantiations
// extern, so another value type needs a line here as well as its own CurveValueTraits.
template class AnimationCurveTpl<float>;
template class AnimationCurveTpl<Vector3f>;
template class AnimationCurveTpl<Quaternionf>;
