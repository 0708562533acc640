using System;
using System.Globalization;
using MorvoEngine;

// Gizmo calls run and change nothing in the player.
public static class GizmosChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    public static string SetAndRead()
    {
        Gizmos.color = new Color { r = 1, g = 0, b = 0, a = 0.5f };
        Gizmos.matrix = new Matrix4x4 { m00 = 2, m03 = 5, m33 = 1 };
        Vector3 v = new Vector3 { x = 1, y = 2, z = 3 };
        Gizmos.DrawLine(v, v); Gizmos.DrawWireSphere(v, 1); Gizmos.DrawSphere(v, -1); Gizmos.DrawWireCube(v, v); Gizmos.DrawCube(v, v);
        Gizmos.DrawIcon(v, null); Gizmos.DrawIcon(v, "icon.png", false); Gizmos.DrawGUITexture(new Rect(), null);
        Gizmos.DrawFrustum(v, 60, 10, 0.1f, 1.5f);
        Color c = Gizmos.color;
        Matrix4x4 m = Gizmos.matrix;
        return F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a) + "|" + F(m.m00) + " " + F(m.m03) + " " + F(m.m11) + " " + F(m.m33);
    }
}
