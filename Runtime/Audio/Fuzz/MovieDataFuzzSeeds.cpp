#include "Runtime/Audio/Tests/MovieTestWriter.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

// Movies the decoder meets: pictures alone, pictures with mono and stereo sound, sound alone, an
// odd-sized picture, and duration comments in both headers.
FuzzSeedList MovieDataFuzzerSeeds()
{
    MovieDescription pictures;
    MovieDescription mono = pictures;
    mono.audioChannels = 1;
    mono.audioFrames = 2000;
    MovieDescription stereo = mono;
    stereo.audioChannels = 2;
    stereo.theoraDuration = "1";
    stereo.vorbisDuration = "1.5";
    MovieDescription soundOnly = mono;
    soundOnly.video = false;
    MovieDescription odd;
    odd.width = 17;
    odd.height = 9;
    odd.frames = 3;
    FuzzSeedList seeds;
    for (const MovieDescription& description : {pictures, mono, stereo, soundOnly, odd})
        seeds.push_back(MakeTestMovie(description));
    return seeds;
}
