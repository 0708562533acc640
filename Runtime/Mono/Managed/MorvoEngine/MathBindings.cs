using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // Value-type arguments go by ref and value-type results come back through a trailing out
    // argument, under the bound names.
    public partial struct Vector3
    {
        public Vector3(float x, float y, float z) { this.x = x; this.y = y; this.z = z; }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Slerp(ref Vector3 a, ref Vector3 b, float t, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_RotateTowards(ref Vector3 current, ref Vector3 target, float maxRadiansDelta, float maxMagnitudeDelta, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_OrthoNormalize2(ref Vector3 normal, ref Vector3 tangent);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_OrthoNormalize3(ref Vector3 normal, ref Vector3 tangent, ref Vector3 binormal);

        public static Vector3 Slerp(Vector3 a, Vector3 b, float t) { Vector3 v; INTERNAL_CALL_Slerp(ref a, ref b, t, out v); return v; }
        public static Vector3 RotateTowards(Vector3 current, Vector3 target, float maxRadiansDelta, float maxMagnitudeDelta)
        {
            Vector3 v;
            INTERNAL_CALL_RotateTowards(ref current, ref target, maxRadiansDelta, maxMagnitudeDelta, out v);
            return v;
        }
        public static void OrthoNormalize(ref Vector3 normal, ref Vector3 tangent) { INTERNAL_CALL_Internal_OrthoNormalize2(ref normal, ref tangent); }
        public static void OrthoNormalize(ref Vector3 normal, ref Vector3 tangent, ref Vector3 binormal)
        {
            INTERNAL_CALL_Internal_OrthoNormalize3(ref normal, ref tangent, ref binormal);
        }
    }

    public partial struct Quaternion
    {
        public Quaternion(float x, float y, float z, float w) { this.x = x; this.y = y; this.z = z; this.w = w; }
        public static Quaternion identity { get { return new Quaternion(0, 0, 0, 1); } }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Inverse(ref Quaternion q, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Slerp(ref Quaternion a, ref Quaternion b, float t, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_UnclampedSlerp(ref Quaternion a, ref Quaternion b, float t, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Lerp(ref Quaternion a, ref Quaternion b, float t, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_FromToRotation(ref Vector3 from, ref Vector3 to, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_LookRotation(ref Vector3 forward, ref Vector3 upwards, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_AngleAxis(float angle, ref Vector3 axis, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_AxisAngle(ref Vector3 axis, float angle, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_FromEulerRad(ref Vector3 euler, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_ToEulerRad(ref Quaternion q, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_ToAxisAngleRad(ref Quaternion q, out Vector3 axis, out float angle);

        public static Quaternion Inverse(Quaternion q) { Quaternion v; INTERNAL_CALL_Inverse(ref q, out v); return v; }
        public static Quaternion Slerp(Quaternion a, Quaternion b, float t) { Quaternion v; INTERNAL_CALL_Slerp(ref a, ref b, t, out v); return v; }
        public static Quaternion SlerpUnclamped(Quaternion a, Quaternion b, float t) { Quaternion v; INTERNAL_CALL_UnclampedSlerp(ref a, ref b, t, out v); return v; }
        public static Quaternion Lerp(Quaternion a, Quaternion b, float t) { Quaternion v; INTERNAL_CALL_Lerp(ref a, ref b, t, out v); return v; }
        public static Quaternion FromToRotation(Vector3 from, Vector3 to) { Quaternion v; INTERNAL_CALL_FromToRotation(ref from, ref to, out v); return v; }
        public static Quaternion LookRotation(Vector3 forward, Vector3 upwards) { Quaternion v; INTERNAL_CALL_LookRotation(ref forward, ref upwards, out v); return v; }
        public static Quaternion AngleAxis(float angle, Vector3 axis) { Quaternion v; INTERNAL_CALL_AngleAxis(angle, ref axis, out v); return v; }
        public static Quaternion AxisAngle(Vector3 axis, float angle) { Quaternion v; INTERNAL_CALL_AxisAngle(ref axis, angle, out v); return v; }
        public static Quaternion Internal_FromEulerRad(Vector3 euler) { Quaternion v; INTERNAL_CALL_Internal_FromEulerRad(ref euler, out v); return v; }
        public static Vector3 Internal_ToEulerRad(Quaternion q) { Vector3 v; INTERNAL_CALL_Internal_ToEulerRad(ref q, out v); return v; }
        public static void Internal_ToAxisAngleRad(Quaternion q, out Vector3 axis, out float angle) { INTERNAL_CALL_Internal_ToAxisAngleRad(ref q, out axis, out angle); }
    }

    public partial struct Matrix4x4
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Inverse(ref Matrix4x4 m, out Matrix4x4 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Transpose(ref Matrix4x4 m, out Matrix4x4 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Invert(ref Matrix4x4 m, out Matrix4x4 result);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_TRS(ref Vector3 position, ref Quaternion rotation, ref Vector3 scale, out Matrix4x4 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Ortho(float left, float right, float bottom, float top, float zNear, float zFar, out Matrix4x4 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Perspective(float fov, float aspect, float zNear, float zFar, out Matrix4x4 value);

        // An instance call on the value: the runtime passes a pointer to it.
        public extern bool isIdentity { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public static Matrix4x4 Inverse(Matrix4x4 m) { Matrix4x4 v; INTERNAL_CALL_Inverse(ref m, out v); return v; }
        public static Matrix4x4 Transpose(Matrix4x4 m) { Matrix4x4 v; INTERNAL_CALL_Transpose(ref m, out v); return v; }
        public static bool Invert(Matrix4x4 m, out Matrix4x4 result) { return INTERNAL_CALL_Invert(ref m, out result); }
        public static Matrix4x4 TRS(Vector3 position, Quaternion rotation, Vector3 scale) { Matrix4x4 v; INTERNAL_CALL_TRS(ref position, ref rotation, ref scale, out v); return v; }
        public static Matrix4x4 Ortho(float left, float right, float bottom, float top, float zNear, float zFar)
        {
            Matrix4x4 v;
            Ortho(left, right, bottom, top, zNear, zFar, out v);
            return v;
        }
        public static Matrix4x4 Perspective(float fov, float aspect, float zNear, float zFar) { Matrix4x4 v; Perspective(fov, aspect, zNear, zFar, out v); return v; }
    }

    public partial struct Bounds
    {
        public Bounds(Vector3 center, Vector3 size)
        {
            this.center = center;
            extents = new Vector3(size.x * 0.5f, size.y * 0.5f, size.z * 0.5f);
        }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Internal_Contains(ref Bounds bounds, ref Vector3 point);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float INTERNAL_CALL_Internal_SqrDistance(ref Bounds bounds, ref Vector3 point);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Internal_IntersectRay(ref Ray ray, ref Bounds bounds, out float distance);

        public bool Contains(Vector3 point) { return INTERNAL_CALL_Internal_Contains(ref this, ref point); }
        public float SqrDistance(Vector3 point) { return INTERNAL_CALL_Internal_SqrDistance(ref this, ref point); }
        public bool IntersectRay(Ray ray, out float distance) { return INTERNAL_CALL_Internal_IntersectRay(ref ray, ref this, out distance); }
    }

    public partial struct Ray
    {
        public Ray(Vector3 origin, Vector3 direction) { m_Origin = origin; m_Direction = direction; }
        public Vector3 origin { get { return m_Origin; } }
        public Vector3 direction { get { return m_Direction; } }
    }

    public sealed partial class Mathf
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int NextPowerOfTwo(int value);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int ClosestPowerOfTwo(int value);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool IsPowerOfTwo(int value);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float GammaToLinearSpace(float value);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float LinearToGammaSpace(float value);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float PerlinNoise(float x, float y);
    }
}
