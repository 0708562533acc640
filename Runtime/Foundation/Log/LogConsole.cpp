#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Log/LogFileSetup.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Guards the choice of the console target, the log path and the descriptor redirection.
std::recursive_mutex& LogFileLock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::atomic<FILE*> g_ConsoleTarget{nullptr};
std::atomic<PlayerLogSettingQuery> g_PlayerLogSettingQuery{nullptr};
// Lives for the whole run, under the label of process-wide strings.
StaticEngineString g_LogPath;
int g_SavedStdout = -1;
int g_SavedStderr = -1;
bool g_StreamsRedirected = false;
FILE* g_CleanedLogFile = nullptr;
// What the console printed to the standard output before its target was chosen. The log file
// starts with it when it opens, so that the notices of the early start-up (a cleaned log that
// could not be opened, data files refused while the settings load) are not lost to it. Kept up to
// a limit; dropped once the target is chosen.
StaticEngineString g_EarlyOutput;
bool g_EarlyOutputCut = false;
constexpr std::size_t kEarlyOutputLimit = 256 * 1024;

const int kDefaultConsoleLineLength = 1023;

void DropEarlyOutput()
{
    g_EarlyOutput.Tidy();
    g_EarlyOutputCut = false;
}

void KeepEarlyOutput(const char* format, va_list args)
{
    if (g_EarlyOutputCut)
        return;
    char line[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    if (g_EarlyOutput.size() + std::size_t(length) > kEarlyOutputLimit)
    {
        g_EarlyOutput += "(more output printed to the standard output before the log file opened is not repeated "
                         "here)\n";
        g_EarlyOutputCut = true;
        return;
    }
    if (std::size_t(length) < sizeof line)
    {
        g_EarlyOutput.append(line, std::size_t(length));
        return;
    }
    const std::size_t start = g_EarlyOutput.size();
    g_EarlyOutput.resize(start + std::size_t(length) + 1);
    std::vsnprintf(&g_EarlyOutput[start], std::size_t(length) + 1, format, args);
    g_EarlyOutput.resize(start + std::size_t(length));
}

// Picks the console target on the first print after the player settings exist. Before that
// the print goes to the standard output and is kept for the log file (early is set).
FILE* ConsoleTargetForPrint(bool& early)
{
    early = false;
    if (FILE* target = g_ConsoleTarget.load(std::memory_order_acquire))
        return target;
    std::lock_guard<std::recursive_mutex> lock(LogFileLock());
    if (FILE* target = g_ConsoleTarget.load(std::memory_order_acquire))
        return target;
    PlayerLogSettingQuery query = g_PlayerLogSettingQuery.load(std::memory_order_acquire);
    bool usePlayerLog = false;
    if (query == nullptr || !query(&usePlayerLog))
    {
        early = true;
        return stdout;
    }
    if (usePlayerLog)
        OpenLogFile();
    else
    {
        g_ConsoleTarget.store(stdout, std::memory_order_release);
        DropEarlyOutput();
    }
    FILE* target = g_ConsoleTarget.load(std::memory_order_acquire);
    return target != nullptr ? target : stdout;
}

void RestoreStandardStreams()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (g_SavedStdout != -1)
    {
        ::dup2(g_SavedStdout, STDOUT_FILENO);
        ::close(g_SavedStdout);
        g_SavedStdout = -1;
    }
    if (g_SavedStderr != -1)
    {
        ::dup2(g_SavedStderr, STDERR_FILENO);
        ::close(g_SavedStderr);
        g_SavedStderr = -1;
    }
    g_StreamsRedirected = false;
}

bool RedirectStandardStreams(const char* path)
{
    g_SavedStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    g_SavedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (g_SavedStdout == -1 || g_SavedStderr == -1)
        return false;

    // The file is opened on a descriptor of its own first and then placed under descriptors 1 and
    // 2, so a path that cannot be opened leaves both streams usable.
    // A named pipe without a reader would hold the open until one comes: without waiting, the open
    // fails (ENXIO). The descriptor writes blocking afterwards, as any log does.
    const int file = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (file == -1)
        return false;
    const int flags = ::fcntl(file, F_GETFL);
    if (flags != -1)
        ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    std::fflush(stdout);
    std::fflush(stderr);
    const bool placed = ::dup2(file, STDOUT_FILENO) != -1;
    ::close(file);
    if (!placed)
        return false;
    g_StreamsRedirected = true;
    if (::dup2(STDOUT_FILENO, STDERR_FILENO) == -1)
        return false;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

bool WriteToCleanedLog(LogSeverity severity, const char* format, va_list args)
{
    if (g_CleanedLogFile == nullptr)
        return false;
    std::vfprintf(g_CleanedLogFile, format, args);
    std::fflush(g_CleanedLogFile);
    return true;
}
} // namespace

void VPrintConsole(const char* format, va_list args)
{
    bool early = false;
    FILE* target = ConsoleTargetForPrint(early);
    if (early)
    {
        std::lock_guard<std::recursive_mutex> lock(LogFileLock());
        // Kept before the print, whose own use of the arguments may consume them.
        if (g_ConsoleTarget.load(std::memory_order_acquire) == nullptr)
        {
            va_list copy;
            va_copy(copy, args);
            KeepEarlyOutput(format, copy);
            va_end(copy);
        }
    }
    std::vfprintf(target, format, args);
    std::fflush(target);
}

void PrintConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintConsole(format, args);
    va_end(args);
}

void PrintConsoleLines(const char* text, int maxLength)
{
    if (text == nullptr)
        return;
    if (maxLength < 1)
        maxLength = kDefaultConsoleLineLength;
    const char* cursor = text;
    for (;;)
    {
        while (*cursor == '\r' || *cursor == '\n')
            ++cursor;
        if (*cursor == '\0')
            return;
        std::size_t length = std::strcspn(cursor, "\r\n");
        while (length > static_cast<std::size_t>(maxLength))
        {
            PrintConsole("%.*s\n", maxLength, cursor);
            cursor += maxLength;
            length -= maxLength;
        }
        PrintConsole("%.*s\n", static_cast<int>(length), cursor);
        cursor += length;
    }
}

void SetPlayerLogSettingQuery(PlayerLogSettingQuery query)
{
    g_PlayerLogSettingQuery.store(query, std::memory_order_release);
}

EngineString SetLogFilePath(std::string_view path)
{
    std::lock_guard<std::recursive_mutex> lock(LogFileLock());
    g_LogPath = std::string_view(path);
    if (!g_LogPath.empty())
    {
        const char* overridePath = std::getenv("MORVO_LOG_FILE");
        if (overridePath != nullptr && overridePath[0] != '\0')
            g_LogPath = overridePath;
    }
    return EngineString(g_LogPath);
}

EngineString GetLogFilePath()
{
    std::lock_guard<std::recursive_mutex> lock(LogFileLock());
    return EngineString(g_LogPath);
}

void DeletePreviousLogFile(std::string_view path)
{
    const EngineString terminated(path);
    // Whatever else the path names is where the log is meant to go (-logfile /dev/stdout, a pipe a
    // collector reads) or no log at all; deleting it, which root may, would break the system or the
    // reader.
    struct stat info;
    if (!terminated.empty() && ::stat(terminated.CStr(), &info) == 0 && S_ISREG(info.st_mode))
        ::unlink(terminated.CStr());
}

void OpenMissingStandardStreams()
{
    // A process started with a standard stream closed would hand its number to the next file it
    // opens: prints would land in that file, and the log file could not be put under it.
    for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", (descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY));
        if (opened != -1 && opened != descriptor)
        {
            ::dup2(opened, descriptor);
            ::close(opened);
        }
    }
}

bool OpenLogFile()
{
    std::lock_guard<std::recursive_mutex> lock(LogFileLock());
    if (g_LogPath.empty())
    {
        g_ConsoleTarget.store(stdout, std::memory_order_release);
        DropEarlyOutput();
        return true;
    }
    if (g_StreamsRedirected)
        RestoreStandardStreams();
    if (!RedirectStandardStreams(g_LogPath.c_str()))
    {
        const int error = errno;
        const std::string path = g_LogPath.c_str();
        CloseLogFile();
        g_ConsoleTarget.store(stdout, std::memory_order_release);
        // Whoever asked for the file (a -logfile switch, a launcher) would otherwise look for it
        // in vain: the first line says where the log went and why.
        std::fprintf(stdout, "Could not open the log file '%s' (%s); the log goes to the standard output\n",
                     path.c_str(), std::strerror(error));
        std::fflush(stdout);
        DropEarlyOutput();
        return false;
    }
    g_ConsoleTarget.store(stdout, std::memory_order_release);
    if (!g_EarlyOutput.empty())
        std::fwrite(g_EarlyOutput.CStr(), 1, g_EarlyOutput.size(), stdout);
    DropEarlyOutput();
    return true;
}

void CloseLogFile()
{
    std::lock_guard<std::recursive_mutex> lock(LogFileLock());
    g_ConsoleTarget.store(nullptr, std::memory_order_release);
    RestoreStandardStreams();
    g_LogPath.clear();
    DropEarlyOutput();
}

void AddLogFileListener(FILE* stream)
{
    // One listener serves the cleaned log; a second stream replaces the first.
    RemoveLogListener(WriteToCleanedLog);
    g_CleanedLogFile = stream;
    AddLogListener(WriteToCleanedLog);
}

bool OpenCleanedLogFile(std::string_view path)
{
    const EngineString terminated(path);
    FILE* stream = std::fopen(terminated.CStr(), "w");
    if (stream == nullptr)
        return false;
    AddLogFileListener(stream);
    return true;
}

void CloseCleanedLogFile()
{
    RemoveLogListener(WriteToCleanedLog);
    if (g_CleanedLogFile != nullptr)
        std::fclose(g_CleanedLogFile);
    g_CleanedLogFile = nullptr;
}
