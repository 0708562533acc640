/*
 * Mixes value stores element by element: weighted blends of several stores, one layer over
 * another, and differences taken from or added to a pose. Positions and floats add, quaternions
 * add or multiply, scales multiply and take powers, ints are picked whole where they are handled,
 * and bools are left alone. Templates taking member pointers walk one part of the stores, up to
 * the shortest array involved, and apply a small function where the mask is set. The end of the
 * code maps built-in value names to hashes.
 */
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/ValueArray.h"

#include <algorithm>
#include <cmath>

namespace
{
using math::operator+;
using math::operator-;
using math::operator*;
using math::operator/;

float4 SignOf(const float4& v)
{
    return float4(math::SignBit(v.x) ? -1.0f : 1.0f, math::SignBit(v.y) ? -1.0f : 1.0f,
                  math::SignBit(v.z) ? -1.0f : 1.0f, math::SignBit(v.w) ? -1.0f : 1.0f);
}
float4 Abs(const float4& v)
{
    return float4(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z), std::fabs(v.w));
}
// sign(s) |s|^w per lane.
float4 SignedScaleWeight(const float4& s, float w)
{
    // The power is taken of the magnitude, since a negative base has no real result for a
    // fractional w; the sign goes back on afterwards. A lane of -4 at 0.5 gives -2.
    return SignOf(s) * math::ScaleWeight(Abs(s), math::Splat(w));
}
// sign(s) |p| |s|^w per lane: one factor of a geometric scale blend.
float4 ScaleFactor(const float4& p, const float4& s, float w)
{
    // Blending 4 and 9 at 0.5 each, starting from 1, gives 2, then 2 * 3 = 6, their geometric
    // mean. Abs drops the sign gathered so far, so a lane ends with the sign of the last store
    // blended in.
    return SignOf(s) * Abs(p) * math::ScaleWeight(Abs(s), math::Splat(w));
}
// e + w q, with q turned into e's hemisphere first.
float4 AddQuaternion(const float4& e, const float4& q, float w)
{
    // q and -q are the same rotation, yet would cancel in a plain sum: (0, 0, 0, 0.5) and (0, 0,
    // 0, -1) at 0.5 give (0, 0, 0, 1) here instead of zeros. A zero e has a dot of 0, so the first
    // input is added as it stands.
    return math::Dot4(e, q).x < 0.0f ? e - q * w : e + q * w;
}

// Elements every store of a blend has (the mask's, the output's, each input's and the defaults').
template <typename T>
std::uint32_t BlendCount(BlobArray<T> ValueArray::*part, BlobArray<bool> ValueArrayMask::*maskPart,
                         const ValueArrayMask& mask, const ValueArray& output, const ValueArray* defaults,
                         const ValueArray* const* arrays, std::uint32_t count)
{
    std::uint32_t n = std::min((mask.*maskPart).size(), (output.*part).size());
    if (defaults != nullptr)
        n = std::min(n, (defaults->*part).size());
    for (std::uint32_t k = 0; k < count; ++k)
        n = std::min(n, (arrays[k]->*part).size());
    return n;
}

// Folds the inputs into start, which must be neutral for blend (zeros for sums, ones for
// products), then adds the defaults with the missing weight: 0.3 and 0.5 leave 0.2 for them.
// Without defaults the shortfall draws sums towards 0 and scales towards 1. A total above 1 is not
// scaled back.
template <typename Blend>
void BlendAdditivePart(BlobArray<float4> ValueArray::*part, BlobArray<bool> ValueArrayMask::*maskPart,
                       const ValueArray* defaults, ValueArray& output, const ValueArray* const* arrays,
                       const float* weights, std::uint32_t count, float total, const ValueArrayMask& mask,
                       float4 start, Blend blend)
{
    const std::uint32_t n = BlendCount(part, maskPart, mask, output, defaults, arrays, count);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        if (!(mask.*maskPart)[i])
            continue;
        float4 value = start;
        for (std::uint32_t k = 0; k < count; ++k)
            value = blend(value, (arrays[k]->*part)[i], weights[k]);
        if (defaults != nullptr && total < 1.0f)
            value = blend(value, (defaults->*part)[i], 1.0f - total);
        (output.*part)[i] = value;
    }
}
} // namespace

void ValueArrayBlend(const ValueArray* defaults, ValueArray& output, const ValueArray* const* arrays,
                     const float* weights, std::uint32_t count, const ValueArrayMask& mask)
{
    float total = 0.0f;
    for (std::uint32_t k = 0; k < count; ++k)
        total += weights[k];
    const float4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    BlendAdditivePart(&ValueArray::m_PositionValues, &ValueArrayMask::m_PositionValues, defaults, output, arrays,
                      weights, count, total, mask, zero,
                      [](const float4& sum, const float4& v, float w) { return sum + v * w; });
    BlendAdditivePart(&ValueArray::m_QuaternionValues, &ValueArrayMask::m_QuaternionValues, defaults, output, arrays,
                      weights, count, total, mask, zero, AddQuaternion);
    BlendAdditivePart(&ValueArray::m_ScaleValues, &ValueArrayMask::m_ScaleValues, defaults, output, arrays, weights,
                      count, total, mask, float4(1.0f, 1.0f, 1.0f, 1.0f), ScaleFactor);
    // A weighted sum of unit quaternions is in general not of unit length. Normalizing waits until
    // the defaults are in, because doing it between inputs would change the proportions of the
    // weights. The count repeats BlendAdditivePart's, so the elements written there are the ones
    // touched.
    const std::uint32_t quaternions = BlendCount(&ValueArray::m_QuaternionValues, &ValueArrayMask::m_QuaternionValues,
                                                 mask, output, defaults, arrays, count);
    for (std::uint32_t i = 0; i < quaternions; ++i)
        if (mask.m_QuaternionValues[i])
            output.m_QuaternionValues[i] = math::QuatNormalize(output.m_QuaternionValues[i]);

    const std::uint32_t floats =
        BlendCount(&ValueArray::m_FloatValues, &ValueArrayMask::m_FloatValues, mask, output, defaults, arrays, count);
    for (std::uint32_t i = 0; i < floats; ++i)
    {
        if (!mask.m_FloatValues[i])
            continue;
        float value = 0.0f;
        for (std::uint32_t k = 0; k < count; ++k)
            value += arrays[k]->m_FloatValues[i] * weights[k];
        if (defaults != nullptr && total < 1.0f)
            value += defaults->m_FloatValues[i] * (1.0f - total);
        output.m_FloatValues[i] = value;
    }
    // Ints are copied from an input, so with none they keep their old values, even when defaults
    // are given.
    if (count == 0)
        return;
    // Averaging 2 and 5 would yield a number neither store holds. Defaults do not compete: weights
    // 0.1 and 0.2 pick the second store although 0.7 is missing.
    const std::uint32_t heaviest = IndexOfMaxWeight(weights, count);
    const std::uint32_t ints =
        BlendCount(&ValueArray::m_IntValues, &ValueArrayMask::m_IntValues, mask, output, defaults, arrays, count);
    for (std::uint32_t i = 0; i < ints; ++i)
        if (mask.m_IntValues[i])
            output.m_IntValues[i] = arrays[heaviest]->m_IntValues[i];
}

namespace
{
template <typename T>
std::uint32_t LayerCount(BlobArray<T> ValueArray::*part, BlobArray<bool> ValueArrayMask::*maskPart,
                         const ValueArray& base, const ValueArray& layer, const ValueArrayMask& mask,
                         const ValueArray& output, const ValueArrayMask& untouched)
{
    return std::min({(base.*part).size(), (layer.*part).size(), (mask.*maskPart).size(), (output.*part).size(),
                     (untouched.*maskPart).size()});
}

// For each masked element: blend(source, layer value) into the output, the source being the base
// while the output holds nothing of this frame yet; the element then counts as written.
template <typename T, typename Blend>
void LayerBlendPart(BlobArray<T> ValueArray::*part, BlobArray<bool> ValueArrayMask::*maskPart, const ValueArray& base,
                    const ValueArray& layer, const ValueArrayMask& mask, ValueArray& output,
                    ValueArrayMask& untouched, Blend blend)
{
    const std::uint32_t n = LayerCount(part, maskPart, base, layer, mask, output, untouched);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        // A masked-out element is neither copied from base nor marked as written, so output keeps
        // its old content there.
        if (!(mask.*maskPart)[i])
            continue;
        // Clearing the entry makes layers stack. Base 10 and a layer of 20 at 0.5 give 15; the
        // next layer of 30 at 0.5 starts from 15 and gives 22.5.
        const T source = (untouched.*maskPart)[i] ? (base.*part)[i] : (output.*part)[i];
        (output.*part)[i] = blend(source, (layer.*part)[i]);
        (untouched.*maskPart)[i] = false;
    }
}

// operation gets the current output as its third argument. Each element is read before it is
// written, so a may be the output itself, as in ValueArraySubtractReference.
template <typename T, typename Operation>
void MaskedPart(BlobArray<T> ValueArray::*part, BlobArray<bool> ValueArrayMask::*maskPart, const ValueArray& a,
                const ValueArray& b, ValueArray& output, const ValueArrayMask& mask, Operation operation)
{
    const std::uint32_t n =
        std::min({(a.*part).size(), (b.*part).size(), (output.*part).size(), (mask.*maskPart).size()});
    for (std::uint32_t i = 0; i < n; ++i)
        if ((mask.*maskPart)[i])
            (output.*part)[i] = operation((a.*part)[i], (b.*part)[i], (output.*part)[i]);
}
} // namespace

// Call once per layer, in stacking order, with the same output and untouched. The untouched
// entries have to be 1 before the first layer of a frame, or stale output would be taken as the
// source.
void ValueArrayLayerBlend(const ValueArray& base, const ValueArray& layer, const ValueArrayMask& mask, float weight,
                          bool additive, ValueArray& output, ValueArrayMask& untouched)
{
    const float w = weight;
    // A full override takes the layer value exactly, without rounding, and weights above 1 do not
    // overshoot. Additive layers use w as it is.
    const bool full = w >= 1.0f;
    LayerBlendPart(&ValueArray::m_PositionValues, &ValueArrayMask::m_PositionValues, base, layer, mask, output,
                   untouched, [&](const float4& s, const float4& l) {
                       return additive ? s + l * w : (full ? l : s + (l - s) * w);
                   });
    LayerBlendPart(&ValueArray::m_FloatValues, &ValueArrayMask::m_FloatValues, base, layer, mask, output, untouched,
                   [&](float s, float l) { return additive ? s + w * l : (full ? l : s + (l - s) * w); });
    LayerBlendPart(&ValueArray::m_QuaternionValues, &ValueArrayMask::m_QuaternionValues, base, layer, mask, output,
                   untouched, [&](const float4& s, const float4& l) {
                       // The layer holds a difference, multiplied on the right to match how
                       // ValueArraySubtractReference forms it: reference times (conjugate of
                       // reference times value) gives the value back.
                       if (additive)
                           return math::QuatMul(s, math::QuatWeight(l, w));
                       return full ? l : math::QuatLerp(s, l, w);
                   });
    LayerBlendPart(&ValueArray::m_ScaleValues, &ValueArrayMask::m_ScaleValues, base, layer, mask, output, untouched,
                   [&](const float4& s, const float4& l) {
                       if (additive)
                           return s * SignedScaleWeight(l, w);
                       return full ? l : math::ScaleBlend(s, l, w);
                   });
    // Ints ignore additive. A weight of exactly 0.5 keeps the source, yet the element counts as
    // written, so a light first layer still puts the base value into output.
    LayerBlendPart(&ValueArray::m_IntValues, &ValueArrayMask::m_IntValues, base, layer, mask, output, untouched,
                   [&](std::int32_t s, std::int32_t l) { return w > 0.5f ? l : s; });
}

// Produces the differences that additive layers expect: reference 2 and value 5 give 3, and adding
// 3 to 2 returns 5. Scales use a quotient because they recombine by multiplying. Ints and bools
// stay absolute.
void ValueArraySubtractReference(const ValueArray& reference, ValueArray& values, const ValueArrayMask& mask)
{
    MaskedPart(&ValueArray::m_PositionValues, &ValueArrayMask::m_PositionValues, values, reference, values, mask,
               [](const float4& v, const float4& r, const float4&) { return v - r; });
    MaskedPart(&ValueArray::m_QuaternionValues, &ValueArrayMask::m_QuaternionValues, values, reference, values, mask,
               [](const float4& v, const float4& r, const float4&) {
                   return math::QuatNormalize(math::QuatMul(math::QuatConj(r), v));
               });
    MaskedPart(&ValueArray::m_ScaleValues, &ValueArrayMask::m_ScaleValues, values, reference, values, mask,
               [](const float4& v, const float4& r, const float4&) { return v / r; });
    MaskedPart(&ValueArray::m_FloatValues, &ValueArrayMask::m_FloatValues, values, reference, values, mask,
               [](float v, float r, float) { return v - r; });
}

// Adds to what output already holds, so output has to be filled beforehand. A float of 1, with a
// at 5, b at 2 and weight 0.5, becomes 2.5. Ints and bools are not touched.
void ValueArrayAddWeightedDifference(const ValueArray& a, const ValueArray& b, ValueArray& output, float weight,
                                     const ValueArrayMask& mask)
{
    const float w = weight;
    MaskedPart(&ValueArray::m_PositionValues, &ValueArrayMask::m_PositionValues, a, b, output, mask,
               [&](const float4& x, const float4& y, const float4& out) { return out + (x - y) * w; });
    MaskedPart(&ValueArray::m_QuaternionValues, &ValueArrayMask::m_QuaternionValues, a, b, output, mask,
               [&](const float4& x, const float4& y, const float4& out) {
                   // The whole difference applied to y would give x. The weight acts on the
                   // difference before the product, so out itself is not weakened.
                   const float4 difference = math::QuatWeight(math::QuatMul(math::QuatConj(y), x), w);
                   return math::QuatNormalize(math::QuatMul(out, difference));
               });
    MaskedPart(&ValueArray::m_ScaleValues, &ValueArrayMask::m_ScaleValues, a, b, output, mask,
               [&](const float4& x, const float4& y, const float4& out) { return out * SignedScaleWeight(x / y, w); });
    MaskedPart(&ValueArray::m_FloatValues, &ValueArrayMask::m_FloatValues, a, b, output, mask,
               [&](float x, float y, float out) { return out + w * (x - y); });
}

namespace
{
// A name's position is its index, and BuiltinValue relies on it: GravityWeight is at 43, PositionX
// at 92, DynamicCurve at 102. Inserting or reordering names shifts those numbers, and changing a
// spelling changes its hash.
const char* const kBuiltinValueNames[kBuiltinValueCount] = {
    "T", "Q", "S", "A", "B", "C", "D", "E", "X", "Y", "Z", "W", "Result", "Min", "Max", "Value", "MinMin", "MinMax",
    "MaxMin", "MaxMax", "In", "Out", "RangeA", "RangeB", "RangeC", "RangeD", "RangeE", "WeightA", "WeightB",
    "WeightC", "WeightD", "WeightE", "OutA", "OutB", "OutC", "OutD", "OutE", "Num", "Den", "Rem", "DampTime",
    "DeltaTime", "PreviousValue", "GravityWeight", "SrcRefX", "DstRefX", "SrcPivotX", "DstPivotX", "RefWeight",
    "PivotWeight", "XI", "XO", "Condition", "StateTime", "StateSpeed", "StateExitTime", "DoTransition",
    "NextStateStartTime", "TransitionDuration", "TransitionOffset", "TransitionStartTime", "StateMachineWeight",
    "TransitionTime", "BlendWeight", "StateWeight", "StabilizeFeet", "RootX", "LeftFoot.WeightT",
    "LeftFoot.WeightR", "RightFoot.WeightT", "RightFoot.WeightR", "ComputeSource", "LookAt", "LeftFootX",
    "RightFootX", "LeftFootSpeedT", "LeftFootSpeedQ", "RightFootSpeedT", "RightFootSpeedQ", "LeftFootStableT",
    "LeftFootStableQ", "RightFootStableT", "RightFootStableQ", "RootSpeedT", "RootSpeedQ", "RootStableT",
    "RootStableQ", "LeftFootProjX", "RightFootProjX", "PlantFeet", "LeftFootSafeX", "RightFootSafeX", "PositionX",
    "PositionY", "PositionZ", "QuaternionX", "QuaternionY", "QuaternionZ", "QuaternionW", "ScaleX", "ScaleY",
    "ScaleZ", "DynamicCurve"};
} // namespace

// The first call hashes the whole table whatever its index; C++ makes other threads wait for that
// to finish.
std::uint32_t GetBuiltinValueID(std::uint32_t index)
{
    // Hashed once, on the first request, and kept for the process.
    static const struct Table
    {
        std::uint32_t ids[kBuiltinValueCount];
        Table()
        {
            for (std::uint32_t i = 0; i < kBuiltinValueCount; ++i)
                ids[i] = Crc32OfString(kBuiltinValueNames[i]);
        }
    } table;
    return index < kBuiltinValueCount ? table.ids[index] : 0;
}

const char* GetBuiltinValueName(std::uint32_t index)
{
    return index < kBuiltinValueCount ? kBuiltinValueNames[index] : nullptr;
}
