/*
 * Runs the audio manager against a kit that records its calls, and checks how it opens the system,
 * picks an output and speaker mode, reports errors and applies volume and 3D settings. A test that
 * needs special conditions sets prepareKit first, so the fake already has its refusals or driver
 * list when the manager starts to use it. InitializeAudioSystem or AwakeAfterLoad then opens the
 * system, and the recorded calls are compared with the expected ones. Tests that loop over cases
 * delete their manager after each pass.
 */
#include "Runtime/Audio/Tests/AudioTestSupport.h"

#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/ModuleRegistry.h"
#include "Runtime/Player/PlayerLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using AudioManagerOnTheFake = AudioClassesTest;

namespace
{
// The full call list of a successful start, in order. Group#0 is the master, and the others are
// numbered as they are created: 1 FX_IgnoreVol, 2 FX_UseVol, 3 NoFX_IgnoreVol, 4 NoFX_UseVol. The
// AddGroup calls therefore put each UseVol group under its IgnoreVol group, and both IgnoreVol
// groups under the master.
const std::vector<std::string> kInitializationCalls = {
    "System.GetNumDrivers()",
    "System.GetDriver()",
    "System.GetDriverCaps(0)",
    "System.SetSpeakerMode(2)",
    "System.Init(100, 0x0, null)",
    "System.SetStreamBufferSize(64000, 8)",
    "System.SetCallback(set)",
    "System.Set3DRolloffCallback(set)",
    "System.GetMasterChannelGroup()",
    "System.CreateChannelGroup(\"FX_IgnoreVol\")",
    "System.CreateChannelGroup(\"FX_UseVol\")",
    "System.CreateChannelGroup(\"NoFX_IgnoreVol\")",
    "System.CreateChannelGroup(\"NoFX_UseVol\")",
    "Group#0.AddGroup(Group#1)",
    "Group#1.AddGroup(Group#2)",
    "Group#0.AddGroup(Group#3)",
    "Group#3.AddGroup(Group#4)",
};

// A null group gives an empty name, so a missing parent fails a comparison instead of crashing the
// test. The buffer starts zeroed and stays a valid string if GetName writes nothing.
std::string GroupName(AudioKitChannelGroup* group)
{
    char name[32] = {};
    if (group != nullptr)
        group->GetName(name, sizeof(name));
    return name;
}
} // namespace

TEST_F(AudioManagerOnTheFake, InitializationMakesTheGroupTreeInOrder)
{
    AudioManager& manager = MakeManager();
    // Called directly and not through AwakeAfterLoad, which also applies the volume and 3D
    // settings and would add calls to the list compared next.
    ASSERT_TRUE(manager.InitializeAudioSystem());
    EXPECT_EQ(kit->calls, kInitializationCalls);
    const std::pair<AudioKitChannelGroup*, const char*> groups[] = {
        {manager.GetFXIgnoreVolumeGroup(), "master"},
        {manager.GetFXUseVolumeGroup(), "FX_IgnoreVol"},
        {manager.GetNoFXIgnoreVolumeGroup(), "master"},
        {manager.GetNoFXUseVolumeGroup(), "NoFX_IgnoreVol"},
    };
    AudioKitChannelGroup* master = nullptr;
    kit->GetMasterChannelGroup(&master);
    for (const auto& [group, parentName] : groups)
    {
        ASSERT_NE(group, nullptr);
        AudioKitChannelGroup* parent = nullptr;
        group->GetParentGroup(&parent);
        // The master is recognised by its pointer, the other parents by their names.
        if (std::string(parentName) == "master")
            EXPECT_EQ(parent, master) << GroupName(group);
        else
            EXPECT_EQ(GroupName(parent), parentName) << GroupName(group);
    }
}

TEST_F(AudioManagerOnTheFake, EachFailingStepLogsItsPrefixWithTheKitsTextAndStops)
{
    struct Case
    {
        const char* operation;
        const char* prefix;
    };
    // Several steps share a prefix: Init and SetStreamBufferSize both report a failed
    // initialization, and the three group operations report the channel groups. The order of the
    // rows is the order in which the steps run.
    const Case cases[] = {
        {"System.GetNumDrivers", "Audio kit failed to get number of drivers ... "},
        {"System.GetDriverCaps", "Audio kit failed to get driver capabilities ... "},
        {"System.Init", "Audio kit failed to initialize ... "},
        {"System.SetStreamBufferSize", "Audio kit failed to initialize ... "},
        {"System.SetCallback", "Audio kit failed to setup system callbacks ... "},
        {"System.Set3DRolloffCallback", "Audio kit failed to setup channel callbacks ... "},
        {"System.GetMasterChannelGroup", "Audio kit failed to setup channel groups ... "},
        {"System.CreateChannelGroup", "Audio kit failed to setup channel groups ... "},
        {"Group.AddGroup", "Audio kit failed to setup channel groups ... "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.operation);
        // Static, so that the lambda can read it without a capture; it is set anew for each case
        // before the manager is made.
        static const char* failing = nullptr;
        failing = c.operation;
        prepareKit = [](RecordingAudioKit& made) { made.SetResult(failing, kAudioErrOutputInit); };
        AudioManager& manager = MakeManager();
        LogCapture log;
        EXPECT_FALSE(manager.InitializeAudioSystem());
        const std::string expected = std::string(c.prefix) + AudioKitErrorString(kAudioErrOutputInit);
        EXPECT_EQ(1, log.CountContaining(expected));
        EXPECT_EQ(manager.GetLastErrorCode(), kAudioErrOutputInit);
        EXPECT_EQ(std::string(manager.GetLastErrorText().CStr()), AudioKitErrorString(kAudioErrOutputInit));
        // Nothing after the failing step is asked of the kit.
        const std::string operation = std::string(c.operation).substr(std::string(c.operation).find('.') + 1) + "(";
        // Only the part after the dot is compared, since a call is recorded as "Group#0.AddGroup("
        // while the case says "Group.AddGroup". The bracket added to the operation keeps a longer
        // name with the same beginning from matching.
        const std::string& last = kit->calls.back();
        EXPECT_EQ(last.substr(last.find('.') + 1, operation.size()), operation) << last;
        DeleteObject(&manager);
    }
}

TEST_F(AudioManagerOnTheFake, AnUninitialisedSystemIsReused)
{
    prepareKit = [](RecordingAudioKit& made) { made.SetResult("System.Init", kAudioErrOutputInit); };
    AudioManager& manager = MakeManager();
    LogCapture log;
    EXPECT_FALSE(manager.InitializeAudioSystem());
    // The failed start leaves the system in place but uninitialised, and the manager still returns
    // it. Its pointer is kept to prove that the second attempt works on the same one.
    RecordingAudioKit* first = kit;
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(manager.HasInitializedSystem());
    EXPECT_EQ(manager.GetSystem(), first);

    first->SetResult("System.Init", kAudioOK);
    // With the first attempt's calls cleared, the System.Init found below can only come from the
    // second attempt.
    first->ClearCalls();
    EXPECT_TRUE(manager.InitializeAudioSystem());
    EXPECT_EQ(kit, first) << "no second system is made";
    EXPECT_EQ(manager.GetSystem(), first);
    EXPECT_TRUE(manager.HasInitializedSystem());
    EXPECT_TRUE(first->HasCall("System.Init(100, 0x0, null)"));
}

TEST_F(AudioManagerOnTheFake, WithoutOutputDriversTheNoSoundOutputIsChosenAndPlayStillWorks)
{
    prepareKit = [](RecordingAudioKit& made) { made.outputDriverNames.clear(); };
    AudioManager& manager = MakeManager();
    ASSERT_TRUE(manager.InitializeAudioSystem());
    // The order matters: the no-sound output is set right after the count comes back as zero,
    // before the driver is asked for.
    const std::vector<std::string> start(kit->calls.begin(), kit->calls.begin() + 3);
    EXPECT_EQ(start, (std::vector<std::string>{"System.GetNumDrivers()", "System.SetOutput(2)", "System.GetDriver()"}));
    const char bytes[64] = {};
    // A sound opened from memory arrives as a bare pointer, so its size has to travel in this
    // structure, and cbsize states the size of the structure itself.
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.length = sizeof(bytes);
    AudioKitSound* sound = manager.CreateSound(bytes, &info, kAudioModeOpenMemory);
    ASSERT_NE(sound, nullptr);
    EXPECT_FALSE(manager.PlaySound(sound, false).IsNull());
}

TEST_F(AudioManagerOnTheFake, SpeakerModeIsLoweredToThePanelExceptMatrixAndFallsBackToStereo)
{
    // The project's mode and the panel's mode go in, and the SetSpeakerMode calls come out in
    // order. Mode 5 on panel 2 is lowered to 2 and asked for once. Mode 7 stays although it is the
    // higher number. Mode 3 fits under panel 6 but is refused, so a second call asks for 2 and the
    // fallback is logged.
    struct Case
    {
        const char* name;
        int project;
        int panel;
        bool refuseProjectMode;
        std::vector<std::string> speakerCalls;
        bool fallbackLogged;
    };
    const Case cases[] = {
        {"5.1 on a stereo panel", 5, 2, false, {"System.SetSpeakerMode(2)"}, false},
        {"matrix 5.1 on a stereo panel stays", 7, 2, false, {"System.SetSpeakerMode(7)"}, false},
        {"stereo on a 7.1 panel", 2, 6, false, {"System.SetSpeakerMode(2)"}, false},
        {"quad refused", 3, 6, true, {"System.SetSpeakerMode(3)", "System.SetSpeakerMode(2)"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        static const Case* current = nullptr;
        current = &c;
        prepareKit = [](RecordingAudioKit& made) {
            // The last of the four values is the panel's speaker mode, which GetSpeakerModeCaps
            // returns at the end of the case.
            made.SetValues("System.DriverCaps", {0, 8000, 192000, double(current->panel)});
            // The refusal is tied to the call with its argument. Refusing SetSpeakerMode as a
            // whole would also fail the stereo retry, and the start with it.
            if (current->refuseProjectMode)
                made.SetResult("System.SetSpeakerMode(" + std::to_string(current->project) + ")",
                               kAudioErrInvalidSpeaker);
        };
        AudioManager& manager = MakeManager();
        manager.m_DefaultSpeakerMode = c.project;
        LogCapture log;
        EXPECT_TRUE(manager.InitializeAudioSystem());
        EXPECT_EQ(kit->CallsOf("System.SetSpeakerMode"), c.speakerCalls);
        EXPECT_EQ(c.fallbackLogged ? 1 : 0,
                  log.CountContaining("Audio kit could not set speaker mode to the one specified in the project "
                                      "settings. Falling back to stereo."));
        EXPECT_EQ(manager.GetSpeakerModeCaps(), c.panel);
        DeleteObject(&manager);
    }
}

TEST_F(AudioManagerOnTheFake, CommandLineSetsProfilerFlagAndDebugLevel)
{
    struct Case
    {
        std::initializer_list<const char*> arguments;
        const char* initCall;
        int debugLevel;
    };
    // The profiler switch sets 0x20 in the init flags, and its upper and lower case forms both
    // work. A debug level switch with no number after it leaves the level at 0.
    const Case cases[] = {
        {{"player"}, "System.Init(100, 0x0, null)", 0},
        {{"player", "-audioprofiler"}, "System.Init(100, 0x20, null)", 0},
        {{"player", "-AudioProfiler", "-audiodebuglevel", "3"}, "System.Init(100, 0x20, null)", 3},
        {{"player", "-audiodebuglevel"}, "System.Init(100, 0x0, null)", 0},
    };
    for (const Case& c : cases)
    {
        SetTestCommandLine(c.arguments);
        // Starts from a level that no case expects, so a 0 afterwards proves that the manager
        // wrote it.
        AudioKitSetDebugLevel(7);
        AudioManager& manager = MakeManager();
        ASSERT_TRUE(manager.InitializeAudioSystem());
        EXPECT_TRUE(kit->HasCall(c.initCall)) << c.initCall;
        EXPECT_EQ(AudioKitGetDebugLevel(), c.debugLevel) << c.initCall;
        DeleteObject(&manager);
    }
    // The debug level is not tied to a manager and would outlast this test, so it is put back to
    // 0.
    AudioKitSetDebugLevel(0);
}

TEST_F(AudioManagerOnTheFake, DeviceListCallbackSelectsTheDefaultDriver)
{
    AudioManager& manager = MakeManager();
    ASSERT_TRUE(manager.InitializeAudioSystem());
    kit->ClearCalls();
    EXPECT_EQ(kAudioOK, AudioManager::OnDeviceListChanged(kit, 1, nullptr, nullptr));
    EXPECT_TRUE(kit->calls.empty()) << "other callback types are ignored";

    EXPECT_EQ(kAudioOK, AudioManager::OnDeviceListChanged(kit, kAudioSystemCallbackDeviceListChanged, nullptr, nullptr));
    EXPECT_EQ(kit->calls, (std::vector<std::string>{"System.GetNumDrivers()", "System.SetDriver(0)"}));

    kit->ClearCalls();
    // With no driver left there is nothing to select: the count is asked for, SetDriver is not
    // called, and the callback still returns success.
    kit->outputDriverNames.clear();
    EXPECT_EQ(kAudioOK, AudioManager::OnDeviceListChanged(kit, kAudioSystemCallbackDeviceListChanged, nullptr, nullptr));
    EXPECT_EQ(kit->calls, (std::vector<std::string>{"System.GetNumDrivers()"}));

    // A driver is present again, so the callback gets as far as SetDriver, whose error it both
    // logs and returns.
    kit->outputDriverNames = {"Recording output"};
    kit->SetResult("System.SetDriver", kAudioErrOutputInit);
    LogCapture log;
    EXPECT_EQ(kAudioErrOutputInit,
              AudioManager::OnDeviceListChanged(kit, kAudioSystemCallbackDeviceListChanged, nullptr, nullptr));
    EXPECT_EQ(1, log.CountContaining(std::string("Default audio device was changed, but the audio system failed to "
                                                 "initialize it (") +
                                     AudioKitErrorString(kAudioErrOutputInit) + ")."));

    // SetDriver is still set to fail with another error, so the code returned here shows that a
    // failed count ends the callback first.
    kit->SetResult("System.GetNumDrivers", kAudioErrOutputDriverCall);
    EXPECT_EQ(kAudioErrOutputDriverCall,
              AudioManager::OnDeviceListChanged(kit, kAudioSystemCallbackDeviceListChanged, nullptr, nullptr));
}

TEST_F(AudioManagerOnTheFake, AwakeAppliesVolumeAndThe3DSettings)
{
    // The fields are set before waking, which is when they are applied. Doppler 2 and rolloff 0.5
    // arrive as the first and third arguments of Set3DSettings.
    AudioManager& manager = MakeManager();
    manager.m_Volume = 0.25f;
    manager.m_DopplerFactor = 2.0f;
    manager.m_RolloffScale = 0.5f;
    manager.AwakeAfterLoad(0);
    ASSERT_TRUE(manager.HasInitializedSystem());
    EXPECT_EQ(manager.GetListenerVolume(), 0.25f);
    EXPECT_EQ(kit->Values("Group#2.Volume"), std::vector<double>{0.25});
    EXPECT_EQ(kit->Values("Group#4.Volume"), std::vector<double>{0.25});
    EXPECT_EQ(kit->Values("Group#1.Volume"), std::vector<double>{1.0}) << "FX_IgnoreVol ignores the listener volume";
    EXPECT_TRUE(kit->HasCall("System.Set3DSettings(2, 1, 0.5)"));

    // Once the system is open, a new listener volume reaches both UseVol groups at once, without
    // an Update.
    manager.SetListenerVolume(0.75f);
    EXPECT_EQ(kit->Values("Group#2.Volume"), std::vector<double>{0.75});
    EXPECT_EQ(kit->Values("Group#4.Volume"), std::vector<double>{0.75});
}

TEST_F(AudioManagerOnTheFake, PlayerLoopCellsReachTheManagerThroughTheModuleInterface)
{
    // The module is installed and registered before its interface is fetched; the assertion below
    // guards the calls made through that pointer.
    Audio::InstallModule();
    RegisterAudioModule();
    ASSERT_NE(AudioModuleInterface::Get(), nullptr);
    AudioManager& manager = MakeManager();
    AudioModuleInterface::Get()->AwakeAudioManager(0);
    ASSERT_TRUE(manager.HasInitializedSystem());
    // Clears the calls of the start, so that the update cell is seen to make exactly one call to
    // the kit.
    kit->ClearCalls();
    const PlayerLoopServices& services = GetPlayerLoopServices();
    services.audioUpdate();
    EXPECT_EQ(kit->calls, std::vector<std::string>{"System.Update()"});
    services.audioSetPaused(true);
    EXPECT_TRUE(manager.GetPause());
    services.audioSetPaused(false);
    EXPECT_FALSE(manager.GetPause());
    services.audioFixedUpdate();
    services.audioShutdown();

    // The services, the interface and the module hooks are shared by the whole process. They are
    // reset after the shutdown cell has run, so that later tests don't call into this one's
    // module.
    GetPlayerLoopServices() = PlayerLoopServices();
    AudioModuleInterface::Set(nullptr);
    SetBuiltinModuleHooks(kModuleAudio, {nullptr, nullptr});
    ResetModuleTableForTests();
}
