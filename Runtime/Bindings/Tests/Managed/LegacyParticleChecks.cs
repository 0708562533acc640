using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Destroys its own game object when one of its particles hits something.
public class LegacyParticleCollisionDestroyer : MonoBehaviour
{
    public static int hits;
    void OnParticleCollision(GameObject other)
    {
        ++hits;
        Object.DestroyImmediate(gameObject);
    }
}

// The legacy emitter and animator as scripts drive them.
public static class LegacyParticleChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static Vector3 V(float x, float y, float z) { return new Vector3 { x = x, y = y, z = z }; }
    static Color C(float r, float g, float b, float a) { return new Color { r = r, g = g, b = b, a = a }; }
    static string S(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }
    static string S(Color c) { return F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a); }

    public static string EmitterSettings(ParticleEmitter emitter)
    {
        emitter.minSize = -2; emitter.maxSize = 3; emitter.minEnergy = -0.5f; emitter.maxEnergy = 4;
        emitter.minEmission = -1; emitter.maxEmission = 7; emitter.rndAngularVelocity = -1; emitter.angularVelocity = -30;
        emitter.emitterVelocityScale = -2;
        string answer = F(emitter.minSize) + "," + F(emitter.maxSize) + "," + F(emitter.minEnergy) + "," + F(emitter.maxEnergy) + "," +
                        F(emitter.minEmission) + "," + F(emitter.maxEmission) + "," + F(emitter.rndAngularVelocity) + "," +
                        F(emitter.angularVelocity) + "," + F(emitter.emitterVelocityScale) + "|";
        emitter.worldVelocity = V(1, 2, 3); emitter.localVelocity = V(-1, 0, 0.5f); emitter.rndVelocity = V(0, 9, 0);
        answer += S(emitter.worldVelocity) + "," + S(emitter.localVelocity) + "," + S(emitter.rndVelocity) + "|";
        emitter.useWorldSpace = false; emitter.rndRotation = true; emitter.emit = false; emitter.enabled = false;
        answer += emitter.useWorldSpace + "," + emitter.rndRotation + "," + emitter.emit + "," + emitter.enabled + "|";
        emitter.emit = true; emitter.enabled = true; emitter.useWorldSpace = true;
        return answer + emitter.emit + "," + emitter.enabled;
    }

    static Particle P(float x, float energy, float startEnergy, float rotation, Color color)
    {
        Particle p = new Particle();
        p.position = V(x, 0, 0); p.velocity = V(0, 1, 0); p.size = 0.5f; p.energy = energy; p.startEnergy = startEnergy;
        p.rotation = rotation; p.angularVelocity = -45; p.color = color;
        return p;
    }

    public static string Particles(ParticleEmitter emitter)
    {
        emitter.emit = false;
        emitter.particles = new Particle[] { P(1, 5, 2, 90, C(0.3f, 2, -1, 1)), P(2, 0, 9, 0, C(1, 1, 1, 1)), P(3, 1, 4, -720, C(0, 0, 0, 0)) };
        Particle[] read = emitter.particles;
        string answer = emitter.particleCount + "," + read.Length + "|";
        answer += F(read[0].position.x) + " " + F(read[0].energy) + " " + F(read[0].startEnergy) + " " + F(read[0].size) + "," + S(read[0].color) + "|";
        // Angles come back in degrees within single-precision rounding.
        answer += (Math.Abs(read[0].rotation - 90) < 1e-3f) + "," + (Math.Abs(read[0].angularVelocity + 45) < 1e-3f) + "," +
                  (Math.Abs(read[1].rotation + 720) < 1e-2f) + "," + F(read[1].startEnergy) + "|";
        answer += BindingChecks.Catch(delegate { emitter.particles = null; }) + "," + emitter.particleCount + "|";
        emitter.ClearParticles();
        answer += emitter.particleCount + "," + emitter.particles.Length + "|";
        emitter.Emit(0);
        answer += emitter.particleCount + ",";
        emitter.Emit(V(4, 5, 6), V(0, 0, 1), 2, 3, C(0.5f, 0.5f, 0.5f, 1), 180, 90);
        read = emitter.particles;
        answer += read.Length + "," + S(read[0].position) + "," + (Math.Abs(read[0].rotation - 180) < 1e-3f) + "," +
                  (Math.Abs(read[0].angularVelocity - 90) < 1e-3f) + "," + F(read[0].startEnergy) + "," + F(read[0].color.r) + "|";
        emitter.minEnergy = 1; emitter.maxEnergy = 1;
        emitter.Emit(20000);
        answer += emitter.particleCount + ",";
        emitter.Emit(V(0, 0, 0), V(0, 0, 0), 1, 1, C(1, 1, 1, 1));
        emitter.Emit(-5);
        answer += emitter.particleCount + "|";
        Particle[] many = new Particle[16251];
        for (int i = 0; i < many.Length; ++i)
            many[i] = P(i, 1, 1, 0, C(1, 1, 1, 1));
        emitter.particles = many;
        answer += emitter.particleCount + "," + F(emitter.particles[16249].position.x);
        emitter.ClearParticles();
        return answer;
    }

    // Steps by hand, with times a script may pass by mistake.
    public static string Simulate(ParticleEmitter emitter)
    {
        emitter.ClearParticles();
        emitter.emit = true;
        emitter.minEmission = 20; emitter.maxEmission = 20; emitter.minEnergy = 5; emitter.maxEnergy = 5;
        emitter.Simulate(0.5f);
        string answer = emitter.particleCount + ",";
        emitter.Simulate(-1);
        emitter.Simulate(float.NaN);
        emitter.Simulate(float.PositiveInfinity);
        answer += (emitter.particleCount <= 16250) + ",";
        emitter.ClearParticles();
        emitter.enabled = false;
        emitter.Simulate(0.5f);
        answer += emitter.particleCount;
        emitter.enabled = true;
        emitter.emit = false;
        return answer;
    }

    public static string Animator(ParticleAnimator animator)
    {
        Color[] start = animator.colorAnimation;
        string answer = start.Length + "|";
        answer += BindingChecks.Catch(delegate { animator.colorAnimation = new Color[4]; }) + "|" +
                  BindingChecks.Catch(delegate { animator.colorAnimation = null; }) + "|" +
                  BindingChecks.Catch(delegate { animator.colorAnimation = new Color[6]; }) + "|";
        answer += S(animator.colorAnimation[2]) + "," + (S(animator.colorAnimation[2]) == S(start[2])) + "|";
        animator.colorAnimation = new Color[] { C(2, -1, 0.5f, 0.2f), C(0, 0, 0, 0), C(1, 1, 1, 1), C(0, 0, 0, 0), C(0, 0, 0, 1) };
        answer += S(animator.colorAnimation[0]) + "|";
        animator.doesAnimateColor = false; animator.autodestruct = true; animator.sizeGrow = -0.5f; animator.damping = 0.25f;
        animator.worldRotationAxis = V(0, 1, 0); animator.localRotationAxis = V(1, 0, 0); animator.rndForce = V(2, 2, 2); animator.force = V(0, -9, 0);
        answer += animator.doesAnimateColor + "," + animator.autodestruct + "," + F(animator.sizeGrow) + "," + F(animator.damping) + "," +
                  S(animator.worldRotationAxis) + "," + S(animator.localRotationAxis) + "," + S(animator.rndForce) + "," + S(animator.force);
        animator.autodestruct = false;
        return answer;
    }

    // The emitter's own game object is destroyed by a collision handler while the step runs.
    public static string DestroyedDuringStep(ParticleEmitter emitter)
    {
        GameObject owner = emitter.gameObject;
        owner.AddComponent(typeof(LegacyParticleCollisionDestroyer));
        LegacyParticleCollisionDestroyer.hits = 0;
        emitter.emit = false;
        emitter.Emit(V(0, 1, 0), V(0, -10, 0), 0.5f, 5, C(1, 1, 1, 1));
        emitter.Emit(V(1, 1, 0), V(0, -10, 0), 0.5f, 5, C(1, 1, 1, 1));
        emitter.Simulate(0.5f);
        return LegacyParticleCollisionDestroyer.hits + "," + (owner == null) + "," + (emitter == null) + "|" +
               BindingChecks.Catch(delegate { emitter.Simulate(0.5f); }) + "|" + BindingChecks.Catch(delegate { int c = emitter.particleCount; });
    }

    public static string Destroyed(ParticleEmitter emitter, ParticleAnimator animator)
    {
        Object.DestroyImmediate(emitter);
        Object.DestroyImmediate(animator);
        return BindingChecks.Catch(delegate { emitter.Emit(3); }) + "|" + BindingChecks.Catch(delegate { Particle[] p = emitter.particles; }) + "|" +
               BindingChecks.Catch(delegate { emitter.particles = new Particle[1]; }) + "|" +
               BindingChecks.Catch(delegate { animator.colorAnimation = new Color[5]; }) + "|" +
               BindingChecks.Catch(delegate { animator.colorAnimation = new Color[2]; });
    }
}
