// BindingsSuicideChild <mode> <folder>: the player's order of set-up (the crash handler, then the
// runtime with the script API) and Application.CommitSuicide(mode) from a script. The log (which
// takes the standard output too, as the player's does) is <folder>/output_log.txt; a crash report
// goes to a Crash_ folder in <folder>.
#include "Platform/Windows/CrashHandler.h"
#include "Platform/Windows/InternalCrash.h"
#include "Platform/Windows/PlayerCrash.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 3)
        return 2;
    int mode = std::atoi(arguments[1]);
    const std::string folder = arguments[2];
    InitializeRuntime();
    const EngineString logPath = SetLogFilePath(folder + "/output_log.txt");
    if (!OpenLogFile())
        return 4;
    SetPlayerCrashDataFolder(folder.c_str());
    CrashHandler handler(nullptr, "Morvo Player", "Morvo 4.5.5f1_7684ad0c5a44", folder.c_str());
    handler.SetCrashCallback(&OnPlayerCrash, true);
    handler.Install();
    handler.AttachFile(logPath.c_str(), "Output log file");
    InstallUnhandledExceptionFilter();
    if (!StartBindingsTestRuntime())
        return 100;
    void* checkArguments[] = {&mode};
    const std::string answer = RunCheckWith("SuicideChecks", "Commit", checkArguments, 1);
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
    return 0;
}
