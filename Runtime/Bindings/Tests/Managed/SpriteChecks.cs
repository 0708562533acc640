using System;
using System.Globalization;
using MorvoEngine;
using MorvoEngine.Sprites;
using Object = MorvoEngine.Object;

// Sprites through scripts: made from a texture the native test passes, or handed over ready-made
// with packing bits the native test set.
public static class SpriteChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string V(Vector4 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + "," + F(v.w) + ")"; }
    static string V(Vector2 v) { return "(" + F(v.x) + "," + F(v.y) + ")"; }
    static string R(Rect r) { return "(" + F(r.x) + "," + F(r.y) + "," + F(r.width) + "," + F(r.height) + ")"; }
    static Rect RectOf(float x, float y, float w, float h) { return new Rect { x = x, y = y, width = w, height = h }; }
    static Vector2 Half() { return new Vector2 { x = 0.5f, y = 0.5f }; }

    public static string CreateFromNothing()
    {
        return (Sprite.Create(null, RectOf(0, 0, 16, 16), Half()) == null) ? "null" : "made";
    }

    // A 16 x 16 tight request gives the quad; everything a script reads of an unpacked sprite.
    public static string CreateAndRead(Texture2D texture)
    {
        Vector4 border = new Vector4 { x = 1, y = 2, z = 3, w = 4 };
        Sprite sprite = Sprite.Create(texture, RectOf(8, 4, 16, 16), Half(), 8.0f, 0, SpriteMeshType.Tight, border);
        Bounds b = sprite.bounds;
        string answer = R(sprite.rect) + "|" + R(sprite.textureRect) + "|" + V(sprite.textureRectOffset) + "|" +
                        F(b.extents.x) + "," + F(b.extents.y) + "," + F(b.extents.z) + "|" + V(sprite.border) + "|" +
                        (sprite.texture == texture) + "|" + sprite.packed + "|" +
                        Catch(delegate { int mode = (int)sprite.packingMode; }) + "|" +
                        Catch(delegate { int rotation = (int)sprite.packingRotation; }) + "|" +
                        V(DataUtility.GetOuterUV(sprite)) + "|" + V(DataUtility.GetInnerUV(sprite)) + "|" +
                        V(DataUtility.GetPadding(sprite)) + "|" + V(DataUtility.GetMinSize(sprite));
        Object.DestroyImmediate(sprite);
        return answer + "|" + Catch(delegate { Rect r = sprite.rect; });
    }

    public static string ReadPacked(Sprite sprite)
    {
        return Catch(delegate { Rect r = sprite.textureRect; }) + "|" + Catch(delegate { Vector2 o = sprite.textureRectOffset; }) + "|" +
               (int)sprite.packingMode + "|" + (int)sprite.packingRotation;
    }

    public static string WithoutTexture(Sprite sprite)
    {
        return V(DataUtility.GetOuterUV(sprite)) + "|" + V(DataUtility.GetInnerUV(sprite)) + "|" + (sprite.texture == null);
    }
}
