// Debug's log entries (mode bits by level, file and line, the context's instance ID, also once the
// context is destroyed) and the console file handed to the desktop's opener.
#include "Runtime/Bindings/ApplicationBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Player/ConsoleFile.h"
#include "Platform/Linux/SystemProcess.h"
#include "Platform/Windows/OpenURL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

TEST(DebugBindings, LevelsGiveTheirModeBitsAndEntriesKeepTheContextID)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    const int contextID = std::atoi(RunCheckOf("DebugChecks", "Levels").c_str());
    ASSERT_NE(contextID, 0);
    struct Row
    {
        const char* message;
        std::uint32_t mode;
    };
    const Row rows[] = {{"level 0", 0x4400},         {"level 1", 0x4200},       {"level 2", 0x4100},
                        {"level -1", 0x4100},        {"context warning", 0x4200}, {"context error", 0x4100},
                        {"destroyed context", 0x4400}};
    for (const Row& row : rows)
    {
        const std::vector<CapturedLogEntry> entries = log.Containing(row.message);
        ASSERT_EQ(entries.size(), 1u) << row.message;
        EXPECT_EQ(entries[0].mode, row.mode) << row.message;
        EXPECT_EQ(entries[0].line, 49) << row.message;
        EXPECT_EQ(entries[0].file, "StandalonePlayerGenerated/MorvoEngineDebug") << row.message;
        EXPECT_EQ(entries[0].instanceID, contextID) << row.message;
    }
}

namespace
{
// A recording opener in a folder of the working directory: it writes each argument in brackets.
std::string MakeRecorder(const std::string& folder, const std::string& record)
{
    std::filesystem::create_directories(folder);
    const std::string opener = folder + "/recording-opener";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << record << "'; done\nexit 0\n";
    }
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    return opener;
}

std::string WaitForRecord(const std::string& record)
{
    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(record);
        std::stringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    return text;
}
} // namespace

// A URL with a command separator, a command substitution and quotes reaches the opener as one
// unchanged argument; no shell reads it.
TEST(ApplicationBindings, OpenURLHandsTheURLToTheOpenerUnchanged)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::string folder = std::filesystem::current_path().string() + "/url opener";
    const std::string record = folder + "/record.txt";
    SetURLOpenerProgram(MakeRecorder(folder, record).c_str());
    const std::string url = "https://example.invalid/a;b$(touch " + folder + "/pwned)'q\"?x=1#top";
    void* arguments[] = {ManagedStringFromCString(url.c_str())};
    EXPECT_EQ(RunCheckWith("OpenURLChecks", "Open", arguments, 1), "opened");
    const std::string text = WaitForRecord(record);
    SetURLOpenerProgram(nullptr);
    EXPECT_EQ(text, "[" + url + "]\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));
}

// The log file's path reaches the opener as one argument, spaces and '#' included, not as a URL.
TEST(DebugBindings, OpenConsoleFileHandsTheLogPathToTheOpenerUnchanged)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::string folder = std::filesystem::current_path().string() + "/console file";
    std::filesystem::create_directories(folder);
    const std::string record = folder + "/record.txt";
    const std::string opener = folder + "/open-opener";
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << record << "'; done\nexit 0\n";
    }
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    SetDesktopOpenerPrograms(opener.c_str(), nullptr);
    const EngineString formerPath = GetLogFilePath();
    const std::string logPath = folder + "/player log #1.txt";
    SetLogFilePath(logPath);
    const std::string effective = GetLogFilePath().c_str();

    EXPECT_EQ(RunCheckOf("DebugChecks", "OpenConsoleFile"), "asked");
    // The opener runs on a thread of its own.
    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(record);
        std::stringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    SetLogFilePath(formerPath.c_str());
    SetDesktopOpenerPrograms(nullptr, nullptr);
    EXPECT_EQ(text, "[" + effective + "]\n");
}

// The super-size factor is kept within 0..16 and a relative name is resolved against the working
// directory when the request is made.
TEST(ApplicationBindings, ScreenshotRequestClampsTheSizeAndResolvesTheName)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    struct Row
    {
        const char* name;
        int superSize;
        int stored;
    };
    const std::string folder = std::filesystem::current_path().string();
    const Row rows[] = {{"shot.png", 40, 16}, {"shot.png", -3, 0}, {"sub dir/shot #2.png", 4, 4}};
    for (const Row& row : rows)
    {
        void* arguments[] = {ManagedStringFromCString(row.name), const_cast<int*>(&row.superSize)};
        ASSERT_EQ(RunCheckWith("ScreenshotChecks", "Request", arguments, 2), "requested");
        EXPECT_EQ(GetPendingScreenshot().superSize, row.stored) << row.superSize;
        EXPECT_EQ(std::string(GetPendingScreenshot().path.c_str()), folder + "/" + row.name);
    }
    GetPendingScreenshot() = PendingScreenshot();
}

// CommitSuicide's harmless modes in this process: 1 logs the fatal error entry and returns, modes
// without a meaning do nothing.
TEST(ApplicationBindings, CommitSuicideLogsTheFatalEntryAndIgnoresOtherModes)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    struct Case
    {
        int mode;
        std::size_t entries;
    };
    for (const Case c : {Case{1, 1}, Case{3, 0}, Case{-1, 0}})
    {
        SCOPED_TRACE(c.mode);
        LogEntryCapture log;
        int mode = c.mode;
        void* arguments[] = {&mode};
        EXPECT_EQ(RunCheckWith("SuicideChecks", "Commit", arguments, 1), "alive");
        ASSERT_EQ(log.Entries().size(), c.entries);
        if (c.entries == 1)
        {
            EXPECT_EQ(log.Entries()[0].message, "Intentionally caused fatal error");
            EXPECT_EQ(log.Entries()[0].mode, 0x8011u);
        }
    }
}

// The ending modes in child processes set up as the player is: 0 prints its line and the crash
// handler writes its report folder; 2 aborts.
TEST(ApplicationBindings, CommitSuicideEndsTheProcessThroughTheCrashHandlerOrAbort)
{
    struct Case
    {
        const char* mode;
        int signal;
        bool printsLine;
    };
    for (const Case c : {Case{"suicide-0", SIGSEGV, true}, Case{"suicide-2", SIGABRT, false}})
    {
        SCOPED_TRACE(c.mode);
        char pattern[] = "/tmp/morvo-suicide-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::filesystem::path folder = pattern;
        const std::string folderText = folder.string();
        const char* arguments[] = {MORVO_BINDINGS_CHILD, c.mode, folderText.c_str(), nullptr};
        const pid_t child = SystemSpawnProcess(arguments[0], arguments);
        ASSERT_GT(child, 0);
        EXPECT_EQ(SystemWaitProcess(child, 120.0), 128 + c.signal);
        std::ifstream out(folder / "output_log.txt");
        std::stringstream printed;
        printed << out.rdbuf();
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            printed << "\n[" << entry.path().filename().string() << "]";
        EXPECT_EQ(printed.str().find("Committing suicide -- Intentionally Dereferencing NULL pointer\n") != std::string::npos,
                  c.printsLine)
            << printed.str();
        EXPECT_EQ(printed.str().find("alive"), std::string::npos);
        bool crashFolder = false;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            crashFolder = crashFolder || entry.path().filename().string().rfind("Crash_", 0) == 0;
        if (c.printsLine)
            EXPECT_TRUE(crashFolder);
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
}

// LoadLevelAsync by the name of a level stream the persistent object manager holds (a downloaded
// level) answers an operation; once it is done the level index is -1, the level name that name,
// and the level's object is there. In a child process: the load replaces the scene.
TEST(ApplicationBindings, LoadLevelAsyncByTheNameOfALevelStream)
{
    char pattern[] = "/tmp/morvo-level-stream-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string folderText = folder.string();
    const char* arguments[] = {MORVO_BINDINGS_CHILD, "level-stream", folderText.c_str(), nullptr};
    const pid_t child = SystemSpawnProcess(arguments[0], arguments);
    ASSERT_GT(child, 0);
    EXPECT_EQ(SystemWaitProcess(child, 120.0), 0);
    std::ifstream out(folder / "output_log.txt");
    std::stringstream log;
    log << out.rdbuf();
    EXPECT_NE(log.str().find("level stream: AsyncOperation|True|-1|Downloaded|True\n"), std::string::npos) << log.str();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}
