#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>
#include <vector>

class Material;
class MaterialPropertyBlock;
struct ChannelBinding;
struct FastPropertyName;
struct ColorRGBA;

// What per-renderer overrides are written into: the material being drawn (the material system
// adapts its materials to it).
class CustomPropertyTarget
{
public:
    virtual ~CustomPropertyTarget() = default;
    virtual void SetFloat(FastPropertyName name, float value) = 0;
    // Colour properties are converted to the active colour space by the material.
    virtual void SetColor(FastPropertyName name, const ColorRGBA& value) = 0;
    virtual void SetMatrix(FastPropertyName name, const Matrix4x4f& value) = 0;
};

// The part of a renderer that culling and the render loops work on: where it is, how big it is,
// its lightmap and shadow switches, its material overrides and its precomputed sorting key.
// Every renderer has it as its second base.
class RenderableBase
{
public:
    static constexpr std::uint8_t kNoLightmap = 255;

    explicit RenderableBase(std::uint8_t rendererType) : m_RendererType(rendererType) {}
    virtual ~RenderableBase() = default;
    RenderableBase(const RenderableBase&) = delete;
    RenderableBase& operator=(const RenderableBase&) = delete;

    // Draws one material's part; defined by each concrete renderer.
    virtual void Render(int materialIndex) = 0;
    // Draws one subset with the channels of the applied pass; renderers that bind their own
    // channels keep the one-argument form.
    virtual void Render(int subsetIndex, const ChannelBinding& channels)
    {
        (void)channels;
        Render(subsetIndex);
    }
    // Refreshes the world matrix and bounds from the transform (both dirty bytes may be set).
    virtual void UpdateTransformInfo() = 0;
    virtual void OnBecameVisible() { m_IsVisibleInScene = 1; }
    virtual void OnBecameInvisible() { m_IsVisibleInScene = 0; }
    virtual int GetLayer() const = 0;
    virtual float GetSortingFudge() const { return 0.0f; }
    virtual int GetMaterialCount() const = 0;
    virtual PPtr<Material> GetMaterial(int index) const = 0;
    virtual int GetSubsetIndex(int materialIndex) const { return materialIndex; }
    // Renderers drawn from one combined mesh share a non-zero value.
    virtual int GetStaticBatchIndex() const { return 0; }

    // Refreshes through UpdateTransformInfo when either dirty byte is set, then clears both.
    const AABB& GetWorldBounds();
    // -1 stores none (255); 0..255 store the value; larger values store none and are reported.
    void SetLightmapIndex(int index);
    int GetLightmapIndexInt() const { return m_LightmapIndex == kNoLightmap ? -1 : m_LightmapIndex; }
    // 254 is an index that names no lightmap.
    bool IsLightmapped() const { return m_LightmapIndex != kNoLightmap && m_LightmapIndex != 254; }
    bool HasLightmapIndex() const { return m_LightmapIndex != kNoLightmap; }
    std::uint8_t GetLightmapIndex() const { return m_LightmapIndex; }
    const Vector4f& GetLightmapTilingOffset() const { return m_LightmapTilingOffset; }
    // Recomputes the hash of the custom property block (0 when there is none or it is empty).
    void UpdatePropertiesHash();
    std::uint32_t GetPropertiesHash() const { return m_PropertiesHash; }
    const MaterialPropertyBlock* GetCustomProperties() const { return m_CustomProperties; }
    // Writes the overrides whose names the drawn subshader uses into the material being drawn, in
    // block order: 1 x 1 values as floats, 1 x 4 as colours, 4 x 4 as matrices; other shapes are
    // skipped. Nothing without a block or without used names.
    void ApplyCustomProperties(CustomPropertyTarget& material, const std::vector<int>& usedPropertyNames) const;
    bool IsVisibleInScene() const { return m_IsVisibleInScene != 0; }

    std::uint8_t GetRendererType() const { return m_RendererType; }
    bool GetCastShadows() const { return m_CastShadows != 0; }
    bool GetReceiveShadows() const { return m_ReceiveShadows != 0; }
    void SetCastShadows(bool on) { m_CastShadows = on ? 1 : 0; }
    void SetReceiveShadows(bool on) { m_ReceiveShadows = on ? 1 : 0; }
    bool IsTransformInfoDirty() const { return m_TransformInfoDirty != 0; }
    bool IsBoundsDirty() const { return m_BoundsDirty != 0; }
    const Matrix4x4f& GetWorldMatrix() const { return m_WorldMatrix; }
    const AABB& GetLocalAABB() const { return m_LocalAABB; }
    float GetInverseUniformScale() const { return m_InvScale; }
    int GetTransformType() const { return m_TransformType; }
    // (sorting order << 16) | sorting layer value as 16 unsigned bits.
    std::uint32_t GetSortingKey() const { return m_SortingKey; }

protected:
    Vector4f m_LightmapTilingOffset{1.0f, 1.0f, 0.0f, 0.0f};
    std::uint8_t m_RendererType;
    std::uint8_t m_LightmapIndex = kNoLightmap;
    std::uint8_t m_CastShadows = 1;
    std::uint8_t m_ReceiveShadows = 1;
    std::uint8_t m_IsVisibleInScene = 0;
    std::uint8_t m_TransformInfoDirty = 1;
    std::uint8_t m_BoundsDirty = 1;
    Matrix4x4f m_WorldMatrix;
    AABB m_WorldAABB;
    AABB m_LocalAABB;
    float m_InvScale = 1.0f;
    int m_TransformType = 0;
    MaterialPropertyBlock* m_CustomProperties = nullptr;
    std::uint32_t m_PropertiesHash = 0;
    std::uint32_t m_SortingKey = 0;
};
