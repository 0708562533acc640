/*
 * Plays known signals through an offline kit system and checks the mixed samples, so an expected
 * level can be worked out by hand. It covers custom and built-in units on groups and channels,
 * wave data and spectra, reverb zones, and what happens when threads or callbacks change the kit
 * in the middle of a block. Sound goes from a memory sound or user stream through a voice and its
 * group to the master, and Render returns it as interleaved stereo. Callbacks find the test's
 * state through the user data pointer, so that state must outlive the unit or stream. Nothing is
 * mixed until a test renders or calls MixOffline.
 */
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Kit/Tests/HeldGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace audiotest;

namespace
{
// Shared between a test and GainRead: the test sets gain and leaveOutput, and the callback reports
// how often and with what block shape it ran. It has no lock, which suits tests that render on
// their own thread.
struct FilterRecord
{
    int calls = 0;
    int inChannels = 0;
    unsigned lastLength = 0;
    float gain = 2.0f;
    bool leaveOutput = false;
};

// Reaches its record through the unit's own GetUserData, so it checks that path along with the
// processing. The buffers are interleaved, hence length times inChannels samples: a block of 44
// stereo frames is 88 floats.
AudioResult GainRead(AudioKitDSPState* state, float* in, float* out, unsigned int length, int inChannels, int)
{
    void* user = nullptr;
    state->instance->GetUserData(&user);
    FilterRecord* record = static_cast<FilterRecord*>(user);
    ++record->calls;
    record->inChannels = inChannels;
    record->lastLength = length;
    // Returns success with out unwritten. The caller then expects the input to be heard, as
    // ReadCallbacksRunOnGroupChainsWithBypass checks.
    if (record->leaveOutput)
        return kAudioOK;
    for (unsigned i = 0; i < length * unsigned(inChannels); ++i)
        out[i] = in[i] * record->gain;
    return kAudioOK;
}

// The description carries only a pointer to the record, so the record must stay at its address
// until the unit is released or no longer mixed.
AudioDSPDescription GainDescription(FilterRecord* record)
{
    AudioDSPDescription description{};
    description.read = GainRead;
    description.userdata = record;
    return description;
}

class AudioKitDSPTest : public ::testing::Test
{
protected:
    // The sound is one second of mono at a steady 0.25, so whatever gain a chain applies can be
    // read off a single sample: 0.5 means a gain of 2 ran once.
    void SetUp() override
    {
        system = CreateOfflineSystem(48000, 256);
        ASSERT_NE(nullptr, system);
        std::vector<float> samples(48000, 0.25f);
        constant = CreateMemorySound(system, BuildWav(samples, 1, 48000, kAudioFormatPCMFloat));
    }
    // Releasing the system also disposes of what a test left behind, such as the constant sound
    // and voices still playing.
    void TearDown() override { system->Release(); }
    AudioKitSystem* system = nullptr;
    AudioKitSound* constant = nullptr;
};

// Level (RMS) of the left channel of the last half of a rendering.
float LeftLevel(const std::vector<float>& out)
{
    // The samples are interleaved stereo, so 9600 floats are 4800 frames, and frames 2400 to 4799
    // are measured. Leaving out the first half keeps a filter's settling time out of the level.
    std::size_t frames = out.size() / 2;
    double sum = 0.0;
    for (std::size_t f = frames / 2; f < frames; ++f)
        sum += double(out[f * 2]) * out[f * 2];
    return float(std::sqrt(sum / double(frames - frames / 2)));
}
} // namespace

TEST_F(AudioKitDSPTest, ReadCallbacksRunOnGroupChainsWithBypass)
{
    FilterRecord record;
    AudioDSPDescription description = GainDescription(&record);
    AudioKitDSP* dsp = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateDSP(&description, &dsp));
    AudioKitChannelGroup* group = nullptr;
    system->CreateChannelGroup("fx", &group);
    ASSERT_EQ(kAudioOK, group->AddDSP(dsp));
    AudioKitChannel channel;
    system->PlaySound(-1, constant, false, &channel);
    // The mono voice joins the group before the first block is mixed, so the very first sample
    // already passes through the unit.
    channel.SetChannelGroup(group);
    // With a DSP buffer of 256 frames, 300 frames are mixed as blocks of 256 and 44, which is why
    // the last length seen below is 44.
    std::vector<float> out = Render(system, 300);
    EXPECT_FLOAT_EQ(0.5f, out[0]);
    EXPECT_EQ(2, record.inChannels) << "groups run at the output's channel count";
    EXPECT_EQ(44u, record.lastLength) << "blocks follow the DSP buffer length";
    dsp->SetBypass(true);
    EXPECT_FLOAT_EQ(0.25f, Render(system, 8)[0]);
    dsp->SetBypass(false);
    record.leaveOutput = true;
    EXPECT_FLOAT_EQ(0.25f, Render(system, 8)[0]) << "an untouched output passes the input";
    record.leaveOutput = false;
    // Units process in the order added.
    FilterRecord second;
    second.gain = 0.0f;
    AudioDSPDescription secondDescription = GainDescription(&second);
    AudioKitDSP* mute = nullptr;
    system->CreateDSP(&secondDescription, &mute);
    group->AddDSP(mute);
    EXPECT_FLOAT_EQ(0.0f, Render(system, 8)[0]);
    // Taking the mute out of the chain leaves the first unit in place, so the level returns to
    // 0.25 * 2 = 0.5.
    mute->Disconnect();
    EXPECT_FLOAT_EQ(0.5f, Render(system, 8)[0]);
    // A unit lives in one place: adding it elsewhere takes it from the group.
    AudioKitChannelGroup* master = nullptr;
    system->GetMasterChannelGroup(&master);
    // The unit is still on the group here. If it ran in both places the output would be 0.25 * 2 *
    // 2 = 1.0, so 0.5 shows that it moved.
    master->AddDSP(dsp);
    EXPECT_FLOAT_EQ(0.5f, Render(system, 8)[0]);
    // The voice outlives its group: it is still heard afterwards, at a plain 0.25 once both units
    // are gone too.
    group->Release();
    dsp->Release();
    mute->Release();
    EXPECT_FLOAT_EQ(0.25f, Render(system, 8)[0]);
}

// A long chain runs whole: its last unit (a mute) decides the output.
TEST_F(AudioKitDSPTest, EveryUnitOfALongChainRuns)
{
    for (const int length : {64, 65, 200})
    {
        SCOPED_TRACE(length);
        // Sized once and not grown afterwards, because the units hold pointers to the elements.
        std::vector<FilterRecord> records(static_cast<std::size_t>(length));
        records.back().gain = 0.0f;
        std::vector<AudioKitDSP*> units;
        AudioKitChannelGroup* group = nullptr;
        system->CreateChannelGroup("long", &group);
        for (FilterRecord& record : records)
        {
            // The units before the last pass the signal unchanged, so a chain cut short would give
            // 0.25 instead of 0.
            if (&record != &records.back())
                record.gain = 1.0f;
            AudioDSPDescription description = GainDescription(&record);
            AudioKitDSP* unit = nullptr;
            ASSERT_EQ(kAudioOK, system->CreateDSP(&description, &unit));
            ASSERT_EQ(kAudioOK, group->AddDSP(unit));
            units.push_back(unit);
        }
        AudioKitChannel channel;
        system->PlaySound(-1, constant, false, &channel);
        channel.SetChannelGroup(group);
        EXPECT_FLOAT_EQ(0.0f, Render(system, 8)[0]);
        EXPECT_GT(records.back().calls, 0);
        // A voice plays on when its group is released, so without this stop it would add 0.25
        // outside the next round's group and spoil the expected silence. The units have to go
        // before the records they point to leave scope.
        channel.Stop();
        group->Release();
        for (AudioKitDSP* unit : units)
            unit->Release();
    }
}

TEST_F(AudioKitDSPTest, PlayedDSPIsTheSoundOfItsChannel)
{
    FilterRecord record;
    record.gain = 0.0f;
    AudioDSPDescription description = GainDescription(&record);
    AudioKitDSP* generator = nullptr;
    // The unit is not added to any chain. PlayDSP makes it the source of a voice, so it runs only
    // while that voice does.
    system->CreateDSP(&description, &generator);
    AudioKitChannel channel;
    ASSERT_EQ(kAudioOK, system->PlayDSP(-1, generator, true, &channel));
    Render(system, 16);
    EXPECT_EQ(0, record.calls) << "paused";
    channel.SetPaused(false);
    Render(system, 16);
    EXPECT_GT(record.calls, 0);
    // For a played unit, disconnecting takes away the voice's source. The channel handle becomes
    // invalid at once, without another block being mixed.
    generator->Disconnect();
    bool paused = false;
    EXPECT_EQ(kAudioErrInvalidHandle, channel.GetPaused(&paused)) << "a disconnected generator ends its voice";
    generator->Release();
}

TEST_F(AudioKitDSPTest, BuiltInEffectsHaveTheirParameters)
{
    // The count is the effect's number of parameters, and index picks the one tested. That
    // parameter must start at initial, and setting it to tooHigh must leave it at clamped.
    struct Case { const char* name; int type; int count; int index; float initial; float tooHigh; float clamped; };
    const Case cases[] = {{"lowpass", kAudioDSPTypeLowPass, 2, 0, 5000.0f, 30000.0f, 22000.0f},
                          {"highpass", kAudioDSPTypeHighPass, 2, 1, 1.0f, 20.0f, 10.0f},
                          {"echo", kAudioDSPTypeEcho, 5, 0, 500.0f, 9000.0f, 5000.0f},
                          {"distortion", kAudioDSPTypeDistortion, 1, 0, 0.5f, 2.0f, 1.0f},
                          {"chorus", kAudioDSPTypeChorus, 8, 4, 40.0f, 250.0f, 100.0f},
                          {"reverb", kAudioDSPTypeSfxReverb, 14, 13, 250.0f, 5000.0f, 1000.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitDSP* dsp = nullptr;
        ASSERT_EQ(kAudioOK, system->CreateDSPByType(c.type, &dsp));
        int count = 0, type = 0;
        dsp->GetNumParameters(&count);
        dsp->GetType(&type);
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.type, type);
        float value = 0;
        dsp->GetParameter(c.index, &value);
        EXPECT_FLOAT_EQ(c.initial, value);
        // A value out of range is accepted and clamped: the lowpass takes 30000 and reports 22000.
        // That differs from the two calls below, where an index one past the last parameter and a
        // value that is not a number are both refused.
        EXPECT_EQ(kAudioOK, dsp->SetParameter(c.index, c.tooHigh));
        dsp->GetParameter(c.index, &value);
        EXPECT_FLOAT_EQ(c.clamped, value);
        EXPECT_EQ(kAudioErrInvalidParam, dsp->SetParameter(count, 1.0f));
        EXPECT_EQ(kAudioErrInvalidFloat, dsp->SetParameter(0, NAN));
        dsp->Release();
    }
    AudioKitDSP* dsp = nullptr;
    EXPECT_EQ(kAudioErrUnsupported, system->CreateDSPByType(4, &dsp));
}

TEST_F(AudioKitDSPTest, FiltersShapeTheSpectrum)
{
    // A low and a high tone through each filter at 1000 Hz.
    std::vector<float> low = Sine(48000, 1, 48000, 100);
    std::vector<float> high = Sine(48000, 1, 48000, 8000);
    AudioKitSound* lowSound = CreateMemorySound(system, BuildWav(low, 1, 48000, kAudioFormatPCMFloat));
    AudioKitSound* highSound = CreateMemorySound(system, BuildWav(high, 1, 48000, kAudioFormatPCMFloat));
    struct Case { const char* name; int type; bool lowPasses; };
    const Case cases[] = {{"lowpass", kAudioDSPTypeLowPass, true}, {"highpass", kAudioDSPTypeHighPass, false}};
    AudioKitChannelGroup* master = nullptr;
    system->GetMasterChannelGroup(&master);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitDSP* filter = nullptr;
        system->CreateDSPByType(c.type, &filter);
        filter->SetParameter(0, 1000.0f);
        master->AddDSP(filter);
        float levels[2];
        AudioKitSound* sounds[2] = {lowSound, highSound};
        for (int i = 0; i < 2; ++i)
        {
            AudioKitChannel channel;
            system->PlaySound(-1, sounds[i], false, &channel);
            channel.Set3DPanLevel(0.0f);
            // The measured half is 2400 frames, or 50 ms. That holds 5 whole cycles of the 100 Hz
            // tone and 400 of the 8000 Hz one, so the level does not depend on where in a cycle
            // the window begins.
            levels[i] = LeftLevel(Render(system, 4800));
            channel.Stop();
        }
        // The RMS of a sine of amplitude 0.5 is about 0.354. The tone that passes must lie within
        // 0.05 of that, and the stopped one must fall below 5 percent of it, about 0.018.
        float unfiltered = 0.5f / std::sqrt(2.0f);
        float passed = c.lowPasses ? levels[0] : levels[1];
        float stopped = c.lowPasses ? levels[1] : levels[0];
        EXPECT_NEAR(unfiltered, passed, 0.05f);
        EXPECT_LT(stopped, unfiltered * 0.05f);
        // Releasing the filter takes it off the master group. If the lowpass stayed there, the
        // highpass case would run through both and its high tone would be cut as well.
        filter->Release();
    }
}

TEST_F(AudioKitDSPTest, EchoRepeatsAfterItsDelay)
{
    std::vector<float> click(48000, 0.0f);
    click[0] = 1.0f;
    AudioKitSound* sound = CreateMemorySound(system, BuildWav(click, 1, 48000, kAudioFormatPCMFloat));
    AudioKitDSP* echo = nullptr;
    system->CreateDSPByType(kAudioDSPTypeEcho, &echo);
    // At 48000 Hz, 10 ms are 480 frames, so the repeats are due at frames 480 and 960.
    echo->SetParameter(0, 10.0f);  // 480 frames
    echo->SetParameter(1, 0.5f);   // decay
    echo->SetParameter(3, 1.0f);   // dry
    echo->SetParameter(4, 0.5f);   // wet
    AudioKitChannel channel;
    system->PlaySound(-1, sound, false, &channel);
    channel.AddDSP(echo);
    std::vector<float> out = Render(system, 1500);
    // The dry click passes at 1.0. The first repeat is the click times wet, 0.5, and the second is
    // also scaled by the decay, 0.5 * 0.5 = 0.25. Frame 479 must still be silent, which pins the
    // delay to the exact frame. Indices are doubled because the output is stereo.
    EXPECT_FLOAT_EQ(1.0f, out[0]);
    EXPECT_FLOAT_EQ(0.0f, out[479 * 2]);
    EXPECT_FLOAT_EQ(0.5f, out[480 * 2]);
    EXPECT_FLOAT_EQ(0.25f, out[960 * 2]);
    echo->Release();
    sound->Release();
}

TEST_F(AudioKitDSPTest, WaveDataAndSpectrumOfChannelsAndGroups)
{
    // A bin of a 2048-point transform at 48000 Hz is 23.4375 Hz wide, and 1500 / 23.4375 is
    // exactly 64. The tone therefore falls on one bin and its magnitude can be checked without a
    // window.
    std::vector<float> tone = Sine(48000, 1, 48000, 1500); // bin 64 of a 2048-point transform
    AudioKitSound* sound = CreateMemorySound(system, BuildWav(tone, 1, 48000, kAudioFormatPCMFloat));
    AudioKitChannel channel;
    system->PlaySound(-1, sound, false, &channel);
    channel.Set3DPanLevel(0.0f);
    channel.SetVolume(0.5f);
    AudioKitChannelGroup* master = nullptr;
    system->GetMasterChannelGroup(&master);
    std::vector<float> wave(256);
    // The data of this first call is not looked at. The call must come before the rendering, since
    // samples are kept only once somebody has asked for them.
    ASSERT_EQ(kAudioOK, channel.GetWaveData(wave.data(), 256, 0)); // starts the recording
    ASSERT_EQ(kAudioOK, master->GetWaveData(wave.data(), 256, 1));
    // More than the 2048 frames that a spectrum of 1024 bins is taken from.
    Render(system, 3000);
    channel.GetWaveData(wave.data(), 256, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ(tone[std::size_t(3000 - 256 + i)] * 0.5f, wave[std::size_t(i)]) << i;
    master->GetWaveData(wave.data(), 256, 1);
    EXPECT_FLOAT_EQ(tone[2999] * 0.5f, wave[255]);
    EXPECT_EQ(kAudioErrInvalidParam, channel.GetWaveData(wave.data(), 256, 1)) << "a mono voice has channel 0 only";
    EXPECT_EQ(kAudioErrInvalidParam, master->GetWaveData(wave.data(), 256, 2));

    std::vector<float> spectrum(1024);
    // A bin count that is not a power of two is refused.
    EXPECT_EQ(kAudioErrInvalidParam, channel.GetSpectrum(spectrum.data(), 1000, 0, kAudioFFTWindowHanning));
    ASSERT_EQ(kAudioOK, channel.GetSpectrum(spectrum.data(), 1024, 0, kAudioFFTWindowRect));
    int peak = int(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
    EXPECT_EQ(64, peak);
    // The tone has amplitude 0.5 and the voice plays at volume 0.5, so a magnitude of 0.25 is
    // expected in bin 64.
    EXPECT_NEAR(0.25f, spectrum[64], 0.01f) << "the magnitude of a 0.25 sine";
    ASSERT_EQ(kAudioOK, master->GetSpectrum(spectrum.data(), 1024, 0, kAudioFFTWindowBlackmanHarris));
    peak = int(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
    EXPECT_EQ(64, peak);
    sound->Release();
}

TEST_F(AudioKitDSPTest, ReverbZonesAddATailWhereTheListenerIs)
{
    std::vector<float> click(48000, 0.0f);
    click[0] = 1.0f;
    AudioKitSound* sound = CreateMemorySound(system, BuildWav(click, 1, 48000, kAudioFormatPCMFloat));
    AudioKitReverb* reverb = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateReverb(&reverb));
    AudioReverbProperties hall = {0, 10, 1.0f, -1000, -300, 0, 2.31f, 0.64f, 1.0f, -711, 0.012f, 83, 0.017f,
                                  0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3F};
    ASSERT_EQ(kAudioOK, reverb->SetProperties(&hall));
    AudioReverbProperties back{};
    reverb->GetProperties(&back);
    // One byte compare covers all the fields, so a property that is dropped, rounded or clamped on
    // the way through the kit would show.
    EXPECT_EQ(0, std::memcmp(&hall, &back, sizeof(hall)));
    AudioReverbProperties badInstance = hall;
    badInstance.Instance = 3;
    EXPECT_EQ(kAudioErrReverbInstance, reverb->SetProperties(&badInstance));
    AudioVector centre{0, 0, 0};
    reverb->Set3DAttributes(&centre, 10.0f, 20.0f);

    // Plays the click with the given send level and returns the energy left after the first 2000
    // frames. The dry click is over by then, so what remains comes from the reverb. The voice is
    // stopped, but zones live on between calls.
    auto tail = [&](int room) {
        AudioKitChannel channel;
        system->PlaySound(-1, sound, true, &channel);
        AudioReverbChannelProperties send{0, room, 0, nullptr};
        channel.SetReverbProperties(&send);
        channel.SetPaused(false);
        std::vector<float> out = Render(system, 24000);
        channel.Stop();
        double energy = 0.0;
        for (std::size_t i = 2 * 2000; i < out.size(); ++i)
            energy += double(out[i]) * out[i];
        return energy;
    };
    // This comes before any voice has fed the zone, so the energy can be compared with an exact
    // zero.
    EXPECT_EQ(0.0, tail(-10000)) << "a voice that sends nothing";
    EXPECT_GT(tail(0), 1e-4) << "inside the zone";
    AudioVector far{0, 0, 100};
    system->Set3DListenerAttributes(0, &far, nullptr, nullptr, nullptr);
    EXPECT_EQ(0.0, tail(0)) << "outside the zone";
    // The listener is still at z 100, where the zone was silent a moment ago. Only the outer
    // radius changes, and an infinite one must not turn the distance weight into something that is
    // not a number.
    reverb->Set3DAttributes(&centre, 10.0f, INFINITY);
    EXPECT_GT(tail(0), 1e-4) << "in a zone of endless reach";
    // Puts the zone and the listener back, so that the checks below start again from a listener at
    // the zone's centre.
    reverb->Set3DAttributes(&centre, 10.0f, 20.0f);
    system->Set3DListenerAttributes(0, &centre, nullptr, nullptr, nullptr);
    // A zone that is nowhere (its game object thrown to no number) is no zone; the others stay.
    AudioKitReverb* lost = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateReverb(&lost));
    const AudioVector nowhere{NAN, 0, 0};
    lost->Set3DAttributes(&nowhere, 10.0f, 20.0f);
    EXPECT_GT(tail(0), 1e-4) << "inside the zone, another zone nowhere";
    lost->Release();
    reverb->SetActive(false);
    EXPECT_EQ(0.0, tail(0)) << "an inactive zone";
    reverb->Release();
    sound->Release();
}

namespace
{
AudioReverbProperties HallReverb()
{
    // The same values as the hall in ReverbZonesAddATailWhereTheListenerIs. The energy limits of
    // the tests below were met with this preset, so a change here can move them.
    return {0, 10, 1.0f, -1000, -300, 0, 2.31f, 0.64f, 1.0f, -711, 0.012f, 83, 0.017f,
            0.25f, 0.0f, 5000.0f, 250.0f, 100.0f, 100.0f, 0x3F};
}

// Energy of the reverb tail (after the dry click) heard on a fresh system with
// one zone at the origin and a click that plays through a group.
double GroupedTailEnergy(float groupVolume, bool groupMute)
{
    // A system of its own for each call, so no tail from an earlier measurement can leak into this
    // one.
    AudioKitSystem* system = CreateOfflineSystem(48000, 256);
    std::vector<float> click(48000, 0.0f);
    click[0] = 1.0f;
    AudioKitSound* sound = CreateMemorySound(system, BuildWav(click, 1, 48000, kAudioFormatPCMFloat));
    AudioKitReverb* reverb = nullptr;
    system->CreateReverb(&reverb);
    AudioReverbProperties hall = HallReverb();
    reverb->SetProperties(&hall);
    AudioVector centre{0, 0, 0};
    reverb->Set3DAttributes(&centre, 10.0f, 20.0f);
    AudioKitChannelGroup* group = nullptr;
    system->CreateChannelGroup("sources", &group);
    group->SetVolume(groupVolume);
    group->SetMute(groupMute);
    AudioKitChannel channel;
    system->PlaySound(-1, sound, true, &channel);
    channel.SetChannelGroup(group);
    AudioReverbChannelProperties send{0, 0, 0, nullptr};
    channel.SetReverbProperties(&send);
    channel.SetPaused(false);
    std::vector<float> out = Render(system, 12000);
    double energy = 0.0;
    for (std::size_t i = 2 * 2000; i < out.size(); ++i)
        energy += double(out[i]) * out[i];
    system->Release();
    return energy;
}
} // namespace

TEST(AudioKitReverbSend, GroupVolumeScalesTheSend)
{
    double full = GroupedTailEnergy(1.0f, false);
    // The result is the divisor of the ratio below, so the test ends here if there was no tail to
    // compare with.
    ASSERT_GT(full, 1e-4);
    // Energy goes with the square of the amplitude: 0.5 * 0.5 = 0.25.
    EXPECT_NEAR(0.25, GroupedTailEnergy(0.5f, false) / full, 1e-3) << "half the level, a quarter of the energy";
    EXPECT_EQ(0.0, GroupedTailEnergy(1.0f, true)) << "a muted group sends nothing";
    EXPECT_EQ(0.0, GroupedTailEnergy(0.0f, false)) << "a silent group sends nothing";
}

namespace
{
// Filled by position, centre first and decay time second, so the order of the fields matters to
// the braces in the tests.
struct ZoneSpec
{
    float z;         // centre on the z axis
    float decayTime; // tells the two zones' tails apart
};

// The output of a click heard at listenerZ on a fresh system with the given zones (inner radius 10, outer 20).
std::vector<float> RenderClickInZones(const std::vector<ZoneSpec>& zones, float listenerZ)
{
    // With an empty list of zones this gives the dry click alone, which the blend test subtracts
    // as its baseline. The zones need no release of their own, because the system frees them.
    AudioKitSystem* system = CreateOfflineSystem(48000, 256);
    std::vector<float> click(48000, 0.0f);
    click[0] = 1.0f;
    AudioKitSound* sound = CreateMemorySound(system, BuildWav(click, 1, 48000, kAudioFormatPCMFloat));
    for (const ZoneSpec& zone : zones)
    {
        AudioKitReverb* reverb = nullptr;
        system->CreateReverb(&reverb);
        AudioReverbProperties properties = HallReverb();
        properties.DecayTime = zone.decayTime;
        reverb->SetProperties(&properties);
        AudioVector centre{0, 0, zone.z};
        reverb->Set3DAttributes(&centre, 10.0f, 20.0f);
    }
    AudioVector listener{0, 0, listenerZ};
    system->Set3DListenerAttributes(0, &listener, nullptr, nullptr, nullptr);
    AudioKitChannel channel;
    system->PlaySound(-1, sound, false, &channel);
    std::vector<float> out = Render(system, 6000);
    system->Release();
    return out;
}
} // namespace

TEST(AudioKitReverbZones, OverlappingZonesBlendByWeight)
{
    const ZoneSpec a{0.0f, 2.31f}, b{10.0f, 0.5f};
    std::vector<float> dry = RenderClickInZones({}, 5.0f);
    // A zone weighs 1 up to the inner radius of 10 and falls evenly to 0 at 20, so a distance of
    // 15 gives 0.5. Where the weights add up to more than 1 they are divided by their sum: 0.5 and
    // 1 become 1/3 and 2/3. A sum below 1 is left alone, so the single zone at the edge stays at
    // 0.5.
    struct Case { const char* name; float listenerZ; float weightA, weightB; };
    // At z 5 both zones are at full weight; at z 15 a is at half weight and b full;
    // at z 25 only b reaches, at half weight.
    const Case cases[] = {{"bothFull", 5.0f, 0.5f, 0.5f},
                          {"oneHalf", 15.0f, 1.0f / 3.0f, 2.0f / 3.0f},
                          {"edgeOfOne", 25.0f, 0.0f, 0.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The zone is centred on the listener and so heard at full weight, which makes this output
        // minus the dry one that zone's whole contribution.
        std::vector<float> onlyA = RenderClickInZones({{c.listenerZ, a.decayTime}}, c.listenerZ);
        std::vector<float> onlyB = RenderClickInZones({{c.listenerZ, b.decayTime}}, c.listenerZ);
        std::vector<float> both = RenderClickInZones({a, b}, c.listenerZ);
        double wetEnergy = 0.0;
        for (std::size_t i = 0; i < both.size(); ++i)
        {
            // Each render contains the dry click, so it is taken off both zone outputs and added
            // back once.
            float expected = dry[i] + c.weightA * (onlyA[i] - dry[i]) + c.weightB * (onlyB[i] - dry[i]);
            ASSERT_NEAR(expected, both[i], 1e-5f) << i;
            wetEnergy += double(both[i] - dry[i]) * (both[i] - dry[i]);
        }
        // Without this the comparison would also pass if no zone produced any sound at all.
        EXPECT_GT(wetEnergy, 1e-5);
    }
}

namespace
{
// A read callback that holds its block until the test lets it go (or three seconds pass, so that a
// mixer which keeps others waiting fails the test instead of hanging it).
struct BlockGate : HeldGate
{
    int blocks = 0;

    static AudioResult Read(AudioKitDSPState* state, float*, float*, unsigned int, int, int)
    {
        // The pointer given as the description's userdata arrives as plugindata, a second way to
        // it besides the instance's GetUserData.
        BlockGate* gate = static_cast<BlockGate*>(state->plugindata);
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->HoldLocked(lock);
        // Counted after the hold and under the mutex, so the count covers blocks whose callback
        // has been let through.
        ++gate->blocks;
        return kAudioOK;
    }
};
} // namespace

// A read callback runs without the kit's lock: while one is held up, other threads play, stop and
// set voices and release the very group and unit it runs for; the block then ends soundly.
TEST_F(AudioKitDSPTest, AHeldReadCallbackKeepsNoOtherThreadWaiting)
{
    BlockGate gate;
    AudioDSPDescription description{};
    description.read = &BlockGate::Read;
    description.userdata = &gate;
    AudioKitDSP* unit = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateDSP(&description, &unit));
    AudioKitChannelGroup* group = nullptr;
    system->CreateChannelGroup("held", &group);
    group->AddDSP(unit);
    AudioKitChannel voice;
    system->PlaySound(-1, constant, false, &voice);
    voice.SetChannelGroup(group);
    std::vector<float> mixed(512, 1.0f);
    // 256 frames are exactly one block, so the callback is entered once. Until the join below,
    // only EXPECT is used: an ASSERT would leave the function with a joinable thread, and the
    // destructor of std::thread would end the whole program.
    std::thread mixer([&] { system->MixOffline(mixed.data(), 256); });
    // From here until the gate opens, the mixer is inside the callback, so the calls below do
    // overlap a running block.
    gate.WaitUntilEntered();

    EXPECT_EQ(kAudioOK, voice.SetVolume(0.5f));
    AudioKitChannel other;
    EXPECT_EQ(kAudioOK, system->PlaySound(-1, constant, false, &other));
    int playing = 0;
    EXPECT_EQ(kAudioOK, system->GetChannelsPlaying(&playing));
    EXPECT_EQ(2, playing);
    EXPECT_EQ(kAudioOK, voice.Stop());
    EXPECT_EQ(kAudioOK, group->Release());
    EXPECT_EQ(kAudioOK, unit->Release());
    std::vector<float> nested(8);
    // A second mix is turned away at once instead of waiting for the block under way.
    EXPECT_EQ(kAudioErrBadCommand, system->MixOffline(nested.data(), 4)) << "one block at a time";
    {
        // The flag is shared with the mixer thread, hence the lock. Had a call above waited for
        // the block, the gate would have run out of time first and set it.
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_FALSE(gate.timedOut) << "the calls above waited for the callback";
    }
    gate.Open();
    mixer.join();
    EXPECT_EQ(1, gate.blocks);
    std::vector<float> after = Render(system, 256);
    // The stopped voice would have added to this. Only the other voice is left, at its full 0.25.
    EXPECT_FLOAT_EQ(0.25f, after[200]) << "the other voice plays on, the released unit is gone";
    EXPECT_EQ(1, gate.blocks);
    other.Stop();
}

namespace
{
// A mono stream of four seconds of floats at 48 kHz whose samples the callbacks give, read 256 frames
// at a time.
AudioCreateSoundExInfo UserStreamInfo(AudioSoundPCMReadCallback read, AudioSoundPCMSetPosCallback setPosition,
                                      void* userdata)
{
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.numchannels = 1;
    info.defaultfrequency = 48000;
    info.format = kAudioFormatPCMFloat;
    info.length = 48000 * 4;
    // setPosition may be null: the InsideRead test passes none and still moves and replays its
    // stream.
    info.pcmreadcallback = read;
    info.pcmsetposcallback = setPosition;
    info.userdata = userdata;
    info.decodebuffersize = 256;
    return info;
}

// A user stream whose reader holds its first read until the test opens the gate (or 3 s pass);
// later reads pass at once. Every sample it gives is 0.5.
struct ReaderGate : HeldGate
{
    int reads = 0;
    // The starting value means that no position was ever asked for, which tells an untouched
    // stream from one sent back to 0.
    unsigned lastSetPosition = 0xFFFFFFFFu;

    static AudioResult Read(AudioKitSound* sound, void* data, unsigned int sizeBytes)
    {
        void* user = nullptr;
        sound->GetUserData(&user);
        ReaderGate* gate = static_cast<ReaderGate*>(user);
        std::unique_lock<std::mutex> lock(gate->mutex);
        // Counted before the hold, so a read that is being held is already included.
        ++gate->reads;
        gate->HoldLocked(lock);
        std::fill_n(static_cast<float*>(data), sizeBytes / sizeof(float), 0.5f);
        return kAudioOK;
    }
    static AudioResult SetPosition(AudioKitSound* sound, int, unsigned int position, AudioTimeUnit)
    {
        void* user = nullptr;
        sound->GetUserData(&user);
        ReaderGate* gate = static_cast<ReaderGate*>(user);
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->lastSetPosition = position;
        return kAudioOK;
    }
    // Hands the kit a pointer to this gate, so the gate must outlive the stream. The result stays
    // null if the stream could not be made, which the caller checks.
    AudioKitSound* MakeStream(AudioKitSystem* system)
    {
        AudioCreateSoundExInfo info = UserStreamInfo(&Read, &SetPosition, this);
        AudioKitSound* sound = nullptr;
        system->CreateStream(nullptr, kAudioModeOpenUser | kAudioMode2D, &info, &sound);
        return sound;
    }
};
} // namespace

// A user stream's reader runs without the kit's lock: while it is held up, another thread sets and
// plays voices and stops, moves, plays again or releases the very stream it reads for. The block
// then ends soundly, and the stream goes on from where that thread left it.
TEST_F(AudioKitDSPTest, AHeldStreamReaderKeepsNoOtherThreadWaiting)
{
    enum Act { kNothing, kStop, kMove, kPlayAgain, kRelease };
    struct Case
    {
        const char* name;
        Act act;
        bool readsAfter;        // the stream is read again in the next block
        unsigned setPosition;   // what its position callback heard last
    };
    const Case cases[] = {
        {"left alone", kNothing, true, 0xFFFFFFFFu},
        {"stopped", kStop, false, 0xFFFFFFFFu},
        {"moved", kMove, true, 4800},
        {"played again", kPlayAgain, true, 0},
        {"released", kRelease, false, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new gate for each case, since only a gate's first read is held. That read has to come
        // from the mixer thread: one made on this thread while creating or playing the stream
        // would sit at the gate until it timed out.
        ReaderGate gate;
        AudioKitSound* stream = gate.MakeStream(system);
        ASSERT_NE(nullptr, stream);
        AudioKitChannel held;
        ASSERT_EQ(kAudioOK, system->PlaySound(-1, stream, false, &held));
        std::vector<float> mixed(512, 1.0f);
        std::thread mixer([&] { system->MixOffline(mixed.data(), 256); });
        gate.WaitUntilEntered();

        AudioKitChannel other;
        EXPECT_EQ(kAudioOK, system->PlaySound(-1, constant, false, &other));
        EXPECT_EQ(kAudioOK, other.SetVolume(0.5f));
        int playing = 0;
        EXPECT_EQ(kAudioOK, system->GetChannelsPlaying(&playing));
        EXPECT_EQ(2, playing);
        switch (c.act)
        {
        case kNothing: break;
        case kStop: EXPECT_EQ(kAudioOK, held.Stop()); break;
        case kMove: EXPECT_EQ(kAudioOK, held.SetPosition(4800, kAudioTimeUnitPCM)); break;
        // The handle now names the new voice, so the stop at the end of the case reaches that one.
        // Playing again sends the stream back to position 0.
        case kPlayAgain: EXPECT_EQ(kAudioOK, system->PlaySound(-1, stream, false, &held)); break;
        case kRelease: EXPECT_EQ(kAudioOK, stream->Release()); break;
        }
        {
            std::lock_guard<std::mutex> lock(gate.mutex);
            EXPECT_FALSE(gate.timedOut) << "the calls above waited for the reader";
        }
        gate.Open();
        mixer.join();
        // Read after the join, when no other thread touches the gate. One more block then shows
        // whether the stream is still being read.
        const int readsBefore = gate.reads;
        std::vector<float> after = Render(system, 256);
        EXPECT_EQ(c.readsAfter, gate.reads > readsBefore);
        EXPECT_EQ(c.setPosition, gate.lastSetPosition);
        // The other voice gives 0.25 * 0.5 = 0.125, and a stream that still plays adds 0.5, which
        // makes 0.625.
        EXPECT_FLOAT_EQ(c.readsAfter ? 0.625f : 0.125f, after[400]) << "the stream and the other voice";
        other.Stop();
        held.Stop();
        if (c.act != kRelease)
            stream->Release();
    }
}

namespace
{
// A user stream whose reader, on its first read, does something to its own voice, sound or system
// from inside that read; every sample it gives is 0.5.
struct InsideRead
{
    AudioKitSystem* system = nullptr;
    AudioKitSound* sound = nullptr;
    AudioKitChannel voice;
    int act = 0;
    int reads = 0;
    AudioResult result = kAudioOK;

    static AudioResult Read(AudioKitSound* sound, void* data, unsigned int sizeBytes)
    {
        void* user = nullptr;
        sound->GetUserData(&user);
        InsideRead* inside = static_cast<InsideRead*>(user);
        // The count goes up before the act, so the act happens once, even if it led to another
        // read.
        if (inside->reads++ == 0)
        {
            switch (inside->act)
            {
            case 0: inside->result = inside->voice.Stop(); break;
            case 1: inside->result = inside->voice.SetPosition(4800, kAudioTimeUnitPCM); break;
            case 2: inside->result = inside->system->PlaySound(-1, inside->sound, false, &inside->voice); break;
            case 3: inside->result = inside->sound->Release(); break;
            default: inside->result = inside->system->Close(); break;
            }
        }
        // The buffer is filled even when the stream was just stopped or released, so the kit has
        // to keep that memory valid until the read returns.
        std::fill_n(static_cast<float*>(data), sizeBytes / sizeof(float), 0.5f);
        return kAudioOK;
    }
};
} // namespace

// A stream's reader that stops, moves, plays again or releases its own stream, or closes the system,
// from inside its read leaves the mix whole: its block is silent where the stream was taken away,
// the stream goes on where it was moved or played again, and the close is refused.
TEST_F(AudioKitDSPTest, AStreamReaderThatTakesItsStreamAwayInsideItsReadLeavesTheMixWhole)
{
    struct Case
    {
        const char* name;
        int act;
        AudioResult result;
        bool playsAfter; // the stream is heard in the next block
    };
    const Case cases[] = {
        {"stops its voice", 0, kAudioOK, false},
        {"moves its voice", 1, kAudioOK, true},
        {"plays its stream again", 2, kAudioOK, true},
        {"releases its sound", 3, kAudioOK, false},
        {"closes the system", 4, kAudioErrBadCommand, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InsideRead inside;
        inside.system = system;
        inside.act = c.act;
        AudioCreateSoundExInfo info = UserStreamInfo(&InsideRead::Read, nullptr, &inside);
        ASSERT_EQ(kAudioOK, system->CreateStream(nullptr, kAudioModeOpenUser | kAudioMode2D, &info, &inside.sound));
        ASSERT_EQ(kAudioOK, system->PlaySound(-1, inside.sound, false, &inside.voice));
        // One block, mixed on this thread, so the act and its result are complete when Render
        // returns and no lock is needed.
        Render(system, 256);
        EXPECT_EQ(c.result, inside.result);
        const std::vector<float> after = Render(system, 256);
        // No other voice plays here, so a stream that was taken away leaves exact silence.
        EXPECT_FLOAT_EQ(c.playsAfter ? 0.5f : 0.0f, after[400]);
        inside.voice.Stop();
        if (c.act != 3)
            inside.sound->Release();
    }
}

namespace
{
// What a read callback does to the kit on its first block, from inside that block.
struct InsideBlock
{
    AudioKitSystem* system = nullptr;
    AudioKitDSP* unit = nullptr;
    AudioKitChannelGroup* group = nullptr;
    AudioKitChannel voice;
    AudioKitSound* sound = nullptr;
    int act = 0;
    int calls = 0;
    AudioResult result = kAudioOK;

    // Leaves the output unwritten, so its voice is heard unchanged and the levels depend only on
    // which voices remain.
    static AudioResult Read(AudioKitDSPState* state, float*, float*, unsigned int, int, int)
    {
        InsideBlock* inside = static_cast<InsideBlock*>(state->plugindata);
        if (inside->calls++ > 0)
            return kAudioOK;
        switch (inside->act)
        {
        case 0: inside->result = inside->unit->Release(); break;
        case 1: inside->result = inside->group->Release(); break;
        case 2: inside->result = inside->voice.Stop(); break;
        case 3: inside->result = inside->sound->Release(); break;
        default: inside->result = inside->system->Close(); break;
        }
        return kAudioOK;
    }
};
} // namespace

// A callback that releases its own unit, its group or its voice's sound, stops its voice or closes
// the system from inside the block: the block ends soundly, and closing is refused there.
TEST_F(AudioKitDSPTest, ACallbackThatTakesThingsAwayInsideItsBlockLeavesTheMixWhole)
{
    struct Case
    {
        const char* name;
        int act;
        AudioResult result;
        // The two voices give 0.25 each. Losing the unit or the group leaves both audible, 0.5 in
        // all, while losing the voice or its sound leaves 0.25.
        float heard; // a sample of the next block: both voices, or the other one alone
    };
    const Case cases[] = {{"releasesItsUnit", 0, kAudioOK, 0.5f},
                          {"releasesItsGroup", 1, kAudioOK, 0.5f},
                          {"stopsItsVoice", 2, kAudioOK, 0.25f},
                          {"releasesTheSoundOfItsVoice", 3, kAudioOK, 0.25f},
                          {"closesTheSystem", 4, kAudioErrBadCommand, 0.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(48000, 0.25f);
        InsideBlock inside;
        inside.system = system;
        inside.act = c.act;
        // Not the fixture's constant sound, because one case releases it while the other voice
        // must keep playing.
        inside.sound = CreateMemorySound(system, BuildWav(samples, 1, 48000, kAudioFormatPCMFloat));
        AudioDSPDescription description{};
        description.read = &InsideBlock::Read;
        description.userdata = &inside;
        ASSERT_EQ(kAudioOK, system->CreateDSP(&description, &inside.unit));
        system->CreateChannelGroup("filtered", &inside.group);
        inside.group->AddDSP(inside.unit);
        system->PlaySound(-1, inside.sound, false, &inside.voice);
        inside.voice.SetChannelGroup(inside.group);
        AudioKitChannel other;
        system->PlaySound(-1, constant, false, &other);
        Render(system, 256);
        EXPECT_EQ(c.result, inside.result);
        EXPECT_FLOAT_EQ(c.heard, Render(system, 256)[100]);
        other.Stop();
        inside.voice.Stop();
        // Whatever the callback released itself must not be released again. Stopping the voice
        // above is done in all cases, with its result ignored, since the handle may have ended
        // already.
        if (c.act != 0)
            inside.unit->Release();
        if (c.act != 1)
            inside.group->Release();
        if (c.act != 3)
            inside.sound->Release();
    }
}
