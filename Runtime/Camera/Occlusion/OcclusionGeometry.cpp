/*
 * Supplies the matrix, plane, box, segment and triangle arithmetic for occlusion work. Matrices
 * are row-major and act on column vectors, so translation sits in elements 3, 7 and 11, and clip
 * space runs from -1 to 1 in x and y and from 0 to 1 in z. Frustum planes point inward, which is
 * why the box tests keep whatever has a distance of zero or more. The functions hold no state and
 * write only to the caller's arrays.
 */
#include "Runtime/Camera/Occlusion/OcclusionGeometry.h"

#include <cmath>
#include <cstring>

namespace Occlusion
{
namespace
{
struct Vec3
{
    float x, y, z;
};

Vec3 V(const float p[3]) { return {p[0], p[1], p[2]}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Component(Vec3 v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// Signed volume of the tetrahedron (p, q, r, s).
float SignedVolume(Vec3 p, Vec3 q, Vec3 r, Vec3 s)
{
    // This is six times the true volume: the corner tetrahedron of a unit cube gives 1, not 1/6.
    // Callers here use only the sign.
    return Dot(q - p, Cross(r - p, s - p));
}

float Determinant3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Outcode of a point against a box: bits 0..2 above max, bits 3..5 below min.
uint32_t Outcode(const float min[3], const float max[3], const float p[3])
{
    // The comparisons are strict, so a point on a face has code 0 and counts as inside.
    uint32_t code = 0;
    for (int a = 0; a < 3; ++a)
    {
        if (p[a] > max[a])
            code |= 1u << a;
        if (p[a] < min[a])
            code |= 8u << a;
    }
    return code;
}

// Corner numbers are bit sets: 1 picks max x, 2 max y, 4 max z. Faces run min x, min y, min z,
// then max x, max y, max z. Neighbouring corners differ in one bit, and the cross product of a
// face's first two edges points out of the box.
const int kBoxFaces[6][4] = {{0, 4, 6, 2}, {0, 1, 5, 4}, {0, 2, 3, 1}, {1, 3, 7, 5}, {2, 6, 7, 3}, {4, 5, 7, 6}};
} // namespace

void TransposeMatrix(float m[16])
{
    // Starting j above the diagonal swaps each pair once; a full loop would swap everything back.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
        {
            float t = m[i * 4 + j];
            m[i * 4 + j] = m[j * 4 + i];
            m[j * 4 + i] = t;
        }
}

// Leaves b * a in a, so the combined matrix applies the old a first and b second. The product is
// built in r because every row of it still reads the old a.
void MultiplyMatrix(float a[16], const float b[16])
{
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = b[i * 4 + 0] * a[0 * 4 + j] + b[i * 4 + 1] * a[1 * 4 + j] + b[i * 4 + 2] * a[2 * 4 + j] +
                           b[i * 4 + 3] * a[3 * 4 + j];
    std::memcpy(a, r, sizeof(r));
}

// Gives b * a in the same order as MultiplyMatrix. out is written last, so it may be the same
// array as a or b.
void CopyMultiplyMatrix(float out[16], const float a[16], const float b[16])
{
    float copy[16];
    std::memcpy(copy, a, sizeof(copy));
    MultiplyMatrix(copy, b);
    std::memcpy(out, copy, sizeof(copy));
}

// Inverts the 3 x 3 part by cofactors and turns the translation t into -(inverse * t). Scale 2
// with translation 6 becomes scale 0.5 with translation -3. The bottom row of m is not read, and
// the 3 x 3 determinant must not be zero.
void InvertAffine(float out[16], const float m[16])
{
    float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    float inv = 1.0f / Determinant3(a, b, c, d, e, f, g, h, i);
    float r[9] = {(e * i - f * h) * inv, (c * h - b * i) * inv, (b * f - c * e) * inv,
                  (f * g - d * i) * inv, (a * i - c * g) * inv, (c * d - a * f) * inv,
                  (d * h - e * g) * inv, (b * g - a * h) * inv, (a * e - b * d) * inv};
    float t[3] = {m[3], m[7], m[11]};
    float result[16];
    for (int row = 0; row < 3; ++row)
    {
        result[row * 4 + 0] = r[row * 3 + 0];
        result[row * 4 + 1] = r[row * 3 + 1];
        result[row * 4 + 2] = r[row * 3 + 2];
        result[row * 4 + 3] = -(r[row * 3 + 0] * t[0] + r[row * 3 + 1] * t[1] + r[row * 3 + 2] * t[2]);
    }
    result[12] = result[13] = result[14] = 0.0f;
    result[15] = 1.0f;
    std::memcpy(out, result, sizeof(result));
}

float MatrixDeterminant(const float m[16])
{
    float c0 = Determinant3(m[5], m[6], m[7], m[9], m[10], m[11], m[13], m[14], m[15]);
    float c1 = Determinant3(m[4], m[6], m[7], m[8], m[10], m[11], m[12], m[14], m[15]);
    float c2 = Determinant3(m[4], m[5], m[7], m[8], m[9], m[11], m[12], m[13], m[15]);
    float c3 = Determinant3(m[4], m[5], m[6], m[8], m[9], m[10], m[12], m[13], m[14]);
    return m[0] * c0 - m[1] * c1 + m[2] * c2 - m[3] * c3;
}

void InvertMatrix(float out[16], const float m[16])
{
    // Only an exact bottom row of 0, 0, 0, 1 takes the shorter path; a projection goes through the
    // full 4 x 4 inverse.
    if (m[12] == 0.0f && m[13] == 0.0f && m[14] == 0.0f && m[15] == 1.0f)
    {
        InvertAffine(out, m);
        return;
    }
    // Adjugate: out[j][i] is the cofactor of m[i][j].
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float minor[9];
            int k = 0;
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col)
                    if (row != i && col != j)
                        minor[k++] = m[row * 4 + col];
            float cofactor = Determinant3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5], minor[6],
                                          minor[7], minor[8]);
            r[j * 4 + i] = ((i + j) & 1) ? -cofactor : cofactor;
        }
    // Row 0 of m times its own cofactors, which the transposed layout put in column 0 of r
    // (elements 0, 4, 8, 12). At a determinant of 1 the adjugate already is the inverse.
    float det = m[0] * r[0] + m[1] * r[4] + m[2] * r[8] + m[3] * r[12];
    if (det != 1.0f)
    {
        float inv = 1.0f / det;
        for (float& v : r)
            v *= inv;
    }
    std::memcpy(out, r, sizeof(r));
}

// Maps the box to clip space: x and y to -1..1, z to 0..1. For x from 0 to 10, out[0] is 0.2 and
// out[3] is -1, so 0 lands on -1 and 10 on 1. The box needs a nonzero extent on each axis.
void OrthoMatrix(float out[16], const float min[3], const float max[3])
{
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = -2.0f / (min[0] - max[0]);
    out[3] = (2.0f * max[0]) / (min[0] - max[0]) + 1.0f;
    out[5] = -2.0f / (min[1] - max[1]);
    out[7] = (2.0f * max[1]) / (min[1] - max[1]) + 1.0f;
    out[10] = 1.0f / (max[2] - min[2]);
    out[11] = -min[2] / (max[2] - min[2]);
    out[15] = 1.0f;
}

// Row 2 yields clip z, so this is the world direction in which depth grows before the divide, the
// same direction as the near plane normal from FrustumPlanes.
void NormalizedRow2(const float m[16], float out[3])
{
    float length = std::sqrt(m[8] * m[8] + m[9] * m[9] + m[10] * m[10]);
    out[0] = m[8] / length;
    out[1] = m[9] / length;
    out[2] = m[10] / length;
}

// Builds three perpendicular unit columns with the normalized direction as the third. The columns
// form a mirrored set (the first cross the second is -n): direction (0, 0, 1) gives (1, 0, 0), (0,
// -1, 0), (0, 0, 1). The direction must not be zero.
void BasisFromDirection(float out[16], const float direction[3])
{
    Vec3 n = V(direction);
    n = n * (1.0f / std::sqrt(Dot(n, n)));
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    Vec3 aux;
    // Drops the smallest component of n, then swaps the other two with one sign flipped, which
    // makes the dot product with n zero. Dropping the smallest keeps aux well away from zero
    // length.
    if (ay >= ax && ax <= az)
        aux = {0.0f, -n.z, n.y};
    else if (ay <= ax && ay <= az)
        aux = {-n.z, 0.0f, n.x};
    else
        aux = {-n.y, n.x, 0.0f};
    float auxLength = std::sqrt(Dot(aux, aux));
    if (auxLength != 0.0f)
        aux = aux * (1.0f / auxLength);
    Vec3 c0 = Cross(n, aux);
    c0 = c0 * (1.0f / std::sqrt(Dot(c0, c0)));
    Vec3 columns[3] = {c0, aux, n};
    std::memset(out, 0, 16 * sizeof(float));
    for (int col = 0; col < 3; ++col)
    {
        out[0 * 4 + col] = columns[col].x;
        out[1 * 4 + col] = columns[col].y;
        out[2 * 4 + col] = columns[col].z;
    }
    out[15] = 1.0f;
}

// Treats p as having w = 1 and leaves the result undivided; callers that project divide by out[3]
// themselves.
void TransformPoint4(const float m[16], const float p[3], float out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = m[i * 4 + 0] * p[0] + m[i * 4 + 1] * p[1] + m[i * 4 + 2] * p[2] + m[i * 4 + 3];
}

void FrustumPlanes(const float m[16], float out[6][4], bool* hasFarPlane)
{
    const float* row0 = m;
    const float* row1 = m + 4;
    const float* row2 = m + 8;
    const float* row3 = m + 12;
    // Each plane is a clip inequality rewritten as a sum of rows: x >= -w becomes row3 + row0, z
    // >= 0 is row2 alone, and z <= w becomes row3 - row2. Inside is positive.
    for (int k = 0; k < 4; ++k)
    {
        out[0][k] = row3[k] + row0[k];
        out[1][k] = row3[k] - row0[k];
        out[2][k] = row3[k] + row1[k];
        out[3][k] = row3[k] - row1[k];
        out[4][k] = row2[k];
        out[5][k] = row3[k] - row2[k];
    }
    // With an infinite projection, such as row2 = (0, 0, 1, -n) and row3 = (0, 0, 1, 0), row3 -
    // row2 has no normal and the flag is false. This must be decided before normalizing, which
    // would divide that zero normal by its zero length.
    Vec3 farNormal = {out[5][0], out[5][1], out[5][2]};
    Vec3 nearNormal = {out[4][0], out[4][1], out[4][2]};
    *hasFarPlane = Dot(farNormal, farNormal) != 0.0f && Dot(farNormal, nearNormal) < 0.0f;
    // Scaling all four terms by the normal's length makes plane values true distances. out[5] is
    // meaningful only when hasFarPlane is true.
    for (int p = 0; p < 6; ++p)
    {
        float length = std::sqrt(out[p][0] * out[p][0] + out[p][1] * out[p][1] + out[p][2] * out[p][2]);
        for (int k = 0; k < 4; ++k)
            out[p][k] /= length;
    }
}

void FrustumCorners(float out[8][3], const float m[16])
{
    float inverse[16];
    InvertMatrix(inverse, m);
    for (int k = 0; k < 8; ++k)
    {
        // Bits of k pick right, top and far, so corners 0 to 3 lie on the near plane and corner 5
        // is (1, -1, 1).
        float clip[3] = {(k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : 0.0f};
        float h[4];
        TransformPoint4(inverse, clip, h);
        for (int a = 0; a < 3; ++a)
            out[k][a] = h[a] / h[3];
    }
}

// Takes the extremes of the eight projected corners. They bound the box only if h[3] has the same
// sign at all corners, since the divide flips points behind the eye.
void ProjectBoxBounds(float outMin[3], float outMax[3], const float m[16], const float min[3], const float max[3])
{
    for (int a = 0; a < 3; ++a)
    {
        outMin[a] = kOcclusionFloatMax;
        outMax[a] = -kOcclusionFloatMax;
    }
    for (int k = 0; k < 8; ++k)
    {
        float corner[3] = {(k & 1) ? max[0] : min[0], (k & 2) ? max[1] : min[1], (k & 4) ? max[2] : min[2]};
        float h[4];
        TransformPoint4(m, corner, h);
        for (int a = 0; a < 3; ++a)
        {
            float v = h[a] / h[3];
            outMin[a] = v < outMin[a] ? v : outMin[a];
            outMax[a] = v > outMax[a] ? v : outMax[a];
        }
    }
}

// Bounds an affine transform without visiting corners: each matrix term adds its smaller product
// to lo and its larger to hi. Row (-1, 0, 0, 5) with x from 1 to 3 gives 2 to 4. Outputs must not
// share storage with min or max, which later rows still read.
void TransformBoxBounds(float outMin[3], float outMax[3], const float m[16], const float min[3], const float max[3])
{
    for (int i = 0; i < 3; ++i)
    {
        float lo = m[i * 4 + 3], hi = m[i * 4 + 3];
        for (int k = 0; k < 3; ++k)
        {
            float a = m[i * 4 + k] * min[k], b = m[i * 4 + k] * max[k];
            lo += a < b ? a : b;
            hi += a < b ? b : a;
        }
        outMin[i] = lo;
        outMax[i] = hi;
    }
}

MaskedPlane MakeMaskedPlane(const float plane[4])
{
    MaskedPlane result;
    for (int k = 0; k < 4; ++k)
    {
        // A set mask selects max for that axis in BoxInFrontOfPlane. A zero coefficient selects
        // min, which makes no difference because its product is zero.
        result.mask[k] = plane[k] > 0.0f ? 0xFFFFFFFFu : 0u;
        result.plane[k] = plane[k];
    }
    return result;
}

void BoxFaceCorners(const float min[3], const float max[3], int face, float out[4][3])
{
    for (int i = 0; i < 4; ++i)
    {
        int corner = kBoxFaces[face][i];
        out[i][0] = (corner & 1) ? max[0] : min[0];
        out[i][1] = (corner & 2) ? max[1] : min[1];
        out[i][2] = (corner & 4) ? max[2] : min[2];
    }
}

// Tests, for each plane, the box corner farthest along its normal; if even that is behind, the
// whole box is. A box outside near a frustum edge may still pass, so true means "not ruled out".
// An empty set returns true.
bool BoxInPlaneSet(const OcclusionPlaneSet& set, const float min[3], const float max[3])
{
    for (int p = 0; p < set.count; ++p)
    {
        const float* plane = set.planes[p];
        float vertex[3] = {plane[0] > 0.0f ? max[0] : min[0], plane[1] > 0.0f ? max[1] : min[1],
                           plane[2] > 0.0f ? max[2] : min[2]};
        if (PlaneDistance(plane, vertex) < 0.0f)
            return false;
    }
    return true;
}

bool BoxInFrontOfPlane(const MaskedPlane& plane, const float min[3], const float max[3])
{
    float vertex[3];
    for (int a = 0; a < 3; ++a)
        vertex[a] = plane.mask[a] ? max[a] : min[a];
    return PlaneDistance(plane.plane, vertex) >= 0.0f;
}

// Separating axis test with the segment as centre and half vector: first the three box axes, then
// the cross products of the segment with them. Touching counts as overlap.
bool SegmentOverlapsBox(const float min[3], const float max[3], const float p0[3], const float p1[3])
{
    Vec3 half = (V(p1) - V(p0)) * 0.5f;
    Vec3 centre = V(p0) + half;
    Vec3 boxCentre = (V(min) + V(max)) * 0.5f;
    Vec3 extent = (V(max) - V(min)) * 0.5f;
    Vec3 offset = centre - boxCentre;
    for (int a = 0; a < 3; ++a)
        if (std::fabs(Component(offset, a)) > std::fabs(Component(half, a)) + Component(extent, a))
            return false;
    const int pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& pair : pairs)
    {
        int a = pair[0], b = pair[1];
        // Catches segments that pass a box corner diagonally. For a box from -1 to 1 and a segment
        // from (3, 0, 0) to (0, 3, 0), the axis tests pass, but here lhs is 4.5 and rhs 3, so they
        // are apart.
        float lhs = std::fabs(Component(half, a) * Component(offset, b) - Component(half, b) * Component(offset, a));
        float rhs = Component(extent, a) * std::fabs(Component(half, b)) +
                    Component(extent, b) * std::fabs(Component(half, a));
        if (lhs > rhs)
            return false;
    }
    return true;
}

bool SegmentCrossesQuad(const float p[3], const float q[3], const float a[3], const float b[3], const float c[3],
                        const float d[3])
{
    Vec3 P = V(p), Q = V(q), A = V(a), B = V(b), C = V(c), D = V(d);
    // Both ends on one side of the plane through a, b and c means no crossing. d is not tested, so
    // the quad must be flat, and also convex for the edge test below.
    if (std::signbit(SignedVolume(P, A, B, C)) == std::signbit(SignedVolume(Q, A, B, C)))
        return false;
    Vec3 edges[4][2] = {{A, B}, {B, C}, {C, D}, {D, A}};
    // The line passes inside when it goes round all four edges the same way. Only agreement
    // matters, so either winding works.
    bool negative = SignedVolume(P, Q, edges[0][0], edges[0][1]) < 0.0f;
    for (int e = 1; e < 4; ++e)
        if ((SignedVolume(P, Q, edges[e][0], edges[e][1]) < 0.0f) != negative)
            return false;
    return true;
}

bool QuadOverlapsBox(const float min[3], const float max[3], const float quad[4][3])
{
    uint32_t codes[4];
    for (int i = 0; i < 4; ++i)
    {
        codes[i] = Outcode(min, max, quad[i]);
        if (codes[i] == 0)
            return true;
    }
    // A shared bit means all corners lie beyond the same box side. Codes 1 and 8 share none, so
    // such a quad needs the tests below.
    if (codes[0] & codes[1] & codes[2] & codes[3])
        return false;
    for (int i = 0; i < 4; ++i)
        if (SegmentOverlapsBox(min, max, quad[i], quad[(i + 1) & 3]))
            return true;
    // What remains is a box that pierces the quad's interior without touching an edge. The
    // diagonal that best follows the normal reaches farthest to both sides of the plane: for
    // normal (1, -1, 0) it runs from (min x, max y) to (max x, min y).
    Vec3 normal = Cross(V(quad[1]) - V(quad[0]), V(quad[2]) - V(quad[0]));
    float first[3], second[3];
    for (int a = 0; a < 3; ++a)
    {
        bool negative = Component(normal, a) < 0.0f;
        first[a] = negative ? max[a] : min[a];
        second[a] = negative ? min[a] : max[a];
    }
    return SegmentCrossesQuad(first, second, quad[0], quad[1], quad[2], quad[3]);
}

// Writes the triangle as c + s * e0 + t * e1 and minimizes the squared distance, choosing a region
// by the signs of s, t and s + t - det. With c at the origin, a = (1, 0, 0), b = (0, 1, 0) and p =
// (2, 0, 0), s is 2 and t is 0, so the edge case clamps to a and returns 1.
float PointTriangleDistanceSq(const float a[3], const float b[3], const float c[3], const float p[3])
{
    Vec3 e0 = V(a) - V(c), e1 = V(b) - V(c), D = V(c) - V(p);
    float a00 = Dot(e0, e0), a01 = Dot(e0, e1), a11 = Dot(e1, e1);
    float b0 = Dot(e0, D), b1 = Dot(e1, D), cc = Dot(D, D);
    float det = std::fabs(a00 * a11 - a01 * a01);
    // det is four times the squared area, so triangles under an area of about 0.005 are reported
    // as infinitely far instead of being divided by almost zero.
    if (det < 0.0001f)
        return kOcclusionFloatMax;
    // s and t are still multiplied by det, so regions are compared with det and only the interior
    // case divides.
    float s = a01 * b1 - a11 * b0;
    float t = a01 * b0 - a00 * b1;
    float distance;
    // Squared distance at parameter (s, t) of the triangle's plane.
    auto at = [&](float s1, float t1) { return s1 * (a00 * s1 + a01 * t1 + 2.0f * b0) + t1 * (a01 * s1 + a11 * t1 + 2.0f * b1) + cc; };
    // Closest point on the edge s + t = 1.
    auto onEdge12 = [&]() {
        float numer = a11 + b1 - a01 - b0;
        float denom = a00 - 2.0f * a01 + a11;
        // The two early returns clamp to the ends of the edge: b when numer is not positive, a
        // when it reaches denom.
        if (numer <= 0.0f)
            return a11 + 2.0f * b1 + cc;
        if (numer >= denom)
            return a00 + 2.0f * b0 + cc;
        float s1 = numer / denom;
        return at(s1, 1.0f - s1);
    };
    if (s + t <= det)
    {
        if (s < 0.0f)
        {
            if (t < 0.0f)
            {
                // Along e0 the distance is a00 * s * s + 2 * b0 * s + cc, lowest at s = -b0 / a00
                // with value cc - b0 * b0 / a00. If that s reaches 1, corner a is nearest. The e1
                // cases follow the same pattern.
                if (b0 < 0.0f)
                    distance = -b0 >= a00 ? a00 + 2.0f * b0 + cc : -b0 * b0 / a00 + cc;
                else
                    distance = b1 >= 0.0f ? cc : (-b1 >= a11 ? a11 + 2.0f * b1 + cc : -b1 * b1 / a11 + cc);
            }
            else
                distance = b1 >= 0.0f ? cc : (-b1 >= a11 ? a11 + 2.0f * b1 + cc : -b1 * b1 / a11 + cc);
        }
        else if (t < 0.0f)
            distance = b0 >= 0.0f ? cc : (-b0 >= a00 ? a00 + 2.0f * b0 + cc : -b0 * b0 / a00 + cc);
        else
        {
            float inv = 1.0f / det;
            distance = at(s * inv, t * inv);
        }
    }
    else if (s < 0.0f)
    {
        // Beyond corner b, comparing the slopes decides between the edge to a and the edge to c.
        // The t < 0 branch below mirrors this for corner a.
        float tmp0 = a01 + b0, tmp1 = a11 + b1;
        if (tmp1 > tmp0)
            distance = onEdge12();
        else
            distance = tmp1 <= 0.0f ? a11 + 2.0f * b1 + cc : (b1 >= 0.0f ? cc : -b1 * b1 / a11 + cc);
    }
    else if (t < 0.0f)
    {
        float tmp0 = a01 + b1, tmp1 = a00 + b0;
        if (tmp1 > tmp0)
            distance = onEdge12();
        else
            distance = tmp1 <= 0.0f ? a00 + 2.0f * b0 + cc : (b0 >= 0.0f ? cc : -b0 * b0 / a00 + cc);
    }
    else
        distance = onEdge12();
    // Rounding can push a distance near zero slightly negative; the absolute value keeps a later
    // square root valid.
    return std::fabs(distance);
}

// Maps 0 to min and 65535 to max; 13107 is a fifth of the range, so between 10 and 20 it gives
// about 12.
float DequantizeCoordinate(uint32_t value, float min, float max)
{
    float t = float(value) * (1.0f / 65535.0f);
    return (1.0f - t) * min + t * max;
}

// Expects the three minima first, then the three maxima, as fractions of the parent box. outMin
// must not be the parentMin array, because parentMin[a] is read again for outMax[a].
void DequantizeBox(const uint16_t quantized[6], const float parentMin[3], const float parentMax[3], float outMin[3],
                   float outMax[3])
{
    for (int a = 0; a < 3; ++a)
    {
        outMin[a] = DequantizeCoordinate(quantized[a], parentMin[a], parentMax[a]);
        outMax[a] = DequantizeCoordinate(quantized[3 + a], parentMin[a], parentMax[a]);
    }
}
} // namespace Occlusion
