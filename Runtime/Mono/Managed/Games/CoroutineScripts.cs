using System;
using System.Collections;
using System.Runtime.CompilerServices;
using MorvoEngine;

// Scripts of the coroutine, invoke, script-object and component-query tests. Each records what
// happened in Trace, with the frame number the test's clock gives, for the tests to read back.
namespace CoroutineTests
{
    public static class Trace
    {
        public static string Text = "";
        public static void Add(string entry) { Text += entry + ";"; }
        public static void At(string entry) { Add(entry + "@" + Native.Frame()); }
        public static string Take() { string text = Text; Text = ""; return text; }
    }

    // Native bodies that the tests register.
    public static class Native
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int Frame();
        // A managed AsyncOperation over a native operation the test made.
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern AsyncOperation Operation();
        // Destroys the behaviour's game object at once.
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void DestroyOwner(MonoBehaviour behaviour);
        // Destroys the object at once.
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void DestroyNow(MorvoEngine.Object target);
        // GetComponent of a game object by type.
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern MorvoEngine.Object GetComponentOf(MorvoEngine.Object gameObject, Type type);
        // Unloads the stored file the test reads from.
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void UnloadStoredFile();
        public static string TryGetComponentOfNullType(MorvoEngine.Object gameObject) { return Probe.Catch(() => GetComponentOf(gameObject, null)); }
    }

    public static class Probe
    {
        public static string Catch(Action action)
        {
            try { action(); return "none"; }
            catch (Exception e) { return e.GetType().FullName + "|" + e.Message; }
        }
    }

    public class YieldNull : MonoBehaviour
    {
        IEnumerator Start()
        {
            for (int i = 0; i < 3; i++)
            {
                Trace.At("step" + i);
                yield return null;
            }
            Trace.At("end");
        }
        void Update() { Trace.At("Update"); }
    }

    public class EndOfFrame : MonoBehaviour
    {
        IEnumerator Start()
        {
            Trace.At("start");
            yield return new WaitForEndOfFrame();
            Trace.At("eof");
        }
        void LateUpdate() { Trace.At("LateUpdate"); }
    }

    public class Seconds : MonoBehaviour
    {
        IEnumerator Start()
        {
            Trace.At("start");
            yield return new WaitForSeconds(1.5f);
            Trace.At("waited");
        }
    }

    public class FixedStep : MonoBehaviour
    {
        IEnumerator Start()
        {
            yield return new WaitForFixedUpdate();
            Trace.Add("fixed");
        }
    }

    // Yields a coroutine that finished two frames earlier: goes on within the same step.
    public class WaitsForFinished : MonoBehaviour
    {
        IEnumerator Start()
        {
            Coroutine quick = StartCoroutine(Quick());
            yield return null;
            yield return null;
            yield return null;
            Trace.At("before");
            yield return quick;
            Trace.At("after");
        }
        IEnumerator Quick()
        {
            yield return null;
            Trace.At("quick done");
        }
    }

    // Many waits that end within one step. YieldsFinishedOften yields a coroutine that finished in
    // an earlier frame Count times over; WaitsInALongChain starts Count coroutines, each of which
    // waits in the second frame for the one started after it, so the last one's end in the third
    // frame resumes them all.
    public static class LongWaits
    {
        public const int Count = 50000;
    }

    public class YieldsFinishedOften : MonoBehaviour
    {
        IEnumerator Start()
        {
            Coroutine quick = StartCoroutine(Quick());
            yield return null;
            yield return null;
            int yielded = 0;
            for (; yielded < LongWaits.Count; ++yielded)
                yield return quick;
            Trace.At("yielded " + yielded);
        }
        IEnumerator Quick() { yield return null; }
    }

    public class WaitsInALongChain : MonoBehaviour
    {
        int Count = LongWaits.Count;
        public static int Resumed;
        Coroutine[] links;
        public void SetLength(int length) { Count = length; }
        void Start()
        {
            Resumed = 0;
            links = new Coroutine[Count];
            for (int i = 0; i < Count; ++i)
                links[i] = StartCoroutine(Link(i));
        }
        IEnumerator Link(int index)
        {
            yield return null;
            if (index + 1 < Count)
            {
                yield return links[index + 1];
                ++Resumed;
            }
            else
                yield return null;
        }
    }

    // Coroutines that wait in a ring: one for itself, or two for each other. None ever resumes.
    public class WaitsInARing : MonoBehaviour
    {
        Coroutine first, second;
        public bool Pair;
        void Start()
        {
            first = StartCoroutine(First());
            if (Pair)
                second = StartCoroutine(Second());
        }
        IEnumerator First()
        {
            yield return null;
            Trace.At("first waits");
            yield return Pair ? second : first;
            Trace.At("first resumed");
        }
        IEnumerator Second()
        {
            yield return null;
            Trace.At("second waits");
            yield return first;
            Trace.At("second resumed");
        }
        public void StopAll() { StopAllCoroutines(); }
    }

    // Two coroutines wait for one: the second is refused and never resumes.
    public class TwoWaiters : MonoBehaviour
    {
        Coroutine shared;
        void Start()
        {
            shared = StartCoroutine(Slow());
            StartCoroutine(WaitA());
            StartCoroutine(WaitB());
        }
        IEnumerator Slow()
        {
            yield return null;
            yield return null;
            Trace.At("slow done");
        }
        IEnumerator WaitA() { yield return shared; Trace.At("A resumed"); }
        IEnumerator WaitB() { yield return shared; Trace.At("B resumed"); }
    }

    // A field-by-field copy of a finished coroutine's handle (object.MemberwiseClone through
    // reflection) is dropped and finalised; the original is waited on once another coroutine runs.
    public class WaitsOnACopiedHandle : MonoBehaviour
    {
        IEnumerator Start()
        {
            Coroutine quick = StartCoroutine(Quick());
            DropACopy(quick);
            GC.Collect();
            GC.WaitForPendingFinalizers();
            yield return null;
            StartCoroutine(Slow());
            yield return quick;
            Trace.At("after");
            quick = null;
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        [MethodImpl(MethodImplOptions.NoInlining)]
        static void DropACopy(object handle)
        {
            var flags = System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance;
            typeof(object).GetMethod("MemberwiseClone", flags).Invoke(handle, null);
        }
        IEnumerator Quick()
        {
            Trace.At("quick");
            yield return null;
        }
        IEnumerator Slow()
        {
            yield return null;
            yield return null;
            Trace.At("slow done");
        }
    }

    public class WaitsForOperation : MonoBehaviour
    {
        public static AsyncOperation Shared;
        IEnumerator Start()
        {
            Shared = Native.Operation();
            Trace.At("waiting");
            yield return Shared;
            Trace.At("loaded");
        }
    }

    public class WaitsForSharedOperation : MonoBehaviour
    {
        IEnumerator Start()
        {
            yield return WaitsForOperation.Shared;
            Trace.At("second resumed");
        }
    }

    public class Loops : MonoBehaviour
    {
        public IEnumerator Loop(string tag)
        {
            while (true)
            {
                Trace.At(tag);
                yield return null;
            }
        }
        IEnumerator Other()
        {
            while (true)
            {
                Trace.At("other");
                yield return null;
            }
        }
        public IEnumerator Kept;
        void Start()
        {
            StartCoroutine("Loop", "a");
            StartCoroutine("Loop", "b");
            Kept = Other();
            StartCoroutine(Kept);
        }
        public void StopByName() { StopCoroutine("Loop"); }
        public void StopKept() { StopCoroutine(Kept); }
        public void StopAll() { StopAllCoroutines(); }
    }

    // Two coroutines of one name both wait for other coroutines: stopping by name ends the oldest only.
    public class NamedWaiters : MonoBehaviour
    {
        public IEnumerator Wait(string tag)
        {
            yield return StartCoroutine(Long(tag));
            Trace.At(tag + " resumed");
        }
        IEnumerator Long(string tag)
        {
            yield return null;
            yield return null;
            Trace.At(tag + " long done");
        }
        void Start()
        {
            StartCoroutine("Wait", "first");
            StartCoroutine("Wait", "second");
        }
        public void StopByName() { StopCoroutine("Wait"); }
    }

    // Destroys its own game object inside a step; the step finishes, nothing runs after.
    public class DestroysOwnerInStep : MonoBehaviour
    {
        IEnumerator Start()
        {
            yield return null;
            Native.DestroyOwner(this);
            Trace.At("after destroy");
            yield return null;
            Trace.At("never");
        }
    }

    // A hand-written enumerator whose Current, which the engine reads after every MoveNext that
    // answers true, destroys at step At the behaviour ("self") or its game object ("owner"), then
    // answers what Yields names: "null", "seconds", "end" or "coroutine" (another of the behaviour's,
    // which ends in the next frame).
    public class DestroysInCurrent : MonoBehaviour
    {
        static string What = "owner", Yields = "null";
        static int At = 1;
        public static void Arm(string what, int at, string yields) { What = what; At = at; Yields = yields; }

        Coroutine m_Running;

        class Steps : IEnumerator
        {
            public DestroysInCurrent owner;
            int step;
            public bool MoveNext() { ++step; Trace.Add("step " + step); return step < 4; }
            public void Reset() {}
            public object Current
            {
                get
                {
                    if (step == At)
                    {
                        if (What == "self")
                            Native.DestroyNow(owner);
                        else
                            Native.DestroyOwner(owner);
                        Trace.Add("destroyed");
                    }
                    if (Yields == "seconds")
                        return new WaitForSeconds(0);
                    if (Yields == "end")
                        return new WaitForEndOfFrame();
                    if (Yields == "coroutine")
                        return owner.m_Running;
                    return null;
                }
            }
        }

        IEnumerator Running() { yield return null; }

        void Start()
        {
            m_Running = StartCoroutine(Running());
            StartCoroutine(new Steps { owner = this });
        }
    }

    // Throws, from the callback Where names ("Update", "LateUpdate", "coroutine" or "Invoke"), an
    // exception whose Message, which the engine reads to log it, destroys the behaviour's game object.
    public class ThrowsDestroyingMessage : MonoBehaviour
    {
        static string Where = "Update";
        public static void Arm(string where) { Where = where; }

        class Destroying : Exception
        {
            public MonoBehaviour owner;
            public override string Message
            {
                get
                {
                    if (owner != null)
                    {
                        Native.DestroyOwner(owner);
                        owner = null;
                        Trace.Add("message destroys");
                    }
                    return "destroying message";
                }
            }
        }

        void Throw(string where)
        {
            if (where == Where)
                throw new Destroying { owner = this };
        }

        IEnumerator Start()
        {
            Invoke("Invoked", 0.0f);
            yield return null;
            Throw("coroutine");
        }
        void Invoked() { Throw("Invoke"); }
        void Update() { Throw("Update"); }
        void LateUpdate() { Throw("LateUpdate"); }
    }

    public class Throws : MonoBehaviour
    {
        IEnumerator Start()
        {
            Trace.At("before");
            yield return null;
            throw new InvalidOperationException("step failed");
        }
    }

    public class StartsOnRequest : MonoBehaviour
    {
        public string TryStart() { return Probe.Catch(() => Trace.Add("result " + (StartCoroutine(Count()) == null ? "null" : "coroutine"))); }
        public string TryStartNull() { return Probe.Catch(() => StartCoroutine((IEnumerator)null)); }
        public string TryStopNull() { return Probe.Catch(() => StopCoroutine((IEnumerator)null)); }
        public string TryStop() { return Probe.Catch(() => StopCoroutine(Count())); }
        public string TryStartName(string name) { return Probe.Catch(() => Trace.Add("result " + (StartCoroutine(name) == null ? "null" : "coroutine"))); }
        IEnumerator Count() { yield return null; Trace.Add("counted"); }
        IEnumerator Ends() { Trace.Add("ends"); yield break; }
        int NotACoroutine() { Trace.Add("plain"); return 1; }
    }

    public class Invoker : MonoBehaviour
    {
        public int Ticks;
        void Tick() { Ticks++; Trace.At("Tick"); }
        void TickLonger() { Trace.At("TickLonger"); }
        public string Repeat(float rate) { return Probe.Catch(() => InvokeRepeating("Tick", 0.0f, rate)); }
        public void Once(string name, float time) { Invoke(name, time); }
        public void Cancel(string name) { CancelInvoke(name); }
        public void CancelAll() { CancelInvoke(); }
        public bool Invoking(string name) { return name == null ? IsInvoking() : IsInvoking(name); }
        public string Flags() { return useGUILayout + "," + enabled; }
        public void SetFlags(bool layout, bool on) { useGUILayout = layout; enabled = on; }
        IEnumerator Ticking() { for (;;) { Trace.At("ticking"); yield return null; } }
        // Names of the methods Tick and Ticking with a suffix (half a surrogate pair for kind 0, a NUL
        // and more text for kind 1): names no method bears.
        public string OddNameCalls(int kind)
        {
            string suffix = kind == 0 ? "\ud800" : "\0Tock";
            string tick = "Tick" + suffix;
            string seen = "";
            string result = Probe.Catch(() => {
                StartCoroutine("Ticking");
                Invoke(tick, 0.0f);
                InvokeRepeating(tick, 0.0f, 1.0f);
                seen += "|invoking " + IsInvoking(tick) + " " + IsInvoking();
                CancelInvoke(tick);
                seen += "|cancelled " + !IsInvoking(tick);
                StopCoroutine("Ticking" + suffix);
                seen += "|started " + (StartCoroutine(tick) != null);
                seen += "|tick invoking " + IsInvoking("Tick");
            });
            return result + seen;
        }
    }

    public class Data : ScriptableObject
    {
        public int Value = 3;
        void Awake() { Trace.Add("Data.Awake"); }
        void OnEnable() { Trace.Add("Data.OnEnable"); }
    }

    public class MoreData : Data {}

    public class Marker : MonoBehaviour {}
    public class SpecialMarker : Marker {}

    public class Listener : MonoBehaviour
    {
        public string Tag = "";
        void Hear(object value) { Trace.Add(Tag + " hears " + (value == null ? "null" : value.ToString())); }
        IEnumerator HearLater(int value) { Trace.Add(Tag + " later " + value); yield return null; }
    }

    public class DestroysOnHear : MonoBehaviour
    {
        void Hear(object value) { Trace.Add("destroyer hears " + value); Native.DestroyOwner(this); }
    }

    public class Counts : MonoBehaviour
    {
        void Update() { Trace.At("Update"); }
    }

    // Scripts whose constructor destroys the object being made while armed, as a singleton's
    // constructor does when it finds an older copy.
    public static class SelfDestruction
    {
        static int Armed;
        static MorvoEngine.Object s_Target;
        public static void Arm(int count) { Armed = count; s_Target = null; }
        // The next constructor destroys the target instead: the original that is being copied (a
        // singleton that keeps the newest copy), or something above it.
        public static void ArmAgainst(MorvoEngine.Object target) { Armed = 1; s_Target = target; }
        public static void Construct(MorvoEngine.Object made, string name)
        {
            Trace.Add(name + " made");
            if (Armed == 0)
                return;
            --Armed;
            Native.DestroyNow(s_Target != null ? s_Target : made);
        }
    }

    // While armed, its serialization callback destroys, once, the behaviour it runs on or that
    // behaviour's game object: "before self", "before owner", "after self" or "after owner".
    public class SerializeDestroyer : MonoBehaviour, ISerializationCallbackReceiver
    {
        public int value = 3;
        static string Armed = "";
        public static void Arm(string what) { Armed = what; }
        public void OnBeforeSerialize() { Strike("before"); }
        public void OnAfterDeserialize() { Strike("after"); }
        void Strike(string when)
        {
            if (!Armed.StartsWith(when + " "))
                return;
            bool self = Armed.EndsWith(" self");
            Armed = "";
            Trace.Add(when + " destroys " + (self ? "self" : "owner"));
            if (self)
                Native.DestroyNow(this);
            else
                Native.DestroyOwner(this);
        }
    }

    public class SelfDestroying : MonoBehaviour
    {
        public SelfDestroying() { SelfDestruction.Construct(this, "SelfDestroying"); }
        void Awake() { Trace.Add("SelfDestroying.Awake"); }
    }

    public class SelfDestroyingData : ScriptableObject
    {
        public SelfDestroyingData() { SelfDestruction.Construct(this, "SelfDestroyingData"); }
        void Awake() { Trace.Add("SelfDestroyingData.Awake"); }
    }

    // A script object whose constructor, while armed, unloads the stored file it is being read from
    // (as a script unloading its asset bundle would); its field is read after the constructor.
    public class FileUnloadingData : ScriptableObject
    {
        static int Armed;
        public int Stored = 7;
        public static void Arm(int count) { Armed = count; }
        public FileUnloadingData()
        {
            Trace.Add("FileUnloadingData made");
            if (Armed == 0)
                return;
            --Armed;
            Native.UnloadStoredFile();
        }
    }
}

// Receivers of animation events: each function records the value it was given.
namespace CoroutineTests
{
    public enum StepKind { Walk, Run, Jump }

    public class EventReceiver : MonoBehaviour
    {
        static AnimationEvent kept;

        static string RecordOf(AnimationEvent e)
        {
            var flags = System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance;
            IntPtr record = (IntPtr)typeof(AnimationEvent).GetField("m_Ptr", flags).GetValue(e);
            int source = (int)typeof(AnimationEvent).GetField("m_Source", flags).GetValue(e);
            return record.ToInt64() + " source " + source;
        }

        void OnPlain() { Trace.Add("first plain"); }
        void OnFloat(float value) { Trace.Add("float " + value.ToString(System.Globalization.CultureInfo.InvariantCulture)); }
        void OnInt(int value) { Trace.Add("int " + value); }
        void OnString(string value) { Trace.Add("string " + value); }
        void OnEnum(StepKind value) { Trace.Add("enum " + value); }
        void OnObject(MorvoEngine.Object value) { Trace.Add("object " + (value == null ? "null" : value.GetType().Name)); }
        void OnEvent(AnimationEvent value) { kept = value; Trace.Add("event " + RecordOf(value)); }
        void OnTwo(int a, int b) { Trace.Add("two"); }
        void OnDouble(double value) { Trace.Add("double"); }
        void OnThrow() { throw new InvalidOperationException("event threw"); }
        void OnDestroyOwner() { Native.DestroyOwner(this); Trace.Add("after destroy"); }
        string KeptRecord() { return RecordOf(kept); }
    }

    public class SecondEventReceiver : MonoBehaviour
    {
        void OnPlain() { Trace.Add("second plain"); }
    }
}
