/*
 * Carries out the main-thread part of a level load, from clearing the old scene to waking the new
 * objects, which arrive in the caller's AwakeQueue. A replacing load marks the survivors, unloads
 * the scene, records the new level, then runs LoadLevelFile, which resets input, passes the queue
 * to RegisterAndAwake and ends with PostLevelLoad. The mainData and additive loads share
 * RegisterAndAwake but do not run PostLevelLoad. Steps of other subsystems go through gHooks,
 * which must be set before a load for them to take part.
 */
#include "Runtime/Player/LevelIntegration.h"

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ManagerLoading.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/UnloadUnusedAssets.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace
{
LevelLoadHooks gHooks;

void DestroyObject(Object* object)
{
    if (gHooks.destroyObject != nullptr)
        gHooks.destroyObject(object);
    else
        DestroyObjectImmediate(object);
}

bool HasDontSaveFlag(const Object& object)
{
    return (object.GetHideFlags() & kHideFlagDontSave) != 0;
}

void ResetInput()
{
    if (InputManager* input = InputManager::Get())
        ResetInputAxes(*input);
}

// Closes the level's file unless it is a stream held in memory (a download); its objects stay.
void CloseLevelFile(const std::string& levelPath)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    if (!manager.IsStreamLoaded(levelPath))
        manager.UnloadStream(levelPath);
}

void RegisterAndAwake(const std::string& levelPath, AwakeQueue& awakeQueue, bool installManagers)
{
    // Waking comes last, so that the queued objects have their instance IDs registered, the
    // managers are in place and the consistency repairs are done before any of them runs its awake
    // code.
    awakeQueue.RegisterInstanceIDs();
    if (installManagers)
        AssignManagersAfterLevelLoad(awakeQueue);
    // Repairs may still load a referenced object from the level's file, so they run before it closes.
    awakeQueue.CheckConsistencyAll();
    CloseLevelFile(levelPath);
    awakeQueue.AwakeAll(kAwakeThreadedIntegration);
}

// The surviving objects of a scene replacement: every live don't-destroy-on-load object with its
// hierarchy. Entries whose object is gone leave the list.
std::vector<Object*> CollectKeptObjects()
{
    std::vector<std::int32_t>& ids = GetLoadedLevel().dontDestroyOnLoad;
    std::vector<Object*> kept;
    for (std::size_t i = 0; i < ids.size();)
    {
        Object* object = InstanceIDToObject(ids[i]);
        if (object == nullptr)
        {
            // The last ID fills the gap and i stays where it is, so the moved ID is tested next:
            // with 5, 8, 9 and object 8 gone, the list becomes 5, 9 and index 1 is looked at
            // again. The order of the list is not kept.
            ids[i] = ids.back();
            ids.pop_back();
            continue;
        }
        CollectGameObjectHierarchy(*object, kept);
        ++i;
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}
} // namespace

void SetLevelLoadHooks(const LevelLoadHooks& hooks)
{
    gHooks = hooks;
}

const LevelLoadHooks& GetLevelLoadHooks()
{
    return gHooks;
}

void CollectGameObjectHierarchy(Object& root, std::vector<Object*>& objects)
{
    // Starting from what the caller already collected means that those objects are neither
    // appended again nor walked again. The set also ends the cycle between a game object and its
    // components, which lead to each other.
    std::set<Object*> seen(objects.begin(), objects.end());
    std::vector<Object*> stack{&root};
    while (!stack.empty())
    {
        Object* object = stack.back();
        stack.pop_back();
        if (object == nullptr || !seen.insert(object).second)
            continue;
        objects.push_back(object);
        if (object->IsDerivedFromClass(ClassID::GameObject))
        {
            GameObject& gameObject = static_cast<GameObject&>(*object);
            // Pushed in reverse because the stack hands back the last entry first; component 0 is
            // thus visited before component 1. Null entries may be pushed, as the test after the
            // pop drops them.
            for (int i = gameObject.GetComponentCount() - 1; i >= 0; --i)
                stack.push_back(gameObject.GetComponentAtIndex(i));
        }
        else if (object->IsDerivedFromClass(ClassID::Component))
        {
            Component& component = static_cast<Component&>(*object);
            // Going back to the game object lets a walk that starts at a component, or reaches a
            // child's transform, take in the sibling components. A transform's parent is not
            // followed, so the walk never climbs above the root.
            stack.push_back(component.GetGameObject());
            if (object->IsDerivedFromClass(ClassID::Transform))
            {
                Transform& transform = static_cast<Transform&>(*object);
                for (int i = transform.GetChildCount() - 1; i >= 0; --i)
                    stack.push_back(transform.GetChild(i));
            }
        }
    }
}

void UnloadCurrentScene()
{
    const auto start = std::chrono::steady_clock::now();
    dynamic_array<Object*> gameObjects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::GameObject, &gameObjects, true);
    // Instance IDs are kept instead of pointers, because destroying one object can take others of
    // the list with it; each ID is looked up again before use.
    std::vector<std::int32_t> listed;
    for (Object* object : gameObjects)
        if (!object->IsPersistent() && !HasDontSaveFlag(*object))
            listed.push_back(object->GetInstanceID());

    // Roots first: their children go with them.
    for (std::int32_t id : listed)
    {
        GameObject* gameObject = static_cast<GameObject*>(FindObjectByInstanceID(id));
        if (gameObject == nullptr)
            continue;
        Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        if (transform == nullptr || transform->GetParent() == nullptr)
            DestroyObject(gameObject);
    }
    // Takes what the first pass left: a listed object whose parent is persistent or carries the
    // don't-save flag is not a root and did not go with one.
    for (std::int32_t id : listed)
        if (Object* object = FindObjectByInstanceID(id))
            DestroyObject(object);

    DestroyLevelManagers();
    GetGlobalCallbacks()[kAfterSceneObjectsDestroyedCallbacks].Invoke();
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    PrintConsole("UnloadTime: %f ms\n", elapsed);
}

void LoadLevelReplacingScene(int levelIndex, const std::string& levelPath, AwakeQueue& awakeQueue)
{
    // Survivors carry the don't-save flag through the unload; only the flags set here are undone.
    // They are found again by instance ID: a script run by the unload may destroy one.
    std::vector<std::int32_t> flagged;
    // An object that already has the flag is not recorded, so it keeps it afterwards. Hide flags 1
    // become 5 for the unload and return to 1; hide flags 4 stay 4 throughout.
    for (Object* object : CollectKeptObjects())
    {
        if (HasDontSaveFlag(*object))
            continue;
        object->SetHideFlags(object->GetHideFlags() | kHideFlagDontSave);
        flagged.push_back(object->GetInstanceID());
    }
    if (gHooks.sceneWillBeReplaced != nullptr)
        gHooks.sceneWillBeReplaced();
    UnloadCurrentScene();
    for (std::int32_t instanceID : flagged)
        if (Object* object = FindObjectByInstanceID(instanceID))
            object->SetHideFlags(object->GetHideFlags() & ~kHideFlagDontSave);

    LoadedLevel& loaded = GetLoadedLevel();
    // The level record changes before the new objects awake, so awake code that reads it finds the
    // new level. A negative index means a level known by name, which is taken from pendingName and
    // used up here.
    loaded.index = levelIndex;
    loaded.hasName = false;
    if (levelIndex < 0)
    {
        loaded.hasName = true;
        loaded.name = loaded.pendingName;
        loaded.pendingName.clear();
    }
    LoadLevelFile(levelPath, awakeQueue);

    MessageData data = MessageData::FromInt(levelIndex);
    // Sent after the new objects are awake and PostLevelLoad has run; survivors that are active
    // receive it too. A level loaded by name passes its negative index.
    Morvo::SendMessageToAllActiveGameObjects(kOnLevelWasLoaded, data);
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Invoke();
    if (TimeManager* time = TimeManager::Get())
        time->DidLoadLevel();
}

void LoadLevelFile(const std::string& levelPath, AwakeQueue& awakeQueue)
{
    ResetInput();
    RegisterAndAwake(levelPath, awakeQueue, true);
    PostLevelLoad();
}

void LoadMainDataLevel(AwakeQueue& awakeQueue)
{
    ResetInput();
    // The old managers go before the queued ones are registered and assigned in their place.
    DestroyLevelManagers();
    RegisterAndAwake("mainData", awakeQueue, true);
    if (gHooks.afterManagersReady != nullptr)
        gHooks.afterManagersReady();
}

void LoadLevelAdditive(const std::string& levelPath, AwakeQueue& awakeQueue)
{
    // Passing false leaves the current managers installed. The lightmap hook gets the queue
    // afterwards, to find the loaded settings that were not made current.
    RegisterAndAwake(levelPath, awakeQueue, false);
    if (gHooks.mergeLoadedLightmapSettings != nullptr)
        gHooks.mergeLoadedLightmapSettings(awakeQueue);
}

void PostLevelLoad()
{
    if (gHooks.unloadUnusedAssets != nullptr)
        gHooks.unloadUnusedAssets(true);
    else
        UnloadUnusedAssets(true);
    if (gHooks.afterLevelLoaded != nullptr)
        gHooks.afterLevelLoaded();
    if (gHooks.afterManagersReady != nullptr)
        gHooks.afterManagersReady();
}
