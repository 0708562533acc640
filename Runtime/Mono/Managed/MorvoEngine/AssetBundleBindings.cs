using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public sealed partial class AssetBundle
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern AssetBundleCreateRequest CreateFromMemory(byte[] binary);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern AssetBundle CreateFromMemoryImmediate(byte[] binary);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern AssetBundle CreateFromFile(string path);
        public extern Object mainAsset { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool Contains(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Object Load(string name, Type type);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AssetBundleRequest LoadAsync(string name, Type type);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Object[] LoadAll(Type type);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Unload(bool unloadAllLoadedObjects);

        public Object Load(string name) { return Load(name, typeof(Object)); }
        public Object[] LoadAll() { return LoadAll(typeof(Object)); }
    }

    // The native bundle request is the base's handle.
    public sealed partial class AssetBundleCreateRequest
    {
        public extern AssetBundle assetBundle { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void DisableCompatibilityChecks();
    }

    // The native load operation is the base's handle; the bundle, name and type follow it, filled by
    // AssetBundle.LoadAsync. The asset is the bundle's answer for them once loaded.
    public sealed partial class AssetBundleRequest
    {
        internal AssetBundle m_AssetBundle;
        internal string m_Path;
        internal Type m_Type;

        public Object asset { get { return m_AssetBundle.Load(m_Path, m_Type); } }
    }
}
