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
    std::size_t ReadUncached(void* destination, std::size_t position, std::size_t size) override
    {
        uncached.push_back({position, size});
        return MemoryCacheReader::ReadUncached(destination, position, size);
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

// Seeks within the held block, to the next one, its end, two blocks on, far back and forth land
// on the right byte, also for a reader attached again to a source of smaller and larger blocks.
TEST(CacheStreamReader, SeeksLandOnTheirByteFromAnyBlock)
{
    const ByteArray bytes = CountingBytes(240);
    BlockList sevens = SplitIntoBlocks(bytes, 7);
    BlockList threes = SplitIntoBlocks(bytes, 3);
    BlockList fifties = SplitIntoBlocks(bytes, 50);
    MemoryCacheReader bySeven(sevens.blocks, sevens.size, 7);
    MemoryCacheReader byThree(threes.blocks, threes.size, 3);
    MemoryCacheReader byFifty(fifties.blocks, fifties.size, 50);
    CacheStreamReader reader;
    for (MemoryCacheReader* cacher : {&bySeven, &byThree, &byFifty, &bySeven})
    {
        reader.Attach(cacher, 0, 240);
        for (std::size_t position : {0u, 3u, 7u, 13u, 14u, 21u, 28u, 35u, 239u, 1u, 100u, 101u, 120u, 6u, 200u})
        {
            reader.Seek(position);
            std::uint8_t byte = 0xEE;
            reader.Read(byte);
            ASSERT_EQ(byte, static_cast<std::uint8_t>(position)) << position;
            ASSERT_EQ(reader.Position(), position + 1) << position;
        }
        EXPECT_FALSE(reader.HasFailed());
        reader.End();
    }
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

// Blocks too large to read ahead are copied into blocks of their own, which the cache keeps.
TEST(FileCacheReader, CacheGrowsWhileAllBlocksAreLockedAndEvictsLeastRecentlyUsed)
{
    const std::size_t blockSize = FileCacheReader::kReadAheadLimit / FileCacheReader::kReadAheadBlocks + 8;
    const std::size_t size = blockSize * 3 + 6;
    TemporaryFile file(CountingBytes(size));
    FileCacheReader cacher(file.path.c_str(), blockSize, 2);
    EXPECT_EQ(cacher.SourceLength(), size);
    std::uint8_t* begin = nullptr;
    std::uint8_t* end = nullptr;
    cacher.AcquireBlock(0, &begin, &end);
    cacher.AcquireBlock(1, &begin, &end);
    cacher.AcquireBlock(3, &begin, &end);
    EXPECT_EQ(cacher.CachedBlockCount(), 3u);
    EXPECT_EQ(end - begin, 6); // the last block ends at the file's end
    EXPECT_EQ(begin[0], static_cast<std::uint8_t>(blockSize * 3));
    cacher.ReleaseBlock(1);
    EXPECT_EQ(cacher.CachedBlockCount(), 2u);
    cacher.ReleaseBlock(0);
    cacher.ReleaseBlock(3);
    cacher.AcquireBlock(2, &begin, &end); // evicts block 0, the least recently used
    EXPECT_EQ(cacher.CachedBlockCount(), 2u);
    EXPECT_EQ(begin[1], static_cast<std::uint8_t>(blockSize * 2 + 1));
    cacher.ReleaseBlock(2);
    EXPECT_EQ(cacher.WindowLockCount(), 0u);
}

// Blocks are handed out of the read-ahead windows in place. While readers hold a block of every
// window, the windows keep their bytes: another reader going past them (forwards, then back before
// them) gets blocks copied alone, and the held readers go on reading their blocks' own bytes. Once
// nothing is held the windows move again.
TEST(FileCacheReader, HeldWindowBlocksKeepTheirBytesWhileAnotherReaderGoesPastTheWindows)
{
    const std::size_t size = 8 * 32 * 3 + 5;
    TemporaryFile file(CountingBytes(size));
    FileCacheReader cacher(file.path.c_str(), 8, 2);

    CacheStreamReader held;
    held.Attach(&cacher, 20, size - 20); // a window starts at block 2
    std::uint32_t word = 0;
    held.Read(word);
    EXPECT_EQ(word, 0x17161514u);
    CacheStreamReader heldFurther;
    heldFurther.Attach(&cacher, 8 * 40 + 3, size - (8 * 40 + 3)); // the other at block 40
    std::uint8_t first = 0;
    heldFurther.Read(first);
    EXPECT_EQ(first, static_cast<std::uint8_t>(8 * 40 + 3));
    EXPECT_EQ(cacher.WindowLockCount(), 2u);
    EXPECT_EQ(cacher.CachedBlockCount(), 0u);

    CacheStreamReader other;
    other.Attach(&cacher, 8 * 75 + 3, size - (8 * 75 + 3));
    for (std::size_t position = 8 * 75 + 3; position < size; ++position)
    {
        std::uint8_t byte = 0;
        other.Read(byte);
        ASSERT_EQ(byte, static_cast<std::uint8_t>(position)) << position;
    }
    EXPECT_FALSE(other.HasFailed());
    other.End();
    CacheStreamReader back;
    back.Attach(&cacher, 1, size - 1);
    std::vector<std::uint8_t> range(300);
    back.ReadRange(range.data(), range.size());
    for (std::size_t i = 0; i < range.size(); ++i)
        ASSERT_EQ(range[i], static_cast<std::uint8_t>(1 + i)) << i;
    EXPECT_FALSE(back.HasFailed());
    back.End();
    EXPECT_GT(cacher.CachedBlockCount(), 0u); // the blocks outside the held windows were copied
    EXPECT_EQ(cacher.WindowLockCount(), 2u);

    for (std::size_t position = 8 * 40 + 4; position < 8 * 44; ++position)
    {
        std::uint8_t byte = 0;
        heldFurther.Read(byte);
        ASSERT_EQ(byte, static_cast<std::uint8_t>(position)) << position;
    }
    heldFurther.End();
    EXPECT_EQ(cacher.WindowLockCount(), 1u);
    // The rest of block 2 from the held pointer, then on into the next blocks.
    for (std::size_t position = 24; position < 64; ++position)
    {
        std::uint8_t byte = 0;
        held.Read(byte);
        ASSERT_EQ(byte, static_cast<std::uint8_t>(position)) << position;
    }
    held.End();
    EXPECT_EQ(cacher.WindowLockCount(), 0u);

    // The same block twice counts two locks; consecutive blocks lie side by side in the window.
    std::uint8_t* begin = nullptr;
    std::uint8_t* end = nullptr;
    std::uint8_t* next = nullptr;
    cacher.AcquireBlock(70, &begin, &end);
    cacher.AcquireBlock(70, &begin, &end);
    cacher.AcquireBlock(71, &next, &end);
    EXPECT_EQ(next, begin + 8);
    EXPECT_EQ(begin[0], static_cast<std::uint8_t>(70 * 8));
    EXPECT_EQ(cacher.WindowLockCount(), 3u);
    cacher.ReleaseBlock(70);
    cacher.ReleaseBlock(71);
    EXPECT_EQ(cacher.WindowLockCount(), 1u);
    cacher.ReleaseBlock(70);
    EXPECT_EQ(cacher.WindowLockCount(), 0u);
}

// Objects read through references jump back before the window last read (the assets stored
// between a hierarchy's transforms): the earlier window keeps its bytes, so they are not read
// again. Going on past a window's end, the next window starts a little before it, so a range that
// straddles the end lies whole in one window. Cutting the file shows which bytes were kept.
TEST(FileCacheReader, AnEarlierWindowServesReadsBackAndTheNextOneOverlapsItsEnd)
{
    const std::size_t size = 8 * 32 * 3 + 5;
    TemporaryFile file(CountingBytes(size));
    FileCacheReader cacher(file.path.c_str(), 8, 2);
    std::uint8_t* begin = nullptr;
    std::uint8_t* end = nullptr;
    cacher.AcquireBlock(2, &begin, &end); // the first window: blocks 2 to 33
    cacher.ReleaseBlock(2);
    cacher.AcquireBlock(34, &begin, &end); // just past it
    EXPECT_EQ(begin[0], static_cast<std::uint8_t>(34 * 8));
    cacher.ReleaseBlock(34);
    const std::uint8_t* straddling = cacher.ContiguousBytes(33 * 8 + 4, 8);
    ASSERT_NE(straddling, nullptr);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(straddling[i], static_cast<std::uint8_t>(33 * 8 + 4 + i)) << i;

    ASSERT_EQ(0, truncate(file.path.c_str(), 0));
    for (std::size_t block : {5u, 2u, 33u, 40u})
    {
        cacher.AcquireBlock(block, &begin, &end);
        ASSERT_EQ(end - begin, 8) << block;
        EXPECT_EQ(begin[7], static_cast<std::uint8_t>(block * 8 + 7)) << block;
        cacher.ReleaseBlock(block);
    }
    EXPECT_EQ(cacher.CachedBlockCount(), 0u);
}

// Two windows can cover the same block. A block already held in one window is handed out from
// that window again, so releasing it never unlocks a window another reader still reads from.
TEST(FileCacheReader, ABlockHeldInOneWindowIsNotHeldInTheOtherToo)
{
    const std::size_t size = 8 * 32 * 3 + 5;
    TemporaryFile file(CountingBytes(size));
    FileCacheReader cacher(file.path.c_str(), 8, 2);
    std::uint8_t* held = nullptr;
    std::uint8_t* end = nullptr;
    std::uint8_t* other = nullptr;
    cacher.AcquireBlock(2, &other, &end); // window one: blocks 2 to 33
    cacher.ReleaseBlock(2);
    cacher.AcquireBlock(34, &held, &end); // window two: blocks 32 to 63, block 34 held
    cacher.AcquireBlock(70, &other, &end); // window one moves away...
    cacher.ReleaseBlock(70);
    cacher.AcquireBlock(20, &other, &end); // ...and back over block 34
    cacher.ReleaseBlock(20);
    std::uint8_t* again = nullptr;
    cacher.AcquireBlock(34, &again, &end);
    EXPECT_EQ(again, held);
    cacher.ReleaseBlock(34);
    cacher.AcquireBlock(90, &other, &end); // refills the window nobody holds
    cacher.ReleaseBlock(90);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(again[i], static_cast<std::uint8_t>(34 * 8 + i)) << i;
    cacher.ReleaseBlock(34);
    EXPECT_EQ(cacher.WindowLockCount(), 0u);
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

// Ranges over several blocks come out of the read-ahead window in one piece: the bytes are the
// file's, the reader goes on from the range's end (inside a block and at a block's start), and no
// window block stays held. A file cut short after opening gives its bytes, then zeros.
TEST(FileCacheReader, RangesAcrossBlocksOfTheWindowLeaveTheReaderAtTheirEnd)
{
    TemporaryFile file(CountingBytes(8 * 40));
    FileCacheReader cacher(file.path.c_str(), 8, 2);
    CacheStreamReader reader;
    reader.Attach(&cacher, 3, 8 * 40 - 3);
    std::uint8_t byte = 0;
    reader.Read(byte);
    EXPECT_EQ(byte, 3);
    std::vector<std::uint8_t> range(45);
    reader.ReadRange(range.data(), range.size());
    for (std::size_t i = 0; i < range.size(); ++i)
        ASSERT_EQ(range[i], static_cast<std::uint8_t>(4 + i)) << i;
    std::uint32_t word = 0;
    reader.Read(word);
    EXPECT_EQ(word, 0x34333231u);
    range.assign(11, 0);
    reader.ReadRange(range.data(), range.size()); // ends where block 8 starts
    EXPECT_EQ(range.front(), 53);
    EXPECT_EQ(range.back(), 63);
    EXPECT_EQ(reader.Position(), 64u);
    reader.Read(byte);
    EXPECT_EQ(byte, 64);
    EXPECT_FALSE(reader.HasFailed());
    EXPECT_EQ(reader.End(), 65u);
    EXPECT_EQ(cacher.WindowLockCount(), 0u);

    TemporaryFile cut(CountingBytes(8 * 40));
    FileCacheReader cutCacher(cut.path.c_str(), 8, 2);
    ASSERT_EQ(0, truncate(cut.path.c_str(), 100));
    CacheStreamReader cutReader;
    cutReader.Attach(&cutCacher, 90, 60);
    range.assign(40, 0xEE);
    cutReader.ReadRange(range.data(), range.size());
    for (std::size_t i = 0; i < range.size(); ++i)
        ASSERT_EQ(range[i], i < 10 ? static_cast<std::uint8_t>(90 + i) : 0) << i;
    cutReader.End();
    EXPECT_EQ(cutCacher.WindowLockCount(), 0u);
}

// Large ranges over a file read with 4 KB blocks (a window of 32 blocks, 128 KB). A byte tells
// its position in a period longer than a block, so bytes from the wrong block are seen.
class LargeRangeFile : public ::testing::Test
{
protected:
    static constexpr std::size_t kBlock = 4096;
    static constexpr std::size_t kSize = 48 * kBlock + 7;
    static std::uint8_t ByteAt(std::size_t position) { return static_cast<std::uint8_t>(position + position / 251); }
    static ByteArray PositionalBytes()
    {
        ByteArray bytes;
        for (std::size_t i = 0; i < kSize; ++i)
            bytes.push_back(ByteAt(i));
        return bytes;
    }
    TemporaryFile file{PositionalBytes()};
};

// A range of at least kDirectReadMinimum that the windows do not hold whole takes its front from
// the block and window holding it and the rest from the file straight into the destination: no
// window is filled over it. The reader goes on from its end (inside a block, at a block's start,
// at the file's end) and holds no window block afterwards.
TEST_F(LargeRangeFile, RangesPastTheWindowAreReadIntoTheirDestination)
{
    struct Case
    {
        const char* name;
        std::size_t start;
        std::size_t length;
    };
    const Case cases[] = {
        {"the window's last bytes, then on past its end", 32 * kBlock - 1000, CacheStreamReader::kDirectReadMinimum + 5},
        {"a block's start inside the window to a block's start past it", 8 * kBlock, 36 * kBlock},
        {"inside the window to the file's end", 20 * kBlock + 3, kSize - (20 * kBlock + 3)},
    };
    for (const Case& c : cases)
    {
        FileCacheReader cacher(file.path.c_str(), kBlock, 2);
        CacheStreamReader reader;
        reader.Attach(&cacher, 0, kSize); // the first window: blocks 0 to 31
        reader.Seek(c.start);
        std::vector<std::uint8_t> range(c.length);
        reader.ReadRange(range.data(), range.size());
        for (std::size_t i = 0; i < range.size(); ++i)
            ASSERT_EQ(range[i], ByteAt(c.start + i)) << c.name << " at " << i;
        const std::size_t end = c.start + c.length;
        EXPECT_EQ(reader.Position(), end) << c.name;
        // A block before the end, past the first window: read from the file, never into a window.
        EXPECT_EQ(cacher.ContiguousBytes(end - kBlock - 1, 1), nullptr) << c.name;
        if (end < kSize)
        {
            std::uint8_t next[3] = {};
            reader.ReadRange(next, sizeof(next));
            EXPECT_EQ(next[0], ByteAt(end)) << c.name;
            EXPECT_EQ(next[2], ByteAt(end + 2)) << c.name;
        }
        EXPECT_FALSE(reader.HasFailed()) << c.name;
        reader.End();
        EXPECT_EQ(cacher.WindowLockCount(), 0u) << c.name;
    }
}

// A large range whose bytes are gone (the file cut before it was opened, or after) fails the read
// with the corruption message instead of handing out zeros; a later reader of bytes still in the
// file gets them, from the window and from the file.
TEST_F(LargeRangeFile, ALargeRangeWhoseBytesAreGoneFailsAndLaterReadsGetTheirBytes)
{
    constexpr std::size_t kCut = 36 * kBlock;
    constexpr std::size_t kStart = 20 * kBlock + 3;
    for (bool cutAfterOpening : {false, true})
    {
        TemporaryFile cut{PositionalBytes()};
        if (!cutAfterOpening)
        {
            ASSERT_EQ(0, truncate(cut.path.c_str(), kCut));
        }
        FileCacheReader cacher(cut.path.c_str(), kBlock, 2);
        if (cutAfterOpening)
        {
            ASSERT_EQ(0, truncate(cut.path.c_str(), kCut));
        }
        SerializationLogCapture capture;
        CacheStreamReader reader;
        reader.Attach(&cacher, 0, kSize);
        reader.Seek(kStart);
        std::vector<std::uint8_t> range(kSize - kStart);
        reader.ReadRange(range.data(), range.size());
        EXPECT_TRUE(reader.HasFailed()) << cutAfterOpening;
        EXPECT_EQ(capture.CountContaining("[Position out of bounds! 196615 > 147456]"), 1) << cutAfterOpening;
        reader.End();

        CacheStreamReader later;
        later.Attach(&cacher, 0, kCut);
        for (std::size_t position : {10 * kBlock + 1, 34 * kBlock + 2})
        {
            later.Seek(position);
            std::uint8_t byte = 0;
            later.Read(byte);
            EXPECT_EQ(byte, ByteAt(position)) << cutAfterOpening << " " << position;
        }
        EXPECT_FALSE(later.HasFailed()) << cutAfterOpening;
        later.End();
        EXPECT_EQ(cacher.WindowLockCount(), 0u);
    }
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
