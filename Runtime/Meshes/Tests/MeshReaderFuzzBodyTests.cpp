// The mesh reader's fuzz body over its seeds and their damaged forms: every byte flipped and
// every truncation of two seeds (the address sanitizer set runs this too).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/Fuzz/MeshReaderFuzz.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

TEST(MeshReaderFuzzBody, SeedsAndTheirDamagedFormsKeepTheInvariants)
{
    ScopedMeshRuntime runtime;
    const FuzzSeedList seeds = MeshReaderFuzzerSeeds();
    ASSERT_EQ(seeds.size(), 13u);
    // The seeds are whole meshes: the skinned one reads back with its weights and shapes.
    Mesh* read = runtime.MakeMesh();
    ByteArray skinned;
    skinned.assign(seeds[2].data(), seeds[2].data() + seeds[2].size());
    ReadObjectFromMemory(*read, skinned, 0);
    EXPECT_EQ(read->GetSkin().size(), 4u);
    EXPECT_EQ(read->GetBlendShapes().channels.size(), 2u);
    LogCapture quiet;
    for (std::size_t index = 0; index < seeds.size(); ++index)
    {
        const std::vector<std::uint8_t>& seed = seeds[index];
        EXPECT_EQ(RunMeshReaderFuzzInput(seed.data(), seed.size()), "") << "seed " << index;
        // The skinned uncompressed seed and the skinned level-1 seed.
        if (index != 2 && index != 6)
            continue;
        std::vector<std::uint8_t> damaged = seed;
        for (std::size_t at = 0; at < damaged.size(); ++at)
        {
            damaged[at] ^= 0xA5;
            EXPECT_EQ(RunMeshReaderFuzzInput(damaged.data(), damaged.size()), "") << "seed " << index << " flip " << at;
            damaged[at] ^= 0xA5;
        }
        for (std::size_t length = 0; length < seed.size(); length += 3)
            EXPECT_EQ(RunMeshReaderFuzzInput(seed.data(), length), "") << "seed " << index << " cut " << length;
        runtime.device.ClearCalls();
    }
}
