using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using MorvoEngine;
using Object = MorvoEngine.Object;

// The soak game: scripts that allocate and churn objects as a real game's do, so that every run
// proves the collector, coroutines, callbacks that build and destroy objects, additive loading and
// escaped exceptions hold up in the player. It writes its findings and quits.

// The boot scene: loads the soak level.
public class SoakBoot : MonoBehaviour
{
    void Start()
    {
        Debug.Log("Soak boot: loading level 1");
        Application.LoadLevel(1);
    }
}

// Counts what the callbacks of the spawned objects did, across the whole run.
public static class SoakCounters
{
    public static int Awakes;
    public static int Destroys;
    public static int Disables;
    public static int CallbackSpawns;
    public static int CoroutineSteps;
    public static int StoppedCoroutineSteps;
}

// A spawned hierarchy's root script: builds a child with a script of its own in Awake, destroys a
// sibling in OnDisable, and leaves an orphan behind in OnDestroy that a later frame cleans up.
public class SoakSpawned : MonoBehaviour
{
    void Awake()
    {
        SoakCounters.Awakes++;
        GameObject child = new GameObject("Soak Child");
        child.transform.parent = transform;
        child.AddComponent(typeof(SoakLeaf));
        SoakCounters.CallbackSpawns++;
    }

    void OnDisable()
    {
        SoakCounters.Disables++;
        Transform sibling = transform.childCount > 1 ? transform.GetChild(1) : null;
        if (sibling != null)
            Destroy(sibling.gameObject);
    }

    void OnDestroy()
    {
        SoakCounters.Destroys++;
        GameObject orphan = new GameObject("Soak Orphan");
        orphan.AddComponent("SoakLeaf");
        SoakCounters.CallbackSpawns++;
    }
}

// A leaf with a coroutine that destroys its own object after a few frames.
public class SoakLeaf : MonoBehaviour
{
    List<string> m_Garbage = new List<string>();

    void Start()
    {
        StartCoroutine(FadeOut());
    }

    IEnumerator FadeOut()
    {
        for (int i = 0; i < 3; ++i)
        {
            m_Garbage.Add("leaf frame " + i + " of " + name);
            yield return null;
        }
        if (gameObject.name == "Soak Orphan")
            Destroy(gameObject);
    }
}

// Lives in the additively loaded level; notes that it woke.
public class SoakAdditive : MonoBehaviour
{
    public static int Awakes;
    void Awake() { Awakes++; }
}

// Drives the soak for a fixed number of frames, then checks what survived and writes the result.
public class SoakDirector : MonoBehaviour
{
    const int Frames = 300;
    // Bytes allocated per frame in short-lived strings, arrays, lists and boxed values.
    const int ChurnTarget = 1536 * 1024;

    int m_Frame;
    long m_Allocated;
    int m_Collections;
    bool m_Done;
    int m_StartCollections;
    GameObject m_Kept;
    Transform m_KeptTransform;
    GCHandle m_StrongHandle;
    GCHandle m_WeakHandle;
    List<object> m_Survivors = new List<object>();
    IEnumerator m_Victim;
    volatile bool m_CollectorThreadRunning;
    Thread m_CollectorThread;
    bool m_AdditiveRequested;
    int m_NestedDone;
    StringBuilder m_Failures = new StringBuilder();

    void Awake()
    {
        m_StartCollections = GC.CollectionCount(0);
        m_Kept = new GameObject("Soak Kept");
        m_KeptTransform = m_Kept.transform;
        m_StrongHandle = GCHandle.Alloc(m_Kept);
        m_WeakHandle = GCHandle.Alloc(m_KeptTransform, GCHandleType.Weak);
    }

    void Start()
    {
        StartCoroutine(Outer());
        m_Victim = Victim();
        StartCoroutine(m_Victim);
        StartCoroutine("Stopper");
        StartCoroutine(SpawnFromCoroutine());
    }

    // Nested coroutines: the outer waits for each inner one in turn.
    IEnumerator Outer()
    {
        for (int round = 0; round < 5; ++round)
        {
            yield return StartCoroutine(Inner(round));
            m_NestedDone++;
        }
    }

    IEnumerator Inner(int round)
    {
        for (int i = 0; i <= round; ++i)
        {
            SoakCounters.CoroutineSteps++;
            yield return null;
        }
    }

    // Runs until another coroutine stops it.
    IEnumerator Victim()
    {
        for (;;)
        {
            SoakCounters.StoppedCoroutineSteps++;
            yield return null;
        }
    }

    IEnumerator Stopper()
    {
        for (int i = 0; i < 10; ++i)
            yield return null;
        StopCoroutine(m_Victim);
    }

    IEnumerator SpawnFromCoroutine()
    {
        for (int i = 0; i < 20; ++i)
        {
            GameObject root = new GameObject("Soak Coroutine Root " + i);
            root.AddComponent(typeof(SoakSpawned));
            yield return null;
            yield return null;
            Destroy(root);
        }
    }

    void Churn()
    {
        long bytes = 0;
        List<object> boxes = new List<object>();
        while (bytes < ChurnTarget)
        {
            string text = "frame " + m_Frame + " item " + bytes + " " + new string('s', 100);
            bytes += text.Length * 2;
            int[] numbers = new int[1024];
            numbers[m_Frame % numbers.Length] = m_Frame;
            bytes += numbers.Length * 4;
            boxes.Add(m_Frame);
            boxes.Add(bytes);
            boxes.Add(text.Length > 0);
            bytes += 3 * 24;
            if (boxes.Count > 3000)
                boxes = new List<object>();
        }
        // A few survive a while, so collections have older objects to keep and move.
        if (m_Frame % 10 == 0)
            m_Survivors.Add(boxes);
        if (m_Survivors.Count > 8)
            m_Survivors.RemoveAt(0);
        m_Allocated += bytes;
    }

    void SpawnHierarchy()
    {
        GameObject root = new GameObject("Soak Root " + m_Frame);
        root.AddComponent(typeof(SoakSpawned));
        GameObject second = new GameObject("Soak Second");
        second.transform.parent = root.transform;
        second.AddComponent("SoakLeaf");
        // Deactivating runs OnDisable, which destroys the second child; then the whole tree goes.
        root.SetActive(false);
        Destroy(root);
    }

    void StartCollectorThread()
    {
        m_CollectorThreadRunning = true;
        m_CollectorThread = new Thread(() =>
        {
            while (m_CollectorThreadRunning)
            {
                GC.Collect();
                Thread.Sleep(1);
            }
        });
        m_CollectorThread.Start();
    }

    void ThrowOnAThread()
    {
        Thread thrower = new Thread(() => { throw new ApplicationException("soak: thrown on a script thread"); });
        thrower.Start();
        thrower.Join();
    }

    void Update()
    {
        if (m_Done)
            return;
        m_Frame++;
        Churn();
        // None on the last frames: their destruction would still be pending at the count.
        if (m_Frame % 5 == 0 && m_Frame < Frames - 5)
            SpawnHierarchy();
        if (m_Frame % 25 == 0)
            GC.Collect();
        if (m_Frame == 40)
            StartCollectorThread();
        if (m_Frame == 45 && !m_AdditiveRequested)
        {
            m_AdditiveRequested = true;
            Application.LoadLevelAdditive(2);
        }
        if (m_Frame == 60)
        {
            m_CollectorThreadRunning = false;
            m_CollectorThread.Join();
        }
        if (m_Frame == 70)
            ThrowOnAThread();
        if (m_Frame == 80)
            throw new InvalidOperationException("soak: thrown from Update");
        if (m_Frame % 50 == 0)
            CheckIdentity();
        if (m_Frame >= Frames)
            Finish();
    }

    void CheckIdentity()
    {
        GameObject found = GameObject.Find("Soak Kept");
        if (!object.ReferenceEquals(found, m_Kept))
            m_Failures.Append("frame " + m_Frame + ": GameObject.Find gave another wrapper\n");
        if (!object.ReferenceEquals(m_StrongHandle.Target, m_Kept))
            m_Failures.Append("frame " + m_Frame + ": the strong handle moved away from its wrapper\n");
        if (!object.ReferenceEquals(m_WeakHandle.Target, m_KeptTransform) ||
            !object.ReferenceEquals(m_Kept.transform, m_KeptTransform))
            m_Failures.Append("frame " + m_Frame + ": the transform wrapper changed\n");
    }

    void Finish()
    {
        m_Done = true;
        GC.Collect();
        GC.WaitForPendingFinalizers();
        CheckIdentity();
        m_Collections = GC.CollectionCount(0) - m_StartCollections;
        if (SoakAdditive.Awakes != 1 || GameObject.Find("Soak Additive Marker") == null)
            m_Failures.Append("additive level: " + SoakAdditive.Awakes + " awakes\n");
        if (m_NestedDone != 5 || SoakCounters.CoroutineSteps != 15)
            m_Failures.Append("nested coroutines: " + m_NestedDone + " rounds, " + SoakCounters.CoroutineSteps + " steps\n");
        if (SoakCounters.StoppedCoroutineSteps < 1 || SoakCounters.StoppedCoroutineSteps > 12)
            m_Failures.Append("stopped coroutine ran " + SoakCounters.StoppedCoroutineSteps + " steps\n");
        if (SoakCounters.Destroys != SoakCounters.Awakes)
            m_Failures.Append("spawned: " + SoakCounters.Awakes + " awakes, " + SoakCounters.Destroys + " destroys\n");
        if (GameObject.Find("Soak Orphan") == null && SoakCounters.Destroys == 0)
            m_Failures.Append("no orphan was ever made\n");

        StringBuilder text = new StringBuilder();
        text.Append("frames " + m_Frame + "\n");
        text.Append("allocated MB " + (m_Allocated / (1024 * 1024)) + "\n");
        text.Append("collections " + m_Collections + "\n");
        text.Append("spawned " + SoakCounters.Awakes + " destroyed " + SoakCounters.Destroys + " callback spawns " + SoakCounters.CallbackSpawns + "\n");
        text.Append(m_Failures.Length == 0 ? "checks passed\n" : "checks failed\n" + m_Failures);
        Debug.Log("Soak collections: " + m_Collections + ", allocated MB: " + (m_Allocated / (1024 * 1024)));
        string path = Environment.GetEnvironmentVariable("MORVO_SOAK_RESULT");
        if (string.IsNullOrEmpty(path))
            path = Path.Combine(Path.GetDirectoryName(Application.dataPath), "soak-result.txt");
        File.WriteAllText(path, text.ToString());
        Debug.Log("Soak result written to " + path);
        m_StrongHandle.Free();
        m_WeakHandle.Free();
        Application.Quit();
    }
}

// A boot script that quits while threads of every kind are still running: foreground and
// background, sleeping, spinning in managed code and blocked in a native wait, and one that
// finishes a file write a moment after the quit began. The player must still end, with code 0.
public class SoakQuitLeavingThreads : MonoBehaviour
{
    [DllImport("libc")]
    static extern int pause();

    static volatile int s_Spins;

    static void Launch(ThreadStart body, bool background)
    {
        Thread thread = new Thread(body);
        thread.IsBackground = background;
        thread.Start();
    }

    void Start()
    {
        string result = Environment.GetEnvironmentVariable("MORVO_SOAK_RESULT");
        foreach (bool background in new bool[] { false, true })
        {
            Launch(() => { for (;;) Thread.Sleep(5); }, background);
            Launch(() => { for (;;) { s_Spins++; int[] garbage = new int[64]; garbage[s_Spins & 63] = s_Spins; } }, background);
            Launch(() => { for (;;) pause(); }, background);
        }
        Launch(() => { Thread.Sleep(100); File.WriteAllText(result + ".late", "written after the quit began\n"); }, false);
        File.WriteAllText(result, "threads started\n");
        Debug.Log("Soak quits leaving its threads running");
        Application.Quit();
    }
}

// A boot script that never returns: from its first Update, or from OnApplicationQuit once a quit
// began (MORVO_SOAK_HANG=quit). Only a close request from outside can end the player.
public class SoakEndlessLoop : MonoBehaviour
{
    static volatile int s_Spins;

    static void Spin(string where)
    {
        Debug.Log("Soak spins for ever in " + where);
        for (;;)
            s_Spins++;
    }

    void Update()
    {
        if (Environment.GetEnvironmentVariable("MORVO_SOAK_HANG") == "quit")
            Application.Quit();
        else
            Spin("Update");
    }

    void OnApplicationQuit()
    {
        Spin("OnApplicationQuit");
    }
}

// A boot script that recurses without end: in Update, in a coroutine, in a message it sends itself
// and on a thread of its own. Each overflow is the script's own exception, logged; the player runs
// on and quits when the script asks.
public class SoakDeepRecursion : MonoBehaviour
{
    static int Down(int depth) { return Down(depth + 1) + 1; }

    int m_Frame;
    string m_Caught = "";

    void Note(string text)
    {
        m_Caught += text + "\n";
        Debug.Log("Soak recursion: " + text);
    }

    IEnumerator Deep()
    {
        yield return null;
        Down(0);
    }

    void Deeper(int depth) { Down(depth); }

    void Update()
    {
        switch (m_Frame++)
        {
        case 0: Down(0); break;
        case 1: StartCoroutine(Deep()); break;
        case 3: SendMessage("Deeper", 1, 0); break;
        case 4:
            try { Down(0); }
            catch (StackOverflowException) { Note("caught in Update"); }
            break;
        case 5:
            Thread thread = new Thread(() => Down(0));
            thread.Start();
            thread.Join();
            break;
        case 6:
            File.WriteAllText(Environment.GetEnvironmentVariable("MORVO_SOAK_RESULT"), m_Caught + "frames " + m_Frame + "\n");
            Application.Quit();
            break;
        }
    }
}
