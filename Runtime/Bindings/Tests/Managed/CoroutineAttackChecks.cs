using System;
using System.Collections;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Coroutines that wait for another behaviour's coroutine while the one or the other owner goes
// away. Waiter's coroutine Wait yields Awaited's coroutine Run (started by name); Run takes three
// steps, one per frame. Where the attack runs: in Run's second step (cases 1 to 8, 12 to 16) or in
// Wait's step that Run's end resumes (9 to 11, 17). What it does: 1 DestroyImmediate of Awaited's
// game object, 2 deactivates it, 3 disables Awaited, 4 Awaited's StopAllCoroutines, 5 its
// StopCoroutine("Run"), 6 Waiter's StopAllCoroutines, 7 DestroyImmediate of Waiter's game object, 8
// Destroy of it, 9 DestroyImmediate of Awaited's game object, 10 Awaited's StopAllCoroutines, 11
// DestroyImmediate of Waiter itself, 12 DestroyImmediate of Awaited itself, 13 a second coroutine of
// Waiter yields Run too, 14 Run yields a coroutine of Waiter whose next step destroys Awaited's
// game object, 15 deactivates Waiter's game object, 16 disables Waiter, 17 deactivates Awaited's
// game object. In cases 18 to 22 Waiter runs Run itself, and Run's second step does: 18 Waiter's
// StopAllCoroutines, 19 its StopCoroutine("Wait") (Wait started by name), 20 DestroyImmediate of Waiter's game object, 21
// disables Waiter, 22 deactivates Waiter's game object.
public class CoroutineAttackScript : MonoBehaviour
{
    internal int resumes, stepsAfter, runSteps, secondResumes, updates;
    internal bool runEnded;
    // Present so that the behaviour joins the GUI list, which the test compares with its state.
    void OnGUI() { }
    void Update() { ++updates; }

    internal IEnumerator Wait()
    {
        CoroutineAttackChecks.Awaited = StartRunOf(CoroutineAttackChecks.AwaitedScript);
        yield return CoroutineAttackChecks.Awaited;
        ++resumes;
        CoroutineAttackChecks.FromResumedWait();
        while (true)
        {
            ++stepsAfter;
            yield return null;
        }
    }

    static Coroutine StartRunOf(CoroutineAttackScript script)
    {
        return script.StartCoroutine("Run");
    }

    IEnumerator Run()
    {
        ++runSteps;
        yield return null;
        ++runSteps;
        Coroutine inner = CoroutineAttackChecks.FromRun();
        if (inner != null)
            yield return inner;
        yield return null;
        ++runSteps;
        runEnded = true;
    }

    internal IEnumerator SecondWait()
    {
        yield return CoroutineAttackChecks.Awaited;
        ++secondResumes;
    }

    internal IEnumerator DestroyAwaitedNextStep()
    {
        yield return null;
        Object.DestroyImmediate(CoroutineAttackChecks.AwaitedScript.gameObject);
    }
}

public static class CoroutineAttackChecks
{
    internal static Coroutine Awaited;
    internal static CoroutineAttackScript AwaitedScript;
    static CoroutineAttackScript s_Waiter;
    static GameObject s_WaiterObject, s_AwaitedObject;
    static int s_Case;

    // What each case leaves: Wait resumed (0 or 1) and Run reached its end.
    static readonly int[] s_Resumes = {0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0};
    static readonly bool[] s_RunEnds = {false, false, true, false, false, true, true, true, true, true, true, false,
                                        true, false, true, true, true, false, true, false, true, false};

    public static string CaseCount() { return s_Resumes.Length.ToString(); }

    public static string Make(int attackCase)
    {
        s_Case = attackCase;
        Awaited = null;
        s_WaiterObject = new GameObject("Waiter");
        s_AwaitedObject = new GameObject("Awaited");
        s_Waiter = (CoroutineAttackScript)s_WaiterObject.AddComponent(typeof(CoroutineAttackScript));
        AwaitedScript = attackCase >= 18 ? s_Waiter : (CoroutineAttackScript)s_AwaitedObject.AddComponent(typeof(CoroutineAttackScript));
        // Stopping by name finds only coroutines started by name.
        if (attackCase == 19)
            s_Waiter.StartCoroutine("Wait");
        else
            s_Waiter.StartCoroutine(s_Waiter.Wait());
        return Awaited != null ? "made" : "Run did not start";
    }

    internal static Coroutine FromRun()
    {
        switch (s_Case)
        {
        case 1: Object.DestroyImmediate(s_AwaitedObject); break;
        case 2: s_AwaitedObject.SetActive(false); break;
        case 3: AwaitedScript.enabled = false; break;
        case 4: AwaitedScript.StopAllCoroutines(); break;
        case 5: AwaitedScript.StopCoroutine("Run"); break;
        case 6: s_Waiter.StopAllCoroutines(); break;
        case 7: Object.DestroyImmediate(s_WaiterObject); break;
        case 8: Object.Destroy(s_WaiterObject); break;
        case 12: Object.DestroyImmediate(AwaitedScript); break;
        case 13: s_Waiter.StartCoroutine(s_Waiter.SecondWait()); break;
        case 14: return s_Waiter.StartCoroutine(s_Waiter.DestroyAwaitedNextStep());
        case 15: s_WaiterObject.SetActive(false); break;
        case 16: s_Waiter.enabled = false; break;
        case 18: s_Waiter.StopAllCoroutines(); break;
        case 19: s_Waiter.StopCoroutine("Wait"); break;
        case 20: Object.DestroyImmediate(s_WaiterObject); break;
        case 21: s_Waiter.enabled = false; break;
        case 22: s_WaiterObject.SetActive(false); break;
        }
        return null;
    }

    internal static void FromResumedWait()
    {
        switch (s_Case)
        {
        case 9: Object.DestroyImmediate(s_AwaitedObject); break;
        case 10: AwaitedScript.StopAllCoroutines(); break;
        case 11: Object.DestroyImmediate(s_Waiter); break;
        case 17: s_AwaitedObject.SetActive(false); break;
        }
    }

    // After frames enough for Run to end: Wait resumed as often as the case promises, Run reached its
    // end when its owner kept it running, no second waiter resumed, and a live Waiter that still runs
    // steps Wait once a frame.
    public static string Take(int frames)
    {
        string wrong = "";
        int index = s_Case - 1;
        if (s_Waiter.resumes != s_Resumes[index])
            wrong += " resumes " + s_Waiter.resumes;
        if (AwaitedScript.runEnded != s_RunEnds[index])
            wrong += " run ended " + AwaitedScript.runEnded + " after " + AwaitedScript.runSteps + " steps";
        if (s_Waiter.secondResumes != 0)
            wrong += " second waiter resumed";
        bool waitRuns = s_Resumes[index] == 1 && s_Waiter != null && s_WaiterObject.activeInHierarchy;
        if (waitRuns && s_Waiter.stepsAfter < frames - 3)
            wrong += " steps after " + s_Waiter.stepsAfter;
        if (!waitRuns && s_Waiter.stepsAfter > 1)
            wrong += " stopped wait stepped " + s_Waiter.stepsAfter;
        return "taken" + wrong;
    }

    public static string Drop()
    {
        if (s_WaiterObject != null)
            Object.DestroyImmediate(s_WaiterObject);
        if (s_AwaitedObject != null)
            Object.DestroyImmediate(s_AwaitedObject);
        Awaited = null;
        AwaitedScript = null;
        s_Waiter = null;
        return "dropped";
    }
}
