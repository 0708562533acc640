#pragma once

#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A multimap travels like a map (pairs "first", "second"); equal keys keep their stored order.
template <typename K, typename V, typename C, typename A>
struct SerializeTraits<std::multimap<K, V, C, A>>
{
    static const char* GetTypeString() { return "map"; }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(std::multimap<K, V, C, A>& data, TransferFunction& transfer)
    {
        std::vector<SerializePair<K, V>> pairs;
        if constexpr (!TransferFunction::kIsReading || TransferFunction::kIsRemap)
            for (const auto& entry : data)
                pairs.push_back({entry.first, entry.second});
        transfer.TransferSTLStyleArray(pairs, TransferMetaFlags::NoMetaFlags);
        if constexpr (TransferFunction::kIsReading)
        {
            if (transfer.AssignsReadValues())
            {
                data.clear();
                for (auto& pair : pairs)
                    data.emplace(std::move(pair.first), pair.second);
            }
        }
    }
};

// Which objects must be loaded before an asset of the resources folders.
struct ResourceManager_Dependency
{
    PPtr<Object> m_Object;
    std::vector<PPtr<Object>> m_Dependencies;

    static const char* GetTypeString() { return "ResourceManager_Dependency"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Object, "m_Object");
        transfer.Transfer(m_Dependencies, "m_Dependencies");
    }
};

// The project's table of the assets in its resources folders (class 147, manager slot 12): lower-case
// path to object, several objects per path allowed, plus each asset's dependencies.
class ResourceManager : public GlobalGameManager
{
public:
    typedef std::multimap<std::string, PPtr<Object>> Container;
    typedef std::pair<Container::const_iterator, Container::const_iterator> Range;

    ResourceManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~ResourceManager() override;

    int GetClassIDVirtual() const override { return ClassID::ResourceManager; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The manager of slot 12; null before the global managers exist.
    static ResourceManager* Get();
    // A built-in resource by class and exact name; null when there is none.
    static Object* FindBuiltinResource(int classID, std::string_view name);

    // The entries stored under the path, matched after lower-casing A to Z.
    Range GetPathRange(std::string_view path) const;
    Range GetAll() const { return {m_Container.begin(), m_Container.end()}; }

    // Adds the object and, recursively, what it depends on; IDs already in the set stop the walk,
    // so dependency cycles end.
    void CollectDependencies(std::int32_t instanceID, std::set<std::int32_t>& collected) const;
    // Loads the object's recorded dependencies, recursively, each before the walk descends into it.
    void PreloadDependencies(std::int32_t instanceID) const;

    // Building the table from code (the project's build step, tests): paths are stored lower-case.
    void AddResource(std::string_view path, PPtr<Object> object);
    // Keeps the dependency list sorted by object for the binary searches.
    void SetDependencies(PPtr<Object> object, const std::vector<PPtr<Object>>& dependencies);
    const std::vector<ResourceManager_Dependency>& GetDependentAssets() const { return m_DependentAssets; }

private:
    const ResourceManager_Dependency* FindDependencies(std::int32_t instanceID) const;
    void PreloadDependencies(std::int32_t instanceID, std::set<std::int32_t>& visited) const;
    void SortDependentAssets();

    Container m_Container;
    std::vector<ResourceManager_Dependency> m_DependentAssets;
};

template <typename TransferFunction>
void ResourceManager::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_DependentAssets, "m_DependentAssets");
    // Lookups binary-search the records by object, so every transfer that stores values (the
    // readers, and a remapping that writes new IDs back) leaves them sorted.
    if constexpr (TransferFunction::kIsReading)
    {
        if (transfer.AssignsReadValues())
            SortDependentAssets();
    }
}

Object* ProduceResourceManager(MemoryLabel label, ObjectCreationMode mode);

// ASCII lower-casing (A to Z only), as resource paths are stored.
std::string ToLowerResourcePath(std::string_view path);
