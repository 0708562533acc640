#pragma once

#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"

// What renderers ask of the material system, answered by materials. The mesh and sprite bounds
// belong to other subsystems: they are passed on to the services given at construction (the
// ones installed before, when any), else answered "nothing there".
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

private:
    RenderingServices* m_BoundsSource;
};
