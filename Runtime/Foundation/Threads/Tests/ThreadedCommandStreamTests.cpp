#include "Runtime/Foundation/Threads/ThreadedCommandStream.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<std::string> g_StreamLogTexts;

bool RecordStreamLog(LogSeverity, const char* format, va_list args)
{
    char buffer[512];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    g_StreamLogTexts.push_back(buffer);
    return true;
}

template <typename Body>
std::vector<std::string> CaptureStreamLog(Body body)
{
    g_StreamLogTexts.clear();
    AddLogListener(RecordStreamLog);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    RemoveLogListener(RecordStreamLog);
    return g_StreamLogTexts;
}

// Runs body on a thread and waits up to limit for it. A lost wake-up would hang for ever; the
// process then ends with a message rather than the test run hanging until it is killed. With a
// progress count the limit is the time without progress: a lost wake-up stops the count, while a
// loaded machine only slows it.
template <typename Body>
void RunBounded(const char* what, std::chrono::seconds limit, Body body,
                const std::atomic<std::uint32_t>* progress = nullptr)
{
    std::packaged_task<void()> task(body);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    std::uint32_t seen = progress != nullptr ? progress->load() : 0;
    while (done.wait_for(limit) != std::future_status::ready)
    {
        const std::uint32_t now = progress != nullptr ? progress->load() : seen;
        if (now != seen)
        {
            seen = now;
            continue;
        }
        std::fprintf(stderr, "%s did not %s within %lld s: a wake-up was lost\n", what,
                     progress != nullptr ? "go on" : "finish", static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    thread.join();
}

std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (std::uint8_t& byte : bytes)
    {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

TEST(ThreadedCommandStream, StreamsOneMegabyteThroughA64KRing)
{
    struct Case
    {
        const char* name;
        std::uint32_t alignment;
        std::uint32_t chunkSize;
    };
    // Chunks of the whole ring or more are cut to fit; 0 asks for one chunk.
    const Case cases[] = {
        {"chunks4K", 4, 4096}, {"chunks16K", 16, 16384}, {"chunkOfTheRing", 4, 65536},
        {"chunkLargerThanRing", 4, 1 << 20}, {"oneChunkAsked", 4, 0}, {"oddChunks", 4, 1000},
    };
    const std::uint32_t size = 1 << 20;
    const std::vector<std::uint8_t> source = PatternBytes(size, 77);
    // A ring of caller memory carries the block chunk by chunk; a ring of the stream's own hands
    // it over whole. Either way a trailer after it arrives intact, and both sides end on one lap.
    alignas(16) static std::uint8_t callerMemory[40 + 64 * 1024];
    for (const bool ownRing : {false, true})
    {
        for (const Case& c : cases)
        {
            const std::string name = std::string(c.name) + (ownRing ? " own ring" : " caller memory");
            ThreadedCommandStream stream;
            if (ownRing)
                stream.Create(ThreadedCommandStream::kModeThreaded, 64 * 1024);
            else
                stream.CreateInMemory(ThreadedCommandStream::kModeThreadedInMemory, sizeof(callerMemory), callerMemory);
            std::vector<std::uint8_t> received(size, 0);
            std::uint32_t trailer = 0;
            RunBounded(name.c_str(), std::chrono::seconds(120), [&] {
                std::thread reader([&] {
                    stream.ReadStreamingData(received.data(), size, c.alignment, c.chunkSize);
                    trailer = stream.ReadValueType<std::uint32_t>();
                    stream.PublishReads();
                });
                stream.WriteStreamingData(source.data(), size, c.alignment, c.chunkSize);
                stream.WriteValueType<std::uint32_t>(0xC0FFEEu);
                stream.PublishWrites();
                reader.join();
            });
            EXPECT_TRUE(received == source) << name;
            EXPECT_EQ(trailer, 0xC0FFEEu) << name;
            if (ownRing)
                EXPECT_EQ(stream.GetWriterState().position, 24u) << name; // size, address at 8, sentinel, trailer
            else
                EXPECT_GT(stream.GetWriterState().wrapCount, 10u) << name;
            EXPECT_EQ(stream.GetWriterState().wrapCount, stream.GetReaderState().wrapCount) << name;
        }
    }
}

// A handed-over block is the caller's again when the write returns: the reader has copied it by
// then, however late it comes (a writer returning early would zero it under the reader's copy), so the caller may overwrite or free it at once. The same holds
// across a lap (the address item placed at offset 0) and for a reader that skips the bytes.
TEST(ThreadedCommandStream, AHandedOverBlockIsCopiedBeforeTheWriteReturns)
{
    const std::uint32_t size = 300000;
    const std::vector<std::uint8_t> pattern = PatternBytes(size, 5);
    for (const std::uint32_t filler : {0u, 1020u})
    {
        ThreadedCommandStream stream;
        stream.Create(ThreadedCommandStream::kModeThreaded, 1024);
        std::vector<std::uint8_t> block = pattern;
        std::vector<std::uint8_t> received(size, 0);
        std::vector<std::uint8_t> skipped;
        RunBounded("hand-over", std::chrono::seconds(60), [&] {
            std::thread reader([&] {
                for (std::uint32_t i = 0; i < filler / 4; ++i)
                    stream.ReadValueType<std::uint32_t>();
                stream.PublishReads();
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                stream.ReadStreamingData(received.data(), size, 4, 4096);
                stream.ReadStreamingData(nullptr, size, 4, 4096);
                skipped.push_back(static_cast<std::uint8_t>(stream.ReadValueType<std::uint32_t>()));
                stream.PublishReads();
            });
            for (std::uint32_t i = 0; i < filler / 4; ++i)
                stream.WriteValueType<std::uint32_t>(i);
            stream.PublishWrites();
            stream.WriteStreamingData(block.data(), size, 4, 4096);
            std::fill(block.begin(), block.end(), 0);
            stream.WriteStreamingData(block.data(), size, 4, 4096);
            stream.WriteValueType<std::uint32_t>(9);
            stream.PublishWrites();
            block.clear();
            block.shrink_to_fit();
            reader.join();
        });
        EXPECT_TRUE(received == pattern) << filler;
        EXPECT_EQ(skipped, std::vector<std::uint8_t>{9}) << filler;
        EXPECT_EQ(stream.GetWriterState().wrapCount, filler == 0 ? 0u : 1u) << filler;
        EXPECT_EQ(stream.GetReaderState().position, stream.GetWriterState().position) << filler;
    }
}

TEST(ThreadedCommandStream, AnItemThatDoesNotFitBeforeTheEndStartsAtZeroOnBothSides)
{
    ThreadedCommandStream stream;
    stream.Create(ThreadedCommandStream::kModeThreaded, 64);
    std::uint8_t* const buffer = stream.GetBuffer();

    EXPECT_EQ(stream.GetWriteDataPointer(40, 4), buffer);
    stream.PublishWrites();
    EXPECT_EQ(stream.GetReadDataPointer(40, 4), buffer);
    stream.PublishReads();

    // 40 + 32 passes the end: the item goes to 0 and the last 24 bytes are skipped.
    void* wrapped = stream.GetWriteDataPointer(32, 4);
    EXPECT_EQ(wrapped, buffer);
    std::memset(wrapped, 0x5A, 32);
    EXPECT_EQ(stream.GetWriterState().wrapCount, 1u);
    stream.PublishWrites();
    const void* read = stream.GetReadDataPointer(32, 4);
    EXPECT_EQ(read, buffer);
    EXPECT_EQ(stream.GetReaderState().wrapCount, 1u);
    EXPECT_EQ(static_cast<const std::uint8_t*>(read)[31], 0x5A);

    // Alignment counts toward the fit: position 32 rounded to 16 stays 32.
    EXPECT_EQ(stream.GetWriteDataPointer(3, 16), buffer + 32);
    EXPECT_EQ(stream.GetWriterState().position, 48u);
}

TEST(ThreadedCommandStream, AWriterOneLapAheadWritesUpToTheReadersPublishedPosition)
{
    ThreadedCommandStream stream;
    stream.Create(ThreadedCommandStream::kModeThreaded, 64);
    stream.GetWriteDataPointer(32, 4);
    stream.PublishWrites();
    stream.GetReadDataPointer(32, 4);
    stream.PublishReads();
    stream.GetWriteDataPointer(24, 4);
    stream.PublishWrites();
    // Wraps: the reader has published 32 of the previous lap.
    EXPECT_EQ(stream.GetWriteDataPointer(16, 4), stream.GetBuffer());
    EXPECT_EQ(stream.GetWriteDataPointer(16, 4), stream.GetBuffer() + 16);
    EXPECT_EQ(stream.GetWriterState().usableEnd, 32u);

    std::atomic<bool> started{false};
    std::atomic<bool> written{false};
    RunBounded("one lap ahead", std::chrono::seconds(60), [&] {
        std::thread writer([&] {
            started = true;
            stream.GetWriteDataPointer(4, 4);
            written = true;
        });
        // On a loaded machine the writer may start late: it must be waiting before the reader
        // publishes, or it never stalls.
        while (!started.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(written.load()) << "wrote past the reader's published position";
        stream.GetReadDataPointer(24, 4);
        stream.PublishReads();
        writer.join();
    });
    EXPECT_TRUE(written.load());
    EXPECT_GT(stream.GetWriterStallTime(), 0.0);
}

TEST(ThreadedCommandStream, AnItemLargerThanTheRingIsRefused)
{
    ThreadedCommandStream stream;
    stream.Create(ThreadedCommandStream::kModeThreaded, 64);
    stream.WriteValueType<std::uint32_t>(1);
    std::vector<std::string> log = CaptureStreamLog([&] { EXPECT_EQ(stream.GetWriteDataPointer(65, 4), nullptr); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("larger than its ring buffer"), std::string::npos);
    EXPECT_EQ(stream.GetWriterState().position, 4u);
    // An item of exactly the ring fits once the reader has released everything.
    stream.PublishWrites();
    EXPECT_EQ(stream.ReadValueType<std::uint32_t>(), 1u);
    stream.PublishReads();
    EXPECT_EQ(stream.GetWriteDataPointer(64, 4), stream.GetBuffer());
    log = CaptureStreamLog([&] { EXPECT_EQ(stream.GetReadDataPointer(1000, 4), nullptr); });
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(stream.GetReaderState().position, 4u);
}

TEST(ThreadedCommandStream, GrowableRecordingReplaysThroughAReadOnlyStream)
{
    ThreadedCommandStream recorder;
    recorder.Create(ThreadedCommandStream::kModeGrowable, 0);
    EXPECT_EQ(recorder.UsedSize(), 0u);
    recorder.WriteValueType<std::uint32_t>(7);
    EXPECT_EQ(recorder.GetBufferSize(), ThreadedCommandStream::kGrowStep);
    const std::vector<std::uint8_t> bulk = PatternBytes(20000, 3);
    recorder.WriteStreamingData(bulk.data(), 20000, 4, 6000);
    recorder.WriteValueType<double>(2.5, 8);
    const std::uint32_t used = recorder.UsedSize();
    // Size item, 7, four chunks with sentinels, the double at an 8-byte position.
    EXPECT_EQ(used, 4u + 4u + 20000u + 4u * 4u + 8u);
    EXPECT_GE(recorder.GetBufferSize(), used);
    EXPECT_GE(recorder.GetBufferSize(), 2 * ThreadedCommandStream::kGrowStep);

    // The framing: the size first, then each chunk followed by the sentinel.
    const std::uint8_t* bytes = recorder.GetBuffer();
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + 4, 4);
    EXPECT_EQ(word, 20000u);
    std::memcpy(&word, bytes + 8 + 6000, 4);
    EXPECT_EQ(word, ThreadedCommandStream::kStreamingSentinel);

    {
        ThreadedCommandStream replay;
        replay.CreateReadOnly(recorder.GetBuffer(), used);
        EXPECT_EQ(replay.ReadValueType<std::uint32_t>(), 7u);
        std::vector<std::uint8_t> received(20000);
        replay.ReadStreamingData(received.data(), 20000, 4, 6000);
        EXPECT_TRUE(received == bulk);
        EXPECT_EQ(replay.ReadValueType<double>(8), 2.5);
        const std::vector<std::string> log =
            CaptureStreamLog([&] { EXPECT_EQ(replay.GetReadDataPointer(4, 4), nullptr); });
        EXPECT_EQ(log.size(), 1u);
        const std::vector<std::string> writeLog =
            CaptureStreamLog([&] { EXPECT_EQ(replay.GetWriteDataPointer(4, 4), nullptr); });
        EXPECT_EQ(writeLog.size(), 1u);
    }
    // The replay did not free the recording.
    EXPECT_EQ(recorder.ReadValueType<std::uint32_t>(), 7u);

    recorder.ResetGrowable();
    EXPECT_EQ(recorder.UsedSize(), 0u);
    recorder.WriteValueType<std::uint32_t>(9);
    EXPECT_EQ(recorder.ReadValueType<std::uint32_t>(), 9u);
    recorder.Destroy();
    EXPECT_EQ(recorder.GetMode(), ThreadedCommandStream::kModeReadOnly);
    EXPECT_EQ(recorder.GetBuffer(), nullptr);
    EXPECT_EQ(recorder.GetBufferSize(), 0u);
}

TEST(ThreadedCommandStream, CallerMemoryHoldsBothBlocksThenTheBuffer)
{
    alignas(16) std::uint8_t memory[40 + 64];
    ThreadedCommandStream stream;
    stream.CreateInMemory(ThreadedCommandStream::kModeThreaded, sizeof(memory), memory);
    EXPECT_EQ(stream.GetBuffer(), memory + 40);
    EXPECT_EQ(stream.GetBufferSize(), 64u);
    stream.WriteValueType<std::uint32_t>(0xAB);
    stream.WriteValueType<std::uint32_t>(0xCD);
    stream.PublishWrites();
    // The writer's published position is the fourth field of the second block.
    std::uint32_t published = 0;
    std::memcpy(&published, memory + 20 + 12, 4);
    EXPECT_EQ(published, 8u);
    EXPECT_EQ(stream.ReadValueType<std::uint32_t>(), 0xABu);
    EXPECT_EQ(stream.ReadValueType<std::uint32_t>(), 0xCDu);
    stream.PublishReads();
    std::memcpy(&published, memory + 12, 4);
    EXPECT_EQ(published, 8u);

    // Without lock or semaphores the two sides still meet (by polling).
    alignas(16) static std::uint8_t polled[40 + 256];
    ThreadedCommandStream polling;
    polling.CreateInMemory(ThreadedCommandStream::kModeThreadedInMemory, sizeof(polled), polled);
    std::uint64_t sum = 0;
    RunBounded("polling stream", std::chrono::seconds(60), [&] {
        std::thread reader([&] {
            for (int i = 0; i < 20000; ++i)
            {
                sum += polling.ReadValueType<std::uint32_t>();
                polling.PublishReads();
            }
        });
        for (std::uint32_t i = 0; i < 20000; ++i)
        {
            polling.WriteValueType<std::uint32_t>(i);
            polling.PublishWrites();
        }
        reader.join();
    });
    EXPECT_EQ(sum, 20000ull * 19999ull / 2ull);
}

// Two streams, one each way: every message is answered before the next is sent, so both sides
// wait on each other for every message and a lost wake-up stops the exchange.
TEST(ThreadedCommandStream, PingPongOfAMillionMessagesLosesNoWakeUp)
{
    ThreadedCommandStream there;
    ThreadedCommandStream back;
    there.Create(ThreadedCommandStream::kModeThreaded, 256);
    back.Create(ThreadedCommandStream::kModeThreaded, 256);
    const std::uint32_t messages = 1000000;
    std::uint32_t mismatches = 0;
    std::atomic<std::uint32_t> answered{0};
    RunBounded("ping-pong", std::chrono::seconds(60), [&] {
        std::thread echo([&] {
            for (std::uint32_t i = 0; i < messages / 2; ++i)
            {
                const std::uint32_t value = there.ReadValueType<std::uint32_t>();
                there.PublishReads();
                back.WriteValueType<std::uint32_t>(value + 1);
                back.PublishWrites();
            }
        });
        for (std::uint32_t i = 0; i < messages / 2; ++i)
        {
            there.WriteValueType<std::uint32_t>(2 * i);
            there.PublishWrites();
            if (back.ReadValueType<std::uint32_t>() != 2 * i + 1)
                ++mismatches;
            back.PublishReads();
            answered.store(i + 1, std::memory_order_relaxed);
        }
        echo.join();
    }, &answered);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(there.GetWriterState().wrapCount, there.GetReaderState().wrapCount);
}
} // namespace
