#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/TagsAndLayers.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// One sorting layer. User ID 0 and unique ID 0 are the "Default" layer.
struct SortingLayerEntry
{
    EngineString name;
    std::uint32_t userID = 1;   // what scripts see as the sorting layer ID
    std::uint32_t uniqueID = 1; // what renderers store

    static const char* GetTypeString() { return "SortingLayerEntry"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(userID, "userID");
        transfer.Transfer(uniqueID, "uniqueID");
    }
};

// The project's tags, layer names and sorting layers (class 78, manager slot 2). The tag and
// layer names live in the process-wide tables, which reading this manager rebuilds; the sorting
// layers live here.
class TagManager : public GlobalGameManager
{
public:
    TagManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~TagManager() override = default;

    int GetClassIDVirtual() const override { return ClassID::TagManager; }
    bool QueryClassTrait() const override { return true; }
    // A TagManager made from code (none in the start-up data) stands for the built-ins: the
    // built-in tags and layer names, and the "Default" sorting layer alone.
    void Reset() override;

    const std::vector<SortingLayerEntry>& GetSortingLayers() const { return m_SortingLayers; }
    void SetSortingLayers(const std::vector<SortingLayerEntry>& layers);
    // The position of the "Default" layer (user ID 0); a layer's value is its position minus it.
    int GetDefaultLayerIndex() const { return m_DefaultLayerIndex; }

    // Puts a "Default" layer (IDs 0) at the front unless some layer has user ID 0.
    void EnsureDefaultSortingLayer();
    // "Default" alone, at index 0.
    void ResetSortingLayersToDefault();

    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    template <typename TransferFunction>
    void TransferReading(TransferFunction& transfer);
    template <typename TransferFunction>
    void TransferWriting(TransferFunction& transfer);
    void UpdateDefaultLayerIndex();

    std::vector<SortingLayerEntry> m_SortingLayers;
    int m_DefaultLayerIndex = 0;
};

// The TagManager in its slot, or null.
TagManager* GetTagManager();

// Sorting-layer conversions over the TagManager's list. Anything that matches no layer (or no
// TagManager at all) answers the "Default" layer: value 0, IDs 0, an empty name.
std::uint32_t SortingLayerUniqueIDFromValue(int value);
std::uint32_t SortingLayerUserIDFromValue(int value);
int SortingLayerValueFromUniqueID(std::uint32_t uniqueID);
std::uint32_t SortingLayerUniqueIDFromUserID(std::uint32_t userID);
int SortingLayerValueFromName(const EngineString& name);
EngineString SortingLayerNameFromValue(int value);

Object* ProduceTagManager(MemoryLabel label, ObjectCreationMode mode);

// The stored name of a layer field: "Builtin Layer %d" for 0..7, "User Layer %d" for 8..31.
inline void FormatLayerFieldName(int layer, char (&buffer)[24])
{
    std::snprintf(buffer, sizeof(buffer), layer < kFirstUserLayer ? "Builtin Layer %d" : "User Layer %d", layer);
}

template <typename TransferFunction>
void TagManager::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    // The manager holds no object references: reference remapping has nothing to visit.
    if constexpr (TransferFunction::kIsRemap)
        return;
    else if constexpr (TransferFunction::kIsReading)
        TransferReading(transfer);
    else
        TransferWriting(transfer);
}

template <typename TransferFunction>
void TagManager::TransferReading(TransferFunction& transfer)
{
    ResetTagsAndLayersToBuiltins();

    // The streamed kinds always read every field; the converting reader reports absent ones.
    std::vector<EngineString> tags;
    transfer.Transfer(tags, "tags", 0x800);
    if (transfer.DidReadLastField())
    {
        for (std::size_t i = 0; i < tags.size(); ++i)
            RegisterTagName(tags[i], kFirstProjectTag + static_cast<std::uint32_t>(i));
    }

    for (int layer = 0; layer < kLayerCount; ++layer)
    {
        char fieldName[24];
        FormatLayerFieldName(layer, fieldName);
        EngineString name = LayerIndexToName(layer);
        transfer.Transfer(name, fieldName, layer < kFirstUserLayer ? 0x10u : 0u);
        // Built-in layer names cannot be changed by data: what is stored for them is dropped.
        if (layer >= kFirstUserLayer && transfer.DidReadLastField())
            RegisterLayerName(layer, name);
    }

    transfer.Transfer(m_SortingLayers, "m_SortingLayers");
    EnsureDefaultSortingLayer();
    UpdateDefaultLayerIndex();
}

template <typename TransferFunction>
void TagManager::TransferWriting(TransferFunction& transfer)
{
    std::vector<EngineString> tags;
    ForEachTagInRange(kFirstProjectTag, kLastProjectTag,
                      [&tags](std::uint32_t, const EngineString& name) { tags.push_back(name); });
    // The list always ends with an empty name (a project without tags writes one empty name).
    if (tags.empty() || !tags.back().empty())
        tags.emplace_back();
    transfer.Transfer(tags, "tags", 0x800);

    for (int layer = 0; layer < kLayerCount; ++layer)
    {
        char fieldName[24];
        FormatLayerFieldName(layer, fieldName);
        EngineString name = LayerIndexToName(layer);
        transfer.Transfer(name, fieldName, layer < kFirstUserLayer ? 0x10u : 0u);
    }

    transfer.Transfer(m_SortingLayers, "m_SortingLayers");
}
