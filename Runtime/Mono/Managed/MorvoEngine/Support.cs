using System;
using System.Collections;
using System.Diagnostics;
using System.Globalization;
using System.Reflection;
using System.Text;

namespace MorvoEngine
{
    public static partial class ClassLibraryInitializer
    {
        public static int InitCount;
        static bool s_WatchingUnhandled;

        public static void Init()
        {
            InitCount++;
            if (s_WatchingUnhandled)
                return;
            s_WatchingUnhandled = true;
            AppDomain.CurrentDomain.UnhandledException += LogUnhandledException;
        }

        // Under the legacy policy an exception that escapes a thread a script started ends only that
        // thread; the runtime raises this event on the dying thread first, and the log shows it once.
        static void LogUnhandledException(object sender, UnhandledExceptionEventArgs args)
        {
            LogUnhandledThreadException(args.ExceptionObject as Exception);
        }

        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
        static extern void LogUnhandledThreadException(Exception exception);
    }

    // Message and stack-trace text of exceptions that escaped into native code.
    public static partial class StackTraceUtility
    {
        public static string ProjectFolder = "";

        public static void SetProjectFolder(string folder) { ProjectFolder = folder; }

        public static string ExtractStackTrace() { return new StackTrace(1, true).ToString(); }

        public static void ExtractStringFromExceptionInternal(object exception, out string message, out string stackTrace)
        {
            Exception e = exception as Exception;
            if (e == null)
                throw new ArgumentException("ExtractStringFromExceptionInternal called with null exception");
            string text = e.Message;
            message = string.IsNullOrEmpty(text) ? e.GetType().Name : e.GetType().Name + ": " + text;
            StringBuilder trace = new StringBuilder();
            for (Exception inner = e; inner != null; inner = inner.InnerException)
                AppendFrames(trace, new StackTrace(inner, true));
            stackTrace = trace.ToString();
        }

        // One line per frame: "Namespace.Class.Method (parameter types)", then " (at file:line)" when
        // the assembly has symbols; native code reads the file and line from that mark.
        static void AppendFrames(StringBuilder text, StackTrace trace)
        {
            for (int i = 0; i < trace.FrameCount; ++i)
            {
                StackFrame frame = trace.GetFrame(i);
                MethodBase method = frame.GetMethod();
                if (method == null)
                    continue;
                if (method.DeclaringType != null)
                    text.Append(method.DeclaringType.FullName).Append('.');
                text.Append(method.Name).Append(" (");
                ParameterInfo[] parameters = method.GetParameters();
                for (int p = 0; p < parameters.Length; ++p)
                {
                    if (p > 0)
                        text.Append(", ");
                    text.Append(parameters[p].ParameterType.Name);
                }
                text.Append(')');
                string file = frame.GetFileName();
                if (!string.IsNullOrEmpty(file))
                    text.Append(" (at ").Append(file).Append(':').Append(frame.GetFileLineNumber()).Append(')');
                text.Append('\n');
            }
        }

        public static string PostprocessStacktrace(string oldString)
        {
            return oldString == null ? "" : oldString.Replace("  at ", "");
        }
    }

    public static partial class AttributeHelperEngine
    {
        public static bool CheckIsEditorScript(Type type) { return false; }
        public static Type[] GetRequiredComponents(Type type) { return null; }
        public static Type GetParentTypeDisallowingMultipleInclusion(Type type) { return null; }
    }

    // Calls by name whose argument native code could not pass directly: the first method of the
    // name with one parameter that takes the argument as it is or converted (numbers, enums and
    // strings through their invariant-culture conversions).
    public partial class SetupCoroutine
    {
        const BindingFlags kInstance = BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic;
        const BindingFlags kStatic = BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.FlattenHierarchy;

        public static object InvokeMember(object behaviour, string name, object variable)
        {
            if (behaviour == null)
                throw new ArgumentNullException("behaviour");
            return Invoke(behaviour.GetType(), kInstance, behaviour, name, variable);
        }

        public static object InvokeStatic(Type klass, string name, object variable)
        {
            if (klass == null)
                throw new ArgumentNullException("klass");
            return Invoke(klass, kStatic, null, name, variable);
        }

        static object Invoke(Type type, BindingFlags flags, object target, string name, object variable)
        {
            for (Type current = type; current != null; current = current.BaseType)
            {
                foreach (MethodInfo method in current.GetMethods(flags | BindingFlags.DeclaredOnly))
                {
                    if (method.Name != name)
                        continue;
                    ParameterInfo[] parameters = method.GetParameters();
                    if (parameters.Length != 1)
                        continue;
                    object argument;
                    if (!TryConvert(variable, parameters[0].ParameterType, out argument))
                        continue;
                    try
                    {
                        return method.Invoke(target, new object[] { argument });
                    }
                    catch (TargetInvocationException e)
                    {
                        // The script's own exception, not the reflection wrapper, is what the log shows.
                        if (e.InnerException != null)
                            System.Runtime.ExceptionServices.ExceptionDispatchInfo.Capture(e.InnerException).Throw();
                        throw;
                    }
                }
            }
            throw new MissingMethodException(type.Name + "." + name + " takes no argument of type " +
                                             (variable == null ? "null" : variable.GetType().Name));
        }

        static bool TryConvert(object value, Type wanted, out object converted)
        {
            converted = value;
            if (value == null)
                return !wanted.IsValueType;
            if (wanted.IsInstanceOfType(value))
                return true;
            if (!(value is IConvertible))
                return false;
            try
            {
                if (wanted.IsEnum)
                {
                    converted = value is string ? Enum.Parse(wanted, (string)value)
                                                : Enum.ToObject(wanted, Convert.ChangeType(value, Enum.GetUnderlyingType(wanted), CultureInfo.InvariantCulture));
                    return true;
                }
                if (wanted.IsPrimitive || wanted == typeof(string) || wanted == typeof(decimal))
                {
                    converted = Convert.ChangeType(value, wanted, CultureInfo.InvariantCulture);
                    return true;
                }
            }
            catch (FormatException) {}
            catch (InvalidCastException) {}
            catch (OverflowException) {}
            catch (ArgumentException) {}
            converted = null;
            return false;
        }
    }

    public partial class GUI
    {
        public delegate void WindowFunction(int id);

        // The engine's call of a window's function from inside the window's GUI state.
        // The function draws with the skin of its DoWindow and lays its controls out inside the
        // window (a window of automatic layout, forceRect 0, grows to hold them); an exception leaves
        // both as they were outside.
        public static void CallWindowDelegate(object func, int id, object skin, int forceRect, float width, float height, object style)
        {
            WindowFunction function = func as WindowFunction;
            if (function == null)
                return;
            GUISkin outerSkin = s_Skin;
            GUISkin windowSkin = skin as GUISkin;
            if (windowSkin != null)
                s_Skin = windowSkin;
            object outerLayout = GUILayoutUtility.BeginWindow(id, style as GUIStyle, forceRect == 0);
            try
            {
                function(id);
            }
            finally
            {
                GUILayoutUtility.EndWindow(outerLayout, id, width, height);
                s_Skin = outerSkin;
            }
        }
    }

    public sealed partial class Font : Object
    {
        // Raised after a font's glyph texture was rebuilt: text laid out with it must be laid out again.
        public static event Action<Font> textureRebuilt;

        // Called on the font after its glyph texture was rebuilt.
        private void InvokeFontTextureRebuildCallback_Internal()
        {
            if (textureRebuilt != null)
                textureRebuilt(this);
        }
    }

    public partial class Display
    {
        // What the player last reported: how many displays, and how many entries held their own
        // position (the player numbers them 0 .. count - 1).
        static int s_DisplayCount = -1;
        static int s_DisplaysInOrder = -1;

        public static void RecreateDisplayList(int[] nativeDisplay)
        {
            s_DisplayCount = nativeDisplay != null ? nativeDisplay.Length : 0;
            s_DisplaysInOrder = 0;
            for (int i = 0; i < s_DisplayCount; ++i)
                if (nativeDisplay[i] == i)
                    ++s_DisplaysInOrder;
        }
        public static void FireDisplaysUpdated() {}
    }

    public interface ISerializationCallbackReceiver
    {
        void OnBeforeSerialize();
        void OnAfterDeserialize();
    }

    [AttributeUsage(AttributeTargets.Field)] public sealed class SerializeField : Attribute {}
    [AttributeUsage(AttributeTargets.Field)] public sealed class HideInInspector : Attribute {}
    public sealed partial class SerializePrivateVariables : Attribute {}
    [AttributeUsage(AttributeTargets.Method)] public sealed class RPC : Attribute {}
    // Ordering marks of a script image filter's OnRenderImage, read when the filter is registered.
    [AttributeUsage(AttributeTargets.Method)] public sealed class ImageEffectOpaque : Attribute {}
    [AttributeUsage(AttributeTargets.Method)] public sealed class ImageEffectTransformsToLDR : Attribute {}

    public partial struct NetworkPlayer { public int index; }

    // What the physics module hands to collision messages.
    public partial class Collision { public int contactCount; }

    public partial struct Vector2 { public float x, y; }
    public partial struct Vector3 { public float x, y, z; }
    public partial struct Vector4 { public float x, y, z, w; }
    public partial struct Quaternion { public float x, y, z, w; }
    public partial struct Matrix4x4 { public float m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33; }
    public partial struct Rect { public float x, y, width, height; }
    public partial struct Bounds { public Vector3 center, extents; }
    public partial struct Color { public float r, g, b, a; }
    public partial struct Color32 { public byte r, g, b, a; }
    public partial struct Ray { Vector3 m_Origin, m_Direction; }
    public partial struct Resolution { public int width, height, refreshRate; }
    public partial struct LayerMask { public int value; }
    public partial struct Keyframe { public float time, value, inTangent, outTangent; }
    public partial struct GradientColorKey { public Color color; public float time; }
    public partial struct GradientAlphaKey { public float alpha, time; }
    public partial struct AnimatorStateInfo { int m_Name; int m_Path; float m_NormalizedTime; float m_Length; int m_Tag; int m_Loop; }
    public partial struct AnimatorTransitionInfo { int m_Name; int m_UserName; float m_NormalizedTime; }
    public partial struct AnimationInfo { int m_ClipInstanceID; float m_Weight; }
    public partial struct WebCamDevice
    {
        internal string m_Name;
        internal int m_Flags;
        public string name { get { return m_Name; } }
        public bool isFrontFacing { get { return (m_Flags & 1) != 0; } }
    }

    public partial class TextGenerator { private IntPtr m_Ptr; }
    public partial class AnimationCurve { private IntPtr m_Ptr; }
    public partial class Gradient { private IntPtr m_Ptr; }
    // m_Source 1: the record belongs to this object (made from scripts); anything else: the engine's
    // record, lent for one event call.
    public partial class AnimationEvent { private IntPtr m_Ptr; private int m_Source; }
    public partial class YieldInstruction {}
    public sealed partial class WaitForSeconds : YieldInstruction { public float seconds; }
    public sealed partial class WaitForFixedUpdate : YieldInstruction {}
    public sealed partial class WaitForEndOfFrame : YieldInstruction {}
    public sealed partial class Coroutine : YieldInstruction { private IntPtr m_Ptr; }
    public partial class AsyncOperation : YieldInstruction { private IntPtr m_Ptr; }
    public sealed partial class AssetBundleCreateRequest : AsyncOperation {}
    public sealed partial class AssetBundleRequest : AsyncOperation {}
    public sealed partial class ResourceRequest : AsyncOperation {}
}
