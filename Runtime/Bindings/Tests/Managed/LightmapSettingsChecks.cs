using System;
using MorvoEngine;

// The scene's lightmap settings through scripts; the native test fills them first.
public static class LightmapSettingsChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }

    // Two lightmaps: the first with both textures, the second without its indirect one.
    public static string ReadLightmaps(Texture2D far, Texture2D near)
    {
        LightmapData[] maps = LightmapSettings.lightmaps;
        return maps.Length + "|" + (maps[0].lightmapFar == far) + "|" + (maps[0].lightmapNear == near) + "|" +
               (maps[1].lightmapFar == far) + "|" + (maps[1].lightmapNear == null);
    }

    public static string Modes()
    {
        string answer = Catch(delegate { LightmapSettings.lightmapsMode = (LightmapsMode)4; }) + "|" +
                        Catch(delegate { LightmapSettings.lightmapsMode = (LightmapsMode)(-1); }) + "|" +
                        (int)LightmapSettings.lightmapsMode + "|";
        LightmapSettings.lightmapsMode = LightmapsMode.DirectionalLightmaps;
        LightmapSettings.bakedColorSpace = ColorSpace.Linear;
        return answer + (int)LightmapSettings.lightmapsMode + "|" + (int)LightmapSettings.bakedColorSpace;
    }

    public static string ReplaceLightmaps(Texture2D texture)
    {
        LightmapData one = new LightmapData();
        one.lightmapNear = texture;
        string withNull = Catch(delegate { LightmapSettings.lightmaps = new LightmapData[] { one, null }; });
        int kept = LightmapSettings.lightmaps.Length;
        LightmapSettings.lightmaps = new LightmapData[] { one };
        LightmapData[] maps = LightmapSettings.lightmaps;
        string answer = withNull + "|" + kept + "|" + maps.Length + "|" + (maps[0].lightmapFar == null) + "|" +
                        (maps[0].lightmapNear == texture);
        LightmapSettings.lightmaps = new LightmapData[0];
        return answer + "|" + LightmapSettings.lightmaps.Length;
    }

    public static string Probes(LightProbes probes)
    {
        string before = (LightmapSettings.lightProbes == null) + "|";
        LightmapSettings.lightProbes = probes;
        string set = (LightmapSettings.lightProbes == probes) + "|";
        LightmapSettings.lightProbes = null;
        return before + set + (LightmapSettings.lightProbes == null);
    }
}
