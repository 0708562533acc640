using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // How a network view sends the state of its observed component.
    public enum NetworkStateSynchronization { Off = 0, ReliableDeltaCompressed = 1, Unreliable = 2 }

    public partial struct NetworkPlayer
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern string Internal_GetIPAddress(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int Internal_GetPort(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern string Internal_GetExternalIP();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int Internal_GetExternalPort();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern string Internal_GetLocalIP();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int Internal_GetLocalPort();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int Internal_GetPlayerIndex();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern string Internal_GetGUID(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern string Internal_GetLocalGUID();

        bool IsSelf { get { return index == Internal_GetPlayerIndex(); } }
        public string ipAddress { get { return IsSelf ? Internal_GetLocalIP() : Internal_GetIPAddress(index); } }
        public int port { get { return IsSelf ? Internal_GetLocalPort() : Internal_GetPort(index); } }
        public string guid { get { return IsSelf ? Internal_GetLocalGUID() : Internal_GetGUID(index); } }
        public string externalIP { get { return Internal_GetExternalIP(); } }
        public int externalPort { get { return Internal_GetExternalPort(); } }

        public static bool operator ==(NetworkPlayer a, NetworkPlayer b) { return a.index == b.index; }
        public static bool operator !=(NetworkPlayer a, NetworkPlayer b) { return a.index != b.index; }
        public override int GetHashCode() { return index.GetHashCode(); }
        public override bool Equals(object other) { return other is NetworkPlayer && ((NetworkPlayer)other).index == index; }
        public override string ToString() { return index.ToString(); }
    }

    public partial struct NetworkViewID
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void get_unassigned(out NetworkViewID value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Internal_IsMine(ref NetworkViewID value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_GetOwner(ref NetworkViewID value, out NetworkPlayer player);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern string INTERNAL_CALL_Internal_GetString(ref NetworkViewID value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_Internal_Compare(ref NetworkViewID lhs, ref NetworkViewID rhs);

        public static NetworkViewID unassigned { get { NetworkViewID value; get_unassigned(out value); return value; } }
        public bool isMine { get { return INTERNAL_CALL_Internal_IsMine(ref this); } }
        public NetworkPlayer owner { get { NetworkPlayer player; INTERNAL_CALL_Internal_GetOwner(ref this, out player); return player; } }
        public override string ToString() { return INTERNAL_CALL_Internal_GetString(ref this); }
        public static bool operator ==(NetworkViewID lhs, NetworkViewID rhs) { return INTERNAL_CALL_Internal_Compare(ref lhs, ref rhs); }
        public static bool operator !=(NetworkViewID lhs, NetworkViewID rhs) { return !INTERNAL_CALL_Internal_Compare(ref lhs, ref rhs); }
        public override int GetHashCode() { return m_ID ^ m_LevelPrefix ^ m_Type; }
        public override bool Equals(object other) { return other is NetworkViewID && this == (NetworkViewID)other; }
    }

    public partial struct NetworkMessageInfo
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern NetworkView NullNetworkView();

        public NetworkView networkView
        {
            get { return m_ViewID == NetworkViewID.unassigned ? NullNetworkView() : NetworkView.Find(m_ViewID); }
        }
    }

    // The component through which a game object takes part in a network game: its view ID, the
    // component whose state peers mirror, and the remote procedure calls of its scripts.
    public sealed partial class NetworkView : Behaviour
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_RPC(NetworkView view, string name, RPCMode mode, object[] args);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_RPC_Target(NetworkView view, string name, NetworkPlayer target, object[] args);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_GetViewID(out NetworkViewID viewID);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_SetViewID(NetworkView self, ref NetworkViewID viewID);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern NetworkView INTERNAL_CALL_Find(ref NetworkViewID viewID);

        public void RPC(string name, RPCMode mode, params object[] args) { Internal_RPC(this, name, mode, args); }
        public void RPC(string name, NetworkPlayer target, params object[] args) { Internal_RPC_Target(this, name, target, args); }

        public extern Component observed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern NetworkStateSynchronization stateSynchronization { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public NetworkViewID viewID
        {
            get { NetworkViewID value; Internal_GetViewID(out value); return value; }
            set { INTERNAL_CALL_Internal_SetViewID(this, ref value); }
        }
        public extern int group { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public bool isMine { get { return viewID.isMine; } }
        public NetworkPlayer owner { get { return viewID.owner; } }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool SetScope(NetworkPlayer player, bool relevancy);

        public static NetworkView Find(NetworkViewID viewID) { return INTERNAL_CALL_Find(ref viewID); }
    }
}
