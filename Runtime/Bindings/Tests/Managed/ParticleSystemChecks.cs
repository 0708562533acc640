using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;
using Particle = MorvoEngine.ParticleSystem.Particle;
using CollisionEvent = MorvoEngine.ParticleSystem.CollisionEvent;

// Particle systems driven by scripts; the native test builds the systems and runs the frames.
public static class ParticleSystemChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("0.####", CultureInfo.InvariantCulture); }
    static string V(Vector3 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")"; }
    static string C(Color c) { return "(" + F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(c.a) + ")"; }
    static Vector3 Vec(float x, float y, float z) { return new Vector3 { x = x, y = y, z = z }; }

    static string P(Particle p)
    {
        Color32 c = p.color;
        return V(p.position) + V(p.velocity) + V(p.axisOfRotation) + " r" + F(p.rotation) + " w" + F(p.angularVelocity) +
               " s" + F(p.size) + " c" + c.r + "." + c.g + "." + c.b + "." + c.a + " seed" + p.randomSeed + " life" +
               F(p.lifetime) + "/" + F(p.startLifetime);
    }

    static Particle Make(float x, float lifetime, float startLifetime, float size)
    {
        Particle p = new Particle();
        p.position = Vec(x, 0, 0);
        p.lifetime = lifetime;
        p.startLifetime = startLifetime;
        p.size = size;
        return p;
    }

    public static string State(ParticleSystem ps)
    {
        return (ps.isPlaying ? "playing" : ps.isStopped ? "stopped" : ps.isPaused ? "paused" : "?") + "," +
               (ps.IsAlive() ? "alive" : "dead") + "," + ps.particleCount + "," + F(ps.time);
    }

    public static string Play(ParticleSystem ps) { ps.Play(); return State(ps); }
    public static string Stop(ParticleSystem ps) { ps.Stop(); return State(ps); }
    public static string Pause(ParticleSystem ps) { ps.Pause(); return State(ps); }
    public static string Clear(ParticleSystem ps) { ps.Clear(); return State(ps); }
    public static string Simulate(ParticleSystem ps, float t, bool restart) { ps.Simulate(t, false, restart); return State(ps); }

    public static string SetSpeed(ParticleSystem ps, float speed) { ps.playbackSpeed = speed; return State(ps); }

    // Emit with each count in turn, the state after each.
    public static string Emit(ParticleSystem ps)
    {
        string answer = "";
        foreach (int count in new int[] { 0, -3, int.MinValue, 5 })
        {
            ps.Emit(count);
            answer += State(ps) + "|";
        }
        return answer;
    }

    // Every property written and read back, with the conversions the engine makes.
    public static string Properties(ParticleSystem ps)
    {
        ps.startDelay = 1.5f;
        ps.loop = false;
        ps.playOnAwake = false;
        ps.time = 2.25f;
        ps.playbackSpeed = 3.0f;
        ps.enableEmission = false;
        ps.emissionRate = 12.5f;
        ps.startSpeed = 4.0f;
        ps.startSize = 0.5f;
        ps.startRotation = 0.25f;
        ps.startLifetime = 3.0f;
        ps.gravityModifier = -1.0f;
        ps.maxParticles = 77;
        ps.randomSeed = 4000000000u;
        string answer = F(ps.startDelay) + "," + ps.loop + "," + ps.playOnAwake + "," + F(ps.time) + "," + F(ps.playbackSpeed) +
                        "," + ps.enableEmission + "," + F(ps.emissionRate) + "," + F(ps.startSpeed) + "," + F(ps.startSize) +
                        "," + F(ps.startRotation) + "," + F(ps.startLifetime) + "," + F(ps.gravityModifier) + "," +
                        ps.maxParticles + "," + ps.randomSeed + "," + F(ps.duration);
        ps.maxParticles = -5;
        answer += "|" + ps.maxParticles;
        foreach (int space in new int[] { 1, 0, 7, -1 })
        {
            ps.simulationSpace = (ParticleSystemSimulationSpace)space;
            answer += "|" + space + ":" + ps.simulationSpace;
        }
        ps.startColor = new Color { r = 2.0f, g = -1.0f, b = 0.5f, a = 1.0f };
        answer += "|" + C(ps.startColor);
        return answer;
    }

    // One setter by name, so that the native side can look at what each one changes.
    public static string Set(ParticleSystem ps, string name)
    {
        switch (name)
        {
        case "enableEmission": ps.enableEmission = true; break;
        case "emissionRate": ps.emissionRate = 3.0f; break;
        case "startSpeed": ps.startSpeed = 3.0f; break;
        case "startLifetime": ps.startLifetime = 3.0f; break;
        case "gravityModifier": ps.gravityModifier = 3.0f; break;
        case "startSize": ps.startSize = 3.0f; break;
        case "startRotation": ps.startRotation = 3.0f; break;
        case "startColor": ps.startColor = new Color { r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f }; break;
        case "maxParticles": ps.maxParticles = 3; break;
        case "time": ps.time = 3.0f; break;
        default: return "unknown " + name;
        }
        return "ok";
    }

    // Emitted particles read back; array elements past the count and the angular velocity (the
    // system keeps none) stay as the script left them.
    public static string EmitAndRead(ParticleSystem ps)
    {
        ps.Emit(Vec(1, 2, 3), Vec(0, 1, 0), 0.5f, 4.0f, new Color32 { r = 10, g = 20, b = 30, a = 40 });
        Particle given = Make(9, 5.0f, 1.0f, 2.0f);
        given.angularVelocity = 6.0f;
        ps.Emit(given);
        ps.Emit(Make(7, 0.0f, 1.0f, 8.0f));
        ps.Emit(Make(7, -1.0f, 1.0f, 8.0f));
        Particle[] read = new Particle[3];
        read[0].angularVelocity = 7.0f;
        read[2] = Make(42, 1.0f, 1.0f, 1.0f);
        int n = ps.GetParticles(read);
        Particle[] shorter = new Particle[1];
        return n + "|" + P(read[0]) + "|" + P(read[1]) + "|" + P(read[2]) + "|" + ps.GetParticles(shorter) + "|" +
               ps.GetParticles(new Particle[0]);
    }

    // SetParticles with the sizes scripts may pass; the count left after each.
    public static string Write(ParticleSystem ps)
    {
        Particle[] records = { Make(1, 9.0f, 2.0f, 1.5f), Make(2, -1.0f, 2.0f, 1.0f), Make(3, 1.0f, 2.0f, 3.0f) };
        ps.SetParticles(records, -1);
        string answer = ps.particleCount + "," + F(records[0].lifetime) + "," + F(records[1].lifetime);
        Particle[] read = new Particle[4];
        int n = ps.GetParticles(read);
        answer += "|" + n + ":" + F(read[0].position.x) + "," + F(read[1].position.x) + "|";
        foreach (int size in new int[] { 99, 1, 0, -7, int.MinValue, 2 })
        {
            ps.SetParticles(records, size);
            answer += size + ":" + ps.particleCount + " ";
        }
        ps.SetParticles(new Particle[0], 5);
        return answer + "empty:" + ps.particleCount;
    }

    public static string Collisions(ParticleSystem ps, GameObject first, GameObject second, GameObject none)
    {
        CollisionEvent[] two = new CollisionEvent[2];
        CollisionEvent[] many = new CollisionEvent[8];
        int ofFirstCut = ps.GetCollisionEvents(first, two);
        int ofFirst = ps.GetCollisionEvents(first, many);
        CollisionEvent e = many[0];
        string answer = ps.safeCollisionEventSize + "|" + ofFirstCut + "," + ofFirst + "|" + V(e.intersection) + V(e.normal) +
                        V(e.velocity) + "|" + (e.collider != null && e.collider.gameObject == first) + "|";
        int ofSecond = ps.GetCollisionEvents(second, many);
        answer += ofSecond + "," + (many[0].collider == null) + "|";
        return answer + ps.GetCollisionEvents(none, many) + "," + ps.GetCollisionEvents(first, new CollisionEvent[0]);
    }

    public static string BadArguments(ParticleSystem ps, GameObject go)
    {
        return Catch(delegate { ps.SetParticles(null, 3); }) + "|" + Catch(delegate { ps.GetParticles(null); }) + "|" +
               Catch(delegate { ps.GetCollisionEvents(go, null); }) + "|" +
               Catch(delegate { ps.GetCollisionEvents(null, new CollisionEvent[1]); }) + "|" + State(ps);
    }

    // The system destroyed by the script itself: every call raises, none reaches freed memory.
    public static string Destroyed(ParticleSystem ps, GameObject go)
    {
        Object.DestroyImmediate(ps);
        Action[] calls = {
            delegate { bool b = ps.isPlaying; }, delegate { ps.Play(); }, delegate { ps.Stop(); },
            delegate { ps.Emit(3); }, delegate { ps.Emit(Make(0, 1, 1, 1)); }, delegate { ps.Simulate(1.0f); },
            delegate { ps.GetParticles(new Particle[2]); }, delegate { ps.SetParticles(null, 0); },
            delegate { ps.GetCollisionEvents(go, new CollisionEvent[2]); }, delegate { int n = ps.safeCollisionEventSize; },
            delegate { ps.maxParticles = -1; }, delegate { Color c = ps.startColor; }, delegate { ps.time = 1.0f; },
        };
        string answer = "";
        foreach (Action call in calls)
            answer += Catch(call) + "|";
        return answer;
    }

    // Playing, pausing, stopping and clearing with and without the systems below.
    public static string Children(ParticleSystem parent, ParticleSystem child)
    {
        parent.Play(false);
        string answer = parent.isPlaying + "," + child.isPlaying;
        parent.Play();
        answer += "|" + child.isPlaying;
        parent.Pause(false);
        answer += "|" + parent.isPaused + "," + child.isPaused;
        child.Emit(2);
        parent.Stop();
        parent.Clear(false);
        answer += "|" + parent.IsAlive(false) + "," + parent.IsAlive() + "," + child.particleCount;
        parent.Clear();
        return answer + "|" + parent.IsAlive() + "," + child.particleCount;
    }

    static string Name(Object o) { return o == null ? "null" : o.GetInstanceID().ToString(); }

    // The renderer's settings: what it holds, then each set to a value of its own and read back;
    // sizes below 0 and NaN read back as 0.
    public static string RendererProperties(ParticleSystemRenderer r)
    {
        string answer = r.renderMode + "," + F(r.lengthScale) + "," + F(r.velocityScale) + "," + F(r.cameraVelocityScale) +
                        "," + F(r.maxParticleSize) + "," + Name(r.mesh);
        r.renderMode = ParticleSystemRenderMode.Stretch;
        r.lengthScale = 3.5f;
        r.velocityScale = 0.25f;
        r.cameraVelocityScale = -2.0f;
        r.maxParticleSize = 0.75f;
        answer += "|" + r.renderMode + "," + F(r.lengthScale) + "," + F(r.velocityScale) + "," + F(r.cameraVelocityScale) +
                  "," + F(r.maxParticleSize);
        foreach (float size in new float[] { -1.0f, float.NaN, 2.0f })
        {
            r.maxParticleSize = size;
            answer += "|" + F(size) + ":" + F(r.maxParticleSize);
        }
        r.renderMode = ParticleSystemRenderMode.Mesh;
        return answer + "|" + r.renderMode;
    }

    // The mesh set, read back, then set to null; the instance IDs of what the renderer answers.
    public static string RendererMesh(ParticleSystemRenderer r, Mesh mesh)
    {
        r.mesh = mesh;
        string answer = Name(r.mesh) + "," + (r.mesh == mesh) + "," + object.ReferenceEquals(r.mesh, mesh);
        r.mesh = null;
        return answer + "|" + Name(r.mesh);
    }

    public static string SetRendererMesh(ParticleSystemRenderer r, Mesh mesh)
    {
        r.mesh = mesh;
        return Name(r.mesh);
    }

    // The renderer's mesh destroyed while set, then (destroyed) set again.
    public static string DestroyedMesh(ParticleSystemRenderer r, Mesh mesh)
    {
        r.mesh = mesh;
        Object.DestroyImmediate(mesh, true);
        string answer = Name(r.mesh);
        r.mesh = mesh;
        return answer + "|" + Name(r.mesh);
    }

    public static string DestroyedRenderer(ParticleSystemRenderer r, Mesh mesh)
    {
        Object.DestroyImmediate(r);
        Action[] calls = {
            delegate { ParticleSystemRenderMode m = r.renderMode; }, delegate { r.renderMode = ParticleSystemRenderMode.Mesh; },
            delegate { float f = r.lengthScale; }, delegate { r.lengthScale = 1.0f; },
            delegate { float f = r.velocityScale; }, delegate { r.velocityScale = 1.0f; },
            delegate { float f = r.cameraVelocityScale; }, delegate { r.cameraVelocityScale = 1.0f; },
            delegate { float f = r.maxParticleSize; }, delegate { r.maxParticleSize = 1.0f; },
            delegate { Mesh m = r.mesh; }, delegate { r.mesh = mesh; },
        };
        string answer = "";
        foreach (Action call in calls)
            answer += Catch(call) + "|";
        return answer;
    }
}
