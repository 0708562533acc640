using System;
using System.Globalization;
using MorvoEngine;

// Procedural materials as scripts use them: inputs set, rebuilt and read back, the descriptions of
// the inputs, presets, the cache level and generated textures.
public static class ProceduralChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    static string Catch(Action action)
    {
        try { action(); return "ok"; }
        catch (Exception e) { return e.GetType().Name; }
    }

    public static string Descriptions(ProceduralMaterial m)
    {
        string answer = "";
        foreach (ProceduralPropertyDescription d in m.GetProceduralPropertyDescriptions())
            answer += d.name + "," + d.label + "," + d.group + "," + d.type + "," + d.hasRange + "," + F(d.minimum) + "," +
                      F(d.maximum) + "," + F(d.step) + "," + string.Join("/", d.enumOptions) + "," +
                      string.Join("/", d.componentLabels) + ";";
        return answer;
    }

    // A texture set on an image input is read back and fed to the next rebuild; inputs of other
    // kinds take no texture.
    public static string TextureInput(ProceduralMaterial m, Texture2D t)
    {
        m.SetProceduralTexture("pattern", t);
        m.SetProceduralTexture("brightness", t);
        m.SetProceduralTexture("missing", t);
        m.RebuildTexturesImmediately();
        return (m.GetProceduralTexture("pattern") == t) + " " + (m.GetProceduralTexture("brightness") == null);
    }

    // Values set from a script reach the material after a rebuild; missing names read as nothing.
    public static string SetRebuildRead(ProceduralMaterial m)
    {
        m.SetProceduralFloat("brightness", 0.25f);
        m.SetProceduralEnum("seed", 1);
        m.SetProceduralEnum("seed", 7);
        m.SetProceduralFloat("missing", 3f);
        bool immediate = m.RebuildTexturesImmediately();
        string answer = immediate + " " + m.isProcessing + " " + F(m.GetProceduralFloat("brightness")) + " " +
                        m.GetProceduralEnum("seed") + " " + m.HasProceduralProperty("brightness") + " " +
                        m.HasProceduralProperty("missing") + " " + m.GetProceduralEnum("missing") + " " +
                        F(m.GetProceduralFloat("missing")) + " " + m.GetProceduralBoolean("brightness") + " " +
                        (m.GetProceduralTexture("brightness") == null) + "|";
        // Clamped to the input's range.
        m.SetProceduralFloat("brightness", float.NaN);
        m.SetProceduralFloat("brightness", 40f);
        m.RebuildTexturesImmediately();
        answer += F(m.GetProceduralFloat("brightness")) + "|";
        m.cacheSize = 0;
        int working = m.cacheSize;
        m.CacheProceduralProperty("brightness", true);
        answer += working + " " + m.IsProceduralPropertyCached("brightness") + " " + m.IsProceduralPropertyCached("missing") + "|";
        Texture[] textures = m.GetGeneratedTextures();
        ProceduralTexture first = m.GetGeneratedTexture(textures[0].name);
        answer += textures.Length + " " + (first == textures[0]) + " " + (m.GetGeneratedTexture("") == null) + " " +
                  (first.GetProceduralMaterial() == m) + " " + first.HasBeenGenerated() + " " + first.GetProceduralOutputType() + "|";
        m.isReadable = true;
        m.isLoadTimeGenerated = false;
        answer += m.isReadable + " " + m.loadingBehavior + " " + m.isLoadTimeGenerated + " " + first.GetPixels32(0, 0, 2, 2).Length;
        return answer;
    }

    // The preset of one state restores it after other values were set.
    public static string PresetRoundTrip(ProceduralMaterial m)
    {
        m.SetProceduralFloat("brightness", 0.5f);
        m.SetProceduralEnum("seed", 1);
        m.RebuildTexturesImmediately();
        string preset = m.preset;
        m.SetProceduralFloat("brightness", 0.125f);
        m.SetProceduralEnum("seed", 0);
        m.RebuildTexturesImmediately();
        string changed = F(m.GetProceduralFloat("brightness")) + " " + m.GetProceduralEnum("seed");
        m.preset = preset;
        m.RebuildTexturesImmediately();
        m.preset = null;
        m.preset = "garbage\nline";
        m.RebuildTexturesImmediately();
        return changed + "|" + F(m.GetProceduralFloat("brightness")) + " " + m.GetProceduralEnum("seed") + " " + (preset.Length > 0);
    }

    static string Bytes(Color32[] pixels)
    {
        if (pixels == null)
            return "null";
        string answer = pixels.Length + ":";
        foreach (Color32 c in pixels)
            answer += c.r + "." + c.g + "." + c.b + "." + c.a + " ";
        return answer.TrimEnd();
    }

    // The readable image from the array's first element on, cut to the array; x and y select nothing.
    public static string Pixels(ProceduralTexture t)
    {
        return Bytes(t.GetPixels32(0, 0, 1, 1)) + "|" + Bytes(t.GetPixels32(5, 9, 2, 1)) + "|" + Bytes(t.GetPixels32(0, 0, 3, 1)) +
               "|" + Bytes(t.GetPixels32(0, 0, -4, 0)) + "|" + Bytes(t.GetPixels32(0, 0, int.MaxValue, int.MaxValue)) + "|" +
               (t.format == TextureFormat.RGBA32) + " " + t.hasAlpha;
    }

    // A material with no package, no inputs and no outputs answers every call.
    public static string Bare(ProceduralMaterial m)
    {
        bool immediate = m.RebuildTexturesImmediately();
        m.preset = "x";
        return immediate + " " + m.GetProceduralPropertyDescriptions().Length + " " + m.GetGeneratedTextures().Length + " " +
               m.isCachedDataAvailable + " " + m.isProcessing + " " + m.preset.StartsWith("<sbspresets") + " " + m.GetProceduralVector("a").x + " " +
               m.GetProceduralColor(null).a + " " + Catch(() => m.SetProceduralVector(null, new Vector4())) + " " +
               Catch(() => m.SetProceduralTexture("t", null));
    }

    public static string LoadTimeGenerated(ProceduralMaterial m) { return m.isLoadTimeGenerated.ToString(); }

    // A script destroys the material while its textures generate; the textures stay and forget it.
    public static string DestroyedWhileGenerating(ProceduralMaterial m)
    {
        Texture[] textures = m.GetGeneratedTextures();
        m.SetProceduralFloat("brightness", 0.75f);
        m.RebuildTextures();
        DestroyNow(m);
        ProceduralTexture t = (ProceduralTexture)textures[0];
        return Catch(() => m.RebuildTexturesImmediately()) + " " + (t.GetProceduralMaterial() == null) + " " + t.format;
    }

    static void DestroyNow(MorvoEngine.Object o) { MorvoEngine.Object.DestroyImmediate(o, true); }

    public static string Destroyed(ProceduralMaterial m, ProceduralTexture t)
    {
        return Catch(() => m.GetProceduralFloat("brightness")) + " " + Catch(() => m.cacheSize = 1) + " " +
               Catch(() => t.GetProceduralOutputType()) + " " + Catch(() => t.GetPixels32(0, 0, 1, 1)) + " " +
               Catch(() => { int u = ProceduralMaterial.proceduralProcessorUsage; ProceduralMaterial.StopRebuilds(); });
    }
}
