#pragma once

// Asset bundles for the tests and benchmarks, written with the engine's own writers: a bundle
// object (its table of contents) with small assets, wrapped into raw or LZMA containers.

#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Web/AssetBundle.h"
#include "Runtime/Web/Tests/WebContainerFixtures.h"

#include <cstdint>
#include <map>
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

struct BundleLayout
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
BundleFile WriteBundleFile(const BundleLayout& layout);

// A container (raw: "MorvoRaw", else LZMA) with the given files.
WebBytes WrapBundle(const std::vector<std::pair<std::string, ByteArray>>& files, bool compressed);

// The scene, player and bundle classes, with BundleTestAsset as TextAsset, Material and Texture2D.
// Call before StartObjectRuntime.
void SupplyBundleTestClasses();
