#pragma once

// An open-addressing map keyed by an ordered pair of collider instance IDs. The contact records
// and the ignored pairs live in it; the order in which the records are walked (bucket order) is
// the order of the collision messages, so the hash, the probing and the table sizes are fixed:
// power-of-two bucket counts of at least 32, triangular probing (+1, +2, ...), growth when an
// insertion would fill more than half the buckets (markers of erased entries count), and, at the
// insertion after an erase, shrinking while fewer than a fifth of the buckets are live. Erasing
// never moves entries, so a walk may erase the entry it stands on.

#include "Runtime/Foundation/Memory/MemoryLabel.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// first holds the lower instance ID.
struct ColliderPairKey
{
    std::int32_t first = 0;
    std::int32_t second = 0;

    static ColliderPairKey Ordered(std::int32_t a, std::int32_t b)
    {
        return a <= b ? ColliderPairKey{a, b} : ColliderPairKey{b, a};
    }
    bool operator==(const ColliderPairKey& other) const { return first == other.first && second == other.second; }
};

// The first four mixing rounds of Jenkins' integer hash on the first ID, the second folded in at
// the second round.
inline std::uint32_t HashColliderPair(const ColliderPairKey& key)
{
    const std::uint32_t id1 = static_cast<std::uint32_t>(key.first);
    const std::uint32_t id2 = static_cast<std::uint32_t>(key.second);
    std::uint32_t h = id1 * 4097u + 0x7ed55d16u;
    h = h ^ id2 ^ 0xc761c23cu ^ (h >> 19);
    h = h * 33u + 0x165667b1u;
    h = (h - 0x2c5d9b94u) ^ (h << 9);
    return h;
}

template <typename Value>
class ColliderPairMap
{
public:
    static constexpr std::size_t kMinimumBuckets = 32;

    enum BucketState : std::uint8_t
    {
        kEmpty = 0,
        kUsed = 1,
        kErased = 2,
    };

    struct Bucket
    {
        ColliderPairKey key;
        Value value;
        BucketState state;
    };

    explicit ColliderPairMap(MemoryLabel label = kMemPhysics) : m_Label(label) { Rebuild(kMinimumBuckets); }
    ~ColliderPairMap() { MORVO_FREE(m_Label, m_Buckets); }
    ColliderPairMap(const ColliderPairMap&) = delete;
    ColliderPairMap& operator=(const ColliderPairMap&) = delete;

    Value* Find(const ColliderPairKey& key)
    {
        bool found = false;
        const std::size_t index = FindPosition(key, found);
        return found ? &m_Buckets[index].value : nullptr;
    }

    // The entry of key, inserted with Value{} when absent (inserted tells which).
    Value& FindOrInsert(const ColliderPairKey& key, bool& inserted)
    {
        bool found = false;
        std::size_t index = FindPosition(key, found);
        inserted = !found;
        if (found)
            return m_Buckets[index].value;
        if (CheckSizeForOneMore())
            index = FindPosition(key, found);
        if (m_Buckets[index].state == kErased)
            --m_ErasedCount;
        else
            ++m_UsedOrErased;
        m_Buckets[index] = Bucket{key, Value{}, kUsed};
        ++m_Size;
        return m_Buckets[index].value;
    }

    bool Erase(const ColliderPairKey& key)
    {
        bool found = false;
        const std::size_t index = FindPosition(key, found);
        if (!found)
            return false;
        EraseBucket(index);
        return true;
    }

    // Erases the live entry at a bucket index (from a walk).
    void EraseBucket(std::size_t index)
    {
        m_Buckets[index].state = kErased;
        m_Buckets[index].value = Value{};
        ++m_ErasedCount;
        --m_Size;
        m_ConsiderShrink = true;
    }

    // Empties the map and gives its memory back down to the smallest table.
    void Clear() { Rebuild(kMinimumBuckets); }

    std::size_t Size() const { return m_Size; }
    std::size_t BucketCount() const { return m_BucketCount; }
    Bucket& BucketAt(std::size_t index) { return m_Buckets[index]; }
    bool IsLive(std::size_t index) const { return m_Buckets[index].state == kUsed; }

private:
    std::size_t FindPosition(const ColliderPairKey& key, bool& found) const
    {
        const std::size_t mask = m_BucketCount - 1;
        std::size_t index = HashColliderPair(key) & mask;
        std::size_t firstErased = m_BucketCount;
        for (std::size_t probe = 1; probe <= m_BucketCount; ++probe)
        {
            const Bucket& bucket = m_Buckets[index];
            if (bucket.state == kEmpty)
            {
                found = false;
                return firstErased != m_BucketCount ? firstErased : index;
            }
            if (bucket.state == kUsed && bucket.key == key)
            {
                found = true;
                return index;
            }
            if (bucket.state == kErased && firstErased == m_BucketCount)
                firstErased = index;
            index = (index + probe) & mask;
        }
        found = false;
        return firstErased;
    }

    // Answers whether the table was rebuilt.
    bool CheckSizeForOneMore()
    {
        bool rebuilt = false;
        if (m_ConsiderShrink)
        {
            m_ConsiderShrink = false;
            std::size_t wanted = m_BucketCount;
            while (wanted > kMinimumBuckets && m_Size * 5 < wanted)
                wanted /= 2;
            if (wanted != m_BucketCount)
            {
                Rebuild(wanted);
                rebuilt = true;
            }
        }
        if ((m_UsedOrErased + 1) * 2 > m_BucketCount)
        {
            std::size_t wanted = m_BucketCount;
            // Erased markers vanish in the rebuild; only live entries decide the size.
            while ((m_Size + 1) * 2 > wanted)
                wanted *= 2;
            Rebuild(wanted);
            rebuilt = true;
        }
        return rebuilt;
    }

    void Rebuild(std::size_t bucketCount)
    {
        Bucket* fresh = static_cast<Bucket*>(MORVO_MALLOC_ALIGNED(m_Label, bucketCount * sizeof(Bucket), alignof(Bucket)));
        for (std::size_t i = 0; i < bucketCount; ++i)
            new (&fresh[i]) Bucket{ColliderPairKey{}, Value{}, kEmpty};
        const std::size_t mask = bucketCount - 1;
        std::size_t live = 0;
        for (std::size_t i = 0; i < m_BucketCount; ++i)
        {
            if (m_Buckets[i].state != kUsed)
                continue;
            std::size_t index = HashColliderPair(m_Buckets[i].key) & mask;
            for (std::size_t probe = 1; fresh[index].state != kEmpty; ++probe)
                index = (index + probe) & mask;
            fresh[index] = m_Buckets[i];
            ++live;
        }
        MORVO_FREE(m_Label, m_Buckets);
        m_Buckets = fresh;
        m_BucketCount = bucketCount;
        m_Size = live;
        m_UsedOrErased = live;
        m_ErasedCount = 0;
        m_ConsiderShrink = false;
    }

    Bucket* m_Buckets = nullptr;
    std::size_t m_BucketCount = 0;
    std::size_t m_Size = 0;
    std::size_t m_UsedOrErased = 0;
    std::size_t m_ErasedCount = 0;
    bool m_ConsiderShrink = false;
    MemoryLabel m_Label;
};
