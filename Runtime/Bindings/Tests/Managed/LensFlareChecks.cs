using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// A lens flare's settings as scripts set them.
public static class LensFlareChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    public static string Settings(LensFlare lensFlare, Flare flare, Mesh notAFlare)
    {
        string answer = (lensFlare.flare == null) + "|";
        lensFlare.brightness = -2; lensFlare.fadeSpeed = 0; lensFlare.color = new Color { r = 2, g = 0.5f, b = -1, a = 1 };
        Color c = lensFlare.color;
        answer += F(lensFlare.brightness) + "," + F(lensFlare.fadeSpeed) + "," + F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a) + "|";
        lensFlare.flare = flare;
        answer += (lensFlare.flare == flare) + ",";
        Object.DestroyImmediate(flare);
        answer += (lensFlare.flare == null) + ",";
        lensFlare.flare = flare;
        answer += (lensFlare.flare == null);
        return answer;
    }

    public static string Destroyed(LensFlare lensFlare)
    {
        Object.DestroyImmediate(lensFlare);
        return BindingChecks.Catch(delegate { float b = lensFlare.brightness; }) + "|" + BindingChecks.Catch(delegate { lensFlare.flare = null; }) + "|" +
               BindingChecks.Catch(delegate { lensFlare.color = new Color(); });
    }
}
