// Two roles of the single-instance test.
//   first <ready file> <received file>: becomes the running copy, writes the ready file, then serves
//     requests for up to 10 seconds and writes the first text it is sent to the received file.
//   second [switches...]: reads the command line as the player does; exits 0 when it should leave
//     (another copy runs and was told), 4 when it would go on.
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/SingleInstance.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <cstring>

namespace
{
void WriteText(const char* path, const char* text)
{
    WriteWholeFile(text, std::strlen(text), path);
}

void RecordText(const char* text, void* receivedFile)
{
    WriteText(static_cast<const char*>(receivedFile), text);
}

int RunFirst(const char* readyFile, char* receivedFile)
{
    if (EnforceSingleInstance(GetExecutablePath().CStr()))
        return 5;
    WriteText(readyFile, "ready");
    for (int step = 0; step < 1000; ++step)
    {
        if (GetSingleInstance()->ProcessIncomingRequests(&RecordText, receivedFile) > 0)
            return 0;
        Thread::SleepSeconds(0.01);
    }
    return 3;
}
} // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount >= 4 && std::strcmp(arguments[1], "first") == 0)
        return RunFirst(arguments[2], arguments[3]);
    if (argumentCount >= 2 && std::strcmp(arguments[1], "second") == 0)
        return ParsePlayerCommandLine(argumentCount, arguments) ? 4 : 0;
    return 2;
}
