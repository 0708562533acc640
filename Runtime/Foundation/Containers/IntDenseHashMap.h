#pragma once

#include "Runtime/Foundation/Memory/MemoryLabel.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The parts of the dense map that do not depend on the value type.
struct IntDenseHashMapRules
{
    static constexpr std::int32_t kEmptyKey = -1;
    static constexpr std::int32_t kDeletedKey = -2;
    static constexpr std::size_t kMinimumBuckets = 32;

    // Jenkins' 32-bit integer hash.
    static std::uint32_t Hash(std::uint32_t key)
    {
        key = (key + 0x7ED55D16u) + (key << 12);
        key = (key ^ 0xC761C23Cu) ^ (key >> 19);
        key = (key + 0x165667B1u) + (key << 5);
        key = (key + 0xD3A2646Cu) ^ (key << 9);
        key = (key + 0xFD7046C5u) + (key << 3);
        key = (key ^ 0xB55A4F09u) ^ (key >> 16);
        return key;
    }

    // The smallest power of two, at least 32 and at least wantedMinimum, of which elements is
    // less than half.
    static std::size_t BucketCountFor(std::size_t elements, std::size_t wantedMinimum)
    {
        std::size_t count = kMinimumBuckets;
        while (count < wantedMinimum || elements >= count / 2)
            count *= 2;
        return count;
    }

    static bool IsMarkerKey(std::int32_t key) { return key == kEmptyKey || key == kDeletedKey; }
};

// Open-addressing hash table from int keys to small values (pointers, handles, indices):
// power-of-two bucket counts (at least 32), Jenkins' integer hash, triangular probing. A removed
// element leaves a deleted marker that stays in the probe sequences until the next rebuild; the
// map shrinks only at the insertion after a removal, so removal never rehashes. The keys -1 and -2
// are the markers and cannot be stored. Value{} is what an absent key reads as.
template <typename Value>
class IntDenseHashMap : public IntDenseHashMapRules
{
public:
    struct Bucket
    {
        std::int32_t key;
        Value value;
    };

    // The buckets live under the given label; wantedBuckets is the sizing rule's minimum.
    explicit IntDenseHashMap(std::size_t wantedBuckets = kMinimumBuckets, MemoryLabel label = kMemSTL)
        : m_Label(label)
    {
        Rebuild(BucketCountFor(0, wantedBuckets));
    }
    ~IntDenseHashMap() { MORVO_FREE(m_Label, m_Buckets); }
    IntDenseHashMap(const IntDenseHashMap&) = delete;
    IntDenseHashMap& operator=(const IntDenseHashMap&) = delete;

    // The key's bucket, or null when absent. No allocation, no lock.
    const Bucket* FindBucket(std::int32_t key) const
    {
        if (m_ElementCount == m_DeletedCount || IsMarkerKey(key))
            return nullptr;
        const std::size_t mask = m_BucketCount - 1;
        std::size_t index = Hash(static_cast<std::uint32_t>(key)) & mask;
        for (std::size_t probe = 1;; ++probe)
        {
            const Bucket& bucket = m_Buckets[index];
            if (bucket.key == key)
                return &bucket;
            if (bucket.key == kEmptyKey)
                return nullptr;
            index = (index + probe) & mask;
        }
    }

    // The value stored for key, or Value{} when absent.
    Value Find(std::int32_t key) const
    {
        const Bucket* bucket = FindBucket(key);
        return bucket != nullptr ? bucket->value : Value{};
    }

    // Inserts key; an existing key keeps its entry and value. The size check runs before the
    // search, so even a refused insertion may shrink or grow the table. Answers false for an
    // existing key and for the marker keys.
    bool Insert(std::int32_t key, Value value)
    {
        if (IsMarkerKey(key))
            return false;
        CheckSizeForOneMore();
        bool found = false;
        const std::size_t index = FindPosition(key, found);
        if (found)
            return false;
        Place(index, key, value);
        return true;
    }

    // Inserts key, or overwrites the value of an existing key without touching the counters or
    // the table's size. Answers false only for the marker keys.
    bool Set(std::int32_t key, Value value)
    {
        if (IsMarkerKey(key))
            return false;
        bool found = false;
        std::size_t index = 0;
        const bool searched = m_ElementCount != m_DeletedCount;
        if (searched)
        {
            index = FindPosition(key, found);
            if (found)
            {
                m_Buckets[index].value = value;
                return true;
            }
        }
        const Bucket* before = m_Buckets;
        CheckSizeForOneMore();
        // A rebuild always moves the buckets to a fresh block, so the place found stays valid
        // when the block is the same.
        if (!searched || m_Buckets != before)
            index = FindPosition(key, found);
        Place(index, key, value);
        return true;
    }

    // Replaces the key's bucket by the deleted marker. Answers false (and changes nothing) when
    // the key is absent.
    bool Erase(std::int32_t key)
    {
        if (m_ElementCount == m_DeletedCount || IsMarkerKey(key))
            return false;
        bool found = false;
        const std::size_t index = FindPosition(key, found);
        if (!found)
            return false;
        m_Buckets[index] = Bucket{kDeletedKey, Value{}};
        ++m_DeletedCount;
        m_ConsiderShrink = true;
        return true;
    }

    // Makes room for `count` more keys, so that inserting them rebuilds nothing (a loader that
    // knows how many objects come calls it first). A pending shrink is settled here, never below
    // that room; a table that has the room already is left as it is.
    void Reserve(std::size_t count)
    {
        const std::size_t wanted = BucketCountFor(Size() + count, 0);
        std::size_t target = std::max(m_ConsiderShrink ? ShrinkTarget() : m_BucketCount, wanted);
        m_ConsiderShrink = false;
        if (target == m_BucketCount && m_ElementCount + count <= m_EnlargeThreshold)
            return;
        Rebuild(target);
    }

    std::size_t BucketCount() const { return m_BucketCount; }
    // Buckets holding a real key or the deleted marker.
    std::size_t ElementCount() const { return m_ElementCount; }
    std::size_t DeletedCount() const { return m_DeletedCount; }
    std::size_t Size() const { return m_ElementCount - m_DeletedCount; }
    bool ConsiderShrink() const { return m_ConsiderShrink; }
    MemoryLabel Label() const { return m_Label; }
    const Bucket* Buckets() const { return m_Buckets; }

    // Visits live elements in bucket order.
    template <typename Visitor>
    void ForEach(Visitor visitor) const
    {
        for (std::size_t i = 0; i < m_BucketCount; ++i)
        {
            if (!IsMarkerKey(m_Buckets[i].key))
                visitor(m_Buckets[i].key, m_Buckets[i].value);
        }
    }

private:
    // The bucket holding key, or the insertion place: the first deleted bucket passed, else the
    // empty bucket where the probe stopped. found tells which.
    std::size_t FindPosition(std::int32_t key, bool& found) const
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

    void Place(std::size_t index, std::int32_t key, Value value)
    {
        if (m_Buckets[index].key == kDeletedKey)
            --m_DeletedCount;
        else
            ++m_ElementCount;
        m_Buckets[index] = Bucket{key, value};
    }

    // The bucket count the shrink check settles on (the present one when it keeps the table).
    std::size_t ShrinkTarget() const
    {
        const std::size_t remaining = Size();
        if (remaining >= m_ShrinkThreshold || m_BucketCount <= kMinimumBuckets)
            return m_BucketCount;
        std::size_t wanted = m_BucketCount / 2;
        while (wanted > kMinimumBuckets && static_cast<double>(remaining) < wanted * 0.2)
            wanted /= 2;
        return BucketCountFor(remaining, wanted);
    }

    // The shrink check when a removal asked for it, then the growth check for one more element.
    void CheckSizeForOneMore()
    {
        if (m_ConsiderShrink)
        {
            const std::size_t target = ShrinkTarget();
            if (target != m_BucketCount)
                Rebuild(target);
            m_ConsiderShrink = false;
        }
        if (m_ElementCount + 1 <= m_EnlargeThreshold)
            return;
        if (BucketCountFor(m_ElementCount + 1, 0) > m_BucketCount)
            Rebuild(BucketCountFor(Size() + 1, 0));
    }

    void Rebuild(std::size_t bucketCount)
    {
        Bucket* fresh = static_cast<Bucket*>(
            MORVO_MALLOC_ALIGNED(m_Label, bucketCount * sizeof(Bucket), alignof(Bucket)));
        for (std::size_t i = 0; i < bucketCount; ++i)
            fresh[i] = Bucket{kEmptyKey, Value{}};

        const std::size_t mask = bucketCount - 1;
        std::size_t live = 0;
        for (std::size_t i = 0; i < m_BucketCount; ++i)
        {
            const Bucket& old = m_Buckets[i];
            if (IsMarkerKey(old.key))
                continue;
            std::size_t index = Hash(static_cast<std::uint32_t>(old.key)) & mask;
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
        m_EnlargeThreshold = static_cast<std::size_t>(bucketCount * 0.5);
        m_ShrinkThreshold = static_cast<std::size_t>(bucketCount * 0.2);
    }

    Bucket* m_Buckets = nullptr;
    std::size_t m_BucketCount = 0;
    std::size_t m_ElementCount = 0;
    std::size_t m_DeletedCount = 0;
    std::size_t m_EnlargeThreshold = 0;
    std::size_t m_ShrinkThreshold = 0;
    bool m_ConsiderShrink = false;
    MemoryLabel m_Label;
};
