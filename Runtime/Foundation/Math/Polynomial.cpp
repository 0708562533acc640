#include "Runtime/Foundation/Math/Polynomial.h"

#include <cmath>

namespace
{
template <typename T>
int SolveQuadraticIn(T a, T b, T c, T& root0, T& root1)
{
    const T kNearZero = T(0.00001f);
    if (std::fabs(a) < kNearZero)
    {
        if (std::fabs(b) > kNearZero)
        {
            root0 = -c / b;
            return 1;
        }
        return 0;
    }
    const T discriminant = b * b - T(4) * a * c;
    // Written as "not at least zero" so a NaN discriminant finds no roots instead of two NaNs.
    if (!(discriminant >= T(0)))
        return 0;
    const T root = std::sqrt(discriminant);
    const T k = T(0.5) / a;
    root0 = (root - b) * k;
    root1 = (-b - root) * k;
    return 2;
}
} // namespace

int SolveQuadratic(float a, float b, float c, float& root0, float& root1)
{
    return SolveQuadraticIn(a, b, c, root0, root1);
}

int SolveQuadratic(double a, double b, double c, double& root0, double& root1)
{
    return SolveQuadraticIn(a, b, c, root0, root1);
}

float CubicRealRoot(float a, float b, float c)
{
    return static_cast<float>(CubicRealRoot(static_cast<double>(a), static_cast<double>(b), static_cast<double>(c)));
}

double CubicRealRoot(double a, double b, double c)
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
    return t - shift;
}
