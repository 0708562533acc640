using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public partial class Component
    {
        public Transform transform { get { return InternalGetTransform(); } }
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern Transform InternalGetTransform();

        public GameObject gameObject { get { return InternalGetGameObject(); } }
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern GameObject InternalGetGameObject();

        public extern Component rigidbody { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component rigidbody2D { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Camera camera { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component light { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component animation { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component constantForce { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component renderer { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component audio { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component guiText { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component networkView { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component guiElement { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component guiTexture { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component collider { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component collider2D { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component hingeJoint { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component particleEmitter { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Component particleSystem { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern Component GetComponent(Type type);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Component[] GetComponents(Type type);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern Component[] GetComponentsWithCorrectReturnType(Type type);

        public extern bool active
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        public extern string tag
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool CompareTag(string tag);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SendMessageUpwards(string methodName, object value, int options);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SendMessage(string methodName, object value, int options);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void BroadcastMessage(string methodName, object parameter, int options);
        public void SendMessage(string methodName) { SendMessage(methodName, null, 0); }
        public void BroadcastMessage(string methodName) { BroadcastMessage(methodName, null, 0); }
    }
}
