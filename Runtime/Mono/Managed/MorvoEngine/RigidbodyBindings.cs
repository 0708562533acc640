using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum RigidbodyConstraints
    {
        None = 0,
        FreezePositionX = 2,
        FreezePositionY = 4,
        FreezePositionZ = 8,
        FreezeRotationX = 16,
        FreezeRotationY = 32,
        FreezeRotationZ = 64,
        FreezePosition = 14,
        FreezeRotation = 112,
        FreezeAll = 126
    }

    public enum CollisionDetectionMode { Discrete = 0, Continuous = 1, ContinuousDynamic = 2 }

    public enum RigidbodyInterpolation { None = 0, Interpolate = 1, Extrapolate = 2 }

    public partial class Rigidbody
    {
        public Vector3 velocity { get { Vector3 v; INTERNAL_get_velocity(out v); return v; } set { INTERNAL_set_velocity(ref value); } }
        public Vector3 angularVelocity { get { Vector3 v; INTERNAL_get_angularVelocity(out v); return v; } set { INTERNAL_set_angularVelocity(ref value); } }
        public extern float drag { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float angularDrag { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float mass { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public void SetDensity(float density) { INTERNAL_CALL_SetDensity(this, density); }
        public extern bool useGravity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool isKinematic { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool freezeRotation { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern RigidbodyConstraints constraints { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern CollisionDetectionMode collisionDetectionMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector3 centerOfMass { get { Vector3 v; INTERNAL_get_centerOfMass(out v); return v; } set { INTERNAL_set_centerOfMass(ref value); } }
        public Vector3 worldCenterOfMass { get { Vector3 v; INTERNAL_get_worldCenterOfMass(out v); return v; } }
        public Quaternion inertiaTensorRotation { get { Quaternion v; INTERNAL_get_inertiaTensorRotation(out v); return v; } set { INTERNAL_set_inertiaTensorRotation(ref value); } }
        public Vector3 inertiaTensor { get { Vector3 v; INTERNAL_get_inertiaTensor(out v); return v; } set { INTERNAL_set_inertiaTensor(ref value); } }
        public extern bool detectCollisions { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool useConeFriction { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector3 position { get { Vector3 v; INTERNAL_get_position(out v); return v; } set { INTERNAL_set_position(ref value); } }
        public Quaternion rotation { get { Quaternion v; INTERNAL_get_rotation(out v); return v; } set { INTERNAL_set_rotation(ref value); } }
        public extern RigidbodyInterpolation interpolation { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int solverIterationCount { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float sleepVelocity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float sleepAngularVelocity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float maxAngularVelocity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        public void AddForce(Vector3 force, ForceMode mode) { INTERNAL_CALL_AddForce(this, ref force, mode); }
        public void AddForce(Vector3 force) { INTERNAL_CALL_AddForce(this, ref force, ForceMode.Force); }
        public void AddRelativeForce(Vector3 force, ForceMode mode) { INTERNAL_CALL_AddRelativeForce(this, ref force, mode); }
        public void AddTorque(Vector3 torque, ForceMode mode) { INTERNAL_CALL_AddTorque(this, ref torque, mode); }
        public void AddRelativeTorque(Vector3 torque, ForceMode mode) { INTERNAL_CALL_AddRelativeTorque(this, ref torque, mode); }
        public void AddForceAtPosition(Vector3 force, Vector3 position, ForceMode mode) { INTERNAL_CALL_AddForceAtPosition(this, ref force, ref position, mode); }
        public void AddExplosionForce(float explosionForce, Vector3 explosionPosition, float explosionRadius, float upwardsModifier, ForceMode mode)
        {
            INTERNAL_CALL_AddExplosionForce(this, explosionForce, ref explosionPosition, explosionRadius, upwardsModifier, mode);
        }
        public Vector3 ClosestPointOnBounds(Vector3 position) { Vector3 v; INTERNAL_CALL_ClosestPointOnBounds(this, ref position, out v); return v; }
        public Vector3 GetPointVelocity(Vector3 worldPoint) { Vector3 v; INTERNAL_CALL_GetPointVelocity(this, ref worldPoint, out v); return v; }
        public Vector3 GetRelativePointVelocity(Vector3 relativePoint) { Vector3 v; INTERNAL_CALL_GetRelativePointVelocity(this, ref relativePoint, out v); return v; }
        public void MovePosition(Vector3 position) { INTERNAL_CALL_MovePosition(this, ref position); }
        public void MoveRotation(Quaternion rot) { INTERNAL_CALL_MoveRotation(this, ref rot); }
        public void Sleep() { INTERNAL_CALL_Sleep(this); }
        public bool IsSleeping() { return INTERNAL_CALL_IsSleeping(this); }
        public void WakeUp() { INTERNAL_CALL_WakeUp(this); }
        public bool SweepTest(Vector3 direction, out RaycastHit hitInfo, float distance) { return INTERNAL_CALL_SweepTest(this, ref direction, out hitInfo, distance); }
        public RaycastHit[] SweepTestAll(Vector3 direction, float distance) { return INTERNAL_CALL_SweepTestAll(this, ref direction, distance); }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_velocity(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_velocity(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_angularVelocity(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_angularVelocity(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_SetDensity(Rigidbody self, float density);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_centerOfMass(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_centerOfMass(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_worldCenterOfMass(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_inertiaTensorRotation(out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_inertiaTensorRotation(ref Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_inertiaTensor(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_inertiaTensor(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_position(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_position(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_rotation(out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_rotation(ref Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_AddForce(Rigidbody self, ref Vector3 force, ForceMode mode);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_AddRelativeForce(Rigidbody self, ref Vector3 force, ForceMode mode);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_AddTorque(Rigidbody self, ref Vector3 torque, ForceMode mode);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_AddRelativeTorque(Rigidbody self, ref Vector3 torque, ForceMode mode);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_AddForceAtPosition(Rigidbody self, ref Vector3 force, ref Vector3 position, ForceMode mode);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_AddExplosionForce(Rigidbody self, float explosionForce, ref Vector3 explosionPosition, float explosionRadius, float upwardsModifier, ForceMode mode);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_ClosestPointOnBounds(Rigidbody self, ref Vector3 position, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_GetPointVelocity(Rigidbody self, ref Vector3 worldPoint, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_GetRelativePointVelocity(Rigidbody self, ref Vector3 relativePoint, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_MovePosition(Rigidbody self, ref Vector3 position);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_MoveRotation(Rigidbody self, ref Quaternion rot);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Sleep(Rigidbody self);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_IsSleeping(Rigidbody self);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_WakeUp(Rigidbody self);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_SweepTest(Rigidbody self, ref Vector3 direction, out RaycastHit hitInfo, float distance);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern RaycastHit[] INTERNAL_CALL_SweepTestAll(Rigidbody self, ref Vector3 direction, float distance);
    }

    // Forces applied to the game object's rigid body every fixed step.
    public partial class ConstantForce : Behaviour
    {
        public Vector3 force { get { Vector3 v; INTERNAL_get_force(out v); return v; } set { INTERNAL_set_force(ref value); } }
        public Vector3 relativeForce { get { Vector3 v; INTERNAL_get_relativeForce(out v); return v; } set { INTERNAL_set_relativeForce(ref value); } }
        public Vector3 torque { get { Vector3 v; INTERNAL_get_torque(out v); return v; } set { INTERNAL_set_torque(ref value); } }
        public Vector3 relativeTorque { get { Vector3 v; INTERNAL_get_relativeTorque(out v); return v; } set { INTERNAL_set_relativeTorque(ref value); } }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_force(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_force(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_relativeForce(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_relativeForce(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_torque(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_torque(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_relativeTorque(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_relativeTorque(ref Vector3 value);
    }
}
