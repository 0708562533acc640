// The start-up's pieces in this process and the one child run that ends before the managed runtime
// loads.
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/Main/PlayerMain.h"
#include "Platform/Windows/Main/Tests/PlayerChildProcess.h"
#include "Platform/Windows/Main/PlayerStartupWiring.h"
#include "Platform/Windows/Screen/ScreenSetup.h"
#include "Platform/Windows/SingleInstance.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Foundation/Services/HardwareStatistics.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/D3D11Surfaces.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerServiceHooks.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Procedural/ProceduralHooks.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Text/GeneratedText.h"
#include "Runtime/Web/DownloadCache.h"
#include "Runtime/Web/WWWCached.h"
#include "Runtime/Web/WebStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(PlayerStartup, MissingDataFolderEndsWithTheFolderText)
{
    const GameFolder game = MakeGameFolder("Game");
    ASSERT_FALSE(game.root.empty());
    PlayerRunOptions options;
    options.arguments = {"-batchmode", "-no-dialogs", "-logfile", game.root + "/log.txt"};
    const PlayerRunResult result = RunPlayer(game.executable, options);
    EXPECT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("There should be 'Game_Data'\r\nfolder next to the executable"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Data folder not found"), std::string::npos) << result.output;
    RemoveGameFolder(game);
}

// A mainData that is no regular file leaves the player without a data folder: the required text is
// followed by a line that names what is there. A named pipe is never opened (that would wait for a
// writer).
TEST(PlayerStartup, AMainDataThatIsNoRegularFileIsNamed)
{
    const struct
    {
        const char* name;
        void (*make)(const std::string& path);
        const char* kind;
    } cases[] = {
        {"folder", [](const std::string& path) { fs::create_directory(path); }, "is a folder"},
        {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, "is a named pipe"},
        {"broken link", [](const std::string& path) { fs::create_symlink(path + "-gone", path); },
         "is a link to nothing that can be read"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const GameFolder game = MakeGameFolder("Game");
        ASSERT_FALSE(game.root.empty());
        fs::create_directories(game.dataFolder);
        const std::string mainData = game.dataFolder + "/mainData";
        c.make(mainData);
        PlayerRunOptions options;
        options.arguments = {"-batchmode", "-no-dialogs", "-logfile", game.root + "/log.txt"};
        options.timeoutSeconds = 20.0;
        const PlayerRunResult result = RunPlayer(game.executable, options);
        EXPECT_FALSE(result.timedOut) << result.output;
        EXPECT_TRUE(result.exited) << result.output;
        EXPECT_EQ(result.exitCode, 1);
        const std::string expected = "There should be 'Game_Data'\r\nfolder next to the executable\n"
                                     "The main data file '" + mainData + "' " + c.kind;
        EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
        RemoveGameFolder(game);
    }
}

TEST(PlayerStartupPieces, MissingDataFolderTextNamesTheExecutableWithoutExtension)
{
    EXPECT_EQ(std::string(MissingDataFolderText("/games/Space Race.x86_64").CStr()),
              "There should be 'Space Race_Data'\r\nfolder next to the executable");
    EXPECT_EQ(std::string(MissingDataFolderText("/games/Game").CStr()),
              "There should be 'Game_Data'\r\nfolder next to the executable");
}

TEST(PlayerStartupPieces, LogPathFromTheCommandLine)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> arguments;
        const char* expected;
    };
    const Case cases[] = {
        {"default", {"Game"}, "/data/output_log.txt"},
        {"-logfile value", {"Game", "-logfile", "/logs/run.txt"}, "/logs/run.txt"},
        {"-logfile followed by a switch", {"Game", "-logfile", "-batchmode"}, "/data/output_log.txt"},
        {"-LOGFILE in capitals", {"Game", "-LOGFILE", "x.txt"}, "x.txt"},
        {"-logfile -nolog", {"Game", "-logfile", "-nolog"}, ""},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        SetupCommandLine(static_cast<int>(test.arguments.size()), test.arguments.data());
        EXPECT_EQ(std::string(ChoosePlayerLogPath("/data").CStr()), test.expected);
    }
    SetupCommandLine(0, nullptr);
}

// A -cleanedLogFile that cannot be opened is named in the output with the reason, as the log file is.
TEST(PlayerStartupPieces, ACleanedLogFileThatCannotBeOpenedIsNamedWithTheReason)
{
    const std::string folder = fs::temp_directory_path().string();
    const std::string missing = folder + "/morvo-no-such-folder-" + std::to_string(::getpid()) + "/cleaned.txt";
    const struct
    {
        const char* name;
        std::vector<const char*> arguments;
        std::string notice;
    } cases[] = {
        {"a folder", {"Game", "-cleanedLogFile", folder.c_str()}, "'" + folder + "' (Is a directory)"},
        {"a missing folder", {"Game", "-cleanedLogFile", missing.c_str()}, "'" + missing + "' (No such file or directory)"},
        {"no value", {"Game", "-cleanedLogFile", "-batchmode"}, "'' (No such file or directory)"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ParsePlayerCommandLine(static_cast<int>(test.arguments.size()), test.arguments.data()));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("Could not open the cleaned log file " + test.notice + "; no cleaned log is written\n"),
                  std::string::npos)
            << output;
    }
    CloseCleanedLogFile();
    SetupCommandLine(0, nullptr);
}

// The executable cannot reach this: its data folder search already requires mainData. The engine
// start the player main calls refuses a folder without one on its own.
TEST(PlayerStartupPieces, EngineStartWithoutMainDataQuits)
{
    const fs::path empty = fs::temp_directory_path() / ("morvo-no-main-data-" + std::to_string(::getpid()));
    fs::create_directories(empty);
    testing::internal::CaptureStdout();
    const bool started = PlayerInitEngineNoGraphics(empty.string().c_str());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    EXPECT_NE(output.find("No mainData file was found, quitting player!\n"), std::string::npos) << output;
    fs::remove_all(empty);
}

namespace
{
int g_Posts = 0;
int g_Releases = 0;
int g_Request = 0;

void* CountPost(const char*, const void*, std::size_t, const char* const*, int)
{
    ++g_Posts;
    return &g_Request;
}

void CountRelease(void*)
{
    ++g_Releases;
}
} // namespace

// The graphics start-up's report step as the player wires it: never from batch mode, once from an
// interactive run (the poster here only counts; nothing leaves the process).
TEST(PlayerStartupPieces, HardwareStatisticsAreNeverSentInBatchMode)
{
    InstallPlayerStartupWiring();
    ASSERT_TRUE(SetHardwareStatisticsEndpoint("http://127.0.0.1:9", "0123456789012345678901234567"));
    SetHardwareStatisticsPoster(&CountPost, &CountRelease);
    SetStandaloneBoolPreference(kHardwareStatisticsDoneKey, false);
    g_Posts = 0;
    g_Releases = 0;

    const char* batch[] = {"Game", "-batchmode"};
    SetupCommandLine(2, batch);
    GetEngineGraphicsHooks().sendHardwareStatistics();
    EXPECT_EQ(g_Posts, 0);
    EXPECT_FALSE(GetStandaloneBoolPreference(kHardwareStatisticsDoneKey, false));

    const char* interactive[] = {"Game"};
    SetupCommandLine(1, interactive);
    GetEngineGraphicsHooks().sendHardwareStatistics();
    GetEngineGraphicsHooks().sendHardwareStatistics();
    EXPECT_EQ(g_Posts, 1);
    // The quit releases the pending post.
    GetPlayerLoopServices().cleanupHardwareStatistics();
    EXPECT_EQ(g_Releases, 1);

    SetStandaloneBoolPreference(kHardwareStatisticsDoneKey, false);
    SetHardwareStatisticsPoster(nullptr, nullptr);
    SetHardwareStatisticsEndpoint(nullptr, nullptr);
    SetupCommandLine(0, nullptr);
}

// The screen manager's Direct3D 11 cells as the player wires them: a switch makes the swap chain
// at the window's size with the render size apart, a user resize resizes its buffers.
TEST(PlayerStartupPieces, Direct3D11ScreenSwitchesAndResizesReachTheSwapChain)
{
    InstallPlayerStartupWiring();
    D3D11Recorder recorder;
    GfxDevice* device = CreateD3D11GfxDevice();
    ASSERT_NE(device, nullptr);
    SetGfxDevice(device);
    ScreenDeviceReset reset;
    reset.window = reinterpret_cast<SystemScreenWindow*>(&reset);
    reset.windowWidth = 1920;
    reset.windowHeight = 1080;
    reset.renderWidth = 1280;
    reset.renderHeight = 720;
    reset.refreshRate = 60;
    reset.vSyncCount = 1;
    reset.antiAliasing = 1;
    int backBuffer[4] = {-1, -1, -1, -1};
    ASSERT_NE(GetScreenBackEndHooks().resetDirect3D11, nullptr);
    EXPECT_TRUE(GetScreenBackEndHooks().resetDirect3D11(reset, backBuffer));
    EXPECT_EQ(std::vector<int>(backBuffer, backBuffer + 4), (std::vector<int>{4, 4, 4, 0}));
    const std::vector<std::string> created = recorder.CallsNamed("CreateSwapChainForHwnd");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0].find(" window 1920x1080 "), std::string::npos) << created[0];
    EXPECT_EQ(GetBackBufferSurface(0)->width, 1280);
    EXPECT_EQ(GetSyncInterval(), 1);

    ASSERT_NE(GetScreenBackEndHooks().resizeDirect3D11, nullptr);
    GetScreenBackEndHooks().resizeDirect3D11(reset.window, 1024, 768);
    EXPECT_EQ(recorder.CallsNamed("ResizeBuffers"), std::vector<std::string>{"ResizeBuffers 1 1024x768 28 2"});
    SetGfxDevice(nullptr);
    DeleteWithLabel(device, kMemGfxDevice);
    gGraphicsCaps.ResetToStartValues();
    EXPECT_EQ(recorder.LiveObjectCount(), 0);
}

// The generated-text cache as the player wires it: unused texts go once per frame, all of them
// after a level load.
TEST(PlayerStartupPieces, TextCacheReleasesRunEveryFrameAndAfterLevelLoads)
{
    InstallPlayerStartupWiring();
    InstallPlayerStartupWiring(); // wiring twice chains each step once
    EXPECT_EQ(GetPlayerLoopServices().releaseTextCaches, &ReleaseUnusedGeneratedTexts);
    // Without a font the entry holds no layout, but it is cached all the same.
    GetGeneratedText(UTF16String("level text"), nullptr, 0, 0, 0.0f, 4.0f, 1.0f, false, false,
                     ColorRGBA8(255, 255, 255, 255), 0, 0);
    ASSERT_EQ(GetGeneratedTextCount(), 1);
    GetLevelLoadHooks().afterLevelLoaded();
    EXPECT_EQ(GetGeneratedTextCount(), 0);
}

// The procedural materials get the loop's first step as the player wires it (the loader's cells
// are filled by the same call).
TEST(PlayerStartupPieces, TheLoopGivesTheProceduralMaterialsTheirStep)
{
    InstallPlayerStartupWiring();
    EXPECT_EQ(GetPlayerLoopServices().updateProcedural, &Procedural::PlayerLoopStep);
}

// Terrain height fields carry their physic material's kit index: the player gives the terrain
// the physics module's reading of it (without it every terrain material would count as 0).
TEST(PlayerStartupPieces, TerrainsReadPhysicMaterialIndicesThroughPhysics)
{
    SetPhysicMaterialIndexSource(nullptr);
    InstallPlayerStartupWiring();
    EXPECT_EQ(GetPhysicMaterialIndexSource(), &PhysicMaterialShapeIndexOf);
}

namespace
{
bool QuitCacheNames(EngineString& company, EngineString& product)
{
    company = "Test Co";
    product = "Quit Game";
    return true;
}
const ApplicationPathHooks kQuitCacheNames = {nullptr, &QuitCacheNames, nullptr, nullptr};
} // namespace

// The quit's last step as the player wires it: a cached request that the scripts' collector let go
// of on its own thread (as it does while the scripting runtime stops) is released, a stream still
// waiting for bytes stops (its worker, which would reach the cache, joined) and the download cache
// goes with its scan thread.
TEST(PlayerStartupPieces, QuitStopsTheWebStreamsThenDestroysTheDownloadCache)
{
    InstallPlayerStartupWiring();
    char base[] = "/tmp/morvo-quit-cache-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::string previousBase = previous != nullptr ? previous : "";
    setenv("XDG_CACHE_HOME", base, 1);
    SetApplicationPathHooks(&kQuitCacheNames);
    const std::string appFolder = std::string(base) + "/morvo-web/Cache/Test_Co_Quit_Game";
    for (int i = 0; i < 20; ++i)
        fs::create_directories(appFolder + "/bundle" + std::to_string(i));

    DownloadCache* cache = DownloadCache::Get();
    ASSERT_TRUE(cache->IsEnabled());
    WebStream::CreateBlockPool();
    WebStream::CreateStreamList();
    WebStream* stream = MORVO_NEW(WebStream, kMemFile)("http://game.example/bundle.morvo3d", 1, 0);
    stream->AddRef();
    const std::uint8_t start[] = {'M', 'o', 'r', 'v', 'o'};
    stream->Feed(start, sizeof start, false);
    ASSERT_TRUE(stream->IsListed());
    // Downloaded, not loaded from the cache: nothing listens on the port, and no loading thread runs.
    cache->SetEnabled(false);
    ::testing::internal::CaptureStdout();
    WWW* request = new WWWCached("http://127.0.0.1:9/quit.pack", 1, 0);
    ::testing::internal::GetCapturedStdout();
    std::thread([request] { WWW::DisposeOnMainThread(request, false); }).join();
    ASSERT_EQ(WWW::GetQueuedDisposalCount(), 1u);

    GetPlayerLoopServices().shutdownDownloadCache();
    EXPECT_EQ(WWW::GetQueuedDisposalCount(), 0u);
    EXPECT_FALSE(DownloadCache::Exists());
    EXPECT_FALSE(stream->IsListed());
    // Bytes arriving after the quit reach a stopped stream and go nowhere.
    stream->Feed(start, sizeof start, true);
    stream->Release();
    // Nothing of the old cache is left running; asking again sets a new one up.
    EXPECT_TRUE(DownloadCache::Get()->IsEnabled());
    DownloadCache::Destroy();

    WebStream::DestroyStreamList();
    SetApplicationPathHooks(nullptr);
    if (previous != nullptr)
        setenv("XDG_CACHE_HOME", previousBase.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
    fs::remove_all(base);
}

// -single-instance with a copy of the game already running: that copy is told, and this one ends
// at once with exit code 0, before it even looks for its data folder.
TEST(PlayerStartup, SingleInstanceSwitchLeavesWhenACopyRuns)
{
    const GameFolder game = MakeGameFolder("Game");
    ASSERT_FALSE(game.root.empty());
    const std::string executable = fs::canonical(game.executable).string();
    SingleInstance running(MakeSingleInstanceName(executable.c_str()).CStr());
    ASSERT_FALSE(running.CreateInstanceMutex());
    std::atomic<bool> done{false};
    std::string received;
    std::thread server([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done.load() && std::chrono::steady_clock::now() < deadline)
        {
            running.ProcessIncomingRequests(
                [](const char* text, void* target) { *static_cast<std::string*>(target) = text; }, &received);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    PlayerRunOptions options;
    options.arguments = {"-single-instance", "-batchmode", "-no-dialogs"};
    const PlayerRunResult result = RunPlayer(executable, options);
    done.store(true);
    server.join();
    EXPECT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Data folder not found"), std::string::npos) << result.output;
    EXPECT_EQ(received, "dummy");
    RemoveGameFolder(game);
}
