using System;
using MorvoEngine;

// Drawing outside the renderer components, as scripts use it.
public static class GraphicsChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static Matrix4x4 Identity() { return new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1 }; }

    // Refusals that log and return, and the ones that raise.
    public static string Refusals()
    {
        string answer = Catch(() => Graphics.DrawMeshNow(null, new Vector3(), new Quaternion { w = 1 })) + "|";
        answer += Catch(() => Graphics.DrawMeshNow(null, Identity(), 0)) + "|";
        Graphics.Blit(null, null, (Material)null);
        Graphics.BlitMultiTap(null, null, null, new Vector2(), new Vector2());
        Graphics.SetRenderTarget(new RenderBuffer[0], new RenderBuffer());
        Graphics.SetRenderTarget(new RenderBuffer[5], new RenderBuffer());
        Graphics.SetRenderTarget((RenderBuffer[])null, new RenderBuffer());
        Graphics.DrawTexture(new Rect { width = 4, height = 4 }, null);
        Graphics.DrawMesh(null, Identity(), null, 0);
        answer += Catch(() => Graphics.SetRandomWriteTarget(0, (ComputeBuffer)null)) + "|";
        ComputeBuffer released = new ComputeBuffer(4, 4);
        released.Release();
        answer += Catch(() => Graphics.SetRandomWriteTarget(1, released)) + "|";
        answer += Catch(() => Graphics.DrawProceduralIndirect(MeshTopology.Triangles, released)) + "|";
        RenderBuffer screen = Graphics.activeColorBuffer;
        answer += (screen.GetNativeRenderBufferPtr() == IntPtr.Zero);
        return answer;
    }

    // A render texture's colour with the screen's depth (and the other way round) is refused.
    public static string MixedTargets()
    {
        RenderTexture texture = new RenderTexture(16, 16, 24);
        texture.Create();
        Graphics.SetRenderTarget(texture.colorBuffer, new RenderBuffer());
        Graphics.SetRenderTarget(new RenderBuffer(), texture.depthBuffer);
        string answer = (RenderTexture.active == null) + "|";
        Graphics.SetRenderTarget(texture.colorBuffer, texture.depthBuffer);
        answer += (RenderTexture.active == texture) + "|";
        Graphics.SetRenderTarget(new RenderBuffer(), new RenderBuffer());
        answer += (RenderTexture.active == null);
        texture.Release();
        return answer;
    }

    // Buffers kept across Release name surfaces the device has destroyed: refused, the screen stays.
    public static string StaleTargets()
    {
        RenderTexture released = new RenderTexture(16, 16, 24);
        RenderTexture live = new RenderTexture(16, 16, 24);
        RenderBuffer staleColor = released.colorBuffer, staleDepth = released.depthBuffer;
        released.Release();
        Graphics.SetRenderTarget(staleColor, staleDepth);
        string answer = (RenderTexture.active == null) + "|";
        Graphics.SetRenderTarget(new RenderBuffer[] { live.colorBuffer, staleColor }, live.depthBuffer);
        answer += (RenderTexture.active == null) + "|";
        Graphics.SetRenderTarget(live.colorBuffer, staleDepth);
        answer += (RenderTexture.active == null) + "|";
        Graphics.SetRenderTarget(live.colorBuffer, live.depthBuffer);
        answer += (RenderTexture.active == live);
        Graphics.SetRenderTarget(new RenderBuffer(), new RenderBuffer());
        live.Release();
        return answer;
    }

    public static string VertexLights(Light first, Light second)
    {
        Graphics.SetupVertexLights(new Light[] { first, null, second });
        Graphics.SetupVertexLights(null);
        Graphics.DrawProcedural(MeshTopology.Lines, 6, 1);
        return "ok";
    }
}
