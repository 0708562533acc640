using System;
using System.Globalization;
using MorvoEngine;

// Gradients made and edited by scripts.
public static class GradientChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static Color C(float r, float g, float b) { return new Color { r = r, g = g, b = b, a = 1 }; }

    // A new gradient's keys; keys replaced, clamped and sorted; refused arrays keep the old keys.
    public static string Keys()
    {
        Gradient g = new Gradient();
        GradientColorKey[] colors = g.colorKeys;
        GradientAlphaKey[] alphas = g.alphaKeys;
        string answer = colors.Length + "," + F(colors[0].color.r) + "," + F(colors[0].color.a) + "," + F(colors[1].time) + "," +
                        alphas.Length + "," + F(alphas[1].alpha) + "|";
        g.colorKeys = new GradientColorKey[] { new GradientColorKey(C(0, 0, 2), 1), new GradientColorKey(C(1, 0, 0), 0) };
        g.alphaKeys = new GradientAlphaKey[] { new GradientAlphaKey(0, 0), new GradientAlphaKey(-1, 1) };
        Color mid = g.Evaluate(0.5f);
        Color past = g.Evaluate(7);
        answer += F(g.colorKeys[0].color.r) + "," + F(g.colorKeys[1].color.b) + "," + F(mid.a) + "," + F(past.b) + "|";
        g.colorKeys = new GradientColorKey[9];
        g.colorKeys = null;
        g.alphaKeys = new GradientAlphaKey[12];
        g.SetKeys(null, new GradientAlphaKey[2]);
        g.SetKeys(new GradientColorKey[2], null);
        answer += g.colorKeys.Length + "," + F(g.colorKeys[0].color.r) + "," + g.alphaKeys.Length + "|";
        g.SetKeys(new GradientColorKey[] { new GradientColorKey(C(0, 1, 0), 0), new GradientColorKey(C(0, 1, 0), 0.5f), new GradientColorKey(C(0, 0, 1), 1) },
                  new GradientAlphaKey[] { new GradientAlphaKey(1, 0), new GradientAlphaKey(1, 1) });
        answer += g.colorKeys.Length + "," + F(g.colorKeys[1].time);
        return answer;
    }
}
