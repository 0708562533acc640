#pragma once

// The mapping between (file index, local ID) pairs and the positive instance IDs of file objects,
// plus the preallocated range of a scene file loaded in one piece.
#include "Runtime/Foundation/Containers/IntDenseHashMap.h"

#include <cstddef>
#include <cstdint>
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
    // every reference). Identifier -> ID is open addressing over one bucket array (linear probing,
    // at most half full, no deletion markers: a removal moves the following entries back), so a
    // look-up costs one cache line where a node-based map costs three dependent misses once the
    // object data has pushed the table out of the cache. The per-file questions (rare: a file
    // leaves the table) scan and sort.
    class IdentifierTable
    {
    public:
        IdentifierTable();
        ~IdentifierTable();
        IdentifierTable(const IdentifierTable&) = delete;
        IdentifierTable& operator=(const IdentifierTable&) = delete;

        // The ID stored for key, 0 when absent (0 is never stored).
        std::int32_t Find(std::uint64_t key) const
        {
            for (std::size_t index = IndexOf(key);; index = (index + 1) & m_Mask)
            {
                const Entry& entry = m_Entries[index];
                if (entry.key == key)
                    return entry.id;
                if (entry.key == kEmptyKey)
                    return 0;
            }
        }
        // Stores key -> id; the key must be absent, the ID above 0 and the key not kEmptyKey.
        void Insert(std::uint64_t key, std::int32_t id);
        // Removes key when it maps to id; answers whether it did.
        bool EraseIfMapsTo(std::uint64_t key, std::int32_t id);
        template <typename Visitor>
        void ForEach(Visitor visitor) const
        {
            for (std::size_t i = 0; i <= m_Mask; ++i)
                if (m_Entries[i].key != kEmptyKey)
                    visitor(m_Entries[i].key, m_Entries[i].id);
        }

        // File index -1: GetOrCreateInstanceID answers 0 for it before any look-up.
        static constexpr std::uint64_t kEmptyKey = ~std::uint64_t(0);

    private:
        struct Entry
        {
            std::uint64_t key;
            std::int32_t id;
        };
        std::size_t IndexOf(std::uint64_t key) const
        {
            // Fibonacci hashing: the high bits of the product mix file index and local ID.
            return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> m_Shift);
        }
        void Rebuild(std::size_t bucketCount);

        Entry* m_Entries = nullptr;
        std::size_t m_Mask = 0;
        int m_Shift = 64;
        std::size_t m_Count = 0;
    };

    static std::uint64_t KeyOf(const SerializedObjectIdentifier& identifier)
    {
        return (std::uint64_t(std::uint32_t(identifier.serializedFileIndex)) << 32) |
               std::uint32_t(identifier.localIdentifierInFile);
    }
    // The mapped IDs of a file with their local IDs, in local-ID order.
    void MappingsOfFile(std::int32_t fileIndex, std::vector<std::pair<std::int32_t, std::int32_t>>& mappings) const;

    IdentifierTable m_IdentifierToID;
    IntDenseHashMap<SerializedObjectIdentifier> m_IDToIdentifier;
    std::int32_t m_RangeFirst = 0;
    std::int32_t m_RangeLast = 0;
    std::int32_t m_RangeFile = -1;
};
