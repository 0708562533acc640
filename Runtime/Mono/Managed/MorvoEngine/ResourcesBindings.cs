using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public sealed partial class Resources
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Object Load(string path, Type systemTypeInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Object[] LoadAll(string path, Type systemTypeInstance);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern ResourceRequest LoadAsync(string path, Type type);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Object GetBuiltinResource(Type type, string path);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Object[] FindObjectsOfTypeAll(Type type);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void UnloadAsset(Object assetToUnload);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern AsyncOperation UnloadUnusedAssets();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Object LoadAssetAtPath(string assetPath, Type type);

        public static Object Load(string path) { return Load(path, typeof(Object)); }
        public static T Load<T>(string path) where T : Object { return (T)Load(path, typeof(T)); }
        public static Object[] LoadAll(string path) { return LoadAll(path, typeof(Object)); }
        public static ResourceRequest LoadAsync(string path) { return LoadAsync(path, typeof(Object)); }
        public static T GetBuiltinResource<T>(string path) where T : Object { return (T)GetBuiltinResource(typeof(T), path); }
    }

    // The native load operation is the base's handle; the path and the type follow it, filled by
    // Resources.LoadAsync.
    public sealed partial class ResourceRequest
    {
        internal string m_Path;
        internal Type m_Type;

        public Object asset { get { return Resources.Load(m_Path, m_Type); } }
    }
}
