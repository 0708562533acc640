using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public partial class ScriptableObject : Object
    {
        // A script's `new` gets its native object here (with a warning); objects the engine makes
        // already have one and pass through.
        public ScriptableObject() { Internal_CreateScriptableObject(this); }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_CreateScriptableObject(ScriptableObject self);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern ScriptableObject CreateInstance(string className);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern ScriptableObject CreateInstanceFromType(Type type);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_SetDirty(ScriptableObject self);

        public static ScriptableObject CreateInstance(Type type) { return CreateInstanceFromType(type); }
        public static T CreateInstance<T>() where T : ScriptableObject { return (T)CreateInstance(typeof(T)); }
        public void SetDirty() { INTERNAL_CALL_SetDirty(this); }
    }
}
