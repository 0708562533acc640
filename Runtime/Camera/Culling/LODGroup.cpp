/*
 * Keeps a level-of-detail group in step with its registry record and with the scene nodes of its
 * renderers. Register obtains a slot and writes it, with a level mask, into the nodes; Leave
 * undoes both. m_LODGroupIndex carries the state between them: -1 means not registered, 0 means
 * registered without a record, and a positive value is the record's slot. Changes to the levels,
 * size or reference point of a registered group go through UpdateRegistration, which leaves and
 * registers again. Transform changes just update the existing record.
 */
#include "Runtime/Camera/Culling/LODGroup.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
void OnLODGroupTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<LODGroup*>(receiver)->OnTransformChanged(data.GetInt());
}

// The renderer's node, when it is in the scene.
SceneEntry* NodeOf(const Renderer& renderer)
{
    CullingSceneInterface* scene = GetCullingSceneInterface();
    if (scene == nullptr || !renderer.IsInScene())
        return nullptr;
    return &scene->GetEntry(renderer.GetSceneHandle());
}
} // namespace

template <typename TransferFunction>
void LODRenderer::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(renderer, "renderer");
}

template <typename TransferFunction>
void LOD::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(screenRelativeHeight, "screenRelativeHeight");
    transfer.Transfer(renderers, "renderers");
}

LODGroup::LODGroup(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_RegisteredRenderers(kMemDynamicArray)
{
}

LODGroup::~LODGroup()
{
    // Renderers that outlive the group must not keep pointing at it.
    Leave();
}

void LODGroup::InitializeClass()
{
    // Has to exist before an enabled group registers: without a registry Register falls back to
    // slot 0 and the group's renderers are hidden.
    LODRegistry::Create();
    RegisterMessageCallback(ClassID::LODGroup, kOnTransformChanged, &OnLODGroupTransformChanged, kMessageParameterInt);
}

void LODGroup::CleanupClass()
{
    LODRegistry::Destroy();
}

template <typename TransferFunction>
void LODGroup::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_LocalReferencePoint, "m_LocalReferencePoint");
    transfer.Transfer(m_Size, "m_Size");
    transfer.Transfer(m_ScreenRelativeTransitionHeight, "m_ScreenRelativeTransitionHeight");
    transfer.Transfer(m_LODs, "m_LODs");
    transfer.Transfer(m_Enabled, "m_Enabled");
    if constexpr (TransferFunction::kIsReading)
        ClampLevels();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(LODGroup)

void LODGroup::ClampLevels()
{
    // Each level takes one bit in a renderer's mask, so the number of levels is bounded. With a
    // maximum of 8, a list of ten loses its last two.
    if (m_LODs.size() > static_cast<std::size_t>(kMaximumLODLevels))
        m_LODs.resize(static_cast<std::size_t>(kMaximumLODLevels));
}

void LODGroup::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    ClampLevels();
    // Loading may have replaced m_LODs while the group was registered. Leaving works from
    // m_RegisteredRenderers, so the renderers taken under the old levels are still released.
    UpdateRegistration();
}

void LODGroup::CheckConsistency()
{
    Component::CheckConsistency();
    ClampLevels();
}

void LODGroup::Reset()
{
    Component::Reset();
    m_Size = 1.0f;
    m_LocalReferencePoint = Vector3f(0.0f, 0.0f, 0.0f);
    m_ScreenRelativeTransitionHeight = 0.0f;
    m_LODs.clear();
}

void LODGroup::ResetFromContext()
{
    Component::ResetFromContext();
    const float heights[] = {0.6f, 0.3f, 0.1f};
    for (float height : heights)
    {
        LOD level;
        level.screenRelativeHeight = height;
        // Appends to the levels already there, so exactly these three result only when the list
        // was empty before.
        m_LODs.push_back(level);
    }
    ClampLevels();
}

void LODGroup::Deactivate(int deactivateMode)
{
    Component::Deactivate(deactivateMode);
    Leave();
}

Transform* LODGroup::GetTransform() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

bool LODGroup::IsGameObjectActive() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}

float LODGroup::GetWorldSpaceScale() const
{
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return 1.0f;
    const Vector3f scale = transform->GetLossyScale();
    // A scale of (-2, 1, 0.5) gives 2: mirroring doesn't matter, and the longest axis decides.
    return std::max(std::fabs(scale.x), std::max(std::fabs(scale.y), std::fabs(scale.z)));
}

void LODGroup::WorldCenterAndSize(Vector3f& center, float& size) const
{
    // The size is measured in local units, so a size of 3 under a world scale of 2 becomes 6.
    size = GetWorldSpaceScale() * m_Size;
    Transform* transform = GetTransform();
    center = transform != nullptr ? transform->TransformPoint(m_LocalReferencePoint) : m_LocalReferencePoint;
}

LODLevels LODGroup::Levels(dynamic_array<float>& heights) const
{
    const std::size_t count = std::min(m_LODs.size(), static_cast<std::size_t>(kMaximumLODLevels));
    heights.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        heights[i] = m_LODs[i].screenRelativeHeight;
    LODLevels levels;
    // The result points into the caller's array and doesn't own the heights. The array must
    // outlive the use of the returned levels and must not be resized meanwhile.
    levels.screenRelativeHeights = heights.data();
    levels.count = static_cast<int>(count);
    levels.transitionHeight = m_ScreenRelativeTransitionHeight;
    return levels;
}

void LODGroup::UpdateRegistration()
{
    // Leaving first makes this safe to call in any state: a group that is already registered gives
    // up its old slot and renderers before taking new ones, and an inactive one simply ends up
    // unregistered.
    Leave();
    if (IsGameObjectActive())
        Register();
}

void LODGroup::Register()
{
    LODRegistry* registry = LODRegistry::Get();
    if (m_Enabled && registry != nullptr)
    {
        Vector3f center;
        float size = 0.0f;
        WorldCenterAndSize(center, size);
        dynamic_array<float> heights(kMemTempAlloc);
        m_LODGroupIndex = registry->Add(*this, center, size, Levels(heights));
    }
    else
    {
        // Slot 0 draws nothing: a disabled group still owns its renderers and hides
        // them.
        m_LODGroupIndex = 0;
    }
    // Must follow the choice of slot, because m_LODGroupIndex is copied into each renderer's node.
    RegisterRenderers();
}

void LODGroup::RegisterRenderers()
{
    const std::size_t levelCount = std::min(m_LODs.size(), static_cast<std::size_t>(kMaximumLODLevels));
    for (std::size_t i = 0; i < levelCount; ++i)
    {
        // Level 0 is bit 1, level 1 is bit 2 and level 2 is bit 4.
        const std::uint32_t bit = 1u << i;
        const dynamic_array<LODRenderer>& renderers = m_LODs[i].renderers;
        for (std::size_t r = 0; r < renderers.size(); ++r)
        {
            const std::int32_t instanceID = renderers[r].renderer.GetInstanceID();
            if (instanceID == 0)
                continue;
            // A stored link may name an object of any class: only renderers are
            // taken.
            Object* object = InstanceIDToObjectOfClass(instanceID, ClassID::Renderer);
            if (object == nullptr)
                continue;
            Renderer* renderer = static_cast<Renderer*>(object);
            RendererLODGroup* owner = renderer->GetLODGroup();
            if (owner == nullptr)
            {
                // First time this renderer is met. The mask is assigned, not merged, so bits left
                // in the node don't survive, and the renderer enters the list once however many
                // levels name it.
                renderer->SetLODGroup(this);
                if (SceneEntry* node = NodeOf(*renderer))
                {
                    node->lodGroupIndex = m_LODGroupIndex;
                    node->lodMask = bit;
                }
                m_RegisteredRenderers.push_back(renderer);
            }
            else if (owner == static_cast<RendererLODGroup*>(this))
            {
                // The renderer is listed again, usually in another level, so its bit is added. One
                // listed in levels 0 and 2 has the mask 1 and then 1 | 4 = 5.
                if (SceneEntry* node = NodeOf(*renderer))
                    node->lodMask |= bit;
            }
            else
            {
                // The group that registered first keeps the renderer, and this one just logs a
                // warning. The cast is needed for the name alone, since the owner is known here as
                // a RendererLODGroup.
                const LODGroup* other = dynamic_cast<const LODGroup*>(owner);
                char message[1024];
                std::snprintf(message, sizeof(message),
                              "Renderer '%s' is registered with more than one LODGroup "
                              "('%s' and '%s').",
                              renderer->GetName(), GetName(), other != nullptr ? other->GetName() : "");
                ReportLogEntry(message, 0, __FILE__, __LINE__, kLogModeWarning, renderer->GetInstanceID());
            }
        }
    }
}

void LODGroup::UnregisterRenderers()
{
    for (Renderer* renderer : m_RegisteredRenderers)
    {
        renderer->SetLODGroup(nullptr);
        if (SceneEntry* node = NodeOf(*renderer))
        {
            // Nodes of a disabled group also carry slot 0, but with level bits set. The zero mask
            // is what marks a node as belonging to no group.
            node->lodGroupIndex = 0;
            node->lodMask = 0;
        }
    }
    m_RegisteredRenderers.clear();
}

void LODGroup::Leave()
{
    // Makes a second call harmless, as when the destructor runs after Deactivate.
    if (m_LODGroupIndex == -1)
        return;
    UnregisterRenderers();
    // Slot 0 is shared by disabled groups and is no record of this group, so there is nothing to
    // remove for it.
    if (m_LODGroupIndex > 0)
    {
        if (LODRegistry* registry = LODRegistry::Get())
            registry->Remove(m_LODGroupIndex);
    }
    m_LODGroupIndex = -1;
}

void LODGroup::SetLODGroupIndex(int slot)
{
    m_LODGroupIndex = slot;
    // The nodes hold copies of the slot, and a stale copy would make a renderer follow another
    // group's levels. The level masks don't depend on the slot and stay as they are.
    for (Renderer* renderer : m_RegisteredRenderers)
    {
        if (SceneEntry* node = NodeOf(*renderer))
            node->lodGroupIndex = slot;
    }
}

void LODGroup::RemoveRenderer(Renderer& renderer)
{
    for (std::size_t i = 0; i < m_RegisteredRenderers.size(); ++i)
    {
        if (m_RegisteredRenderers[i] == &renderer)
        {
            // The last entry fills the gap, which is fine because the order of this list carries
            // no meaning. One match is enough, as a renderer is entered once.
            m_RegisteredRenderers[i] = m_RegisteredRenderers.back();
            m_RegisteredRenderers.pop_back();
            return;
        }
    }
}

void LODGroup::GetLODData(const Renderer& renderer, int& groupIndex, std::uint32_t& levelMask) const
{
    GetRendererLODInfo(renderer, groupIndex, levelMask);
}

void LODGroup::GetRendererLODInfo(const Renderer& renderer, int& groupIndex, std::uint32_t& levelMask) const
{
    // Never -1: a scene node's group slot indexes the camera's masks.
    groupIndex = m_LODGroupIndex > 0 ? m_LODGroupIndex : 0;
    levelMask = 0;
    const std::int32_t instanceID = renderer.GetInstanceID();
    const std::size_t levelCount = std::min(m_LODs.size(), static_cast<std::size_t>(kMaximumLODLevels));
    // Worked out from the level lists and not read from the node, so it also answers for a
    // renderer that has no node yet. Being listed in levels 1 and 2 gives 2 | 4 = 6.
    for (std::size_t i = 0; i < levelCount; ++i)
    {
        for (const LODRenderer& entry : m_LODs[i].renderers)
        {
            if (entry.renderer.GetInstanceID() == instanceID)
                levelMask |= 1u << i;
        }
    }
}

void LODGroup::SetEnabled(bool enabled)
{
    if (enabled == m_Enabled)
        return;
    m_Enabled = enabled;
    // Switching moves the group between slot 0 and a record of its own, so the nodes need the new
    // slot as well.
    Leave();
    if (IsGameObjectActive())
        Register();
}

void LODGroup::SetLocalReferencePoint(const Vector3f& point)
{
    m_LocalReferencePoint = point;
    // While the group is unregistered the value is just stored; the next Register reads it. The
    // other setters follow the same rule.
    if (m_LODGroupIndex != -1)
        UpdateRegistration();
}

void LODGroup::SetSize(float size)
{
    m_Size = size;
    if (m_LODGroupIndex != -1)
        UpdateRegistration();
}

void LODGroup::SetScreenRelativeTransitionHeight(float height)
{
    m_ScreenRelativeTransitionHeight = height;
    if (m_LODGroupIndex != -1)
        UpdateRegistration();
}

void LODGroup::SetLODs(const std::vector<LOD>& lods)
{
    m_LODs = lods;
    ClampLevels();
    if (m_LODGroupIndex != -1)
        UpdateRegistration();
}

void LODGroup::OnTransformChanged(int changeMask)
{
    LODRegistry* registry = LODRegistry::Get();
    // Covers both an unregistered group and one in slot 0, as neither has a record to update.
    if (m_LODGroupIndex <= 0 || registry == nullptr)
        return;
    Vector3f center;
    float size = 0.0f;
    WorldCenterAndSize(center, size);
    // A new scale changes the world size, so the whole record is written again. Moving or rotating
    // leaves the size alone and can shift just the centre; rotation does so when the reference
    // point is off the origin.
    if ((changeMask & kScaleChanged) != 0)
    {
        dynamic_array<float> heights(kMemTempAlloc);
        registry->UpdateRecord(m_LODGroupIndex, *this, center, size, Levels(heights));
    }
    else
    {
        registry->SetCenter(m_LODGroupIndex, center);
    }
}

Object* ProduceLODGroup(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(LODGroup, label)(label, mode);
}

bool SetLODRegistryValues(float bias, int maximumLevel)
{
    LODRegistry* registry = LODRegistry::Get();
    // Nothing is remembered in this case, so the caller has to pass the values again once a
    // registry exists.
    if (registry == nullptr)
        return false;
    registry->SetLODBias(bias);
    registry->SetMaximumLODLevel(maximumLevel);
    return true;
}
