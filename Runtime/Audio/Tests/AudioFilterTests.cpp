// The built-in filter components: the effect unit each asks for, the parameters it pushes and in
// which order, and the limits CheckConsistency puts on stored values.
#include "Runtime/Audio/AudioFilters.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/Kit/RecordingAudioKit.h"
#include "Runtime/Audio/Tests/AudioTestComponents.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Runs real filter components against a recording kit and checks the calls they make on their
// effect units. The fixture wakes an audio manager and builds one object with a listener; a test
// adds filters to it, which creates their units and pushes their parameters, and then reads the
// kit's record by unit name. Other tests change fields directly and call CheckConsistency or
// UpdateParameters to see what is clamped, kept or sent. The low-pass tests also load stored
// layouts through the type-tree reader to check how an older distance curve is converted. The
// object has to be destroyed before the base fixture is torn down, since destroying a filter still
// calls the kit.
class AudioFilterTest : public AudioClassesTest
{
protected:
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        MakeManager().AwakeAfterLoad(0);
        object = Morvo::CreateGameObject("filtered");
        Add<AudioListener>(*object); // a filter needs a listener or a source beside it
    }
    void TearDown() override
    {
        DestroyObjectImmediate(object);
        AudioClassesTest::TearDown();
    }
    // The first full push (adding the component pushes on awake and again on activation); every
    // later push repeats it.
    std::vector<std::string> Pushes(const AudioFilter& filter, std::size_t count) const
    {
        // Looked up by this unit's own name, so several filters on the same object do not mix
        // their calls.
        const std::vector<std::string> all = kit->CallsOf(kit->NameOf(filter.GetDSP()) + ".SetParameter");
        // Only whole pushes may have been recorded. `count` must not be zero.
        EXPECT_EQ(all.size() % count, 0u);
        // Compares each later call with the one at the same place in the first push: with a count
        // of 4, call 5 has to equal call 1.
        for (std::size_t i = count; i < all.size(); ++i)
            EXPECT_EQ(all[i], all[i % count]);
        // With fewer calls than expected this returns the short list, so the caller's comparison
        // fails instead of the copy running past the end.
        return std::vector<std::string>(all.begin(), all.begin() + std::min(count, all.size()));
    }
    GameObject* object = nullptr;
};

// The number in CreateDSPByType picks the kind of unit, and the recorded calls pin both the values
// and their order. All four filters share one object, so each is checked under its own unit name.
TEST_F(AudioFilterTest, EachFilterAsksForItsUnitAndPushesItsDefaultsInParameterOrder)
{
    AudioEchoFilter& echo = Add<AudioEchoFilter>(*object);
    ASSERT_NE(echo.GetDSP(), nullptr);
    EXPECT_TRUE(kit->HasCall("System.CreateDSPByType(6)"));
    const std::string name = kit->NameOf(echo.GetDSP());
    EXPECT_EQ(Pushes(echo, 4), (std::vector<std::string>{name + ".SetParameter(0, 500)", name + ".SetParameter(1, 0.5)",
                                                      name + ".SetParameter(3, 1)", name + ".SetParameter(4, 1)"}))
        << "the channel-count parameter 2 is never set";

    AudioChorusFilter& chorus = Add<AudioChorusFilter>(*object);
    ASSERT_NE(chorus.GetDSP(), nullptr);
    EXPECT_TRUE(kit->HasCall("System.CreateDSPByType(12)"));
    const std::string c = kit->NameOf(chorus.GetDSP());
    EXPECT_EQ(Pushes(chorus, 7), (std::vector<std::string>{c + ".SetParameter(0, 0.5)", c + ".SetParameter(1, 0.5)",
                                                        c + ".SetParameter(2, 0.5)", c + ".SetParameter(3, 0.5)",
                                                        c + ".SetParameter(4, 40)", c + ".SetParameter(5, 0.8)",
                                                        c + ".SetParameter(6, 0.03)"}))
        << "the feedback parameter 7 keeps the kit's default";

    AudioHighPassFilter& highPass = Add<AudioHighPassFilter>(*object);
    ASSERT_NE(highPass.GetDSP(), nullptr);
    EXPECT_TRUE(kit->HasCall("System.CreateDSPByType(5)"));
    const std::string h = kit->NameOf(highPass.GetDSP());
    EXPECT_EQ(Pushes(highPass, 2), (std::vector<std::string>{h + ".SetParameter(0, 5000)", h + ".SetParameter(1, 1)"}));

    AudioDistortionFilter& distortion = Add<AudioDistortionFilter>(*object);
    ASSERT_NE(distortion.GetDSP(), nullptr);
    EXPECT_TRUE(kit->HasCall("System.CreateDSPByType(8)"));
    EXPECT_EQ(Pushes(distortion, 1), (std::vector<std::string>{kit->NameOf(distortion.GetDSP()) + ".SetParameter(0, 0.5)"}));
}

TEST_F(AudioFilterTest, CheckConsistencyClampsEveryFieldLowerBoundFirst)
{
    AudioChorusFilter& chorus = Add<AudioChorusFilter>(*object);
    // Below, above, not a number, and within range. NAN compares false with everything, so it
    // lands on 0.1 only because a failed comparison with the lower bound picks that bound.
    const struct
    {
        float stored, expected;
    } delays[] = {{0.0f, 0.1f}, {250.0f, 100.0f}, {NAN, 0.1f}, {55.0f, 55.0f}};
    for (const auto& delay : delays)
    {
        chorus.m_Delay = delay.stored;
        chorus.CheckConsistency();
        EXPECT_EQ(chorus.m_Delay, delay.expected) << delay.stored;
    }
    // One field too high and another too low in the same call, to show that each is clamped on its
    // own.
    chorus.m_Rate = 21.0f;
    chorus.m_WetMix2 = -1.0f;
    chorus.CheckConsistency();
    EXPECT_EQ(chorus.m_Rate, 20.0f);
    EXPECT_EQ(chorus.m_WetMix2, 0.0f);

    AudioEchoFilter& echo = Add<AudioEchoFilter>(*object);
    const struct
    {
        // The field is unsigned but is compared as signed: 0xFFFFFFFF counts as -1 and 0x80000000
        // as the lowest negative number, so both rise to 10. An unsigned comparison would bring
        // them down to 5000.
        std::uint32_t stored, expected;
    } echoDelays[] = {{0u, 10u}, {0xFFFFFFFFu, 10u}, {6000u, 5000u}, {0x80000000u, 10u}, {700u, 700u}};
    for (const auto& delay : echoDelays)
    {
        echo.m_Delay = delay.stored;
        echo.CheckConsistency();
        EXPECT_EQ(echo.m_Delay, delay.expected) << delay.stored << " compares as a signed count";
    }

    AudioHighPassFilter& highPass = Add<AudioHighPassFilter>(*object);
    highPass.m_CutoffFrequency = 30000.0f;
    highPass.m_HighpassResonanceQ = 0.0f;
    highPass.CheckConsistency();
    EXPECT_EQ(highPass.m_CutoffFrequency, 22000.0f);
    EXPECT_EQ(highPass.m_HighpassResonanceQ, 1.0f);

    AudioDistortionFilter& distortion = Add<AudioDistortionFilter>(*object);
    distortion.m_DistortionLevel = 2.0f;
    distortion.CheckConsistency();
    EXPECT_EQ(distortion.m_DistortionLevel, 1.0f);
    // The level stands at the clamped 1.0 here, so getting 0.5 shows that Reset restores the
    // default.
    distortion.Reset();
    EXPECT_EQ(distortion.m_DistortionLevel, 0.5f);
}

TEST_F(AudioFilterTest, ADisabledFilterIsBypassedAndItsUnitReleasedWithIt)
{
    AudioEchoFilter& echo = Add<AudioEchoFilter>(*object);
    ASSERT_NE(echo.GetDSP(), nullptr);
    // Kept as a string because the filter no longer exists when its release is checked.
    const std::string name = kit->NameOf(echo.GetDSP());
    echo.SetEnabled(false);
    EXPECT_EQ(kit->Values(name + ".Bypass"), std::vector<double>{1.0});
    echo.SetEnabled(true);
    // Only the current value is expected, not {1.0, 0.0}: the earlier bypass does not stay in the
    // list.
    EXPECT_EQ(kit->Values(name + ".Bypass"), std::vector<double>{0.0});
    DestroyObjectImmediate(&echo);
    EXPECT_TRUE(kit->HasCall(name + ".Release()"));
}

TEST_F(AudioFilterTest, AReverbFilterPushesFourteenParametersAndItsPresetRewritesItsFields)
{
    AudioReverbFilter& reverb = Add<AudioReverbFilter>(*object);
    ASSERT_NE(reverb.GetDSP(), nullptr);
    EXPECT_TRUE(kit->HasCall("System.CreateDSPByType(17)"));
    const std::string r = kit->NameOf(reverb.GetDSP());
    // User-defined (27): the defaults, dry level first and the LF reference last.
    EXPECT_EQ(Pushes(reverb, 14),
              (std::vector<std::string>{r + ".SetParameter(0, 0)", r + ".SetParameter(1, 0)", r + ".SetParameter(2, 0)",
                                        r + ".SetParameter(3, 1)", r + ".SetParameter(4, 0.5)", r + ".SetParameter(5, -10000)",
                                        r + ".SetParameter(6, 0)", r + ".SetParameter(7, 0)", r + ".SetParameter(8, 0.04)",
                                        r + ".SetParameter(9, 100)", r + ".SetParameter(10, 100)",
                                        r + ".SetParameter(11, 5000)", r + ".SetParameter(12, 0)",
                                        r + ".SetParameter(13, 250)"}));

    // None of these three values is among the defaults pushed above, so finding them after the
    // preset change shows they were left alone, not reset.
    reverb.m_DryLevel = -500.0f;
    reverb.m_ReflectionsDelay = 0.05f;
    reverb.m_RoomRolloff = 3.0f;
    reverb.SetReverbPreset(0);
    EXPECT_EQ(reverb.m_Room, -10000.0f);
    EXPECT_EQ(reverb.m_RoomHF, -10000.0f);
    EXPECT_EQ(reverb.m_ReflectionsLevel, -2602.0f);
    EXPECT_EQ(reverb.m_Diffusion, 0.0f);
    EXPECT_EQ(reverb.m_Density, 0.0f);
    EXPECT_EQ(reverb.m_DryLevel, -500.0f) << "not preset-controlled";
    EXPECT_EQ(reverb.m_ReflectionsDelay, 0.05f) << "not preset-controlled";
    EXPECT_EQ(reverb.m_RoomRolloff, 3.0f) << "not preset-controlled";

    // The user-defined number itself and one value on either side of the preset range. m_Room is
    // written after the preset is chosen, so UpdateParameters is the call that would overwrite it
    // if the number were taken as a real preset.
    for (int user : {27, -1, 40})
    {
        reverb.SetReverbPreset(user);
        reverb.m_Room = -1234.0f;
        reverb.UpdateParameters();
        EXPECT_EQ(reverb.m_Room, -1234.0f) << user << " is user-defined";
    }
    // Returning to a real preset takes the fields over again: m_Room goes from the -1234 left by
    // the loop to -1000.
    reverb.SetReverbPreset(1);
    EXPECT_EQ(reverb.m_Room, -1000.0f);
    EXPECT_EQ(reverb.m_DecayTime, 1.49f);

    reverb.m_LFReference = 20000.0f;
    reverb.m_HFReference = 1.0f;
    reverb.m_ReflectionsDelay = 99.0f;
    reverb.CheckConsistency();
    EXPECT_EQ(reverb.m_LFReference, 10000.0f);
    EXPECT_EQ(reverb.m_HFReference, 20.0f);
    EXPECT_EQ(reverb.m_ReflectionsDelay, 99.0f) << "not clamped";
}

using AudioLowPassFilterTest = AudioFilterTest;

TEST_F(AudioLowPassFilterTest, AnEmptyCurveGetsOneKeyAndTheCutoffReachesTheUnit)
{
    AudioLowPassFilter& lowPass = Add<AudioLowPassFilter>(*object);
    ASSERT_NE(lowPass.GetDSP(), nullptr);
    EXPECT_TRUE(kit->HasCall("System.CreateDSPByType(3)"));
    const std::string name = kit->NameOf(lowPass.GetDSP());
    EXPECT_EQ(Pushes(lowPass, 2), (std::vector<std::string>{name + ".SetParameter(0, 5000)", name + ".SetParameter(1, 1)"}));
    // The curve is empty until this call, which gives it a single key worked out from the cutoff:
    // 1 - 5000 / 22000, about 0.773.
    lowPass.CheckConsistency();
    ASSERT_EQ(lowPass.GetCustomLowpassLevelCurve().GetKeyCount(), 1);
    EXPECT_FLOAT_EQ(lowPass.GetCustomLowpassLevelCurve().GetKey(0).value, 1.0f - 5000.0f / 22000.0f);
    lowPass.m_CutoffFrequency = 30000.0f;
    lowPass.UpdateParameters();
    // The cutoff goes out first and the resonance second, so the last recorded call is the
    // resonance. UpdateParameters pushes the values but leaves the out-of-range field as it is.
    EXPECT_EQ(kit->CallsOf(name + ".SetParameter").back(), name + ".SetParameter(1, 1)");
    EXPECT_EQ(lowPass.m_CutoffFrequency, 30000.0f) << "until the next validation";
    lowPass.CheckConsistency();
    EXPECT_EQ(lowPass.m_CutoffFrequency, 22000.0f);
}

namespace
{
// A low-pass filter's stored fields under a given layout version.
struct StoredLowPass
{
    int version = 3;
    float cutoff = 5000.0f, resonance = 1.0f;
    AnimationCurve curve;
    static const char* GetTypeString() { return "AudioLowPassFilter"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(version);
        transfer.Transfer(cutoff, "m_CutoffFrequency");
        transfer.Transfer(resonance, "m_LowpassResonanceQ");
        transfer.Transfer(curve, "lowpassLevelCustomCurve");
    }
};

// Loads the stored fields into an existing filter in native byte order, using a tree built from
// the same struct. It does not wake the filter; the caller does that afterwards, as a normal load
// would.
void ReadStored(AudioLowPassFilter& filter, StoredLowPass& stored)
{
    ByteArray bytes = WriteValue(stored);
    const TypeTree tree = BuildTypeTree(stored);
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, 0u);
    filter.VirtualRedirectTransfer(transfer);
    EXPECT_FALSE(transfer.GetCachedReader().HasFailed());
    transfer.End();
}
} // namespace

TEST_F(AudioLowPassFilterTest, ACurveStoredInWorldUnitsIsRescaledByTheSourcesMaxDistanceOnce)
{
    // The source supplies the distance by which the old curve is divided, so it is on the object,
    // with its range set, before the filter wakes.
    AudioSource& source = Add<AudioSource>(*object);
    source.SetMaxDistance(500.0f);
    AudioLowPassFilter& lowPass = Add<AudioLowPassFilter>(*object);
    // The same filter is read twice, so the version 3 pass also shows that no pending rescale is
    // left over from version 2.
    for (int version : {2, 3})
    {
        StoredLowPass stored;
        stored.version = version;
        // A straight fall from 1 to 0 over 250 units, hence the slope of -1 / 250 = -0.004.
        AnimationCurve::Keyframe near(0.0f, 1.0f), far(250.0f, 0.0f);
        near.outSlope = -0.004f;
        far.inSlope = -0.004f;
        stored.curve.AddKey(near);
        stored.curve.AddKey(far);
        ReadStored(lowPass, stored);
        lowPass.AwakeAfterLoad(0);
        const AnimationCurve& curve = lowPass.GetCustomLowpassLevelCurve();
        ASSERT_EQ(curve.GetKeyCount(), 2);
        // Version 2 times are divided by the maximum distance, 250 / 500 = 0.5, and slopes
        // multiplied by it, -0.004 * 500 = -2, which keeps the line straight. Version 3 curves
        // stay as stored.
        const float expectedTime = version == 2 ? 0.5f : 250.0f;
        EXPECT_FLOAT_EQ(curve.GetKey(1).time, expectedTime) << "version " << version;
        EXPECT_FLOAT_EQ(curve.GetKey(1).inSlope, version == 2 ? -2.0f : -0.004f) << "version " << version;
        // Scaling again would turn 0.5 into 0.001, so the conversion must happen once per load and
        // not on every awake.
        lowPass.AwakeAfterLoad(0);
        EXPECT_FLOAT_EQ(curve.GetKey(1).time, expectedTime) << "a second awake scales nothing";
    }
}
