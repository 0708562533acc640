/*
 * Runs a scene with the UI classes and records the messages that a listening component receives.
 * MakeUIObject puts a MeshFilter on each object, and its callbacks all go through Log, which
 * appends a line to a shared log and then calls the optional hook. Starting and stopping the
 * runtime both reset the log and the hook, so nothing passes from one test to the next.
 */
#include "Runtime/UI/Tests/UITestSupport.h"

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/UI/UIClasses.h"

namespace
{
std::vector<std::string> g_Log;
std::function<void(const std::string&, const std::string&)> g_Hook;

// The name is copied into a string before the hook runs, because the hook may destroy the receiver
// and its game object; neither is touched afterwards. The line is pushed first, so a hook that
// reads the log finds its own message there.
void Log(Object* receiver, const std::string& message)
{
    GameObject* gameObject = static_cast<Component*>(receiver)->GetGameObject();
    const std::string name = gameObject != nullptr ? gameObject->GetName() : "?";
    g_Log.push_back(name + " " + message);
    if (g_Hook)
        g_Hook(name, message);
}

void OnDimensions(Object* receiver, int, MessageData&) { Log(receiver, "dims"); }
void OnRemoved(Object* receiver, int, MessageData&) { Log(receiver, "removed"); }
void OnMoved(Object* receiver, int, MessageData& data) { Log(receiver, "moved " + std::to_string(data.GetInt())); }

void Supply()
{
    UIClasses::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    UseRecordingComponentFor<ClassID::MeshFilter>();
}

void RegisterListener()
{
    RegisterMessageCallback(ClassID::MeshFilter, kOnRectTransformDimensionsChange, &OnDimensions,
                            kMessageParameterNone);
    RegisterMessageCallback(ClassID::MeshFilter, kOnRectTransformRemoved, &OnRemoved, kMessageParameterNone);
    RegisterMessageCallback(ClassID::MeshFilter, kOnTransformChanged, &OnMoved, kMessageParameterInt);
}
} // namespace

std::vector<std::string>& UIMessageLog()
{
    return g_Log;
}

void SetUIMessageHook(std::function<void(const std::string&, const std::string&)> hook)
{
    g_Hook = std::move(hook);
}

void StartUITestRuntime()
{
    g_Log.clear();
    g_Hook = nullptr;
    StartSceneRuntime(&Supply, &RegisterListener);
}

void StopUITestRuntime()
{
    // The hook goes before the scene stops, so messages sent during the shutdown cannot call into
    // a test that has ended. The log is cleared last because the shutdown may still add lines.
    g_Hook = nullptr;
    StopSceneRuntime();
    g_Log.clear();
}

// The listener is added and the object activated before it is parented, and the further components
// come last, so they join an object that is already active and in place.
GameObject* MakeUIObject(const char* name, Transform* parent, std::initializer_list<int> components)
{
    GameObject* gameObject =
        static_cast<GameObject*>(ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->SetName(name);
    gameObject->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    EngineString error;
    auto* transform = static_cast<Transform*>(
        Morvo::AddComponentToGameObject(ClassID::Transform, *gameObject, nullptr, nullptr, &error));
    Morvo::AddComponentToGameObject(ClassID::MeshFilter, *gameObject, nullptr, nullptr, &error);
    gameObject->Activate();
    if (parent != nullptr)
        transform->SetParent(parent, 0);
    for (int classID : components)
        Morvo::AddComponentToGameObject(classID, *gameObject, nullptr, nullptr, &error);
    return gameObject;
}

Transform* TransformOf(GameObject& gameObject)
{
    return static_cast<Transform*>(gameObject.GetTransformComponent());
}

RectTransform* RectTransformOfObject(GameObject& gameObject)
{
    return static_cast<RectTransform*>(gameObject.FindComponentByClassID(ClassID::RectTransform));
}
