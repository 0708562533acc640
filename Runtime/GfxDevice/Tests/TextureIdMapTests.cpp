/*
 * Checks the hash table that maps texture ids to native handles. It uses open addressing: an
 * erased entry stays behind as a deleted bucket, so that longer probe chains remain reachable, and
 * is cleared when the table is rebuilt. The first tests use local maps and watch the counters as
 * entries come and go. The last one uses the process-wide map, which devices share and which
 * survives them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/TextureIdMap.h"

namespace
{
// Ids whose first bucket in a 32-bucket map is the same, so each probes past the ones before.
std::vector<std::int32_t> IdsWithSameFirstBucket(std::size_t count)
{
    std::vector<std::int32_t> ids;
    // The mask 31 matches a map that still has its first 32 buckets, so use these ids with a
    // small, new map. The scan starts at 11, which makes 11 the first id returned.
    const std::uint32_t target = TextureIdMap::Hash(11) & 31u;
    for (std::int32_t id = 11; ids.size() < count; ++id)
    {
        if ((TextureIdMap::Hash(static_cast<std::uint32_t>(id)) & 31u) == target)
            ids.push_back(id);
    }
    return ids;
}

void SetRange(TextureIdMap& map, std::int32_t first, std::int32_t count)
{
    // The handle is derived from the id, so id 11 is stored with 1011.
    for (std::int32_t id = first; id < first + count; ++id)
        map.Set(id, 1000 + id);
}

void RemoveRange(TextureIdMap& map, std::int32_t first, std::int32_t count)
{
    for (std::int32_t id = first; id < first + count; ++id)
        map.Erase(id);
}

struct LifecycleCase
{
    const char* name;
    std::function<void(TextureIdMap&)> steps;
    std::size_t buckets;
    std::size_t elements;
    std::size_t deleted;
    bool considerShrink;
};
} // namespace

TEST(TextureIdMap, LifecycleOfTheCounters)
{
    // The table grows once more than half its buckets are in use, so 17 entries no longer fit in
    // 32. The element count includes deleted buckets: ten inserts and one removal leave 10
    // elements, 1 of them deleted.
    const LifecycleCase cases[] = {
        {"16 inserts keep 32 buckets", [](TextureIdMap& m) { SetRange(m, 11, 16); }, 32, 16, 0, false},
        {"the 17th insert grows to 64", [](TextureIdMap& m) { SetRange(m, 11, 17); }, 64, 17, 0, false},
        {"removing an id never inserted changes nothing",
         [](TextureIdMap& m) {
             SetRange(m, 11, 10);
             m.Erase(999);
         },
         32, 10, 0, false},
        {"a removal counts a deleted bucket and asks for a shrink",
         [](TextureIdMap& m) {
             SetRange(m, 11, 10);
             m.Erase(12);
         },
         32, 10, 1, true},
        {"after removing most entries the next insert shrinks to 32 first",
         [](TextureIdMap& m) {
             // Growth goes 32, 64, 128, 256 as the 17th, 33rd and 65th entries arrive.
             SetRange(m, 11, 100); // 256 buckets
             RemoveRange(m, 11, 99);
             // The pending shrink runs before the insert and drops the 99 deleted buckets, leaving
             // the survivor and the new entry.
             m.Set(5000, 1);
         },
         32, 2, 0, false},
        {"the shrink halves only while the live entries stay under a fifth",
         [](TextureIdMap& m) {
             SetRange(m, 11, 200); // 512 buckets
             RemoveRange(m, 11, 180);
             // Twenty entries are live when this runs. A fifth of 512, 256 and 128 is more than
             // 20, so each of them is halved; a fifth of 64 is 12.8, so it stops there. The insert
             // makes it 21.
             m.Set(5000, 1);
         },
         64, 21, 0, false},
        {"overwriting a handle after a removal leaves counters and flag alone",
         [](TextureIdMap& m) {
             SetRange(m, 11, 100);
             RemoveRange(m, 11, 99);
             // Id 110 is the one entry left from 11 to 110. Since the key exists, nothing is
             // inserted and the pending shrink does not run.
             m.Set(110, 7);
         },
         256, 100, 99, true},
    };
    for (const LifecycleCase& c : cases)
    {
        TextureIdMap map;
        c.steps(map);
        EXPECT_EQ(map.BucketCount(), c.buckets) << c.name;
        EXPECT_EQ(map.ElementCount(), c.elements) << c.name;
        EXPECT_EQ(map.DeletedCount(), c.deleted) << c.name;
        EXPECT_EQ(map.ConsiderShrink(), c.considerShrink) << c.name;
    }
}

TEST(TextureIdMap, AnInsertPastADeletedBucketReusesTheFirstOne)
{
    TextureIdMap map;
    const std::vector<std::int32_t> ids = IdsWithSameFirstBucket(4);
    for (int i = 0; i < 3; ++i)
        map.Set(ids[i], 100 + i);
    // The bucket where all four ids begin their search; the first one inserted must occupy it.
    const std::size_t firstBucket = TextureIdMap::Hash(static_cast<std::uint32_t>(ids[0])) & 31u;
    ASSERT_EQ(map.Buckets()[firstBucket].key, ids[0]);
    map.Erase(ids[0]);
    map.Erase(ids[1]);
    // The shrink flag is now set, but the table is already at 32 buckets, so the next insert keeps
    // the deleted buckets instead of rebuilding.
    ASSERT_EQ(map.DeletedCount(), 2u);

    map.Set(ids[3], 7);
    EXPECT_EQ(map.Buckets()[firstBucket].key, ids[3]);
    EXPECT_EQ(map.DeletedCount(), 1u);
    // The element count stays at 3 because the new key took over a bucket that was already
    // counted.
    EXPECT_EQ(map.ElementCount(), 3u);
    EXPECT_EQ(map.Find(ids[2]), 102); // still reached past the remaining deleted bucket
    EXPECT_EQ(map.Find(ids[3]), 7);
    EXPECT_EQ(map.FindBucket(ids[1]), nullptr);
}

TEST(TextureIdMap, ProcessMapOutlivesDevicesAndKeepsItsBucketsUnderTheSTLLabel)
{
    auto device = std::make_unique<RecordingGfxDevice>();
    const TextureIdMap& map = GetTextureIdMap();
    EXPECT_EQ(map.Label(), kMemSTL);
    device->UpdateExternalTexture(4343, 99);
    const TextureIdMap::Bucket* buckets = map.Buckets();
    const std::size_t elements = map.ElementCount();
    // The old device is destroyed before a new one is made, so the handle found below can only
    // have come from the map.
    device.reset();

    device = std::make_unique<RecordingGfxDevice>();
    EXPECT_EQ(&GetTextureIdMap(), &map);
    // The same bucket address shows that the table was neither freed nor rebuilt in between.
    EXPECT_EQ(map.Buckets(), buckets);
    EXPECT_EQ(map.ElementCount(), elements);
    EXPECT_EQ(device->GetNativeTextureID(4343), 99);

    TextureIdMapSet(4343, 0); // a stored 0 reads as "no native texture yet"
    EXPECT_EQ(device->GetNativeTextureID(4343), 0);
    // The entry still exists although its value reads as 0; only removing it makes the lookup
    // return null.
    EXPECT_NE(map.FindBucket(4343), nullptr);
    TextureIdMapRemove(4343);
    EXPECT_EQ(map.FindBucket(4343), nullptr);

    // The marker ids as signed keys are ignored rather than corrupting the table.
    TextureIdMapSet(0xFFFFFFFFu, 5);
    // As signed keys the two ids are -1 and -2. Both writes are dropped, so reading them gives the
    // same 0 as an unknown id.
    TextureIdMapSet(0xFFFFFFFEu, 5);
    EXPECT_EQ(TextureIdMapGet(0xFFFFFFFFu), 0);
    EXPECT_EQ(TextureIdMapGet(0xFFFFFFFEu), 0);
}
