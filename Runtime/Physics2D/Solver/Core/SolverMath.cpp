/*
 * Solves small linear systems by determinants and evaluates body sweeps. The matrix methods invert
 * the determinant only when it is not exactly zero; a zero one stays as a factor and turns the
 * result into zeros instead of dividing by zero. The sweep methods interpolate between the start
 * and end pose, move the start forward, or shift both angles together.
 */
#include "Runtime/Physics2D/Solver/Core/SolverMath.h"

p2Mat22 p2Mat22::GetInverse() const
{
    float a = ex.x, b = ey.x, c = ex.y, d = ey.y;
    float det = a * d - b * c;
    if (det != 0.0f)
        det = 1.0f / det;
    p2Mat22 B;
    B.ex.x = det * d;
    B.ey.x = -det * b;
    B.ex.y = -det * c;
    B.ey.y = det * a;
    return B;
}

p2Vec2 p2Mat22::Solve(const p2Vec2& b) const
{
    float a11 = ex.x, a12 = ey.x, a21 = ex.y, a22 = ey.y;
    float det = a11 * a22 - a12 * a21;
    if (det != 0.0f)
        det = 1.0f / det;
    return p2Vec2(det * (a22 * b.x - a12 * b.y), det * (a11 * b.y - a21 * b.x));
}

// Cramer's rule: each component is the determinant with b in place of that column, divided by the
// matrix determinant.
p2Vec3 p2Mat33::Solve33(const p2Vec3& b) const
{
    float det = p2Dot(ex, p2Cross(ey, ez));
    if (det != 0.0f)
        det = 1.0f / det;
    p2Vec3 x;
    x.x = det * p2Dot(b, p2Cross(ey, ez));
    x.y = det * p2Dot(ex, p2Cross(b, ez));
    x.z = det * p2Dot(ex, p2Cross(ey, b));
    return x;
}

p2Vec2 p2Mat33::Solve22(const p2Vec2& b) const
{
    float a11 = ex.x, a12 = ey.x, a21 = ex.y, a22 = ey.y;
    float det = a11 * a22 - a12 * a21;
    if (det != 0.0f)
        det = 1.0f / det;
    return p2Vec2(det * (a22 * b.x - a12 * b.y), det * (a11 * b.y - a21 * b.x));
}

void p2Mat33::GetInverse22(p2Mat33* m) const
{
    float a = ex.x, b = ey.x, c = ex.y, d = ey.y;
    float det = a * d - b * c;
    if (det != 0.0f)
        det = 1.0f / det;
    m->ex.x = det * d;
    m->ey.x = -det * b;
    m->ex.z = 0.0f;
    m->ex.y = -det * c;
    m->ey.y = det * a;
    m->ey.z = 0.0f;
    m->ez.x = 0.0f;
    m->ez.y = 0.0f;
    m->ez.z = 0.0f;
}

void p2Mat33::GetSymInverse33(p2Mat33* m) const
{
    float det = p2Dot(ex, p2Cross(ey, ez));
    if (det != 0.0f)
        det = 1.0f / det;

    // The entries below the diagonal are taken to mirror these six.
    float a11 = ex.x, a12 = ey.x, a13 = ez.x;
    float a22 = ey.y, a23 = ez.y;
    float a33 = ez.z;

    m->ex.x = det * (a22 * a33 - a23 * a23);
    m->ex.y = det * (a13 * a23 - a12 * a33);
    m->ex.z = det * (a12 * a23 - a13 * a22);

    m->ey.x = m->ex.y;
    m->ey.y = det * (a11 * a33 - a13 * a13);
    m->ey.z = det * (a13 * a12 - a11 * a23);

    m->ez.x = m->ex.z;
    m->ez.y = m->ey.z;
    m->ez.z = det * (a11 * a22 - a12 * a12);
}

void p2Sweep::GetTransform(p2Transform* xf, float beta) const
{
    xf->p = (1.0f - beta) * c0 + beta * c;
    float angle = (1.0f - beta) * a0 + beta * a;
    xf->q.Set(angle);
    // The sweep follows the centre of mass, so the rotated local centre is subtracted to reach the
    // body origin. The rotation must be set first.
    xf->p -= p2Mul(xf->q, localCenter);
}

void p2Sweep::Advance(float alpha)
{
    // Fraction of the remaining motion: going from alpha0 0.5 to 0.75 gives 0.5. The end pose is
    // untouched, and alpha0 must be below 1.
    float beta = (alpha - alpha0) / (1.0f - alpha0);
    c0 += beta * (c - c0);
    a0 += beta * (a - a0);
    alpha0 = alpha;
}

void p2Sweep::Normalize()
{
    const float twoPi = 2.0f * p2_pi;
    // Floor also handles negative angles: a0 = -1 gives d = -2 pi and a0 of about 5.28. Taking the
    // same d from both angles preserves the turn between them.
    float d = twoPi * std::floor(a0 / twoPi);
    a0 -= d;
    a -= d;
}
