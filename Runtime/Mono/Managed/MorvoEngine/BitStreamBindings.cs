using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // The stream OnSerializeNetworkView receives: each Serialize call writes the value when the
    // engine packs the view's state and reads it into the variable when a state arrives, so a script
    // describes its state once. The stream is only usable during that call.
    public sealed class BitStream
    {
        internal IntPtr m_Ptr;

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Serializeb(ref bool value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Serializec(ref char value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Serializes(ref short value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Serializei(ref int value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Serializef(ref float value, float maxDelta);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Serializeq(BitStream self, ref Quaternion value, float maxDelta);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Serializev(BitStream self, ref Vector3 value, float maxDelta);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Serializen(BitStream self, ref NetworkViewID value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Serialize(ref string value);

        public extern bool isReading { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isWriting { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public void Serialize(ref bool value) { Serializeb(ref value); }
        public void Serialize(ref char value) { Serializec(ref value); }
        public void Serialize(ref short value) { Serializes(ref value); }
        public void Serialize(ref int value) { Serializei(ref value); }
        public void Serialize(ref float value) { Serializef(ref value, 0.00001F); }
        public void Serialize(ref float value, float maxDelta) { Serializef(ref value, maxDelta); }
        public void Serialize(ref Quaternion value) { INTERNAL_CALL_Serializeq(this, ref value, 0.00001F); }
        public void Serialize(ref Quaternion value, float maxDelta) { INTERNAL_CALL_Serializeq(this, ref value, maxDelta); }
        public void Serialize(ref Vector3 value) { INTERNAL_CALL_Serializev(this, ref value, 0.00001F); }
        public void Serialize(ref Vector3 value, float maxDelta) { INTERNAL_CALL_Serializev(this, ref value, maxDelta); }
        public void Serialize(ref NetworkViewID value) { INTERNAL_CALL_Serializen(this, ref value); }
    }
}
