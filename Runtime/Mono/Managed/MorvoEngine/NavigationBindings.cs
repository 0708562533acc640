using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MorvoEngine
{
    public enum NavMeshPathStatus { PathComplete = 0, PathPartial = 1, PathInvalid = 2 }

    public enum ObstacleAvoidanceType
    {
        NoObstacleAvoidance = 0,
        LowQualityObstacleAvoidance = 1,
        MedQualityObstacleAvoidance = 2,
        GoodQualityObstacleAvoidance = 3,
        HighQualityObstacleAvoidance = 4
    }

    public enum OffMeshLinkType { LinkTypeManual = 0, LinkTypeDropDown = 1, LinkTypeJumpAcross = 2 }

    // What the surface queries answer (36 bytes).
    public struct NavMeshHit
    {
        Vector3 m_Position;
        Vector3 m_Normal;
        float m_Distance;
        int m_Mask;
        int m_Hit;

        public Vector3 position { get { return m_Position; } set { m_Position = value; } }
        public Vector3 normal { get { return m_Normal; } set { m_Normal = value; } }
        public float distance { get { return m_Distance; } set { m_Distance = value; } }
        public int mask { get { return m_Mask; } set { m_Mask = value; } }
        public bool hit { get { return m_Hit != 0; } set { m_Hit = value ? 1 : 0; } }
    }

    // An off-mesh link an agent stands on or will reach (40 bytes).
    public struct OffMeshLinkData
    {
        int m_Valid;
        int m_Activated;
        int m_InstanceID;
        OffMeshLinkType m_LinkType;
        Vector3 m_StartPos;
        Vector3 m_EndPos;

        public bool valid { get { return m_Valid != 0; } }
        public bool activated { get { return m_Activated != 0; } }
        public OffMeshLinkType linkType { get { return m_LinkType; } }
        public Vector3 startPos { get { return m_StartPos; } }
        public Vector3 endPos { get { return m_EndPos; } }
        public OffMeshLink offMeshLink { get { return GetOffMeshLinkInternal(m_InstanceID); } }

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern OffMeshLink GetOffMeshLinkInternal(int instanceID);
    }

    // A polygon path: its record lives natively from construction to finalization. The native side
    // reads the record's address from the first field: the layout keeps it ahead of the corners.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class NavMeshPath
    {
        internal IntPtr m_Ptr;
        internal Vector3[] m_corners;

        [MethodImpl(MethodImplOptions.InternalCall)] public extern NavMeshPath();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void DestroyNavMeshPath();
        ~NavMeshPath() { DestroyNavMeshPath(); }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern Vector3[] CalculateCornersInternal();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void ClearCornersInternal();

        public Vector3[] corners
        {
            get
            {
                if (m_corners == null)
                    m_corners = CalculateCornersInternal();
                return m_corners;
            }
        }

        public void ClearCorners()
        {
            ClearCornersInternal();
            m_corners = null;
        }

        public extern NavMeshPathStatus status { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }

    public sealed partial class NavMeshAgent : Behaviour
    {
        public bool SetDestination(Vector3 target) { return INTERNAL_CALL_SetDestination(this, ref target); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_SetDestination(NavMeshAgent self, ref Vector3 target);

        public Vector3 destination { get { Vector3 v; INTERNAL_get_destination(out v); return v; } set { INTERNAL_set_destination(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_destination(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_destination(ref Vector3 value);

        public extern float stoppingDistance { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        public Vector3 velocity { get { Vector3 v; INTERNAL_get_velocity(out v); return v; } set { INTERNAL_set_velocity(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_velocity(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_velocity(ref Vector3 value);

        public Vector3 nextPosition { get { Vector3 v; INTERNAL_get_nextPosition(out v); return v; } set { INTERNAL_set_nextPosition(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_nextPosition(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_nextPosition(ref Vector3 value);

        public Vector3 steeringTarget { get { Vector3 v; INTERNAL_get_steeringTarget(out v); return v; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_steeringTarget(out Vector3 value);

        public Vector3 desiredVelocity { get { Vector3 v; INTERNAL_get_desiredVelocity(out v); return v; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_desiredVelocity(out Vector3 value);

        public extern float remainingDistance { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float baseOffset { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool isOnOffMeshLink { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void ActivateCurrentOffMeshLink(bool activated);
        public OffMeshLinkData currentOffMeshLinkData { get { return GetCurrentOffMeshLinkDataInternal(); } }
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern OffMeshLinkData GetCurrentOffMeshLinkDataInternal();
        public OffMeshLinkData nextOffMeshLinkData { get { return GetNextOffMeshLinkDataInternal(); } }
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern OffMeshLinkData GetNextOffMeshLinkDataInternal();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void CompleteOffMeshLink();

        public extern bool autoTraverseOffMeshLink { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool autoBraking { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool autoRepath { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool hasPath { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool pathPending { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isPathStale { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern NavMeshPathStatus pathStatus { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public Vector3 pathEndPosition { get { Vector3 v; INTERNAL_get_pathEndPosition(out v); return v; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_pathEndPosition(out Vector3 value);

        public bool Warp(Vector3 newPosition) { return INTERNAL_CALL_Warp(this, ref newPosition); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Warp(NavMeshAgent self, ref Vector3 newPosition);
        public void Move(Vector3 offset) { INTERNAL_CALL_Move(this, ref offset); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Move(NavMeshAgent self, ref Vector3 offset);

        public void Stop() { Stop(false); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Stop(bool stopUpdates);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Resume();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void ResetPath();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool SetPath(NavMeshPath path);
        public NavMeshPath path
        {
            get { NavMeshPath result = new NavMeshPath(); CopyPathTo(result); return result; }
            set { SetPath(value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void CopyPathTo(NavMeshPath path);

        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool FindClosestEdge(out NavMeshHit hit);
        public bool Raycast(Vector3 targetPosition, out NavMeshHit hit) { return INTERNAL_CALL_Raycast(this, ref targetPosition, out hit); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Raycast(NavMeshAgent self, ref Vector3 targetPosition, out NavMeshHit hit);

        public bool CalculatePath(Vector3 targetPosition, NavMeshPath path)
        {
            path.ClearCorners();
            return INTERNAL_CALL_CalculatePathInternal(this, ref targetPosition, path);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_CalculatePathInternal(NavMeshAgent self, ref Vector3 targetPosition, NavMeshPath path);

        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool SamplePathPosition(int passableMask, float maxDistance, out NavMeshHit hit);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetLayerCost(int layer, float cost);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float GetLayerCost(int layer);

        public extern int walkableMask { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float speed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float angularSpeed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float acceleration { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool updatePosition { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool updateRotation { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float radius { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float height { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern ObstacleAvoidanceType obstacleAvoidanceType { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int avoidancePriority { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    // The scene's nav mesh as triangles: three indices and one layer per triangle.
    public struct NavMeshTriangulation
    {
        public Vector3[] vertices;
        public int[] indices;
        public int[] layers;
    }

    public sealed class NavMesh
    {
        public const int AllLayers = -1;

        public static bool Raycast(Vector3 sourcePosition, Vector3 targetPosition, out NavMeshHit hit, int passableMask)
        {
            return INTERNAL_CALL_Raycast(ref sourcePosition, ref targetPosition, out hit, passableMask);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Raycast(ref Vector3 sourcePosition, ref Vector3 targetPosition, out NavMeshHit hit, int passableMask);

        public static bool CalculatePath(Vector3 sourcePosition, Vector3 targetPosition, int passableMask, NavMeshPath path)
        {
            path.ClearCorners();
            return INTERNAL_CALL_CalculatePathInternal(ref sourcePosition, ref targetPosition, passableMask, path);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_CalculatePathInternal(ref Vector3 sourcePosition, ref Vector3 targetPosition, int passableMask, NavMeshPath path);

        public static bool FindClosestEdge(Vector3 sourcePosition, out NavMeshHit hit, int passableMask)
        {
            return INTERNAL_CALL_FindClosestEdge(ref sourcePosition, out hit, passableMask);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_FindClosestEdge(ref Vector3 sourcePosition, out NavMeshHit hit, int passableMask);

        public static bool SamplePosition(Vector3 sourcePosition, out NavMeshHit hit, float maxDistance, int allowedMask)
        {
            return INTERNAL_CALL_SamplePosition(ref sourcePosition, out hit, maxDistance, allowedMask);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_SamplePosition(ref Vector3 sourcePosition, out NavMeshHit hit, float maxDistance, int allowedMask);

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void SetLayerCost(int layer, float cost);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float GetLayerCost(int layer);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int GetNavMeshLayerFromName(string layerName);
        public static NavMeshTriangulation CalculateTriangulation()
        {
            NavMeshTriangulation result;
            TriangulateInternal(out result.vertices, out result.indices, out result.layers);
            return result;
        }
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void TriangulateInternal(out Vector3[] vertices, out int[] indices, out int[] layers);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void Triangulate(out Vector3[] vertices, out int[] indices);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void AddOffMeshLinks();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void RestoreNavMesh();
    }

    public sealed partial class OffMeshLink : Behaviour
    {
        public extern bool activated { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool occupied { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float costOverride { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool biDirectional { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void UpdatePositions();
        public extern int navMeshLayer { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool autoUpdatePositions { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Transform startTransform { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Transform endTransform { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public sealed partial class NavMeshObstacle : Behaviour
    {
        public extern float height { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float radius { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector3 velocity { get { Vector3 v; INTERNAL_get_velocity(out v); return v; } set { INTERNAL_set_velocity(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_velocity(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_velocity(ref Vector3 value);
        public extern bool carving { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float carvingMoveThreshold { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
