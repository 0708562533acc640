/*
 * Builds keyframes with flat slopes by default and fills curves from a list, so tests can spell
 * out keys inline.
 */
#pragma once

#include "Runtime/Foundation/Math/AnimationCurve.h"

#include <vector>

inline Keyframe Key(float time, float value, float inSlope = 0.0f, float outSlope = 0.0f)
{
    Keyframe key(time, value);
    key.inSlope = inSlope;
    key.outSlope = outSlope;
    return key;
}

inline void SetKeys(AnimationCurve& curve, const std::vector<Keyframe>& keys)
{
    curve.Assign(keys.data(), keys.data() + keys.size());
}
