using MorvoEngine;
using Object = MorvoEngine.Object;

// A script whose message sends itself the same message, once or more per level, down to a depth
// or without end; it stops by itself once it has run away (too many calls in all).
public class MessageEcho : MonoBehaviour
{
    internal static int Calls, Depth, Deepest, PerLevel, MaxDepth;
    internal const int RunawayCalls = 50000;

    void Echo()
    {
        ++Calls;
        ++Depth;
        if (Depth > Deepest)
            Deepest = Depth;
        if ((MaxDepth == 0 || Depth < MaxDepth) && Calls < RunawayCalls)
        {
            for (int i = 0; i < PerLevel; ++i)
                SendMessage("Echo");
        }
        --Depth;
    }
}

public static class RecursionChecks
{
    // "calls deepest depth" of one echo from the start.
    public static string Echo(int perLevel, int maxDepth)
    {
        var gameObject = new GameObject("echo");
        gameObject.AddComponent(typeof(MessageEcho));
        MessageEcho.Calls = MessageEcho.Depth = MessageEcho.Deepest = 0;
        MessageEcho.PerLevel = perLevel;
        MessageEcho.MaxDepth = maxDepth;
        gameObject.SendMessage("Echo");
        Object.DestroyImmediate(gameObject);
        return MessageEcho.Calls + " " + MessageEcho.Deepest + " " + MessageEcho.Depth;
    }
}
