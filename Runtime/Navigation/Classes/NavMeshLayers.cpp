/*
 * Holds the project's table of layer names and travel costs and keeps a running crowd in step with
 * it. Reset, which the constructor also runs, fills the table with defaults and three built-in
 * layers, and Transfer then reads or writes each entry under a field name built once at start-up.
 * A cost change is stored first and then passed on through the manager hooks, so the table also
 * works while no navigation manager exists.
 */
#include "Runtime/Navigation/Classes/NavMeshLayers.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Navigation/Classes/NavMeshManagerHooks.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cstdio>
#include <cstring>

namespace
{
struct LayerFieldNames
{
    char names[NavMeshLayers::kLayerCount][24];
    LayerFieldNames()
    {
        for (unsigned i = 0; i < NavMeshLayers::kLayerCount; ++i)
        {
            // Index 2 gives "Built-in Layer 2", index 3 gives "User Layer 0" and index 31 "User
            // Layer 28"; all fit the 24 characters. Transfer uses these strings as field names, so
            // changing them would orphan data saved under the old ones.
            if (i < NavMeshLayers::kBuiltinLayerCount)
                std::snprintf(names[i], sizeof(names[i]), "Built-in Layer %u", i);
            else
                std::snprintf(names[i], sizeof(names[i]), "User Layer %u", i - NavMeshLayers::kBuiltinLayerCount);
        }
    }
};
const LayerFieldNames kFieldNames;
} // namespace

NavMeshLayers::NavMeshLayers(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    Reset();
}

void NavMeshLayers::Reset()
{
    GlobalGameManager::Reset();
    for (NavMeshLayerData& layer : m_Layers)
        layer = NavMeshLayerData();
    // The last value is editType: 2 leaves just the cost editable, 0 neither name nor cost. The
    // other 29 layers keep the default of 3, with both editable.
    m_Layers[0] = {EngineString("Default"), 1.0f, 2};
    m_Layers[1] = {EngineString("Not Walkable"), 1.0f, 0};
    m_Layers[2] = {EngineString("Jump"), 2.0f, 2};
}

NavMeshLayers* NavMeshLayers::Get()
{
    Object* manager = GetManagerFromContext(kNavMeshLayersSlot);
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::NavMeshLayers)
               ? static_cast<NavMeshLayers*>(manager)
               : nullptr;
}

const char* NavMeshLayers::LayerFieldName(unsigned index)
{
    return kFieldNames.names[index % kLayerCount];
}

float NavMeshLayers::GetLayerCost(unsigned index) const
{
    if (index >= kLayerCount)
    {
        ErrorString("Index out of bounds");
        return 0.0f;
    }
    return m_Layers[index].cost;
}

void NavMeshLayers::SetLayerCost(unsigned index, float cost)
{
    if (index >= kLayerCount)
    {
        ErrorString("Index out of bounds");
        return;
    }
    m_Layers[index].cost = cost;
    // The hook is empty while no navigation manager exists; the stored cost is then the only
    // effect.
    if (const auto setLayerCost = GetNavMeshManagerHooks().setLayerCost)
        setLayerCost(index, cost);
}

// A null name counts as length 0 and so finds the first unnamed layer, which is index 3 after
// Reset.
int NavMeshLayers::GetLayerFromName(const char* name) const
{
    const std::size_t length = name != nullptr ? std::strlen(name) : 0;
    for (unsigned i = 0; i < kLayerCount; ++i)
    {
        const EngineString& layerName = m_Layers[i].name;
        // Sizes are compared first, so memcmp stays within both strings and a mere prefix doesn't
        // match.
        if (layerName.size() == length && std::memcmp(layerName.c_str(), name != nullptr ? name : "", length) == 0)
            return int(i);
    }
    return -1;
}

template <typename TransferFunction>
void NavMeshLayers::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    for (unsigned i = 0; i < kLayerCount; ++i)
        transfer.Transfer(m_Layers[i], kFieldNames.names[i]);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(NavMeshLayers)

Object* ProduceNavMeshLayers(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(NavMeshLayers, label)(label, mode);
}
