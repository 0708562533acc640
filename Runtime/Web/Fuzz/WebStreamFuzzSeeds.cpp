/*
 * Writes six web containers as fuzz seeds, raw and compressed, each in stream versions 1, 2 and 3,
 * with the dictionary size set to 4096 bytes.
 */
#include "Runtime/Web/Tests/WebContainerFixtures.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

FuzzSeedList WebStreamFuzzerSeeds()
{
    FuzzSeedList seeds;
    for (bool compressed : {false, true})
        for (std::uint32_t version : {1u, 2u, 3u})
        {
            WebFixtureDescription description = DescribeLevels(compressed, {300, 40, 2000});
            description.streamVersion = version;
            description.dictionarySize = 1u << 12;
            seeds.push_back(WriteWebContainer(description).container);
        }
    return seeds;
}
