/*
 * Geometry helpers for view volumes: corner points, depth slices, pyramids and enclosing spheres.
 * Corners 0 to 3 are the z = -1 face of the clip cube and 4 to 7 the z = 1 face, with i and i + 4
 * on the same edge; the slice and sphere functions depend on that order. The bounding sphere first
 * tries spheres centred between two corners and falls back to the sphere through four points.
 */
#include "Runtime/Foundation/Math/FrustumGeometry.h"

#include "Runtime/Foundation/Math/Matrix4x4.h"

#include <cmath>

// The cross product's length is the area of the parallelogram on both edges, so half of it is the
// triangle. Points on one line give 0.
float TriangleArea(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return 0.5f * Vector3f::Magnitude(Vector3f::Cross(b - a, c - a));
}

namespace
{
// The 4x4 determinant of four rows given column by column.
double Determinant4(const double columns[4][4])
{
    Matrix4x4f m;
    for (int c = 0; c < 4; ++c)
    {
        for (int r = 0; r < 4; ++r)
            m.Get(r, c) = static_cast<float>(columns[c][r]);
    }
    return m.Determinant();
}
} // namespace

void CircumSphere(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2, const Vector3f& p3, Vector3f& center,
                  float& radius)
{
    const Vector3f* points[4] = {&p0, &p1, &p2, &p3};
    double x[4], y[4], z[4], sq[4], one[4];
    for (int i = 0; i < 4; ++i)
    {
        x[i] = points[i]->x;
        y[i] = points[i]->y;
        z[i] = points[i]->z;
        sq[i] = static_cast<float>(Vector3f::SqrMagnitude(*points[i]));
        one[i] = 1.0;
    }
    const auto det = [](const double* c0, const double* c1, const double* c2, const double* c3) {
        double columns[4][4];
        for (int r = 0; r < 4; ++r)
        {
            columns[0][r] = c0[r];
            columns[1][r] = c1[r];
            columns[2][r] = c2[r];
            columns[3][r] = c3[r];
        }
        return Determinant4(columns);
    };
    // A sphere satisfies |p|² = 2cx·x + 2cy·y + 2cz·z + k with k = r² - |centre|². Four points
    // give four linear equations, solved by Cramer's rule with a as the common divisor.
    const double a = det(x, y, z, one);
    const double dx = det(sq, y, z, one);
    // Negated because sq stands in the first column instead of the second, and one column exchange
    // flips a determinant's sign.
    const double dy = -det(sq, x, z, one);
    const double dz = det(sq, x, y, one);
    const double c = det(sq, x, y, z);
    const double cx = dx / (2.0 * a);
    const double cy = dy / (2.0 * a);
    const double cz = dz / (2.0 * a);
    center = Vector3f(static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz));
    // Moving sq from the last column to the first takes three exchanges, so k = -c / a and r² =
    // |centre|² - c / a.
    radius = static_cast<float>(std::sqrt(cx * cx + cy * cy + cz * cz - c / a));
}

void BoundingSphereOfFrustumCorners(const Vector3f corners[8], Vector3f& center, float& radius)
{
    const Vector3f& c0 = corners[0];
    const Vector3f& c3 = corners[3];
    const Vector3f& c5 = corners[5];
    const Vector3f& c7 = corners[7];

    // Corners 5 and 7 are opposite on the z = 1 face. No smaller sphere holds both, so if it also
    // holds 0 and 3 it is the smallest for these four. With half sizes 1 at depth 1 and 3 at depth
    // 4, the squared radius is 18 and corner 0 is at 11, so it fits.
    Vector3f m = (c5 + c7) * 0.5f;
    float sqrRadius = Vector3f::SqrMagnitude(c5 - m);
    if (Vector3f::SqrMagnitude(c0 - m) <= sqrRadius && Vector3f::SqrMagnitude(c3 - m) <= sqrRadius)
    {
        center = m;
        radius = std::sqrt(sqrRadius);
        return;
    }
    m = (c0 + c3) * 0.5f;
    sqrRadius = Vector3f::SqrMagnitude(c0 - m);
    if (Vector3f::SqrMagnitude(c5 - m) <= sqrRadius && Vector3f::SqrMagnitude(c7 - m) <= sqrRadius)
    {
        center = m;
        radius = std::sqrt(sqrRadius);
        return;
    }
    CircumSphere(c0, c3, c5, c7, center, radius);
}

void GetFrustumCorners(const Matrix4x4f& clipToWorld, Vector3f corners[8])
{
    static const Vector3f kClipCorners[8] = {
        Vector3f(-1.0f, -1.0f, -1.0f), Vector3f(1.0f, -1.0f, -1.0f), Vector3f(1.0f, 1.0f, -1.0f),
        Vector3f(-1.0f, 1.0f, -1.0f),  Vector3f(-1.0f, -1.0f, 1.0f), Vector3f(1.0f, -1.0f, 1.0f),
        Vector3f(1.0f, 1.0f, 1.0f),    Vector3f(-1.0f, 1.0f, 1.0f),
    };
    for (int i = 0; i < 8; ++i)
        clipToWorld.ProjectPoint(kClipCorners[i], corners[i]);
}

void GetFrustumSlice(const Vector3f corners[8], float a, float b, Vector3f out[8])
{
    // Filled completely before out is written: with out equal to corners, a direct write to out[i]
    // would change the corner that slice[i + 4] still needs.
    Vector3f slice[8];
    for (int i = 0; i < 4; ++i)
    {
        slice[i] = corners[i] * (1.0f - a) + corners[i + 4] * a;
        slice[i + 4] = corners[i] * (1.0f - b) + corners[i + 4] * b;
    }
    for (int i = 0; i < 8; ++i)
        out[i] = slice[i];
}

void BuildPyramidCorners(float depth, float divisor, const Matrix4x4f& matrix, Vector3f out[5])
{
    // Depth 10 and divisor 2 give a half size of 5, a square 10 wide.
    const float r = depth / divisor;
    out[0] = matrix.GetPosition();
    out[1] = matrix.TransformPoint(Vector3f(-r, -r, depth));
    out[2] = matrix.TransformPoint(Vector3f(r, -r, depth));
    out[3] = matrix.TransformPoint(Vector3f(r, r, depth));
    out[4] = matrix.TransformPoint(Vector3f(-r, r, depth));
}
