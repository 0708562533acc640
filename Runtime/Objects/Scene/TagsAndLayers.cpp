/*
 * Holds the tag and layer names in process-wide tables: two maps for tags, one per direction, and
 * for layers a name map beside a fixed array of slots. The maps must be created before names are
 * registered; until then registration does nothing and name lookups answer -1. A reset empties
 * everything and enters the built-ins first, so project names registered later cannot displace
 * them.
 */
#include "Runtime/Objects/Scene/TagsAndLayers.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/TagManager.h"

#include <map>
#include <string_view>

namespace
{
// Byte-wise, a shorter text first on a common prefix.
struct NameLess
{
    bool operator()(const EngineString& a, const EngineString& b) const
    {
        return std::string_view(a) < std::string_view(b);
    }
};

// Ordered by number, which VisitTagsInRange relies on to find its start and to visit in ascending
// order.
typedef std::map<std::uint32_t, EngineString> TagNumberMap;
typedef std::map<EngineString, std::uint32_t, NameLess> TagNameMap;
typedef std::map<EngineString, int, NameLess> LayerNameMap;

TagNumberMap* g_TagNumbers = nullptr;
TagNameMap* g_TagNames = nullptr;
LayerNameMap* g_LayerNames = nullptr;
// Exists independently of the maps, so reading a layer name needs no null check. An empty slot
// means an unnamed layer.
EngineString g_LayerNameSlots[kLayerCount];
// Answered for a layer index out of range; emptied again at clean-up.
EngineString g_OutOfRangeLayerName;

// TagNumberToName returns a reference, so the "not found" answer needs an object that outlives the
// call.
const EngineString& UnknownTagName()
{
    static const EngineString empty;
    return empty;
}

// The object the "already registered" entries name: the TagManager in its slot, if any.
std::int32_t TagManagerInstanceID()
{
    const Object* manager = GetManagerFromContext(kTagManagerSlot);
    return manager != nullptr ? manager->GetInstanceID() : 0;
}

void LogAlreadyRegistered(const char* prefix, const EngineString& name)
{
    EngineString message(prefix);
    message += name;
    message += " already registered";
    ReportLogEntry(message.CStr(), 0, __FILE__, __LINE__, kLogModeLog, TagManagerInstanceID());
}

struct BuiltinTagName
{
    std::uint32_t tag;
    const char* name;
};
// Registered in this order.
constexpr BuiltinTagName kBuiltinTags[] = {
    {kUntaggedTag, "Untagged"},  {kRespawnTag, "Respawn"},           {kFinishTag, "Finish"},
    {kEditorOnlyTag, "EditorOnly"}, {kMainCameraTag, "MainCamera"}, {kGameControllerTag, "GameController"},
    {kPlayerTag, "Player"},
};

struct BuiltinLayerName
{
    int layer;
    const char* name;
};
// Indices 3, 6 and 7 have no entry here, so those built-in layers stay unnamed.
constexpr BuiltinLayerName kBuiltinLayers[] = {
    {0, "Default"}, {1, "TransparentFX"}, {2, "Ignore Raycast"}, {4, "Water"}, {5, "UI"},
};
} // namespace

void CreateTagAndLayerTables()
{
    // Drops existing maps first, so a repeated call starts empty instead of leaking the old ones.
    DestroyTagAndLayerTables();
    g_TagNumbers = MORVO_NEW(TagNumberMap, kMemBaseObject)();
    g_TagNames = MORVO_NEW(TagNameMap, kMemBaseObject)();
    g_LayerNames = MORVO_NEW(LayerNameMap, kMemBaseObject)();
}

void DestroyTagAndLayerTables()
{
    MORVO_DELETE(g_TagNumbers, kMemBaseObject);
    MORVO_DELETE(g_TagNames, kMemBaseObject);
    MORVO_DELETE(g_LayerNames, kMemBaseObject);
    // Null is what the lookups and registrations test for; a pointer left in place would dangle.
    g_TagNumbers = nullptr;
    g_TagNames = nullptr;
    g_LayerNames = nullptr;
    for (EngineString& name : g_LayerNameSlots)
        name.clear();
    g_OutOfRangeLayerName = EngineString();
}

const EngineString& TagNumberToName(std::uint32_t tag)
{
    if (g_TagNumbers == nullptr)
        return UnknownTagName();
    const auto found = g_TagNumbers->find(tag);
    return found != g_TagNumbers->end() ? found->second : UnknownTagName();
}

std::int32_t TagNameToNumber(const EngineString& name)
{
    if (g_TagNames == nullptr)
        return -1;
    const auto found = g_TagNames->find(name);
    // The signed result leaves room for -1 as "unknown", since 0 is a real tag, "Untagged".
    return found != g_TagNames->end() ? static_cast<std::int32_t>(found->second) : -1;
}

const EngineString& LayerIndexToName(int layer)
{
    // As unsigned, -1 becomes 4294967295, so one comparison rejects both ends of the range.
    if (static_cast<unsigned>(layer) >= static_cast<unsigned>(kLayerCount))
    {
        ErrorString("Layer index out of bounds");
        return g_OutOfRangeLayerName;
    }
    return g_LayerNameSlots[layer];
}

int LayerNameToIndex(const EngineString& name)
{
    if (g_LayerNames == nullptr)
        return -1;
    const auto found = g_LayerNames->find(name);
    return found != g_LayerNames->end() ? found->second : -1;
}

void RegisterTagName(const EngineString& name, std::uint32_t tag)
{
    if (g_TagNames == nullptr || g_TagNumbers == nullptr)
        return;
    // emplace keeps an existing entry. Registering "Player" again as 20000 leaves the name
    // pointing at 6, yet the number map below still takes 20000 as "Player". Repeated empty names
    // pass silently, because a project's tag list may hold several.
    if (!g_TagNames->emplace(name, tag).second && !name.empty())
        LogAlreadyRegistered("Default GameObject Tag: ", name);
    if (!g_TagNumbers->emplace(tag, name).second)
        LogAlreadyRegistered("Default GameObject Tag for name: ", name);
}

void RegisterLayerName(int layer, const EngineString& name)
{
    if (g_LayerNames == nullptr || static_cast<unsigned>(layer) >= static_cast<unsigned>(kLayerCount))
        return;
    if (!g_LayerNames->emplace(name, layer).second && !name.empty())
        LogAlreadyRegistered("Default GameObject BitMask: ", name);
    // The slot is filled even when the name map refused the name. Naming layer 8 "Water" leaves
    // the name lookup at 4, while slot 8 also reads "Water".
    if (g_LayerNameSlots[layer].empty())
        g_LayerNameSlots[layer] = name;
    else
        LogAlreadyRegistered("Default GameObject BitMask for name: ", name);
}

void ResetTagsAndLayersToBuiltins()
{
    if (g_TagNames != nullptr)
        g_TagNames->clear();
    if (g_TagNumbers != nullptr)
        g_TagNumbers->clear();
    if (g_LayerNames != nullptr)
        g_LayerNames->clear();
    for (EngineString& name : g_LayerNameSlots)
        name.clear();

    if (TagManager* manager = GetTagManager())
        manager->ResetSortingLayersToDefault();

    // Has to follow the clearing above, or the built-ins would collide with their own earlier
    // entries and be logged as already registered.
    for (const BuiltinTagName& builtin : kBuiltinTags)
        RegisterTagName(EngineString(builtin.name), builtin.tag);
    for (const BuiltinLayerName& builtin : kBuiltinLayers)
        RegisterLayerName(builtin.layer, EngineString(builtin.name));
}

namespace TagTablesDetail
{
void VisitTagsInRange(std::uint32_t first, std::uint32_t last, TagVisitor visitor, void* context)
{
    if (g_TagNumbers == nullptr || first > last)
        return;
    // lower_bound lands on the first registered number at or after the start, so gaps cost
    // nothing: a range from 20000 skips the built-in tags. The visitor must not empty the table,
    // as that would invalidate the iterator.
    for (auto it = g_TagNumbers->lower_bound(first); it != g_TagNumbers->end() && it->first <= last; ++it)
        visitor(context, it->first, it->second);
}
} // namespace TagTablesDetail
