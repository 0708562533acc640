/*
 * Checks the header parser, the directory reader and the memory readers with fixture containers
 * and small hand-made byte strings. The header tests parse whole, cut or patched headers and tell
 * three answers apart: wait for more bytes, complete, or not a container. The reader tests feed a
 * data area in one or more pieces and then compare the produced bytes, the error text, the CRC or
 * the number of blocks reserved. Liblzma and the xz program decode the same LZMA data and zlib
 * computes the CRC, so those expected values do not come from the code under test.
 */
#include "Runtime/Web/Tests/WebContainerFixtures.h"
#include "Runtime/Web/WebStreamDirectory.h"
#include "Runtime/Web/WebStreamHeader.h"

#include <gtest/gtest.h>

#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

namespace
{
WebStreamHeaderResult Parse(const WebBytes& bytes, WebStreamHeaderInfo& info)
{
    return WebStreamHeader(info, bytes.data(), bytes.data() + bytes.size());
}

WebBytes Text(const std::string& text)
{
    return WebBytes(text.begin(), text.end());
}

// Where the header-size field and the level count lie in a fixture's header.
std::size_t FieldAfterStrings(const WebBytes& bytes, int fieldIndex)
{
    // Skips the signature with its zero byte and the version number, then the two strings. The
    // fixture's strings take 15 and 12 bytes with their zeros, so the numbers start at 40, the
    // header size lies at 44 and the level count at 52. The scan has no bounds check, so both
    // strings must be ended in the buffer.
    std::size_t at = 9 + 4;
    for (int strings = 0; strings < 2; ++strings)
        while (bytes[at++] != 0)
        {
        }
    return at + 4 * static_cast<std::size_t>(fieldIndex);
}
// Indexes count from the data area size, which is field 0. Field 2, passed below as a bare number,
// holds the levels before streaming.
constexpr int kHeaderSizeField = 1;
constexpr int kLevelCountField = 3;

TEST(WebStreamHeader, SignatureDecidesWhetherItIsAContainer)
{
    // A signature with its zero byte takes nine bytes. Fewer bytes without a zero leave the answer
    // open, even for text that cannot match. Nine without a zero settle it, and so does a zero
    // that ends a different word.
    struct Case
    {
        WebBytes bytes;
        WebStreamHeaderResult expected;
    } cases[] = {
        {Text("MorvoWeb"), kWebStreamHeaderNeedsMoreData},          // no zero byte yet
        {Text("Morvo"), kWebStreamHeaderNeedsMoreData},
        {Text("Hello"), kWebStreamHeaderNeedsMoreData},
        // Nine bytes and no zero byte: not a container, decided before the rest of the body is read.
        {Text("MorvoWebX"), kWebStreamHeaderNotAContainer},
        {Text("{\"plain\": \"text without a zero byte\"}"), kWebStreamHeaderNotAContainer},
        {Text(std::string("MorvoWebX") + '\0'), kWebStreamHeaderNotAContainer},
        {Text(std::string("MorvoRa") + '\0' + "xxxxxxxx"), kWebStreamHeaderNotAContainer},
        {Text(std::string("MorvoRaw") + '\0'), kWebStreamHeaderNeedsMoreData}, // version missing
        {Text(std::string("ZIP") + '\0'), kWebStreamHeaderNotAContainer},
        {WebBytes(), kWebStreamHeaderNeedsMoreData},
    };
    for (const Case& c : cases)
    {
        WebStreamHeaderInfo info;
        EXPECT_EQ(c.expected, Parse(c.bytes, info)) << std::string(c.bytes.begin(), c.bytes.end());
    }
}

TEST(WebStreamHeader, EveryPrefixOfAHeaderWaitsForMore)
{
    WebFixtureDescription description = DescribeLevels(true, {100, 200});
    const WebFixture fixture = WriteWebContainer(description);
    for (std::size_t length = 0; length < fixture.headerSize; ++length)
    {
        WebStreamHeaderInfo info;
        EXPECT_EQ(kWebStreamHeaderNeedsMoreData,
                  WebStreamHeader(info, fixture.container.data(), fixture.container.data() + length))
            << length;
    }
    WebStreamHeaderInfo info;
    ASSERT_EQ(kWebStreamHeaderComplete, Parse(fixture.container, info));
    EXPECT_TRUE(info.headerComplete);
    EXPECT_TRUE(info.compressed);
}

TEST(WebStreamHeader, HeaderSizeBeyondTheBytesWaitsEvenWithEveryFieldRead)
{
    const WebFixture fixture = WriteWebContainer(DescribeLevels(false, {10}));
    // Cuts off the data area so that the buffer ends with the header. The patched size then asks
    // for 73 bytes instead of 72, and one appended byte is enough to complete it.
    WebBytes header(fixture.container.begin(), fixture.container.begin() + fixture.headerSize);
    PutWebNumber(header, FieldAfterStrings(header, kHeaderSizeField), fixture.headerSize + 1);
    WebStreamHeaderInfo info;
    EXPECT_EQ(kWebStreamHeaderNeedsMoreData, Parse(header, info));
    header.push_back(0);
    EXPECT_EQ(kWebStreamHeaderComplete, Parse(header, info));
}

TEST(WebStreamHeader, BadCountsAndSizes)
{
    const WebFixture fixture = WriteWebContainer(DescribeLevels(false, {10, 20}));
    const WebBytes& good = fixture.container;
    {
        WebBytes bytes = good; // levels before streaming above the level count
        PutWebNumber(bytes, FieldAfterStrings(bytes, 2), 3);
        WebStreamHeaderInfo info;
        EXPECT_EQ(kWebStreamHeaderNotAContainer, Parse(bytes, info));
    }
    {
        WebBytes bytes = good; // a level count far beyond the bytes: nothing is allocated
        // Each level takes eight bytes in the header, so this count claims about 16 GB. The
        // capacity check below shows that the parser reserved nothing on the strength of the count
        // alone.
        PutWebNumber(bytes, FieldAfterStrings(bytes, kLevelCountField), 0x7FFFFFFFu);
        PutWebNumber(bytes, FieldAfterStrings(bytes, 2), 0);
        WebStreamHeaderInfo info;
        EXPECT_EQ(kWebStreamHeaderNeedsMoreData, Parse(bytes, info));
        EXPECT_EQ(0u, info.levels.capacity());
    }
    {
        WebBytes bytes = Text("MorvoRaw"); // a version string longer than any header
        bytes.push_back(0);
        AppendWebNumber(bytes, 3);
        // The string starts after 13 bytes: the signature, its zero and the version number. With
        // kWebStreamMaxHeaderSize characters and no zero the parser still waits, and one more
        // makes it refuse, so an unended string cannot keep it waiting forever.
        bytes.resize(bytes.size() + kWebStreamMaxHeaderSize, 'v');
        WebStreamHeaderInfo info;
        EXPECT_EQ(kWebStreamHeaderNeedsMoreData, Parse(bytes, info));
        bytes.push_back('v');
        EXPECT_EQ(kWebStreamHeaderNotAContainer, Parse(bytes, info));
    }
    {
        WebBytes bytes = good; // a header size no real container has
        PutWebNumber(bytes, FieldAfterStrings(bytes, kHeaderSizeField), kWebStreamMaxHeaderSize + 1);
        WebStreamHeaderInfo info;
        EXPECT_EQ(kWebStreamHeaderNotAContainer, Parse(bytes, info));
    }
}

TEST(WebStreamHeader, StreamVersionsReadTheirFields)
{
    // Version 1 has neither the complete file size nor the directory end, version 2 adds the first
    // and version 3 both. The complete size must read as 0 when the header does not hold it.
    for (std::uint32_t version : {1u, 2u, 3u})
    {
        WebFixtureDescription description = DescribeLevels(true, {50, 60, 70});
        description.streamVersion = version;
        description.levelsBeforeStreaming = 2;
        const WebFixture fixture = WriteWebContainer(description);
        WebStreamHeaderInfo info;
        ASSERT_EQ(kWebStreamHeaderComplete, Parse(fixture.container, info)) << version;
        EXPECT_EQ(version, info.streamVersion);
        EXPECT_EQ("fixture player", std::string(info.playerVersion.CStr()));
        EXPECT_EQ("4.x fixture", std::string(info.engineVersion.CStr()));
        EXPECT_EQ(fixture.headerSize, info.headerSize);
        EXPECT_EQ(2u, info.levelsBeforeStreaming);
        ASSERT_EQ(3u, info.levels.size());
        EXPECT_EQ(fixture.uncompressed.size(), info.levels[2].uncompressedEnd);
        EXPECT_EQ(version == 1 ? 0u : fixture.container.size(), info.completeFileSize) << version;
    }
}

// Collects what the directory reader reports.
class RecordingSink : public WebStreamFileSink
{
public:
    void ClearFiles() override { files.clear(); }
    void AddFile(const char* name, std::uint32_t start, std::uint32_t end) override
    {
        files.push_back(std::string(name) + ":" + std::to_string(start) + "-" + std::to_string(end));
    }
    std::uint64_t GetExpectedSize() const override { return expected; }
    void SetError(const char* text) override { error = text; }

    std::vector<std::string> files;
    // The directory reader checks file ends against this size: in the test below, 990 + 11 = 1001
    // is one byte too far.
    std::uint64_t expected = 1000;
    std::string error;
};

// The count is passed apart from the entries so that a case can claim more lines than it holds.
WebBytes Directory(std::initializer_list<std::tuple<std::string, std::uint32_t, std::uint32_t>> entries,
                   std::uint32_t count)
{
    WebBytes bytes;
    AppendWebNumber(bytes, count);
    for (const auto& [name, offset, size] : entries)
    {
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0);
        AppendWebNumber(bytes, offset);
        AppendWebNumber(bytes, size);
    }
    return bytes;
}

TEST(WebStreamDirectory, ReadsLinesAndRefusesBrokenOnes)
{
    // The wrapping case has a 32-bit sum that looks in range: 0xFFFFFFF0 + 0x20 comes out as 0x10,
    // far below the expected size of 1000, so a check of the wrapped end alone would accept it. A
    // file of size 0 is valid and starts and ends at the same offset.
    struct Case
    {
        const char* what;
        WebBytes bytes;
        bool ok;
        std::vector<std::string> files;
    } cases[] = {
        {"no files", Directory({}, 0), true, {}},
        {"two files", Directory({{"a", 30, 10}, {"b", 40, 0}}, 2), true, {"a:30-40", "b:40-40"}},
        {"under four bytes", WebBytes{0, 0, 1}, false, {}},
        {"count beyond the lines", Directory({{"a", 30, 10}}, 2), false, {}},
        {"name without end", Text("\0\0\0\1abc"), false, {}},
        {"numbers cut short", WebBytes{0, 0, 0, 1, 'a', 0, 0, 0, 0, 30, 0}, false, {}},
        {"end wraps past 4 GB", Directory({{"a", 0xFFFFFFF0u, 0x20}}, 1), false, {}},
        {"end beyond the data", Directory({{"a", 990, 11}}, 1), false, {}},
    };
    for (const Case& c : cases)
    {
        RecordingSink sink;
        // The leftover entry shows whether the reader clears the sink; it must be gone after
        // success and failure alike.
        sink.files = {"stale"};
        EXPECT_EQ(c.ok, ReadWebStreamDirectory(sink, c.bytes.data(), c.bytes.size())) << c.what;
        if (c.ok)
            EXPECT_EQ(c.files, sink.files) << c.what;
        else
        {
            EXPECT_TRUE(sink.files.empty()) << c.what;
            EXPECT_EQ("Invalid Morvo Web File (Can't read Directory).", sink.error) << c.what;
        }
    }
}

// Feeds the data area in two pieces split at firstPiece. The second piece is fed even when the
// first one failed, so the first error has to survive that call. Finish is not called, so only
// errors raised while feeding are seen.
std::string DecoderError(const WebBytes& dataArea, std::size_t firstPiece)
{
    LzmaMemoryDirectory reader;
    reader.Feed(dataArea.data(), std::min(firstPiece, dataArea.size()));
    if (firstPiece < dataArea.size())
        reader.Feed(dataArea.data() + firstPiece, dataArea.size() - firstPiece);
    return reader.HasError() ? reader.GetError().CStr() : "";
}

TEST(WebStreamLzma, HeaderAndDecoderErrors)
{
    const WebFixture fixture = WriteWebContainer(DescribeLevels(true, {4000}));
    EXPECT_EQ("Invalid Morvo Web File (LZMA header to short, got 12, needed 13).", DecoderError(fixture.dataArea, 12));
    EXPECT_EQ("", DecoderError(fixture.dataArea, 13));

    WebBytes badProperties = fixture.dataArea;
    // The LZMA format packs three settings into this byte as (pb * 5 + lp) * 9 + lc, which is at
    // most 224, so 225 is the first invalid value. Error 4 is the SDK's code for unsupported
    // properties.
    badProperties[0] = 225;
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "Invalid Morvo Web File (Couldn't Decode LZMA Header, Error 4, props: e1%02x%02x%02x%02x)",
                  badProperties[1], badProperties[2], badProperties[3], badProperties[4]);
    EXPECT_EQ(expected, DecoderError(badProperties, badProperties.size()));

    // A dictionary of 4 GB from downloaded bytes is refused instead of reserved.
    WebBytes hugeDictionary = fixture.dataArea;
    // Bytes 1 to 4 hold the dictionary size, low byte first. The properties byte stays valid, so
    // the size alone causes the refusal. Error 2 is the SDK's code for a failed memory allocation.
    for (int i = 1; i <= 4; ++i)
        hugeDictionary[i] = 0xFF;
    EXPECT_NE(std::string::npos, DecoderError(hugeDictionary, hugeDictionary.size()).find("Couldn't Decode LZMA Header, Error 2"));

    WebBytes corrupt = fixture.dataArea;
    // Starts behind the 13 header bytes, so the header still decodes and the failure comes from
    // the compressed data.
    for (std::size_t i = 13; i < corrupt.size(); i += 7)
        corrupt[i] ^= 0x5A;
    corrupt[13] = 0xFF; // the range coder's first byte must be zero
    EXPECT_EQ("Invalid Morvo Web File (Decompression Failure).", DecoderError(corrupt, corrupt.size()));
}

WebBytes DecodeWithLiblzma(const WebBytes& dataArea)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(LZMA_OK, lzma_alone_decoder(&stream, UINT64_MAX));
    WebBytes out(1 << 16);
    WebBytes result;
    stream.next_in = dataArea.data();
    stream.avail_in = dataArea.size();
    lzma_ret ret = LZMA_OK;
    // The output is collected in each round, including the last one, where LZMA_STREAM_END leaves
    // the loop. An error code leaves it too and is reported by the check that follows.
    while (ret == LZMA_OK)
    {
        stream.next_out = out.data();
        stream.avail_out = out.size();
        ret = lzma_code(&stream, LZMA_FINISH);
        result.insert(result.end(), out.data(), out.data() + (out.size() - stream.avail_out));
    }
    EXPECT_EQ(LZMA_STREAM_END, ret);
    lzma_end(&stream);
    return result;
}

// Needs the xz program on the search path. If the pipe cannot be opened the result stays empty,
// and the caller's comparison fails.
WebBytes DecodeWithXz(const WebBytes& dataArea)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("morvo-web-oracle-" + std::to_string(::getpid()) + ".lzma");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before xz opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(dataArea.data()), std::streamsize(dataArea.size()));
    WebBytes result;
    if (FILE* pipe = ::popen(("xz -dc --format=lzma '" + path.string() + "'").c_str(), "r"))
    {
        std::uint8_t buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            result.insert(result.end(), buffer, buffer + got);
        EXPECT_EQ(0, ::pclose(pipe));
    }
    std::filesystem::remove(path);
    return result;
}

TEST(WebStreamLzma, DecodedBytesEqualBothOracles)
{
    std::mt19937 random(7);
    const std::vector<std::vector<std::size_t>> layouts = {{0}, {1}, {5000}, {120000, 3}, {70000, 90000, 250000}};
    for (const auto& sizes : layouts)
    {
        const WebFixture fixture = WriteWebContainer(DescribeLevels(true, sizes));
        LzmaMemoryDirectory reader;
        // Pieces as a download delivers them: any length, the first holding the LZMA header.
        for (std::size_t at = 0; at < fixture.dataArea.size();)
        {
            const std::size_t piece = std::min<std::size_t>(fixture.dataArea.size() - at, 13 + random() % 40000);
            reader.Feed(fixture.dataArea.data() + at, piece);
            at += piece;
        }
        reader.Finish();
        ASSERT_FALSE(reader.HasError()) << reader.GetError().CStr();
        const WebBytes decoded = ReadProducedBytes(reader);
        EXPECT_EQ(fixture.uncompressed, decoded) << sizes.size();
        EXPECT_EQ(DecodeWithLiblzma(fixture.dataArea), decoded);
        EXPECT_EQ(DecodeWithXz(fixture.dataArea), decoded);
        EXPECT_EQ(sizes.size(), reader.GetFiles().size());
    }
}

TEST(WebStreamCrc, MatchesZlibAcrossBlocks)
{
    const WebFixture fixture = WriteWebContainer(DescribeLevels(false, {150000, 10, 90000}));
    RawMemoryDirectory reader(fixture.uncompressed.size());
    reader.Feed(fixture.uncompressed.data(), fixture.uncompressed.size());
    ASSERT_TRUE(reader.ReadDirectory());
    // Chains the CRC over the file bytes alone, without the 49-byte directory. The first file
    // spans bytes 49 to 150049, so the reader's own sum has to carry on across a block border.
    uLong expected = crc32(0L, Z_NULL, 0);
    for (const WebStreamFile& file : reader.GetFiles())
        expected = crc32(expected, fixture.uncompressed.data() + file.start, file.end - file.start);
    reader.SetExpectedCrc(static_cast<std::uint32_t>(expected));
    reader.Finish();
    EXPECT_FALSE(reader.HasError()) << reader.GetError().CStr();

    // ReadDirectory is not called on this reader, yet the message must still give the CRC over the
    // files alone. One flipped bit makes sure that the provided value differs.
    RawMemoryDirectory wrong(fixture.uncompressed.size());
    wrong.Feed(fixture.uncompressed.data(), fixture.uncompressed.size());
    wrong.SetExpectedCrc(static_cast<std::uint32_t>(expected) ^ 1u);
    wrong.Finish();
    char text[200];
    std::snprintf(text, sizeof text,
                  "CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load AssetBundle",
                  static_cast<unsigned>(expected ^ 1u), static_cast<unsigned>(expected));
    EXPECT_EQ(text, std::string(wrong.GetError().CStr()));
}
} // namespace

namespace
{
std::size_t AllocatedBlocks(const WebStreamMemoryDirectory& reader)
{
    // The extra entry is for a partly filled last block: 150019 bytes in 100 KB blocks give 1 + 1
    // = 2. The table must hold that entry even when the size is an exact multiple.
    const std::size_t entries = static_cast<std::size_t>(reader.GetExpectedSize() / kWebStreamOutputBlockSize + 1);
    std::size_t allocated = 0;
    for (std::size_t i = 0; i < entries; ++i)
        allocated += reader.GetBlockTable()[i] != nullptr ? 1 : 0;
    return allocated;
}

// A few bytes that claim gigabytes of data (4 GB raw; 2 GB unpacked, the most an LZMA area may
// claim) reserve only the blocks their real bytes fill.
TEST(WebStreamMemory, OutputBlocksFollowTheBytesProducedNotTheSizeClaimed)
{
    RawMemoryDirectory raw(0xFFFFFFFFull);
    const WebBytes thirty(30, 7);
    raw.Feed(thirty.data(), thirty.size());
    EXPECT_EQ(30u, raw.GetProducedSize());
    EXPECT_EQ(1u, AllocatedBlocks(raw));

    const WebFixture fixture = WriteWebContainer(DescribeLevels(true, {150000}));
    WebBytes lying = fixture.dataArea;
    // The size field starts at byte 5, low byte first. Bytes 9 to 12 are already zero for so small
    // a fixture, so writing the low four is enough.
    for (int i = 5; i < 9; ++i)
        lying[i] = static_cast<std::uint8_t>(kLzmaMaxExpectedSize >> (8 * (i - 5)));
    LzmaMemoryDirectory lzma;
    lzma.Feed(lying.data(), lying.size());
    EXPECT_EQ(kLzmaMaxExpectedSize, lzma.GetExpectedSize());
    EXPECT_EQ(fixture.uncompressed.size(), lzma.GetProducedSize());
    EXPECT_EQ(2u, AllocatedBlocks(lzma)) << "150 KB of data fill two 100 KB blocks";
}
} // namespace
