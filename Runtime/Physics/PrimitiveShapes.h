#pragma once

// The kit sizes, axis rotations, bounds and continuous-collision skeletons of the primitive
// colliders (box, sphere, capsule, ray) from their stored sizes and their Transform's lossy scale.

#include "Runtime/Physics/Kit/PhysicsKitTypes.h"

#include <cstdint>
#include <vector>

namespace PrimitiveShapes
{
// Sizes that must stay positive are floored here.
constexpr float kMinimumSize = 0.00001f;
// The radius of a ray collider that is a trigger when its shape is made.
constexpr float kTriggerRayRadius = 0.05f;

// |size x scale| x 0.5, without a floor: a zero component gives a zero dimension.
Vector3f BoxHalfExtents(const Vector3f& size, const Vector3f& scale);
// max(|radius x max(|sx|, |sy|, |sz|)|, eps).
float SphereRadius(float radius, const Vector3f& scale);

struct CapsuleSize
{
    float radius;
    float height; // between the cap centres
};
// r = radius x max(|sx|, |sz|), h = max(|height x sy|, eps); the kit radius is max(r, eps) and the
// kit height max(h - 2r, eps). Y scales the height and the larger of X and Z the radius, whatever
// the capsule's direction.
CapsuleSize CapsuleKitSize(float radius, float height, const Vector3f& scale);
float RayHeight(float length, const Vector3f& scale);
inline float RayRadius(bool trigger)
{
    return trigger ? kTriggerRayRadius : kMinimumSize;
}

// Turns the kit capsule (axis Y) onto the collider's direction: 0 (X) 90 degrees about Z, 2 (Z)
// 90 degrees about X, 1 (Y) and any other value 180 degrees about X.
Quaternionf CapsuleAxisRotation(int direction);
// The ray's capsule points down the local -Y axis: 180 degrees about X.
Quaternionf RayAxisRotation();

// World bounds of a capsule shape: the box of its two cap centres grown by the radius.
void CapsuleBounds(const PhysicsPose& pose, float radius, float height, Vector3f& center, Vector3f& extents);

// A closed skeleton mesh in the shape's own frame, with the size taken at scale k.
struct SkeletonMesh
{
    std::vector<Vector3f> points;
    std::vector<std::uint32_t> triangles; // three per triangle

    PhysicsCCDSkeletonDesc Desc() const;
};
SkeletonMesh BoxSkeleton(const Vector3f& halfExtents, float k);
SkeletonMesh SphereSkeleton(float radius, float k);
SkeletonMesh CapsuleSkeleton(float radius, float height, float k);
} // namespace PrimitiveShapes
