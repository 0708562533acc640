// Ends through the fatal-error path: PlatformFatalErrorChild <log file> [switches...]. Opens the log
// file, reads the command line, appends three player errors and calls ShowFatalErrorAndExit.
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Foundation/Log/LogConsole.h"

int main(int argumentCount, char** arguments)
{
    if (argumentCount < 2)
        return 2;
    SetLogFilePath(arguments[1]);
    if (!OpenLogFile())
        return 3;
    ParsePlayerCommandLine(argumentCount, arguments);
    AppendPlayerError("Data folder not found");
    AppendPlayerError("Tried %d places", 2);
    AppendPlayerError("Last error: %s", "none");
    ShowFatalErrorAndExit("Failed to start the player.");
}
