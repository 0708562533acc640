using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // A plane: points p with dot(normal, p) + distance >= 0 are on its inner side (16 bytes).
    public partial struct Plane
    {
        private Vector3 m_Normal;
        private float m_Distance;

        public Vector3 normal { get { return m_Normal; } set { m_Normal = value; } }
        public float distance { get { return m_Distance; } set { m_Distance = value; } }
    }

    // Frustum planes of a matrix and the box-inside-planes test.
    public sealed class GeometryUtility
    {
        // Left, right, bottom, top, near, far.
        public static Plane[] CalculateFrustumPlanes(Matrix4x4 worldToProjectionMatrix)
        {
            Plane[] planes = new Plane[6];
            INTERNAL_CALL_Internal_ExtractPlanes(planes, ref worldToProjectionMatrix);
            return planes;
        }
        public static bool TestPlanesAABB(Plane[] planes, Bounds bounds) { return INTERNAL_CALL_TestPlanesAABB(planes, ref bounds); }

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void INTERNAL_CALL_Internal_ExtractPlanes(Plane[] planes, ref Matrix4x4 worldToProjectionMatrix);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_TestPlanesAABB(Plane[] planes, ref Bounds bounds);
    }
}
