using System;
using System.Globalization;
using MorvoEngine;

// Light probes through scripts: the native test hands over a set of four probes in one cell.
public static class LightProbesChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    public static string Read(LightProbes probes)
    {
        Vector3[] positions = probes.positions;
        float[] coefficients = probes.coefficients;
        return probes.count + "|" + probes.cellCount + "|" + positions.Length + "|" + F(positions[1].y) + "|" +
               coefficients.Length + "|" + F(coefficients[27]);
    }

    // Inside the cell, at (0.25, 0.25, 0.25): the first coefficient of each probe is its x.
    public static string Interpolate(LightProbes probes, Renderer renderer)
    {
        float[] result = new float[27];
        probes.GetInterpolatedLightProbe(new Vector3(0.25f, 0.25f, 0.25f), renderer, result);
        return F(result[0]) + "|" + F(result[3]) + "|" +
               Catch(delegate { probes.GetInterpolatedLightProbe(new Vector3(), null, new float[26]); }) + "|" +
               Catch(delegate { probes.GetInterpolatedLightProbe(new Vector3(), null, null); });
    }

    public static string SetCoefficients(LightProbes probes)
    {
        float[] sets = new float[4 * 27];
        for (int i = 0; i < sets.Length; ++i)
            sets[i] = i;
        string wrong = Catch(delegate { probes.coefficients = new float[4 * 27 - 1]; }) + "|" +
                       Catch(delegate { probes.coefficients = null; });
        string right = Catch(delegate { probes.coefficients = sets; });
        return wrong + "|" + right + "|" + F(probes.coefficients[30]);
    }

    public static string Empty(LightProbes probes)
    {
        float[] result = new float[27];
        result[5] = 9;
        probes.GetInterpolatedLightProbe(new Vector3(1, 2, 3), null, result);
        return probes.positions.Length + "|" + probes.coefficients.Length + "|" + F(result[5]) + "|" +
               Catch(delegate { probes.coefficients = new float[0]; });
    }
}
