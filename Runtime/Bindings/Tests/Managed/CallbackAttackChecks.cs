using System;
using System.Collections.Generic;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Scripts that misbehave inside the physics messages: they keep the message's objects past the
// step, destroy both sides at once and later, collect in the middle and throw.
public static class CallbackAttackChecks
{
    public static string Trace = "";
    public static Collision KeptCollision;
    public static Collision2D KeptCollision2D;

    // Fills the young generation and collects, so that whatever the message handed over is moved.
    internal static void Churn()
    {
        var kept = new List<object>();
        for (int i = 0; i < 2000; ++i)
            kept.Add(new float[64]);
        GC.Collect();
    }

    internal static void Note(string text) { Trace += text + ";"; }

    // The collision handlers' attack, after the message's objects were moved: destroy the other
    // object and the collider at once (the collider read again from the message afterwards), then
    // the object once more later, and throw.
    internal static void AttackEnter(GameObject other, Func<Object> collider, bool hasContacts)
    {
        Note("enter " + other.name + " " + hasContacts);
        Object.DestroyImmediate(other);
        Object.DestroyImmediate(collider());
        Note("kept " + (other != null) + " " + (collider() != null));
        Object.Destroy(other);
        throw new InvalidOperationException("the enter handler gave up");
    }

    // The trigger handlers' attack: collect, destroy the other object later and throw.
    internal static void AttackTrigger(Component other)
    {
        Churn();
        Note("trigger " + other.name);
        Object.Destroy(other.gameObject);
        throw new InvalidOperationException("the trigger handler gave up");
    }

    public static string Arm(GameObject gameObject, bool twoD)
    {
        Trace = "";
        KeptCollision = null;
        KeptCollision2D = null;
        gameObject.AddComponent(twoD ? typeof(CollisionAttacker2D) : typeof(CollisionAttacker));
        return "armed";
    }

    // What the handlers noted (in sorted order: 2D messages come in the contact table's order) and
    // what the kept messages read once their other side is gone.
    public static string Kept()
    {
        string[] notes = Trace.Split(new char[] {';'}, StringSplitOptions.RemoveEmptyEntries);
        Array.Sort(notes, StringComparer.Ordinal);
        string answer = string.Join(";", notes) + "|";
        if (KeptCollision != null)
            answer += (KeptCollision.collider == null) + "," + (KeptCollision.gameObject == null) + "," +
                      (KeptCollision.contacts.Length > 0) + "," + (KeptCollision.contacts[0].otherCollider == null);
        if (KeptCollision2D != null)
            answer += (KeptCollision2D.collider == null) + "," + (KeptCollision2D.gameObject == null) + "," +
                      (KeptCollision2D.contacts.Length > 0) + "," + (KeptCollision2D.contacts[0].collider == null);
        return answer;
    }
}

public class CollisionAttacker : MonoBehaviour
{
    void OnCollisionEnter(Collision collision)
    {
        CallbackAttackChecks.KeptCollision = collision;
        CallbackAttackChecks.Churn();
        CallbackAttackChecks.AttackEnter(collision.gameObject, () => collision.collider, collision.contacts.Length > 0);
    }

    void OnTriggerEnter(Collider other) { CallbackAttackChecks.AttackTrigger(other); }
}

public class CollisionAttacker2D : MonoBehaviour
{
    void OnCollisionEnter2D(Collision2D collision)
    {
        CallbackAttackChecks.KeptCollision2D = collision;
        CallbackAttackChecks.Churn();
        CallbackAttackChecks.AttackEnter(collision.gameObject, () => collision.collider, collision.contacts.Length > 0);
    }

    void OnTriggerEnter2D(Collider2D other) { CallbackAttackChecks.AttackTrigger(other); }
}

// A filter that tries to end itself, its object and its sound from the mixing thread, where scripts
// may not touch the engine's objects: every try is refused with the engine's exception, and the
// filter keeps running.
public class SelfDestroyingFilter : MonoBehaviour
{
    static int s_Blocks, s_Refused;
    public AudioSource source;

    public static string Arm(GameObject gameObject)
    {
        s_Blocks = 0;
        s_Refused = 0;
        SelfDestroyingFilter filter = (SelfDestroyingFilter)gameObject.AddComponent(typeof(SelfDestroyingFilter));
        filter.source = (AudioSource)gameObject.GetComponent(typeof(AudioSource));
        return "armed";
    }

    public static string Counts() { return s_Blocks + "," + s_Refused; }

    void OnAudioFilterRead(float[] data, int channels)
    {
        int refused = 0;
        try { Object.Destroy(this); } catch (MorvoException) { ++refused; }
        try { Object.DestroyImmediate(gameObject); } catch (MorvoException) { ++refused; }
        try { enabled = false; } catch (MorvoException) { ++refused; }
        try { source.Stop(); } catch (MorvoException) { ++refused; }
        try { Object.Destroy(source); } catch (MorvoException) { ++refused; }
        s_Refused += refused;
        ++s_Blocks;
    }
}
