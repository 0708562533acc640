#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <unistd.h>

namespace
{
ByteArray CountingBytes(std::size_t size)
{
    ByteArray bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

// Records the direct reads that bypass the block cache.
class RecordingCacher : public MemoryCacheReader
{
public:
    using MemoryCacheReader::MemoryCacheReader;
    void ReadUncached(void* destination, std::size_t position, std::size_t size) override
    {
        uncached.push_back({position, size});
        MemoryCacheReader::ReadUncached(destination, position, size);
    }
    std::vector<std::pair<std::size_t, std::size_t>> uncached;
};

TEST(CacheStreamReader, ValueStraddlingTwoBlocksIsAssembled)
{
    const ByteArray bytes = CountingBytes(16);
    BlockList list = SplitIntoBlocks(bytes, 8);
    MemoryCacheReader cacher(list.blocks, list.size, 8);
    CacheStreamReader reader;
    reader.Attach(&cacher, 0, 16);
    reader.Skip(6);
    std::uint32_t value = 0;
    reader.Read(value);
    EXPECT_EQ(value, 0x09080706u);
    EXPECT_EQ(reader.Position(), 10u);
    EXPECT_FALSE(reader.HasFailed());
    EXPECT_EQ(reader.End(), 10u);
}

TEST(CacheStreamReader, RangeReadTakesHeadWholeBlocksAndTail)
{
    const ByteArray bytes = CountingBytes(100);
    BlockList list = SplitIntoBlocks(bytes, 16);
    RecordingCacher cacher(list.blocks, list.size, 16);
    CacheStreamReader reader;
    reader.Attach(&cacher, 0, 100);
    reader.Skip(5);
    std::uint8_t out[3 * 16 + 10] = {};
    reader.ReadRange(out, sizeof(out));
    for (std::size_t i = 0; i < sizeof(out); ++i)
        ASSERT_EQ(out[i], static_cast<std::uint8_t>(5 + i)) << i;
    // Head 5..16 through the cache, blocks 16..48 directly, tail 48..63 through the cache.
    ASSERT_EQ(cacher.uncached.size(), 1u);
    EXPECT_EQ(cacher.uncached[0].first, 16u);
    EXPECT_EQ(cacher.uncached[0].second, 32u);
    EXPECT_EQ(reader.Position(), 5u + sizeof(out));
}

TEST(CacheStreamReader, OutOfRangeReadsYieldZerosAndTheCorruptionMessage)
{
    const ByteArray bytes = CountingBytes(16);
    BlockList list = SplitIntoBlocks(bytes, 8);
    MemoryCacheReader cacher(list.blocks, list.size, 8);
    SerializationLogCapture capture;
    CacheStreamReader reader;
    reader.Attach(&cacher, 0, 10);
    reader.Skip(8);
    std::uint32_t value = 0xFFFFFFFF;
    reader.Read(value); // 8..12 passes the range end 10
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(reader.HasFailed());
    EXPECT_EQ(capture.CountContaining("The file 'none' is corrupted! Remove it and launch morvo again!\n"
                                      "[Position out of bounds! 12 > 10]"),
              1);
    std::uint64_t later = 1;
    reader.Read(later);
    EXPECT_EQ(later, 0u);
    EXPECT_EQ(capture.Texts().size(), 1u); // no further messages once failed
}

TEST(CacheStreamReader, ReadPastSourceAndRangeReportsTwice)
{
    const ByteArray bytes = CountingBytes(16);
    BlockList list = SplitIntoBlocks(bytes, 8);
    MemoryCacheReader cacher(list.blocks, list.size, 8);
    SerializationLogCapture capture;
    CacheStreamReader reader;
    reader.Attach(&cacher, 0, 14);
    reader.Skip(12);
    std::uint64_t value = 5;
    reader.Read(value);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(capture.CountContaining("[Position out of bounds! 20 > 16]"), 1);
    EXPECT_EQ(capture.CountContaining("[Position out of bounds! 20 > 14]"), 1);
}

TEST(CacheStreamReader, EveryBlockIsClampedToTheRangeEnd)
{
    // The range ends inside the second block; an inline read there must not pass it.
    const ByteArray bytes = CountingBytes(32);
    BlockList list = SplitIntoBlocks(bytes, 8);
    MemoryCacheReader cacher(list.blocks, list.size, 8);
    SerializationLogCapture capture;
    CacheStreamReader reader;
    reader.Attach(&cacher, 0, 11);
    reader.Seek(9);
    std::uint32_t value = 0xFFFFFFFF;
    reader.Read(value);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(reader.HasFailed());
    EXPECT_EQ(capture.CountContaining("[Position out of bounds! 13 > 11]"), 1);
}

TEST(CacheStreamReader, AlignOnlyMovesOffAMultipleOfFour)
{
    const ByteArray bytes = CountingBytes(16);
    BlockList list = SplitIntoBlocks(bytes, 8);
    MemoryCacheReader cacher(list.blocks, list.size, 8);
    CacheStreamReader reader;
    reader.Attach(&cacher, 0, 16);
    reader.Skip(4);
    reader.Align();
    EXPECT_EQ(reader.Position(), 4u);
    reader.Skip(1);
    reader.Align();
    EXPECT_EQ(reader.Position(), 8u);
}

class TemporaryFile
{
public:
    explicit TemporaryFile(const ByteArray& bytes)
    {
        char name[] = "/tmp/morvo-serialization-XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0)
        {
            const ssize_t written = write(fd, bytes.data(), bytes.size());
            (void)written;
            close(fd);
        }
    }
    ~TemporaryFile() { std::remove(path.c_str()); }
    std::string path;
};

TEST(FileCacheReader, CacheGrowsWhileAllBlocksAreLockedAndEvictsLeastRecentlyUsed)
{
    TemporaryFile file(CountingBytes(30));
    FileCacheReader cacher(file.path.c_str(), 8, 2);
    EXPECT_EQ(cacher.SourceLength(), 30u);
    std::uint8_t* begin = nullptr;
    std::uint8_t* end = nullptr;
    cacher.AcquireBlock(0, &begin, &end);
    cacher.AcquireBlock(1, &begin, &end);
    cacher.AcquireBlock(3, &begin, &end);
    EXPECT_EQ(cacher.CachedBlockCount(), 3u);
    EXPECT_EQ(end - begin, 6); // the last block ends at the file's end
    EXPECT_EQ(begin[0], 24);
    cacher.ReleaseBlock(1);
    EXPECT_EQ(cacher.CachedBlockCount(), 2u);
    cacher.ReleaseBlock(0);
    cacher.ReleaseBlock(3);
    cacher.AcquireBlock(2, &begin, &end); // evicts block 0, the least recently used
    EXPECT_EQ(cacher.CachedBlockCount(), 2u);
    EXPECT_EQ(begin[1], 17);
    cacher.ReleaseBlock(2);
}

// Blocks come in several to a read: every block holds its own bytes whichever order they are
// asked in (forwards over several reads' worth, backwards, the short last block), and blocks past
// the end of a file that shrank after opening come back zero-filled. The file is three reads of
// 32 blocks long and a bit.
TEST(FileCacheReader, EveryBlockHoldsItsBytesInAnyOrderAndAfterTheFileShrinks)
{
    const std::size_t size = 8 * 32 * 3 + 5;
    TemporaryFile file(CountingBytes(size));
    FileCacheReader cacher(file.path.c_str(), 8, 2);
    const std::size_t blocks = (size + 7) / 8;
    std::vector<std::size_t> order;
    for (std::size_t block = 0; block < blocks; ++block)
        order.push_back(block);
    for (std::size_t block = blocks; block-- > 0;)
        order.push_back(block);
    for (std::size_t block : {5u, 17u, 2u, 24u, 9u})
        order.push_back(block);
    for (std::size_t block : order)
    {
        std::uint8_t* begin = nullptr;
        std::uint8_t* end = nullptr;
        cacher.AcquireBlock(block, &begin, &end);
        ASSERT_EQ(static_cast<std::size_t>(end - begin), std::min<std::size_t>(8, size - block * 8)) << block;
        for (std::uint8_t* byte = begin; byte != end; ++byte)
            ASSERT_EQ(*byte, static_cast<std::uint8_t>(block * 8 + (byte - begin))) << block;
        cacher.ReleaseBlock(block);
    }

    ASSERT_EQ(0, truncate(file.path.c_str(), 100));
    std::uint8_t* begin = nullptr;
    std::uint8_t* end = nullptr;
    // Far from the last read, so nothing read before the cut serves it.
    cacher.AcquireBlock(90, &begin, &end);
    EXPECT_EQ(end - begin, 8);
    for (std::uint8_t* byte = begin; byte != end; ++byte)
        EXPECT_EQ(*byte, 0);
    cacher.ReleaseBlock(90);
    cacher.AcquireBlock(12, &begin, &end); // bytes 96..99 are still there
    EXPECT_EQ(begin[3], 99);
    EXPECT_EQ(begin[4], 0);
    cacher.ReleaseBlock(12);
}

TEST(FileCacheReader, StreamsAFileThroughTheReader)
{
    TemporaryFile file(CountingBytes(40));
    FileCacheReader cacher(file.path.c_str(), 8, 2);
    CacheStreamReader reader;
    reader.Attach(&cacher, 2, 36);
    std::uint8_t out[30] = {};
    reader.ReadRange(out, sizeof(out));
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[29], 31);
    EXPECT_FALSE(reader.HasFailed());
    EXPECT_EQ(reader.End(), 32u);
}

TEST(FileCacheReader, OpenFailureIsReported)
{
    SerializationLogCapture capture;
    FileCacheReader cacher("/nonexistent/morvo/file", 8, 2);
    EXPECT_TRUE(capture.Contains("Could not open file /nonexistent/morvo/file for read"));
    EXPECT_EQ(cacher.SourceLength(), 0u);
    EXPECT_EQ(cacher.GetAddressOfMemory(), nullptr);
    EXPECT_TRUE(capture.Contains("GetAddressOfMemory called on CacheReaderBase which does not support it"));
}

TEST(CacheStreamWriter, WritesAcrossBlocksAndCompletesToTheExactSize)
{
    ByteArray bytes;
    MemoryStreamWriter writer(bytes);
    CacheStreamWriter stream;
    stream.Attach(&writer);
    const ByteArray source = CountingBytes(600);
    stream.WriteRange(source.data(), 3);
    stream.Align();
    std::uint32_t word = 0xAABBCCDD;
    stream.Write(word);
    stream.WriteRange(source.data(), 600);
    EXPECT_TRUE(stream.Complete());
    ASSERT_EQ(bytes.size(), 608u);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[4], 0xDD);
    EXPECT_EQ(bytes[8 + 599], static_cast<std::uint8_t>(599));
    EXPECT_EQ(writer.BlocksHandedOut(), 0);
}
} // namespace
