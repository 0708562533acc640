using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using MorvoEngine;

// Wrappers over native records (curves, gradients, paths, text generators, property blocks, events,
// compute buffers, GUI records, downloads, pings, asynchronous operations) copied field by field,
// as deep-copy helpers do with object.MemberwiseClone through reflection, then dropped in either
// order while the collector and the finalizers run.
public static class WrapperCopyChecks
{
    static object Copy(object original)
    {
        MethodInfo clone = typeof(object).GetMethod("MemberwiseClone", BindingFlags.NonPublic | BindingFlags.Instance);
        return clone.Invoke(original, null);
    }

    static void Collect()
    {
        for (int i = 0; i < 3; ++i)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
    }

    static object Make(string kind, float value)
    {
        if (kind == "curve")
            return new AnimationCurve(new Keyframe[] { new Keyframe(0, value), new Keyframe(1, value) });
        if (kind == "path")
            return new NavMeshPath();
        if (kind == "generator")
            return new TextGenerator();
        if (kind == "block")
        {
            var block = new MaterialPropertyBlock();
            block.AddFloat(7, value);
            return block;
        }
        if (kind == "event")
            return new Event { pressure = value };
        if (kind == "animationEvent")
            return new AnimationEvent { floatParameter = value };
        if (kind == "buffer")
            return new ComputeBuffer((int)value, 4);
        if (kind == "style")
            return new GUIStyle { fixedWidth = value };
        if (kind == "offset")
            return new RectOffset((int)value, 0, 0, 0);
        if (kind == "state")
            return new GUIStyleState { textColor = new Color { r = value / 10 } };
        if (kind == "www")
            return new WWW("file:///nonexistent/" + (int)value);
        if (kind == "ping")
            return new Ping("127.0.0." + (int)value);
        if (kind == "operation")
        {
            AsyncOperation operation = Application.RequestUserAuthorization(0);
            operation.priority = (int)value;
            return operation;
        }
        var gradient = new Gradient();
        gradient.SetKeys(new GradientColorKey[] { new GradientColorKey(new Color { r = value / 10, a = 1 }, 0) },
                         new GradientAlphaKey[] { new GradientAlphaKey(1, 0) });
        return gradient;
    }

    // The value the wrapper was made with (a path's status, a generator's vertex count, the last
    // number of an address), or what reading it threw.
    static string Read(object wrapper)
    {
        try
        {
            if (wrapper is NavMeshPath)
                return ((NavMeshPath)wrapper).status.ToString();
            if (wrapper is TextGenerator)
                return ((TextGenerator)wrapper).vertexCount.ToString();
            if (wrapper is WWW)
                return Tail(((WWW)wrapper).url, '/');
            if (wrapper is Ping)
                return Tail(((Ping)wrapper).ip, '.');
            float value = ReadNumber(wrapper);
            return value.ToString("F1");
        }
        catch (Exception e)
        {
            return e.GetType().Name + ": " + e.Message;
        }
    }

    static string Tail(string text, char separator)
    {
        return float.Parse(text.Substring(text.LastIndexOf(separator) + 1)).ToString("F1");
    }

    static float ReadNumber(object wrapper)
    {
        if (wrapper is MaterialPropertyBlock)
            return ((MaterialPropertyBlock)wrapper).GetFloat(7);
        if (wrapper is Event)
            return ((Event)wrapper).pressure;
        if (wrapper is AnimationEvent)
            return ((AnimationEvent)wrapper).floatParameter;
        if (wrapper is ComputeBuffer)
            return ((ComputeBuffer)wrapper).count;
        if (wrapper is GUIStyle)
            return ((GUIStyle)wrapper).fixedWidth;
        if (wrapper is RectOffset)
            return ((RectOffset)wrapper).left;
        if (wrapper is AsyncOperation)
            return ((AsyncOperation)wrapper).priority;
        if (wrapper is GUIStyleState)
            return ((GUIStyleState)wrapper).textColor.r * 10;
        var curve = wrapper as AnimationCurve;
        return curve != null ? curve.Evaluate(0.5f) : ((Gradient)wrapper).Evaluate(0.5f).r * 10;
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static void CopyAndDrop(object original) { Copy(original); }

    [MethodImpl(MethodImplOptions.NoInlining)]
    static object CopyOfDropped(string kind) { return Copy(Make(kind, 2)); }

    // The copy dropped first: "<original>,<a later one>,<the later one once the original is gone>".
    public static string CopyDroppedFirst(string kind)
    {
        object original = Make(kind, 2);
        CopyAndDrop(original);
        Collect();
        object later = Make(kind, 8);
        string answer = Read(original) + "," + Read(later);
        GC.KeepAlive(original);
        original = null;
        Collect();
        return answer + "," + Read(later);
    }

    // Frees the wrapper's record at once, on this thread, as its finalizer would.
    static void Release(object wrapper)
    {
        wrapper.GetType().GetMethod("Cleanup", BindingFlags.NonPublic | BindingFlags.Instance).Invoke(wrapper, null);
    }

    // Calls that take a record's address instead of its wrapper, made with a copy while its original
    // lives ("keep"), after the original was freed and a later wrapper of the kind was made
    // ("releaseOriginal"), or after the copy was released ("releaseCopy"): what the copy measures
    // ("<width> <min> <max>"), what a style whose state or border read 5 takes from it, or (made
    // current) what the pressed event is after a control under its press ran; then what the
    // original reads.
    public static string AddressCallsOfCopy(string kind, string mode)
    {
        object original = Make(kind, 2);
        object copy = Copy(original);
        if (mode == "releaseOriginal")
            Release(original);
        else if (mode == "releaseCopy")
            Release(copy);
        object later = Make(kind, 8);
        var target = new GUIStyle();
        target.normal.textColor = new Color { r = 0.5f };
        target.border.left = 5;
        string answer;
        if (copy is GUIStyle)
        {
            var style = (GUIStyle)copy;
            float min, max;
            style.CalcMinMaxWidth(GUIContent.none, out min, out max);
            answer = style.CalcSize(GUIContent.none).x.ToString("F1") + " " + min.ToString("F1") + " " + max.ToString("F1");
        }
        else if (copy is Event)
        {
            // A control handed the event that is current takes the press and uses it up.
            var press = (Event)(mode == "releaseOriginal" ? later : original);
            press.type = EventType.MouseDown;
            press.mousePosition = new Vector2 { x = 5, y = 5 };
            Event.current = (Event)copy;
            GUI.Button(new Rect { x = 0, y = 0, width = 10, height = 10 }, GUIContent.none, GUIStyle.none);
            Event.current = null;
            GUIUtility.hotControl = 0;
            answer = press.type.ToString();
        }
        else if (copy is GUIStyleState)
        {
            target.normal = (GUIStyleState)copy;
            answer = ReadNumber(target.normal).ToString("F1");
        }
        else
        {
            target.border = (RectOffset)copy;
            answer = ReadNumber(target.border).ToString("F1");
        }
        GC.KeepAlive(later);
        return answer + "|" + Read(original);
    }

    // The original dropped first: "<copy>,<copy once the original is gone>,<a later one>,<the later
    // one once the copy is gone>".
    public static string OriginalDroppedFirst(string kind)
    {
        object copy = CopyOfDropped(kind);
        string answer = Read(copy);
        Collect();
        object later = Make(kind, 8);
        answer += "," + Read(copy) + "," + Read(later);
        GC.KeepAlive(copy);
        copy = null;
        Collect();
        return answer + "," + Read(later);
    }
}
