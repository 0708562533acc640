#include "Platform/Windows/Main/PlayerMain.h"

#include "Platform/Windows/Input/CursorManager.h"
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/CrashHandler.h"
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/InternalCrash.h"
#include "Platform/Windows/Main/BatchModeWindow.h"
#include "Platform/Windows/Main/MainWindow.h"
#include "Platform/Windows/Main/PlayerMessageLoop.h"
#include "Platform/Windows/Main/PlayerShellState.h"
#include "Platform/Windows/Main/PlayerStartupWiring.h"
#include "Platform/Windows/Main/ShellMessages.h"
#include "Platform/Windows/PlayerCrash.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Platform/Windows/PluginPath.h"
#include "Platform/Windows/PlayerWindows.h"
#include "Platform/Windows/Screen/ScreenManagerWin.h"
#include "Platform/Windows/SingleInstance.h"
#include "Platform/Windows/StackTracer.h"
#include "Platform/Linux/SystemDisplay.h"
#include "Platform/Linux/SystemSourceLines.h"
#include "Runtime/Foundation/Hardware/CpuFeatures.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Log/LogFileSetup.h"
#include "Runtime/Foundation/Runtime/ExitRequest.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDeviceInstall.h"
#include "Runtime/Mono/DisplayListScripts.h"
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerRuntimeCallbacks.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ScreenManager.h"

#include <SDL.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <string>

#include <unistd.h>

const char kPlayerCrashApplicationName[] = "Morvo Player";
const char kPlayerCrashInformation[] = "Morvo 4.5.5f1_7684ad0c5a44";

namespace
{
bool g_RuntimeInitialized = false;

// The numeric category goes to "C" (a '.' decimal point) for the player's life.
struct NumericLocale
{
    std::string previousC;
    std::locale previousGlobal;

    void SwitchToC()
    {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        previousC = current != nullptr ? current : "C";
        std::setlocale(LC_NUMERIC, "C");
        previousGlobal = std::locale::global(std::locale(std::locale(), std::locale::classic(), std::locale::numeric));
    }
    void Restore()
    {
        std::locale::global(previousGlobal);
        std::setlocale(LC_NUMERIC, previousC.c_str());
    }
};

std::string ExecutableNameWithoutExtension(const char* executablePath)
{
    std::string name = executablePath != nullptr ? executablePath : "";
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    return StripPathExtension(name.c_str()).CStr();
}

void CheckProcessor()
{
    if (GetCpuFeatures().sse2)
        return;
    AppendPlayerError("This product requires a SSE2 capable CPU to run.");
    ShowFatalErrorAndExit("SSE2 required");
}

// The console chooses between the log file and the standard output once the player settings exist.
// A start-up that ends before they do has printed only to the standard output, and the log file,
// whose previous content was deleted, would stay missing: the reason goes into it (the settings'
// default) as well.
[[noreturn]] void EndStartupBeforeTheSettings(const char* heading)
{
    if (PlayerSettings::Get() == nullptr && !GetLogFilePath().empty())
        OpenLogFile();
    ShowFatalErrorAndExit(heading);
}

EngineString FindDataFolderOrExit()
{
    const EngineString dataFolder = PlayerDataFolderPath();
    if (dataFolder.empty())
    {
        AppendPlayerError("%s", MissingDataFolderText(GetExecutablePath().CStr()).CStr());
        const EngineString unusable = DescribeUnusableMainData(GetExecutablePath().CStr());
        if (!unusable.empty())
            AppendPlayerError("%s", unusable.CStr());
        ShowFatalErrorAndExit("Data folder not found");
    }
    return dataFolder;
}

// Answers the log path in use (empty when logging is off); the previous log there is deleted.
EngineString SetUpLogFile(const EngineString& dataFolder)
{
    const EngineString inUse = SetLogFilePath(ChoosePlayerLogPath(dataFolder.CStr()).CStr());
    DeletePreviousLogFile(inUse.CStr());
    return inUse;
}

void InstallCrashHandler(const EngineString& dataFolder, const EngineString& logPath)
{
    SetPlayerCrashDataFolder(dataFolder.CStr());
    CrashHandler* handler =
        new CrashHandler(nullptr, kPlayerCrashApplicationName, kPlayerCrashInformation, GetExecutableFolder().CStr());
    handler->SetCrashCallback(&OnPlayerCrash, AreDialogsSuppressed());
    handler->Install();
    if (!logPath.empty())
        handler->AttachFile(logPath.CStr(), "Output log file");
    GetPlayerShellState().crashHandler = handler;
    // The trace's files and lines are read by this executable run as the source-line reader.
    SetCrashSourceLineProgram("/proc/self/exe");
    // The process's own filter prints the stack first, then hands on to the handler.
    InstallUnhandledExceptionFilter();
}

void LoadManagedRuntimeOrExit(const EngineString& dataFolder, const EngineString& logPath)
{
    const std::string data = dataFolder.CStr();
    dynamic_array<EngineString> folders;
    folders.push_back(EngineString((data + "/Managed").c_str()));
    folders.push_back(EngineString((data + "/Mono").c_str()));
    const std::string config = data + "/Mono" + "/etc";
    const EngineString library = ChooseManagedRuntimeLibrary((data + "/Mono").c_str());
    SetManagedNativeLibraryFolder(PlayerMonoNativeFolderFor(data.c_str()).CStr());
    if (!LoadManagedRuntime(folders, config.c_str(), library.CStr(), logPath.CStr(), 0))
        EndStartupBeforeTheSettings("Failed to load mono");
}

void EnforceProjectSingleInstance()
{
    const PlayerSettings* settings = PlayerSettings::Get();
    if (settings == nullptr || !settings->forceSingleInstance)
        return;
    if (EnforceSingleInstance(GetExecutablePath().CStr()))
        ShowFatalErrorAndExit("Player is already running");
    GetPlayerShellState().singleInstance = GetSingleInstance();
}

BatchModeWindow* CreateBatchWindowOrExit()
{
    // Batch mode always runs on the null device.
    SetGfxDeviceChoice(GetRequestedGfxThreading(), kGfxRendererNull, GetUseReferenceGfxDevice());
    const PlayerSettings* settings = PlayerSettings::Get();
    BatchModeWindow* window = CreateBatchModeWindow(settings != nullptr ? settings->productName.CStr() : "");
    if (window == nullptr)
        ShowFatalErrorAndExit("Failed to create batch mode window.");
    return window;
}

// Until the desktop OpenGL device exists, windowed runs under test use the null device in its place.
GfxDevice* CreateNullDeviceForOpenGL(bool)
{
    return CreateNullGfxDevice();
}

void RegisterTestOpenGLDeviceIfAsked()
{
    const char* value = std::getenv("MORVO_TEST_NULL_OPENGL_DEVICE");
    if (value != nullptr && std::strcmp(value, "1") == 0)
        SetGfxDeviceCreator(kGfxRendererOpenGL, &CreateNullDeviceForOpenGL);
}

ShellWindow* CreateMainWindowOrExit()
{
    RegisterTestOpenGLDeviceIfAsked();
    SetProcessDpiAwareIfPossible();
    if (!RegisterMainWindowClass())
        ShowFatalErrorAndExit("Failed to create window");
    // Without a reachable display SDL quietly picks a headless driver: the game would run in a
    // window nobody sees and that nobody can close.
    if (SystemVideoFellBackToHeadless())
    {
        const EngineString display = SystemDisplayName();
        const EngineString which = display.empty() ? EngineString("no display is set")
                                                   : FormatString("display '%s'", display.CStr());
        AppendPlayerError("No display could be reached (%s). Start the game in a desktop session, or with "
                          "-batchmode to run it without a window.",
                          which.CStr());
        ShowFatalErrorAndExit("Failed to create window");
    }
    return CreateMainWindow();
}

// The command line's screen choices become the stored ones the start-up switch reads.
void StoreCommandLineScreenPreferences()
{
    const PlayerCommandLineValues& values = GetPlayerCommandLineValues();
    if (values.requestedScreenWidth > 0)
        PlayerPrefsStore::SetInt(kPrefScreenWidth, values.requestedScreenWidth);
    if (values.requestedScreenHeight > 0)
        PlayerPrefsStore::SetInt(kPrefScreenHeight, values.requestedScreenHeight);
    if (values.requestedQualityLevel >= 0)
        PlayerPrefsStore::SetInt("MorvoGraphicsQuality", values.requestedQualityLevel);
}

// Steps 16 to 21 of the windowed start-up; false when the configuration dialog asked to quit.
bool RunWindowedStartup()
{
    const WindowedStartupHooks& hooks = GetWindowedStartupHooks();
    if (hooks.showConfigurationDialog != nullptr && !hooks.showConfigurationDialog())
        return false;
    StoreCommandLineScreenPreferences();
    SDL_Window* window = GetMainSDLWindow(GetPlayerShellState().mainWindow);
    if (hooks.initInput != nullptr)
        hooks.initInput(window);
    SendDisplayListToScripts();
    if (!PlayerSwitchToStartupResolution())
        ShowFatalErrorAndExit("Failed to switch resolution");
    if (hooks.setInputFullscreen != nullptr)
    {
        ScreenManager* screen = ScreenManager::Get();
        hooks.setInputFullscreen(window, screen != nullptr && screen->IsFullscreen());
    }
    return true;
}

void ApplyGraphicsSwitches()
{
    const GraphicsCommandLineChoice& graphics = GetPlayerCommandLineValues().graphics;
    SetGfxDeviceChoice(graphics.threadingMode, graphics.forcedRenderer, graphics.referenceRasterizer);
    LoadGLESLibrariesForForcedRenderer(graphics.forcedRenderer);
}

void ShutDownPlayer(NumericLocale& locale)
{
    PlayerShellState& state = GetPlayerShellState();
    if (ScreenManager* screen = ScreenManager::Get())
    {
        screen->SetLockCursor(false);
        screen->SetShowCursor(true);
    }
    PlayerShutdown();
    DestroyCursors();
    UnloadManagedRuntime();
    CloseLogFile();
    if (state.crashHandler != nullptr)
    {
        UninstallUnhandledExceptionFilter();
        state.crashHandler->Uninstall();
        delete state.crashHandler;
        state.crashHandler = nullptr;
    }
    locale.Restore();
}
} // namespace

EngineString MissingDataFolderText(const char* executablePath)
{
    const std::string text =
        "There should be '" + ExecutableNameWithoutExtension(executablePath) + "_Data'\r\nfolder next to the executable";
    return EngineString(text.c_str());
}

EngineString ChoosePlayerLogPath(const char* dataFolder)
{
    if (CommandLineHasOption("nolog"))
        return EngineString();
    EngineString path = CommandLineHasOption("logfile") ? CommandLineOptionValue("logfile") : EngineString();
    if (path.empty())
        path = EngineString((std::string(dataFolder != nullptr ? dataFolder : "") + "/output_log.txt").c_str());
    return path;
}

WindowedStartupHooks& GetWindowedStartupHooks()
{
    static WindowedStartupHooks hooks;
    return hooks;
}

bool PlayerSwitchToStartupResolution()
{
    if (QualitySettings* quality = QualitySettings::Get())
        quality->ApplySettings(quality->GetCurrentIndex(), false);
    ScreenManager* screen = ScreenManager::Get();
    if (screen == nullptr)
        return false;
    const PlayerSettings* settings = PlayerSettings::Get();
    int width = PlayerPrefsStore::GetInt(kPrefScreenWidth, settings != nullptr ? settings->defaultScreenWidth : 1024);
    int height = PlayerPrefsStore::GetInt(kPrefScreenHeight, settings != nullptr ? settings->defaultScreenHeight : 768);
    const bool fullscreen =
        PlayerPrefsStore::GetInt(kPrefScreenFullscreen, settings != nullptr && settings->defaultIsFullScreen ? 1 : 0) != 0;
    // The command line's size was stored above; it still counts where no store could keep it (a
    // run without a home folder).
    const PlayerCommandLineValues& values = GetPlayerCommandLineValues();
    if (values.requestedScreenWidth > 0)
        width = values.requestedScreenWidth;
    if (values.requestedScreenHeight > 0)
        height = values.requestedScreenHeight;
    const bool sizeStored = (values.requestedScreenWidth > 0 || PlayerPrefsStore::HasKey(kPrefScreenWidth)) &&
                            (values.requestedScreenHeight > 0 || PlayerPrefsStore::HasKey(kPrefScreenHeight));
    if (fullscreen && settings != nullptr && settings->defaultIsNativeResolution && !sizeStored)
    {
        const Resolution desktop = screen->GetCurrentResolution();
        width = desktop.width;
        height = desktop.height;
    }
    // A start-up that cannot show any mode cannot run the game.
    ScreenManagerWin* windows = GetScreenManagerWin();
    if (windows != nullptr)
        windows->SetSwitchFailuresFatal(true);
    const bool switched = screen->SetResolutionImmediate(width, height, fullscreen, 0);
    if (windows != nullptr)
        windows->SetSwitchFailuresFatal(false);
    PrintConsole("Screen at start-up: %dx%d %s\n", screen->GetWidth(), screen->GetHeight(),
                 screen->IsFullscreen() ? "fullscreen" : "windowed");
    screen->SetShowCursor(true);
    return switched;
}

void PlayerInitializeRuntime()
{
    if (g_RuntimeInitialized)
        return;
    g_RuntimeInitialized = true;
    RegisterPlayerRuntimeCallbacks();
    InitializeRuntime();
}

int PlayerMain(int argumentCount, char** arguments)
{
    OpenMissingStandardStreams();
    // Output nobody reads any more (a launcher that closed its end of the pipe) and a file-size limit
    // below the log's size would end the player by signal, with no log line and no crash report:
    // ignored, those writes fail instead and the game goes on.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // A crash report's message box runs as this executable with its own switch, and ends there.
    RunCrashMessageBoxIfRequested(argumentCount, arguments);
    // So does the reader of source lines for a crash trace.
    RunSourceLineReaderIfRequested(argumentCount, arguments);
    NumericLocale locale;
    locale.SwitchToC();
    PlayerInitializeRuntime();
    // Before anything registers classes or reads settings; after the memory system is up.
    InstallPlayerStartupWiring();
    CheckProcessor();

    PlayerShellState& state = GetPlayerShellState();
    if (!ParsePlayerCommandLine(argumentCount, arguments))
    {
        locale.Restore();
        PlayerFinalCleanup();
        return 0;
    }
    state.batchMode = IsBatchMode();
    ApplyGraphicsSwitches();

    const EngineString dataFolder = FindDataFolderOrExit();
    SetDataFolder(dataFolder.CStr());
    SetLevelDataFolder(dataFolder.CStr());
    const EngineString logPath = SetUpLogFile(dataFolder);
    InstallCrashHandler(dataFolder, logPath);
    LoadManagedRuntimeOrExit(dataFolder, logPath);
    // The engine's start-up makes the screen manager: the desktop one for a window, the plain one
    // in batch mode (which never touches the window system).
    if (state.batchMode)
        SetScreenManagerFactory(nullptr);
    else
        InstallScreenManagerWin();
    // Script assembly names that leave the Managed folder load nothing and end the start-up.
    if (!PlayerInitEngineNoGraphics(dataFolder.CStr()) || ScriptAssemblyNamesRefused())
        EndStartupBeforeTheSettings("Failed to initialize player");
    EnforceProjectSingleInstance();

    if (state.singleInstance == nullptr)
        state.singleInstance = GetSingleInstance();
    // Requests of later copies are answered from the loop, in both modes.
    InstallMainWindowEventSource();

    BatchModeWindow* batchWindow = nullptr;
    if (state.batchMode)
        batchWindow = CreateBatchWindowOrExit();
    else
        CreateMainWindowOrExit();
    if (!PlayerInitEngineGraphics(false))
        ShowFatalErrorAndExit("Failed to initialize player");

    int exitCode = 0;
    if (state.batchMode || RunWindowedStartup())
    {
        PlayerLoadFirstLevel();
        PlayerSendStartupFocusMessages();
        if (!state.batchMode)
        {
            if (ScreenManager* screen = ScreenManager::Get())
                screen->SetAllowCursorLock(true);
        }

        state.running = true;
        if (!state.batchMode)
        {
            if (SDL_Window* window = GetMainSDLWindow(state.mainWindow))
                SDL_ShowWindow(window);
            if (ScreenManagerWin* screen = GetScreenManagerWin(); screen != nullptr && screen->GetSDLScreenWindow() != nullptr)
                screen->GetSDLScreenWindow()->SetShowOnPlacement(true);
        }
        // A thread other than this one calling exit() asks for the quit with its code meanwhile.
        SetExitRequestHook(&RequestShellQuitFromThread);
        exitCode = PlayerMessageLoop();
        SetExitRequestHook(nullptr);
        GetShellRequestedExitCode(exitCode);
    }
    if (batchWindow != nullptr)
        DestroyBatchModeWindow(batchWindow);

    ShutDownPlayer(locale);
    // After the device: its contexts belong to the window.
    if (!state.batchMode)
        DestroyMainWindow();
    SetShellEventSource(ShellEventSource());
    PlayerFinalCleanup();
    g_RuntimeInitialized = false;
    return exitCode;
}
