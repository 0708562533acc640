/*
 * Describes each seed as a scene, lets BuildOcclusionData turn it into bytes, and makes the last
 * one from bytes already in the list.
 */
#include "Runtime/Camera/Occlusion/Fuzz/OcclusionFuzzSeeds.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

using namespace OcclusionTest;

FuzzSeedList OcclusionDataFuzzerSeeds()
{
    Scene rich = MakeRoomGrid(4, 2, 1);
    rich.gateCount = 2;
    rich.doors[1].gate = 0;
    rich.doors[3].gate = 1;
    rich.exits = {{0, 0}, {7, 5}};
    rich.refinementDepth = {0, 0, 0, 3};
    rich.cellListRooms = {5};
    rich.withDistanceRecords = true;
    std::vector<std::vector<uint8_t>> seeds = {BuildOcclusionData(MakeRoomGrid(2, 1, 1)).bytes,
                                               BuildOcclusionData(rich).bytes,
                                               BuildOcclusionData(MakeRoomGrid(5, 3, 2)).bytes};
    // Index 1 is the rich scene, so reordering the list above changes which seed gets swapped.
    seeds.push_back(ReverseWords(seeds[1]));
    return seeds;
}
