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
        // What Assembly.Load makes of the bytes, and Assembly.LoadFrom and Assembly.LoadFile of the
        // file: the assembly's name and type count, or the exception.
        public static string LoadBytes(byte[] bytes) { return Describe(() => Assembly.Load(bytes)); }
        public static string LoadPath(string path) { return Describe(() => Assembly.LoadFrom(path)); }
        public static string LoadFile(string path) { return Describe(() => Assembly.LoadFile(path)); }

        // What the class that builds on the dependency answers, in the copy of these scripts loaded
        // from the path: the answer, or the exception.
        public static string AskDependencyFrom(string path)
        {
            try
            {
                Type type = Assembly.LoadFrom(path).GetType("Dependent.UsesDependency", true);
                return type.GetMethod("AskDependency").Invoke(null, null).ToString();
            }
            catch (Exception exception)
            {
                Exception cause = exception is TargetInvocationException && exception.InnerException != null
                                      ? exception.InnerException
                                      : exception;
                return cause.GetType().FullName + ": " + cause.Message;
            }
        }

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
