#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Small Ogg movies made with the Theora and Vorbis encoders, from a description in the test.
struct MovieDescription
{
    int width = 32;
    int height = 16;
    int frames = 4;
    int fpsNumerator = 4;
    int fpsDenominator = 1;
    std::uint8_t luma = 235;
    bool noise = false; // pictures of random luma (large frames) instead of the flat luma
    bool video = true;
    int audioChannels = 0; // 0: no sound track
    int audioRate = 8000;
    int audioFrames = 8000;
    std::string theoraDuration; // comment value, empty for none
    std::string vorbisDuration;
    // Changes the Theora identification header's bytes before its page is sealed (lying headers).
    std::function<void(std::uint8_t* header, long size)> patchTheoraHeader;
};

std::vector<std::uint8_t> MakeTestMovie(const MovieDescription& description);
