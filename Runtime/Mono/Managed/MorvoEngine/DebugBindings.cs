using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public sealed partial class Debug
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_DrawLine(ref Vector3 start, ref Vector3 end, ref Color color, float duration, bool depthTest);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void Break();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void DebugBreak();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_Log(int level, string msg, Object obj);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_LogException(Exception exception, Object obj);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void ClearDeveloperConsole();
        public static extern bool developerConsoleVisible
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        public static extern bool isDebugBuild { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void OpenConsoleFile();

        public static void Log(object message) { Internal_Log(0, message != null ? message.ToString() : "Null", null); }
        public static void Log(object message, Object context) { Internal_Log(0, message != null ? message.ToString() : "Null", context); }
        public static void LogWarning(object message) { Internal_Log(1, message != null ? message.ToString() : "Null", null); }
        public static void LogWarning(object message, Object context) { Internal_Log(1, message != null ? message.ToString() : "Null", context); }
        public static void LogError(object message) { Internal_Log(2, message != null ? message.ToString() : "Null", null); }
        public static void LogError(object message, Object context) { Internal_Log(2, message != null ? message.ToString() : "Null", context); }
        public static void LogException(Exception exception) { Internal_LogException(exception, null); }
        public static void LogException(Exception exception, Object context) { Internal_LogException(exception, context); }
    }
}
