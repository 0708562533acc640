using System;
using System.Collections.Generic;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Scripts that misbehave around a level load that replaces the scene. The scene is Keeper (kept
// through loads) -> KeptChild, Root -> Host -> Child and Sibling, each with a counting script.
// Where the host starts the load of the level "Downloaded" (Start): 1 Update, 2 the Awake of a game
// object it makes, 3 its OnDisable, 4 its OnDestroy, 5 the kept Keeper's Update. What it does from its OnDisable and OnDestroy
// while the old scene is unloaded (Attack): 1 DestroyImmediate of Sibling, 2 of Keeper, 3 of
// KeptChild, 4 loads the level again, 5 keeps Sibling through loads, 6 instantiates itself, 7
// allocates until the collector runs and throws, 8 moves Child below Keeper, 9 DestroyImmediate of
// its own root.
public class LevelAttackScript : MonoBehaviour
{
    internal int updates, destroys;

    void Awake() { LevelAttackChecks.FromAwake(this); }
    void Update() { ++updates; LevelAttackChecks.Hit(this, 1); }
    void OnDisable() { LevelAttackChecks.Hit(this, 3); }
    void OnDestroy() { ++destroys; LevelAttackChecks.Hit(this, 4); }
}

public static class LevelAttackChecks
{
    static int s_Start, s_Attack, s_Loads, s_Attacks;
    static bool s_Unloading;
    static LevelAttackScript s_Host, s_Keeper;
    static GameObject s_KeeperObject, s_KeptChild, s_Root, s_Sibling, s_Child;
    static List<LevelAttackScript> s_All = new List<LevelAttackScript>();
    static int s_KeeperUpdates;

    static LevelAttackScript MakeObject(string name, GameObject parent)
    {
        var gameObject = new GameObject(name);
        if (parent != null)
            gameObject.transform.parent = parent.transform;
        var script = (LevelAttackScript)gameObject.AddComponent(typeof(LevelAttackScript));
        s_All.Add(script);
        return script;
    }

    public static string Make(int start, int attack)
    {
        s_Start = start;
        s_Attack = attack;
        s_Loads = 0;
        s_Attacks = 0;
        s_Unloading = false;
        s_All.Clear();
        if (s_KeeperObject == null)
        {
            s_Keeper = MakeObject("Keeper", null);
            s_KeeperObject = s_Keeper.gameObject;
            Object.DontDestroyOnLoad(s_KeeperObject);
        }
        else
            s_All.Add(s_Keeper);
        if (s_KeptChild == null)
            s_KeptChild = MakeObject("KeptChild", s_KeeperObject).gameObject;
        s_Root = MakeObject("Root", null).gameObject;
        s_Host = MakeObject("Host", s_Root);
        s_Child = MakeObject("Child", s_Host.gameObject).gameObject;
        s_Sibling = MakeObject("Sibling", null).gameObject;
        return "made";
    }

    static void Load()
    {
        ++s_Loads;
        s_Unloading = true;
        Application.LoadLevel("Downloaded");
    }

    internal static void FromAwake(LevelAttackScript script)
    {
        if (s_Start == 2 && script.gameObject.name == "Starter" && s_Loads == 0)
            Load();
    }

    internal static void Hit(LevelAttackScript script, int where)
    {
        if (s_Start == 5 && where == 1 && s_Loads == 0 && ReferenceEquals(script, s_Keeper))
            Load();
        if (!ReferenceEquals(script, s_Host))
            return;
        if (s_Loads == 0)
        {
            if (where == 1 && s_Start == 1)
                Load();
            else if (where == 1 && s_Start == 2)
                new GameObject("Starter").AddComponent(typeof(LevelAttackScript));
            else if (where == 1 && s_Start == 3)
                script.enabled = false;
            else if (where == 1 && s_Start == 4)
                Object.DestroyImmediate(script.gameObject);
            else if (where == 3 && s_Start == 3)
                Load();
            else if (where == 4 && s_Start == 4)
                Load();
            return;
        }
        if (where < 3 || !s_Unloading || s_Attacks >= 2)
            return;
        ++s_Attacks;
        switch (s_Attack)
        {
        case 1: if (s_Sibling != null) Object.DestroyImmediate(s_Sibling); break;
        case 2: if (s_KeeperObject != null) Object.DestroyImmediate(s_KeeperObject); break;
        case 3: if (s_KeptChild != null) Object.DestroyImmediate(s_KeptChild); break;
        case 4: Load(); break;
        case 5: if (s_Sibling != null) Object.DontDestroyOnLoad(s_Sibling); break;
        case 6:
            for (int i = 0; i < 5; ++i)
                Object.Instantiate(script.gameObject);
            break;
        case 7:
            CallbackAttackChecks.Churn();
            throw new InvalidOperationException("the unload attack gave up");
        case 8:
            if (s_Child != null && s_KeeperObject != null)
                s_Child.transform.parent = s_KeeperObject.transform;
            break;
        case 9: Object.DestroyImmediate(script.transform.root.gameObject); break;
        }
    }

    public static string Loaded()
    {
        bool done = !Application.isLoadingLevel && GameObject.Find("Streamed") != null;
        if (done)
        {
            s_Unloading = false;
            s_KeeperUpdates = s_Keeper != null ? s_Keeper.updates : 0;
        }
        return done.ToString();
    }

    // After frames past the load: the old scene is gone, the kept objects live on (unless the
    // attack destroyed them) and still update, and every script got OnDestroy at most once.
    public static string Take()
    {
        string wrong = "";
        // A host destroyed to start the load is not there to attack the unload.
        if (s_Loads == 0 || (s_Attacks == 0) != (s_Start == 4))
            wrong += " not attacked";
        if (s_Root != null || s_Host != null)
            wrong += " old scene left";
        bool keeperGoes = s_Attacks > 0 && s_Attack == 2;
        if ((s_KeeperObject != null) == keeperGoes)
            wrong += " keeper " + (s_KeeperObject != null);
        if ((s_KeptChild != null) == (keeperGoes || (s_Attacks > 0 && s_Attack == 3)))
            wrong += " kept child " + (s_KeptChild != null);
        if (s_Keeper != null && s_Keeper.updates <= s_KeeperUpdates)
            wrong += " keeper not updated";
        foreach (LevelAttackScript script in s_All)
        {
            if (script.destroys > 1 || (script == null) != (script.destroys == 1))
                wrong += " " + (script != null ? script.name : "gone") + " destroys " + script.destroys;
        }
        return wrong == "" ? "whole" : wrong;
    }
}

// Scripts that misbehave while the player shuts down: Root -> Host -> Child, Sibling and Keeper
// (kept through loads), each with the script. From the host's OnApplicationQuit, OnDisable and
// OnDestroy (Attack): 1 DestroyImmediate of Sibling, 2 of Keeper, 3 of Child, 4 of its own root, 5
// instantiates itself, 6 makes a new game object with the script, 7 allocates until the collector
// runs and throws, 8 keeps Sibling through loads, 9 loads a level.
public class QuitAttackScript : MonoBehaviour
{
    void OnApplicationQuit() { QuitAttackChecks.Hit(this); }
    void OnDisable() { QuitAttackChecks.Hit(this); }
    void OnDestroy() { QuitAttackChecks.Hit(this); }
}

public static class QuitAttackChecks
{
    static int s_Attack, s_Attacks;
    static bool s_Armed;
    static QuitAttackScript s_Host;
    static GameObject s_Sibling, s_Keeper, s_Child;

    static GameObject MakeObject(string name, GameObject parent)
    {
        var gameObject = new GameObject(name);
        if (parent != null)
            gameObject.transform.parent = parent.transform;
        gameObject.AddComponent(typeof(QuitAttackScript));
        return gameObject;
    }

    public static string Make(int attack)
    {
        s_Attack = attack;
        GameObject root = MakeObject("Root", null);
        GameObject host = MakeObject("Host", root);
        s_Host = (QuitAttackScript)host.GetComponent(typeof(QuitAttackScript));
        s_Child = MakeObject("Child", host);
        s_Sibling = MakeObject("Sibling", null);
        s_Keeper = MakeObject("Keeper", null);
        Object.DontDestroyOnLoad(s_Keeper);
        s_Armed = true;
        return "made";
    }

    internal static void Hit(QuitAttackScript script)
    {
        if (!s_Armed || !ReferenceEquals(script, s_Host) || s_Attacks >= 3)
            return;
        if (++s_Attacks == 1)
            Debug.Log("the quit attack runs");
        switch (s_Attack)
        {
        case 1: if (s_Sibling != null) Object.DestroyImmediate(s_Sibling); break;
        case 2: if (s_Keeper != null) Object.DestroyImmediate(s_Keeper); break;
        case 3: if (s_Child != null) Object.DestroyImmediate(s_Child); break;
        case 4: Object.DestroyImmediate(script.transform.root.gameObject); break;
        case 5: Object.Instantiate(script.gameObject); break;
        case 6: MakeObject("Late", null); break;
        case 7:
            CallbackAttackChecks.Churn();
            throw new InvalidOperationException("the quit attack gave up");
        case 8: if (s_Sibling != null) Object.DontDestroyOnLoad(s_Sibling); break;
        case 9: Application.LoadLevel("Downloaded"); break;
        }
    }
}

// Receivers of OnLevelWasLoaded that misbehave while the message is delivered: Keeper, Second and
// Third are kept through loads, each with the script. The first receiver of the first load's
// message (Attack): 1 DestroyImmediate of the other two, 2 loads the level again, 3 keeps a new
// game object with the script and Streamed of the new level, 4 deactivates the other two, 5
// instantiates the other two, 6 Destroy of the other two, 7 DestroyImmediate of its own game
// object, 8 allocates until the collector runs and throws.
public class LevelLoadedScript : MonoBehaviour
{
    internal int loads;

    void OnLevelWasLoaded(int level)
    {
        ++loads;
        LevelLoadedAttackChecks.Hit(this);
    }
}

public static class LevelLoadedAttackChecks
{
    static int s_Attack, s_Loads;
    static bool s_Attacked;
    static LevelLoadedScript s_Attacker;
    static List<LevelLoadedScript> s_Receivers = new List<LevelLoadedScript>();
    static List<LevelLoadedScript> s_Deactivated = new List<LevelLoadedScript>();

    static LevelLoadedScript MakeKept(string name)
    {
        var gameObject = new GameObject(name);
        Object.DontDestroyOnLoad(gameObject);
        return (LevelLoadedScript)gameObject.AddComponent(typeof(LevelLoadedScript));
    }

    public static string Make(int attack)
    {
        s_Attack = attack;
        s_Loads = 1;
        s_Attacked = false;
        s_Attacker = null;
        s_Receivers.Clear();
        s_Deactivated.Clear();
        foreach (string name in new[] {"Keeper", "Second", "Third"})
            s_Receivers.Add(MakeKept(name));
        Application.LoadLevel("Downloaded");
        return "made";
    }

    internal static void Hit(LevelLoadedScript script)
    {
        if (s_Attacked)
            return;
        s_Attacked = true;
        s_Attacker = script;
        var others = new List<LevelLoadedScript>();
        foreach (LevelLoadedScript receiver in s_Receivers)
            if (!ReferenceEquals(receiver, script))
                others.Add(receiver);
        switch (s_Attack)
        {
        case 1: foreach (LevelLoadedScript other in others) Object.DestroyImmediate(other.gameObject); break;
        case 2:
            ++s_Loads;
            Application.LoadLevel("Downloaded");
            break;
        case 3:
            MakeKept("Late");
            GameObject streamed = GameObject.Find("Streamed");
            if (streamed != null)
                Object.DontDestroyOnLoad(streamed);
            break;
        case 4:
            foreach (LevelLoadedScript other in others)
            {
                other.gameObject.SetActive(false);
                s_Deactivated.Add(other);
            }
            break;
        case 5: foreach (LevelLoadedScript other in others) Object.Instantiate(other.gameObject); break;
        case 6: foreach (LevelLoadedScript other in others) Object.Destroy(other.gameObject); break;
        case 7: Object.DestroyImmediate(script.gameObject); break;
        case 8:
            CallbackAttackChecks.Churn();
            throw new InvalidOperationException("the level-loaded attack gave up");
        }
    }

    public static string Loaded()
    {
        return (!Application.isLoadingLevel && s_Attacked && (s_Attack != 2 || s_Attacker.loads == 2)).ToString();
    }

    // Every receiver kept active through the loads got the message once a load, a deactivated one
    // none after its deactivation and none more than the loads; the game objects the attack made
    // got none of the load under way.
    public static string Take()
    {
        string wrong = "";
        foreach (LevelLoadedScript receiver in s_Receivers)
        {
            bool deactivated = s_Deactivated.Contains(receiver);
            bool whole = receiver != null && receiver.gameObject.activeInHierarchy;
            int expected = deactivated ? 0 : s_Loads;
            if ((whole || deactivated) && receiver.loads != expected || receiver.loads > s_Loads)
                wrong += " " + (receiver != null ? receiver.name : "gone") + " got " + receiver.loads;
        }
        foreach (LevelLoadedScript made in Object.FindObjectsOfType(typeof(LevelLoadedScript)))
            if (!s_Receivers.Contains(made) && made.loads != s_Loads - 1)
                wrong += " made " + made.name + " got " + made.loads;
        foreach (LevelLoadedScript receiver in s_Receivers)
            if (receiver != null)
                Object.DestroyImmediate(receiver.gameObject);
        foreach (LevelLoadedScript made in Object.FindObjectsOfType(typeof(LevelLoadedScript)))
            Object.DestroyImmediate(made.gameObject);
        return wrong == "" ? "whole" : wrong;
    }
}
