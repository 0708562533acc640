#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"

#include <cmath>
#include <cstddef>

// Whether every value is finite: a single NaN or infinity in a matrix or a set of coefficients
// spreads into everything computed from it.
inline bool AllFinite(const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

inline bool AllFinite(const Matrix4x4f& m)
{
    return AllFinite(m.GetPtr(), 16);
}
