using System;
using MorvoEngine;
using Object = MorvoEngine.Object;

public class NameReceiver : MonoBehaviour
{
    internal static int Heard;
    void Ping() { ++Heard; }
}

// Script text cut inside a surrogate pair, as the engine's subsystems take it.
public static class ScriptStringChecks
{
    // "<label>:<receivers reached by SendMessage, SendMessageUpwards and BroadcastMessage>;" for a
    // message name the receiver bears, one with a NUL inside and one cut inside a surrogate pair.
    public static string OddMessageNames()
    {
        GameObject holder = new GameObject("Receiver");
        holder.AddComponent(typeof(NameReceiver));
        string answer = "";
        string[] labels = { "plain", "nul", "surrogate" };
        string[] names = { "Ping", "Ping\0Pong", "Ping\uD800" };
        for (int i = 0; i < names.Length; ++i)
        {
            NameReceiver.Heard = 0;
            holder.SendMessage(names[i], null, 1);
            holder.SendMessageUpwards(names[i], null, 1);
            holder.BroadcastMessage(names[i], null, 1);
            answer += labels[i] + ":" + NameReceiver.Heard + ";";
        }
        Object.DestroyImmediate(holder);
        return answer;
    }

    // "<caller>:<the text came back with U+FFFD where the lone unit was>;" per caller.
    public static string LoneSurrogates()
    {
        GameObject made = new GameObject("Cut\uD83D");
        GameObject renamed = new GameObject("x");
        renamed.name = "\uDC00Mid\uD800dle";
        string answer = "object name:" + (made.name == "Cut\uFFFD" && renamed.name == "\uFFFDMid\uFFFDdle") + ";";
        Object.DestroyImmediate(made);
        Object.DestroyImmediate(renamed);

        PlayerPrefs.DeleteAll();
        PlayerPrefs.SetString("score\uD800", "high\uDC00");
        answer += "preference:" + (PlayerPrefs.HasKey("score\uFFFD") && !PlayerPrefs.HasKey("") &&
                                   PlayerPrefs.GetString("score\uFFFD", "") == "high\uFFFD") + ";";
        PlayerPrefs.DeleteAll();

        answer += "property name:" + (Shader.PropertyToID("_Cut\uD800") == Shader.PropertyToID("_Cut\uFFFD") &&
                                      Shader.PropertyToID("_Cut\uD800") != Shader.PropertyToID("_Other\uD800")) + ";";
        GUIStyle style = new GUIStyle();
        style.name = "Box\uD800";
        answer += "style name:" + (style.name == "Box\uFFFD") + ";";
        return answer;
    }
}
