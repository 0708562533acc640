/*
 * Grows, joins, measures and transforms axis-aligned boxes in two forms: a center with half-sizes,
 * and a lowest with a highest corner. Gathering points uses the corner form and converts back;
 * distance and overlap tests work axis by axis on the center form. Transforms either move the
 * center and the half-sizes separately or carry all eight corners over and bound them again.
 */
#include "Runtime/Foundation/Math/AABB.h"

#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"

#include <cmath>

void AABB::GrowToInclude(const Vector3f& point)
{
    MinMaxBounds bounds = MinMaxBounds::FromAABB(*this);
    bounds.Encapsulate(point);
    *this = FromMinMaxBounds(bounds);
}

void AABB::GetVertices(Vector3f out[8]) const
{
    // Bits 0, 1 and 2 of k choose the side on x, y and z: k = 5 gives +x, -y, +z. Corners 2 and 3,
    // and 6 and 7, are swapped against MinMaxBounds::GetVertices, so indices do not carry over.
    for (int k = 0; k < 8; ++k)
    {
        const float sx = (k & 1) ? 1.0f : -1.0f;
        const float sy = (k & 2) ? 1.0f : -1.0f;
        const float sz = (k & 4) ? 1.0f : -1.0f;
        out[k] = m_Center + Vector3f(sx * m_Extent.x, sy * m_Extent.y, sz * m_Extent.z);
    }
}

void MinMaxBounds::GetVertices(Vector3f out[8]) const
{
    const Vector3f& lo = m_Min;
    const Vector3f& hi = m_Max;
    out[0] = Vector3f(lo.x, lo.y, lo.z);
    out[1] = Vector3f(hi.x, lo.y, lo.z);
    out[2] = Vector3f(hi.x, hi.y, lo.z);
    out[3] = Vector3f(lo.x, hi.y, lo.z);
    out[4] = Vector3f(lo.x, lo.y, hi.z);
    out[5] = Vector3f(hi.x, lo.y, hi.z);
    out[6] = Vector3f(hi.x, hi.y, hi.z);
    out[7] = Vector3f(lo.x, hi.y, hi.z);
}

MinMaxBounds MinMaxBoundsUnion(const MinMaxBounds& a, const MinMaxBounds& b)
{
    // Invalid bounds add nothing; if both are invalid, the default-constructed bounds come back.
    MinMaxBounds result;
    if (a.IsValid())
        result = a;
    if (b.IsValid())
    {
        result.Encapsulate(b.m_Max);
        result.Encapsulate(b.m_Min);
    }
    return result;
}

float AABBSqrDistance(const Vector3f& point, const AABB& box)
{
    const Vector3f d = point - box.m_Center;
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        // Only the part beyond a face counts: with half-size 1, an offset of 3 adds (3 - 1)
        // squared, which is 4.
        if (d[i] < -box.m_Extent[i])
            sum += Sqr(d[i] + box.m_Extent[i]);
        else if (d[i] > box.m_Extent[i])
            sum += Sqr(d[i] - box.m_Extent[i]);
    }
    return sum;
}

void ClosestPointOnAABB(const Vector3f& point, const AABB& box, Vector3f& outPoint, float& outSqrDistance)
{
    const Vector3f d = point - box.m_Center;
    float sum = 0.0f;
    Vector3f clamped = d;
    for (int i = 0; i < 3; ++i)
    {
        if (d[i] < -box.m_Extent[i])
        {
            sum += Sqr(d[i] + box.m_Extent[i]);
            clamped[i] = -box.m_Extent[i];
        }
        else if (d[i] > box.m_Extent[i])
        {
            sum += Sqr(d[i] - box.m_Extent[i]);
            clamped[i] = box.m_Extent[i];
        }
    }
    // No axis added any distance, so the point itself is returned, free of the rounding that
    // subtracting and adding the center could bring.
    if (sum == 0.0f)
    {
        outPoint = point;
        outSqrDistance = 0.0f;
        return;
    }
    outPoint = clamped + box.m_Center;
    outSqrDistance = sum;
}

bool AABBsOverlap(const AABB& a, const AABB& b)
{
    for (int i = 0; i < 3; ++i)
    {
        // Boxes that only touch do not overlap: half-sizes 1 and 1 at distance 2 fail 2 < 2. The
        // negated form also makes a NaN count as no overlap.
        if (!(std::fabs(a.m_Center[i] - b.m_Center[i]) < a.m_Extent[i] + b.m_Extent[i]))
            return false;
    }
    return true;
}

bool AABBsOverlapInclusive(const AABB& a, const AABB& b)
{
    for (int i = 0; i < 3; ++i)
    {
        if (!(std::fabs(a.m_Center[i] - b.m_Center[i]) <= a.m_Extent[i] + b.m_Extent[i]))
            return false;
    }
    return true;
}

bool AABBTouchesSphere(const AABB& box, const Vector3f& center, float radius)
{
    return AABBSqrDistance(center, box) < radius * radius;
}

Vector3f TransformExtents(const Vector3f& extent, const Matrix4x4f& m)
{
    Matrix3x3f rotation;
    rotation.FromMatrix4x4(m);
    return TransformExtents(extent, rotation);
}

void TransformAABBAffine(const AABB& box, const Matrix4x4f& m, AABB& out)
{
    // Thanks to the copy, box and out may be the same object.
    const AABB source = box;
    out.m_Center = m.TransformPoint(source.m_Center);
    out.m_Extent = TransformExtents(source.m_Extent, m);
}

void TransformAABBGeneral(const AABB& box, const Matrix4x4f& m, AABB& out)
{
    Vector3f corners[8];
    box.GetVertices(corners);
    MinMaxBounds bounds;
    for (const Vector3f& corner : corners)
        bounds.Encapsulate(m.TransformPoint(corner));
    out = AABB::FromMinMaxBounds(bounds);
}

void TransformAABBByTR(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out)
{
    Matrix3x3f r;
    QuaternionToRotationMatrix(rotation, r);
    const AABB source = box;
    out.m_Center = r.MultiplyPoint(source.m_Center) + position;
    out.m_Extent = TransformExtents(source.m_Extent, r);
}

void InverseTransformAABBByTR(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& out)
{
    Matrix3x3f r;
    // The conjugate is the inverse only for a unit quaternion. The position is subtracted before
    // rotating, the reverse of TransformAABBByTR.
    QuaternionToRotationMatrix(Quaternionf::Conjugate(rotation), r);
    const AABB source = box;
    out.m_Center = r.MultiplyPoint(source.m_Center - position);
    out.m_Extent = TransformExtents(source.m_Extent, r);
}
