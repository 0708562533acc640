// Scripts whose base class lives in a dependency assembly, beside one that needs only the engine;
// compiled once against each copy of DependencyLibrary.
using System;
using System.Reflection;

namespace Dependent
{
    public class UsesDependency : Dependency.SharedBase
    {
        public static int AskDependency() { return Dependency.SharedBase.Answer(); }
    }

    public class Independent : MorvoEngine.MonoBehaviour { }

    public static class Loader
    {
        // What Assembly.Load makes of the bytes, and Assembly.LoadFrom of the file: the assembly's
        // name and type count, or the exception.
        public static string LoadBytes(byte[] bytes) { return Describe(() => Assembly.Load(bytes)); }
        public static string LoadPath(string path) { return Describe(() => Assembly.LoadFrom(path)); }

        static string Describe(Func<Assembly> load)
        {
            try
            {
                Assembly assembly = load();
                return assembly.GetName().Name + " with " + assembly.GetTypes().Length + " types";
            }
            catch (Exception exception)
            {
                return exception.GetType().FullName + ": " + exception.Message;
            }
        }
    }
}
