#pragma once

#include <algorithm>
#include <cmath>

// Far beyond any screen or target, and small enough that the difference of two edges stays an int.
inline constexpr float kFarthestPixelEdge = float(1 << 28);

// The whole pixel toward zero from value. A script's coordinates may be NaN or far past any
// screen, and converting such a float to int is undefined: NaN becomes 0 and far values stop at
// kFarthestPixelEdge.
inline int TruncatedPixelEdge(float value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(value, -kFarthestPixelEdge, kFarthestPixelEdge));
}
