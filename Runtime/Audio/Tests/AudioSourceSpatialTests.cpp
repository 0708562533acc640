// The spatial side of audio sources: the rolloff the kit asks for, the 3D update of their channels
// (pan level, spread, low-pass cutoff, velocity from a rigid body or from motion), the stored form
// with its old versions, and sources changed or destroyed while the mixing thread asks their rolloff.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioFilters.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/AudioTestComponents.h"
#include "Runtime/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Ends are clamped, so a read outside the keys gives the nearest key's value. The keys carry no
// slopes of their own, which leaves them flat: {(0, 1), (1, 0)} reads 0.5 at 0.5, the midpoint
// value many checks below count on.
AnimationCurve Curve(std::initializer_list<std::pair<float, float>> keys)
{
    AnimationCurve curve;
    curve.SetPreInfinityInternal(kCurveWrapClamp);
    curve.SetPostInfinityInternal(kCurveWrapClamp);
    for (const auto& key : keys)
        curve.AddKey(Keyframe(key.first, key.second));
    return curve;
}

// Takes magnitudes, so a negative half-wave counts as much as a positive one. An empty buffer
// gives 0.
float Peak(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    return peak;
}

// A physics module that reports one velocity for every body.
class FakePhysics final : public PhysicsModuleInterface
{
public:
    // Read afresh at each GetVelocity call, so a test may change it between steps. The body passed
    // in is ignored.
    Vector3f velocity = Vector3f(0.0f, 0.0f, 0.0f);
    // Apart from GetVelocity, the overrides exist only to make the class concrete: they do
    // nothing, or return null, 0 or false.
    void SetRigidbodyState(Rigidbody*, const RigidbodyState&) override {}
    void GetRigidbodyState(Rigidbody*, RigidbodyState&) override {}
    void GetVelocity(Vector3f& out, Rigidbody*) override { out = velocity; }
    void GetGravity(Vector3f&) override {}
    PhysicsMesh* CreatePhysicsMesh(bool, const CookedMeshData&) override { return nullptr; }
    void ReleaseTriangleMesh(PhysicsMesh*) override {}
    void ReleaseConvexMesh(PhysicsMesh*) override {}
    void SetColliderParameter(Collider*, float) override {}
    void* ConvertCollisionToManaged(const CollisionRecord&) override { return nullptr; }
    std::int32_t GetObjectReferenceA(Object*) override { return 0; }
    std::int32_t GetObjectReferenceB(Object*) override { return 0; }
    MemoryStreamBuffer* CookMesh(Mesh*, bool) override { return nullptr; }
    bool CookMeshWithParameters(const CookingParameters&, MemoryStreamBuffer&) override { return false; }
    PhysicsMesh* CookAndCreatePhysicsMesh(Mesh*, bool) override { return nullptr; }
    void DeleteCreatedObject(void*) override {}
    void ReleaseHeightField(PhysicsHeightField*) override {}
    PhysicsHeightField* CreateHeightField(const HeightFieldDescription&) override { return nullptr; }
    void UpdateSkinnedCloth(const SkinnedClothUpdate&, int, int, int, int) override {}
    void ReplaceHeightFieldSamples(PhysicsHeightField*, int, int, int, int, const std::uint32_t*, int) override {}
    void ReloadHeightField(PhysicsHeightField*, const HeightFieldDescription&) override {}
};
} // namespace

// Tests build their scene through the helpers below: Manager() for a running audio system,
// ListenerAt() for the ear, SourceAt() with a Tone() for the speaker. Play() is left to each test,
// and nothing reaches a channel's 3D values until the manager's Update or FixedUpdate runs.
class AudioSourceSpatial : public AudioClassesTest
{
protected:
    void SetUp() override
    {
        AudioClassesTest::SetUp();
        // The base set-up comes first because the time manager is produced and registered on top
        // of it. It goes into its context slot before it is awakened, so a lookup through the
        // context finds this instance from then on.
        time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kTimeManagerSlot, time);
        time->AwakeAfterLoad(0);
        time->ResetTime();
        // No test updates the time manager again. The delta time left by these two updates is
        // therefore the one in force for a whole test, and the velocity test can compute its
        // expected speed from it.
        time->Update();
        time->Update();
        InstallLowPassFilterCell();
    }
    void TearDown() override
    {
        // The low-pass cell and the physics module are both set through static state that outlives
        // one test, so they are reset here. The velocity test registers a FakePhysics that is
        // local to its body and gone by now, so its pointer is dropped before the base tear-down
        // runs.
        SetAudioSourceLowPassCell({});
        PhysicsModuleInterface::Set(nullptr);
        AudioClassesTest::TearDown();
    }

    // Call this before playing anything. A test that wants the offline mixer must call
    // UseOfflineMixer first, since the system is already initialised when this returns. The check
    // is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
    AudioManager& Manager()
    {
        AudioManager& manager = MakeManager();
        manager.AwakeAfterLoad(0);
        EXPECT_TRUE(manager.HasInitializedSystem());
        return manager;
    }

    // A mono 16-bit 440 Hz sine that lasts frames / rate seconds: 4410 frames at 44100 Hz are 0.1
    // s, 48000 at 48000 Hz are 1 s. The WAV bytes are local and end with this call, while the clip
    // is played later, hence the decompress-on-load type.
    AudioClip& Tone(int rate, int frames, bool threeD = true)
    {
        AudioClip& clip =
            *static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
        const std::vector<std::uint8_t> wav =
            audiotest::BuildWav(audiotest::Sine(frames, 1, rate, 440.0f), 1, rate, kAudioFormatPCM16);
        EXPECT_TRUE(clip.InitWithData(wav.data(), wav.size(), threeD, false, kAudioClipDecompressOnLoad,
                                      kAudioSoundTypeWAV, kAudioFormatPCM16));
        return clip;
    }

    // The object is placed before the source is added, so the source starts life at its final
    // position and shows no jump that could be taken for motion. The clip may be null when only
    // the rolloff settings matter.
    AudioSource& SourceAt(AudioClip* clip, const Vector3f& position, const char* name = "speaker")
    {
        GameObject& gameObject = *Morvo::CreateGameObject(name);
        TransformOf(gameObject).SetPosition(position);
        AudioSource& source = Add<AudioSource>(gameObject);
        source.SetClip(clip);
        return source;
    }

    // The tests put the ear at the origin, so a source at (x, 0, 0) is heard from distance x.
    AudioListener& ListenerAt(const Vector3f& position)
    {
        GameObject& gameObject = *Morvo::CreateGameObject("ear");
        TransformOf(gameObject).SetPosition(position);
        return Add<AudioListener>(gameObject);
    }

    TimeManager* time = nullptr;
};

// Goes from the source's setters through its published snapshot to the gain, without a channel or
// a mix. The source therefore needs no clip.
TEST_F(AudioSourceSpatial, RolloffByModeDistanceAndScale)
{
    AudioManager& manager = Manager();
    AudioSource& source = SourceAt(nullptr, Vector3f(0, 0, 0));
    struct Case
    {
        const char* name;
        int mode;
        float minDistance, maxDistance, rolloffScale, distance, gain;
    };
    // Logarithmic gain is min / (min + scale * (distance - min)): 1 / (1 + 9) = 0.1 at scale 1 and
    // 1 / (1 + 18) at scale 2. Linear is (max - distance) / (max - min), here 50 / 100. The custom
    // curve is read at distance / max = 0.5. With max equal to min there is no range to divide by
    // and the gain stays 1, as it does for a mode outside the known ones.
    const Case cases[] = {
        {"logarithmic, min 1 at 10", kRolloffLogarithmic, 1, 500, 1, 10, 0.1f},
        {"logarithmic with rolloff scale 2", kRolloffLogarithmic, 1, 500, 2, 10, 1.0f / 19.0f},
        {"logarithmic below min", kRolloffLogarithmic, 1, 500, 1, 0.5f, 1.0f},
        {"logarithmic at distance 0 with min 0", kRolloffLogarithmic, 0, 500, 1, 0, 0.0f},
        {"linear halfway", kRolloffLinear, 0, 100, 1, 50, 0.5f},
        {"linear beyond max", kRolloffLinear, 0, 100, 1, 150, 0.0f},
        {"linear with max = min", kRolloffLinear, 1, 1, 1, 50, 1.0f},
        {"default custom curve at half max", kRolloffCustom, 1, 100, 1, 50, 0.5f},
        {"default custom curve beyond max", kRolloffCustom, 1, 100, 1, 150, 0.0f},
        {"unknown mode", 7, 1, 100, 1, 50, 1.0f},
    };
    // A newly produced source has no rolloff keys, as the version three test shows, so the custom
    // cases need this call before they have a curve to read.
    source.CheckConsistency(); // the default custom curve: (0, 1) and (1, 0)
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The scale belongs to the manager, not to the source. It is changed before the source's
        // setters, so that the snapshot fetched below is made entirely under this case's values.
        manager.m_RolloffScale = c.rolloffScale;
        source.SetRolloffMode(c.mode);
        source.SetMinDistance(c.minDistance);
        source.SetMaxDistance(c.maxDistance);
        EXPECT_NEAR(CalculateRolloff(*source.GetRolloffSnapshot(), c.distance), c.gain, 1e-6f);
    }
    // NaN distances are silent rather than NaN gains.
    source.SetRolloffMode(kRolloffLinear);
    EXPECT_EQ(CalculateRolloff(*source.GetRolloffSnapshot(), std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

// Fills the snapshot by hand, with no source in between, so that infinities, NaN and near-overflow
// distances arrive at the formula unclamped.
TEST(AudioSourceRolloff, LinearOverMinAndMaxDistances)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kMax = std::numeric_limits<float>::max();
    struct Case
    {
        const char* name;
        float minDistance, maxDistance, distance, gain;
    };
    // An infinite or NaN max means no fading, so each finite distance gives 1 and only an infinite
    // one gives 0. The huge range must be worked out without overflow: (3e38 - 2e38) / (3e38 -
    // 1e38) = 0.5, whereas a sum such as 3e38 + 1e38 would already exceed the largest float, about
    // 3.4e38.
    const Case cases[] = {
        {"finite range, a quarter in", 0, 100, 25, 0.75f},
        {"infinite max, near", 1, kInf, 10, 1.0f},
        {"infinite max, far", 1, kInf, 1e30f, 1.0f},
        {"infinite max, inside min", 5, kInf, 1, 1.0f},
        {"infinite max at infinite distance", 1, kInf, kInf, 0.0f},
        {"infinite min and max", kInf, kInf, 10, 1.0f},
        {"NaN max", 1, kNaN, 10, 1.0f},
        {"largest finite max", 0, kMax, kMax / 4.0f, 0.75f},
        {"huge min and max, halfway", 1e38f, 3e38f, 2e38f, 0.5f},
        {"huge max, beyond it", 0, 1e38f, kMax, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioRolloffSnapshot snapshot;
        snapshot.mode = kRolloffLinear;
        snapshot.minDistance = c.minDistance;
        snapshot.maxDistance = c.maxDistance;
        EXPECT_NEAR(CalculateRolloff(snapshot, c.distance), c.gain, 1e-6f);
    }
}

// Stored curves reach the rolloff as they were written, keys in any order: the rolloff reads such a
// curve as the curve itself reads the distance (never through a span that runs backwards), held to
// the gain's range.
TEST(AudioSourceRolloff, ACustomCurveStoredOutOfOrderReadsAsTheCurveItself)
{
    struct Case
    {
        const char* name;
        std::vector<Keyframe> keys;
    };
    const Case cases[] = {
        {"last key before the first", {Keyframe(2, 0.1f), Keyframe(0, 0.9f), Keyframe(1, 0.5f)}},
        {"descending", {Keyframe(3, 0.2f), Keyframe(2, 0.4f), Keyframe(1, 0.6f), Keyframe(0, 0.8f)}},
        {"middle key late", {Keyframe(0, 1.0f), Keyframe(2, 0.0f), Keyframe(1, 0.5f)}},
        {"in order", {Keyframe(0, 1.0f), Keyframe(1, 0.25f), Keyframe(2, 0.0f)}},
    };
    // Covers points before the first key, on keys, between them and far past the last one.
    // Out-of-order keys can lead a search to the wrong span at any of these.
    const float distances[] = {-1.0f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 1e30f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioRolloffSnapshot snapshot;
        snapshot.mode = kRolloffCustom;
        // With a max of 1 the normalised distance equals the distance, so the curve can be asked
        // at the same number. Distances above 1 still reach the keys at 2 and 3: the curve's own
        // keys limit the read, not the max distance.
        snapshot.maxDistance = 1.0f;
        snapshot.curve.SetPreInfinityInternal(kCurveWrapClamp);
        snapshot.curve.SetPostInfinityInternal(kCurveWrapClamp);
        // Assign hands over the whole range as it stands, which keeps the order under test. The
        // Curve helper adds keys one by one and is not used here for that reason.
        snapshot.curve.Assign(c.keys.data(), c.keys.data() + c.keys.size());
        for (float distance : distances)
        {
            SCOPED_TRACE(distance);
            // The expected gain comes from the curve's uncached evaluation, so no span remembered
            // from an earlier distance can influence it.
            float expected = 0.0f;
            snapshot.curve.EvaluateWithoutCache(distance, expected);
            EXPECT_FLOAT_EQ(CalculateRolloff(snapshot, distance), std::clamp(expected, 0.0f, 1.0f));
        }
    }
}

// Calls the callback directly, as the kit would. Min distance 2 at distance 8 gives 2 / (2 + 6) =
// 0.25, and the one-shot channel must answer with the same settings as the main channel, since
// both belong to one source.
TEST_F(AudioSourceSpatial, TheKitAsksTheCallbackForTheSourceOfAMainOrOneShotChannel)
{
    Manager();
    AudioClip& clip = Tone(44100, 4410);
    AudioSource& source = SourceAt(&clip, Vector3f(0, 0, 0));
    source.SetMinDistance(2.0f);
    source.Play();
    source.PlayOneShot(clip, 1.0f);
    EXPECT_FLOAT_EQ(SourceRolloffCallback(source.GetChannel(), 8.0f), 0.25f);
    EXPECT_FLOAT_EQ(SourceRolloffCallback(source.GetOneShotChannel(0), 8.0f), 0.25f);
    // A channel of no source gets nothing.
    AudioKitChannel stray = AudioManager::Get()->PlaySound(clip.GetSound(), true);
    EXPECT_EQ(SourceRolloffCallback(stray, 8.0f), 0.0f);
}

TEST_F(AudioSourceSpatial, OnTheMixerTheDistanceGainFollowsTheModeAtTheNextMix)
{
    // Must precede Manager(), which brings the system up on whatever output is chosen by then.
    UseOfflineMixer(48000, 256);
    AudioManager& manager = Manager();
    ListenerAt(Vector3f(0, 0, 0));
    AudioSource& source = SourceAt(&Tone(48000, 48000), Vector3f(10, 0, 0));
    source.SetLoop(true);
    source.SetPanLevel(0.0f); // heard in both ears alike: the level is the rolloff alone
    source.Play();
    manager.Update();
    // Rendered and thrown away, so that the next 2048 frames hold only the settled level. Those
    // frames span about 19 periods of the 440 Hz tone, enough for the peak to show the full
    // amplitude.
    audiotest::Render(manager.GetSystem(), 1024);
    const float logarithmic = Peak(audiotest::Render(manager.GetSystem(), 2048));
    source.SetRolloffMode(kRolloffLinear);
    source.SetMaxDistance(20.0f);
    // No manager.Update() stands between the setters and this block: the new mode has to reach the
    // mixer through the rolloff alone. One block is allowed for the change to take hold before the
    // level is measured.
    audiotest::Render(manager.GetSystem(), 256);
    const float linear = Peak(audiotest::Render(manager.GetSystem(), 2048));
    // A 0.5 tone at a tenth; then (20 - 10) / (20 - 1) of it.
    EXPECT_NEAR(logarithmic, 0.05f, 0.006f);
    EXPECT_NEAR(linear, 0.5f * 10.0f / 19.0f, 0.03f);
}

TEST_F(AudioSourceSpatial, PanLevelSpreadAndLowPassFollowTheDistance)
{
    AudioManager& manager = Manager();
    ListenerAt(Vector3f(0, 0, 0));
    AudioSource& source = SourceAt(&Tone(44100, 44100), Vector3f(50, 0, 0));
    AudioLowPassFilter& lowPass = Add<AudioLowPassFilter>(*source.GetGameObject());
    // Level 0 leaves the filter open at 22000 Hz and level 1 closes it to 10 Hz, with cutoff =
    // 22000 - level * 21990. At 50 of 100 the level is 0.5 and the cutoff 11005 Hz.
    lowPass.GetCustomLowpassLevelCurve() = Curve({{0.0f, 0.0f}, {1.0f, 1.0f}});
    source.SetMaxDistance(100.0f);
    source.SetPanLevel(0.75f);
    source.SetSpread(90.0f);
    source.Play();
    manager.Update();
    // The recording kit files each value under the channel's name, so this prefix selects the main
    // channel's values. It is taken after Play(), which creates the channel.
    const std::string channel = RecordingAudioKit::NameOf(source.GetChannel());
    // One key: its value wherever the source is.
    EXPECT_EQ(kit->Values(channel + ".3DPanLevel"), std::vector<double>{0.75});
    EXPECT_EQ(kit->Values(channel + ".3DSpread"), std::vector<double>{90.0});
    EXPECT_FLOAT_EQ(lowPass.m_CutoffFrequency, 22000.0f - 0.5f * 21990.0f);

    // Curves: read at distance / max distance, clamped to their keys.
    source.SetPanLevelCurve(Curve({{0.0f, 1.0f}, {1.0f, 0.0f}}));
    // Spread keys run from 0 to 1 and stand for 0 to 360 degrees, so the half-way level 0.5
    // reaches the kit as 180, while SetSpread takes degrees directly.
    source.SetSpreadCurve(Curve({{0.0f, 0.0f}, {1.0f, 1.0f}}));
    manager.Update();
    EXPECT_NEAR(kit->Values(channel + ".3DPanLevel")[0], 0.5, 1e-6);
    EXPECT_NEAR(kit->Values(channel + ".3DSpread")[0], 180.0, 1e-4);

    struct Case
    {
        float x;
        float cutoff;
    };
    // At 0 the filter is fully open, at the max distance fully closed. At 400 the curve is read at
    // 4, past its last key, and clamping keeps the 10 Hz of that key.
    for (const Case c : {Case{0.0f, 22000.0f}, Case{100.0f, 10.0f}, Case{400.0f, 10.0f}})
    {
        TransformOf(*source.GetGameObject()).SetPosition(Vector3f(c.x, 0, 0));
        manager.Update();
        EXPECT_FLOAT_EQ(lowPass.m_CutoffFrequency, c.cutoff) << c.x;
    }
    EXPECT_NEAR(kit->Values(channel + ".3DPanLevel")[0], 0.0, 1e-6) << "beyond max: the last key";
}

// Stored curves whose keys lie at times that are no number or infinite, or hold no number, give
// no level at some distances: the channel and the filter keep the levels they had, and no NaN goes
// to the kit or into the filter's cutoff.
TEST_F(AudioSourceSpatial, CurveLevelsThatAreNoNumberLeaveTheLastLevels)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        std::vector<Keyframe> keys;
    };
    // The source stands at normalised distance 0.5, between the two keys of each case.
    // Interpolating there needs a difference or quotient of the bad times, or the bad values
    // themselves, so the result is not a number.
    const Case cases[] = {
        {"NaN time last", {Keyframe(0.0f, 0.2f), Keyframe(nan, 0.4f)}},
        {"NaN time first", {Keyframe(nan, 0.2f), Keyframe(1.0f, 0.4f)}},
        {"infinite times", {Keyframe(-inf, 0.2f), Keyframe(inf, 0.4f)}},
        {"NaN value", {Keyframe(0.0f, nan), Keyframe(1.0f, nan)}},
    };
    AudioManager& manager = Manager();
    ListenerAt(Vector3f(0, 0, 0));
    AudioSource& source = SourceAt(&Tone(44100, 44100), Vector3f(50, 0, 0));
    AudioLowPassFilter& lowPass = Add<AudioLowPassFilter>(*source.GetGameObject());
    source.SetMaxDistance(100.0f);
    source.Play();
    const std::string channel = RecordingAudioKit::NameOf(source.GetChannel());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Good curves go in first in every round and are applied by an update. The levels to be
        // kept are thus known to be 0.5, 180 and 11005 Hz, and do not depend on the case before.
        source.SetPanLevelCurve(Curve({{0.0f, 1.0f}, {1.0f, 0.0f}}));
        source.SetSpreadCurve(Curve({{0.0f, 0.0f}, {1.0f, 1.0f}}));
        lowPass.GetCustomLowpassLevelCurve() = Curve({{0.0f, 0.0f}, {1.0f, 1.0f}});
        manager.Update();
        AnimationCurve bad;
        // Uses Assign so that the bad keys arrive exactly as a stored curve would hold them.
        bad.Assign(c.keys.data(), c.keys.data() + c.keys.size());
        source.SetPanLevelCurve(bad);
        source.SetSpreadCurve(bad);
        lowPass.GetCustomLowpassLevelCurve() = bad;
        manager.Update();
        // The bad curves' finite values are 0.2 and 0.4, so a fallback to one of their keys would
        // fail here just as a NaN would.
        EXPECT_NEAR(kit->Values(channel + ".3DPanLevel")[0], 0.5, 1e-6);
        EXPECT_NEAR(kit->Values(channel + ".3DSpread")[0], 180.0, 1e-4);
        EXPECT_FLOAT_EQ(lowPass.m_CutoffFrequency, 22000.0f - 0.5f * 21990.0f);
    }
}

TEST_F(AudioSourceSpatial, VelocityFromARigidBodyInTheFixedStepElseFromMotionPerFrame)
{
    FakePhysics physics;
    physics.velocity = Vector3f(0, 3, 0);
    // Registered before the carried source exists, so a velocity can be asked for from its first
    // update on.
    PhysicsModuleInterface::Set(&physics);
    AudioManager& manager = Manager();
    ListenerAt(Vector3f(0, 0, 0));
    AudioClip& clip = Tone(44100, 44100);
    AudioSource& free = SourceAt(&clip, Vector3f(1, 0, 0), "free");
    GameObject& body = *Morvo::CreateGameObject("body");
    // The rigid body is on the object before the source is added. Its presence is what separates
    // the two sources: the one beside it ends up in the fixed mode, the other in the dynamic one.
    Add<TestRigidbody>(body);
    AudioSource& carried = Add<AudioSource>(body);
    carried.SetClip(&clip);
    free.Play();
    carried.Play();
    // This first update settles each source's velocity mode and gives the free source a last
    // position of (1, 0, 0) to measure its motion from.
    manager.Update();
    EXPECT_EQ(free.GetVelocityUpdateMode(), kVelocityUpdateDynamic);
    EXPECT_EQ(carried.GetVelocityUpdateMode(), kVelocityUpdateFixed);

    const std::string freeChannel = RecordingAudioKit::NameOf(free.GetChannel());
    const std::string carriedChannel = RecordingAudioKit::NameOf(carried.GetChannel());
    // Clears what the first update recorded, so the call counts below start at zero.
    kit->ClearCalls();
    TransformOf(*free.GetGameObject()).SetPosition(Vector3f(2, 0, 0));
    manager.Update();
    const float inverseDeltaTime = time->GetActiveTime().inverseDeltaTime;
    // The six numbers are position, then velocity. The free source moved from x = 1 to x = 2 in
    // one frame, so its speed is 1 * inverseDeltaTime along x.
    EXPECT_EQ(kit->Values(freeChannel + ".3DAttributes"),
              (std::vector<double>{2, 0, 0, inverseDeltaTime, 0, 0}));
    EXPECT_TRUE(kit->CallsOf(carriedChannel + ".Set3DAttributes").empty()) << "not per frame";
    manager.FixedUpdate();
    // The carried source stays at the origin and still reports (0, 3, 0): the velocity comes from
    // the physics module, not from motion.
    EXPECT_EQ(kit->Values(carriedChannel + ".3DAttributes"), (std::vector<double>{0, 0, 0, 0, 3, 0}));
    // The single call is the one from the Update above; FixedUpdate must add none.
    EXPECT_EQ(kit->CallsOf(freeChannel + ".Set3DAttributes").size(), 1u) << "not in the fixed step";
}

// Ending a channel in the kit changes nothing in the source by itself; the next manager.Update()
// notices it. Each EndChannel is therefore followed by an update before the checks.
TEST_F(AudioSourceSpatial, EndedMainChannelsAreForgottenAndEndedOneShotsFreed)
{
    AudioManager& manager = Manager();
    AudioClip& clip = Tone(44100, 4410);
    AudioSource& source = SourceAt(&clip, Vector3f(0, 0, 0));
    source.Play();
    source.PlayOneShot(clip, 1.0f);
    source.PlayOneShot(clip, 1.0f);
    manager.Update();
    kit->EndChannel(source.GetOneShotChannel(0));
    manager.Update();
    EXPECT_EQ(source.GetOneShotCount(), 1u);
    kit->EndChannel(source.GetChannel());
    manager.Update();
    EXPECT_TRUE(source.GetChannel().IsNull());
    EXPECT_FALSE(source.HasScheduledStart());
    EXPECT_FALSE(manager.GetPlayingSources().empty()) << "a one-shot still sounds";
    // Index 0 again: freeing the first one-shot moved the remaining one down. Only when this last
    // voice has gone does the source leave the playing list.
    kit->EndChannel(source.GetOneShotChannel(0));
    manager.Update();
    EXPECT_EQ(source.GetOneShotCount(), 0u);
    EXPECT_TRUE(manager.GetPlayingSources().empty());
}

// ---- stored form ----

namespace
{
// Writes the layout of version 1 under the class's own type string, so the source's reader accepts
// it and sees the old version number. Play-on-awake is false here while a new source has it true,
// so the test can tell that the stored value was really read.
struct OldSourceV1
{
    bool playOnAwake = false;
    float volume = 1.0f, pitch = 1.0f, minVolume = 0.0f, maxVolume = 1.0f, rolloffFactor = 0.1f;
    bool loop = true;
    static const char* GetTypeString() { return "AudioSource"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(1);
        transfer.Transfer(playOnAwake, "m_PlayOnAwake");
        transfer.Transfer(volume, "m_Volume");
        transfer.Transfer(pitch, "m_Pitch");
        transfer.Transfer(minVolume, "m_MinVolume");
        transfer.Transfer(maxVolume, "m_MaxVolume");
        transfer.Transfer(rolloffFactor, "m_RolloffFactor");
        transfer.Transfer(loop, "Loop");
    }
};

// In version 2 the curve times are plain distances, up to the max distance of 50, and not
// fractions of it. Reading must divide them by the stored max distance.
struct OldSourceV2
{
    float maxDistance = 50.0f;
    std::int32_t mode = kRolloffCustom;
    AnimationCurve rolloff = Curve({{0.0f, 1.0f}, {50.0f, 0.0f}});
    AnimationCurve panLevel = Curve({{0.0f, 1.0f}, {25.0f, 0.5f}});
    AnimationCurve spread = Curve({{10.0f, 0.0f}});
    static const char* GetTypeString() { return "AudioSource"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(maxDistance, "MaxDistance");
        transfer.Transfer(mode, "rolloffMode");
        transfer.Transfer(rolloff, "rolloffCustomCurve");
        transfer.Transfer(panLevel, "panLevelCustomCurve");
        transfer.Transfer(spread, "spreadCustomCurve");
    }
};

// One float field of the current version.
struct OneStoredFloat
{
    float value;
    // The field name is data, so one layout can stand for whichever float a case names. It must
    // match the stored name exactly, or the reader finds no such field.
    const char* name;
    static const char* GetTypeString() { return "AudioSource"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Declares the current version, so the conversions for older layouts stay out of the way.
        transfer.DeclareVersion(3);
        transfer.Transfer(value, name);
    }
};

// Writes the old layout, describes it with a type tree, and lets SafeBinaryRead match that tree
// against the source's fields by name. Fields the layout lacks keep the value the source already
// had, which the version one test uses for its max distance. An ASSERT failing here leaves only
// this helper, not the calling test.
template <typename OldLayout>
void ReadOld(AudioSource& source, OldLayout& old, bool swapped)
{
    ByteArray bytes = WriteValue(old);
    const TypeTree tree = BuildTypeTree(old);
    if (swapped)
    {
        ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
    }
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    // The flag must agree with whether the bytes were swapped above. The tree itself is passed in
    // native form in both cases.
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, swapped ? std::uint32_t(TransferOptions::ByteSwapped) : 0u);
    source.VirtualRedirectTransfer(transfer);
    EXPECT_FALSE(transfer.GetCachedReader().HasFailed());
    transfer.End();
}

// Reads without a type tree, so fields are taken purely by order and alignment. One skipped or
// misaligned field shifts all that follows, which is why the end position must equal the full
// size.
void ReadObjectSwapped(Object& object, const ByteArray& bytes)
{
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    object.VirtualRedirectTransfer(transfer);
    EXPECT_EQ(transfer.GetCachedReader().End(), bytes.size());
}

// A source attached to no game object and needing no audio manager, which is enough for reading,
// writing and checking fields.
AudioSource& LooseSource()
{
    return *static_cast<AudioSource*>(ProduceObject(ClassID::AudioSource, 0, kMemBaseObject, kCreateObjectDefault));
}
} // namespace

TEST_F(AudioSourceSpatial, VersionThreeTravelsInBothByteOrdersWithItsDefaultsMetaFlagAndAlignment)
{
    AudioSource& fresh = LooseSource();
    TypeTree tree;
    GenerateTypeTree(fresh, tree, 0);
    EXPECT_EQ(tree.m_Version, 3);
    std::string names;
    // Joined into one string so that a single search checks names and order together. The order
    // matters because reads without a type tree depend on it.
    for (const TypeTree& child : tree.m_Children)
        names += std::string(child.m_Name.c_str()) + " ";
    EXPECT_NE(names.find("m_audioClip m_PlayOnAwake m_Volume m_Pitch Loop Mute Priority DopplerLevel MinDistance "
                         "MaxDistance Pan2D rolloffMode BypassEffects BypassListenerEffects BypassReverbZones "
                         "rolloffCustomCurve panLevelCustomCurve spreadCustomCurve "),
              std::string::npos)
        << names;
    for (const TypeTree& child : tree.m_Children)
    {
        if (child.m_Name == "m_PlayOnAwake")
        {
            EXPECT_EQ(child.m_MetaFlag & 0x800u, 0x800u);
        }
    }
    // Defaults: the field table's, with the pan-level and spread curves' single keys.
    EXPECT_TRUE(fresh.GetPlayOnAwake());
    EXPECT_EQ(fresh.GetPriority(), 128);
    EXPECT_EQ(fresh.GetMaxDistance(), 500.0f);
    EXPECT_EQ(fresh.GetPanLevel(), 1.0f);
    EXPECT_EQ(fresh.GetSpread(), 0.0f);
    EXPECT_EQ(fresh.GetRolloffCurve().GetKeyCount(), 0);

    // The values set here can be held exactly in a float, so the comparisons after reading can be
    // exact. Spread 180 is stored as 180 / 360 = 0.5.
    AudioSource& source = LooseSource();
    source.SetVolume(0.5f);
    source.SetPitch(-2.0f);
    source.SetLoop(true);
    source.SetPriority(7);
    source.SetMinDistance(3.0f);
    source.SetMaxDistance(30.0f);
    source.SetPan(0.25f);
    source.SetRolloffMode(kRolloffLinear);
    source.SetBypassReverbZones(true);
    source.SetPlayOnAwake(false);
    source.SetRolloffCurve(Curve({{0.0f, 1.0f}, {0.5f, 0.25f}, {1.0f, 0.0f}}));
    source.SetSpread(180.0f);
    ByteArray bytes;
    WriteObjectToMemory(bytes, source, 0);
    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap ? "byte-swapped" : "native");
        // A fresh copy per round, because swapping changes the bytes in place and the native
        // original must stay intact.
        ByteArray data = bytes;
        AudioSource& read = LooseSource();
        if (swap)
        {
            ASSERT_TRUE(SwapByteOrderByTypeTree(data, tree));
            ReadObjectSwapped(read, data);
        }
        else
            ReadObjectFromMemory(read, data, 0);
        EXPECT_EQ(read.GetVolume(), 0.5f);
        EXPECT_EQ(read.GetPitch(), -2.0f);
        EXPECT_TRUE(read.GetLoop());
        EXPECT_FALSE(read.GetPlayOnAwake());
        EXPECT_EQ(read.GetPriority(), 7);
        EXPECT_EQ(read.GetMinDistance(), 3.0f);
        EXPECT_EQ(read.GetMaxDistance(), 30.0f);
        EXPECT_EQ(read.GetPan(), 0.25f);
        EXPECT_EQ(read.GetRolloffMode(), kRolloffLinear);
        EXPECT_TRUE(read.GetBypassReverbZones());
        // Still false next to fields that were set to true: a bool read one place off would show
        // here.
        EXPECT_FALSE(read.GetBypassEffects());
        // An ASSERT, because the next check reads key 1 and needs it to exist.
        ASSERT_EQ(read.GetRolloffCurve().GetKeyCount(), 3);
        EXPECT_EQ(read.GetRolloffCurve().GetKey(1).value, 0.25f);
        EXPECT_EQ(read.GetSpread(), 180.0f);
    }
}

TEST_F(AudioSourceSpatial, VersionOneBecomesACustomCurveOverNormalisedDistance)
{
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "byte-swapped" : "native");
        AudioSource& source = LooseSource();
        // Version 1 stores no max distance, so the value already in the source scales the new
        // curve: a key at distance d gets time d / 100.
        source.SetMaxDistance(100.0f);
        OldSourceV1 old;
        old.volume = 0.8f;
        old.minVolume = 0.1f;
        old.maxVolume = 0.6f;
        // With these numbers the old gain at distance d is 0.8 / (0.5 + 0.5 * d), held between 0.1
        // and 0.6. Distances double from 0.1, and 51.2 is the last below 100, which makes ten keys
        // between the two ends.
        old.rolloffFactor = 0.5f;
        ReadOld(source, old, swapped);
        EXPECT_EQ(source.GetRolloffMode(), kRolloffCustom);
        EXPECT_TRUE(source.GetLoop());
        EXPECT_FALSE(source.GetPlayOnAwake());
        const AnimationCurve& curve = source.GetRolloffCurve();
        // Keys at 0, 0.1, 0.2, ... 51.2 and at 100, over distance / 100.
        ASSERT_EQ(curve.GetKeyCount(), 1 + 10 + 1);
        EXPECT_EQ(curve.GetKey(0).time, 0.0f);
        EXPECT_FLOAT_EQ(curve.GetKey(curve.GetKeyCount() - 1).time, 1.0f);
        // f(0) = min(0.8 / 0.5, 0.6); f(100) = 0.8 / 50.5 raised to 0.1.
        EXPECT_FLOAT_EQ(curve.GetKey(0).value, 0.6f);
        EXPECT_FLOAT_EQ(curve.GetKey(curve.GetKeyCount() - 1).value, 0.1f);
        // Flat, because near distance 0 the gain is held at its maximum of 0.6. Key 6, at 3.2,
        // lies where neither limit applies and so has a real, falling slope.
        EXPECT_EQ(curve.GetKey(0).outSlope, 0.0f);
        // The key at d = 3.2 (time 0.032): f = 0.8 / 2.1, its slope scaled by the max distance.
        const Keyframe& key = curve.GetKey(6);
        EXPECT_FLOAT_EQ(key.time, 0.032f);
        EXPECT_NEAR(key.value, 0.8f / 2.1f, 1e-6f);
        EXPECT_LT(key.outSlope, 0.0f);
        EXPECT_NEAR(CalculateRolloff(*source.GetRolloffSnapshot(), 3.2f), 0.8f / 2.1f, 1e-5f);
    }
}

TEST_F(AudioSourceSpatial, VersionTwoCurvesAreScaledToNormalisedDistance)
{
    AudioSource& source = LooseSource();
    OldSourceV2 old;
    // Slopes must be scaled the opposite way to times: time 50 becomes 50 / 50 = 1, while a slope
    // of -0.02 per unit of distance becomes -0.02 * 50 = -1 per unit of normalised distance.
    old.rolloff.GetKey(0).outSlope = -0.02f;
    ReadOld(source, old, true);
    EXPECT_EQ(source.GetMaxDistance(), 50.0f);
    EXPECT_FLOAT_EQ(source.GetRolloffCurve().GetKey(1).time, 1.0f);
    EXPECT_FLOAT_EQ(source.GetRolloffCurve().GetKey(0).outSlope, -1.0f);
    EXPECT_FLOAT_EQ(source.GetPanLevelCurve().GetKey(1).time, 0.5f);
    EXPECT_FLOAT_EQ(source.GetSpreadCurve().GetKey(0).time, 0.2f);
    // Halfway between (0, 1) with slope -1 and (1, 0) with slope 0: 0.5 - 1/8.
    EXPECT_NEAR(CalculateRolloff(*source.GetRolloffSnapshot(), 25.0f), 0.375f, 1e-5f);
}

TEST_F(AudioSourceSpatial, ConsistencyClampsFillsEmptyCurvesAndTurnsStoredNaNsIntoDefaults)
{
    AudioSource& source = LooseSource();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    source.SetRolloffCurve(AnimationCurve());
    source.SetPanLevelCurve(AnimationCurve());
    // A level of 4 would mean 1440 degrees. The consistency check holds it to 1, which reads back
    // as 360.
    source.SetSpreadCurve(Curve({{0.0f, 4.0f}}));
    ByteArray bytes;
    WriteObjectToMemory(bytes, source, 0);
    AudioSource& read = LooseSource();
    ReadObjectFromMemory(read, bytes, 0);
    read.CheckConsistency();
    EXPECT_EQ(read.GetRolloffCurve().GetKeyCount(), 2);
    EXPECT_EQ(read.GetPanLevel(), 1.0f);
    EXPECT_EQ(read.GetSpread(), 360.0f);

    struct Case
    {
        const char* field;
        float stored;
        float (AudioSource::*get)() const;
        float expected;
    };
    // The max distance of 0.5 lies below the default min of 1 and is lifted to just above it, min
    // + 0.000001, so the range never becomes empty. NaN needs its own handling since it passes
    // through ordinary comparisons: it becomes the field's default, while finite values go to the
    // nearest limit.
    const Case cases[] = {
        {"m_Volume", nan, &AudioSource::GetVolume, 1.0f},      {"m_Volume", 3.0f, &AudioSource::GetVolume, 1.0f},
        {"m_Pitch", nan, &AudioSource::GetPitch, 1.0f},        {"m_Pitch", -9.0f, &AudioSource::GetPitch, -3.0f},
        {"DopplerLevel", nan, &AudioSource::GetDopplerLevel, 1.0f},
        {"MinDistance", nan, &AudioSource::GetMinDistance, 1.0f},
        {"MaxDistance", nan, &AudioSource::GetMaxDistance, 500.0f},
        {"MaxDistance", 0.5f, &AudioSource::GetMaxDistance, 1.000001f},
        {"Pan2D", nan, &AudioSource::GetPan, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.field << " = " << c.stored);
        // Stored through a one-field layout of the same name (the setters would clamp).
        OneStoredFloat layout{c.stored, c.field};
        AudioSource& target = LooseSource();
        ReadOld(target, layout, false);
        target.CheckConsistency();
        EXPECT_FLOAT_EQ((target.*c.get)(), c.expected);
    }
}

TEST_F(AudioSourceSpatial, ResetRestoresTheDefaultsButKeepsTheClip)
{
    Manager();
    AudioClip& clip = Tone(44100, 441);
    AudioSource& source = SourceAt(&clip, Vector3f(0, 0, 0));
    source.SetVolume(0.1f);
    source.SetRolloffMode(kRolloffLinear);
    source.SetIgnoreListenerPause(true);
    source.SetSpread(100.0f);
    source.Reset();
    EXPECT_EQ(source.GetClip(), &clip);
    EXPECT_EQ(source.GetVolume(), 1.0f);
    EXPECT_EQ(source.GetRolloffMode(), kRolloffLogarithmic);
    EXPECT_FALSE(source.GetIgnoreListenerPause());
    EXPECT_EQ(source.GetSpread(), 0.0f);
    // Reset also fills in the two-key rolloff curve, unlike a newly produced source, whose curve
    // is empty.
    EXPECT_EQ(source.GetRolloffCurve().GetKeyCount(), 2);
}

// ---- the mixing thread ----

TEST_F(AudioSourceSpatial, SettersAndDestructionRacingTheMixingThreadsRolloff)
{
    UseOfflineMixer(48000, 256);
    AudioManager& manager = Manager();
    ListenerAt(Vector3f(0, 0, 0));
    AudioClip& clip = Tone(48000, 48000);
    std::vector<AudioSource*> sources;
    for (int i = 0; i < 4; ++i)
    {
        AudioSource& source = SourceAt(&clip, Vector3f(float(i + 2), 0, 0));
        // Looping keeps the main voices alive through all rounds, so the mixer has rolloffs to ask
        // for until the sources are destroyed.
        source.SetLoop(true);
        source.Play();
        source.PlayOneShot(clip, 0.5f);
        sources.push_back(&source);
    }
    manager.Update();
    // The offline output mixes on whichever thread asks: here a second thread stands for the
    // kit's mixing thread while the main thread changes and destroys what the rolloff reads.
    std::atomic<bool> done{false};
    // Counts finished blocks, so the main thread can wait for mixing to have happened instead of
    // sleeping for a guessed time.
    std::atomic<int> blocks{0};
    // Keep this stretch free of early returns, ASSERT macros included: destroying a std::thread
    // that has not been joined ends the process. The block holds 256 frames of two channels, hence
    // 512 floats.
    std::thread mixer([&] {
        std::vector<float> block(512);
        while (!done.load())
        {
            manager.GetSystem()->MixOffline(block.data(), 256);
            blocks.fetch_add(1);
        }
    });
    for (int round = 0; round < 200; ++round)
    {
        AudioSource& source = *sources[round % sources.size()];
        // The different remainders keep the settings out of step, so many combinations meet the
        // mixer. Some have a max below the min: round 7 asks for min 2 and max 1. The curve's last
        // key moves between 0.25 and 1.
        source.SetRolloffMode(round % 3);
        source.SetMinDistance(float(round % 5));
        source.SetMaxDistance(float(round % 7) + 1.0f);
        source.SetRolloffCurve(Curve({{0.0f, 1.0f}, {float(round % 4) / 4.0f + 0.25f, 0.0f}}));
        if (round % 50 == 49)
            source.PlayOneShot(clip, 0.25f);
        manager.Update();
    }
    // The rounds may finish before the mixer has done much. Waiting for 20 blocks makes sure it is
    // running when the destruction starts.
    while (blocks.load() < 20)
        std::this_thread::yield();
    // Sources and their one-shot records go while their voices mix.
    for (AudioSource* source : sources)
        DestroyObjectImmediate(source);
    // The clip goes after the sources that play it, still with the mixer running.
    DestroyObjectImmediate(&clip);
    const int afterDestruction = blocks.load();
    // One block may already have been under way when the count was read, so at least nine of these
    // ten start after everything is destroyed. A voice still asking for the rolloff of a destroyed
    // source would do so in them.
    while (blocks.load() < afterDestruction + 10)
        std::this_thread::yield();
    done.store(true);
    // Joined before the system is queried, so the count is read with no mix in progress, and
    // before the atomics captured by reference go out of scope.
    mixer.join();
    // Starts at -1, so a call that leaves it unwritten cannot pass for zero playing channels.
    int playing = -1;
    manager.GetSystem()->GetChannelsPlaying(&playing);
    EXPECT_EQ(playing, 0);
}
