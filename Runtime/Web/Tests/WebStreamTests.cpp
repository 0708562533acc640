/*
 * Feeds generated web containers to WebStream objects and checks the files, levels, byte counts,
 * progress and errors they report. A test builds a container, creates streams through the fixture,
 * hands over bytes with Feed and then either waits for the end with WaitUntilDone or polls a
 * partly fed stream with Eventually. The stream's worker consumes the bytes meanwhile, so a count
 * read before the end is only stable once a poll has seen it. Block pool, stream list and cache
 * reader factory are shared by all streams, which is why the fixture sets them up and resets them
 * around each test.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Web/Tests/Eventually.h"
#include "Runtime/Web/Tests/WebContainerFixtures.h"
#include "Runtime/Web/WebStream.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <thread>

namespace
{
class WebStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both must exist before a stream is created; TearDown destroys them in the opposite
        // order.
        WebStream::CreateBlockPool();
        WebStream::CreateStreamList();
    }
    void TearDown() override
    {
        WebStream::DestroyStreamList();
        WebStream::DestroyBlockPool();
        // Removes a factory that a test installed, so that the next test does not get its cache
        // writer.
        SetWebStreamCacheReaderFactory(nullptr);
    }

    // A stream owned by the test (one reference), released at the end of the test.
    WebStream& NewStream(std::uint32_t crc = 0, const char* cacheUrl = nullptr)
    {
        // The reference returned stays valid when m_Streams grows: the vector moves its pointers,
        // not the streams they point to.
        WebStream* stream = MORVO_NEW(WebStream, kMemFile)(cacheUrl, 1, crc);
        stream->AddRef();
        m_Streams.emplace_back(stream);
        return *stream;
    }

    struct Releaser
    {
        // Gives back the reference taken in NewStream instead of deleting, so the count decides
        // when the stream goes.
        void operator()(WebStream* stream) const { stream->Release(); }
    };
    std::vector<std::unique_ptr<WebStream, Releaser>> m_Streams;
};

// Hands over the bytes in pieces, then marks the end with a separate call that carries no data.
// With the default piece, 40000 bytes go in as 16384, 16384 and 7232. An empty body makes only the
// final call, which is how the empty case of the broken bodies reaches the stream.
void FeedAll(WebStream& stream, const WebBytes& bytes, std::size_t piece = 16384)
{
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        stream.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), false);
    stream.Feed(nullptr, 0, true);
}

// Computes the CRC that a stream is expected to check: the bytes of its files, chained in the
// order of the reader's list. The reader supplies only the offsets; the bytes come from the
// fixture, so wrongly unpacked data cannot slip into the expected value. The reader must exist
// already, so call this after the header has been read.
std::uint32_t FilesCrc(const WebFixture& fixture, WebStream& stream)
{
    // zlib returns its start value for a null buffer. Passing each result into the next call gives
    // the same CRC as one run over the joined files.
    uLong crc = crc32(0L, Z_NULL, 0);
    WebStreamDirectory* reader = stream.GetReader();
    // The worker may add files while the stream is still being fed, so the list is walked under
    // its lock.
    MutexLock lock(reader->GetFileLock());
    for (const WebStreamFile& file : reader->GetFiles())
        crc = crc32(crc, fixture.uncompressed.data() + file.start, file.end - file.start);
    return static_cast<std::uint32_t>(crc);
}

// Copies the names while the file lock is held, so the result can be compared after the reader has
// moved on.
std::vector<std::string> FileNames(WebStream& stream)
{
    std::vector<std::string> names;
    WebStreamDirectory* reader = stream.GetReader();
    MutexLock lock(reader->GetFileLock());
    for (const WebStreamFile& file : reader->GetFiles())
        names.emplace_back(file.name.CStr());
    return names;
}

TEST_F(WebStreamTest, ReadsRawAndLzmaContainersInMemory)
{
    for (bool compressed : {false, true})
    {
        // The sizes put a five byte level between two large ones, so one level starts and ends
        // within a few bytes of its neighbours.
        const WebFixture fixture = WriteWebContainer(DescribeLevels(compressed, {300000, 5, 140000}));
        WebStream& stream = NewStream();
        FeedAll(stream, fixture.container);
        stream.WaitUntilDone();
        ASSERT_FALSE(stream.IsFailed()) << stream.GetError().CStr();
        EXPECT_TRUE(stream.IsDone());
        EXPECT_EQ(3, stream.GetLevelsAvailable());
        EXPECT_FALSE(stream.IsListed());
        // Without a cache URL the stream has to choose a memory reader. The cast to
        // WebStreamMemoryDirectory below depends on that.
        EXPECT_EQ(compressed ? kWebStreamLzmaMemory : kWebStreamRawMemory, stream.GetReader()->GetKind());
        EXPECT_EQ((std::vector<std::string>{"level0", "level1", "level2"}), FileNames(stream));
        EXPECT_EQ(fixture.uncompressed, ReadProducedBytes(*static_cast<WebStreamMemoryDirectory*>(stream.GetReader())));
        // Received bytes are counted as they arrive in the data area: the header is left out, and
        // for LZMA the count is compared with the area's size, not the unpacked size.
        EXPECT_EQ(fixture.dataArea.size(), stream.GetBytesReceived());
    }
}

// Until the end is announced, the worker takes full input blocks only. The container is longer
// than two blocks, so its tail has to stay queued until the empty final Feed releases it.
TEST_F(WebStreamTest, WholeBlocksWaitForTheRestUntilTheEnd)
{
    const WebFixture fixture = WriteWebContainer(DescribeLevels(false, {300 * 1024}));
    ASSERT_GT(fixture.container.size(), 2 * kWebStreamInputBlockSize);
    WebStream& stream = NewStream();
    stream.Feed(fixture.container.data(), fixture.container.size(), false);
    // The header fills the start of the first block but is not counted as received data, so it is
    // subtracted.
    const std::uint32_t twoBlocks = 2 * kWebStreamInputBlockSize - fixture.headerSize;
    ASSERT_TRUE(Eventually([&] { return stream.GetBytesReceived() == twoBlocks; }));
    // The poll above succeeds the moment two blocks are counted; the pause gives the worker time
    // to take the tail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // three polls of the worker
    EXPECT_EQ(twoBlocks, stream.GetBytesReceived());
    EXPECT_FALSE(stream.IsFinished());
    stream.Feed(nullptr, 0, true);
    stream.WaitUntilDone();
    EXPECT_EQ(fixture.dataArea.size(), stream.GetBytesReceived());
    EXPECT_TRUE(stream.IsFinished());
}

// Cuts the transfer at byte 200000. Level 0 needs only 1000 bytes of files and is complete by
// then, while level 1 alone needs 400000 and must show as partly loaded.
TEST_F(WebStreamTest, FilesAndLevelsAppearAsTheDataReachesThem)
{
    WebFixtureDescription description = DescribeLevels(false, {1000, 400000});
    const WebFixture fixture = WriteWebContainer(description);
    WebStream& stream = NewStream();
    stream.Feed(fixture.container.data(), 200000, false);
    // Once data bytes are counted the header has been parsed, so levels and files can be asked
    // for.
    ASSERT_TRUE(Eventually([&] { return stream.GetBytesReceived() > 0; }));
    EXPECT_EQ(1, stream.UpdateLevels());
    EXPECT_TRUE(stream.HasEnoughLevels());
    EXPECT_TRUE(stream.IsDone()) << "no CRC: usable once the first level is in";
    EXPECT_EQ(std::vector<std::string>{"level0"}, FileNames(stream));
    // The stream is usable already, but it stays listed until the rest of its data is in.
    EXPECT_TRUE(stream.IsListed());
    EXPECT_FLOAT_EQ(1.0f, stream.GetProgressForLevel(0));
    const float partial = stream.GetProgressForLevel(1);
    EXPECT_GT(partial, 0.0f);
    EXPECT_LT(partial, 1.0f);

    stream.Feed(fixture.container.data() + 200000, fixture.container.size() - 200000, true);
    stream.WaitUntilDone();
    EXPECT_EQ(2, stream.GetLevelsAvailable());
    EXPECT_EQ((std::vector<std::string>{"level0", "level1"}), FileNames(stream));
    EXPECT_FALSE(stream.IsListed());
}

TEST_F(WebStreamTest, ACrcKeepsTheStreamUndoneUntilTheEndAndAWrongOneFailsIt)
{
    const WebFixture fixture = WriteWebContainer(DescribeLevels(false, {1000, 400000}));
    // Learn the right CRC from a first read.
    WebStream& probe = NewStream();
    FeedAll(probe, fixture.container);
    probe.WaitUntilDone();
    // Safe to compute here because the probe has finished and its file list is complete.
    const std::uint32_t crc = FilesCrc(fixture, probe);

    WebStream& checked = NewStream(crc);
    checked.Feed(fixture.container.data(), fixture.container.size() / 2, false);
    // UpdateLevels runs inside the poll because it is what makes a newly reached level count as
    // available.
    ASSERT_TRUE(Eventually([&] { return checked.UpdateLevels() >= 1; }));
    // Unlike the stream without a CRC, one available level is not enough: the sum covers all files
    // and is known only at the end.
    EXPECT_FALSE(checked.IsDone());
    // Size minus half, not half again: for an odd size the second part is one byte longer and
    // nothing is lost.
    checked.Feed(fixture.container.data() + fixture.container.size() / 2,
                 fixture.container.size() - fixture.container.size() / 2, true);
    checked.WaitUntilDone();
    EXPECT_TRUE(checked.IsDone());
    EXPECT_FALSE(checked.IsFailed()) << checked.GetError().CStr();

    WebStream& wrong = NewStream(crc + 1);
    FeedAll(wrong, fixture.container);
    wrong.WaitUntilDone();
    EXPECT_TRUE(wrong.IsFailed());
    // A failed stream also counts as done, so that whoever waits for it stops waiting.
    EXPECT_TRUE(wrong.IsDone());
    char text[200];
    std::snprintf(text, sizeof text,
                  "CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load AssetBundle", crc + 1, crc);
    EXPECT_EQ(text, std::string(wrong.GetError().CStr()));
}

TEST_F(WebStreamTest, BrokenBodiesFailWithTheirReason)
{
    const WebFixture raw = WriteWebContainer(DescribeLevels(false, {5000}));
    const WebFixture lzma = WriteWebContainer(DescribeLevels(true, {5000}));
    WebFixtureDescription versionOne = DescribeLevels(false, {5000});
    // A raw container of stream version 1 does not carry its complete size, and the raw reader
    // refuses it at the header.
    versionOne.streamVersion = 1;
    // A level table whose last level ends past the data: that level could never become available.
    const auto levelPastTheData = [](WebFixture fixture) {
        // The end of the last level is stored 12 bytes before the end of the header. The fixture
        // is passed by value, so patching it leaves raw and lzma intact for the other cases.
        const std::size_t lastEndAt = fixture.headerSize - 12;
        PutWebNumber(fixture.container, lastEndAt, static_cast<std::uint32_t>(fixture.uncompressed.size() + 1000));
        return fixture.container;
    };
    // One broken body and the exact error it must give; the first field only names the case in a
    // failure message.
    struct Case
    {
        const char* what;
        WebBytes body;
        const char* error;
    } cases[] = {
        {"short raw body", WebBytes(raw.container.begin(), raw.container.end() - 10), "Bad file length."},
        {"short LZMA body", WebBytes(lzma.container.begin(), lzma.container.end() - 10), "Bad file length."},
        {"not a container", WebBytes(200, 'x'), "Invalid Morvo Web File (Can't parse header)."},
        {"header cut off", WebBytes(raw.container.begin(), raw.container.begin() + 20),
         "Invalid Morvo Web File (Can't parse header)."},
        {"empty body", WebBytes(), "Invalid Morvo Web File (Can't parse header)."},
        {"raw without its size", WriteWebContainer(versionOne).container, "Invalid Morvo Web File (Can't parse header)."},
        {"LZMA header cut", WebBytes(lzma.container.begin(), lzma.container.begin() + lzma.headerSize + 12),
         "Invalid Morvo Web File (LZMA header to short, got 12, needed 13)."},
        {"raw level past the data", levelPastTheData(raw), "Bad file length."},
        {"LZMA level past the data", levelPastTheData(lzma), "Bad file length."},
    };
    for (const Case& c : cases)
    {
        WebStream& stream = NewStream();
        FeedAll(stream, c.body);
        stream.WaitUntilDone();
        EXPECT_TRUE(stream.IsFailed()) << c.what;
        EXPECT_TRUE(stream.IsDone()) << c.what;
        EXPECT_EQ(c.error, std::string(stream.GetError().CStr())) << c.what;
    }
}

// Whatever the data area truly unpacks to, a declared size the readers cannot report is refused
// before one byte is unpacked; the largest they can report unpacks (and falls short here).
TEST_F(WebStreamTest, AnLzmaSizeBeyondWhatThePlayerHoldsIsRefusedBeforeUnpacking)
{
    const WebFixture lzma = WriteWebContainer(DescribeLevels(true, {300000}));
    struct Case
    {
        std::uint32_t declared;
        const char* error;
    } cases[] = {
        {0x80000000u, "Invalid Morvo Web File (the data unpacks to 2147483648 bytes, more than the 2147483647 a "
                      "player can hold)."},
        {0xFFFFFFFFu, "Invalid Morvo Web File (the data unpacks to 4294967295 bytes, more than the 2147483647 a "
                      "player can hold)."},
        {0x7FFFFFFFu, "Bad file length."},
    };
    for (const Case& c : cases)
    {
        WebBytes body = lzma.container;
        // An LZMA header holds five property bytes and then the unpacked size, lowest byte first.
        // The loop replaces the low four bytes of that size: 0x80000000 is written as 00 00 00 80.
        for (int i = 0; i < 4; ++i)
            body[lzma.headerSize + 5 + i] = static_cast<std::uint8_t>(c.declared >> (8 * i));
        WebStream& stream = NewStream();
        FeedAll(stream, body);
        stream.WaitUntilDone();
        EXPECT_TRUE(stream.IsFailed()) << c.declared;
        EXPECT_EQ(c.error, std::string(stream.GetError().CStr())) << c.declared;
        const bool refused = c.declared > kLzmaMaxExpectedSize;
        // A refused size must leave nothing produced, while 0x7FFFFFFF passes the check, unpacks
        // what is there and fails only for being too short.
        EXPECT_EQ(refused, stream.GetReader()->GetProducedSize() == 0) << c.declared;
    }
}

TEST_F(WebStreamTest, ProgressOutOfRangeIsLoggedAndZero)
{
    WebFixtureDescription description = DescribeLevels(false, {100, 100});
    // With no level required before streaming, GetProgress has no valid level to report on. That
    // gives the third message counted below.
    description.levelsBeforeStreaming = 0;
    const WebFixture fixture = WriteWebContainer(description);
    WebStream& stream = NewStream();
    EXPECT_FLOAT_EQ(0.0f, stream.GetProgress()); // no header yet
    FeedAll(stream, fixture.container);
    stream.WaitUntilDone();
    // Capturing starts here, after the first GetProgress call, so only the three calls that follow
    // can add to the count.
    LogCapture log;
    EXPECT_FLOAT_EQ(0.0f, stream.GetProgressForLevel(2));
    EXPECT_FLOAT_EQ(0.0f, stream.GetProgressForLevel(-1));
    EXPECT_FLOAT_EQ(0.0f, stream.GetProgress());
    EXPECT_EQ(3, log.CountContaining("GetProgressForLevel level index is out of range"));
    EXPECT_FLOAT_EQ(1.0f, stream.GetProgressForLevel(1));
}

TEST_F(WebStreamTest, AStoppedStreamHoldsAtMostNineBlocksAndNeverMakesItsFeederWait)
{
    // The body has to need more blocks than one stream may hold; otherwise the count below would
    // stay under the limit.
    const WebBytes body = MakeFixtureBytes(3 * 1024 * 1024, 3);
    WebStream& stream = NewStream();
    stream.StopThread();
    stream.Feed(body.data(), body.size(), true); // returns: the pool gives nothing to a stopped stream
    EXPECT_EQ(kWebStreamMaxOutstandingBlocks, stream.GetOutstandingBlocks());
    // Drops the only reference, so the local stream must not be used after this. The count that
    // follows is a static call.
    m_Streams.clear(); // the queued blocks go back to the pool, which keeps four
    EXPECT_EQ(kWebStreamMaxPooledBlocks, WebStream::GetPooledBlockCount());
}

// One decoder block is kept for reuse. While it is handed out, a second request gets separate
// memory; once it is freed, the next request gets the same address again.
TEST_F(WebStreamTest, StreamsOneAfterAnotherShareTheDecoderBlock)
{
    void* first = AllocateLzmaDecoderMemory(kLzmaSharedDecoderBlockSize);
    void* second = AllocateLzmaDecoderMemory(kLzmaSharedDecoderBlockSize);
    ASSERT_NE(nullptr, first);
    EXPECT_NE(first, second) << "a stream decoding meanwhile gets its own";
    FreeLzmaDecoderMemory(first);
    void* again = AllocateLzmaDecoderMemory(kLzmaSharedDecoderBlockSize);
    EXPECT_EQ(first, again);
    FreeLzmaDecoderMemory(second);
    FreeLzmaDecoderMemory(again);
    // One byte over the largest allowed size gives null instead of memory.
    EXPECT_EQ(nullptr, AllocateLzmaDecoderMemory(kLzmaMaxDecoderBlockSize + 1));
    // Lets go of the kept block, which would otherwise outlast the test.
    ReleaseSharedLzmaDecoderBlock();
}

// Four feeder threads, four workers and the updating main thread run at once, with LZMA and raw
// bodies alternating. Sizes and piece lengths differ per stream, so the feeders do not run in
// step.
TEST_F(WebStreamTest, StreamsFedFromThreadsWhileTheFrameUpdatesThem)
{
    std::vector<WebFixture> fixtures;
    for (int i = 0; i < 4; ++i)
    {
        WebFixtureDescription description = DescribeLevels(i % 2 == 0, {20000, 150000 + 10000 * std::size_t(i), 3000});
        description.dictionarySize = 1u << 23;
        description.lzmaLevel = 1;
        fixtures.push_back(WriteWebContainer(description));
    }
    std::vector<WebStream*> streams;
    // Streams are created before any feeder starts, since m_Streams has no lock.
    for (int i = 0; i < 4; ++i)
        streams.push_back(&NewStream());
    std::vector<std::thread> feeders;
    // The index is captured by value because the loop changes it while threads start. The vectors
    // are captured by reference and must not change until the joins below.
    for (int i = 0; i < 4; ++i)
        feeders.emplace_back([&, i] { FeedAll(*streams[i], fixtures[i].container, 4096 + 1000 * i); });
    // A failed stream counts as finished here, so the error check further down reports it instead
    // of the poll running out of time.
    const bool allDone = Eventually([&] {
        WebStream::UpdateAll();
        for (WebStream* stream : streams)
            if (stream->GetLevelsAvailable() < 3 && !stream->IsFailed())
                return false;
        return true;
    });
    // Joins come before the first check: destroying a thread that is still joinable would end the
    // whole process.
    for (std::thread& feeder : feeders)
        feeder.join();
    EXPECT_TRUE(allDone);
    for (WebStream* stream : streams)
    {
        stream->WaitUntilDone();
        EXPECT_FALSE(stream->IsFailed()) << stream->GetError().CStr();
        EXPECT_EQ(3u, FileNames(*stream).size());
    }
}

TEST_F(WebStreamTest, StopAllEndsWorkersOfUnfinishedStreams)
{
    const WebFixture fixture = WriteWebContainer(DescribeLevels(true, {200000}));
    WebStream& stream = NewStream();
    // The first 1000 bytes are far from complete and no end follows, so the worker would go on
    // waiting for more.
    stream.Feed(fixture.container.data(), 1000, false);
    EXPECT_TRUE(stream.IsListed());
    WebStream::StopAll();
    EXPECT_FALSE(stream.IsListed());
    // Stopping a stream is not finishing it: it leaves the list but still reports not done.
    EXPECT_FALSE(stream.IsDone());
    WebStream::UpdateAll(); // nothing listed, nothing touched
}

// A cache writer that finds no room on its first block.
class NoRoomCacheWriter : public WebStreamDirectory
{
public:
    void Finish() override { ++finished; }
    void Feed(const std::uint8_t*, std::size_t) override { SetError("no room in the cache"); }
    int GetKind() const override { return kWebStreamRawCache; }
    std::uint64_t GetExpectedSize() const override { return 0; }
    std::uint64_t GetProducedSize() const override { return 0; }
    // Static, because the writer itself is replaced and the test still needs the count afterwards.
    static inline int finished = 0;
};

TEST_F(WebStreamTest, ACacheWriterWithoutRoomGivesWayToMemory)
{
    SetWebStreamCacheReaderFactory([](bool, const char*, int, std::uint64_t) -> WebStreamDirectory* {
        return MORVO_NEW(NoRoomCacheWriter, kMemFile)();
    });
    // Reset so that the test also holds when it is repeated within one process.
    NoRoomCacheWriter::finished = 0;
    const WebFixture fixture = WriteWebContainer(DescribeLevels(false, {5000}));
    // A cache URL makes the stream ask the factory for a reader before it falls back to memory.
    WebStream& stream = NewStream(0, "http://example.invalid/bundle");
    FeedAll(stream, fixture.container);
    stream.WaitUntilDone();
    EXPECT_FALSE(stream.IsFailed()) << stream.GetError().CStr();
    // The failed writer is still finished, exactly once, before the memory reader takes over.
    EXPECT_EQ(1, NoRoomCacheWriter::finished);
    EXPECT_EQ(kWebStreamRawMemory, stream.GetReader()->GetKind());
    EXPECT_EQ(1, stream.GetLevelsAvailable());
}

TEST_F(WebStreamTest, MapFilesMapsEachCompleteFileOnce)
{
    // Mapping registers files with this manager, so it must exist before the stream is fed and go
    // only after the last file is unloaded.
    CreatePersistentObjectManager();
    const ByteArray bytes = WriteSerializedFile(TestSerializedFile());
    WebFixtureDescription description;
    description.compressed = false;
    description.files.push_back({"CAB-first", WebBytes(bytes.begin(), bytes.end()), 0});
    // The padding keeps CAB-second beyond the 200000 bytes fed first. Both CAB files hold the same
    // bytes and differ only by name.
    description.files.push_back({"padding", MakeFixtureBytes(300000, 9), 1});
    description.files.push_back({"CAB-second", WebBytes(bytes.begin(), bytes.end()), 1});
    const WebFixture fixture = WriteWebContainer(description);
    WebStream& stream = NewStream();
    stream.SetMapFiles(true);
    stream.Feed(fixture.container.data(), 200000, false);
    ASSERT_TRUE(Eventually([&] { return stream.UpdateLevels() == 1; }));
    PersistentObjectManager& manager = GetPersistentObjectManager();
    EXPECT_TRUE(manager.IsStreamLoaded("CAB-first"));
    EXPECT_FALSE(manager.IsStreamLoaded("CAB-second"));
    // Unloading by hand exposes a second mapping: if the next update mapped the file again, the
    // check at the end would find it loaded.
    manager.UnloadStream("CAB-first");

    stream.Feed(fixture.container.data() + 200000, fixture.container.size() - 200000, true);
    stream.WaitUntilDone();
    EXPECT_EQ(2, stream.GetLevelsAvailable());
    EXPECT_TRUE(manager.IsStreamLoaded("CAB-second"));
    EXPECT_FALSE(manager.IsStreamLoaded("CAB-first")) << "mapped once only";
    manager.UnloadStream("CAB-second");
    DestroyPersistentObjectManager();
}
} // namespace
