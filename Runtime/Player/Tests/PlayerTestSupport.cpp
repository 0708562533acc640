#include "Runtime/Player/Tests/PlayerTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Serialization/PersistentManager.h"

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

void PlayerClassesTest::SetUp()
{
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    CreateObjectRegistry();
    CreateEventManager();
    CommonStrings::Create();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    InitializeAllClasses();
    InitializeMessageHandler();
    InitializeManagerContextClassIDs();
    CreatePersistentObjectManager();
}

void PlayerClassesTest::TearDown()
{
    dynamic_array<Object*> objects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
    ClearManagerContext();
    DestroyPersistentObjectManager();
    CleanupMessageHandler();
    CleanupAllClasses();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
}
