#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>

class TerrainData;
namespace Morvo
{
class GameObject;
}

// One placed tree: position normalised to the terrain (0..1 on every axis), its scales and
// colours, and the index of its prototype. A constructed instance is all zero.
struct TreeInstance
{
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    float widthScale = 0.0f;
    float heightScale = 0.0f;
    ColorRGBA8 color = ColorRGBA8(0, 0, 0, 0);
    ColorRGBA8 lightmapColor = ColorRGBA8(0, 0, 0, 0);
    std::int32_t index = 0;
    // Run-time only (the renderer's sort key); never stored.
    float temporaryDistance = 0.0f;

    static const char* GetTypeString() { return "TreeInstance"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

struct TreePrototype
{
    PPtr<Morvo::GameObject> prefab;
    float bendFactor = 1.0f;

    static const char* GetTypeString() { return "TreePrototype"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The trees of a terrain asset. Their stored records travel inside the detail database's record;
// the run-time steps (prototype refresh, validation) come with the tree renderer.
class TreeDatabase
{
public:
    explicit TreeDatabase(TerrainData& owner) : m_Owner(owner) {}

    dynamic_array<TreeInstance>& GetInstances() { return m_Instances; }
    const dynamic_array<TreeInstance>& GetInstances() const { return m_Instances; }
    dynamic_array<TreePrototype>& GetTreePrototypes() { return m_TreePrototypes; }
    const dynamic_array<TreePrototype>& GetTreePrototypes() const { return m_TreePrototypes; }
    TerrainData& GetOwner() const { return m_Owner; }

    // Cells the tree renderer fills.
    void RefreshPrototypes() {}
    void ValidateTrees() {}

private:
    TerrainData& m_Owner;
    dynamic_array<TreeInstance> m_Instances;
    dynamic_array<TreePrototype> m_TreePrototypes;
};
