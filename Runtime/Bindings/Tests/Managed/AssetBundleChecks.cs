using System;
using System.IO;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Asset bundles the native test writes into the working folder: "lookups.bundle" (entries "note",
// a text asset with one dependency and the main asset, and "twin", a text asset then a game object),
// "stale.bundle" and "current.bundle" (the same, recording BundleScript with another and with its
// own serialization hash).
public static class AssetBundleChecks
{
    static AssetBundle s_Bundle;
    static AssetBundleRequest s_Load;
    static AssetBundleCreateRequest s_Create;

    public static string Lookups()
    {
        AssetBundle bundle = AssetBundle.CreateFromFile("lookups.bundle");
        if (bundle == null)
            return "no bundle";
        string text = bundle.Contains("NoTe") + "|" + bundle.Contains("absent") + "|" +
                      ResourcesChecks.Describe(bundle.Load("NOTE", typeof(TextAsset))) + "|" + ResourcesChecks.Describe(bundle.Load("twin")) + "|" +
                      ResourcesChecks.Describe(bundle.Load("twin", typeof(GameObject))) + "|" + ResourcesChecks.Describe(bundle.Load("twin", typeof(Transform))) + "|" +
                      ResourcesChecks.Describe(bundle.Load("twin", typeof(Component))) + "|" + ResourcesChecks.Describe(bundle.Load("note", typeof(GameObject))) + "|" +
                      ResourcesChecks.Names(bundle.LoadAll(typeof(TextAsset))) + "|" + ResourcesChecks.Names(bundle.LoadAll(typeof(MonoBehaviour))) + "|" +
                      ResourcesChecks.Describe(bundle.mainAsset) + "|" + BindingChecks.Catch(delegate { bundle.Load("note", null); }) + "|" +
                      BindingChecks.Catch(delegate { bundle.LoadAll(null); });
        bundle.Unload(true);
        return text + "|" + BindingChecks.Catch(delegate { bundle.Contains("note"); });
    }

    // A mixed-case name is no name for the background load; the exact one is read on the loading thread.
    public static string StartLoad()
    {
        s_Bundle = AssetBundle.CreateFromFile("lookups.bundle");
        if (s_Bundle == null)
            return "no bundle";
        AssetBundleRequest mixed = s_Bundle.LoadAsync("NOTE", typeof(TextAsset));
        s_Load = s_Bundle.LoadAsync("note", typeof(TextAsset));
        return mixed.isDone + "|" + s_Load.GetType().Name;
    }

    public static string LoadDone()
    {
        return s_Load.isDone.ToString();
    }

    public static string FinishLoad()
    {
        string text = ResourcesChecks.Describe(s_Load.asset);
        s_Bundle.Unload(true);
        s_Bundle = null;
        s_Load = null;
        return text;
    }

    public static string FromMemory()
    {
        byte[] bytes = File.ReadAllBytes("lookups.bundle");
        AssetBundle bundle = AssetBundle.CreateFromMemoryImmediate(bytes);
        string text = ResourcesChecks.Describe(bundle != null ? bundle.Load("note", typeof(TextAsset)) : null) + "|" +
                      (AssetBundle.CreateFromMemoryImmediate(null) == null) + "|" + (AssetBundle.CreateFromMemory(null) == null);
        if (bundle != null)
            bundle.Unload(true);
        return text;
    }

    // A background load of the stale bundle, with or without the checks.
    public static string StartCreate(bool check)
    {
        s_Create = AssetBundle.CreateFromMemory(File.ReadAllBytes("stale.bundle"));
        if (!check)
            s_Create.DisableCompatibilityChecks();
        return (s_Create.assetBundle == null).ToString();
    }

    public static string CreateDone()
    {
        return s_Create.isDone.ToString();
    }

    public static string FinishCreate()
    {
        AssetBundle bundle = s_Create.assetBundle;
        string text = ResourcesChecks.Describe(bundle != null ? bundle.Load("note", typeof(TextAsset)) : null) + "|" + s_Create.progress;
        if (bundle != null)
            bundle.Unload(true);
        s_Create = null;
        return text;
    }

    // "scripted.bundle": its asset unloads the bundle when the bundle's unload disables it.
    public static string UnloadFromOnDisable()
    {
        AssetBundle bundle = AssetBundle.CreateFromFile("scripted.bundle");
        if (bundle == null)
            return "no bundle";
        SelfUnloadingAsset.s_Bundle = bundle;
        SelfUnloadingAsset.s_Disables = 0;
        Object asset = bundle.Load("unloader", typeof(SelfUnloadingAsset));
        if (asset == null)
            return "no asset";
        bundle.Unload(true);
        return SelfUnloadingAsset.s_Disables + "|" + (asset == null);
    }

    // "scripted.bundle": the constructor of its asset "doomed" destroys the asset (attack 1) or
    // unloads the bundle with its objects (attack 2) while the asset is read, on the main thread.
    public static string LoadDoomed(int attack)
    {
        AssetBundle bundle = AssetBundle.CreateFromFile("scripted.bundle");
        if (bundle == null)
            return "no bundle";
        AttackingConstructorAsset.Arm(attack, bundle);
        Object asset = bundle.Load("doomed", typeof(AttackingConstructorAsset));
        string text = (asset == null) + "|" + AttackingConstructorAsset.Take();
        if (bundle != null)
            bundle.Unload(true);
        return text;
    }

    // The same through LoadAsync: the script object is made when the load is integrated, on the main
    // thread, so the constructor's destruction or unload goes through there too.
    public static string StartLoadDoomed(int attack)
    {
        s_Bundle = AssetBundle.CreateFromFile("scripted.bundle");
        if (s_Bundle == null)
            return "no bundle";
        AttackingConstructorAsset.Arm(attack, s_Bundle);
        s_Load = s_Bundle.LoadAsync("doomed", typeof(AttackingConstructorAsset));
        return "started";
    }

    public static string LoadDoomedDone() { return s_Load.isDone.ToString(); }

    public static string FinishLoadDoomed()
    {
        string text = ResourcesChecks.Describe(s_Load.asset) + "|" + AttackingConstructorAsset.Take();
        if (s_Bundle != null)
            s_Bundle.Unload(true);
        s_Bundle = null;
        s_Load = null;
        return text;
    }

    // A finished request's bundle is one object however often it is asked for.
    public static string FromRequest(string url)
    {
        using (WWW request = new WWW(url))
        {
            AssetBundle first = request.assetBundle;
            AssetBundle second = request.assetBundle;
            string text = (first != null && ReferenceEquals(first, second)) + "|" +
                          ResourcesChecks.Describe(first != null ? first.Load("twin", typeof(GameObject)) : null);
            if (first != null)
                first.Unload(true);
            return text;
        }
    }

    public static string CheckedFiles()
    {
        AssetBundle stale = AssetBundle.CreateFromFile("stale.bundle");
        AssetBundle current = AssetBundle.CreateFromFile("current.bundle");
        string text = (stale == null) + "|" + ResourcesChecks.Describe(current != null ? current.mainAsset : null);
        if (current != null)
            current.Unload(true);
        return text;
    }
}

public class BundleScript : MonoBehaviour {}

// The script object of "scripted.bundle": unloads its bundle (once) when it is disabled.
public class SelfUnloadingAsset : ScriptableObject
{
    internal static AssetBundle s_Bundle;
    internal static int s_Disables;

    void OnDisable()
    {
        ++s_Disables;
        AssetBundle bundle = s_Bundle;
        s_Bundle = null;
        if (bundle != null)
            bundle.Unload(true);
    }
}

// The script object "doomed" of "scripted.bundle": once armed, the next constructor misbehaves as
// a singleton that finds an older copy may: it destroys the object being made (attack 1) or unloads
// the bundle being read with all its objects (attack 2), and says how the engine took it.
public class AttackingConstructorAsset : ScriptableObject
{
    static int s_Attack;
    static AssetBundle s_Bundle;
    static string s_Seen = "";

    public static void Arm(int attack, AssetBundle bundle) { s_Attack = attack; s_Bundle = bundle; s_Seen = ""; }
    public static string Take() { string seen = s_Seen; Arm(0, null); return seen; }

    public AttackingConstructorAsset()
    {
        int attack = s_Attack;
        s_Attack = 0;
        if (attack == 1)
            s_Seen += BindingChecks.Catch(delegate { Object.DestroyImmediate(this); });
        else if (attack == 2)
            s_Seen += BindingChecks.Catch(delegate { s_Bundle.Unload(true); });
    }
}
