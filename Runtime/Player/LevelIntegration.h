#pragma once

// The main-thread half of a level load: replacing or extending the scene with the objects that the
// loading thread has read, and the housekeeping after it.
#include <cstdint>
#include <string>
#include <vector>

class AwakeQueue;
class Object;

// The steps of other subsystems that a level load runs. Unset entries are skipped, except
// destroyObject (default: the engine's immediate destruction) and unloadUnusedAssets (default:
// the engine's collection).
struct LevelLoadHooks
{
    void (*destroyObject)(Object* object) = nullptr;       // full, immediate destruction
    void (*sceneWillBeReplaced)() = nullptr;               // audio
    void (*unloadUnusedAssets)(bool managedRoots) = nullptr;
    void (*afterLevelLoaded)() = nullptr;                  // caches, device state, particles, renderers
    void (*afterManagersReady)() = nullptr;                // physics awake, delayed calls, quality level
    // An additive load's lightmap settings merged into the current ones (lightmap settings).
    void (*mergeLoadedLightmapSettings)(AwakeQueue& awakeQueue) = nullptr;
};
void SetLevelLoadHooks(const LevelLoadHooks& hooks);
const LevelLoadHooks& GetLevelLoadHooks();

// The hide flag that keeps an object out of a scene unload.
constexpr int kHideFlagDontSave = 4;

void LoadLevelReplacingScene(int levelIndex, const std::string& levelPath, AwakeQueue& awakeQueue);
void LoadLevelAdditive(const std::string& levelPath, AwakeQueue& awakeQueue);
void LoadMainDataLevel(AwakeQueue& awakeQueue);
void LoadLevelFile(const std::string& levelPath, AwakeQueue& awakeQueue);
void UnloadCurrentScene();
void PostLevelLoad();

// The object and what hangs on it: a game object's components, a transform's children's game
// objects. Appended in walking order, each once.
void CollectGameObjectHierarchy(Object& root, std::vector<Object*>& objects);
