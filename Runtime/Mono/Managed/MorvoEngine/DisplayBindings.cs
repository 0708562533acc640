using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public partial class Display
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void GetSystemExtImpl(int index, out int w, out int h);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void GetRenderingExtImpl(int index, out int w, out int h);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void GetRenderingBuffersImpl(int index, out IntPtr color, out IntPtr depth);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void SetRenderingResolutionImpl(int index, int w, int h);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool ActivateDisplayImpl(int index, int width, int height, int refreshRate);
    }
}
