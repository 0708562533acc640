// The texture readers' fuzz body over its seeds and their damaged forms: every byte flipped and
// every truncation of a few seeds (the address sanitizer set runs this too).
#include <gtest/gtest.h>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/Fuzz/TextureReaderFuzz.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

TEST(TextureReaderFuzzBody, SeedsAndTheirDamagedFormsKeepTheInvariants)
{
    ScopedTextureRuntime runtime;
    runtime.caps.caps.has3DTexture = true;
    const FuzzSeedList seeds = TextureReaderFuzzerSeeds();
    ASSERT_EQ(seeds.size(), 21u);
    // The seeds are whole textures: the first reads back with its pixels.
    Texture2D* read = runtime.MakeTexture2D();
    ByteArray first;
    first.assign(seeds[0].data(), seeds[0].data() + seeds[0].size());
    ReadObjectFromMemory(*read, first, 0);
    EXPECT_EQ(read->GetImageDataSize(), 4 * 4 * 4);
    LogCapture quiet;
    for (std::size_t index = 0; index < seeds.size(); ++index)
    {
        const std::vector<std::uint8_t>& seed = seeds[index];
        EXPECT_EQ(RunTextureReaderFuzzInput(seed.data(), seed.size()), "") << "seed " << index;
        // The native RGBA32, the mip-mapped DXT1, the byte-swapped two-image RGB565 seeds, the
        // cubemap and the byte-swapped volume.
        if (index != 0 && index != 4 && index != 9 && index != 16 && index != 19)
            continue;
        std::vector<std::uint8_t> damaged = seed;
        for (std::size_t at = 0; at < damaged.size(); ++at)
        {
            damaged[at] ^= 0xA5;
            EXPECT_EQ(RunTextureReaderFuzzInput(damaged.data(), damaged.size()), "") << "seed " << index << " flip " << at;
            damaged[at] ^= 0xA5;
        }
        for (std::size_t length = 0; length < seed.size(); ++length)
            EXPECT_EQ(RunTextureReaderFuzzInput(seed.data(), length), "") << "seed " << index << " cut " << length;
        runtime.device.ClearCalls();
        runtime.device.uploads.clear();
        runtime.device.cubeUploads.clear();
        runtime.device.volumeUploads.clear();
    }
}
