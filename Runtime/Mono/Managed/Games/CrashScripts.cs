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

        [MethodImpl(MethodImplOptions.InternalCall)]
        static extern void CallRecurseFromNative();

        public static int Depth, Deepest;

        // Calls itself through the engine without end: every level is a call-out of the engine.
        [MethodImpl(MethodImplOptions.NoInlining)]
        public static int Recurse()
        {
            ++Depth;
            Deepest = System.Math.Max(Deepest, Depth);
            CallRecurseFromNative();
            return --Depth;
        }

        // The same fault on a thread the script starts.
        public static int OnScriptThread()
        {
            var thread = new System.Threading.Thread(() => Outer());
            thread.Start();
            thread.Join();
            return 0;
        }
    }
}
