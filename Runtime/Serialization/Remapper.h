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
    // Loading asks both directions several times per object (every read and every reference).
    // ID -> identifier is a hash map. Identifier -> ID is an array per file (DenseFile) for the
    // usual local IDs, and for the others open addressing over one bucket array (linear probing,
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

    // Local IDs of one file that are small enough to index an array: files number their objects
    // from 1, so nearly every mapping lives here, and the look-ups of one file's objects touch
    // neighbouring slots instead of one random bucket each. Mappings outside the array (negative
    // or far-off local IDs, and file indices past kMaxDenseFiles) go to m_IdentifierToID;
    // `hashed` counts a file's mappings there, so that a miss in the array asks the table only
    // when the table holds some of the file's mappings.
    struct DenseFile
    {
        std::vector<std::int32_t> ids; // by local ID; 0 = no mapping
        std::size_t count = 0;         // non-zero slots
        std::size_t hashed = 0;
    };
    static constexpr std::int32_t kMaxDenseFiles = 4096;
    // The array never grows past four times its mappings plus this many slots, so a file that
    // names far-apart local IDs (damaged or hostile data) costs table entries, not memory.
    static constexpr std::size_t kDenseSlack = 4096;
    DenseFile* DenseFileOf(std::int32_t fileIndex)
    {
        return fileIndex >= 0 && static_cast<std::size_t>(fileIndex) < m_DenseFiles.size() ? &m_DenseFiles[fileIndex]
                                                                                            : nullptr;
    }
    const DenseFile* DenseFileOf(std::int32_t fileIndex) const
    {
        return const_cast<Remapper*>(this)->DenseFileOf(fileIndex);
    }
    std::int32_t FindID(const SerializedObjectIdentifier& identifier) const;
    void InsertID(const SerializedObjectIdentifier& identifier, std::int32_t instanceID);
    void EraseID(const SerializedObjectIdentifier& identifier, std::int32_t instanceID);

    static std::uint64_t KeyOf(const SerializedObjectIdentifier& identifier)
    {
        return (std::uint64_t(std::uint32_t(identifier.serializedFileIndex)) << 32) |
               std::uint32_t(identifier.localIdentifierInFile);
    }
    // The mapped IDs of a file with their local IDs, in local-ID order.
    void MappingsOfFile(std::int32_t fileIndex, std::vector<std::pair<std::int32_t, std::int32_t>>& mappings) const;

    // ID -> identifier. IDs are handed out in order, so the identifiers of IDs that lie close
    // together share a page of kPageIDs slots, found by page number in a small map (a few hundred
    // pages for a level, so the map stays in the cache), and the objects of one file read one
    // after the other touch the same page instead of one random bucket each. A page is freed with
    // its last mapping. Only IDs above 0 are stored.
    class IDPages
    {
    public:
        IDPages() : m_Pages(IntDenseHashMapRules::kMinimumBuckets, kMemSerialization) {}
        ~IDPages();
        IDPages(const IDPages&) = delete;
        IDPages& operator=(const IDPages&) = delete;

        // The slot of a mapped ID, null when the ID is not mapped.
        const SerializedObjectIdentifier* Find(std::int32_t instanceID) const
        {
            const Page* page = PageOf(instanceID);
            if (page == nullptr)
                return nullptr;
            const SerializedObjectIdentifier& slot = page->slots[instanceID & (kPageIDs - 1)];
            return slot.serializedFileIndex != kEmptyFile ? &slot : nullptr;
        }
        // The ID must be above 0 and unmapped, the file index not kEmptyFile.
        void Insert(std::int32_t instanceID, const SerializedObjectIdentifier& identifier);
        void Erase(std::int32_t instanceID);

        // Never stored: GetOrCreateInstanceID answers 0 for file index -1.
        static constexpr std::int32_t kEmptyFile = -1;

    private:
        static constexpr std::int32_t kPageIDs = 64;
        struct Page
        {
            std::int32_t used;
            SerializedObjectIdentifier slots[kPageIDs];
        };
        // The page of an ID above 0, null when it has none; the last page found is kept, as
        // neighbouring IDs are asked for one after the other.
        Page* PageOf(std::int32_t instanceID) const
        {
            if (instanceID <= 0)
                return nullptr;
            const std::int32_t number = instanceID / kPageIDs;
            if (number == m_LastNumber)
                return m_LastPage;
            Page* page = m_Pages.Find(number);
            if (page != nullptr)
            {
                m_LastNumber = number;
                m_LastPage = page;
            }
            return page;
        }

        IntDenseHashMap<Page*> m_Pages; // by page number (instance ID / kPageIDs)
        mutable std::int32_t m_LastNumber = -1;
        mutable Page* m_LastPage = nullptr;
    };

    IdentifierTable m_IdentifierToID;
    std::vector<DenseFile> m_DenseFiles; // by file index
    IDPages m_IDToIdentifier;
    std::int32_t m_RangeFirst = 0;
    std::int32_t m_RangeLast = 0;
    std::int32_t m_RangeFile = -1;
};
