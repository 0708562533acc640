// Crashes inside an internal call made from managed code, with the player's order of set-up: the
// crash handler first, then the managed runtime (whose signal chaining hands native faults on).
// MonoCrashChild <write|abort|thread|attached|script-thread|recurse[-twice][-attached]> (thread: a
// fault on a thread the runtime does not know; attached: on a native thread attached to the runtime,
// as the loading thread is; script-thread: on a thread a script started; recurse: a script that
// calls itself through the engine's call-out without end, once or twice per level, on the main
// thread or an attached one, printing how deep it went and what was left when it unwound, then
// running finite recursions that stay above the stack limit). The data folder is the executable's folder: its Managed folder holds
// the engine assembly and CrashScripts.dll; the log is output_log.txt there.
#include "Platform/Windows/CrashHandler.h"
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/InternalCrash.h"
#include "Platform/Windows/PlayerCrash.h"
#include "Platform/Windows/StackTracer.h"
#include "Platform/Linux/SystemSourceLines.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/MonoManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

namespace
{
bool g_Abort = false;
MonoMethod* g_Recurse = nullptr;
// The calls of the recursion that came back with an exception, and the class of the last one.
int g_RefusedCalls = 0;
std::string g_RefusedWith;
// A recursion that makes this many call-outs has run away: the child stops at once.
constexpr int kRunawayCallOuts = 200000;
int g_CallOuts = 0;

void ChildCallRecurse()
{
    if (++g_CallOuts > kRunawayCallOuts)
    {
        std::printf("runaway recursion: more than %d call-outs\n", kRunawayCallOuts);
        std::fflush(stdout);
        std::_Exit(5);
    }
    MonoObject* exception = nullptr;
    InvokeStaticChecked(g_Recurse, nullptr, &exception);
    if (exception == nullptr)
        return;
    ++g_RefusedCalls;
    MonoClass* klass = MONO(mono_object_get_class)(exception);
    g_RefusedWith = std::string(MONO(mono_class_get_namespace)(klass)) + "." + MONO(mono_class_get_name)(klass);
}
// A bad address the compiler cannot see through.
volatile int* volatile g_BadAddress = reinterpret_cast<volatile int*>(0x10);

// The line of the faulting write, which the trace names (the log says it).
constexpr int kFaultingLine = __LINE__ + 5;
extern "C" __attribute__((noinline)) void ChildNativeCrash()
{
    if (g_Abort)
        std::abort();
    *g_BadAddress = 1;
}
int ReadStaticInt(MonoClass* klass, const char* name)
{
    int value = -1;
    MONO(mono_field_static_get_value)(MONO(mono_class_vtable)(MONO(mono_domain_get)(), klass),
                                      MONO(mono_class_get_field_from_name)(klass, name), &value);
    return value;
}

// Runs the recursion from the start with branches call-outs per level down to maxDepth (0: no end).
void RunRecursion(MonoClass* crasher, int branches, int maxDepth)
{
    g_RefusedCalls = 0;
    g_CallOuts = 0;
    void* runArguments[] = {&branches, &maxDepth};
    MonoObject* exception = nullptr;
    InvokeStaticChecked(MONO(mono_class_get_method_from_name)(crasher, "Run", 2), runArguments, &exception);
}
} // namespace

int main(int argumentCount, char** arguments)
{
    RunSourceLineReaderIfRequested(argumentCount, arguments);
    if (argumentCount < 2)
        return 2;
    g_Abort = std::strcmp(arguments[1], "abort") == 0;
    InitializeRuntime();
    const std::string folder = GetExecutableFolder().c_str();
    // Script assemblies load from Managed/ below the working directory.
    if (::chdir(folder.c_str()) != 0)
        return 4;
    const EngineString logPath = SetLogFilePath(folder + "/output_log.txt");
    if (!OpenLogFile())
        return 3;
    SetPlayerCrashDataFolder(folder.c_str());
    CrashHandler handler(nullptr, "Morvo Player", "Morvo 4.5.5f1_7684ad0c5a44", folder.c_str());
    handler.SetCrashCallback(&OnPlayerCrash, true);
    handler.Install();
    handler.AttachFile(logPath.c_str(), "Output log file");
    // MORVO_CRASH_LINE_READER replaces the source-line reader (the child itself).
    const char* lineReader = std::getenv("MORVO_CRASH_LINE_READER");
    SetCrashSourceLineProgram(lineReader != nullptr ? lineReader : "/proc/self/exe");
    InstallUnhandledExceptionFilter();

    dynamic_array<EngineString> folders;
    folders.push_back(EngineString((folder + "/Managed").c_str()));
    folders.push_back(EngineString((folder + "/Mono").c_str()));
    const EngineString library = ChooseManagedRuntimeLibrary((folder + "/Mono").c_str());
    if (!LoadManagedRuntime(folders, (folder + "/Mono/etc").c_str(), library.c_str(), "", 0))
        return 100;
    MONO(mono_add_internal_call)("GameCode.Crasher::NativeCrash", reinterpret_cast<const void*>(&ChildNativeCrash));
    MonoManager manager;
    manager.SetAssemblyNames({EngineString("MorvoEngine.dll"), EngineString(), EngineString("CrashScripts.dll")});
    if (manager.LoadAssemblies({true, false, true}))
        return 101;
    MONO(mono_add_internal_call)("GameCode.Crasher::CallRecurseFromNative", reinterpret_cast<const void*>(&ChildCallRecurse));
    MonoClass* crasher = manager.FindClass("GameCode", "Crasher");
    MonoMethod* outer = crasher != nullptr ? MONO(mono_class_get_method_from_name)(crasher, "Outer", 0) : nullptr;
    g_Recurse = crasher != nullptr ? MONO(mono_class_get_method_from_name)(crasher, "Recurse", 0) : nullptr;
    if (outer == nullptr)
        return 102;
    PrintConsole("The faulting write is on line %d.\n", kFaultingLine);
    std::printf("Mono crash child ready: %s\n", arguments[1]);
    std::fflush(stdout);
    if (std::strncmp(arguments[1], "recurse", 7) == 0)
    {
        const int branches = std::strstr(arguments[1], "-twice") != nullptr ? 2 : 1;
        const auto recurse = [crasher, branches] {
            RunRecursion(crasher, branches, 0);
            const int deepest = ReadStaticInt(crasher, "Deepest");
            std::printf("recursion unwound: depth %d, deepest %d, %d calls, %d call refused with %s\n",
                        ReadStaticInt(crasher, "Depth"), deepest, ReadStaticInt(crasher, "Calls"), g_RefusedCalls,
                        g_RefusedWith.c_str());
            // Once the overflow has unwound, recursions that stay above the limit run whole.
            const std::pair<int, int> finiteRuns[] = {{2, 10}, {1, deepest * 9 / 10}};
            for (const auto& [perLevel, depth] : finiteRuns)
            {
                RunRecursion(crasher, perLevel, depth);
                std::printf("finite run: %d per level to depth %d: %d calls, %d refused\n", perLevel, depth,
                            ReadStaticInt(crasher, "Calls"), g_RefusedCalls);
            }
        };
        if (std::strstr(arguments[1], "-attached") != nullptr)
            std::thread([&recurse] {
                MonoThread* attached = MONO(mono_thread_attach)(MONO(mono_get_root_domain)());
                recurse();
                MONO(mono_thread_detach)(attached);
            }).join();
        else
            recurse();
        std::fflush(stdout);
        return 0;
    }
    if (std::strcmp(arguments[1], "thread") == 0)
        std::thread(&ChildNativeCrash).join();
    MonoObject* exception = nullptr;
    if (std::strcmp(arguments[1], "attached") == 0)
    {
        std::thread([outer] {
            MonoThread* attached = MONO(mono_thread_attach)(MONO(mono_get_root_domain)());
            MonoObject* threadException = nullptr;
            MONO(mono_runtime_invoke)(outer, nullptr, nullptr, &threadException);
            MONO(mono_thread_detach)(attached);
        }).join();
        return 104;
    }
    if (std::strcmp(arguments[1], "script-thread") == 0)
        outer = MONO(mono_class_get_method_from_name)(crasher, "OnScriptThread", 0);
    if (outer == nullptr)
        return 102;
    MONO(mono_runtime_invoke)(outer, nullptr, nullptr, &exception);
    return 103;
}
