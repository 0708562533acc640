using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // One hit of a ray, capsule cast or body sweep: the engine fills the fields in this order.
    public partial struct RaycastHit
    {
        Vector3 m_Point;
        Vector3 m_Normal;
        int m_FaceID;
        float m_Distance;
        Vector2 m_UV;
        Collider m_Collider;

        public Vector3 point { get { return m_Point; } set { m_Point = value; } }
        public Vector3 normal { get { return m_Normal; } set { m_Normal = value; } }
        public Vector3 barycentricCoordinate
        {
            get { return new Vector3(1.0f - (m_UV.y + m_UV.x), m_UV.x, m_UV.y); }
            set { m_UV.x = value.y; m_UV.y = value.z; }
        }
        public float distance { get { return m_Distance; } set { m_Distance = value; } }
        public int triangleIndex { get { return m_FaceID; } }
        public Vector2 textureCoord { get { return CalculateRaycastTexCoord(m_Collider, m_UV, m_Point, m_FaceID, 0); } }
        public Vector2 textureCoord2 { get { return CalculateRaycastTexCoord(m_Collider, m_UV, m_Point, m_FaceID, 1); } }
        public Collider collider { get { return m_Collider; } }
        public Rigidbody rigidbody { get { return m_Collider != null ? m_Collider.attachedRigidbody : null; } }
        // The body's transform when the collider hit belongs to one, else the collider's.
        public Transform transform
        {
            get
            {
                Rigidbody body = rigidbody;
                if (body != null)
                    return body.transform;
                return m_Collider != null ? m_Collider.transform : null;
            }
        }

        private static Vector2 CalculateRaycastTexCoord(Collider collider, Vector2 uv, Vector3 point, int face, int index)
        {
            Vector2 value;
            INTERNAL_CALL_CalculateRaycastTexCoord(collider, ref uv, ref point, face, index, out value);
            return value;
        }
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void INTERNAL_CALL_CalculateRaycastTexCoord(Collider collider, ref Vector2 uv, ref Vector3 point, int face, int index, out Vector2 value);
    }

    // The scene-wide physics settings and the queries against the physics scene.
    public partial class Physics
    {
        public const int kIgnoreRaycastLayer = 1 << 2;
        public const int kDefaultRaycastLayers = ~kIgnoreRaycastLayer;
        public const int kAllLayers = ~0;
        const float kInfinity = float.PositiveInfinity;

        public static Vector3 gravity
        {
            get { Vector3 value; INTERNAL_get_gravity(out value); return value; }
            set { INTERNAL_set_gravity(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_get_gravity(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_set_gravity(ref Vector3 value);

        public static extern float minPenetrationForPenalty { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float bounceThreshold { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float sleepVelocity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float sleepAngularVelocity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float maxAngularVelocity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int solverIterationCount { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float penetrationPenaltyForce { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        public static bool Raycast(Vector3 origin, Vector3 direction)
        {
            return INTERNAL_CALL_Internal_RaycastTest(ref origin, ref direction, kInfinity, kDefaultRaycastLayers);
        }
        public static bool Raycast(Vector3 origin, Vector3 direction, float distance)
        {
            return INTERNAL_CALL_Internal_RaycastTest(ref origin, ref direction, distance, kDefaultRaycastLayers);
        }
        public static bool Raycast(Vector3 origin, Vector3 direction, float distance, int layerMask)
        {
            return INTERNAL_CALL_Internal_RaycastTest(ref origin, ref direction, distance, layerMask);
        }
        public static bool Raycast(Vector3 origin, Vector3 direction, out RaycastHit hitInfo)
        {
            return INTERNAL_CALL_Internal_Raycast(ref origin, ref direction, out hitInfo, kInfinity, kDefaultRaycastLayers);
        }
        public static bool Raycast(Vector3 origin, Vector3 direction, out RaycastHit hitInfo, float distance)
        {
            return INTERNAL_CALL_Internal_Raycast(ref origin, ref direction, out hitInfo, distance, kDefaultRaycastLayers);
        }
        public static bool Raycast(Vector3 origin, Vector3 direction, out RaycastHit hitInfo, float distance, int layerMask)
        {
            return INTERNAL_CALL_Internal_Raycast(ref origin, ref direction, out hitInfo, distance, layerMask);
        }
        public static RaycastHit[] RaycastAll(Vector3 origin, Vector3 direction)
        {
            return INTERNAL_CALL_RaycastAll(ref origin, ref direction, kInfinity, kDefaultRaycastLayers);
        }
        public static RaycastHit[] RaycastAll(Vector3 origin, Vector3 direction, float distance, int layerMask)
        {
            return INTERNAL_CALL_RaycastAll(ref origin, ref direction, distance, layerMask);
        }
        public static bool CapsuleCast(Vector3 point1, Vector3 point2, float radius, Vector3 direction, out RaycastHit hitInfo, float distance, int layerMask)
        {
            return INTERNAL_CALL_Internal_CapsuleCast(ref point1, ref point2, radius, ref direction, out hitInfo, distance, layerMask);
        }
        public static bool SphereCast(Vector3 origin, float radius, Vector3 direction, out RaycastHit hitInfo, float distance, int layerMask)
        {
            return INTERNAL_CALL_Internal_CapsuleCast(ref origin, ref origin, radius, ref direction, out hitInfo, distance, layerMask);
        }
        public static RaycastHit[] CapsuleCastAll(Vector3 point1, Vector3 point2, float radius, Vector3 direction, float distance, int layerMask)
        {
            return INTERNAL_CALL_CapsuleCastAll(ref point1, ref point2, radius, ref direction, distance, layerMask);
        }
        public static RaycastHit[] SphereCastAll(Vector3 origin, float radius, Vector3 direction, float distance, int layerMask)
        {
            return INTERNAL_CALL_CapsuleCastAll(ref origin, ref origin, radius, ref direction, distance, layerMask);
        }
        public static Collider[] OverlapSphere(Vector3 position, float radius, int layerMask)
        {
            return INTERNAL_CALL_OverlapSphere(ref position, radius, layerMask);
        }
        public static bool CheckSphere(Vector3 position, float radius, int layerMask)
        {
            return INTERNAL_CALL_CheckSphere(ref position, radius, layerMask);
        }
        public static bool CheckCapsule(Vector3 start, Vector3 end, float radius, int layerMask)
        {
            return INTERNAL_CALL_CheckCapsule(ref start, ref end, radius, layerMask);
        }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Internal_Raycast(ref Vector3 origin, ref Vector3 direction, out RaycastHit hitInfo, float distance, int layermask);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Internal_CapsuleCast(ref Vector3 point1, ref Vector3 point2, float radius, ref Vector3 direction, out RaycastHit hitInfo, float distance, int layermask);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Internal_RaycastTest(ref Vector3 origin, ref Vector3 direction, float distance, int layermask);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern RaycastHit[] INTERNAL_CALL_RaycastAll(ref Vector3 origin, ref Vector3 direction, float distance, int layermask);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern RaycastHit[] INTERNAL_CALL_CapsuleCastAll(ref Vector3 point1, ref Vector3 point2, float radius, ref Vector3 direction, float distance, int layermask);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern Collider[] INTERNAL_CALL_OverlapSphere(ref Vector3 position, float radius, int layerMask);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_CheckSphere(ref Vector3 position, float radius, int layerMask);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_CheckCapsule(ref Vector3 start, ref Vector3 end, float radius, int layermask);

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void IgnoreCollision(Collider collider1, Collider collider2, bool ignore);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void IgnoreLayerCollision(int layer1, int layer2, bool ignore);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool GetIgnoreLayerCollision(int layer1, int layer2);
    }
}
