#pragma once

// The tests' own writer: the player never writes serialized data, so every reader test starts
// from bytes made here with the engine's StreamedBinaryWrite and ProxyTransfer. Byte-swapped
// data is made from native data by a pass driven by the value's type tree.
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/ProxyTransfer.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryWrite.h"

#include <cstdint>
#include <vector>

using ByteArray = dynamic_array<std::uint8_t>;

template <typename T>
ByteArray WriteValue(T& value, std::uint32_t options = 0)
{
    ByteArray bytes;
    MemoryStreamWriter writer(bytes);
    StreamedBinaryWrite<false> transfer(options);
    transfer.GetCachedWriter().Attach(&writer);
    transfer.Transfer(value, "Base");
    transfer.GetCachedWriter().Complete();
    return bytes;
}

// The tree of a value as an object root: ("Base", its type name) with the value's fields.
template <typename T>
TypeTree BuildTypeTree(T& value, std::uint32_t options = 0)
{
    TypeTree tree;
    ProxyTransfer transfer(tree, options, &value, static_cast<int>(sizeof(T)));
    transfer.Transfer(value, "Base");
    return tree;
}

struct ReadResult
{
    std::size_t position;
    bool failed;
};

template <bool kSwap, typename T>
ReadResult ReadValue(T& value, const ByteArray& bytes, std::uint32_t options = 0)
{
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<kSwap> transfer(options);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    transfer.Transfer(value, "Base");
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.GetCachedReader().End(), failed};
}

template <typename T>
ReadResult SafeReadValue(T& value, const ByteArray& bytes, const TypeTree& storedTree, std::uint32_t options = 0)
{
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), storedTree, options);
    transfer.Transfer(value, storedTree.m_Name.c_str());
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.End(), failed};
}

// Reverses every 2-, 4- and 8-byte basic value (counts included) of native data laid out as the
// tree describes. Answers false when the data does not fit the tree.
bool SwapByteOrderByTypeTree(ByteArray& bytes, const TypeTree& tree);

// A block list over a byte array, for MemoryCacheReader tests.
struct BlockList
{
    std::vector<std::vector<std::uint8_t>> storage;
    dynamic_array<std::uint8_t*> blocks;
    std::size_t size = 0;
};
BlockList SplitIntoBlocks(const ByteArray& bytes, std::size_t blockSize);
