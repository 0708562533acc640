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

float CubicRealRoot(float a, float b, float c)
{
    // x = t − a/3 turns the cubic into t³ + p·t + q. Double precision keeps the cancellations of
    // the discriminant from swallowing roots that lie close together.
    const double A = a, B = b, C = c;
    const double shift = A / 3.0;
    const double p = B - A * shift;
    const double q = (2.0 * A * A * A) / 27.0 - A * B / 3.0 + C;
    const double discriminant = q * q / 4.0 + p * p * p / 27.0;
    double t;
    if (discriminant >= 0.0)
    {
        const double root = std::sqrt(discriminant);
        t = std::cbrt(-q / 2.0 + root) + std::cbrt(-q / 2.0 - root);
    }
    else
    {
        // Three real roots (p < 0 here): the trigonometric form, k = 0 gives the largest.
        const double radius = 2.0 * std::sqrt(-p / 3.0);
        double cosine = 3.0 * q / (p * radius);
        cosine = cosine > 1.0 ? 1.0 : (cosine < -1.0 ? -1.0 : cosine);
        t = radius * std::cos(std::acos(cosine) / 3.0);
    }
    return static_cast<float>(t - shift);
}
