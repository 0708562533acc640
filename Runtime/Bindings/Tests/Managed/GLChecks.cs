using System;
using System.Globalization;
using MorvoEngine;

// Immediate-mode drawing and the device's matrices as scripts use them.
public static class GLChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static Matrix4x4 Translation(float x) { return new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1, m03 = x }; }

    public static string Vertices()
    {
        string answer = BindingChecks.Catch(delegate { GL.Begin(2); }) + "|";
        GL.Begin(GL.QUADS);
        GL.Color(new Color { r = 1, g = 0.5f, b = 0, a = 1 });
        GL.TexCoord2(0.5f, 0.25f);
        GL.MultiTexCoord2(1, 0.5f, 0.25f);
        GL.MultiTexCoord(2, new Vector3 { x = 1, y = 2, z = 3 });
        GL.Vertex3(1, 2, 3);
        GL.Vertex(new Vector3 { x = 4, y = 5, z = 6 });
        GL.End();
        GL.Begin(GL.LINES);
        GL.End();
        GL.Viewport(new Rect { x = 10.5f, y = -0.5f, width = 100.4f, height = 50.5f });
        return answer + "ok";
    }

    public static string Projection(bool renderIntoTexture)
    {
        Matrix4x4 p = new Matrix4x4 { m00 = 1, m11 = 1, m22 = -3, m23 = -2, m32 = -1 };
        Matrix4x4 g = GL.GetGPUProjectionMatrix(p, renderIntoTexture);
        return F(g.m11) + " " + F(g.m22) + " " + F(g.m23) + " " + F(g.m32);
    }

    // Sixteen pushes (the last refused), then sixteen pops (the last refused).
    public static string MatrixStacks()
    {
        for (int i = 1; i <= 16; ++i)
            GL.PushMatrix();
        for (int i = 0; i < 16; ++i)
            GL.PopMatrix();
        return "ok";
    }

    // Every call with no graphics device: nothing to draw into, nothing raised.
    public static string WithoutDevice()
    {
        GL.Begin(GL.TRIANGLES); GL.Vertex3(0, 0, 0); GL.Color(new Color()); GL.TexCoord2(0, 0); GL.TexCoord3(0, 0, 0);
        GL.TexCoord(new Vector3()); GL.MultiTexCoord2(0, 0, 0); GL.MultiTexCoord3(0, 0, 0, 0); GL.End();
        GL.LoadOrtho(); GL.LoadPixelMatrix(); GL.LoadPixelMatrix(0, 1, 0, 1); GL.Viewport(new Rect()); GL.LoadIdentity();
        GL.LoadProjectionMatrix(Translation(1)); GL.modelview = Translation(2); GL.MultMatrix(Translation(3));
        GL.PushMatrix(); GL.PopMatrix(); GL.wireframe = true; GL.sRGBWrite = true; GL.SetRevertBackfacing(true);
        GL.Clear(true, true, new Color()); GL.ClearWithSkybox(true, null); GL.InvalidateState(); GL.IssuePluginEvent(3);
        return GL.wireframe + "," + GL.sRGBWrite + "," + F(GL.modelview.m00) + "," + Projection(true) + "|" +
               BindingChecks.Catch(delegate { GL.Begin(0); });
    }
}
