/*
 * Brings the object runtime up and down around a test and supplies the bookkeeping of TestObject.
 */
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/SharedName.h"

#include <cstdio>

// Neither static is reset by the start or stop functions below, so their values carry over from
// one test to the next.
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

void StartTestObjectRuntime(void (*extraRegistrations)())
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

void StopTestObjectRuntime()
{
    // Teardown runs in the reverse order of the start; the supplied implementations, set before
    // it, go last.
    CleanupMessageHandler();
    CleanupAllClasses();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
}
