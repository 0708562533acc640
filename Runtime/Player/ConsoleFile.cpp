/*
 * Opens a file by starting desktop programs as child processes. OpenConsoleFile hands the log path
 * to a detached thread, which tries the open program and then the edit program, if one is set. The
 * program names are shared between threads and guarded by gOpenerMutex.
 */
#include "Runtime/Player/ConsoleFile.h"

#include "Platform/Linux/SystemProcess.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <mutex>
#include <thread>

namespace
{
std::mutex gOpenerMutex;
StaticEngineString gOpenProgram;
StaticEngineString gEditProgram;
bool gEditProgramSet = false;

constexpr double kOpenerWaitSeconds = 5.0;

// True when the opener did its job or is still busy with it.
bool RunOpener(const char* program, const char* path, double waitSeconds)
{
    // The vector begins with the program's own name and ends with null, as argument vectors do.
    const char* arguments[] = {program, path, nullptr};
    const pid_t process = SystemSpawnProcess(program, arguments);
    if (process == -1)
        return false;
    const int exitCode = SystemWaitProcess(process, waitSeconds);
    if (exitCode == -1)
    {
        // Still running (some openers stay with the application they started).
        SystemReapProcessLater(process);
        return true;
    }
    return exitCode == 0;
}
} // namespace

bool OpenFileWithDesktopOpeners(const char* path, double waitSeconds)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    // A relative path that starts with '-' would read as an option.
    EngineString argument(path);
    // The file "-log.txt" becomes "./-log.txt", which names the same file.
    if (argument[0] == '-')
        argument.insert(0, "./");

    EngineString openProgram;
    EngineString editProgram;
    {
        // The names are copied so that the lock is free before the waits, and
        // SetDesktopOpenerPrograms is not held up by a slow opener.
        std::lock_guard<std::mutex> lock(gOpenerMutex);
        openProgram = gOpenProgram.empty() ? "xdg-open" : gOpenProgram.c_str();
        editProgram = gEditProgramSet ? gEditProgram.c_str() : "";
    }
    if (RunOpener(openProgram.c_str(), argument.c_str(), waitSeconds))
        return true;
    return !editProgram.empty() && RunOpener(editProgram.c_str(), argument.c_str(), waitSeconds);
}

void OpenConsoleFile()
{
    const EngineString path = GetLogFilePath();
    if (path.empty())
        return;
    // The path is captured by value because the thread outlives this call.
    std::thread([path] { OpenFileWithDesktopOpeners(path.c_str(), kOpenerWaitSeconds); }).detach();
}

void SetDesktopOpenerPrograms(const char* openProgram, const char* editProgram)
{
    std::lock_guard<std::mutex> lock(gOpenerMutex);
    gOpenProgram = openProgram != nullptr ? openProgram : "";
    gEditProgram = editProgram != nullptr ? editProgram : "";
    gEditProgramSet = editProgram != nullptr;
}
