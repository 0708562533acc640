using System;

namespace MorvoEngine
{
    // Who receives a remote procedure call; the buffered forms are also replayed to players who
    // connect later.
    public enum RPCMode { Server = 0, Others = 1, All = 2, OthersBuffered = 5, AllBuffered = 6 }

    // Names one network view on every peer: level prefix, ID and type (1 a scene ID), as the native
    // side lays them out.
    public partial struct NetworkViewID
    {
        int m_LevelPrefix;
        int m_ID;
        int m_Type;
    }

    // What the receiver of a remote procedure call knows about it; filled in on arrival.
    public partial struct NetworkMessageInfo
    {
        double m_TimeStamp;
        NetworkPlayer m_Sender;
        NetworkViewID m_ViewID;

        public double timestamp { get { return m_TimeStamp; } }
        public NetworkPlayer sender { get { return m_Sender; } }
    }
}
