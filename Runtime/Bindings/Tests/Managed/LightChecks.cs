using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Lights through scripts, on lights and textures the native test made.
public static class LightChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    // What each setter stores, clamps or refuses.
    public static string Setters(Light light)
    {
        string answer = "";
        light.intensity = -1; answer += F(light.intensity) + ",";
        light.intensity = 10; answer += F(light.intensity) + "|";
        light.range = -5; answer += F(light.range) + "|";
        light.spotAngle = 0.5f; answer += F(light.spotAngle) + ",";
        light.spotAngle = 180; answer += F(light.spotAngle) + "|";
        light.shadowBias = 20; answer += F(light.shadowBias) + ",";
        light.cookieSize = 4; answer += F(light.shadowBias) + "|";
        light.color = new Color { r = 0.5f, g = 0.25f, b = 1, a = 0.75f };
        Color c = light.color;
        answer += F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(c.a) + "|";
        answer += Catch(delegate { light.renderMode = (LightRenderMode)(-1); }) + "|";
        answer += Catch(delegate { light.renderMode = (LightRenderMode)3; }) + "|" + (int)light.renderMode + ",";
        light.renderMode = LightRenderMode.ForceVertex; answer += (int)light.renderMode + "|";
        light.shadows = LightShadows.Soft; light.shadowStrength = 0.5f; light.shadowSoftness = 0; light.shadowSoftnessFade = 9;
        answer += (int)light.shadows + "," + F(light.shadowStrength) + "," + F(light.shadowSoftness) + "," + F(light.shadowSoftnessFade) + "|";
        light.alreadyLightmapped = true; answer += light.alreadyLightmapped + "|";
        light.type = LightType.Directional; answer += light.type;
        return answer;
    }

    // A 2D cookie: kept by a spot light when square, dropped by a point light.
    public static string Cookies(Light light, Texture2D square, Texture2D wide)
    {
        light.type = LightType.Point;
        light.cookie = square;
        string answer = (light.cookie == null) + "|";
        light.type = LightType.Spot;
        light.cookie = square;
        answer += (light.cookie == square) + "|";
        light.cookie = wide;
        answer += (light.cookie == null) + "|";
        light.cookie = null;
        answer += (light.cookie == null) + "|" + (light.flare == null);
        return answer;
    }

    // Lights of a kind whose mask holds the layer (modulo 32), in list order.
    public static string Query(Light first, Light second)
    {
        first.type = LightType.Spot;
        second.type = LightType.Spot;
        first.cullingMask = 1 << 1;
        second.cullingMask = (1 << 1) | (1 << 4);
        Light[] both = Light.GetLights(LightType.Spot, 33);
        Light[] one = Light.GetLights(LightType.Spot, 4);
        Light[] none = Light.GetLights(LightType.Directional, 1);
        string answer = both.Length + "," + (both[0] == first) + "," + (both[1] == second) + "|" + one.Length + "," +
                        (one[0] == second) + "|" + none.Length + "|" + first.cullingMask + "|";
        Object.DestroyImmediate(second);
        answer += Light.GetLights(LightType.Spot, 1).Length + "|" + Catch(delegate { float r = second.range; });
        return answer;
    }
}
