#include "Runtime/Camera/Occlusion/OcclusionData.h"
#include "Runtime/Camera/Occlusion/OcclusionDataValidator.h"
#include "Runtime/Camera/Occlusion/OcclusionTiles.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
// Four columns of two rooms, one tile per column; a gate between rooms 0 and
// 1, an exit, a refinement chain in room 3, a listed cell number in room 5
// and distance records.
Scene RichScene()
{
    Scene scene = MakeRoomGrid(4, 2, 1);
    scene.gateCount = 1;
    scene.doors[1].gate = 0; // rooms 0 and 1
    scene.exits.push_back({0, 0});
    scene.refinementDepth = {0, 0, 0, 2};
    scene.cellListRooms = {5};
    scene.withDistanceRecords = true;
    return scene;
}

OcclusionValidationResult Validate(const std::vector<uint8_t>& bytes, size_t misalign = 0)
{
    AlignedBlob blob(bytes, misalign);
    return ValidateOcclusionData(reinterpret_cast<OcclusionData*>(blob.data()), blob.size());
}

void SetBits(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t mask, uint32_t value)
{
    PutU32(bytes, offset, (GetU32(bytes, offset) & ~mask) | (value & mask));
}
} // namespace

TEST(OcclusionValidator, BuiltScenesValidate)
{
    struct Case
    {
        const char* name;
        Scene scene;
    };
    Scene wide = MakeRoomGrid(8, 3, 3);
    wide.exits = {{0, 0}, {23, 5}};
    Case cases[] = {{"two rooms", MakeRoomGrid(2, 1, 1)}, {"rich", RichScene()}, {"wide tiles", wide},
                    {"one room", MakeRoomGrid(1, 1, 1)}};
    for (Case& c : cases)
    {
        std::vector<uint8_t> bytes = BuildOcclusionData(c.scene).bytes;
        EXPECT_EQ(Validate(bytes).code, kValidationOk) << c.name;
        EXPECT_EQ(Validate(ReverseWords(bytes)).code, kValidationBadVersion) << c.name << " before conversion";
        // The light flood's cell table is optional; without it the cell count still holds.
        PutU32(bytes, kHeaderCellTable, 0);
        EXPECT_EQ(Validate(bytes).code, kValidationOk) << c.name << " without a cell table";
    }
}

TEST(OcclusionValidator, RefusesEveryCorruption)
{
    const BuiltData built = BuildOcclusionData(RichScene());
    const std::vector<uint8_t>& good = built.bytes;
    const uint32_t size = uint32_t(good.size());
    using Mutation = std::function<void(std::vector<uint8_t>&)>;
    struct Case
    {
        const char* name;
        Mutation mutate;
        OcclusionValidationCode expected;
    };
    const uint32_t room0Portal = built.portalOffsetsOfRoom[0];
    const uint32_t room3Refine = built.refineNodesOfRoom[3];
    const uint32_t pathTable = GetU32(good, kHeaderTilePathTable);
    const Case cases[] = {
        {"version 17", [](auto& b) { PutU32(b, 0, 0xD6000011); }, kValidationBadVersion},
        {"size word beyond the bytes", [&](auto& b) { PutU32(b, kHeaderSize, size + 4); }, kValidationSizeMismatch},
        {"size word not whole words", [&](auto& b) { PutU32(b, kHeaderSize, size - 2); }, kValidationSizeMismatch},
        {"size word below the header", [](auto& b) { PutU32(b, kHeaderSize, 0x40); }, kValidationTooSmall},
        {"object bounds outside", [&](auto& b) { PutU32(b, kHeaderObjectBounds, size - 8); },
         kValidationOffsetOutOfRange},
        {"object bounds misaligned", [&](auto& b) { PutU32(b, kHeaderObjectBounds, GetU32(b, kHeaderObjectBounds) + 2); },
         kValidationMisaligned},
        {"object bounds missing", [](auto& b) { PutU32(b, kHeaderObjectBounds, 0); }, kValidationMissingTable},
        {"object count huge", [](auto& b) { PutU32(b, kHeaderObjectCount, 0xFFFFFFFFu); },
         kValidationOffsetOutOfRange},
        {"object stream count huge", [](auto& b) { PutU32(b, kHeaderObjectStreamCount, 0x7FFFFFFFu); },
         kValidationOffsetOutOfRange},
        {"tile record outside", [&](auto& b) { PutU32(b, GetU32(b, kHeaderTileOffsets) + 4, size - 16); },
         kValidationOffsetOutOfRange},
        {"tile tree all inner", [&](auto& b) { PutU32(b, GetU32(b, kHeaderTileTreeCodes), 0); },
         kValidationTreeMalformed},
        {"tile tree node count short", [](auto& b) { PutU32(b, kHeaderTileTreeCount, 5u << 5); },
         kValidationTreeMalformed},
        {"tile tree node count huge", [](auto& b) { PutU32(b, kHeaderTileTreeCount, 0xFFFFFFE0u); },
         kValidationOffsetOutOfRange},
        {"tile path bits too wide", [](auto& b) { PutU32(b, kHeaderTilePathBits, 65); }, kValidationBadField},
        {"tile path leads elsewhere", [&](auto& b) { PutU32(b, pathTable, GetU32(b, pathTable) ^ (1u << 11)); },
         kValidationTilePathMismatch},
        {"tile path empty", [&](auto& b) { PutU32(b, pathTable, 0); }, kValidationTilePathMismatch},
        {"tile number beyond tile count", [](auto& b) { PutU32(b, kHeaderTileCount, 3); },
         kValidationIndexOutOfRange},
        {"cell base decreasing", [&](auto& b) { PutU32(b, GetU32(b, kHeaderTileCellBase) + 16, 0); },
         kValidationIndexOutOfRange},
        {"portal to a missing tile number", [&](auto& b) { SetBits(b, room0Portal, kPortalLinkAMask, 1000); },
         kValidationIndexOutOfRange},
        {"portal to a missing cell", [&](auto& b) { SetBits(b, room0Portal + 4, 0xFFFF0000u, 7u << 16); },
         kValidationIndexOutOfRange},
        {"portal on axis 3", [&](auto& b) { SetBits(b, room0Portal, 3u << 30, 3u << 30); }, kValidationBadField},
        {"portal range outside", [&](auto& b) { PutU32(b, built.cellRecordOfRoom[0] + kCellPortalCount, 0x10000000); },
         kValidationOffsetOutOfRange},
        {"gate beyond the gate count",
         [&](auto& b) { PutU32(b, GetU32(b, kHeaderGateListTable), 5); }, kValidationIndexOutOfRange},
        {"gate list missing", [](auto& b) { PutU32(b, kHeaderGateListTable, 0); }, kValidationMissingTable},
        {"gate box outside", [&](auto& b) { SetBits(b, room0Portal + 16 + 12, 0xFFFFF000u, 0xFFFFF000u); },
         kValidationOffsetOutOfRange},
        {"leaf names a missing cell", [&](auto& b) { SetBits(b, built.leafValuesOfRoom[0], 7, 2); },
         kValidationIndexOutOfRange},
        {"more cells than a tile may hold",
         [&](auto& b) { SetBits(b, built.tileOffsetOfNode[built.tileNodeOfRoom[0]] + kTileCellCount, 0xFFFF, 2048); },
         kValidationBadField},
        {"leaf width zero", [&](auto& b) { SetBits(b, built.tileOffsetOfNode[built.tileNodeOfRoom[0]] + kTileCellTreeCount, 31, 0); },
         kValidationBadField},
        {"refinement loops", [&](auto& b) { PutU32(b, room3Refine + 8, GetU32(b, room3Refine + 8) & ~0x40000000u);
                                           PutU32(b, room3Refine + 12, (1u << 16) | 0); },
         kValidationRefinementCycle},
        {"refinement node outside", [&](auto& b) { PutU32(b, room3Refine + 4, (1u << 16) | 0x7FFF); },
         kValidationOffsetOutOfRange},
        {"refinement names a missing cell", [&](auto& b) { PutU32(b, room3Refine + 12, (9u << 16) | 0xFFFF); },
         kValidationIndexOutOfRange},
        {"cell wants more objects", [&](auto& b) { PutU32(b, built.cellRecordOfRoom[0] + kCellObjectCount, 100); },
         kValidationStreamMalformed},
        {"cell number beyond the cells", [&](auto& b) { PutU32(b, built.cellRecordOfRoom[0] + kCellNumberOrList, 8); },
         kValidationIndexOutOfRange},
        {"cell list beyond the stream", [&](auto& b) { PutU32(b, built.cellRecordOfRoom[5] + kCellListCount, 3); },
         kValidationStreamMalformed},
        {"data portal to a missing cell", [&](auto& b) { SetBits(b, built.dataPortalOffsetsOfRoom[2], kPortalLinkAMask, 8); },
         kValidationIndexOutOfRange},
        {"data cell portals outside", [&](auto& b) { PutU32(b, GetU32(b, kHeaderCellTable) + 4, 0x01000000); },
         kValidationOffsetOutOfRange},
        {"cell count far beyond the tiles' cells, no cell table",
         [](auto& b) { PutU32(b, kHeaderCellTable, 0), PutU32(b, kHeaderCellCount, 0xFFFFFFFFu); }, kValidationBadField},
        {"cell count past the tiles' cells, no cell table",
         [](auto& b) { PutU32(b, kHeaderCellTable, 0), PutU32(b, kHeaderCellCount, 1000); }, kValidationBadField},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes = good;
        c.mutate(bytes);
        OcclusionValidationResult result = Validate(bytes);
        EXPECT_EQ(result.code, c.expected) << c.name << ": got " << OcclusionValidationCodeName(result.code);
        // The loader keeps other versions for CheckOcclusionData to name, but
        // no version-18 data that fails validation, in either byte order.
        if (c.expected == kValidationBadVersion)
            continue;
        EXPECT_EQ(LoadOcclusionDataFromMemory(bytes.data(), bytes.size(), nullptr), nullptr) << c.name;
        EXPECT_EQ(LoadOcclusionDataFromMemory(ReverseWords(bytes).data(), bytes.size(), nullptr), nullptr) << c.name;
    }
}

TEST(OcclusionValidator, RefusesCellsThatListMorePortalsThanTheBlobHolds)
{
    // Every cell naming the whole portal array passes each range check on its own, but makes the
    // validator and every flood or walk read cells x portals records: a blob of a few megabytes
    // would stall the load for hours. Disjoint ranges never list more portals than the blob holds.
    Scene scene = MakeRoomGrid(8, 8, 8);
    const BuiltData built = BuildOcclusionData(scene);
    struct Case
    {
        const char* name;
        std::vector<uint32_t> records; // offsets of the cell records' (first, count) pairs
    };
    std::vector<uint32_t> dataCells;
    for (uint32_t c = 0; c < GetU32(built.bytes, kHeaderCellCount); ++c)
        dataCells.push_back(GetU32(built.bytes, kHeaderCellTable) + c * kDataCellRecordBytes);
    const Case cases[] = {{"data-level cells", dataCells}, {"tile cells", built.cellRecordOfRoom}};
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes = built.bytes;
        uint32_t portals = 0;
        for (uint32_t record : c.records)
            portals += GetU32(bytes, record + 4);
        ASSERT_GT(portals, 100u) << c.name;
        for (uint32_t record : c.records)
            PutU32(bytes, record, 0), PutU32(bytes, record + 4, portals);
        EXPECT_EQ(Validate(bytes).code, kValidationBadField) << c.name;
    }
}

TEST(OcclusionValidator, RefusesCellsThatWalkMoreStreamEntriesThanTheBlobHoldsBits)
{
    // The same over many cells' object runs: objects placed room after room in turn get a stream
    // entry each, and every cell naming them all is read entry by entry, cells x entries.
    Scene scene = MakeRoomGrid(20, 20, 20);
    scene.objects.clear();
    for (int i = 0; i < 8000; ++i)
    {
        float min[3], max[3];
        RoomExtent(scene, i % scene.RoomCount(), min, max);
        scene.objects.push_back({{min[0] + 1, min[1], min[2] + 1}, {min[0] + 2, min[1] + 1, min[2] + 2}, i % scene.RoomCount()});
    }
    const BuiltData built = BuildOcclusionData(scene);
    ASSERT_EQ(Validate(built.bytes).code, kValidationOk);
    const uint32_t entries = GetU32(built.bytes, kHeaderObjectStreamCount);
    ASSERT_GT(uint64_t(entries) * built.cellRecordOfRoom.size(), uint64_t(built.bytes.size()) * 8);
    std::vector<uint8_t> bytes = built.bytes;
    for (uint32_t record : built.cellRecordOfRoom)
        PutU32(bytes, record + kCellFirstObject, 0), PutU32(bytes, record + kCellObjectCount, 8000);
    EXPECT_EQ(Validate(bytes).code, kValidationBadField);
}

TEST(OcclusionValidator, RefusesTilesReadOverAndOverThroughManyTreeNodes)
{
    // Every tile-tree node naming the first tile, with the other tiles cut off the blob's end:
    // each node's path and cell numbers are its own and sound, but the one tile's cell tree and
    // leaves are checked once per node, nodes x leaves for a blob that holds them once.
    Scene scene = MakeRoomGrid(64, 1, 1);
    scene.roomLeafDepth = 11;
    const BuiltData built = BuildOcclusionData(scene);
    ASSERT_EQ(Validate(built.bytes).code, kValidationOk);
    std::vector<uint32_t> tiles;
    for (uint32_t offset : built.tileOffsetOfNode)
        if (offset)
            tiles.push_back(offset);
    std::sort(tiles.begin(), tiles.end());
    ASSERT_EQ(tiles.size(), 64u);
    // The node-to-tile table moves to where the second tile began.
    std::vector<uint8_t> bytes(built.bytes.begin(), built.bytes.begin() + tiles[1]);
    for (uint32_t offset : built.tileOffsetOfNode)
        bytes.resize(bytes.size() + 4), PutU32(bytes, uint32_t(bytes.size()) - 4, offset ? tiles[0] : 0);
    PutU32(bytes, kHeaderTileOffsets, tiles[1]);
    PutU32(bytes, kHeaderSize, uint32_t(bytes.size()));
    EXPECT_EQ(Validate(bytes).code, kValidationBadField);
}

TEST(OcclusionValidator, RefusesGatePortalsThatListMoreGatesThanTheBlobHoldsBytes)
{
    // Every door a gate, and every gate portal listing the whole gate list instead of its own
    // entry: portals x gates words read for a list the blob holds once.
    Scene scene = MakeRoomGrid(12, 12, 12);
    for (size_t d = 0; d < scene.doors.size(); ++d)
        scene.doors[d].gate = int(d);
    scene.gateCount = uint32_t(scene.doors.size());
    const BuiltData built = BuildOcclusionData(scene);
    ASSERT_EQ(Validate(built.bytes).code, kValidationOk);
    std::vector<uint32_t> portals;
    for (size_t room = 0; room < built.cellRecordOfRoom.size(); ++room)
    {
        for (uint32_t p = 0; p < GetU32(built.bytes, built.cellRecordOfRoom[room] + kCellPortalCount); ++p)
            portals.push_back(built.portalOffsetsOfRoom[room] + p * kPortalRecordBytes);
        uint32_t dataCell = GetU32(built.bytes, kHeaderCellTable) + uint32_t(room) * kDataCellRecordBytes;
        for (uint32_t p = 0; p < GetU32(built.bytes, dataCell + 4); ++p)
            portals.push_back(built.dataPortalOffsetsOfRoom[room] + p * kPortalRecordBytes);
    }
    ASSERT_GT(uint64_t(portals.size()) * scene.gateCount, uint64_t(built.bytes.size()));
    std::vector<uint8_t> bytes = built.bytes;
    for (uint32_t portal : portals)
    {
        ASSERT_NE(GetU32(bytes, portal) & kPortalGate, 0u);
        PutU32(bytes, portal + 8, scene.gateCount);
    }
    EXPECT_EQ(Validate(bytes).code, kValidationBadField);
}

TEST(OcclusionValidator, RefusesBlobsItCannotRead)
{
    std::vector<uint8_t> bytes = BuildOcclusionData(MakeRoomGrid(2, 1, 1)).bytes;
    EXPECT_EQ(ValidateOcclusionData(nullptr, 100).code, kValidationNullData);
    EXPECT_EQ(Validate(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 0x40)).code, kValidationTooSmall);
    EXPECT_EQ(Validate(bytes, 4).code, kValidationMisaligned);
    EXPECT_EQ(Validate(std::vector<uint8_t>(bytes.begin(), bytes.end() - 16)).code, kValidationSizeMismatch);
}

TEST(OcclusionValidator, RefinementCycleEndsInNoCellAtRunTime)
{
    // Lookups on data that was never validated still end: a chain that loops
    // gives up after the deepest chain the validator accepts.
    BuiltData built = BuildOcclusionData(RichScene());
    uint32_t refine = built.refineNodesOfRoom[3];
    PutU32(built.bytes, refine + 8, GetU32(built.bytes, refine + 8) & ~0x40000000u);
    PutU32(built.bytes, refine + 12, (1u << 16) | 0);
    AlignedBlob blob(built.bytes);
    const uint8_t* tile = blob.data() + built.tileOffsetOfNode[built.tileNodeOfRoom[3]];
    float behind[3] = {12.0f, 1.0f, 12.0f}; // below both planes of room 3 (centre 15, 15)
    EXPECT_EQ(CellOfLeaf(tile, 1, behind), -1);
    EXPECT_FALSE(RefinementHasCell(tile, 0, 5));
}
