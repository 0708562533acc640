/*
 * Checks a URL's scheme and bytes, then starts the opener program as a child process and passes
 * its process id on for later reaping. The opener's name is shared state: SetURLOpenerProgram
 * changes it and the next OpenURL call picks it up.
 */
#include "Platform/Windows/OpenURL.h"

#include "Platform/Linux/SystemProcess.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <cerrno>
#include <string_view>

namespace
{
StaticEngineString g_OpenerProgram;

const char* OpenerProgram()
{
    return g_OpenerProgram.empty() ? "xdg-open" : g_OpenerProgram.CStr();
}
} // namespace

bool IsOpenableURL(const char* url)
{
    if (url == nullptr)
        return false;
    const std::string_view text(url);
    if (!StartsWithCaseInsensitive(text, "http://") && !StartsWithCaseInsensitive(text, "https://") &&
        !StartsWithCaseInsensitive(text, "file:"))
        return false;
    // The bytes are read as unsigned, so UTF-8 bytes from 0x80 up pass. As signed values they
    // would be negative, fall below 0x20 and be refused.
    for (unsigned char c : text)
    {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool OpenURL(const char* url)
{
    if (!IsOpenableURL(url))
    {
        PrintConsole("OpenURL refused a URL that is not http, https or file\n");
        return false;
    }
    const char* arguments[] = {OpenerProgram(), url, nullptr};
    const pid_t process = SystemSpawnProcess(arguments[0], arguments);
    if (process == -1)
    {
        PrintConsole("OpenURL failed with error %i\n", errno);
        return false;
    }
    SystemReapProcessLater(process);
    return true;
}

void SetURLOpenerProgram(const char* program)
{
    g_OpenerProgram = program != nullptr ? program : "";
}
