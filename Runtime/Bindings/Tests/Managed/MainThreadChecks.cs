using System;
using System.Runtime.CompilerServices;
using System.Threading;
using MorvoEngine;
using Object = MorvoEngine.Object;
using Random = MorvoEngine.Random;

// Script threads against the engine: calls that touch engine state are refused off the main
// thread, while logging, math and the finalizers' releases go on working there.
public static class MainThreadChecks
{
    [MethodImpl(MethodImplOptions.InternalCall)] static extern AsyncOperation NewProbeOperation();

    static string OnWorker(Func<string> body)
    {
        string result = null;
        Thread worker = new Thread(delegate() {
            try { result = body(); }
            catch (Exception e) { result = "escaped " + e.GetType().FullName + ": " + e.Message; }
        });
        worker.Start();
        worker.Join();
        return result;
    }

    static string Format(Vector3 v)
    {
        return "(" + v.x.ToString("F1") + ", " + v.y.ToString("F1") + ", " + v.z.ToString("F1") + ")";
    }

    public static string EngineCallsAreRefusedOffTheMainThread()
    {
        GameObject kept = new GameObject("Kept");
        kept.transform.position = new Vector3 { x = 1, y = 2, z = 3 };
        Transform keptTransform = kept.transform;
        string refused = OnWorker(delegate() {
            return BindingChecks.Catch(delegate { new GameObject("Worker"); }) + "\n" +
                   BindingChecks.Catch(delegate { GameObject.Find("Kept"); }) + "\n" +
                   BindingChecks.Catch(delegate { Object.Destroy(kept); }) + "\n" +
                   BindingChecks.Catch(delegate { Object.DestroyImmediate(GameObject.Find("Kept")); }) + "\n" +
                   BindingChecks.Catch(delegate { Object.DestroyImmediate(kept); }) + "\n" +
                   BindingChecks.Catch(delegate { Vector3 p = keptTransform.position; }) + "\n" +
                   BindingChecks.Catch(delegate { keptTransform.position = new Vector3(); }) + "\n" +
                   BindingChecks.Catch(delegate { float r = Random.value; });
        });
        // A frame later, the main thread's objects are as they were.
        string intact = (kept != null) + "|" + kept.name + "|" + Format(kept.transform.position) + "|" +
                        object.ReferenceEquals(GameObject.Find("Kept"), kept) + "|" + (GameObject.Find("Worker") == null);
        Object.DestroyImmediate(kept);
        return refused + "\n" + intact;
    }

    // Events and styles made and copied on a script thread, from ones the main thread made.
    public static string GUIRecordsOffTheMainThread()
    {
        Event pressed = new Event { pressure = 2 };
        GUIStyle style = new GUIStyle();
        return OnWorker(delegate() {
            return BindingChecks.Catch(delegate { new Event(pressed); }) + "\n" +
                   BindingChecks.Catch(delegate { new GUIStyle(style); }) + "\n" +
                   BindingChecks.Catch(delegate { new Event(); new GUIStyle(); new RectOffset(); new GUIStyleState(); });
        });
    }

    public static string LoggingAndMathWorkOffTheMainThread()
    {
        float noiseOnMain = Mathf.PerlinNoise(0.3f, 0.7f);
        Quaternion turnOnMain = Quaternion.AngleAxis(90, new Vector3 { x = 0, y = 1, z = 0 });
        return OnWorker(delegate() {
            Debug.Log("logged from a script thread");
            Quaternion turn = Quaternion.AngleAxis(90, new Vector3 { x = 0, y = 1, z = 0 });
            return Mathf.ClosestPowerOfTwo(33) + "|" + (Mathf.PerlinNoise(0.3f, 0.7f) == noiseOnMain) + "|" +
                   (turn.x == turnOnMain.x && turn.y == turnOnMain.y && turn.z == turnOnMain.z && turn.w == turnOnMain.w) +
                   "|" + Format(Vector3.Slerp(new Vector3 { x = 1 }, new Vector3 { y = 1 }, 0));
        });
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void DropProbeOperations(int count)
    {
        for (int i = 0; i < count; ++i)
            NewProbeOperation();
    }

    // The operations are made and dropped on one script thread and collected from another: only
    // the finalizer thread releases them.
    public static string DropOperationsOffTheMainThread(int count)
    {
        string made = OnWorker(delegate() { DropProbeOperations(count); return "made"; });
        string collected = OnWorker(delegate() {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            return "collected";
        });
        return made + "|" + collected;
    }

    // A script thread that keeps creating, finding and destroying objects while the player loop
    // runs frames: every call is refused, nothing of the engine is touched.
    static Thread s_Attacker;
    static volatile bool s_StopAttack;
    static int s_Refused;
    static string s_Other;

    public static string StartAttack()
    {
        s_StopAttack = false;
        s_Refused = 0;
        s_Other = "";
        GameObject target = new GameObject("Target");
        s_Attacker = new Thread(delegate() {
            while (!s_StopAttack)
            {
                Action[] calls = {
                    delegate { new GameObject("Spawned"); },
                    delegate { Object.Destroy(target); },
                    delegate { Object.DestroyImmediate(GameObject.Find("Target")); },
                    delegate { Object.DestroyImmediate(target); },
                };
                foreach (Action call in calls)
                {
                    try { call(); s_Other += "|not refused"; }
                    catch (MorvoException) { ++s_Refused; }
                    catch (Exception e) { s_Other += "|" + e.GetType().FullName; }
                }
            }
        });
        s_Attacker.Start();
        return "started";
    }

    public static string StopAttack()
    {
        s_StopAttack = true;
        s_Attacker.Join();
        GameObject target = GameObject.Find("Target");
        string result = (s_Refused > 0) + "|" + (s_Refused % 4) + s_Other + "|" + (target != null) + "|" +
                        (GameObject.Find("Spawned") == null);
        Object.DestroyImmediate(target);
        return result;
    }
}
