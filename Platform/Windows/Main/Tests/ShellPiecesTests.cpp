// The shell's small pieces in this process: the batch-mode window class, the message queue with
// outside close requests, and the plugin lookup the runtime gets.
#include "Platform/Windows/Main/BatchModeWindow.h"
#include "Platform/Windows/Main/PlayerStartupWiring.h"
#include "Platform/Windows/Main/ShellMessages.h"
#include "Runtime/Foundation/Runtime/ExitRequest.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Platform/Windows/PluginPath.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
std::uint32_t g_LastMessage = 0;

std::intptr_t RecordingProcedure(ShellWindow*, std::uint32_t message, std::uintptr_t, std::intptr_t)
{
    g_LastMessage = message;
    return 0;
}
} // namespace

class ShellPieces : public testing::Test
{
protected:
    // A test run started in the background inherits ignored interrupt and hang-up signals.
    void SetUp() override
    {
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            std::signal(signalNumber, SIG_DFL);
    }
    void TearDown() override
    {
        RemoveShellCloseRequestSignals();
        ResetShellMessages();
    }
};

TEST_F(ShellPieces, TwoBatchWindowsRegisterTheClassOnceAndTheLastReleaseUnregistersIt)
{
    BatchModeWindow* first = CreateBatchModeWindow("First");
    BatchModeWindow* second = CreateBatchModeWindow("Second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetBatchModeWindowClassCount(), 2);
    EXPECT_TRUE(IsShellWindowClassRegistered(kBatchModeWindowClassName));
    EXPECT_STREQ(GetShellWindowTitle(second->window), "Second");
    // The record sits in the window's extra value.
    EXPECT_EQ(GetShellWindowLong(first->window), reinterpret_cast<std::intptr_t>(first));
    DestroyBatchModeWindow(first);
    EXPECT_TRUE(IsShellWindowClassRegistered(kBatchModeWindowClassName));
    DestroyBatchModeWindow(second);
    EXPECT_FALSE(IsShellWindowClassRegistered(kBatchModeWindowClassName));
    EXPECT_EQ(GetBatchModeWindowClassCount(), 0);
}

TEST_F(ShellPieces, DestroyingTheBatchWindowPostsTheQuitMessageAfterEarlierMessages)
{
    BatchModeWindow* window = CreateBatchModeWindow("Game");
    ASSERT_NE(window, nullptr);
    PostShellMessage(window->window, 0x400, 0, 0);
    ShellWindow* handle = window->window;
    DestroyShellWindow(handle);
    EXPECT_EQ(window->window, nullptr);
    ShellMessage message;
    ASSERT_TRUE(PeekShellMessage(message));
    EXPECT_EQ(message.message, 0x400u);
    // A message for a window that is gone is dropped when dispatched.
    EXPECT_EQ(DispatchShellMessage(message), 0);
    EXPECT_FALSE(GetShellMessage(message));
    EXPECT_EQ(message.message, kShellQuit);
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_FALSE(PeekShellMessage(message));
    DestroyBatchModeWindow(window);
}

TEST_F(ShellPieces, TerminationAndInterruptSignalsBecomeCloseMessagesForTheChosenWindow)
{
    ASSERT_TRUE(RegisterShellWindowClass("Test.Recording", &RecordingProcedure));
    ShellWindow* window = CreateShellWindow("Test.Recording", "", nullptr);
    ASSERT_NE(window, nullptr);
    SetShellCloseRequestWindow(window);
    ASSERT_TRUE(InstallShellCloseRequestSignals());
    for (int signalNumber : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE(signalNumber);
        std::raise(signalNumber);
        ShellMessage message;
        // Waiting returns at once: the signal wrote its wake-up already.
        ASSERT_TRUE(GetShellMessage(message));
        EXPECT_EQ(message.message, kShellClose);
        EXPECT_EQ(message.window, window);
        g_LastMessage = 0;
        DispatchShellMessage(message);
        EXPECT_EQ(g_LastMessage, kShellClose);
    }
    RemoveShellCloseRequestSignals();
}

// A launcher that made the player ignore a signal (nohup, a background job of a shell) keeps the
// game running through it: the signal stays ignored and asks for nothing.
TEST_F(ShellPieces, ASignalIgnoredAtStartStaysIgnored)
{
    ASSERT_TRUE(RegisterShellWindowClass("Test.Recording", &RecordingProcedure));
    ShellWindow* window = CreateShellWindow("Test.Recording", "", nullptr);
    ASSERT_NE(window, nullptr);
    SetShellCloseRequestWindow(window);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(signalNumber);
        std::signal(signalNumber, SIG_IGN);
        ASSERT_TRUE(InstallShellCloseRequestSignals());
        struct sigaction current = {};
        ::sigaction(signalNumber, nullptr, &current);
        EXPECT_EQ(current.sa_handler, SIG_IGN);
        std::raise(signalNumber);
        ShellMessage message;
        EXPECT_FALSE(PeekShellMessage(message));
        RemoveShellCloseRequestSignals();
        ::sigaction(signalNumber, nullptr, &current);
        EXPECT_EQ(current.sa_handler, SIG_IGN);
        std::signal(signalNumber, SIG_DFL);
    }
}

// A game stuck in a script never takes the first request: the second one ends the process with
// 128 + its signal number. A request while the quit is already under way joins it (the orderly end
// still saves and flushes); a repeated one, or one after the request that started the quit, ends at
// once.
TEST_F(ShellPieces, ACloseRequestWhileAnEarlierOneIsPendingEndsTheProcessAtOnce)
{
    struct Case
    {
        const char* name;
        std::vector<int> beforeQuit;  // raised before the quit is marked under way
        std::vector<int> duringQuit;
        int exitCode;
    };
    const Case cases[] = {
        {"SIGTERM then SIGINT", {SIGTERM, SIGINT}, {}, 130},
        {"SIGINT then SIGTERM", {SIGINT, SIGTERM}, {}, 143},
        {"SIGTERM twice", {SIGTERM, SIGTERM}, {}, 143},
        {"SIGTERM twice while quitting", {}, {SIGTERM, SIGTERM}, 143},
        {"SIGTERM started the quit, SIGINT during it", {SIGTERM}, {SIGINT}, 130},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        EXPECT_EXIT(
            {
                RegisterShellWindowClass("Test.Recording", &RecordingProcedure);
                ShellWindow* window = CreateShellWindow("Test.Recording", "", nullptr);
                SetShellCloseRequestWindow(window);
                InstallShellCloseRequestSignals();
                for (int signalNumber : test.beforeQuit)
                    std::raise(signalNumber);
                SetShellQuitUnderway(true);
                for (int signalNumber : test.duringQuit)
                    std::raise(signalNumber);
                std::exit(0);
            },
            ::testing::ExitedWithCode(test.exitCode), "while an earlier one is pending: ending the process now");
    }
}

TEST_F(ShellPieces, OneCloseRequestDuringAQuitJoinsItAndACalledOffQuitStartsAfresh)
{
    EXPECT_EXIT(
        {
            RegisterShellWindowClass("Test.Recording", &RecordingProcedure);
            ShellWindow* window = CreateShellWindow("Test.Recording", "", nullptr);
            SetShellCloseRequestWindow(window);
            InstallShellCloseRequestSignals();
            ShellMessage message;
            // Requests start quits that a script calls off: each next request is a first one again.
            for (int round = 0; round < 2; ++round)
            {
                std::raise(SIGTERM);
                GetShellMessage(message);
                SetShellQuitUnderway(true);
                SetShellQuitUnderway(false);
            }
            // The game quits by itself and a request arrives meanwhile.
            SetShellQuitUnderway(true);
            std::raise(SIGTERM);
            std::fprintf(stderr, "still running\n");
            std::exit(message.message == kShellClose ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "still running");
}

// A close request during the shut-down that follows the window's end joins the quit as well.
TEST_F(ShellPieces, TheBatchWindowsEndLeavesCloseRequestsWithTheShell)
{
    EXPECT_EXIT(
        {
            BatchModeWindow* window = CreateBatchModeWindow("Game");
            SetShellQuitUnderway(true);
            DestroyBatchModeWindow(window);
            std::raise(SIGTERM);
            std::fprintf(stderr, "shut-down goes on\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "shut-down goes on");
}

// exit() on another thread while the loop runs: that thread hands its code over and waits; the
// main thread gets a close request, quits, and the process ends from it with that code.
TEST_F(ShellPieces, ExitOnAnotherThreadRequestsTheQuitWithItsCode)
{
    EXPECT_EXIT(
        {
            InitializeRuntime();
            RegisterShellWindowClass("Test.Recording", &RecordingProcedure);
            ShellWindow* window = CreateShellWindow("Test.Recording", "", nullptr);
            SetShellCloseRequestWindow(window);
            InstallShellCloseRequestSignals();
            SetExitRequestHook(&RequestShellQuitFromThread);
            std::thread([] { std::exit(7); }).detach();
            ShellMessage message;
            const bool got = GetShellMessage(message);
            int code = -1;
            if (!got || message.message != kShellClose || !GetShellRequestedExitCode(code))
                std::_Exit(50);
            std::fprintf(stderr, "quit requested with %d\n", code);
            std::exit(code);
        },
        ::testing::ExitedWithCode(7), "quit requested with 7");
}

TEST_F(ShellPieces, AWindowWhoseCreationIsRefusedDoesNotExist)
{
    ASSERT_TRUE(RegisterShellWindowClass("Test.Refusing", [](ShellWindow*, std::uint32_t message, std::uintptr_t,
                                                             std::intptr_t) -> std::intptr_t {
        return message == kShellCreate ? -1 : 0;
    }));
    EXPECT_EQ(CreateShellWindow("Test.Refusing", "", nullptr), nullptr);
    EXPECT_EQ(CreateShellWindow("Test.NotRegistered", "", nullptr), nullptr);
}

TEST(PluginLookup, NamesThatArePathsNeverLeaveThePluginFolders)
{
    namespace fs = std::filesystem;
    const fs::path data = fs::temp_directory_path() / ("morvo-plugin-lookup-" + std::to_string(::getpid()));
    fs::create_directories(data / "Plugins");
    std::ofstream(data / "outside.so") << "not a library";
    std::ofstream(data / "Plugins" / "present.so") << "not a library";
    SetDataFolder(data.string().c_str());
    struct Case
    {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"../outside", "../outside"},
        {"sub/present", "sub/present"},
        {"..\\\\outside", "..\\\\outside"},
        {"absent", "absent"},
        {"present", (data / "Plugins" / "present.so").string()},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const char* answer = LookupNativePluginForRuntime(test.name);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(std::string(answer), test.expected);
    }
    EXPECT_EQ(LookupNativePluginForRuntime(nullptr), nullptr);
    SetDataFolder("");
    fs::remove_all(data);
}
