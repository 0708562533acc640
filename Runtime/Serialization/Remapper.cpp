/*
 * Hands out instance IDs for objects in serialized files and answers look-ups both ways.
 * GetOrCreateInstanceID tries the preallocated range, then the stored mappings, and only then
 * takes a new ID two above the highest. Each ordinary mapping is stored twice, in m_IDToIdentifier
 * and through InsertID in either a per-file array or the hash table, so both sides must be added
 * and removed together. IDs of the range are computed from its bounds and have no stored mapping.
 */
#include "Runtime/Serialization/Remapper.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr std::int32_t kHighestUsableInstanceID = std::numeric_limits<std::int32_t>::max() - 1;
constexpr std::size_t kMinimumIdentifierBuckets = 64;
} // namespace

Remapper::IdentifierTable::IdentifierTable()
{
    Rebuild(kMinimumIdentifierBuckets);
}

Remapper::IdentifierTable::~IdentifierTable()
{
    MORVO_FREE(kMemSerialization, m_Entries);
}

// The bucket count must be a power of two, because m_Mask is the count minus one and wraps the
// probe index. m_Count is unchanged, since the same entries are only moved.
void Remapper::IdentifierTable::Rebuild(std::size_t bucketCount)
{
    Entry* fresh = static_cast<Entry*>(MORVO_MALLOC_ALIGNED(kMemSerialization, bucketCount * sizeof(Entry), 64));
    for (std::size_t i = 0; i < bucketCount; ++i)
        fresh[i] = Entry{kEmptyKey, 0};
    Entry* old = m_Entries;
    // Must be read before m_Mask is overwritten below.
    const std::size_t oldCount = m_Entries != nullptr ? m_Mask + 1 : 0;
    m_Entries = fresh;
    m_Mask = bucketCount - 1;
    m_Shift = 64;
    // Leaves 64 minus log2 of the bucket count: 64 buckets give a shift of 58, so IndexOf keeps
    // the top 6 bits.
    for (std::size_t n = bucketCount; n > 1; n /= 2)
        --m_Shift;
    for (std::size_t i = 0; i < oldCount; ++i)
    {
        if (old[i].key == kEmptyKey)
            continue;
        // Uses the new mask and shift, so each entry gets a new home and has to be probed for
        // again.
        std::size_t index = IndexOf(old[i].key);
        while (m_Entries[index].key != kEmptyKey)
            index = (index + 1) & m_Mask;
        m_Entries[index] = old[i];
    }
    MORVO_FREE(kMemSerialization, old);
}

void Remapper::IdentifierTable::Insert(std::uint64_t key, std::int32_t id)
{
    // Keeps the table at most half full, so that probing always meets an empty slot and ends. With
    // 64 buckets, the 33rd entry doubles the table to 128.
    if ((m_Count + 1) * 2 > m_Mask + 1)
        Rebuild((m_Mask + 1) * 2);
    std::size_t index = IndexOf(key);
    while (m_Entries[index].key != kEmptyKey)
        index = (index + 1) & m_Mask;
    m_Entries[index] = Entry{key, id};
    ++m_Count;
}

bool Remapper::IdentifierTable::EraseIfMapsTo(std::uint64_t key, std::int32_t id)
{
    std::size_t index = IndexOf(key);
    for (;; index = (index + 1) & m_Mask)
    {
        if (m_Entries[index].key == kEmptyKey)
            return false;
        if (m_Entries[index].key == key)
            break;
    }
    // A key that now stands for another ID is left alone.
    if (m_Entries[index].id != id)
        return false;
    // Moves back every later entry of the run whose home lies at or before the hole, so that no
    // search stops early at the hole.
    std::size_t hole = index;
    for (std::size_t next = (hole + 1) & m_Mask; m_Entries[next].key != kEmptyKey; next = (next + 1) & m_Mask)
    {
        // Unsigned subtraction with the mask also works across the end of the array. With 64
        // buckets, home 63, hole 0 and next 1, the distances are 2 and 1, so the entry moves back.
        // An entry already at its home has distance 0 and stays.
        const std::size_t home = IndexOf(m_Entries[next].key);
        // Distance from home to next versus from hole to next, around the ring.
        if (((next - home) & m_Mask) >= ((next - hole) & m_Mask))
        {
            m_Entries[hole] = m_Entries[next];
            hole = next;
        }
    }
    m_Entries[hole] = Entry{kEmptyKey, 0};
    --m_Count;
    return true;
}

Remapper::IDPages::~IDPages()
{
    // The map holds plain pointers, so the pages have to be freed here.
    m_Pages.ForEach([](std::int32_t, Page* page) { MORVO_FREE(kMemSerialization, page); });
}

void Remapper::IDPages::Insert(std::int32_t instanceID, const SerializedObjectIdentifier& identifier)
{
    const std::int32_t number = instanceID / kPageIDs;
    Page* page = PageOf(instanceID);
    if (page == nullptr)
    {
        page = static_cast<Page*>(MORVO_MALLOC(kMemSerialization, sizeof(Page)));
        page->used = 0;
        // Find recognises a free slot by kEmptyFile, so each slot must be marked before the page
        // is used.
        for (SerializedObjectIdentifier& slot : page->slots)
            slot = {kEmptyFile, 0};
        m_Pages.Insert(number, page);
        m_LastNumber = number;
        m_LastPage = page;
    }
    // The page size is a power of two, so the mask gives the remainder: ID 130 lies in page 2,
    // slot 2.
    page->slots[instanceID & (kPageIDs - 1)] = identifier;
    ++page->used;
}

void Remapper::IDPages::Erase(std::int32_t instanceID)
{
    // An unmapped ID must not reach the decrement below, or the page would be freed while it still
    // holds mappings.
    if (Find(instanceID) == nullptr)
        return;
    const std::int32_t number = instanceID / kPageIDs;
    Page* page = PageOf(instanceID);
    page->slots[instanceID & (kPageIDs - 1)] = {kEmptyFile, 0};
    if (--page->used > 0)
        return;
    m_Pages.Erase(number);
    // PageOf answers from this pair without asking the map, so it must not keep pointing to the
    // page freed below.
    if (m_LastPage == page)
    {
        m_LastNumber = -1;
        m_LastPage = nullptr;
    }
    MORVO_FREE(kMemSerialization, page);
}

std::int32_t Remapper::FindID(const SerializedObjectIdentifier& identifier) const
{
    if (const DenseFile* file = DenseFileOf(identifier.serializedFileIndex))
    {
        const std::size_t local = static_cast<std::uint32_t>(identifier.localIdentifierInFile);
        // An empty slot is not yet a miss: the array may have grown over a local ID that was put
        // in the table earlier. The hashed count below decides whether the table must be asked.
        if (identifier.localIdentifierInFile >= 0 && local < file->ids.size() && file->ids[local] != 0)
            return file->ids[local];
        if (file->hashed == 0)
            return 0;
    }
    return m_IdentifierToID.Find(KeyOf(identifier));
}

// The identifier must have no mapping yet, as both counts go up without a check;
// GetOrCreateInstanceID makes sure of this through FindID.
void Remapper::InsertID(const SerializedObjectIdentifier& identifier, std::int32_t instanceID)
{
    const std::int32_t fileIndex = identifier.serializedFileIndex;
    if (fileIndex >= 0 && fileIndex < kMaxDenseFiles && static_cast<std::size_t>(fileIndex) >= m_DenseFiles.size())
        m_DenseFiles.resize(static_cast<std::size_t>(fileIndex) + 1);
    DenseFile* file = DenseFileOf(fileIndex);
    if (file == nullptr)
    {
        m_IdentifierToID.Insert(KeyOf(identifier), instanceID);
        return;
    }
    const std::size_t local = static_cast<std::uint32_t>(identifier.localIdentifierInFile);
    // A file without array mappings accepts local IDs up to 4095; with 100 of them the limit is
    // 4496. Slots that already exist can be used whatever the limit.
    const std::size_t limit = 4 * file->count + kDenseSlack;
    if (identifier.localIdentifierInFile < 0 || (local >= file->ids.size() && local >= limit))
    {
        m_IdentifierToID.Insert(KeyOf(identifier), instanceID);
        ++file->hashed;
        return;
    }
    // Doubling keeps repeated growth cheap. Since local is below the limit here, the capped size
    // still covers it: with 11 slots, local ID 11 grows the array to 22.
    if (local >= file->ids.size())
        file->ids.resize(std::min(std::max(local + 1, 2 * file->ids.size()), limit), 0);
    file->ids[local] = instanceID;
    ++file->count;
}

void Remapper::EraseID(const SerializedObjectIdentifier& identifier, std::int32_t instanceID)
{
    DenseFile* file = DenseFileOf(identifier.serializedFileIndex);
    const std::size_t local = static_cast<std::uint32_t>(identifier.localIdentifierInFile);
    // The slot must hold this very ID; otherwise the mapping, if there is one, is in the table.
    if (file != nullptr && identifier.localIdentifierInFile >= 0 && local < file->ids.size() &&
        file->ids[local] == instanceID)
    {
        file->ids[local] = 0;
        // A file whose objects are all gone gives its array back.
        if (--file->count == 0)
            std::vector<std::int32_t>().swap(file->ids);
        return;
    }
    if (m_IdentifierToID.EraseIfMapsTo(KeyOf(identifier), instanceID) && file != nullptr)
        --file->hashed;
}

Remapper::Remapper() = default;

Remapper::~Remapper() = default;

std::int32_t Remapper::GetOrCreateInstanceID(const SerializedObjectIdentifier& identifier)
{
    if (identifier.serializedFileIndex == -1)
        return 0;
    // Range IDs are in neither map, so the range has to be asked before FindID, which would miss
    // them and lead to a second ID for the same object.
    if (identifier.serializedFileIndex == m_RangeFile)
    {
        if (const std::int32_t ranged = PreallocatedInstanceID(identifier.localIdentifierInFile))
            return ranged;
        // A local ID outside the range (a reference to an object the file does not hold) gets an
        // ordinary mapping: first + 2 x L would collide with IDs handed out before or after.
    }
    if (const std::int32_t found = FindID(identifier))
        return found;
    // Comparing before adding avoids signed overflow. A highest ID of 2147483644 still yields
    // 2147483646; anything above it is refused.
    if (m_HighestInstanceID > kHighestUsableInstanceID - 2)
    {
        ErrorString("No instance IDs are left for objects of serialized files.");
        return 0;
    }
    m_HighestInstanceID += 2;
    InsertID(identifier, m_HighestInstanceID);
    m_IDToIdentifier.Insert(m_HighestInstanceID, identifier);
    return m_HighestInstanceID;
}

bool Remapper::InstanceIDToIdentifier(std::int32_t instanceID, SerializedObjectIdentifier& identifier) const
{
    if (IsInPreallocatedRange(instanceID))
    {
        // Reverses first + 2 x L: in a range that starts at 12, ID 16 is local ID 2.
        identifier = {m_RangeFile, (instanceID - m_RangeFirst) / 2};
        return true;
    }
    const SerializedObjectIdentifier* found = m_IDToIdentifier.Find(instanceID);
    if (found == nullptr)
    {
        identifier = {};
        return false;
    }
    identifier = *found;
    return true;
}

void Remapper::RemoveInstanceID(std::int32_t instanceID)
{
    const SerializedObjectIdentifier* found = m_IDToIdentifier.Find(instanceID);
    if (found == nullptr)
        return;
    // found points into the page, which the Erase below clears and may free, so the identifier
    // side has to go first.
    EraseID(*found, instanceID);
    m_IDToIdentifier.Erase(instanceID);
}

void Remapper::MappingsOfFile(std::int32_t fileIndex,
                              std::vector<std::pair<std::int32_t, std::int32_t>>& mappings) const
{
    const DenseFile* file = DenseFileOf(fileIndex);
    if (file != nullptr)
        for (std::size_t local = 0; local < file->ids.size(); ++local)
            if (file->ids[local] != 0)
                mappings.emplace_back(static_cast<std::int32_t>(local), file->ids[local]);
    // The table is not grouped by file, so this scans all of it. It is skipped when the file's own
    // count shows that nothing is there.
    if (file == nullptr || file->hashed > 0)
        m_IdentifierToID.ForEach([&](std::uint64_t key, std::int32_t instanceID) {
            // Undoes KeyOf: the upper 32 bits are the file index, the lower 32 the local ID.
            if (static_cast<std::int32_t>(key >> 32) == fileIndex)
                mappings.emplace_back(static_cast<std::int32_t>(key), instanceID);
        });
    // Table entries come in hash order and may fall between array entries. Sorting the pairs
    // orders them by local ID.
    std::sort(mappings.begin(), mappings.end());
}

void Remapper::RemoveFile(std::int32_t fileIndex, std::vector<std::int32_t>& removedIDs)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> mappings;
    // The mappings are copied out first because EraseID moves table entries and can release the
    // array being walked. Range IDs are not among them.
    MappingsOfFile(fileIndex, mappings);
    for (const auto& [localID, instanceID] : mappings)
    {
        removedIDs.push_back(instanceID);
        m_IDToIdentifier.Erase(instanceID);
        EraseID({fileIndex, localID}, instanceID);
    }
}

void Remapper::GetIDsOfFile(std::int32_t fileIndex, std::vector<std::int32_t>& instanceIDs) const
{
    std::vector<std::pair<std::int32_t, std::int32_t>> mappings;
    MappingsOfFile(fileIndex, mappings);
    for (const auto& mapping : mappings)
        instanceIDs.push_back(mapping.second);
}

bool Remapper::PreallocateRange(std::int32_t fileIndex, std::int32_t highestLocalID)
{
    // Computed in 64 bits so that a large local ID cannot overflow before the check. With highest
    // ID 10 and highest local ID 3, the range is 12 to 18.
    const std::int64_t first = std::int64_t(m_HighestInstanceID) + 2;
    const std::int64_t last = first + 2 * std::int64_t(highestLocalID);
    if (highestLocalID < 0 || fileIndex < 0 || last > kHighestUsableInstanceID - 2)
        return false;
    m_RangeFirst = static_cast<std::int32_t>(first);
    m_RangeLast = static_cast<std::int32_t>(last);
    m_RangeFile = fileIndex;
    // Ordinary IDs continue after the range, at 20 in the example above.
    m_HighestInstanceID = m_RangeLast;
    return true;
}

void Remapper::ClearPreallocatedRange()
{
    // m_HighestInstanceID stays where it is, so the IDs of the former range are not handed out
    // again.
    m_RangeFirst = 0;
    m_RangeLast = 0;
    m_RangeFile = -1;
}

bool Remapper::IsInPreallocatedRange(std::int32_t instanceID) const
{
    return m_RangeFile != -1 && instanceID >= m_RangeFirst && instanceID <= m_RangeLast &&
           (instanceID - m_RangeFirst) % 2 == 0;
}

std::int32_t Remapper::PreallocatedInstanceID(std::int32_t localID) const
{
    // The doubling is done in 64 bits, as it could overflow 32. For 12 to 18, local ID 3 gives 18
    // and local ID 4 gives 0.
    if (m_RangeFile == -1 || localID < 0 || std::int64_t(localID) * 2 > std::int64_t(m_RangeLast) - m_RangeFirst)
        return 0;
    return m_RangeFirst + 2 * localID;
}
