using System;
using System.Globalization;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// A button, a label with a tooltip and a toggle, placed by hand.
public class GUIControlsScript : MonoBehaviour
{
    public static int Clicks;
    public static bool Flag;
    public static bool FocusField;
    public static string Log = "";
    void OnGUI()
    {
        if (GUI.Button(GUIChecks.R(10, 10, 100, 30), "Press"))
        {
            ++Clicks;
            Log += "click:" + Event.current.type + ";";
        }
        GUI.Label(GUIChecks.R(10, 50, 100, 20), new GUIContent("Hi", "tip"));
        Flag = GUI.Toggle(GUIChecks.R(10, 80, 100, 20), Flag, "Flag");
        GUI.SetNextControlName("field");
        GUIUtility.GetControlID(FocusType.Keyboard);
        if (FocusField)
        {
            GUI.FocusControl("field");
            FocusField = false;
        }
        if (Event.current.type == EventType.Repaint)
            Log += "tooltip:" + GUI.tooltip + "@" + Event.current.mousePosition.x + "," + Event.current.mousePosition.y +
                   ";focus:" + GUI.GetNameOfFocusedControl() + ";";
    }
}

// A button at the bottom of layout groups nested Depth deep (rows and columns by turns) inside an
// area; its rect is recorded in the repaint.
public class GUIDeepLayoutScript : MonoBehaviour
{
    public static int Depth;
    public static int Clicks;
    public static string Rect = "";
    void OnGUI()
    {
        GUILayout.BeginArea(GUIChecks.R(100, 100, 200, 300));
        for (int i = 0; i < Depth; ++i)
        {
            if (i % 2 == 0)
                GUILayout.BeginVertical();
            else
                GUILayout.BeginHorizontal();
        }
        Rect r = GUILayoutUtility.GetRect(40, 20);
        if (GUI.Button(r, "deep"))
            ++Clicks;
        for (int i = Depth - 1; i >= 0; --i)
        {
            if (i % 2 == 0)
                GUILayout.EndVertical();
            else
                GUILayout.EndHorizontal();
        }
        GUILayout.EndArea();
        if (Event.current.type == EventType.Repaint)
            Rect = GUIChecks.S(r);
    }
}

// Controls placed by automatic layout inside an area; their rects are recorded in the repaint.
public class GUILayoutScript : MonoBehaviour
{
    public static string Rects = "";
    public static int Clicks;
    static GUIStyle s_Fixed;
    void OnGUI()
    {
        if (s_Fixed == null)
        {
            s_Fixed = new GUIStyle();
            s_Fixed.fixedWidth = 50;
            s_Fixed.fixedHeight = 30;
            s_Fixed.stretchWidth = false;
        }
        bool repaint = Event.current.type == EventType.Repaint;
        GUILayout.BeginArea(GUIChecks.R(100, 100, 200, 300));
        if (GUILayout.Button("A"))
            ++Clicks;
        Rect b = GUILayoutUtility.GetRect(new GUIContent("B"), null);
        GUILayout.BeginHorizontal();
        Rect x = GUILayoutUtility.GetRect(new GUIContent("x"), null, GUILayout.Width(40));
        GUILayout.FlexibleSpace();
        Rect y = GUILayoutUtility.GetRect(new GUIContent("y"), null, GUILayout.Width(60));
        GUILayout.EndHorizontal();
        Rect z = GUILayoutUtility.GetRect(new GUIContent("z"), s_Fixed);
        // One end too many is ignored.
        GUILayout.EndArea();
        GUILayout.EndArea();
        if (repaint)
            Rects += GUIChecks.S(b) + ";" + GUIChecks.S(x) + ";" + GUIChecks.S(y) + ";" + GUIChecks.S(z) + "|";
    }
}

// A draggable window with a button; on request its function also tries to end the window pass.
public class GUIWindowScript : MonoBehaviour
{
    public static Rect WindowRect;
    public static Rect ListedRect;
    public static int Clicks;
    public static bool EndWindowsInside;
    public static string Log = "";
    void OnGUI()
    {
        WindowRect = GUI.Window(5, WindowRect, DoWindow, "Win");
        ListedRect = GUILayoutUtility.GetWindowRect(5);
    }

    void DoWindow(int id)
    {
        if (GUI.Button(GUIChecks.R(10, 20, 100, 20), "In"))
            ++Clicks;
        if (EndWindowsInside)
            GUI.EndWindows();
        GUI.DragWindow(GUIChecks.R(0, 0, 120, 20));
    }
}

// Two text fields, the second one at most two characters long.
public class GUITextFieldScript : MonoBehaviour
{
    public static string First = "", Second = "";
    public static bool Changed, TextInput;
    void OnGUI()
    {
        First = GUI.TextField(GUIChecks.R(10, 10, 200, 20), First);
        Second = GUI.TextField(GUIChecks.R(10, 40, 200, 20), Second, 2);
        Changed |= GUI.changed;
        TextInput |= (bool)typeof(GUIUtility).GetProperty("textFieldInput", BindingFlags.NonPublic | BindingFlags.Static).GetValue(null, null);
    }
}

// A focused text field whose script misbehaves when 'k' is typed: 1 destroys its game object, 2
// destroys it at once, 3 destroys the game skin at once, 4 throws. Text records what the field held.
public class GUIMisbehavingFieldScript : MonoBehaviour
{
    public static string Text = "";
    public static int Mode;
    void OnGUI()
    {
        Event current = Event.current;
        bool misbehave = current.type == EventType.KeyDown && current.character == 'k';
        Text = GUI.TextField(GUIChecks.R(10, 10, 200, 20), Text);
        if (!misbehave)
            return;
        if (Mode == 1)
            Destroy(gameObject);
        else if (Mode == 2)
            DestroyImmediate(gameObject);
        else if (Mode == 3)
            DestroyImmediate(GUI.skin, true);
        else if (Mode == 4)
            throw new InvalidOperationException("typed k");
        Text = GUI.TextField(GUIChecks.R(10, 40, 200, 20), Text);
    }
}

// A narrow text field drawn with the skin's style; in the repaint it records whether the text is
// scrolled and whether the cursor shows between the field's padded sides.
public class GUINarrowFieldScript : MonoBehaviour
{
    public static string Text = "", Log = "";
    void OnGUI()
    {
        Rect position = GUIChecks.R(10, 10, 60, 22);
        Text = GUI.TextField(position, Text);
        if (Event.current.type != EventType.Repaint)
            return;
        TextEditor editor = (TextEditor)typeof(GUI).GetProperty("activeTextEditor", BindingFlags.NonPublic | BindingFlags.Static).GetValue(null, null);
        GUIStyle style = GUI.skin.textField;
        float cursor = style.GetCursorPixelPosition(position, new GUIContent(Text), editor.pos).x - editor.scrollOffset.x;
        Log += (editor.scrollOffset.x > 0) + " " + (cursor >= position.x + style.padding.left && cursor <= position.x + position.width - style.padding.right) + ";";
    }
}

// A slider, and a scroll view over a larger view with a button inside.
public class GUISliderScript : MonoBehaviour
{
    public static float Value;
    public static Vector2 Scroll;
    public static int Clicks;
    void OnGUI()
    {
        Value = GUI.HorizontalSlider(GUIChecks.R(10, 100, 100, 12), Value, 0, 10);
        Scroll = GUI.BeginScrollView(GUIChecks.R(0, 200, 100, 100), Scroll, GUIChecks.R(0, 0, 300, 300));
        if (GUI.Button(GUIChecks.R(0, 100, 100, 20), "In"))
            ++Clicks;
        GUI.EndScrollView();
    }
}

// Automatic layout with margins, a padded group and a scroll view; rects recorded in the repaint.
public class GUILayoutSpacingScript : MonoBehaviour
{
    public static string Rects = "";
    public static Vector2 Scroll;
    static GUIStyle s_Spaced, s_Padded;
    void OnGUI()
    {
        if (s_Spaced == null)
        {
            s_Spaced = new GUIStyle();
            s_Spaced.margin = new RectOffset(4, 6, 2, 8);
            s_Spaced.fixedHeight = 20;
            s_Padded = new GUIStyle();
            s_Padded.padding = new RectOffset(5, 5, 3, 3);
        }
        bool repaint = Event.current.type == EventType.Repaint;
        GUILayout.BeginArea(GUIChecks.R(0, 0, 200, 300));
        Rect a = GUILayoutUtility.GetRect(new GUIContent("a"), s_Spaced);
        Rect b = GUILayoutUtility.GetRect(new GUIContent("b"), s_Spaced);
        GUILayout.BeginHorizontal(s_Padded);
        Rect c = GUILayoutUtility.GetRect(10, 10);
        GUILayout.EndHorizontal();
        Scroll = GUILayout.BeginScrollView(Scroll, GUILayout.Height(50));
        Rect last = new Rect();
        for (int i = 0; i < 5; ++i)
            last = GUILayoutUtility.GetRect(20, 20);
        GUILayout.EndScrollView();
        GUILayout.EndArea();
        if (repaint)
            Rects += GUIChecks.S(a) + ";" + GUIChecks.S(b) + ";" + GUIChecks.S(c) + ";" + GUIChecks.S(last) + "|";
    }
}

// A password field and a plain field beside it.
public class GUIPasswordScript : MonoBehaviour
{
    public static string Password = "", Plain = "";
    static GUIStyle s_Field;
    void OnGUI()
    {
        if (s_Field == null)
            s_Field = new GUIStyle();
        Password = GUI.PasswordField(GUIChecks.R(10, 10, 200, 20), Password, '*', s_Field);
        Plain = GUI.TextField(GUIChecks.R(10, 40, 200, 20), Plain);
    }
}

// A repeat button; each event it answers true in is logged.
public class GUIRepeatButtonScript : MonoBehaviour
{
    public static string Log = "";
    void OnGUI()
    {
        EventType type = Event.current.type;
        if (GUI.RepeatButton(GUIChecks.R(10, 10, 100, 20), "Hold"))
            Log += type + ";";
    }
}

// A toolbar of three and a grid of five two to a row, with spacing from the style's margins.
public class GUISelectionScript : MonoBehaviour
{
    public static int Tool, Grid;
    static GUIStyle s_Cell;
    void OnGUI()
    {
        if (s_Cell == null)
        {
            s_Cell = new GUIStyle();
            s_Cell.margin = new RectOffset(4, 2, 2, 1);
        }
        Tool = GUI.Toolbar(GUIChecks.R(0, 100, 308, 20), Tool, new string[] { "A", "B", "C" }, s_Cell);
        Grid = GUI.SelectionGrid(GUIChecks.R(0, 200, 200, 64), Grid, new string[] { "1", "2", "3", "4", "5" }, 2, s_Cell);
    }
}

// Least and largest sizes of laid-out entries, and a laid-out window inside its style's padding.
public class GUILayoutSizesScript : MonoBehaviour
{
    public static string Rects = "", Cascade = "";
    static GUIStyle s_Window;
    string m_Window = "";
    void OnGUI()
    {
        if (s_Window == null)
        {
            s_Window = new GUIStyle();
            s_Window.padding = new RectOffset(8, 6, 20, 4);
        }
        bool repaint = Event.current.type == EventType.Repaint;
        GUILayout.BeginArea(GUIChecks.R(0, 0, 200, 300));
        Rect least = GUILayoutUtility.GetRect(20, 20, GUILayout.MinWidth(50), GUILayout.MinHeight(30));
        Rect largest = GUILayoutUtility.GetRect(new GUIContent("x"), null, GUILayout.MaxWidth(80));
        GUILayout.BeginHorizontal();
        Rect capped = GUILayoutUtility.GetRect(10, 10, GUILayout.ExpandWidth(true), GUILayout.MaxWidth(60));
        Rect free = GUILayoutUtility.GetRect(10, 10, GUILayout.ExpandWidth(true));
        GUILayout.EndHorizontal();
        // Entries that stop one after another as each stop raises the others' share.
        GUILayout.BeginHorizontal();
        string cascade = "";
        foreach (float bound in new float[] { 58, 20, float.MaxValue, 45 })
            cascade += GUIChecks.S(GUILayoutUtility.GetRect(10, 10, GUILayout.ExpandWidth(true), GUILayout.MaxWidth(bound))) + ";";
        GUILayout.EndHorizontal();
        GUILayout.EndArea();
        GUILayout.Window(7, GUIChecks.R(300, 0, 150, 100), DoWindow, new GUIContent("W"), s_Window);
        if (repaint)
        {
            Rects += GUIChecks.S(least) + ";" + GUIChecks.S(largest) + ";" + GUIChecks.S(capped) + ";" + GUIChecks.S(free) + ";" + m_Window + "|";
            Cascade = cascade;
        }
    }

    void DoWindow(int id)
    {
        Rect inside = GUILayoutUtility.GetRect(20, 20, GUILayout.ExpandWidth(true));
        if (Event.current.type == EventType.Repaint)
            m_Window = GUIChecks.S(inside);
    }
}

// Scrollbars of the game skin: one along a range, one down a reversed range with a thumb of no
// size, and one too short for its arrow buttons.
public class GUIScrollbarScript : MonoBehaviour
{
    public static float Along, Down, Short;
    void OnGUI()
    {
        Along = GUI.HorizontalScrollbar(GUIChecks.R(10, 10, 200, 12), Along, 20, 0, 100);
        Down = GUI.VerticalScrollbar(GUIChecks.R(300, 10, 12, 100), Down, 0, 10, 0);
        Short = GUI.HorizontalScrollbar(GUIChecks.R(10, 40, 30, 12), Short, 0, 0, 10);
    }
}

// A text field and a password field inside a group; the repaint records where the input method's
// window goes.
public class GUICompositionScript : MonoBehaviour
{
    public static string Text = "", Password = "", Log = "";
    void OnGUI()
    {
        GUI.BeginGroup(GUIChecks.R(100, 50, 300, 100));
        Text = GUI.TextField(GUIChecks.R(10, 10, 200, 20), Text);
        Password = GUI.PasswordField(GUIChecks.R(10, 40, 200, 20), Password, '*');
        GUI.EndGroup();
        if (Event.current.type == EventType.Repaint)
        {
            // Right of the field's padded left side, on the line of the text field or the
            // password field.
            Vector2 at = Input.compositionCursorPos;
            bool right = at.x > 113 && at.x < 310;
            Log = !right ? "elsewhere" : (at.y >= 60 && at.y < 70 ? "text" : (at.y >= 90 && at.y < 100 ? "password" : "elsewhere"));
        }
    }
}

// Windows of automatic layout around three entries of 80 by 20 within a padding of (8, 6, 20, 4):
// one given too small a rect, one with size options, one given more room than it needs, and a
// window placed by hand for comparison.
public class GUILayoutWindowScript : MonoBehaviour
{
    public static Rect Small, Bounded, Roomy, ByHand;
    public static string Inside = "";
    // Window 8's function throws after its first entry in the layout event.
    public static bool ThrowInSmall;
    static GUIStyle s_Window;
    void OnGUI()
    {
        if (s_Window == null)
        {
            s_Window = new GUIStyle();
            s_Window.padding = new RectOffset(8, 6, 20, 4);
        }
        Small = GUILayout.Window(8, Small, DoWindow, new GUIContent("S"), s_Window);
        Bounded = GUILayout.Window(9, Bounded, DoWindow, new GUIContent("B"), s_Window, GUILayout.Width(120), GUILayout.MaxHeight(40));
        Roomy = GUILayout.Window(10, Roomy, DoWindow, new GUIContent("R"), s_Window);
        ByHand = GUI.Window(11, ByHand, DoWindow, new GUIContent("H"), s_Window);
    }

    void DoWindow(int id)
    {
        Rect last = new Rect();
        for (int i = 0; i < 3; ++i)
        {
            last = GUILayoutUtility.GetRect(80, 20);
            if (ThrowInSmall && id == 8 && Event.current.type == EventType.Layout)
                throw new InvalidOperationException("window layout");
        }
        if (id == 8 && Event.current.type == EventType.Repaint)
            Inside = GUIChecks.S(last);
    }
}

// A window whose function opens a window of its own; on request the inner window's function
// destroys the script's object (1 later, 2 at once) or throws (3) when pressed, or the script's
// OnGUI throws after declaring the windows (4).
public class GUINestedWindowScript : MonoBehaviour
{
    public static int Mode, OuterClicks, InnerClicks;
    void OnGUI()
    {
        GUI.Window(20, GUIChecks.R(300, 0, 300, 300), Outer, "outer");
        if (Mode == 4 && Event.current.type == EventType.MouseDown)
            throw new InvalidOperationException("after the windows");
    }

    void Outer(int id)
    {
        if (GUI.Button(GUIChecks.R(10, 30, 80, 20), "out"))
            ++OuterClicks;
        GUI.Window(21, GUIChecks.R(650, 100, 100, 100), Inner, "inner");
    }

    void Inner(int id)
    {
        bool pressed = Event.current.type == EventType.MouseDown;
        if (GUI.Button(GUIChecks.R(10, 30, 80, 20), "in"))
            ++InnerClicks;
        if (!pressed)
            return;
        if (Mode == 1)
            Destroy(gameObject);
        else if (Mode == 2)
            DestroyImmediate(gameObject);
        else if (Mode == 3)
            throw new InvalidOperationException("inner window");
    }
}

// Records the mouse messages it gets; on request destroys its own object when the mouse enters.
public class MouseMessageReceiver : MonoBehaviour
{
    public static string Log = "";
    public static bool DestroyOnEnter;
    void OnMouseEnter() { Log += "Enter;"; if (DestroyOnEnter) Object.DestroyImmediate(gameObject); }
    void OnMouseOver() { Log += "Over;"; }
    void OnMouseExit() { Log += "Exit;"; }
    void OnMouseDown() { Log += "Down;"; }
    void OnMouseDrag() { Log += "Drag;"; }
    void OnMouseUp() { Log += "Up;"; }
    void OnMouseUpAsButton() { Log += "UpAsButton;"; }
}

public static class GUIChecks
{
    public static Rect R(float x, float y, float w, float h) { return new Rect { x = x, y = y, width = w, height = h }; }
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    public static string S(Rect r) { return F(r.x) + " " + F(r.y) + " " + F(r.width) + " " + F(r.height); }
    static string C(Color c) { return F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a); }
    const BindingFlags kInternalStatic = BindingFlags.NonPublic | BindingFlags.Static;
    static string MouseTooltip() { return (string)typeof(GUI).GetProperty("mouseTooltip", kInternalStatic).GetValue(null, null); }

    // The GUI state's values as scripts set and read them outside any GUI pass.
    public static string StateValues()
    {
        GUI.color = new Color { r = 0.5f, g = 0.25f, b = 1, a = 0.75f };
        GUI.backgroundColor = new Color { r = 0, g = 1, b = 0, a = 1 };
        GUI.contentColor = new Color { r = 2, g = -1, b = 0, a = 0 };
        string answer = C(GUI.color) + "|" + C(GUI.backgroundColor) + "|" + C(GUI.contentColor) + "|";
        GUI.changed = true;
        GUI.enabled = false;
        GUI.depth = -3;
        answer += GUI.changed + " " + GUI.enabled + " " + GUI.depth + "|";
        GUI.changed = false;
        GUI.enabled = true;
        GUI.depth = 0;
        GUI.color = GUI.backgroundColor = GUI.contentColor = new Color { r = 1, g = 1, b = 1, a = 1 };
        GUI.tooltip = "hint é";
        answer += GUI.tooltip + "," + MouseTooltip() + "|";
        GUI.tooltip = null;
        answer += "'" + GUI.tooltip + "'," + (MouseTooltip() == null) + "|";
        // No control bears the name: no keyboard control afterwards.
        GUIUtility.keyboardControl = 12;
        GUI.FocusControl("nobody");
        answer += GUIUtility.keyboardControl + " '" + GUI.GetNameOfFocusedControl() + "'|";
        answer += (new GUISettings().cursorFlashSpeed > 0);
        return answer;
    }

    // Text cut inside a surrogate pair (or holding a NUL) keeps every unit on its way to the
    // controls and back: "<name>:<tooltip read back as set> <measures as the text without the odd
    // units>;" per row.
    public static string OddUnits()
    {
        string[] rows = {
            "lone high last", "ab\uD800", "ab",
            "lone low first", "\uDC00ab", "ab",
            "lone high inside", "a\uD83Db", "ab",
            "pair", "a\uD83D\uDE00b", "a\uD83D\uDE00b",
            "nul", "a\0b", "a\0b",
        };
        var style = new GUIStyle();
        string answer = "";
        for (int i = 0; i < rows.Length; i += 3)
        {
            GUI.tooltip = rows[i + 1];
            bool kept = GUI.tooltip == rows[i + 1];
            float width = style.CalcSize(new GUIContent(rows[i + 1])).x;
            float expected = style.CalcSize(new GUIContent(rows[i + 2])).x;
            answer += rows[i] + ":" + kept + " " + (width == expected && width > 0) + ";";
        }
        GUI.tooltip = null;
        return answer;
    }

    // The clipboard holds UTF-8: a lone surrogate of a copied text (a selection that ends inside a
    // pair) arrives as U+FFFD, the rest as it was. "<read back as expected>;" per text.
    public static string ClipboardOddUnits()
    {
        string[] rows = { "ab\uD800", "ab\uFFFD", "\uDC00ab", "\uFFFDab", "a\uD83D\uDE00b", "a\uD83D\uDE00b" };
        string answer = "";
        for (int i = 0; i < rows.Length; i += 2)
        {
            GUIUtility.systemCopyBuffer = rows[i];
            answer += (GUIUtility.systemCopyBuffer == rows[i + 1]) + ";";
        }
        return answer;
    }

    // Null content is reported and draws nothing; the window queries answer for unknown windows.
    public static string NullContentAndUnknownWindows()
    {
        GUI.Label(R(0, 0, 10, 10), (GUIContent)null);
        bool pressed = GUI.Button(R(0, 0, 10, 10), (GUIContent)null);
        return pressed + "|" + S(GUILayoutUtility.GetWindowRect(987));
    }

    public static string MakeControls()
    {
        GUIControlsScript.Clicks = 0;
        GUIControlsScript.Flag = false;
        GUIControlsScript.Log = "";
        GUIControlsScript.FocusField = true;
        GameObject holder = new GameObject("GUIControlsHolder");
        holder.AddComponent(typeof(GUIControlsScript));
        return "made";
    }

    public static string TakeControls()
    {
        string answer = GUIControlsScript.Clicks + " " + GUIControlsScript.Flag + "|" + GUIControlsScript.Log;
        GUIControlsScript.Log = "";
        return answer;
    }

    public static string ClearFocus()
    {
        GUIUtility.keyboardControl = 0;
        return GUIUtility.keyboardControl.ToString();
    }

    public static string MakeTextFields()
    {
        GUITextFieldScript.First = "";
        GUITextFieldScript.Second = "";
        GUITextFieldScript.Changed = false;
        GUITextFieldScript.TextInput = false;
        new GameObject("GUITextFieldHolder").AddComponent(typeof(GUITextFieldScript));
        return "made";
    }

    public static string TakeTextFields()
    {
        return GUITextFieldScript.First + "|" + GUITextFieldScript.Second + "|" + GUITextFieldScript.Changed + " " + GUITextFieldScript.TextInput;
    }

    public static string MakeMisbehavingField(int mode)
    {
        GUIMisbehavingFieldScript.Text = "";
        GUIMisbehavingFieldScript.Mode = mode;
        new GameObject("GUIMisbehavingFieldHolder").AddComponent(typeof(GUIMisbehavingFieldScript));
        return "made";
    }

    public static string TakeMisbehavingField()
    {
        return GUIMisbehavingFieldScript.Text + "|" + (GameObject.Find("GUIMisbehavingFieldHolder") != null) + "|" + (GUI.skin != null);
    }

    public static string MakeNarrowField()
    {
        GUINarrowFieldScript.Text = "";
        GUINarrowFieldScript.Log = "";
        new GameObject("GUINarrowFieldHolder").AddComponent(typeof(GUINarrowFieldScript));
        return "made";
    }

    public static string TakeNarrowField()
    {
        string answer = GUINarrowFieldScript.Text.Length + "|" + GUINarrowFieldScript.Log;
        GUINarrowFieldScript.Log = "";
        return answer;
    }

    public static string MakeSliders()
    {
        GUISliderScript.Value = 0;
        GUISliderScript.Scroll = new Vector2();
        GUISliderScript.Clicks = 0;
        new GameObject("GUISliderHolder").AddComponent(typeof(GUISliderScript));
        return "made";
    }

    public static string TakeSliders()
    {
        return F(GUISliderScript.Value) + "|" + F(GUISliderScript.Scroll.x) + " " + F(GUISliderScript.Scroll.y) + "|" + GUISliderScript.Clicks;
    }

    public static string MakeLayoutSpacing()
    {
        GUILayoutSpacingScript.Rects = "";
        GUILayoutSpacingScript.Scroll = new Vector2();
        new GameObject("GUILayoutSpacingHolder").AddComponent(typeof(GUILayoutSpacingScript));
        return "made";
    }

    public static string TakeLayoutSpacing()
    {
        string answer = GUILayoutSpacingScript.Rects + F(GUILayoutSpacingScript.Scroll.y);
        GUILayoutSpacingScript.Rects = "";
        return answer;
    }

    public static string MakePasswordFields()
    {
        GUIPasswordScript.Password = "";
        GUIPasswordScript.Plain = "";
        GUIUtility.systemCopyBuffer = "clip";
        new GameObject("GUIPasswordHolder").AddComponent(typeof(GUIPasswordScript));
        return "made";
    }

    public static string TakePasswordFields()
    {
        return GUIPasswordScript.Password + "|" + GUIPasswordScript.Plain;
    }

    public static string SetPlainField(string text)
    {
        GUIPasswordScript.Plain = text;
        return "set";
    }

    public static string MakeRepeatButton()
    {
        GUIRepeatButtonScript.Log = "";
        new GameObject("GUIRepeatButtonHolder").AddComponent(typeof(GUIRepeatButtonScript));
        return "made";
    }

    public static string TakeRepeatButton()
    {
        string answer = GUIRepeatButtonScript.Log;
        GUIRepeatButtonScript.Log = "";
        return answer;
    }

    public static string MakeSelections()
    {
        GUISelectionScript.Tool = 0;
        GUISelectionScript.Grid = 0;
        new GameObject("GUISelectionHolder").AddComponent(typeof(GUISelectionScript));
        return "made";
    }

    public static string TakeSelections()
    {
        return GUISelectionScript.Tool + " " + GUISelectionScript.Grid;
    }

    public static string MakeLayoutSizes()
    {
        GUILayoutSizesScript.Rects = "";
        new GameObject("GUILayoutSizesHolder").AddComponent(typeof(GUILayoutSizesScript));
        return "made";
    }

    public static string TakeLayoutCascade()
    {
        return GUILayoutSizesScript.Cascade;
    }

    public static string TakeLayoutSizes()
    {
        string answer = GUILayoutSizesScript.Rects;
        GUILayoutSizesScript.Rects = "";
        return answer;
    }

    public static string MakeDeepLayout(int depth)
    {
        GUIDeepLayoutScript.Depth = depth;
        GUIDeepLayoutScript.Clicks = 0;
        GUIDeepLayoutScript.Rect = "";
        new GameObject("GUIDeepLayoutHolder").AddComponent(typeof(GUIDeepLayoutScript));
        return "made";
    }

    public static string TakeDeepLayout()
    {
        return GUIDeepLayoutScript.Clicks + "|" + GUIDeepLayoutScript.Rect;
    }

    public static string MakeLayout()
    {
        GUILayoutScript.Rects = "";
        GUILayoutScript.Clicks = 0;
        new GameObject("GUILayoutHolder").AddComponent(typeof(GUILayoutScript));
        return "made";
    }

    public static string TakeLayout()
    {
        string answer = GUILayoutScript.Clicks + "|" + GUILayoutScript.Rects;
        GUILayoutScript.Rects = "";
        return answer;
    }

    public static string MakeWindow()
    {
        GUIWindowScript.WindowRect = R(200, 200, 120, 80);
        GUIWindowScript.Clicks = 0;
        GUIWindowScript.EndWindowsInside = false;
        new GameObject("GUIWindowHolder").AddComponent(typeof(GUIWindowScript));
        return "made";
    }

    public static string TakeWindow()
    {
        return GUIWindowScript.Clicks + "|" + S(GUIWindowScript.WindowRect) + "|" + S(GUIWindowScript.ListedRect);
    }

    public static string EndWindowsInsideNext(int on)
    {
        GUIWindowScript.EndWindowsInside = on != 0;
        return "set";
    }

    public static string MakeScrollbars()
    {
        GUIScrollbarScript.Along = 50;
        GUIScrollbarScript.Down = 0;
        GUIScrollbarScript.Short = 0;
        new GameObject("GUIScrollbarHolder").AddComponent(typeof(GUIScrollbarScript));
        return "made";
    }

    public static string TakeScrollbars()
    {
        return F(GUIScrollbarScript.Along) + " " + F(GUIScrollbarScript.Down) + " " + F(GUIScrollbarScript.Short);
    }

    public static string MakeComposition()
    {
        GUICompositionScript.Text = "";
        GUICompositionScript.Password = "";
        GUICompositionScript.Log = "";
        Input.compositionCursorPos = new Vector2();
        new GameObject("GUICompositionHolder").AddComponent(typeof(GUICompositionScript));
        return "made";
    }

    public static string TakeComposition()
    {
        return GUICompositionScript.Text + "|" + GUICompositionScript.Password + "|" + GUICompositionScript.Log;
    }

    public static string MakeLayoutWindows()
    {
        GUILayoutWindowScript.Small = R(10, 10, 50, 30);
        GUILayoutWindowScript.Bounded = R(200, 10, 50, 30);
        GUILayoutWindowScript.Roomy = R(10, 200, 300, 200);
        GUILayoutWindowScript.ByHand = R(400, 10, 50, 30);
        GUILayoutWindowScript.Inside = "";
        GUILayoutWindowScript.ThrowInSmall = false;
        new GameObject("GUILayoutWindowHolder").AddComponent(typeof(GUILayoutWindowScript));
        return "made";
    }

    public static string ThrowInLayoutWindow()
    {
        GUILayoutWindowScript.Small = R(10, 10, 50, 30);
        GUILayoutWindowScript.ThrowInSmall = true;
        return "set";
    }

    public static string TakeLayoutWindows()
    {
        return S(GUILayoutWindowScript.Small) + ";" + S(GUILayoutWindowScript.Bounded) + ";" + S(GUILayoutWindowScript.Roomy) + ";" +
               S(GUILayoutWindowScript.ByHand) + "|" + GUILayoutWindowScript.Inside;
    }

    public static string MakeNestedWindows(int mode)
    {
        GUINestedWindowScript.Mode = mode;
        GUINestedWindowScript.OuterClicks = 0;
        GUINestedWindowScript.InnerClicks = 0;
        new GameObject("GUINestedWindowHolder").AddComponent(typeof(GUINestedWindowScript));
        return "made";
    }

    public static string TakeNestedWindows()
    {
        return GUINestedWindowScript.OuterClicks + " " + GUINestedWindowScript.InnerClicks + " " +
               (GameObject.Find("GUINestedWindowHolder") != null);
    }

    public static string Drop(string name)
    {
        GameObject found = GameObject.Find(name);
        if (found != null)
            Object.DestroyImmediate(found);
        return "dropped";
    }

    // A camera that shows GUI elements, and a screen texture over the lower left corner that takes
    // mouse messages.
    public static string MakeMouseTargets()
    {
        MouseMessageReceiver.Log = "";
        MouseMessageReceiver.DestroyOnEnter = false;
        GameObject eye = new GameObject("MouseCamera");
        eye.AddComponent(typeof(Camera));
        eye.AddComponent(typeof(GUILayer));
        MakeMouseTarget();
        return "made";
    }

    public static string MakeMouseTarget()
    {
        GameObject target = new GameObject("MouseTarget");
        target.AddComponent(typeof(GUITexture));
        ((GUITexture)target.GetComponent(typeof(GUITexture))).pixelInset = R(0, 0, 50, 50);
        target.AddComponent(typeof(MouseMessageReceiver));
        return "made";
    }

    public static string SendMouse(int mouseUsed)
    {
        SendMouseEvents.DoSendMouseEvents(mouseUsed, 1);
        string answer = MouseMessageReceiver.Log;
        MouseMessageReceiver.Log = "";
        return answer;
    }

    public static string DestroyOnEnter()
    {
        MouseMessageReceiver.DestroyOnEnter = true;
        return "set";
    }

    public static string DropMouseTargets()
    {
        Object.DestroyImmediate(GameObject.Find("MouseCamera"));
        GameObject target = GameObject.Find("MouseTarget");
        if (target != null)
            Object.DestroyImmediate(target);
        return "dropped";
    }
}
