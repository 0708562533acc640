using System;
using System.IO;
using System.Text;
using MorvoEngine;

// The boot scene's script: announces itself and loads the demo level.
public class Boot : MonoBehaviour
{
    void Start()
    {
        Debug.Log("Demo boot: " + Application.levelCount + " levels, loading level 1");
        Application.LoadLevel(1);
    }
}

// The windowed input test's boot script: says when it runs, then waits for the space key and writes
// what its frame saw before quitting.
public class KeyWatcher : MonoBehaviour
{
    int m_Frames;

    void Update()
    {
        if (m_Frames++ == 0)
            Debug.Log("Key watcher is running");
        if (!Input.GetKeyDown(32))
            return;
        string text = "space down after " + m_Frames + " frames, typed '" + Input.inputString + "'\n";
        File.WriteAllText(Environment.GetEnvironmentVariable("MORVO_DEMO_RESULT"), text);
        Application.Quit();
    }
}

// Moves its object one step along x each frame for a fixed number of frames.
public class Mover : MonoBehaviour
{
    public const int Frames = 30;
    int m_Updates;

    void Update()
    {
        if (m_Updates >= Frames)
            return;
        m_Updates++;
        Vector3 position = transform.position;
        position.x += 0.5f;
        position.y += 0.25f;
        transform.position = position;
    }
}

// Logs every collision its object enters and notices when the object has come to rest.
public class CollisionReporter : MonoBehaviour
{
    // Fixed steps without vertical movement after a landing that count as resting.
    const int StillSteps = 5;
    public static string Landing;
    public static bool Resting;
    float m_LastHeight = float.NaN;
    int m_StillSteps;

    void OnCollisionEnter(Collision collision)
    {
        string other = collision.gameObject != null ? collision.gameObject.name : "(none)";
        Debug.Log("OnCollisionEnter " + other);
        if (Landing == null)
            Landing = other;
    }

    void FixedUpdate()
    {
        float height = transform.position.y;
        m_StillSteps = Landing != null && Math.Abs(height - m_LastHeight) < 0.0001f ? m_StillSteps + 1 : 0;
        m_LastHeight = height;
        if (m_StillSteps >= StillSteps)
            Resting = true;
    }
}

// Waits until every mover has done its frames and the falling box rests (or a number of fixed
// steps has passed, so the run always ends), writes where they ended up, then quits.
public class Director : MonoBehaviour
{
    const int FixedStepCap = 250;
    int m_Updates;
    int m_FixedSteps;
    bool m_Done;

    void FixedUpdate()
    {
        m_FixedSteps++;
    }

    void Update()
    {
        m_Updates++;
        if (m_Done || m_Updates <= Mover.Frames)
            return;
        if (!CollisionReporter.Resting && m_FixedSteps < FixedStepCap)
            return;
        StringBuilder text = new StringBuilder();
        text.Append("Morvo demo: level " + Application.loadedLevel + " (" + Application.loadedLevelName + ")\n");
        foreach (string name in new string[] { "Cube A", "Cube B", "Cube C" })
        {
            GameObject cube = GameObject.Find(name);
            Vector3 p = cube.transform.position;
            text.Append(name + " moved " + Mover.Frames + " frames to (" + p.x.ToString("F2") + ", " + p.y.ToString("F2") + ", " + p.z.ToString("F2") + ")\n");
        }
        GameObject box = GameObject.Find("Falling Box");
        text.Append("Falling Box landed on " + (CollisionReporter.Landing != null ? CollisionReporter.Landing : "nothing") + "\n");
        text.Append("Falling Box " + (CollisionReporter.Resting ? "rests" : "still moves") + " at height " + (box != null ? box.transform.position.y.ToString("F2") : "?") + "\n");
        string path = Environment.GetEnvironmentVariable("MORVO_DEMO_RESULT");
        if (string.IsNullOrEmpty(path))
            path = Path.Combine(Path.GetDirectoryName(Application.dataPath), "demo-result.txt");
        File.WriteAllText(path, text.ToString());
        Debug.Log("Demo result written to " + path);
        m_Done = true;
        // A test run can end through the runtime's own exit instead, with a code of its choosing.
        string exitCode = Environment.GetEnvironmentVariable("MORVO_DEMO_EXIT_CODE");
        if (!string.IsNullOrEmpty(exitCode))
            Environment.Exit(int.Parse(exitCode));
        Application.Quit();
    }
}

// The benchmark's workload: turns and shifts its object every frame, forever.
public class Spinner : MonoBehaviour
{
    void Update()
    {
        Vector3 position = transform.position;
        position.x += 0.01f;
        transform.position = position;
    }
}

// The 2D physics game's box: counts its OnCollisionEnter2D messages and notes when it rests.
public class CollisionCounter2D : MonoBehaviour
{
    const int StillSteps = 5;
    public static int Enters;
    public static string Other;
    public static float NormalY = float.NaN;
    public static bool Resting;
    float m_LastHeight = float.NaN;
    int m_StillSteps;

    void OnCollisionEnter2D(Collision2D collision)
    {
        Enters++;
        Other = collision.gameObject != null ? collision.gameObject.name : "(none)";
        if (collision.contacts != null && collision.contacts.Length > 0)
            NormalY = collision.contacts[0].normal.y;
        Debug.Log("OnCollisionEnter2D " + Other);
    }

    void FixedUpdate()
    {
        float height = transform.position.y;
        m_StillSteps = Enters > 0 && Math.Abs(height - m_LastHeight) < 0.0001f ? m_StillSteps + 1 : 0;
        m_LastHeight = height;
        if (m_StillSteps >= StillSteps)
            Resting = true;
    }
}

// Writes the 2D box's enter count, what it met and where it rests once it rests (or after a cap of
// fixed steps, so the run always ends), then quits.
public class Physics2DDirector : MonoBehaviour
{
    const int FixedStepCap = 300;
    int m_FixedSteps;
    bool m_Done;

    void FixedUpdate()
    {
        m_FixedSteps++;
    }

    void Update()
    {
        if (m_Done || (!CollisionCounter2D.Resting && m_FixedSteps < FixedStepCap))
            return;
        GameObject box = GameObject.Find("Box 2D");
        string text = "2D box entered " + CollisionCounter2D.Enters + " times, on " +
                      (CollisionCounter2D.Other != null ? CollisionCounter2D.Other : "nothing") +
                      ", normal y " + CollisionCounter2D.NormalY.ToString("F2") + "\n" +
                      "2D box " + (CollisionCounter2D.Resting ? "rests" : "still moves") + " at height " +
                      (box != null ? box.transform.position.y.ToString("F3") : "?") + "\n";
        string path = Environment.GetEnvironmentVariable("MORVO_DEMO_RESULT");
        if (string.IsNullOrEmpty(path))
            path = Path.Combine(Path.GetDirectoryName(Application.dataPath), "physics2d-result.txt");
        File.WriteAllText(path, text);
        Debug.Log("Physics 2D result written to " + path);
        m_Done = true;
        Application.Quit();
    }
}
