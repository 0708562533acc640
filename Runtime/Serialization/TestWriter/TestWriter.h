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
#include <type_traits>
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

// Runs `body` with a reader of one kind over the bytes: 0 native, 1 byte-swapped, 2 the type-tree
// reader, 3 the type-tree reader over byte-swapped data. Answers whether the reader kept going.
template <typename Body>
bool ReadWithReaderKind(int kind, const ByteArray& bytes, const TypeTree& tree, Body&& body)
{
    MemoryStreamReader reader(bytes);
    auto streamed = [&](auto& transfer) {
        transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
        body(transfer);
        const bool failed = transfer.GetCachedReader().HasFailed();
        transfer.GetCachedReader().End();
        return !failed;
    };
    if (kind == 0)
    {
        StreamedBinaryRead<false> transfer;
        return streamed(transfer);
    }
    if (kind == 1)
    {
        StreamedBinaryRead<true> transfer;
        return streamed(transfer);
    }
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), tree,
                             kind == 3 ? std::uint32_t(TransferOptions::ByteSwapped) : std::uint32_t(0));
    body(transfer);
    const bool failed = transfer.GetCachedReader().HasFailed();
    transfer.End();
    return !failed;
}

// An object read from byte-swapped streamed data, or through the type-tree reader with the stored
// tree; both answer where reading ended and whether the reader failed.
ReadResult ReadObjectByteSwapped(Object& object, const ByteArray& bytes);
ReadResult SafeReadObject(Object& object, const ByteArray& bytes, const TypeTree& storedTree,
                          std::uint32_t options = 0);

// Reverses every 2-, 4- and 8-byte basic value (counts included) of native data laid out as the
// tree describes. Answers false when the data does not fit the tree.
bool SwapByteOrderByTypeTree(ByteArray& bytes, const TypeTree& tree);

// Resource images made while objects are written: an array transferred with
// TransferThroughResourceImage goes into image `which` (16-byte aligned) and the object's data
// holds its count and offset instead of the elements. Write each image beside the serialized file
// with AddPathExtension(file, "resG" / "res" / "resS").
struct TestResourceImages
{
    ByteArray images[3];
};
// The images the writer appends to while set (null: arrays are written in place).
void SetTestResourceImageSink(TestResourceImages* sink);
TestResourceImages* GetTestResourceImageSink();
std::int32_t AppendToTestResourceImage(int which, const void* bytes, std::size_t size);

// For a class's transfer function: the streamed reader reads the array from image `which`, the
// writer stores it in the sink's image, every other kind transfers the array as usual.
template <typename TransferFunction, typename Container>
void TransferThroughResourceImage(TransferFunction& transfer, Container& data, const char* name, int which)
{
    using Element = std::remove_cv_t<std::remove_reference_t<decltype(*data.data())>>;
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<false>>)
    {
        transfer.UseResourceImage(which);
        transfer.Transfer(data, name);
    }
    else if constexpr (std::is_same_v<TransferFunction, StreamedBinaryWrite<false>>)
    {
        if (GetTestResourceImageSink() == nullptr)
        {
            transfer.Transfer(data, name);
            return;
        }
        std::int32_t count = static_cast<std::int32_t>(data.size());
        std::int32_t offset = AppendToTestResourceImage(which, data.data(), data.size() * sizeof(Element));
        transfer.TransferBasicData(count);
        transfer.TransferBasicData(offset);
    }
    else
        transfer.Transfer(data, name);
}

// A block list over a byte array, for MemoryCacheReader tests.
struct BlockList
{
    std::vector<std::vector<std::uint8_t>> storage;
    dynamic_array<std::uint8_t*> blocks;
    std::size_t size = 0;
};
BlockList SplitIntoBlocks(const ByteArray& bytes, std::size_t blockSize);
