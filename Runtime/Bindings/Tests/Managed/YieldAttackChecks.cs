using System;
using System.Collections;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Coroutines whose owner, or what they wait for, goes away while they wait: a web request, a
// background asset load, the end of the frame and the next fixed step.
public class YieldAttackScript : MonoBehaviour
{
    internal int resumes;
    internal string seen = "";
    internal bool started;
    // Present so that the behaviour joins the GUI list, which the test compares with its state.
    void OnGUI() { }
    void Update() { FrameEndYieldChecks.FromUpdate(this); }
    void LateUpdate() { FrameEndYieldChecks.FromLateUpdate(this); }

    internal IEnumerator WaitForRequest(WWW request)
    {
        yield return request;
        ++resumes;
        seen = BindingChecks.Catch(delegate { seen = request.isDone.ToString(); });
        DownloadYieldChecks.FromResumed(this);
    }

    internal IEnumerator WaitForLoad(AssetBundleRequest load)
    {
        yield return load;
        ++resumes;
        seen = load.isDone + "|" + BindingChecks.Catch(delegate { ResourcesChecks.Describe(load.asset); });
        OperationYieldChecks.FromResumed(this);
    }

    internal IEnumerator WaitForCreate(AssetBundleCreateRequest create)
    {
        yield return create;
        ++resumes;
        seen = create.isDone + "|" + (create.assetBundle != null);
        CreateYieldChecks.FromResumed(this);
    }

    internal IEnumerator WaitForAnswer(AsyncOperation answer)
    {
        yield return answer;
        ++resumes;
        seen = answer.isDone + "|" + Application.HasUserAuthorization(1);
        AuthorizationYieldChecks.FromResumed(this);
    }

    internal IEnumerator WaitForLevel(AsyncOperation load)
    {
        yield return load;
        ++resumes;
        seen = load.isDone.ToString();
    }

    internal IEnumerator WaitAtPoint(bool fixedStep)
    {
        if (fixedStep)
            yield return new WaitForFixedUpdate();
        else
            yield return new WaitForEndOfFrame();
        ++resumes;
        FrameEndYieldChecks.FromResumed(this);
    }

    static void End(GameObject gameObject)
    {
        if (gameObject != null)
            Object.DestroyImmediate(gameObject);
    }

    internal static void End(YieldAttackScript script)
    {
        if (script != null)
            End(script.gameObject);
    }

    internal static YieldAttackScript Make(string name)
    {
        return (YieldAttackScript)new GameObject(name).AddComponent(typeof(YieldAttackScript));
    }
}

// A coroutine of Waiter yields a web request whose body the server holds. What happens while it
// waits: 1 DestroyImmediate of Waiter, 2 of its game object, 3 Destroy of the game object, 4
// deactivates it, 5 disables Waiter, 6 another script disposes the request, 7 StopCoroutine by name
// (the coroutine was started by name), 8 StopCoroutine with its enumerator, 9 StopAllCoroutines, 10
// another script disposes the request and destroys Waiter's game object; 11 nothing, and the step
// that resumes destroys Waiter's game object at once.
public static class DownloadYieldChecks
{
    static readonly int[] s_Resumes = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1};
    static YieldAttackScript s_Waiter;
    static WWW s_Request;
    static IEnumerator s_Routine;
    static int s_Case;

    public static string CaseCount() { return s_Resumes.Length.ToString(); }
    public static string Resumes() { return (s_Resumes[s_Case - 1] != 0).ToString(); }

    public static string Make(string url, int attackCase)
    {
        s_Case = attackCase;
        s_Waiter = YieldAttackScript.Make("Waiter");
        s_Request = new WWW(url);
        s_Routine = s_Waiter.WaitForRequest(s_Request);
        if (attackCase == 7)
            s_Waiter.StartCoroutine("WaitForRequest", s_Request);
        else
            s_Waiter.StartCoroutine(s_Routine);
        return s_Request.isDone ? "done before the attack" : "made";
    }

    public static string Attack()
    {
        GameObject holder = s_Waiter.gameObject;
        switch (s_Case)
        {
        case 1: Object.DestroyImmediate(s_Waiter); break;
        case 2: Object.DestroyImmediate(holder); break;
        case 3: Object.Destroy(holder); break;
        case 4: holder.SetActive(false); break;
        case 5: s_Waiter.enabled = false; break;
        case 6: DisposeRequest(); break;
        case 7: s_Waiter.StopCoroutine("WaitForRequest"); break;
        case 8: s_Waiter.StopCoroutine(s_Routine); break;
        case 9: s_Waiter.StopAllCoroutines(); break;
        case 10:
            DisposeRequest();
            Object.DestroyImmediate(holder);
            break;
        }
        return "attacked";
    }

    internal static void FromResumed(YieldAttackScript waiter)
    {
        if (s_Case == 11)
            Object.DestroyImmediate(waiter.gameObject);
    }

    static void DisposeRequest()
    {
        s_Request.Dispose();
        s_Request = null;
    }

    // The request ended (a disposed one was cancelled: its waiter's resumption tells, when it has
    // one left).
    public static string Settled()
    {
        return (s_Request != null ? s_Request.isDone : s_Waiter == null || s_Waiter.resumes > 0).ToString();
    }

    // The waiter resumed as often as the case promises; a resumed waiter of a disposed request is
    // told so by the request.
    public static string Take()
    {
        // Read from the script object even when its component was destroyed.
        int resumes = s_Waiter.resumes;
        int promised = s_Resumes[s_Case - 1];
        bool kept = promised < 0 ? resumes <= 1 : resumes == promised;
        string wrong = kept ? "" : " resumes " + resumes;
        string expected = s_Case == 6 ? "System.NullReferenceException: WWW class has already been disposed." : "ok";
        if (resumes > 0 && s_Waiter.seen != expected)
            wrong += " saw " + s_Waiter.seen;
        return "taken" + wrong;
    }

    public static string Drop()
    {
        YieldAttackScript.End(s_Waiter);
        if (s_Request != null)
            s_Request.Dispose();
        s_Request = null;
        s_Routine = null;
        return "dropped";
    }
}

// A coroutine of Waiter yields the background load of the bundle's main asset "note", started in
// the same call (so not yet done). What happens at once: 1 DestroyImmediate of Waiter, 2 of its game
// object, 3 Destroy of the game object, 4 deactivates it, 5 the bundle is unloaded with its objects,
// 6 without them, 7 a coroutine of another script yields the same load, 8 the bundle is unloaded and
// Waiter's game object destroyed, 9 the unused assets are unloaded; 10 once the loading thread reads
// the load, with a load of another bundle queued behind it, the bundle is unloaded, and the waiter,
// resumed while that unload waits for the loading thread, unloads the same bundle itself.
public static class OperationYieldChecks
{
    // -1: at most once. The unload in case 8 waits for the loading thread, and a load the thread
    // finishes meanwhile resumes its waiter right there, before the waiter's object is destroyed;
    // whether it finishes first is the threads' timing.
    static readonly int[] s_Resumes = {0, 0, 0, 0, 1, 1, 1, -1, 1, 1};
    static YieldAttackScript s_Waiter, s_Second;
    static AssetBundle s_Bundle, s_Other;
    static AssetBundleRequest s_Load;
    static int s_Case;

    public static string CaseCount() { return s_Resumes.Length.ToString(); }

    public static string Make(int attackCase)
    {
        s_Case = attackCase;
        s_Bundle = AssetBundle.CreateFromFile("lookups.bundle");
        if (s_Bundle == null)
            return "no bundle";
        s_Load = s_Bundle.LoadAsync("note", typeof(TextAsset));
        s_Waiter = YieldAttackScript.Make("Waiter");
        s_Second = YieldAttackScript.Make("Second");
        s_Waiter.StartCoroutine(s_Waiter.WaitForLoad(s_Load));
        if (s_Load.isDone)
            return "done before the attack";
        GameObject holder = s_Waiter.gameObject;
        switch (attackCase)
        {
        case 1: Object.DestroyImmediate(s_Waiter); break;
        case 2: Object.DestroyImmediate(holder); break;
        case 3: Object.Destroy(holder); break;
        case 4: holder.SetActive(false); break;
        case 5: UnloadBundle(true); break;
        case 6: UnloadBundle(false); break;
        case 7: s_Second.StartCoroutine(s_Second.WaitForLoad(s_Load)); break;
        case 8:
            UnloadBundle(true);
            Object.DestroyImmediate(holder);
            break;
        case 9: Resources.UnloadUnusedAssets(); break;
        case 10:
            s_Other = AssetBundle.CreateFromFile("other.bundle");
            if (s_Other == null)
                return "no other bundle";
            s_Other.LoadAsync("note", typeof(TextAsset));
            if (!LoadingThreadReads(s_Load))
                return "the loading thread did not take the load";
            UnloadBundle(true);
            break;
        }
        return "made";
    }

    // The loading thread has read the load's objects and waits for the main thread to take them in.
    static bool LoadingThreadReads(AsyncOperation load)
    {
        for (int i = 0; i < 10000 && load.progress == 0f; ++i)
            System.Threading.Thread.Sleep(1);
        return load.progress > 0f;
    }

    internal static void FromResumed(YieldAttackScript waiter)
    {
        if (s_Case == 10 && ReferenceEquals(waiter, s_Waiter) && s_Bundle != null)
            s_Bundle.Unload(true);
    }

    static void UnloadBundle(bool withObjects)
    {
        s_Bundle.Unload(withObjects);
        s_Bundle = null;
    }

    public static string Done() { return s_Load.isDone.ToString(); }

    // The waiter resumed as often as the case promises, once its load was done; the second waiter of
    // the same load went on at once.
    public static string Take()
    {
        int resumes = s_Waiter.resumes;
        int promised = s_Resumes[s_Case - 1];
        bool kept = promised < 0 ? resumes <= 1 : resumes == promised;
        string wrong = kept ? "" : " resumes " + resumes;
        if (resumes > 0 && !s_Waiter.seen.StartsWith("True|"))
            wrong += " saw " + s_Waiter.seen;
        if (s_Second.resumes != (s_Case == 7 ? 1 : 0))
            wrong += " second resumes " + s_Second.resumes;
        return "taken" + wrong;
    }

    public static string Drop()
    {
        YieldAttackScript.End(s_Waiter);
        YieldAttackScript.End(s_Second);
        foreach (AssetBundle bundle in new AssetBundle[] { s_Bundle, s_Other })
        {
            if (bundle != null)
                bundle.Unload(true);
        }
        s_Bundle = s_Other = null;
        s_Load = null;
        return "dropped";
    }
}

// A coroutine of Waiter yields the background load of the level "Downloaded", which replaces the
// scene. Waiter: 1 sits in the scene (the load destroys it), 2 is kept through loads, 3 is kept and
// deactivated right after the yield, 4 is kept and a kept second script yields the same load, 5
// sits in the scene and is destroyed at once, 6 is kept and the level is loaded again at once (not
// in the background).
public static class LevelYieldChecks
{
    static readonly int[] s_Resumes = {0, 1, 0, 1, 0, 1};
    static YieldAttackScript s_Waiter, s_Second;
    static AsyncOperation s_Load;
    static int s_Case;

    public static string CaseCount() { return s_Resumes.Length.ToString(); }

    public static string Make(int attackCase)
    {
        s_Case = attackCase;
        s_Waiter = YieldAttackScript.Make("Waiter");
        s_Second = YieldAttackScript.Make("Second");
        if (attackCase != 1 && attackCase != 5)
            Object.DontDestroyOnLoad(s_Waiter.gameObject);
        Object.DontDestroyOnLoad(s_Second.gameObject);
        s_Load = Application.LoadLevelAsync("Downloaded");
        if (s_Load == null)
            return "no load";
        s_Waiter.StartCoroutine(s_Waiter.WaitForLevel(s_Load));
        switch (attackCase)
        {
        case 3: s_Waiter.gameObject.SetActive(false); break;
        case 4: s_Second.StartCoroutine(s_Second.WaitForLevel(s_Load)); break;
        case 5: Object.DestroyImmediate(s_Waiter.gameObject); break;
        case 6: Application.LoadLevel("Downloaded"); break;
        }
        return "made";
    }

    public static string Loaded() { return s_Load.isDone.ToString(); }

    // The waiter resumed as often as the case promises, after the load was done; the second waiter
    // of the same load went on at once. The kept objects go.
    public static string Take()
    {
        int resumes = s_Waiter.resumes;
        int promised = s_Resumes[s_Case - 1];
        bool kept = promised < 0 ? resumes <= 1 : resumes == promised;
        string wrong = kept ? "" : " resumes " + resumes;
        if (resumes > 0 && s_Waiter.seen != "True")
            wrong += " saw " + s_Waiter.seen;
        if (s_Second.resumes != (s_Case == 4 ? 1 : 0))
            wrong += " second resumes " + s_Second.resumes;
        YieldAttackScript.End(s_Waiter);
        YieldAttackScript.End(s_Second);
        s_Load = null;
        return "whole" + wrong;
    }
}

// Scripts A and B each start a coroutine from Update that waits for the end of the frame (or the
// next fixed step). What happens: in A's Update right after, 1 Destroy of A's game object, 2
// DestroyImmediate of it, 3 DestroyImmediate of A; in A's LateUpdate, 4 deactivates A's game
// object, 5 A's StopAllCoroutines; when either resumes, 6 DestroyImmediate of the other's game
// object, 7 the other's StopAllCoroutines, 8 deactivates the other's game object, 9 destroys its own
// game object and the other's at once.
public static class FrameEndYieldChecks
{
    static YieldAttackScript s_A, s_B;
    static bool s_Armed, s_FixedStep;
    static int s_Case;

    public static string CaseCount() { return "9"; }

    public static string Make(bool fixedStep, int attackCase)
    {
        s_FixedStep = fixedStep;
        s_Case = attackCase;
        s_A = YieldAttackScript.Make("A");
        s_B = YieldAttackScript.Make("B");
        s_Armed = true;
        return "made";
    }

    static YieldAttackScript OtherOf(YieldAttackScript script)
    {
        return ReferenceEquals(script, s_A) ? s_B : s_A;
    }

    internal static void FromUpdate(YieldAttackScript script)
    {
        if (!s_Armed || script.started || (!ReferenceEquals(script, s_A) && !ReferenceEquals(script, s_B)))
            return;
        script.started = true;
        script.StartCoroutine(script.WaitAtPoint(s_FixedStep));
        if (!ReferenceEquals(script, s_A))
            return;
        switch (s_Case)
        {
        case 1: Object.Destroy(script.gameObject); break;
        case 2: Object.DestroyImmediate(script.gameObject); break;
        case 3: Object.DestroyImmediate(script); break;
        }
    }

    internal static void FromLateUpdate(YieldAttackScript script)
    {
        if (!s_Armed || !ReferenceEquals(script, s_A) || !script.started)
            return;
        if (s_Case == 4)
            script.gameObject.SetActive(false);
        else if (s_Case == 5)
            script.StopAllCoroutines();
    }

    internal static void FromResumed(YieldAttackScript script)
    {
        YieldAttackScript other = OtherOf(script);
        if (other == null)
            return;
        switch (s_Case)
        {
        case 6: Object.DestroyImmediate(other.gameObject); break;
        case 7: other.StopAllCoroutines(); break;
        case 8: other.gameObject.SetActive(false); break;
        case 9:
            Object.DestroyImmediate(script.gameObject);
            Object.DestroyImmediate(other.gameObject);
            break;
        }
    }

    // Attacked in its own frame (1 to 5), A never resumes and B does once; attacked from a
    // resumption (6 to 9), the first to resume ends the other's wait.
    public static string Take()
    {
        int a = s_A.resumes, b = s_B.resumes;
        bool right = s_Case <= 5 ? a == 0 && b == 1 : a + b == 1;
        return "taken" + (right && s_B.started ? "" : " resumes " + a + " and " + b);
    }

    public static string Drop()
    {
        s_Armed = false;
        YieldAttackScript.End(s_A);
        YieldAttackScript.End(s_B);
        return "dropped";
    }
}
