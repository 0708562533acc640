#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Serialization/CacheReader.h"
#include "Runtime/Serialization/TypeTree.h"

#include <cstdint>
#include <set>

class Object;

// A reader over one contiguous byte array, in 256-byte blocks named "MemoryStream".
class MemoryStreamReader : public CacheReaderBase
{
public:
    static constexpr std::size_t kBlockSize = 256;
    explicit MemoryStreamReader(const dynamic_array<std::uint8_t>& bytes) : m_Bytes(bytes) {}
    std::size_t ReadUncached(void* destination, std::size_t position, std::size_t size) override;
    void AcquireBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end) override;
    void ReleaseBlock(std::size_t) override { --m_BlocksHandedOut; }
    std::size_t BlockSize() const override { return kBlockSize; }
    EngineString SourceName() const override { return EngineString("MemoryStream"); }
    std::size_t SourceLength() const override { return m_Bytes.size(); }
    std::uint8_t* GetAddressOfMemory() override { return const_cast<std::uint8_t*>(m_Bytes.data()); }
    int BlocksHandedOut() const { return m_BlocksHandedOut; }

private:
    const dynamic_array<std::uint8_t>& m_Bytes;
    int m_BlocksHandedOut = 0;
};

// A writer into one contiguous byte array, in 256-byte blocks named "MemoryStream".
class MemoryStreamWriter : public CacheWriterBase
{
public:
    static constexpr std::size_t kBlockSize = 256;
    explicit MemoryStreamWriter(dynamic_array<std::uint8_t>& bytes) : m_Bytes(bytes) {}
    bool CompleteWriting(std::size_t totalSize) override;
    void LockBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end) override;
    void UnlockBlock(std::size_t) override { --m_BlocksHandedOut; }
    std::size_t BlockSize() const override { return kBlockSize; }
    EngineString SourceName() const override { return EngineString("MemoryStream"); }
    std::size_t SourceLength() const override { return m_Bytes.size(); }
    std::uint8_t* GetAddressOfMemory() override { return m_Bytes.data(); }
    int BlocksHandedOut() const { return m_BlocksHandedOut; }

private:
    dynamic_array<std::uint8_t>& m_Bytes;
    int m_BlocksHandedOut = 0;
};

void WriteObjectToMemory(dynamic_array<std::uint8_t>& bytes, Object& object, std::uint32_t options);
void ReadObjectFromMemory(Object& object, const dynamic_array<std::uint8_t>& bytes, std::uint32_t options);
// Copies the serialized state of source onto destination (same class), then awakes it (mode 4).
void CopySerializedObject(Object& source, Object& destination);
void GenerateTypeTree(Object& object, TypeTree& tree, std::uint32_t options);
// Adds the object and everything it keeps alive through references flagged 0x40.
void CollectReferencedObjects(Object& object, std::set<std::int32_t>& collected);
