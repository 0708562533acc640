#pragma once

#include "Runtime/Foundation/Math/Vector3.h"

struct Matrix4x4f;
struct Quaternionf;

// Nine floats, column-major: element (row r, column c) at index c*3 + r.
struct Matrix3x3f
{
    float m_Data[9] = {};

    float& Get(int row, int column) { return m_Data[column * 3 + row]; }
    float Get(int row, int column) const { return m_Data[column * 3 + row]; }
    float& operator[](int index) { return m_Data[index]; }
    float operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f GetColumn(int c) const { return Vector3f(m_Data[c * 3], m_Data[c * 3 + 1], m_Data[c * 3 + 2]); }
    void SetColumn(int c, const Vector3f& v) { m_Data[c * 3] = v.x; m_Data[c * 3 + 1] = v.y; m_Data[c * 3 + 2] = v.z; }

    Matrix3x3f& SetIdentity();
    Matrix3x3f& SetZero();
    Matrix3x3f& SetScale(const Vector3f& scale);
    Matrix3x3f& SetRows(const Vector3f& r0, const Vector3f& r1, const Vector3f& r2);
    // The upper-left 3x3.
    Matrix3x3f& FromMatrix4x4(const Matrix4x4f& m);
    // this = this * other.
    Matrix3x3f& Multiply(const Matrix3x3f& other);
    Vector3f MultiplyPoint(const Vector3f& v) const;
    // Transpose times v: the inverse rotation for an orthonormal matrix.
    Vector3f MultiplyPointTranspose(const Vector3f& v) const;
    Matrix3x3f& Transpose();
    // Inverted through the general 4x4 inverse; false (and zeros) when singular.
    bool Invert();
    bool InvertTranspose();
    Matrix3x3f& SetFromToRotation(const Vector3f& from, const Vector3f& to);

    static Matrix3x3f FromRows(const Vector3f& r0, const Vector3f& r1, const Vector3f& r2);
    static Matrix3x3f Identity();
};

// Both spellings are in use across the engine.
using Matrix3x3 = Matrix3x3f;

// Rotation about a unit axis (not normalised here) by angle radians.
void AxisAngleToMatrix(Matrix3x3f& out, const Vector3f& axis, float angle);
void QuaternionToRotationMatrix(const Quaternionf& q, Matrix3x3f& out);
// Quaternion of a rotation matrix, normalised.
void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& out);
// Euler angles (ZXY extraction); false at gimbal lock, with z = 0 and valid x, y.
bool MatrixToEuler(const Matrix3x3f& m, Vector3f& out);
// Brings each component into [0, 2*pi) once, with a small tolerance at both ends.
void MakeEulerPositive(Vector3f& euler);
// The rotation taking unit vector from to unit vector to, row-major out[row][column].
void FromToRotationMatrix(const Vector3f& from, const Vector3f& to, float out[3][3]);
// Columns x, y, z with z along forward; false for a zero forward or one
// parallel to up (out = identity), or when the result is not orthonormal
// (out untouched).
bool LookRotationToMatrix(const Vector3f& forward, const Vector3f& up, Matrix3x3f& out);
// |m| times extent: how a box's half size grows under the matrix.
Vector3f TransformExtents(const Vector3f& extent, const Matrix3x3f& m);
