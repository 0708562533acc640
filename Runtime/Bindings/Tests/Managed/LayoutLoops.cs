using System;
using System.Collections.Generic;
using System.Reflection;
using MorvoEngine;

// Automatic layout's share of one long row whose entries stop in many rounds: their largest sizes
// spread evenly from 0 to twice the first share, so each round stops about half of those left.
// Reached by reflection, since the row's records are the layout's own.
public static class LayoutLoops
{
    static readonly Type s_Entry = typeof(GUILayoutUtility).GetNestedType("Entry", BindingFlags.NonPublic);
    static readonly MethodInfo s_Share =
        typeof(GUILayoutUtility).GetMethod("StretchShare", BindingFlags.NonPublic | BindingFlags.Static);

    static object NewEntry(float largest)
    {
        object entry = Activator.CreateInstance(s_Entry, true);
        s_Entry.GetField("maxWidth").SetValue(entry, largest);
        return entry;
    }

    public static int StopInRounds(int entries, int repeats)
    {
        object row = NewEntry(float.MaxValue);
        s_Entry.GetField("isGroup").SetValue(row, true);
        var children = (System.Collections.IList)Activator.CreateInstance(typeof(List<>).MakeGenericType(s_Entry));
        for (int i = 0; i < entries; ++i)
            children.Add(NewEntry(2.0f * i / entries));
        s_Entry.GetField("children").SetValue(row, children);
        object[] arguments = { row, (float)entries };
        int answer = 0;
        for (int i = 0; i < repeats; ++i)
            answer += (float)s_Share.Invoke(null, arguments) > 1 ? 1 : 0;
        return answer;
    }
}
