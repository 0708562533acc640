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

// Waits until every mover has done its frames, writes where they ended up, then quits.
public class Director : MonoBehaviour
{
    int m_Updates;
    bool m_Done;

    void Update()
    {
        m_Updates++;
        if (m_Done || m_Updates <= Mover.Frames)
            return;
        StringBuilder text = new StringBuilder();
        text.Append("Morvo demo: level " + Application.loadedLevel + " (" + Application.loadedLevelName + ")\n");
        foreach (string name in new string[] { "Cube A", "Cube B", "Cube C" })
        {
            GameObject cube = GameObject.Find(name);
            Vector3 p = cube.transform.position;
            text.Append(name + " moved " + Mover.Frames + " frames to (" + p.x.ToString("F2") + ", " + p.y.ToString("F2") + ", " + p.z.ToString("F2") + ")\n");
        }
        string path = Environment.GetEnvironmentVariable("MORVO_DEMO_RESULT");
        if (string.IsNullOrEmpty(path))
            path = Path.Combine(Path.GetDirectoryName(Application.dataPath), "demo-result.txt");
        File.WriteAllText(path, text.ToString());
        Debug.Log("Demo result written to " + path);
        Application.Quit();
        m_Done = true;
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
