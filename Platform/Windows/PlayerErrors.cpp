/*
 * Collects error messages in one shared text and builds the fatal-error report from it.
 * AppendPlayerError adds to the text under a lock, and ShowFatalErrorAndExit reads it back through
 * FormatFatalErrorText before ending the process.
 */
#include "Platform/Windows/PlayerErrors.h"

#include "Platform/Linux/SystemDisplay.h"
#include "Platform/Linux/SystemProcess.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{
Mutex g_PlayerErrorLock;
StaticEngineString g_PlayerErrorText;
std::atomic<bool> g_DialogsSuppressed{false};
} // namespace

EngineString AppendPlayerError(const char* format, ...)
{
    char message[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    PrintConsole("%s\n", message);

    // Formatting and printing are done before the lock is taken, so it covers just the shared
    // text. The returned copy is made while the lock is still held.
    MutexLock lock(g_PlayerErrorLock);
    if (!g_PlayerErrorText.empty())
        g_PlayerErrorText += "\r\n";
    g_PlayerErrorText += message;
    return EngineString(g_PlayerErrorText);
}

EngineString GetPlayerErrorText()
{
    MutexLock lock(g_PlayerErrorLock);
    return EngineString(g_PlayerErrorText);
}

void ClearPlayerErrorText()
{
    MutexLock lock(g_PlayerErrorLock);
    g_PlayerErrorText.Tidy();
}

EngineString FormatFatalErrorText(const char* heading)
{
    EngineString text(heading);
    text += "\n\nDetails:\n";
    text += GetPlayerErrorText();
    return text;
}

void ShowFatalErrorAndExit(const char* heading)
{
    const EngineString text = FormatFatalErrorText(heading);
    // Logged before the box is shown, so the record does not depend on the box.
    PrintConsole("%s\n", text.CStr());
    if (!AreDialogsSuppressed() && SystemHasDisplay())
        SystemShowErrorBox("Error", text.CStr());
    SystemExitProcessNow(1);
}

void SetDialogsSuppressed(bool suppressed)
{
    // Relaxed order is enough because the flag stands alone and publishes no other data.
    g_DialogsSuppressed.store(suppressed, std::memory_order_relaxed);
}

bool AreDialogsSuppressed()
{
    return g_DialogsSuppressed.load(std::memory_order_relaxed);
}

EngineString FormatSystemError(int code)
{
    // The lookup answers null for a number it does not know, which selects the numbered text.
    const char* description = ::strerrordesc_np(code);
    if (description == nullptr)
        return FormatString("Unknown error [%i]", code);
    return EngineString(description);
}

void ConsolePrintf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    VPrintConsole(format, arguments);
    va_end(arguments);
}
