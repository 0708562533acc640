#include "Platform/Linux/SystemProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct ChildFolder
{
    std::filesystem::path path;
    ChildFolder()
    {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const std::string parent = cache != nullptr && cache[0] == '/' ? cache : "/tmp";
        // The per-test cache folder may not exist yet when this test runs first.
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        std::string pattern = parent + "/mono-crash-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~ChildFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};
} // namespace

namespace
{
// One run of the crash child in a folder of its own: its exit status and the files of the crash
// folder it left (empty when it left none).
struct CrashRun
{
    ChildFolder folder;
    pid_t process = -1;
    int status = -1;
    std::string crashFolder;
    std::string log;
    std::string errorLog;
};

bool StartCrashRun(CrashRun& run, const char* mode)
{
    if (run.folder.path.empty())
        return false;
    const std::filesystem::path child = run.folder.path / "MonoCrashChild";
    std::filesystem::copy_file(MORVO_MONO_CRASH_CHILD, child);
    std::filesystem::create_directory(run.folder.path / "Managed");
    for (const char* assembly : {"MorvoEngine.dll", "CrashScripts.dll"})
        std::filesystem::copy_file(std::filesystem::path(MORVO_TEST_MANAGED_DIR) / assembly,
                                   run.folder.path / "Managed" / assembly);
    const std::string childPath = child.string();
    const char* arguments[] = {childPath.c_str(), mode, nullptr};
    run.process = SystemSpawnProcess(arguments[0], arguments);
    return run.process > 0;
}

void FinishCrashRun(CrashRun& run)
{
    run.status = SystemWaitProcess(run.process, 120.0);
    for (const auto& entry : std::filesystem::directory_iterator(run.folder.path))
    {
        if (entry.path().filename().string().rfind("Crash_", 0) == 0)
            run.crashFolder = entry.path().string();
    }
    if (run.crashFolder.empty())
        return;
    run.log = ReadWhole(std::filesystem::path(run.crashFolder) / "output_log.txt");
    run.errorLog = ReadWhole(std::filesystem::path(run.crashFolder) / "error.log");
}

const char kInnerFrame[] = "(Mono JIT code): (filename not available): GameCode.Crasher:Inner () + 0x";
const char kOuterFrame[] = "(Mono JIT code): (filename not available): GameCode.Crasher:Outer () + 0x";
const char kErrorLogEnd[] = "== [end of error.log] ==";
} // namespace

// The crash handler is installed before the runtime starts; the runtime's fault handler passes
// native faults on to it, and its abort handler passes aborts on. The trace names the managed frames
// through the runtime, and below the runtime's invoke wrapper the native frames that called into the
// runtime, down to main or the thread's start, with files and lines where debug information has them
// (the address-sanitizer build has none).
TEST(ManagedCrashChaining, NativeFaultsUnderManagedFramesReachTheCrashHandler)
{
    struct Case
    {
        const char* name;
        const char* mode;
        int signal;
        const char* logText;
        bool managedFrames;
        const char* belowWrapper; // a frame below the invoke wrapper; nullptr: no wrapper
    };
    const std::string childSource = "/Runtime/Mono/Tests/Helpers/MonoCrashChild.cpp (";
    const Case cases[] = {
        {"write fault", "write", SIGSEGV, "ChildNativeCrash + 0x", true, "): main + 0x"},
        {"abort", "abort", SIGABRT, "Received abort signal from the operating system\n", true, "): main + 0x"},
        {"thread the runtime does not know", "thread", SIGSEGV, "ChildNativeCrash + 0x", false, nullptr},
        {"attached thread", "attached", SIGSEGV, "ChildNativeCrash + 0x", true, "_M_run() + 0x"},
        {"script thread", "script-thread", SIGSEGV, "ChildNativeCrash + 0x", true, "(libmonosgen-2.0.so"},
    };
    for (const Case& c : cases)
    {
        CrashRun run;
        ASSERT_TRUE(StartCrashRun(run, c.mode)) << c.name;
        FinishCrashRun(run);
        EXPECT_EQ(run.status, 128 + c.signal) << c.name;
        ASSERT_FALSE(run.crashFolder.empty()) << c.name;
        EXPECT_NE(run.log.find(c.logText), std::string::npos) << c.name << "\n" << run.log;
        EXPECT_EQ(run.log.find(kInnerFrame) != std::string::npos, c.managedFrames) << c.name << "\n" << run.log;
        EXPECT_EQ(run.log.find(kOuterFrame) != std::string::npos, c.managedFrames) << c.name;
        EXPECT_NE(run.errorLog.find(kErrorLogEnd), std::string::npos) << c.name;
        const std::string announced = "The faulting write is on line ";
        const std::size_t at = run.log.find(announced);
        ASSERT_NE(at, std::string::npos) << c.name;
        const std::string faultLine = std::to_string(std::atoi(run.log.c_str() + at + announced.size()));
        const std::size_t fault = run.log.find(childSource + faultLine + " + 0x");
        if (c.signal == SIGSEGV && MORVO_HAS_SOURCE_LINES)
        {
            ASSERT_NE(fault, std::string::npos) << c.name << "\n" << run.log;
            EXPECT_NE(run.log.substr(fault, run.log.find('\n', fault) - fault).find("): ChildNativeCrash + 0x"),
                      std::string::npos)
                << c.name;
        }
        if (c.belowWrapper == nullptr)
            continue;
        const std::size_t wrapper = run.log.find(":runtime_invoke_");
        ASSERT_NE(wrapper, std::string::npos) << c.name << "\n" << run.log;
        const std::size_t below = run.log.find(c.belowWrapper, wrapper);
        ASSERT_NE(below, std::string::npos) << c.name << "\n" << run.log;
        // The frames that called into the runtime from this program carry its file and line.
        const std::size_t lineStart = run.log.rfind('\n', below) + 1;
        if (c.belowWrapper[0] != '(' && MORVO_HAS_SOURCE_LINES)
        {
            EXPECT_NE(run.log.substr(lineStart, below - lineStart).find(childSource), std::string::npos)
                << c.name << "\n" << run.log;
        }
    }
}

// Threads the runtime knows carry its own small signal stack, where the report used not to fit: a
// fault on the main thread, on a native thread attached to the runtime (as the loading thread is)
// and on a thread a script started leaves a complete report in every one of 20 runs.
TEST(ManagedCrashChaining, FaultsOnEveryKindOfThreadLeaveACompleteReportInEveryRun)
{
    constexpr int kRuns = 20;
    // Runs at once: each starts the runtime and writes a report.
    constexpr int kBatch = 4;
    for (const char* mode : {"write", "attached", "script-thread"})
    {
        int complete = 0;
        for (int first = 0; first < kRuns; first += kBatch)
        {
            CrashRun runs[kBatch];
            for (CrashRun& run : runs)
                ASSERT_TRUE(StartCrashRun(run, mode)) << mode;
            for (int index = 0; index < kBatch; ++index)
            {
                CrashRun& run = runs[index];
                FinishCrashRun(run);
                const bool whole = run.status == 128 + SIGSEGV && !run.crashFolder.empty() &&
                                   run.log.find("ChildNativeCrash + 0x") != std::string::npos &&
                                   run.log.find(kOuterFrame) != std::string::npos &&
                                   run.errorLog.find(kErrorLogEnd) != std::string::npos;
                complete += whole ? 1 : 0;
                EXPECT_TRUE(whole) << mode << " run " << first + index << ": status " << run.status << "\n"
                                   << run.log.substr(run.log.size() > 3000 ? run.log.size() - 3000 : 0);
            }
        }
        EXPECT_EQ(kRuns, complete) << mode;
    }
}

// A script that calls itself through the engine without end, on the main thread and on a native
// thread attached to the runtime (as the loading thread is), used to run into the runtime's last
// stack guard, which ended the process with exit code 1, no crash report and nothing in the log.
// The one call-out that finds the stack nearly used up is refused with a StackOverflowException,
// which its caller is handed as if the script had thrown it; every level then unwinds and the
// process goes on.
TEST(ManagedCrashChaining, EndlessRecursionThroughTheEngineIsRefusedWithAStackOverflowException)
{
    for (const char* mode : {"recurse", "recurse-attached"})
    {
        SCOPED_TRACE(mode);
        CrashRun run;
        ASSERT_TRUE(StartCrashRun(run, mode));
        FinishCrashRun(run);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.crashFolder.empty());
        const std::string log = ReadWhole(run.folder.path / "output_log.txt");
        const std::string unwoundText = "recursion unwound: depth 0, deepest ";
        const std::size_t unwound = log.find(unwoundText);
        ASSERT_NE(unwound, std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_GT(std::atoi(log.c_str() + unwound + unwoundText.size()), 100);
        EXPECT_NE(log.find(", 1 call refused with System.StackOverflowException\n", unwound), std::string::npos)
            << log.substr(unwound);
    }
}
