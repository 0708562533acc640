#pragma once

// The mapping between (file index, local ID) pairs and the positive instance IDs of file objects,
// plus the preallocated range of a scene file loaded in one piece.
#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/Foundation/Pools/BlockPool.h"
#include "Runtime/Serialization/PoolNodeAllocator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

struct SerializedObjectIdentifier
{
    std::int32_t serializedFileIndex = -1;
    std::int32_t localIdentifierInFile = 0;
    friend bool operator<(const SerializedObjectIdentifier& a, const SerializedObjectIdentifier& b)
    {
        return a.serializedFileIndex != b.serializedFileIndex ? a.serializedFileIndex < b.serializedFileIndex
                                                              : a.localIdentifierInFile < b.localIdentifierInFile;
    }
};

class Remapper
{
public:
    Remapper();
    ~Remapper();
    Remapper(const Remapper&) = delete;
    Remapper& operator=(const Remapper&) = delete;

    // 0 for file index -1, and (reported) when the positive ID space is used up.
    std::int32_t GetOrCreateInstanceID(const SerializedObjectIdentifier& identifier);
    bool InstanceIDToIdentifier(std::int32_t instanceID, SerializedObjectIdentifier& identifier) const;
    void RemoveInstanceID(std::int32_t instanceID);
    void RemoveFile(std::int32_t fileIndex, std::vector<std::int32_t>& removedIDs);
    void GetIDsOfFile(std::int32_t fileIndex, std::vector<std::int32_t>& instanceIDs) const;

    // Reserves first = highest + 2 .. first + 2 x highestLocalID for the file, so local ID L stands
    // for first + 2 x L without map entries. False (nothing reserved) when the range would leave the
    // positive ID space or the local ID is negative.
    bool PreallocateRange(std::int32_t fileIndex, std::int32_t highestLocalID);
    void ClearPreallocatedRange();
    bool HasPreallocatedRange() const { return m_RangeFile != -1; }
    bool IsInPreallocatedRange(std::int32_t instanceID) const;
    // The ID of a local ID of the range's file, 0 when it lies outside the range.
    std::int32_t PreallocatedInstanceID(std::int32_t localID) const;
    std::int32_t GetPreallocatedFirst() const { return m_RangeFirst; }
    std::int32_t GetPreallocatedLast() const { return m_RangeLast; }
    std::int32_t GetPreallocatedFile() const { return m_RangeFile; }

    std::int32_t m_HighestInstanceID = 0;

private:
    // Both directions are hash maps: loading asks them several times per object (every read and
    // every reference), and an ordered map's search costs a cache miss per level once it holds a
    // file's objects. The per-file questions (rare: a file leaves the table) scan and sort.
    struct IdentifierKeyHash
    {
        std::size_t operator()(std::uint64_t key) const
        {
            key *= 0x9E3779B97F4A7C15ull;
            return static_cast<std::size_t>(key ^ (key >> 29));
        }
    };
    using IdentifierMap =
        std::unordered_map<std::uint64_t, std::int32_t, IdentifierKeyHash, std::equal_to<std::uint64_t>,
                           PoolNodeAllocator<std::pair<const std::uint64_t, std::int32_t>>>;
    static std::uint64_t KeyOf(const SerializedObjectIdentifier& identifier)
    {
        return (std::uint64_t(std::uint32_t(identifier.serializedFileIndex)) << 32) |
               std::uint32_t(identifier.localIdentifierInFile);
    }
    // The mapped IDs of a file with their local IDs, in local-ID order.
    void MappingsOfFile(std::int32_t fileIndex, std::vector<std::pair<std::int32_t, std::int32_t>>& mappings) const;

    // Declared first: the map gives its nodes back to it when it is destroyed.
    std::unique_ptr<BlockPool> m_Pool;
    IdentifierMap m_IdentifierToID;
    IntDenseHashMap<SerializedObjectIdentifier> m_IDToIdentifier;
    std::int32_t m_RangeFirst = 0;
    std::int32_t m_RangeLast = 0;
    std::int32_t m_RangeFile = -1;
};
