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

        public static int Depth, Deepest, Calls;
        // Call-outs per level, and the deepest level that makes them (0: no end).
        public static int Branches, MaxDepth;

        // Calls itself through the engine: every level is a call-out of the engine.
        [MethodImpl(MethodImplOptions.NoInlining)]
        public static int Recurse()
        {
            ++Calls;
            ++Depth;
            Deepest = System.Math.Max(Deepest, Depth);
            if (MaxDepth == 0 || Depth < MaxDepth)
            {
                for (int branch = 0; branch < Branches; ++branch)
                    CallRecurseFromNative();
            }
            return --Depth;
        }

        // Starts the recursion afresh with the given shape.
        public static int Run(int branches, int maxDepth)
        {
            Calls = Deepest = 0;
            Branches = branches;
            MaxDepth = maxDepth;
            return Recurse();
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
