#pragma once
// The solver's small math vocabulary: 2D and 3D vectors, rotations,
// transforms, 2x2 and 3x3 matrices, boxes and sweeps. All values are 32-bit
// floats; the operations are inline because every query runs through them.

#include "Runtime/Physics2D/Solver/Core/SolverSettings.h"

#include <cmath>

inline bool p2IsValid(float x)
{
    return std::isfinite(x);
}

struct p2Vec2
{
    p2Vec2() = default;
    p2Vec2(float xIn, float yIn) : x(xIn), y(yIn) {}

    void SetZero() { x = 0.0f; y = 0.0f; }
    void Set(float xIn, float yIn) { x = xIn; y = yIn; }

    p2Vec2 operator-() const { return p2Vec2(-x, -y); }
    float operator()(int32 i) const { return i == 0 ? x : y; }
    float& operator()(int32 i) { return i == 0 ? x : y; }

    void operator+=(const p2Vec2& v) { x += v.x; y += v.y; }
    void operator-=(const p2Vec2& v) { x -= v.x; y -= v.y; }
    void operator*=(float a) { x *= a; y *= a; }

    float Length() const { return std::sqrt(x * x + y * y); }
    float LengthSquared() const { return x * x + y * y; }

    // Makes the vector unit length and returns the old length. A vector
    // shorter than p2_epsilon is left unchanged and 0 is returned.
    float Normalize()
    {
        float length = Length();
        if (length < p2_epsilon)
            return 0.0f;
        float invLength = 1.0f / length;
        x *= invLength;
        y *= invLength;
        return length;
    }

    bool IsValid() const { return p2IsValid(x) && p2IsValid(y); }
    // The vector turned a quarter counter-clockwise: cross(1, v).
    p2Vec2 Skew() const { return p2Vec2(-y, x); }

    float x = 0.0f;
    float y = 0.0f;
};

struct p2Vec3
{
    p2Vec3() = default;
    p2Vec3(float xIn, float yIn, float zIn) : x(xIn), y(yIn), z(zIn) {}

    void SetZero() { x = 0.0f; y = 0.0f; z = 0.0f; }
    void Set(float xIn, float yIn, float zIn) { x = xIn; y = yIn; z = zIn; }
    p2Vec3 operator-() const { return p2Vec3(-x, -y, -z); }
    void operator+=(const p2Vec3& v) { x += v.x; y += v.y; z += v.z; }
    void operator-=(const p2Vec3& v) { x -= v.x; y -= v.y; z -= v.z; }
    void operator*=(float s) { x *= s; y *= s; z *= s; }

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// A 2x2 matrix stored by columns.
struct p2Mat22
{
    p2Mat22() = default;
    p2Mat22(const p2Vec2& c1, const p2Vec2& c2) : ex(c1), ey(c2) {}
    p2Mat22(float a11, float a12, float a21, float a22) : ex(a11, a21), ey(a12, a22) {}

    void SetIdentity() { ex.Set(1.0f, 0.0f); ey.Set(0.0f, 1.0f); }
    void SetZero() { ex.SetZero(); ey.SetZero(); }

    // The inverse; the zero matrix when singular.
    p2Mat22 GetInverse() const;
    // Solves A x = b; a singular matrix gives the zero vector.
    p2Vec2 Solve(const p2Vec2& b) const;

    p2Vec2 ex, ey;
};

// A 3x3 matrix stored by columns.
struct p2Mat33
{
    p2Mat33() = default;
    p2Mat33(const p2Vec3& c1, const p2Vec3& c2, const p2Vec3& c3) : ex(c1), ey(c2), ez(c3) {}

    void SetZero() { ex.SetZero(); ey.SetZero(); ez.SetZero(); }

    p2Vec3 Solve33(const p2Vec3& b) const;
    // Solves with the upper-left 2x2 block only.
    p2Vec2 Solve22(const p2Vec2& b) const;
    // The upper-left 2x2 inverse with the third row and column zero.
    void GetInverse22(p2Mat33* m) const;
    // The inverse of a symmetric matrix; zero when singular.
    void GetSymInverse33(p2Mat33* m) const;

    p2Vec3 ex, ey, ez;
};

// A rotation as sine and cosine.
struct p2Rot
{
    p2Rot() = default;
    explicit p2Rot(float angle) : s(std::sin(angle)), c(std::cos(angle)) {}

    void Set(float angle) { s = std::sin(angle); c = std::cos(angle); }
    void SetIdentity() { s = 0.0f; c = 1.0f; }
    float GetAngle() const { return std::atan2(s, c); }
    p2Vec2 GetXAxis() const { return p2Vec2(c, s); }
    p2Vec2 GetYAxis() const { return p2Vec2(-s, c); }

    float s = 0.0f;
    float c = 1.0f;
};

struct p2Transform
{
    p2Transform() = default;
    p2Transform(const p2Vec2& position, const p2Rot& rotation) : p(position), q(rotation) {}

    void SetIdentity() { p.SetZero(); q.SetIdentity(); }
    void Set(const p2Vec2& position, float angle) { p = position; q.Set(angle); }

    p2Vec2 p;
    p2Rot q;
};

// Motion of a body's centre of mass over one step. c0/a0 hold at the step
// fraction alpha0, c/a at the end of the step.
struct p2Sweep
{
    // The body-origin transform at step fraction beta.
    void GetTransform(p2Transform* xf, float beta) const;
    // Moves the start of the sweep forward to step fraction alpha.
    void Advance(float alpha);
    // Reduces both angles by whole turns so that a0 lies in [0, 2 pi).
    void Normalize();

    p2Vec2 localCenter;
    p2Vec2 c0, c;
    float a0 = 0.0f, a = 0.0f;
    float alpha0 = 0.0f;
};

inline float p2Dot(const p2Vec2& a, const p2Vec2& b) { return a.x * b.x + a.y * b.y; }
inline float p2Cross(const p2Vec2& a, const p2Vec2& b) { return a.x * b.y - a.y * b.x; }
inline p2Vec2 p2Cross(const p2Vec2& a, float s) { return p2Vec2(s * a.y, -s * a.x); }
inline p2Vec2 p2Cross(float s, const p2Vec2& a) { return p2Vec2(-s * a.y, s * a.x); }

inline p2Vec2 operator+(const p2Vec2& a, const p2Vec2& b) { return p2Vec2(a.x + b.x, a.y + b.y); }
inline p2Vec2 operator-(const p2Vec2& a, const p2Vec2& b) { return p2Vec2(a.x - b.x, a.y - b.y); }
inline p2Vec2 operator*(float s, const p2Vec2& a) { return p2Vec2(s * a.x, s * a.y); }
inline bool operator==(const p2Vec2& a, const p2Vec2& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const p2Vec2& a, const p2Vec2& b) { return a.x != b.x || a.y != b.y; }

inline p2Vec3 operator+(const p2Vec3& a, const p2Vec3& b) { return p2Vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline p2Vec3 operator-(const p2Vec3& a, const p2Vec3& b) { return p2Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline p2Vec3 operator*(float s, const p2Vec3& a) { return p2Vec3(s * a.x, s * a.y, s * a.z); }
inline float p2Dot(const p2Vec3& a, const p2Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline p2Vec3 p2Cross(const p2Vec3& a, const p2Vec3& b)
{
    return p2Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline float p2Distance(const p2Vec2& a, const p2Vec2& b) { return (a - b).Length(); }
inline float p2DistanceSquared(const p2Vec2& a, const p2Vec2& b) { return (a - b).LengthSquared(); }

inline p2Vec2 p2Mul(const p2Mat22& A, const p2Vec2& v)
{
    return p2Vec2(A.ex.x * v.x + A.ey.x * v.y, A.ex.y * v.x + A.ey.y * v.y);
}
inline p2Vec2 p2MulT(const p2Mat22& A, const p2Vec2& v)
{
    return p2Vec2(p2Dot(v, A.ex), p2Dot(v, A.ey));
}
inline p2Vec3 p2Mul(const p2Mat33& A, const p2Vec3& v)
{
    return v.x * A.ex + v.y * A.ey + v.z * A.ez;
}
inline p2Vec2 p2Mul22(const p2Mat33& A, const p2Vec2& v)
{
    return p2Vec2(A.ex.x * v.x + A.ey.x * v.y, A.ex.y * v.x + A.ey.y * v.y);
}

// R(q) v and its transpose.
inline p2Vec2 p2Mul(const p2Rot& q, const p2Vec2& v)
{
    return p2Vec2(q.c * v.x - q.s * v.y, q.s * v.x + q.c * v.y);
}
inline p2Vec2 p2MulT(const p2Rot& q, const p2Vec2& v)
{
    return p2Vec2(q.c * v.x + q.s * v.y, -q.s * v.x + q.c * v.y);
}
// The rotation q·r and the rotation of r relative to q.
inline p2Rot p2Mul(const p2Rot& q, const p2Rot& r)
{
    p2Rot qr;
    qr.s = q.s * r.c + q.c * r.s;
    qr.c = q.c * r.c - q.s * r.s;
    return qr;
}
inline p2Rot p2MulT(const p2Rot& q, const p2Rot& r)
{
    p2Rot qr;
    qr.s = q.c * r.s - q.s * r.c;
    qr.c = q.c * r.c + q.s * r.s;
    return qr;
}

inline p2Vec2 p2Mul(const p2Transform& xf, const p2Vec2& v)
{
    return p2Vec2((xf.q.c * v.x - xf.q.s * v.y) + xf.p.x, (xf.q.s * v.x + xf.q.c * v.y) + xf.p.y);
}
inline p2Vec2 p2MulT(const p2Transform& xf, const p2Vec2& v)
{
    float px = v.x - xf.p.x;
    float py = v.y - xf.p.y;
    return p2Vec2(xf.q.c * px + xf.q.s * py, -xf.q.s * px + xf.q.c * py);
}
inline p2Transform p2Mul(const p2Transform& A, const p2Transform& B)
{
    return p2Transform(p2Mul(A.q, B.p) + A.p, p2Mul(A.q, B.q));
}
// B expressed in A's frame.
inline p2Transform p2MulT(const p2Transform& A, const p2Transform& B)
{
    return p2Transform(p2MulT(A.q, B.p - A.p), p2MulT(A.q, B.q));
}

inline float p2Abs(float a) { return a > 0.0f ? a : -a; }
inline p2Vec2 p2Abs(const p2Vec2& a) { return p2Vec2(p2Abs(a.x), p2Abs(a.y)); }

// Component-wise minimum and maximum. A component of the first argument wins
// only when strictly smaller (larger), so a NaN yields the second argument's.
inline float p2Min(float a, float b) { return a < b ? a : b; }
inline float p2Max(float a, float b) { return a > b ? a : b; }
inline p2Vec2 p2Min(const p2Vec2& a, const p2Vec2& b) { return p2Vec2(p2Min(a.x, b.x), p2Min(a.y, b.y)); }
inline p2Vec2 p2Max(const p2Vec2& a, const p2Vec2& b) { return p2Vec2(p2Max(a.x, b.x), p2Max(a.y, b.y)); }
inline int32 p2Min(int32 a, int32 b) { return a < b ? a : b; }
inline int32 p2Max(int32 a, int32 b) { return a > b ? a : b; }
inline float p2Clamp(float a, float low, float high) { return p2Max(low, p2Min(a, high)); }
inline p2Vec2 p2Clamp(const p2Vec2& a, const p2Vec2& low, const p2Vec2& high)
{
    return p2Max(low, p2Min(a, high));
}

template <typename T>
inline void p2Swap(T& a, T& b)
{
    T tmp = a;
    a = b;
    b = tmp;
}
