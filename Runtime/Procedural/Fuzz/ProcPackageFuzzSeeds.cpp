/*
 * Builds starting inputs for the package fuzzer from valid fixtures, each behind the byte that
 * selects its path.
 */
#include "Runtime/Procedural/Fuzz/ProcPackageFuzzBody.h"
#include "Runtime/Procedural/Tests/ProcPackageFixtures.h"

namespace
{
std::vector<std::uint8_t> Prefixed(std::uint8_t path, const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> seed{path};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    return seed;
}
} // namespace

FuzzSeedList ProceduralPackageFuzzerSeeds()
{
    FuzzSeedList seeds;
    seeds.push_back(Prefixed(0, MakeTestPackageBytes("Stone", 100, false, 3)));
    seeds.push_back(Prefixed(0, MakeTestPackageBytes("Bricks", 7, true, 2)));
    ProcPackage two = MakeTestPackage("Stone", 100, false, 2);
    two.graphs.push_back(MakeTestGraph("Moss", 300, true, 1));
    // The added graph takes the reader through its graph loop again, with UIDs checked against
    // those of earlier graphs.
    seeds.push_back(Prefixed(0, WriteProcPackage(two)));
    seeds.push_back(Prefixed(1, MakeTestLinkedData(3)));
    return seeds;
}
