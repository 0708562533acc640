#pragma once

// Web containers for the tests, written from small descriptions: raw or LZMA data areas, stream
// versions 1 to 3, level tables and directories. The LZMA data comes from the SDK's own encoder
// with the real uncompressed size in its header.

#include "Runtime/Web/WebStreamDirectory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using WebBytes = std::vector<std::uint8_t>;

struct WebFixtureFile
{
    std::string name;
    WebBytes bytes;
    // The level the file belongs to; levels never go down from file to file.
    int level = 0;
};

struct WebFixtureDescription
{
    bool compressed = true;
    std::uint32_t streamVersion = 3;
    std::vector<WebFixtureFile> files;
    std::uint32_t levelsBeforeStreaming = 1;
    // Dictionary size and level of the encoder.
    std::uint32_t dictionarySize = 1u << 16;
    int lzmaLevel = 5;
};

struct WebFixture
{
    WebBytes container;
    // The uncompressed data: directory then the files' bytes.
    WebBytes uncompressed;
    // The bytes after the header (LZMA stream or the raw data).
    WebBytes dataArea;
    std::uint32_t headerSize = 0;
};

WebFixture WriteWebContainer(const WebFixtureDescription& description);
// The LZMA SDK's stand-alone layout: 5 property bytes, the 8-byte size, the compressed data.
WebBytes EncodeLzmaAlone(const std::uint8_t* data, std::size_t size, std::uint32_t dictionarySize, int level);
// Bytes that compress somewhat, like a real asset's: seeded words and numbers.
WebBytes MakeFixtureBytes(std::size_t size, std::uint32_t seed);
// A container with the given files, each in a level of its own, all in memory kinds.
WebFixtureDescription DescribeLevels(bool compressed, const std::vector<std::size_t>& fileSizes);
// Big-endian numbers as the container stores them: appended, or written over four bytes at `at`.
void AppendWebNumber(WebBytes& out, std::uint32_t value);
void PutWebNumber(WebBytes& out, std::size_t at, std::uint32_t value);
// Every byte a memory reader has produced so far, read across its blocks.
WebBytes ReadProducedBytes(const WebStreamMemoryDirectory& reader);
