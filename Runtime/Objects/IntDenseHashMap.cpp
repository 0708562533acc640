/*
 * Implements insertion, removal and resizing for the map. A bucket is empty, live or a deleted
 * marker, and m_ElementCount covers the last two together. Insertion resizes before it probes,
 * which keeps at least half of the buckets empty; those empty buckets are what ends a probe for an
 * absent key. Any insertion can replace the bucket array, so pointers into it do not outlast one.
 */
#include "Runtime/Objects/IntDenseHashMap.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

IntDenseHashMap::IntDenseHashMap(std::size_t wantedBuckets, MemoryLabel label) : m_Label(label)
{
    Rebuild(BucketCountFor(0, wantedBuckets));
}

IntDenseHashMap::~IntDenseHashMap()
{
    MORVO_FREE(m_Label, m_Buckets);
}

// With 15 elements 32 buckets are enough, since 15 is below 16; with 16 the answer is 64.
std::size_t IntDenseHashMap::BucketCountFor(std::size_t elements, std::size_t wantedMinimum)
{
    std::size_t count = kMinimumBuckets;
    while (count < wantedMinimum || elements >= count / 2)
        count *= 2;
    return count;
}

// The step grows by one each time, giving offsets 0, 1, 3, 6 and so on, which reach every bucket
// when the count is a power of two. A deleted bucket cannot end the search, as the key may lie
// beyond it.
std::size_t IntDenseHashMap::FindPosition(std::int32_t key, bool& found) const
{
    const std::size_t mask = m_BucketCount - 1;
    std::size_t index = Hash(static_cast<std::uint32_t>(key)) & mask;
    std::size_t firstDeleted = m_BucketCount;
    for (std::size_t probe = 1;; ++probe)
    {
        const Bucket& bucket = m_Buckets[index];
        if (bucket.key == key)
        {
            found = true;
            return index;
        }
        if (bucket.key == kEmptyKey)
        {
            found = false;
            return firstDeleted != m_BucketCount ? firstDeleted : index;
        }
        if (bucket.key == kDeletedKey && firstDeleted == m_BucketCount)
            firstDeleted = index;
        index = (index + probe) & mask;
    }
}

void IntDenseHashMap::Rebuild(std::size_t bucketCount)
{
    Bucket* fresh = static_cast<Bucket*>(
        MORVO_MALLOC_ALIGNED(m_Label, bucketCount * sizeof(Bucket), alignof(Bucket)));
    for (std::size_t i = 0; i < bucketCount; ++i)
        fresh[i] = Bucket{kEmptyKey, nullptr};

    const std::size_t mask = bucketCount - 1;
    std::size_t live = 0;
    for (std::size_t i = 0; i < m_BucketCount; ++i)
    {
        const Bucket& old = m_Buckets[i];
        if (old.key == kEmptyKey || old.key == kDeletedKey)
            continue;
        std::size_t index = Hash(static_cast<std::uint32_t>(old.key)) & mask;
        // Keys in the old array are unique and markers were skipped, so the first empty bucket
        // will do without comparing keys.
        for (std::size_t probe = 1; fresh[index].key != kEmptyKey; ++probe)
            index = (index + probe) & mask;
        fresh[index] = old;
        ++live;
    }

    MORVO_FREE(m_Label, m_Buckets);
    m_Buckets = fresh;
    m_BucketCount = bucketCount;
    m_ElementCount = live;
    m_DeletedCount = 0;
    // For 32 buckets the thresholds are 16 and, rounded down from 6.4, 6.
    m_EnlargeThreshold = static_cast<std::size_t>(bucketCount * 0.5);
    m_ShrinkThreshold = static_cast<std::size_t>(bucketCount * 0.2);
}

// Halves the size until the live elements fill at least a fifth of it or 32 is reached. With 5
// live in 128 buckets, 5 is below 25, 64 is still too large at 12.8, and the result is 32.
void IntDenseHashMap::ShrinkIfWanted()
{
    const std::size_t remaining = m_ElementCount - m_DeletedCount;
    if (remaining < m_ShrinkThreshold && m_BucketCount > kMinimumBuckets)
    {
        std::size_t wanted = m_BucketCount / 2;
        while (wanted > kMinimumBuckets && static_cast<double>(remaining) < wanted * 0.2)
            wanted /= 2;
        Rebuild(BucketCountFor(remaining, wanted));
    }
    m_ConsiderShrink = false;
}

// Markers count towards the limit but not towards the new size: 4 live and 12 deleted in 32
// buckets lead to a rebuild at 32 that only clears the markers.
void IntDenseHashMap::GrowForOneMore()
{
    if (m_ElementCount + 1 <= m_EnlargeThreshold)
        return;
    if (BucketCountFor(m_ElementCount + 1, 0) > m_BucketCount)
        Rebuild(BucketCountFor(m_ElementCount - m_DeletedCount + 1, 0));
}

bool IntDenseHashMap::Insert(std::int32_t key, Object* value)
{
    // The two marker keys cannot be stored (instance IDs are never -1 or -2).
    if (key == kEmptyKey || key == kDeletedKey)
        return false;
    if (m_ConsiderShrink)
        ShrinkIfWanted();
    GrowForOneMore();

    bool found = false;
    const std::size_t index = FindPosition(key, found);
    if (found)
        return false;
    // A reused marker was already part of m_ElementCount, so only the deleted count changes.
    if (m_Buckets[index].key == kDeletedKey)
        --m_DeletedCount;
    else
        ++m_ElementCount;
    m_Buckets[index] = Bucket{key, value};
    return true;
}

bool IntDenseHashMap::Erase(std::int32_t key)
{
    if (m_ElementCount == m_DeletedCount || key == kEmptyKey || key == kDeletedKey)
        return false;
    bool found = false;
    const std::size_t index = FindPosition(key, found);
    if (!found)
        return false;
    // Marking the bucket empty instead would end probes early and hide keys stored further along
    // the same sequence.
    m_Buckets[index] = Bucket{kDeletedKey, nullptr};
    ++m_DeletedCount;
    m_ConsiderShrink = true;
    return true;
}
