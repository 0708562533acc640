/*
 * Keeps the ordered sorting-layer list and converts between a layer's name, its two IDs and its
 * value, the position relative to the default layer. Edits first make sure that a layer with user
 * ID 0 exists and then refresh its cached index, which the value conversions depend on. The free
 * functions fetch the manager from its slot on each call and fall back to a zero or empty answer
 * when it is absent.
 */
#include "Runtime/Objects/Scene/TagManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"

MORVO_IMPLEMENT_OBJECT_SERIALIZE(TagManager)

void TagManager::Reset()
{
    ResetTagsAndLayersToBuiltins();
    // The call above resets sorting layers only on the manager found in the slot. This object may
    // not be that one, so it resets its own list too.
    ResetSortingLayersToDefault();
}

void TagManager::SetSortingLayers(const std::vector<SortingLayerEntry>& layers)
{
    m_SortingLayers = layers;
    // This may insert at the front and shift every position, so the index is computed afterwards.
    EnsureDefaultSortingLayer();
    UpdateDefaultLayerIndex();
}

void TagManager::EnsureDefaultSortingLayer()
{
    for (const SortingLayerEntry& entry : m_SortingLayers)
    {
        if (entry.userID == 0)
            return;
    }
    SortingLayerEntry defaultLayer;
    defaultLayer.name = "Default";
    // A new entry starts with both IDs at 1, so they have to be zeroed explicitly.
    defaultLayer.userID = 0;
    defaultLayer.uniqueID = 0;
    m_SortingLayers.insert(m_SortingLayers.begin(), defaultLayer);
    m_DefaultLayerIndex = 0;
}

void TagManager::ResetSortingLayersToDefault()
{
    m_SortingLayers.clear();
    EnsureDefaultSortingLayer();
}

void TagManager::UpdateDefaultLayerIndex()
{
    m_DefaultLayerIndex = 0;
    for (std::size_t i = 0; i < m_SortingLayers.size(); ++i)
    {
        // The first match wins. With Background, Default, Foreground the index is 1, which gives
        // the values -1, 0 and 1.
        if (m_SortingLayers[i].userID == 0)
        {
            m_DefaultLayerIndex = static_cast<int>(i);
            return;
        }
    }
}

Object* ProduceTagManager(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TagManager, label)(label, mode);
}

TagManager* GetTagManager()
{
    Object* manager = GetManagerFromContext(kTagManagerSlot);
    if (manager == nullptr || manager->GetClassIDVirtual() != ClassID::TagManager)
        return nullptr;
    return static_cast<TagManager*>(manager);
}

namespace
{
// The entry at default index + value, or null outside the list.
const SortingLayerEntry* EntryAtValue(const TagManager* manager, int value)
{
    if (manager == nullptr)
        return nullptr;
    const std::vector<SortingLayerEntry>& layers = manager->GetSortingLayers();
    // Widened before adding so that a value near the int limit cannot overflow. With default index
    // 1, value -1 gives position 0, while -2 gives -1 and is rejected below.
    const long long position = static_cast<long long>(manager->GetDefaultLayerIndex()) + value;
    if (position < 0 || position >= static_cast<long long>(layers.size()))
        return nullptr;
    // Points into the vector, so it holds only until the list changes; the callers read it at
    // once.
    return &layers[static_cast<std::size_t>(position)];
}

template <typename Predicate>
int ValueOfFirst(const TagManager* manager, Predicate matches)
{
    if (manager == nullptr)
        return 0;
    const std::vector<SortingLayerEntry>& layers = manager->GetSortingLayers();
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        // The inverse of EntryAtValue: with default index 1, a match at position 2 returns 1.
        if (matches(layers[i]))
            return static_cast<int>(i) - manager->GetDefaultLayerIndex();
    }
    return 0;
}
} // namespace

std::uint32_t SortingLayerUniqueIDFromValue(int value)
{
    const SortingLayerEntry* entry = EntryAtValue(GetTagManager(), value);
    return entry != nullptr ? entry->uniqueID : 0;
}

std::uint32_t SortingLayerUserIDFromValue(int value)
{
    const SortingLayerEntry* entry = EntryAtValue(GetTagManager(), value);
    return entry != nullptr ? entry->userID : 0;
}

int SortingLayerValueFromUniqueID(std::uint32_t uniqueID)
{
    if (uniqueID == 0)
        return 0;
    return ValueOfFirst(GetTagManager(), [uniqueID](const SortingLayerEntry& entry) { return entry.uniqueID == uniqueID; });
}

std::uint32_t SortingLayerUniqueIDFromUserID(std::uint32_t userID)
{
    const TagManager* manager = GetTagManager();
    if (manager == nullptr)
        return 0;
    for (const SortingLayerEntry& entry : manager->GetSortingLayers())
    {
        if (entry.userID == userID)
            return entry.uniqueID;
    }
    return 0;
}

int SortingLayerValueFromName(const EngineString& name)
{
    // Without this, an empty name could match a layer stored without a name.
    if (name.empty())
        return 0;
    return ValueOfFirst(GetTagManager(), [&name](const SortingLayerEntry& entry) {
        return std::string_view(entry.name) == std::string_view(name);
    });
}

EngineString SortingLayerNameFromValue(int value)
{
    const SortingLayerEntry* entry = EntryAtValue(GetTagManager(), value);
    return entry != nullptr ? entry->name : EngineString();
}
