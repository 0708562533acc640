using System;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Render textures through scripts: made by the constructor, their parameters, surfaces, the pool
// and the active target.
public static class RenderTextureChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }

    public static string Parameters()
    {
        RenderTexture rt = new RenderTexture(256, 100, 24, RenderTextureFormat.ARGB32);
        string answer = rt.width + "x" + rt.height + "|" + rt.depth + "|" + rt.isPowerOfTwo + "|";
        rt.depth = 8;
        answer += rt.depth + ",";
        rt.depth = -3;
        answer += rt.depth + ",";
        rt.depth = 24;
        answer += rt.depth + "|";
        rt.isPowerOfTwo = false;
        rt.width = 0;
        rt.height = 256;
        answer += rt.isPowerOfTwo + "|";
        rt.width = 64;
        rt.height = 64;
        rt.antiAliasing = 3;
        answer += rt.antiAliasing + "|";
        rt.isCubemap = true;
        answer += rt.isCubemap + "," + rt.isVolume + "|";
        rt.isCubemap = false;
        answer += rt.IsCreated() + "," + rt.Create() + "," + rt.IsCreated() + "|";
        rt.antiAliasing = 4;
        answer += rt.antiAliasing + "|";
        RenderBuffer color = rt.colorBuffer;
        answer += (color.GetNativeRenderBufferPtr() != IntPtr.Zero) + "|";
        RenderTexture.active = rt;
        answer += (RenderTexture.active == rt) + "|";
        rt.Release();
        answer += rt.IsCreated() + "," + (RenderTexture.active == null) + "|";
        RenderTexture fresh = new RenderTexture(32, 32, 0);
        answer += (fresh.colorBuffer.GetNativeRenderBufferPtr() != IntPtr.Zero) + "," + fresh.IsCreated() + "|";
        Object.DestroyImmediate(fresh);
        RenderBuffer gone = fresh.colorBuffer;
        answer += (gone.GetNativeRenderBufferPtr() == IntPtr.Zero) + "|";
        RenderTexture.active = fresh;
        answer += (RenderTexture.active == null) + "|";
        answer += Catch(delegate { int w = fresh.width; });
        Object.DestroyImmediate(rt);
        return answer;
    }

    public static string Temporaries()
    {
        RenderTexture a = RenderTexture.GetTemporary(64, 64, 16);
        RenderTexture b = RenderTexture.GetTemporary(64, 64, 16);
        string answer = (a != b) + "|" + a.depth + "|" + a.name + "|";
        RenderTexture.ReleaseTemporary(a);
        answer += (RenderTexture.GetTemporary(64, 64, 16) == a) + "|";
        answer += (RenderTexture.GetTemporary(64, 64, 16, RenderTextureFormat.ARGB32, RenderTextureReadWrite.Linear, 3) == null);
        RenderTexture.ReleaseTemporary(null);
        return answer;
    }

    // A log handler that destroys the texture while it reports (its Create fails) and makes
    // another: the buffers and the activation asked of the destroyed one reach none of the other.
    public static string DestroyedWhileReporting()
    {
        string answer = "";
        for (int step = 0; step < 2; ++step)
        {
            RenderTexture doomed = new RenderTexture(16, 16, 0);
            doomed.width = 0;
            RenderTexture other = null;
            Application.RegisterLogCallback(delegate(string message, string trace, LogType type) {
                if (other != null) return;
                Object.DestroyImmediate(doomed);
                other = new RenderTexture(16, 16, 0);
                other.Create();
            });
            if (step == 0)
            {
                RenderBuffer buffer = doomed.colorBuffer;
                answer += (buffer.GetNativeRenderBufferPtr() == IntPtr.Zero) + ",";
            }
            else
            {
                RenderTexture.active = doomed;
                answer += (RenderTexture.active == null) + ",";
            }
            Application.RegisterLogCallback(null);
            answer += (other != null && other.IsCreated()) + "|";
            RenderTexture.active = null;
            Object.DestroyImmediate(other);
        }
        return answer;
    }
}
