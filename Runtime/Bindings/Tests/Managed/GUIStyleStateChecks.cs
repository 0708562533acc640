using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// GUI style states and rect offsets as scripts use them.
public static class GUIStyleStateChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string S(Rect r) { return F(r.x) + " " + F(r.y) + " " + F(r.width) + " " + F(r.height); }

    public static string Offsets()
    {
        RectOffset fresh = new RectOffset();
        string answer = fresh.left + " " + fresh.right + " " + fresh.top + " " + fresh.bottom + "|";
        RectOffset offset = new RectOffset(1, 2, 3, 4);
        Rect rect = new Rect { x = 10, y = 10, width = 100, height = 50 };
        answer += offset.horizontal + "," + offset.vertical + "|" + S(offset.Add(rect)) + "|" + S(offset.Remove(rect)) + "|";
        offset.left = -5; offset.bottom = int.MaxValue;
        return answer + offset.left + "," + offset.bottom + "," + offset.horizontal;
    }

    public static string States(Texture2D texture)
    {
        GUIStyleState state = new GUIStyleState();
        Color c = state.textColor;
        string answer = (state.background == null) + "," + F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a) + "|";
        state.textColor = new Color { r = 2, g = -1, b = 0.5f, a = 0 };
        c = state.textColor;
        answer += F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a) + "|";
        state.background = texture;
        answer += (state.background == texture) + ",";
        Object.DestroyImmediate(texture);
        answer += (state.background == null) + ",";
        // A destroyed texture is stored as none.
        state.background = texture;
        return answer + (state.background == null);
    }
}
