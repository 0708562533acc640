/*
 * Writes each math value as one line of text, component by component, in the stream's current
 * float precision, so two values that differ only in late digits can print alike. The box overload
 * calls the Vector3f one, which therefore has to stay declared above it.
 */
#pragma once

// Readable failure messages for the math value types in tests: GoogleTest
// finds these PrintTo overloads by argument-dependent lookup.

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

#include <ostream>

inline void PrintTo(const Vector2f& v, std::ostream* os)
{
    *os << "(" << v.x << ", " << v.y << ")";
}

inline void PrintTo(const Vector3f& v, std::ostream* os)
{
    *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

inline void PrintTo(const Vector4f& v, std::ostream* os)
{
    *os << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
}

inline void PrintTo(const Quaternionf& q, std::ostream* os)
{
    *os << "(" << q.x << ", " << q.y << ", " << q.z << ", w " << q.w << ")";
}

inline void PrintTo(const ColorRGBA& c, std::ostream* os)
{
    *os << "rgba(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// The int casts matter when a channel is a byte-sized character type: the stream would print 65 as
// the letter A instead of the number.
inline void PrintTo(const ColorRGBA8& c, std::ostream* os)
{
    *os << "rgba8(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

inline void PrintTo(const Rectf& r, std::ostream* os)
{
    *os << "rect(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

inline void PrintTo(const AABB& b, std::ostream* os)
{
    *os << "center ";
    PrintTo(b.m_Center, os);
    *os << " extent ";
    PrintTo(b.m_Extent, os);
}

// Row by row, as the serialized fields e00 .. e33 are written.
inline void PrintTo(const Matrix4x4f& m, std::ostream* os)
{
    // The first row opens the bracket and the last closes it, so identity prints as [1 0 0 0; 0 1
    // 0 0; 0 0 1 0; 0 0 0 1].
    for (int r = 0; r < 4; ++r)
        *os << (r == 0 ? "[" : " ") << m.Get(r, 0) << " " << m.Get(r, 1) << " " << m.Get(r, 2) << " " << m.Get(r, 3)
            << (r == 3 ? "]" : ";");
}
