#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small PNG and JPEG files built in the tests with libpng and libjpeg.
struct PngFixtureOptions
{
    int width = 4, height = 4;
    int bitDepth = 8;
    int colorType = 2; // PNG colour type
    bool interlaced = false;
    double gamma = 0.0;                            // > 0 writes a gAMA chunk
    int transparentGrey = -1;                      // >= 0 writes a grey tRNS chunk
    std::vector<std::uint8_t> palette;             // RGB triples for colour type 3
    std::vector<std::uint8_t> pixels;              // file rows top first, packed as the colour type says
};

std::vector<std::uint8_t> MakePngFixture(const PngFixtureOptions& options);
// components 3 (RGB) or 1 (grey); rows top first.
std::vector<std::uint8_t> MakeJpegFixture(int width, int height, int components, const std::vector<std::uint8_t>& pixels,
                                          int quality, bool progressive = false);
// Rewrites the picture size in a JPEG's frame header, as a damaged or hostile file would state it;
// false when the file has no frame header. (The fuzz seeds share these fixtures: no test macros.)
bool SetJpegFrameSize(std::vector<std::uint8_t>& file, int width, int height);
std::vector<std::uint8_t> NoisePixels(std::size_t count, std::uint32_t seed);
std::string WriteTemporaryFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
