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

const void* ProceduralArchive::GetLinkedData(const EngineString& prototype) const
{
    auto found = m_SavedLinkedData.find(prototype);
    return found == m_SavedLinkedData.end() ? nullptr : found->second.data;
}

std::uint32_t ProceduralArchive::GetLinkedDataSize(const EngineString& prototype) const
{
    auto found = m_SavedLinkedData.find(prototype);
    return found == m_SavedLinkedData.end() ? 0 : found->second.size;
}

bool ProceduralArchive::SaveLinkedData(const EngineString& prototype, const void* data, std::uint32_t size)
{
    if (HasLinkedData(prototype))
    {
        WarningString("Trying to save linked procedural data to a package that already has it");
        return false;
    }
    void* block = AllocateWithLabel(size == 0 ? 1 : size, 32, kMemProcedural, kAllocateOptionReturnNullIfOutOfMemory,
                                    "", 0);
    if (block == nullptr)
    {
        WarningString("Could not allocate memory for a Procedural package linked data");
        return false;
    }
    if (size != 0)
        std::memcpy(block, data, size);
    m_SavedLinkedData[prototype] = {block, size};
    return true;
}

template <typename TransferFunction>
void ProceduralArchive::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    // A byte array leaves the stream aligned; its count is checked against the data by the reader.
    transfer.Transfer(m_PackageData, "m_PackageData");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ProceduralArchive)
