using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Textures made and used from scripts.
public static class TextureChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string C(Color c) { return F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(c.a); }
    static string Length(Array array) { return array == null ? "null" : array.Length.ToString(); }

    // The process-wide settings: the default limits behind -1, and the mode's effect on a level.
    public static string Globals()
    {
        Texture.SetGlobalAnisotropicFilteringLimits(-1, -1);
        Texture.anisotropicFiltering = AnisotropicFiltering.ForceEnable;
        string answer = (int)Texture.anisotropicFiltering + "|";
        Texture.masterTextureLimit = 1;
        answer += Texture.masterTextureLimit;
        Texture.masterTextureLimit = 0;
        return answer;
    }

    // A texture made by a script: its shape, settings, and pixels written and read back.
    public static string Pixels()
    {
        Texture2D t = new Texture2D(8, 4, TextureFormat.RGBA32, true);
        string answer = t.width + "x" + t.height + "," + (int)t.format + "," + t.mipmapCount + "|";
        t.filterMode = FilterMode.Point; t.wrapMode = TextureWrapMode.Clamp; t.anisoLevel = 3; t.mipMapBias = 0.5f;
        answer += (int)t.filterMode + "," + (int)t.wrapMode + "," + t.anisoLevel + "," + F(t.mipMapBias) + "," +
                  F(t.texelSize.x) + "," + F(t.texelSize.y) + "|";
        t.SetPixel(2, 1, new Color { r = 1, g = 0, b = 0, a = 1 });
        answer += C(t.GetPixel(2, 1)) + "|";
        answer += Length(t.GetPixels(0, 0, 65536, 65536, 0)) + "," + Length(t.GetPixels(0, 0, 0, 7, 0)) + "," +
                  Length(t.GetPixels(1, 1, 2, 3, 0)) + "|";
        answer += Length(t.GetPixels32(-1)) + "," + Length(t.GetPixels32(t.mipmapCount)) + "," + Length(t.GetPixels32(1)) + "|";
        Color32[] wrong = new Color32[5];
        t.SetPixels32(wrong, 0);
        answer += C(t.GetPixel(2, 1)) + "|";
        Object.DestroyImmediate(t);
        return answer;
    }

    // Raw bytes: one short raises, longer ones are cut at the image size.
    public static string RawData()
    {
        Texture2D t = new Texture2D(2, 2, TextureFormat.RGBA32, false);
        string answer = Catch(delegate { t.LoadRawTextureData(new byte[15]); }) + "|";
        byte[] bytes = new byte[40];
        for (int i = 0; i < bytes.Length; ++i) bytes[i] = 255;
        bytes[0] = 0;
        t.LoadRawTextureData(bytes);
        Color32[] read = t.GetPixels32(0);
        answer += read[0].r + "," + read[3].a;
        Object.DestroyImmediate(t);
        return answer;
    }

    // After Apply drops the pixels, every pixel call raises naming the texture; Resize reports itself.
    public static string Unreadable()
    {
        Texture2D t = new Texture2D(4, 4, TextureFormat.RGBA32, false);
        t.name = "Stone";
        t.Apply(false, true);
        string answer = Catch(delegate { t.GetPixel(0, 0); }) + "|" + Catch(delegate { t.EncodeToPNG(); }) + "|" +
                        t.Resize(8, 8, TextureFormat.RGBA32, false);
        Object.DestroyImmediate(t);
        return answer;
    }

    // PNG bytes load back into another texture at their size; JPEG qualities outside 0..100 still encode.
    public static string Encode()
    {
        Texture2D t = new Texture2D(4, 2, TextureFormat.RGBA32, false);
        t.SetPixel(1, 1, new Color { r = 0, g = 1, b = 0, a = 1 });
        byte[] png = t.EncodeToPNG();
        Texture2D back = new Texture2D(1, 1);
        string answer = back.LoadImage(png) + "," + back.width + "x" + back.height + "," + F(back.GetPixel(1, 1).g) + "|";
        answer += (t.EncodeToJPG(-5) != null) + "," + (t.EncodeToJPG(250) != null);
        Object.DestroyImmediate(t);
        Object.DestroyImmediate(back);
        return answer;
    }

    // A null element and an unreadable one still get their rectangles.
    public static string Pack()
    {
        Texture2D atlas = new Texture2D(1, 1);
        Texture2D a = new Texture2D(8, 8, TextureFormat.RGBA32, false);
        Texture2D locked = new Texture2D(8, 8, TextureFormat.RGBA32, false);
        locked.Apply(false, true);
        Rect[] rects = atlas.PackTextures(new Texture2D[] { a, null, locked }, 0, 64);
        string answer = Length(rects) + "," + F(rects[0].width) + "," + F(rects[1].width) + "," + F(rects[2].width);
        Object.DestroyImmediate(atlas); Object.DestroyImmediate(a); Object.DestroyImmediate(locked);
        return answer;
    }

    // A log handler that destroys an input while an unreadable one is reported, and makes another
    // texture: the destroyed input packs as none, not as whatever took its memory.
    public static string PackWhileReporting()
    {
        Texture2D atlas = new Texture2D(1, 1);
        Texture2D a = new Texture2D(8, 8, TextureFormat.RGBA32, false);
        Texture2D locked = new Texture2D(8, 8, TextureFormat.RGBA32, false);
        locked.Apply(false, true);
        Texture2D other = null;
        Application.RegisterLogCallback(delegate(string message, string trace, LogType type) {
            if (other != null) return;
            Object.DestroyImmediate(a);
            other = new Texture2D(8, 8, TextureFormat.RGBA32, false);
        });
        Rect[] rects = atlas.PackTextures(new Texture2D[] { a, locked }, 0, 64);
        Application.RegisterLogCallback(null);
        string answer = (other != null) + "," + Length(rects) + "," + F(rects[0].width) + "," + atlas.width;
        Object.DestroyImmediate(atlas); Object.DestroyImmediate(locked); Object.DestroyImmediate(other);
        return answer;
    }

    public static string ReadScreen()
    {
        Texture2D t = new Texture2D(4, 4, TextureFormat.RGBA32, false);
        string answer = Catch(delegate { t.ReadPixels(new Rect { x = 0, y = 0, width = 4, height = 4 }, 0, 0); });
        Object.DestroyImmediate(t);
        return answer;
    }

    public static string Creation()
    {
        return Catch(delegate { new Texture2D(-1, 4); }) + "|" + Catch(delegate { new Cubemap(8, (TextureFormat)99, false); }) +
               "|" + Catch(delegate { new Texture3D(3, 4, 4, TextureFormat.RGBA32, false); }) + "|" +
               Catch(delegate { new SparseTexture(64, 64, TextureFormat.RGBA32, 1); });
    }

    // Faces are images: a pixel lands on its face only; level sizes follow the face size.
    public static string Cube()
    {
        Cubemap c = new Cubemap(64, TextureFormat.RGBA32, true);
        string other = C(c.GetPixel(CubemapFace.PositiveY, 3, 4));
        c.SetPixel(CubemapFace.NegativeY, 3, 4, new Color { r = 0, g = 0, b = 1, a = 1 });
        string answer = (int)c.format + "|" + C(c.GetPixel(CubemapFace.NegativeY, 3, 4)) + "|" +
                        (C(c.GetPixel(CubemapFace.PositiveY, 3, 4)) == other) + "|";
        answer += c.GetPixels(CubemapFace.PositiveX, 3).Length + "," + c.GetPixels(CubemapFace.PositiveX, 40).Length + "|";
        Color[] face = new Color[16 * 16];
        for (int i = 0; i < face.Length; ++i) face[i] = new Color { r = 1, g = 1, b = 0, a = 1 };
        c.SetPixels(face, CubemapFace.PositiveZ, 2);
        answer += C(c.GetPixels(CubemapFace.PositiveZ, 2)[17]) + "|";
        c.Apply(false, true);
        answer += Catch(delegate { c.GetPixel(CubemapFace.PositiveX, 0, 0); }).Length > 40;
        Object.DestroyImmediate(c);
        return answer;
    }

    public static string Volume()
    {
        Texture3D v = new Texture3D(4, 2, 8, TextureFormat.RGBA32, true);
        Color[] level = new Color[2 * 1 * 4];
        for (int i = 0; i < level.Length; ++i) level[i] = new Color { r = 0, g = 1, b = 1, a = 1 };
        v.SetPixels(level, 1);
        string answer = v.depth + "," + (int)v.format + "|" + v.GetPixels(0).Length + "," + v.GetPixels(1).Length + "," +
                        C(v.GetPixels(1)[5]);
        Object.DestroyImmediate(v);
        return answer;
    }

    public static string Sparse()
    {
        SparseTexture s = new SparseTexture(256, 256, TextureFormat.RGBA32, 0);
        SparseTexture full = new SparseTexture(256, 128, TextureFormat.RGBA32, 100);
        string answer = s.isCreated + "," + s.tileWidth + "x" + s.tileHeight + "," + s.width + "|" + full.width + "|";
        s.UpdateTile(0, 0, 0, new Color32[64 * 64]);
        s.UpdateTileRaw(1, 0, 0, new byte[64 * 64 * 4]);
        s.UnloadTile(1, 0, 0);
        s.UpdateTile(0, 0, 0, null);
        Object.DestroyImmediate(s);
        Object.DestroyImmediate(full);
        return answer;
    }
}
