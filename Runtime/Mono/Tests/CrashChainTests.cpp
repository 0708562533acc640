#include "Platform/Linux/SystemProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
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

// A script that calls itself through the engine without end, once or twice per level, on the main
// thread and on a native thread attached to the runtime (as the loading thread is), used to run into
// the runtime's last stack guard, which ended the process with exit code 1, no crash report and
// nothing in the log. The call-out that finds the stack nearly used up is refused with a
// StackOverflowException, which its caller is handed as if the script had thrown it; from then on
// every call-out is refused until the outermost one has returned, so two call-outs per level unwind
// as fast as one (every level's second call-out used to go down to the limit again, which took time
// exponential in the depth). The overflow is logged once, and recursions that stay above the limit
// run whole afterwards.
TEST(ManagedCrashChaining, EndlessRecursionThroughTheEngineIsRefusedWithAStackOverflowException)
{
    struct Case
    {
        const char* mode;
        int perLevel;
    };
    const Case cases[] = {
        {"recurse", 1},
        {"recurse-attached", 1},
        {"recurse-twice", 2},
        {"recurse-twice-attached", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        CrashRun run;
        ASSERT_TRUE(StartCrashRun(run, c.mode));
        FinishCrashRun(run);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.crashFolder.empty());
        const std::string log = ReadWhole(run.folder.path / "output_log.txt");
        const std::size_t unwound = log.find("recursion unwound: ");
        ASSERT_NE(unwound, std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        int depth = -1, deepest = -1, calls = -1, refused = -1;
        char refusedWith[64] = {};
        ASSERT_EQ(std::sscanf(log.c_str() + unwound,
                              "recursion unwound: depth %d, deepest %d, %d calls, %d call refused with %63s", &depth,
                              &deepest, &calls, &refused, refusedWith),
                  5)
            << log.substr(unwound, 200);
        EXPECT_EQ(depth, 0);
        EXPECT_GT(deepest, 100);
        // Every level was entered once: no level's second call-out went down again.
        EXPECT_EQ(calls, deepest);
        // The deepest level's call-outs and every level's second one.
        EXPECT_EQ(refused, c.perLevel == 1 ? 1 : deepest + 1);
        EXPECT_STREQ(refusedWith, "System.StackOverflowException");
        // This child has no exception texts; each log entry ends with its file and line.
        const std::size_t ready = log.find("Mono crash child ready");
        std::size_t logged = 0;
        for (std::size_t at = log.find("(Filename:", ready); at < unwound; at = log.find("(Filename:", at + 1))
            ++logged;
        EXPECT_EQ(logged, 1u) << log.substr(ready, 3000);
        const int chain = deepest * 9 / 10;
        for (const std::string& finite :
             {std::string("finite run: 2 per level to depth 10: 1023 calls, 0 refused\n"),
              "finite run: 1 per level to depth " + std::to_string(chain) + ": " + std::to_string(chain) +
                  " calls, 0 refused\n"})
            EXPECT_NE(log.find(finite, unwound), std::string::npos) << finite << log.substr(unwound, 400);
    }
}
