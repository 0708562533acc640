using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Screen GUI elements as scripts use them.
public static class GUIElementChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string S(Rect r) { return F(r.x) + " " + F(r.y) + " " + F(r.width) + " " + F(r.height); }

    public static string ScreenTexture(GUITexture texture, GUILayer layer)
    {
        texture.color = new Color { r = 2, g = 0.25f, b = -1, a = 0.5f };
        Color c = texture.color;
        string answer = F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a) + "|";
        texture.pixelInset = new Rect { x = 10, y = 20, width = 30, height = 40 };
        answer += S(texture.pixelInset) + "|" + (texture.texture == null) + ",";
        texture.texture = null;
        answer += (texture.texture == null) + "|";
        texture.border = new RectOffset(1, 2, 3, 4);
        RectOffset copy = texture.border;
        copy.left = 99;
        RectOffset again = texture.border;
        answer += again.left + " " + again.right + " " + again.top + " " + again.bottom + "," + (copy != again) + "|";
        answer += BindingChecks.Catch(delegate { texture.border = null; }) + "|";
        Rect screen = texture.GetScreenRect();
        answer += (S(screen) == S(texture.GetScreenRect(null))) + "," + texture.HitTest(new Vector3 { x = -100000, y = -100000 }) + "|";
        answer += (layer.HitTest(new Vector3 { x = 120, y = 1 }) == null);
        return answer;
    }

    public static string Destroyed(GUITexture texture, GUILayer layer)
    {
        Object.DestroyImmediate(texture);
        Object.DestroyImmediate(layer);
        return BindingChecks.Catch(delegate { Color c = texture.color; }) + "|" + BindingChecks.Catch(delegate { texture.GetScreenRect(); }) + "|" +
               BindingChecks.Catch(delegate { RectOffset b = texture.border; }) + "|" + BindingChecks.Catch(delegate { layer.HitTest(new Vector3()); });
    }
}
