using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Trails and lines as scripts set them.
public static class StripRendererChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    public static string Trail(TrailRenderer trail)
    {
        trail.time = -2; trail.startWidth = 3; trail.endWidth = float.NaN; trail.autodestruct = true;
        return F(trail.time) + "," + F(trail.startWidth) + "," + F(trail.endWidth) + "," + trail.autodestruct;
    }

    public static string Line(LineRenderer line)
    {
        line.SetVertexCount(-3);
        line.SetPosition(0, new Vector3 { x = 1 });
        line.SetVertexCount(1);
        line.SetPosition(1, new Vector3 { x = 1 });
        line.SetPosition(0, new Vector3 { x = 4, y = 5, z = 6 });
        line.SetWidth(0.5f, -1);
        line.SetColors(new Color { r = 2, g = -1, b = 0.5f, a = 1 }, new Color { r = 0, g = 0, b = 0, a = 0 });
        line.useWorldSpace = false;
        return line.useWorldSpace + "";
    }

    public static string Destroyed(TrailRenderer trail, LineRenderer line)
    {
        Object.DestroyImmediate(trail);
        Object.DestroyImmediate(line);
        return BindingChecks.Catch(delegate { float t = trail.time; }) + "|" + BindingChecks.Catch(delegate { trail.autodestruct = true; }) + "|" +
               BindingChecks.Catch(delegate { line.SetVertexCount(2); }) + "|" + BindingChecks.Catch(delegate { line.SetPosition(0, new Vector3()); });
    }
}
