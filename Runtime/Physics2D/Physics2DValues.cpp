/*
 * Catches NaN and infinity in 2D physics values, either refusing them with a logged error or
 * putting a fallback in their place.
 */
#include "Runtime/Physics2D/Physics2DValues.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Physics2DValues
{
bool RefuseNonFinite(float value, const char* what)
{
    if (std::isfinite(value))
        return false;
    ErrorString((std::string(what) + " must be a finite number").c_str());
    return true;
}

bool RefuseNonFinite(const Vector2f& value, const char* what)
{
    if (std::isfinite(value.x) && std::isfinite(value.y))
        return false;
    ErrorString((std::string(what) + " must be a finite number").c_str());
    return true;
}

float ClampStored(float value, float low, float high, float fallback)
{
    // Tested before the clamp, which would let NaN through and turn infinity into one of the
    // limits.
    if (!std::isfinite(value))
        return fallback;
    return std::clamp(value, low, high);
}
} // namespace Physics2DValues
