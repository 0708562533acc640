using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // How a force acts on a body or a cloth: the engine hands the number on unchanged.
    public enum ForceMode
    {
        Force = 0,
        Acceleration = 5,
        Impulse = 1,
        VelocityChange = 2,
    }

    // How far one skinned cloth vertex may leave its skinned place, and its collision sphere.
    public struct ClothSkinningCoefficient
    {
        public float maxDistance;
        public float maxDistanceBias;
        public float collisionSphereRadius;
        public float collisionSphereDistance;
    }

    // The settings both cloth kinds share, and the simulated vertices.
    public partial class Cloth : Component
    {
        public extern float bendingStiffness { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float stretchingStiffness { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float damping { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float thickness { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector3 externalAcceleration
        {
            get { Vector3 value; INTERNAL_get_externalAcceleration(out value); return value; }
            set { INTERNAL_set_externalAcceleration(ref value); }
        }
        public Vector3 randomAcceleration
        {
            get { Vector3 value; INTERNAL_get_randomAcceleration(out value); return value; }
            set { INTERNAL_set_randomAcceleration(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_externalAcceleration(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_externalAcceleration(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_randomAcceleration(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_randomAcceleration(ref Vector3 value);
        public extern bool useGravity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool selfCollision { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool enabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Vector3[] vertices { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Vector3[] normals { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }

    // A free cloth made from a mesh: collides, attaches to colliders, can tear.
    public partial class InteractiveCloth : Cloth
    {
        public extern Mesh mesh { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float friction { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float density { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float pressure { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float collisionResponse { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float tearFactor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float attachmentTearFactor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float attachmentResponse { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool isTeared { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public void AddForceAtPosition(Vector3 force, Vector3 position, float radius, ForceMode mode)
        {
            INTERNAL_CALL_AddForceAtPosition(this, ref force, ref position, radius, mode);
        }
        public void AddForceAtPosition(Vector3 force, Vector3 position, float radius)
        {
            INTERNAL_CALL_AddForceAtPosition(this, ref force, ref position, radius, ForceMode.Force);
        }
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void INTERNAL_CALL_AddForceAtPosition(InteractiveCloth self, ref Vector3 force, ref Vector3 position, float radius, ForceMode mode);

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void AttachToCollider(Collider collider, bool tearable, bool twoWayInteraction);
        public void AttachToCollider(Collider collider, bool tearable) { AttachToCollider(collider, tearable, false); }
        public void AttachToCollider(Collider collider) { AttachToCollider(collider, false, false); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void DetachFromCollider(Collider collider);
    }

    // A cloth driven by a skinned mesh renderer on the same game object.
    public partial class SkinnedCloth : Cloth
    {
        public extern ClothSkinningCoefficient[] coefficients { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float worldVelocityScale { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float worldAccelerationScale { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetEnabledFading(bool enabled, float interpolationTime);
        public void SetEnabledFading(bool enabled) { SetEnabledFading(enabled, 0.5f); }
    }

    // Draws an interactive cloth of the same game object.
    public partial class ClothRenderer : Renderer
    {
        public extern bool pauseWhenNotVisible { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
