using System;
using MorvoEngine;

namespace RPCTests
{
    // Hears the master server's script messages.
    public class MasterServerListener : MonoBehaviour
    {
        void OnMasterServerEvent(MasterServerEvent e) { Calls.Add("OnMasterServerEvent " + e); }
        void OnFailedToConnectToMasterServer(NetworkConnectionError error) { Calls.Add("OnFailedToConnectToMasterServer " + error); }
    }

    // Calls through the engine assembly's MasterServer and Ping.
    public static class ServicesDrive
    {
        static Ping s_Ping;

        public static string Register(int port)
        {
            MasterServer.ipAddress = "127.0.0.1";
            MasterServer.port = port;
            MasterServer.updateRate = 5;
            MasterServer.dedicatedServer = true;
            MasterServer.RegisterHost("shooter", "Arena", "fun");
            return MasterServer.ipAddress + "|" + MasterServer.port + "|" + MasterServer.updateRate + "|" + MasterServer.dedicatedServer;
        }

        public static string RegisterWithoutGameType()
        {
            MasterServer.RegisterHost("", "Arena");
            return "";
        }

        public static string RequestHosts()
        {
            MasterServer.RequestHostList("shooter");
            return "";
        }

        public static string PollHosts()
        {
            HostData[] hosts = MasterServer.PollHostList();
            string text = hosts.Length.ToString();
            foreach (HostData host in hosts)
                text += "|" + host.gameType + "," + host.gameName + "," + host.connectedPlayers + "," + host.playerLimit + "," +
                        string.Join("/", host.ip) + "," + host.passwordProtected + "," + host.comment + "," + host.useNat + "," + host.guid;
            MasterServer.ClearHostList();
            return text + "|" + MasterServer.PollHostList().Length;
        }

        public static string Unregister()
        {
            MasterServer.UnregisterHost();
            MasterServer.dedicatedServer = false;
            return "";
        }

        public static string StartPing(string address)
        {
            s_Ping = new Ping(address);
            return s_Ping.ip;
        }

        public static string ReadPing()
        {
            return s_Ping.isDone + "|" + (s_Ping.time >= 0) + "|" + s_Ping.time;
        }

        public static string DestroyPing()
        {
            s_Ping.DestroyPing();
            s_Ping.DestroyPing();
            try
            {
                bool done = s_Ping.isDone;
                return "read " + done;
            }
            catch (NullReferenceException)
            {
                return "raised";
            }
        }
    }
}
