#pragma once

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"

#include <map>
#include <string>
#include <vector>

// A concrete renderer for tests (supplied as class 23): its local box is whatever the test sets.
class TestRenderer : public Renderer
{
public:
    TestRenderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(7, label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::MeshRenderer; }
    void Render(int) override {}
    void UpdateLocalAABB() override
    {
        ++localAABBUpdates;
        m_LocalAABB = localBox;
    }

    AABB localBox{Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)};
    int localAABBUpdates = 0;
};

Object* ProduceTestRenderer(MemoryLabel label, ObjectCreationMode mode);
void SupplyTestRenderer();

// A culling scene kept in plain arrays: it swaps the last node into a removed one, as the real
// scene does, and can be locked.
class TestCullingScene : public CullingSceneInterface
{
public:
    int AddRenderer(Renderer& renderer) override;
    void RemoveNode(int handle) override;
    void QueueBoundsUpdate(int handle) override;
    SceneEntry& GetEntry(int handle) override { return entries[static_cast<std::size_t>(handle)]; }
    AABB& GetEntryBounds(int handle) override { return bounds[static_cast<std::size_t>(handle)]; }
    Renderer* RendererAt(int handle) const
    {
        return static_cast<Renderer*>(entries[static_cast<std::size_t>(handle)].renderable);
    }

    std::vector<SceneEntry> entries;
    std::vector<AABB> bounds;
    std::vector<int> dirtyList;
    bool locked = false;
    int invalidRemovals = 0;
};

// Materials as plain records: property values by (material instance ID, property ID), property
// IDs by name hash, and mesh bounds by mesh-filter instance ID.
class TestRenderingServices : public RenderingServices
{
public:
    PPtr<Material> GetInstantiatedMaterial(PPtr<Material> material, Renderer& renderer, bool quiet) override;
    bool MaterialHasProperty(PPtr<Material> material, int propertyID) override;
    float MaterialGetFloat(PPtr<Material> material, int propertyID) override;
    ColorRGBA MaterialGetColor(PPtr<Material> material, int propertyID) override;
    int PropertyIDFromNameHash(std::uint32_t nameHash28) override;
    bool GetMeshFilterLocalBounds(Morvo::Component& meshFilter, AABB& bounds) override;
    bool GetSpriteRendererLocalBounds(Morvo::Component& spriteRenderer, AABB& bounds) override;

    std::map<std::pair<std::int32_t, int>, ColorRGBA> properties;
    std::map<std::uint32_t, int> propertyIDs;
    std::map<std::int32_t, AABB> meshBounds;
    // Instances made so far: (source material, renderer instance ID) -> copy.
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> instances;
    std::int32_t nextInstanceID = -900002;
};
