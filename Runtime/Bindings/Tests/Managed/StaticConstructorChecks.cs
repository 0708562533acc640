using System;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Script classes whose static constructor throws, made, called and copied by the engine.
public class RefusesStaticState : MonoBehaviour
{
    static RefusesStaticState() { throw new InvalidOperationException("no static state"); }
    void Awake() { StaticConstructorChecks.Heard += "Awake;"; }
    void Update() { StaticConstructorChecks.Heard += "Update;"; }
    void Hello() { StaticConstructorChecks.Heard += "Hello;"; }
}

public class RefusesStaticAsset : ScriptableObject
{
    static RefusesStaticAsset() { throw new InvalidOperationException("no static asset state"); }
    void OnEnable() { StaticConstructorChecks.Heard += "OnEnable;"; }
}

public static class StaticConstructorChecks
{
    internal static string Heard = "";
    static GameObject s_Object, s_Copy;

    static string Made(Object made) { return made == null ? "null;" : "made;"; }

    // What each way of making or calling the scripts answered, then what the scripts heard.
    public static string Make()
    {
        Heard = "";
        s_Object = new GameObject("refuses");
        string answer = BindingChecks.Catch(() => Heard += Made(s_Object.AddComponent(typeof(RefusesStaticState))));
        answer += "|" + BindingChecks.Catch(() => Heard += Made(s_Object.AddComponent("RefusesStaticState")));
        answer += "|" + BindingChecks.Catch(() => s_Object.SendMessage("Hello"));
        answer += "|" + BindingChecks.Catch(() => s_Copy = (GameObject)Object.Instantiate(s_Object));
        answer += "|" + BindingChecks.Catch(() => Heard += Made(ScriptableObject.CreateInstance(typeof(RefusesStaticAsset))));
        return answer + "|" + Heard;
    }

    public static string Drop()
    {
        string answer = Heard + "|" + (s_Object.GetComponents(typeof(Component)).Length) + "|" +
                        BindingChecks.Catch(() => Object.DestroyImmediate(s_Object)) + "|" +
                        BindingChecks.Catch(() => Object.DestroyImmediate(s_Copy));
        Heard = "";
        return answer;
    }
}
