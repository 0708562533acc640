using System;
using System.Collections.Generic;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Scripts that misbehave inside the physics messages and FixedUpdate, in 3D and 2D. The scene: a
// static Floor, a static trigger Zone around the Mover (a body resting on the Floor) and a Hanger,
// a body without collider the Mover's joint holds. Every game object with a collider or body records
// what it hears; the attacker (on the Mover, or on the Zone) attacks where the case says (Where):
// 1 OnCollisionEnter, 2 OnCollisionStay, 3 OnCollisionExit, 4 OnTriggerEnter, 5 OnTriggerStay, 6
// OnTriggerExit, 7 FixedUpdate once the contacts are there, 8 OnJointBreak (3D: the joint breaks
// under the Hanger's weight at once). What it does (Mode), "other" being the
// message's other game object (the Floor in FixedUpdate): 1 Destroy other, 2 Destroy its own game
// object, 3 Destroy the other's collider, 4 Destroy its own collider, 5 Destroy its rigid body (the
// joint's connected body), 6 DestroyImmediate other, 7 DestroyImmediate its rigid body, 8
// deactivates itself, 9 deactivates other, 10 deactivates and activates itself, 11 disables its
// collider, 12 adds colliders to itself and other, 13 shrinks its own and the other's collider, 14
// flips its collider's trigger flag, 15 teleports away, 16 moves to a layer that ignores the
// others, 17 ignores the pair, 18 throws, 19 asks rays and overlaps and reads every answer, 20
// copies itself, destroys itself (at once where it may) and makes a fresh body where it was, 21
// gives other a kinematic rigid body, 22 makes its own body kinematic, 23 destroys the joint's
// connected body (at once where it may), 24 moves its collider's centre far off its body. An attack
// runs at most twice a case.
public class PhysicsAttackScript : MonoBehaviour
{
    public bool attacker;

    void Hear(bool alive, string kind, GameObject other, int step, int where)
    {
        PhysicsAttackChecks.Heard(this, alive, kind, other, step);
        if (attacker && alive && PhysicsAttackChecks.Where == where)
            PhysicsAttackChecks.Attack(this, other);
    }

    void OnCollisionEnter(Collision c) { Hear(this != null, "C", c.gameObject, 1, 1); }
    void OnCollisionStay(Collision c) { Hear(this != null, "C", c.gameObject, 0, 2); }
    void OnCollisionExit(Collision c) { Hear(this != null, "C", c.gameObject, -1, 3); }
    void OnTriggerEnter(Collider c) { Hear(this != null, "T", c != null ? c.gameObject : null, 1, 4); }
    void OnTriggerStay(Collider c) { Hear(this != null, "T", c != null ? c.gameObject : null, 0, 5); }
    void OnTriggerExit(Collider c) { Hear(this != null, "T", c != null ? c.gameObject : null, -1, 6); }
    void OnCollisionEnter2D(Collision2D c) { Hear(this != null, "C", c.gameObject, 1, 1); }
    void OnCollisionStay2D(Collision2D c) { Hear(this != null, "C", c.gameObject, 0, 2); }
    void OnCollisionExit2D(Collision2D c) { Hear(this != null, "C", c.gameObject, -1, 3); }
    void OnTriggerEnter2D(Collider2D c) { Hear(this != null, "T", c != null ? c.gameObject : null, 1, 4); }
    void OnTriggerStay2D(Collider2D c) { Hear(this != null, "T", c != null ? c.gameObject : null, 0, 5); }
    void OnTriggerExit2D(Collider2D c) { Hear(this != null, "T", c != null ? c.gameObject : null, -1, 6); }

    void OnJointBreak(float force)
    {
        if (this == null)
            PhysicsAttackChecks.Heard(this, false, "J", null, 0);
        else if (attacker && PhysicsAttackChecks.Where == 8)
            PhysicsAttackChecks.Attack(this, PhysicsAttackChecks.FloorObject);
    }

    void FixedUpdate()
    {
        if (attacker && PhysicsAttackChecks.Where == 7 && PhysicsAttackChecks.ContactsBegun())
            PhysicsAttackChecks.Attack(this, PhysicsAttackChecks.FloorObject);
    }
}

public static class PhysicsAttackChecks
{
    public static int Where, Mode, Step;
    // The fixed step the heard messages are noted under.
    public static string NextStep() { ++Step; return "stepped"; }
    public static GameObject FloorObject;
    static GameObject s_Hanger;
    static bool s_TwoD;
    static int s_Attacks;
    static List<GameObject> s_Made = new List<GameObject>();
    static List<string> s_Faults = new List<string>();
    static HashSet<string> s_Spared = new HashSet<string>();
    // Per receiver, kind and other: enters minus exits so far.
    static Dictionary<string, int> s_Open = new Dictionary<string, int>();
    static int s_Heard;
    // "<step>:<receiver><kind><+1 enter, 0 stay, -1 exit><other>" of every message, for a failure.
    static string s_Trace = "";
    const int kIgnoringLayer = 8;

    static GameObject MakeObject(string name, Vector3 position, bool body, bool collider, Vector3 size)
    {
        var gameObject = new GameObject(name);
        gameObject.transform.position = position;
        if (body)
            gameObject.AddComponent(s_TwoD ? typeof(Rigidbody2D) : typeof(Rigidbody));
        if (collider)
            SetSize(AddBox(gameObject), size);
        gameObject.AddComponent(typeof(PhysicsAttackScript));
        s_Made.Add(gameObject);
        return gameObject;
    }

    static Component AddBox(GameObject gameObject)
    {
        return gameObject.AddComponent(s_TwoD ? typeof(BoxCollider2D) : typeof(BoxCollider));
    }

    static void SetSize(Component box, Vector3 size)
    {
        if (box is BoxCollider2D)
            ((BoxCollider2D)box).size = new Vector2(size.x, size.y);
        else if (box is BoxCollider)
            ((BoxCollider)box).size = size;
    }

    static Vector3 SizeOf(Component box)
    {
        if (box is BoxCollider2D)
        {
            Vector2 size = ((BoxCollider2D)box).size;
            return new Vector3(size.x, size.y, 1);
        }
        return box is BoxCollider ? ((BoxCollider)box).size : new Vector3(1, 1, 1);
    }

    static Component ColliderOf(GameObject gameObject)
    {
        return gameObject == null ? null : s_TwoD ? gameObject.collider2D : gameObject.collider;
    }

    static Component BodyOf(GameObject gameObject)
    {
        return gameObject == null ? null : s_TwoD ? gameObject.rigidbody2D : gameObject.rigidbody;
    }

    public static string Make(bool twoD, int where, int mode, bool zoneAttacks)
    {
        s_TwoD = twoD;
        Where = where;
        Mode = mode;
        s_Attacks = 0;
        s_Heard = 0;
        s_Trace = "";
        Step = 0;
        s_Made.Clear();
        s_Faults.Clear();
        s_Spared.Clear();
        s_Open.Clear();
        FloorObject = MakeObject("Floor", new Vector3(0, 0, 0), false, true, new Vector3(10, 1, 10));
        GameObject zone = MakeObject("Zone", new Vector3(0, 1.2f, 0), false, true, new Vector3(3, 3, 3));
        SetTrigger(ColliderOf(zone), true);
        GameObject mover = MakeObject("Mover", new Vector3(0, 0.8f, 0), true, true, new Vector3(1, 1, 1));
        ((PhysicsAttackScript)(zoneAttacks ? zone : mover).GetComponent(typeof(PhysicsAttackScript))).attacker = true;
        s_Hanger = MakeObject("Hanger", new Vector3(0, 0.8f, 0), true, false, new Vector3(1, 1, 1));
        if (twoD)
        {
            ((HingeJoint2D)mover.AddComponent(typeof(HingeJoint2D))).connectedBody = (Rigidbody2D)BodyOf(s_Hanger);
        }
        else
        {
            var joint = (FixedJoint)mover.AddComponent(typeof(FixedJoint));
            joint.connectedBody = (Rigidbody)BodyOf(s_Hanger);
            if (where == 8)
                joint.breakForce = 1;
        }
        return "made";
    }

    static void SetTrigger(Component collider, bool trigger)
    {
        if (collider is Collider2D)
            ((Collider2D)collider).isTrigger = trigger;
        else if (collider is Collider)
            ((Collider)collider).isTrigger = trigger;
    }

    static void SetKinematic(Component body)
    {
        if (body is Rigidbody2D)
            ((Rigidbody2D)body).isKinematic = true;
        else if (body is Rigidbody)
            ((Rigidbody)body).isKinematic = true;
    }

    static bool IsTrigger(Component collider)
    {
        if (collider is Collider2D)
            return ((Collider2D)collider).isTrigger;
        return collider is Collider && ((Collider)collider).isTrigger;
    }

    // Destroy later, unless it is gone already.
    static void DestroyLater(Object target)
    {
        if (target != null)
            Object.Destroy(target);
    }

    static void SetEnabled(Component collider, bool enabled)
    {
        if (collider is Collider2D)
            ((Collider2D)collider).enabled = enabled;
        else if (collider is Collider)
            ((Collider)collider).enabled = enabled;
    }

    internal static bool ContactsBegun() { return s_Heard > 0; }

    static string NameOf(GameObject gameObject) { return gameObject != null ? gameObject.name : "null"; }

    internal static void Heard(PhysicsAttackScript receiver, bool alive, string kind, GameObject other, int step)
    {
        ++s_Heard;
        string name = alive ? receiver.gameObject.name : "gone";
        s_Trace += PhysicsAttackChecks.Step + ":" + name + kind + step + NameOf(other) + " ";
        if (!alive)
            s_Faults.Add("a gone receiver heard " + kind + step);
        else if (!receiver.gameObject.activeInHierarchy)
            s_Faults.Add(name + " heard " + kind + step + " while inactive");
        if (other == null)
            s_Faults.Add(name + " heard " + kind + step + " of a gone object");
        string key = name + " " + kind + " " + NameOf(other);
        int open;
        s_Open.TryGetValue(key, out open);
        open += step;
        s_Open[key] = open;
        if (open < 0)
            s_Faults.Add(key + " exit without enter");
    }

    // Moves a body and its transform at once.
    static void Teleport(GameObject gameObject, Vector3 position)
    {
        if (gameObject == null)
            return;
        gameObject.transform.position = position;
        Component body = BodyOf(gameObject);
        if (body is Rigidbody2D)
        {
            ((Rigidbody2D)body).position = new Vector2(position.x, position.y);
            ((Rigidbody2D)body).velocity = new Vector2(0, 0);
        }
        else if (body is Rigidbody)
        {
            ((Rigidbody)body).position = position;
            ((Rigidbody)body).velocity = new Vector3(0, 0, 0);
        }
    }

    static void Spare(GameObject gameObject)
    {
        if (gameObject != null)
            s_Spared.Add(gameObject.name);
    }

    internal static void Attack(PhysicsAttackScript attacker, GameObject other)
    {
        if (s_Attacks >= 2)
            return;
        ++s_Attacks;
        GameObject own = attacker.gameObject;
        switch (Mode)
        {
        case 1: Spare(other); Object.Destroy(other); break;
        case 2: Spare(own); Object.Destroy(own); break;
        case 3: Spare(other); Object.Destroy(ColliderOf(other)); break;
        case 4: Spare(own); Object.Destroy(ColliderOf(own)); break;
        case 5: Spare(own); DestroyLater(BodyOf(own)); break;
        case 6: Spare(other); Object.DestroyImmediate(other); DestroyLater(other); break;
        case 7:
            Spare(own);
            if (BodyOf(own) != null)
                Object.DestroyImmediate(BodyOf(own));
            DestroyLater(BodyOf(own));
            break;
        case 8: Spare(own); own.SetActive(false); break;
        case 9: Spare(other); other.SetActive(false); break;
        case 10: Spare(own); own.SetActive(false); own.SetActive(true); break;
        case 11: Spare(own); SetEnabled(ColliderOf(own), false); break;
        case 12:
            SetSize(AddBox(own), new Vector3(0.5f, 0.5f, 0.5f));
            SetSize(AddBox(other), new Vector3(2, 2, 2));
            break;
        case 13:
            SetSize(ColliderOf(own), Half(SizeOf(ColliderOf(own))));
            SetSize(ColliderOf(other), Half(SizeOf(ColliderOf(other))));
            break;
        case 14: Spare(own); SetTrigger(ColliderOf(own), !IsTrigger(ColliderOf(own))); break;
        case 15: Teleport(own, new Vector3(0, 30, 0)); break;
        case 16:
            own.layer = kIgnoringLayer;
            if (s_TwoD)
                Physics2D.IgnoreLayerCollision(kIgnoringLayer, 0, true);
            else
                Physics.IgnoreLayerCollision(kIgnoringLayer, 0, true);
            break;
        case 17:
            if (s_TwoD)
                Physics2D.IgnoreCollision((Collider2D)ColliderOf(own), (Collider2D)ColliderOf(other), true);
            else
                Physics.IgnoreCollision((Collider)ColliderOf(own), (Collider)ColliderOf(other), true);
            break;
        case 18: throw new InvalidOperationException("the physics attacker gave up");
        case 19: Ask(); break;
        case 20:
        {
            s_Made.Add((GameObject)Object.Instantiate(own));
            Spare(own);
            Vector3 at = own.transform.position;
            Object.DestroyImmediate(own);
            DestroyLater(own);
            // Made after the destroy, so the kit may hand out what the gone body had.
            MakeObject("Fresh", at, true, true, new Vector3(1, 1, 1));
            break;
        }
        // A body taking a collider over, or a body changing its kind, ends its pairs without exits
        // and begins them again.
        case 21:
            Spare(other);
            if (BodyOf(other) == null)
                SetKinematic(other.AddComponent(s_TwoD ? typeof(Rigidbody2D) : typeof(Rigidbody)));
            break;
        case 22: Spare(own); SetKinematic(BodyOf(own)); break;
        case 24:
        {
            Component box = ColliderOf(own);
            if (box is BoxCollider2D)
                ((BoxCollider2D)box).center = new Vector2(0, 20);
            else if (box is BoxCollider)
                ((BoxCollider)box).center = new Vector3(0, 20, 0);
            break;
        }
        case 23:
            if (BodyOf(s_Hanger) != null)
                Object.DestroyImmediate(BodyOf(s_Hanger));
            DestroyLater(BodyOf(s_Hanger));
            break;
        }
    }

    static Vector3 Half(Vector3 v) { return new Vector3(v.x * 0.5f, v.y * 0.5f, v.z * 0.5f); }

    // Every query kind from inside the message, each answer read to its objects; the rays come
    // down onto the Floor and the overlaps stand in it.
    static void Ask()
    {
        if (FloorObject == null)
            return;
        Vector3 floor = FloorObject.transform.position;
        float x = floor.x + 3;
        string names = "";
        if (s_TwoD)
        {
            foreach (RaycastHit2D hit in Physics2D.RaycastAll(new Vector2(x, floor.y + 10), new Vector2(0, -1)))
                names += NameOf(hit.collider.gameObject);
            foreach (Collider2D collider in Physics2D.OverlapCircleAll(new Vector2(x, floor.y), 0.2f))
                names += NameOf(collider.gameObject);
            foreach (RaycastHit2D hit in Physics2D.BoxCastAll(new Vector2(x, floor.y + 10), new Vector2(1, 1), 0, new Vector2(0, -1)))
                names += NameOf(hit.collider.gameObject);
        }
        else
        {
            RaycastHit hitInfo;
            Vector3 above = new Vector3(x, floor.y + 10, floor.z);
            Vector3 down = new Vector3(0, -1, 0);
            if (Physics.Raycast(above, down, out hitInfo, 100, Physics.kAllLayers))
                names += NameOf(hitInfo.collider.gameObject);
            foreach (RaycastHit hit in Physics.RaycastAll(above, down))
                names += NameOf(hit.collider.gameObject);
            foreach (Collider collider in Physics.OverlapSphere(new Vector3(x, floor.y, floor.z), 0.2f, Physics.kAllLayers))
                names += NameOf(collider.gameObject);
            foreach (RaycastHit hit in Physics.SphereCastAll(above, 0.5f, down, 100, Physics.kAllLayers))
                names += NameOf(hit.collider.gameObject);
        }
        if (names != "FloorFloorFloor" + (s_TwoD ? "" : "Floor"))
            s_Faults.Add("the queries answered " + names);
    }

    // Away (the Mover and its Hanger far above) and back again.
    public static string Shift(bool away)
    {
        Vector3 position = new Vector3(0, away ? 50 : 0.8f, 0);
        foreach (GameObject gameObject in s_Made)
            if (gameObject != null && BodyOf(gameObject) != null)
                Teleport(gameObject, position);
        return "shifted";
    }

    // Everything far apart: every pair still alive has ended.
    public static string Part()
    {
        float x = 0;
        foreach (GameObject gameObject in s_Made)
        {
            if (gameObject == null)
                continue;
            x += 100;
            Teleport(gameObject, new Vector3(x, gameObject.name == "Hanger" ? 200 : 0, 0));
        }
        return "parted";
    }

    // What went wrong: a gone or inactive receiver, a gone other, an exit without an enter, or a pair
    // of live objects left entered.
    public static string Take()
    {
        var faults = new List<string>(s_Faults);
        if (s_Attacks == 0)
            faults.Add("never attacked");
        foreach (KeyValuePair<string, int> entry in s_Open)
        {
            string[] parts = entry.Key.Split(' ');
            if (entry.Value != 0 && !s_Spared.Contains(parts[0]) && !s_Spared.Contains(parts[2]))
                faults.Add(entry.Key + " left open " + entry.Value);
        }
        return faults.Count == 0 ? "whole" : string.Join("; ", faults.ToArray()) + " | heard: " + s_Trace;
    }

    public static string Drop()
    {
        foreach (GameObject gameObject in s_Made)
            if (gameObject != null)
                Object.DestroyImmediate(gameObject);
        s_Made.Clear();
        if (s_TwoD)
            Physics2D.IgnoreLayerCollision(kIgnoringLayer, 0, false);
        else
            Physics.IgnoreLayerCollision(kIgnoringLayer, 0, false);
        return "dropped";
    }
}
