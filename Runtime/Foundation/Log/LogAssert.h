#pragma once

#include <cstdarg>
#include <cstdint>
#include "Runtime/Foundation/Strings/EngineString.h"

// The one entry for errors, asserts, warnings, exceptions and log messages.
// Every subsystem reports through ReportLogEntry or the macros below.

typedef std::uint32_t LogEntryMode;

enum LogEntryModeBits : LogEntryMode
{
    kLogModeError = 0x1,
    kLogModeAssert = 0x2,
    kLogModeLog = 0x4,
    kLogModeWarning = 0x80,
    kLogModeScriptWarning = 0x200,
    kLogModeScriptLog = 0x400,
    kLogModeException = 0x20000,
};

enum LogSeverity
{
    kLogSeverityError = 0,
    kLogSeverityAssert = 1,
    kLogSeverityWarning = 2,
    kLogSeverityLog = 3,
    kLogSeverityException = 4,
};

LogSeverity LogSeverityFromMode(LogEntryMode mode);

void ReportLogEntry(const char* message, int errorNumber, const char* file, long line, LogEntryMode mode,
                    int instanceID = 0, std::int64_t identifier = 0);
void ReportLogEntry(const EngineString& message, int errorNumber, const char* file, long line, LogEntryMode mode,
                    int instanceID = 0, std::int64_t identifier = 0);

// An entry whose stack trace and console trace the caller already has (managed exceptions): no
// rewrite hook runs; consoleTrace (or null) follows the message's line feed on the console.
void ReportLogEntryCore(const char* message, const char* stackTrace, const char* consoleTrace, int errorNumber,
                        const char* file, long line, LogEntryMode mode, int instanceID = 0,
                        std::int64_t identifier = 0);

// The script-side callback: called on the main thread only, unless anyThread was set when it was
// installed. Pass null to remove it.
typedef void (*LogCallback)(const char* message, const char* stackTrace, LogSeverity severity);
void SetLogCallback(LogCallback callback, bool anyThread);

// The rewrite hook may fill both stack traces and change the file and line of an entry; the
// message itself stays as reported. Entries logged from inside the hook are dropped.
typedef void (*LogEntryRewriteHook)(const EngineString& message, EngineString& stackTrace,
                                    EngineString& strippedStackTrace, int errorNumber, EngineString& file,
                                    long& line, LogEntryMode mode, int instanceID);
void SetLogEntryRewriteHook(LogEntryRewriteHook hook);
LogEntryRewriteHook GetLogEntryRewriteHook();

// Listeners receive every entry as a printf format and its arguments. The list and the hooks are
// changed only on the main thread while no other thread logs.
typedef bool (*LogListener)(LogSeverity severity, const char* format, va_list args);
void AddLogListener(LogListener listener);
void RemoveLogListener(LogListener listener);
// Calls every listener in the order added; their results are not read.
void NotifyLogListeners(LogSeverity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Frees the listener list (engine clean-up); a later AddLogListener creates it again.
void CleanupLogListeners();

#define ErrorString(message) ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeError)
#define ErrorStringObject(message, instanceID) \
    ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeError, (instanceID))
#define WarningString(message) ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeWarning)
#define LogString(message) ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeLog)
#define AssertString(message) ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeAssert)
