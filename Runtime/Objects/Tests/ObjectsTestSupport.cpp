#include "Runtime/Objects/Tests/ObjectsTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/SharedName.h"

#include <cstdio>

std::vector<std::pair<std::int32_t, int>>* TestObject::awakeLog = nullptr;
int TestObject::destroyedCount = 0;

TestObject::~TestObject()
{
    ++destroyedCount;
}

void TestObject::AwakeAfterLoad(int awakeMode)
{
    if (awakeLog)
        awakeLog->emplace_back(GetInstanceID(), awakeMode);
}

void StartObjectRuntime(void (*extraRegistrations)())
{
    CreateObjectRegistry();
    CreateEventManager();
    CommonStrings::Create();
    RegisterAllClassCallbacks();
    if (extraRegistrations)
        extraRegistrations();
    RegisterAllClasses();
    InitializeMessageHandler();
}

void StopObjectRuntime()
{
    CleanupMessageHandler();
    CleanupAllClasses();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
}

namespace
{
std::vector<std::string> g_CapturedTexts;

bool CaptureListener(LogSeverity severity, const char* format, va_list args)
{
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

bool LogCapture::Contains(const std::string& text) const
{
    for (const std::string& captured : g_CapturedTexts)
    {
        if (captured.find(text) != std::string::npos)
            return true;
    }
    return false;
}
