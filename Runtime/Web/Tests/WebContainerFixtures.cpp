/*
 * Builds whole test containers in memory from small descriptions. WriteWebContainer lays out the
 * directory and the file bytes as one uncompressed block, takes that block raw or LZMA-encoded as
 * the data area, and writes the header in front of it. Two header fields depend on the finished
 * header's length, so they start as zero and are patched later. Container numbers are big-endian,
 * while the size inside the LZMA header is little-endian.
 */
#include "Runtime/Web/Tests/WebContainerFixtures.h"

#include <lzma/LzmaEnc.h>

#include <cstdlib>
#include <stdexcept>

namespace
{
void* EncoderAllocate(void*, size_t size)
{
    return std::malloc(size);
}

void EncoderFree(void*, void* address)
{
    std::free(address);
}

ISzAlloc gEncoderAllocator = {&EncoderAllocate, &EncoderFree};

void AppendString(WebBytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Offsets count from the start of the uncompressed data, so the directory size must be known
// before the first entry is written. With level0 of 10 bytes and level1 of 20, the directory takes
// 4 + 15 + 15 = 34 bytes, the files lie at 34-44 and 44-64, and fileEnds receives 44 and 64.
WebBytes BuildUncompressed(const std::vector<WebFixtureFile>& files, std::vector<std::uint32_t>& fileEnds,
                           std::uint32_t& directorySize)
{
    directorySize = 4;
    for (const WebFixtureFile& file : files)
        directorySize += file.name.size() + 1 + 8;
    WebBytes data;
    AppendWebNumber(data, static_cast<std::uint32_t>(files.size()));
    std::uint32_t offset = directorySize;
    for (const WebFixtureFile& file : files)
    {
        AppendString(data, file.name);
        AppendWebNumber(data, offset);
        AppendWebNumber(data, static_cast<std::uint32_t>(file.bytes.size()));
        offset += static_cast<std::uint32_t>(file.bytes.size());
        fileEnds.push_back(offset);
    }
    for (const WebFixtureFile& file : files)
        data.insert(data.end(), file.bytes.begin(), file.bytes.end());
    return data;
}
} // namespace

void AppendWebNumber(WebBytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutWebNumber(WebBytes& out, std::size_t at, std::uint32_t value)
{
    // There is no bounds check: the four bytes must already be in the vector.
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

WebBytes ReadProducedBytes(const WebStreamMemoryDirectory& reader)
{
    WebBytes bytes;
    reader.VisitRange(0, reader.GetProducedSize(),
                      [&](const std::uint8_t* data, std::size_t length) { bytes.insert(bytes.end(), data, data + length); });
    return bytes;
}

WebBytes EncodeLzmaAlone(const std::uint8_t* data, std::size_t size, std::uint32_t dictionarySize, int level)
{
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = level;
    props.dictSize = dictionarySize;
    props.numThreads = 1;
    LzmaEncProps_Normalize(&props);
    // The first 13 bytes are kept for the header, and the surplus leaves room for data that grows
    // when encoded: 3000 bytes of input get 13 + 3000 + 1000 + 256 = 4269.
    WebBytes out(13 + size + size / 3 + 256);
    SizeT propsSize = 5;
    SizeT compressedSize = out.size() - 13;
    if (LzmaEncode(out.data() + 13, &compressedSize, data, size, &props, out.data(), &propsSize, 0, nullptr,
                   &gEncoderAllocator, &gEncoderAllocator) != SZ_OK)
        throw std::runtime_error("LZMA encoding failed");
    // The encoder is asked for no end mark, so a decoder depends on this size to know where the
    // data stops.
    for (int i = 0; i < 8; ++i)
        out[5 + i] = static_cast<std::uint8_t>(std::uint64_t(size) >> (8 * i));
    out.resize(13 + compressedSize);
    return out;
}

WebBytes MakeFixtureBytes(std::size_t size, std::uint32_t seed)
{
    static const char* const kWords[] = {"transform ", "mesh ", "0.25 ", "material ", "light ", "42 ", "camera ",
                                         "texture ", "-1.5 ", "vertex ", "scene ", "7 "};
    WebBytes bytes;
    bytes.reserve(size);
    std::uint32_t state = seed * 2654435761u + 1;
    while (bytes.size() < size)
    {
        state = state * 1664525u + 1013904223u;
        // The higher bits are used because the low bits of such a generator repeat after few
        // steps. The 12 must match the number of words.
        const char* word = kWords[(state >> 16) % 12];
        for (const char* c = word; *c != '\0' && bytes.size() < size; ++c)
            bytes.push_back(static_cast<std::uint8_t>(*c));
        if ((state >> 8) % 5 == 0 && bytes.size() < size)
            bytes.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    return bytes;
}

WebFixtureDescription DescribeLevels(bool compressed, const std::vector<std::size_t>& fileSizes)
{
    WebFixtureDescription description;
    description.compressed = compressed;
    for (std::size_t i = 0; i < fileSizes.size(); ++i)
        description.files.push_back({"level" + std::to_string(i), MakeFixtureBytes(fileSizes[i], std::uint32_t(i + 1)),
                                     static_cast<int>(i)});
    return description;
}

WebFixture WriteWebContainer(const WebFixtureDescription& description)
{
    WebFixture fixture;
    std::vector<std::uint32_t> fileEnds;
    std::uint32_t directoryEnd = 0;
    fixture.uncompressed = BuildUncompressed(description.files, fileEnds, directoryEnd);
    fixture.dataArea = description.compressed
                           ? EncodeLzmaAlone(fixture.uncompressed.data(), fixture.uncompressed.size(),
                                             description.dictionarySize, description.lzmaLevel)
                           : fixture.uncompressed;

    // Each level ends with its last file; compressed ends are taken in proportion for LZMA data.
    const int levelCount = description.files.empty() ? 1 : description.files.back().level + 1;
    // Each file sets the end of its own level and of those after it, so later files overwrite
    // earlier ones and a level without files repeats the end before it. Files on levels 0 and 2
    // that end at 44 and 64 give 44, 44, 64. This relies on levels that never go down.
    std::vector<std::uint32_t> levelEnds(levelCount, directoryEnd);
    for (std::size_t i = 0; i < description.files.size(); ++i)
        for (int level = description.files[i].level; level < levelCount; ++level)
            levelEnds[level] = fileEnds[i];
    const double total = static_cast<double>(fixture.uncompressed.size());
    WebBytes& out = fixture.container;
    AppendString(out, description.compressed ? "MorvoWeb" : "MorvoRaw");
    AppendWebNumber(out, description.streamVersion);
    AppendString(out, "fixture player");
    AppendString(out, "4.x fixture");
    AppendWebNumber(out, static_cast<std::uint32_t>(fixture.dataArea.size()));
    const std::size_t headerSizeAt = out.size();
    AppendWebNumber(out, 0);
    AppendWebNumber(out, description.levelsBeforeStreaming);
    AppendWebNumber(out, static_cast<std::uint32_t>(levelCount));
    for (std::uint32_t end : levelEnds)
    {
        // An end at 44 of 64 bytes with a data area of 100 gives 68.75, rounded to 69. The last
        // level has a share of 1 and so covers the whole area.
        const double share = total > 0 ? end / total : 1.0;
        const std::uint32_t compressedEnd =
            description.compressed ? static_cast<std::uint32_t>(share * fixture.dataArea.size() + 0.5) : end;
        AppendWebNumber(out, compressedEnd);
        AppendWebNumber(out, end);
    }
    const std::size_t completeSizeAt = out.size();
    if (description.streamVersion >= 2)
        AppendWebNumber(out, 0);
    if (description.streamVersion >= 3)
        AppendWebNumber(out, directoryEnd);
    // The size is taken only after the last header field is appended, because it covers everything
    // from the signature up to the data area.
    fixture.headerSize = static_cast<std::uint32_t>(out.size());
    PutWebNumber(out, headerSizeAt, fixture.headerSize);
    if (description.streamVersion >= 2)
        PutWebNumber(out, completeSizeAt, static_cast<std::uint32_t>(out.size() + fixture.dataArea.size()));
    out.insert(out.end(), fixture.dataArea.begin(), fixture.dataArea.end());
    return fixture;
}
