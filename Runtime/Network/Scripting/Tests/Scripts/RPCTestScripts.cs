using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using System.Text;
using MorvoEngine;

namespace RPCTests
{
    // What the RPC methods saw, in call order; the native tests take it as one text.
    public static class Calls
    {
        static readonly List<string> s_Log = new List<string>();

        public static void Add(string entry) { s_Log.Add(entry); }
        public static string Take()
        {
            string text = string.Join(";", s_Log.ToArray());
            s_Log.Clear();
            return text;
        }

        public static string Number(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        public static string Text(Vector3 v) { return "(" + Number(v.x) + "," + Number(v.y) + "," + Number(v.z) + ")"; }
        public static string Text(Quaternion q) { return "(" + Number(q.x) + "," + Number(q.y) + "," + Number(q.z) + "," + Number(q.w) + ")"; }
        // The view ID's three fields: level prefix, ID, type.
        public static string Text(NetworkViewID id)
        {
            object boxed = id;
            FieldInfo[] fields = typeof(NetworkViewID).GetFields(BindingFlags.Instance | BindingFlags.NonPublic);
            return "[" + fields[0].GetValue(boxed) + " " + fields[1].GetValue(boxed) + " " + fields[2].GetValue(boxed) + "]";
        }
        public static string Text(NetworkMessageInfo info)
        {
            object boxed = info;
            FieldInfo view = typeof(NetworkMessageInfo).GetField("m_ViewID", BindingFlags.Instance | BindingFlags.NonPublic);
            return "sender " + info.sender.index + " view " + Text((NetworkViewID)view.GetValue(boxed)) + " time " +
                   info.timestamp.ToString("R", CultureInfo.InvariantCulture);
        }
        public static string Join<T>(T[] values, Func<T, string> text)
        {
            StringBuilder builder = new StringBuilder("{");
            for (int i = 0; i < values.Length; ++i)
                builder.Append(i == 0 ? "" : ",").Append(text(values[i]));
            return builder.Append("}").ToString();
        }
    }

    public class Receiver : MonoBehaviour
    {
        [RPC] void TakeInt(int value) { Calls.Add("TakeInt " + value); }
        [RPC] void TakeIntInfo(int value, NetworkMessageInfo info) { Calls.Add("TakeIntInfo " + value + " " + Calls.Text(info)); }
        [RPC] void TakeIntString(int value, string text) { Calls.Add("TakeIntString " + value + " " + text); }
        [RPC] void TakeText(string text) { Calls.Add("TakeText " + text.Length); }
        [RPC] void TakeDouble(double value) { Calls.Add("TakeDouble"); }
        [RPC]
        void TakeValues(bool flag, int number, float real, string text, NetworkPlayer player, NetworkViewID id, Vector3 position,
                        Quaternion rotation)
        {
            Calls.Add("TakeValues " + flag + " " + number + " " + Calls.Number(real) + " " + text + " " + player.index + " " +
                      Calls.Text(id) + " " + Calls.Text(position) + " " + Calls.Text(rotation));
        }
        [RPC]
        void TakeArrays(int[] numbers, Vector3[] positions, bool[] flags, byte[] bytes, float[] reals, Quaternion[] rotations,
                        NetworkPlayer[] players, NetworkViewID[] ids)
        {
            Calls.Add("TakeArrays " + Calls.Join(numbers, n => n.ToString()) + " " + Calls.Join(positions, Calls.Text) + " " +
                      Calls.Join(flags, f => f.ToString()) + " " + Calls.Join(bytes, b => b.ToString()) + " " +
                      Calls.Join(reals, Calls.Number) + " " + Calls.Join(rotations, Calls.Text) + " " +
                      Calls.Join(players, p => p.index.ToString()) + " " + Calls.Join(ids, Calls.Text));
        }
        [RPC] void TakeInts(int[] numbers) { Calls.Add("TakeInts " + Calls.Join(numbers, n => n.ToString())); }
        [RPC] void Shared(int value) { Calls.Add("Receiver.Shared " + value); }
        [RPC] void Throws(int value) { throw new InvalidOperationException("RPC raised " + value); }
        [RPC]
        IEnumerator Later(int value)
        {
            Calls.Add("Later started " + value);
            yield return null;
            Calls.Add("Later resumed " + value);
        }
        void NotMarked(int value) { Calls.Add("NotMarked " + value); }

        // The ping-pong benchmark's call: counted, nothing recorded.
        public static int Pings;
        [RPC] void Ping(int value) { Pings += value; }
    }

    // Calls through the engine assembly's NetworkView, NetworkViewID and NetworkMessageInfo.
    public static partial class Drive
    {
        public static string UseKeptStream() { return StateScript.UseKeptStream(); }
        public static void CallOthers(NetworkView view, int value)
        {
            view.RPC("TakeInt", RPCMode.Others, value);
            // The declaration wants two arguments: reported, nothing sent.
            view.RPC("TakeIntString", RPCMode.Others, value);
        }
        public static void CallPlayer(NetworkView view, int player, int value)
        {
            NetworkPlayer target = new NetworkPlayer();
            target.index = player;
            view.RPC("TakeIntInfo", target, value);
        }
        public static string Read(NetworkView view)
        {
            int before = view.group;
            view.group = 32;
            int kept = view.group;
            view.group = 31;
            NetworkViewID id = view.viewID;
            object found = NetworkView.Find(id);
            view.stateSynchronization = NetworkStateSynchronization.Unreliable;
            return before + "|" + kept + "|" + view.group + "|" + id + "|" + (NetworkViewID.unassigned == new NetworkViewID()) + "|" +
                   (id == NetworkViewID.unassigned) + "|" + (found == (object)view) + "|" + id.isMine + "|" + id.owner.index + "|" +
                   view.stateSynchronization + "|" + ((object)default(NetworkMessageInfo).networkView == null);
        }
    }

    public class SecondReceiver : MonoBehaviour
    {
        [RPC] void Shared(int value) { Calls.Add("SecondReceiver.Shared " + value); }
    }

    public class Unmarked : MonoBehaviour
    {
        void Shared(int value) { Calls.Add("Unmarked.Shared " + value); }
    }

    // Writes constants when packing and reports what it read; keeps the stream to show it is dead
    // after the call.
    public class StateScript : MonoBehaviour
    {
        int health;
        float speed;
        string title = "";
        Vector3 aim;
        Quaternion turn;
        NetworkViewID target;
        bool alive;
        char grade;
        short level;
        public static BitStream Kept;

        void OnSerializeNetworkView(BitStream stream, NetworkMessageInfo info)
        {
            Kept = stream;
            if (stream.isWriting)
            {
                health = 42; speed = 2.5F; title = "h\u00e9llo"; aim = new Vector3(1, 2, 3);
                turn = new Quaternion(0, 0, 0.6F, 0.8F); alive = true; grade = 'A'; level = -9;
                object boxed = target;
                typeof(NetworkViewID).GetField("m_ID", BindingFlags.Instance | BindingFlags.NonPublic).SetValue(boxed, 7);
                target = (NetworkViewID)boxed;
            }
            stream.Serialize(ref health);
            stream.Serialize(ref speed);
            stream.Serialize(ref title);
            stream.Serialize(ref aim);
            stream.Serialize(ref turn);
            stream.Serialize(ref target);
            stream.Serialize(ref alive);
            stream.Serialize(ref grade);
            stream.Serialize(ref level);
            if (stream.isReading)
                Calls.Add("Read " + health + " " + Calls.Number(speed) + " " + title + " " + Calls.Text(aim) + " " +
                          Calls.Text(turn) + " " + Calls.Text(target) + " " + alive + " " + grade + " " + level +
                          " from " + info.sender.index);
            else
                Calls.Add("Wrote sender " + info.sender.index + " time " + info.timestamp.ToString(CultureInfo.InvariantCulture));
        }

        void OnNetworkInstantiate(NetworkMessageInfo info) { Calls.Add("Instantiated sender " + info.sender.index); }

        public static string UseKeptStream()
        {
            return Kept == null ? "none" : Kept.isReading.ToString();
        }
    }
}
