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

// A boot script that logs the folders the game is given and whether a file can be written through
// the data path, then quits.
public class PathReporter : MonoBehaviour
{
    void Start()
    {
        Debug.Log("dataPath=[" + Application.dataPath + "]");
        Debug.Log("streamingAssetsPath=[" + Application.streamingAssetsPath + "]");
        Debug.Log("persistentDataPath=[" + Application.persistentDataPath + "]");
        Debug.Log("temporaryCachePath=[" + Application.temporaryCachePath + "]");
        string probe = Path.Combine(Application.dataPath, "probe.txt");
        try
        {
            File.WriteAllText(probe, "probe");
            Debug.Log("wrote [" + probe + "]");
        }
        catch (Exception exception)
        {
            Debug.Log("could not write [" + probe + "]: " + exception.GetType().Name);
        }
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

// On the listener: keeps what passes through it (the whole mix heard) while a recording is asked
// for. It runs on the audio mixing thread; the director reads the recording on the main thread.
public class AudioRecorder : MonoBehaviour
{
    static readonly object s_Lock = new object();
    static float[] s_Kept;
    static int s_Count;
    static int s_Channels;

    public static void Begin(int samples)
    {
        lock (s_Lock)
        {
            s_Kept = new float[samples];
            s_Count = 0;
        }
    }

    public static bool Full
    {
        get { lock (s_Lock) return s_Kept != null && s_Count == s_Kept.Length; }
    }

    public static int Channels
    {
        get { lock (s_Lock) return s_Channels; }
    }

    public static float[] Take()
    {
        lock (s_Lock)
        {
            float[] kept = s_Kept;
            s_Kept = null;
            return kept;
        }
    }

    void OnAudioFilterRead(float[] data, int channels)
    {
        lock (s_Lock)
        {
            s_Channels = channels;
            if (s_Kept == null)
                return;
            int count = Math.Min(data.Length, s_Kept.Length - s_Count);
            Array.Copy(data, 0, s_Kept, s_Count, count);
            s_Count += count;
        }
    }
}

// Records the stored 3D source that played on awake, stops it, then plays the 2D clip that the clip
// holder keeps on a source it adds to its own game object and records that. Each recording starts
// once the DSP clock has moved on by a settling time; the levels per channel and the tone's
// frequency (from its zero crossings) go to the result file, then the player quits. A cap on real
// time makes the run end even when the clock stands still.
public class AudioDirector : MonoBehaviour
{
    const double SettleSeconds = 0.2;
    const double RecordSeconds = 0.5;
    const float RealTimeCap = 20.0f;
    int m_Phase;
    double m_Until;
    StringBuilder m_Text = new StringBuilder();

    static AudioSource SourceOf(string name)
    {
        GameObject holder = GameObject.Find(name);
        return holder != null ? (AudioSource)holder.GetComponent(typeof(AudioSource)) : null;
    }

    void Report(string what)
    {
        float[] kept = AudioRecorder.Take();
        int channels = Math.Max(1, AudioRecorder.Channels);
        int rate = AudioSettings.outputSampleRate;
        int frames = kept.Length / channels;
        m_Text.Append(what + " channels " + channels + " rate " + rate);
        for (int c = 0; c < channels; ++c)
        {
            double sum = 0.0;
            for (int i = 0; i < frames; ++i)
                sum += kept[i * channels + c] * kept[i * channels + c];
            m_Text.Append(" rms" + c + " " + Math.Sqrt(sum / frames).ToString("F5"));
        }
        int crossings = 0;
        for (int i = 1; i < frames; ++i)
        {
            if ((kept[(i - 1) * channels] < 0.0f) != (kept[i * channels] < 0.0f))
                ++crossings;
        }
        m_Text.Append(" frequency " + (crossings * 0.5 * rate / frames).ToString("F1") + "\n");
    }

    void Record()
    {
        int samples = (int)(RecordSeconds * AudioSettings.outputSampleRate) * Math.Max(1, AudioRecorder.Channels);
        AudioRecorder.Begin(samples);
        m_Phase++;
    }

    void Update()
    {
        double now = AudioSettings.dspTime;
        if (m_Phase < 5 && Time.realtimeSinceStartup > RealTimeCap)
        {
            m_Text.Append("timed out in phase " + m_Phase + " at DSP time " + now.ToString("F3") + "\n");
            m_Phase = 5;
        }
        switch (m_Phase)
        {
        case 0:
            AudioSource stored = SourceOf("Speaker 3D");
            m_Text.Append("3D source " + (stored != null && stored.isPlaying ? "plays" : "is silent") + " on awake\n");
            m_Until = now + SettleSeconds;
            m_Phase = 1;
            break;
        case 1:
            if (now >= m_Until)
                Record();
            break;
        case 2:
            if (!AudioRecorder.Full)
                break;
            Report("3D");
            SourceOf("Speaker 3D").Stop();
            AudioClip clip = SourceOf("Clip Holder").clip;
            AudioSource added = (AudioSource)gameObject.AddComponent(typeof(AudioSource));
            added.clip = clip;
            added.loop = true;
            added.Play();
            m_Text.Append("2D clip " + (clip != null ? clip.name : "missing") + " " + (added.isPlaying ? "plays" : "is silent") + "\n");
            m_Until = now + SettleSeconds;
            m_Phase = 3;
            break;
        case 3:
            if (now >= m_Until)
                Record();
            break;
        case 4:
            if (!AudioRecorder.Full)
                break;
            Report("2D");
            m_Phase = 5;
            break;
        case 5:
            string path = Environment.GetEnvironmentVariable("MORVO_DEMO_RESULT");
            if (string.IsNullOrEmpty(path))
                path = Path.Combine(Path.GetDirectoryName(Application.dataPath), "audio-result.txt");
            File.WriteAllText(path, m_Text.ToString());
            Debug.Log("Audio result written to " + path);
            m_Phase = 6;
            Application.Quit();
            break;
        }
    }
}

// The textured-mesh scene's director: after a few frames writes what the first renderer shows (its
// mesh's vertex count, its material's texture, whether a camera saw it), then quits. Whatever the
// scene lost to damaged data, the run still ends.
public class MeshSceneDirector : MonoBehaviour
{
    const int Frames = 6;
    int m_Updates;

    static string Describe()
    {
        GameObject quad = GameObject.Find("Quad Left");
        if (quad == null)
            return "no quad\n";
        MeshFilter filter = (MeshFilter)quad.GetComponent(typeof(MeshFilter));
        Renderer renderer = (Renderer)quad.renderer;
        Mesh mesh = filter != null ? filter.sharedMesh : null;
        Material material = renderer != null ? renderer.sharedMaterial : null;
        Texture texture = material != null ? material.mainTexture : null;
        return "mesh vertices " + (mesh != null ? mesh.vertexCount.ToString() : "none") + "\n" +
               "texture " + (texture != null ? texture.name : "none") + "\n" +
               "visible " + (renderer != null && renderer.isVisible ? "yes" : "no") + "\n";
    }

    void Update()
    {
        ++m_Updates;
        // A picture of a frame in the middle, when one is asked for.
        string picture = Environment.GetEnvironmentVariable("MORVO_DEMO_SCREENSHOT");
        if (m_Updates == Frames / 2 && !string.IsNullOrEmpty(picture))
            Application.CaptureScreenshot(picture, 0);
        if (m_Updates != Frames)
            return;
        string text = "Morvo mesh scene\n";
        try
        {
            text += Describe();
        }
        finally
        {
            string path = Environment.GetEnvironmentVariable("MORVO_DEMO_RESULT");
            if (!string.IsNullOrEmpty(path))
                File.WriteAllText(path, text);
            Application.Quit();
        }
    }
}
