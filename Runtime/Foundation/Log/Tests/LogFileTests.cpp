/*
 * Checks where log output lands once the player settings, the log path and the environment have
 * decided it. Tests that redirect the standard streams run their body in a forked child whose
 * output goes to a console file; the parent then compares the console and log files byte for byte.
 * A failed expectation inside the child would stay in the child's memory, so a body reports
 * through its return value, which becomes the exit code. The cleaned log and the deletion of an
 * old log leave the descriptors alone and are tested in the test process itself.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Log/LogFileSetup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string ReadFile(const std::string& path)
{
    // Read as binary, so the bytes compare exactly. A missing file gives an empty string, so an
    // empty result alone does not prove that the file exists.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string TempPath(const char* leaf)
{
    // An unset or empty TMPDIR falls back to /tmp. The process ID keeps runs at the same time
    // apart, and a leftover file of the same name is removed, so that a test starts with a path
    // that names nothing.
    const char* base = std::getenv("TMPDIR");
    std::string path = base != nullptr && base[0] != '\0' ? base : "/tmp";
    path += "/morvo-log-" + std::to_string(::getpid()) + "-" + leaf;
    std::remove(path.c_str());
    return path;
}

bool AnswerUsePlayerLog(bool* usePlayerLog)
{
    *usePlayerLog = true;
    return true;
}

bool AnswerNoPlayerLog(bool* usePlayerLog)
{
    *usePlayerLog = false;
    return true;
}

// Runs body in a child process whose standard output and error both go to consolePath; the
// redirection of the log file changes process-wide descriptors, so it never runs in the test
// process itself. Returns the child's exit code (0 when body returned true).
template <typename Body>
int RunInChild(const std::string& consolePath, Body body)
{
    // Text still buffered at the fork would be copied into the child and written a second time
    // from there.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        const int console = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(console, STDOUT_FILENO);
        ::dup2(console, STDERR_FILENO);
        ::close(console);
        // The console as a fresh process has it: what the test process printed is not the child's.
        CloseLogFile();
        const bool passed = body();
        // Flushed by hand because _exit writes out no stdio buffers. It also skips the exit
        // handlers, which belong to the test process.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code; 128 cannot be mistaken for the 0 or 1 that a
    // body gives.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
} // namespace

TEST(LogFilePath, EnvironmentOverrideReplacesOnlyANonEmptyPathWithANonEmptyValue)
{
    struct Case
    {
        const char* name;
        const char* path;
        const char* environment; // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {"no override", "output_log.txt", nullptr, "output_log.txt"},
        {"override", "output_log.txt", "/tmp/other.txt", "/tmp/other.txt"},
        {"empty override ignored", "output_log.txt", "", "output_log.txt"},
        {"empty path never replaced", "", "/tmp/other.txt", ""},
    };
    const std::string unused = TempPath("unused");
    for (const Case& c : cases)
    {
        // Each case gets its own child, so neither the environment variable nor the stored path
        // carries over into the next one.
        const int result = RunInChild(unused, [&] {
            if (c.environment != nullptr)
                ::setenv("MORVO_LOG_FILE", c.environment, 1);
            else
                ::unsetenv("MORVO_LOG_FILE");
            return SetLogFilePath(c.path) == c.expected && GetLogFilePath() == c.expected;
        });
        EXPECT_EQ(result, 0) << c.name;
    }
    std::remove(unused.c_str());
}

// What was printed before the log file opened reaches the standard output at once and starts the
// log file, in order, once it opens.
TEST(LogFile, OutputAndErrorReachTheFileInAppendModeAndClosingRestoresThem)
{
    // Far longer than the 1023 characters at which PrintConsoleLines cuts by default: PrintConsole
    // must pass it on whole, both to the standard output and into the log file later.
    const std::string longLine(3000, 'x');
    for (bool useEnvironment : {false, true})
    {
        const std::string console = TempPath("console");
        const std::string logPath = TempPath("output_log.txt");
        // With the override in place this path is only asked for and must never be created;
        // without it, it is the log path itself.
        const std::string requestedPath = useEnvironment ? TempPath("requested.txt") : logPath;
        {
            // Earlier content that must survive, which shows that the log is opened for appending.
            std::ofstream existing(logPath);
            existing << "previous run\n";
        }
        const int result = RunInChild(console, [&] {
            if (useEnvironment)
                ::setenv("MORVO_LOG_FILE", logPath.c_str(), 1);
            else
                ::unsetenv("MORVO_LOG_FILE");
            PrintConsole("before settings\n");
            PrintConsole("%s\n", longLine.c_str());
            PrintConsole("refused %d\n", 7);
            // Nothing here calls OpenLogFile: once the query answers and a path is set, reporting
            // an entry is enough to find the log file open.
            SetPlayerLogSettingQuery(AnswerUsePlayerLog);
            SetLogFilePath(requestedPath);
            ReportLogEntry("Hello", 0, "f", 3, kLogModeLog);
            // Plain stdio prints must land between the two entries in the order they were made,
            // which needs both streams redirected and neither holding text back in a buffer.
            std::printf("printf line\n");
            std::fprintf(stderr, "stderr line\n");
            ReportLogEntry("Oops", 5, "g", 9, kLogModeError);
            CloseLogFile();
            const bool pathCleared = GetLogFilePath().empty();
            std::printf("after close\n");
            return pathCleared;
        });
        EXPECT_EQ(result, 0);
        const std::string early = "before settings\n" + longLine + "\nrefused 7\n";
        EXPECT_EQ(ReadFile(logPath), "previous run\n" + early +
                                     "Hello\n \n(Filename: f Line: 3)\n\n"
                                     "printf line\n"
                                     "stderr line\n"
                                     "Oops\n \n(Error: 5 Filename: g Line: 9)\n\n")
            << "environment " << useEnvironment;
        // The console holds what came before the log opened and what came after it closed, and
        // nothing from between.
        EXPECT_EQ(ReadFile(console), early + "after close\n");
        // Checked only with the override, because otherwise the requested path is the log file,
        // which does exist.
        EXPECT_FALSE(useEnvironment && FileExists(requestedPath));
        std::remove(console.c_str());
        std::remove(logPath.c_str());
        std::remove(requestedPath.c_str());
    }
}

TEST(LogFile, PlayerLogOffWritesToStandardOutputAndCreatesNoFile)
{
    const std::string console = TempPath("console-off");
    const std::string logPath = TempPath("unused_log.txt");
    const int result = RunInChild(console, [&] {
        ::unsetenv("MORVO_LOG_FILE");
        PrintConsole("early\n");
        SetPlayerLogSettingQuery(AnswerNoPlayerLog);
        SetLogFilePath(logPath);
        ReportLogEntry("Hi", 0, "f", 1, kLogModeLog);
        return true;
    });
    EXPECT_EQ(result, 0);
    // The early line was already on the standard output when the settings answered, so it must not
    // be repeated there as it would be at the start of a log file.
    EXPECT_EQ(ReadFile(console), "early\nHi\n \n(Filename: f Line: 1)\n\n") << "printed once";
    EXPECT_FALSE(FileExists(logPath));
    std::remove(console.c_str());
}

TEST(LogFile, UnopenablePathLeavesTheStreamsUsable)
{
    const std::string console = TempPath("console-bad");
    const int result = RunInChild(console, [&] {
        ::unsetenv("MORVO_LOG_FILE");
        SetPlayerLogSettingQuery(AnswerUsePlayerLog);
        // The folder does not exist, so the file cannot be created. The failure must clear the
        // stored path, print the notice before the entry that met it, and leave both streams on
        // the console.
        SetLogFilePath("/nonexistent-folder/for/sure/log.txt");
        ReportLogEntry("Still here", 0, "f", 1, kLogModeLog);
        std::fprintf(stderr, "stderr works\n");
        return GetLogFilePath().empty();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(console), "Could not open the log file '/nonexistent-folder/for/sure/log.txt' (No such file or "
                                 "directory); the log goes to the standard output\n"
                                 "Still here\n \n(Filename: f Line: 1)\n\nstderr works\n");
    std::remove(console.c_str());
}

TEST(LogFile, CleanedLogListenerWritesTheListenerForm)
{
    const std::string cleanedPath = TempPath("cleaned.txt");
    // A failed opening must not stand in the way of the next, successful one.
    EXPECT_FALSE(OpenCleanedLogFile("/nonexistent-folder/for/sure/cleaned.txt"));
    ASSERT_TRUE(OpenCleanedLogFile(cleanedPath));
    testing::internal::CaptureStdout();
    ReportLogEntry("first", 0, "f", 1, kLogModeLog);
    ReportLogEntry("second", 12, "f", 2, kLogModeError);
    testing::internal::GetCapturedStdout();
    // Read before the log is closed, so the entries must reach the file as they are logged and not
    // only at the close.
    EXPECT_EQ(ReadFile(cleanedPath), "first\n\nsecond (Error: 12)\n\n");
    CloseCleanedLogFile();
    std::remove(cleanedPath.c_str());
}

// Only a previous run's log is deleted before the log opens; whatever else the path names stays
// (the tests run as root on some machines, where a device node would be deleted too).
TEST(LogFile, OnlyAPreviousLogIsDeleted)
{
    const std::string target = TempPath("previous-target");
    // Each case builds its own object at the path; only the link to a regular file uses the target
    // as well. The lambdas capture nothing and so convert to plain function pointers.
    const struct
    {
        const char* name;
        bool (*make)(const std::string& path, const std::string& target);
        bool deleted;
    } cases[] = {
        {"a regular file", [](const std::string& path, const std::string&) { return bool(std::ofstream(path) << "old"); },
         true},
        {"a link to a regular file",
         [](const std::string& path, const std::string& target) {
             return bool(std::ofstream(target) << "old") && ::symlink(target.c_str(), path.c_str()) == 0;
         },
         true},
        {"a folder", [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0755) == 0; },
         false},
        {"a named pipe", [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0644) == 0; },
         false},
        {"a link to a device",
         [](const std::string& path, const std::string&) { return ::symlink("/dev/null", path.c_str()) == 0; }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("previous");
        ASSERT_TRUE(c.make(path, target));
        DeletePreviousLogFile(path);
        struct stat info;
        // lstat looks at the link and not at what it points to, so a deleted link counts as gone
        // although its target is still there.
        EXPECT_EQ(::lstat(path.c_str(), &info) != 0, c.deleted);
        ::rmdir(path.c_str());
        std::remove(path.c_str());
        std::remove(target.c_str());
    }
    // An empty path must simply return; there is nothing to check afterwards.
    DeletePreviousLogFile("");
}

// A named pipe as the log takes the entries when something reads it; without a reader the log goes
// to the standard output at once instead of holding the start until a reader comes.
TEST(LogFile, ANamedPipeTakesTheLogWhenReadAndNeverHoldsTheStart)
{
    for (bool reader : {false, true})
    {
        SCOPED_TRACE(reader ? "read" : "not read");
        const std::string pipe = TempPath("pipe");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
        // Without O_NONBLOCK this open would wait for a writer, which only appears later in the
        // child. The end stays open in the parent, so the child finds a reader.
        const int readEnd = reader ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const std::string console = TempPath("console-pipe");
        const int result = RunInChild(console, [&] {
            // A start held by the pipe ends the child by signal.
            ::alarm(10);
            ::unsetenv("MORVO_LOG_FILE");
            SetPlayerLogSettingQuery(AnswerUsePlayerLog);
            SetLogFilePath(pipe);
            ReportLogEntry("Through the pipe", 0, "f", 1, kLogModeLog);
            return true;
        });
        EXPECT_EQ(result, 0);
        const std::string entry = "Through the pipe\n \n(Filename: f Line: 1)\n\n";
        std::string received;
        char buffer[256];
        // The child has ended, so its text waits in the pipe and read returns 0 after it, as no
        // writer is left. Without a reader the descriptor is -1 and nothing is read.
        for (ssize_t n; readEnd != -1 && (n = ::read(readEnd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, std::size_t(n));
        EXPECT_EQ(received, reader ? entry : "");
        // "No such device or address" is the system's answer when a pipe that nobody reads is
        // opened for writing without waiting.
        EXPECT_EQ(ReadFile(console), reader ? "" : "Could not open the log file '" + pipe +
                                                       "' (No such device or address); the log goes to the "
                                                       "standard output\n" + entry);
        if (readEnd != -1)
            ::close(readEnd);
        std::remove(pipe.c_str());
        std::remove(console.c_str());
    }
}

// A process started with its standard output and error closed still writes its log file, and the
// files it opens take numbers of their own.
TEST(LogFile, ClosedStandardStreamsStillLeadIntoTheLogFile)
{
    const std::string console = TempPath("console-closed");
    const std::string logPath = TempPath("closed_log.txt");
    const std::string other = TempPath("other.txt");
    const int result = RunInChild(console, [&] {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        // open hands out the lowest free number. With only the standard input still open, the file
        // below would get 1, the number of the standard output; with the gaps filled first, it
        // gets a number above 2.
        OpenMissingStandardStreams();
        const int file = ::open(other.c_str(), O_WRONLY | O_CREAT, 0644);
        ::unsetenv("MORVO_LOG_FILE");
        SetPlayerLogSettingQuery(AnswerUsePlayerLog);
        SetLogFilePath(logPath);
        ReportLogEntry("Logged", 0, "f", 1, kLogModeLog);
        return file > STDERR_FILENO;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(logPath), "Logged\n \n(Filename: f Line: 1)\n\n");
    // Stays empty, which shows that no log text went into the unrelated file.
    EXPECT_EQ(ReadFile(other), "");
    std::remove(console.c_str());
    std::remove(logPath.c_str());
    std::remove(other.c_str());
}
