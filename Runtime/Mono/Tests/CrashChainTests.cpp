#include "Platform/Linux/SystemProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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

// The crash handler is installed before the runtime starts; the runtime's fault handler passes
// native faults on to it, and its abort handler passes aborts on. The trace names the managed frames
// through the runtime.
TEST(ManagedCrashChaining, NativeFaultsUnderManagedFramesReachTheCrashHandler)
{
    struct Case
    {
        const char* name;
        const char* mode;
        int signal;
        const char* logText;
        bool managedFrames;
    };
    const Case cases[] = {
        {"write fault", "write", SIGSEGV, "ChildNativeCrash + 0x", true},
        {"abort", "abort", SIGABRT, "Received abort signal from the operating system\n", true},
        {"thread the runtime does not know", "thread", SIGSEGV, "ChildNativeCrash + 0x", false},
    };
    for (const Case& c : cases)
    {
        ChildFolder folder;
        ASSERT_FALSE(folder.path.empty());
        const std::filesystem::path child = folder.path / "MonoCrashChild";
        std::filesystem::copy_file(MORVO_MONO_CRASH_CHILD, child);
        std::filesystem::create_directory(folder.path / "Managed");
        for (const char* assembly : {"MorvoEngine.dll", "CrashScripts.dll"})
            std::filesystem::copy_file(std::filesystem::path(MORVO_TEST_MANAGED_DIR) / assembly,
                                       folder.path / "Managed" / assembly);
        const std::string childPath = child.string();
        const char* arguments[] = {childPath.c_str(), c.mode, nullptr};
        const pid_t process = SystemSpawnProcess(arguments[0], arguments);
        EXPECT_EQ(SystemWaitProcess(process, 120.0), 128 + c.signal) << c.name;

        std::string crashFolder;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        {
            if (entry.path().filename().string().rfind("Crash_", 0) == 0)
                crashFolder = entry.path().string();
        }
        ASSERT_FALSE(crashFolder.empty()) << c.name;
        const std::string log = ReadWhole(std::filesystem::path(crashFolder) / "output_log.txt");
        EXPECT_NE(log.find(c.logText), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("(Mono JIT code): (filename not available): GameCode.Crasher:Inner () + 0x") != std::string::npos,
                  c.managedFrames)
            << c.name << "\n" << log;
        EXPECT_EQ(log.find("(Mono JIT code): (filename not available): GameCode.Crasher:Outer () + 0x") != std::string::npos,
                  c.managedFrames)
            << c.name;
        EXPECT_NE(ReadWhole(std::filesystem::path(crashFolder) / "error.log").find("== [end of error.log] =="),
                  std::string::npos)
            << c.name;
    }
}
