#pragma once

#include "Runtime/Foundation/Memory/MemoryLabel.h"

#include <cstddef>
#include <cstdint>

class Object;

// Open-addressing hash table from int keys to Object pointers: power-of-two bucket counts (at
// least 32), Jenkins' integer hash, triangular probing. A removed element leaves a deleted marker
// that stays in the probe sequences until the next rebuild; the map shrinks only at the insertion
// after a removal, so removal never rehashes.
class IntDenseHashMap
{
public:
    static constexpr std::int32_t kEmptyKey = -1;
    static constexpr std::int32_t kDeletedKey = -2;
    static constexpr std::size_t kMinimumBuckets = 32;

    struct Bucket
    {
        std::int32_t key;
        Object* value;
    };

    // The buckets live under the given label; wantedBuckets is the sizing rule's minimum.
    explicit IntDenseHashMap(std::size_t wantedBuckets = kMinimumBuckets, MemoryLabel label = kMemSTL);
    ~IntDenseHashMap();
    IntDenseHashMap(const IntDenseHashMap&) = delete;
    IntDenseHashMap& operator=(const IntDenseHashMap&) = delete;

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

    // The value stored for key, or null. No allocation, no lock.
    Object* Find(std::int32_t key) const
    {
        if (m_ElementCount == m_DeletedCount || key == kDeletedKey)
            return nullptr;
        const std::size_t mask = m_BucketCount - 1;
        std::size_t index = Hash(static_cast<std::uint32_t>(key)) & mask;
        for (std::size_t probe = 1;; ++probe)
        {
            const Bucket& bucket = m_Buckets[index];
            if (bucket.key == key)
                return bucket.value;
            if (bucket.key == kEmptyKey)
                return nullptr;
            index = (index + probe) & mask;
        }
    }

    // Inserts key; an existing key keeps its entry and value. Answers false in that case and for
    // the marker keys -1 and -2.
    bool Insert(std::int32_t key, Object* value);
    // Replaces the key's bucket by the deleted marker. Answers false when the key is absent.
    bool Erase(std::int32_t key);

    std::size_t BucketCount() const { return m_BucketCount; }
    // Buckets holding a real key or the deleted marker.
    std::size_t ElementCount() const { return m_ElementCount; }
    std::size_t DeletedCount() const { return m_DeletedCount; }
    std::size_t Size() const { return m_ElementCount - m_DeletedCount; }
    const Bucket* Buckets() const { return m_Buckets; }

    // Visits live elements in bucket order.
    template <typename Visitor>
    void ForEach(Visitor visitor) const
    {
        for (std::size_t i = 0; i < m_BucketCount; ++i)
        {
            if (m_Buckets[i].key != kEmptyKey && m_Buckets[i].key != kDeletedKey)
                visitor(m_Buckets[i].key, m_Buckets[i].value);
        }
    }

    // The smallest power of two, at least 32 and at least wantedMinimum, of which elements is
    // less than half.
    static std::size_t BucketCountFor(std::size_t elements, std::size_t wantedMinimum);

private:
    // The bucket holding key, or the insertion place: the first deleted bucket passed, else the
    // empty bucket where the probe stopped. found tells which.
    std::size_t FindPosition(std::int32_t key, bool& found) const;
    void ShrinkIfWanted();
    void GrowForOneMore();
    void Rebuild(std::size_t bucketCount);

    Bucket* m_Buckets = nullptr;
    std::size_t m_BucketCount = 0;
    std::size_t m_ElementCount = 0;
    std::size_t m_DeletedCount = 0;
    std::size_t m_EnlargeThreshold = 0;
    std::size_t m_ShrinkThreshold = 0;
    bool m_ConsiderShrink = false;
    MemoryLabel m_Label;
};
