using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // One particle of the legacy emitter as scripts read and write it (60 bytes): angles in
    // degrees, colour as floats.
    public partial struct Particle
    {
        private Vector3 m_Position;
        private Vector3 m_Velocity;
        private float m_Size;
        private float m_Rotation;
        private float m_AngularVelocity;
        private float m_Energy;
        private float m_StartEnergy;
        private Color m_Color;

        public Vector3 position { get { return m_Position; } set { m_Position = value; } }
        public Vector3 velocity { get { return m_Velocity; } set { m_Velocity = value; } }
        public float size { get { return m_Size; } set { m_Size = value; } }
        public float rotation { get { return m_Rotation; } set { m_Rotation = value; } }
        public float angularVelocity { get { return m_AngularVelocity; } set { m_AngularVelocity = value; } }
        public float energy { get { return m_Energy; } set { m_Energy = value; } }
        public float startEnergy { get { return m_StartEnergy; } set { m_StartEnergy = value; } }
        public Color color { get { return m_Color; } set { m_Color = value; } }
    }

    // What Emit hands to the emitter for one particle (56 bytes).
    internal struct InternalEmitParticleArguments
    {
        public Vector3 pos;
        public Vector3 velocity;
        public float size;
        public float energy;
        public Color color;
        public float rotation;
        public float angularVelocity;
    }

    // The legacy emitter base: holds the particles and emits new ones.
    public partial class ParticleEmitter : Component
    {
        public extern bool emit { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float minSize { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float maxSize { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float minEnergy { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float maxEnergy { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float minEmission { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float maxEmission { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float emitterVelocityScale { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        public Vector3 worldVelocity { get { Vector3 v; INTERNAL_get_worldVelocity(out v); return v; } set { INTERNAL_set_worldVelocity(ref value); } }
        public Vector3 localVelocity { get { Vector3 v; INTERNAL_get_localVelocity(out v); return v; } set { INTERNAL_set_localVelocity(ref value); } }
        public Vector3 rndVelocity { get { Vector3 v; INTERNAL_get_rndVelocity(out v); return v; } set { INTERNAL_set_rndVelocity(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_worldVelocity(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_worldVelocity(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_localVelocity(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_localVelocity(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_rndVelocity(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_rndVelocity(ref Vector3 value);

        public extern bool useWorldSpace { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool rndRotation { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float angularVelocity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float rndAngularVelocity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Particle[] particles { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int particleCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public void ClearParticles() { INTERNAL_CALL_ClearParticles(this); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_ClearParticles(ParticleEmitter self);

        public void Emit() { Emit2((int)Random.Range(minEmission, maxEmission)); }
        public void Emit(int count) { Emit2(count); }
        public void Emit(Vector3 pos, Vector3 velocity, float size, float energy, Color color)
        {
            Emit(pos, velocity, size, energy, color, 0, 0);
        }
        public void Emit(Vector3 pos, Vector3 velocity, float size, float energy, Color color, float rotation, float angularVelocity)
        {
            InternalEmitParticleArguments arguments = new InternalEmitParticleArguments();
            arguments.pos = pos;
            arguments.velocity = velocity;
            arguments.size = size;
            arguments.energy = energy;
            arguments.color = color;
            arguments.rotation = rotation;
            arguments.angularVelocity = angularVelocity;
            Emit3(ref arguments);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Emit2(int count);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Emit3(ref InternalEmitParticleArguments arguments);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Simulate(float deltaTime);

        public extern bool enabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    // Emits from inside an ellipsoid's shell.
    public sealed class EllipsoidParticleEmitter : ParticleEmitter {}
    // Emits from a mesh's vertices or triangles.
    public sealed class MeshParticleEmitter : ParticleEmitter {}

    // Moves, grows, colours and ends the particles of its game object's emitter.
    public sealed partial class ParticleAnimator : Component
    {
        public extern bool doesAnimateColor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector3 worldRotationAxis { get { Vector3 v; INTERNAL_get_worldRotationAxis(out v); return v; } set { INTERNAL_set_worldRotationAxis(ref value); } }
        public Vector3 localRotationAxis { get { Vector3 v; INTERNAL_get_localRotationAxis(out v); return v; } set { INTERNAL_set_localRotationAxis(ref value); } }
        public extern float sizeGrow { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector3 rndForce { get { Vector3 v; INTERNAL_get_rndForce(out v); return v; } set { INTERNAL_set_rndForce(ref value); } }
        public Vector3 force { get { Vector3 v; INTERNAL_get_force(out v); return v; } set { INTERNAL_set_force(ref value); } }
        public extern float damping { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool autodestruct { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Color[] colorAnimation { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_worldRotationAxis(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_worldRotationAxis(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_localRotationAxis(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_localRotationAxis(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_rndForce(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_rndForce(ref Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_force(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_force(ref Vector3 value);
    }
}
