using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // Value-type results come back through a trailing out argument under the bound name.
    public sealed partial class Random
    {
        public static extern int seed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float value { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float Range(float min, float max);
        public static int Range(int min, int max) { return RandomRangeInt(min, max); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int RandomRangeInt(int min, int max);

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void get_onUnitSphere(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void get_insideUnitSphere(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void GetRandomUnitCircle(out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void get_rotation(out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void get_rotationUniform(out Quaternion value);

        public static Vector3 onUnitSphere { get { Vector3 v; get_onUnitSphere(out v); return v; } }
        public static Vector3 insideUnitSphere { get { Vector3 v; get_insideUnitSphere(out v); return v; } }
        public static Vector2 insideUnitCircle { get { Vector2 v; GetRandomUnitCircle(out v); return v; } }
        public static Quaternion rotation { get { Quaternion q; get_rotation(out q); return q; } }
        public static Quaternion rotationUniform { get { Quaternion q; get_rotationUniform(out q); return q; } }
    }
}
