#include "Runtime/Mono/ManagedRuntimeStartup.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Runtime/ExitRequest.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Mono/AnimationEventDelivery.h"
#include "Runtime/Mono/FinalizerExceptions.h"
#include "Runtime/Mono/ManagedAssemblyLoads.h"
#include "Runtime/Mono/ManagedCrashFrames.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Mono/ScriptObjects.h"
#include "Platform/Linux/SystemDisplay.h"
#include "Platform/Windows/PlayerErrors.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
dynamic_array<EngineString>* g_AssemblyFolderFullPaths = nullptr;
bool g_RuntimeStarted = false;
void (*g_RegisterCoreBindings)() = nullptr;

const char kRootDomainName[] = "Morvo Root Domain";
// The framework version the stock runtime ships; asking for another makes it print a warning and
// fall back to this one anyway.
const char kRuntimeVersion[] = "v4.0.30319";
// How the collector stops the other threads that run managed code. Attached engine threads keep
// managed references on native stacks and block in native waits (the loading thread on its queue,
// the mixer on its output), which only preemptive suspension reaches without every wait being
// wrapped in a GC-safe region; see Runtime/Mono/README.md.
const char kThreadSuspendVariable[] = "MONO_THREADS_SUSPEND";
const char kThreadSuspendMode[] = "preemptive";
// The runtime's format of the symbol files the C# compiler writes beside an assembly.
constexpr int kDebugFormatMono = 1;
// The stock runtime's install prefix and configuration folder.
const char kSystemRuntimeLibraryDir[] = "/usr/lib";
const char kSystemRuntimeConfigDir[] = "/etc";
// The runtime reads its search path with the system's path-list separator.
const char kAssemblyPathSeparator = ':';

// Threads started after the runtime came up (the scripts' own, the thread pool's, the engine's
// attached ones) that have not stopped yet. The runtime's clean-up would wait for ever for any
// foreground one among them; instead the shut-down gives them a short grace to end by themselves
// (a thread finishing a file write keeps it) and then goes on without them.
std::atomic<int> g_LiveLaterThreads{0};
thread_local bool t_CountedAsLaterThread = false;
// The engine's one profiler handle: the thread watch and the finalizers' exception log.
void* g_EngineProfiler = nullptr;
constexpr double kThreadGraceSeconds = 0.5;

int CleanupNeedNotWaitForThread(MonoThread*)
{
    return 0;
}

void OnManagedThreadStarted(void*, std::uintptr_t)
{
    if (MonoThread* thread = MONO(mono_thread_current)())
        MONO(mono_thread_set_manage_callback)(thread, &CleanupNeedNotWaitForThread);
    if (!t_CountedAsLaterThread)
    {
        t_CountedAsLaterThread = true;
        g_LiveLaterThreads.fetch_add(1, std::memory_order_acq_rel);
    }
}

void OnManagedThreadStopped(void*, std::uintptr_t)
{
    if (!t_CountedAsLaterThread)
        return;
    t_CountedAsLaterThread = false;
    g_LiveLaterThreads.fetch_sub(1, std::memory_order_acq_rel);
}

void WatchLaterThreads()
{
    if (g_EngineProfiler == nullptr)
        g_EngineProfiler = MONO(mono_profiler_create)(nullptr);
    if (g_EngineProfiler == nullptr)
        return;
    MONO(mono_profiler_set_thread_started_callback)(g_EngineProfiler, &OnManagedThreadStarted);
    MONO(mono_profiler_set_thread_stopped_callback)(g_EngineProfiler, &OnManagedThreadStopped);
}

void GiveLaterThreadsTheirGrace()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kThreadGraceSeconds);
    while (g_LiveLaterThreads.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int left = g_LiveLaterThreads.load(std::memory_order_acquire);
    if (left > 0)
        ConsolePrintf("%d script thread(s) still running at quit; the player quits without waiting for them\n", left);
}

// The engine assembly's handler of exceptions that escape script threads; the log must work before
// and without the script API's bindings.
void LogUnhandledThreadException(MonoObject* exception)
{
    if (exception != nullptr)
        LogManagedException(exception, 0, "");
}

const ManagedInternalCall kBridgeInternalCalls[] = {
    {"MorvoEngine.Object::CompareBaseObjectsInternal", reinterpret_cast<const void*>(&CompareBaseObjectsInternal)},
    {"MorvoEngine.MonoBehaviour::.ctor", reinterpret_cast<const void*>(&MonoBehaviourConstructorInternal)},
    // Every ScriptableObject constructor calls it, so scripts must build without the API's tables.
    {"MorvoEngine.ScriptableObject::Internal_CreateScriptableObject",
     reinterpret_cast<const void*>(&BindScriptableObjectCreatedByNew)},
    {"MorvoEngine.Event::InitPtr", reinterpret_cast<const void*>(&EventInitPtrInternal)},
    {"MorvoEngine.ClassLibraryInitializer::LogUnhandledThreadException",
     reinterpret_cast<const void*>(&LogUnhandledThreadException)},
};

// The abort disposition that was in place before the runtime's start (the crash handler's, when
// the player installed it first).
struct sigaction g_AbortBeforeRuntime;

void AbortSignalHandler(int signalNumber, siginfo_t* info, void* context)
{
    static const char kMessage[] = "Received abort signal from the operating system\n";
    ssize_t written = write(STDOUT_FILENO, kMessage, sizeof(kMessage) - 1);
    (void)written;
    // Pass the abort on, so that a crash handler installed before the runtime still reports it;
    // with none, the abort goes on to its default end.
    const struct sigaction& previous = g_AbortBeforeRuntime;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
        previous.sa_sigaction(signalNumber, info, context);
    else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
        previous.sa_handler(signalNumber);
}

void InstallAbortSignalHandler()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = &AbortSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    if (sigaction(SIGABRT, &action, &previous) == 0 && previous.sa_sigaction != &AbortSignalHandler)
        g_AbortBeforeRuntime = previous;
}

EngineString FullPathOf(const char* path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error)
        return EngineString();
    std::string text = full.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return EngineString(text.c_str());
}

// Environment.Exit from a script. The runtime's own exit suspends every other thread it knows
// before ending the process and never gets past the engine's threads, so the player hung. Instead
// the code goes to the player, which ends the frame, quits in order (the runtime's shut-down
// included) and ends with that code; the script's method runs on to its end meanwhile. With no
// player loop to hand over to, the process ends at once with the code.
void ScriptEnvironmentExit(int exitCode)
{
    if (ExitRequestHook hook = GetExitRequestHook())
    {
        const std::string message =
            "Environment.Exit(" + std::to_string(exitCode) + ") called by a script: the player quits with that exit code.";
        LogString(message.c_str());
        hook(exitCode);
        return;
    }
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

void RegisterInternalCalls()
{
    for (const ManagedInternalCall& call : kBridgeInternalCalls)
        MONO(mono_add_internal_call)(call.name, call.function);
    // Registered calls come before the runtime's own table, so this replaces its exit.
    MONO(mono_add_internal_call)("System.Environment::Exit", reinterpret_cast<const void*>(&ScriptEnvironmentExit));
    int count = 0;
    const ManagedInternalCall* loads = CheckedAssemblyLoadCalls(count);
    for (int index = 0; index < count; ++index)
        MONO(mono_add_internal_call)(loads[index].name, loads[index].function);
    RegisterScriptFieldWrapperCalls();
    if (g_RegisterCoreBindings != nullptr)
        g_RegisterCoreBindings();
}
} // namespace

const ManagedInternalCall* BridgeInternalCalls(int& count)
{
    count = static_cast<int>(sizeof(kBridgeInternalCalls) / sizeof(kBridgeInternalCalls[0]));
    return kBridgeInternalCalls;
}

void SetCoreBindingRegistration(void (*registerBindings)())
{
    g_RegisterCoreBindings = registerBindings;
}

void ChooseManagedRuntimeDirectories(const char* monoFolder, const char* configPath, EngineString& libraryDir,
                                     EngineString& configDir)
{
    if (monoFolder != nullptr && monoFolder[0] != '\0')
    {
        EngineString shippedLib(monoFolder);
        shippedLib += "/lib";
        EngineString shippedTree = shippedLib;
        shippedTree += "/mono";
        std::error_code error;
        if (std::filesystem::is_directory(shippedTree.c_str(), error))
        {
            libraryDir = shippedLib;
            configDir = EngineString(configPath != nullptr ? configPath : "");
            return;
        }
    }
    libraryDir = EngineString(kSystemRuntimeLibraryDir);
    configDir = EngineString(kSystemRuntimeConfigDir);
}

bool InitializeManagedRuntime(const dynamic_array<EngineString>& assemblyFolders, const char* configPath,
                              int argumentCount, const char* const* arguments)
{
    if (g_AssemblyFolderFullPaths == nullptr)
        g_AssemblyFolderFullPaths = new dynamic_array<EngineString>();
    g_AssemblyFolderFullPaths->clear();

    if (std::getenv("MORVO_GIVE_CHANCE_TO_ATTACH_DEBUGGER") != nullptr)
        SystemShowErrorBox("Debug", "You can attach a debugger now if you want");

    for (std::size_t index = 0; index < assemblyFolders.size(); ++index)
        ConsolePrintf("Mono path[%d] = '%s'\n", static_cast<int>(index), assemblyFolders[index].c_str());
    ConsolePrintf("Mono config path = '%s'\n", configPath != nullptr ? configPath : "");

    EngineString libraryDir;
    EngineString configDir;
    ChooseManagedRuntimeDirectories(assemblyFolders.size() > 1 ? assemblyFolders[1].c_str() : nullptr, configPath,
                                    libraryDir, configDir);
    MONO(mono_set_dirs)(libraryDir.c_str(), configDir.c_str());
    // Only folders that exist: the runtime warns about every other one on each start. The Managed
    // folder is left out: its assemblies reach the runtime only through the checked loads' hook,
    // which must be able to refuse a damaged one without the runtime finding the file itself.
    EngineString searchPath;
    for (std::size_t index = 1; index < assemblyFolders.size(); ++index)
    {
        const EngineString& folder = assemblyFolders[index];
        std::error_code error;
        if (!std::filesystem::is_directory(folder.c_str(), error))
            continue;
        if (!searchPath.empty())
            searchPath += kAssemblyPathSeparator;
        searchPath += folder;
    }
    MONO(mono_set_assemblies_path)(searchPath.c_str());
    for (const EngineString& folder : assemblyFolders)
        g_AssemblyFolderFullPaths->push_back(FullPathOf(folder.c_str()));

    MONO(mono_config_parse)(nullptr);
    // The runtime reads the mode once, while it initialises.
    setenv(kThreadSuspendVariable, kThreadSuspendMode, 1);
    // File and line in the traces of game assemblies that ship their symbol files.
    MONO(mono_debug_init)(kDebugFormatMono);
    InstallAbortSignalHandler();
    MONO(mono_set_signal_chaining)(1);
    MONO(mono_set_defaults)(0, MONO(mono_parse_default_optimizations)(nullptr));

    // The runtime refuses an argument list that is not UTF-8 by ending the process with no word
    // in the log; an argument from a Latin-1 shell or a damaged launcher gets U+FFFD instead.
    std::vector<EngineString> valid;
    std::vector<const char*> passed;
    for (int index = 0; arguments != nullptr && index < argumentCount; ++index)
    {
        EngineString argument;
        if (ReplaceInvalidUTF8(arguments[index] != nullptr ? arguments[index] : "", argument))
            ConsolePrintf("Command-line argument %d is not valid UTF-8; its invalid bytes were replaced by U+FFFD: "
                          "'%s'\n",
                          index, argument.c_str());
        valid.push_back(std::move(argument));
    }
    if (valid.empty())
        valid.push_back(EngineString());
    for (const EngineString& argument : valid)
        passed.push_back(argument.c_str());
    MONO(mono_set_commandline_arguments)(static_cast<int>(passed.size()), passed.data(), nullptr);

    if (MONO(mono_jit_init_version)(kRootDomainName, kRuntimeVersion) == nullptr)
        return false;
    MONO(mono_thread_set_main)(MONO(mono_thread_current)());
    WatchLaterThreads();
    // Before any script is compiled: only finalizers compiled afterwards report their exits.
    WatchFinalizerExceptions(g_EngineProfiler);
    if (!ReadManagedRuntimeLayout())
        return false;
    MONO(mono_morvo_set_embeddinghostname)("Morvo");
    MONO(mono_runtime_unhandled_exception_policy_set)(0);
    InstallManagedWrapperHooks();
    InstallLegacyAnimationScriptHooks();
    InstallManagedCrashFrameNamer();
    InstallCheckedAssemblyLoads();
    RegisterInternalCalls();
    g_RuntimeStarted = true;
    return true;
}

void CleanupManagedRuntime()
{
    if (!g_RuntimeStarted)
        return;
    SetLogEntryRewriteHook(nullptr);
    RemoveManagedCrashFrameNamer();
    GiveLaterThreadsTheirGrace();
    MONO(mono_runtime_set_shutting_down)();
    MONO(mono_threads_set_shutting_down)();
    MONO(mono_thread_pool_cleanup)();
    MONO(mono_thread_suspend_all_other_threads)();
    MONO(mono_jit_cleanup)(MONO(mono_get_root_domain)());
    delete g_AssemblyFolderFullPaths;
    g_AssemblyFolderFullPaths = nullptr;
    g_RuntimeStarted = false;
}

bool IsManagedRuntimeStarted()
{
    return g_RuntimeStarted;
}

const dynamic_array<EngineString>& ManagedAssemblyFolderFullPaths()
{
    static const dynamic_array<EngineString> kNone;
    return g_AssemblyFolderFullPaths != nullptr ? *g_AssemblyFolderFullPaths : kNone;
}

bool IsPlatformAssembly(const char* path)
{
    std::string text(path != nullptr ? path : "");
    for (char& character : text)
    {
        if (character == '\\')
            character = '/';
    }
    std::string parent = std::filesystem::path(text).parent_path().generic_string();
    EngineString full = parent.empty() ? EngineString() : FullPathOf(parent.c_str());
    bool platform = false;
    for (const EngineString& folder : ManagedAssemblyFolderFullPaths())
    {
        if (!full.empty() && folder == full)
            platform = true;
    }
    ConsolePrintf(platform ? "Platform assembly: %s (this message is harmless)\n"
                           : "Non platform assembly: %s (this message is harmless)\n",
                  path != nullptr ? path : "");
    return platform;
}
