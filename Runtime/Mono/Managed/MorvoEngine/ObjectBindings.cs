using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public partial class Object
    {
        public extern string name
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }

        public extern int hideFlags
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }

        // "name (type)", or "null" for a missing or destroyed object.
        [MethodImpl(MethodImplOptions.InternalCall)]
        public override extern string ToString();

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void Destroy(Object obj, float t);
        public static void Destroy(Object obj) { Destroy(obj, 0.0f); }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DestroyObject(Object obj, float t);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DestroyImmediate(Object obj, bool allowDestroyingAssets);
        public static void DestroyImmediate(Object obj) { DestroyImmediate(obj, false); }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DontDestroyOnLoad(Object target);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Object Internal_CloneSingle(Object data);

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern Object INTERNAL_CALL_Internal_InstantiateSingle(Object data, ref Vector3 pos, ref Quaternion rot);

        public static Object Instantiate(Object original) { return Internal_CloneSingle(original); }
        public static Object Instantiate(Object original, Vector3 position, Quaternion rotation)
        {
            return INTERNAL_CALL_Internal_InstantiateSingle(original, ref position, ref rotation);
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Object[] FindObjectsOfType(Type type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Object[] FindSceneObjectsOfType(Type type);

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern Object[] FindObjectsOfTypeIncludingAssets(Type type);

        public static Object FindObjectOfType(Type type)
        {
            Object[] found = FindObjectsOfType(type);
            return found != null && found.Length > 0 ? found[0] : null;
        }
    }
}
