// Two roles of the single-instance test.
//   first <ready file> <received file>: becomes the running copy with a (hidden) main window, writes
//     the ready file, then serves requests for up to 10 seconds and writes the first text it is sent
//     to the received file; bringing its window to the front writes "raised" to <received file>.front.
//   second [switches...]: reads the command line as the player does; exits 0 when it should leave
//     (another copy runs and was told), 4 when it would go on.
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/PlayerWindows.h"
#include "Platform/Windows/SingleInstance.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <cstring>
#include <string>

namespace
{
void WriteText(const char* path, const char* text)
{
    WriteWholeFile(text, std::strlen(text), path);
}

std::string g_FrontFile;

void RecordText(const char* text, void* receivedFile)
{
    WriteText(static_cast<const char*>(receivedFile), text);
}

void BringToFrontAndRecord(SDL_Window* window)
{
    SystemBringWindowToFront(window);
    WriteText(g_FrontFile.c_str(), "raised");
}

std::intptr_t IgnoreMessages(SDL_Window*, std::uint32_t, std::uintptr_t, std::intptr_t)
{
    return 0;
}

int RunFirst(const char* readyFile, char* receivedFile)
{
    if (EnforceSingleInstance(GetExecutablePath().CStr()))
        return 5;
    g_FrontFile = std::string(receivedFile) + ".front";
    if (RegisterPlayerWindowClass("MorvoWndClass", &IgnoreMessages, 0x2B) == 0)
        return 6;
    SDL_Window* window = CreatePlayerWindow("MorvoWndClass", "First", SystemRect{0, 0, 320, 200}, nullptr);
    if (window == nullptr)
        return 7;
    GetSingleInstance()->SetInstanceWindow(window, &BringToFrontAndRecord);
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
