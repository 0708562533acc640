/*
 * Turns objects into bytes and back through block-wise memory streams, and builds copying on top
 * of that: write the source, read into the destination, then awake it. The same virtual transfer
 * call also serves to describe an object as a type tree and to walk its references. The streams
 * only refer to the caller's array, so that array must outlive them.
 */
#include "Runtime/Serialization/ObjectCopy.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>

void MemoryStreamReader::AcquireBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end)
{
    // Counted even when the block lies past the end, because ReleaseBlock lowers the count without
    // looking at the block.
    ++m_BlocksHandedOut;
    const std::size_t start = block * kBlockSize;
    // With 600 bytes, block 2 spans 512 to 600 and is short, while block 3 gives a null range.
    if (start >= m_Bytes.size())
    {
        *begin = *end = nullptr;
        return;
    }
    *begin = const_cast<std::uint8_t*>(m_Bytes.data()) + start;
    *end = *begin + std::min(kBlockSize, m_Bytes.size() - start);
}

std::size_t MemoryStreamReader::ReadUncached(void* destination, std::size_t position, std::size_t size)
{
    // Testing the position first keeps the unsigned subtraction from wrapping. Reading 20 bytes at
    // 590 of 600 copies 10, zeroes the other 10 and returns 10.
    const std::size_t available = position < m_Bytes.size() ? std::min(size, m_Bytes.size() - position) : 0;
    if (available > 0)
        std::memcpy(destination, m_Bytes.data() + position, available);
    if (available < size)
        std::memset(static_cast<std::uint8_t*>(destination) + available, 0, size - available);
    return available;
}

void MemoryStreamWriter::LockBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end)
{
    ++m_BlocksHandedOut;
    // The array grows to whole blocks, so block 2 needs 768 bytes. Growing may move the storage,
    // so pointers from an earlier LockBlock must not be used after a later one.
    const std::size_t needed = kBlockSize * (block + 1);
    if (m_Bytes.size() < needed)
    {
        if (m_Bytes.capacity() < needed)
            m_Bytes.reserve(std::max(needed, m_Bytes.capacity() * 2));
        m_Bytes.resize_uninitialized(needed);
    }
    *begin = m_Bytes.data() + block * kBlockSize;
    *end = *begin + kBlockSize;
}

bool MemoryStreamWriter::CompleteWriting(std::size_t totalSize)
{
    // Cuts off the unused tail of the last block, which was never initialized.
    m_Bytes.resize_uninitialized(totalSize);
    if (m_Bytes.owns_data() && m_Bytes.capacity() > totalSize)
    {
        dynamic_array<std::uint8_t> shrunk(m_Bytes);
        m_Bytes.swap(shrunk);
    }
    return true;
}

void WriteObjectToMemory(dynamic_array<std::uint8_t>& bytes, Object& object, std::uint32_t options)
{
    bytes.clear();
    MemoryStreamWriter writer(bytes);
    StreamedBinaryWrite<false> transfer(options);
    transfer.GetCachedWriter().Attach(&writer);
    object.VirtualRedirectTransfer(transfer);
    const std::size_t written = transfer.GetCachedWriter().Position();
    if (!transfer.GetCachedWriter().Complete() || bytes.size() != written)
        ErrorString("Error while writing serialized data.");
}

void ReadObjectFromMemory(Object& object, const dynamic_array<std::uint8_t>& bytes, std::uint32_t options)
{
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<false> transfer(options);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    object.VirtualRedirectTransfer(transfer);
    // The position can pass the end because missing bytes read as zeros; this check is what
    // reports such an overrun.
    const std::size_t position = transfer.GetCachedReader().End();
    if (position > bytes.size())
        ErrorString("Error while reading serialized data.");
}

void GenerateTypeTree(Object& object, TypeTree& tree, std::uint32_t options)
{
    tree.Reset();
    const ClassInfo* info = FindClassInfo(object.GetClassID());
    ProxyTransfer transfer(tree, options, &object, info != nullptr ? info->size : 0);
    object.VirtualRedirectTransfer(transfer);
}

void CopySerializedObject(Object& source, Object& destination)
{
    if (source.GetClassID() != destination.GetClassID())
    {
        ErrorString("Source and Destination Types do not match");
        return;
    }
    // An equal class ID does not prove an equal layout when the layout belongs to the instance, so
    // the trees are compared before any byte reaches the destination.
    if (source.HasPerInstanceTypeTree())
    {
        TypeTree sourceTree;
        TypeTree destinationTree;
        GenerateTypeTree(source, sourceTree, TransferOptions::InMemoryCopy);
        GenerateTypeTree(destination, destinationTree, TransferOptions::InMemoryCopy);
        if (!IsStreamedBinaryCompatible(sourceTree, destinationTree))
        {
            ErrorString("Source and Destination Types do not match");
            return;
        }
    }
    dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
    WriteObjectToMemory(bytes, source, TransferOptions::InMemoryCopy);
    ReadObjectFromMemory(destination, bytes, TransferOptions::InMemoryCopy);
    destination.AwakeAfterLoad(4);
}

namespace
{
class ReferencedObjectCollector : public GenerateIDFunctor
{
public:
    explicit ReferencedObjectCollector(std::set<std::int32_t>& collected) : m_Collected(collected) {}
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t metaFlags) override
    {
        if ((metaFlags & 0x40u) == 0)
            return instanceID;
        Object* object = InstanceIDToObject(instanceID);
        if (object == nullptr)
            return instanceID;
        // Inserting before descending ends cycles: with A and B referring to each other, the
        // second visit to A finds it present and stops.
        if (m_Collected.insert(instanceID).second)
        {
            RemapPPtrTransfer transfer(0, false);
            transfer.SetGenerateIDFunctor(this);
            object->VirtualRedirectTransfer(transfer);
        }
        // Returning the ID unchanged makes the remap pass a pure walk that rewrites no reference.
        return instanceID;
    }

private:
    std::set<std::int32_t>& m_Collected;
};
} // namespace

void CollectReferencedObjects(Object& object, std::set<std::int32_t>& collected)
{
    ReferencedObjectCollector collector(collected);
    // Passing the flag makes the root count as a followed reference. If its ID is already in the
    // set, nothing below it is visited.
    collector.GenerateInstanceID(object.GetInstanceID(), 0x40u);
}
