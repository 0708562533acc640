using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // What this peer is in the network game.
    public enum NetworkPeerType { Disconnected = 0, Server = 1, Client = 2 }

    // How much the network layer writes to the log.
    public enum NetworkLogLevel { Off = 0, Informational = 1, Full = 2 }

    // What the connection tester found out about this machine; Undetermined while a test runs.
    public enum ConnectionTesterStatus
    {
        Error = -2,
        Undetermined = -1,
        PublicIPIsConnectable = 2,
        PublicIPPortBlocked = 3,
        PublicIPNoServerStarted = 4,
        LimitedNATPunchthroughPortRestricted = 5,
        LimitedNATPunchthroughSymmetric = 6,
        NATPunchthroughFullCone = 7,
        NATPunchthroughAddressRestrictedCone = 8
    }

    // The network game of this peer: starting a server or connecting to one, the connected players,
    // groups and buffered remote procedure calls, view IDs, objects instantiated on every peer, and
    // the outside services (NAT facilitator, connection tester, proxy).
    public sealed class Network
    {
        // Removes buffered calls of every group.
        const uint kAllGroups = 0xFFFFFFFF;

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern NetworkConnectionError InitializeServer(int connections, int listenPort, bool useNat);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern NetworkConnectionError Internal_InitializeServerDeprecated(int connections, int listenPort);
        public static NetworkConnectionError InitializeServer(int connections, int listenPort) { return Internal_InitializeServerDeprecated(connections, listenPort); }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void InitializeSecurity();
        public static extern string incomingPassword { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern NetworkLogLevel logLevel { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] static extern NetworkConnectionError Internal_ConnectToSingleIP(string IP, int remotePort, int localPort, string password);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern NetworkConnectionError Internal_ConnectToGuid(string guid, string password);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern NetworkConnectionError Internal_ConnectToIPs(string[] IP, int remotePort, int localPort, string password);
        public static NetworkConnectionError Connect(string IP, int remotePort) { return Internal_ConnectToSingleIP(IP, remotePort, 0, ""); }
        public static NetworkConnectionError Connect(string IP, int remotePort, string password) { return Internal_ConnectToSingleIP(IP, remotePort, 0, password); }
        // Every address is pinged; the first that answers is connected.
        public static NetworkConnectionError Connect(string[] IPs, int remotePort) { return Internal_ConnectToIPs(IPs, remotePort, 0, ""); }
        public static NetworkConnectionError Connect(string[] IPs, int remotePort, string password) { return Internal_ConnectToIPs(IPs, remotePort, 0, password); }
        // A server known by its GUID, reached through the NAT facilitator.
        public static NetworkConnectionError Connect(string GUID) { return Internal_ConnectToGuid(GUID, ""); }
        public static NetworkConnectionError Connect(string GUID, string password) { return Internal_ConnectToGuid(GUID, password); }
        public static NetworkConnectionError Connect(HostData hostData) { return Connect(hostData, ""); }
        public static NetworkConnectionError Connect(HostData hostData, string password)
        {
            if (hostData == null)
                throw new NullReferenceException();
            if (hostData.useNat && !string.IsNullOrEmpty(hostData.guid))
                return Connect(hostData.guid, password);
            return Connect(hostData.ip, hostData.port, password);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void Disconnect(int timeout);
        public static void Disconnect() { Disconnect(200); }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void CloseConnection(NetworkPlayer target, bool sendDisconnectionNotification);

        public static extern NetworkPlayer[] connections { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern int Internal_GetPlayer();
        public static NetworkPlayer player { get { NetworkPlayer own = new NetworkPlayer(); own.index = Internal_GetPlayer(); return own; } }
        public static extern bool isClient { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool isServer { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern NetworkPeerType peerType { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int maxConnections { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int GetLastPing(NetworkPlayer player);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int GetAveragePing(NetworkPlayer player);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void Internal_GetTime(out double time);
        public static double time { get { double now; Internal_GetTime(out now); return now; } }
        public static extern float sendRate { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool isMessageQueueRunning { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void SetLevelPrefix(int prefix);

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void SetReceivingEnabled(NetworkPlayer player, int group, bool enabled);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void Internal_SetSendingGlobal(int group, bool enabled);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void Internal_SetSendingSpecific(NetworkPlayer player, int group, bool enabled);
        public static void SetSendingEnabled(int group, bool enabled) { Internal_SetSendingGlobal(group, enabled); }
        public static void SetSendingEnabled(NetworkPlayer player, int group, bool enabled) { Internal_SetSendingSpecific(player, group, enabled); }

        // The buffered calls of a player, of a view or of a group; -1 and the unassigned ID match all.
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Internal_RemoveRPCs(int playerIndex, ref NetworkViewID viewID, uint channelMask);
        static void Internal_RemoveRPCs(int playerIndex, NetworkViewID viewID, uint channelMask) { INTERNAL_CALL_Internal_RemoveRPCs(playerIndex, ref viewID, channelMask); }
        public static void RemoveRPCs(NetworkPlayer playerID) { Internal_RemoveRPCs(playerID.index, NetworkViewID.unassigned, kAllGroups); }
        public static void RemoveRPCs(NetworkPlayer playerID, int group) { Internal_RemoveRPCs(playerID.index, NetworkViewID.unassigned, 1u << group); }
        public static void RemoveRPCs(NetworkViewID viewID) { Internal_RemoveRPCs(-1, viewID, kAllGroups); }
        public static void RemoveRPCs(NetworkViewID viewID, int group) { Internal_RemoveRPCs(-1, viewID, 1u << group); }
        public static void RemoveRPCsInGroup(int group) { Internal_RemoveRPCs(-1, NetworkViewID.unassigned, 1u << group); }

        [MethodImpl(MethodImplOptions.InternalCall)] static extern void Internal_AllocateViewID(out NetworkViewID viewID);
        public static NetworkViewID AllocateViewID() { NetworkViewID viewID; Internal_AllocateViewID(out viewID); return viewID; }
        public static extern int minimumAllocatableViewIDs { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] static extern Object INTERNAL_CALL_Instantiate(Object prefab, ref Vector3 position, ref Quaternion rotation, int group);
        public static Object Instantiate(Object prefab, Vector3 position, Quaternion rotation, int group) { return INTERNAL_CALL_Instantiate(prefab, ref position, ref rotation, group); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Destroy(ref NetworkViewID viewID);
        public static void Destroy(NetworkViewID viewID) { INTERNAL_CALL_Destroy(ref viewID); }
        public static void Destroy(GameObject gameObject)
        {
            if (gameObject == null)
                return;
            NetworkView view = gameObject.networkView as NetworkView;
            if (view != null)
                Destroy(view.viewID);
            else
                Debug.LogError("Couldn't destroy game object because no network view is attached to it.", gameObject);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void DestroyPlayerObjects(NetworkPlayer playerID);

        public static extern bool useNat { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        // The address with its port ("a.b.c.d:port"); the default facilitator is looked up first.
        public static extern string natFacilitatorIP { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int natFacilitatorPort { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        // A test runs over several frames: poll until the answer is no longer Undetermined.
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern ConnectionTesterStatus TestConnection(bool forceTest);
        public static ConnectionTesterStatus TestConnection() { return TestConnection(false); }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern ConnectionTesterStatus TestConnectionNAT(bool forceTest);
        public static ConnectionTesterStatus TestConnectionNAT() { return TestConnectionNAT(false); }
        public static extern string connectionTesterIP { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int connectionTesterPort { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool HavePublicAddress();
        public static extern string proxyIP { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int proxyPort { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool useProxy { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern string proxyPassword { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
