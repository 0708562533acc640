using System;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Resources against the table the native test builds: tex/a, textures/a, two entries under
// "multi" (a text asset, then a prefab), and "withdeps" whose asset depends on another.
public static class ResourcesChecks
{
    static TextAsset s_Kept;
    static ResourceRequest s_Request;
    static AsyncOperation s_Unloading;

    // Also the asset bundle checks' way of naming what was found.
    internal static string Describe(Object found)
    {
        return found == null ? "null" : found.GetType().Name + ":" + found.name;
    }

    internal static string Names(Object[] found)
    {
        string text = found.GetType().GetElementType().Name + "[" + found.Length + "]";
        foreach (Object each in found)
            text += " " + each.name;
        return text;
    }

    public static string Load()
    {
        return Describe(Resources.Load("TEX/a", typeof(TextAsset))) + "|" + Describe(Resources.Load("tex/A")) + "|" +
               Describe(Resources.Load("multi", typeof(TextAsset))) + "|" + Describe(Resources.Load("multi", typeof(GameObject))) + "|" +
               Describe(Resources.Load("Multi", typeof(Transform))) + "|" + Describe(Resources.Load("tex", typeof(TextAsset))) + "|" +
               Describe(Resources.Load("tex/a", typeof(GameObject))) + "|" + Describe(Resources.Load<TextAsset>("nothing")) + "|" +
               BindingChecks.Catch(delegate { Resources.Load("tex/a", null); });
    }

    public static string LoadWithDependencies()
    {
        return Describe(Resources.Load("WithDeps"));
    }

    public static string LoadAll()
    {
        return Names(Resources.LoadAll("", typeof(TextAsset))) + "|" + Names(Resources.LoadAll("TEX", typeof(TextAsset))) + "|" +
               Names(Resources.LoadAll("tex/", typeof(Object))) + "|" + Names(Resources.LoadAll("te", typeof(TextAsset))) + "|" +
               Names(Resources.LoadAll("", typeof(Transform))) + "|" + Names(Resources.LoadAll("Multi")) + "|" +
               BindingChecks.Catch(delegate { Resources.LoadAll("", null); });
    }

    // Keeps the wrapper, unloads the asset and answers its instance ID.
    public static string Unload()
    {
        s_Kept = Resources.Load<TextAsset>("tex/a");
        Resources.UnloadAsset(s_Kept);
        Resources.UnloadAsset(null);
        return s_Kept.GetInstanceID().ToString();
    }

    public static string ReadKept()
    {
        return s_Kept.text;
    }

    // The kept wrapper compared with null and tested as a bool on a script thread.
    public static string CompareKeptOnScriptThread()
    {
        string answer = null;
        var worker = new System.Threading.Thread(delegate() {
            try { answer = (s_Kept != null) + "|" + (s_Kept == null) + "|" + (bool)s_Kept; }
            catch (Exception e) { answer = e.GetType().FullName; }
        });
        worker.Start();
        worker.Join();
        return answer;
    }

    public static string StartAsync()
    {
        s_Request = Resources.LoadAsync("Textures/A", typeof(TextAsset));
        FieldInfo path = typeof(ResourceRequest).GetField("m_Path", BindingFlags.NonPublic | BindingFlags.Instance);
        FieldInfo type = typeof(ResourceRequest).GetField("m_Type", BindingFlags.NonPublic | BindingFlags.Instance);
        return s_Request.GetType().Name + "|" + path.GetValue(s_Request) + "|" + type.GetValue(s_Request) + "|" +
               BindingChecks.Catch(delegate { Resources.LoadAsync("tex/a", null); });
    }

    public static string AsyncDone()
    {
        return s_Request.isDone.ToString();
    }

    public static string FinishAsync()
    {
        return s_Request.isDone + "|" + s_Request.progress + "|" + Describe(s_Request.asset);
    }

    public static string UnloadUnused()
    {
        s_Unloading = Resources.UnloadUnusedAssets();
        return s_Unloading.GetType().Name + "|" + s_Unloading.isDone;
    }

    public static string UnloadUnusedDone()
    {
        return s_Unloading.isDone.ToString();
    }

    // A don't-save object is found only by the search over everything.
    public static string FindAll()
    {
        GameObject hidden = new GameObject("Hidden Helper");
        hidden.hideFlags = 4;
        bool all = Array.Exists(Resources.FindObjectsOfTypeAll(typeof(GameObject)), delegate(Object o) { return o == hidden; });
        bool scene = Array.Exists(Object.FindObjectsOfType(typeof(GameObject)), delegate(Object o) { return o == hidden; });
        string elements = Resources.FindObjectsOfTypeAll(typeof(GameObject)).GetType().GetElementType().Name;
        Object.DestroyImmediate(hidden);
        return all + "|" + scene + "|" + elements;
    }

    public static string Builtin()
    {
        return Describe(Resources.GetBuiltinResource(typeof(ScriptableObject), "GameSkin/GameSkin.guiskin")) + "|" +
               Describe(Resources.GetBuiltinResource<ScriptableObject>("gameskin/gameskin.guiskin")) + "|" +
               Describe(Resources.GetBuiltinResource(typeof(TextAsset), "GameSkin/GameSkin.guiskin")) + "|" +
               BindingChecks.Catch(delegate { Resources.GetBuiltinResource(null, "GameSkin/GameSkin.guiskin"); }) + "|" +
               BindingChecks.Catch(delegate { Resources.GetBuiltinResource(typeof(ScriptableObject), ""); }) + "|" +
               Describe(Resources.GetBuiltinResource(typeof(FrameProbe), "GameSkin/GameSkin.guiskin")) + "|" +
               Describe(Resources.LoadAssetAtPath("Assets/tex/a.txt", typeof(TextAsset)));
    }
}
