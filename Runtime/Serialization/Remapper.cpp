#include "Runtime/Serialization/Remapper.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr std::int32_t kHighestUsableInstanceID = std::numeric_limits<std::int32_t>::max() - 1;
} // namespace

Remapper::Remapper()
    : m_Pool(std::make_unique<BlockPool>(false, "Remapper pool", kSerializationPoolBlockSize,
                                         kSerializationPoolChunkSize, kMemPoolAlloc)),
      m_IdentifierToID(IdentifierMap::allocator_type(m_Pool.get(), kMemSerialization)),
      m_IDToIdentifier(IntDenseHashMapRules::kMinimumBuckets, kMemSerialization)
{
}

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
    auto found = m_IdentifierToID.find(key);
    if (found != m_IdentifierToID.end())
        return found->second;
    if (m_HighestInstanceID > kHighestUsableInstanceID - 2)
    {
        ErrorString("No instance IDs are left for objects of serialized files.");
        return 0;
    }
    m_HighestInstanceID += 2;
    m_IdentifierToID.emplace(key, m_HighestInstanceID);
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
    auto back = m_IdentifierToID.find(KeyOf(found->value));
    if (back != m_IdentifierToID.end() && back->second == instanceID)
        m_IdentifierToID.erase(back);
    m_IDToIdentifier.Erase(instanceID);
}

void Remapper::MappingsOfFile(std::int32_t fileIndex,
                              std::vector<std::pair<std::int32_t, std::int32_t>>& mappings) const
{
    for (const auto& entry : m_IdentifierToID)
        if (static_cast<std::int32_t>(entry.first >> 32) == fileIndex)
            mappings.emplace_back(static_cast<std::int32_t>(entry.first), entry.second);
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
        m_IdentifierToID.erase(KeyOf({fileIndex, localID}));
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
