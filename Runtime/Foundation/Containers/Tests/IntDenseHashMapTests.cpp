#include "Runtime/Foundation/Containers/IntDenseHashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

namespace
{
struct HashCase
{
    std::int32_t key;
    std::uint32_t hash;
};

// Rows written by jenkins_hash_table.py, an independent transcription of the hash; a CTest entry
// runs it with --check on this file so the two cannot drift apart.
const HashCase kHashCases[] = {
    // hash-table-begin
    {0, 0x6B4ED927u},
    {1, 0xB48681B6u},
    {2, 0xE267B84Cu},
    {11, 0x31B1C14Bu},
    {12, 0xA28CF9F1u},
    {100, 0x5D6832D4u},
    {4242, 0xF8C73605u},
    {65535, 0x070A6EECu},
    {65536, 0x8F8DEFE4u},
    {2147483647, 0xEB5744B1u},
    {-3, 0x836BB53Fu},
    {-12, 0x8A5E3B9Bu},
    {-10002, 0xCBD28C1Fu},
    {-2147483647, 0x6255C765u},
    // hash-table-end
};
} // namespace

TEST(IntDenseHashMapRules, HashEqualsTheTranscribedTable)
{
    for (const HashCase& c : kHashCases)
        EXPECT_EQ(IntDenseHashMapRules::Hash(static_cast<std::uint32_t>(c.key)), c.hash) << c.key;
}

TEST(IntDenseHashMap, SetOverwritesWhereInsertKeepsTheFirstValue)
{
    IntDenseHashMap<std::int64_t> map;
    EXPECT_TRUE(map.Insert(5, 50));
    EXPECT_FALSE(map.Insert(5, 51));
    EXPECT_EQ(map.Find(5), 50);
    EXPECT_TRUE(map.Set(5, 52));
    EXPECT_EQ(map.Find(5), 52);
    EXPECT_TRUE(map.Set(6, 60));
    EXPECT_EQ(map.Size(), 2u);
    EXPECT_EQ(map.Find(7), 0); // absent keys read as Value{}
    EXPECT_EQ(map.FindBucket(7), nullptr);
    ASSERT_NE(map.FindBucket(6), nullptr);
    EXPECT_EQ(map.FindBucket(6)->value, 60);
    EXPECT_FALSE(map.Set(IntDenseHashMapRules::kEmptyKey, 1));
    EXPECT_FALSE(map.Set(IntDenseHashMapRules::kDeletedKey, 1));
    EXPECT_EQ(map.Size(), 2u);
}

// Set only sizes the table when it adds a key: an overwrite right after a removal neither
// shrinks nor clears the flag.
TEST(IntDenseHashMap, OverwriteAfterARemovalLeavesTheShrinkForTheNextNewKey)
{
    IntDenseHashMap<std::int64_t> map;
    for (std::int32_t key = 1; key <= 40; ++key)
        map.Set(key, key);
    ASSERT_EQ(map.BucketCount(), 128u);
    for (std::int32_t key = 1; key <= 39; ++key)
        map.Erase(key);
    map.Set(40, 400);
    EXPECT_EQ(map.BucketCount(), 128u);
    EXPECT_EQ(map.DeletedCount(), 39u);
    EXPECT_TRUE(map.ConsiderShrink());
    map.Set(41, 41);
    EXPECT_EQ(map.BucketCount(), 32u);
    EXPECT_EQ(map.DeletedCount(), 0u);
    EXPECT_FALSE(map.ConsiderShrink());
    EXPECT_EQ(map.Find(40), 400);
    EXPECT_EQ(map.Find(41), 41);
}

// A reserved table takes the announced keys without a rebuild, also straight after removals
// that asked for a shrink: the shrink is settled by the reservation, never below its room.
TEST(IntDenseHashMap, ReservedRoomTakesTheAnnouncedKeysWithoutARebuild)
{
    struct Case
    {
        const char* name;
        std::int32_t before; // keys inserted and then all removed but one
        std::size_t reserved;
        std::size_t buckets; // after the reservation and after the reserved insertions
    };
    const Case cases[] = {
        {"fresh table grows once", 0, 1000, 2048},
        {"pending shrink stops at the room", 3000, 100, 256},
        {"enough buckets: only the removed keys go", 3000, 3000, 8192},
    };
    for (const Case& c : cases)
    {
        IntDenseHashMap<std::int64_t> map;
        for (std::int32_t key = 1; key <= c.before; ++key)
            map.Insert(key, key);
        for (std::int32_t key = 2; key <= c.before; ++key)
            map.Erase(key);
        map.Reserve(c.reserved);
        EXPECT_EQ(map.BucketCount(), c.buckets) << c.name;
        EXPECT_FALSE(map.ConsiderShrink()) << c.name;
        const IntDenseHashMap<std::int64_t>::Bucket* buckets = map.Buckets();
        for (std::int32_t key = 10000; key < 10000 + static_cast<std::int32_t>(c.reserved); ++key)
            ASSERT_TRUE(map.Insert(key, key)) << c.name;
        EXPECT_EQ(map.Buckets(), buckets) << c.name;
        EXPECT_EQ(map.Find(10000), 10000) << c.name;
        EXPECT_EQ(map.Find(1), c.before > 0 ? 1 : 0) << c.name;
    }
}

TEST(IntDenseHashMap, SetAgreesWithAStandardMapOverRandomOperations)
{
    std::mt19937 random(99);
    IntDenseHashMap<std::int64_t> map;
    std::map<std::int32_t, std::int64_t> reference;
    for (int step = 0; step < 100000; ++step)
    {
        const std::int32_t key = static_cast<std::int32_t>(random() % 3000) + 1;
        switch (random() % 3)
        {
        case 0:
            map.Set(key, step);
            reference[key] = step;
            break;
        case 1:
            EXPECT_EQ(map.Erase(key), reference.erase(key) == 1);
            break;
        default:
        {
            auto found = reference.find(key);
            ASSERT_EQ(map.Find(key), found == reference.end() ? 0 : found->second);
        }
        }
        ASSERT_LT(map.ElementCount() * 2, map.BucketCount() + 1);
    }
    EXPECT_EQ(map.Size(), reference.size());
    std::size_t visited = 0;
    map.ForEach([&](std::int32_t key, std::int64_t value) {
        EXPECT_EQ(reference.at(key), value);
        ++visited;
    });
    EXPECT_EQ(visited, reference.size());
}
