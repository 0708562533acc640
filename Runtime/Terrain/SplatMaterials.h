#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/ObjectReferences.h"

class Material;
class Shader;
class TerrainData;

// The materials one terrain renderer draws with: near patches take one splat material per group of
// four layers (the first-pass shader for layers 0-3, the add-pass shader for every later group,
// each drawn one queue after the one before), with an alphamap as the control map; far patches take
// one material showing the base map. Shaders and properties come from the game's template material
// when there is one. Materials are made on first use and kept until the template changes. Main
// thread only.
class SplatMaterials
{
public:
    static constexpr int kMaxSplatMaterials = 32; // 128 layers; later layers are not drawn

    explicit SplatMaterials(PPtr<TerrainData> terrainData);
    ~SplatMaterials();
    SplatMaterials(const SplatMaterials&) = delete;
    SplatMaterials& operator=(const SplatMaterials&) = delete;

    void Cleanup();
    void UpdateShaders(Material* materialTemplate);
    // Null only when no shader at all could be found.
    Material* GetSplatBaseMaterial(Material* materialTemplate);
    // The materials of the passes, in drawing order; count 0 only when no shader could be found.
    Material* const* GetSplatMaterials(Material* materialTemplate, int& count);
    void SetSplatTextures(Material& material, int slot, int layer, bool withNormals);

    Shader* GetBaseMapShader() const;
    Shader* GetFirstPassShader() const;
    Shader* GetAddPassShader() const;

private:
    PPtr<TerrainData> m_TerrainData;
    // Held by reference so a shader or template that goes away is never read through a stale pointer.
    PPtr<Shader> m_BaseMapShader;
    PPtr<Shader> m_FirstPassShader;
    PPtr<Shader> m_AddPassShader;
    PPtr<Material> m_SplatMaterials[kMaxSplatMaterials];
    PPtr<Material> m_BaseMapMaterial;
    PPtr<Material> m_Template;
    bool m_ShadersKnown = false;
    bool m_MissingShadersReported = false;
};

// Makes the terrain renderers draw with SplatMaterials (one set per renderer).
void InstallTerrainSplatMaterials();
