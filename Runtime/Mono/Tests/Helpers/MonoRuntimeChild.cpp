// Starts and shuts down the managed runtime in a process of its own (a domain can be made only once
// per process). The exit code is the argument count the managed side sees, or 100 and up when a
// step failed.
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/MonoManager.h"

#include <cstdio>
#include <unistd.h>

#if defined(MORVO_SANITIZER_BUILD)
// This child unloads the runtime before it exits. The runtime's own allocations outlive it by design,
// and once its library is gone the leak check can name none of their frames, so it cannot tell them
// from ours; memory errors are still checked. The tests' own process keeps the runtime loaded and
// checks leaks with the runtime's allocations suppressed by library name.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
#endif

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    InitializeRuntime();
    char buffer[4096];
    const std::string dataFolder = getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : ".";
    dynamic_array<EngineString> folders;
    folders.push_back(EngineString((dataFolder + "/Managed").c_str()));
    folders.push_back(EngineString((dataFolder + "/Mono").c_str()));
    const EngineString library = ChooseManagedRuntimeLibrary((dataFolder + "/Mono").c_str());
    if (!LoadManagedRuntime(folders, (dataFolder + "/Mono/etc").c_str(), library.c_str(), "", 0))
        return 100;
    int count = 101;
    {
        MonoManager manager;
        manager.SetAssemblyNames({EngineString("MorvoEngine.dll"), EngineString(), EngineString("GameScripts.dll")});
        std::vector<bool> selection = {true, false, true};
        if (manager.LoadAssemblies(selection))
            return 102;
        MonoClass* process = manager.FindClass("GameCode", "Process");
        MonoMethod* method = process != nullptr ? MONO(mono_class_get_method_from_name)(process, "ArgumentCount", 0) : nullptr;
        if (method == nullptr)
            return 103;
        MonoObject* exception = nullptr;
        MonoObject* result = MONO(mono_runtime_invoke)(method, nullptr, nullptr, &exception);
        if (result == nullptr)
            return 104;
        count = *static_cast<int*>(MONO(mono_object_unbox)(result));
    }
    CleanupManagedRuntime();
    if (IsManagedRuntimeStarted())
        return 105;
    UnloadManagedRuntime();
    UnloadManagedRuntime();
    if (IsManagedRuntimeLoaded() || g_ManagedRuntime.mono_jit_init_version != nullptr)
        return 106;
    std::fflush(stdout);
    return count;
}
