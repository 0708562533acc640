using System;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Messages whose argument is a huge object graph: a long array, a deep chain, a long string, a
// boxed value, to receivers that take it, take another type, or take nothing.
public class GraphReceiver : MonoBehaviour
{
    internal static string Seen = "";

    class Link { public Link next; }

    void TakesObject(object value) { Seen += (value != null ? value.GetType().Name : "null") + ";"; }
    void TakesArray(int[] value) { Seen += "array " + value.Length + ";"; }
    void TakesNothing() { Seen += "nothing;"; }
    void TakesMatrix(Matrix4x4 value) { Seen += "matrix " + value.m33 + ";"; }

    static object Deep(int depth)
    {
        Link head = null;
        for (int i = 0; i < depth; ++i)
            head = new Link { next = head };
        return head;
    }

    // "<what each receiver saw>|<what each send raised>".
    public static string Run()
    {
        var gameObject = new GameObject("graph receiver");
        gameObject.AddComponent(typeof(GraphReceiver));
        object[] arguments = {new int[10000000], Deep(1000000), new string('x', 10000000), new Matrix4x4 { m33 = 2f }};
        string[] receivers = {"TakesObject", "TakesArray", "TakesNothing", "TakesMatrix"};
        Seen = "";
        string raised = "";
        foreach (string receiver in receivers)
        {
            foreach (object argument in arguments)
            {
                raised += BindingChecks.Catch(delegate { gameObject.SendMessage(receiver, argument, 0); }) + ",";
                raised += BindingChecks.Catch(delegate { gameObject.BroadcastMessage(receiver, argument, 0); }) + ";";
            }
        }
        Object.DestroyImmediate(gameObject);
        return Seen + "|" + raised;
    }
}
