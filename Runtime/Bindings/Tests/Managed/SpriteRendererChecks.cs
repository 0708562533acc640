using System;
using System.Globalization;
using MorvoEngine;

// A sprite renderer's sprite and tint as scripts set them.
public static class SpriteRendererChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    public static string Destroyed(SpriteRenderer renderer, Sprite sprite, Sprite gone)
    {
        string answer = (renderer.sprite == null) + "|";
        renderer.sprite = gone;
        return answer + (renderer.sprite == null);
    }

    public static string SpriteAndColour(SpriteRenderer renderer, Sprite sprite, Sprite gone)
    {
        Color white = renderer.color;
        renderer.sprite = sprite;
        string answer = (renderer.sprite == sprite) + "," + F(white.r) + " " + F(white.g) + " " + F(white.b) + " " + F(white.a) + "|";
        renderer.sprite = null;
        answer += (renderer.sprite == null) + "|";
        renderer.color = new Color { r = 2, g = -1, b = 0.5f, a = 1 };
        Color c = renderer.color;
        answer += F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a) + "|";
        renderer.sprite = sprite;
        renderer.sprite = sprite;
        return answer + (renderer.sprite == sprite);
    }

    public static string Read(SpriteRenderer renderer)
    {
        Sprite sprite = renderer.sprite;
        return sprite == null ? "null" : sprite.name;
    }

    public static string DestroyedRenderer(SpriteRenderer renderer)
    {
        MorvoEngine.Object.DestroyImmediate(renderer);
        return BindingChecks.Catch(delegate { Sprite s = renderer.sprite; }) + "|" + BindingChecks.Catch(delegate { renderer.sprite = null; }) + "|" +
               BindingChecks.Catch(delegate { Color c = renderer.color; }) + "|" + BindingChecks.Catch(delegate { renderer.color = new Color(); });
    }
}
