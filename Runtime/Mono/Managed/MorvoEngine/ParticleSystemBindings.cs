using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum ParticleSystemSimulationSpace { Local = 0, World = 1 }
    public enum ParticleSystemRenderMode { Billboard = 0, Stretch = 1, HorizontalBillboard = 2, VerticalBillboard = 3, Mesh = 4 }

    // Draws the particles of the ParticleSystem on the same game object.
    public sealed partial class ParticleSystemRenderer : Renderer
    {
        public extern ParticleSystemRenderMode renderMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        // Stretched particles: the length as a multiple of the size, plus the speed times velocityScale.
        public extern float lengthScale { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float velocityScale { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float cameraVelocityScale { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        // The largest share of the viewport's width a particle covers; below 0 (or NaN) is stored as 0.
        public extern float maxParticleSize { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        // The mesh each particle draws in mesh mode.
        public extern Mesh mesh { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public sealed partial class ParticleSystem : Component
    {
        // One live particle as the engine stores it (84 bytes, field for field). Rotation and
        // angular velocity are in radians, as the system simulates them.
        public struct Particle
        {
            private Vector3 m_Position;
            private Vector3 m_Velocity;
            private Vector3 m_AnimatedVelocity;
            private Vector3 m_AxisOfRotation;
            private float m_Rotation;
            private float m_AngularVelocity;
            private float m_Size;
            private Color32 m_Color;
            private uint m_RandomSeed;
            private float m_Lifetime;
            private float m_StartLifetime;
            private float m_EmitAccumulator0;
            private float m_EmitAccumulator1;

            public Vector3 position { get { return m_Position; } set { m_Position = value; } }
            public Vector3 velocity { get { return m_Velocity; } set { m_Velocity = value; } }
            public Vector3 axisOfRotation { get { return m_AxisOfRotation; } set { m_AxisOfRotation = value; } }
            public float rotation { get { return m_Rotation; } set { m_Rotation = value; } }
            public float angularVelocity { get { return m_AngularVelocity; } set { m_AngularVelocity = value; } }
            public float size { get { return m_Size; } set { m_Size = value; } }
            public Color32 color { get { return m_Color; } set { m_Color = value; } }
            public uint randomSeed { get { return m_RandomSeed; } set { m_RandomSeed = value; } }
            // Seconds left; a particle whose lifetime falls below 0 is removed.
            public float lifetime { get { return m_Lifetime; } set { m_Lifetime = value; } }
            public float startLifetime { get { return m_StartLifetime; } set { m_StartLifetime = value; } }
        }

        // One collision a particle had in the last finished update, in simulation space.
        public struct CollisionEvent
        {
            private Vector3 m_Intersection;
            private Vector3 m_Normal;
            private Vector3 m_Velocity;
            private int m_ColliderInstanceID;

            public Vector3 intersection { get { return m_Intersection; } }
            public Vector3 normal { get { return m_Normal; } }
            public Vector3 velocity { get { return m_Velocity; } }
            // Null when the collider is gone (or the ID names no collider any more).
            public Collider collider { get { return InstanceIDToCollider(m_ColliderInstanceID) as Collider; } }
        }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern Object InstanceIDToCollider(int instanceID);

        public extern float startDelay { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool isPlaying { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isStopped { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isPaused { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool loop { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool playOnAwake { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float time { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float duration { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float playbackSpeed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int particleCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        // The length an array needs to take every collision event of one game object.
        public extern int safeCollisionEventSize { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool enableEmission { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float emissionRate { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float startSpeed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float startSize { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Color startColor { get { Color c; INTERNAL_get_startColor(out c); return c; } set { INTERNAL_set_startColor(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_startColor(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_startColor(ref Color value);
        public extern float startRotation { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float startLifetime { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float gravityModifier { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        // A negative count is stored as 0.
        public extern int maxParticles { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern ParticleSystemSimulationSpace simulationSpace { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern uint randomSeed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        // Replaces the particles by the first size records (the whole array for a negative size or
        // one past its end); records whose lifetime is below 0 are dropped.
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetParticles(Particle[] particles, int size);
        // Fills the array from its start with as many particles as fit; answers how many.
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetParticles(Particle[] particles);
        // The last finished update's collision events with the colliders of go, as many as fit.
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetCollisionEvents(GameObject go, CollisionEvent[] collisionEvents);

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_Simulate(float t, bool restart);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_Play();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_Stop();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_Pause();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_Clear();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern bool Internal_IsAlive();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Emit(ParticleSystem self, int count);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_Emit(ref Particle particle);

        // The systems of the game objects below this one, depth first, each after its parent.
        List<ParticleSystem> ChildSystems()
        {
            List<ParticleSystem> systems = new List<ParticleSystem>();
            AddChildSystems(transform, systems);
            return systems;
        }

        static void AddChildSystems(Transform parent, List<ParticleSystem> systems)
        {
            int count = parent.childCount;
            for (int i = 0; i < count; ++i)
            {
                Transform child = parent.GetChild(i);
                ParticleSystem system = child.GetComponent(typeof(ParticleSystem)) as ParticleSystem;
                if (system != null)
                    systems.Add(system);
                AddChildSystems(child, systems);
            }
        }

        // The call on this system, then (withChildren) on every system below it.
        void ForEachSystem(bool withChildren, Action<ParticleSystem> call)
        {
            call(this);
            if (withChildren)
                foreach (ParticleSystem system in ChildSystems())
                    call(system);
        }

        // Advances by t seconds at once (from a fresh start when restart is set) and pauses.
        public void Simulate(float t, bool withChildren, bool restart)
        {
            ForEachSystem(withChildren, delegate(ParticleSystem system) { system.Internal_Simulate(t, restart); });
        }
        public void Simulate(float t, bool withChildren) { Simulate(t, withChildren, true); }
        public void Simulate(float t) { Simulate(t, true, true); }

        public void Play(bool withChildren) { ForEachSystem(withChildren, delegate(ParticleSystem system) { system.Internal_Play(); }); }
        public void Play() { Play(true); }
        // Emission stops; the particles live out their lifetimes.
        public void Stop(bool withChildren) { ForEachSystem(withChildren, delegate(ParticleSystem system) { system.Internal_Stop(); }); }
        public void Stop() { Stop(true); }
        public void Pause(bool withChildren) { ForEachSystem(withChildren, delegate(ParticleSystem system) { system.Internal_Pause(); }); }
        public void Pause() { Pause(true); }
        public void Clear(bool withChildren) { ForEachSystem(withChildren, delegate(ParticleSystem system) { system.Internal_Clear(); }); }
        public void Clear() { Clear(true); }

        // False once the system (and, with children, every system below it) is stopped and empty.
        public bool IsAlive(bool withChildren)
        {
            if (Internal_IsAlive())
                return true;
            if (withChildren)
                foreach (ParticleSystem system in ChildSystems())
                    if (system.Internal_IsAlive())
                        return true;
            return false;
        }
        public bool IsAlive() { return IsAlive(true); }

        // count particles now, as the system's own settings start them; the system then plays
        // without emitting on its own until it is played again.
        public void Emit(int count) { INTERNAL_CALL_Emit(this, count); }

        public void Emit(Vector3 position, Vector3 velocity, float size, float lifetime, Color32 color)
        {
            Particle particle = new Particle();
            particle.position = position;
            particle.velocity = velocity;
            particle.lifetime = lifetime;
            particle.startLifetime = lifetime;
            particle.size = size;
            particle.axisOfRotation = new Vector3 { x = 0.0f, y = 1.0f, z = 0.0f };
            particle.color = color;
            Internal_Emit(ref particle);
        }

        public void Emit(Particle particle) { Internal_Emit(ref particle); }
    }
}
