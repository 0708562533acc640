/*
 * Sets up and tears down the surroundings a bundle test needs: a private cache folder, the object
 * runtime with the fixture classes, build settings and the web stream lists. Loading runs partly
 * on another thread and advances only while StepPreloading is called, which StepUntil does in a
 * loop. TearDown deletes the objects a test leaves behind before it stops the streams and the
 * runtime, so the order of both functions matters. The helpers translate local IDs, write
 * container files and fill the download cache.
 */
#include "Runtime/Web/Tests/AssetBundleTestSupport.h"

#include "Platform/Windows/FileSystem.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Web/DownloadCache.h"
#include "Runtime/Web/WebStream.h"

#include <cstdlib>
#include <fstream>

namespace
{
bool CacheNames(EngineString& company, EngineString& product)
{
    company = "Test Co";
    product = "Bundle Game";
    return true;
}
const ApplicationPathHooks kCacheNames = {nullptr, &CacheNames, nullptr, nullptr};

} // namespace

// The short sleep gives the loading thread time between steps. The result is constant, so
// StepUntil ends by its predicate or its deadline.
bool StepPreloading()
{
    PreloadScheduler::Get().UpdatePreloadingSingleStep(false);
    Thread::SleepSeconds(0.001);
    return true;
}

void AssetBundleTest::SetUp()
{
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    const char* previous = std::getenv("XDG_CACHE_HOME");
    m_PreviousCacheBase = previous != nullptr ? previous : "";
    setenv("XDG_CACHE_HOME", m_CacheBase.Path().c_str(), 1);
    SetApplicationPathHooks(&kCacheNames);

    SupplyBundleTestClasses();
    StartObjectRuntime();
    // Produced by hand because no game data is loaded here; it needs the started runtime and its
    // registered classes.
    auto* settings =
        static_cast<BuildSettings*>(ProduceObject(ClassID::BuildSettings, 0, kMemBaseObject, kCreateObjectDefault));
    settings->AwakeAfterLoad(0);
    SetManagerInContext(10, settings);
    SetLevelDataFolder(m_DataFolder.Path());
    WebStream::CreateBlockPool();
    WebStream::CreateStreamList();
}

void AssetBundleTest::TearDown()
{
    // The scheduler goes first, so that no load is still running while the objects are deleted.
    DestroyPreloadScheduler();
    dynamic_array<Object*> objects(kMemBaseObject);
    // The pointers are collected before the first delete. This sweep is why tests may leave
    // bundles and loaded objects behind.
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
    // A bundle can hold its source stream, so the streams stop after the objects are gone. The
    // block pool, created first, goes last.
    WebStream::StopAll();
    WebStream::DestroyStreamList();
    WebStream::DestroyBlockPool();
    StopObjectRuntime();
    SetLevelDataFolder("");
    DownloadCache::Destroy();
    SetApplicationPathHooks(nullptr);
    setenv("XDG_CACHE_HOME", m_PreviousCacheBase.c_str(), 1);
}

// Having an ID does not mean the object is in memory; tests combine this with a separate lookup.
std::int32_t AssetBundleTest::InstanceID(const std::string& file, std::int32_t localID)
{
    return GetPersistentObjectManager().InstanceIDFromPathAndLocalID(file, localID);
}

bool AssetBundleTest::IsMapped(const std::string& file)
{
    return GetPersistentObjectManager().IsStreamLoaded(file);
}

std::string AssetBundleTest::WriteFile(const std::string& name, const WebBytes& bytes)
{
    m_Folder.Write(name, bytes.data(), bytes.size());
    return m_Folder.Path() + "/" + name;
}

std::string AssetBundleTest::CacheBundle(const std::string& url, int version,
                                         const std::vector<std::pair<std::string, ByteArray>>& files,
                                         std::int64_t lastUsed)
{
    // The index is filled once by the scan; entries added before it ends would be listed twice.
    DownloadCache::Get()->GetFolder()->WaitUntilReady();
    const EngineString folderName = DownloadCache::Get()->BundleFolder(url, version);
    const std::string folder(folderName.CStr(), folderName.size());
    // EXPECT is used because gtest's fatal assertions work only in functions that return void.
    EXPECT_TRUE(CreateDirectoryRecursive(folder));
    std::vector<EngineString> names;
    for (const auto& [name, bytes] : files)
    {
        EXPECT_TRUE(WriteWholeFile(bytes.data(), bytes.size(), (folder + "/" + name).c_str()));
        names.emplace_back(name.c_str());
    }
    EXPECT_GT(WriteBundleInfo(folder.c_str(), names, lastUsed), 0u);
    // The scan is over by now and won't find the new folder, so the entry is added by hand.
    DownloadCache::Get()->GetFolder()->AddEntry(folderName, 1);
    return folder;
}
