/*
 * Plays a constant-level sound through a channel placed in 3D space, renders the result offline
 * and compares samples, playback positions and result codes with values worked out by hand. The
 * fixture gives each test its own system, with listener 0 at the origin looking down +z. A test
 * starts a channel paused, sets its position and other 3D properties, unpauses it and then
 * renders, so the settings are in place before the first block is mixed. The rolloff callback
 * reports back through one global record, which the test clears before the render it wants to
 * observe.
 */
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace audiotest;

namespace
{
// Builds one second of mono at a steady 0.5, so an output sample divided by 0.5 is the gain that
// the spatial code applied, whichever frame is read. Float data keeps the 0.5 exact. The caller
// owns the sound and releases it before the fixture releases the system.
AudioKitSound* Constant3D(AudioKitSystem* system, std::uint32_t extraMode = 0)
{
    std::vector<float> samples(48000, 0.5f);
    return CreateMemorySound(system, BuildWav(samples, 1, 48000, kAudioFormatPCMFloat),
                             kAudioModeSoftware | kAudioMode3D | extraMode);
}

struct RolloffRecord
{
    int calls = 0;
    // Distances are never negative, so -1 still standing after a render means the callback did not
    // run.
    float lastDistance = -1.0f;
    AudioKitChannel lastChannel;
};
// Global because the callback receives only a channel and a distance, with no user pointer to
// carry the record.
RolloffRecord gRolloff;

float HalfGainRolloff(AudioKitChannel channel, float distance)
{
    ++gRolloff.calls;
    gRolloff.lastDistance = distance;
    gRolloff.lastChannel = channel;
    return 0.5f;
}

// The system runs at 48000 Hz like the test sound, so without Doppler one output frame uses one
// source frame. The listener's velocity is zero, which leaves the source's velocity as the only
// cause of a pitch shift. With +z ahead and +y up, the tests expect +x on the right.
class AudioKitSpatialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        system = CreateOfflineSystem(48000, 256);
        ASSERT_NE(nullptr, system);
        AudioVector origin{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0};
        system->Set3DListenerAttributes(0, &origin, &origin, &forward, &up);
    }
    void TearDown() override { system->Release(); }
    AudioKitSystem* system = nullptr;
};
} // namespace

TEST_F(AudioKitSpatialTest, InverseRolloffAndPanning)
{
    AudioKitSound* sound = Constant3D(system);
    struct Case { const char* name; AudioVector position; float panLevel; float left, right; };
    // A source straight ahead is split at equal power: each side gets sqrt(0.5) of the 0.5 level,
    // about 0.354, so the squares of both sides add up to the full power.
    const float h = 0.5f * std::sqrt(0.5f);
    // Gain is the minimum distance over the actual distance, with the distance held between 1 and
    // 10. At 4 it is 1/4; at 100 it stays at 1/10. A source fully to one side keeps its whole
    // level there, so x = 2 gives 0.5 / 2 = 0.25 on the right and nothing on the left. Pan level 0
    // ignores direction and sends the full 0.5 to both sides.
    const Case cases[] = {
        {"ahead at min distance", {0, 0, 1}, 1.0f, h, h},
        {"ahead at 4x min distance", {0, 0, 4}, 1.0f, h / 4, h / 4},
        {"right", {2, 0, 0}, 1.0f, 0.0f, 0.5f / 2},
        {"left", {-1, 0, 0}, 1.0f, 0.5f, 0.0f},
        {"right but 2D panned", {1, 0, 0}, 0.0f, 0.5f, 0.5f},
        {"beyond max distance", {0, 0, 100}, 1.0f, h / 10, h / 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitChannel channel;
        system->PlaySound(-1, sound, true, &channel);
        channel.Set3DMinMaxDistance(1.0f, 10.0f);
        channel.Set3DAttributes(&c.position, nullptr);
        channel.Set3DPanLevel(c.panLevel);
        channel.SetPaused(false);
        std::vector<float> out = Render(system, 16);
        // Output is interleaved stereo, so indexes 10 and 11 are the left and right samples of
        // frame 5.
        EXPECT_NEAR(c.left, out[10], 1e-6f);
        EXPECT_NEAR(c.right, out[11], 1e-6f);
        channel.Stop();
    }
    sound->Release();
}

TEST_F(AudioKitSpatialTest, CustomRolloffAsksTheCallbackWithTheDistance)
{
    system->Set3DRolloffCallback(HalfGainRolloff);
    AudioKitSound* sound = Constant3D(system, kAudioMode3DCustomRolloff);
    AudioKitChannel channel;
    system->PlaySound(-1, sound, true, &channel);
    // A 3-4-5 triangle: the distance is exactly 5. Pan level 0 takes direction out of the result,
    // leaving 0.5 from the sound times 0.5 from the callback, which is 0.25.
    AudioVector position{0, 3, 4};
    channel.Set3DAttributes(&position, nullptr);
    channel.Set3DPanLevel(0.0f);
    channel.SetPaused(false);
    // Cleared after the setup calls, so whatever they may have triggered is not counted and the
    // checks below see the render alone.
    gRolloff = RolloffRecord();
    std::vector<float> out = Render(system, 16);
    EXPECT_GE(gRolloff.calls, 1);
    EXPECT_FLOAT_EQ(5.0f, gRolloff.lastDistance);
    EXPECT_TRUE(gRolloff.lastChannel == channel);
    EXPECT_FLOAT_EQ(0.25f, out[0]);
    // A 2D sound with the same flag is not attenuated.
    channel.SetMode(kAudioMode2D);
    // The earlier render left a count behind; without this reset the zero expected below could not
    // show that the 2D block skipped the callback.
    gRolloff = RolloffRecord();
    out = Render(system, 16);
    EXPECT_EQ(0, gRolloff.calls);
    EXPECT_FLOAT_EQ(0.5f, out[0]);
    sound->Release();
}

TEST_F(AudioKitSpatialTest, DopplerShiftsThePlaybackRate)
{
    AudioKitSound* sound = Constant3D(system);
    struct Case { const char* name; AudioVector velocity; float dopplerLevel; double ratio; };
    // The source lies on +z, so negative z velocity approaches. The ratio is 340 / (340 + v), with
    // v the speed away from the listener: -34 gives 340 / 306, about 1.111, and 34 gives 340 /
    // 374, about 0.909. Doppler level 0 brings the ratio back to 1.
    const Case cases[] = {{"still", {0, 0, 0}, 1.0f, 1.0},
                          {"approaching", {0, 0, -34}, 1.0f, 340.0 / 306.0},
                          {"receding", {0, 0, 34}, 1.0f, 340.0 / 374.0},
                          {"receding without Doppler", {0, 0, 34}, 0.0f, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitChannel channel;
        system->PlaySound(-1, sound, true, &channel);
        AudioVector position{0, 0, 10};
        channel.Set3DAttributes(&position, &c.velocity);
        channel.Set3DDopplerLevel(c.dopplerLevel);
        channel.SetPaused(false);
        Render(system, 4800);
        unsigned position48 = 0;
        channel.GetPosition(&position48, kAudioTimeUnitPCM);
        // The shift is read from the source frames consumed, since a constant signal sounds the
        // same at any rate. Approaching, 4800 output frames use about 5333 source frames, receding
        // about 4364. Both stay well inside the 48000 available, and one frame of tolerance covers
        // rounding.
        EXPECT_NEAR(4800.0 * c.ratio, double(position48), 1.0);
        channel.Stop();
    }
    sound->Release();
}

TEST_F(AudioKitSpatialTest, ConeAndSpread)
{
    AudioKitSound* sound = Constant3D(system);
    AudioKitChannel channel;
    system->PlaySound(-1, sound, true, &channel);
    AudioVector position{0, 0, 1};
    AudioVector facingAway{0, 0, 1};
    channel.Set3DAttributes(&position, nullptr);
    channel.Set3DConeOrientation(&facingAway);
    // The inside angle may not exceed the outside angle, so 90 with 45 is refused.
    EXPECT_EQ(kAudioErrInvalidParam, channel.Set3DConeSettings(90.0f, 45.0f, 0.5f));
    // The source faces +z while the listener sits at -z from it, 180 degrees off its axis. That is
    // past the 90 degrees on either side that an outside angle of 180 covers, so the outside
    // volume of 0.25 applies in full.
    channel.Set3DConeSettings(90.0f, 180.0f, 0.25f);
    channel.SetPaused(false);
    std::vector<float> out = Render(system, 8);
    const float h = 0.5f * std::sqrt(0.5f);
    EXPECT_NEAR(h * 0.25f, out[0], 1e-6f) << "the listener is behind the cone";
    // A cone of 360 degrees covers all directions, which takes cone attenuation out of the spread
    // check that follows.
    channel.Set3DConeSettings(360.0f, 360.0f, 0.25f);
    AudioVector right{1, 0, 0};
    channel.Set3DAttributes(&right, nullptr);
    channel.Set3DSpread(360.0f);
    out = Render(system, 8);
    EXPECT_NEAR(out[0], out[1], 1e-6f) << "full spread fills both sides equally";
    float spread = 0;
    channel.Get3DSpread(&spread);
    EXPECT_FLOAT_EQ(360.0f, spread);
    sound->Release();
}

// The engine keeps one kit listener: every active listener writes listener 0
// in turn, so what was written last before a block is what the block hears.
// Other listener indices are refused and change nothing.
TEST_F(AudioKitSpatialTest, SeveralListenersShareListenerZeroTheLastWriteIsHeard)
{
    AudioKitSound* sound = Constant3D(system);
    const AudioVector atOrigin{0, 0, 0}, pastTheSource{4, 0, 0}, forward{0, 0, 1}, up{0, 1, 0};
    struct Case { const char* name; std::vector<const AudioVector*> writes; float left, right; };
    // The source is at x = 2, so both listener places are 2 units from it and hear 0.5 / 2 = 0.25.
    // Only the side differs, which shows which write counted.
    const Case cases[] = {
        {"one listener at the origin hears the source on its right", {&atOrigin}, 0.0f, 0.25f},
        {"the newer listener past the source hears it on its left", {&atOrigin, &pastTheSource}, 0.25f, 0.0f},
        {"written in the other order, the origin listener wins", {&pastTheSource, &atOrigin}, 0.0f, 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitChannel channel;
        system->PlaySound(-1, sound, true, &channel);
        AudioVector position{2, 0, 0};
        channel.Set3DMinMaxDistance(1.0f, 10.0f);
        channel.Set3DAttributes(&position, nullptr);
        channel.SetPaused(false);
        for (const AudioVector* listener : c.writes)
            ASSERT_EQ(kAudioOK, system->Set3DListenerAttributes(0, listener, nullptr, &forward, &up));
        // Were this write to reach listener 0, the source would be 52 units to the right, held at
        // the maximum of 10, and the render would give 0.05 on the right instead of 0.25 on one
        // side.
        AudioVector elsewhere{-50, 0, 0};
        EXPECT_EQ(kAudioErrInvalidParam, system->Set3DListenerAttributes(1, &elsewhere, nullptr, &forward, &up));
        AudioVector heard{};
        EXPECT_EQ(kAudioErrInvalidParam, system->Get3DListenerAttributes(1, &heard, nullptr, nullptr, nullptr));
        EXPECT_EQ(kAudioOK, system->Get3DListenerAttributes(0, &heard, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.writes.back()->x, heard.x);
        std::vector<float> out = Render(system, 16);
        EXPECT_NEAR(c.left, out[10], 1e-6f);
        EXPECT_NEAR(c.right, out[11], 1e-6f);
        channel.Stop();
    }
    sound->Release();
}

TEST_F(AudioKitSpatialTest, Set3DSettingsRefusesNonFiniteAndNegativeValuesAndKeepsTheOldOnes)
{
    // These values differ from the valid 1s used in the cases, so a call that stored its good
    // arguments before refusing the bad one would be caught. All three are exact in binary, which
    // allows plain equality.
    ASSERT_EQ(kAudioOK, system->Set3DSettings(1.5f, 2.0f, 0.5f));
    const float inf = INFINITY, nan = NAN;
    struct Case
    {
        const char* name;
        float doppler, distance, rolloff;
    };
    const Case cases[] = {{"infinite Doppler scale", inf, 1, 1},  {"NaN Doppler scale", nan, 1, 1},
                          {"negative Doppler scale", -1, 1, 1},   {"infinite distance factor", 1, inf, 1},
                          {"zero distance factor", 1, 0, 1},      {"infinite rolloff scale", 1, 1, inf},
                          {"NaN rolloff scale", 1, 1, nan},       {"negative rolloff scale", 1, 1, -0.5f}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(kAudioErrInvalidParam, system->Set3DSettings(c.doppler, c.distance, c.rolloff)) << c.name;
        float doppler = 0, distance = 0, rolloff = 0;
        system->Get3DSettings(&doppler, &distance, &rolloff);
        EXPECT_EQ(1.5f, doppler) << c.name;
        EXPECT_EQ(2.0f, distance) << c.name;
        EXPECT_EQ(0.5f, rolloff) << c.name;
    }
}

// A listener or a reverb zone at a place, speed or reach that is no number or infinite (a game object
// a script or a collision threw away): the mix stays finite, and the sound is heard as before once
// the listener is back.
TEST_F(AudioKitSpatialTest, NonFiniteListenersAndZonesLeaveTheMixFinite)
{
    AudioKitSound* sound = Constant3D(system);
    AudioKitChannel channel;
    // One channel plays through all the cases without restarting, so a NaN caught in its state or
    // in the zone's would still show in later renders. Ten cases of 2048 frames use about 20480 of
    // the sound's 48000 at normal speed.
    system->PlaySound(-1, sound, true, &channel);
    const AudioVector at{2, 0, 1}, moving{3, 0, 0};
    channel.Set3DMinMaxDistance(1.0f, 10.0f);
    channel.Set3DAttributes(&at, &moving);
    channel.SetPaused(false);
    AudioKitReverb* zone = nullptr;
    ASSERT_EQ(kAudioOK, system->CreateReverb(&zone));
    const AudioVector origin{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0};
    const float nan = NAN, inf = INFINITY;
    struct Case
    {
        const char* name;
        AudioVector position, velocity, forward, up;
        AudioVector zonePosition;
        float zoneMin, zoneMax;
    };
    // Some inputs are finite but overflow on the way: 3e38 fits in a float while its square does
    // not, and the same holds for 1e30. With both zone radii infinite, their difference is NaN.
    const Case cases[] = {
        {"listener nowhere", {nan, 0, 0}, origin, forward, up, origin, 0, 5},
        {"listener infinitely far", {inf, 0, -inf}, origin, forward, up, origin, 0, 5},
        {"listener past the largest float", {3e38f, 3e38f, 0}, origin, forward, up, origin, 0, 5},
        {"listener at no speed", origin, {nan, 0, 0}, forward, up, origin, 0, 5},
        {"listener infinitely fast", origin, {0, 0, inf}, forward, up, origin, 0, 5},
        {"listener facing nowhere", origin, origin, {nan, nan, nan}, {0, inf, 0}, origin, 0, 5},
        {"zone nowhere", origin, origin, forward, up, {nan, 0, 0}, 0, 5},
        {"zone infinitely far", origin, origin, forward, up, {-inf, 0, 0}, 0, 5},
        {"zone of endless reach", origin, origin, forward, up, {1, 0, 0}, 0, inf},
        {"endless zone, listener far off", {1e30f, 0, 0}, origin, forward, up, origin, inf, inf},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        system->Set3DListenerAttributes(0, &c.position, &c.velocity, &c.forward, &c.up);
        zone->Set3DAttributes(&c.zonePosition, c.zoneMin, c.zoneMax);
        system->Update();
        const std::vector<float> out = Render(system, 1024);
        EXPECT_EQ(std::count_if(out.begin(), out.end(), [](float value) { return !std::isfinite(value); }), 0);
        // Listener and zone both return to ordinary values, so the second render shows whether
        // anything from the bad block lingers.
        system->Set3DListenerAttributes(0, &origin, &origin, &forward, &up);
        zone->Set3DAttributes(&origin, 0, 5);
        system->Update();
        const std::vector<float> after = Render(system, 1024);
        EXPECT_EQ(std::count_if(after.begin(), after.end(), [](float value) { return !std::isfinite(value); }), 0);
        float peak = 0.0f;
        for (float value : after)
            peak = std::max(peak, std::fabs(value));
        // Silence is finite too, so the counts above would pass for a muted channel. The source is
        // sqrt(5) away, for a level near 0.5 / 2.24 = 0.22 before panning; 0.05 leaves ample
        // margin and only asks that it is audible.
        EXPECT_GT(peak, 0.05f) << "heard again";
    }
    zone->Release();
    channel.Stop();
    sound->Release();
}
