#pragma once
// The occlusion runtime's own single-precision linear algebra. Matrices are
// 16 floats stored by rows (row i gives output coordinate i); a plane
// (a, b, c, d) has its inside where a*x + b*y + c*z + d >= 0; boxes are min
// and max corners. The comparisons (strict or not) are part of the contract:
// the runtime's visibility answers depend on them.

#include <cstdint>

namespace Occlusion
{
constexpr float kOcclusionFloatMax = 3.4028235e38f;
inline constexpr float kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Vectors
inline float Dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline void Cross3(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Matrices
void TransposeMatrix(float m[16]);
// a becomes b x a (b applied after a).
void MultiplyMatrix(float a[16], const float b[16]);
// out = b x a.
void CopyMultiplyMatrix(float out[16], const float a[16], const float b[16]);
void InvertAffine(float out[16], const float m[16]);
void InvertMatrix(float out[16], const float m[16]);
float MatrixDeterminant(const float m[16]);
// Maps the box to x, y in -1..1 and z in 0..1.
void OrthoMatrix(float out[16], const float min[3], const float max[3]);
void NormalizedRow2(const float m[16], float out[3]);
void BasisFromDirection(float out[16], const float direction[3]);
// Applies m to (p, 1): out has four components.
void TransformPoint4(const float m[16], const float p[3], float out[4]);

// Planes and frusta. Plane order: left, right, bottom, top, near, far.
void FrustumPlanes(const float m[16], float out[6][4], bool* hasFarPlane);
// Corner k is the clip point (bit 0 ? 1 : -1, bit 1 ? 1 : -1, bit 2 ? 1 : 0).
void FrustumCorners(float out[8][3], const float m[16]);
void ProjectBoxBounds(float outMin[3], float outMax[3], const float m[16], const float min[3], const float max[3]);
void TransformBoxBounds(float outMin[3], float outMax[3], const float m[16], const float min[3], const float max[3]);
// Also a matrix row applied to (p, 1): the projection loops call it per corner, so it stays inline.
inline float PlaneDistance(const float plane[4], const float p[3])
{
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
}

// A plane with its sign mask (all bits set per component > 0), mask first.
struct MaskedPlane
{
    uint32_t mask[4];
    float plane[4];
};
MaskedPlane MakeMaskedPlane(const float plane[4]);

struct OcclusionPlaneSet
{
    const float (*planes)[4];
    int count;
};

// Boxes and segments
void BoxFaceCorners(const float min[3], const float max[3], int face, float out[4][3]);
// False when the box lies wholly outside any plane (its p-vertex distance is
// negative); a box touching a plane is inside. An empty set answers true.
bool BoxInPlaneSet(const OcclusionPlaneSet& set, const float min[3], const float max[3]);
bool BoxInFrontOfPlane(const MaskedPlane& plane, const float min[3], const float max[3]);
bool SegmentOverlapsBox(const float min[3], const float max[3], const float p0[3], const float p1[3]);
bool SegmentCrossesQuad(const float p[3], const float q[3], const float a[3], const float b[3], const float c[3],
                        const float d[3]);
bool QuadOverlapsBox(const float min[3], const float max[3], const float quad[4][3]);
// Squared distance from p to the triangle (a, b, c); degenerate triangles
// answer kOcclusionFloatMax.
float PointTriangleDistanceSq(const float a[3], const float b[3], const float c[3], const float p[3]);
// Six 16-bit values (min x, y, z, max x, y, z) as fractions of the parent box.
void DequantizeBox(const uint16_t quantized[6], const float parentMin[3], const float parentMax[3], float outMin[3],
                   float outMax[3]);
float DequantizeCoordinate(uint32_t value, float min, float max);
} // namespace Occlusion
