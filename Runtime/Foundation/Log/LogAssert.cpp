#include "Runtime/Foundation/Log/LogAssert.h"

#include <cstdio>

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
    if (errorNumber != 0)
        std::printf("%s\n \n(Error: %li Filename: %s Line: %li)\n\n", message, (long)errorNumber, file, line);
    else
        std::printf("%s\n \n(Filename: %s Line: %li)\n\n", message, file, line);
    std::fflush(stdout);
}
