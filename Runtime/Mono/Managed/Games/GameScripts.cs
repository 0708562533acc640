using System;
using MorvoEngine;

// A small game assembly for the bridge's tests.
namespace GameCode
{
    public class Camera : MonoBehaviour {}
    public class Player : MonoBehaviour
    {
        public int hits;
        public void Hit() { hits++; }
    }
    public class Settings : ScriptableObject {}

    public class Base
    {
        public int Counter;
        public int OnlyInBase() { return 7; }
        public virtual int Speak() { return 1; }
    }

    public class Derived : Base
    {
        public override int Speak() { return 2; }
    }

    public class Unrelated {}

    public static class Calls
    {
        public static int Count;
        public static string LastText = "";
        public static int Noop() { Count++; return Count; }
        public static bool ReturnFalse() { return false; }
        public static bool ReturnTrue() { return true; }
        public static int Throws() { throw new InvalidOperationException("boom from script"); }
        public static int Add(int a, int b) { return a + b; }
        public static float Scale(float value, bool twice) { return twice ? value * 2 : value; }
        public static string Echo(string text) { LastText = text; return text; }
        public static int TakeBase(Base value) { return value == null ? -1 : value.Speak(); }
        public static int Instance(int a) { return a; }
    }

    public class Counter
    {
        public int Value;
        public void Increment() { Value++; }
        public int Get() { return Value; }
    }

    // Calls that reach native bodies registered by the tests, catching what they raise.
    public static class Probe
    {
        public static string Catch(Action action)
        {
            try { action(); return "none"; }
            catch (Exception e) { return e.GetType().FullName + "|" + e.Message; }
        }
    }
}

namespace GameCode
{
    using System.Runtime.CompilerServices;

    // Native bodies that the tests register before the first call.
    public static class NativeProbe
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void RaiseKind(int kind, int messageLength);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern string ArgumentText(string text);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int ArgumentLength(string text);

        public static string TryRaise(int kind, int messageLength)
        {
            try { RaiseKind(kind, messageLength); return "none"; }
            catch (Exception e) { return e.GetType().FullName + "|" + e.Message; }
        }
    }
}

namespace GameCode
{
    public class Constructed
    {
        public int Made;
        public Constructed() { Made = 5; }
        public Constructed(int value) { Made = value; }
    }

    public class Holder
    {
        public Constructed Inner;
        public System.Collections.Generic.List<int> Numbers = new System.Collections.Generic.List<int>();
    }

    public struct Pair
    {
        public int Key;
        public Constructed Value;
    }

    public class ThrowingConstructor
    {
        public ThrowingConstructor() { throw new System.InvalidOperationException("ctor failed"); }
    }
}

namespace GameCode
{
    public static class Process
    {
        public static int ArgumentCount()
        {
            string[] arguments = System.Environment.GetCommandLineArgs();
            if (Array.IndexOf(arguments, "-leave-throwing-finalizers") >= 0)
                LeaveThrowingFinalizers();
            return arguments.Length;
        }

        // Some finalized before the quit, some queued for the finalizer thread, some still live.
        static void LeaveThrowingFinalizers()
        {
            for (int round = 0; round < 4; ++round)
            {
                for (int i = 0; i < 50; ++i)
                    new ThrowsWhenFinalized();
                GC.Collect();
            }
            s_Kept = new ThrowsWhenFinalized();
        }

        static ThrowsWhenFinalized s_Kept;
    }

    public class ThrowsWhenFinalized
    {
        ~ThrowsWhenFinalized() { throw new InvalidOperationException("finalized at quit"); }
    }
}

// Script components and assets whose callbacks the lifecycle tests read back.
namespace ScriptTests
{
    using System.Collections;

    public static class CallLog
    {
        public static string Text = "";
        public static void Add(string entry) { Text += entry + ";"; }
        public static string Take() { string text = Text; Text = ""; return text; }
    }

    public class Lifecycle : MonoBehaviour
    {
        void Awake() { CallLog.Add("Awake"); }
        void OnEnable() { CallLog.Add("OnEnable"); }
        void Start() { CallLog.Add("Start"); }
        void Update() { CallLog.Add("Update"); }
        void LateUpdate() { CallLog.Add("LateUpdate"); }
        void FixedUpdate() { CallLog.Add("FixedUpdate"); }
        void OnDisable() { CallLog.Add("OnDisable"); }
        void OnDestroy() { CallLog.Add("OnDestroy"); }
    }

    public class DestroysItselfInAwake : MonoBehaviour
    {
        void Awake() { CallLog.Add("Awake"); NativeLifecycle.DestroyNow(this); }
        void OnEnable() { CallLog.Add("OnEnable"); }
        void OnDestroy() { CallLog.Add("OnDestroy"); }
    }

    public class ThrowsInAwake : MonoBehaviour
    {
        void Awake() { CallLog.Add("Awake"); throw new System.InvalidOperationException("awake failed"); }
        void OnEnable() { CallLog.Add("OnEnable"); }
    }

    public class Settings : ScriptableObject
    {
        void Awake() { CallLog.Add("Awake"); }
        void OnEnable() { CallLog.Add("OnEnable"); }
        void OnDisable() { CallLog.Add("OnDisable"); }
        void OnDestroy() { CallLog.Add("OnDestroy"); }
    }

    public class CoroutineStart : MonoBehaviour
    {
        IEnumerator Start() { CallLog.Add("Start"); yield return null; }
    }

    public class PlainStart : MonoBehaviour
    {
        void Start() { CallLog.Add("Start"); }
        void OnRenderObject() { CallLog.Add("OnRenderObject"); }
    }

    // Every engine callback beyond messages: the render-object pass, the GUI pass, an image filter
    // and an audio filter.
    public class EngineHooks : MonoBehaviour
    {
        void Start() { CallLog.Add("Start"); }
        void OnRenderObject() { CallLog.Add("OnRenderObject"); }
        void OnGUI() { CallLog.Add("OnGUI"); }
        [ImageEffectOpaque]
        void OnRenderImage(Texture source, Texture destination) { CallLog.Add("OnRenderImage " + (source != null) + " " + (destination == null)); }
        void OnAudioFilterRead(float[] data, int channels) {}
    }

    public class ThrowingGUI : MonoBehaviour
    {
        void OnGUI() { throw new InvalidOperationException("gui failed"); }
    }

    public class AddedByType : MonoBehaviour
    {
        void Awake() { CallLog.Add("Awake"); }
    }

    public class BadSignatures : MonoBehaviour
    {
        void Update(int frame) {}
        IEnumerator LateUpdate() { yield return null; }
        IEnumerator Main() { yield return null; }
        void OnRenderImage(RenderTexture source) {}
        void OnTriggerEnter(int other) {}
        void OnApplicationQuit(int code) {}
        void OnJointBreak(float a, float b) {}
    }

    public class GoodSignatures : MonoBehaviour
    {
        void OnRenderImage(Texture source, Texture destination) {}
        void OnTriggerEnter(Component other) {}
        void OnLevelWasLoaded(object level) {}
        void OnApplicationPause(bool paused) {}
    }

    public class Receiver : MonoBehaviour
    {
        void OnJointBreak(float force) { CallLog.Add("OnJointBreak " + force.ToString(System.Globalization.CultureInfo.InvariantCulture)); }
        void OnBecameVisible() { CallLog.Add("OnBecameVisible"); }
        void OnCollisionEnter(Collision collision) { CallLog.Add("OnCollisionEnter " + collision.contactCount); }
        void OnWillRenderObject() { CallLog.Add("OnWillRenderObject"); }
        void OnParticleCollision(GameObject other) { CallLog.Add("OnParticleCollision " + (other != null)); }
        void OnLevelWasLoaded() { CallLog.Add("OnLevelWasLoaded"); }
        IEnumerator OnApplicationFocus(bool focus) { CallLog.Add("OnApplicationFocus " + focus); yield return null; }
        void TakeInt(int value) { CallLog.Add("TakeInt " + value); }
        void TakeDouble(double value) { CallLog.Add("TakeDouble " + value.ToString(System.Globalization.CultureInfo.InvariantCulture)); }
        void TakeString(string value) { CallLog.Add("TakeString " + value); }
        void TakeComponent(Component value) { CallLog.Add("TakeComponent"); }
        void TakeAnything(object value) { CallLog.Add("TakeAnything " + value); }
        void TakeTwo(int a, int b) {}
        void Ping() { CallLog.Add("Ping"); }
    }

    public class TypedMismatch : MonoBehaviour
    {
        void OnRenderImage(int source, int destination) {}
        void OnAudioFilterRead(float[] data, int channels) {}
        void OnCollisionEnter(object collision) {}
        void OnWillRenderObject() {}
    }

    public class NetworkScript : MonoBehaviour
    {
        void OnPlayerConnected(NetworkPlayer player) {}
        void OnPlayerDisconnected(int player) {}
        void OnServerInitialized(string player) {}
        [RPC] void Fire(int power) {}
        [RPC] void Reload() {}
        void NotRemote() {}
    }

    public abstract class AbstractScript : MonoBehaviour {}
    public class NotAScript {}

    public static class NativeLifecycle
    {
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
        public static extern void DestroyNow(MorvoEngine.Object target);
    }
}
