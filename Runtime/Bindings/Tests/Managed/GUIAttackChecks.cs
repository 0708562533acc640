using System;
using MorvoEngine;
using Object = MorvoEngine.Object;

// An OnGUI that misbehaves in every event of a pass, by Mode, after drawing a button that must keep
// working in the passes after: 1 throws inside nested groups, 2 inside a scroll view, 3 inside a
// layout area, scroll view and row, 4 inside a window opened by a window function (itself inside
// groups), 5 hands NaN and huge rectangles, values, counts and null styles and contents to the
// controls, 6 destroys its own object (later, then at once) from a window function, 7 sets a skin
// of its own and destroys it at once between controls and windows, 8 throws inside a laid-out
// window that opens another, 9 destroys another GUI script's object (with a window open) at once.
public class GUIAttackScript : MonoBehaviour
{
    public static int Mode;
    public static int Clicks;
    public static GameObject Victim;
    static GUISkin s_Skin;

    static Rect R(float x, float y, float w, float h) { return new Rect { x = x, y = y, width = w, height = h }; }

    void OnGUI()
    {
        if (GUI.Button(R(10, 10, 100, 20), "ok"))
            ++Clicks;
        switch (Mode)
        {
        case 1:
            GUI.BeginGroup(R(50, 50, 300, 300));
            GUI.BeginGroup(R(10, 10, 100, 100));
            throw new InvalidOperationException("attack in groups");
        case 2:
            GUI.BeginScrollView(R(50, 50, 100, 100), new Vector2(), R(0, 0, 500, 500));
            throw new InvalidOperationException("attack in a scroll view");
        case 3:
            GUILayout.BeginArea(R(50, 50, 200, 200));
            GUILayout.BeginScrollView(new Vector2());
            GUILayout.BeginHorizontal();
            GUILayout.Button("in a row");
            throw new InvalidOperationException("attack in a layout area");
        case 4:
            GUI.BeginGroup(R(20, 20, 400, 400));
            GUI.Window(71, R(200, 200, 120, 80), Outer, "outer");
            GUI.EndGroup();
            break;
        case 5:
            Odd();
            break;
        case 6:
            GUI.Window(72, R(200, 200, 120, 80), DestroyingWindow, "doomed");
            break;
        case 8:
            GUILayout.BeginVertical();
            GUILayout.Window(81, R(200, 200, 120, 80), LaidOutWindow, "laid out");
            GUILayout.EndVertical();
            break;
        case 9:
            if (Victim != null)
                DestroyImmediate(Victim);
            GUI.FocusWindow(82);
            GUI.BringWindowToFront(82);
            break;
        case 7:
            s_Skin = (GUISkin)ScriptableObject.CreateInstance(typeof(GUISkin));
            GUI.skin = s_Skin;
            GUI.Window(73, R(200, 200, 120, 80), SkinlessWindow, "skin");
            DestroyImmediate(s_Skin);
            GUI.Button(R(10, 40, 100, 20), "after");
            GUILayout.Button("laid out");
            GUI.TextField(R(10, 70, 100, 20), "text");
            break;
        }
    }

    void LaidOutWindow(int id)
    {
        GUILayout.BeginHorizontal();
        GUILayout.Button("left");
        GUILayout.Window(83, R(400, 100, 80, 60), LaidOutWindow, "nested");
        GUILayout.BeginScrollView(new Vector2());
        GUILayout.Button("scrolled");
        throw new InvalidOperationException("attack in a laid-out window");
    }

    void Outer(int id)
    {
        GUI.BeginGroup(R(5, 5, 50, 50));
        GUI.Window(74, R(400, 100, 80, 60), Inner, "inner");
        GUI.ModalWindow(75, R(300, 300, 80, 60), Inner, "modal");
        // The running window declared again, then as a modal window.
        GUI.Window(id, R(210, 210, 100, 70), Outer, "again");
        GUI.ModalWindow(id, R(220, 220, 90, 60), Outer, "modal again");
        GUI.BeginGroup(R(1, 1, 20, 20));
        throw new InvalidOperationException("attack in a window");
    }

    void Inner(int id)
    {
        GUI.BeginScrollView(R(0, 0, 50, 50), new Vector2(), R(0, 0, 100, 100));
        GUI.Window(76, R(10, 10, 10, 10), Inner, "deeper");
        throw new InvalidOperationException("attack in an inner window");
    }

    void DestroyingWindow(int id)
    {
        Destroy(gameObject);
        DestroyImmediate(gameObject);
        GUI.Button(R(1, 1, 10, 10), "gone");
    }

    void SkinlessWindow(int id)
    {
        DestroyImmediate(s_Skin);
        GUI.Button(R(1, 1, 50, 20), "in");
    }

    static void Odd()
    {
        float nan = float.NaN, huge = 1e30f;
        Rect[] rects = { R(nan, nan, nan, nan), R(-huge, -huge, huge, huge), R(0, 0, -huge, -huge), R(huge, huge, huge, huge),
                         R(float.PositiveInfinity, 0, float.NegativeInfinity, float.PositiveInfinity) };
        foreach (Rect r in rects)
        {
            GUI.Button(r, "odd");
            GUI.Button(r, (GUIContent)null, null);
            GUI.Label(r, (GUIContent)null, null);
            GUI.Box(r, (GUIContent)null, null);
            GUI.Toggle(r, true, (GUIContent)null, null);
            GUI.RepeatButton(r, (GUIContent)null, null);
            GUI.TextField(r, null);
            GUI.TextArea(r, "x", -1);
            GUI.PasswordField(r, null, '\0');
            GUI.HorizontalSlider(r, nan, huge, -huge);
            GUI.VerticalSlider(r, huge, nan, nan);
            GUI.HorizontalScrollbar(r, nan, huge, 0, nan);
            GUI.VerticalScrollbar(r, 0, -huge, huge, -huge);
            GUI.Toolbar(r, int.MaxValue, new string[] { null, "a" });
            GUI.SelectionGrid(r, -5, new string[3], int.MaxValue);
            GUI.SelectionGrid(r, 0, new string[2], int.MinValue, null);
            GUI.BeginGroup(r, (GUIContent)null, null);
            GUI.BeginScrollView(r, new Vector2 { x = nan, y = huge }, r);
            GUI.EndScrollView();
            GUI.EndGroup();
            GUILayout.BeginArea(r);
            GUILayout.Button("laid", GUILayout.Width(nan), GUILayout.MinHeight(huge), GUILayout.MaxWidth(-huge));
            GUILayout.Label((string)null, GUILayout.ExpandWidth(true));
            GUILayout.EndArea();
            GUI.Window(77, r, Nothing, (GUIContent)null, null);
            GUILayout.Window(84, r, LaidOutNothing, "odd", GUILayout.Width(nan), GUILayout.MinHeight(huge));
        }
        // More ends than begins.
        GUI.EndGroup();
        GUI.EndScrollView();
        GUILayout.EndArea();
        GUILayout.EndScrollView();
    }

    static void Nothing(int id) { GUI.Button(R(0, 0, float.NaN, 10), "in"); }
    static void LaidOutNothing(int id)
    {
        GUILayout.Button("in", GUILayout.Width(float.NaN), GUILayout.Height(1e30f));
        GUILayout.Label((string)null, GUILayout.MaxWidth(-1e30f));
    }
}

// Another script's GUI: a window with a button, and a button of its own.
public class GUIAttackVictim : MonoBehaviour
{
    static Rect R(float x, float y, float w, float h) { return new Rect { x = x, y = y, width = w, height = h }; }
    void OnGUI()
    {
        GUI.Window(82, R(300, 50, 100, 60), id => GUI.Button(R(5, 20, 50, 20), "v"), "victim");
        GUILayout.Button("victim");
    }
}

public static class GUIAttackChecks
{
    public static string Make(int mode)
    {
        GUIAttackScript.Mode = mode;
        GUIAttackScript.Clicks = 0;
        new GameObject("GUIAttackHolder").AddComponent(typeof(GUIAttackScript));
        GUIAttackScript.Victim = new GameObject("GUIAttackVictim");
        GUIAttackScript.Victim.AddComponent(typeof(GUIAttackVictim));
        return "made";
    }

    public static string Calm()
    {
        GUIAttackScript.Mode = 0;
        return "calm";
    }

    // Clicks on the button, and whether its holder lives.
    public static string Take()
    {
        return GUIAttackScript.Clicks + "|" + (GameObject.Find("GUIAttackHolder") != null) + "|" + (GameObject.Find("GUIAttackVictim") != null);
    }

    public static string Drop()
    {
        foreach (string name in new string[] { "GUIAttackHolder", "GUIAttackVictim" })
        {
            GameObject holder = GameObject.Find(name);
            if (holder != null)
                Object.DestroyImmediate(holder);
        }
        return "dropped";
    }

    // The controls called from outside any OnGUI: each answers or throws, nothing more.
    public static string OutsideOnGUI()
    {
        Rect r = new Rect { x = 0, y = 0, width = 50, height = 20 };
        Action[] calls = {
            () => GUI.Button(r, "b"), () => GUI.Label(r, "l"), () => GUI.Toggle(r, false, "t"), () => GUI.TextField(r, "f"),
            () => GUI.HorizontalSlider(r, 1, 0, 2), () => GUI.VerticalScrollbar(r, 0, 1, 0, 10), () => GUI.Toolbar(r, 0, new string[] { "a" }),
            () => GUI.BeginGroup(r), () => GUI.EndGroup(), () => GUI.BeginScrollView(r, new Vector2(), r), () => GUI.EndScrollView(),
            () => GUI.Window(78, r, id => { }, "w"), () => GUI.ModalWindow(79, r, id => { }, "m"), () => GUI.DragWindow(),
            () => GUI.BringWindowToFront(78), () => GUI.FocusWindow(78), () => GUI.BeginWindows(), () => GUI.EndWindows(),
            () => GUILayout.Button("b"), () => GUILayout.BeginArea(r), () => GUILayout.EndArea(),
            () => GUILayout.BeginScrollView(new Vector2()), () => GUILayout.EndScrollView(),
            () => GUILayout.Window(80, r, id => { }, "lw"), () => GUIUtility.ExitGUI(),
        };
        int answered = 0, thrown = 0;
        foreach (Action call in calls)
        {
            try { call(); ++answered; }
            catch (Exception) { ++thrown; }
        }
        return (answered + thrown).ToString();
    }
}
