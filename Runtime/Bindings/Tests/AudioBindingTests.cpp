// The audio module's calls through scripts on a recording kit. The built-in filters: values stored
// unclamped and pushed to the effect unit as written (the kit keeps its own limits), the echo
// delay's whole milliseconds, numbers no script should send, the chorus feedback that is not there,
// and destroyed filters. The microphone: devices by name, and recordings scripts should not ask for.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioFilters.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/Kit/RecordingAudioKit.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/UserAuthorization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Runs the audio module on a kit that records its calls, so tests can see what a script's write
// sends to it. The fixture installs the kit factory, wakes an AudioManager and makes a game object
// that carries the filters under test. Each test runs a managed check and compares its answer
// string, and most then look at native fields or at the recorded calls. The pointer here is filled
// when the factory runs and is shared by the tests and LastPush.
RecordingAudioKit* g_Kit = nullptr;
AudioKitSystem* MakeRecordingKit()
{
    g_Kit = RecordingAudioKit::Create();
    return g_Kit;
}

class AudioFilterBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        // The factory has to be in place before the manager wakes, because g_Kit is set only when
        // the factory is called.
        SetAudioKitSystemFactory(&MakeRecordingKit);
        manager = static_cast<AudioManager*>(ProduceObject(ClassID::AudioManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kAudioManagerSlot, manager);
        manager->AwakeAfterLoad(0);
        ASSERT_TRUE(manager->HasInitializedSystem());
        gameObject = Morvo::GameObject::CreateWithComponents("Filtered", "Transform", "AudioListener", nullptr);
        ASSERT_NE(gameObject, nullptr);
    }
    void TearDown() override
    {
        // Google Test runs TearDown even after a fatal failure in SetUp, so the game object may
        // not have been made.
        if (gameObject != nullptr)
            DestroyObjectImmediate(gameObject);
        // The components are gone by now, so they were destroyed while the manager was still in
        // its slot. The slot is emptied before the manager is deleted so that it never holds a
        // dangling pointer.
        SetManagerInContext(kAudioManagerSlot, nullptr);
        DeleteObject(manager);
        SetAudioKitSystemFactory(nullptr);
        g_Kit = nullptr;
    }
    template <typename T>
    T& Add()
    {
        Component* component = Morvo::AddComponent(*gameObject, T::kClassID, nullptr, nullptr);
        EXPECT_NE(component, nullptr);
        return *static_cast<T*>(component);
    }
    // Returns the value of the newest recorded SetParameter call for one parameter of the filter's
    // unit, or an empty string if there was none. A call ending in SetParameter(0, 250) gives 250
    // for index 0.
    std::string LastPush(const AudioFilter& filter, int index) const
    {
        // The comma after the index keeps parameter 1 from also matching 10 or 11.
        const std::string prefix = g_Kit->NameOf(filter.GetDSP()) + ".SetParameter(" + std::to_string(index) + ", ";
        std::string last;
        for (const std::string& call : g_Kit->CallsOf(g_Kit->NameOf(filter.GetDSP()) + ".SetParameter"))
        {
            // The extra 1 taken off the length drops the closing parenthesis.
            if (call.compare(0, prefix.size(), prefix) == 0)
                last = call.substr(prefix.size(), call.size() - prefix.size() - 1);
        }
        return last;
    }

    AudioManager* manager = nullptr;
    Morvo::GameObject* gameObject = nullptr;
};
} // namespace

TEST_F(AudioFilterBindings, ScriptValuesAreStoredAsWrittenAndPushedToTheUnit)
{
    auto& echo = Add<AudioEchoFilter>();
    auto& chorus = Add<AudioChorusFilter>();
    auto& highPass = Add<AudioHighPassFilter>();
    auto& distortion = Add<AudioDistortionFilter>();
    ASSERT_NE(echo.GetDSP(), nullptr);
    void* arguments[] = {WrapperForObject(&echo), WrapperForObject(&chorus), WrapperForObject(&highPass),
                         WrapperForObject(&distortion)};
    // Adding the filters may already have pushed values, so the record is emptied to leave only
    // what the script's writes cause.
    g_Kit->ClearCalls();
    EXPECT_EQ(RunCheckWith("AudioFilterChecks", "Settings", arguments, 4),
              "250,2,-1,0.25|300,0.5,0.75,0.1,0.2,0.3,0.4,0|30000,20|0.75");
    EXPECT_EQ(echo.m_Delay, 250u);
    EXPECT_EQ(chorus.m_Delay, 300.0f) << "a script write is not clamped";
    EXPECT_EQ(LastPush(echo, 0), "250");
    EXPECT_EQ(LastPush(echo, 1), "2");
    EXPECT_EQ(LastPush(chorus, 4), "300");
    EXPECT_EQ(LastPush(highPass, 0), "30000");
    EXPECT_EQ(LastPush(distortion, 0), "0.75");
    // An empty answer means no push for this index, which agrees with the final 0 in the chorus
    // group above.
    EXPECT_EQ(LastPush(chorus, 7), "") << "the feedback write reaches nothing";
    EXPECT_TRUE(g_Kit->CallsOf(g_Kit->NameOf(echo.GetDSP()) + ".SetParameter(2").empty());
}

TEST_F(AudioFilterBindings, OddNumbersGiveADefinedDelayAndNeverCrash)
{
    auto& echo = Add<AudioEchoFilter>();
    auto& chorus = Add<AudioChorusFilter>();
    void* arguments[] = {WrapperForObject(&echo), WrapperForObject(&chorus)};
    // NaN stores 0; beyond the 64-bit range the count saturates and keeps its low 32 bits; a value
    // past 2^32 keeps its low 32 bits; -1 wraps.
    EXPECT_EQ(RunCheckWith("AudioFilterChecks", "OddNumbers", arguments, 2),
              "0,4294967296,0,4096,4294967296|True");
    // This is -1 wrapped to 32 bits, 4294967295. Single precision cannot hold that number, so the
    // script reads it back as 4294967296.
    EXPECT_EQ(echo.m_Delay, 0xFFFFFFFFu);
    echo.CheckConsistency();
    EXPECT_EQ(echo.m_Delay, 10u) << "the next validation clamps the wrapped delay";
}

TEST_F(AudioFilterBindings, DestroyedFiltersRaiseButTheFeedbackBodiesTouchNothing)
{
    auto& echo = Add<AudioEchoFilter>();
    auto& chorus = Add<AudioChorusFilter>();
    void* arguments[] = {WrapperForObject(&echo), WrapperForObject(&chorus)};
    const std::string gone = "System.NullReferenceException: ";
    // Three accesses raise with an empty message after the colon, while the last two parts show
    // the feedback write passing and its read giving 0.
    EXPECT_EQ(RunCheckWith("AudioFilterChecks", "Destroyed", arguments, 2),
              gone + "|" + gone + "|" + gone + "|ok|0");
}

TEST_F(AudioFilterBindings, AReverbFilterRoomWrittenByAScriptSticksOnlyUnderAUserPreset)
{
    auto& reverb = Add<AudioReverbFilter>();
    ASSERT_NE(reverb.GetDSP(), nullptr);
    void* arguments[] = {WrapperForObject(&reverb)};
    EXPECT_EQ(RunCheckWith("AudioReverbFilterChecks", "Room", arguments, 1), "27,-20000,-1000,-20000,40,True");
    // The unit was last sent the same room value that the script read back last, so the stored
    // value and the unit agree at the end.
    EXPECT_EQ(LastPush(reverb, 1), "-20000");
    EXPECT_EQ(reverb.m_ReverbPreset, 40);
}

TEST_F(AudioFilterBindings, AReverbZoneClampsEveryWriteAndSendsItsRecordAtOnce)
{
    auto* zone = static_cast<AudioReverbZone*>(Morvo::AddComponent(*gameObject, ClassID::AudioReverbZone, nullptr, nullptr));
    ASSERT_NE(zone, nullptr);
    ASSERT_NE(zone->GetKitReverb(), nullptr);
    void* arguments[] = {WrapperForObject(zone)};
    EXPECT_EQ(RunCheckWith("AudioReverbZoneChecks", "Settings", arguments, 1), "-10000,10,0,20,-10000,0");
    // Starts zeroed, so the -1 and the flags expected below can only have come from the kit's
    // reverb. No frame is stepped before the read, which means the script's write itself must have
    // sent the record.
    AudioReverbProperties sent{};
    zone->GetKitReverb()->GetProperties(&sent);
    EXPECT_EQ(sent.Environment, -1) << "preset 0's silent record, in the same frame";
    EXPECT_EQ(sent.Flags, 0x33Fu);
}

TEST_F(AudioFilterBindings, ALowPassCutoffPastTheKitsRangeIsStoredAndPushedAsWritten)
{
    auto& lowPass = Add<AudioLowPassFilter>();
    ASSERT_NE(lowPass.GetDSP(), nullptr);
    void* arguments[] = {WrapperForObject(&lowPass)};
    EXPECT_EQ(RunCheckWith("AudioLowPassFilterChecks", "Cutoff", arguments, 1), "30000,0.5");
    // The record holds the argument as the filter passed it, so a limit applied before the call
    // would show up here.
    EXPECT_EQ(LastPush(lowPass, 0), "30000");
    EXPECT_EQ(LastPush(lowPass, 1), "0.5");
}

TEST_F(AudioFilterBindings, MicrophoneDevicesByNameAndRecordingsScriptsShouldNotAskFor)
{
    // Two devices share a name on purpose: the script must see the second as "Mic 1" to be able to
    // address it.
    g_Kit->recordDriverNames = {"Mic", "Mic"};
    g_Kit->SetValues("System.RecordDriverCaps", {double(kAudioCapsOutputFormatPCM16), 8000, 48000});
    // Only device 1 is given this position, so reading 1234 shows that the name "Mic 1" led to the
    // second device.
    g_Kit->SetValues("System.RecordPosition1", {1234});
    EXPECT_EQ(RunCheckWith("MicrophoneChecks", "Devices", nullptr, 0),
              "Mic,Mic 1|8000-48000|1234|True,False|Microphone,1,44100,44100");
    // "not a device" and a null name address device 0, "Mic 1" device 1.
    EXPECT_EQ(g_Kit->CallsOf("System.RecordStart").size(), 1u);
    // Searching back from position 0 can only match at the start, so this tests the device number
    // and leaves the remaining arguments open.
    EXPECT_EQ(g_Kit->CallsOf("System.RecordStart")[0].rfind("System.RecordStart(0, ", 0), 0u);
    EXPECT_TRUE(g_Kit->HasCall("System.GetRecordPosition(1)"));
    EXPECT_TRUE(g_Kit->HasCall("System.RecordStop(0)"));

    // The first check has already used the kit, so the sounds are compared with a count taken here
    // and not with zero.
    const int createdBefore = int(g_Kit->CallsOf("System.CreateSound").size());
    EXPECT_EQ(RunCheckWith("MicrophoneChecks", "OddArguments", nullptr, 0), "True,True,True,True");
    EXPECT_EQ(int(g_Kit->CallsOf("System.CreateSound").size()), createdBefore) << "no sound sized by a script's number";

    ResetUserAuthorizationState(kUserAuthorizationWebCam);
    EXPECT_EQ(RunCheckWith("MicrophoneChecks", "WithoutAccess", nullptr, 0), "0|True");
    // Puts the default authorization back so that the restricted state does not reach later tests.
    // The expectation above does not end the test when it fails, so this line still runs.
    ResetUserAuthorizationState();
}
