using System;
using System.Threading;

// Compiled with its symbol file: traces of exceptions thrown here carry this file's name and lines.
namespace GameCode
{
    public static class Symbols
    {
        public static void Throws()
        {
            throw new InvalidOperationException("thrown at a known line"); // line 11
        }

        // An exception escapes a thread the script started; the thread ends, the caller goes on.
        public static int ThrowsOnItsOwnThread()
        {
            Thread thread = new Thread(() => { throw new ApplicationException("escaped a script thread"); });
            thread.Start();
            thread.Join();
            return 7;
        }
    }

    // Finalizers that misbehave, for the log of exceptions that escape the finalizer thread.
    public class FinalizerThrows
    {
        ~FinalizerThrows() { Finalizers.Ran(); throw new InvalidOperationException("finalizer: direct"); }
    }

    public class FinalizerOfBaseThrows : FinalizerThrows
    {
        internal int seen;
        ~FinalizerOfBaseThrows() { seen++; }
    }

    public class FinalizerThrowsThroughCalls
    {
        ~FinalizerThrowsThroughCalls() { Finalizers.Ran(); Deeper(3); }

        static void Deeper(int depth)
        {
            if (depth == 0)
                throw new ArgumentException("finalizer: deep");
            Deeper(depth - 1);
        }
    }

    public class FinalizerCatchesItsOwn
    {
        ~FinalizerCatchesItsOwn()
        {
            Finalizers.Ran();
            try { throw new InvalidOperationException("finalizer: caught"); }
            catch (InvalidOperationException) { }
        }
    }

    // The base's exception, thrown while the derived one unwinds, is the one that escapes.
    public class FinalizerBaseReplaces
    {
        ~FinalizerBaseReplaces() { throw new InvalidOperationException("finalizer: base replaces"); }
    }

    public class FinalizerBothThrow : FinalizerBaseReplaces
    {
        ~FinalizerBothThrow() { Finalizers.Ran(); throw new InvalidOperationException("finalizer: derived replaced"); }
    }

    // Logged after everything finalized before it: the finalizer thread runs one at a time.
    public class FinalizerSentinel
    {
        ~FinalizerSentinel() { Finalizers.Ran(); throw new InvalidOperationException("sentinel"); }
    }

    public static class Finalizers
    {
        static int s_Ran;

        internal static void Ran() { Interlocked.Increment(ref s_Ran); }

        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        static void Drop(string kind)
        {
            switch (kind)
            {
            case "direct": new FinalizerThrows(); break;
            case "base": new FinalizerOfBaseThrows(); break;
            case "deep": new FinalizerThrowsThroughCalls(); break;
            case "caught": new FinalizerCatchesItsOwn(); break;
            case "both": new FinalizerBothThrow(); break;
            case "sentinel": new FinalizerSentinel(); break;
            }
        }

        // Drops one object of the kind and collects until its finalizer has started; "False" when
        // it never did (a stale reference on the stack can keep it through a collection or two).
        public static string DropAndFinalize(string kind)
        {
            int before = Volatile.Read(ref s_Ran);
            Drop(kind);
            for (int attempt = 0; attempt < 100 && Volatile.Read(ref s_Ran) == before; ++attempt)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
                if (Volatile.Read(ref s_Ran) == before)
                    Thread.Sleep(1);
            }
            return (Volatile.Read(ref s_Ran) != before).ToString();
        }
    }

    public static class Throwing
    {
        static void Down(int depth)
        {
            if (depth == 0)
                throw new InvalidOperationException("thrown and caught");
            Down(depth - 1);
        }

        // Throws through depth frames and catches, count times: the cost of an ordinary throw.
        public static int CatchThroughFrames(int depth, int count)
        {
            int caught = 0;
            for (int i = 0; i < count; ++i)
            {
                try { Down(depth); }
                catch (InvalidOperationException) { ++caught; }
            }
            return caught;
        }
    }
}
