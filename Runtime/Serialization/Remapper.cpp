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

void Remapper::IdentifierTable::Rebuild(std::size_t bucketCount)
{
    Entry* fresh = static_cast<Entry*>(MORVO_MALLOC_ALIGNED(kMemSerialization, bucketCount * sizeof(Entry), 64));
    for (std::size_t i = 0; i < bucketCount; ++i)
        fresh[i] = Entry{kEmptyKey, 0};
    Entry* old = m_Entries;
    const std::size_t oldCount = m_Entries != nullptr ? m_Mask + 1 : 0;
    m_Entries = fresh;
    m_Mask = bucketCount - 1;
    m_Shift = 64;
    for (std::size_t n = bucketCount; n > 1; n /= 2)
        --m_Shift;
    for (std::size_t i = 0; i < oldCount; ++i)
    {
        if (old[i].key == kEmptyKey)
            continue;
        std::size_t index = IndexOf(old[i].key);
        while (m_Entries[index].key != kEmptyKey)
            index = (index + 1) & m_Mask;
        m_Entries[index] = old[i];
    }
    MORVO_FREE(kMemSerialization, old);
}

void Remapper::IdentifierTable::Insert(std::uint64_t key, std::int32_t id)
{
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
    if (m_Entries[index].id != id)
        return false;
    // Moves back every later entry of the run whose home lies at or before the hole, so that no
    // search stops early at the hole.
    std::size_t hole = index;
    for (std::size_t next = (hole + 1) & m_Mask; m_Entries[next].key != kEmptyKey; next = (next + 1) & m_Mask)
    {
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

Remapper::Remapper() : m_IDToIdentifier(IntDenseHashMapRules::kMinimumBuckets, kMemSerialization) {}

Remapper::~Remapper() = default;

std::int32_t Remapper::GetOrCreateInstanceID(const SerializedObjectIdentifier& identifier)
{
    if (identifier.serializedFileIndex == -1)
        return 0;
    if (identifier.serializedFileIndex == m_RangeFile)
    {
        if (const std::int32_t ranged = PreallocatedInstanceID(identifier.localIdentifierInFile))
            return ranged;
        // A local ID outside the range (a reference to an object the file does not hold) gets an
        // ordinary mapping: first + 2 x L would collide with IDs handed out before or after.
    }
    const std::uint64_t key = KeyOf(identifier);
    if (const std::int32_t found = m_IdentifierToID.Find(key))
        return found;
    if (m_HighestInstanceID > kHighestUsableInstanceID - 2)
    {
        ErrorString("No instance IDs are left for objects of serialized files.");
        return 0;
    }
    m_HighestInstanceID += 2;
    m_IdentifierToID.Insert(key, m_HighestInstanceID);
    m_IDToIdentifier.Insert(m_HighestInstanceID, identifier);
    return m_HighestInstanceID;
}

bool Remapper::InstanceIDToIdentifier(std::int32_t instanceID, SerializedObjectIdentifier& identifier) const
{
    if (IsInPreallocatedRange(instanceID))
    {
        identifier = {m_RangeFile, (instanceID - m_RangeFirst) / 2};
        return true;
    }
    const auto* found = m_IDToIdentifier.FindBucket(instanceID);
    if (found == nullptr)
    {
        identifier = {};
        return false;
    }
    identifier = found->value;
    return true;
}

void Remapper::RemoveInstanceID(std::int32_t instanceID)
{
    const auto* found = m_IDToIdentifier.FindBucket(instanceID);
    if (found == nullptr)
        return;
    m_IdentifierToID.EraseIfMapsTo(KeyOf(found->value), instanceID);
    m_IDToIdentifier.Erase(instanceID);
}

void Remapper::MappingsOfFile(std::int32_t fileIndex,
                              std::vector<std::pair<std::int32_t, std::int32_t>>& mappings) const
{
    m_IdentifierToID.ForEach([&](std::uint64_t key, std::int32_t instanceID) {
        if (static_cast<std::int32_t>(key >> 32) == fileIndex)
            mappings.emplace_back(static_cast<std::int32_t>(key), instanceID);
    });
    std::sort(mappings.begin(), mappings.end());
}

void Remapper::RemoveFile(std::int32_t fileIndex, std::vector<std::int32_t>& removedIDs)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> mappings;
    MappingsOfFile(fileIndex, mappings);
    for (const auto& [localID, instanceID] : mappings)
    {
        removedIDs.push_back(instanceID);
        m_IDToIdentifier.Erase(instanceID);
        m_IdentifierToID.EraseIfMapsTo(KeyOf({fileIndex, localID}), instanceID);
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
    const std::int64_t first = std::int64_t(m_HighestInstanceID) + 2;
    const std::int64_t last = first + 2 * std::int64_t(highestLocalID);
    if (highestLocalID < 0 || fileIndex < 0 || last > kHighestUsableInstanceID - 2)
        return false;
    m_RangeFirst = static_cast<std::int32_t>(first);
    m_RangeLast = static_cast<std::int32_t>(last);
    m_RangeFile = fileIndex;
    m_HighestInstanceID = m_RangeLast;
    return true;
}

void Remapper::ClearPreallocatedRange()
{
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
    if (m_RangeFile == -1 || localID < 0 || std::int64_t(localID) * 2 > std::int64_t(m_RangeLast) - m_RangeFirst)
        return 0;
    return m_RangeFirst + 2 * localID;
}
