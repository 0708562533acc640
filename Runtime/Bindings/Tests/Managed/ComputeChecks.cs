using System;
using MorvoEngine;

// Compute shaders and compute buffers driven by scripts.
public static class ComputeChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }

    // Data in and out of a buffer: whole elements, never past either end; released buffers.
    public static string Buffers()
    {
        ComputeBuffer buffer = new ComputeBuffer(8, 4);
        string answer = buffer.count + "," + buffer.stride + "|";
        int[] input = new int[25];
        for (int i = 0; i < input.Length; ++i)
            input[i] = 100 + i;
        buffer.SetData(input);
        int[] output = new int[25];
        for (int i = 0; i < output.Length; ++i)
            output[i] = -1;
        buffer.GetData(output);
        answer += output[0] + "," + output[7] + "," + output[8] + "|";
        // Two bytes are less than an element: nothing moves.
        byte[] two = new byte[] { 1, 2 };
        buffer.SetData(two);
        buffer.GetData(output);
        answer += output[0] + "|";
        buffer.SetData(null);
        buffer.Release();
        buffer.Release();
        answer += Catch(() => { int c = buffer.count; }) + "|" + Catch(() => buffer.SetData(input));
        ComputeBuffer refused = new ComputeBuffer(0, 4);
        refused.SetData(input);
        answer += "|" + refused.count;
        refused.Dispose();
        return answer;
    }

    // Counts are copied only from append and counter buffers; null buffers are silent.
    public static string Counts()
    {
        ComputeBuffer plain = new ComputeBuffer(4, 4);
        ComputeBuffer append = new ComputeBuffer(4, 4, ComputeBufferType.Append);
        ComputeBuffer args = new ComputeBuffer(4, 4, ComputeBufferType.DrawIndirect);
        ComputeBuffer.CopyCount(plain, args, 0);
        ComputeBuffer.CopyCount(null, args, 0);
        ComputeBuffer.CopyCount(append, null, 0);
        ComputeBuffer.CopyCount(append, args, 8);
        plain.Release();
        append.Release();
        args.Release();
        return "ok";
    }

    // A shader's kernels, values and dispatch (the device here has no compute support).
    public static string Shader(ComputeShader shader)
    {
        string answer = shader.FindKernel("KMain") + "," + shader.FindKernel("KNone") + "," + shader.FindKernel(null) + "|";
        shader.SetFloat("_Scale", 2);
        shader.SetInt("_Only", 7);
        shader.SetVector("_Tail", new Vector4 { x = 1, y = 2, z = 3, w = 4 });
        shader.SetFloats("_Vec", 1, 2, 3, 4);
        shader.SetInts("_Vec", null);
        ComputeBuffer buffer = new ComputeBuffer(4, 4);
        shader.SetBuffer(0, "_In", buffer);
        answer += Catch(() => shader.SetBuffer(0, "_In", null)) + "|";
        answer += Catch(() => shader.SetTexture(0, "_Tex", null)) + "|";
        shader.Dispatch(0, 1, 1, 1);
        buffer.Release();
        return answer + "ok";
    }
}
