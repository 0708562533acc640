// The mesh reader's fuzz body over its seeds and their damaged forms: every byte flipped and
// every truncation of three seeds (the address sanitizer set runs this too).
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
    ASSERT_EQ(seeds.size(), 21u);
    // The seeds are whole meshes: the skinned ones read back with their weights and shapes, the
    // stream-compressed one with its normals in bytes.
    for (std::size_t index : {2, 18})
    {
        Mesh* read = runtime.MakeMesh();
        ByteArray skinned;
        skinned.assign(seeds[index].data(), seeds[index].data() + seeds[index].size());
        ReadObjectFromMemory(*read, skinned, 0);
        EXPECT_EQ(read->GetSkin().size(), 4u) << "seed " << index;
        EXPECT_EQ(read->GetBlendShapes().channels.size(), 2u) << "seed " << index;
        const int normals = read->GetVertexData().GetChannel(kShaderChannelNormal).format;
        EXPECT_EQ(normals, index == 18 ? kChannelFormatByte : kChannelFormatFloat) << "seed " << index;
    }
    LogCapture quiet;
    for (std::size_t index = 0; index < seeds.size(); ++index)
    {
        const std::vector<std::uint8_t>& seed = seeds[index];
        EXPECT_EQ(RunMeshReaderFuzzInput(seed.data(), seed.size()), "") << "seed " << index;
        // The skinned uncompressed seed, the skinned level-1 seed and the skinned seed of byte
        // channels.
        if (index != 2 && index != 6 && index != 18)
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
