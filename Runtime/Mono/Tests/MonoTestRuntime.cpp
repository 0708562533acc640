/*
 * Builds the single managed runtime that the tests of one process share, with helpers that reach
 * into it and a capture of log messages. Control starts at LiveMonoRuntime: its first call sets up
 * the object core, copies the assemblies to a temporary folder, loads the runtime and reloads the
 * assemblies; later calls return the same record. The class, method and static field helpers go
 * through that call, so any of them can trigger the start. A start that stops early still returns
 * the record but leaves its manager null, so tests check the manager first. Log callbacks have no
 * context argument, so what they collect sits in file-level vectors.
 */
#include "Runtime/Animation/Motion.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace
{
std::vector<std::string> g_LoggedMessages;

void CaptureLogCallback(const char* message, const char*, LogSeverity)
{
    // A null message is kept as an empty entry, because building a std::string from a null pointer
    // is undefined.
    g_LoggedMessages.push_back(message != nullptr ? message : "");
}

std::vector<std::string> g_ErrorsDuringStart;

bool CollectErrors(LogSeverity severity, const char* format, va_list arguments)
{
    if (severity == kLogSeverityError)
    {
        // Holds 2047 characters and the terminator; vsnprintf cuts a longer message instead of
        // overrunning the buffer.
        char buffer[2048];
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        g_ErrorsDuringStart.push_back(buffer);
    }
    return true;
}

// A camera stand-in that is a real component, so scripts can sit beside one (image filters).
class TestCamera final : public Behaviour
{
public:
    TestCamera(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::Camera; }
    void EnterActiveState() override {}
    void LeaveActiveState() override {}
};

Object* ProduceTestCamera(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestCamera, label)(label, mode);
}

// The scene classes and the bridge's own classes are the real ones; classes of other subsystems
// are stand-ins.
void SupplyTestClasses()
{
    SceneObjects::SupplyClassImplementations();
    // The size and the factory must describe the same class, so change both together if another
    // type stands in for the camera.
    SetClassImplementation(ClassID::Camera,
                           {static_cast<int>(sizeof(TestCamera)), &ProduceTestCamera, nullptr, nullptr, nullptr});
    UseTestObjectFor<ClassID::OcclusionArea>();
    UseTestObjectFor<ClassID::Texture2D>();
    MonoBridge::SupplyClassImplementations();
    AnimationClasses::SupplyClassImplementations();
}

MonoTestRuntime* StartLiveRuntime()
{
    // Never deleted, and neither is the manager made below: tests hold references to both until
    // the process ends.
    MonoTestRuntime* runtime = new MonoTestRuntime();
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    SupplyTestClasses();
    StartTestObjectRuntime();
    InitializeAllClasses();
    PostInitializeAllClasses();
    BuildMessageHandlerTable();

    // A writable array rather than a pointer to a literal, because mkdtemp replaces the six X
    // characters in place.
    char pattern[] = "/tmp/morvo-mono-test-XXXXXX";
    runtime->dataFolder = mkdtemp(pattern);
    namespace fs = std::filesystem;
    fs::create_directories(runtime->dataFolder + "/Managed");
    // The assemblies were read into memory, so the folder can go when the process ends.
    static std::string folderToRemove = runtime->dataFolder;
    // atexit takes a plain function, so the lambda captures nothing and reads the static string.
    // That string is built before the handler is registered and is therefore destroyed only after
    // the handler has run. The error_code overload reports a failed removal without throwing
    // during exit.
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(folderToRemove, error);
    });
    for (const char* name : {"MorvoEngine.dll", "GameScripts.dll", "GameLibrary.dll", "FieldScripts.dll",
                             "CoroutineScripts.dll", "SymbolScripts.dll", "SymbolScripts.dll.mdb"})
        fs::copy_file(std::string(MORVO_TEST_MANAGED_DIR) + "/" + name, runtime->dataFolder + "/Managed/" + name);
    if (chdir(runtime->dataFolder.c_str()) != 0)
        return runtime;

    dynamic_array<EngineString> folders;
    folders.push_back(EngineString((runtime->dataFolder + "/Managed").c_str()));
    folders.push_back(EngineString((runtime->dataFolder + "/Mono").c_str()));
    const std::string config = runtime->dataFolder + "/Mono/etc";
    const EngineString library = ChooseManagedRuntimeLibrary((runtime->dataFolder + "/Mono").c_str());
    // The capture ends before the result is checked, so startupOutput is filled for a failed load
    // too and stdout is restored on both paths.
    testing::internal::CaptureStdout();
    const bool loaded = LoadManagedRuntime(folders, config.c_str(), library.c_str(), "", 0);
    runtime->startupOutput = testing::internal::GetCapturedStdout();
    if (!loaded)
        return runtime;

    runtime->manager = new MonoManager();
    // The list holds an empty name and Missing.dll, which is not among the files copied above, so
    // the first reload meets both a gap and an absent assembly. Its outcome is kept in
    // reloadResult and reloadErrors.
    runtime->manager->SetAssemblyNames({EngineString("MorvoEngine.dll"), EngineString(), EngineString("GameScripts.dll"),
                                        EngineString("Missing.dll"), EngineString("GameLibrary.dll"),
                                        EngineString("FieldScripts.dll"), EngineString("CoroutineScripts.dll"),
                                        EngineString("SymbolScripts.dll")});
    // Listening only around the reload keeps errors logged earlier or later out of reloadErrors.
    AddLogListener(&CollectErrors);
    runtime->reloadResult = runtime->manager->ReloadAssembly();
    RemoveLogListener(&CollectErrors);
    runtime->reloadErrors = g_ErrorsDuringStart;
    // Read straight after the first reload, before a test can reload again and change the count.
    MonoClass* initializer = runtime->manager->FindClass("MorvoEngine", "ClassLibraryInitializer");
    MONO(mono_field_static_get_value)(MONO(mono_class_vtable)(MONO(mono_domain_get)(), initializer),
                                      MONO(mono_class_get_field_from_name)(initializer, "InitCount"),
                                      &runtime->initCountAfterStart);
    return runtime;
}
} // namespace

MonoTestRuntime& LiveMonoRuntime()
{
    // The static is initialised once, even with concurrent callers. A start that returned early is
    // not retried: later callers get the same record with its null manager.
    static MonoTestRuntime* runtime = StartLiveRuntime();
    return *runtime;
}

#if defined(MORVO_SANITIZER_BUILD)
namespace
{
// The runtime runs no finalisers when the process ends, so engine objects that managed wrappers own
// (styles, curves, gradients made by scripts) would still be held only from the managed heap, which
// the leak check cannot scan. After the last test every finalisable object of the domain is
// finalised, so a wrapper whose finaliser fails to release its engine object shows as a leak.
class FinaliseManagedObjectsAtTheEnd : public testing::Environment
{
public:
    void TearDown() override
    {
        // A run whose tests never asked for the runtime has no domain to finalise.
        if (!IsManagedRuntimeStarted())
            return;
        MONO(mono_gc_collect)(MONO(mono_gc_max_generation)());
        // The timeout is in milliseconds, so finalisers get at most 30 seconds.
        MONO(mono_domain_finalize)(MONO(mono_domain_get)(), 30000);
    }
};
// The variable exists so that registration happens during static initialisation, before the tests
// run. The test framework owns the environment and deletes it.
[[maybe_unused]] testing::Environment* const g_FinaliseAtTheEnd =
    testing::AddGlobalTestEnvironment(new FinaliseManagedObjectsAtTheEnd);
} // namespace
#endif

MonoClass* TestClass(const char* nameSpace, const char* name)
{
    return LiveMonoRuntime().manager->FindClass(nameSpace, name);
}

MonoMethod* TestMethod(const char* nameSpace, const char* className, const char* methodName)
{
    MonoClass* klass = TestClass(nameSpace, className);
    // A parameter count of -1 matches any number of parameters, so an overloaded name does not say
    // which overload is returned.
    return klass != nullptr ? MONO(mono_class_get_method_from_name)(klass, methodName, -1) : nullptr;
}

int InvokeStaticInt(const char* nameSpace, const char* className, const char* methodName)
{
    MonoObject* exception = nullptr;
    MonoObject* result = MONO(mono_runtime_invoke)(TestMethod(nameSpace, className, methodName), nullptr, nullptr,
                                                   &exception);
    // A null result, as a void method gives, becomes -12345, so a test expecting another number
    // fails instead of unboxing null.
    return result != nullptr ? *static_cast<int*>(MONO(mono_object_unbox)(result)) : -12345;
}

int ReadStaticInt(const char* nameSpace, const char* className, const char* fieldName)
{
    MonoClass* klass = TestClass(nameSpace, className);
    MonoClassField* field = MONO(mono_class_get_field_from_name)(klass, fieldName);
    // The runtime writes the raw field value to this address, so the field must be a static 32-bit
    // integer; a wider one would overrun the variable.
    int value = -1;
    MONO(mono_field_static_get_value)(MONO(mono_class_vtable)(MONO(mono_domain_get)(), klass), field, &value);
    return value;
}

// All captures share one message list and one callback slot. A second capture would clear the
// first one's messages, and its destructor would end the logging for both, so keep one alive at a
// time.
LogEntryCapture::LogEntryCapture()
{
    g_LoggedMessages.clear();
    SetLogCallback(&CaptureLogCallback, false);
}

LogEntryCapture::~LogEntryCapture()
{
    SetLogCallback(nullptr, false);
}

const std::vector<std::string>& LogEntryCapture::Messages() const
{
    return g_LoggedMessages;
}

bool LogEntryCapture::Contains(const std::string& text) const
{
    // Matches substrings with case respected, so a test can pass just the telling part of a
    // message.
    for (const std::string& message : g_LoggedMessages)
    {
        if (message.find(text) != std::string::npos)
            return true;
    }
    return false;
}
