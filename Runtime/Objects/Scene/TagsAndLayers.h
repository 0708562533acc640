#pragma once

// The names behind tag numbers and layer indices: process-wide tables that live from the runtime
// start to its end. Reading the TagManager fills them; everything else only looks names up.
// Main thread only.
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>

// Built-in tag numbers; the project's tags follow from kFirstProjectTag in list order.
enum BuiltinTag : std::uint32_t
{
    kUntaggedTag = 0,
    kRespawnTag = 1,
    kFinishTag = 2,
    kEditorOnlyTag = 3,
    kMainCameraTag = 5,
    kPlayerTag = 6,
    kGameControllerTag = 7,
};
constexpr std::uint32_t kFirstProjectTag = 20000;
// The highest project tag the TagManager writes back.
constexpr std::uint32_t kLastProjectTag = 30000;

constexpr int kLayerCount = 32;
// Layers 0 to 7 are built in; their names cannot be changed by data.
constexpr int kFirstUserLayer = 8;

// The runtime registry's pair: the three maps come into being empty and go away.
void CreateTagAndLayerTables();
void DestroyTagAndLayerTables();

// The tag's name, or a shared empty string for a number that is not registered.
const EngineString& TagNumberToName(std::uint32_t tag);
// The tag number, or -1 for an unknown name (exact, case-sensitive).
std::int32_t TagNameToNumber(const EngineString& name);
// The layer's name (empty when unnamed). An index of 32 or more (negative ones too) reports
// "Layer index out of bounds" and answers a shared empty string.
const EngineString& LayerIndexToName(int layer);
// The layer index, or -1 for an unknown name.
int LayerNameToIndex(const EngineString& name);

// Enters one name. The first registration of a name or number stays in force; a second is
// reported (log) and refused by the map that holds it, while the other map still takes it.
void RegisterTagName(const EngineString& name, std::uint32_t tag);
void RegisterLayerName(int layer, const EngineString& name);

// Empties the tables, resets the TagManager's sorting layers to "Default" alone (when one is in
// its slot), then enters the built-in tags and layer names.
void ResetTagsAndLayersToBuiltins();

// Calls function(tag, name) for every registered tag from first to last, in number order.
template <typename Function>
void ForEachTagInRange(std::uint32_t first, std::uint32_t last, Function function);

namespace TagTablesDetail
{
typedef void (*TagVisitor)(void* context, std::uint32_t tag, const EngineString& name);
void VisitTagsInRange(std::uint32_t first, std::uint32_t last, TagVisitor visitor, void* context);
}

template <typename Function>
void ForEachTagInRange(std::uint32_t first, std::uint32_t last, Function function)
{
    TagTablesDetail::VisitTagsInRange(
        first, last,
        [](void* context, std::uint32_t tag, const EngineString& name) { (*static_cast<Function*>(context))(tag, name); },
        &function);
}
