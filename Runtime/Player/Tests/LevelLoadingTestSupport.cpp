/*
 * Gives level loading tests a data folder of their own, build settings with four scenes, and level
 * data made from live objects. The entries of a level become real game objects, which are
 * serialized to bytes and deleted again; the bytes then go into a file in the folder or into a
 * stream in memory. LoadLevel turns a level name into a preload operation. SetUp points global
 * managers at the folder, and TearDown clears that state before the folder goes.
 */
#include "Runtime/Player/Tests/LevelLoadingTestSupport.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

using namespace Morvo;

namespace
{
// Writes references to the source objects as (0, their local ID in the file being made).
} // namespace

// Reports its start, then sleeps in steps of a millisecond until the hold is lifted, which lets a
// test keep the operation running. The label is logged under the lock and the performed flag set
// last, so a thread that sees the flag also finds the log entry.
void RecordingOperation::Perform()
{
    started.store(true);
    while (hold.load())
        Thread::SleepSeconds(0.001);
    {
        std::lock_guard<std::mutex> lock(m_LogMutex);
        m_Log.push_back(m_Label);
    }
    m_Performed.store(true);
}

void LevelLoadingTest::SetUp()
{
    PlayerClassesTest::SetUp();
    std::random_device random;
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    m_DataFolder = std::filesystem::temp_directory_path() / ("morvo-levels-" + std::to_string(random()));
    std::filesystem::create_directories(m_DataFolder);
    // Resolves links in the temporary path. The folder must exist for this, so it is created
    // first.
    m_DataFolder = std::filesystem::canonical(m_DataFolder);
    GetPersistentObjectManager().SetDataFolder(m_DataFolder.string());
    SetLevelDataFolder(m_DataFolder.string());
    GetLoadedLevel() = LoadedLevel();

    BuildSettings* settings =
        static_cast<BuildSettings*>(ProduceObject(ClassID::BuildSettings, 0, kMemBaseObject, kCreateObjectDefault));
    for (const char* path : {"Assets/Start.scene", "Assets/Menu.scene", "Assets/Arena.scene", "Assets/Absent.scene"})
        settings->levels.emplace_back(path);
    settings->AwakeAfterLoad(0);
    SetManagerInContext(10, settings);
}

void LevelLoadingTest::TearDown()
{
    // Goes first, before the level state and the folder that its operations may use are cleared.
    DestroyPreloadScheduler();
    GetLoadedLevel() = LoadedLevel();
    SetLevelDataFolder("");
    PlayerClassesTest::TearDown();
    // With an error code the removal does not throw, so a file still in use cannot fail the
    // teardown.
    std::error_code error;
    std::filesystem::remove_all(m_DataFolder, error);
}

GameObject* LevelLoadingTest::MakeRuntimeObject(const char* name, GameObject* parent)
{
    GameObject* gameObject = CreateGameObject(name);
    if (parent != nullptr)
        static_cast<Transform*>(gameObject->GetTransformComponent())
            ->SetParent(static_cast<Transform*>(parent->GetTransformComponent()));
    return gameObject;
}

void LevelLoadingTest::WriteLevel(const std::string& fileName, const std::vector<LevelGameObject>& gameObjects)
{
    const ByteArray bytes = LevelBytes(gameObjects);
    std::ofstream out(m_DataFolder / fileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void LevelLoadingTest::StreamLevel(const std::string& streamName, const std::vector<LevelGameObject>& gameObjects)
{
    // Bytes and blocks are kept in members, so the memory handed to the stream outlives this call.
    m_StreamBytes.push_back(LevelBytes(gameObjects));
    m_StreamBlocks.push_back(SplitIntoBlocks(m_StreamBytes.back(), kSerializedMemoryBlockSize));
    GetPersistentObjectManager().LoadStreamFromMemory(streamName, m_StreamBlocks.back().blocks, 0,
                                                      m_StreamBytes.back().size());
}

ByteArray LevelLoadingTest::LevelBytes(const std::vector<LevelGameObject>& gameObjects)
{
    std::vector<Object*> sources;
    for (const LevelGameObject& entry : gameObjects)
    {
        // Parents are looked up by name among the live objects, so an entry must come after its
        // parent in the list. A null, empty or unmatched name makes a root object.
        GameObject* parent = entry.parent != nullptr && entry.parent[0] != '\0' ? FindGameObject(entry.parent) : nullptr;
        GameObject* gameObject = MakeRuntimeObject(entry.name, parent);
        sources.push_back(gameObject);
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            sources.push_back(gameObject->GetComponentAtIndex(i));
    }
    const TestSerializedFile description = DescribeObjectsAsFile(sources);
    // Deleted so that later searches and counts do not meet the sources beside the loaded copies.
    // The description has to be complete by now, because the bytes are written from it afterwards.
    for (Object* source : sources)
        DeleteObject(source);
    return WriteSerializedFile(description);
}

// Counts over all live game objects, so equal names from different levels add up.
int LevelLoadingTest::CountGameObjects(const char* name)
{
    dynamic_array<Object*> objects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::GameObject, &objects, true);
    int count = 0;
    for (Object* object : objects)
        count += std::strcmp(object->GetName(), name) == 0 ? 1 : 0;
    return count;
}

// Returns the first match, or null if there is none. With duplicate names the enumeration order
// decides.
GameObject* LevelLoadingTest::FindGameObject(const char* name)
{
    dynamic_array<Object*> objects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::GameObject, &objects, true);
    for (Object* object : objects)
        if (std::strcmp(object->GetName(), name) == 0)
            return static_cast<GameObject*>(object);
    return nullptr;
}

// Returns null when the name does not resolve, before an operation is created, so callers have to
// check the result.
PreloadOperation* LevelLoadingTest::LoadLevel(const std::string& name, int mode)
{
    std::string levelPath;
    std::string sharedAssetsPath;
    int levelIndex = -1;
    if (!ResolveLevel(name, -1, levelPath, sharedAssetsPath, levelIndex))
        return nullptr;
    return CreateLevelLoadOperation(levelPath, sharedAssetsPath, levelIndex, mode, false);
}
