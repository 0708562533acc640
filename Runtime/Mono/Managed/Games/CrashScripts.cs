using System.Runtime.CompilerServices;

// Managed frames above a native call that crashes, for the crash-report tests.
namespace GameCode
{
    public static class Crasher
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void NativeCrash();

        [MethodImpl(MethodImplOptions.NoInlining)]
        static int Inner() { NativeCrash(); return 1; }

        [MethodImpl(MethodImplOptions.NoInlining)]
        public static int Outer() { return Inner() + 1; }
    }
}
