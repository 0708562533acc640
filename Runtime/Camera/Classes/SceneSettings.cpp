#include "Runtime/Camera/Classes/SceneSettings.h"

#include "Runtime/Camera/Occlusion/OcclusionData.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cstring>

SceneSettings::SceneSettings(MemoryLabel label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_PVSObjectsArray(kMemDynamicArray), m_PVSPortalsArray(kMemDynamicArray)
{
}

SceneSettings::~SceneSettings()
{
    if (CullingScene* scene = CullingScene::Get())
    {
        if (scene->GetOcclusionData() == m_OcclusionData)
            scene->InvalidateOcclusion();
        // The scene must not ask a destroyed object for its lists at its next rebuild.
        if (scene->GetOcclusionSource() == this)
            scene->SetOcclusionSource(nullptr);
    }
    Occlusion::FreeOcclusionData(m_OcclusionData, nullptr);
    m_OcclusionData = nullptr;
}

SceneSettings* SceneSettings::Get()
{
    Object* manager = GetManagerFromContext(kSceneSettingsSlot);
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::SceneSettings)
               ? static_cast<SceneSettings*>(manager)
               : nullptr;
}

void SceneSettings::AwakeAfterLoad(int awakeMode)
{
    LevelGameManager::AwakeAfterLoad(awakeMode);
    if (CullingScene* scene = CullingScene::Get())
    {
        scene->SetOcclusionSource(this);
        scene->InvalidateOcclusion();
    }
}

Occlusion::OcclusionData* SceneSettings::LoadOcclusionData(const void* bytes, std::size_t byteCount)
{
    if (bytes == nullptr || byteCount == 0)
        return nullptr;
    // The loader converts the other byte order and refuses blobs its validator rejects (the
    // runtime follows the blob's offsets unchecked); those answer null and take the warning too.
    Occlusion::OcclusionData* data = Occlusion::LoadOcclusionDataFromMemory(bytes, byteCount, nullptr);
    if (Occlusion::CheckOcclusionData(data) == Occlusion::kOcclusionOk)
        return data;
    WarningString("Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.");
    // Data of another version is loaded but never used: freed here rather than leaked.
    Occlusion::FreeOcclusionData(data, nullptr);
    return nullptr;
}

void SceneSettings::FreeData()
{
    if (m_OcclusionData == nullptr)
        return;
    // The scene's runtime reads the blob at every query: it lets go before the blob is freed.
    if (CullingScene* scene = CullingScene::Get())
    {
        if (scene->GetOcclusionData() == m_OcclusionData)
            scene->InvalidateOcclusion();
    }
    Occlusion::FreeOcclusionData(m_OcclusionData, nullptr);
    m_OcclusionData = nullptr;
}

void SceneSettings::SetOcclusionData(Occlusion::OcclusionData* data)
{
    if (data == m_OcclusionData)
        return;
    FreeData();
    m_OcclusionData = data;
}

Renderer* SceneSettings::FindStaticRenderer(int userIndex) const
{
    if (userIndex < 0 || userIndex >= GetStaticRendererCount())
        return nullptr;
    Object* object = FindObjectByInstanceID(m_PVSObjectsArray[static_cast<std::size_t>(userIndex)].GetInstanceID());
    return object != nullptr && object->IsDerivedFromClass(ClassID::Renderer) ? static_cast<Renderer*>(object)
                                                                                : nullptr;
}

// Only a loaded portal component answers; the scene leaves the gate of any other reference
// closed.
bool SceneSettings::BindPortal(int index, std::uint32_t gate, bool& open)
{
    if (index < 0 || index >= GetPortalComponentCount())
        return false;
    OcclusionPortal* portal =
        AsOcclusionPortal(FindObjectByInstanceID(m_PVSPortalsArray[static_cast<std::size_t>(index)].GetInstanceID()));
    if (portal == nullptr)
        return false;
    portal->SetPortalIndex(static_cast<int>(gate));
    open = portal->IsEffectivelyOpen();
    return true;
}

template <typename TransferFunction>
void SceneSettings::Transfer(TransferFunction& transfer)
{
    LevelGameManager::Transfer(transfer);
    if constexpr (TransferFunction::kIsRemap)
    {
        // Reference remapping visits the lists only; the blob holds no references.
    }
    else if constexpr (TransferFunction::kIsReading)
    {
        dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
        transfer.Transfer(bytes, "m_PVSData");
        // A stored object without the field keeps the current data.
        if (transfer.DidReadLastField())
        {
            Occlusion::OcclusionData* data = bytes.empty() ? nullptr : LoadOcclusionData(bytes.data(), bytes.size());
            SetOcclusionData(data);
        }
    }
    else
    {
        dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
        if (m_OcclusionData != nullptr)
        {
            bytes.resize_uninitialized(Occlusion::GetOcclusionDataSize(m_OcclusionData));
            std::memcpy(bytes.data(), m_OcclusionData, bytes.size());
        }
        transfer.Transfer(bytes, "m_PVSData");
    }
    transfer.Transfer(m_PVSObjectsArray, "m_PVSObjectsArray");
    transfer.Transfer(m_PVSPortalsArray, "m_PVSPortalsArray");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SceneSettings)

Object* ProduceSceneSettings(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(SceneSettings, label)(label, mode);
}
