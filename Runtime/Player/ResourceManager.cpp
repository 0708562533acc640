/*
 * Finds objects by resource path, ignoring ASCII case, and follows the recorded dependencies
 * between them. Paths are lowered both when stored and when looked up. Dependency records form a
 * list sorted by instance ID, which FindDependencies searches by halving; the two recursive walks,
 * one collecting IDs and one dereferencing objects, are built on that search.
 */
#include "Runtime/Player/ResourceManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Serialization/ObjectSerialize.h"

namespace
{
bool LessByObject(const ResourceManager_Dependency& a, const ResourceManager_Dependency& b)
{
    return a.m_Object.GetInstanceID() < b.m_Object.GetInstanceID();
}
} // namespace

// Only A to Z change, whatever the locale: "Textures/Wood" becomes "textures/wood", and bytes
// outside ASCII stay as they are.
std::string ToLowerResourcePath(std::string_view path)
{
    std::string lower(path);
    for (char& c : lower)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

ResourceManager::~ResourceManager() = default;

ResourceManager* ResourceManager::Get()
{
    return static_cast<ResourceManager*>(GetManagerFromContext(kResourceManagerSlot));
}

Object* ProduceResourceManager(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ResourceManager, label)(label, mode);
}

Object* ResourceManager::FindBuiltinResource(int classID, std::string_view name)
{
    const BuiltinResourceManager* builtins = GetBuiltinResourceManager();
    return builtins != nullptr ? builtins->FindResource(classID, name) : nullptr;
}

ResourceManager::Range ResourceManager::GetPathRange(std::string_view path) const
{
    return m_Container.equal_range(ToLowerResourcePath(path));
}

void ResourceManager::AddResource(std::string_view path, PPtr<Object> object)
{
    m_Container.emplace(ToLowerResourcePath(path), object);
}

// Adds a record without replacing an older one. The stable sort keeps the older first, and that is
// the one FindDependencies returns.
void ResourceManager::SetDependencies(PPtr<Object> object, const std::vector<PPtr<Object>>& dependencies)
{
    ResourceManager_Dependency record;
    record.m_Object = object;
    record.m_Dependencies = dependencies;
    m_DependentAssets.push_back(std::move(record));
    SortDependentAssets();
}

void ResourceManager::SortDependentAssets()
{
    std::stable_sort(m_DependentAssets.begin(), m_DependentAssets.end(), LessByObject);
}

// Relies on the order made by SortDependentAssets. The returned pointer goes into the list, so it
// must not be kept across SetDependencies.
const ResourceManager_Dependency* ResourceManager::FindDependencies(std::int32_t instanceID) const
{
    ResourceManager_Dependency key;
    key.m_Object.SetInstanceID(instanceID);
    const auto found = std::lower_bound(m_DependentAssets.begin(), m_DependentAssets.end(), key, LessByObject);
    if (found == m_DependentAssets.end() || found->m_Object.GetInstanceID() != instanceID)
        return nullptr;
    return &*found;
}

void ResourceManager::CollectDependencies(std::int32_t instanceID, std::set<std::int32_t>& collected) const
{
    // Inserting before descending ends cycles: with 10 and 20 depending on each other, starting at
    // 10 collects both once. The starting ID is part of the result.
    if (!collected.insert(instanceID).second)
        return;
    const ResourceManager_Dependency* record = FindDependencies(instanceID);
    if (record == nullptr)
        return;
    for (const PPtr<Object>& dependency : record->m_Dependencies)
        CollectDependencies(dependency.GetInstanceID(), collected);
}

void ResourceManager::PreloadDependencies(std::int32_t instanceID) const
{
    std::set<std::int32_t> visited;
    PreloadDependencies(instanceID, visited);
}

void ResourceManager::PreloadDependencies(std::int32_t instanceID, std::set<std::int32_t>& visited) const
{
    if (visited.count(instanceID) != 0)
        return;
    const ResourceManager_Dependency* record = FindDependencies(instanceID);
    if (record == nullptr)
        return;
    // Marked before the loop so that a cycle ends here. Objects without a record are never marked,
    // as they have nothing to descend into.
    visited.insert(instanceID);
    for (const PPtr<Object>& dependency : record->m_Dependencies)
    {
        // Called for its effect alone. The starting object itself is not dereferenced unless a
        // dependency leads back to it.
        dependency.DereferenceVariant();
        PreloadDependencies(dependency.GetInstanceID(), visited);
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ResourceManager)
