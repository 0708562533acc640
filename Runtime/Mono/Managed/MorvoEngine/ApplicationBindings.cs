using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 }

    public sealed partial class Application
    {
        public delegate void LogCallback(string condition, string stackTrace, LogType type);

        // One handler at a time: a registration replaces the one before, null removes it.
        private static volatile LogCallback s_LogCallback;

        // The handler receives the entries of the main thread.
        public static void RegisterLogCallback(LogCallback handler) { RegisterLogCallback(handler, false); }
        // The handler receives the entries of every thread attached to the runtime, on that thread.
        public static void RegisterLogCallbackThreaded(LogCallback handler) { RegisterLogCallback(handler, true); }

        private static void RegisterLogCallback(LogCallback handler, bool threaded)
        {
            // The engine stops forwarding before the handler changes, so a thread that was allowed
            // for the old handler never reaches a new main-thread-only one.
            SetLogCallbackDefined(false, false);
            s_LogCallback = handler;
            if (handler != null)
                SetLogCallbackDefined(true, threaded);
        }

        // Called by the engine for each entry the handler is to see.
        public static void CallLogCallback(string logString, string stackTrace, int type, bool invokedOnMainThread)
        {
            LogCallback handler = s_LogCallback;
            if (handler != null)
                handler(logString, stackTrace, (LogType)type);
        }

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void Quit();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void CancelQuit();
        public static extern int loadedLevel { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string loadedLevelName { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int levelCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool isLoadingLevel { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern AsyncOperation LoadLevelAsync(string monoLevelName, int index, bool additive, bool mustCompleteNextFrame);
        public static void LoadLevel(int index) { LoadLevelAsync(null, index, false, true); }
        public static void LoadLevel(string name) { LoadLevelAsync(name, -1, false, true); }
        public static AsyncOperation LoadLevelAsync(int index) { return LoadLevelAsync(null, index, false, false); }
        public static AsyncOperation LoadLevelAsync(string levelName) { return LoadLevelAsync(levelName, -1, false, false); }
        public static void LoadLevelAdditive(int index) { LoadLevelAsync(null, index, true, true); }
        public static AsyncOperation LoadLevelAdditiveAsync(int index) { return LoadLevelAsync(null, index, true, false); }

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float GetStreamProgressForLevel(int levelIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float GetStreamProgressForLevelByName(string levelName);
        public static extern int streamedBytes { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool CanStreamedLevelBeLoaded(int levelIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool CanStreamedLevelBeLoadedByName(string levelName);
        public static extern bool isPlaying { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool isEditor { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool isWebPlayer { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int platform { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int internetReachability { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void CaptureScreenshot(string filename, int superSize);
        public static extern bool runInBackground
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        public static extern string dataPath { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string streamingAssetsPath { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string persistentDataPath { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string temporaryCachePath { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string srcValue { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string absoluteURL { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_ExternalCall(string script);
        public static void ExternalEval(string script) { Internal_ExternalCall(script); }
        public static extern string morvoVersion { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int GetBuildMorvoVersion();
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int GetNumericMorvoVersion(string version);
        public static extern bool webSecurityEnabled { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string webSecurityHostUrl { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void OpenURL(string url);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void CommitSuicide(int mode);
        public static extern int targetFrameRate
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        public static extern int systemLanguage { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void SetLogCallbackDefined(bool defined, bool threaded);
        public static extern int backgroundLoadingPriority
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void DontDestroyOnLoad(Object mono);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern AsyncOperation RequestUserAuthorization(int mode);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool HasUserAuthorization(int mode);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void ReplyToUserAuthorizationRequest(bool reply, bool remember);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int GetUserAuthorizationRequestMode_Internal();
    }

    internal sealed partial class WeakListenerBindings
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void InvokeCallbacks(object inst, int methodListHandle, object[] parameters);
    }

    public partial class AsyncOperation
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void InternalDestroy();
        ~AsyncOperation() { if (m_Ptr != IntPtr.Zero) InternalDestroy(); }
        public extern bool isDone { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float progress { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int priority
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        public extern bool allowSceneActivation
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
    }
}
