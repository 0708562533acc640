#pragma once

// Asset bundles for the tests, written with the engine's own writers: a bundle object (its table
// of contents) with small assets, wrapped into raw or LZMA containers; the object runtime with the
// scene, player and bundle classes; a private download cache.

#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Web/AssetBundle.h"
#include "Runtime/Web/Tests/WebContainerFixtures.h"
#include "Runtime/Web/Tests/WebTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// An asset of any named class with one serialized reference (text assets, materials, textures).
class BundleTestAsset : public NamedObject
{
public:
    BundleTestAsset(MemoryLabel label, ObjectCreationMode mode, int classID) : NamedObject(label, mode), m_ClassID(classID)
    {
    }
    int GetClassIDVirtual() const override { return m_ClassID; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    PPtr<Object> reference;

private:
    int m_ClassID;
};

struct BundleAssetSpec
{
    std::string entryName;
    int classID;
    // Each asset references one dependency (a texture), which is its preload range.
    bool withDependency = true;
};

struct BundleSpec
{
    std::string fileName = "CAB-test";
    std::vector<BundleAssetSpec> assets;
    // A game object "hero" with its Transform, entered under "hero".
    bool withGameObject = false;
    bool withBundleObject = true;
    // The file's first object is marked as preload data (the bundle follows at local ID 2).
    bool preloadDataFirst = false;
    std::uint32_t runtimeCompatibility = 1;
    std::vector<SerializePair<std::int32_t, std::uint32_t>> classCompatibility;
    std::vector<AssetBundleScriptInfo> scriptCompatibility;
    // The entry name of the main asset; empty: none.
    std::string mainAsset;
};

// The serialized file of the bundle; the local IDs of its objects by object name.
struct BundleFile
{
    ByteArray bytes;
    std::map<std::string, std::int32_t> localIDs;
};
BundleFile WriteBundleFile(const BundleSpec& spec);

// A container (raw: "MorvoRaw", else LZMA) with the given files.
WebBytes WrapBundle(const std::vector<std::pair<std::string, ByteArray>>& files, bool compressed);

class AssetBundleTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Steps the main thread's half of the loading protocol until the predicate holds (30 s at most).
    template <typename Predicate>
    bool StepUntil(Predicate predicate);

    std::int32_t InstanceID(const std::string& file, std::int32_t localID);
    bool IsMapped(const std::string& file);
    std::string WriteFile(const std::string& name, const WebBytes& bytes);
    // Puts the files into the download cache as the bundle of (url, version).
    std::string CacheBundle(const std::string& url, int version, const std::vector<std::pair<std::string, ByteArray>>& files,
                            std::int64_t lastUsed);

    WebTestFolder m_Folder;
    WebTestFolder m_CacheBase;
    WebTestFolder m_DataFolder;
    std::string m_PreviousCacheBase;
};

bool StepPreloading();

template <typename Predicate>
bool AssetBundleTest::StepUntil(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline || !StepPreloading())
            return false;
    }
    return true;
}
