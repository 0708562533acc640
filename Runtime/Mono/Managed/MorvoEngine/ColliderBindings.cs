using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // A tyre's friction curve, copied as five floats.
    public struct WheelFrictionCurve
    {
        private float m_ExtremumSlip;
        private float m_ExtremumValue;
        private float m_AsymptoteSlip;
        private float m_AsymptoteValue;
        private float m_Stiffness;

        public float extremumSlip { get { return m_ExtremumSlip; } set { m_ExtremumSlip = value; } }
        public float extremumValue { get { return m_ExtremumValue; } set { m_ExtremumValue = value; } }
        public float asymptoteSlip { get { return m_AsymptoteSlip; } set { m_AsymptoteSlip = value; } }
        public float asymptoteValue { get { return m_AsymptoteValue; } set { m_AsymptoteValue = value; } }
        public float stiffness { get { return m_Stiffness; } set { m_Stiffness = value; } }
    }

    // A wheel's contact: fifteen numbers filled by the engine, then the collider touched.
    public struct WheelHit
    {
        private Vector3 m_Point;
        private Vector3 m_Normal;
        private Vector3 m_ForwardDir;
        private Vector3 m_SidewaysDir;
        private float m_Force;
        private float m_ForwardSlip;
        private float m_SidewaysSlip;
        private Collider m_Collider;

        public Collider collider { get { return m_Collider; } set { m_Collider = value; } }
        public Vector3 point { get { return m_Point; } set { m_Point = value; } }
        public Vector3 normal { get { return m_Normal; } set { m_Normal = value; } }
        public Vector3 forwardDir { get { return m_ForwardDir; } set { m_ForwardDir = value; } }
        public Vector3 sidewaysDir { get { return m_SidewaysDir; } set { m_SidewaysDir = value; } }
        public float force { get { return m_Force; } set { m_Force = value; } }
        public float forwardSlip { get { return m_ForwardSlip; } set { m_ForwardSlip = value; } }
        public float sidewaysSlip { get { return m_SidewaysSlip; } set { m_SidewaysSlip = value; } }
    }

    // How two touching materials combine their friction or bounciness.
    public enum PhysicMaterialCombine
    {
        Average = 0,
        Multiply = 1,
        Minimum = 2,
        Maximum = 3,
    }

    public partial class Collider : Component
    {
        public extern bool enabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Rigidbody attachedRigidbody { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isTrigger { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern PhysicMaterial material { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern PhysicMaterial sharedMaterial { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Bounds bounds { get { Bounds value; INTERNAL_get_bounds(out value); return value; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_bounds(out Bounds value);

        public Vector3 ClosestPointOnBounds(Vector3 position) { Vector3 v; INTERNAL_CALL_ClosestPointOnBounds(this, ref position, out v); return v; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_ClosestPointOnBounds(Collider self, ref Vector3 position, out Vector3 value);

        public bool Raycast(Ray ray, out RaycastHit hitInfo, float distance) { return INTERNAL_CALL_Internal_Raycast(this, ref ray, out hitInfo, distance); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Internal_Raycast(Collider col, ref Ray ray, out RaycastHit hitInfo, float distance);
    }

    public partial class BoxCollider : Collider
    {
        public Vector3 center { get { Vector3 v; INTERNAL_get_center(out v); return v; } set { INTERNAL_set_center(ref value); } }
        public Vector3 size { get { Vector3 v; INTERNAL_get_size(out v); return v; } set { INTERNAL_set_size(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_center(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_center(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_size(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_size(ref Vector3 value);
    }

    public partial class SphereCollider : Collider
    {
        public Vector3 center { get { Vector3 v; INTERNAL_get_center(out v); return v; } set { INTERNAL_set_center(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_center(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_center(ref Vector3 value);
        public extern float radius { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public partial class MeshCollider : Collider
    {
        public extern Mesh sharedMesh { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool convex { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool smoothSphereCollisions { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public partial class CapsuleCollider : Collider
    {
        public Vector3 center { get { Vector3 v; INTERNAL_get_center(out v); return v; } set { INTERNAL_set_center(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_center(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_center(ref Vector3 value);
        public extern float radius { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float height { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int direction { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public partial class RaycastCollider : Collider
    {
        public Vector3 center { get { Vector3 v; INTERNAL_get_center(out v); return v; } set { INTERNAL_set_center(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_center(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_center(ref Vector3 value);
        public extern float length { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public partial class WheelCollider : Collider
    {
        public Vector3 center { get { Vector3 v; INTERNAL_get_center(out v); return v; } set { INTERNAL_set_center(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_center(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_center(ref Vector3 value);
        public extern float radius { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float suspensionDistance { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public JointSpring suspensionSpring { get { JointSpring v; INTERNAL_get_suspensionSpring(out v); return v; } set { INTERNAL_set_suspensionSpring(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_suspensionSpring(out JointSpring value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_suspensionSpring(ref JointSpring value);
        public extern float mass { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public WheelFrictionCurve forwardFriction { get { WheelFrictionCurve v; INTERNAL_get_forwardFriction(out v); return v; } set { INTERNAL_set_forwardFriction(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_forwardFriction(out WheelFrictionCurve value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_forwardFriction(ref WheelFrictionCurve value);
        public WheelFrictionCurve sidewaysFriction { get { WheelFrictionCurve v; INTERNAL_get_sidewaysFriction(out v); return v; } set { INTERNAL_set_sidewaysFriction(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_sidewaysFriction(out WheelFrictionCurve value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_sidewaysFriction(ref WheelFrictionCurve value);
        public extern float motorTorque { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float brakeTorque { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float steerAngle { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool isGrounded { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool GetGroundHit(out WheelHit hit);
        public extern float rpm { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }

    public partial class PhysicMaterial : Object
    {
        public PhysicMaterial() { Internal_CreateDynamicsMaterial(this, null); }
        public PhysicMaterial(string name) { Internal_CreateDynamicsMaterial(this, name); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_CreateDynamicsMaterial(PhysicMaterial mat, string name);

        public extern float dynamicFriction { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float staticFriction { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float bounciness { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float dynamicFriction2 { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float staticFriction2 { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector3 frictionDirection2 { get { Vector3 v; INTERNAL_get_frictionDirection2(out v); return v; } set { INTERNAL_set_frictionDirection2(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_frictionDirection2(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_frictionDirection2(ref Vector3 value);
        public extern PhysicMaterialCombine frictionCombine { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern PhysicMaterialCombine bounceCombine { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
