// A library of script code that game assemblies reference by name and that the runtime resolves
// when a class first needs it. The build compiles it under two names: one copy stays whole, the
// tests damage the other.
namespace Dependency
{
    public class Unused { }
    public class SharedBase : MorvoEngine.MonoBehaviour
    {
        public static int Answer() { return 42; }
    }
}
