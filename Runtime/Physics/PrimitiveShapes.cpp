/*
 * Stateless helpers turn a collider's stored size and its lossy scale into kit dimensions, and
 * build the rotations, bounds and skeleton meshes that go with them. The sign of the scale is
 * dropped throughout, so a mirrored object gets the same shape as an unmirrored one. The skeleton
 * builders take sizes that are already scaled.
 */
#include "Runtime/Physics/PrimitiveShapes.h"

#include <algorithm>
#include <cmath>

namespace PrimitiveShapes
{
Vector3f BoxHalfExtents(const Vector3f& size, const Vector3f& scale)
{
    // The absolute value is taken per axis: size 2 at scale -3 gives a half extent of 3.
    return Vector3f(std::fabs(size.x * scale.x) * 0.5f, std::fabs(size.y * scale.y) * 0.5f,
                    std::fabs(size.z * scale.z) * 0.5f);
}

float SphereRadius(float radius, const Vector3f& scale)
{
    // A sphere cannot be stretched, so the widest axis wins: radius 0.5 at scale (1, -4, 2)
    // becomes 2.
    const float largest = std::max(std::fabs(scale.x), std::max(std::fabs(scale.y), std::fabs(scale.z)));
    return std::max(std::fabs(radius * largest), kMinimumSize);
}

CapsuleSize CapsuleKitSize(float radius, float height, const Vector3f& scale)
{
    // The unfloored r is what gets subtracted below. Radius 0.5, height 2 and scale (2, 1, 1) give
    // r = 1 and h = 2, so h - 2r is 0 and the floor keeps the kit height positive.
    const float r = radius * std::max(std::fabs(scale.x), std::fabs(scale.z));
    const float h = std::max(std::fabs(height * scale.y), kMinimumSize);
    return CapsuleSize{std::max(r, kMinimumSize), std::max(h - 2.0f * r, kMinimumSize)};
}

float RayHeight(float length, const Vector3f& scale)
{
    return std::max(std::fabs(length * scale.y), kMinimumSize);
}

Quaternionf CapsuleAxisRotation(int direction)
{
    // A quaternion holds the sine and cosine of half the angle, so a 90 degree turn uses those of
    // 45 degrees.
    const float half = std::sqrt(0.5f); // sin 45 = cos 45
    switch (direction)
    {
    case 0: return Quaternionf(0.0f, 0.0f, half, half);
    case 2: return Quaternionf(half, 0.0f, 0.0f, half);
    default: return Quaternionf(1.0f, 0.0f, 0.0f, 0.0f);
    }
}

Quaternionf RayAxisRotation()
{
    return Quaternionf(1.0f, 0.0f, 0.0f, 0.0f);
}

void CapsuleBounds(const PhysicsPose& pose, float radius, float height, Vector3f& center, Vector3f& extents)
{
    // Offset from the middle to one cap centre. The other is its negative, so absolute values
    // cover both: height 2 and radius 0.5 upright give extents (0.5, 1.5, 0.5).
    const Vector3f axis = Quaternionf::RotateVector(pose.rotation, Vector3f(0.0f, height * 0.5f, 0.0f));
    center = pose.position;
    extents = Vector3f(std::fabs(axis.x) + radius, std::fabs(axis.y) + radius, std::fabs(axis.z) + radius);
}

PhysicsCCDSkeletonDesc SkeletonMesh::Desc() const
{
    PhysicsCCDSkeletonDesc desc;
    // The description borrows the vectors' storage, so this mesh must stay alive and unchanged for
    // as long as the description is read.
    desc.points = points.data();
    desc.pointCount = static_cast<std::uint32_t>(points.size());
    desc.triangles = triangles.data();
    desc.triangleCount = static_cast<std::uint32_t>(triangles.size() / 3);
    return desc;
}

SkeletonMesh BoxSkeleton(const Vector3f& halfExtents, float k)
{
    const float a = halfExtents.x * k, b = halfExtents.y * k, c = halfExtents.z * k;
    SkeletonMesh mesh;
    // The index encodes the corner: adding 4 means -x, 2 means +y and 1 means +z. The triangle
    // list depends on this order.
    mesh.points = {{a, -b, -c}, {a, -b, c}, {a, b, -c}, {a, b, c}, {-a, -b, -c}, {-a, -b, c}, {-a, b, -c}, {-a, b, c}};
    mesh.triangles = {0, 1, 3, 0, 3, 2, 3, 7, 6, 3, 6, 2, 1, 5, 7, 1, 7, 3,
                      4, 6, 7, 4, 7, 5, 1, 0, 4, 5, 1, 4, 4, 0, 2, 4, 2, 6};
    return mesh;
}

SkeletonMesh SphereSkeleton(float radius, float k)
{
    const float t = radius * k;
    SkeletonMesh mesh;
    // An octahedron with its six points on the sphere, so the mesh lies within the radius.
    mesh.points = {{0, -t, 0}, {-t, 0, 0}, {0, 0, -t}, {t, 0, 0}, {0, 0, t}, {0, t, 0}};
    mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 5, 2, 1, 5, 3, 2, 5, 4, 3, 5, 1, 4};
    return mesh;
}

SkeletonMesh CapsuleSkeleton(float radius, float height, float k)
{
    const float a = radius * k, b = height * k;
    SkeletonMesh mesh;
    // Point 0 is the lower tip, 1 to 4 the lower ring, 5 to 8 the upper ring and 9 the upper tip.
    // Four triangles close each end and eight join the rings.
    mesh.points = {{0, -a - b, 0}, {-a, -b, 0}, {0, -b, -a}, {a, -b, 0}, {0, -b, a},
                   {-a, b, 0},     {0, b, -a},  {a, b, 0},   {0, b, a},  {0, a + b, 0}};
    mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3,
                      3, 7, 8, 3, 8, 4, 4, 8, 5, 4, 5, 1, 9, 6, 5, 9, 7, 6, 9, 8, 7, 9, 5, 8};
    return mesh;
}
} // namespace PrimitiveShapes
