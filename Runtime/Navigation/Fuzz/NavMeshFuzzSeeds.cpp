/*
 * Builds the starting inputs for the nav mesh fuzzer from the test scenes, so that fuzzing begins
 * with well-formed data.
 */
#include "Runtime/Navigation/Fuzz/NavMeshFuzzBody.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"

FuzzSeedList NavMeshLoadFuzzerSeeds()
{
    const TestScene scenes[] = {MakeSingleQuadScene(), MakeTwoByTwoScene(), MakeBridgeScene(), MakeOffMeshScene(),
                                MakeSplitCellScene(),  MakeMazeScene()};
    // Three seeds a scene, in this order: the set, the set byte-swapped, the first tile alone.
    FuzzSeedList seeds;
    for (const TestScene& scene : scenes)
    {
        std::vector<unsigned char> set = BuildSceneSet(scene);
        seeds.emplace_back(set.begin(), set.end());
        // Swaps the buffer in place, so the machine-order seed has to be copied out before this
        // call and the swapped one after it.
        nmNavMeshSetSwapEndian(set.data(), int(set.size()));
        seeds.emplace_back(set.begin(), set.end());
        const std::vector<unsigned char> tile = BuildTileData(scene.tiles[0]);
        seeds.emplace_back(tile.begin(), tile.end());
    }
    return seeds;
}
