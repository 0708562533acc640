#pragma once

#include "Runtime/Foundation/Math/AnimationCurve.h"

#include <utility>

// The values a float curve takes between its first and last key: (+infinity, -infinity) without
// keys, the key value for one key, else the first key value widened by every segment's value at
// the roots of its derivative inside the segment and at its end.
std::pair<float, float> GetCurveValueRange(const AnimationCurve& curve);
