#pragma once

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

#include <cstddef>

struct Matrix3x3f;

// Sixteen floats, column-major: element (row r, column c) at index c*4 + r.
// Points are column vectors; A*B applies B first. The translation of an
// affine matrix is at indices 12, 13, 14.
struct Matrix4x4f
{
    float m_Data[16] = {};

    float& Get(int row, int column) { return m_Data[column * 4 + row]; }
    float Get(int row, int column) const { return m_Data[column * 4 + row]; }
    float& operator[](int index) { return m_Data[index]; }
    float operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f GetAxisX() const { return Vector3f(m_Data[0], m_Data[1], m_Data[2]); }
    Vector3f GetAxisY() const { return Vector3f(m_Data[4], m_Data[5], m_Data[6]); }
    Vector3f GetAxisZ() const { return Vector3f(m_Data[8], m_Data[9], m_Data[10]); }
    Vector3f GetPosition() const { return Vector3f(m_Data[12], m_Data[13], m_Data[14]); }
    void SetPosition(const Vector3f& p) { m_Data[12] = p.x; m_Data[13] = p.y; m_Data[14] = p.z; }
    Vector4f GetRow(int row) const { return Vector4f(m_Data[row], m_Data[row + 4], m_Data[row + 8], m_Data[row + 12]); }
    Vector4f GetColumn(int c) const { return Vector4f(m_Data[c * 4], m_Data[c * 4 + 1], m_Data[c * 4 + 2], m_Data[c * 4 + 3]); }

    Matrix4x4f& SetIdentity();
    Matrix4x4f& SetZero();
    Matrix4x4f& FromMatrix3x3(const Matrix3x3f& m);
    Matrix4x4f& SetRows(const Vector3f& r0, const Vector3f& r1, const Vector3f& r2);
    Matrix4x4f& SetPositionAndAxes(const Vector3f& position, const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetScale(const Vector3f& scale);
    Matrix4x4f& SetTranslate(const Vector3f& translation);
    // this = this * Scale(s).
    Matrix4x4f& Scale(const Vector3f& s);
    // this = this * Translate(t).
    Matrix4x4f& Translate(const Vector3f& t);
    Matrix4x4f& SetTR(const Vector3f& position, const Quaternionf& rotation);
    Matrix4x4f& SetTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    Matrix4x4f& SetInverseTR(const Vector3f& position, const Quaternionf& rotation);

    // Projections in the clip convention z from -1 to 1, camera looking down -z.
    Matrix4x4f& SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);
    // Note the order: top before bottom.
    Matrix4x4f& SetFrustum(float left, float right, float top, float bottom, float zNear, float zFar);
    // Vertical field of view in degrees.
    Matrix4x4f& SetPerspective(float fovYDegrees, float aspect, float zNear, float zFar);
    Matrix4x4f& SetPerspectiveCotangent(float cotangent, float zNear, float zFar);

    Matrix4x4f& Transpose();
    // this = this * other; other may be this.
    Matrix4x4f& Multiply(const Matrix4x4f& other);
    double Determinant() const;
    bool IsIdentity(float epsilon = kVectorEpsilon) const;
    static bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon = kVectorEpsilon);

    // M*(p, 1) without a divide.
    Vector3f TransformPoint(const Vector3f& p) const;
    // The upper-left 3x3 times v.
    Vector3f TransformDirection(const Vector3f& v) const;
    // M*(p, 1) divided by w; (0, 0, 0) and false when |w| is not above 1e-7.
    bool ProjectPoint(const Vector3f& p, Vector3f& out) const;

    static const Matrix4x4f identity;
};

inline constexpr Matrix4x4f Matrix4x4f::identity = {{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                                     0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};

inline Vector3f Matrix4x4f::TransformPoint(const Vector3f& p) const
{
    const float* m = m_Data;
    return Vector3f(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                    m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                    m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

inline Vector3f Matrix4x4f::TransformDirection(const Vector3f& v) const
{
    const float* m = m_Data;
    return Vector3f(m[0] * v.x + m[4] * v.y + m[8] * v.z,
                    m[1] * v.x + m[5] * v.y + m[9] * v.z,
                    m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

// Transform classification of a matrix from the lengths of its axis columns.
enum TransformTypeBits
{
    kNoScaleTransform = 0,
    kUniformScaleTransform = 1,
    kNonUniformScaleTransform = 2,
    kOddNegativeScaleTransform = 4,
};

void QuaternionToMatrix4x4(const Quaternionf& q, Matrix4x4f& out);
void TransposeMatrix4x4(const Matrix4x4f& src, Matrix4x4f& dst);
void CopyMatrix4x4(const Matrix4x4f& src, Matrix4x4f& dst);

// out = a*b in scalar code; out must not overlap a or b.
void MatrixProduct4x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);
// out = a*b in SIMD code with the same result as MatrixProduct4x4; out may alias a or b.
void MultiplyMatrices4x4Simd(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);
// out = a*b over the 3x4 parts, last row 0, 0, 0, 1; out must not overlap a or b.
void MatrixProductAffine(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);
// out[i] = (base*a[i])*b[i]; out must not overlap a or b.
void MultiplyMatrixArrayWithBase4x4(const Matrix4x4f& base, const Matrix4x4f* a, const Matrix4x4f* b,
                                    Matrix4x4f* out, std::size_t count);

// Inverse of a matrix whose last row is 0, 0, 0, 1; false and zeros when singular.
bool InvertAffineMatrix(const Matrix4x4f& src, Matrix4x4f& dst);
// Gauss-Jordan inverse with partial pivoting; false and zeros when singular.
bool InvertMatrixGeneral(const Matrix4x4f& src, Matrix4x4f& dst);

// kNoScaleTransform, kUniformScaleTransform (uniformScale = the scale) or
// kNonUniformScaleTransform, judged from the column lengths only.
int ComputeTransformType(const Matrix4x4f& matrix, float& uniformScale, float tolerance);

// out[i] = 3x4 part times (in[i], 1). in and out are the same array or do not overlap.
void TransformPoints3x4(const Matrix4x4f& matrix, const Vector3f* in, Vector3f* out, std::size_t count);
void TransformPoints3x4Strided(const Matrix4x4f& matrix, const void* in, std::size_t inStride, void* out,
                               std::size_t outStride, std::size_t count);
// out[i] = upper-left 3x3 times in[i] (directions).
void TransformPoints3x3(const Matrix4x4f& matrix, const Vector3f* in, Vector3f* out, std::size_t count);
void TransformPoints3x3Strided(const Matrix4x4f& matrix, const void* in, std::size_t inStride, void* out,
                               std::size_t outStride, std::size_t count);
