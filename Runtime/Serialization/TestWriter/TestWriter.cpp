/*
 * Produces byte-swapped test data from native bytes and runs whole objects through the engine's
 * readers. The swap walks the type tree and the bytes together: one position is passed by
 * reference through the recursion, and values are reversed in place as it moves on. The resource
 * image functions share one global sink, which has to be set before anything is appended;
 * appending hands back the offset that the object's data stores.
 */
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include "Runtime/Objects/BaseObject.h"

#include <cstring>

namespace
{
TestResourceImages* gTestResourceImageSink = nullptr;

bool IsTypeName(const TypeTree& node, const char* name) { return std::strcmp(node.m_Type.c_str(), name) == 0; }

void SwapAt(ByteArray& bytes, std::size_t position, std::size_t size)
{
    for (std::size_t i = 0; i < size / 2; ++i)
    {
        const std::uint8_t t = bytes[position + i];
        bytes[position + i] = bytes[position + size - 1 - i];
        bytes[position + size - 1 - i] = t;
    }
}

bool SwapNode(ByteArray& bytes, const TypeTree& node, std::size_t& position, bool keepBytes)
{
    if (node.m_Children.empty())
    {
        // A leaf with no positive byte size takes no room, so the position stays put.
        const std::size_t size = node.m_ByteSize > 0 ? static_cast<std::size_t>(node.m_ByteSize) : 0;
        if (position + size > bytes.size())
            return false;
        if (!keepBytes && (size == 2 || size == 4 || size == 8))
            SwapAt(bytes, position, size);
        position += size;
    }
    else if (node.m_IsArray != 0)
    {
        if (position + 4 > bytes.size())
            return false;
        // The count is copied out before its bytes are reversed, because the loop needs the native
        // value. A count of zero or below walks no elements.
        std::int32_t count = 0;
        std::memcpy(&count, &bytes[position], 4);
        SwapAt(bytes, position, 4);
        position += 4;
        const TypeTree& element = node.m_Children.back();
        for (std::int32_t i = 0; i < count; ++i)
            if (!SwapNode(bytes, element, position, false))
                return false;
    }
    else
    {
        // A packed colour word is stored in memory order in either byte order.
        const bool packedColor = IsTypeName(node, "ColorRGBA") && node.m_Version == 2;
        // keepBytes reaches direct children only; they keep their byte order but still advance the
        // position.
        for (const TypeTree& child : node.m_Children)
            if (!SwapNode(bytes, child, position, packedColor))
                return false;
    }
    if ((node.m_MetaFlag & TransferMetaFlags::AlignAfterField) != 0)
        position = (position + 3) / 4 * 4;
    return true;
}
} // namespace

bool SwapByteOrderByTypeTree(ByteArray& bytes, const TypeTree& tree)
{
    std::size_t position = 0;
    // Padding after the last field can move the position past the end without touching a byte: 5
    // bytes with a final alignment give 8 and are refused here.
    return SwapNode(bytes, tree, position, false) && position <= bytes.size();
}

BlockList SplitIntoBlocks(const ByteArray& bytes, std::size_t blockSize)
{
    BlockList list;
    list.size = bytes.size();
    // The block size must be above zero. Ten bytes in blocks of 4 make three blocks, the last with
    // 2 data bytes and 2 zeros.
    for (std::size_t start = 0; start < bytes.size(); start += blockSize)
    {
        std::vector<std::uint8_t> block(blockSize, 0);
        std::memcpy(block.data(), bytes.data() + start, std::min(blockSize, bytes.size() - start));
        list.storage.push_back(std::move(block));
    }
    for (auto& block : list.storage)
        list.blocks.push_back(block.data());
    return list;
}

void SetTestResourceImageSink(TestResourceImages* sink) { gTestResourceImageSink = sink; }
TestResourceImages* GetTestResourceImageSink() { return gTestResourceImageSink; }

std::int32_t AppendToTestResourceImage(int which, const void* bytes, std::size_t size)
{
    ByteArray& image = gTestResourceImageSink->images[which];
    // Zeros fill up to a multiple of 16: an image of 20 bytes grows to 32, and 32 is the returned
    // offset.
    while (image.size() % 16 != 0)
        image.push_back(0);
    const std::int32_t offset = static_cast<std::int32_t>(image.size());
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < size; ++i)
        image.push_back(begin[i]);
    return offset;
}

ReadResult ReadObjectByteSwapped(Object& object, const ByteArray& bytes)
{
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    object.VirtualRedirectTransfer(transfer);
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.GetCachedReader().End(), failed};
}

ReadResult SafeReadObject(Object& object, const ByteArray& bytes, const TypeTree& storedTree, std::uint32_t options)
{
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), storedTree, options);
    object.VirtualRedirectTransfer(transfer);
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.End(), failed};
}
