/*
 * Keeps a package's bytes and a map of linked blocks keyed by prototype and layout. SaveLinkedData
 * copies a block in, the lookups share FindLinkedData, and the archive owns the copies until it is
 * destroyed. Pointers handed out stay valid when more blocks are saved.
 */
#include "Runtime/Procedural/ProceduralArchive.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cstring>

ProceduralArchive::ProceduralArchive(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_PackageData(kMemDynamicArray)
{
}

ProceduralArchive::~ProceduralArchive()
{
    // Materials of this package may still be queued or computing: they leave the system first.
    if (ProceduralSystem* system = GetProceduralSystem())
        system->RemoveArchiveMaterials(this);
    // Must follow the removal above, since materials may still be using these blocks.
    FreeLinkedData();
    m_PushedPrototypes.clear();
}

Object* ProduceProceduralArchive(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ProceduralArchive, label)(label, mode);
}

void ProceduralArchive::FreeLinkedData()
{
    for (auto& entry : m_SavedLinkedData)
        MORVO_FREE(kMemProcedural, entry.second.data);
    m_SavedLinkedData.clear();
}

const ProceduralArchive::LinkedBlock* ProceduralArchive::FindLinkedData(const EngineString& prototype,
                                                                       const ProceduralLinkLayout* layout) const
{
    if (layout != nullptr)
    {
        auto found = m_SavedLinkedData.find(LinkedDataKey(prototype, *layout));
        return found == m_SavedLinkedData.end() ? nullptr : &found->second;
    }
    // The empty layout orders first: the first entry at or after it is the prototype's first.
    auto first = m_SavedLinkedData.lower_bound(LinkedDataKey(prototype, ProceduralLinkLayout()));
    // The search can land on the next prototype in order when this one has no entry, hence the
    // name comparison.
    return first == m_SavedLinkedData.end() || first->first.first != prototype ? nullptr : &first->second;
}

const void* ProceduralArchive::GetLinkedData(const EngineString& prototype, const ProceduralLinkLayout* layout) const
{
    const LinkedBlock* block = FindLinkedData(prototype, layout);
    return block == nullptr ? nullptr : block->data;
}

std::uint32_t ProceduralArchive::GetLinkedDataSize(const EngineString& prototype,
                                                   const ProceduralLinkLayout* layout) const
{
    const LinkedBlock* block = FindLinkedData(prototype, layout);
    // A missing block and a saved empty one both give 0; HasLinkedData tells them apart.
    return block == nullptr ? 0 : block->size;
}

bool ProceduralArchive::KeepsLinkedData(const void* data) const
{
    // Compares addresses, not contents, so an equal copy held elsewhere does not count.
    for (const auto& entry : m_SavedLinkedData)
        if (entry.second.data == data)
            return true;
    return false;
}

bool ProceduralArchive::SaveLinkedData(const EngineString& prototype, const void* data, std::uint32_t size,
                                       const ProceduralLinkLayout& layout)
{
    if (HasLinkedData(prototype, &layout))
    {
        WarningString("Trying to save linked procedural data to a package that already has it");
        return false;
    }
    // An empty block still gets one byte, so its pointer is not null and null can mean failure;
    // the recorded size stays 0.
    void* block = AllocateWithLabel(size == 0 ? 1 : size, 32, kMemProcedural, kAllocateOptionReturnNullIfOutOfMemory,
                                    "", 0);
    if (block == nullptr)
    {
        WarningString("Could not allocate memory for a Procedural package linked data");
        return false;
    }
    if (size != 0)
        std::memcpy(block, data, size);
    // The entry is added last, so a failed allocation leaves the map unchanged and a later save
    // can try again.
    m_SavedLinkedData[LinkedDataKey(prototype, layout)] = {block, size};
    return true;
}

// Only the package bytes are transferred here besides the base class; linked blocks and batch
// state are not.
template <typename TransferFunction>
void ProceduralArchive::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    // A byte array leaves the stream aligned; its count is checked against the data by the reader.
    transfer.Transfer(m_PackageData, "m_PackageData");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ProceduralArchive)
