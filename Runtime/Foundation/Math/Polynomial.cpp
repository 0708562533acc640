#include "Runtime/Foundation/Math/Polynomial.h"

#include <cmath>

int SolveQuadratic(float a, float b, float c, float& root0, float& root1)
{
    const float kNearZero = 0.00001f;
    if (std::fabs(a) < kNearZero)
    {
        if (std::fabs(b) > kNearZero)
        {
            root0 = -c / b;
            return 1;
        }
        return 0;
    }
    const float discriminant = b * b - 4.0f * a * c;
    // Written as "not at least zero" so a NaN discriminant finds no roots instead of two NaNs.
    if (!(discriminant >= 0.0f))
        return 0;
    const float root = std::sqrt(discriminant);
    const float k = 0.5f / a;
    root0 = (root - b) * k;
    root1 = (-b - root) * k;
    return 2;
}
