#pragma once

#include "Runtime/Foundation/Math/Vector3.h"

#include <cmath>

struct Matrix3x3f;
struct Matrix4x4f;
struct MinMaxBounds;
struct Quaternionf;

// Axis-aligned box as center and half size.
struct AABB
{
    Vector3f m_Center;
    Vector3f m_Extent;

    constexpr AABB() = default;
    constexpr AABB(const Vector3f& center, const Vector3f& extent) : m_Center(center), m_Extent(extent) {}

    Vector3f GetMin() const { return m_Center - m_Extent; }
    Vector3f GetMax() const { return m_Center + m_Extent; }

    // Inclusive on every face.
    bool Contains(const Vector3f& point) const;
    void GrowToInclude(const Vector3f& point);
    // Corner k has +x when bit 0 of k is set, +y for bit 1, +z for bit 2.
    void GetVertices(Vector3f out[8]) const;

    static AABB FromMinMaxBounds(const MinMaxBounds& bounds);
};

inline bool operator==(const AABB& a, const AABB& b) { return a.m_Center == b.m_Center && a.m_Extent == b.m_Extent; }
inline bool operator!=(const AABB& a, const AABB& b) { return !(a == b); }

// Min and max corners. Starts empty (min +infinity, max -infinity) and is
// valid once anything has been added.
struct MinMaxBounds
{
    Vector3f m_Min = Vector3f::infinityVec;
    Vector3f m_Max = Vector3f(-kInfinity, -kInfinity, -kInfinity);

    constexpr MinMaxBounds() = default;
    constexpr MinMaxBounds(const Vector3f& min, const Vector3f& max) : m_Min(min), m_Max(max) {}

    const Vector3f& GetMin() const { return m_Min; }
    const Vector3f& GetMax() const { return m_Max; }
    Vector3f GetCenter() const { return (m_Min + m_Max) * 0.5f; }
    Vector3f GetExtent() const { return (m_Max - m_Min) * 0.5f; }

    void SetEmptyFromInfinity()
    {
        m_Min = Vector3f::infinityVec;
        m_Max = -Vector3f::infinityVec;
    }
    bool IsValid() const { return m_Min != Vector3f::infinityVec && m_Max != -Vector3f::infinityVec; }

    // A point with a NaN coordinate is left out: NaN compares false with everything, so it would
    // either replace the box gathered so far or be dropped by the next point, depending on order.
    // Infinite points stay: they grow the box to infinity, which culling treats as always seen.
    void Encapsulate(const Vector3f& point)
    {
        if (std::isnan(point.x) || std::isnan(point.y) || std::isnan(point.z))
            return;
        m_Min = Vector3f::Min(m_Min, point);
        m_Max = Vector3f::Max(m_Max, point);
    }
    void Encapsulate(const AABB& box)
    {
        Encapsulate(box.m_Center + box.m_Extent);
        Encapsulate(box.m_Center - box.m_Extent);
    }
    // (minx,miny,minz), (maxx,miny,minz), (maxx,maxy,minz), (minx,maxy,minz), then the same at maxz.
    void GetVertices(Vector3f out[8]) const;

    static MinMaxBounds FromAABB(const AABB& box) { return MinMaxBounds(box.m_Center - box.m_Extent, box.m_Center + box.m_Extent); }
};

inline AABB AABB::FromMinMaxBounds(const MinMaxBounds& bounds)
{
    return AABB((bounds.m_Min + bounds.m_Max) * 0.5f, (bounds.m_Max - bounds.m_Min) * 0.5f);
}

inline bool AABB::Contains(const Vector3f& point) const
{
    for (int i = 0; i < 3; ++i)
    {
        if (point[i] < m_Center[i] - m_Extent[i] || point[i] > m_Center[i] + m_Extent[i])
            return false;
    }
    return true;
}

// Starts empty; takes a when valid, then grows by b when valid.
MinMaxBounds MinMaxBoundsUnion(const MinMaxBounds& a, const MinMaxBounds& b);

// Squared distance from point to the box; 0 inside.
float AABBSqrDistance(const Vector3f& point, const AABB& box);
// The point of the box nearest to point and the squared distance to it.
void ClosestPointOnAABB(const Vector3f& point, const AABB& box, Vector3f& outPoint, float& outSqrDistance);
// Strict: boxes that only touch do not overlap.
bool AABBsOverlap(const AABB& a, const AABB& b);
bool AABBsOverlapInclusive(const AABB& a, const AABB& b);
bool AABBTouchesSphere(const AABB& box, const Vector3f& center, float radius);

// |m3x3| times extent.
Vector3f TransformExtents(const Vector3f& extent, const Matrix4x4f& m);
// For affine matrices: center through the 3x4 part, extent by TransformExtents.
void TransformAABBAffine(const AABB& box, const Matrix4x4f& m, AABB& out);
// The eight corners through the 3x4 part.
void TransformAABBGeneral(const AABB& box, const Matrix4x4f& m, AABB& out);
void TransformAABBByTR(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out);
void InverseTransformAABBByTR(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out);
