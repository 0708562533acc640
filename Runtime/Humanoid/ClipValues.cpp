/*
 * Turns the curves of a muscle clip into animation values, a humanoid pose and the root motion of
 * one step, and combines such motion across clips. ClipOutputToValues runs first for a clip's
 * values: the mask it fills tells ClipDeltaValues and ClipGravityWeight which values the clip
 * drives. On the humanoid path EvaluateHumanoidPrevious must store the previous root and feet
 * before EvaluateHumanoidClip, which reads them and rewrites the feet in place. Reads at other
 * times go through the caller's ClipMemory, while the current pose comes from the already sampled
 * ClipOutput. The MotionOutput functions then copy, lerp, add or blend the parts that one shared
 * selection picks.
 */
#include "Runtime/Humanoid/ClipValues.h"

#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/AnimatorBindings.h"
#include "Runtime/Humanoid/AvatarConstant.h"
#include "Runtime/Humanoid/ControllerConstant.h"
#include "Runtime/Humanoid/HumanPose.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Skeleton.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace math;

namespace
{
// The slots form one fixed sequence: motion 0-6, root 7-13, four goals of seven from 14 to 41,
// body muscles 42-93, then twenty per hand from 94 and 114. GetSlotTables appends names in this
// same order, so moving a start here without changing the order there breaks the lookup by name.
constexpr std::uint32_t kSlotCount = ClipMuscleConstant::kIndexCount;
constexpr std::uint32_t kMotionSlot = 0;
constexpr std::uint32_t kRootSlot = 7;
constexpr std::uint32_t kGoalSlot = 14;
constexpr std::uint32_t kMuscleSlot = 42;
constexpr std::uint32_t kLeftFingerSlot = 94;
constexpr std::uint32_t kRightFingerSlot = 114;
constexpr float kDegreesToRadians = 0.017453292f;
// A target far in the future adds one loop per cycle; more than this many is no longer a motion
// that a frame can show, and a script must not be able to stall the evaluation with it.
constexpr int kMaxTargetCycles = 1024;
constexpr std::uint32_t kRootBit = 0;

// The power is taken of the magnitude because std::pow of a negative base with a fractional
// exponent is NaN. For s = -4 and w = 0.5 the result is -2; at w = 0 a negative s gives -1, so a
// mirrored axis stays mirrored.
float SignedPow(float s, float w)
{
    const float m = std::pow(std::fabs(s), w);
    return SignBit(s) ? -m : m;
}

// (w t, the rotation weighted towards identity, the scale's magnitude to the power w, sign kept).
xform XformWeight(const xform& x, float w)
{
    xform r;
    r.t = x.t * w;
    r.q = QuatWeight(x.q, w);
    r.s = float4(SignedPow(x.s.x, w), SignedPow(x.s.y, w), SignedPow(x.s.z, w), SignedPow(x.s.w, w));
    return r;
}

// Both directions of the slot naming: names is indexed by slot, byHash holds (CRC, slot) pairs
// sorted for binary search.
struct SlotTables
{
    std::array<std::array<char, 128>, kSlotCount> names{};
    std::array<std::pair<std::uint32_t, std::uint32_t>, kSlotCount> byHash{};
};

const SlotTables& GetSlotTables()
{
    // Built once on first use; the language makes this initialization of a local static
    // thread-safe, and the tables are constant afterwards.
    static const SlotTables tables = [] {
        SlotTables t;
        std::uint32_t slot = 0;
        // Appends at the running slot, so the order of the calls below is the numbering itself. A
        // name longer than 127 characters would be cut by snprintf, and its hash is taken from the
        // cut text.
        auto add = [&](const std::string& name) {
            std::snprintf(t.names[slot].data(), t.names[slot].size(), "%s", name.c_str());
            ++slot;
        };
        auto addTransform = [&](const std::string& prefix) {
            for (const char* part : {"T.x", "T.y", "T.z", "Q.x", "Q.y", "Q.z", "Q.w"})
                add(prefix + part);
        };
        addTransform("Motion");
        addTransform("Root");
        // These four follow goal order, so the first takes slots 14-20 and the second 21-27. Goals
        // 0 and 1 are the ones the evaluation uses as left and right foot.
        for (int bone : {5, 6, 17, 18})
            addTransform(HumanTrait::BoneName(bone));
        for (int m = 0; m < HumanTrait::kBodyMuscleCount; ++m)
            add(HumanTrait::MuscleName(m));
        // Finger slots advance by muscle, then finger, then hand: finger 2, muscle 1 of the left
        // hand is 94 + 2 * 4 + 1 = 103.
        for (const char* side : {"LeftHand.", "RightHand."})
            for (int f = 0; f < 5; ++f)
                for (int m = 0; m < 4; ++m)
                    add(std::string(side) + HumanTrait::FingerName(f) + "." + HumanTrait::FingerMuscleName(m));
        for (std::uint32_t s = 0; s < kSlotCount; ++s)
            t.byHash[s] = {Crc32OfString(t.names[s].data()), s};
        // Pairs order by hash first and slot second, which FindMuscleSlot relies on for its binary
        // search and for picking the lowest slot among equal hashes.
        std::sort(t.byHash.begin(), t.byHash.end());
        return t;
    }();
    return tables;
}

// Reads one slot directly from the clip at an arbitrary time. The missing value covers both an
// unbound slot (negative index) and a null clip, so callers choose a neutral default for each
// component.
float Curve(const ClipMuscleConstant& clip, ClipMemory& memory, std::uint32_t slot, float time, float missing)
{
    const std::int32_t curve = clip.m_IndexArray[slot];
    if (curve < 0 || clip.m_Clip.IsNull())
        return missing;
    return SampleClipCurve(*clip.m_Clip, memory, std::uint32_t(curve), time);
}

xform SampleSlotTransform(const ClipMuscleConstant& clip, ClipMemory& memory, std::uint32_t slot, float time)
{
    xform x;
    x.t = float4(Curve(clip, memory, slot, time, 0.0f), Curve(clip, memory, slot + 1, time, 0.0f),
                 Curve(clip, memory, slot + 2, time, 0.0f), 0.0f);
    // The default of 1 for w makes a transform without rotation curves come out as the identity
    // instead of a zero quaternion that cannot be normalized.
    x.q = QuatNormalize(float4(Curve(clip, memory, slot + 3, time, 0.0f), Curve(clip, memory, slot + 4, time, 0.0f),
                               Curve(clip, memory, slot + 5, time, 0.0f), Curve(clip, memory, slot + 6, time, 1.0f)));
    return x;
}

// A slot's value among the sampled curves.
float Sampled(const ClipMuscleConstant& clip, const ClipOutput& sampled, std::uint32_t slot, float missing)
{
    const std::int32_t curve = clip.m_IndexArray[slot];
    // The bound on m_Count matters because an output may hold fewer values than the clip has
    // curves; a curve past the end counts as missing.
    return curve >= 0 && std::uint32_t(curve) < sampled.m_Count ? sampled.m_Values[curve] : missing;
}

xform SampledTransform(const ClipMuscleConstant& clip, const ClipOutput& sampled, std::uint32_t slot)
{
    xform x;
    x.t = float4(Sampled(clip, sampled, slot, 0.0f), Sampled(clip, sampled, slot + 1, 0.0f),
                 Sampled(clip, sampled, slot + 2, 0.0f), 0.0f);
    x.q = QuatNormalize(float4(Sampled(clip, sampled, slot + 3, 0.0f), Sampled(clip, sampled, slot + 4, 0.0f),
                               Sampled(clip, sampled, slot + 5, 0.0f), Sampled(clip, sampled, slot + 6, 1.0f)));
    return x;
}

// One bound slot among the seven is enough; the unbound ones then read as identity components.
bool HasMotionCurves(const ClipMuscleConstant& clip)
{
    for (std::uint32_t slot = kMotionSlot; slot < kMotionSlot + 7; ++slot)
        if (clip.m_IndexArray[slot] != -1)
            return true;
    return false;
}

// Replaces the rotation by its turn about Y and leaves translation and scale as they were.
xform WithHeading(xform x)
{
    x.q = QuatHeading(x.q);
    return x;
}

// b⁻¹·a.
xform Relative(const xform& a, const xform& b)
{
    return XformInvMulNoScale(a, b);
}

// The exact inverse (scale included) of a stored transform.
xform Inverse(const xform& x)
{
    // The translation is negated, rotated back and then divided by the scale. Each scale
    // component, w included, is a divisor and has to be nonzero.
    const float4 one(1.0f, 1.0f, 1.0f, 1.0f);
    xform r;
    r.q = QuatConj(x.q);
    r.s = one / x.s;
    r.t = r.s * QuatMulVec(r.q, -x.t);
    return r;
}

// Stands in for w where a quaternion is divided by it. A half turn (0, 1, 0, 0) has w = 0;
// dividing by 0.000001 gives y = 1000000, and normalizing (0, 1000000, 0, 1) returns practically
// the same half turn instead of NaN.
float QuatW(const float4& q)
{
    return q.w == 0.0f ? 0.000001f : q.w;
}

// The previous and current sample points of one leaf: seconds in the clip, position in the loop
// after wrapping, and whole cycles passed.
struct ClipTimes
{
    float previousTime = 0.0f, previousNormalized = 0.0f, previousCycles = 0.0f;
    float time = 0.0f, normalized = 0.0f, cycles = 0.0f;
};

// Both ends of the step use the same summed offset and the same reverse flag, so the difference
// between them comes from the leaf's time alone.
ClipTimes LeafClipTimes(const ClipMuscleConstant& clip, const LeafTiming& timing)
{
    ClipTimes t;
    const float offset = clip.m_CycleOffset + timing.m_CycleOffset;
    t.previousTime = ComputeClipTime(timing.m_PreviousTime, clip.m_StartTime, clip.m_StopTime, offset, clip.m_LoopTime,
                                     timing.m_Reverse, t.previousNormalized, t.previousCycles);
    t.time = ComputeClipTime(timing.m_Time, clip.m_StartTime, clip.m_StopTime, offset, clip.m_LoopTime,
                             timing.m_Reverse, t.normalized, t.cycles);
    return t;
}

// The motion from P to C, through the loop's ends when it wrapped (more than half a loop apart).
xform LoopedDelta(const xform& S, const xform& E, const xform& P, const xform& C, bool loop, float uPrev, float uCur,
                  bool moved)
{
    // Without looping the positions cannot wrap, so the caller decides through moved whether there
    // was a step; uPrev and uCur are ignored.
    if (!loop)
        return moved ? Relative(C, P) : xform();
    // From 0.2 to 0.6 the distance is 0.4 and the step is direct. A real advance of more than half
    // a loop in one step looks the same as a wrap and is treated as one.
    if (std::fabs(uCur - uPrev) <= 0.5f)
        return uCur != uPrev ? Relative(C, P) : xform();
    // Forward wrap, such as 0.9 to 0.1: first from P to the loop's end E, then from its start S to
    // C. A direct P to C would move the character back by most of the loop.
    if (uPrev > uCur)
        return XformMul(Relative(E, P), Relative(C, S));
    // Backward wrap, such as 0.1 to 0.9: from P back to the start S, then from the end E back to
    // C.
    return XformMul(Relative(S, P), Relative(C, E));
}

// Removes from the step the components that loop blending leaves to the pose. ApplyLoopBlend
// already pins them in the reference transforms, but the humanoid path with motion curves skips
// that call, and there this is what keeps them out of the delta.
void KeepLoopBlendedParts(const ClipMuscleConstant& clip, xform& dx)
{
    if (clip.m_LoopBlendPositionY)
        dx.t.y = 0.0f;
    if (clip.m_LoopBlendPositionXZ)
        dx.t.x = dx.t.z = 0.0f;
    if (clip.m_LoopBlendOrientation)
        dx.q = float4(0.0f, 0.0f, 0.0f, 1.0f);
}

// Any (0, y, 0, 1) normalizes to a rotation purely about Y, so the offset cannot tilt the
// character.
float4 OrientationOffset(const ClipMuscleConstant& clip)
{
    return Normalize4(float4(0.0f, HalfTanLane(clip.m_OrientationOffsetY * kDegreesToRadians), 0.0f, 1.0f));
}

// The offsets of the clip's settings applied to S (read first) and the others.
void ApplyOffsets(const ClipMuscleConstant& clip, xform& S, std::initializer_list<xform*> others)
{
    // Q and L are worked out from S before anything is changed, because apply(S) overwrites the
    // values they depend on.
    float4 Q = OrientationOffset(clip);
    // Cancelling S's own rotation leaves S with exactly the configured offset after apply, since Q
    // * S.q = offset * conj(S.q) * S.q. The other transforms keep their rotation relative to S.
    if (clip.m_KeepOriginalOrientation)
        Q = Normalize4(QuatMul(Q, QuatConj(S.q)));
    float4 L(0.0f, clip.m_Level, 0.0f, 0.0f);
    // With level 0.2 and S at height 1.0, L.y is -0.8, so S ends at 0.2 and the others shift down
    // by the same 0.8.
    if (clip.m_KeepOriginalPositionY)
        L.y = clip.m_Level - S.t.y;
    if (clip.m_KeepOriginalPositionXZ)
    {
        L.x = -S.t.x;
        L.z = -S.t.z;
    }
    // The translation is only shifted; Q turns the orientation and does not swing the position
    // around the origin.
    auto apply = [&](xform& x) {
        x.t = x.t + L;
        x.q = Normalize4(QuatMul(Q, x.q));
    };
    apply(S);
    for (xform* x : others)
        apply(*x);
}

// Expects S after ApplyOffsets. Pinning a component of the references to S's value means it no
// longer varies with time there, so the body, measured relative to these references, carries that
// movement instead.
void ApplyLoopBlend(const ClipMuscleConstant& clip, const xform& S, std::initializer_list<xform*> others)
{
    for (xform* x : others)
    {
        if (clip.m_LoopBlendOrientation)
            x->q = S.q;
        if (clip.m_LoopBlendPositionY)
            x->t.y = S.t.y;
        if (clip.m_LoopBlendPositionXZ)
        {
            x->t.x = S.t.x;
            x->t.z = S.t.z;
        }
    }
}

void LowerToFeet(xform& x, const xform& left, const xform& right)
{
    x.t.y = std::min({x.t.y, left.t.y, right.t.y});
}

// Writes the root, goals and all body and finger values on each call; unbound muscles become 0, so
// nothing from an earlier pose survives in them.
void FillPoseFromCurves(const ClipMuscleConstant& clip, const ClipOutput& sampled, HumanPose& pose)
{
    pose.m_RootX = SampledTransform(clip, sampled, kRootSlot);
    for (std::uint32_t g = 0; g < HumanPose::kGoalCount; ++g)
        pose.m_GoalArray[g].m_X = SampledTransform(clip, sampled, kGoalSlot + 7 * g);
    for (std::uint32_t m = 0; m < HumanPose::kDoFCount; ++m)
        pose.m_DoFArray[m] = Sampled(clip, sampled, kMuscleSlot + m, 0.0f);
    for (std::uint32_t f = 0; f < HandPose::kDoFCount; ++f)
    {
        pose.m_LeftHandPose.m_DoFArray[f] = Sampled(clip, sampled, kLeftFingerSlot + f, 0.0f);
        pose.m_RightHandPose.m_DoFArray[f] = Sampled(clip, sampled, kRightFingerSlot + f, 0.0f);
    }
}

// Reflects across the plane x = 0: the x translation changes sign, and so do the y and z parts of
// the rotation, turning a yaw of 30 degrees into -30. Scale is not touched.
void MirrorX(xform& x)
{
    x.t.x = -x.t.x;
    x.q = x.q * float4(1.0f, -1.0f, -1.0f, 1.0f);
}

// The extra turn is multiplied on the right, so it happens about the transform's own axes.
float4 TurnedBy(const float4& q, const float4& by)
{
    return Normalize4(QuatMul(q, by));
}
} // namespace

// The pointer refers to the static table and stays valid while the program runs; a slot out of
// range gives null.
const char* GetMuscleSlotName(std::uint32_t slot)
{
    return slot < kSlotCount ? GetSlotTables().names[slot].data() : nullptr;
}

// Searching for (id, 0) lands on the first pair with that hash, since 0 is the smallest slot. An
// unknown hash returns -1.
std::int32_t FindMuscleSlot(std::uint32_t id)
{
    const auto& byHash = GetSlotTables().byHash;
    const auto found = std::lower_bound(byHash.begin(), byHash.end(), std::make_pair(id, std::uint32_t(0)));
    return found != byHash.end() && found->first == id ? std::int32_t(found->second) : -1;
}

// Fills each value either from its curve or from the defaults and records in the mask which one it
// was. Destination sizes bound the loops; shorter defaults or masks are tolerated element by
// element.
void ClipOutputToValues(const ValueArray& defaults, const ClipSetEntry& entry, const ClipOutput& sampled,
                        std::int32_t intStride, ValueArray& values, ValueArrayMask& mask)
{
    const float* c = sampled.m_Values;
    // The first curve of a value of size floats, or -1 when the map has none or it lies past the sample.
    auto curveOf = [&](const std::int16_t* map, std::uint32_t i, std::uint32_t size) -> std::int32_t {
        const std::int32_t k = map != nullptr ? map[i] : -1;
        // The whole run of curves has to fit: a rotation starting at 7 in a sample of 10 needs
        // curves 7 to 10 and is rejected, so the reads up to c[k + 3] stay inside.
        return k >= 0 && std::uint32_t(k) + size <= sampled.m_Count ? k : -1;
    };
    auto fill4 = [&](BlobArray<float4>& out, const BlobArray<float4>& fallback, BlobArray<bool>& bits,
                     const std::int16_t* map, std::uint32_t size, float w) {
        for (std::uint32_t i = 0; i < out.size(); ++i)
        {
            const std::int32_t k = curveOf(map, i, size);
            // With no curve and no default either, the value already in the array is kept.
            if (k < 0)
                out[i] = i < fallback.size() ? fallback[i] : out[i];
            else
                out[i] = float4(c[k], c[k + 1], c[k + 2], size == 4 ? c[k + 3] : w);
            if (i < bits.size())
                bits[i] = k >= 0;
        }
    };
    // The last argument fills the fourth lane where only three curves exist: 0 for positions, 1
    // for scales. Rotations read their own fourth curve and ignore it.
    fill4(values.m_PositionValues, defaults.m_PositionValues, mask.m_PositionValues, entry.positionMap, 3, 0.0f);
    fill4(values.m_QuaternionValues, defaults.m_QuaternionValues, mask.m_QuaternionValues, entry.rotationMap, 4, 0.0f);
    fill4(values.m_ScaleValues, defaults.m_ScaleValues, mask.m_ScaleValues, entry.scaleMap, 3, 1.0f);
    for (std::uint32_t i = 0; i < values.m_FloatValues.size(); ++i)
    {
        const std::int32_t k = curveOf(entry.floatMap, i, 1);
        if (k < 0 && i < defaults.m_FloatValues.size())
            values.m_FloatValues[i] = defaults.m_FloatValues[i];
        else if (k >= 0)
            values.m_FloatValues[i] = c[k];
        if (i < mask.m_FloatValues.size())
            mask.m_FloatValues[i] = k >= 0;
    }
    for (std::uint32_t i = 0; i < values.m_IntValues.size(); ++i)
    {
        // Integer values are references: the curve holds a position in the clip's mapping table,
        // and the value becomes the instance ID found there.
        const std::int32_t k = curveOf(entry.intMap, i, 1);
        if (k < 0)
        {
            if (i < defaults.m_IntValues.size())
                values.m_IntValues[i] = defaults.m_IntValues[i];
        }
        else
        {
            // The reference table holds one 4-byte instance ID per stride; an index outside it is none.
            const float slot = std::nearbyint(c[k]);
            // With a stride of 12 bytes, position 2 is element 2 * 12 / 4 = 6. The range test runs
            // before the conversion, so NaN, negative and huge curve values become -1 rather than
            // an undefined cast, and the product fits in 64 bits.
            const std::int64_t element =
                intStride > 0 && slot >= 0.0f && slot < 1.0e9f ? std::int64_t(slot) * intStride / 4 : -1;
            values.m_IntValues[i] = element >= 0 && std::uint64_t(element) < entry.pptrCurveMappingCount
                                        ? entry.pptrCurveMapping[element].GetInstanceID()
                                        : 0;
        }
        // The bit reports that a curve exists, so it is set even when the reference resolved to 0.
        if (i < mask.m_IntValues.size())
            mask.m_IntValues[i] = k >= 0;
    }
}

// Fetches the clip's stored start and stop values for the entries set in the mask. Entries without
// a bit or a complete run of deltas keep what the caller had in both arrays.
void ClipDeltaValues(const ClipMuscleConstant& clip, const ClipSetEntry& entry, const ValueArrayMask& mask,
                     ValueArray& startValues, ValueArray& stopValues)
{
    // Indexed by curve number like the sampled values, so the maps of the clip entry serve here
    // unchanged; only the bound differs.
    const BlobArray<ValueDelta>& delta = clip.m_ValueArrayDelta;
    auto curveOf = [&](const std::int16_t* map, std::uint32_t i, std::uint32_t size) -> std::int32_t {
        const std::int32_t k = map != nullptr ? map[i] : -1;
        return k >= 0 && std::uint32_t(k) + size <= delta.size() ? k : -1;
    };
    auto fill4 = [&](BlobArray<float4>& start, BlobArray<float4>& stop, const BlobArray<bool>& bits,
                     const std::int16_t* map, std::uint32_t size, float w) {
        for (std::uint32_t i = 0; i < bits.size() && i < start.size() && i < stop.size(); ++i)
        {
            const std::int32_t k = bits[i] ? curveOf(map, i, size) : -1;
            if (k < 0)
                continue;
            start[i] = float4(delta[k].m_Start, delta[k + 1].m_Start, delta[k + 2].m_Start,
                              size == 4 ? delta[k + 3].m_Start : w);
            stop[i] = float4(delta[k].m_Stop, delta[k + 1].m_Stop, delta[k + 2].m_Stop,
                             size == 4 ? delta[k + 3].m_Stop : w);
        }
    };
    fill4(startValues.m_PositionValues, stopValues.m_PositionValues, mask.m_PositionValues, entry.positionMap, 3, 0.0f);
    fill4(startValues.m_QuaternionValues, stopValues.m_QuaternionValues, mask.m_QuaternionValues, entry.rotationMap, 4,
          0.0f);
    fill4(startValues.m_ScaleValues, stopValues.m_ScaleValues, mask.m_ScaleValues, entry.scaleMap, 3, 1.0f);
    for (std::uint32_t i = 0; i < mask.m_FloatValues.size() && i < startValues.m_FloatValues.size() &&
                              i < stopValues.m_FloatValues.size();
         ++i)
        if (const std::int32_t k = mask.m_FloatValues[i] ? curveOf(entry.floatMap, i, 1) : -1; k >= 0)
        {
            startValues.m_FloatValues[i] = delta[k].m_Start;
            stopValues.m_FloatValues[i] = delta[k].m_Stop;
        }
    for (std::uint32_t i = 0;
         i < mask.m_IntValues.size() && i < startValues.m_IntValues.size() && i < stopValues.m_IntValues.size(); ++i)
        if (const std::int32_t k = mask.m_IntValues[i] ? curveOf(entry.intMap, i, 1) : -1; k >= 0)
        {
            // The deltas are rounded as plain numbers here and do not pass through the reference
            // table that ClipOutputToValues uses.
            startValues.m_IntValues[i] = std::int32_t(std::nearbyint(delta[k].m_Start));
            stopValues.m_IntValues[i] = std::int32_t(std::nearbyint(delta[k].m_Stop));
        }
}

xform GetClipMotionX(const ClipMuscleConstant& clip, ClipMemory& memory, float time)
{
    return SampleSlotTransform(clip, memory, kMotionSlot, time);
}

xform GetClipRootX(const ClipMuscleConstant& clip, ClipMemory& memory, float time)
{
    return SampleSlotTransform(clip, memory, kRootSlot, time);
}

// The result is relative to the clip's root, so callers multiply it by a root transform to place
// it. A goal out of range gives the identity.
xform GetClipGoalX(const ClipMuscleConstant& clip, ClipMemory& memory, float time, std::uint32_t goal)
{
    return goal < HumanPose::kGoalCount ? SampleSlotTransform(clip, memory, kGoalSlot + 7 * goal, time) : xform();
}

// Rotates the forward axis Z by q and keeps only its direction in the ground plane. If q turns
// forward to +X, atan2(1, 0) is 90 degrees and the result is (0, 0.7071, 0, 0.7071).
float4 QuatHeading(const float4& q)
{
    const float4 z = QuatMulVec(q, float4(0.0f, 0.0f, 1.0f, 0.0f));
    // Forward pointing straight up or down has no direction in the plane, so the heading falls
    // back to identity.
    if (z.x == 0.0f && z.z == 0.0f)
        return float4(0.0f, 0.0f, 0.0f, 1.0f);
    const float half = 0.5f * std::atan2(z.x, z.z);
    return float4(0.0f, std::sin(half), 0.0f, std::cos(half));
}

void EvaluateGenericRootMotion(const ClipMuscleConstant& clip, const LeafTiming& timing, MotionOutput& motion,
                               ClipMemory& memory)
{
    // Set before the early return, so a clip without motion curves yields no movement. The start
    // and stop transforms are not written in that case.
    motion.m_DX = xform();
    motion.m_MotionX = xform();
    if (clip.m_IndexArray[kMotionSlot] == -1)
        return;
    const ClipTimes times = LeafClipTimes(clip, timing);
    xform S = WithHeading(clip.m_MotionStartX);
    xform E = WithHeading(clip.m_MotionStopX);
    xform P = WithHeading(GetClipMotionX(clip, memory, times.previousTime));
    xform C = WithHeading(GetClipMotionX(clip, memory, times.time));
    // Offsets come first: ApplyLoopBlend copies components out of S, and they have to be the
    // offset ones.
    ApplyOffsets(clip, S, {&E, &P, &C});
    ApplyLoopBlend(clip, S, {&E, &P, &C});
    motion.m_MotionX = C;
    motion.m_MotionStartX = S;
    motion.m_MotionStopX = E;
    xform dx = LoopedDelta(S, E, P, C, clip.m_LoopTime, times.previousNormalized, times.normalized,
                           times.previousNormalized != times.normalized);
    // Dividing by w keeps the rotation but makes w positive, the representation with the shorter
    // turn. Setting x and z to 0 leaves the yaw alone.
    const float w = QuatW(dx.q);
    dx.q = Normalize4(float4(0.0f, dx.q.y / w, 0.0f, 1.0f));
    KeepLoopBlendedParts(clip, dx);
    motion.m_DX = dx;
}

// Stores raw samples, with the feet relative to the root. EvaluateHumanoidClip then multiplies its
// corrections into the same fields, so this has to run again before each call of it.
void EvaluateHumanoidPrevious(const ClipMuscleConstant& clip, const LeafTiming& timing, MotionOutput& motion,
                              ClipMemory& memory)
{
    const ClipTimes times = LeafClipTimes(clip, timing);
    motion.m_PrevRootX = GetClipRootX(clip, memory, times.previousTime);
    motion.m_PrevLeftFootX = GetClipGoalX(clip, memory, times.previousTime, 0);
    motion.m_PrevRightFootX = GetClipGoalX(clip, memory, times.previousTime, 1);
}

// Splits the root into a reference transform that drives the character and a body transform
// relative to it. S, E, P and C are that reference at the clip's start, its stop, the previous
// time and the current time; the pose, the feet and the target are expressed against them.
void EvaluateHumanoidClip(const ClipMuscleConstant& clip, const LeafTiming& timing, const ClipOutput& sampled,
                          MotionOutput& motion, HumanPose& pose, ClipMemory& memory)
{
    const ClipTimes times = LeafClipTimes(clip, timing);
    const bool hasMotion = HasMotionCurves(clip);
    // A mirrored clip in a mirrored leaf cancels out and plays unmirrored.
    const bool mirror = clip.m_Mirror != timing.m_Mirror;
    const std::int32_t target = timing.m_TargetIndex;
    // The root at the clip's stop, recovered from the start and the stored delta: X *
    // m_DeltaPose.m_RootX gives m_StartX again.
    const xform X = XformMul(clip.m_StartX, Inverse(clip.m_DeltaPose.m_RootX));

    FillPoseFromCurves(clip, sampled, pose);

    xform S, E, P, C;
    // Motion curves supply the reference as authored, without heading reduction or offsets.
    // Otherwise it is derived from the body root, which needs m_PrevRootX and the pose filled
    // above.
    if (hasMotion)
    {
        S = clip.m_MotionStartX;
        E = clip.m_MotionStopX;
        P = GetClipMotionX(clip, memory, times.previousTime);
        C = GetClipMotionX(clip, memory, times.time);
    }
    else
    {
        S = WithHeading(clip.m_StartX);
        E = WithHeading(X);
        P = WithHeading(motion.m_PrevRootX);
        C = WithHeading(pose.m_RootX);
    }

    // A target time of exactly 1 means the clip's stop, whose root X and reference E are already
    // known, so the clip is not sampled for it.
    float targetTime = clip.m_StopTime, targetNormalized = 1.0f, targetCycles = 0.0f;
    xform T = X, TM = E, G;
    std::uint32_t goal = 0;
    if (timing.m_TargetTime != 1.0f)
    {
        targetTime = ComputeClipTime(timing.m_TargetTime, clip.m_StartTime, clip.m_StopTime,
                                     clip.m_CycleOffset + timing.m_CycleOffset, clip.m_LoopTime, timing.m_Reverse,
                                     targetNormalized, targetCycles);
        T = GetClipRootX(clip, memory, targetTime);
        TM = hasMotion ? GetClipMotionX(clip, memory, targetTime) : WithHeading(T);
    }
    // Targets 2 to 5 name goals 0 to 3. Under mirroring the partner goal is sampled (0 with 1, 2
    // with 3), because the reflection further down moves it to the requested side.
    if (target >= 2)
    {
        goal = std::uint32_t(target - 2) & 3u;
        if (mirror)
            goal ^= 1u;
        G = GetClipGoalX(clip, memory, targetTime, goal);
    }

    if (!hasMotion)
    {
        // Goals are relative to the root, so each foot is placed with the root of the same moment
        // before the heights are compared. This precedes ApplyOffsets, which takes the height to
        // cancel from S.
        if (clip.m_HeightFromFeet)
        {
            const xform& G0 = clip.m_DeltaPose.m_GoalArray[0].m_X;
            const xform& G1 = clip.m_DeltaPose.m_GoalArray[1].m_X;
            LowerToFeet(S, XformMul(clip.m_StartX, clip.m_LeftFootStartX),
                        XformMul(clip.m_StartX, clip.m_RightFootStartX));
            // The feet at the stop are found like X: the start foot times the inverse of its
            // stored delta.
            LowerToFeet(E, XformMul(X, XformMul(clip.m_LeftFootStartX, Inverse(G0))),
                        XformMul(X, XformMul(clip.m_RightFootStartX, Inverse(G1))));
            LowerToFeet(P, XformMul(motion.m_PrevRootX, motion.m_PrevLeftFootX),
                        XformMul(motion.m_PrevRootX, motion.m_PrevRightFootX));
            LowerToFeet(C, XformMul(pose.m_RootX, pose.m_GoalArray[0].m_X),
                        XformMul(pose.m_RootX, pose.m_GoalArray[1].m_X));
            LowerToFeet(TM, XformMul(T, GetClipGoalX(clip, memory, targetTime, 0)),
                        XformMul(T, GetClipGoalX(clip, memory, targetTime, 1)));
        }
        ApplyOffsets(clip, S, {&E, &P, &C, &TM});
        ApplyLoopBlend(clip, S, {&E, &P, &C, &TM});
    }

    // Taken before the loop blend adds to the pose, since these must be the unblended root
    // relative to its reference; the correction D is applied to them separately.
    xform prevBody = Relative(motion.m_PrevRootX, P);
    xform body = Relative(pose.m_RootX, C);
    xform targetBody = Relative(T, TM);

    // Spreads the mismatch between the loop's end and start over the whole loop. The correction
    // has weight 0 at the start and 1 at the end, so the last frame meets the first without a
    // jump.
    if (clip.m_LoopTime && clip.m_LoopBlend)
    {
        HumanPose delta;
        HumanPoseWeight(delta, clip.m_DeltaPose, times.normalized);
        HumanPoseAdd(pose, pose, delta);
        // The previous feet take the weight of the previous time, not the current one, to match
        // the frame they were sampled from.
        motion.m_PrevLeftFootX = XformMul(motion.m_PrevLeftFootX,
                                          XformWeight(clip.m_DeltaPose.m_GoalArray[0].m_X, times.previousNormalized));
        motion.m_PrevRightFootX = XformMul(motion.m_PrevRightFootX,
                                           XformWeight(clip.m_DeltaPose.m_GoalArray[1].m_X, times.previousNormalized));
        // D is the inverse of the stop body times the start body. At weight 1, the stop body times
        // D is the start body; halfway through the loop half of the correction applies.
        const xform D = Relative(Relative(clip.m_StartX, S), Relative(X, E));
        prevBody = XformMul(prevBody, XformWeight(D, times.previousNormalized));
        body = XformMul(body, XformWeight(D, times.normalized));
        targetBody = XformMul(targetBody, XformWeight(D, targetNormalized));
        // A target in cycle 5 seen from cycle 2 lies three loops ahead, so TM advances three times
        // by loopX. A target in the same or an earlier cycle adds none, and the cap is applied
        // before the conversion to int.
        const float extra = targetCycles - times.cycles;
        const int loops = extra > 0.0f ? int(std::min(extra, float(kMaxTargetCycles))) : 0;
        const xform loopX = Relative(E, S);
        for (int i = 0; i < loops; ++i)
            TM = XformMul(TM, loopX);
        if (target >= 2)
            G = XformMul(G, XformWeight(clip.m_DeltaPose.m_GoalArray[goal].m_X, targetNormalized));
    }

    // Replaces the root that HumanPoseAdd left here. The goals, relative to the root until now,
    // move into the space of the reference C; the previous feet do the same with the previous
    // body.
    pose.m_RootX = body;
    for (HumanGoal& g : pose.m_GoalArray)
        g.m_X = XformMul(body, g.m_X);
    motion.m_PrevLeftFootX = XformMul(prevBody, motion.m_PrevLeftFootX);
    motion.m_PrevRightFootX = XformMul(prevBody, motion.m_PrevRightFootX);

    // A looping clip compares positions after wrapping, a clip without looping the leaf's raw
    // times.
    const bool moved = clip.m_LoopTime ? times.previousNormalized != times.normalized
                                       : timing.m_PreviousTime != timing.m_Time;
    xform dx = LoopedDelta(S, E, P, C, clip.m_LoopTime, times.previousNormalized, times.normalized, moved);
    float4 q = dx.q;
    // A reference derived from the body moves the character with yaw only; motion curves may keep
    // pitch and roll.
    if (!hasMotion)
        q.x = q.z = 0.0f;
    const float w = QuatW(q);
    dx.q = Normalize4(float4(q.x / w, q.y / w, q.z / w, 1.0f));
    KeepLoopBlendedParts(clip, dx);
    dx.s = float4(1.0f, 1.0f, 1.0f, 1.0f);
    motion.m_DX = dx;
    // The target's reference seen from C, the same space the pose is now in. The body and goal are
    // appended after mirroring.
    motion.m_TargetX = Relative(TM, C);

    // Mirroring waits until here so that all the steps above work on the clip's own sides. Each
    // factor of the target is reflected before they are multiplied together.
    if (mirror)
    {
        HumanPoseMirror(pose);
        MirrorX(motion.m_DX);
        MirrorX(motion.m_TargetX);
        if (target >= 1)
            MirrorX(targetBody);
        // Reflection alone would leave the left foot's data in the left field although it now lies
        // on the right.
        std::swap(motion.m_PrevLeftFootX, motion.m_PrevRightFootX);
        for (xform* foot : {&motion.m_PrevLeftFootX, &motion.m_PrevRightFootX})
        {
            MirrorX(*foot);
            // A half turn about the foot's own Y axis, added after the reflection.
            foot->q = TurnedBy(foot->q, float4(0.0f, 1.0f, 0.0f, 0.0f));
        }
        if (target >= 2)
        {
            MirrorX(G);
            // Targets 2 and 3, the feet, get the same half turn about Y as above; 4 and 5 get it
            // about Z.
            G.q = TurnedBy(G.q, target <= 3 ? float4(0.0f, 1.0f, 0.0f, 0.0f) : float4(0.0f, 0.0f, 1.0f, 0.0f));
        }
    }
    // The chain goes from C to the target's reference, then to its body, then to the goal. Target
    // 0 and below stop at the reference, target 1 at the body.
    if (target >= 1)
        motion.m_TargetX = XformMul(motion.m_TargetX, targetBody);
    if (target >= 2)
        motion.m_TargetX = XformMul(motion.m_TargetX, G);
    motion.m_MotionX = C;
}

// Takes the root motion out of the skeleton's values: the root node is reset to identity and the
// last node of the root-motion skeleton is rewritten relative to motion. The pose is scratch
// space, filled only along the chain from that node to the root.
void RootMotionBoneToMotion(const AvatarConstant& avatar, const BindingDefaults& defaults, const xform& motion,
                            ValueArray& values, SkeletonPose& pose)
{
    const Skeleton* skeleton = avatar.m_RootMotionSkeleton.Get();
    const SkeletonPose* rest = avatar.m_RootMotionSkeletonPose.Get();
    const std::int32_t* toAvatar = avatar.m_RootMotionSkeletonIndexArray.Get();
    // Leaves the values untouched unless the scratch pose and the index array cover each node of
    // the skeleton.
    if (skeleton == nullptr || skeleton->m_Count == 0 || pose.m_Count < skeleton->m_Count || toAvatar == nullptr ||
        avatar.m_RootMotionSkeletonIndexCount < skeleton->m_Count)
        return;
    // The value indices (position, rotation, scale) of a root-motion node, -1 each when unbound.
    auto valueIndex = [&](std::int32_t node, std::uint32_t kind) -> std::int32_t {
        const std::int32_t a = toAvatar[node];
        if (a < 0 || std::uint32_t(a) >= defaults.skeletonNodeCount || defaults.skeletonValueIndices == nullptr)
            return -1;
        return defaults.skeletonValueIndices[a * 3 + kind];
    };
    auto valueSlot = [&](BlobArray<float4>& array, std::int32_t index) -> float4* {
        return index >= 0 && std::uint32_t(index) < array.size() ? &array[index] : nullptr;
    };
    const std::int32_t bone = std::int32_t(skeleton->m_Count) - 1;
    for (std::int32_t node = bone; node >= 0; node = SkeletonParent(*skeleton, node))
    {
        // Starts from the rest pose, and each channel with a bound value overrides its part, so
        // unbound channels still contribute to the globals.
        xform local = rest != nullptr && std::uint32_t(node) < rest->m_Count ? rest->m_X[node] : xform();
        if (const float4* t = valueSlot(values.m_PositionValues, valueIndex(node, 0)))
            local.t = *t;
        if (const float4* q = valueSlot(values.m_QuaternionValues, valueIndex(node, 1)))
            local.q = *q;
        if (const float4* s = valueSlot(values.m_ScaleValues, valueIndex(node, 2)))
            local.s = *s;
        pose.m_X[node] = local;
        if (node == 0)
            break;
    }
    // Globals along the chain with the root at identity, then the bone re-expressed under the motion.
    xform parentGlobal;
    xform boneGlobal;
    std::int32_t chain[64];
    std::int32_t length = 0;
    for (std::int32_t node = bone; node > 0 && length < 64; node = SkeletonParent(*skeleton, node))
        chain[length++] = node;
    xform global;
    for (std::int32_t i = length - 1; i >= 0; --i)
    {
        // At the last link, the product so far is the global of the bone's parent, needed below to
        // turn the new global back into a local.
        if (i == 0)
            parentGlobal = global;
        global = XformMul(global, pose.m_X[chain[i]]);
    }
    boneGlobal = global;
    // With a single node the bone is the root itself, and nothing is written.
    if (length == 0)
        return;
    // First the bone's global is expressed relative to the motion, then relative to its parent.
    // With an identity parent, a bone at x = 5 under a motion at x = 5 ends at local x = 0.
    const xform relative = XformInvMul(boneGlobal, motion);
    const xform local = XformInvMul(relative, parentGlobal);
    if (float4* t = valueSlot(values.m_PositionValues, valueIndex(bone, 0)))
        *t = local.t;
    if (float4* q = valueSlot(values.m_QuaternionValues, valueIndex(bone, 1)))
        *q = local.q;
    if (float4* s = valueSlot(values.m_ScaleValues, valueIndex(bone, 2)))
        *s = local.s;
    const xform identity;
    if (float4* t = valueSlot(values.m_PositionValues, valueIndex(0, 0)))
        *t = identity.t;
    if (float4* q = valueSlot(values.m_QuaternionValues, valueIndex(0, 1)))
        *q = identity.q;
    if (float4* s = valueSlot(values.m_ScaleValues, valueIndex(0, 2)))
        *s = identity.s;
}

// An animated gravity weight wins, but only if the clip itself drives it, which the mask tells; a
// value that came from the defaults is ignored. Otherwise the weight is 1 when the clip keeps
// vertical movement in the pose, else 0.
float ClipGravityWeight(const ControllerClipSet& set, const ClipMuscleConstant& clip, const ValueArray& values,
                        const ValueArrayMask& clipMask)
{
    const std::int32_t index = set.gravityWeightIndex;
    if (index >= 0 && std::uint32_t(index) < values.m_FloatValues.size() &&
        std::uint32_t(index) < clipMask.m_FloatValues.size() && clipMask.m_FloatValues[index])
        return values.m_FloatValues[index];
    return clip.m_LoopBlendPositionY ? 1.0f : 0.0f;
}

namespace
{
struct MotionParts
{
    bool root = false;
    bool generic = false;
    bool legs = false;
    bool target = false;
};

// Decides which groups of transforms a layer may write. The legs follow their own mask test, so a
// mask without the body root can still pass on the previous feet.
MotionParts SelectParts(bool genericRoot, bool humanoid, const HumanPoseMask& mask)
{
    const bool bodyRoot = TestHumanPoseMaskBit(mask, kRootBit);
    MotionParts parts;
    parts.root = genericRoot || (humanoid && bodyRoot);
    parts.generic = genericRoot;
    parts.legs = humanoid && HumanPoseMaskHasLegs(mask);
    parts.target = humanoid && bodyRoot;
    return parts;
}

// Calls each(output xform, input xform) for the selected transforms.
template <typename Each>
void ForEachPart(MotionOutput& output, const MotionOutput& input, const MotionParts& parts, Each&& each)
{
    if (parts.root)
        each(output.m_DX, input.m_DX);
    if (parts.generic)
    {
        each(output.m_MotionX, input.m_MotionX);
        each(output.m_MotionStartX, input.m_MotionStartX);
        each(output.m_MotionStopX, input.m_MotionStopX);
    }
    if (parts.legs)
    {
        each(output.m_PrevRootX, input.m_PrevRootX);
        each(output.m_PrevLeftFootX, input.m_PrevLeftFootX);
        each(output.m_PrevRightFootX, input.m_PrevRightFootX);
    }
    if (parts.target)
        each(output.m_TargetX, input.m_TargetX);
}
} // namespace

void MotionOutputCopyMasked(MotionOutput& output, const MotionOutput& input, bool genericRoot, bool humanoid,
                            const HumanPoseMask& mask)
{
    const MotionParts parts = SelectParts(genericRoot, humanoid, mask);
    ForEachPart(output, input, parts, [](xform& o, const xform& i) { o = i; });
    if (parts.root)
        output.m_GravityWeight = input.m_GravityWeight;
}

// A weight of 1 or more becomes a plain copy, which avoids rounding and extrapolation. Below that,
// gravity going from 0.2 to 1.0 at weight 0.25 becomes 0.4.
void MotionOutputLerp(MotionOutput& output, const MotionOutput& input, float weight, bool genericRoot, bool humanoid,
                      const HumanPoseMask& mask)
{
    if (weight >= 1.0f)
    {
        MotionOutputCopyMasked(output, input, genericRoot, humanoid, mask);
        return;
    }
    const MotionParts parts = SelectParts(genericRoot, humanoid, mask);
    ForEachPart(output, input, parts, [weight](xform& o, const xform& i) {
        o.t = o.t + Splat(weight) * (i.t - o.t);
        o.q = QuatLerp(o.q, i.q, weight);
        o.s = o.s + Splat(weight) * (i.s - o.s);
    });
    if (parts.root)
        output.m_GravityWeight = output.m_GravityWeight + weight * (input.m_GravityWeight - output.m_GravityWeight);
}

// Multiplies the weighted input onto the right of the output, so it applies in the output's own
// space and several additive inputs depend on their order.
void MotionOutputAdditive(MotionOutput& output, const MotionOutput& input, float weight, bool genericRoot,
                          bool humanoid, const HumanPoseMask& mask)
{
    const MotionParts parts = SelectParts(genericRoot, humanoid, mask);
    ForEachPart(output, input, parts, [weight](xform& o, const xform& i) { o = XformMul(o, XformWeight(i, weight)); });
    if (parts.root)
        output.m_GravityWeight += weight * input.m_GravityWeight;
}

void MotionOutputBlend(MotionOutput& output, const MotionOutput* const* inputs, const float* weights,
                       std::uint32_t count, bool genericRoot, bool humanoid, const HumanPoseMask& mask)
{
    const MotionParts parts = SelectParts(genericRoot, humanoid, mask);
    MotionOutput sum;
    // A MotionOutput starts with identity transforms, which would add to the weighted sum, so the
    // selected parts are cleared to zero first.
    ForEachPart(sum, sum, parts, [](xform& o, const xform&) {
        o.t = float4(0.0f, 0.0f, 0.0f, 0.0f);
        o.q = float4(0.0f, 0.0f, 0.0f, 0.0f);
        o.s = float4(0.0f, 0.0f, 0.0f, 0.0f);
    });
    float total = 0.0f;
    float gravity = 0.0f;
    for (std::uint32_t k = 0; k < count; ++k)
    {
        const float w = weights[k];
        total += w;
        gravity += w * inputs[k]->m_GravityWeight;
        ForEachPart(sum, *inputs[k], parts, [w](xform& o, const xform& i) {
            o.t = o.t + Splat(w) * i.t;
            // q and -q are the same rotation but would cancel when summed, so each input is
            // flipped to the side of the sum so far.
            const float4 q = SignBit(Dot4(i.q, o.q).x) ? -i.q : i.q;
            o.q = o.q + Splat(w) * q;
            o.s = o.s + Splat(w) * i.s;
        });
    }
    // Weight missing from 1 goes to the identity rotation: weights 0.3 and 0.5 leave 0.2 for its
    // w. With no inputs at all this still gives a valid identity rotation.
    const float rest = std::clamp(1.0f - total, 0.0f, 1.0f);
    ForEachPart(output, sum, parts, [rest](xform& o, const xform& i) {
        o.t = i.t;
        o.q = QuatNormalize(i.q + float4(0.0f, 0.0f, 0.0f, rest));
        o.s = i.s;
    });
    // Gravity is averaged over the weight actually present: 1 at weight 0.3 and 0 at weight 0.5
    // give 0.3 / 0.8 = 0.375. The test avoids dividing by a zero total.
    if (parts.root)
        output.m_GravityWeight = total > 0.0f ? gravity / total : gravity;
}
