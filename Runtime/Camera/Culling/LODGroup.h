#pragma once

#include "Runtime/Camera/Culling/LODRegistry.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include <cstdint>
#include <vector>

class Transform;

// One renderer of a level.
struct LODRenderer
{
    PPtr<Renderer> renderer;

    static const char* GetTypeString() { return "LODRenderer"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// One level of detail: the renderers that draw it and the lowest fraction of
// the screen height at which it is still used.
struct LOD
{
    // Not an aggregate: readers value-initialise new elements, which must not
    // list-initialise the array.
    LOD() {}

    float screenRelativeHeight = 0.0f;
    dynamic_array<LODRenderer> renderers;

    static const char* GetTypeString() { return "LOD"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The level-of-detail group component (class 205): per level the renderers that
// draw it. While its game object is active the group owns its renderers (each
// renderer's node carries the group's registry slot and its level mask); while
// it is also enabled it holds a record in the LODRegistry, which picks each
// camera's levels. A disabled group sits in slot 0, whose mask is always empty,
// so its renderers are not drawn. Main thread only.
class LODGroup : public Component, public LODRegistryGroup, public RendererLODGroup
{
public:
    LODGroup(MemoryLabel label, ObjectCreationMode mode);
    ~LODGroup() override;

    int GetClassIDVirtual() const override { return ClassID::LODGroup; }
    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;
    void ResetFromContext() override;
    void Deactivate(int deactivateMode) override;

    // Creates the registry and listens to transform changes; the clean-up
    // destroys the registry.
    static void InitializeClass();
    static void CleanupClass();

    // LODRegistryGroup: the registry moved the record.
    void SetLODGroupIndex(int slot) override;
    int GetLODGroupIndex() const { return m_LODGroupIndex; }
    // RendererLODGroup: a renderer going away leaves the list.
    void RemoveRenderer(Renderer& renderer) override;
    void GetLODData(const Renderer& renderer, int& groupIndex, std::uint32_t& levelMask) const override;
    // The group's slot and the mask of the levels that list the renderer.
    void GetRendererLODInfo(const Renderer& renderer, int& groupIndex, std::uint32_t& levelMask) const;

    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled);
    const Vector3f& GetLocalReferencePoint() const { return m_LocalReferencePoint; }
    void SetLocalReferencePoint(const Vector3f& point);
    float GetSize() const { return m_Size; }
    void SetSize(float size);
    float GetScreenRelativeTransitionHeight() const { return m_ScreenRelativeTransitionHeight; }
    void SetScreenRelativeTransitionHeight(float height);
    const std::vector<LOD>& GetLODs() const { return m_LODs; }
    // At most the first 8 levels are kept.
    void SetLODs(const std::vector<LOD>& lods);
    int GetLODCount() const { return static_cast<int>(m_LODs.size()); }
    const dynamic_array<Renderer*>& GetRegisteredRenderers() const { return m_RegisteredRenderers; }

    // The largest absolute component of the transform's lossy scale (1 without a
    // transform).
    float GetWorldSpaceScale() const;
    void OnTransformChanged(int changeMask);

    static constexpr int kClassID = ClassID::LODGroup;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    Transform* GetTransform() const;
    bool IsGameObjectActive() const;
    void UpdateRegistration();
    void Register();
    void RegisterRenderers();
    void UnregisterRenderers();
    void Leave();
    // Keeps what was read within the range the registry and the renderers' masks
    // take.
    void ClampLevels();
    void WorldCenterAndSize(Vector3f& center, float& size) const;
    LODLevels Levels(dynamic_array<float>& heights) const;

    Vector3f m_LocalReferencePoint{0.0f, 0.0f, 0.0f};
    float m_Size = 1.0f;
    std::vector<LOD> m_LODs;
    std::int32_t m_LODGroupIndex = -1;
    bool m_Enabled = true;
    float m_ScreenRelativeTransitionHeight = 0.0f;
    dynamic_array<Renderer*> m_RegisteredRenderers;
};

Object* ProduceLODGroup(MemoryLabel label, ObjectCreationMode mode);
// The quality settings' level-of-detail values reach the registry; false
// without one.
bool SetLODRegistryValues(float bias, int maximumLevel);
