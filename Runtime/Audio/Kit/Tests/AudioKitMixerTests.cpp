/*
 * Renders the mixer offline and checks the samples that come out, so a failure points at a frame
 * rather than at a sound heard by ear. The tests build in-memory sounds whose samples are known in
 * advance, a constant to expose gain or a ramp to expose position, play them through channels and
 * groups, and pull frames with Render. Output is interleaved stereo, so frame f has its left
 * sample at index 2f and its right at 2f + 1. The DSP clock and the voices move on by the frames
 * rendered, which makes the order of setting changes and Render calls part of what is tested.
 */
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace audiotest;

namespace
{
// A mono float sound of constant value at the mixer rate, so every output
// sample states the gain that reached it.
AudioKitSound* ConstantSound(AudioKitSystem* system, float value, unsigned frames, int rate = 48000)
{
    std::vector<float> samples(frames, value);
    return CreateMemorySound(system, BuildWav(samples, 1, rate, kAudioFormatPCMFloat));
}

// gtest builds a new fixture for each test, so the clock, the voice slots and the master group's
// volume start afresh. Tests that expect an absolute clock value or a particular slot index depend
// on that.
class AudioKitMixerTest : public ::testing::Test
{
protected:
    // The expected numbers below assume this 48000 Hz rate and 256-frame block: delays and sound
    // lengths are picked to fall inside blocks, and 1 ms is taken as 48 frames.
    void SetUp() override { system = CreateOfflineSystem(48000, 256); ASSERT_NE(nullptr, system); }
    void TearDown() override { system->Release(); }
    AudioKitSystem* system = nullptr;
};
} // namespace

// Pan works as a balance: it lowers only the side it moves away from. With pan 0.5 the left side
// gets 0.5 * (1 - 0.5) = 0.25 while the right keeps 0.5. A channel volume above 1 counts as 1, so
// volume 3 still gives 0.5.
TEST_F(AudioKitMixerTest, VolumePanAndMuteScaleEachSide)
{
    AudioKitSound* sound = ConstantSound(system, 0.5f, 48000);
    struct Case { const char* name; float volume, pan; bool mute; float left, right; };
    const Case cases[] = {{"centre", 1.0f, 0.0f, false, 0.5f, 0.5f},  {"half", 0.5f, 0.0f, false, 0.25f, 0.25f},
                          {"hardLeft", 1.0f, -1.0f, false, 0.5f, 0.0f}, {"halfRight", 1.0f, 0.5f, false, 0.25f, 0.5f},
                          {"muted", 1.0f, 0.0f, true, 0.0f, 0.0f},     {"clampedVolume", 3.0f, 0.0f, false, 0.5f, 0.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitChannel channel;
        // Starting paused lets volume, pan and mute all be in place before the first frame is
        // mixed.
        ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, true, &channel));
        channel.SetVolume(c.volume);
        channel.SetPan(c.pan);
        channel.SetMute(c.mute);
        channel.SetPaused(false);
        std::vector<float> out = Render(system, 64);
        // Index 20 is the left sample of frame 10. A slide from full volume down to half would
        // still be running there, so this also shows that settings made before the voice starts
        // apply at once.
        EXPECT_FLOAT_EQ(c.left, out[20]);
        EXPECT_FLOAT_EQ(c.right, out[21]);
        // The sound is far longer than the 64 frames rendered, so without this the voice would be
        // summed into the next case.
        channel.Stop();
    }
    sound->Release();
}

TEST_F(AudioKitMixerTest, EndedChannelAnswersInvalidHandle)
{
    // 300 frames is longer than one block, so the voice ends partway through the second block and
    // the rest of that block must be silent.
    AudioKitSound* sound = ConstantSound(system, 0.25f, 300);
    AudioKitChannel channel;
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, false, &channel));
    bool paused = true;
    EXPECT_EQ(kAudioOK, channel.GetPaused(&paused));
    EXPECT_FALSE(paused);
    std::vector<float> out = Render(system, 512);
    EXPECT_FLOAT_EQ(0.25f, out[299 * 2]);
    EXPECT_FLOAT_EQ(0.0f, out[300 * 2]) << "silence after the last frame";
    EXPECT_EQ(kAudioErrInvalidHandle, channel.GetPaused(&paused));
    // Set to true beforehand, so the check below proves that IsPlaying writes false even when it
    // returns an error.
    bool playing = true;
    EXPECT_EQ(kAudioErrInvalidHandle, channel.IsPlaying(&playing));
    EXPECT_FALSE(playing);
    // The slot plays something new; the old handle stays dead.
    AudioKitChannel next;
    // Asking for the old index instead of -1 forces the slot to be reused. The two handles then
    // share an index, and the stale one must be told apart by something else.
    ASSERT_EQ(kAudioOK, system->PlaySound(channel.index, sound, false, &next));
    EXPECT_EQ(channel.index, next.index);
    EXPECT_EQ(kAudioErrInvalidHandle, channel.SetVolume(0.5f));
    EXPECT_EQ(kAudioOK, next.Stop());
    // Stop ends the handle at once, with no Render in between.
    EXPECT_EQ(kAudioErrInvalidHandle, next.Stop());
    sound->Release();
}

// Follows one looping voice through wrap, seek, refused seeks and the end of looping. Each step
// starts from the position the previous one left, so inserting a Render changes the later numbers.
TEST_F(AudioKitMixerTest, LoopingAndPositions)
{
    std::vector<float> ramp(100);
    // Dividing by a power of two keeps the ramp values exact in float, so each sample identifies
    // one frame.
    for (int i = 0; i < 100; ++i)
        ramp[std::size_t(i)] = float(i) / 128.0f;
    AudioKitSound* sound = CreateMemorySound(system, BuildWav(ramp, 1, 48000, kAudioFormatPCMFloat),
                                             kAudioModeSoftware | kAudioMode2D | kAudioModeLoopNormal);
    AudioKitChannel channel;
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, false, &channel));
    std::vector<float> out = Render(system, 250);
    // Output frame 249 is 249 % 100 = 49 in the sound, after two full passes.
    EXPECT_FLOAT_EQ(ramp[49], out[249 * 2]) << "the third pass of the loop";
    unsigned position = 0;
    channel.GetPosition(&position, kAudioTimeUnitPCM);
    // The position is the next frame to be read, one past the frame 49 just heard.
    EXPECT_EQ(50u, position);
    EXPECT_EQ(kAudioOK, channel.SetPosition(1, kAudioTimeUnitMS)); // 48 frames
    out = Render(system, 1);
    EXPECT_FLOAT_EQ(ramp[48], out[0]);
    // Valid positions here are 0 to 99; the length itself is already refused.
    EXPECT_EQ(kAudioErrInvalidPosition, channel.SetPosition(100, kAudioTimeUnitPCM));
    // Milliseconds whose frame count passes the largest frame are past the end, not wrapped round
    // to a frame near the start (89478486 ms at 48 kHz is 2^32 + 28 frames).
    for (unsigned ms : {89478486u, 4294967295u})
    {
        EXPECT_EQ(kAudioErrInvalidPosition, channel.SetPosition(ms, kAudioTimeUnitMS)) << ms;
        channel.GetPosition(&position, kAudioTimeUnitPCM);
        // The one-frame render after the seek to 48 left the voice at 49, and a refused seek must
        // not move it.
        EXPECT_EQ(49u, position) << ms;
    }
    channel.SetMode(kAudioModeLoopOff);
    // With the loop off the voice has 51 frames left from position 49, so 200 frames take it well
    // past the end.
    Render(system, 200);
    bool paused = false;
    EXPECT_EQ(kAudioErrInvalidHandle, channel.GetPaused(&paused)) << "loop off: ends at the sound's end";
    sound->Release();
}

// The start is inclusive and the end exclusive: with the clock at 0, frames 300 to 999 are heard,
// 700 in all. The four samples checked are those on either side of the two edges.
TEST_F(AudioKitMixerTest, StartAndEndDelaysAreSampleAccurate)
{
    AudioKitSound* sound = ConstantSound(system, 0.5f, 48000);
    std::uint64_t clock = 0;
    system->GetDSPClock(&clock);
    AudioKitChannel channel;
    // Paused until both delays are set, so that no frame is mixed without them.
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, true, &channel));
    // Start and end fall inside mixing blocks (the block is 256 frames).
    channel.SetDelay(kAudioDelayDSPClockStart, clock + 300);
    // Frame 1000 lies in the fourth block, frames 768 to 1023, so the voice has to be cut inside
    // it.
    channel.SetDelay(kAudioDelayDSPClockEnd, clock + 1000);
    channel.SetPaused(false);
    std::vector<float> out = Render(system, 1200);
    EXPECT_FLOAT_EQ(0.0f, out[299 * 2]);
    EXPECT_FLOAT_EQ(0.5f, out[300 * 2]);
    EXPECT_FLOAT_EQ(0.5f, out[999 * 2]);
    EXPECT_FLOAT_EQ(0.0f, out[1000 * 2]);
    unsigned position = 0;
    // Reaching the end clock stops the voice for good, so its handle is dead although most of the
    // sound is unplayed.
    EXPECT_EQ(kAudioErrInvalidHandle, channel.GetPosition(&position, kAudioTimeUnitPCM));
    system->GetDSPClock(&clock);
    // The clock counts frames and not whole blocks: 1200 is no multiple of 256.
    EXPECT_EQ(1200u, clock);
    sound->Release();
}

TEST_F(AudioKitMixerTest, FrequencyResamplesWithinTheLinearInterpolationBound)
{
    // A 440 Hz tone at 24000 Hz played on a 48000 Hz mixer. Linear
    // interpolation errs by at most (2 pi f / fs)^2 / 8 of the amplitude.
    std::vector<float> tone = Sine(24000, 1, 24000, 440);
    AudioKitSound* sound = CreateMemorySound(system, BuildWav(tone, 1, 24000, kAudioFormatPCMFloat));
    AudioKitChannel channel;
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, false, &channel));
    std::vector<float> out = Render(system, 4000);
    // The leading 0.5 is the amplitude of the tone. The bound comes to about 0.00083, and 1e-6 is
    // added for float rounding.
    double bound = 0.5 * std::pow(2.0 * M_PI * 440.0 / 24000.0, 2.0) / 8.0 + 1e-6;
    for (int f = 0; f < 4000; ++f)
        ASSERT_NEAR(0.5 * std::sin(2.0 * M_PI * 440.0 * f / 48000.0), out[std::size_t(f) * 2], bound) << f;
    // Doubling the frequency plays the 24000 Hz sound at its own speed on this mixer.
    channel.SetFrequency(48000.0f);
    // Positions count frames of the sound, not of the output. At its own 24000 Hz the voice would
    // advance 50 frames in 100 output frames; at 48000 it advances one for one.
    unsigned before = 0, after = 0;
    channel.GetPosition(&before, kAudioTimeUnitPCM);
    Render(system, 100);
    channel.GetPosition(&after, kAudioTimeUnitPCM);
    EXPECT_EQ(before + 100, after);
    sound->Release();
}

// One voice of 0.5 sits in inner, which sits in outer, and its level is the product of the volumes
// on the path to the master. The steps share this tree and undo or keep earlier changes, so their
// order matters.
TEST_F(AudioKitMixerTest, GroupTreeAppliesVolumesMuteAndPause)
{
    AudioKitSound* sound = ConstantSound(system, 0.5f, 48000);
    AudioKitChannelGroup* master = nullptr;
    system->GetMasterChannelGroup(&master);
    AudioKitChannelGroup* outer = nullptr;
    AudioKitChannelGroup* inner = nullptr;
    system->CreateChannelGroup("outer", &outer);
    system->CreateChannelGroup("inner", &inner);
    ASSERT_EQ(kAudioOK, outer->AddGroup(inner));
    AudioKitChannelGroup* parent = nullptr;
    inner->GetParentGroup(&parent);
    EXPECT_EQ(outer, parent);
    // outer is already above inner, so this link would close a ring; it is refused and the tree
    // stays as it was.
    EXPECT_EQ(kAudioErrDSPConnection, inner->AddGroup(outer)) << "no cycles";
    AudioKitChannel channel;
    system->PlaySound(-1, sound, false, &channel);
    channel.SetChannelGroup(inner);
    outer->SetVolume(0.5f);
    inner->SetVolume(0.5f);
    // 0.5 from the sound times 0.5 from inner times 0.5 from outer.
    EXPECT_FLOAT_EQ(0.125f, Render(system, 8)[0]) << "a group's first block starts at its volume";
    // Later changes slide in over the volume ramp; Settled reads past it.
    auto settled = [&] { return Render(system, 128)[2 * 127]; };
    // Unlike a channel's volume, a group's is not held to 1: a master at 2 doubles 0.125 to 0.25.
    // The gain has 128 frames to settle, twice what a change of 1.0 needs.
    master->SetVolume(2.0f);
    EXPECT_FLOAT_EQ(0.25f, settled());
    master->SetVolume(1.0f);
    outer->SetMute(true);
    EXPECT_FLOAT_EQ(0.0f, settled());
    outer->SetMute(false);
    unsigned before = 0, after = 0;
    channel.GetPosition(&before, kAudioTimeUnitPCM);
    outer->SetPaused(true);
    EXPECT_FLOAT_EQ(0.0f, Render(system, 8)[0]);
    channel.GetPosition(&after, kAudioTimeUnitPCM);
    // An equal position shows that the voice stopped advancing; silence alone could also come from
    // a gain of zero.
    EXPECT_EQ(before, after) << "a paused group holds its voices";
    outer->SetPaused(false);
    // Moving inner under master takes it from outer.
    master->AddGroup(inner);
    // Only inner's 0.5 is left on the path, as outer's no longer counts: 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(0.25f, settled());
    int count = 0;
    inner->GetNumChannels(&count);
    EXPECT_EQ(1, count);
    // Releasing a group hands its voices to its parent.
    inner->Release();
    // The voice now sits directly in the master, whose volume is back at 1, so the sound's own 0.5
    // comes out.
    EXPECT_FLOAT_EQ(0.5f, settled());
    AudioKitChannelGroup* group = nullptr;
    channel.GetChannelGroup(&group);
    EXPECT_EQ(master, group);
    // The master group cannot be released by a caller; the call is answered with an error.
    EXPECT_EQ(kAudioErrInvalidHandle, master->Release());
    outer->Release();
    sound->Release();
}

// Many sibling groups that leave their parent in any order (released, or moved under another):
// each voice is heard through the group that holds it afterwards, and the ones left stay in the tree.
TEST_F(AudioKitMixerTest, ManySiblingGroupsLeaveAndJoinInAnyOrder)
{
    // Twelve voices of 0.01 add up to about 0.12, well below full scale.
    AudioKitSound* sound = ConstantSound(system, 0.01f, 48000);
    AudioKitChannelGroup* outer = nullptr;
    AudioKitChannelGroup* silent = nullptr;
    system->CreateChannelGroup("outer", &outer);
    system->CreateChannelGroup("silent", &silent);
    silent->SetVolume(0.0f);
    constexpr int kGroups = 12;
    std::vector<AudioKitChannelGroup*> groups(kGroups);
    for (AudioKitChannelGroup*& group : groups)
    {
        system->CreateChannelGroup("sibling", &group);
        ASSERT_EQ(kAudioOK, outer->AddGroup(group));
        AudioKitChannel channel;
        system->PlaySound(-1, sound, false, &channel);
        channel.SetChannelGroup(group);
    }
    auto settled = [&] { return Render(system, 128)[2 * 127]; };
    // The share of one voice is measured rather than assumed, so later sums can be read as a
    // number of audible voices.
    const float one = settled() / float(kGroups);
    ASSERT_GT(one, 0.0f);
    // Released: their voices go on in outer. Moved under the silent group: theirs are not heard.
    for (int i : {0, 2, 4, 6, 8, 10, 1, 3})
        ASSERT_EQ(kAudioOK, groups[std::size_t(i)]->Release());
    // Eight groups are gone but their voices are in outer, whose volume was never changed, so the
    // total is still twelve.
    EXPECT_NEAR(float(kGroups) * one, settled(), 1e-6f);
    // Groups 5, 7, 9 and 11 are the ones left. Moving three of them leaves group 9 and the eight
    // handed-over voices, nine in all.
    for (int i : {5, 11, 7})
        ASSERT_EQ(kAudioOK, silent->AddGroup(groups[std::size_t(i)]));
    EXPECT_NEAR(9.0f * one, settled(), 1e-6f);
    AudioKitChannelGroup* parent = nullptr;
    groups[9]->GetParentGroup(&parent);
    EXPECT_EQ(outer, parent);
    // Taking group 5 back from the silent group makes its voice audible again, while 7 and 11 stay
    // unheard.
    ASSERT_EQ(kAudioOK, outer->AddGroup(groups[5]));
    EXPECT_NEAR(10.0f * one, settled(), 1e-6f);
    outer->Release();
    silent->Release();
    sound->Release();
}

// A larger priority number means a less important voice. When all 100 slots are busy, a new voice
// may take the slot with the largest number, but only if its own number does not exceed that one.
TEST_F(AudioKitMixerTest, ChannelsRunOutAndTheLeastImportantIsTaken)
{
    AudioKitSound* sound = ConstantSound(system, 0.01f, 48000);
    std::vector<AudioKitChannel> channels(100);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, false, &channels[std::size_t(i)]));
        // Voice 7 is made the one clear candidate, with 200 against 10 for the others.
        channels[std::size_t(i)].SetPriority(i == 7 ? 200 : 10);
    }
    int playing = 0;
    system->GetChannelsPlaying(&playing);
    EXPECT_EQ(100, playing);
    // The second argument is the priority that new voices of this sound start with. Here 100 is
    // more important than voice 7's 200, so that slot can be taken.
    sound->SetDefaults(48000.0f, 100);
    AudioKitChannel extra;
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, false, &extra));
    EXPECT_EQ(7, extra.index) << "the voice with the largest priority value gives way";
    bool paused = false;
    // The owner of the taken voice learns of it through its handle, which is now dead.
    EXPECT_EQ(kAudioErrInvalidHandle, channels[7].GetPaused(&paused));
    // The largest number now playing is the 100 of the voice just started, so a newcomer with 250
    // finds nobody less important and is refused.
    sound->SetDefaults(48000.0f, 250);
    EXPECT_EQ(kAudioErrChannelAlloc, system->PlaySound(-1, sound, false, &extra)) << "every voice is more important";
    sound->Release();
    system->GetChannelsPlaying(&playing);
    EXPECT_EQ(0, playing) << "releasing a sound stops its voices";
}

namespace
{
// A mono float sound whose frame i holds i / 128, so every output sample names the frame it came from.
AudioKitSound* RampSound(AudioKitSystem* system, int frames, std::uint32_t loopMode)
{
    std::vector<float> ramp(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        ramp[std::size_t(i)] = float(i) / 128.0f;
    return CreateMemorySound(system, BuildWav(ramp, 1, 48000, kAudioFormatPCMFloat),
                             kAudioModeSoftware | kAudioMode2D | loopMode);
}

// Undoes the ramp's scaling on the left channel, so the result reads as a frame number. A value
// such as 4.5 means the mixer interpolated between two frames. Silence reads as 0, the same as
// frame 0, and the voice must be at full gain and centred.
float FrameOf(const std::vector<float>& out, int frame) { return out[std::size_t(frame) * 2] * 128.0f; }
} // namespace

TEST_F(AudioKitMixerTest, PingPongLoopTurnsAtBothEnds)
{
    // Ten frames: 0..9 forward, 8..0 back, 1..9 forward again; across block edges too.
    AudioKitSound* sound = RampSound(system, 10, kAudioModeLoopBidi);
    AudioKitChannel channel;
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, false, &channel));
    std::vector<float> out = Render(system, 600);
    for (int f = 0; f < 600; ++f)
    {
        // A full trip is 18 frames, not 20, because neither end frame is repeated: output 9 is
        // frame 9, output 10 is frame 8, output 17 is frame 1 and output 18 is frame 0 again.
        int phase = f % 18;
        ASSERT_FLOAT_EQ(float(phase <= 9 ? phase : 18 - phase), FrameOf(out, f)) << f;
    }
    bool playing = false;
    EXPECT_EQ(kAudioOK, channel.IsPlaying(&playing));
    EXPECT_TRUE(playing);
    // Half speed passes through the midpoints and still turns on the last frame.
    channel.SetPosition(0, kAudioTimeUnitPCM);
    // Half the sound's rate gives steps of 0.5, so output 9 lands on 4.5, output 18 on frame 9 and
    // output 19 on 8.5 after the turn.
    channel.SetFrequency(24000.0f);
    out = Render(system, 40);
    EXPECT_FLOAT_EQ(4.5f, FrameOf(out, 9)) << "between frames 4 and 5";
    EXPECT_FLOAT_EQ(9.0f, FrameOf(out, 18)) << "the turn";
    EXPECT_FLOAT_EQ(8.5f, FrameOf(out, 19)) << "on the way back";
    sound->Release();
}

// A negative frequency sets the direction, and the loop mode decides what happens on passing frame
// 0. All three modes must first play the same 99 down to 0.
TEST_F(AudioKitMixerTest, NegativeFrequencyPlaysBackwards)
{
    struct Case { const char* name; std::uint32_t loop; bool ends; };
    const Case cases[] = {{"noLoop", kAudioModeLoopOff, true},
                          {"loop", kAudioModeLoopNormal, false},
                          {"pingPong", kAudioModeLoopBidi, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitSound* sound = RampSound(system, 100, c.loop);
        AudioKitChannel channel;
        ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, true, &channel));
        // A new voice starts at frame 0, so it is moved to the last frame to have the whole sound
        // ahead of it in reverse.
        channel.SetPosition(99, kAudioTimeUnitPCM);
        EXPECT_EQ(kAudioOK, channel.SetFrequency(-48000.0f));
        float frequency = 0.0f;
        channel.GetFrequency(&frequency);
        EXPECT_FLOAT_EQ(-48000.0f, frequency);
        channel.SetPaused(false);
        std::vector<float> out = Render(system, 300);
        for (int f = 0; f < 100; ++f)
            ASSERT_FLOAT_EQ(float(99 - f), FrameOf(out, f)) << f;
        // Output 99 is frame 0. After it the normal loop goes on at 99, while ping-pong turns to
        // frame 1 without repeating 0.
        float expected = c.loop == kAudioModeLoopNormal ? 99.0f : c.loop == kAudioModeLoopBidi ? 1.0f : 0.0f;
        EXPECT_FLOAT_EQ(expected, FrameOf(out, 100)) << "wraps to the end, turns forward, or falls silent";
        if (c.ends)
        {
            EXPECT_FLOAT_EQ(0.0f, FrameOf(out, 150)) << "silence after the first frame";
        }
        bool playing = false;
        EXPECT_EQ(c.ends ? kAudioErrInvalidHandle : kAudioOK, channel.IsPlaying(&playing));
        channel.Stop();
        sound->Release();
    }
}

// Gain moves by at most 1/64 per frame, so the length of a slide follows from its size: a change
// of 1.0 takes 64 frames and one of 0.25 takes 16. Voices and groups, volume and mute must all
// keep to the same rate.
TEST_F(AudioKitMixerTest, VolumeChangesSlideWithoutAJump)
{
    // A constant 0.5 voice: the output is half the gain of each frame.
    AudioKitSound* sound = ConstantSound(system, 0.5f, 48000);
    struct Case { const char* name; bool onGroup; float volume; bool mute; float settled; int slideFrames; };
    const Case cases[] = {{"voice to silence", false, 0.0f, false, 0.0f, 64},
                          {"voice mute", false, 1.0f, true, 0.0f, 64},
                          {"voice a quarter down", false, 0.75f, false, 0.375f, 16},
                          {"group to silence", true, 0.0f, false, 0.0f, 64},
                          {"group mute", true, 1.0f, true, 0.0f, 64},
                          {"group a quarter down", true, 0.75f, false, 0.375f, 16}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioKitChannel channel;
        ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, false, &channel));
        AudioKitChannelGroup* group = nullptr;
        // A group of its own for each case means that no gain is carried over from the case
        // before.
        ASSERT_EQ(kAudioOK, system->CreateChannelGroup("ramped", &group));
        channel.SetChannelGroup(group);
        auto set = [&](float volume, bool mute) {
            if (c.onGroup)
            {
                group->SetVolume(volume);
                group->SetMute(mute);
            }
            else
            {
                channel.SetVolume(volume);
                channel.SetMute(mute);
            }
        };
        EXPECT_FLOAT_EQ(0.5f, Render(system, 100)[0]) << "a new voice starts at its volume";
        set(c.volume, c.mute);
        std::vector<float> out = Render(system, 200);
        // Starting from the level of the previous render makes a jump on the very first frame
        // count as well.
        float previous = 0.5f;
        for (int f = 0; f < 200; ++f)
        {
            float sample = out[std::size_t(f) * 2];
            // With a voice of 0.5, one gain step of 1/64 changes the sample by 0.5 / 64; the extra
            // 1e-6 allows for rounding.
            ASSERT_LE(std::fabs(sample - previous), 0.5f / 64.0f + 1e-6f) << f;
            previous = sample;
        }
        // The first frame after the change already takes a step. For a full slide, frame 62 holds
        // 0.5 / 64 and frame 63 reaches 0, hence the offsets of 2 and 1.
        EXPECT_GT(out[std::size_t(c.slideFrames - 2) * 2], c.settled) << "still sliding";
        EXPECT_FLOAT_EQ(c.settled, out[std::size_t(c.slideFrames - 1) * 2]) << "settled";
        EXPECT_FLOAT_EQ(c.settled, out[199 * 2]);
        // And back up again.
        set(1.0f, false);
        out = Render(system, 100);
        // The way up must slide too, so the first frame cannot be back at 0.5 already.
        EXPECT_LT(out[0], 0.5f);
        EXPECT_FLOAT_EQ(0.5f, out[99 * 2]);
        channel.Stop();
        group->Release();
    }
    sound->Release();
}

// A looping voice asked for an absurd frequency plays at the limit: it reads inside its fetch and
// sounds exactly like the voice set to the limit itself.
TEST_F(AudioKitMixerTest, FrequenciesAreHeldToTheLimitSoAHugeStepReadsInBounds)
{
    // Zero for either argument means leave that setting alone. Each run makes its own sound
    // because SetDefaults changes the sound itself, and starts paused so the frequency holds from
    // the first frame.
    auto render = [&](float frequency, float soundDefault) {
        AudioKitSound* sound = RampSound(system, 1000, kAudioModeLoopNormal);
        if (soundDefault > 0.0f)
            EXPECT_EQ(kAudioOK, sound->SetDefaults(soundDefault, 128));
        AudioKitChannel channel;
        EXPECT_EQ(kAudioOK, system->PlaySound(-1, sound, true, &channel));
        if (frequency != 0.0f)
            EXPECT_EQ(kAudioOK, channel.SetFrequency(frequency));
        channel.SetPaused(false);
        std::vector<float> out = Render(system, 1024);
        channel.Stop();
        sound->Release();
        return out;
    };
    const std::vector<float> atLimit = render(kAudioMaxChannelFrequency, 0.0f);
    EXPECT_EQ(atLimit, render(2e11f, 0.0f)) << "SetFrequency clamps";
    // SetFrequency is not called in this run, so its clamp cannot help; the limit has to be
    // applied on the path from the sound's default.
    EXPECT_EQ(atLimit, render(0.0f, 1e12f)) << "the mixer holds a huge sound default to the limit";
    // Without this, the equalities above would also pass if frequency had no effect at all.
    EXPECT_NE(atLimit, render(48000.0f, 0.0f));

    AudioKitSound* sound = RampSound(system, 100, kAudioModeLoopNormal);
    AudioKitChannel channel;
    ASSERT_EQ(kAudioOK, system->PlaySound(-1, sound, true, &channel));
    float frequency = 0.0f;
    channel.SetFrequency(-2e11f);
    channel.GetFrequency(&frequency);
    // The clamp works on the size and keeps the sign, so reverse playback stays reverse.
    EXPECT_EQ(-kAudioMaxChannelFrequency, frequency);
    channel.SetFrequency(192000.0f * 3.0f);
    channel.GetFrequency(&frequency);
    EXPECT_EQ(576000.0f, frequency) << "pitch 3 on a 192 kHz sound fits";
    channel.Stop();
    sound->Release();
}

namespace
{
// A unit that adds 0.5 to every sample: heard from a group that holds no voice.
AudioResult AddHalf(AudioKitDSPState*, float* in, float* out, unsigned int length, int channels, int)
{
    // length counts frames and the samples are interleaved, so the loop covers length times
    // channels values.
    for (unsigned i = 0; i < length * unsigned(channels); ++i)
        out[i] = in[i] + 0.5f;
    return kAudioOK;
}
} // namespace

// The mixer leaves out groups with nothing under them that plays, filters or records; such a group
// must still sound as if it had been mixed every block: its gain slides while it is silent (unless
// a paused group above holds it), its effect is heard and its history records the silence.
TEST_F(AudioKitMixerTest, GroupsLeftOutWhileSilentSoundAsIfMixed)
{
    // At a constant 1.0 the output sample is the gain itself.
    AudioKitSound* sound = ConstantSound(system, 1.0f, 48000);
    struct Scene
    {
        AudioKitChannelGroup* parent;
        AudioKitChannelGroup* group;
    };
    // Collects every voice a case starts, so the loop at the end can stop them whatever the case
    // did.
    std::vector<AudioKitChannel> started;
    // The voice is moved into its group while still paused, so no frame of it is ever mixed in the
    // group it started in.
    const auto play = [&](AudioKitChannelGroup* group) {
        AudioKitChannel channel;
        system->PlaySound(-1, sound, true, &channel);
        channel.SetChannelGroup(group);
        channel.SetPaused(false);
        started.push_back(channel);
        return channel;
    };
    struct Case
    {
        const char* name;
        std::function<float(Scene&)> run; // the left sample it looks at
        float expected;
    };
    const Case cases[] = {
        {"volumeSetWhileSilentIsTheVolumeItStartsAt",
         [&](Scene& scene) {
             AudioKitChannel first = play(scene.group); // mixed once at full volume
             Render(system, 256);
             first.Stop();
             scene.group->SetVolume(0.25f);
             // The slide from 1 to 0.25 needs 48 frames, so it must be over within these 256 even
             // though nothing is playing. The next voice then starts at 0.25.
             Render(system, 256);
             play(scene.group);
             return Render(system, 8)[0];
         },
         0.25f},
        {"aPausedParentHoldsTheGainOfItsSilentChild",
         [&](Scene& scene) {
             // Pausing the parent freezes the child's gain at 1 for the whole render below, so the
             // slide is still entirely ahead when the voice starts.
             scene.parent->SetPaused(true);
             scene.group->SetVolume(0.25f);
             Render(system, 256);
             scene.parent->SetPaused(false);
             play(scene.group);
             return Render(system, 8)[0]; // the slide from 1 toward 0.25 begins here
         },
         1.0f - 1.0f / 64.0f},
        {"anEffectOfAGroupWithoutVoicesIsHeard",
         [&](Scene& scene) {
             AudioDSPDescription description{};
             description.read = &AddHalf;
             AudioKitDSP* unit = nullptr;
             system->CreateDSP(&description, &unit);
             scene.group->AddDSP(unit);
             // No voice feeds the group, so the unit receives silence and its 0.5 is all that is
             // heard.
             const float heard = Render(system, 8)[0];
             unit->Release();
             return heard;
         },
         0.5f},
        {"theHistoryOfASilentGroupRecordsTheSilence",
         [&](Scene& scene) {
             float wave[64] = {};
             scene.group->GetWaveData(wave, 64, 0);
             AudioKitChannel channel = play(scene.group);
             Render(system, 256);
             channel.Stop();
             // These frames must push the voice's 1.0 samples out of the last 64 of the history.
             // If a silent group simply stopped recording, the old samples would still be there.
             Render(system, 256);
             scene.group->GetWaveData(wave, 64, 0);
             // The voice is positive, so a single leftover sample would raise the maximum above 0.
             return *std::max_element(wave, wave + 64);
         },
         0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Scene scene{};
        system->CreateChannelGroup("parent", &scene.parent);
        system->CreateChannelGroup("group", &scene.group);
        ASSERT_EQ(kAudioOK, scene.parent->AddGroup(scene.group));
        // The idle groups have no voice, effect or reader, so the group under test sits among many
        // that the mixer can leave out.
        std::vector<AudioKitChannelGroup*> idle(200, nullptr);
        for (AudioKitChannelGroup*& group : idle)
            system->CreateChannelGroup("idle", &group);
        // A group takes its volume at once in its first block. Rendering one here uses that up, so
        // the volume changes in the cases are real slides from 1.
        Render(system, 256);
        EXPECT_FLOAT_EQ(c.expected, c.run(scene));
        for (AudioKitChannelGroup* group : idle)
            group->Release();
        scene.group->Release();
        scene.parent->Release();
        for (const AudioKitChannel& channel : started)
            channel.Stop();
        started.clear();
    }
    sound->Release();
}
