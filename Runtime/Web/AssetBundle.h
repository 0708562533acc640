#pragma once

// An asset bundle's table of contents (class 142): the object in a bundle's first file that names
// its assets, its main asset, the objects each asset needs read before use (its preload range) and
// what the bundle was built against. The bundle's other objects stay in their mapped files until a
// lookup reads them.

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/NamedObject.h"
// The multimap transfer (a map of pairs, equal names in stored order) is the resource table's.
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Serialization/SerializeTraits.h"
#include "Runtime/Web/DownloadCache.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

class WebStream;
namespace Morvo
{
class GameObject;
}

struct AssetInfo
{
    std::int32_t preloadIndex = 0;
    std::int32_t preloadSize = 0;
    PPtr<Object> asset;

    static const char* GetTypeString() { return "AssetInfo"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(preloadIndex, "preloadIndex");
        transfer.Transfer(preloadSize, "preloadSize");
        transfer.Transfer(asset, "asset");
    }
};

struct AssetBundleScriptInfo
{
    EngineString className;
    EngineString nameSpace;
    EngineString assemblyName;
    std::uint32_t hash = 0;

    static const char* GetTypeString() { return "AssetBundleScriptInfo"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(className, "className");
        transfer.Transfer(nameSpace, "nameSpace");
        transfer.Transfer(assemblyName, "assemblyName");
        transfer.Transfer(hash, "hash");
    }
};

// One file of an uncompressed bundle file: where its bytes lie in the bundle file.
struct BundleFileEntry
{
    EngineString name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// Names compare byte by byte; a prefix sorts before the longer name.
struct BundleNameLess
{
    bool operator()(const EngineString& a, const EngineString& b) const
    {
        return std::string_view(a.CStr(), a.size()) < std::string_view(b.CStr(), b.size());
    }
};

// Several entries may share a name; equal names keep their stored order.
using AssetBundleContainer = std::multimap<EngineString, AssetInfo, BundleNameLess>;

// What a lookup asks for. The script bindings pass a managed type; native callers a class ID
// (ClassIDQuery).
struct AssetBundleTypeQuery
{
    // Whether the object itself is of the type.
    bool (*matches)(Object& object, const void* type) = nullptr;
    // The game object's first component of the type, or null.
    Object* (*componentOf)(Morvo::GameObject& gameObject, const void* type) = nullptr;
    const void* type = nullptr;
};
// Objects of the class or derived from it; a game object gives its first such component.
AssetBundleTypeQuery ClassIDQuery(const int& classID);

// Set by the cached load: the cache version and the names its files were mapped under. The
// shared locks on those files tell the cache they are in use until the bundle is unloaded.
struct AssetBundleCacheRecord
{
    int version = 0;
    std::vector<EngineString> fileNames;
    std::vector<std::unique_ptr<SharedFileLock>> locks;
};

class AssetBundle : public NamedObject
{
public:
    static constexpr int kCurrentRuntimeCompatibility = 1;
    // The "don't unload" hide flag: unused-asset collection leaves bundles alone.
    static constexpr int kBundleHideFlags = 4;

    AssetBundle(MemoryLabel label, ObjectCreationMode mode);
    ~AssetBundle() override;
    int GetClassIDVirtual() const override { return ClassID::AssetBundle; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    using Range = std::pair<AssetBundleContainer::const_iterator, AssetBundleContainer::const_iterator>;
    // The entries of exactly this name (no case folding).
    Range FindEntries(const EngineString& name) const;
    // The main asset, after its preload range unless it is in memory already.
    Object* GetMainAsset();
    // The first asset of the lower-cased name that matches the type.
    Object* LoadNamed(std::string_view name, const AssetBundleTypeQuery& type);
    std::vector<Object*> LoadAllOfType(const AssetBundleTypeQuery& type);
    void CollectMatchingAssets(AssetBundleContainer::const_iterator first, AssetBundleContainer::const_iterator last,
                               const AssetBundleTypeQuery& type, std::vector<Object*>& out, bool stopAtFirst);
    // Reads every object of the asset's preload range not in memory, in table order. A range that
    // does not lie inside the preload table reads nothing and is reported once.
    void LoadPreloadRange(const AssetInfo& info);
    // The instance IDs of the range (0 entries included); empty when it lies outside the table.
    bool GetPreloadRange(const AssetInfo& info, std::vector<std::int32_t>& instanceIDs);
    // Empty name: the main asset's range; otherwise the first entry of that exact name. Nothing when
    // its asset is in memory.
    void PreloadMainAsset(const EngineString& name);

    std::vector<PPtr<Object>> m_PreloadTable;
    AssetBundleContainer m_Container;
    AssetInfo m_MainAsset;
    std::vector<AssetBundleScriptInfo> m_ScriptCompatibility;
    std::vector<SerializePair<std::int32_t, std::uint32_t>> m_ClassCompatibility;
    std::uint32_t m_RuntimeCompatibility = kCurrentRuntimeCompatibility;

    // Not serialized.
    WebStream* m_SourceStream = nullptr;
    std::unique_ptr<AssetBundleCacheRecord> m_CacheRecord;
    std::unique_ptr<std::vector<BundleFileEntry>> m_FileList;

private:
    bool m_ReportedBadRange = false;
};

// The bundle object of a mapped file: local ID 1, else 2, when of class 142 or derived.
AssetBundle* FindAssetBundleInFile(const std::string& pathName);
// A class ID read from a file (-1 when absent) that is the bundle class or derives from it.
bool IsAssetBundleClassID(int classID);
// The bundle of an instance ID; null for any other class.
AssetBundle* InstanceIDToAssetBundle(std::int32_t instanceID);

namespace AssetBundles
{
// Class 142 for the player's start-up wiring (and the tests).
void SupplyClassImplementations();
} // namespace AssetBundles
