using System;
using MorvoEngine;

namespace RPCTests
{
    // Hears the network game's script messages.
    public class NetworkListener : MonoBehaviour
    {
        void OnServerInitialized(NetworkPlayer player) { Calls.Add("OnServerInitialized " + player.index); }
        void OnPlayerConnected(NetworkPlayer player) { Calls.Add("OnPlayerConnected " + player.index); }
        void OnPlayerDisconnected(NetworkPlayer player) { Calls.Add("OnPlayerDisconnected " + player.index); }
        void OnConnectedToServer() { Calls.Add("OnConnectedToServer"); }
        void OnDisconnectedFromServer(NetworkDisconnection reason) { Calls.Add("OnDisconnectedFromServer " + reason); }
        void OnFailedToConnect(NetworkConnectionError error) { Calls.Add("OnFailedToConnect " + error); }
    }

    // Calls through the engine assembly's Network class.
    public static partial class GameDrive
    {
        static NetworkPlayer Player(int index)
        {
            NetworkPlayer player = new NetworkPlayer();
            player.index = index;
            return player;
        }

        static string Role()
        {
            return Network.peerType + "|" + Network.isServer + "|" + Network.isClient + "|" + Network.player.index;
        }

        public static string StartServer()
        {
            NetworkConnectionError result = Network.InitializeServer(4, 0, false);
            return result + "|" + Role() + "|" + Network.maxConnections;
        }

        public static string ConnectTo(int port)
        {
            // One address in the list connects at once, as a single address does.
            NetworkConnectionError result = Network.Connect(new string[] { "127.0.0.1" }, port);
            return result + "|" + Role();
        }

        public static string ReadRole() { return Role(); }

        public static string ReadConnections()
        {
            NetworkPlayer[] players = Network.connections;
            string text = players.Length.ToString();
            foreach (NetworkPlayer player in players)
                text += "|" + player.index + "," + player.ipAddress + "," + player.port + "," + player.guid + "," +
                        (Network.GetLastPing(player) == Network.GetAveragePing(player)) + "," + (Network.GetLastPing(player) >= -1);
            return text + "|" + (Network.time > 0.0);
        }

        public static string SendAndBuffer(NetworkView view, int value)
        {
            view.RPC("TakeInt", RPCMode.Others, value);
            view.RPC("TakeInt", RPCMode.OthersBuffered, value + 1);
            return "";
        }

        public static string RemoveGroup(int group)
        {
            Network.RemoveRPCsInGroup(group);
            return "";
        }

        public static string RemoveView(NetworkView view)
        {
            Network.RemoveRPCs(view.viewID);
            return "";
        }

        public static string SetGroups(int player)
        {
            Network.SetSendingEnabled(3, false);
            Network.SetSendingEnabled(Player(player), 2, false);
            Network.SetReceivingEnabled(Player(player), 4, false);
            // Not connected: each is reported and changes nothing.
            Network.SetSendingEnabled(Player(99), 2, false);
            Network.SetReceivingEnabled(Player(99), 4, false);
            return "";
        }

        public static string Close(int player, bool notify)
        {
            Network.CloseConnection(Player(player), notify);
            return Network.connections.Length.ToString();
        }

        public static string Disconnect(int timeout)
        {
            Network.Disconnect(timeout);
            return Role();
        }

        public static string AllocateViewID()
        {
            return Network.AllocateViewID().ToString();
        }

        public static string Instantiate(GameObject prefab, int group)
        {
            try
            {
                MorvoEngine.Object made = Network.Instantiate(prefab, new Vector3(1, 2, 3), new Quaternion(0, 0, 0, 1), group);
                GameObject copy = made as GameObject;
                if (copy == null)
                    return made == null ? "null" : made.GetType().Name;
                NetworkView view = copy.networkView as NetworkView;
                return copy.name + "|" + (view != null ? view.viewID.ToString() : "no view");
            }
            catch (NullReferenceException)
            {
                return "NullReferenceException";
            }
        }

        public static string DestroyCopy(GameObject copy)
        {
            Network.Destroy(copy);
            return "";
        }

        public static string DestroyPlayer(int player)
        {
            Network.DestroyPlayerObjects(Player(player));
            return "";
        }

        // Bad arguments: each answer is the connection error number the call returned.
        public static string BadConnects()
        {
            return (int)Network.Connect((string)null, 25000) + "|" + (int)Network.Connect("127.0.0.1", -1) + "|" +
                   (int)Network.Connect("127.0.0.1", 70000) + "|" + (int)Network.InitializeServer(4, 70000) + "|" +
                   (int)Network.InitializeServer(-1, 0) + "|" + (int)Network.InitializeServer(4, -5, false) + "|" +
                   (int)Network.Connect((string[])null, 25000) + "|" + (int)Network.Connect(new string[0], 25000) + "|" +
                   (int)Network.Connect("not a guid") + "|" + (int)Network.Connect("18446744073709551615") + "|" +
                   (int)Network.Connect("99999999999999999999") + "|" + (int)Network.Connect((string)null) + "|" +
                   Network.peerType;
        }

        public static string ConnectToGuid(string guid, string password)
        {
            NetworkConnectionError result = Network.Connect(guid, password);
            return (int)result + "|" + Network.useNat;
        }

        public static string Facilitator()
        {
            return Network.natFacilitatorIP + "|" + Network.natFacilitatorPort;
        }

        public static string SetFacilitator(string address, int port)
        {
            Network.natFacilitatorPort = port;
            if (address != "-")
                Network.natFacilitatorIP = address;
            return Facilitator();
        }

        public static string Tester()
        {
            return Network.connectionTesterIP + "|" + Network.connectionTesterPort;
        }

        public static string SetTester(string address, int port)
        {
            Network.connectionTesterPort = port;
            if (address != "-")
                Network.connectionTesterIP = address;
            return Tester();
        }

        public static string Test(bool nat, bool force)
        {
            return (nat ? Network.TestConnectionNAT(force) : Network.TestConnection(force)) + "|" + Network.HavePublicAddress();
        }

        public static string Proxy(string address, int port, bool use, string password)
        {
            string before = Network.proxyIP + "|" + Network.proxyPort + "|" + Network.useProxy + "|" + Network.proxyPassword;
            Network.proxyPort = port;
            Network.proxyIP = address;
            Network.useProxy = use;
            Network.proxyPassword = password;
            return before + "/" + Network.proxyIP + "|" + Network.proxyPort + "|" + Network.useProxy + "|" + Network.proxyPassword;
        }

        public static string Settings()
        {
            Network.maxConnections = -2;
            int keptMax = Network.maxConnections;
            Network.maxConnections = 6;
            Network.minimumAllocatableViewIDs = 120;
            Network.sendRate = 30;
            Network.logLevel = NetworkLogLevel.Full;
            Network.isMessageQueueRunning = false;
            bool stopped = !Network.isMessageQueueRunning;
            Network.isMessageQueueRunning = true;
            Network.incomingPassword = "s\u00e9same";
            string password = Network.incomingPassword;
            Network.incomingPassword = null;
            Network.SetLevelPrefix(3);
            return keptMax + "|" + Network.maxConnections + "|" + Network.minimumAllocatableViewIDs + "|" + Network.sendRate + "|" +
                   Network.logLevel + "|" + stopped + "|" + password + "|" + Network.incomingPassword.Length + "|" +
                   Network.GetLastPing(Player(9)) + "|" + Network.useNat;
        }
    }
}
