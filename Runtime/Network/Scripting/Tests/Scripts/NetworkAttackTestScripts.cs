using System;
using System.Collections.Generic;
using MorvoEngine;
using Object = MorvoEngine.Object;

namespace RPCTests
{
    // A script that misbehaves from its RPC (Where 1 and 2) or from OnSerializeNetworkView (Where 3),
    // on the game object it was armed for. Mode: 1 destroys its game object at once, 2 its network
    // view, 3 the other script that declares the RPC, 4 itself and then throws, 5 throws, 6
    // disables its network view, 7 allocates until the collector runs, 8 destroys another view's
    // game object of its session at once.
    public class Attacker : MonoBehaviour
    {
        public static GameObject Target, Victim;
        public static int Where, Mode;

        [RPC] void Shared(int value) { Calls.Add("Attacker.Shared " + value); Attack(1); }

        static int s_Packed;

        void OnSerializeNetworkView(BitStream stream, NetworkMessageInfo info)
        {
            // A new value every pass, so that every pass sends an update.
            int value = stream.isWriting ? ++s_Packed : 0;
            stream.Serialize(ref value);
            Calls.Add("Attacker." + (stream.isWriting ? "Wrote " : "Read ") + value);
            Attack(2);
        }

        void Attack(int kind)
        {
            if (Target == null || gameObject != Target || kind != (Where == 3 ? 2 : 1))
                return;
            Target = null;
            switch (Mode)
            {
            case 1: DestroyImmediate(gameObject); break;
            case 2: DestroyImmediate(GetComponent(typeof(NetworkView))); break;
            case 3: DestroyImmediate(GetComponent(typeof(SecondReceiver))); break;
            case 4:
                DestroyImmediate(this);
                throw new InvalidOperationException("raised by a destroyed script");
            case 5: throw new InvalidOperationException("raised by an attacking script");
            case 6: ((NetworkView)GetComponent(typeof(NetworkView))).enabled = false; break;
            case 8: DestroyImmediate(Victim); break;
            case 7:
                List<byte[]> kept = new List<byte[]>();
                for (int i = 0; i < 200; ++i)
                    kept.Add(new byte[4096]);
                GC.Collect();
                break;
            }
        }
    }

    public static partial class Drive
    {
        public static void Arm(GameObject target, GameObject victim, int where, int mode)
        {
            Attacker.Target = target;
            Attacker.Victim = victim;
            Attacker.Where = where;
            Attacker.Mode = mode;
        }

        public static string Armed() { return (Attacker.Target != null).ToString(); }
    }

    // A script that, on the second pass of the game object it was armed for, destroys at once its
    // game object (Mode 1) or its network view (Mode 2) before it serializes a steady value and a
    // count: the pass goes on against the state of the pass before.
    public class LateSerializer : MonoBehaviour
    {
        public static GameObject Target;
        public static int Mode, Passes;
        static int s_Packed;

        void OnSerializeNetworkView(BitStream stream, NetworkMessageInfo info)
        {
            bool attack = Target != null && gameObject == Target && ++Passes == 2;
            if (attack)
            {
                Target = null;
                if (Mode == 1)
                    DestroyImmediate(gameObject);
                else
                    DestroyImmediate(GetComponent(typeof(NetworkView)));
            }
            int steady = stream.isWriting ? 7 : 0;
            int count = stream.isWriting ? ++s_Packed : 0;
            stream.Serialize(ref steady);
            stream.Serialize(ref count);
            if (attack)
                Calls.Add((stream.isWriting ? "wrote " : "read ") + steady + " after the destruction");
        }
    }

    public static partial class Drive
    {
        public static void ArmLate(GameObject target, int mode)
        {
            LateSerializer.Target = target;
            LateSerializer.Mode = mode;
            LateSerializer.Passes = 0;
        }

        public static string LateArmed() { return (LateSerializer.Target != null).ToString(); }
    }

    // A script that misbehaves from a connection message of the project's manager (Where: 1
    // OnServerInitialized, 2 OnPlayerConnected, 3 OnConnectedToServer, 4 OnDisconnectedFromServer).
    // Mode: 1 disconnects, 2 closes the player's connection, 3 destroys its game object at once, 4
    // throws, 5 starts a server.
    public class ConnectionAttacker : MonoBehaviour
    {
        public static int Where, Mode;

        void OnServerInitialized(NetworkPlayer player) { Attack(1, player); }
        void OnPlayerConnected(NetworkPlayer player) { Attack(2, player); }
        void OnConnectedToServer() { Attack(3, new NetworkPlayer()); }
        void OnDisconnectedFromServer(NetworkDisconnection reason) { Attack(4, new NetworkPlayer()); }

        void Attack(int where, NetworkPlayer player)
        {
            if (where != Where)
                return;
            Where = 0;
            Calls.Add("attacked " + where);
            switch (Mode)
            {
            case 1: Network.Disconnect(); break;
            case 2: Network.CloseConnection(player, true); break;
            case 3: DestroyImmediate(gameObject); break;
            case 4: throw new InvalidOperationException("raised by a connection message");
            case 5: Calls.Add("started " + Network.InitializeServer(4, 0, false)); break;
            }
        }
    }

    public static partial class GameDrive
    {
        public static void ArmConnection(int where, int mode)
        {
            ConnectionAttacker.Where = where;
            ConnectionAttacker.Mode = mode;
        }
    }

    // A script of an instantiated copy that misbehaves from OnNetworkInstantiate. Mode: 1 destroys
    // the copy at once, 2 destroys itself and throws, 3 throws.
    public class InstantiateAttacker : MonoBehaviour
    {
        public static int Mode;

        void OnNetworkInstantiate(NetworkMessageInfo info)
        {
            Calls.Add("instantiated " + Mode);
            switch (Mode)
            {
            case 1: DestroyImmediate(gameObject); break;
            case 2:
                DestroyImmediate(this);
                throw new InvalidOperationException("raised by a destroyed copy's script");
            case 3: throw new InvalidOperationException("raised by a copy's script");
            }
        }
    }

    public static partial class GameDrive
    {
        public static void ArmInstantiate(int mode) { InstantiateAttacker.Mode = mode; }
    }

    // A script of the project manager's server that calls the network manager from a callback
    // (Where: 1 an arriving RPC, 2 OnSerializeNetworkView while packing, 3 OnPlayerDisconnected),
    // on the game object it was armed for. Mode: 1 disconnects, 2 destroys its view over the
    // network, 3 removes its view's buffered calls, 4 takes the player out of its view's scope, 5
    // closes the player's connection, 6 destroys the player's objects.
    public class NetworkCallAttacker : MonoBehaviour
    {
        public static GameObject Target;
        public static int Where, Mode;
        static int s_Packed;

        [RPC] void Poke(NetworkMessageInfo info) { Attack(1, info.sender); }

        void OnSerializeNetworkView(BitStream stream, NetworkMessageInfo info)
        {
            int value = stream.isWriting ? ++s_Packed : 0;
            stream.Serialize(ref value);
            NetworkPlayer[] players = Network.connections;
            if (stream.isWriting && players.Length > 0)
                Attack(2, players[0]);
        }

        void OnPlayerDisconnected(NetworkPlayer player) { Attack(3, player); }

        void Attack(int where, NetworkPlayer player)
        {
            if (Target == null || gameObject != Target || where != Where)
                return;
            Target = null;
            Calls.Add("attacked " + where + " " + Mode);
            NetworkView view = (NetworkView)GetComponent(typeof(NetworkView));
            switch (Mode)
            {
            case 1: Network.Disconnect(); break;
            case 2: Network.Destroy(view.viewID); break;
            case 3: Network.RemoveRPCs(view.viewID); break;
            case 4: view.SetScope(player, false); break;
            case 5: Network.CloseConnection(player, true); break;
            case 6: Network.DestroyPlayerObjects(player); break;
            }
        }
    }

    public static partial class GameDrive
    {
        public static void ArmNetworkCall(GameObject target, int where, int mode)
        {
            NetworkCallAttacker.Target = target;
            NetworkCallAttacker.Where = where;
            NetworkCallAttacker.Mode = mode;
        }
    }
}
