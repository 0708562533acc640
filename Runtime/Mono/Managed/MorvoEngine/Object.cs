using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MorvoEngine
{
    // The managed side of an engine object. Native code reads and writes the first two fields:
    // the instance ID and the cached native pointer.
    public partial class Object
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

    public partial class Component : Object {}
    public partial class Behaviour : Component {}
    public partial class MonoBehaviour : Behaviour {}
    public partial class Transform : Component {}
    public partial class GameObject : Object {}
    public partial class Camera : Behaviour {}
    public partial class RenderTexture : Texture {}
    public partial class Texture : Object {}
    public partial class Texture2D : Texture {}

    public partial class MorvoException : Exception
    {
        public MorvoException() {}
        public MorvoException(string message) : base(message) {}
    }

    // The GUI event: its first field holds the native event record.
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class Event
    {
        private IntPtr m_Ptr;
        private MadeRecord m_Made;
        public IntPtr NativePointer { get { return m_Ptr; } }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public extern void InitPtr(IntPtr pointer);
    }
}
