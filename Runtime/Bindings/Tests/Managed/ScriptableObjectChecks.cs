using System;
using MorvoEngine;
using Object = MorvoEngine.Object;

public class CheckSettings : ScriptableObject
{
    public int value = 7;
}

// ScriptableObject made by type, by name and by `new`.
public static class ScriptableObjectChecks
{
    static string Describe(ScriptableObject made)
    {
        if (made == null)
            return "null";
        CheckSettings settings = made as CheckSettings;
        return made.GetType().Name + ":" + (made.GetInstanceID() != 0) + ":" + (settings != null ? settings.value.ToString() : "-");
    }

    public static string FromType()
    {
        ScriptableObject made = ScriptableObject.CreateInstance(typeof(CheckSettings));
        CheckSettings typed = ScriptableObject.CreateInstance<CheckSettings>();
        string answer = Describe(made) + "|" + Describe(typed) + "|" + (made != typed) + "|" + BindingChecks.Catch(delegate { made.SetDirty(); });
        Object.DestroyImmediate(made);
        Object.DestroyImmediate(typed);
        return answer + "|" + BindingChecks.Catch(delegate { made.SetDirty(); });
    }

    public static string ByName(string className)
    {
        ScriptableObject made = ScriptableObject.CreateInstance(className);
        string answer = Describe(made);
        if (made != null)
            Object.DestroyImmediate(made);
        return answer;
    }

    // Two objects by `new`: each is usable and has its native object.
    public static string ByNew()
    {
        CheckSettings first = new CheckSettings();
        CheckSettings second = new CheckSettings();
        first.value = 9;
        string answer = Describe(first) + "|" + Describe(second) + "|" + (first.GetInstanceID() != second.GetInstanceID()) + "|" +
                        BindingChecks.Catch(delegate { first.SetDirty(); }) + "|" + first.name.Length;
        Object.DestroyImmediate(first);
        Object.DestroyImmediate(second);
        return answer;
    }
}
