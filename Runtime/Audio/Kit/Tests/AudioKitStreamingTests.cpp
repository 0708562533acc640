// The stream thread: streams decode ahead on the kit's own thread, within
// their buffer, without changing a frame of what is heard, and stop cleanly.
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>

using namespace audiotest;

namespace
{
constexpr unsigned kWavHeaderBytes = 44;

// A file served through the user file callbacks that notes who reads how far.
struct WatchedFile
{
    std::vector<std::uint8_t> bytes;
    // The size the open callback reports; 0 reports the real size (more claims a file cut short).
    std::size_t claimedSize = 0;
    std::size_t position = 0;
    double secondsPerRead = 0;
    // How far the stream thread has read (opening reads a header prefix on the caller's thread).
    std::atomic<std::size_t> furthest{0};
    std::atomic<int> streamThreadReads{0};
    std::atomic<std::size_t> streamThreadBytes{0};
    std::atomic<int> otherReads{0};
    std::atomic<bool> counting{false};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    // The bytes that have arrived so far (a download); reads beyond answer not ready.
    std::atomic<std::size_t> arrived{SIZE_MAX};
};

AudioResult WatchedOpen(const char*, int, unsigned int* size, void** handle, void** userData)
{
    WatchedFile* file = static_cast<WatchedFile*>(*userData);
    *size = unsigned(file->claimedSize != 0 ? file->claimedSize : file->bytes.size());
    *handle = file;
    file->position = 0;
    ++file->opens;
    return kAudioOK;
}
AudioResult WatchedClose(void* handle, void*)
{
    ++static_cast<WatchedFile*>(handle)->closes;
    return kAudioOK;
}
AudioResult WatchedRead(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
{
    WatchedFile* file = static_cast<WatchedFile*>(handle);
    const char* thread = Thread::CurrentThreadName();
    bool onStreamThread = thread != nullptr && std::strcmp(thread, "MorvoAudioStream") == 0;
    if (onStreamThread)
        ++file->streamThreadReads;
    else if (file->counting.load())
        ++file->otherReads;
    if (file->secondsPerRead > 0)
        Thread::SleepSeconds(file->secondsPerRead);
    const std::size_t available = std::min(file->bytes.size(), file->arrived.load());
    std::size_t count = file->position < available ? std::min<std::size_t>(available - file->position, size) : 0;
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    if (onStreamThread)
        file->streamThreadBytes += count;
    std::size_t end = file->position;
    std::size_t seen = file->furthest.load();
    while (onStreamThread && end > seen && !file->furthest.compare_exchange_weak(seen, end))
    {
    }
    *read = unsigned(count);
    if (count == size)
        return kAudioOK;
    return available < file->bytes.size() ? kAudioErrNotReady : kAudioErrFileEOF;
}
AudioResult WatchedSeek(void* handle, unsigned int position, void*)
{
    WatchedFile* file = static_cast<WatchedFile*>(handle);
    if (position > file->bytes.size())
        return kAudioErrFileCouldNotSeek;
    file->position = position;
    return kAudioOK;
}

AudioCreateSoundExInfo WatchedInfo(WatchedFile& file, int decodeFrames = 0)
{
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.useropen = WatchedOpen;
    info.userclose = WatchedClose;
    info.userread = WatchedRead;
    info.userseek = WatchedSeek;
    info.userdata = &file;
    info.decodebuffersize = unsigned(decodeFrames);
    return info;
}

// Polls until done() holds or five seconds pass.
bool WaitFor(const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Thread::SleepSeconds(0.001);
    }
    return true;
}
} // namespace

TEST(AudioKitStreaming, StreamsDecodeAheadOnTheirThreadWithinTheirBuffer)
{
    struct Case { const char* name; int frames; bool loop; bool waitForThread; bool voiceLoopOff; };
    const Case cases[] = {{"thread ahead of the mixer", 24000, false, true, false},
                          {"thread ahead through loop turns", 3000, true, true, false},
                          {"mixer ahead of the thread", 24000, false, false, false},
                          {"looping sound on a voice that plays it once", 3000, true, true, true}};
    constexpr unsigned kAhead = 4096;
    constexpr unsigned kBlock = 256;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitSystem* system = CreateOfflineSystem(48000, kBlock);
        ASSERT_NE(nullptr, system);
        ASSERT_EQ(kAudioOK, system->SetStreamBufferSize(kAhead, kAudioTimeUnitPCM));
        std::vector<float> samples = Sine(c.frames, 1, 48000, 700);
        WatchedFile file;
        file.bytes = BuildWav(samples, 1, 48000, kAudioFormatPCM16);
        AudioCreateSoundExInfo info = WatchedInfo(file, 1024);
        std::uint32_t mode = kAudioModeSoftware | kAudioMode2D | (c.loop ? kAudioModeLoopNormal : kAudioModeLoopOff);
        AudioKitSound* stream = nullptr;
        ASSERT_EQ(kAudioOK, system->CreateStream("watched", mode, &info, &stream));
        file.counting = true;

        // Before anything plays, the thread fills the buffer and stops there.
        std::size_t filled = kWavHeaderBytes + std::min<std::size_t>(kAhead, std::size_t(c.frames)) * 2;
        ASSERT_TRUE(WaitFor([&] { return file.furthest.load() >= filled; })) << "decoded " << file.furthest.load();
        Thread::SleepSeconds(0.02);
        EXPECT_GE(file.streamThreadReads.load(), 1);
        EXPECT_LE(file.furthest.load(), filled + 1024) << "no more than the stream buffer is decoded ahead";

        AudioKitChannel channel;
        ASSERT_EQ(kAudioOK, system->PlaySound(-1, stream, true, &channel));
        if (c.voiceLoopOff)
            channel.SetMode(kAudioModeLoopOff);
        channel.SetPaused(false);
        unsigned total = 8192;
        std::vector<float> left;
        for (unsigned done = 0; done < total; done += kBlock)
        {
            if (c.waitForThread)
            {
                // The frames of the next block are decoded before the mixer asks for them.
                // Counted in frames decoded, laps of a loop included.
                std::size_t next = done + 2 * kBlock;
                if (!c.loop || c.voiceLoopOff)
                    next = std::min<std::size_t>(next, std::size_t(c.frames));
                ASSERT_TRUE(WaitFor([&] { return file.streamThreadBytes.load() / 2 >= next; }))
                    << "decoded " << file.streamThreadBytes.load() / 2;
            }
            std::vector<float> out = Render(system, kBlock);
            for (unsigned f = 0; f < kBlock; ++f)
                left.push_back(out[std::size_t(f) * 2]);
        }
        for (unsigned f = 0; f < total; ++f)
        {
            float expected = 0.0f;
            if ((c.loop && !c.voiceLoopOff) || f < unsigned(c.frames))
                expected = Quantize(samples[f % unsigned(c.frames)], kAudioFormatPCM16);
            ASSERT_FLOAT_EQ(expected, left[f]) << f;
        }
        if (c.waitForThread)
        {
            EXPECT_EQ(0, file.otherReads.load()) << "the mixer never had to decode";
        }
        stream->Release();
        EXPECT_EQ(1, file.closes.load());
        system->Release();
    }
}

TEST(AudioKitStreaming, ReleaseAndCloseWaitForADecodeInProgress)
{
    struct Case { const char* name; bool releaseSounds; };
    const Case cases[] = {{"sounds released while decoding", true}, {"system closed while decoding", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitSystem* system = CreateOfflineSystem(48000, 256);
        ASSERT_NE(nullptr, system);
        // Slow reads of small chunks keep the thread busy for the whole test.
        std::vector<float> samples = Sine(48000, 1, 48000, 300);
        WatchedFile files[3];
        AudioKitSound* streams[3] = {};
        for (int i = 0; i < 3; ++i)
        {
            files[i].bytes = BuildWav(samples, 1, 48000, kAudioFormatPCM16);
            files[i].secondsPerRead = 0.001;
            AudioCreateSoundExInfo info = WatchedInfo(files[i], 64);
            ASSERT_EQ(kAudioOK, system->CreateStream("slow", kAudioModeSoftware | kAudioMode2D, &info, &streams[i]));
            AudioKitChannel channel;
            system->PlaySound(-1, streams[i], false, &channel);
        }
        ASSERT_TRUE(WaitFor([&] { return files[2].streamThreadReads.load() >= 2; }));
        Render(system, 256);
        if (c.releaseSounds)
        {
            for (AudioKitSound* stream : streams)
                EXPECT_EQ(kAudioOK, stream->Release());
        }
        EXPECT_EQ(kAudioOK, system->Close());
        for (const WatchedFile& file : files)
            EXPECT_EQ(file.opens.load(), file.closes.load());
        // Closed systems open again with a fresh thread.
        int reads = files[0].streamThreadReads.load();
        ASSERT_EQ(kAudioOK, system->Init(8, 0, nullptr));
        AudioKitSound* again = nullptr;
        files[0].secondsPerRead = 0;
        AudioCreateSoundExInfo info = WatchedInfo(files[0], 64);
        ASSERT_EQ(kAudioOK, system->CreateStream("again", kAudioModeSoftware | kAudioMode2D, &info, &again));
        EXPECT_TRUE(WaitFor([&] { return files[0].streamThreadReads.load() > reads; }));
        system->Release();
        EXPECT_EQ(files[0].opens.load(), files[0].closes.load());
    }
}

// The stream thread lowers the length of a stream whose file ends before its header says while
// other threads read it (the sanitizer build under ThreadSanitizer checks that they never race).
TEST(AudioKitStreaming, LengthOfAStreamThatEndsEarlyIsReadSafelyWhileTheThreadLowersIt)
{
    AudioKitSystem* system = CreateOfflineSystem(48000, 256);
    ASSERT_NE(nullptr, system);
    ASSERT_EQ(kAudioOK, system->SetStreamBufferSize(32768, kAudioTimeUnitPCM));
    WatchedFile file;
    file.bytes = BuildWav(Sine(24000, 1, 48000, 500), 1, 48000, kAudioFormatPCM16);
    file.claimedSize = file.bytes.size();
    const std::size_t header = file.bytes.size() - 24000 * 2;
    file.bytes.resize(header + 20000 * 2); // the data stops 4000 frames early
    AudioCreateSoundExInfo info = WatchedInfo(file, 1024);
    AudioKitSound* stream = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateStream("short", kAudioModeSoftware | kAudioMode2D, &info, &stream));

    unsigned length = 0;
    ASSERT_EQ(kAudioOK, stream->GetLength(&length, kAudioTimeUnitPCM));
    EXPECT_TRUE(length == 24000u || length == 20000u) << length;
    EXPECT_TRUE(WaitFor([&] {
        stream->GetLength(&length, kAudioTimeUnitPCM);
        return length == 20000u;
    })) << length;
    unsigned bytes = 0;
    stream->GetLength(&bytes, kAudioTimeUnitPCMBytes);
    EXPECT_EQ(bytes, 40000u);
    stream->Release();
    system->Release();
}

// A header-only file: the stream has no frames and its window never gets storage.
TEST(AudioKitStreaming, AStreamWithNoFramesPlaysSilence)
{
    AudioKitSystem* system = CreateOfflineSystem(48000, 256);
    ASSERT_NE(nullptr, system);
    WatchedFile file;
    file.bytes = BuildWav({}, 1, 48000, kAudioFormatPCM16);
    AudioCreateSoundExInfo info = WatchedInfo(file, 1024);
    AudioKitSound* stream = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateStream("empty", kAudioModeSoftware | kAudioMode2D, &info, &stream));
    unsigned length = 1;
    stream->GetLength(&length, kAudioTimeUnitPCM);
    EXPECT_EQ(length, 0u);
    AudioKitChannel channel;
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, stream, false, &channel));
    for (int block = 0; block < 4; ++block)
    {
        const std::vector<float> out = Render(system, 256);
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; })) << block;
    }
    stream->Release();
    system->Release();
}

// A file read as it downloads: a voice that reaches the bytes not yet arrived (the last frame cut
// in two) waits there in silence without ending, and plays on from the same frame once they come.
TEST(AudioKitStreaming, AStreamWaitsInSilenceForBytesThatHaveNotArrivedAndPlaysOnWhenTheyCome)
{
    AudioKitSystem* system = CreateOfflineSystem(48000, 256);
    ASSERT_NE(nullptr, system);
    WatchedFile file;
    file.bytes = BuildWav(std::vector<float>(9600, 0.5f), 1, 48000, kAudioFormatPCM16);
    file.arrived = kWavHeaderBytes + 4800 * 2 + 1;
    AudioCreateSoundExInfo info = WatchedInfo(file, 1024);
    AudioKitSound* stream = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateStream("arriving", kAudioModeSoftware | kAudioMode2D | kAudioModeLoopOff, &info,
                                             &stream));
    AudioKitChannel channel;
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, stream, false, &channel));
    auto sounding = [](const std::vector<float>& stereo) {
        int frames = 0;
        for (std::size_t i = 0; i < stereo.size(); i += 2)
            frames += stereo[i] > 0.1f ? 1 : 0;
        return frames;
    };
    // (Within the few frames of the voice's gain ramp at its start.)
    const int first = sounding(Render(system, 9600));
    EXPECT_NEAR(first, 4800, 8);
    bool playing = false;
    EXPECT_EQ(kAudioOK, channel.IsPlaying(&playing));
    EXPECT_TRUE(playing) << "waiting, not ended";
    file.arrived = SIZE_MAX;
    EXPECT_EQ(first + sounding(Render(system, 9600)), 9600) << "every frame heard once";
    playing = true;
    channel.IsPlaying(&playing);
    EXPECT_FALSE(playing) << "ended at the real end";
    stream->Release();
    system->Release();
}
