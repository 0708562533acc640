/*
 * Builds and clears the object runtime around each audio test and decides which kit system the
 * audio manager receives. The kit factories take no arguments, so the mixer settings travel to
 * them through file-level variables that they read when called. SetUp installs the recording
 * factory, so a test that wants a mixer must switch after SetUp and before its manager's system is
 * made.
 */
#include "Runtime/Audio/Tests/AudioTestSupport.h"

#include "Platform/Windows/CommandLine.h"
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/Tests/AudioTestComponents.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"

#include <string>
#include <vector>

RecordingAudioKit* AudioClassesTest::kit = nullptr;
void (*AudioClassesTest::prepareKit)(RecordingAudioKit& kit) = nullptr;

namespace
{
AudioOutputType g_MixerOutput = kAudioOutputOffline;
int g_OfflineRate = 48000;
// At the default rate, a block of 256 frames lasts 256 / 48000 s, about 5.3 ms.
unsigned g_OfflineBlock = 256;

// The strings own the text that the pointers refer to, and both outlive the call that fills them.
std::vector<std::string> g_Arguments;
std::vector<const char*> g_ArgumentPointers;
} // namespace

namespace
{
struct KitFactories
{
    static AudioKitSystem* Recording();
    static AudioKitSystem* Offline();
};
} // namespace

void SetTestCommandLine(std::initializer_list<const char*> arguments)
{
    g_Arguments.assign(arguments.begin(), arguments.end());
    g_ArgumentPointers.clear();
    // Pointers are taken only once all the strings are in place, since growing the vector could
    // move them and leave earlier pointers dangling.
    for (const std::string& argument : g_Arguments)
        g_ArgumentPointers.push_back(argument.c_str());
    SetupCommandLine(int(g_ArgumentPointers.size()), g_ArgumentPointers.data());
}

AudioKitSystem* KitFactories::Recording()
{
    RecordingAudioKit* made = RecordingAudioKit::Create();
    AudioClassesTest::kit = made;
    // caps, minimum and maximum rate, control-panel speaker mode
    made->SetValues("System.DriverCaps", {double(kAudioCapsOutputMultichannel), 8000, 192000, kAudioSpeakerModeStereo});
    // The kit is already published in `kit` here, so the hook and the test see the same object.
    if (AudioClassesTest::prepareKit != nullptr)
        AudioClassesTest::prepareKit(*made);
    return made;
}

AudioKitSystem* KitFactories::Offline()
{
    AudioKitSystem* system = nullptr;
    if (AudioKitSystem::Create(&system) != kAudioOK)
        return nullptr;
    system->SetOutput(g_MixerOutput);
    system->SetSoftwareFormat(g_OfflineRate, kAudioFormatPCMFloat, 0, 8, kAudioResamplerLinear);
    system->SetDSPBufferSize(g_OfflineBlock, 4);
    return system;
}

void AudioClassesTest::SetUp()
{
    // These statics outlast a single fixture, so a hook left by an earlier test is dropped here.
    kit = nullptr;
    prepareKit = nullptr;
    SetTestCommandLine({"player"});
    SetAudioKitSystemFactory(&KitFactories::Recording);
    SceneObjects::SupplyClassImplementations();
    Audio::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    SupplyAudioTestComponents();
    InitializeObjectRuntime();
    InitializeManagerContextClassIDs();
}

void AudioClassesTest::TearDown()
{
    // The live objects are gathered into a list first, and deleted while their classes, the
    // message handler and the registry still exist.
    dynamic_array<Object*> objects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
    kit = nullptr;
    ClearManagerContext();
    CleanupMessageHandler();
    CleanupAllClasses();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
    SetAudioKitSystemFactory(nullptr);
    SetTestCommandLine({"player"});
}

AudioManager& AudioClassesTest::MakeManager()
{
    AudioManager* manager =
        static_cast<AudioManager*>(ProduceObject(ClassID::AudioManager, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kAudioManagerSlot, manager);
    return *manager;
}

void AudioClassesTest::UseOfflineMixer(int sampleRate, unsigned blockFrames)
{
    // All three settings are written on each call, so values from an earlier test cannot linger.
    g_MixerOutput = kAudioOutputOffline;
    g_OfflineRate = sampleRate;
    g_OfflineBlock = blockFrames;
    SetAudioKitSystemFactory(&KitFactories::Offline);
}

void AudioClassesTest::UseNoSoundMixer(int sampleRate, unsigned blockFrames)
{
    UseOfflineMixer(sampleRate, blockFrames);
    // This must follow UseOfflineMixer, which sets the output to offline.
    g_MixerOutput = kAudioOutputNoSound;
}
