using System;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Records each OnGUI call: the event type it saw and the ID its one keyboard control got.
public class GUIRecorder : MonoBehaviour
{
    public static string Log = "";
    public static int FirstID;
    void OnGUI()
    {
        Event e = Event.current;
        int id = GUIUtility.GetControlID(7, FocusType.Keyboard);
        if (FirstID == 0)
            FirstID = id;
        Log += e.type + (id == FirstID ? "" : "!" + id) + (GUIUtility.keyboardControl == FirstID ? "*" : "") + ";";
        if (e.type == EventType.MouseDown)
            e.Use();
    }
}

public class GUIThrower : MonoBehaviour
{
    public static int Calls;
    void OnGUI() { ++Calls; throw new InvalidOperationException("gui failed on purpose"); }
}

public class GUIExiter : MonoBehaviour
{
    public static int Calls;
    void OnGUI() { ++Calls; GUIUtility.ExitGUI(); }
}

public class GUISelfDestroyer : MonoBehaviour
{
    public static int Calls;
    void OnGUI() { ++Calls; Object.DestroyImmediate(gameObject); }
}

// Sees every event before the recorder and uses a key press.
public class GUIKeyUser : MonoBehaviour
{
    void OnGUI()
    {
        if (Event.current.type == EventType.KeyDown && Event.current.character != '\t')
            Event.current.Use();
    }
}

public static class GUIScriptChecks
{
    static string Catch(Action action)
    {
        try { action(); return "none"; }
        catch (Exception e) { return e.GetType().Name; }
    }

    public static string FreshAndCopiedEvents()
    {
        Event fresh = new Event();
        string answer = (int)fresh.type + " " + (int)fresh.rawType + " " + fresh.button + " " + (int)fresh.modifiers + " " +
                        fresh.pressure + " " + fresh.clickCount + " " + (int)fresh.character + " " + fresh.keyCode + " '" +
                        fresh.commandName + "' " + fresh.mousePosition.x + "|";
        fresh.commandName = "Copy";
        fresh.mousePosition = new Vector2 { x = 3, y = 4 };
        fresh.delta = new Vector2 { x = -1, y = 2.5f };
        Event copy = new Event(fresh);
        copy.commandName = "Paste";
        answer += fresh.commandName + " " + copy.commandName + " " + copy.mousePosition.y + " " + copy.delta.y + "|";
        fresh.keyCode = 70000;
        fresh.character = 'Z';
        fresh.modifiers = EventModifiers.Shift | EventModifiers.Alt;
        answer += fresh.keyCode + " " + fresh.character + " " + fresh.shift + "|";
        fresh.type = EventType.KeyDown;
        fresh.Use();
        answer += (int)fresh.rawType + " " + fresh.isKey + "|";
        // An empty queue leaves the event as it was.
        answer += Event.PopEvent(fresh) + " " + fresh.commandName + "|";
        fresh.commandName = null;
        return answer + "'" + fresh.commandName + "' " + Catch(delegate { new Event(null); }) + " " +
               Catch(delegate { Event.PopEvent(null); });
    }

    // The GUI state is set up by the test: GUI disabled, or control 5 hot with the mouse outside.
    public static string TypesAsSeen(int storedType, int controlID)
    {
        Event e = new Event();
        e.type = (EventType)storedType;
        return (int)e.type + " " + (int)e.rawType + " " + (int)e.GetTypeForControl(controlID);
    }

    public static string ControlIDsOutsideOnGUI()
    {
        int first = GUIUtility.GetPermanentControlID();
        int second = GUIUtility.GetPermanentControlID();
        int a = GUIUtility.GetControlID(1, FocusType.Keyboard);
        int b = GUIUtility.GetControlID(1, FocusType.Keyboard);
        GUIUtility.keyboardControl = 42;
        GUIUtility.hotControl = 17;
        string answer = (second - first) + " " + (a - second) + " " + (b - a) + " " + GUIUtility.keyboardControl + " " +
                        GUIUtility.hotControl + " " + GUIUtility.hasModalWindow;
        GUIUtility.keyboardControl = 0;
        GUIUtility.hotControl = 0;
        return answer;
    }

    // Null stays null when the content is converted; the test converts these natively.
    public static object Content(int which)
    {
        if (which == 0)
            return null;
        if (which == 1)
            return GUIContent.none;
        return new GUIContent("Héllo", (Texture)null, "tip");
    }

    public static string MakeGUIObjects()
    {
        GUIRecorder.Log = "";
        GUIRecorder.FirstID = 0;
        GUIThrower.Calls = 0;
        GUIExiter.Calls = 0;
        GUISelfDestroyer.Calls = 0;
        GameObject holder = new GameObject("GUIHolder");
        holder.AddComponent(typeof(GUIKeyUser));
        holder.AddComponent(typeof(GUIThrower));
        new GameObject("Doomed").AddComponent(typeof(GUISelfDestroyer));
        holder.AddComponent(typeof(GUIExiter));
        holder.AddComponent(typeof(GUIRecorder));
        return "made";
    }

    public static string TakeGUILog()
    {
        string answer = GUIRecorder.Log + "|" + GUIThrower.Calls + " " + GUIExiter.Calls + " " + GUISelfDestroyer.Calls + " " +
                        (GameObject.Find("Doomed") == null);
        GUIRecorder.Log = "";
        GUIThrower.Calls = 0;
        GUIExiter.Calls = 0;
        GUISelfDestroyer.Calls = 0;
        return answer;
    }

    public static string DropGUIObjects()
    {
        Object.DestroyImmediate(GameObject.Find("GUIHolder"));
        return "dropped";
    }

    static string s_WindowLog = "";

    public static GUI.WindowFunction WindowFunction(int which)
    {
        if (which == 0)
            return delegate(int id) { s_WindowLog += id + ";"; };
        if (which == 1)
            return delegate(int id) { s_WindowLog += id + ";"; throw new InvalidOperationException("window failed on purpose"); };
        return delegate(int id) { s_WindowLog += id + ";"; GUIUtility.ExitGUI(); };
    }

    public static string TakeWindowLog()
    {
        string answer = s_WindowLog;
        s_WindowLog = "";
        return answer;
    }
}
