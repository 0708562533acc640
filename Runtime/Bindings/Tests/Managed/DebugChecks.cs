using System;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Debug's entries by level and context, and the console file.
public static class DebugChecks
{
    static void LogAtLevel(int level, string message, Object context)
    {
        typeof(Debug).GetMethod("Internal_Log", BindingFlags.NonPublic | BindingFlags.Static)
            .Invoke(null, new object[] { level, message, context });
    }

    // Levels 0, 1, 2 and -1 with a context, the context forms, then the same context destroyed.
    // Answers the context's instance ID.
    public static string Levels()
    {
        GameObject context = new GameObject("LogContext");
        int id = context.GetInstanceID();
        LogAtLevel(0, "level 0", context);
        LogAtLevel(1, "level 1", context);
        LogAtLevel(2, "level 2", context);
        LogAtLevel(-1, "level -1", context);
        Debug.LogWarning("context warning", context);
        Debug.LogError("context error", context);
        Object.DestroyImmediate(context);
        Debug.Log("destroyed context", context);
        return id.ToString();
    }

    public static string OpenConsoleFile()
    {
        typeof(Debug).GetMethod("OpenConsoleFile", BindingFlags.NonPublic | BindingFlags.Static).Invoke(null, null);
        return "asked";
    }
}

// Application.CaptureScreenshot's request as the player loop would take it.
public static class ScreenshotChecks
{
    public static string Request(string name, int superSize)
    {
        Application.CaptureScreenshot(name, superSize);
        return "requested";
    }
}

public static class OpenURLChecks
{
    public static string Open(string url)
    {
        Application.OpenURL(url);
        return "opened";
    }
}

// Application.CommitSuicide is internal to the engine assembly: reached through reflection, as a
// development tool would.
public static class SuicideChecks
{
    public static string Commit(int mode)
    {
        typeof(Application).GetMethod("CommitSuicide", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static)
            .Invoke(null, new object[] { mode });
        return "alive";
    }
}

// A level loaded by the name of a downloaded level stream (BindingsChild level-stream).
public static class LevelStreamChecks
{
    static AsyncOperation s_Operation;

    public static string Start()
    {
        s_Operation = Application.LoadLevelAsync("Downloaded");
        return s_Operation == null ? "null" : s_Operation.GetType().Name;
    }

    public static string Done()
    {
        return (s_Operation != null && s_Operation.isDone).ToString();
    }

    public static string Loaded()
    {
        return Done() + "|" + Application.loadedLevel + "|" + Application.loadedLevelName + "|" + (GameObject.Find("Streamed") != null);
    }
}
