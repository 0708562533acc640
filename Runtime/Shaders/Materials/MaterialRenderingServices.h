#pragma once

#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"

// What renderers ask of the material system, answered by materials. The mesh and sprite bounds
// belong to other subsystems: they come from the functions those subsystems give, else from the
// services given at construction (the ones installed before, when any), else "nothing there".
class MaterialRenderingServices : public RenderingServices
{
public:
    explicit MaterialRenderingServices(RenderingServices* boundsSource = nullptr) : m_BoundsSource(boundsSource) {}

    PPtr<Material> GetInstantiatedMaterial(PPtr<Material> material, Renderer& renderer, bool quiet) override;
    bool MaterialHasProperty(PPtr<Material> material, int propertyID) override;
    float MaterialGetFloat(PPtr<Material> material, int propertyID) override;
    ColorRGBA MaterialGetColor(PPtr<Material> material, int propertyID) override;
    int PropertyIDFromNameHash(std::uint32_t nameHash28) override;
    bool GetMeshFilterLocalBounds(Morvo::Component& meshFilter, AABB& bounds) override;
    bool GetSpriteRendererLocalBounds(Morvo::Component& spriteRenderer, AABB& bounds) override;

    void SetBoundsSource(RenderingServices* source) { m_BoundsSource = source; }
    RenderingServices* GetBoundsSource() const { return m_BoundsSource; }
    // The mesh and sprite classes' own answers, asked before the bounds source.
    typedef bool (*LocalBoundsFunction)(Morvo::Component& component, AABB& bounds);
    void SetBoundsFunctions(LocalBoundsFunction meshFilter, LocalBoundsFunction spriteRenderer)
    {
        m_MeshFilterBounds = meshFilter;
        m_SpriteRendererBounds = spriteRenderer;
    }

private:
    RenderingServices* m_BoundsSource;
    LocalBoundsFunction m_MeshFilterBounds = nullptr;
    LocalBoundsFunction m_SpriteRendererBounds = nullptr;
};
