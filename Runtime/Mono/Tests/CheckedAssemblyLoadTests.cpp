// Assemblies that reach the runtime after the player's own loads: a dependency the runtime resolves
// by name when a script class first needs it (from the Managed folder, or from beside scripts
// loaded from a path), and bytes or files a script hands to Assembly.Load, LoadFrom and LoadFile.
// Each copy of the dependency library is named by its own game assembly, so a damaged copy and a
// whole one live side by side in the shared runtime.
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Mono/Tests/Support/DamagedAssembly.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::vector<char> ReadTestAssembly(const std::string& name)
{
    return ReadFileBytes(std::string(MORVO_TEST_MANAGED_DIR) + "/" + name);
}

void WriteFile(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteIntoManagedFolder(const std::string& name, const std::vector<char>& bytes)
{
    WriteFile(LiveMonoRuntime().dataFolder + "/Managed/" + name, bytes);
}

MonoScript* ScriptFor(const char* className, const std::string& assembly)
{
    MonoScript* script = static_cast<MonoScript*>(ProduceObject(ClassID::MonoScript, 0, kMemBaseObject, kCreateObjectDefault));
    script->Init(EngineString(), EngineString(className), EngineString("Dependent"), EngineString(assembly.c_str()), false);
    script->AwakeAfterLoad(4);
    return script;
}

MonoObject* InvokeStatic(MonoAssembly* assembly, const char* className, const char* methodName, void** arguments)
{
    MonoClass* klass = MONO(mono_class_from_name)(MONO(mono_assembly_get_image)(assembly), "Dependent", className);
    MonoMethod* method = klass != nullptr ? MONO(mono_class_get_method_from_name)(klass, methodName, -1) : nullptr;
    if (method == nullptr)
    {
        ADD_FAILURE() << "no method Dependent." << className << "." << methodName;
        return nullptr;
    }
    MonoObject* exception = nullptr;
    MonoObject* result = MONO(mono_runtime_invoke)(method, nullptr, arguments, &exception);
    EXPECT_EQ(exception, nullptr);
    return result;
}

std::string StringResult(MonoObject* result)
{
    return result != nullptr ? std::string(EngineStringFromManaged(reinterpret_cast<MonoString*>(result)).c_str()) : "";
}

// What the scripts' loader method makes of a path.
std::string CallWithPath(MonoAssembly* scripts, const char* methodName, const std::string& path)
{
    void* arguments[1] = {ManagedStringFromCString(path.c_str())};
    return StringResult(InvokeStatic(scripts, "Loader", methodName, arguments));
}

std::string LoadBytesInScript(MonoAssembly* scripts, const std::vector<char>& bytes)
{
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_byte_class)(), bytes.size());
    std::memcpy(ManagedArrayElementAddress(array, 0, 1), bytes.data(), bytes.size());
    void* arguments[1] = {array};
    return StringResult(InvokeStatic(scripts, "Loader", "LoadBytes", arguments));
}
} // namespace

// The game assembly loads whole; its dependency is in the Managed folder, damaged in one case. A
// damaged one is refused with the file and the problem, the script that builds on it is reported
// missing with the dependency's name, and the script that needs only the engine still loads.
TEST(CheckedAssemblyLoads, ADependencyResolvedByNameIsCheckedAndADamagedOneIsRefused)
{
    struct Case
    {
        const char* dependency;
        bool damaged;
    };
    const Case cases[] = {{"WholeDependency", false}, {"DamagedDependency", true}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.dependency);
        const std::string dependencyFile = std::string(test.dependency) + ".dll";
        const std::string gameFile = std::string(test.dependency) + "Scripts.dll";
        const std::vector<char> original = ReadTestAssembly(dependencyFile);
        WriteIntoManagedFolder(dependencyFile, test.damaged ? WithSecondTypeNamePastStrings(original) : original);
        WriteIntoManagedFolder(gameFile, ReadTestAssembly(gameFile));

        LogEntryCapture capture;
        testing::internal::CaptureStdout();
        MonoAssembly* scripts = LoadAssemblyFromFile(("Managed/" + gameFile).c_str());
        ASSERT_NE(scripts, nullptr);
        MonoScript* dependent = ScriptFor("UsesDependency", gameFile);
        MonoScript* independent = ScriptFor("Independent", gameFile);
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_EQ(independent->GetScriptType(), kScriptTypeMonoBehaviour);
        const std::string refusal = "The assembly " + LiveMonoRuntime().dataFolder + "/Managed/" + dependencyFile +
                                    " is damaged and is not loaded: row 2 of its TypeDef table names string";
        if (test.damaged)
        {
            EXPECT_EQ(dependent->GetScriptType(), kScriptTypeClassMissing);
            EXPECT_NE(output.find(refusal), std::string::npos) << output;
            EXPECT_TRUE(capture.Contains("The script class 'Dependent.UsesDependency' could not be loaded: its assembly '" +
                                         std::string(test.dependency) + "Scripts' needs the assembly '" +
                                         test.dependency + "', which is missing"));
        }
        else
        {
            EXPECT_EQ(dependent->GetScriptType(), kScriptTypeMonoBehaviour);
            EXPECT_EQ(output.find("is damaged"), std::string::npos) << output;
            MonoObject* answer = InvokeStatic(scripts, "UsesDependency", "AskDependency", nullptr);
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(*static_cast<int*>(MONO(mono_object_unbox)(answer)), 42);
        }
        DeleteObject(dependent);
        DeleteObject(independent);
    }
}

// Assembly.Load from bytes, Assembly.LoadFrom and Assembly.LoadFile of a file: damaged bytes raise a
// BadImageFormatException with the problem before the runtime reads them (it would load them and
// end the process at the first look at their types); whole ones load and list their types.
TEST(CheckedAssemblyLoads, ScriptLoadsOfDamagedBytesThrowBadImageFormat)
{
    WriteIntoManagedFolder("WholeDependencyScripts.dll", ReadTestAssembly("WholeDependencyScripts.dll"));
    MonoAssembly* scripts = LoadAssemblyFromFile("Managed/WholeDependencyScripts.dll");
    ASSERT_NE(scripts, nullptr);
    const std::vector<char> whole = ReadTestAssembly("WholeDependency.dll");
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        // The problem the exception names; empty for bytes that load.
        const char* problem;
    };
    const Case cases[] = {
        {"a type name past the string heap", WithSecondTypeNamePastStrings(whole), "row 2 of its TypeDef table names string"},
        {"cut after 200 bytes", std::vector<char>(whole.begin(), whole.begin() + 200), ""},
        {"whole", whole, nullptr},
    };
    int index = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const std::string path = LiveMonoRuntime().dataFolder + "/Loose" + std::to_string(index++) + ".dll";
        WriteFile(path, test.bytes);
        const std::string outcomes[] = {
            LoadBytesInScript(scripts, test.bytes),
            CallWithPath(scripts, "LoadPath", path),
            CallWithPath(scripts, "LoadFile", path),
        };
        for (const std::string& outcome : outcomes)
        {
            if (test.problem == nullptr)
            {
                EXPECT_EQ(outcome, "WholeDependency with 2 types");
                continue;
            }
            EXPECT_EQ(outcome.rfind("System.BadImageFormatException: The assembly ", 0), 0u) << outcome;
            EXPECT_NE(outcome.find(" is damaged and is not loaded: " + std::string(test.problem)), std::string::npos)
                << outcome;
        }
    }
}

// Scripts loaded with Assembly.LoadFrom from a folder outside the Managed folder, their dependency
// beside them: the runtime would read the dependency from there unchecked (and end the process at
// the first look at a damaged one's types). It is checked first: a whole one answers, a damaged one
// is refused with the file and the problem and the class that needs it fails with a managed
// exception, as when the file is absent. Both hold for an AssemblyLoad handler, which runs inside
// the load, as for code after it.
TEST(CheckedAssemblyLoads, ADependencyBesideScriptsLoadedFromAPathIsChecked)
{
    WriteIntoManagedFolder("WholeDependencyScripts.dll", ReadTestAssembly("WholeDependencyScripts.dll"));
    MonoAssembly* scripts = LoadAssemblyFromFile("Managed/WholeDependencyScripts.dll");
    ASSERT_NE(scripts, nullptr);
    const std::string folder = LiveMonoRuntime().dataFolder + "/LooseAssemblies";
    fs::create_directories(folder);
    struct Case
    {
        const char* dependency;
        bool damaged;
    };
    const Case cases[] = {{"LooseDependency", false}, {"DamagedLooseDependency", true}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.dependency);
        const std::string dependencyFile = std::string(test.dependency) + ".dll";
        const std::string gameFile = std::string(test.dependency) + "Scripts.dll";
        const std::vector<char> original = ReadTestAssembly(dependencyFile);
        WriteFile(folder + "/" + dependencyFile, test.damaged ? WithSecondTypeNamePastStrings(original) : original);
        WriteFile(folder + "/" + gameFile, ReadTestAssembly(gameFile));

        testing::internal::CaptureStdout();
        const std::string answers = CallWithPath(scripts, "AskDependencyFrom", folder + "/" + gameFile);
        const std::string output = testing::internal::GetCapturedStdout();
        const std::size_t newline = answers.find('\n');
        ASSERT_NE(newline, std::string::npos) << answers;
        const std::string duringAndAfterLoad[] = {answers.substr(0, newline), answers.substr(newline + 1)};
        const std::string refusal = "The assembly " + folder + "/" + dependencyFile +
                                    " is damaged and is not loaded: row 2 of its TypeDef table names string";
        EXPECT_EQ(output.find(refusal) != std::string::npos, test.damaged) << output;
        // A damaged dependency fails as one whose file is absent: FileNotFoundException at the first
        // ask, and the TypeLoadException the runtime keeps for the class after that.
        const std::string missing = "Exception: Could not load file or assembly '" + std::string(test.dependency) + ",";
        for (int ask = 0; ask < 2; ++ask)
        {
            const std::string& answer = duringAndAfterLoad[ask];
            if (!test.damaged)
                EXPECT_EQ(answer, "42");
            else
                EXPECT_EQ(answer.rfind((ask == 0 ? "System.IO.FileNotFound" : "System.TypeLoad") + missing, 0), 0u) << answer;
        }
    }
}
