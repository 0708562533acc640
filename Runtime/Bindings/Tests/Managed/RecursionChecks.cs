using System;
using System.Collections;
using MorvoEngine;
using Object = MorvoEngine.Object;

// A script whose message sends itself the same message, once or more per level, down to a depth
// or without end; it stops by itself once it has run away (too many calls in all). It catches a
// StackOverflowException around each message it sends, or lets it through.
public class MessageEcho : MonoBehaviour
{
    internal static int Calls, Depth, Deepest, PerLevel, MaxDepth, Caught;
    internal static bool Catches;
    internal const int RunawayCalls = 50000;

    void Send()
    {
        if (!Catches)
        {
            SendMessage("Echo");
            return;
        }
        try { SendMessage("Echo"); }
        catch (StackOverflowException) { ++Caught; }
    }

    void Echo()
    {
        ++Calls;
        ++Depth;
        if (Depth > Deepest)
            Deepest = Depth;
        try
        {
            if ((MaxDepth == 0 || Depth < MaxDepth) && Calls < RunawayCalls)
            {
                for (int i = 0; i < PerLevel; ++i)
                    Send();
            }
        }
        finally { --Depth; }
    }
}

public static class RecursionChecks
{
    // "calls deepest depth caught reached" of one echo from the start: the overflows the echo
    // caught, and whether one reached the first sender ("sender") or not ("none").
    public static string Echo(int perLevel, int maxDepth, bool catches)
    {
        var gameObject = new GameObject("echo");
        gameObject.AddComponent(typeof(MessageEcho));
        MessageEcho.Calls = MessageEcho.Depth = MessageEcho.Deepest = MessageEcho.Caught = 0;
        MessageEcho.PerLevel = perLevel;
        MessageEcho.MaxDepth = maxDepth;
        MessageEcho.Catches = catches;
        string reached = "none";
        try { gameObject.SendMessage("Echo"); }
        catch (StackOverflowException) { reached = "sender"; }
        Object.DestroyImmediate(gameObject);
        return MessageEcho.Calls + " " + MessageEcho.Deepest + " " + MessageEcho.Depth + " " + MessageEcho.Caught + " " +
               reached;
    }
}

// A script whose exception's Message, which the engine reads to log it, sends the message that
// throws it again: each log of one starts the next, without end.
public class LoggedRecursion : MonoBehaviour
{
    internal static int Thrown;

    class Recurring : Exception
    {
        public LoggedRecursion sender;
        public override string Message
        {
            get
            {
                if (Thrown < MessageEcho.RunawayCalls)
                    sender.SendMessage("Throw");
                return "recurring";
            }
        }
    }

    void Throw()
    {
        ++Thrown;
        throw new Recurring { sender = this };
    }

    // "<exceptions thrown>|<what reached the first sender>".
    public static string Run()
    {
        var gameObject = new GameObject("recursion");
        var script = (LoggedRecursion)gameObject.AddComponent(typeof(LoggedRecursion));
        Thrown = 0;
        string reached = "none";
        try { script.SendMessage("Throw"); }
        catch (Exception e) { reached = e.GetType().Name; }
        Object.DestroyImmediate(gameObject);
        return (Thrown > 100) + "|" + (Thrown < MessageEcho.RunawayCalls) + "|" + reached;
    }
}

// A script whose chosen callback recurses without end in its own code, never calling the engine
// on the way down, the first time it runs: the runtime's own stack guard ends it.
public class EndlessRecursion : MonoBehaviour
{
    internal static string Where = "";
    internal static int Entered;
    internal static int Ticks;

    [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
    static int Down(int depth)
    {
        return Down(depth + 1) + depth;
    }

    void Recurse(string where)
    {
        if (Where != where || Entered > 0)
            return;
        ++Entered;
        Down(0);
    }

    void Start() { StartCoroutine(Routine()); Invoke("Invoked", 0.1f); }
    void Update() { ++Ticks; Recurse("Update"); }
    void Invoked() { Recurse("Invoke"); }
    void Message() { Recurse("SendMessage"); }

    IEnumerator Routine()
    {
        yield return null;
        Recurse("a coroutine");
    }

    static GameObject s_Made;

    public static string Make(string where)
    {
        Where = where;
        Entered = 0;
        Ticks = 0;
        s_Made = new GameObject("endless recursion");
        s_Made.AddComponent(typeof(EndlessRecursion));
        return "made";
    }

    // "<callbacks that recursed>|<Update ran on>|<the object lives>".
    public static string Provoke()
    {
        string message = BindingChecks.Catch(delegate { s_Made.SendMessage("Message"); });
        string alive = (s_Made != null).ToString();
        Object.DestroyImmediate(s_Made);
        return Entered + "|" + (Ticks > 1) + "|" + alive + "|" + message;
    }
}
