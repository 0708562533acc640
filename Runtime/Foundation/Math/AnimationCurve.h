#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/FloatMath.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/QuaternionArithmetic.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <utility>

// Keyframed Hermite curves over float, Vector3f and Quaternionf values. Each curve caches the cubic
// polynomial of the segment it evaluated last, so evaluations that stay in (or move to) a nearby
// segment cost one subtraction and three multiply-adds.

// How a curve value is seen as components: curve arithmetic works per component.
template <typename T>
struct CurveValueTraits;

template <>
struct CurveValueTraits<float>
{
    static constexpr int kComponents = 1;
    static float* Components(float& v) { return &v; }
    static const float* Components(const float& v) { return &v; }
    static float Zero() { return 0.0f; }
};

template <>
struct CurveValueTraits<Vector3f>
{
    static constexpr int kComponents = 3;
    static float* Components(Vector3f& v) { return v.GetPtr(); }
    static const float* Components(const Vector3f& v) { return v.GetPtr(); }
    static Vector3f Zero() { return Vector3f::zero; }
};

template <>
struct CurveValueTraits<Quaternionf>
{
    static constexpr int kComponents = 4;
    static float* Components(Quaternionf& v) { return v.GetPtr(); }
    static const float* Components(const Quaternionf& v) { return v.GetPtr(); }
    static Quaternionf Zero() { return Quaternionf(0.0f, 0.0f, 0.0f, 0.0f); }
};

// A slope component of +infinity makes the segment it bounds stepped (constant at the left value).
template <typename T>
struct KeyframeTpl
{
    float time;
    T value;
    T inSlope;
    T outSlope;

    KeyframeTpl()
        : time(0.0f), value(CurveValueTraits<T>::Zero()), inSlope(CurveValueTraits<T>::Zero()),
          outSlope(CurveValueTraits<T>::Zero())
    {
    }
    // Slopes 0.
    KeyframeTpl(float inTime, const T& inValue)
        : time(inTime), value(inValue), inSlope(CurveValueTraits<T>::Zero()), outSlope(CurveValueTraits<T>::Zero())
    {
    }
};

typedef KeyframeTpl<float> Keyframe;

static_assert(sizeof(KeyframeTpl<float>) == 16);
static_assert(sizeof(KeyframeTpl<Vector3f>) == 40);
static_assert(sizeof(KeyframeTpl<Quaternionf>) == 52);

// Wrap modes as the curve stores (and serializes) them.
enum CurveWrapMode
{
    kCurveWrapPingPong = 0,
    kCurveWrapRepeat = 1,
    kCurveWrapClamp = 2,
};

// The script side's wrap mode numbers: 2 loop -> repeat, 4 ping-pong -> ping-pong, anything else
// -> clamp; back: repeat -> 2, ping-pong -> 4, clamp -> 8.
int ScriptWrapModeToCurveWrapMode(int scriptMode);
int CurveWrapModeToScriptWrapMode(int curveMode);

template <typename T>
class AnimationCurveTpl
{
public:
    typedef KeyframeTpl<T> Keyframe;
    typedef dynamic_array<Keyframe> KeyframeContainer;

    // The polynomial coeff[0]*t^3 + coeff[1]*t^2 + coeff[2]*t + coeff[3] in t = time - this.time,
    // valid for time in [time, timeEnd). A reset cache (time +infinity) covers no time.
    struct Cache
    {
        int index;
        float time;
        float timeEnd;
        T coeff[4];

        Cache() { Reset(); }
        void Reset();
    };

    AnimationCurveTpl();

    void ResetEvaluationCache();

    // The float curve applies its wrap modes (cache). The Vector3f and Quaternionf curves are
    // clamped at both ends: for them this is EvaluateClamp.
    T Evaluate(float time) const;
    // Clamped at both ends, through the clamp cache.
    T EvaluateClamp(float time) const;
    // Wrap, segment search and Hermite evaluation; reads the wrap cache as a hint, never writes it.
    void EvaluateWithoutCache(float time, T& out) const;
    float WrapTime(float time) const;

    // lhs and rhs bound the segment holding time (time not below the first key's); at or after the
    // last key both are the last key. The cache's index is tried as a hint first.
    void FindSegment(const Cache& cache, float time, int& lhs, int& rhs) const;
    void BuildSegmentCache(Cache& cache, int lhs, int rhs, float timeOffset) const;

    // Inserts before the first key whose time is not smaller and returns its index; -1 (nothing
    // inserted) when a key has exactly that time.
    int AddKey(const Keyframe& key);
    // Erases keys [first, last); a range outside the keys is cut to them.
    void RemoveKeys(int first, int last);
    void ScaleTime(float scale);
    // Replaces every key (sorted by time is the caller's duty).
    void Assign(const Keyframe* first, const Keyframe* last);

    // (first key's time, last key's time), or (+infinity, -infinity) without keys.
    std::pair<float, float> GetRange() const;
    // -1 unless first time < time < last time; else the left key of the segment holding time.
    int FindIndex(float time) const;
    int FindIndexWithHint(int hint, float time) const;

    int GetKeyCount() const { return static_cast<int>(m_Curve.size()); }
    const Keyframe& GetKey(int index) const { return m_Curve[index]; }
    // In-place edits: the caller resets the evaluation caches afterwards.
    Keyframe& GetKey(int index) { return m_Curve[index]; }
    const KeyframeContainer& GetKeys() const { return m_Curve; }
    // For transfer functions, which read the stored keys straight into the curve; a reader resets
    // the evaluation caches afterwards.
    KeyframeContainer& GetKeysForTransfer() { return m_Curve; }

    // Script wrap mode numbers (see ScriptWrapModeToCurveWrapMode).
    void SetPreInfinity(int scriptMode);
    void SetPostInfinity(int scriptMode);
    int GetPreInfinity() const { return CurveWrapModeToScriptWrapMode(m_PreInfinity); }
    int GetPostInfinity() const { return CurveWrapModeToScriptWrapMode(m_PostInfinity); }
    // The stored modes (CurveWrapMode), as serialized.
    void SetPreInfinityInternal(int mode);
    void SetPostInfinityInternal(int mode);
    int GetPreInfinityInternal() const { return m_PreInfinity; }
    int GetPostInfinityInternal() const { return m_PostInfinity; }

    const Cache& GetCache() const { return m_Cache; }
    const Cache& GetClampCache() const { return m_ClampCache; }

private:
    T EvaluateCached(const Cache& cache, float time) const;
    void CacheConstant(Cache& cache, float from, float to, const T& value) const;

    // Evaluation writes the caches; a curve is evaluated by one thread at a time.
    mutable Cache m_Cache;
    mutable Cache m_ClampCache;
    KeyframeContainer m_Curve;
    int m_PreInfinity;
    int m_PostInfinity;
};

typedef AnimationCurveTpl<float> AnimationCurve;
typedef AnimationCurveTpl<Vector3f> AnimationCurveVec3;
typedef AnimationCurveTpl<Quaternionf> AnimationCurveQuat;

template <>
float AnimationCurveTpl<float>::Evaluate(float time) const;

extern template class AnimationCurveTpl<float>;
extern template class AnimationCurveTpl<Vector3f>;
extern template class AnimationCurveTpl<Quaternionf>;

// Hermite basis: h00*p0 + h10*m0 + h11*m1 + h01*p1, per component, in single precision.
template <typename T>
inline T HermiteInterpolate(float t, const T& p0, const T& m0, const T& m1, const T& p1)
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
    const float h10 = t3 - 2.0f * t2 + t;
    const float h11 = t3 - t2;
    const float h01 = 3.0f * t2 - 2.0f * t3;
    T out = CurveValueTraits<T>::Zero();
    float* o = CurveValueTraits<T>::Components(out);
    const float* a = CurveValueTraits<T>::Components(p0);
    const float* b = CurveValueTraits<T>::Components(m0);
    const float* c = CurveValueTraits<T>::Components(m1);
    const float* d = CurveValueTraits<T>::Components(p1);
    for (int i = 0; i < CurveValueTraits<T>::kComponents; ++i)
        o[i] = h00 * a[i] + h10 * b[i] + h11 * c[i] + h01 * d[i];
    return out;
}

// length - |(t mod 2*length) - length|: t folded back and forth over [0, length].
float PingPongTime(float t, float length);
// t folded into [begin, end).
float RepeatTime(float t, float begin, float end);
float PingPongTimeBetween(float t, float begin, float end);

// For users that evaluate segments themselves: replaces value by lhs.value where the segment
// lhs -> rhs is stepped (per component; for quaternions a step in any slope component makes the
// whole value stepped), and sets tangent components to +infinity under the same test (per component
// for every type).
void HandleSteppedCurve(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float& value);
void HandleSteppedCurve(const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs, Vector3f& value);
void HandleSteppedCurve(const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs,
                        Quaternionf& value);
void HandleSteppedTangent(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float& tangent);
void HandleSteppedTangent(const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs, Vector3f& tangent);
void HandleSteppedTangent(const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs,
                          Quaternionf& tangent);
