using System;
using System.Collections.Generic;
using MorvoEngine;

// A script's log handler, as Application.RegisterLogCallback installs it. Each handler writes what
// it receives into Heard ("name:type:message:trace;"), which the native test reads.
public static class LogHandlerChecks
{
    static readonly object s_Lock = new object();
    static string s_Heard = "";

    static void Hear(string name, string message, string trace, LogType type)
    {
        lock (s_Lock)
            s_Heard += name + ":" + (int)type + ":" + message + ":" + trace + ";";
    }

    static void First(string message, string trace, LogType type) { Hear("first", message, trace, type); }
    static void Second(string message, string trace, LogType type) { Hear("second", message, trace, type); }
    static void Throwing(string message, string trace, LogType type)
    {
        Hear("throwing", message, trace, type);
        throw new InvalidOperationException("handler failed");
    }
    // Logs from inside the handler: the inner entry is to be dropped entirely.
    static void Nested(string message, string trace, LogType type)
    {
        Hear("nested", message, trace, type);
        Debug.Log("inner " + message);
    }
    // Removes itself on its first entry.
    static void Removing(string message, string trace, LogType type)
    {
        Hear("removing", message, trace, type);
        Application.RegisterLogCallback(null);
    }

    public static string Heard()
    {
        lock (s_Lock)
        {
            string heard = s_Heard;
            s_Heard = "";
            return heard;
        }
    }

    public static string Register(string name, string threaded)
    {
        Application.LogCallback handler = null;
        if (name == "first") handler = First;
        else if (name == "second") handler = Second;
        else if (name == "throwing") handler = Throwing;
        else if (name == "nested") handler = Nested;
        else if (name == "removing") handler = Removing;
        if (threaded == "threaded")
            Application.RegisterLogCallbackThreaded(handler);
        else
            Application.RegisterLogCallback(handler);
        Heard();
        return "registered";
    }

    // One entry of each kind from the script.
    public static string LogKinds()
    {
        Debug.Log("plain");
        Debug.LogWarning("careful");
        Debug.LogError("broken");
        Debug.LogException(new InvalidOperationException("thrown"));
        return "logged";
    }

    public static string LogOne(string message)
    {
        Debug.Log(message);
        return "logged";
    }
}

// Debug.Log in a loop, with a handler that only counts or with none.
public static class LogLoops
{
    static int s_Heard;
    static void Count(string message, string trace, LogType type) { ++s_Heard; }

    public static string Handler(string on)
    {
        Application.RegisterLogCallback(on == "on" ? (Application.LogCallback)Count : null);
        return "set";
    }

    public static string Logs(int count)
    {
        for (int i = 0; i < count; ++i)
            Debug.Log("measured entry");
        return s_Heard.ToString();
    }
}
