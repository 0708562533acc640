#pragma once

#include <cstdint>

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

#define ErrorString(message) ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeError)
#define ErrorStringObject(message, instanceID) \
    ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeError, (instanceID))
#define WarningString(message) ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeWarning)
#define LogString(message) ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeLog)
#define AssertString(message) ReportLogEntry((message), 0, __FILE__, __LINE__, kLogModeAssert)
