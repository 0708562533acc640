/*
 * Turns a value into bytes and back through the streamed and the tree-guided transfers, and lets
 * tests look into the result. The three transfer helpers set the allocator before Transfer runs
 * and close the cached reader or writer afterwards. Both readers answer with the end position and
 * the failure flag.
 */
#pragma once

// Reading and writing blob records in tests: like the test writer's helpers, with a blob allocator
// current during the transfer.
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>
#include <string>

template <typename T>
ByteArray WriteBlobValue(T& value, BlobAllocator* allocator = nullptr)
{
    ByteArray bytes;
    MemoryStreamWriter writer(bytes);
    StreamedBinaryWrite<false> transfer;
    transfer.SetBlobAllocator(allocator);
    transfer.GetCachedWriter().Attach(&writer);
    transfer.Transfer(value, "Base");
    // The writer is cached, so it has to be completed before bytes is returned.
    transfer.GetCachedWriter().Complete();
    return bytes;
}

template <bool kSwap, typename T>
ReadResult ReadBlobValue(T& value, const ByteArray& bytes, BlobAllocator* allocator)
{
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<kSwap> transfer;
    transfer.SetBlobAllocator(allocator);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    transfer.Transfer(value, "Base");
    // The flag is taken before End is called, so it tells how the transfer itself went.
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.GetCachedReader().End(), failed};
}

template <typename T>
ReadResult SafeReadBlobValue(T& value, const ByteArray& bytes, const TypeTree& storedTree, BlobAllocator* allocator,
                             std::uint32_t options = 0)
{
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), storedTree, options);
    transfer.SetBlobAllocator(allocator);
    transfer.Transfer(value, storedTree.m_Name.c_str());
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.End(), failed};
}

// Counts in units of 4 bytes, so word 3 starts at byte 12. The value is in the machine's own byte
// order, and the caller must make sure that bytes holds at least word * 4 + 4 bytes.
inline std::uint32_t WordAt(const ByteArray& bytes, std::size_t word)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + word * 4, 4);
    return value;
}

inline float FloatAt(const ByteArray& bytes, std::size_t word)
{
    float value = 0;
    std::memcpy(&value, bytes.data() + word * 4, 4);
    return value;
}

// Overwrites 4 bytes in place and never grows the array, so the word must exist already.
inline void PutWord(ByteArray& bytes, std::size_t word, std::uint32_t value)
{
    std::memcpy(bytes.data() + word * 4, &value, 4);
}

// The type tree as text, without the root line's indentation differences.
inline std::string DumpTree(const TypeTree& tree)
{
    EngineString out;
    DumpTypeTree(tree, out);
    return std::string(out.c_str());
}

// The path is dotted, as in "curve.Array.data". Keep the tree in a variable for as long as the
// result is used.
inline const TypeTree* FindChild(const TypeTree& tree, const char* path)
{
    return FindTypeTreeChildByPath(tree, path);
}
