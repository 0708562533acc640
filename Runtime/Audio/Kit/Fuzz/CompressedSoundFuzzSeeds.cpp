#include "Runtime/Audio/Kit/Fuzz/CompressedSoundFuzzBody.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"

using namespace audiotest;

FuzzSeedList AudioKitCompressedSoundFuzzerSeeds()
{
    const std::vector<float> mono = Sine(4000, 1, 8000, 440);
    const std::vector<float> stereo = Sine(4000, 2, 22050, 440);
    FuzzSeedList seeds = {BuildSilentMpeg(4), BuildModule(4)};
    // Modules that lie in their counts: the first sample claims 0xFFFF words (far past the data) and
    // loops past its end, and the song lists 128 orders of a pattern the file does not hold.
    std::vector<std::uint8_t> module = BuildModule(4);
    constexpr std::size_t kFirstSampleHeader = 20, kSongLength = 20 + 31 * 30, kOrders = kSongLength + 2;
    module[kFirstSampleHeader + 22] = 0xFF;
    module[kFirstSampleHeader + 23] = 0xFF;
    module[kFirstSampleHeader + 26] = 0x7F;
    module[kFirstSampleHeader + 28] = 0xFF;
    seeds.push_back(module);
    module = BuildModule(4);
    module[kSongLength] = 128;
    for (std::size_t order = 1; order < 128; ++order)
        module[kOrders + order] = 63;
    seeds.push_back(std::move(module));
    for (std::vector<std::uint8_t> encoded :
         {BuildOggVorbis(mono, 1, 8000), BuildOggVorbis(stereo, 2, 22050), BuildMpeg(mono, 1, 8000, 32),
          BuildMpeg(stereo, 2, 22050, 64)})
        if (!encoded.empty()) // an encoder missing from the machine writes nothing
            seeds.push_back(std::move(encoded));
    // MPEG parts, and Ogg Vorbis links, of another rate and channel count one after the other,
    // converted to the first part's; and a chain whose second link's setup header is damaged (with
    // its checksum made again, so that the damage reaches the decoder).
    for (bool vorbis : {false, true})
    {
        std::vector<std::uint8_t> joined = vorbis ? BuildOggVorbis(mono, 1, 8000, 1) : BuildMpeg(mono, 1, 8000, 32);
        const std::vector<std::uint8_t> next =
            vorbis ? BuildOggVorbis(stereo, 2, 22050, 2) : BuildMpeg(stereo, 2, 22050, 64);
        const std::size_t firstSize = joined.size();
        joined.insert(joined.end(), next.begin(), next.end());
        if (joined.empty() || next.empty())
            continue;
        seeds.push_back(joined);
        if (vorbis && DamageOggPage(joined, firstSize, 1, 1, 0x5A))
            seeds.push_back(std::move(joined));
    }
    return seeds;
}
