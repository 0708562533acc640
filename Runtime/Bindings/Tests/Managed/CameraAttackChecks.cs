using System;
using System.Collections.Generic;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Scripts that misbehave from the rendering callbacks while the frame's cameras draw. Where the
// attack runs: 1 OnPreCull, 2 OnPreRender, 3 OnPostRender, 4 OnRenderImage, 5 an opaque
// OnRenderImage, 6 OnRenderObject (all on the main camera), 7 OnWillRenderObject, 8 OnBecameVisible,
// 9 OnBecameInvisible (on the drawn cube). What it does (Mode): 1 destroys the main camera later, 2
// at once, 3 destroys its game object at once, 4 the second camera at once, 5 the cube's renderer,
// 6 its material, 7 the texture the off-screen camera draws into, 8 disables the main camera, 9
// disables the second camera, 10 swaps the main camera's target texture (on and off the screen), 11
// moves the main camera behind the others, 12 makes a new camera, 13 throws, 14 allocates until the
// collector runs, 15 renders the second camera from inside, 16 deactivates the cube, 17 destroys the
// material's shader (then the built-in one), 18 the cube's mesh, 19 the material's texture, 20 the
// directional light, 21 the spot light, 22 disables the lights, 23 destroys the point light, 24
// switches the main camera's depth textures on or off, 25 its rendering path between forward and
// deferred, 26 its HDR, 27 destroys the lights' cookies, 28 destroys the script the callback runs
// in, 29 adds renderers to the scene, 30 changes the quality level's shadow cascades, 31 destroys
// the materials the engine made for itself, 32 every render texture but the case's own (the
// temporaries the frame draws with), 33 gives the main camera an empty rectangle, 34 switches it
// between perspective and orthographic, 35 renders the second camera with a replacement shader, 36
// renders it into a cube map, 37 swaps the lights' types and takes the spot light's shadows away,
// 38 deactivates the main camera's game object, 39 disables the cube's renderer.
// HDR cases also put a filter that turns the image to LDR before the main camera's own.
// Options (bits): 1 draws the main camera on the deferred path with a directional, a spot and a
// point light on the cube, all casting shadows (without it every camera draws forward without
// lights); 2 HDR; 4 depth and depth-normals textures, with a floor, a forward-only and a
// transparent object beside the cube; 8 soft shadows; 16 cookies on the lights; 32 stereo (set up
// by the test's device).
public class CameraAttackScript : MonoBehaviour
{
    public static Dictionary<string, int> Calls = new Dictionary<string, int>();

    public static void Count(string name)
    {
        int count;
        Calls.TryGetValue(name, out count);
        Calls[name] = count + 1;
    }

    void OnPreCull() { Count("PreCull"); CameraAttackChecks.Attack(1, this); }
    void OnPreRender() { Count("PreRender"); CameraAttackChecks.Attack(2, this); }
    void OnPostRender() { Count("PostRender"); CameraAttackChecks.Attack(3, this); }
    void OnRenderObject()
    {
        // Every camera's draw calls it; only the main camera's draw counts.
        if (Camera.current != (Camera)GetComponent(typeof(Camera)))
            return;
        Count("RenderObject");
        CameraAttackChecks.Attack(6, this);
    }
    void OnRenderImage(RenderTexture source, RenderTexture destination)
    {
        Count("RenderImage");
        CameraAttackChecks.Attack(4, this);
    }
}

public class CameraAttackOpaqueFilter : MonoBehaviour
{
    [ImageEffectOpaque]
    void OnRenderImage(RenderTexture source, RenderTexture destination)
    {
        CameraAttackScript.Count("OpaqueImage");
        CameraAttackChecks.Attack(5, this);
    }
}

// The first of two final filters of an HDR camera: the chain goes on in LDR after it. It attacks
// where the main camera's own filter does.
public class CameraAttackToLDRFilter : MonoBehaviour
{
    [ImageEffectTransformsToLDR]
    void OnRenderImage(RenderTexture source, RenderTexture destination)
    {
        CameraAttackScript.Count("ToLDRImage");
        CameraAttackChecks.Attack(4, this);
    }
}

public class CameraAttackRendererScript : MonoBehaviour
{
    void OnWillRenderObject() { CameraAttackScript.Count("WillRender"); CameraAttackChecks.Attack(7, this); }
    void OnBecameVisible()
    {
        CameraAttackScript.Count("Visible");
        CameraAttackChecks.Attack(8, this);
        // Out of every view for a frame, so that it becomes invisible, and back after it.
        if (CameraAttackChecks.Toggling)
            transform.position = new Vector3 { x = 0, y = 0, z = -50 };
    }
    void OnBecameInvisible()
    {
        CameraAttackScript.Count("Invisible");
        CameraAttackChecks.Attack(9, this);
        if (CameraAttackChecks.Toggling)
            transform.position = new Vector3 { x = 0, y = 0, z = 5 };
    }
}

// Counts every draw of the other cameras.
public class CameraAttackWitness : MonoBehaviour
{
    void OnPostRender() { CameraAttackScript.Count("PostRender " + name); }
}

public static class CameraAttackChecks
{
    public static int Where, Mode;
    public static bool Armed;
    // The cube goes in and out of view every frame until the calm.
    public static bool Toggling;
    static bool s_Inside;
    static int s_Attacks;
    static Camera s_Main, s_Second, s_Offscreen;
    static GameObject s_MainHolder, s_Cube, s_Made;
    static MeshRenderer s_Renderer;
    static Light s_Light, s_Spot, s_Point;
    static Mesh s_Mesh;
    static Texture2D s_Texture, s_Cookie;
    static Cubemap s_CubeCookie;
    static Material s_Material, s_ForwardMaterial, s_TransparentMaterial;
    static RenderTexture s_Target, s_Swapped;
    // The scripts whose callbacks attack (one may destroy itself).
    static MonoBehaviour s_MainScript, s_OpaqueScript, s_RendererScript, s_LDRScript;
    // What the depth-texture scenes add, and the renderers mode 29 adds.
    static List<GameObject> s_Extras = new List<GameObject>();
    static int s_Cascades;

    const string kShaderText = "Shader \"Checks/Attacked\" { Properties { _MainTex (\"Base\", 2D) = \"white\" {} } SubShader { Pass { } } }";
    // Base and final passes for the deferred loop, and a pass that draws into shadow maps.
    const string kDeferredShaderText = "Shader \"Checks/AttackedDeferred\" { Properties { _MainTex (\"Base\", 2D) = \"white\" {} } " +
        "SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { Tags { \"LightMode\" = \"PrepassBase\" } } " +
        "Pass { Tags { \"LightMode\" = \"PrepassFinal\" } } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }";
    // An opaque object the deferred loop leaves to the forward loop, and a transparent one.
    const string kForwardShaderText = "Shader \"Checks/AttackedForward\" { SubShader { Tags { \"RenderType\" = \"Opaque\" } " +
        "Pass { Tags { \"LightMode\" = \"ForwardBase\" } } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }";
    const string kTransparentShaderText = "Shader \"Checks/AttackedTransparent\" { SubShader { Tags { \"Queue\" = \"Transparent\" " +
        "\"RenderType\" = \"Transparent\" } Pass { Tags { \"LightMode\" = \"ForwardBase\" } } } }";

    public static void Attack(int where, MonoBehaviour self)
    {
        if (!Armed || where != Where || s_Inside)
            return;
        s_Inside = true;
        ++s_Attacks;
        try
        {
            Run(self);
        }
        finally
        {
            s_Inside = false;
        }
    }

    static void Run(MonoBehaviour self)
    {
        switch (Mode)
        {
        case 1: if (s_Main != null) Object.Destroy(s_Main); break;
        case 2: if (s_Main != null) Object.DestroyImmediate(s_Main); break;
        case 3: if (s_MainHolder != null) Object.DestroyImmediate(s_MainHolder); break;
        case 4: if (s_Second != null) Object.DestroyImmediate(s_Second); break;
        case 5: if (s_Renderer != null) Object.DestroyImmediate(s_Renderer); break;
        case 6: if (s_Material != null) Object.DestroyImmediate(s_Material); break;
        case 7: if (s_Target != null) Object.DestroyImmediate(s_Target); break;
        case 8: if (s_Main != null) s_Main.enabled = false; break;
        case 9: if (s_Second != null) s_Second.enabled = false; break;
        case 10:
            if (s_Main != null)
                s_Main.targetTexture = s_Main.targetTexture == null ? s_Swapped : null;
            break;
        case 11: if (s_Main != null) s_Main.depth = s_Main.depth > 0 ? -2 : 3; break;
        case 12:
            if (s_Made == null)
            {
                s_Made = new GameObject("Made");
                s_Made.AddComponent(typeof(Camera));
                s_Made.AddComponent(typeof(CameraAttackWitness));
            }
            break;
        case 13: throw new InvalidOperationException("attack from a rendering callback");
        case 14:
            List<byte[]> kept = new List<byte[]>();
            for (int i = 0; i < 200; ++i)
                kept.Add(new byte[4096]);
            GC.Collect();
            break;
        case 15: if (s_Second != null) s_Second.Render(); break;
        case 16: if (s_Cube != null) s_Cube.SetActive(false); break;
        case 17:
            // Its own shader first; the material then falls back to the built-in one, destroyed next.
            if (s_Material != null && s_Material.shader != null)
                Object.DestroyImmediate(s_Material.shader);
            break;
        case 18: if (s_Mesh != null) Object.DestroyImmediate(s_Mesh); break;
        case 19: if (s_Texture != null) Object.DestroyImmediate(s_Texture); break;
        case 20: if (s_Light != null) Object.DestroyImmediate(s_Light.gameObject); break;
        case 21: if (s_Spot != null) Object.DestroyImmediate(s_Spot); break;
        case 22:
            if (s_Light != null)
                s_Light.enabled = false;
            if (s_Spot != null)
                s_Spot.enabled = false;
            if (s_Point != null)
                s_Point.enabled = false;
            break;
        case 23: if (s_Point != null) Object.DestroyImmediate(s_Point.gameObject); break;
        case 24:
            if (s_Main != null)
                s_Main.depthTextureMode = s_Main.depthTextureMode == DepthTextureMode.None
                                              ? DepthTextureMode.Depth | DepthTextureMode.DepthNormals
                                              : DepthTextureMode.None;
            break;
        case 25:
            if (s_Main != null)
                s_Main.renderingPath = s_Main.actualRenderingPath == RenderingPath.DeferredLighting ? RenderingPath.Forward
                                                                                                : RenderingPath.DeferredLighting;
            break;
        case 26: if (s_Main != null) s_Main.hdr = !s_Main.hdr; break;
        case 27:
            if (s_Cookie != null)
                Object.DestroyImmediate(s_Cookie);
            if (s_CubeCookie != null)
                Object.DestroyImmediate(s_CubeCookie);
            break;
        case 28: if (self != null) Object.DestroyImmediate(self); break;
        case 29:
            // Enough that the scene's node lists grow into new storage.
            for (int i = 0; i < 40; ++i)
                s_Extras.Add(MakeObject("Added", new Vector3 { x = (i % 8) - 4, y = (i / 8) - 2, z = 8 }, s_Material));
            break;
        case 30: QualitySettings.shadowCascades = QualitySettings.shadowCascades == 4 ? 2 : 4; break;
        case 31:
            foreach (Object found in Resources.FindObjectsOfTypeAll(typeof(Material)))
                if (found != null && found.hideFlags != 0)
                    Object.DestroyImmediate(found);
            break;
        case 32:
            foreach (Object found in Resources.FindObjectsOfTypeAll(typeof(RenderTexture)))
                if (found != null && found != s_Target && found != s_Swapped)
                    Object.DestroyImmediate(found);
            break;
        case 33: if (s_Main != null) s_Main.rect = new Rect { x = 0, y = 0, width = 0, height = 0 }; break;
        case 34: if (s_Main != null) s_Main.orthographic = !s_Main.orthographic; break;
        case 35:
            if (s_Second != null && s_Material != null && s_Material.shader != null)
                s_Second.RenderWithShader(s_Material.shader, "RenderType");
            break;
        case 36:
            if (s_Second != null)
            {
                Cubemap faces = new Cubemap(16, TextureFormat.ARGB32, false);
                s_Second.RenderToCubemap(faces);
                Object.DestroyImmediate(faces);
            }
            break;
        case 37:
            if (s_Spot != null)
            {
                s_Spot.type = LightType.Point;
                s_Spot.shadows = LightShadows.None;
            }
            if (s_Point != null)
                s_Point.type = LightType.Spot;
            if (s_Light != null)
                s_Light.type = LightType.Point;
            break;
        case 38: if (s_MainHolder != null) s_MainHolder.SetActive(false); break;
        case 39: if (s_Renderer != null) s_Renderer.enabled = false; break;
        }
    }

    static Camera MakeCamera(string name, float depth, Type script, bool toLDRFirst)
    {
        GameObject holder = new GameObject(name);
        Camera camera = (Camera)holder.AddComponent(typeof(Camera));
        camera.depth = depth;
        if (toLDRFirst)
            holder.AddComponent(typeof(CameraAttackToLDRFilter));
        holder.AddComponent(script);
        return camera;
    }

    static GameObject MakeObject(string name, Vector3 position, Material material)
    {
        GameObject made = new GameObject(name);
        made.transform.position = position;
        MeshFilter filter = (MeshFilter)made.AddComponent(typeof(MeshFilter));
        filter.sharedMesh = s_Mesh;
        MeshRenderer renderer = (MeshRenderer)made.AddComponent(typeof(MeshRenderer));
        renderer.sharedMaterial = material;
        return made;
    }

    // The three cameras (main, second on the screen, one into a texture) and the cube in front of
    // them, and what the options add; the attack waits to be armed.
    public static string Make(int where, int mode, int options)
    {
        bool deferred = (options & 1) != 0;
        LightShadows shadows = (options & 8) != 0 ? LightShadows.Soft : LightShadows.Hard;
        s_Cascades = QualitySettings.shadowCascades;
        Where = where;
        Mode = mode;
        Armed = false;
        Toggling = where >= 8;
        s_Attacks = 0;
        CameraAttackScript.Calls.Clear();
        s_Main = MakeCamera("AttackMain", 0, typeof(CameraAttackScript), (options & 2) != 0);
        s_MainScript = (MonoBehaviour)s_Main.GetComponent(typeof(CameraAttackScript));
        s_LDRScript = (MonoBehaviour)s_Main.GetComponent(typeof(CameraAttackToLDRFilter));
        s_Main.hdr = (options & 2) != 0;
        if ((options & 4) != 0)
            s_Main.depthTextureMode = DepthTextureMode.Depth | DepthTextureMode.DepthNormals;
        s_Main.renderingPath = deferred ? RenderingPath.DeferredLighting : RenderingPath.Forward;
        if (deferred && s_Main.actualRenderingPath != RenderingPath.DeferredLighting)
            return "not deferred";
        if ((options & 32) != 0 && !s_Main.stereoEnabled)
            return "not stereo";
        s_Light = s_Spot = s_Point = null;
        if (deferred)
        {
            s_Light = (Light)new GameObject("AttackLight").AddComponent(typeof(Light));
            s_Light.type = LightType.Directional;
            s_Light.shadows = shadows;
            s_Spot = (Light)new GameObject("AttackSpot").AddComponent(typeof(Light));
            s_Spot.type = LightType.Spot;
            s_Spot.range = 20;
            s_Spot.spotAngle = 60;
            s_Spot.shadows = shadows;
            s_Point = (Light)new GameObject("AttackPoint").AddComponent(typeof(Light));
            s_Point.type = LightType.Point;
            s_Point.range = 20;
            s_Point.shadows = shadows;
            s_Point.transform.position = new Vector3 { x = 1, y = 1, z = 3 };
            if ((options & 16) != 0)
            {
                s_Cookie = new Texture2D(8, 8);
                s_Light.cookie = s_Cookie;
                s_Spot.cookie = s_Cookie;
                s_CubeCookie = new Cubemap(8, TextureFormat.ARGB32, false);
                s_Point.cookie = s_CubeCookie;
            }
        }
        s_MainHolder = s_Main.gameObject;
        s_OpaqueScript = where == 5 ? (MonoBehaviour)s_MainHolder.AddComponent(typeof(CameraAttackOpaqueFilter)) : null;
        s_Second = MakeCamera("AttackSecond", 1, typeof(CameraAttackWitness), false);
        s_Offscreen = MakeCamera("AttackOffscreen", -1, typeof(CameraAttackWitness), false);
        s_Target = new RenderTexture(64, 64, 16);
        s_Offscreen.targetTexture = s_Target;
        s_Swapped = new RenderTexture(32, 32, 16);

        Mesh mesh = s_Mesh = new Mesh();
        Vector3[] corners = new Vector3[8];
        for (int i = 0; i < 8; ++i)
            corners[i] = new Vector3 { x = (i & 1) - 0.5f, y = ((i >> 1) & 1) - 0.5f, z = ((i >> 2) & 1) - 0.5f };
        mesh.vertices = corners;
        mesh.triangles = new int[] { 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6 };
        s_Cube = new GameObject("AttackCube");
        s_Cube.transform.position = new Vector3 { x = 0, y = 0, z = 5 };
        MeshFilter filter = (MeshFilter)s_Cube.AddComponent(typeof(MeshFilter));
        filter.sharedMesh = mesh;
        s_Renderer = (MeshRenderer)s_Cube.AddComponent(typeof(MeshRenderer));
        s_Material = new Material(deferred ? kDeferredShaderText : kShaderText);
        s_Texture = new Texture2D(4, 4);
        s_Material.mainTexture = s_Texture;
        s_Renderer.sharedMaterial = s_Material;
        s_RendererScript = (MonoBehaviour)s_Cube.AddComponent(typeof(CameraAttackRendererScript));
        if ((options & 4) != 0)
        {
            GameObject floor = MakeObject("AttackFloor", new Vector3 { x = 0, y = -1, z = 6 }, s_Material);
            floor.transform.localScale = new Vector3 { x = 12, y = 0.2f, z = 12 };
            s_Extras.Add(floor);
            s_ForwardMaterial = new Material(kForwardShaderText);
            s_Extras.Add(MakeObject("AttackForwardOnly", new Vector3 { x = -1.5f, y = 0, z = 6 }, s_ForwardMaterial));
            s_TransparentMaterial = new Material(kTransparentShaderText);
            s_Extras.Add(MakeObject("AttackTransparent", new Vector3 { x = 1.5f, y = 0, z = 6 }, s_TransparentMaterial));
        }
        return "made";
    }

    public static string Arm()
    {
        Armed = true;
        return "armed";
    }

    // The attack stops; the counts start again.
    public static string Calm()
    {
        Armed = false;
        Toggling = false;
        CameraAttackScript.Calls.Clear();
        if (s_Cube != null)
            s_Cube.transform.position = new Vector3 { x = 0, y = 0, z = 5 };
        // A camera with an empty rectangle draws nothing; it gets its whole view back.
        if (s_Main != null)
            s_Main.rect = new Rect { x = 0, y = 0, width = 1, height = 1 };
        return "calm";
    }

    static int Of(string name)
    {
        int count;
        CameraAttackScript.Calls.TryGetValue(name, out count);
        return count;
    }

    static string State(Behaviour behaviour)
    {
        if (behaviour == null)
            return "gone";
        return behaviour.enabled && behaviour.gameObject.activeInHierarchy ? "on" : "off";
    }

    static string State(Renderer renderer)
    {
        if (renderer == null)
            return "gone";
        return renderer.enabled && renderer.gameObject.activeInHierarchy ? "on" : "off";
    }

    // Which callbacks came since the calm against whether their objects can have them: a callback
    // of a living, enabled object that stays away, or one of a gone or disabled object that comes,
    // is named. Then whether the attack ran, and the state of the main camera, the second one, the
    // cube's renderer, the material and the off-screen target.
    public static string Take()
    {
        string wrong = "";
        bool main = State(s_Main) == "on" && s_MainScript != null;
        foreach (string name in new string[] { "PreCull", "PreRender", "PostRender", "RenderImage", "RenderObject" })
            if ((Of(name) > 0) != main)
                wrong += name + " ";
        if (s_LDRScript != null && (Of("ToLDRImage") > 0) != (State(s_Main) == "on"))
            wrong += "ToLDRImage ";
        if (Where == 5 && (Of("OpaqueImage") > 0) != (State(s_Main) == "on" && s_OpaqueScript != null))
            wrong += "OpaqueImage ";
        bool drawn = State(s_Renderer) == "on" && s_RendererScript != null;
        if ((Of("WillRender") > 0) != drawn)
            wrong += "WillRender ";
        if ((Of("PostRender AttackSecond") > 0) != (State(s_Second) == "on"))
            wrong += "Second ";
        if (Of("PostRender AttackOffscreen") == 0)
            wrong += "Offscreen ";
        return (wrong == "" ? "whole" : wrong.Trim()) + "|" + (s_Attacks > 0) + "|" + State(s_Main) + "," + State(s_Second) + "," +
               State(s_Renderer) + "," + (s_Material != null) + "," + (s_Target != null);
    }

    // Everything of the case goes.
    public static string Drop()
    {
        Armed = false;
        foreach (Object gone in new Object[] { s_MainHolder, s_Second != null ? s_Second.gameObject : null,
                                               s_Offscreen != null ? s_Offscreen.gameObject : null, s_Cube, s_Made,
                                               s_Light != null ? s_Light.gameObject : null,
                                               s_Spot != null ? s_Spot.gameObject : null,
                                               s_Point != null ? s_Point.gameObject : null, s_Material, s_Target,
                                               s_Swapped, s_Mesh, s_Texture, s_Cookie, s_CubeCookie,
                                               s_ForwardMaterial, s_TransparentMaterial })
            if (gone != null)
                Object.DestroyImmediate(gone);
        foreach (GameObject extra in s_Extras)
            if (extra != null)
                Object.DestroyImmediate(extra);
        s_Extras.Clear();
        QualitySettings.shadowCascades = s_Cascades;
        s_Made = null;
        s_Cookie = null;
        s_CubeCookie = null;
        s_ForwardMaterial = s_TransparentMaterial = null;
        s_Light = s_Spot = s_Point = null;
        return "dropped";
    }
}

// A cloth's renderer whose script destroys it from its visibility messages.
public class ClothVisibilityAttack : MonoBehaviour
{
    public static int Calls;

    void OnBecameVisible() { Gone(); }
    void OnBecameInvisible() { Gone(); }

    void Gone()
    {
        ++Calls;
        Object.DestroyImmediate(GetComponent(typeof(ClothRenderer)));
    }
}

public static class ClothVisibilityChecks
{
    public static string Arm(GameObject holder)
    {
        ClothVisibilityAttack.Calls = 0;
        holder.AddComponent(typeof(ClothVisibilityAttack));
        return "armed";
    }

    public static string Calls() { return ClothVisibilityAttack.Calls.ToString(); }
}
