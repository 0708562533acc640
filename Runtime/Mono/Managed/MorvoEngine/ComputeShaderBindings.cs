using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // Buffer kinds; Append and Counter buffers keep a hidden counter that CopyCount reads.
    [Flags]
    public enum ComputeBufferType { Default = 0, Raw = 1, Append = 2, Counter = 4, DrawIndirect = 256 }

    public sealed class ComputeShader : Object
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int FindKernel(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetFloat(string name, float val);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetInt(string name, int val);
        public void SetVector(string name, Vector4 val) { INTERNAL_CALL_SetVector(this, name, ref val); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_SetVector(ComputeShader self, string name, ref Vector4 val);
        public void SetFloats(string name, params float[] values) { Internal_SetFloats(name, values); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_SetFloats(string name, float[] values);
        public void SetInts(string name, params int[] values) { Internal_SetInts(name, values); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_SetInts(string name, int[] values);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetTexture(int kernelIndex, string name, Texture texture);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetBuffer(int kernelIndex, string name, ComputeBuffer buffer);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Dispatch(int kernelIndex, int threadGroupsX, int threadGroupsY, int threadGroupsZ);
    }

    // The device buffer lives until Release (or Dispose); a buffer dropped without either keeps it.
    public sealed partial class ComputeBuffer : IDisposable
    {
        public ComputeBuffer(int count, int stride) : this(count, stride, ComputeBufferType.Default) {}
        public ComputeBuffer(int count, int stride, ComputeBufferType type) { InitBuffer(this, count, stride, type); }
        public void Dispose() { DestroyBuffer(this); }
        public void Release() { DestroyBuffer(this); }
        public extern int count { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int stride { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public void SetData(Array data) { InternalSetData(data, ElementSize(data)); }
        public void GetData(Array data) { InternalGetData(data, ElementSize(data)); }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void CopyCount(ComputeBuffer src, ComputeBuffer dst, int dstOffset);

        static int ElementSize(Array data)
        {
            return data == null ? 0 : System.Runtime.InteropServices.Marshal.SizeOf(data.GetType().GetElementType());
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void InitBuffer(ComputeBuffer buffer, int count, int stride, ComputeBufferType type);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void DestroyBuffer(ComputeBuffer buffer);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void InternalSetData(Array data, int elemSize);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void InternalGetData(Array data, int elemSize);
    }
}
