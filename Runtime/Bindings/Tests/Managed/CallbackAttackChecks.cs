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

    // Fills the young generation and collects, so that whatever the message handed over is moved.
    internal static void Churn()
    {
        var kept = new List<object>();
        for (int i = 0; i < 2000; ++i)
            kept.Add(new float[64]);
        GC.Collect();
    }

    internal static void Note(string text) { Trace += text + ";"; }

    public static string Arm(GameObject gameObject)
    {
        Trace = "";
        KeptCollision = null;
        gameObject.AddComponent(typeof(CollisionAttacker));
        return "armed";
    }

    // What the kept messages read once their other side is gone.
    public static string Kept()
    {
        string answer = Trace + "|";
        if (KeptCollision != null)
            answer += (KeptCollision.collider == null) + "," + (KeptCollision.gameObject == null) + "," +
                      (KeptCollision.contacts.Length > 0) + "," + (KeptCollision.contacts[0].otherCollider == null);
        return answer;
    }
}

public class CollisionAttacker : MonoBehaviour
{
    void OnCollisionEnter(Collision collision)
    {
        CallbackAttackChecks.KeptCollision = collision;
        CallbackAttackChecks.Churn();
        GameObject other = collision.gameObject;
        CallbackAttackChecks.Note("enter " + other.name + " " + (collision.contacts.Length > 0));
        Object.DestroyImmediate(other);
        Object.DestroyImmediate(collision.collider);
        CallbackAttackChecks.Note("kept " + (other != null) + " " + (collision.collider != null));
        Object.Destroy(other);
        throw new InvalidOperationException("the enter handler gave up");
    }

    void OnTriggerEnter(Collider other)
    {
        CallbackAttackChecks.Churn();
        CallbackAttackChecks.Note("trigger " + other.name);
        Object.Destroy(other.gameObject);
        throw new InvalidOperationException("the trigger handler gave up");
    }
}
