// Scripts whose base class lives in a dependency assembly, beside one that needs only the engine;
// compiled once against each copy of DependencyLibrary.
using System;
using System.IO;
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
        // from the path: asked by an AssemblyLoad handler while the load runs, then after the load.
        public static string AskDependencyFrom(string path)
        {
            string duringLoad = "not asked";
            AssemblyLoadEventHandler handler = (sender, args) =>
            {
                if (args.LoadedAssembly.GetName().Name == Path.GetFileNameWithoutExtension(path))
                    duringLoad = AskDependency(args.LoadedAssembly);
            };
            AppDomain.CurrentDomain.AssemblyLoad += handler;
            try
            {
                Assembly loaded = Assembly.LoadFrom(path);
                return duringLoad + "\n" + AskDependency(loaded);
            }
            finally
            {
                AppDomain.CurrentDomain.AssemblyLoad -= handler;
            }
        }

        static string AskDependency(Assembly scripts)
        {
            try
            {
                Type type = scripts.GetType("Dependent.UsesDependency", true);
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
