#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/Scene/GameManager.h"

// One nav mesh layer: its name, the cost per unit travelled on it, and which of the two
// the project may edit (bit 0 the name, bit 1 the cost; it only chooses meta flags).
struct NavMeshLayerData
{
    EngineString name;
    float cost = 1.0f;
    std::int32_t editType = 3;

    static const char* GetTypeString() { return "NavMeshLayerData"; }
    // Field meta flags: 0x10 keeps a field from being edited, 0x11 also hides it.
    static constexpr std::uint32_t kNotEditable = 0x10;
    static constexpr std::uint32_t kHiddenNotEditable = 0x11;
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name", (editType & 1) != 0 ? 0u : kNotEditable);
        transfer.Transfer(cost, "cost", (editType & 2) != 0 ? 0u : kNotEditable);
        transfer.Transfer(editType, "editType", kHiddenNotEditable);
    }
};

// The project's table of the 32 nav mesh layers (class 126, manager slot 15). Path searches
// of the nav mesh asset and every agent joining the crowd read the costs.
class NavMeshLayers : public GlobalGameManager
{
public:
    static constexpr unsigned kLayerCount = 32;
    static constexpr unsigned kBuiltinLayerCount = 3;

    NavMeshLayers(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::NavMeshLayers; }
    static constexpr int kClassID = ClassID::NavMeshLayers;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The manager in slot 15, or null.
    static NavMeshLayers* Get();

    // Indices are unsigned, so a negative one from a script is refused like 32 or more:
    // "Index out of bounds" is logged, the getter answers 0 and the setter changes nothing.
    float GetLayerCost(unsigned index) const;
    // Any cost is stored as given; the crowd hears of it through the manager hooks.
    void SetLayerCost(unsigned index, float cost);
    // The first layer whose name matches exactly (case included), or -1.
    int GetLayerFromName(const char* name) const;

    const NavMeshLayerData& GetLayer(unsigned index) const { return m_Layers[index % kLayerCount]; }
    // The serialized field name of a layer: "Built-in Layer 0" .. 2, "User Layer 0" .. 28.
    static const char* LayerFieldName(unsigned index);

private:
    NavMeshLayerData m_Layers[kLayerCount];
};

Object* ProduceNavMeshLayers(MemoryLabel label, ObjectCreationMode mode);
