// Crashes on purpose with the player's crash set-up: PlatformCrashChild <mode> [switches...].
// The data folder is Game_Data beside the executable (its output_log.txt is the log); the crash
// folder goes beside the executable. Modes: write (a write to address 0x10), abort, divide,
// thread (a write fault on a second thread), overflow (endless recursion), thread-overflow
// (endless recursion on a thread started through the engine's Thread), double (the crash
// callback faults again), trap (a breakpoint). The switch -handler-only leaves the internal crash
// filter out. MORVO_CRASH_BOX_PROGRAM replaces the message-box program; MORVO_CRASH_REPORTER names
// a reporter program, which puts the report into the temporary folder; MORVO_CRASH_LINE_READER
// replaces the source-line reader (the child itself). The log names the faulting write's line.
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/CrashHandler.h"
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/InternalCrash.h"
#include "Platform/Windows/PlayerCrash.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/StackTracer.h"
#include "Platform/Linux/SystemSourceLines.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

// The line of the faulting write, which the trace names.
constexpr int kFaultingLine = __LINE__ + 3;
extern "C" __attribute__((noinline)) void ChildFaultingFunction(volatile int* target)
{
    *target = 1;
}

// The division is written as the instruction itself: a checked build would stop at the source
// level check instead.
extern "C" __attribute__((noinline)) int ChildDivide(int divisor)
{
    int quotient = 7;
    int remainder = 0;
    __asm__ volatile("idivl %2" : "+a"(quotient), "+d"(remainder) : "r"(divisor));
    return quotient;
}

// Deeper than any stack: the recursion ends only at the stack's end.
volatile int g_RecursionLimit = 0x7FFFFFFF;

extern "C" __attribute__((noinline)) int ChildRecurse(int depth)
{
    volatile char frame[512];
    frame[depth % 512] = static_cast<char>(depth);
    return depth < g_RecursionLimit ? ChildRecurse(depth + 1) + frame[0] : frame[0];
}

namespace
{
void FaultingCrashCallback(const char* folder)
{
    OnPlayerCrash(folder);
    ChildFaultingFunction(reinterpret_cast<volatile int*>(0x20));
}
} // namespace

int main(int argumentCount, char** arguments)
{
    RunCrashMessageBoxIfRequested(argumentCount, arguments);
    RunSourceLineReaderIfRequested(argumentCount, arguments);
    if (argumentCount < 2)
        return 2;
    const std::string dataFolder = std::string(GetExecutableFolder().c_str()) + "/Game_Data";
    // -relative-log: the log is named relative to the working folder (as "-logfile" may be), which
    // changes before the crash.
    bool relativeLog = false;
    for (int index = 2; index < argumentCount; ++index)
        relativeLog |= std::strcmp(arguments[index], "-relative-log") == 0;
    if (relativeLog && ::chdir(GetExecutableFolder().c_str()) != 0)
        return 3;
    const EngineString logPath = SetLogFilePath(relativeLog ? std::string("Game_Data/output_log.txt") : dataFolder + "/output_log.txt");
    if (!OpenLogFile())
        return 3;
    ParsePlayerCommandLine(argumentCount, arguments);

    SetPlayerCrashDataFolder(dataFolder.c_str());
    CrashHandler handler(std::getenv("MORVO_CRASH_REPORTER"), "Morvo Player", "Morvo 4.5.5f1_7684ad0c5a44", GetExecutableFolder().c_str());
    const bool faultAgain = std::strcmp(arguments[1], "double") == 0;
    handler.SetCrashCallback(faultAgain ? &FaultingCrashCallback : &OnPlayerCrash, AreDialogsSuppressed());
    if (const char* box = std::getenv("MORVO_CRASH_BOX_PROGRAM"))
        handler.SetMessageBoxProgram(box);
    handler.Install();
    handler.AttachFile(logPath.c_str(), "Output log file");
    // MORVO_CRASH_LINE_READER replaces the source-line reader (a program that fails, for tests).
    const char* lineReader = std::getenv("MORVO_CRASH_LINE_READER");
    SetCrashSourceLineProgram(lineReader != nullptr ? lineReader : "/proc/self/exe");
    if (relativeLog && ::chdir("/") != 0)
        return 3;
    bool handlerOnly = false;
    for (int index = 2; index < argumentCount; ++index)
        handlerOnly |= std::strcmp(arguments[index], "-handler-only") == 0;
    if (!handlerOnly)
        InstallUnhandledExceptionFilter();
    std::printf("Crash child ready: %s\n", arguments[1]);
    std::fflush(stdout);
    PrintConsole("The faulting write is on line %d.\n", kFaultingLine);

    const char* mode = arguments[1];
    if (std::strcmp(mode, "write") == 0 || faultAgain)
        ChildFaultingFunction(reinterpret_cast<volatile int*>(0x10));
    else if (std::strcmp(mode, "abort") == 0)
        std::abort();
    else if (std::strcmp(mode, "divide") == 0)
        return ChildDivide(0);
    else if (std::strcmp(mode, "overflow") == 0)
        return ChildRecurse(0);
    else if (std::strcmp(mode, "trap") == 0)
        __asm__ volatile("int3");
    else if (std::strcmp(mode, "thread") == 0)
        std::thread([] { ChildFaultingFunction(reinterpret_cast<volatile int*>(0x10)); }).join();
    else if (std::strcmp(mode, "thread-overflow") == 0)
    {
        Thread worker;
        worker.Start([](void*) -> std::uint32_t { return static_cast<std::uint32_t>(ChildRecurse(0)); }, nullptr);
        worker.Join(false);
    }
    return 4;
}
