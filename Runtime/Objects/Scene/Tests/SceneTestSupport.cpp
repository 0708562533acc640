/*
 * Runs a complete object runtime for the scene tests and records what happens in it.
 * StartSceneRuntime and StopSceneRuntime bracket the work; in between, recording components write
 * awakenings and deactivations to one event log and report them, and their destruction, to an
 * optional hook. SceneLogCapture gathers engine errors and warnings in a separate list. The log,
 * the hook and the captured texts are global, so two captures alive together would share one list.
 */
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"

#include <cstdio>

std::vector<std::string>& SceneEventLog()
{
    static std::vector<std::string> log;
    return log;
}

namespace
{
std::string OwnerName(Component& component)
{
    GameObject* gameObject = component.GetGameObject();
    return gameObject != nullptr ? gameObject->GetName() : "(none)";
}
} // namespace

namespace
{
void (*g_SceneEventHook)(RecordingComponent&, const char*) = nullptr;
}

void SetSceneEventHook(void (*hook)(RecordingComponent& component, const char* event))
{
    g_SceneEventHook = hook;
}

void RecordingComponent::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    SceneEventLog().push_back(OwnerName(*this) + " " + GetClassName() + " awake " + std::to_string(awakeMode));
    // Comes last because the hook may destroy this component; nothing here may touch it
    // afterwards.
    if (g_SceneEventHook != nullptr)
        g_SceneEventHook(*this, "awake");
}

void RecordingComponent::Deactivate(int deactivateMode)
{
    SceneEventLog().push_back(OwnerName(*this) + " " + GetClassName() + " deactivate " + std::to_string(deactivateMode));
    if (g_SceneEventHook != nullptr)
        g_SceneEventHook(*this, "deactivate");
}

void RecordingComponent::PrepareForDestruction()
{
    // Destruction goes to the hook alone and leaves no entry in the event log.
    if (g_SceneEventHook != nullptr)
        g_SceneEventHook(*this, "destroy");
}

void StartSceneRuntime(void (*supplyImplementations)(), void (*registerMessages)())
{
    SceneEventLog().clear();
    // The caller's implementations come after the library's, so a test can replace a class such as
    // Transform, and both are in place before the runtime is initialised.
    SceneObjects::SupplyClassImplementations();
    if (supplyImplementations)
        supplyImplementations();
    InitializeObjectRuntime(registerMessages);
}

void DeleteAllSceneObjects()
{
    // Collects the pointers first, so that no search is under way while objects are being deleted.
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, false);
    for (Object* object : objects)
        DeleteObject(object);
}

void StopSceneRuntime()
{
    // Cleared first, so that the deletions below do not call back into a test that has ended.
    // Objects must go while the classes and the registry still exist.
    g_SceneEventHook = nullptr;
    DeleteAllSceneObjects();
    Morvo::SetTransformHierarchyHooks(nullptr);
    Morvo::SetScriptComponentHooks(nullptr);
    Morvo::DestroyComponentRequirementTables();
    CleanupAllClasses();
    CleanupMessageHandler();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
    SceneEventLog().clear();
}

GameObject* MakeGameObject(const char* name, std::initializer_list<int> componentClasses)
{
    GameObject* gameObject = static_cast<GameObject*>(ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->SetName(name);
    gameObject->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    // Components keep the order of the list, so tests can fetch the second class with index 1.
    for (int classID : componentClasses)
    {
        Component* component = static_cast<Component*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->AddComponentInternal(component);
    }
    gameObject->Activate();
    return gameObject;
}

namespace
{
std::vector<std::string> g_Captured;

bool CaptureListener(LogSeverity severity, const char* format, va_list args)
{
    if (severity != kLogSeverityError && severity != kLogSeverityWarning)
        return true;
    char buffer[2048];
    // Texts longer than 2047 characters are cut to fit.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    g_Captured.push_back(buffer);
    return true;
}
} // namespace

SceneLogCapture::SceneLogCapture()
{
    // Removes what an earlier capture left behind, since the list outlives it.
    g_Captured.clear();
    AddLogListener(CaptureListener);
}

SceneLogCapture::~SceneLogCapture()
{
    RemoveLogListener(CaptureListener);
}

const std::vector<std::string>& SceneLogCapture::Texts() const
{
    return g_Captured;
}

int SceneLogCapture::CountContaining(const std::string& text) const
{
    int count = 0;
    for (const std::string& captured : g_Captured)
    {
        // Counts entries, not occurrences: a text found twice in one entry counts once.
        if (captured.find(text) != std::string::npos)
            ++count;
    }
    return count;
}
