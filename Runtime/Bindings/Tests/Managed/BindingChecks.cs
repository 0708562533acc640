using System;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.CompilerServices;
using MorvoEngine;
using Object = MorvoEngine.Object;
using Random = MorvoEngine.Random;

// Script-side checks of the internal calls. Each answers a text that the native test compares, so
// a failure shows what the script saw.
public static class BindingChecks
{
    internal static string Catch(Action action)
    {
        try
        {
            action();
            return "ok";
        }
        catch (Exception e)
        {
            return e.GetType().FullName + ": " + e.Message;
        }
    }

    static string Format(Vector3 v)
    {
        return "(" + v.x.ToString("F2") + ", " + v.y.ToString("F2") + ", " + v.z.ToString("F2") + ")";
    }

    public static string NamesAndWrappers()
    {
        GameObject crate = new GameObject("Crate");
        string before = crate.name;
        crate.name = "Box";
        Transform transform = crate.transform;
        bool sameWrapper = object.ReferenceEquals(transform, crate.transform);
        bool backToOwner = object.ReferenceEquals(transform.gameObject, crate);
        bool found = object.ReferenceEquals(GameObject.Find("Box"), crate);
        string unnamed = new GameObject().name;
        return before + "|" + crate.name + "|" + sameWrapper + "|" + backToOwner + "|" + found + "|" + unnamed;
    }

    public static string DestroyedSelfRaises()
    {
        GameObject doomed = new GameObject("Doomed");
        Transform transform = doomed.transform;
        Object.DestroyImmediate(doomed);
        return Catch(delegate { Vector3 p = transform.position; }) + "|" + Catch(delegate { string n = doomed.name; }) +
               "|" + (doomed == null);
    }

    public static string ChildrenAndParents()
    {
        GameObject parent = new GameObject("Parent");
        GameObject child = new GameObject("Child");
        parent.transform.position = new Vector3 { x = 10, y = 0, z = 0 };
        child.transform.parent = parent.transform;
        child.transform.localPosition = new Vector3 { x = 1, y = 2, z = 3 };
        string world = Format(child.transform.position);
        string lookup = parent.transform.Find("Child") == child.transform ? "found" : "missing";
        string outOfBounds = Catch(delegate { parent.transform.GetChild(1); }) + "|" +
                             Catch(delegate { parent.transform.GetChild(-1); });
        string childOf = child.transform.IsChildOf(parent.transform) + "|" + parent.transform.IsChildOf(parent.transform) +
                         "|" + Catch(delegate { child.transform.IsChildOf(null); });
        string root = child.transform.root == parent.transform ? "root" : "not root";
        parent.transform.DetachChildren();
        return world + "|" + lookup + "|" + outOfBounds + "|" + childOf + "|" + root + "|" + parent.transform.childCount +
               "|" + Format(child.transform.position);
    }

    public static string ParentToDestroyedDetaches()
    {
        GameObject parent = new GameObject("Gone");
        GameObject child = new GameObject("Kept");
        child.transform.parent = parent.transform;
        Transform stale = parent.transform;
        Object.DestroyImmediate(parent);
        GameObject other = new GameObject("Other");
        other.transform.parent = stale;
        return (other.transform.parent == null) + "|" + (child == null);
    }

    public static string LookAtOwnPositionChangesNothing()
    {
        GameObject viewer = new GameObject("Viewer");
        viewer.transform.position = new Vector3 { x = 1, y = 2, z = 3 };
        Quaternion before = viewer.transform.rotation;
        viewer.transform.LookAt(viewer.transform.position, new Vector3 { y = 1 });
        Quaternion after = viewer.transform.rotation;
        viewer.transform.LookAt(new Vector3 { x = 1, y = 2, z = 13 }, new Vector3 { y = 1 });
        Vector3 forward = viewer.transform.TransformDirection(new Vector3 { z = 1 });
        return (before.w == after.w && before.x == after.x) + "|" + Format(forward);
    }

    public static string Tags()
    {
        GameObject tagged = new GameObject("Tagged");
        string untagged = tagged.tag;
        tagged.tag = "Player";
        bool compares = tagged.CompareTag("Player") && tagged.transform.CompareTag("Player");
        bool found = GameObject.FindGameObjectWithTag("Player") == tagged;
        return untagged + "|" + tagged.tag + "|" + compares + "|" + found + "|" + Catch(delegate { tagged.CompareTag("Nope"); });
    }

    public static string ComponentsAndShortcuts()
    {
        GameObject holder = new GameObject("Holder");
        Component transform = holder.GetComponent(typeof(Transform));
        Component[] all = holder.GetComponents(typeof(Component));
        return (transform == holder.transform) + "|" + all.Length + "|" + (holder.camera == null) + "|" + holder.activeSelf +
               "|" + holder.activeInHierarchy;
    }

    public static string AddComponentByTypeAndName()
    {
        GameObject holder = new GameObject("Adder");
        AddedByType.Awakes = 0;
        Component script = holder.AddComponent(typeof(AddedByType));
        Component found = holder.GetComponent(typeof(AddedByType));
        Component byName = holder.AddComponent("AddedByType");
        // An engine type maps by its name; a second Transform is refused.
        Component engineType = holder.AddComponent(typeof(Transform));
        Component notComponent = holder.AddComponent(typeof(string));
        return (script is AddedByType) + "|" + object.ReferenceEquals(script, found) + "|" + AddedByType.Awakes + "|" +
               (byName is AddedByType) + "|" + (engineType != null) + "|" + (notComponent == null) + "|" +
               holder.GetComponents(typeof(AddedByType)).Length;
    }

    // Many raises from a binding that reads a string argument first.
    public static string UndefinedTagRaises()
    {
        GameObject tagged = new GameObject("Tagged");
        string name = new string('x', 600);
        int raised = 0;
        for (int i = 0; i < 2000; ++i)
        {
            try { tagged.CompareTag(name); }
            catch (MorvoException) { ++raised; }
        }
        Object.DestroyImmediate(tagged);
        return raised.ToString();
    }

    public static string Clones()
    {
        GameObject crate = new GameObject("Crate");
        GameObject clone = (GameObject)Object.Instantiate(crate);
        GameObject placed = (GameObject)Object.Instantiate(clone, new Vector3 { x = 5 }, new Quaternion { w = 1 });
        return clone.name + "|" + placed.name + "|" + Format(placed.transform.position);
    }

    public static string ApplicationFacts()
    {
        return Application.platform + "|" + Application.internetReachability + "|" + Application.isEditor + "|" +
               Application.isPlaying + "|" + Application.isWebPlayer + "|" + Application.morvoVersion + "|" +
               Application.CanStreamedLevelBeLoaded(Application.levelCount) + "|" +
               Application.GetStreamProgressForLevel(-1) + "|" + Application.GetStreamProgressForLevelByName("x") + "|" +
               Application.streamedBytes;
    }

    public static string MissingLevel()
    {
        return Application.LoadLevelAsync(999) == null ? "null" : "operation";
    }

    public static string QuitFlag()
    {
        Application.Quit();
        return "quit";
    }

    public static string CancelQuitFlag()
    {
        Application.CancelQuit();
        return "cancelled";
    }

    public static string Logs()
    {
        GameObject context = new GameObject("Context");
        Debug.Log("plain message", context);
        Debug.LogWarning("a warning");
        Debug.LogError("an error");
        return "" + context.GetInstanceID();
    }
}

// Receives the serialized event listeners' calls.
public class ListenerTarget
{
    public static string Calls = "";
    public void First(int value) { Calls += "First " + value + ";"; }
    public void Throws(int value) { throw new InvalidOperationException("listener failed"); }
    public void Last(int value) { Calls += "Last " + value + ";"; }
}

public static class ListenerChecks
{
    // The engine's listener invoker is internal to the engine assembly.
    static void Invoke(object target, int handle, object[] parameters)
    {
        Type bindings = typeof(GameObject).Assembly.GetType("MorvoEngine.WeakListenerBindings");
        bindings.GetMethod("InvokeCallbacks").Invoke(null, new object[] { target, handle, parameters });
    }

    public static string InvokeInOrderPastAThrowingOne()
    {
        ListenerTarget.Calls = "";
        Type type = typeof(ListenerTarget);
        object[] methods = { type.GetMethod("First"), type.GetMethod("Throws"), type.GetMethod("Last") };
        System.Runtime.InteropServices.GCHandle handle = System.Runtime.InteropServices.GCHandle.Alloc(methods);
        int handleValue = (int)System.Runtime.InteropServices.GCHandle.ToIntPtr(handle);
        Invoke(new ListenerTarget(), handleValue, new object[] { 7 });
        Invoke(null, handleValue, new object[] { 8 });
        handle.Free();
        return ListenerTarget.Calls;
    }

    // Method lists that are not arrays of methods: a text, an array of numbers, a mixed array of
    // which only the method runs.
    public static string ListsThatAreNotMethods()
    {
        ListenerTarget.Calls = "";
        object[] lists = { "not a list", new int[] { 1, 2, 3 }, new object[] { "text", 5, typeof(ListenerTarget).GetMethod("Last") } };
        foreach (object list in lists)
        {
            System.Runtime.InteropServices.GCHandle handle = System.Runtime.InteropServices.GCHandle.Alloc(list);
            Invoke(new ListenerTarget(), (int)System.Runtime.InteropServices.GCHandle.ToIntPtr(handle), new object[] { 9 });
            handle.Free();
        }
        return ListenerTarget.Calls;
    }
}

public static class OperationChecks
{
    // A request for modes that are all granted answers an operation that is already done.
    public static string GrantedAuthorization()
    {
        AsyncOperation operation = Application.RequestUserAuthorization(1);
        operation.priority = -3;
        string text = operation.isDone + "|" + operation.progress + "|" + operation.priority + "|" +
                      operation.allowSceneActivation + "|" + Application.HasUserAuthorization(1 | 2) + "|" +
                      Application.HasUserAuthorization(4);
        return text;
    }

    public static string QuitRequest()
    {
        Application.Quit();
        return "quit";
    }

    public static string CancelQuitRequest()
    {
        Application.CancelQuit();
        return "cancelled";
    }
}

public class AddedByType : MonoBehaviour
{
    public static int Awakes;
    void Awake() { ++Awakes; }
}

// Declarations against the registered names.
public static class CoverageChecks
{
    [MethodImpl(MethodImplOptions.InternalCall)]
    static extern int NotRegisteredAnywhere();

    public static string UnregisteredDeclarationRaises()
    {
        string caught = "nothing";
        try
        {
            NotRegisteredAnywhere();
        }
        catch (Exception e)
        {
            caught = e.GetType().FullName;
        }
        return caught + "|after";
    }

    // The runtime binds by class and member name alone, so a type of any assembly named like an
    // engine class reaches that class's bound names.
    public static string NamesMatchAsTheyStand()
    {
        AssemblyBuilder assembly =
            AppDomain.CurrentDomain.DefineDynamicAssembly(new AssemblyName("CaseProbe"), AssemblyBuilderAccess.Run);
        ModuleBuilder module = assembly.DefineDynamicModule("CaseProbe");
        TypeBuilder type = module.DefineType("MorvoEngine.Application", TypeAttributes.Public | TypeAttributes.Abstract |
                                                                           TypeAttributes.Sealed);
        string[] names = { "get_isPlaying", "get_isplaying" };
        foreach (string name in names)
        {
            MethodBuilder method =
                type.DefineMethod(name, MethodAttributes.Public | MethodAttributes.Static, typeof(bool), Type.EmptyTypes);
            method.SetImplementationFlags(MethodImplAttributes.InternalCall);
        }
        Type built = type.CreateType();
        string result = "";
        foreach (string name in names)
        {
            if (result.Length > 0)
                result += "|";
            try
            {
                result += built.GetMethod(name).Invoke(null, null);
            }
            catch (TargetInvocationException e)
            {
                result += e.InnerException.GetType().FullName;
            }
        }
        return result;
    }
}

// Resolving self and handles, for wrappers the native test builds.
public static class ConventionChecks
{
    public static string NameOf(Object target)
    {
        string name = null;
        string outcome = BindingChecks.Catch(delegate { name = target.name; });
        return outcome == "ok" ? name : outcome;
    }

    public static string PositionOf(Transform target)
    {
        return BindingChecks.Catch(delegate { Vector3 position = target.position; });
    }

    public static string ReleasedOperation()
    {
        AsyncOperation operation = Application.RequestUserAuthorization(1);
        typeof(AsyncOperation).GetMethod("InternalDestroy", BindingFlags.Instance | BindingFlags.NonPublic).Invoke(operation, null);
        return BindingChecks.Catch(delegate { bool done = operation.isDone; }) + "|" +
               BindingChecks.Catch(delegate { operation.priority = 1; });
    }
}

// Frames as scripts see them, stepped by the native test.
public class FrameCounter : MonoBehaviour
{
    public static int Updates;
    public static int LateUpdates;
    void Update() { ++Updates; }
    void LateUpdate() { ++LateUpdates; }
}

public static class FrameChecks
{
    static GameObject s_Holder;

    public static string AddCounter()
    {
        FrameCounter.Updates = 0;
        FrameCounter.LateUpdates = 0;
        s_Holder = new GameObject("Counted");
        s_Holder.AddComponent(typeof(FrameCounter));
        return "added";
    }

    public static string CountsAndRemove()
    {
        Object.DestroyImmediate(s_Holder);
        return FrameCounter.Updates + "|" + FrameCounter.LateUpdates;
    }
}

// Calls one declaration implemented by the runtime with a given self (null included: a call
// instruction, unlike reflection, passes a null this through) and default arguments: zero values,
// null references, and the given text for every string.
public static class SweepCalls
{
    delegate object Caller(object self, object[] arguments);
    static readonly System.Collections.Generic.Dictionary<MethodInfo, Caller> s_Callers =
        new System.Collections.Generic.Dictionary<MethodInfo, Caller>();

    static Caller CallerFor(MethodInfo method)
    {
        Caller caller;
        if (s_Callers.TryGetValue(method, out caller))
            return caller;
        DynamicMethod stub = new DynamicMethod("Sweep_" + method.Name, typeof(object),
                                               new Type[] { typeof(object), typeof(object[]) }, typeof(SweepCalls).Module, true);
        ILGenerator il = stub.GetILGenerator();
        if (!method.IsStatic)
        {
            il.Emit(OpCodes.Ldarg_0);
            // An instance call on a value type takes a pointer to the value.
            if (method.DeclaringType.IsValueType)
                il.Emit(OpCodes.Unbox, method.DeclaringType);
        }
        ParameterInfo[] parameters = method.GetParameters();
        for (int i = 0; i < parameters.Length; ++i)
        {
            Type type = parameters[i].ParameterType;
            if (type.IsByRef)
            {
                LocalBuilder local = il.DeclareLocal(type.GetElementType());
                il.Emit(OpCodes.Ldloca, local);
                continue;
            }
            il.Emit(OpCodes.Ldarg_1);
            il.Emit(OpCodes.Ldc_I4, i);
            il.Emit(OpCodes.Ldelem_Ref);
            il.Emit(type.IsValueType ? OpCodes.Unbox_Any : OpCodes.Castclass, type);
        }
        il.Emit(OpCodes.Call, method);
        if (method.ReturnType == typeof(void))
            il.Emit(OpCodes.Ldnull);
        else if (method.ReturnType.IsValueType)
            il.Emit(OpCodes.Box, method.ReturnType);
        il.Emit(OpCodes.Ret);
        caller = (Caller)stub.CreateDelegate(typeof(Caller));
        s_Callers[method] = caller;
        return caller;
    }

    static bool SelfIsFirstArgument(MethodInfo method)
    {
        ParameterInfo[] parameters = method.GetParameters();
        return method.IsStatic && parameters.Length > 0 && parameters[0].Name == "self";
    }

    static object[] DefaultArguments(MethodInfo method, object self, string text)
    {
        ParameterInfo[] parameters = method.GetParameters();
        object[] arguments = new object[parameters.Length];
        for (int i = 0; i < parameters.Length; ++i)
        {
            Type type = parameters[i].ParameterType;
            if (type == typeof(string))
                arguments[i] = text;
            else if (type.IsValueType && !type.IsByRef)
                arguments[i] = Activator.CreateInstance(type);
        }
        if (SelfIsFirstArgument(method))
            arguments[0] = self;
        return arguments;
    }

    static string Describe(Exception e)
    {
        return e.GetType().FullName + ": " + e.Message;
    }

    // self is this for instance methods and the first argument of static forms that take it.
    public static string Call(MethodInfo method, object self, string text)
    {
        // A value has no null or destroyed form: the call gets the default value.
        if (!method.IsStatic && method.DeclaringType.IsValueType)
            self = Activator.CreateInstance(method.DeclaringType);
        try
        {
            CallerFor(method)(self, DefaultArguments(method, self, text));
            return "ok";
        }
        catch (Exception e)
        {
            return Describe(e);
        }
    }

    // Lets the collector and the finalizers finish, so what they allocate is not counted against a row.
    public static string Settle()
    {
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
        return "settled";
    }

    public static string HasSelf(MethodInfo method)
    {
        bool onValue = !method.IsStatic && method.DeclaringType.IsValueType;
        return (!onValue && (!method.IsStatic || SelfIsFirstArgument(method))) ? "True" : "False";
    }

    // Live objects of the built engine classes, made again when a row destroyed them.
    static GameObject s_Live;
    static AddedByType s_LiveScript;

    static object LiveSelf(Type declaring)
    {
        if (s_Live == null)
        {
            s_Live = new GameObject("SweepLive");
            new GameObject("SweepChild").transform.parent = s_Live.transform;
            s_LiveScript = null;
        }
        if (s_LiveScript == null)
            s_LiveScript = (AddedByType)s_Live.AddComponent(typeof(AddedByType));
        if (declaring == typeof(GameObject) || declaring == typeof(Object))
            return s_Live;
        if (declaring == typeof(Transform) || declaring == typeof(Component))
            return s_Live.transform;
        if (declaring == typeof(Behaviour) || declaring == typeof(MonoBehaviour))
            return s_LiveScript;
        return null;
    }

    public static string HasLiveSelf(MethodInfo method)
    {
        return LiveSelf(method.DeclaringType) != null ? "True" : "False";
    }

    public static string CallOnLiveSelf(MethodInfo method, string text)
    {
        return Call(method, LiveSelf(method.DeclaringType), text);
    }

    // The engine-object parameters other than self.
    static bool IsObjectArgument(MethodInfo method, int index)
    {
        return !(index == 0 && SelfIsFirstArgument(method)) &&
               typeof(Object).IsAssignableFrom(method.GetParameters()[index].ParameterType);
    }

    public static string TakesObjectArguments(MethodInfo method)
    {
        for (int i = 0; i < method.GetParameters().Length; ++i)
            if (IsObjectArgument(method, i))
                return "True";
        return "False";
    }

    // A wrapper of the type (or, for an abstract one, of a concrete class deriving from it) that
    // names the object of the instance ID, made as the engine makes wrappers: without a constructor.
    static object WrapperNaming(Type type, int instanceID)
    {
        Type concrete = type;
        if (concrete.IsAbstract)
        {
            concrete = null;
            foreach (Type candidate in typeof(Object).Assembly.GetTypes())
            {
                if (!candidate.IsAbstract && type.IsAssignableFrom(candidate))
                {
                    concrete = candidate;
                    break;
                }
            }
            if (concrete == null)
                return null;
        }
        object wrapper = System.Runtime.Serialization.FormatterServices.GetUninitializedObject(concrete);
        typeof(Object).GetField("m_InstanceID", BindingFlags.NonPublic | BindingFlags.Instance).SetValue(wrapper, instanceID);
        return wrapper;
    }

    // A live component of the class (or of a concrete class deriving from it) on a game object of
    // its own, made again when a row destroyed it; null for classes that are no components.
    static GameObject s_ComponentHolder;
    static object LiveComponent(Type declaring)
    {
        if (!typeof(Component).IsAssignableFrom(declaring))
            return null;
        if (s_ComponentHolder == null)
            s_ComponentHolder = new GameObject("SweepComponents");
        Component found = s_ComponentHolder.GetComponent(declaring);
        if (found != null)
            return found;
        Type concrete = declaring;
        if (concrete.IsAbstract)
        {
            concrete = null;
            foreach (Type candidate in typeof(Object).Assembly.GetTypes())
            {
                if (!candidate.IsAbstract && declaring.IsAssignableFrom(candidate))
                {
                    concrete = candidate;
                    break;
                }
            }
            if (concrete == null)
                return null;
        }
        return s_ComponentHolder.AddComponent(concrete);
    }

    // The row on its live self (a live component of its class for component classes; none for a
    // static row without self), with every engine-object argument a wrapper of an object that is
    // gone (instance ID destroyedID) or, for 0, null.
    public static string CallWithGoneObjectArguments(MethodInfo method, int destroyedID)
    {
        object self = HasSelf(method) == "True" ? LiveSelf(method.DeclaringType) ?? LiveComponent(method.DeclaringType) : null;
        object[] arguments = DefaultArguments(method, self, "");
        for (int i = 0; i < arguments.Length; ++i)
        {
            if (IsObjectArgument(method, i))
                arguments[i] = destroyedID != 0 ? WrapperNaming(method.GetParameters()[i].ParameterType, destroyedID) : null;
        }
        try
        {
            CallerFor(method)(self, arguments);
            return "ok";
        }
        catch (Exception e)
        {
            return Describe(e);
        }
    }

    public static string ReturnsReferences(MethodInfo method)
    {
        Type result = method.ReturnType;
        return (result.IsArray || typeof(Object).IsAssignableFrom(result)) ? "True" : "False";
    }

    // Calls a row that hands back wrappers or arrays again and again with the youngest generation
    // collected between calls, and reads everything it answered after the collection.
    public static string Stress(MethodInfo method, int rounds)
    {
        object previous = null;
        for (int round = 0; round < rounds; ++round)
        {
            object self = LiveSelf(method.DeclaringType);
            object result;
            try
            {
                result = CallerFor(method)(self, StressArguments(method, self));
            }
            catch (Exception e)
            {
                return "raised " + Describe(e);
            }
            new object[64].ToString();
            GC.Collect(0);
            string problem = Inspect(result);
            if (problem != null)
                return "round " + round + ": " + problem;
            Object wrapper = result as Object;
            if (wrapper != null && previous != null && !object.ReferenceEquals(previous, wrapper) &&
                ((Object)previous).GetInstanceID() == wrapper.GetInstanceID())
                return "round " + round + ": two wrappers for one object";
            if (wrapper != null)
                previous = wrapper;
            GC.Collect();
        }
        return "ok";
    }

    // Arguments that make the row answer something: the live object for object arguments, a type
    // the live object has, a defined tag.
    static object[] StressArguments(MethodInfo method, object self)
    {
        object[] arguments = DefaultArguments(method, self, "Untagged");
        ParameterInfo[] parameters = method.GetParameters();
        for (int i = SelfIsFirstArgument(method) ? 1 : 0; i < parameters.Length; ++i)
        {
            Type type = parameters[i].ParameterType;
            if (type == typeof(Type))
                arguments[i] = typeof(Transform);
            else if (typeof(Object).IsAssignableFrom(type) && type.IsInstanceOfType(s_Live))
                arguments[i] = s_Live;
        }
        return arguments;
    }

    static string Inspect(object result)
    {
        if (result == null)
            return null;
        Array array = result as Array;
        if (array != null)
        {
            foreach (object element in array)
            {
                string problem = Inspect(element);
                if (problem != null)
                    return "element: " + problem;
            }
            return null;
        }
        // Strings (name lists) are read whole: a stale one would not survive the collection.
        string text = result as string;
        if (text != null)
            return text.Length == text.ToCharArray().Length ? null : "a damaged string";
        Object wrapper = result as Object;
        if (wrapper == null)
            return "answered a " + result.GetType().FullName;
        if (wrapper.GetInstanceID() == 0)
            return "a wrapper without an instance ID";
        if (wrapper != null && wrapper.name == null)
            return "a wrapper without a name";
        return null;
    }

    public static string TakesString(MethodInfo method)
    {
        foreach (ParameterInfo parameter in method.GetParameters())
            if (parameter.ParameterType == typeof(string))
                return "True";
        return "False";
    }
}

// Loops the benchmark times: the same number of calls of a managed static method, a trivial internal
// call, an instance call that resolves self through its cached pointer, and one that falls back to
// the instance-ID lookup.
public static class CallLoops
{
    [MethodImpl(MethodImplOptions.NoInlining)]
    static bool ManagedStatic() { return true; }

    public static int Managed(int count)
    {
        int answer = 0;
        for (int i = 0; i < count; ++i)
            answer += ManagedStatic() ? 1 : 0;
        return answer;
    }

    public static int TrivialInternalCall(int count)
    {
        int answer = 0;
        for (int i = 0; i < count; ++i)
            answer += Application.isPlaying ? 1 : 0;
        return answer;
    }

    public static int ResolvedSelf(GameObject target, int count)
    {
        int answer = 0;
        for (int i = 0; i < count; ++i)
            answer += target.layer;
        return answer;
    }
}

// Transform.position and GetComponent(Type) in loops, for the benchmark.
public static class SceneLoops
{
    public static string PositionGet(GameObject target, int count)
    {
        Transform transform = target.transform;
        float sum = 0;
        for (int i = 0; i < count; ++i)
            sum += transform.position.x;
        return sum.ToString();
    }

    public static string PositionSet(GameObject target, int count)
    {
        Transform transform = target.transform;
        Vector3 place = new Vector3();
        for (int i = 0; i < count; ++i)
        {
            place.x = i;
            transform.position = place;
        }
        return count.ToString();
    }

    public static string GetComponentByType(GameObject target, int count)
    {
        int found = 0;
        for (int i = 0; i < count; ++i)
            found += target.GetComponent(typeof(Transform)) != null ? 1 : 0;
        return found.ToString();
    }
}

public static class TimeChecks
{
    public static string Setters()
    {
        float scale = Time.timeScale;
        Time.timeScale = 1000;
        Time.timeScale = -1;
        string text = (Time.timeScale == scale) + "|";
        Time.timeScale = 0.5f;
        text += Time.timeScale + "|";
        Time.fixedDeltaTime = 0;
        text += Time.fixedDeltaTime.ToString("R") + "|";
        Time.fixedDeltaTime = 20;
        text += Time.fixedDeltaTime + "|" + Time.maximumDeltaTime + "|";
        Time.fixedDeltaTime = 0.02f;
        Time.maximumDeltaTime = 0.001f;
        text += (Time.maximumDeltaTime == 0.02f) + "|";
        Time.fixedDeltaTime = float.NaN;
        Time.maximumDeltaTime = float.NaN;
        text += (Time.fixedDeltaTime == 0.02f) + "|" + (Time.maximumDeltaTime == 0.02f) + "|";
        Time.captureFramerate = -5;
        text += Time.captureFramerate;
        Time.captureFramerate = 0;
        Time.timeScale = 1;
        Time.maximumDeltaTime = 1.0f / 3.0f;
        return text;
    }

    public static string Frames()
    {
        return Time.frameCount + "|" + (Time.realtimeSinceStartup > 0) + "|" + (Time.unscaledTime >= 0) + "|" +
               (Time.time >= 0) + "|" + (Time.deltaTime >= 0);
    }
}

public static class PrefsChecks
{
    public static string RoundTrip()
    {
        PlayerPrefs.DeleteAll();
        PlayerPrefs.SetInt("lives", 3);
        PlayerPrefs.SetFloat("speed", 1.5f);
        PlayerPrefs.SetString("name", "Ada é");
        string text = PlayerPrefs.GetInt("lives", 0) + "|" + PlayerPrefs.GetFloat("speed", 0) + "|" +
                      PlayerPrefs.GetString("name", "") + "|" + PlayerPrefs.GetInt("missing", 7) + "|" +
                      PlayerPrefs.GetString("missing", "fallback") + "|" + PlayerPrefs.HasKey("lives") + "|";
        PlayerPrefs.DeleteKey("lives");
        PlayerPrefs.Save();
        text += PlayerPrefs.HasKey("lives") + "|" + PlayerPrefs.HasKey("speed") + "|";
        PlayerPrefs.DeleteAll();
        return text + PlayerPrefs.HasKey("speed") + "|" + PlayerPrefs.GetInt("lives", -1);
    }

    public static string Unwritable()
    {
        MethodInfo trySet = typeof(PlayerPrefs).GetMethod("TrySetInt", BindingFlags.Static | BindingFlags.NonPublic);
        object answer = trySet.Invoke(null, new object[] { "lives", 4 });
        return answer + "|" + BindingChecks.Catch(delegate { PlayerPrefs.SetInt("lives", 4); }) + "|" +
               BindingChecks.Catch(delegate { PlayerPrefs.SetString("name", "x"); }) + "|" + PlayerPrefs.HasKey("lives") +
               "|" + PlayerPrefs.GetInt("lives", 9) + "|" + BindingChecks.Catch(delegate { PlayerPrefs.Save(); });
    }
}

public static class RandomChecks
{
    static int Bits(float value)
    {
        return BitConverter.ToInt32(BitConverter.GetBytes(value), 0);
    }

    // Raw results of a seeded sequence, compared exactly against a model of the generator.
    public static string Sequence()
    {
        Random.seed = 0;
        string text = Random.seed + "|" + Bits(Random.value) + "|" + Random.seed;
        Random.seed = 20261214;
        for (int i = 0; i < 6; ++i)
            text += "|" + Bits(Random.value);
        for (int i = 0; i < 4; ++i)
            text += "|" + Bits(Random.Range(-5.0f, 10.0f));
        for (int i = 0; i < 6; ++i)
            text += "|" + Random.Range(-2, 2);
        for (int i = 0; i < 6; ++i)
            text += "|" + Random.Range(5, 2);
        int before = Random.seed;
        text += "|" + Random.Range(5, 5) + "|" + (Random.seed == before) + "|" + Random.Range(3.0f, 3.0f);
        return text;
    }

    // Bounds and signs over many draws.
    public static string Shapes()
    {
        Random.seed = 7;
        bool ranges = true, unit = true, inside = true, positiveW = true, circle = true;
        for (int i = 0; i < 20000; ++i)
        {
            float swapped = Random.Range(10.0f, -10.0f);
            ranges &= swapped >= -10.0f && swapped <= 10.0f;
            int whole = Random.Range(-2, 2);
            ranges &= whole >= -2 && whole <= 1;
            Vector3 on = Random.onUnitSphere;
            unit &= Math.Abs(on.x * on.x + on.y * on.y + on.z * on.z - 1.0f) < 1e-4f;
            Vector3 v = Random.insideUnitSphere;
            inside &= v.x * v.x + v.y * v.y + v.z * v.z <= 1.0001f;
            Vector2 c = Random.insideUnitCircle;
            circle &= c.x * c.x + c.y * c.y <= 1.0001f;
            Quaternion q = Random.rotation;
            Quaternion u = Random.rotationUniform;
            positiveW &= q.w >= 0 && u.w >= 0;
            positiveW &= Math.Abs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1.0f) < 1e-4f;
            positiveW &= Math.Abs(u.x * u.x + u.y * u.y + u.z * u.z + u.w * u.w - 1.0f) < 1e-4f;
        }
        return ranges + "|" + unit + "|" + inside + "|" + circle + "|" + positiveW;
    }

    // The first value after seeding with each seed, to find exact 0 and 1.
    public static string FirstValues(int first, int second)
    {
        Random.seed = first;
        float a = Random.value;
        Random.seed = second;
        float b = Random.value;
        return a.ToString("R") + "|" + b.ToString("R");
    }
}

public static class MathChecks
{
    static string F(float v) { return v.ToString("R"); }
    static string B(float v) { return BitConverter.ToInt32(BitConverter.GetBytes(v), 0).ToString(); }
    static string V(Vector3 v) { return "(" + F(v.x) + ", " + F(v.y) + ", " + F(v.z) + ")"; }
    static string Q(Quaternion q) { return "(" + F(q.x) + ", " + F(q.y) + ", " + F(q.z) + ", " + F(q.w) + ")"; }

    public static string Rotations()
    {
        string text = Q(Quaternion.AngleAxis(90, new Vector3(0, 0, 2))) + "|" + Q(Quaternion.AngleAxis(90, new Vector3(0, 0, 0)));
        Vector3 axis;
        float angle;
        Quaternion.Internal_ToAxisAngleRad(Quaternion.identity, out axis, out angle);
        text += "|" + V(axis) + " " + F(angle);
        text += "|" + Q(Quaternion.LookRotation(new Vector3(0, 0, 0), new Vector3(0, 1, 0)));
        Quaternion parallel = Quaternion.LookRotation(new Vector3(0, 3, 0), new Vector3(0, 1, 0));
        text += "|" + Q(parallel) + "=" + Q(Quaternion.FromToRotation(new Vector3(0, 0, 1), new Vector3(0, 1, 0)));
        Quaternion inverse = Quaternion.Inverse(new Quaternion(0, 0, 0, 2));
        text += "|" + Q(inverse);
        return text;
    }

    public static string Matrices()
    {
        Matrix4x4 singular = new Matrix4x4();
        Matrix4x4 result;
        bool inverted = Matrix4x4.Invert(singular, out result);
        Matrix4x4 trs = Matrix4x4.TRS(new Vector3(1, 2, 3), Quaternion.identity, new Vector3(1, 1, 1));
        Matrix4x4 back;
        bool trsInverted = Matrix4x4.Invert(trs, out back);
        Matrix4x4 identity = Matrix4x4.TRS(new Vector3(0, 0, 0), Quaternion.identity, new Vector3(1, 1, 1));
        return inverted + "|" + trsInverted + "|" + F(back.m03) + "," + F(back.m13) + "," + F(back.m23) + "|" + identity.isIdentity +
               "|" + trs.isIdentity + "|" + F(Matrix4x4.Transpose(trs).m30);
    }

    public static string BoundsAndRays()
    {
        Bounds box = new Bounds(new Vector3(0, 0, 0), new Vector3(2, 2, 2));
        float distance;
        bool hit = box.IntersectRay(new Ray(new Vector3(-5, 0, 0), new Vector3(1, 0, 0)), out distance);
        return box.Contains(new Vector3(1, 0, 0)) + "|" + box.Contains(new Vector3(1.001f, 0, 0)) + "|" +
               F(box.SqrDistance(new Vector3(3, 0, 0))) + "|" + hit + " " + F(distance);
    }

    public static string Mathfs()
    {
        return Mathf.ClosestPowerOfTwo(6) + "|" + Mathf.ClosestPowerOfTwo(5) + "|" + Mathf.ClosestPowerOfTwo(3) + "|" +
               Mathf.NextPowerOfTwo(0) + "|" + Mathf.NextPowerOfTwo(5) + "|" + Mathf.NextPowerOfTwo(8) + "|" + Mathf.IsPowerOfTwo(0) + "|" +
               Mathf.IsPowerOfTwo(6) + "|" + (Mathf.PerlinNoise(-3.2f, 1.5f) == Mathf.PerlinNoise(3.2f, 1.5f)) + "|" +
               B(Mathf.GammaToLinearSpace(2)) + "|" + B(Mathf.LinearToGammaSpace(-1)) + "|" + B(Mathf.LinearToGammaSpace(0.002f)) + "|" +
               B(Mathf.LinearToGammaSpace(0.5f)) + "|" + B(Mathf.LinearToGammaSpace(4));
    }
}

public static class InputChecks
{
    public static string Keys()
    {
        return Input.GetKey(0) + "|" + BindingChecks.Catch(delegate { Input.GetKey(570); }) + "|" +
               BindingChecks.Catch(delegate { Input.GetKeyDown(-1); }) + "|" +
               BindingChecks.Catch(delegate { Input.GetKey("no such key " + new string('k', 40)); });
    }

    public static string KeyA()
    {
        return Input.GetKey(97) + "," + Input.GetKeyDown(97) + "," + Input.GetKeyUp(97) + "," + Input.GetKey("a") + "," + Input.anyKey;
    }

    public static string JoystickNames()
    {
        string[] names = Input.GetJoystickNames();
        return names.Length + ":" + string.Join("|", names);
    }

    public static string Mouse()
    {
        return Input.GetMouseButton(0) + "|" + Input.GetMouseButton(-400) + "|" + Input.GetMouseButton(1000) + "|" +
               Input.GetMouseButton(int.MaxValue) + "|" + Input.GetMouseButtonDown(int.MinValue);
    }

    public static string Axes()
    {
        return Input.GetAxis("Pair").ToString("R") + "|" + Input.GetAxis("Tie").ToString("R") + "|" + Input.GetAxis("Nothing") + "|" +
               Input.GetButton("Nothing");
    }

    public static string Sensors()
    {
        LocationInfo first = LocationService.lastData;
        LocationInfo second = LocationService.lastData;
        return BindingChecks.Catch(delegate { Input.GetTouchAt(0); }) + "|" +
               BindingChecks.Catch(delegate { Input.GetAccelerationEventAt(0); }) + "|" + Input.touchCount + "|" + Input.mousePresent + "|" +
               Input.isGyroAvailable + "|" + Compass.trueHeading + "|" + Compass.enabled + "|" + LocationService.isEnabledByUser + "|" +
               LocationService.status + "|" + first.Equals(new LocationInfo()) + "|" + second.Equals(new LocationInfo()) + "|" +
               Input.GetJoystickNames().Length + "|" + Input.acceleration.x;
    }
}

// The random and rotation calls against the same arithmetic written here, for the benchmark.
public static class MathLoops
{
    static uint s_X = 1, s_Y = 2, s_Z = 3, s_W = 4;

    static float ManagedValue()
    {
        uint t = s_X ^ (s_X << 11);
        s_X = s_Y;
        s_Y = s_Z;
        s_Z = s_W;
        s_W = s_W ^ (s_W >> 19) ^ t ^ (t >> 8);
        return (float)(s_W & 0x7FFFFF) * 1.1920930376163597e-07f;
    }

    public static int RandomValues(int count)
    {
        float sum = 0;
        for (int i = 0; i < count; ++i)
            sum += Random.value;
        return (int)sum;
    }

    public static int ManagedRandomValues(int count)
    {
        float sum = 0;
        for (int i = 0; i < count; ++i)
            sum += ManagedValue();
        return (int)sum;
    }

    public static int Rotations(int count)
    {
        Vector3 axis = new Vector3(0, 1, 0);
        Quaternion from = Quaternion.identity;
        float w = 0;
        for (int i = 0; i < count; ++i)
        {
            Quaternion to = Quaternion.AngleAxis(i % 360, axis);
            w += Quaternion.Slerp(from, to, 0.25f).w;
        }
        return (int)w;
    }

    static Quaternion ManagedAngleAxis(float degrees, Vector3 axis)
    {
        float length = (float)Math.Sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        float half = degrees / 360.0f * 2.0f * 3.1415927f * 0.5f;
        float s = (float)Math.Sin(half) / length;
        return new Quaternion(axis.x * s, axis.y * s, axis.z * s, (float)Math.Cos(half));
    }

    static Quaternion ManagedSlerp(Quaternion a, Quaternion b, float t)
    {
        float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
        if (dot < 0) { dot = -dot; b = new Quaternion(-b.x, -b.y, -b.z, -b.w); }
        if (dot > 0.95f)
        {
            Quaternion l = new Quaternion(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
            float n = (float)Math.Sqrt(l.x * l.x + l.y * l.y + l.z * l.z + l.w * l.w);
            return new Quaternion(l.x / n, l.y / n, l.z / n, l.w / n);
        }
        float angle = (float)Math.Acos(dot);
        float sa = (float)Math.Sin(angle);
        float ka = (float)Math.Sin((1 - t) * angle) / sa, kb = (float)Math.Sin(t * angle) / sa;
        return new Quaternion(a.x * ka + b.x * kb, a.y * ka + b.y * kb, a.z * ka + b.z * kb, a.w * ka + b.w * kb);
    }

    public static int ManagedRotations(int count)
    {
        Vector3 axis = new Vector3(0, 1, 0);
        Quaternion from = Quaternion.identity;
        float w = 0;
        for (int i = 0; i < count; ++i)
        {
            Quaternion to = ManagedAngleAxis(i % 360, axis);
            w += ManagedSlerp(from, to, 0.25f).w;
        }
        return (int)w;
    }
}

public static class RandomShapeChecks
{
    static string F(float v) { return v.ToString("R", System.Globalization.CultureInfo.InvariantCulture); }

    // Three draws of each shape after seed 99, components separated by spaces.
    public static string Sequence()
    {
        Random.seed = 99;
        string text = "";
        for (int i = 0; i < 3; ++i) { Vector3 v = Random.onUnitSphere; text += F(v.x) + " " + F(v.y) + " " + F(v.z) + " "; }
        for (int i = 0; i < 3; ++i) { Vector3 v = Random.insideUnitSphere; text += F(v.x) + " " + F(v.y) + " " + F(v.z) + " "; }
        for (int i = 0; i < 3; ++i) { Vector2 v = Random.insideUnitCircle; text += F(v.x) + " " + F(v.y) + " "; }
        for (int i = 0; i < 3; ++i) { Quaternion q = Random.rotation; text += F(q.x) + " " + F(q.y) + " " + F(q.z) + " " + F(q.w) + " "; }
        for (int i = 0; i < 3; ++i) { Quaternion q = Random.rotationUniform; text += F(q.x) + " " + F(q.y) + " " + F(q.z) + " " + F(q.w) + " "; }
        return text.Trim();
    }
}

// Object, GameObject, Component and Transform calls at their edges.
public static class SceneChecks
{
    static string Format(Vector3 v)
    {
        return "(" + v.x.ToString("F3") + ", " + v.y.ToString("F3") + ", " + v.z.ToString("F3") + ")";
    }

    static string Format(Quaternion q)
    {
        return "(" + q.x.ToString("F4") + ", " + q.y.ToString("F4") + ", " + q.z.ToString("F4") + ", " + q.w.ToString("F4") + ")";
    }

    public static string ObjectTexts()
    {
        GameObject crate = new GameObject("Crate");
        Component script = crate.AddComponent(typeof(AddedByType));
        GameObject doomed = new GameObject("Doomed");
        Object.DestroyImmediate(doomed);
        Object none = null;
        string texts = crate.ToString() + "|" + script.ToString() + "|" + crate.transform + "|" + doomed.ToString();
        Object.DestroyImmediate(crate);
        return texts + "|" + (none == doomed) + "|" + (doomed == none) + "|" + (doomed != null);
    }

    public static string FindByPath()
    {
        GameObject root = new GameObject("FindRoot");
        GameObject child = new GameObject("FindChild");
        child.transform.parent = root.transform;
        // A root named like the child does not answer the rooted path.
        GameObject decoy = new GameObject("FindChild");
        string answer = (GameObject.Find("") == null) + "|" + (GameObject.Find("/") == null) + "|" +
                        object.ReferenceEquals(GameObject.Find("/FindRoot/FindChild"), child) + "|" +
                        (GameObject.Find("/FindChild") == decoy) + "|" + (GameObject.Find("/Nowhere/FindChild") == null);
        Object.DestroyImmediate(root);
        Object.DestroyImmediate(decoy);
        return answer;
    }

    public static string LayerOutOfRange()
    {
        GameObject holder = new GameObject("Layered");
        holder.layer = 5;
        holder.layer = 32;
        holder.layer = -1;
        int layer = holder.layer;
        Object.DestroyImmediate(holder);
        return layer.ToString();
    }

    public static string RequiredReceiverMissing()
    {
        GameObject holder = new GameObject("Silent");
        // 0 asks for a receiver; 1 does not.
        string answer = BindingChecks.Catch(delegate { holder.SendMessage("NobodyListens", null, 0); }) + "|" +
                        BindingChecks.Catch(delegate { holder.transform.SendMessage("NobodyListens", null, 0); });
        Object.DestroyImmediate(holder);
        return answer;
    }

    public static string UnknownComponentClass()
    {
        GameObject holder = new GameObject("Adder");
        Component added = holder.AddComponent("NoSuchComponentClass");
        int components = holder.GetComponents(typeof(Component)).Length;
        return (added == null) + "|" + components + "|" + holder.GetInstanceID();
    }

    public static string InactiveAndOrder()
    {
        GameObject root = new GameObject("OrderRoot");
        GameObject a = new GameObject("A");
        GameObject a1 = new GameObject("A1");
        GameObject b = new GameObject("B");
        a.transform.parent = root.transform;
        a1.transform.parent = a.transform;
        b.transform.parent = root.transform;
        string order = "";
        foreach (Component found in root.GetComponentsInChildren(typeof(Transform), false))
            order += found.gameObject.name + ",";
        root.SetActive(false);
        Component[] none = root.GetComponentsInChildren(typeof(Transform), false);
        Component[] all = root.GetComponentsInChildren(typeof(Transform), true);
        Object.DestroyImmediate(root);
        return order + "|" + (none == null ? "null" : none.Length.ToString()) + "|" + all.Length;
    }

    // The reverse walk (the parents' form): from the object up to the root.
    public static string UpToTheRoot()
    {
        GameObject root = new GameObject("UpRoot");
        GameObject a = new GameObject("UpA");
        GameObject a1 = new GameObject("UpA1");
        GameObject b = new GameObject("UpB");
        a.transform.parent = root.transform;
        a1.transform.parent = a.transform;
        b.transform.parent = root.transform;
        MethodInfo search = typeof(GameObject).GetMethod("GetComponentsInternal", BindingFlags.NonPublic | BindingFlags.Instance);
        Component[] found = (Component[])search.Invoke(a1, new object[] { typeof(Transform), false, true, true, true });
        string order = "";
        foreach (Component component in found)
            order += component.gameObject.name + ",";
        Object.DestroyImmediate(root);
        return order;
    }

    public static string LooseComponent(Component loose)
    {
        return loose.active + "|" + (loose.gameObject == null) + "|" + BindingChecks.Catch(delegate { string t = loose.tag; }) +
               "|" + BindingChecks.Catch(delegate { Component r = loose.renderer; }) + "|" +
               BindingChecks.Catch(delegate { Camera c = loose.camera; });
    }

    public static string TagOf(GameObject holder)
    {
        return BindingChecks.Catch(delegate { string t = holder.tag; }) + "|" +
               BindingChecks.Catch(delegate { string t = holder.transform.tag; });
    }

    // Called on a destroyed game object: neither call looks at it.
    public static string RetiredAnimationCalls()
    {
        GameObject gone = new GameObject("Retired");
        Object.DestroyImmediate(gone);
        return BindingChecks.Catch(delegate { gone.PlayAnimation(null); }) + "|" + BindingChecks.Catch(delegate { gone.StopAnimation(); });
    }

    public static string DestroyAsset(Object asset, bool allowDestroyingAssets)
    {
        return BindingChecks.Catch(delegate { Object.DestroyImmediate(asset, allowDestroyingAssets); }) + "|" + (asset == null);
    }

    public static string LookStraightUp()
    {
        GameObject viewer = new GameObject("Up");
        viewer.transform.LookAt(new Vector3 { y = 5 }, new Vector3 { y = 1 });
        string answer = Format(viewer.transform.TransformDirection(new Vector3 { z = 1 })) + "|" + Format(viewer.transform.rotation);
        Object.DestroyImmediate(viewer);
        return answer;
    }

    public static string PositionUnderScaledRotatedParent()
    {
        GameObject parent = new GameObject("ScaledParent");
        GameObject child = new GameObject("Placed");
        parent.transform.position = new Vector3 { x = 1, y = 2, z = 3 };
        parent.transform.localScale = new Vector3 { x = 2, y = 3, z = 0.5f };
        parent.transform.rotation = new Quaternion { y = 0.7071068f, w = 0.7071068f };
        child.transform.parent = parent.transform;
        child.transform.position = new Vector3 { x = 4, y = -2, z = 7 };
        string answer = Format(child.transform.localPosition) + "|" + Format(child.transform.position);
        Object.DestroyImmediate(parent);
        return answer;
    }

    public static string Siblings()
    {
        GameObject parent = new GameObject("Siblings");
        GameObject[] children = new GameObject[3];
        for (int i = 0; i < 3; ++i)
        {
            children[i] = new GameObject("S" + i);
            children[i].transform.parent = parent.transform;
        }
        children[2].transform.SetAsFirstSibling();
        string first = parent.transform.GetChild(0).name;
        children[2].transform.SetAsLastSibling();
        string last = parent.transform.GetChild(2).name;
        children[0].transform.SetSiblingIndex(1);
        string moved = parent.transform.GetChild(0).name + parent.transform.GetChild(1).name + parent.transform.GetChild(2).name;
        children[0].transform.SetSiblingIndex(99);
        string clamped = children[0].transform.GetSiblingIndex().ToString();
        Object.DestroyImmediate(parent);
        return first + "|" + last + "|" + moved + "|" + clamped;
    }

    public static string ChangedFlag()
    {
        GameObject holder = new GameObject("Changed");
        holder.transform.hasChanged = false;
        bool untouched = holder.transform.hasChanged;
        holder.transform.position = new Vector3 { x = 1 };
        bool moved = holder.transform.hasChanged;
        holder.transform.hasChanged = false;
        bool cleared = holder.transform.hasChanged;
        Object.DestroyImmediate(holder);
        return untouched + "|" + moved + "|" + cleared;
    }

    public static string Rotations()
    {
        GameObject parent = new GameObject("Turned");
        parent.transform.rotation = new Quaternion { y = 0.7071068f, w = 0.7071068f };
        // Parenting keeps the world rotation, so both children start with the identity in world
        // space and the parent's inverse as their local rotation.
        GameObject world = new GameObject("World");
        world.transform.parent = parent.transform;
        world.transform.RotateAround(new Vector3 { x = 1 }, 0.5f * 3.14159265f);
        string aroundWorld = Format(world.transform.TransformDirection(new Vector3 { z = 1 }));
        GameObject local = new GameObject("Local");
        local.transform.parent = parent.transform;
        local.transform.RotateAroundLocal(new Vector3 { x = 1 }, 0.5f * 3.14159265f);
        string aroundLocal = Format(local.transform.TransformDirection(new Vector3 { z = 1 }));
        Object.DestroyImmediate(parent);
        return aroundWorld + "|" + aroundLocal;
    }
}

public class FrameProbe : MonoBehaviour {}

// Destroys its own game object from Update and notes what the frame still sees.
public class SelfDestroyer : MonoBehaviour
{
    public static string Seen = "";
    public static GameObject Child;

    void Update()
    {
        if (Seen != "")
            return;
        Destroy(gameObject);
        Behaviour mine = (Behaviour)GetComponent(typeof(SelfDestroyer));
        Behaviour childs = (Behaviour)Child.GetComponent(typeof(FrameProbe));
        Seen = mine.enabled + "|" + childs.enabled + "|" + (gameObject != null);
    }
}

public static class DestroyChecks
{
    static GameObject s_Doomed;

    public static string Arm()
    {
        SelfDestroyer.Seen = "";
        s_Doomed = new GameObject("SelfDoomed");
        SelfDestroyer.Child = new GameObject("SelfDoomedChild");
        SelfDestroyer.Child.transform.parent = s_Doomed.transform;
        SelfDestroyer.Child.AddComponent(typeof(FrameProbe));
        s_Doomed.AddComponent(typeof(SelfDestroyer));
        return "armed";
    }

    public static string Outcome()
    {
        return SelfDestroyer.Seen + "|" + (s_Doomed == null) + "|" + (SelfDestroyer.Child == null);
    }
}
