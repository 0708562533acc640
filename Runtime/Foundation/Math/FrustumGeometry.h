#pragma once

#include "Runtime/Foundation/Math/Vector3.h"

struct Matrix4x4f;

float TriangleArea(const Vector3f& a, const Vector3f& b, const Vector3f& c);
// The sphere through four non-coplanar points, from determinants evaluated in
// double. Coplanar points give a non-finite result.
void CircumSphere(const Vector3f& p0, const Vector3f& p1, const Vector3f& p2, const Vector3f& p3, Vector3f& center,
                  float& radius);
void BoundingSphereOfFrustumCorners(const Vector3f corners[8], Vector3f& center, float& radius);
// The corners of the clip cube in the order (-1,-1,-1), (1,-1,-1), (1,1,-1),
// (-1,1,-1), then the same at z = 1, through the clip-to-world matrix.
void GetFrustumCorners(const Matrix4x4f& clipToWorld, Vector3f corners[8]);
// The part of the frustum between fractions a and b of its depth. out may be corners.
void GetFrustumSlice(const Vector3f corners[8], float a, float b, Vector3f out[8]);
// Apex at the matrix translation, then a square of half size depth/divisor at depth.
void BuildPyramidCorners(float depth, float divisor, const Matrix4x4f& matrix, Vector3f out[5]);
