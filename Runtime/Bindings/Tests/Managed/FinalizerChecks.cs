using System;
using System.Runtime.CompilerServices;
using System.Threading;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Script objects whose finalizers misbehave: they throw, or call the engine (destroying an object
// they kept) on the finalizer thread.
public class ThrowingFinalizer
{
    internal static int Ran;
    ~ThrowingFinalizer()
    {
        Interlocked.Increment(ref Ran);
        throw new InvalidOperationException("thrown from a finalizer");
    }
}

public class DestroyingFinalizer
{
    internal static int Refused;
    internal GameObject kept;
    ~DestroyingFinalizer()
    {
        try { Object.DestroyImmediate(kept); }
        catch (MorvoException) { Interlocked.Increment(ref Refused); }
    }
}

public static class FinalizerChecks
{
    [MethodImpl(MethodImplOptions.NoInlining)]
    static void Drop(int count, GameObject kept)
    {
        for (int i = 0; i < count; ++i)
        {
            new ThrowingFinalizer();
            new DestroyingFinalizer { kept = kept };
        }
    }

    // "<throwing finalizers run>|<engine calls refused>|<the kept object lives>".
    public static string DropMisbehavingFinalizers(int count)
    {
        ThrowingFinalizer.Ran = 0;
        DestroyingFinalizer.Refused = 0;
        GameObject kept = new GameObject("KeptByFinalizers");
        Drop(count, kept);
        for (int i = 0; i < 3; ++i)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        string answer = ThrowingFinalizer.Ran + "|" + DestroyingFinalizer.Refused + "|" + (GameObject.Find("KeptByFinalizers") != null);
        Object.DestroyImmediate(kept);
        return answer;
    }
}
