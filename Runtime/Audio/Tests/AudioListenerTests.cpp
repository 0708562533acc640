// Listeners and built-in filters: which listener is heard, its attributes, its update step, and the
// filters it puts on the listener-effect groups.
#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Audio/AudioFilters.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/AudioTestComponents.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/TimeManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The twelve numbers are four triples: 0 to 2 position, 3 to 5 velocity, 6 to 8 forward, 9 to 11
// up, so index 8 is the z of forward. The vector is returned by value, so a test fetches it again
// after each update.
std::vector<double> HeardListener(RecordingAudioKit& kit)
{
    return kit.Values("System.3DListenerAttributes0");
}
} // namespace

class AudioListenerTest : public AudioClassesTest
{
protected:
    // The time manager goes into its context slot and is stepped before the audio manager wakes.
    // The velocity test divides movement by this clock's delta time and asserts that its inverse
    // is above zero.
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kTimeManagerSlot, time);
        time->AwakeAfterLoad(0);
        time->ResetTime();
        time->Update();
        time->Update();
        AudioManager& manager = MakeManager();
        manager.AwakeAfterLoad(0);
    }
    TimeManager* time = nullptr;
};

TEST_F(AudioListenerTest, TheNewestEnabledListenerIsHeard)
{
    GameObject& first = *Morvo::CreateGameObject("first");
    GameObject& second = *Morvo::CreateGameObject("second");
    TransformOf(first).SetPosition(Vector3f(1.0f, 0.0f, 0.0f));
    TransformOf(second).SetPosition(Vector3f(2.0f, 0.0f, 0.0f));
    AudioListener& older = Add<AudioListener>(first);
    AudioListener& newer = Add<AudioListener>(second);
    AudioManager& manager = *AudioManager::Get();
    // The choice of listener is checked before Update runs, since it changes as soon as a listener
    // is added or disabled. The position the kit hears follows only with the next Update.
    EXPECT_EQ(manager.GetActiveListener(), static_cast<AudioManagerClient*>(&newer));
    manager.Update();
    EXPECT_EQ(HeardListener(*kit)[0], 2.0);

    // Disabling the newest hands the role back to the older listener at x = 1, which was never
    // disabled itself.
    newer.SetEnabled(false);
    EXPECT_EQ(manager.GetActiveListener(), static_cast<AudioManagerClient*>(&older));
    manager.Update();
    EXPECT_EQ(HeardListener(*kit)[0], 1.0);

    // Enabled again, it is the newest once more.
    newer.SetEnabled(true);
    manager.Update();
    EXPECT_EQ(HeardListener(*kit)[0], 2.0);
}

TEST_F(AudioListenerTest, VelocityForwardAndUpFollowTheTransform)
{
    GameObject& ear = *Morvo::CreateGameObject("ear");
    Add<AudioListener>(ear);
    // A quarter turn about y: forward (0, 0, 1) becomes (1, 0, 0); up stays.
    const float half = std::sqrt(0.5f);
    // The components are x, y, z, w. Half of a 90 degree turn is 45 degrees, whose sine and cosine
    // are both sqrt(0.5), about 0.707.
    TransformOf(ear).SetRotation(Quaternionf(0.0f, half, 0.0f, half));
    TransformOf(ear).SetPosition(Vector3f(0.5f, 0.0f, 0.0f));
    // Velocity is distance times the inverse of the frame time: with a step of 0.02 s the inverse
    // is 50, and a move of 0.5 would give 25. The expected value is computed from the real clock,
    // so the test doesn't depend on a fixed step.
    const float inverseDeltaTime = time->GetActiveTime().inverseDeltaTime;
    ASSERT_GT(inverseDeltaTime, 0.0f);
    AudioManager::Get()->Update();
    const std::vector<double> heard = HeardListener(*kit);
    ASSERT_EQ(heard.size(), 12u);
    // position, velocity (moved 0.5 along x since it became active), forward, up
    EXPECT_NEAR(heard[0], 0.5, 1e-6);
    EXPECT_NEAR(heard[3], 0.5 * inverseDeltaTime, 1e-3);
    EXPECT_NEAR(heard[4], 0.0, 1e-6);
    EXPECT_NEAR(heard[6], 1.0, 1e-5);
    EXPECT_NEAR(heard[8], 0.0, 1e-5);
    EXPECT_NEAR(heard[10], 1.0, 1e-5);
    // Standing still: no velocity.
    AudioManager::Get()->Update();
    // The transform didn't move between the two updates, so the difference of positions is zero.
    EXPECT_NEAR(HeardListener(*kit)[3], 0.0, 1e-6);
}

TEST_F(AudioListenerTest, UnderARigidBodyTheListenerUpdatesInTheFixedStepAndKeepsIt)
{
    GameObject& body = *Morvo::CreateGameObject("body");
    Add<TestRigidbody>(body);
    GameObject& child = *Morvo::CreateGameObject("child");
    TransformOf(child).SetParent(&TransformOf(body));
    AudioListener& listener = Add<AudioListener>(child);
    // Only the body is moved; the child inherits x = 3 through its parent, so the listener's world
    // position has to be used for the check below to pass.
    TransformOf(body).SetPosition(Vector3f(3.0f, 0.0f, 0.0f));
    AudioManager& manager = *AudioManager::Get();
    manager.Update();
    EXPECT_EQ(listener.GetVelocityUpdateMode(), kVelocityUpdateFixed);
    // The body already stood at x = 3 before this update, so a 0 here shows that Update left the
    // position to the fixed step.
    EXPECT_EQ(HeardListener(*kit)[0], 0.0) << "the frame update writes nothing";
    manager.FixedUpdate();
    EXPECT_EQ(HeardListener(*kit)[0], 3.0);

    // Out from under the body, the mode stays until it is set again.
    TransformOf(child).SetParent(nullptr);
    TransformOf(child).SetPosition(Vector3f(4.0f, 0.0f, 0.0f));
    manager.Update();
    // The child is now at 4, yet the kit still holds 3: a listener in fixed mode is skipped by
    // Update even with no body above it, until FixedUpdate writes the 4.
    EXPECT_EQ(HeardListener(*kit)[0], 3.0);
    manager.FixedUpdate();
    EXPECT_EQ(HeardListener(*kit)[0], 4.0);

    // A new listener with no body above it settles on the per-frame mode, which shows that the
    // mode belongs to each listener and not to the manager.
    GameObject& free = *Morvo::CreateGameObject("free");
    AudioListener& perFrame = Add<AudioListener>(free);
    manager.Update();
    EXPECT_EQ(perFrame.GetVelocityUpdateMode(), kVelocityUpdateDynamic);
}

TEST_F(AudioListenerTest, FilterBaseMakesItsDSPBypassesItWhileDisabledAndReleasesIt)
{
    GameObject& object = *Morvo::CreateGameObject("filtered");
    Add<AudioListener>(object); // a filter needs a listener or a source beside it
    AudioLowPassFilter& filter = Add<AudioLowPassFilter>(object);
    ASSERT_NE(filter.GetDSP(), nullptr) << "made on entering the active state";
    // The name is the key of the recorded calls. It is copied while the filter lives, because the
    // release is looked up after the object and its filter are destroyed.
    const std::string dsp = kit->NameOf(filter.GetDSP());
    EXPECT_TRUE(kit->HasCall("System.CreateDSPByType(3)"));
    EXPECT_EQ(kit->Values(dsp + ".Bypass"), std::vector<double>{0.0});
    // No test code has set a parameter yet, so 5000 is the filter's own starting value, sent when
    // the DSP was made.
    EXPECT_EQ(kit->Values(dsp + ".Parameter0"), std::vector<double>{5000.0});
    filter.SetEnabled(false);
    EXPECT_EQ(kit->Values(dsp + ".Bypass"), std::vector<double>{1.0});
    filter.SetEnabled(true);
    EXPECT_EQ(kit->Values(dsp + ".Bypass"), std::vector<double>{0.0});
    DestroyObjectImmediate(&object);
    EXPECT_TRUE(kit->HasCall(dsp + ".Release()"));
}

class AudioListenerOnTheMixer : public AudioClassesTest
{
protected:
    // The mixer is chosen before the manager wakes, because waking opens the audio system.
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        UseOfflineMixer(48000, 256);
        MakeManager().AwakeAfterLoad(0);
    }
};

TEST_F(AudioListenerOnTheMixer, AFilterAddedAtRunTimeChangesVoicesUnderTheEffectGroupOnly)
{
    AudioManager& manager = *AudioManager::Get();
    AudioKitSystem* system = manager.GetSystem();
    // A loud 8 kHz tone: the low-pass at 500 Hz takes most of it away.
    const std::vector<float> tone = audiotest::Sine(4800, 1, 48000, 8000.0f);
    AudioKitSound* sound = audiotest::CreateMemorySound(system, audiotest::BuildWav(tone, 1, 48000, kAudioFormatPCMFloat),
                                                        kAudioModeSoftware | kAudioMode2D | kAudioModeLoopNormal);
    // Plays the looping tone in the given group and returns the root mean square of the output.
    // The captures are by reference, so after the reload the same lambda uses the new system and
    // sound.
    auto level = [&](AudioKitChannelGroup* group) {
        AudioKitChannel channel;
        // Started paused, so that the channel is in its group before a sample of it is mixed.
        system->PlaySound(-1, sound, true, &channel);
        channel.SetChannelGroup(group);
        channel.SetPaused(false);
        audiotest::Render(system, 1024); // settle
        const std::vector<float> out = audiotest::Render(system, 2048);
        channel.Stop();
        double sum = 0.0;
        for (float value : out)
            sum += double(value) * value;
        return std::sqrt(sum / double(out.size()));
    };
    GameObject& ear = *Morvo::CreateGameObject("ear");
    Add<AudioListener>(ear);
    const double effectBefore = level(manager.GetFXUseVolumeGroup());
    const double plainBefore = level(manager.GetNoFXUseVolumeGroup());
    // Without a clearly audible level here, silence would pass the comparisons below.
    ASSERT_GT(effectBefore, 0.1);

    AudioLowPassFilter& filter = Add<AudioLowPassFilter>(ear);
    ASSERT_NE(filter.GetDSP(), nullptr);
    // The field is written directly, so UpdateParameters has to follow to bring the value to the
    // DSP. At 500 Hz the cutoff lies four octaves below the 8 kHz tone.
    filter.m_CutoffFrequency = 500.0f;
    filter.UpdateParameters();
    const double effectAfter = level(manager.GetFXUseVolumeGroup());
    const double plainAfter = level(manager.GetNoFXUseVolumeGroup());
    EXPECT_LT(effectAfter, effectBefore * 0.5) << "the listener's filter reaches FX_UseVol";
    EXPECT_NEAR(plainAfter, plainBefore, plainBefore * 0.01) << "NoFX_UseVol bypasses listener effects";

    // The kit closes and opens again: the listener puts its filter back.
    manager.ReloadAudioSystem();
    ASSERT_NE(filter.GetDSP(), nullptr);
    // The old system and its sound ended with the reload, so both are fetched again before level
    // runs. The comparison is still with the level measured before the filter existed.
    system = manager.GetSystem();
    sound = audiotest::CreateMemorySound(system, audiotest::BuildWav(tone, 1, 48000, kAudioFormatPCMFloat),
                                         kAudioModeSoftware | kAudioMode2D | kAudioModeLoopNormal);
    EXPECT_LT(level(manager.GetFXUseVolumeGroup()), effectBefore * 0.5);
}
