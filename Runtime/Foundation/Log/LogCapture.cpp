/*
 * Keeps the formatted texts of errors and warnings in one file-level list, fed by a listener that
 * the constructor adds and the destructor removes.
 */
#include "Runtime/Foundation/Log/LogCapture.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <cstdarg>
#include <cstdio>

namespace
{
std::vector<std::string> g_CapturedTexts;

bool CaptureListener(LogSeverity severity, const char* format, va_list args)
{
    // Asserts, exceptions and plain log messages are passed over.
    if (severity != kLogSeverityError && severity != kLogSeverityWarning)
        return true;
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    g_CapturedTexts.push_back(buffer);
    return true;
}
} // namespace

LogCapture::LogCapture()
{
    g_CapturedTexts.clear();
    AddLogListener(CaptureListener);
}

LogCapture::~LogCapture()
{
    RemoveLogListener(CaptureListener);
}

const std::vector<std::string>& LogCapture::Texts() const
{
    return g_CapturedTexts;
}

int LogCapture::CountContaining(const std::string& text) const
{
    // Counts entries, not occurrences: an entry that contains the text twice adds one.
    int count = 0;
    for (const std::string& captured : g_CapturedTexts)
        if (captured.find(text) != std::string::npos)
            ++count;
    return count;
}
