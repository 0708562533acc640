using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // Why a connection could not be made (OnFailedToConnect, OnFailedToConnectToMasterServer); the
    // positive values are the networking kit's.
    public enum NetworkConnectionError
    {
        NoError = 0,
        RSAPublicKeyMismatch = 21,
        CreateSocketOrThreadFailure = -1,
        IncorrectParameters = -2,
        EmptyConnectTarget = -3,
        InternalDirectConnectFailed = -4,
        NATTargetNotConnected = 69,
        NATTargetConnectionLost = 71,
        NATPunchthroughFailed = 73,
        AlreadyConnectedToAnotherServer = -5,
        ConnectionFailed = 15,
        TooManyConnectedPlayers = 18,
        ConnectionBanned = 22,
        AlreadyConnectedToServer = 16,
        InvalidPassword = 23
    }

    // Why a connection ended (OnDisconnectedFromServer, OnDisconnectedFromMasterServer).
    public enum NetworkDisconnection { LostConnection = 20, Disconnected = 19 }

    // What OnMasterServerEvent reports.
    public enum MasterServerEvent
    {
        RegistrationFailedGameType = 0,
        RegistrationFailedGameName = 1,
        RegistrationFailedNoServer = 2,
        RegistrationSucceeded = 3,
        HostListReceived = 4
    }

    // One round trip to an IPv4 address, measured in the background; time is -1 until a reply came.
    public sealed class Ping
    {
        internal IntPtr pingWrapper;

        [MethodImpl(MethodImplOptions.InternalCall)] public extern Ping(string address);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void DestroyPing();
        ~Ping() { DestroyPing(); }

        public extern bool isDone { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int time { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern string ip { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }

    // One game server of a master server's list.
    public sealed class HostData
    {
        int m_Nat;
        string m_GameType;
        string m_GameName;
        int m_ConnectedPlayers;
        int m_PlayerLimit;
        string[] m_IP;
        int m_Port;
        int m_PasswordProtected;
        string m_Comment;
        string m_GUID;

        public bool useNat { get { return m_Nat != 0; } set { m_Nat = value ? 1 : 0; } }
        public string gameType { get { return m_GameType; } set { m_GameType = value; } }
        public string gameName { get { return m_GameName; } set { m_GameName = value; } }
        public int connectedPlayers { get { return m_ConnectedPlayers; } set { m_ConnectedPlayers = value; } }
        public int playerLimit { get { return m_PlayerLimit; } set { m_PlayerLimit = value; } }
        public string[] ip { get { return m_IP; } set { m_IP = value; } }
        public int port { get { return m_Port; } set { m_Port = value; } }
        public bool passwordProtected { get { return m_PasswordProtected != 0; } set { m_PasswordProtected = value ? 1 : 0; } }
        public string comment { get { return m_Comment; } set { m_Comment = value; } }
        public string guid { get { return m_GUID; } set { m_GUID = value; } }
    }

    // The master server: game servers register with it, and any peer asks it for the servers of a
    // game type.
    public sealed class MasterServer
    {
        public static extern string ipAddress { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int port { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int updateRate { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool dedicatedServer { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void RegisterHost(string gameTypeName, string gameName, string comment);
        public static void RegisterHost(string gameTypeName, string gameName) { RegisterHost(gameTypeName, gameName, ""); }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void UnregisterHost();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void RequestHostList(string gameTypeName);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern HostData[] PollHostList();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void ClearHostList();
    }
}
