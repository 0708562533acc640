/*
 * Edits keyframed curves in place, or cuts a range of one into another, with the same
 * per-component loops serving float, Vector3f and Quaternionf values. Smoothing divides
 * differences between neighbouring keys with SafeDivide, blends the two sides and stores one slope
 * on both sides of a key; cutting instead reads new keys off the existing Hermite segments. The
 * searches rely on keys in time order, which is why NaN times are turned away before a key is
 * placed. Code that writes slopes, or reaches the keys through GetKeysForTransfer, resets the
 * evaluation cache afterwards, so that no later evaluation uses data cached from the old keys.
 */
#include "Runtime/Animation/CurveEditing.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <algorithm>
#include <cmath>

namespace
{
template <typename T>
constexpr int kComponents = CurveValueTraits<T>::kComponents;

// Gives the value as an array of kComponents<T> floats, so one loop can serve every value type.
template <typename T>
float* Parts(T& value)
{
    return CurveValueTraits<T>::Components(value);
}

template <typename T>
const float* Parts(const T& value)
{
    return CurveValueTraits<T>::Components(value);
}

template <typename T>
T Difference(const T& a, const T& b)
{
    T out = CurveValueTraits<T>::Zero();
    for (int i = 0; i < kComponents<T>; ++i)
        Parts(out)[i] = Parts(a)[i] - Parts(b)[i];
    return out;
}

template <typename T>
T Splat(float value)
{
    T out = CurveValueTraits<T>::Zero();
    for (int i = 0; i < kComponents<T>; ++i)
        Parts(out)[i] = value;
    return out;
}

// left * (1 + w) * 0.5 + right * (1 - w) * 0.5.
template <typename T>
T WeightedSlope(const T& left, const T& right, float weight)
{
    // With left 2 and right 4, weight 0 gives 3, weight 0.5 gives 1 + 1.5 = 2.5, and weights 1 and
    // -1 give 2 and 4.
    T out = CurveValueTraits<T>::Zero();
    for (int i = 0; i < kComponents<T>; ++i)
        Parts(out)[i] = Parts(right)[i] * (1.0f - weight) * 0.5f + Parts(left)[i] * (1.0f + weight) * 0.5f;
    return out;
}

template <typename T>
void SetBothSlopes(KeyframeTpl<T>& key, const T& slope)
{
    key.inSlope = slope;
    key.outSlope = slope;
}

} // namespace

template <typename T>
int FindSegmentLeft(const AnimationCurveTpl<T>& curve, float time)
{
    // A negative result from FindIndex means no segment holds the time, and the fallback then
    // picks an end segment. With four keys, a time past the last gives 2, the segment of keys 2
    // and 3. The negated comparison sends a NaN time to segment 0.
    const int found = curve.FindIndex(time);
    if (found >= 0)
        return found;
    return !(time > curve.GetKey(0).time) ? 0 : curve.GetKeyCount() - 2;
}

template <typename T>
T SafeDivide(const T& a, float b)
{
    // Written as a negated test so that a NaN divisor also gives zero; with a plain "<=" it would
    // pass through to the division.
    if (!(std::fabs(b) > 0.00001f))
        return CurveValueTraits<T>::Zero();
    T out = a;
    for (int i = 0; i < kComponents<T>; ++i)
        Parts(out)[i] /= b;
    return out;
}

template <typename T>
T HermiteDerivative(float u, const T& p0, const T& m0, const T& m1, const T& p1)
{
    // The four factors are the derivatives of the Hermite basis. At u = 0 they are 0, 1, 0, 0, so
    // the result is m0; at u = 1 they are 0, 0, 1, 0, giving m1. At u = 0.5 they are -1.5, -0.25,
    // -0.25 and 1.5. The slopes m0 and m1 must already be scaled to the segment's length.
    const float u2 = u * u;
    const float a = 6.0f * u2 - 6.0f * u;
    const float b = 3.0f * u2 - 4.0f * u + 1.0f;
    const float c = 3.0f * u2 - 2.0f * u;
    const float d = 6.0f * u - 6.0f * u2;
    T out = CurveValueTraits<T>::Zero();
    for (int i = 0; i < kComponents<T>; ++i)
        Parts(out)[i] = Parts(p0)[i] * a + Parts(m0)[i] * b + Parts(m1)[i] * c + Parts(p1)[i] * d;
    return out;
}

// Used by CutCurve to make a boundary key where the source has none. The new key's slope is the
// curve's own derivative at that time, so the shape is kept on the side that remains.
template <typename T>
KeyframeTpl<T> KeyOnSegment(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, float time)
{
    const float d = rhs.time - lhs.time;
    const float u = (time - lhs.time) / d;
    // The small tolerance lets a time that rounding pushed just past an end still be interpolated
    // rather than become a flat key.
    if (u < -0.00001f)
        return KeyframeTpl<T>(time, lhs.value);
    if (u > 1.00001f)
        return KeyframeTpl<T>(time, rhs.value);
    // Stored slopes are per unit of time, while the Hermite functions work in u, which runs from 0
    // to 1. They are multiplied by d here and the derivative is divided by d again below. With d =
    // 2, values 0 and 4 and both slopes 2, the scaled slopes are 4, the derivative at u = 0.5 is
    // 4, and the resulting slope is 2, as expected of a straight line.
    T m0 = lhs.outSlope;
    T m1 = rhs.inSlope;
    for (int i = 0; i < kComponents<T>; ++i)
    {
        Parts(m0)[i] *= d;
        Parts(m1)[i] *= d;
    }
    T slope;
    // On a very short segment the division by d is skipped and a fixed slope is used for all
    // components.
    if (d > 1.745329237161969e-07)
    {
        slope = HermiteDerivative(u, lhs.value, m0, m1, rhs.value);
        for (int i = 0; i < kComponents<T>; ++i)
            Parts(slope)[i] /= d;
    }
    else
    {
        slope = Splat<T>(5729578.0f);
    }
    T value = HermiteInterpolate(u, lhs.value, m0, m1, rhs.value);
    for (int i = 0; i < kComponents<T>; ++i)
    {
        // Stepped components are overwritten only after the arithmetic, since an infinite slope
        // makes the Hermite sums infinite or NaN. The test is made per component, so one axis may
        // step while the others stay smooth.
        if (Parts(lhs.outSlope)[i] == kInfinity || Parts(rhs.inSlope)[i] == kInfinity)
        {
            Parts(slope)[i] = kInfinity;
            Parts(value)[i] = Parts(lhs.value)[i];
        }
    }
    KeyframeTpl<T> key(time, value);
    SetBothSlopes(key, slope);
    return key;
}

template <typename T>
void SmoothTangents(AnimationCurveTpl<T>& curve, int index, float weight)
{
    const int count = curve.GetKeyCount();
    if (count <= 1 || index < 0 || index >= count)
        return;
    T slope;
    // The end keys divide through SafeDivide too: two end keys at one time would otherwise give an
    // infinite or undefined slope.
    if (index == 0)
    {
        const KeyframeTpl<T>& k0 = curve.GetKey(0);
        const KeyframeTpl<T>& k1 = curve.GetKey(1);
        slope = SafeDivide(Difference(k1.value, k0.value), k1.time - k0.time);
    }
    else if (index == count - 1)
    {
        const KeyframeTpl<T>& k0 = curve.GetKey(index - 1);
        const KeyframeTpl<T>& k1 = curve.GetKey(index);
        slope = SafeDivide(Difference(k1.value, k0.value), k1.time - k0.time);
    }
    else
    {
        const KeyframeTpl<T>& previous = curve.GetKey(index - 1);
        const KeyframeTpl<T>& key = curve.GetKey(index);
        const KeyframeTpl<T>& next = curve.GetKey(index + 1);
        const T left = SafeDivide(Difference(key.value, previous.value), key.time - previous.time);
        const T right = SafeDivide(Difference(next.value, key.value), next.time - key.time);
        slope = WeightedSlope(left, right, weight);
    }
    // The slope is complete before this write, and it depends on the neighbours' times and values
    // but not on their slopes. Keys can therefore be smoothed in any order.
    SetBothSlopes(curve.GetKey(index), slope);
    curve.ResetEvaluationCache();
}

template <typename T>
void SmoothTangentsLooped(AnimationCurveTpl<T>& curve, int index, float weight)
{
    const int count = curve.GetKeyCount();
    if (count < 2 || index < 0 || index >= count)
        return;
    // The last key repeats the first, so each end skips its copy when looking for a neighbour:
    // with four keys, index 0 takes key 2 as previous and index 3 takes key 1 as next. With only
    // two keys, one of the neighbours is the key itself, and SafeDivide turns that empty time span
    // into slope 0.
    const int previousIndex = index == 0 ? count - 2 : index - 1;
    const int nextIndex = index == count - 1 ? 1 : index + 1;
    const KeyframeTpl<T>& previous = curve.GetKey(previousIndex);
    const KeyframeTpl<T>& key = curve.GetKey(index);
    const KeyframeTpl<T>& next = curve.GetKey(nextIndex);
    const T left = SafeDivide(Difference(key.value, previous.value), key.time - previous.time);
    const T right = SafeDivide(Difference(next.value, key.value), next.time - key.time);
    SetBothSlopes(curve.GetKey(index), WeightedSlope(left, right, weight));
    curve.ResetEvaluationCache();
}

namespace
{
// Returns true when the time is refused, having logged an error that names the call; callers then
// leave without adding the key.
bool RefuseTimeThatIsNotANumber(float time, const char* call)
{
    if (!std::isnan(time))
        return false;
    ErrorString(FormatString("AnimationCurve.%s: the key's time is not a number; the key is not added.", call).c_str());
    return true;
}
} // namespace

int AddCurveKey(AnimationCurve& curve, const Keyframe& key)
{
    return RefuseTimeThatIsNotANumber(key.time, "AddKey") ? -1 : curve.AddKey(key);
}

template <typename T>
int DropKeysAtTimesThatAreNotNumbers(AnimationCurveTpl<T>& curve)
{
    // remove_if keeps the surviving keys in their order. The number dropped is taken before erase,
    // which invalidates the iterators.
    auto& keys = curve.GetKeysForTransfer();
    const auto kept = std::remove_if(keys.begin(), keys.end(), [](const KeyframeTpl<T>& k) { return std::isnan(k.time); });
    const auto dropped = static_cast<int>(keys.end() - kept);
    if (dropped > 0)
        keys.erase(kept, keys.end());
    curve.ResetEvaluationCache();
    return dropped;
}
// Instantiated apart from the macro at the end of the file; a further value type needs a line in
// both places.
template int DropKeysAtTimesThatAreNotNumbers(AnimationCurve&);
template int DropKeysAtTimesThatAreNotNumbers(AnimationCurveVec3&);
template int DropKeysAtTimesThatAreNotNumbers(AnimationCurveQuat&);

// The keys are copied, then stripped of NaN times, then sorted, because NaN breaks the ordering
// that std::sort requires. A null pointer or a count of 0 leaves the curve without keys.
void AssignCurveKeysInTimeOrder(AnimationCurve& curve, const Keyframe* keys, std::uint32_t count)
{
    if (count > 0 && keys != nullptr)
        curve.Assign(keys, keys + count);
    else
        curve.Assign(nullptr, nullptr);
    // Sorting needs times that order.
    if (const int dropped = DropKeysAtTimesThatAreNotNumbers(curve))
        WarningString(FormatString("AnimationCurve.keys: keys at a time that is not a number were dropped (%d).", dropped).c_str());
    std::sort(curve.GetKeysForTransfer().begin(), curve.GetKeysForTransfer().end(),
              [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
    // Needed again although the drop above has already reset the cache, because the sort has moved
    // keys since.
    curve.ResetEvaluationCache();
}

int AddKeySmoothTangents(AnimationCurve& curve, float time, float value)
{
    if (RefuseTimeThatIsNotANumber(time, "AddKey"))
        return -1;
    const int index = curve.AddKey(Keyframe(time, value));
    if (index < 0)
        return -1;
    // The neighbours are smoothed as well because their slopes depend on the new key. Adding (1,
    // 3) between (0, 0) and (2, 2) gives index 1 and the slopes 3, 1 and -1: the middle one is the
    // mean of 3 and -1.
    if (index > 0)
        SmoothTangents(curve, index - 1, 0.0f);
    SmoothTangents(curve, index, 0.0f);
    if (index + 1 < curve.GetKeyCount())
        SmoothTangents(curve, index + 1, 0.0f);
    return index;
}

int MoveCurveKey(AnimationCurve& curve, int index, const Keyframe& key)
{
    if (index < 0 || index >= curve.GetKeyCount())
        return -1;
    // Copied by value because the next line removes the key, and the copy is needed for its old
    // time and for putting it back.
    const Keyframe old = curve.GetKey(index);
    curve.RemoveKeys(index, index + 1);
    Keyframe moved = key;
    const int count = curve.GetKeyCount();
    // Searched after the removal, so the key cannot collide with itself and the indices are those
    // of the remaining keys.
    const int segment = curve.FindIndex(moved.time);
    if (segment >= 0)
    {
        // Only the time falls back; the new value and slopes are still used. Moving a key from 1.0
        // to 2.000005 beside a key at 2.0 leaves it at 1.0. For a NaN time every comparison here
        // is false, so it reaches the refusal below unchanged.
        auto near = [&](int k) { return std::fabs(curve.GetKey(k).time - moved.time) < 0.00001f; };
        if ((segment > 0 && near(segment - 1)) || near(segment) || (segment + 1 < count && near(segment + 1)) ||
            near(count - 1))
            moved.time = old.time;
    }
    const int placed = RefuseTimeThatIsNotANumber(moved.time, "MoveKey") ? -1 : curve.AddKey(moved);
    if (placed < 0)
    {
        // The key is not lost: it goes back to its index, not through AddKey, which would refuse it
        // beside a stored key at its own time and misplace one at a time that is not a number.
        auto& keys = curve.GetKeysForTransfer();
        keys.insert(keys.begin() + index, old);
        curve.ResetEvaluationCache();
        return -1;
    }
    return placed;
}

template <typename T>
void AddLoopFrame(AnimationCurveTpl<T>& curve, float time)
{
    if (curve.GetKeyCount() < 2 || std::isnan(time))
        return;
    // Everything needed from this reference is read before AddKey, which may move the keys in
    // memory. The time has to lie after the last key for the copy to become the curve's end, which
    // the second smoothing call addresses by index.
    const KeyframeTpl<T>& first = curve.GetKey(0);
    KeyframeTpl<T> key(time, first.value);
    SetBothSlopes(key, first.outSlope);
    curve.AddKey(key);
    SmoothTangentsLooped(curve, 0, 0.0f);
    SmoothTangentsLooped(curve, curve.GetKeyCount() - 1, 0.0f);
}

namespace
{
float Dot(const Quaternionf& a, const Quaternionf& b)
{
    const float* x = Parts(a);
    const float* y = Parts(b);
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2] + x[3] * y[3];
}

Quaternionf Negated(const Quaternionf& q)
{
    Quaternionf out = q;
    for (int i = 0; i < 4; ++i)
        Parts(out)[i] = -Parts(out)[i];
    return out;
}
} // namespace

// A quaternion and its negation are the same rotation, but per-component interpolation between
// opposite signs takes the long way round. A negative dot product marks such a pair.
void EnsureQuaternionContinuity(AnimationCurveQuat& curve)
{
    const int count = curve.GetKeyCount();
    if (count < 2)
        return;
    Quaternionf previous = curve.GetKey(count - 1).value;
    for (int i = 0; i < count; ++i)
    {
        KeyframeTpl<Quaternionf>& key = curve.GetKey(i);
        if (Dot(previous, key.value) < 0.0f)
            key.value = Negated(key.value);
        // Takes the value after a possible flip, so that a correction carries on along the chain.
        // With w components 1, -1, -1, 1, all become 1; compared with its unflipped neighbour, the
        // third key would have stayed at -1.
        previous = key.value;
    }
    // A separate pass, because each slope reads the next key's value and that must already have
    // its final sign.
    for (int i = 0; i < count; ++i)
        SmoothTangents(curve, i, 0.0f);
}

void EnsureLastKeyContinuity(AnimationCurveQuat& curve)
{
    const int count = curve.GetKeyCount();
    if (count < 2)
        return;
    KeyframeTpl<Quaternionf>& last = curve.GetKey(count - 1);
    if (Dot(last.value, curve.GetKey(count - 2).value) < 0.0f)
        last.value = Negated(last.value);
    SmoothTangentsLooped(curve, count - 1, 0.0f);
}

template <typename T>
int FindNearestKey(const AnimationCurveTpl<T>& curve, float time)
{
    const auto& keys = curve.GetKeys();
    if (keys.empty())
        return -1;
    // Finds the first key not earlier than the time; the nearest is that key or the one before it.
    // With keys at 0 and 1 and time 0.5, r is 1 and p is 0, and the strict comparison gives the
    // tie to key 0.
    const auto found = std::lower_bound(keys.begin(), keys.end(), time,
                                        [](const KeyframeTpl<T>& k, float t) { return k.time < t; });
    if (found == keys.end())
        return curve.GetKeyCount() - 1;
    const int r = static_cast<int>(found - keys.begin());
    const int p = std::max(r - 1, 0);
    return std::fabs(keys[r].time - time) < std::fabs(keys[p].time - time) ? r : p;
}

// Builds a start key, the source keys strictly between and an end key. With keys at 0, 1, 2 and 3,
// a = 0.4 and b = 2.3, `from` goes from 0 to 1 and `to` from 2 to 3, so the result is a new key,
// keys 1 and 2, and another new key, at times 0, 0.6, 1.6 and 1.9.
template <typename T>
bool CutCurve(const AnimationCurveTpl<T>& source, AnimationCurveTpl<T>& destination, float a, float b)
{
    const int count = source.GetKeyCount();
    if (count < 2 || std::isnan(a) || std::isnan(b))
        return false;
    const float first = source.GetKey(0).time;
    const float last = source.GetKey(count - 1).time;
    const float l = std::clamp(a, first, last);
    const float o = std::clamp(b, first, last);
    if (!(std::fabs(l - o) >= 0.001f))
        return false;
    int from = FindNearestKey(source, l);
    int to = FindNearestKey(source, o);

    // Collected in a separate array and assigned at the end, so source and destination may be the
    // same curve.
    dynamic_array<KeyframeTpl<T>> keys(kMemAnimation);
    KeyframeTpl<T> start;
    if (std::fabs(l - source.GetKey(from).time) < 0.001f)
    {
        // A source key within 0.001 of the bound is taken whole, with its own time and slopes,
        // instead of placing a second key almost on top of it.
        start = source.GetKey(from);
        ++from;
    }
    else
    {
        const int s = FindSegmentLeft(source, l);
        start = KeyOnSegment(source.GetKey(s), source.GetKey(s + 1), l);
        if (source.GetKey(from).time < l)
            ++from;
    }
    KeyframeTpl<T> end;
    if (std::fabs(o - source.GetKey(to).time) < 0.001f)
    {
        // `to` stays on this key because the copy loop stops before it; otherwise the key would be
        // added twice.
        end = source.GetKey(to);
    }
    else
    {
        const int s = FindSegmentLeft(source, o);
        end = KeyOnSegment(source.GetKey(s), source.GetKey(s + 1), o);
        if (source.GetKey(to).time < o)
            ++to;
    }
    keys.push_back(start);
    for (int k = from; k < to; ++k)
        keys.push_back(source.GetKey(k));
    keys.push_back(end);
    // Shifted by the requested start, not the clamped one: if the source begins at 1 and a is
    // 0.25, the result begins at 0.75.
    for (KeyframeTpl<T>& key : keys)
        key.time -= a;
    destination.Assign(keys.begin(), keys.end());
    destination.ResetEvaluationCache();
    return true;
}

// The template bodies are visible only in this source file, so each value type used elsewhere has
// to be instantiated here.
#define MORVO_CURVE_EDITING_INSTANCES(T)                                                                               \
    template T SafeDivide<T>(const T&, float);                                                                         \
    template T HermiteDerivative<T>(float, const T&, const T&, const T&, const T&);                                    \
    template KeyframeTpl<T> KeyOnSegment<T>(const KeyframeTpl<T>&, const KeyframeTpl<T>&, float);                      \
    template void SmoothTangents<T>(AnimationCurveTpl<T>&, int, float);                                                \
    template void SmoothTangentsLooped<T>(AnimationCurveTpl<T>&, int, float);                                          \
    template void AddLoopFrame<T>(AnimationCurveTpl<T>&, float);                                                       \
    template int FindSegmentLeft<T>(const AnimationCurveTpl<T>&, float);                                             \
    template int FindNearestKey<T>(const AnimationCurveTpl<T>&, float);                                                \
    template bool CutCurve<T>(const AnimationCurveTpl<T>&, AnimationCurveTpl<T>&, float, float);

MORVO_CURVE_EDITING_INSTANCES(float)
MORVO_CURVE_EDITING_INSTANCES(Vector3f)
MORVO_CURVE_EDITING_INSTANCES(Quaternionf)
