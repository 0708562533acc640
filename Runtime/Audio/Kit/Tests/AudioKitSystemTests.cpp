/*
 * Tests the audio system through its public calls: error texts, settings around Init, output
 * timing, recording and the debug level. The system tests share one order: create, configure,
 * Init, check, Release, because some settings are refused once Init has run. Two helpers take the
 * place of hardware. HandFedDevice passes samples to the sink it was given in Start, and
 * SteppedOutputClock blocks the output's waits until the test moves the time on, so timing can be
 * checked without real delays.
 */
#include "Runtime/Audio/Kit/RecordingAudioKit.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"

#include "Runtime/Foundation/Threads/Thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>

using namespace audiotest;

TEST(AudioKitErrors, TextsForTheCodesTheEngineTests)
{
    EXPECT_STREQ("Success.", AudioKitErrorString(kAudioOK));
    EXPECT_STREQ("The handle does not name a live object.", AudioKitErrorString(kAudioErrInvalidHandle));
    // A code without a text of its own, here one above the known codes and one below zero, gives a
    // fallback string and not null.
    EXPECT_STREQ("Unknown error.", AudioKitErrorString(96));
    EXPECT_STREQ("Unknown error.", AudioKitErrorString(-1));
    // For these codes only the presence of a text is checked, so its wording may change without
    // breaking the test.
    for (int code : {20, 22, 36, 37, 54})
        EXPECT_STRNE("Unknown error.", AudioKitErrorString(code)) << code;
}

TEST(AudioKitSystem, SettingsBeforeAndAfterInit)
{
    AudioKitSystem* system = nullptr;
    ASSERT_EQ(kAudioOK, AudioKitSystem::Create(&system));
    EXPECT_EQ(kAudioOK, system->SetOutput(kAudioOutputOffline));
    // The refused rate must leave the system usable: the valid call that follows has to succeed,
    // and its 44100 is what GetSoftwareFormat reports later.
    EXPECT_EQ(kAudioErrInvalidParam, system->SetSoftwareFormat(1000, kAudioFormatPCM16, 0, 8, 1));
    EXPECT_EQ(kAudioOK, system->SetSoftwareFormat(44100, kAudioFormatPCM16, 0, 8, kAudioResamplerLinear));
    // 5.1 means six channels, which the channel count and the size of the rendered buffer are
    // checked against below.
    EXPECT_EQ(kAudioOK, system->SetSpeakerMode(kAudioSpeakerMode5Point1));
    EXPECT_EQ(kAudioOK, system->SetDSPBufferSize(512, 4));
    EXPECT_EQ(kAudioOK, system->SetStreamBufferSize(64000, kAudioTimeUnitRawBytes));
    int drivers = 0;
    system->GetNumDrivers(&drivers);
    EXPECT_EQ(1, drivers);
    ASSERT_EQ(kAudioOK, system->Init(100, kAudioInitNormal, nullptr));
    // Init locks the configuration: a second Init and a change of speaker mode both fail with the
    // same code until Close.
    EXPECT_EQ(kAudioErrInitialized, system->Init(100, 0, nullptr));
    EXPECT_EQ(kAudioErrInitialized, system->SetSpeakerMode(kAudioSpeakerModeStereo));
    int rate = 0, channels = 0, bits = 0;
    system->GetSoftwareFormat(&rate, nullptr, &channels, nullptr, nullptr, &bits);
    EXPECT_EQ(44100, rate);
    EXPECT_EQ(6, channels);
    EXPECT_EQ(16, bits);
    unsigned length = 0;
    int count = 0;
    system->GetDSPBufferSize(&length, &count);
    EXPECT_EQ(512u, length);
    EXPECT_EQ(4, count);
    // Render returns one float per channel and frame, so 700 frames give 4200 values, while the
    // DSP clock counts frames and reads 700. As 700 is no multiple of the 512-frame buffer, the
    // clock has to follow the frames asked for, not whole buffers.
    std::vector<float> out = Render(system, 700);
    EXPECT_EQ(700u * 6, out.size());
    std::uint64_t clock = 0;
    system->GetDSPClock(&clock);
    EXPECT_EQ(700u, clock);
    // Close keeps the object for another Init; the clock starts again.
    EXPECT_EQ(kAudioOK, system->Close());
    EXPECT_EQ(kAudioErrUninitialized, system->MixOffline(out.data(), 1));
    // The speaker mode that was refused while the system ran is accepted again after Close.
    EXPECT_EQ(kAudioOK, system->SetSpeakerMode(kAudioSpeakerModeStereo));
    ASSERT_EQ(kAudioOK, system->Init(32, 0, nullptr));
    system->GetDSPClock(&clock);
    EXPECT_EQ(0u, clock);
    AudioKitChannelGroup* master = nullptr;
    EXPECT_EQ(kAudioOK, system->GetMasterChannelGroup(&master));
    system->Release();
}

TEST(AudioKitSystem, RealTimeOutputsAdvanceTheClock)
{
    for (AudioOutputType output : {kAudioOutputNoSound, kAudioOutputSDL})
    {
        SCOPED_TRACE(int(output));
        AudioKitSystem* system = nullptr;
        AudioKitSystem::Create(&system);
        system->SetOutput(output);
        int drivers = 0;
        system->GetNumDrivers(&drivers);
        if (output == kAudioOutputSDL && drivers == 0)
        {
            // GTEST_SKIP returns from the test at once, so the system must be released first. The
            // no-sound output comes earlier in the list and has been checked by then.
            system->Release();
            GTEST_SKIP() << "SDL audio did not start";
        }
        char name[64] = {};
        EXPECT_EQ(kAudioOK, system->GetDriverInfo(0, name, sizeof(name)));
        std::uint32_t caps = 0;
        int speakerMode = -1;
        EXPECT_EQ(kAudioOK, system->GetDriverCaps(0, &caps, nullptr, nullptr, &speakerMode));
        EXPECT_GE(speakerMode, kAudioSpeakerModeMono);
        system->SetDSPBufferSize(256, 4);
        ASSERT_EQ(kAudioOK, system->Init(16, 0, nullptr));
        // 4800 mono samples at 48000 Hz last 0.1 s.
        std::vector<float> samples(4800, 0.1f);
        AudioKitSound* sound = CreateMemorySound(system, BuildWav(samples, 1, 48000, kAudioFormatPCMFloat));
        AudioKitChannel channel;
        std::uint64_t start = 0;
        system->GetDSPClock(&start);
        system->PlaySound(-1, sound, false, &channel);
        // Polls every 10 ms, at most 300 times, so a clock that stands still fails the test after
        // about 3 s instead of hanging it. The goal is 4800 * 2 + 1024 = 10624 frames, about 0.22
        // s at an output rate of 48 kHz and so well past the end of the sound.
        std::uint64_t clock = start;
        for (int i = 0; i < 300 && clock < start + 4800 * 2 + 1024; ++i)
        {
            Thread::SleepSeconds(0.01);
            system->GetDSPClock(&clock);
        }
        EXPECT_GE(clock, start + 4800 * 2 + 1024) << "the clock runs in real time";
        // Playback that has ended frees the channel, so the handle must be reported as invalid,
        // not as a paused or silent channel.
        bool paused = false;
        EXPECT_EQ(kAudioErrInvalidHandle, channel.GetPaused(&paused)) << "the 0.1 s sound has ended";
        // Pulling frames by hand belongs to the offline output; an output that runs on its own
        // time must refuse it.
        EXPECT_EQ(kAudioErrBadCommand, system->MixOffline(samples.data(), 1));
        system->Release();
    }
}

namespace
{
// A recording device that the test feeds by hand.
class HandFedDevice final : public AudioKitRecordDevice
{
public:
    explicit HandFedDevice(const char* name) : m_Name(name) {}
    const char* GetName() const override { return m_Name.c_str(); }
    std::uint32_t GetCaps() const override { return kAudioCapsOutputFormatPCM16; }
    int GetMinFrequency() const override { return 8000; }
    int GetMaxFrequency() const override { return 48000; }
    // Stores the frequency, sink and context even when it refuses, so startedAt shows what was
    // asked for in either case.
    bool Start(int frequency, Sink sink, void* context) override
    {
        startedAt = frequency;
        m_Sink = sink;
        m_Context = context;
        return !refuse;
    }
    // Without a sink a later Feed does nothing, so no samples reach a recording that has been
    // stopped.
    void Stop() override { m_Sink = nullptr; }
    // Calls the sink directly on the test's thread, so the samples have been handed over when Feed
    // returns.
    void Feed(const std::vector<float>& samples)
    {
        if (m_Sink != nullptr)
            m_Sink(m_Context, samples.data(), unsigned(samples.size()));
    }
    int startedAt = 0;
    // Set by a test to make Start fail as a device that cannot be opened would.
    bool refuse = false;

private:
    std::string m_Name;
    Sink m_Sink = nullptr;
    void* m_Context = nullptr;
};
} // namespace

TEST(AudioKitRecording, RecordsIntoAUserSoundOnceOrInALoop)
{
    AudioKitSystem* system = CreateOfflineSystem();
    ASSERT_NE(nullptr, system);
    // Both devices carry the same name, so only the index tells them apart; recording from driver
    // 1 must start the second one.
    HandFedDevice first("Mic"), second("Mic");
    AudioKitRecordDevice* devices[] = {&first, &second};
    AudioKitSetRecordDevices(system, devices, 2);
    int count = 0;
    system->GetRecordNumDrivers(&count);
    EXPECT_EQ(2, count);
    char name[255];
    system->GetRecordDriverInfo(1, name, sizeof(name));
    EXPECT_STREQ("Mic", name);
    std::uint32_t caps = 0;
    int minimum = 0, maximum = 0;
    system->GetRecordDriverCaps(0, &caps, &minimum, &maximum);
    EXPECT_EQ(kAudioCapsOutputFormatPCM16, caps);
    EXPECT_EQ(48000, maximum);

    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.numchannels = 1;
    info.defaultfrequency = 8000;
    info.format = kAudioFormatPCM16;
    // Length is in bytes: ten mono samples of two bytes each.
    info.length = 2 * 10;
    AudioKitSound* sound = nullptr;
    // No source data is passed; the size and format of the sound come from info alone.
    ASSERT_EQ(kAudioOK, system->CreateSound(nullptr, 0x448, &info, &sound));
    for (bool loop : {false, true})
    {
        SCOPED_TRACE(loop ? "loop" : "once");
        ASSERT_EQ(kAudioOK, system->RecordStart(1, sound, loop));
        EXPECT_EQ(8000, second.startedAt);
        bool recording = false;
        system->IsRecording(1, &recording);
        EXPECT_TRUE(recording);
        // Feeds 14 samples into a sound that holds 10. Their values rise from 1/16 to 14/16, so a
        // stored value tells which sample wrote it.
        std::vector<float> samples(14);
        for (int i = 0; i < 14; ++i)
            samples[std::size_t(i)] = float(i + 1) / 16.0f;
        second.Feed(samples);
        unsigned position = 0;
        system->GetRecordPosition(1, &position);
        system->IsRecording(1, &recording);
        void* p1 = nullptr;
        unsigned l1 = 0;
        // The range starts at 0 and covers the whole 20 bytes, so it comes back in one piece and
        // the second pointer and length are not needed.
        sound->Lock(0, 20, &p1, nullptr, &l1, nullptr);
        const std::int16_t* pcm = static_cast<const std::int16_t*>(p1);
        if (loop)
        {
            // 14 samples in a 10-sample loop leave the position at 14 - 10 = 4, and slots 0 to 3
            // hold samples 11 to 14.
            EXPECT_EQ(4u, position);
            EXPECT_TRUE(recording);
            EXPECT_EQ(std::int16_t(std::lrint(11.0f / 16.0f * 32767.0f)), pcm[0]) << "the 11th sample wrapped to the start";
        }
        else
        {
            EXPECT_EQ(10u, position);
            EXPECT_FALSE(recording) << "a single pass stops at the end";
            EXPECT_EQ(std::int16_t(std::lrint(1.0f / 16.0f * 32767.0f)), pcm[0]);
        }
        sound->Unlock(p1, nullptr, l1, 0);
        // Stopping must succeed in both passes, also after the single pass has already ended by
        // itself.
        EXPECT_EQ(kAudioOK, system->RecordStop(1));
    }
    // A device that will not start and an index past the two devices are told apart by different
    // error codes.
    first.refuse = true;
    EXPECT_EQ(kAudioErrRecord, system->RecordStart(0, sound, false));
    EXPECT_EQ(kAudioErrInvalidParam, system->RecordStart(5, sound, false));
    sound->Release();
    system->Release();
}

TEST(AudioKitSystem, DebugLevelIsKept)
{
    EXPECT_EQ(kAudioOK, AudioKitSetDebugLevel(2));
    EXPECT_EQ(2, AudioKitGetDebugLevel());
    // A negative level is stored as 0.
    AudioKitSetDebugLevel(-5);
    EXPECT_EQ(0, AudioKitGetDebugLevel());
}

namespace
{
// A clock that stands still until the test moves it; the output's waits block until then, so the
// test sees the mixer only between its waits.
struct SteppedOutputClock
{
    std::mutex mutex;
    std::condition_variable changed;
    // Time starts at 100 s and not at zero, so the output has to measure from its own start; the
    // test compares the DSP clock with the elapsed time alone.
    double now = 100.0;
    // Deadline of the newest wait. Advance uses it to tell whether a step is too short to wake the
    // output.
    double lastDeadline = 0.0;
    int waits = 0;
    int waitsNotInTheFuture = 0;
    bool released = false;

    static double Now(void* context)
    {
        SteppedOutputClock* self = static_cast<SteppedOutputClock*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        return self->now;
    }
    // Records the wait and its deadline under the lock before notifying, so Advance and
    // WaitForFirstWait see both together. The condition variable gives up the mutex while it
    // blocks, which lets the test move the time.
    static void WaitUntil(void* context, double seconds)
    {
        SteppedOutputClock* self = static_cast<SteppedOutputClock*>(context);
        std::unique_lock<std::mutex> lock(self->mutex);
        if (self->released)
            return;
        ++self->waits;
        self->lastDeadline = seconds;
        // A deadline equal to the present counts too, since such a wait returns at once and a loop
        // of them would spin.
        if (seconds <= self->now)
            ++self->waitsNotInTheFuture;
        self->changed.notify_all();
        self->changed.wait(lock, [&] { return self->released || self->now >= seconds; });
    }
    // Moves the time on and returns once the output waits again.
    void Advance(double seconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        int before = waits;
        now += seconds;
        changed.notify_all();
        // A step is done when the output has entered a new wait, or when the time is still short
        // of the deadline it already waits for. With a deadline of 100.5, a move from 100.0 to
        // 100.25 wakes nobody, and waiting for a new wait alone would hang.
        changed.wait(lock, [&] { return waits > before || now < lastDeadline; });
    }
    // Makes sure the output has read its starting time and blocked before the first step.
    void WaitForFirstWait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return waits > 0; });
    }
    // Lets the blocked wait and later ones return at once. It is called before the system is
    // released, when the output may still sit in WaitUntil.
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};
} // namespace

TEST(AudioKitSystem, NoSoundOutputFollowsItsClockWithoutSpinning)
{
    struct Case
    {
        const char* name;
        int rate;
        unsigned blockFrames;
    };
    const Case cases[] = {{"96 kHz, 64-frame blocks (shorter than a millisecond)", 96000, 64},
                          {"48 kHz, 1024-frame blocks", 48000, 1024},
                          {"8 kHz, 4096-frame blocks (half a second)", 8000, 4096}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SteppedOutputClock fake;
        AudioKitSystem* system = nullptr;
        ASSERT_EQ(kAudioOK, AudioKitSystem::Create(&system));
        AudioKitOutputClock clock{&SteppedOutputClock::Now, &SteppedOutputClock::WaitUntil, &fake};
        ASSERT_EQ(kAudioOK, AudioKitSetOutputClock(system, &clock));
        system->SetOutput(kAudioOutputNoSound);
        system->SetSoftwareFormat(c.rate, kAudioFormatPCM16, 0, 8, kAudioResamplerLinear);
        system->SetDSPBufferSize(c.blockFrames, 4);
        ASSERT_EQ(kAudioOK, system->Init(8, 0, nullptr));
        fake.WaitForFirstWait();
        double elapsed = 0.0;
        // The steps fall on both sides of the block lengths: 0.0004 s is 38.4 frames at 96 kHz,
        // less than one 64-frame block, while 0.25 s is 375 such blocks.
        for (double step : {0.0004, 0.003, 0.25, 0.0101, 0.6, 0.05})
        {
            fake.Advance(step);
            elapsed += step;
            std::uint64_t dspClock = 0;
            system->GetDSPClock(&dspClock);
            // The clock moves in whole blocks, so it may lead the elapsed time by up to one block
            // but not trail it by a frame. At 8 kHz, 0.0004 s is 3.2 frames: a clock of 0 fails,
            // and 4096 passes as it is below 4099.2.
            const double expected = elapsed * c.rate;
            EXPECT_GT(double(dspClock), expected - 1.0) << "after " << elapsed << " s";
            EXPECT_LE(double(dspClock), expected + c.blockFrames) << "after " << elapsed << " s";
        }
        EXPECT_EQ(0, fake.waitsNotInTheFuture) << "every wait is for a time still to come";
        fake.Release();
        system->Release();
    }
}

TEST(AudioKitSystem, OutputClockBelongsToTheMixerOnly)
{
    // A system from RecordingAudioKit shares the interface but must be refused, as null is, with
    // an error code.
    AudioKitSystem* fake = RecordingAudioKit::Create();
    AudioKitOutputClock clock{};
    EXPECT_EQ(kAudioErrInvalidParam, AudioKitSetOutputClock(fake, &clock));
    EXPECT_EQ(kAudioErrInvalidParam, AudioKitSetOutputClock(nullptr, &clock));
    fake->Release();
}
