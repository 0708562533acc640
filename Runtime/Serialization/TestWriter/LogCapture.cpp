/*
 * Collects the text of warnings and errors logged while a capture object is alive. The constructor
 * empties a list shared by the whole file and adds a listener that appends to it; the destructor
 * removes the listener but leaves the texts. Starting a second capture therefore discards what the
 * first one collected.
 */
#include "Runtime/Serialization/TestWriter/LogCapture.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <cstdarg>
#include <cstdio>

namespace
{
std::vector<std::string> gSerializationCapturedTexts;

bool SerializationCaptureListener(LogSeverity severity, const char* format, va_list args)
{
    if (severity != kLogSeverityError && severity != kLogSeverityWarning)
        return true;
    // Longer messages are cut to 2047 characters plus the terminator.
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    gSerializationCapturedTexts.push_back(buffer);
    return true;
}
} // namespace

SerializationLogCapture::SerializationLogCapture()
{
    gSerializationCapturedTexts.clear();
    AddLogListener(SerializationCaptureListener);
}

SerializationLogCapture::~SerializationLogCapture() { RemoveLogListener(SerializationCaptureListener); }

const std::vector<std::string>& SerializationLogCapture::Texts() const { return gSerializationCapturedTexts; }

int SerializationLogCapture::CountContaining(const std::string& text) const
{
    int count = 0;
    for (const std::string& captured : gSerializationCapturedTexts)
        if (captured.find(text) != std::string::npos)
            ++count;
    return count;
}
