using System;
using System.Globalization;
using System.Reflection;
using MorvoEngine;

// GUI styles as scripts use them, records freed or forged under a script's hands, and the clip
// stack.
public static class GUIStyleChecks
{
    const BindingFlags kPrivate = BindingFlags.NonPublic | BindingFlags.Instance;
    const BindingFlags kPrivateStatic = BindingFlags.NonPublic | BindingFlags.Static;

    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string V(Vector2 v) { return F(v.x) + " " + F(v.y); }
    static string C(Color c) { return F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a); }
    static string R(Rect r) { return F(r.x) + " " + F(r.y) + " " + F(r.width) + " " + F(r.height); }

    static string Catch(Action action)
    {
        try { action(); return "ok"; }
        catch (Exception e) { return e.GetType().Name + ":" + e.Message; }
    }

    static Vector2 ClipOffset(GUIStyle style)
    {
        return (Vector2)typeof(GUIStyle).GetProperty("Internal_clipOffset", kPrivate).GetValue(style, null);
    }

    static string Describe(GUIStyle s)
    {
        return s.richText + " " + s.stretchWidth + " " + s.stretchHeight + " " + s.wordWrap + " " + s.imagePosition + " " +
               s.alignment + " " + s.clipping + " " + F(s.fixedWidth) + " " + F(s.fixedHeight) + " " + s.fontSize + " " +
               s.fontStyle + " " + V(s.contentOffset) + " " + V(ClipOffset(s)) + " '" + s.name + "' " + (s.font == null);
    }

    // A new style's defaults, then every property stored and read back.
    public static string Properties()
    {
        GUIStyle s = new GUIStyle();
        string answer = Describe(s) + "|";
        s.richText = false; s.stretchWidth = false; s.stretchHeight = true; s.wordWrap = true;
        s.imagePosition = ImagePosition.TextOnly; s.alignment = TextAnchor.LowerRight; s.clipping = TextClipping.Clip;
        s.fixedWidth = 12.5f; s.fixedHeight = -3; s.fontSize = 14; s.fontStyle = FontStyle.BoldAndItalic;
        s.contentOffset = new Vector2 { x = 1, y = -2 };
        typeof(GUIStyle).GetProperty("Internal_clipOffset", kPrivate).SetValue(s, new Vector2 { x = 3, y = 4 }, null);
        s.name = "H\u00e9llo";
        return answer + Describe(s);
    }

    // States and offsets belong to their style: assigning copies, and a copied style is its own.
    public static string StatesAndOffsets(Texture2D texture)
    {
        GUIStyle s = new GUIStyle();
        string answer = C(s.onFocused.textColor) + "," + (s.normal == s.normal) + "|";
        s.hover.textColor = new Color { r = 1, g = 0, b = 0, a = 1 };
        s.hover.background = texture;
        GUIStyleState own = new GUIStyleState();
        own.textColor = new Color { r = 0, g = 1, b = 0, a = 1 };
        s.active = own;
        own.textColor = new Color { r = 0, g = 0, b = 1, a = 1 };
        answer += C(s.active.textColor) + "," + (s.hover.background == texture) + "," + (s.normal.background == null) + "|";
        s.padding = new RectOffset(1, 2, 3, 4);
        s.border.left = 7;
        answer += s.padding.horizontal + "," + s.padding.vertical + "," + s.border.left + "," + s.margin.left + "," + s.overflow.bottom + "|";
        GUIStyle copy = new GUIStyle(s);
        s.padding.left = 100;
        s.hover.textColor = new Color { r = 0, g = 0, b = 0, a = 0 };
        answer += copy.padding.left + "," + C(copy.hover.textColor) + "," + (copy.hover.background == texture) + "|";
        return answer + Catch(() => new GUIStyle(null));
    }

    // A style freed under its states and offsets, and addresses no record has: each is refused,
    // never read.
    public static string FreedAndForgedRecords()
    {
        GUIStyle freed = new GUIStyle();
        GUIStyleState state = freed.normal;
        RectOffset border = freed.border;
        FieldInfo stylePointer = typeof(GUIStyle).GetField("m_Ptr", kPrivate);
        IntPtr freedAddress = (IntPtr)stylePointer.GetValue(freed);
        typeof(GUIStyle).GetMethod("Cleanup", kPrivate).Invoke(freed, null);
        string answer = Catch(() => { Color c = state.textColor; }) + "," + Catch(() => { int l = border.left; }) + "," +
                        Catch(() => { string n = freed.name; }) + "|";

        GUIStyle live = new GUIStyle();
        IntPtr liveAddress = (IntPtr)stylePointer.GetValue(live);
        GUIStyleState forged = new GUIStyleState();
        FieldInfo statePointer = typeof(GUIStyleState).GetField("m_Ptr", kPrivate);
        IntPtr ownRecord = (IntPtr)statePointer.GetValue(forged);
        statePointer.SetValue(forged, new IntPtr(liveAddress.ToInt64() + 1));
        answer += Catch(() => { Color c = forged.textColor; }) + ",";
        statePointer.SetValue(forged, new IntPtr(0x1000));
        answer += Catch(() => { Color c = forged.textColor; }) + ",";
        statePointer.SetValue(forged, ownRecord);
        stylePointer.SetValue(freed, new IntPtr(0x1000));
        answer += Catch(() => { freed.fontSize = 3; }) + ",";
        stylePointer.SetValue(freed, IntPtr.Zero);

        // Assigning a state of the freed style copies nothing.
        live.normal.textColor = new Color { r = 0.5f, g = 0.5f, b = 0.5f, a = 0.5f };
        live.normal = state;
        answer += C(live.normal.textColor) + "|";

        // Measuring with addresses that hold no style gives zeros.
        object[] arguments = { freedAddress, GUIContent.none, null };
        typeof(GUIStyle).GetMethod("Internal_CalcSize", kPrivateStatic).Invoke(null, arguments);
        float lineHeight = (float)typeof(GUIStyle).GetMethod("Internal_GetLineHeight", kPrivateStatic).Invoke(null, new object[] { new IntPtr(0x1000) });
        return answer + V((Vector2)arguments[2]) + "," + F(lineHeight);
    }

    // Fixed sizes decide what a style measures, whatever the content.
    public static string FixedSizes()
    {
        GUIStyle s = new GUIStyle();
        s.fixedWidth = 40; s.fixedHeight = 16;
        s.padding = new RectOffset(1, 2, 3, 4);
        float min, max;
        s.CalcMinMaxWidth(new GUIContent("some text"), out min, out max);
        return V(s.CalcSize(new GUIContent("some text"))) + "," + F(s.CalcHeight(GUIContent.none, 5)) + "," + F(min) + " " + F(max) + "," + s.isHeightDependantOnWidth;
    }

    // One control drawn through the GUI state: hover, the mouse-used flag and the tooltip.
    public static string DrawForControl(int controlID)
    {
        GUIStyle s = new GUIStyle();
        s.Draw(new Rect { x = 10, y = 10, width = 20, height = 20 }, new GUIContent("a", "tip"), controlID);
        return "ok";
    }

    // The clip stack with the base clip alone (the caller began it): one clip pushed and popped,
    // conversions both ways, and matrices.
    public static string ClipStack()
    {
        Rect top = GUIClipAccess.GetTopRect();
        GUIClipAccess.Push(new Rect { x = 10, y = 20, width = 100, height = 50 }, new Vector2 { x = 0, y = 0 }, new Vector2 { x = 0, y = 0 }, false);
        string answer = R(GUIClipAccess.GetTopRect()) + "," + R(GUIClipAccess.TopmostRect()) + "," +
                        V(GUIClipAccess.Unclip(new Vector2 { x = 1, y = 2 })) + "," + V(GUIClipAccess.Clip(new Vector2 { x = 11, y = 22 })) + "," +
                        R(GUIClipAccess.Unclip(new Rect { x = 1, y = 2, width = 3, height = 4 })) + "," +
                        R(GUIClipAccess.Clip(new Rect { x = 11, y = 22, width = 3, height = 4 })) + "|";
        GUIClipAccess.Pop();
        answer += (R(GUIClipAccess.GetTopRect()) == R(top)) + "|";
        Matrix4x4 scale = new Matrix4x4 { m00 = 2, m11 = 2, m22 = 1, m33 = 1 };
        GUIClipAccess.SetMatrix(scale);
        Matrix4x4 flat = new Matrix4x4 { m00 = 1, m11 = 1, m22 = 0, m33 = 1 };
        GUIClipAccess.SetMatrix(flat);
        Matrix4x4 now = GUIClipAccess.GetMatrix();
        GUIClipAccess.SetMatrix(new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1 });
        return answer + F(now.m00) + " " + F(now.m22);
    }

    // The built-in skins as the GUI asks for them.
    public static string Skins()
    {
        Func<int, GUISkin> builtin = (Func<int, GUISkin>)Delegate.CreateDelegate(typeof(Func<int, GUISkin>), typeof(GUIUtility).GetMethod("Internal_GetBuiltinSkin", kPrivateStatic));
        Func<int, GUISkin> byMode = (Func<int, GUISkin>)Delegate.CreateDelegate(typeof(Func<int, GUISkin>), typeof(GUIUtility).GetMethod("Internal_GetDefaultSkin", kPrivateStatic));
        return (byMode(0) == null) + "," + (byMode(5) == null) + "," + (builtin(0) == null) + "," + (builtin(1) == null) + "," + (builtin(-1) == null);
    }

    // The game skin's styles as scripts read them: each style's name, its normal background's name
    // and width ("-" without one), then a few settings of the button and the text styles.
    public static string GameSkinStyles()
    {
        GUISkin skin = GUI.skin;
        if (skin == null)
            return "no skin";
        string answer = skin.name + " " + (skin.GetType() == typeof(GUISkin)) + "|";
        string[] names = { "box", "button", "toggle", "label", "textfield", "textarea", "window", "horizontalslider",
                           "horizontalsliderthumb", "verticalslider", "verticalsliderthumb", "horizontalscrollbar",
                           "horizontalscrollbarthumb", "horizontalscrollbarleftbutton", "horizontalscrollbarrightbutton",
                           "verticalscrollbar", "verticalscrollbarthumb", "verticalscrollbarupbutton",
                           "verticalscrollbardownbutton", "scrollview" };
        foreach (string name in names)
        {
            GUIStyle style = skin.GetStyle(name);
            if (style == null)
            {
                answer += name + ":null;";
                continue;
            }
            Texture2D background = style.normal.background;
            answer += style.name + ":" + (background != null ? background.name + " " + background.width : "-") + ";";
        }
        GUIStyle button = skin.button;
        answer += "|" + button.padding + " " + button.hover.background.name + " " + button.alignment + " " +
                  (skin.customStyles == null ? "null" : skin.customStyles.Length.ToString());
        answer += "|" + (skin.textField.focused.background != null) + " " + skin.textField.clipping + " " + skin.textArea.wordWrap;
        // The button's picture: a cut (transparent) corner and the fill inside, as 8-bit values.
        Texture2D picture = button.normal.background;
        Color corner = picture.GetPixel(0, 0), inside = picture.GetPixel(5, 5);
        answer += "|" + (int)(corner.a * 255 + 0.5f) + " " + (int)(inside.r * 255 + 0.5f) + " " + (int)(inside.a * 255 + 0.5f);
        return answer;
    }

    // With no clip on the stack every conversion gives zeros.
    public static string EmptyClipStack()
    {
        return V(GUIClipAccess.Unclip(new Vector2 { x = 3, y = 4 })) + "," + V(GUIClipAccess.Clip(new Vector2 { x = 3, y = 4 })) + "," +
               R(GUIClipAccess.Unclip(new Rect { x = 1, y = 2, width = 3, height = 4 })) + "," + R(GUIClipAccess.GetTopRect()) + "," +
               R(GUIClipAccess.TopmostRect());
    }
}

// GUIClip is internal to the engine assembly: its calls through delegates made by reflection (the
// runtime's reflective invoke of an internal call that returns a struct without arguments fails).
static class GUIClipAccess
{
    static readonly Type s_Type = typeof(GUIStyle).Assembly.GetType("MorvoEngine.GUIClip");
    const BindingFlags kAll = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static;

    static T Get<T>(string name, params Type[] types) where T : class
    {
        return Delegate.CreateDelegate(typeof(T), s_Type.GetMethod(name, kAll, null, types, null)) as T;
    }

    delegate void PushCall(Rect r, Vector2 scroll, Vector2 render, bool reset);

    public static void Push(Rect r, Vector2 scroll, Vector2 render, bool reset)
    {
        Get<PushCall>("Push", typeof(Rect), typeof(Vector2), typeof(Vector2), typeof(bool))(r, scroll, render, reset);
    }
    public static void Pop() { Get<Action>("Pop")(); }
    public static Rect GetTopRect() { return Get<Func<Rect>>("GetTopRect")(); }
    public static Rect TopmostRect() { return Get<Func<Rect>>("get_topmostRect")(); }
    public static Vector2 Unclip(Vector2 p) { return Get<Func<Vector2, Vector2>>("Unclip", typeof(Vector2))(p); }
    public static Vector2 Clip(Vector2 p) { return Get<Func<Vector2, Vector2>>("Clip", typeof(Vector2))(p); }
    public static Rect Unclip(Rect r) { return Get<Func<Rect, Rect>>("Unclip", typeof(Rect))(r); }
    public static Rect Clip(Rect r) { return Get<Func<Rect, Rect>>("Clip", typeof(Rect))(r); }
    public static Matrix4x4 GetMatrix() { return Get<Func<Matrix4x4>>("GetMatrix")(); }
    public static void SetMatrix(Matrix4x4 m) { Get<Action<Matrix4x4>>("SetMatrix", typeof(Matrix4x4))(m); }
}
