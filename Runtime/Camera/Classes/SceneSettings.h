#pragma once

#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/OcclusionComponents.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"

#include <cstddef>
#include <cstdint>

class Renderer;

// The level's scene settings (class 29, manager slot 17): the baked occlusion data of the level and
// the lists mapping the data's objects and portals to the level's renderers and portal
// components. Once awake it is the culling scene's occlusion source; the scene rebuilds its static
// part from it at the next camera.
class SceneSettings : public LevelGameManager, public OcclusionSceneSource
{
public:
    SceneSettings(MemoryLabel label, ObjectCreationMode mode);
    // Lets the culling scene drop the data first when the scene holds it.
    ~SceneSettings() override;

    void AwakeAfterLoad(int awakeMode) override;
    int GetClassIDVirtual() const override { return ClassID::SceneSettings; }
    static constexpr int kClassID = ClassID::SceneSettings;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The manager in slot 17, or null.
    static SceneSettings* Get();

    // Loads and checks a baked blob: null for no bytes, and, with the warning, for data of
    // another version or byte layout or damaged data. The caller owns the answer
    // (Occlusion::FreeOcclusionData with no allocator).
    static Occlusion::OcclusionData* LoadOcclusionData(const void* bytes, std::size_t byteCount);

    // Replaces the data (the object takes ownership; null clears it). The culling scene is told
    // when it held the old data.
    void SetOcclusionData(Occlusion::OcclusionData* data);
    dynamic_array<PPtr<Renderer>>& GetPVSObjectsArray() { return m_PVSObjectsArray; }
    dynamic_array<PPtr<OcclusionPortal>>& GetPVSPortalsArray() { return m_PVSPortalsArray; }

    // OcclusionSceneSource: loaded objects only.
    const Occlusion::OcclusionData* GetOcclusionData() const override { return m_OcclusionData; }
    int GetStaticRendererCount() const override { return static_cast<int>(m_PVSObjectsArray.size()); }
    Renderer* FindStaticRenderer(int userIndex) const override;
    int GetPortalComponentCount() const override { return static_cast<int>(m_PVSPortalsArray.size()); }
    bool BindPortal(int index, std::uint32_t gate, bool& open) override;

private:
    void FreeData();

    Occlusion::OcclusionData* m_OcclusionData = nullptr;
    dynamic_array<PPtr<Renderer>> m_PVSObjectsArray;
    dynamic_array<PPtr<OcclusionPortal>> m_PVSPortalsArray;
};

Object* ProduceSceneSettings(MemoryLabel label, ObjectCreationMode mode);
