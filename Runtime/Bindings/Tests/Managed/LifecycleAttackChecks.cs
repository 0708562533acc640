using System;
using System.Collections;
using System.Collections.Generic;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Scripts that misbehave from their own life: the scene is Root -> Sibling, Host -> Child and
// Later (Root's children in that order), every game object with a counting script, Host with two (A before the attacker, B after
// it) and the attacker between them. Where the attacker attacks (Where): 1 Awake, 2 OnEnable, 3
// Start, 4 Update, 5 LateUpdate, 6 FixedUpdate, 7 a coroutine's step, 8 Invoke, 9 InvokeRepeating,
// 10 a BroadcastMessage from Root, 11 a SendMessage to Host, 12 a SendMessageUpwards from Child, 13
// OnDisable when it is disabled, 14 OnDisable when Root is deactivated, 15 OnDestroy when Host is
// destroyed later, 16 OnDestroy when Root is destroyed at once, 17 OnApplicationPause sent to every
// active game object, 18 OnDisable when Root is destroyed later. What it does (Mode): 1
// DestroyImmediate of itself, 2 of its game object, 3 of its parent, 4 of the counting script A, 5
// of Sibling, 6 of Child, 7 Destroy of its game object, 8 throws, 9 allocates until the collector
// runs, 10 disables itself, 11 deactivates its game object, 12 instantiates its game object and
// Sibling many times, 13 stops its coroutines and invokes, 14 deactivates and activates its game
// object again, 15 moves itself to the top and Child below Sibling, 16 instantiates Root, 17
// instantiates Root where a copy destroys its own root, 18 instantiates Root where a copy destroys
// Root, 19 adds a counting script to Sibling, Later and its own game object, 20 DestroyImmediate of
// Later, 21 deactivates and activates Root again, 22 moves Later below Sibling and Sibling to the
// top, 23 toggles Later, 24 Destroy of Later and Sibling, 25 broadcasts a message from Root, 26
// invokes its own and Sibling's scripts at once and destroys Sibling's script, 27 DestroyImmediate of
// its game object and then uses itself, its game object and its transform as if they lived. An
// attack runs at most three times a case, nested or not.
public class LifecycleScript : MonoBehaviour
{
    public bool attacker;
    internal int awakes, enables, disables, starts, updates, lates, fixeds, pokes, destroys, touches;
    internal bool receiver;

    public LifecycleScript()
    {
        attacker = LifecycleAttackChecks.TakeAttackerMark();
        LifecycleAttackChecks.All.Add(this);
    }

    void Hit(int where)
    {
        if (attacker)
            LifecycleAttackChecks.Attack(where, this);
    }

    void Awake() { ++awakes; Hit(1); }
    void OnEnable() { ++enables; Hit(2); }
    void Start()
    {
        ++starts;
        if (attacker)
        {
            StartCoroutine(Run());
            Invoke("Invoked", 0.1f);
            InvokeRepeating("Repeated", 0.1f, 0.1f);
        }
        Hit(3);
    }
    void Update() { ++updates; Hit(4); }
    void LateUpdate() { ++lates; Hit(5); }
    void FixedUpdate() { ++fixeds; Hit(6); }
    void OnDisable()
    {
        ++disables;
        int where = LifecycleAttackChecks.Where;
        Hit(where == 14 || where == 18 ? where : 13);
    }
    void OnDestroy() { ++destroys; Hit(LifecycleAttackChecks.Where == 16 ? 16 : 15); }
    // Present so that the behaviour joins the GUI list, which the test compares with its state.
    void OnGUI() { }
    void Poke()
    {
        ++pokes;
        Hit(LifecycleAttackChecks.Where);
    }
    void OnApplicationPause(bool paused) { Poke(); }
    void Invoked() { Hit(8); }
    void Touch() { ++touches; }
    void Repeated() { Hit(9); }

    internal IEnumerator Run()
    {
        while (true)
        {
            yield return null;
            Hit(7);
        }
    }
}

public static class LifecycleAttackChecks
{
    public static List<LifecycleScript> All = new List<LifecycleScript>();
    public static int Where, Mode;
    static bool s_Armed, s_MarkNext;
    static int s_Attacks, s_BeforeProvoke;
    static GameObject s_Root, s_Host, s_Child, s_Sibling, s_Later;
    static LifecycleScript s_A;
    static List<LifecycleScript> s_Counted = new List<LifecycleScript>();
    static int[] s_Updates, s_Lates, s_Fixeds;

    internal static bool TakeAttackerMark()
    {
        bool mark = s_MarkNext;
        s_MarkNext = false;
        return mark;
    }

    static GameObject MakeObject(string name, GameObject parent)
    {
        var gameObject = new GameObject(name);
        if (parent != null)
            gameObject.transform.parent = parent.transform;
        return gameObject;
    }

    static LifecycleScript AddScript(GameObject gameObject, bool asAttacker)
    {
        if (gameObject == null)
            return null;
        s_MarkNext = asAttacker;
        var script = (LifecycleScript)gameObject.AddComponent(typeof(LifecycleScript));
        s_MarkNext = false;
        return script;
    }

    public static string Make(int where, int mode)
    {
        All.Clear();
        Where = where;
        Mode = mode;
        s_Attacks = 0;
        s_Armed = true;
        s_Root = MakeObject("Root", null);
        s_Sibling = MakeObject("Sibling", s_Root);
        s_Host = MakeObject("Host", s_Root);
        s_Child = MakeObject("Child", s_Host);
        s_Later = MakeObject("Later", s_Root);
        AddScript(s_Root, false);
        AddScript(s_Later, false);
        AddScript(s_Sibling, false);
        AddScript(s_Child, false);
        s_A = AddScript(s_Host, false);
        try
        {
            AddScript(s_Host, true);
        }
        catch (InvalidOperationException)
        {
            // The attack's own exception, from Awake or OnEnable.
        }
        AddScript(s_Host, false);
        return "made";
    }

    static GameObject Copy(GameObject original)
    {
        return original != null ? (GameObject)Object.Instantiate(original) : null;
    }

    public static void Attack(int where, LifecycleScript script)
    {
        if (!s_Armed || where != Where || s_Attacks >= 3)
            return;
        ++s_Attacks;
        GameObject own = script.gameObject;
        Transform parent = own != null ? own.transform.parent : null;
        switch (Mode)
        {
        case 1: Object.DestroyImmediate(script); break;
        case 2: Object.DestroyImmediate(own); break;
        case 3: if (parent != null) Object.DestroyImmediate(parent.gameObject); break;
        case 4: if (s_A != null) Object.DestroyImmediate(s_A); break;
        case 5: if (s_Sibling != null) Object.DestroyImmediate(s_Sibling); break;
        case 6: if (s_Child != null) Object.DestroyImmediate(s_Child); break;
        case 7: Object.Destroy(own); break;
        case 8: throw new InvalidOperationException("the lifecycle attack gave up");
        case 9: CallbackAttackChecks.Churn(); break;
        case 10: script.enabled = false; break;
        case 11: own.SetActive(false); break;
        case 12:
            Copy(own);
            for (int i = 0; i < 10; ++i)
                Copy(s_Sibling);
            break;
        case 13:
            script.StopAllCoroutines();
            script.StopCoroutine("Run");
            script.CancelInvoke();
            break;
        case 14:
            own.SetActive(false);
            own.SetActive(true);
            break;
        case 15:
            script.transform.parent = null;
            if (s_Child != null && s_Sibling != null)
                s_Child.transform.parent = s_Sibling.transform;
            break;
        case 16: Copy(s_Root); break;
        case 17:
        case 18:
            GameObject root = script.transform.root.gameObject;
            if (root == s_Root)
                Copy(s_Root);
            else
                Object.DestroyImmediate(Mode == 17 ? root : s_Root);
            break;
        case 19:
            AddScript(s_Sibling, false);
            AddScript(s_Later, false);
            AddScript(own, false);
            break;
        case 20: if (s_Later != null) Object.DestroyImmediate(s_Later); break;
        case 21:
            if (s_Root != null)
            {
                s_Root.SetActive(false);
                s_Root.SetActive(true);
            }
            break;
        case 22:
            if (s_Later != null && s_Sibling != null)
            {
                s_Later.transform.parent = s_Sibling.transform;
                s_Sibling.transform.parent = null;
            }
            break;
        case 23: if (s_Later != null) s_Later.SetActive(!s_Later.activeSelf); break;
        case 24:
            if (s_Later != null) Object.Destroy(s_Later);
            if (s_Sibling != null) Object.Destroy(s_Sibling);
            break;
        case 25: if (s_Root != null) s_Root.BroadcastMessage("Touch"); break;
        case 26:
            script.Invoke("Invoked", 0f);
            LifecycleScript other = s_Sibling != null ? (LifecycleScript)s_Sibling.GetComponent(typeof(LifecycleScript)) : null;
            if (other != null)
            {
                other.Invoke("Invoked", 0f);
                other.InvokeRepeating("Repeated", 0f, 0.1f);
                Object.DestroyImmediate(other);
            }
            break;
        case 27:
            Transform transform = script.transform;
            Object.DestroyImmediate(own);
            TouchTheGone(script, own, transform);
            break;
        }
    }

    // Every use answers or raises; none may act on the destroyed objects.
    static void TouchTheGone(LifecycleScript script, GameObject own, Transform transform)
    {
        Action[] uses = {
            delegate { script.StartCoroutine(script.Run()); },
            delegate { script.StartCoroutine("Run"); },
            delegate { script.Invoke("Invoked", 0f); },
            delegate { script.InvokeRepeating("Repeated", 0f, 0.1f); },
            delegate { script.IsInvoking("Invoked"); },
            delegate { script.CancelInvoke(); },
            delegate { script.StopAllCoroutines(); },
            delegate { script.enabled = !script.enabled; },
            delegate { script.SendMessage("Poke"); },
            delegate { script.GetComponent(typeof(LifecycleScript)); },
            delegate { own.AddComponent(typeof(LifecycleScript)); },
            delegate { own.SetActive(!own.activeSelf); },
            delegate { own.BroadcastMessage("Poke"); },
            delegate { Copy(own); },
            delegate { Object.Instantiate(script); },
            delegate { transform.parent = s_Root != null ? s_Root.transform : null; },
            delegate { transform.position = new Vector3(1f, 2f, 3f); },
            delegate { if (s_Sibling != null) s_Sibling.transform.parent = transform; },
            delegate { Object.DontDestroyOnLoad(own); },
            delegate { Object.Destroy(own); },
            delegate { Object.DestroyImmediate(script); },
        };
        foreach (Action use in uses)
            BindingChecks.Catch(use);
    }

    static bool Live(Object o) { return o != null; }

    static bool ActiveAndEnabled(LifecycleScript script)
    {
        return script != null && script.enabled && script.gameObject.activeInHierarchy;
    }

    // What starts the attack for the places that need a push from outside.
    public static string Provoke()
    {
        s_BeforeProvoke = All.Count;
        foreach (LifecycleScript script in All)
        {
            script.pokes = 0;
            script.receiver = false;
        }
        GameObject[] receivers = new GameObject[0];
        if (Where == 10 && s_Root != null)
        {
            var below = new List<GameObject>();
            foreach (LifecycleScript script in All)
                if (script != null && script.transform.IsChildOf(s_Root.transform))
                    below.Add(script.gameObject);
            receivers = below.ToArray();
        }
        else if (Where == 11)
            receivers = new GameObject[] {s_Host};
        else if (Where == 12)
            receivers = new GameObject[] {s_Child, s_Host, s_Root};
        foreach (LifecycleScript script in All)
            if (script != null && script.gameObject.activeInHierarchy &&
                (Where == 17 || Array.IndexOf(receivers, script.gameObject) >= 0))
                script.receiver = true;
        try
        {
            if (Where == 10 && s_Root != null)
                s_Root.BroadcastMessage("Poke");
            else if (Where == 11 && s_Host != null)
                s_Host.SendMessage("Poke");
            else if (Where == 12 && s_Child != null)
                s_Child.SendMessageUpwards("Poke", null, 0);
            else if (Where == 13)
                foreach (LifecycleScript script in All)
                    if (script != null && script.attacker)
                        script.enabled = false;
            if (Where == 14 && s_Root != null)
                s_Root.SetActive(false);
            else if (Where == 15 && s_Host != null)
                Object.Destroy(s_Host);
            else if (Where == 16 && s_Root != null)
                Object.DestroyImmediate(s_Root);
            else if (Where == 18 && s_Root != null)
                Object.Destroy(s_Root);
        }
        catch (InvalidOperationException)
        {
        }
        return "provoked";
    }

    // After the push (and OnApplicationPause, which the test sends to every active game object).
    public static string Delivered()
    {
        // Every receiver still there and active got the message once, wherever it was in the walk; a
        // script added during the push got it at most once (a walk re-reads the component lists).
        string wrong = "";
        for (int i = 0; i < All.Count; ++i)
        {
            LifecycleScript script = All[i];
            bool reached = Live(script) && script.gameObject.activeInHierarchy;
            bool added = i >= s_BeforeProvoke;
            if (added ? script.pokes > 1 : script.receiver ? (reached ? script.pokes != 1 : script.pokes > 1) : script.pokes != 0)
                wrong += " " + Describe(script) + " poked " + script.pokes;
        }
        return "delivered" + wrong;
    }

    // No more attacks; the counts of the calm frames start here.
    public static string Calm()
    {
        s_Armed = false;
        s_Counted = new List<LifecycleScript>(All);
        s_Updates = new int[s_Counted.Count];
        s_Lates = new int[s_Counted.Count];
        s_Fixeds = new int[s_Counted.Count];
        for (int i = 0; i < s_Counted.Count; ++i)
        {
            s_Updates[i] = s_Counted[i].updates;
            s_Lates[i] = s_Counted[i].lates;
            s_Fixeds[i] = s_Counted[i].fixeds;
        }
        return "calm";
    }

    static string Describe(LifecycleScript script)
    {
        string name = Live(script) ? script.gameObject.name : "gone";
        return name + "#" + All.FindIndex(s => ReferenceEquals(s, script)) + (script.attacker ? "!" : "");
    }

    // After the calm frames: the attack ran; every script's messages kept their promises: Awake
    // once, Start once before its updates, OnEnable and OnDisable in turn (enabled now exactly when
    // active and enabled, in balance once destroyed), OnDestroy once and only after Awake, the calm
    // frames' updates exactly for those active and enabled (the same fixed steps for all).
    public static string Take(int frames)
    {
        string wrong = "";
        int fixedSteps = -1;
        for (int i = 0; i < s_Counted.Count; ++i)
        {
            LifecycleScript script = s_Counted[i];
            bool live = Live(script);
            bool on = live && ActiveAndEnabled(script);
            int balance = script.enables - script.disables;
            string problem = "";
            if (script.awakes > 1 || script.starts > 1 || script.destroys > script.awakes)
                problem += " awakes " + script.awakes + " starts " + script.starts + " destroys " + script.destroys;
            // Awake runs inside the entry to the active state: an attacker that leaves it from Awake
            // (disabled, deactivated, destroyed or thrown) gets OnDisable without OnEnable.
            bool leftFromAwake = Where == 1 && script.attacker;
            if (balance != (on ? 1 : 0) && !(leftFromAwake && balance == (on ? 0 : -1)))
                problem += " enables " + script.enables + " disables " + script.disables;
            if (live == (script.destroys != 0) && script.awakes != 0)
                problem += " live " + live + " destroys " + script.destroys;
            int updates = script.updates - s_Updates[i], lates = script.lates - s_Lates[i], fixeds = script.fixeds - s_Fixeds[i];
            if (on && (script.starts != 1 || updates != frames || lates != frames))
                problem += " starts " + script.starts + " updates " + updates + " lates " + lates;
            if (!on && (updates != 0 || lates != 0 || fixeds != 0))
                problem += " off but updates " + updates + " lates " + lates + " fixeds " + fixeds;
            if (on)
            {
                if (fixedSteps == -1)
                    fixedSteps = fixeds;
                else if (fixeds != fixedSteps)
                    problem += " fixeds " + fixeds + " not " + fixedSteps;
            }
            if (problem != "")
                wrong += " " + Describe(script) + problem;
        }
        return (s_Attacks > 0 ? "attacked" : "not attacked") + wrong;
    }

    // Ends what is left of the case's scene, copies included.
    public static string Drop()
    {
        foreach (LifecycleScript script in All)
        {
            if (script == null)
                continue;
            GameObject top = script.transform.root.gameObject;
            if (top != null)
                Object.DestroyImmediate(top);
        }
        All.Clear();
        s_Counted.Clear();
        return "dropped";
    }
}

// An image filter on a camera whose Awake deactivates the camera's game object (and, toggling,
// activates it again at once).
public class HidingImageFilter : MonoBehaviour
{
    void Awake()
    {
        gameObject.SetActive(false);
        if (HidingFilterChecks.Toggling)
            gameObject.SetActive(true);
    }
    void OnEnable() { ++HidingFilterChecks.Enables; }
    void OnRenderImage(RenderTexture source, RenderTexture destination) { }
}

public static class HidingFilterChecks
{
    internal static bool Toggling;
    internal static int Enables;
    static GameObject s_Eye;

    // Answers the camera's instance ID.
    public static string Make(bool toggling)
    {
        Toggling = toggling;
        Enables = 0;
        s_Eye = new GameObject("Eye");
        var camera = (Camera)s_Eye.AddComponent(typeof(Camera));
        s_Eye.AddComponent(typeof(HidingImageFilter));
        return camera.GetInstanceID().ToString();
    }

    public static string TakeEnables() { return Enables.ToString(); }

    public static string SetActive(bool active)
    {
        s_Eye.SetActive(active);
        return s_Eye.activeSelf.ToString();
    }

    public static string Drop()
    {
        Object.DestroyImmediate(s_Eye);
        return "dropped";
    }
}
