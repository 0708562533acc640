// MorvoEngine.Vector3, Quaternion, Matrix4x4, Bounds and Mathf: the native math that scripts call.
// None raises. Value-type arguments come by pointer; value-type results go back through a trailing
// pointer to the managed storage (the managed side declares them as out arguments).
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/PerlinNoise.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// Gives scripts vector, quaternion, matrix, bounds and scalar math through small functions that
// keep no state of their own. Many only unpack pointers and forward to the foundation math code.
// The rest clamp interpolation factors, convert degrees to radians, pick a fallback for degenerate
// input, or do the bit and color-curve arithmetic in place. The macro lists pair managed method
// names with these functions, and the five tables built from them are declared callable from any
// thread.
constexpr float kPi = 3.1415927410125732f;

// Keeps interpolation between its two end values: a t of 1.5 acts as 1 and -0.2 as 0.
// Quaternion_UnclampedSlerp is the one interpolation here that leaves it out.
float Clamp01(float t)
{
    return std::clamp(t, 0.0f, 1.0f);
}

// Builds the vector part from the axis times the sine of half the angle, and w from the cosine.
// Dividing the sine by the axis length normalizes the axis in the same step: axis (0, 2, 0) with
// pi radians gives s = 0.5 and the rotation (0, 1, 0, 0), up to rounding.
Quaternionf AxisAngleRotation(const Vector3f& axis, float radians)
{
    const float length = Vector3f::Magnitude(axis);
    // Written as a negated test so that a NaN length also lands here. A missing axis gives the
    // identity rotation instead of a division by zero.
    if (!(length > 0.000001f))
        return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    const float s = std::sin(radians * 0.5f) / length;
    return Quaternionf(axis.x * s, s * axis.y, s * axis.z, std::cos(radians * 0.5f));
}

// Vector3
void Vector3_Slerp(const Vector3f* a, const Vector3f* b, float t, Vector3f* value)
{
    *value = Vector3f::Slerp(*a, *b, Clamp01(t));
}
void Vector3_RotateTowards(const Vector3f* current, const Vector3f* target, float maxRadiansDelta,
                           float maxMagnitudeDelta, Vector3f* value)
{
    *value = RotateTowards(*current, *target, maxRadiansDelta, maxMagnitudeDelta);
}
void Vector3_OrthoNormalize2(Vector3f* normal, Vector3f* tangent)
{
    // The vectors are both input and output: the results overwrite the caller's values, so there
    // is no trailing result pointer.
    OrthoNormalize(*normal, *tangent);
}
void Vector3_OrthoNormalize3(Vector3f* normal, Vector3f* tangent, Vector3f* binormal)
{
    OrthoNormalize3(*normal, *tangent, *binormal);
}

// Quaternion
void Quaternion_Inverse(const Quaternionf* q, Quaternionf* value)
{
    *value = Quaternionf(-q->x, -q->y, -q->z, q->w);
}
void Quaternion_Slerp(const Quaternionf* a, const Quaternionf* b, float t, Quaternionf* value)
{
    Slerp(*value, *a, *b, Clamp01(t));
}
void Quaternion_UnclampedSlerp(const Quaternionf* a, const Quaternionf* b, float t, Quaternionf* value)
{
    // t goes in as given, so values outside 0 to 1 are passed on to the interpolation.
    Slerp(*value, *a, *b, t);
}
void Quaternion_Lerp(const Quaternionf* a, const Quaternionf* b, float t, Quaternionf* value)
{
    QuaternionNlerp(*value, *a, *b, Clamp01(t));
}
void Quaternion_FromToRotation(const Vector3f* from, const Vector3f* to, Quaternionf* value)
{
    FromToQuaternion(*value, *from, *to);
}
void Quaternion_LookRotation(const Vector3f* forward, const Vector3f* upwards, Quaternionf* value)
{
    Quaternionf rotation(0.0f, 0.0f, 0.0f, 1.0f);
    // When forward and upwards together give no rotation, forward alone decides: the fallback
    // turns +Z onto the normalized forward and ignores upwards.
    if (!LookRotationToQuaternion(*forward, *upwards, rotation))
    {
        const float length = Vector3f::Magnitude(*forward);
        // This guards the division by length below. A shorter forward has no usable direction, so
        // the script gets identity and a plain log message.
        if (length > 0.00001f)
        {
            float matrix[3][3];
            FromToRotationMatrix(Vector3f(0.0f, 0.0f, 1.0f), *forward / length, matrix);
            Matrix3x3f rotationMatrix;
            // The helper fills a bare array indexed by row, then column. Copying through Get keeps
            // this code independent of how Matrix3x3f orders its storage.
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    rotationMatrix.Get(row, column) = matrix[row][column];
            MatrixToQuaternion(rotationMatrix, rotation);
        }
        else
        {
            rotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
            LogString("Look rotation viewing vector is zero");
        }
    }
    *value = rotation;
}
// Degrees become a fraction of a full turn and then radians: 90 / 360 * 2 * pi is about 1.5708.
void Quaternion_AngleAxis(float degrees, const Vector3f* axis, Quaternionf* value)
{
    *value = AxisAngleRotation(*axis, degrees / 360.0f * 2.0f * kPi);
}
void Quaternion_AxisAngle(const Vector3f* axis, float radians, Quaternionf* value)
{
    *value = AxisAngleRotation(*axis, radians);
}
void Quaternion_FromEulerRad(const Vector3f* euler, Quaternionf* value)
{
    QuaternionFromEulerRad(*value, *euler);
}
void Quaternion_ToEulerRad(const Quaternionf* q, Vector3f* value)
{
    // The angles are taken from a normalized copy, so a quaternion that has drifted from unit
    // length can still be converted and the caller's value stays as it was.
    Quaternionf normalized;
    QuaternionNormalizeSafe(normalized, *q);
    QuaternionToEulerRad(*value, normalized);
}
void Quaternion_ToAxisAngleRad(const Quaternionf* q, Vector3f* axis, float* angle)
{
    // Rounding can leave w slightly beyond 1 even after normalizing, and acos would then return
    // NaN; the clamp below prevents that. A w of 0.7071 gives an angle of about 1.5708.
    Quaternionf n;
    QuaternionNormalizeSafe(n, *q);
    *angle = 2.0f * std::acos(std::clamp(n.w, -1.0f, 1.0f));
    // With almost no rotation the vector part is close to zero and names no axis, so X is returned
    // by convention and the division below is skipped.
    if (std::fabs(*angle) < 0.000001f)
    {
        *axis = Vector3f(1.0f, 0.0f, 0.0f);
        return;
    }
    // For a unit quaternion, 1 - w * w is the squared length of the vector part, so scaling by c
    // makes the axis unit length. For (0, 0.7071, 0, 0.7071), c is about 1.4142 and the axis is
    // (0, 1, 0).
    const float c = 1.0f / std::sqrt(1.0f - n.w * n.w);
    *axis = Vector3f(c * n.x, n.y * c, c * n.z);
}

// Matrix4x4
void Matrix4x4_Inverse(const Matrix4x4f* m, Matrix4x4f* value)
{
    // Inverting into a local leaves the input intact while it is read, even if both pointers name
    // the same storage. The success flag is dropped here; scripts that need it call Invert.
    Matrix4x4f inverted = *m;
    InvertMatrixGeneral(*m, inverted);
    *value = inverted;
}
ManagedBool Matrix4x4_Invert(const Matrix4x4f* m, Matrix4x4f* result)
{
    return ToManagedBool(InvertMatrixGeneral(*m, *result));
}
void Matrix4x4_Transpose(const Matrix4x4f* m, Matrix4x4f* value)
{
    TransposeMatrix4x4(*m, *value);
}
ManagedBool Matrix4x4_get_isIdentity(const Matrix4x4f* self)
{
    return ToManagedBool(self->IsIdentity());
}
void Matrix4x4_TRS(const Vector3f* position, const Quaternionf* rotation, const Vector3f* scale, Matrix4x4f* value)
{
    value->SetTRS(*position, *rotation, *scale);
}
void Matrix4x4_Ortho(float left, float right, float bottom, float top, float zNear, float zFar, Matrix4x4f* value)
{
    value->SetOrtho(left, right, bottom, top, zNear, zFar);
}
void Matrix4x4_Perspective(float fov, float aspect, float zNear, float zFar, Matrix4x4f* value)
{
    value->SetPerspective(fov, aspect, zNear, zFar);
}

// Bounds
ManagedBool Bounds_Contains(const AABB* bounds, const Vector3f* point)
{
    // Both ends are inclusive, so a point exactly on a face counts as inside. A NaN coordinate
    // fails its comparisons and gives false.
    const Vector3f low = bounds->GetMin();
    const Vector3f high = bounds->GetMax();
    return ToManagedBool(low.x <= point->x && point->x <= high.x && low.y <= point->y && point->y <= high.y &&
                         low.z <= point->z && point->z <= high.z);
}
float Bounds_SqrDistance(const AABB* bounds, const Vector3f* point)
{
    // The native helper takes the point first, the reverse of this function's own order.
    return AABBSqrDistance(*point, *bounds);
}
ManagedBool Bounds_IntersectRay(const Ray* ray, const AABB* bounds, float* distance)
{
    return ToManagedBool(IntersectRayAABBDistance(*ray, *bounds, *distance));
}

// Mathf: integers taken unsigned.
int Mathf_NextPowerOfTwo(int value)
{
    // Subtracting one first lets an exact power map to itself: 8 becomes 7, fills to 7 and returns
    // 8, while 9 becomes 8, fills to 15 and returns 16.
    std::uint32_t v = static_cast<std::uint32_t>(value) - 1u;
    // The shifts copy the highest set bit into the positions below it, doubling the reach each
    // time until 32 bits are covered.
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    // Unsigned arithmetic makes the edges wrap without undefined behavior: 0 turns into all ones
    // and comes back as 0. Inputs above 1 << 30 reach 1 << 31, which is negative as an int.
    return static_cast<int>(v + 1u);
}
int Mathf_ClosestPowerOfTwo(int value)
{
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    const std::uint32_t next = static_cast<std::uint32_t>(Mathf_NextPowerOfTwo(value));
    const std::uint32_t previous = next >> 1;
    // Compares the distance to the power below with the distance to the one above. 5 is 1 from 4
    // and 3 from 8, so it gives 4; 6 is 2 from both, and the strict comparison sends ties up to 8.
    return static_cast<int>(v - previous < next - v ? previous : next);
}
ManagedBool Mathf_IsPowerOfTwo(int value)
{
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    // v & (v - 1) clears the lowest set bit, so nothing remains when at most one bit was set: 12 &
    // 11 leaves 8 and gives false. Zero also gives true.
    return ToManagedBool((v & (v - 1u)) == 0u);
}
float Mathf_GammaToLinearSpace(float value)
{
    // The sRGB curve is a straight line near black; negative input takes this branch too and stays
    // negative.
    if (value <= 0.04045f)
        return value / 12.92f;
    // The curved part maps 0.5 to about 0.214. From 1 upwards a plain power takes over; the two
    // pieces meet at 1, so bright values continue without a jump.
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    return std::pow(value, 2.4f);
}
float Mathf_LinearToGammaSpace(float value)
{
    // Negative input is cut to zero here, so negative values do not survive a round trip with
    // GammaToLinearSpace.
    if (value <= 0.0f)
        return 0.0f;
    if (value <= 0.0031308f)
        return value * 12.92f;
    // The exponent is close to 1 / 2.4, which undoes the other direction: 0.214 comes back as
    // about 0.5. Both pieces give 1 at 1.
    if (value <= 1.0f)
        return 1.055f * std::pow(value, 0.41666f) - 0.055f;
    return std::pow(value, 0.41666f);
}
float Mathf_PerlinNoise(float x, float y)
{
    return ScriptPerlinNoise(x, y);
}
} // namespace

// A row ties a managed method's full name to the native function. The strings are not checked
// against the C# side when this compiles, so renaming a method there means changing its row here
// as well.
#define VECTOR3_CALLS(CALL)                                                                           \
    CALL("MorvoEngine.Vector3::INTERNAL_CALL_Slerp", Vector3_Slerp)                                  \
    CALL("MorvoEngine.Vector3::INTERNAL_CALL_RotateTowards", Vector3_RotateTowards)                  \
    CALL("MorvoEngine.Vector3::INTERNAL_CALL_Internal_OrthoNormalize2", Vector3_OrthoNormalize2)     \
    CALL("MorvoEngine.Vector3::INTERNAL_CALL_Internal_OrthoNormalize3", Vector3_OrthoNormalize3)
#define QUATERNION_CALLS(CALL)                                                                       \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_Inverse", Quaternion_Inverse)                        \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_Slerp", Quaternion_Slerp)                            \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_UnclampedSlerp", Quaternion_UnclampedSlerp)          \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_Lerp", Quaternion_Lerp)                              \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_FromToRotation", Quaternion_FromToRotation)          \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_LookRotation", Quaternion_LookRotation)              \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_AngleAxis", Quaternion_AngleAxis)                    \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_AxisAngle", Quaternion_AxisAngle)                    \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad", Quaternion_FromEulerRad)     \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_Internal_ToEulerRad", Quaternion_ToEulerRad)         \
    CALL("MorvoEngine.Quaternion::INTERNAL_CALL_Internal_ToAxisAngleRad", Quaternion_ToAxisAngleRad)
#define MATRIX_CALLS(CALL)                                                                           \
    CALL("MorvoEngine.Matrix4x4::INTERNAL_CALL_Inverse", Matrix4x4_Inverse)                          \
    CALL("MorvoEngine.Matrix4x4::INTERNAL_CALL_Transpose", Matrix4x4_Transpose)                      \
    CALL("MorvoEngine.Matrix4x4::INTERNAL_CALL_Invert", Matrix4x4_Invert)                            \
    CALL("MorvoEngine.Matrix4x4::get_isIdentity", Matrix4x4_get_isIdentity)                          \
    CALL("MorvoEngine.Matrix4x4::INTERNAL_CALL_TRS", Matrix4x4_TRS)                                  \
    CALL("MorvoEngine.Matrix4x4::Ortho", Matrix4x4_Ortho)                                            \
    CALL("MorvoEngine.Matrix4x4::Perspective", Matrix4x4_Perspective)
#define BOUNDS_CALLS(CALL)                                                                           \
    CALL("MorvoEngine.Bounds::INTERNAL_CALL_Internal_Contains", Bounds_Contains)                     \
    CALL("MorvoEngine.Bounds::INTERNAL_CALL_Internal_SqrDistance", Bounds_SqrDistance)               \
    CALL("MorvoEngine.Bounds::INTERNAL_CALL_Internal_IntersectRay", Bounds_IntersectRay)
#define MATHF_CALLS(CALL)                                                                            \
    CALL("MorvoEngine.Mathf::NextPowerOfTwo", Mathf_NextPowerOfTwo)                                  \
    CALL("MorvoEngine.Mathf::ClosestPowerOfTwo", Mathf_ClosestPowerOfTwo)                            \
    CALL("MorvoEngine.Mathf::IsPowerOfTwo", Mathf_IsPowerOfTwo)                                      \
    CALL("MorvoEngine.Mathf::GammaToLinearSpace", Mathf_GammaToLinearSpace)                          \
    CALL("MorvoEngine.Mathf::LinearToGammaSpace", Mathf_LinearToGammaSpace)                          \
    CALL("MorvoEngine.Mathf::PerlinNoise", Mathf_PerlinNoise)

// These use the any-thread form of the table macro, so a function added to one of the lists must
// not rely on main-thread state.
MORVO_DEFINE_ANY_THREAD_BINDING_TABLE(g_Vector3Bindings, VECTOR3_CALLS)
MORVO_DEFINE_ANY_THREAD_BINDING_TABLE(g_QuaternionBindings, QUATERNION_CALLS)
MORVO_DEFINE_ANY_THREAD_BINDING_TABLE(g_Matrix4x4Bindings, MATRIX_CALLS)
MORVO_DEFINE_ANY_THREAD_BINDING_TABLE(g_BoundsBindings, BOUNDS_CALLS)
MORVO_DEFINE_ANY_THREAD_BINDING_TABLE(g_MathfBindings, MATHF_CALLS)
