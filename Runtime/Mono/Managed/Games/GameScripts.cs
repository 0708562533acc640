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
        public static int ArgumentCount() { return System.Environment.GetCommandLineArgs().Length; }
    }
}
