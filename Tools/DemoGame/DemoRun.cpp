/*
 * Brings the engine up without graphics over a data folder, steps it frame by frame and shuts it
 * down. Start-up installs hooks and services first, then enters the folder, loads the managed
 * runtime, initialises the player and loads the first level; each stage builds on the one before.
 * A failed start returns early, and the full run then answers 1 without calling the quit steps.
 */
#include "Tools/DemoGame/DemoRun.h"

#include "Platform/Windows/PluginPath.h"
#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Bindings/Modules/BuiltinModuleBindings.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerRuntimeCallbacks.h"
#include "Runtime/Player/PreloadManager.h"
#include "Tools/DemoGame/DemoDataBuilder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace
{
// The loading thread reads script assets, whose classes come from the scripting runtime.
void AttachLoadingThreadToRuntime()
{
    // The hook may run while no managed runtime is up, and there is no root domain to attach to
    // until it has started.
    if (IsManagedRuntimeStarted())
        ManagedThreadRegistry::Attach(MONO(mono_get_root_domain)());
}

void DetachLoadingThreadFromRuntime()
{
    if (IsManagedRuntimeStarted())
        ManagedThreadRegistry::Detach();
}
} // namespace

bool StartDemoEngine(const std::string& givenFolder)
{
    std::error_code error;
    // Made absolute before the chdir below, since a relative path would afterwards resolve inside
    // the folder itself: build/Data would be sought as build/Data/build/Data. If this fails the
    // path is empty, chdir refuses it and the start ends there.
    const std::string dataFolder = std::filesystem::absolute(givenFolder, error).lexically_normal().string();
    SupplyDemoBuilderClasses();
    InstallPreloadPlayerLoopServices();
    GetPlayerLoopServices().cleanupManagedRuntime = &CleanupManagedRuntime;
    RegisterPlayerRuntimeCallbacks();
    InitializeRuntime();
    InstallCoreBindingRegistration();
    InstallBuiltinModuleBindings();
    LoadingThreadHooks loadingThread;
    loadingThread.enter = &AttachLoadingThreadToRuntime;
    loadingThread.leave = &DetachLoadingThreadFromRuntime;
    SetLoadingThreadHooks(loadingThread);
    // Batch mode without a window renders nothing: the null device stands in.
    SetGfxDeviceChoice(GetRequestedGfxThreading(), kGfxRendererNull, false);

    // Assemblies and level files are opened relative to the data folder.
    if (chdir(dataFolder.c_str()) != 0)
    {
        std::fprintf(stderr, "demo: cannot enter %s\n", dataFolder.c_str());
        return false;
    }
    SetDataFolder(dataFolder.c_str());
    SetLevelDataFolder(dataFolder);
    dynamic_array<EngineString> folders;
    folders.push_back(EngineString((dataFolder + "/Managed").c_str()));
    folders.push_back(EngineString((dataFolder + "/Mono").c_str()));
    const std::string config = dataFolder + "/Mono/etc";
    const EngineString library = ChooseManagedRuntimeLibrary((dataFolder + "/Mono").c_str());
    SetManagedNativeLibraryFolder(PlayerMonoNativeFolderFor(dataFolder.c_str()).CStr());
    if (!LoadManagedRuntime(folders, config.c_str(), library.CStr(), "", 0))
    {
        std::fprintf(stderr, "demo: Failed to load mono\n");
        return false;
    }
    // The short circuit keeps graphics from being initialised once the first step has failed.
    if (!PlayerInitEngineNoGraphics(dataFolder.c_str()) || !PlayerInitEngineGraphics(true))
    {
        std::fprintf(stderr, "demo: Failed to initialize player\n");
        return false;
    }
    PlayerLoadFirstLevel();
    PlayerSendStartupFocusMessages();
    return true;
}

void RunDemoFrame()
{
    PlayerLoop(true, true, nullptr);
}

bool DemoQuitRequested()
{
    InputManager* input = InputManager::Get();
    // Without an input manager no quit can have been asked for, so the answer is false.
    return input != nullptr && input->GetQuitRequested();
}

void QuitDemoEngine()
{
    PlayerQuit(true, true);
    PlayerFinalCleanup();
}

int RunDemoUntilQuit(const std::string& dataFolder, int maxFrames, DemoRunTimes* times)
{
    // Taken before start-up, so the time to the first frame includes loading the runtime and the
    // first level.
    const auto start = std::chrono::steady_clock::now();
    if (!StartDemoEngine(dataFolder))
        return 1;
    int frames = 0;
    // The quit is tested before each frame: with maxFrames 600 at most 600 frames run, and with 0
    // none.
    while (!DemoQuitRequested() && frames < maxFrames)
    {
        RunDemoFrame();
        ++frames;
        if (frames == 1 && times != nullptr)
            times->startToFirstFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Read before the clean-up, while the input manager can still be asked. A quit requested
    // during the very last permitted frame still counts and gives 0.
    const bool quit = DemoQuitRequested();
    if (times != nullptr)
        times->frames = frames;
    QuitDemoEngine();
    return quit ? 0 : 1;
}
