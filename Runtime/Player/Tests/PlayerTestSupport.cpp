#include "Runtime/Player/Tests/PlayerTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <cstdio>

namespace
{
std::vector<std::string> gCapturedTexts;

bool CaptureListener(LogSeverity severity, const char* format, va_list args)
{
    if (severity != kLogSeverityError && severity != kLogSeverityWarning)
        return false;
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    gCapturedTexts.emplace_back(buffer);
    return false;
}
} // namespace

LogCapture::LogCapture()
{
    gCapturedTexts.clear();
    AddLogListener(CaptureListener);
}

LogCapture::~LogCapture()
{
    RemoveLogListener(CaptureListener);
}

const std::vector<std::string>& LogCapture::Texts() const
{
    return gCapturedTexts;
}

bool LogCapture::Contains(const std::string& text) const
{
    for (const std::string& captured : gCapturedTexts)
    {
        if (captured.find(text) != std::string::npos)
            return true;
    }
    return false;
}
