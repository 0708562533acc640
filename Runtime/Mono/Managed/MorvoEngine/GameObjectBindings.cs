using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public partial class GameObject
    {
        public GameObject(string name) { Internal_CreateGameObject(this, name); }
        public GameObject() { Internal_CreateGameObject(this, null); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_CreateGameObject(GameObject mono, string name);

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern GameObject CreatePrimitive(int type);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern GameObject Find(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern GameObject FindGameObjectWithTag(string tag);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern GameObject[] FindGameObjectsWithTag(string tag);

        [MethodImpl(MethodImplOptions.InternalCall)] public extern Component GetComponent(Type type);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern Component GetComponentByName(string type);
        public Component GetComponent(string type) { return GetComponentByName(type); }
        [MethodImpl(MethodImplOptions.InternalCall)]
        internal extern Component[] GetComponentsInternal(Type type, bool useSearchTypeAsArrayReturnType, bool recursive, bool includeInactive, bool reverse);
        public Component[] GetComponents(Type type) { return GetComponentsInternal(type, false, false, true, false); }
        public Component[] GetComponentsInChildren(Type type, bool includeInactive) { return GetComponentsInternal(type, false, true, includeInactive, false); }

        public extern Transform transform { [MethodImpl(MethodImplOptions.InternalCall)] get; }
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

        public extern int layer
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        public extern bool active
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        public extern bool activeSelf { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool activeInHierarchy { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetActive(bool value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetActiveRecursively(bool state);
        public extern bool isStatic
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        internal extern bool isStaticBatchable { [MethodImpl(MethodImplOptions.InternalCall)] get; }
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
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Component AddComponent(string className);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern Component Internal_AddComponentWithType(Type componentType);
        public Component AddComponent(Type componentType) { return Internal_AddComponentWithType(componentType); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void PlayAnimation(Object animation);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void StopAnimation();
    }
}
