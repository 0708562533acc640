#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>
#include <vector>

class Material;
class Mesh;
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
    // Run-time only: squared horizontal distance from the camera that culled the trees last (the
    // renderer's sort key); never stored.
    float viewDistanceSq = 0.0f;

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

// The trees of a terrain asset: prototypes and instances as stored, and the render data the tree
// renderers take from each prototype's prefab. Instances are kept valid (positions inside 0..1,
// prototype indices in range); every change tells the asset's users, so renderers never read a
// database in the middle of one. Main thread only.
class TreeDatabase
{
public:
    // What drawing one prototype needs. The material copies belong to the record (hidden, never
    // saved; the database releases them) and are held by reference: a copy destroyed from outside
    // reads as null.
    struct Prototype
    {
        PPtr<Morvo::GameObject> prefab;
        PPtr<Mesh> mesh;
        dynamic_array<float> inverseAlphaCutoff;
        dynamic_array<PPtr<Material>> materials;
        dynamic_array<ColorRGBA> originalColors;
        dynamic_array<PPtr<Material>> imposterMaterials;
        float treeHeight = 1.0f;
        float treeVisibleHeight = 1.0f;
        float treeWidth = 1.0f;
        float treeAspectRatio = 1.0f;
        AABB bounds;
        float bendFactor = 0.0f;

        // Fills the record from the prototype's prefab; logs and leaves it (partly) empty when the
        // prefab, its mesh, its renderer or a material is missing.
        void Set(const TreePrototype& prototype, TerrainData& terrainData);
        // One material slot: copies for mesh drawing and for the billboard images. False when the
        // shader has no billboard shader (the imposter copy keeps the material's own shader).
        bool SetMaterial(int index, Material& material);
        // Destroys the material copies and empties every vector.
        void Release();
        int GetMaterialCount() const { return int(materials.size()); }
    };

    explicit TreeDatabase(TerrainData& owner) : m_Owner(owner) {}
    ~TreeDatabase();
    TreeDatabase(const TreeDatabase&) = delete;
    TreeDatabase& operator=(const TreeDatabase&) = delete;

    dynamic_array<TreeInstance>& GetInstances() { return m_Instances; }
    const dynamic_array<TreeInstance>& GetInstances() const { return m_Instances; }
    dynamic_array<TreePrototype>& GetTreePrototypes() { return m_TreePrototypes; }
    const dynamic_array<TreePrototype>& GetTreePrototypes() const { return m_TreePrototypes; }
    const std::vector<Prototype>& GetRenderPrototypes() const { return m_RenderPrototypes; }
    TerrainData& GetOwner() const { return m_Owner; }

    // Replaces the prototypes, drops instances they no longer cover, rebuilds the render data.
    void SetTreePrototypes(const dynamic_array<TreePrototype>& prototypes);
    // After the caller replaced the instances: validates them and tells the users (flag 2).
    void SetTreeInstances();
    // Rebuilds the render data of every prototype and tells the users (flag 8).
    void RefreshPrototypes();
    // Positions into 0..1 (not-a-number becomes 0); instances of an unknown prototype are removed,
    // with one error per distinct index.
    void ValidateTrees();
    // Appends a tree standing on the ground; refuses an unknown prototype index.
    bool AddTree(const TreeInstance& instance);
    // Removes the trees of the prototype (-1: any) within the radius of the position (normalised x,
    // z); answers how many went.
    int RemoveTrees(const Vector2f& position, float radius, int prototypeIndex);
    // Puts every tree back on the ground after height changes.
    void RecalculateTreePositions();

private:
    float GroundHeight(float x, float z) const;
    void ReleaseRenderPrototypes();

    TerrainData& m_Owner;
    dynamic_array<TreeInstance> m_Instances;
    dynamic_array<TreePrototype> m_TreePrototypes;
    std::vector<Prototype> m_RenderPrototypes;
};
