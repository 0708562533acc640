// The Texture2D reader's fuzz body over its seeds and their damaged forms: every byte flipped and
// every truncation of a few seeds (the address sanitizer set runs this too).
#include <gtest/gtest.h>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/Fuzz/Texture2DReaderFuzz.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

TEST(Texture2DReaderFuzzBody, SeedsAndTheirDamagedFormsKeepTheInvariants)
{
    ScopedTextureRuntime runtime;
    const FuzzSeedList seeds = Texture2DReaderFuzzerSeeds();
    ASSERT_EQ(seeds.size(), 13u);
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
        EXPECT_EQ(RunTexture2DReaderFuzzInput(seed.data(), seed.size()), "") << "seed " << index;
        // The native RGBA32, the mip-mapped DXT1 and the byte-swapped two-image RGB565 seeds.
        if (index != 0 && index != 4 && index != 9)
            continue;
        std::vector<std::uint8_t> damaged = seed;
        for (std::size_t at = 0; at < damaged.size(); ++at)
        {
            damaged[at] ^= 0xA5;
            EXPECT_EQ(RunTexture2DReaderFuzzInput(damaged.data(), damaged.size()), "") << "seed " << index << " flip " << at;
            damaged[at] ^= 0xA5;
        }
        for (std::size_t length = 0; length < seed.size(); ++length)
            EXPECT_EQ(RunTexture2DReaderFuzzInput(seed.data(), length), "") << "seed " << index << " cut " << length;
        runtime.device.ClearCalls();
        runtime.device.uploads.clear();
    }
}
