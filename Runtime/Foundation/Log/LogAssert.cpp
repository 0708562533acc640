/*
 * Sends each reported entry to the installed callback, then to the listeners, then to the console.
 * ReportLogEntry first lets the rewrite hook supply traces and change the file and line, while
 * ReportLogEntryCore takes its traces from the caller; both then share ReportGuardedLogEntry. A
 * flag per thread drops entries raised while that thread is already reporting. The callback and
 * hooks are atomics that are read once per use, but the listener list is a plain pointer, created
 * by the first AddLogListener and without a lock.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogReloadHook.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/MainThread.h"

#include <algorithm>
#include <atomic>

namespace
{
std::atomic<LogCallback> g_LogCallback{nullptr};
std::atomic<bool> g_LogCallbackAnyThread{false};
std::atomic<LogEntryRewriteHook> g_LogRewriteHook{nullptr};
std::atomic<LogReloadHook> g_LogReloadHook{nullptr};
dynamic_array<LogListener>* g_LogListeners = nullptr;

// Set while this thread reports an entry: entries raised by callbacks, listeners, the rewrite hook
// or allocation failures during reporting are dropped instead of recursing.
thread_local bool t_ReportingLogEntry = false;

// Steps 2 to 7 of an entry, with the re-entry guard already held by the caller.
void ReportGuardedLogEntry(const char* message, const char* stackTrace, const char* consoleTrace, int errorNumber,
                           const char* file, long line, LogEntryMode mode)
{
    const LogSeverity severity = LogSeverityFromMode(mode);

    // Loaded once into a local, so that removing the callback on another thread cannot make it
    // null between the test and the call.
    LogCallback callback = g_LogCallback.load(std::memory_order_acquire);
    if (callback != nullptr &&
        (g_LogCallbackAnyThread.load(std::memory_order_relaxed) || CurrentThreadIsMainThread()))
        callback(message, stackTrace, severity);

    if (errorNumber != 0)
        NotifyLogListeners(severity, "%s (Error: %d)\n\n", message, errorNumber);
    else
        NotifyLogListeners(severity, "%s\n\n", message);

    EngineString consoleText(message);
    consoleText += '\n';
    if (consoleTrace != nullptr)
        consoleText += consoleTrace;
    if (errorNumber != 0)
        PrintConsole("%s \n(Error: %li Filename: %s Line: %li)\n\n", consoleText.CStr(),
                     static_cast<long>(errorNumber), file, line);
    else
        PrintConsole("%s \n(Filename: %s Line: %li)\n\n", consoleText.CStr(), file, line);
}

// Holds the calling thread's re-entry flag for a scope; Entered() is false when the thread is
// already reporting, and then the entry is dropped.
class LogReentryGuard
{
public:
    // The member is set from the old flag before the body raises it, so a nested guard sees true
    // and reports not entered.
    LogReentryGuard() : m_Entered(!t_ReportingLogEntry) { t_ReportingLogEntry = true; }
    ~LogReentryGuard()
    {
        // Only the guard that raised the flag lowers it; otherwise a dropped nested entry would
        // end the protection of the outer one.
        if (m_Entered)
            t_ReportingLogEntry = false;
    }
    bool Entered() const { return m_Entered; }

private:
    bool m_Entered;
};
} // namespace

// The first matching mask wins, so the order ranks mixed modes: 0x20001 is an exception although
// its low bit is an error bit, and 0x81 is an error, not a warning. Modes that match no mask, such
// as 0x4 and 0x400, are plain log messages.
LogSeverity LogSeverityFromMode(LogEntryMode mode)
{
    if (mode & 0x20000)
        return kLogSeverityException;
    if (mode & 0x102951)
        return kLogSeverityError;
    if (mode & 0x2)
        return kLogSeverityAssert;
    if (mode & 0x1280)
        return kLogSeverityWarning;
    return kLogSeverityLog;
}

void ReportLogEntry(const char* message, int errorNumber, const char* file, long line, LogEntryMode mode,
                    int instanceID, std::int64_t identifier)
{
    // The guard is taken before the rewrite hook runs, so a hook that logs cannot recurse either.
    LogReentryGuard guard;
    if (!guard.Entered())
        return;
    if (message == nullptr)
        message = "";
    EngineString stackTrace;
    EngineString strippedStackTrace;
    // A copy of its own, since the hook may replace the file name; null becomes an empty name.
    EngineString fileCopy(file != nullptr ? file : "");
    if (LogEntryRewriteHook hook = g_LogRewriteHook.load(std::memory_order_acquire))
        hook(EngineString(message), stackTrace, strippedStackTrace, errorNumber, fileCopy, line, mode, instanceID);
    // The full trace goes to the callback and the stripped one to the console.
    ReportGuardedLogEntry(message, stackTrace.CStr(), strippedStackTrace.CStr(), errorNumber, fileCopy.CStr(), line,
                          mode);
}

void ReportLogEntryCore(const char* message, const char* stackTrace, const char* consoleTrace, int errorNumber,
                        const char* file, long line, LogEntryMode mode, int instanceID, std::int64_t identifier)
{
    LogReentryGuard guard;
    if (!guard.Entered())
        return;
    // Null texts become empty because they are printed or handed on, but consoleTrace may stay
    // null, as the shared step tests for it.
    ReportGuardedLogEntry(message != nullptr ? message : "", stackTrace != nullptr ? stackTrace : "", consoleTrace,
                          errorNumber, file != nullptr ? file : "", line, mode);
}

void NotifyLogListeners(LogSeverity severity, const char* format, ...)
{
    if (g_LogListeners == nullptr)
        return;
    for (LogListener listener : *g_LogListeners)
    {
        // Started anew for each listener, because formatting uses the arguments up and the next
        // listener needs them from the beginning.
        va_list args;
        va_start(args, format);
        listener(severity, format, args);
        va_end(args);
    }
}

void ReportLogEntry(const EngineString& message, int errorNumber, const char* file, long line, LogEntryMode mode,
                    int instanceID, std::int64_t identifier)
{
    ReportLogEntry(message.c_str(), errorNumber, file, line, mode, instanceID, identifier);
}

void SetLogCallback(LogCallback callback, bool anyThread)
{
    // Stored before the callback, whose release store pairs with the acquire load when reporting:
    // a thread that sees the new callback also sees its thread setting.
    g_LogCallbackAnyThread.store(anyThread, std::memory_order_relaxed);
    g_LogCallback.store(callback, std::memory_order_release);
}

void SetLogReloadHook(LogReloadHook hook)
{
    g_LogReloadHook.store(hook, std::memory_order_release);
}

void CallLogReloadHook(int instanceID)
{
    if (LogReloadHook hook = g_LogReloadHook.load(std::memory_order_acquire))
        hook(instanceID);
}

LogEntryRewriteHook GetLogEntryRewriteHook()
{
    return g_LogRewriteHook.load(std::memory_order_acquire);
}

void SetLogEntryRewriteHook(LogEntryRewriteHook hook)
{
    g_LogRewriteHook.store(hook, std::memory_order_release);
}

void AddLogListener(LogListener listener)
{
    if (g_LogListeners == nullptr)
        g_LogListeners = MORVO_NEW(dynamic_array<LogListener>, kMemUtility)(kMemUtility);
    // Duplicates are not checked: a listener added twice is called twice and needs two removals.
    g_LogListeners->push_back(listener);
}

void RemoveLogListener(LogListener listener)
{
    if (g_LogListeners == nullptr)
        return;
    // Finds the first match only; a listener that is not in the list is ignored.
    auto found = std::find(g_LogListeners->begin(), g_LogListeners->end(), listener);
    if (found != g_LogListeners->end())
        g_LogListeners->erase(found);
}

void CleanupLogListeners()
{
    MORVO_DELETE(g_LogListeners, kMemUtility);
    // Null makes NotifyLogListeners return early instead of walking the freed list.
    g_LogListeners = nullptr;
}
