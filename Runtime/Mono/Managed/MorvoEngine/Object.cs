using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // The managed side of an engine object. Native code reads and writes the first two fields:
    // the instance ID and the cached native pointer.
    public class Object
    {
        private int m_InstanceID;
        private IntPtr m_CachedPtr;

        public int GetInstanceID() { return m_InstanceID; }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool CompareBaseObjectsInternal(Object lhs, Object rhs);

        public static bool operator ==(Object x, Object y) { return CompareBaseObjectsInternal(x, y); }
        public static bool operator !=(Object x, Object y) { return !CompareBaseObjectsInternal(x, y); }
        public static implicit operator bool(Object exists) { return !CompareBaseObjectsInternal(exists, null); }

        public override bool Equals(object other) { return CompareBaseObjectsInternal(this, other as Object); }
        public override int GetHashCode() { return m_InstanceID; }
    }

    public class Component : Object {}
    public class Behaviour : Component {}
    public class MonoBehaviour : Behaviour {}
    public class ScriptableObject : Object {}
    public class Transform : Component {}
    public class GameObject : Object {}
    public class Camera : Behaviour {}
    public class RenderTexture : Texture {}
    public class Texture : Object {}
    public class Texture2D : Texture {}

    public class MorvoException : Exception
    {
        public MorvoException() {}
        public MorvoException(string message) : base(message) {}
    }

    // The GUI event: its first field holds the native event record.
    public sealed class Event
    {
        private IntPtr m_Ptr;
        public IntPtr NativePointer { get { return m_Ptr; } }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern void InitPtr(IntPtr pointer);

        public static void Internal_MakeMasterEventCurrent() {}
    }
}
