/*
 * Keeps a renderer's materials, sub-mesh indices, property overrides and sorting state consistent
 * with the values that culling and drawing read from it. Setters change a field and then refresh
 * what depends on it: the bounds, the packed sorting key or the property hash. Transfer moves the
 * stored fields, CheckConsistency mends the index list, and AwakeAfterLoad rebuilds the key and
 * queues the renderer. Nothing here enters the scene directly; that is left to
 * UpdateSceneMembership, which the next renderer update calls.
 */
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"
#include "Runtime/Objects/Scene/TagManager.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"

Renderer::Renderer(std::uint8_t rendererType, MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), RenderableBase(rendererType), m_Materials(label), m_SubsetIndices(label)
{
    // The pending list links nodes, not renderers, so this pointer is the way back from a node to
    // its renderer.
    m_UpdateNode.owner = this;
}

Renderer::~Renderer()
{
    // Destruction normally deactivates first, which leaves the scene. A renderer deleted without
    // that (a bare delete) must not leave a node pointing at freed memory; it leaves silently,
    // as a dying object sends no messages.
    if (IsInScene())
    {
        // The member is cleared before the node is removed, so IsInScene already answers false
        // while the scene works on the removal.
        const int handle = m_SceneHandle;
        m_SceneHandle = -1;
        if (CullingSceneInterface* scene = GetCullingSceneInterface())
            scene->RemoveNode(handle);
    }
    // The label has to match the one GetOrCreatePropertyBlock allocates with.
    MORVO_DELETE(m_CustomProperties, kMemDynamicArray);
    m_CustomProperties = nullptr;
    // The group lists this renderer, so it must drop the entry before the object is gone.
    if (m_LODGroup != nullptr)
        m_LODGroup->RemoveRenderer(*this);
    m_LODGroup = nullptr;
    m_UpdateNode.Unlink();
}

void Renderer::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    // Objects read from a file keep the visible flag they were stored with and are linked below.
    if ((awakeMode & 1) == 0)
        SetVisible(m_Visible);
    // An active object is queued for the next renderer update; an inactive one is passed false and
    // is not left waiting.
    SetInUpdateList(IsActive());
    // The key is not stored. It is derived again from the order and layer that are in place now.
    RebuildSortingKey();
}

void Renderer::CheckConsistency()
{
    Component::CheckConsistency();
    // Stored data may hold an index list whose length differs from the material list.
    FixSubsetIndices();
}

void Renderer::ResetFromContext()
{
    SetMaterialCount(1);
}

// An index out of range gives a null reference, which lets GetInstantiatedMaterial ask for a slot
// that does not exist yet.
PPtr<Material> Renderer::GetMaterial(int index) const
{
    if (index < 0 || index >= GetMaterialCount())
        return PPtr<Material>();
    return m_Materials[static_cast<std::size_t>(index)];
}

// An empty list means no remapping: material 2 draws sub-mesh 2. An index outside a filled list
// also comes back unchanged, even a negative one.
int Renderer::GetSubsetIndex(int materialIndex) const
{
    if (m_SubsetIndices.empty() || materialIndex < 0 || materialIndex >= static_cast<int>(m_SubsetIndices.size()))
        return materialIndex;
    return static_cast<int>(m_SubsetIndices[static_cast<std::size_t>(materialIndex)]);
}

// A negative or unchanged count does nothing. New slots hold null references, and the index list
// follows the new length.
void Renderer::SetMaterialCount(int count)
{
    if (count < 0 || count == GetMaterialCount())
        return;
    m_Materials.resize(static_cast<std::size_t>(count), PPtr<Material>());
    FixSubsetIndices();
    SetBoundsDirty();
}

void Renderer::SetMaterial(PPtr<Material> material, int index)
{
    m_Materials[static_cast<std::size_t>(index)] = material;
}

// Asks the services for this renderer's own copy and stores it only if it differs from the current
// material. An index past the end grows the list: with one material, index 2 makes three slots and
// leaves slot 1 null.
PPtr<Material> Renderer::GetInstantiatedMaterial(int index)
{
    RenderingServices* services = GetRenderingServices();
    if (services == nullptr || index < 0)
        return PPtr<Material>();
    const PPtr<Material> current = GetMaterial(index);
    const PPtr<Material> instance = services->GetInstantiatedMaterial(current, *this, false);
    if (instance != current)
    {
        // Growth comes first because SetMaterial writes to the slot without a range check.
        if (GetMaterialCount() < index + 1)
            SetMaterialCount(index + 1);
        SetMaterial(instance, index);
    }
    return instance;
}

// Fits a filled index list to the material count. {4, 5, 6} grown to five materials becomes {4, 5,
// 6, 3, 4}; cut to two it becomes {4, 5} and the loop does not run. An empty list stays empty,
// since a filled one makes IsPartOfStaticBatch true.
void Renderer::FixSubsetIndices()
{
    if (m_SubsetIndices.empty() || m_SubsetIndices.size() == m_Materials.size())
        return;
    const std::size_t oldSize = m_SubsetIndices.size();
    m_SubsetIndices.resize(m_Materials.size());
    for (std::size_t i = oldSize; i < m_SubsetIndices.size(); ++i)
        m_SubsetIndices[i] = static_cast<std::uint32_t>(i);
    SetBoundsDirty();
}

void Renderer::SetSubsetIndex(int materialIndex, int subsetIndex)
{
    if (m_SubsetIndices.empty())
    {
        // The other materials keep their own sub-meshes: with three materials and no list, setting
        // index 1 to 7 gives {0, 7, 2}. Without materials the list stays empty and the value is
        // dropped.
        m_SubsetIndices.resize(m_Materials.size());
        for (std::size_t i = 0; i < m_SubsetIndices.size(); ++i)
            m_SubsetIndices[i] = static_cast<std::uint32_t>(i);
    }
    if (materialIndex >= 0 && materialIndex < static_cast<int>(m_SubsetIndices.size()))
        m_SubsetIndices[static_cast<std::size_t>(materialIndex)] = static_cast<std::uint32_t>(subsetIndex);
    SetBoundsDirty();
}

// Returns to one sub-mesh per material in order, and IsPartOfStaticBatch becomes false.
void Renderer::ClearSubsetIndices()
{
    m_SubsetIndices.clear();
    SetBoundsDirty();
}

// The block is made on first use, so a renderer without overrides carries none. Whoever writes
// through the returned reference must call UpdatePropertiesHash afterwards, as SetPropertyBlock
// does.
MaterialPropertyBlock& Renderer::GetOrCreatePropertyBlock()
{
    if (m_CustomProperties == nullptr)
        m_CustomProperties = MORVO_NEW(MaterialPropertyBlock, kMemDynamicArray)();
    return *m_CustomProperties;
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock& block)
{
    GetOrCreatePropertyBlock().CopyFrom(block);
    UpdatePropertiesHash();
}

void Renderer::ClearPropertyBlock()
{
    MORVO_DELETE(m_CustomProperties, kMemDynamicArray);
    // Cleared before the hash is refreshed, so the refresh does not meet the deleted block.
    m_CustomProperties = nullptr;
    UpdatePropertiesHash();
}

// Without overrides the caller's block is emptied, so entries from an earlier use do not survive.
void Renderer::GetPropertyBlock(MaterialPropertyBlock& out) const
{
    if (m_CustomProperties != nullptr)
        out.CopyFrom(*m_CustomProperties);
    else
        out.Clear();
}

// Takes a user ID but stores the unique ID, and caches the layer's value beside it for the sorting
// key. The same ID again returns early, without looking the value up anew.
void Renderer::SetSortingLayerID(std::uint32_t userID)
{
    const std::uint32_t uniqueID = SortingLayerUniqueIDFromUserID(userID);
    if (uniqueID == m_SortingLayerID)
        return;
    m_SortingLayerID = uniqueID;
    m_SortingLayer = static_cast<std::int16_t>(SortingLayerValueFromUniqueID(uniqueID));
    RebuildSortingKey();
}

std::uint32_t Renderer::GetSortingLayerUserID() const
{
    // Layer value 0 answers with user ID 0 directly, without a lookup.
    return m_SortingLayer == 0 ? 0u : SortingLayerUserIDFromValue(m_SortingLayer);
}

void Renderer::SetSortingLayerName(const EngineString& name)
{
    SetSortingLayerID(SortingLayerUserIDFromValue(SortingLayerValueFromName(name)));
}

EngineString Renderer::GetSortingLayerName() const
{
    return m_SortingLayer == 0 ? EngineString() : SortingLayerNameFromValue(m_SortingLayer);
}

void Renderer::SetSortingOrder(std::int16_t order)
{
    if (order == m_SortingOrder)
        return;
    m_SortingOrder = order;
    RebuildSortingKey();
}

// Packs the order into the high 16 bits and the layer into the low 16. The casts to unsigned 16
// bits stop a negative layer from spreading its sign over the order: order 2 with layer -1 gives
// 0x0002FFFF, where plain widening would give 0xFFFFFFFF.
void Renderer::RebuildSortingKey()
{
    m_SortingKey = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(m_SortingOrder)) << 16) |
                   static_cast<std::uint16_t>(m_SortingLayer);
}

Vector3f Renderer::GetLightProbeInterpolationPosition(const Vector3f& defaultPosition) const
{
    // A stored link may name an object of any class: it is looked up as a transform, never cast.
    Object* anchor = InstanceIDToObjectOfClass(m_LightProbeAnchor.GetInstanceID(), ClassID::Transform);
    if (anchor != nullptr)
        return static_cast<Transform*>(anchor)->GetPosition();
    return defaultPosition;
}

template <typename TransferFunction>
void Renderer::TransferSortingLayer(TransferFunction& transfer)
{
    // The ID is the stored form. On reading, the layer's value is looked up from it, so it follows
    // the current layer list.
    transfer.Transfer(m_SortingLayerID, "m_SortingLayerID", 1);
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // The answer concerns the field transferred last, so it has to be asked before the next
        // Transfer call.
        if (transfer.DidReadLastField())
            m_SortingLayer = static_cast<std::int16_t>(SortingLayerValueFromUniqueID(m_SortingLayerID));
        else
        {
            // Older data stored the layer's position value instead of its ID.
            std::int16_t value = m_SortingLayer;
            transfer.Transfer(value, "m_SortingLayer", 1);
            if (transfer.DidReadLastField())
            {
                // Both forms are set together. If neither field was in the data, layer and ID keep
                // their earlier values.
                m_SortingLayer = value;
                m_SortingLayerID = SortingLayerUniqueIDFromValue(value);
            }
        }
    }
    transfer.Transfer(m_SortingOrder, "m_SortingOrder", 1);
    transfer.Align();
}

template <typename TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_Enabled, "m_Enabled", 1);
    // The shadow switches are numbers in memory but bools in the data, so they pass through
    // locals. A non-zero value comes back as 1.
    bool castShadows = m_CastShadows != 0;
    bool receiveShadows = m_ReceiveShadows != 0;
    transfer.Transfer(castShadows, "m_CastShadows");
    transfer.Transfer(receiveShadows, "m_ReceiveShadows");
    transfer.Transfer(m_LightmapIndex, "m_LightmapIndex", 0x800001);
    transfer.Transfer(m_LightmapTilingOffset, "m_LightmapTilingOffset", 0x800001);
    transfer.Transfer(m_Materials, "m_Materials");
    transfer.Transfer(m_SubsetIndices, "m_SubsetIndices", 1);
    transfer.Transfer(m_StaticBatchRoot, "m_StaticBatchRoot", 1);
    transfer.Transfer(m_UseLightProbes, "m_UseLightProbes");
    transfer.Align();
    transfer.Transfer(m_LightProbeAnchor, "m_LightProbeAnchor");
    transfer.Align();
    TransferSortingLayer(transfer);
    // Only a reading transfer may change the switches; a writing one leaves the members alone.
    if constexpr (TransferFunction::kIsReading)
    {
        m_CastShadows = castShadows ? 1 : 0;
        m_ReceiveShadows = receiveShadows ? 1 : 0;
    }
}

// The exported instantiations: every renderer class transfers its base through these.
template void Renderer::Transfer(SafeBinaryRead&);
template void Renderer::Transfer(StreamedBinaryRead<true>&);
template void Renderer::Transfer(ProxyTransfer&);
template void Renderer::Transfer(RemapPPtrTransfer&);
template void Renderer::Transfer(StreamedBinaryRead<false>&);
template void Renderer::Transfer(StreamedBinaryWrite<false>&);

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Renderer)

template <typename TransferFunction>
void Pipeline::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Pipeline)

Object* ProducePipeline(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Pipeline, label)(label, mode);
}
