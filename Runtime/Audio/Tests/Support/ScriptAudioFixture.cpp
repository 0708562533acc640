/*
 * Gives each test an audio manager on the live managed runtime, plus shared helpers for calling
 * static script methods, collecting log entries and measuring rendered samples. SetUp only
 * installs the kit factory; the kit itself starts when StartKit chooses an output and wakes the
 * manager, so that call comes before any use of the system. Objects the helpers create are noted
 * by instance ID, and TearDown destroys those still alive before the manager goes.
 */
#include "Runtime/Audio/Tests/Support/ScriptAudioFixture.h"

#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/AudioTestComponents.h"
#include "Runtime/Audio/Tests/Support/AudioScriptRuntime.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace scriptaudio
{
std::vector<std::string>& Entries()
{
    // One list for the whole process, because the log listener is a plain function with no context
    // of its own; tests clear it before they start listening.
    static std::vector<std::string> entries;
    return entries;
}

bool CollectEntry(LogSeverity, const char* format, va_list arguments)
{
    char buffer[4096];
    // Text beyond 4095 characters is cut off, so a search of the entries cannot match anything
    // past that point.
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    Entries().push_back(buffer);
    return true;
}

int CountEntriesContaining(const char* text)
{
    int count = 0;
    for (const std::string& entry : Entries())
        count += entry.find(text) != std::string::npos ? 1 : 0;
    return count;
}

MonoClass* ScriptClass(const char* name)
{
    return AudioScriptClass(name);
}

int ReadStaticInt(const char* className, const char* field)
{
    MonoClass* klass = ScriptClass(className);
    // The runtime copies the field's raw value here, so the script's field has to be a 32-bit int.
    int value = -1;
    MONO(mono_field_static_get_value)(MONO(mono_class_vtable)(MONO(mono_domain_get)(), klass),
                                      MONO(mono_class_get_field_from_name)(klass, field), &value);
    return value;
}

MonoObject* CallStatic(const char* className, const char* method, void* first, void* second, void* third)
{
    // A parameter count of -1 matches a method with any number of parameters, so the name alone
    // must identify it.
    MonoMethod* found = MONO(mono_class_get_method_from_name)(ScriptClass(className), method, -1);
    EXPECT_NE(found, nullptr) << method;
    if (found == nullptr)
        return nullptr;
    // Value types are passed by address and objects as the object pointer itself. The method's
    // signature decides how many slots are read, so unused ones may stay null.
    void* arguments[3] = {first, second, third};
    MonoObject* exception = nullptr;
    // A managed exception is caught in the last argument and fails the test with its message
    // instead of going unhandled.
    MonoObject* result = MONO(mono_runtime_invoke)(found, nullptr, arguments, &exception);
    EXPECT_EQ(exception, nullptr) << method << ": "
                                  << (exception != nullptr ? ExtractManagedExceptionInfo(exception).message.c_str() : "");
    return result;
}

double Rms(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (float value : samples)
        sum += double(value) * value;
    // Samples 0.5 and -0.5 sum to 0.5 when squared, average 0.25 and give 0.5. An empty block
    // gives 0 rather than dividing by zero.
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

float Peak(const std::vector<float>& samples)
{
    float peak = 0.0f;
    // A NaN sample leaves the peak as it was, because std::max keeps its first argument when the
    // comparison is false; finiteness needs its own check.
    for (float value : samples)
        peak = std::max(peak, std::fabs(value));
    return peak;
}
} // namespace scriptaudio

namespace
{
// The factory takes no arguments, so StartKit passes the chosen output through this variable.
AudioOutputType g_Output = kAudioOutputOffline;
AudioKitSystem* MakeSystem()
{
    AudioKitSystem* system = nullptr;
    if (AudioKitSystem::Create(&system) != kAudioOK)
        return nullptr;
    system->SetOutput(g_Output);
    system->SetSoftwareFormat(48000, kAudioFormatPCMFloat, 0, 8, kAudioResamplerLinear);
    // Blocks of 256 frames at 48000 Hz last about 5.3 ms; rendering 1024 frames therefore calls a
    // script filter four times.
    system->SetDSPBufferSize(256, 4);
    return system;
}
} // namespace

void ScriptFilterTest::SetUp()
{
    ASSERT_NE(StartAudioScriptRuntime(&SupplyAudioTestComponents), nullptr) << "the managed runtime did not start";
    Audio::InstallModule();
    SetAudioKitSystemFactory(&MakeSystem);
    manager =
        static_cast<AudioManager*>(ProduceObject(ClassID::AudioManager, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kAudioManagerSlot, manager);
}

void ScriptFilterTest::TearDown()
{
    // Newest first, so a clip made after the speaker that plays it goes before it. The lookup by
    // ID skips objects a test has already destroyed.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
    {
        if (Object* object = FindObjectByInstanceID(*it))
            DestroyObjectImmediate(object);
    }
    DeleteObject(manager);
    SetManagerInContext(kAudioManagerSlot, nullptr);
    SetAudioKitSystemFactory(nullptr);
    g_Output = kAudioOutputOffline;
}

void ScriptFilterTest::StartKit(AudioOutputType output)
{
    // Set before the manager wakes, since the factory reads it while creating the system.
    g_Output = output;
    manager->AwakeAfterLoad(0);
    ASSERT_TRUE(manager->HasInitializedSystem());
}

Morvo::GameObject& ScriptFilterTest::Ear()
{
    Morvo::GameObject* ear = Morvo::GameObject::CreateWithComponents("ear", "Transform", nullptr);
    // Only the game object is noted; its components are destroyed with it.
    objects.push_back(ear->GetInstanceID());
    EXPECT_NE(Morvo::AddComponent(*ear, ClassID::AudioListener, nullptr, nullptr), nullptr);
    return *ear;
}

Morvo::GameObject& ScriptFilterTest::Speaker()
{
    Morvo::GameObject* speaker = Morvo::GameObject::CreateWithComponents("speaker", "Transform", nullptr);
    objects.push_back(speaker->GetInstanceID());
    return *speaker;
}

AudioSource& ScriptFilterTest::AddSource(Morvo::GameObject& gameObject)
{
    auto* source = static_cast<AudioSource*>(Morvo::AddComponent(gameObject, ClassID::AudioSource, nullptr, nullptr));
    EXPECT_NE(source, nullptr);
    // An ASSERT cannot return from a function that yields a reference, so the exception ends the
    // test instead.
    if (source == nullptr)
        throw std::runtime_error("no audio source");
    return *source;
}

MonoBehaviour& ScriptFilterTest::AddScript(Morvo::GameObject& gameObject, const char* className)
{
    MonoBehaviour* added = AddAudioScript(gameObject, className);
    EXPECT_NE(added, nullptr) << className;
    if (added == nullptr)
        throw std::runtime_error("the script could not be added");
    return *added;
}

AudioKitChannel ScriptFilterTest::PlayTone()
{
    AudioKitSystem* system = manager->GetSystem();
    // 4800 samples at 48000 Hz are 0.1 s, exactly 44 cycles of 440 Hz, so the loop joins without a
    // jump.
    const std::vector<float> tone = audiotest::Sine(4800, 1, 48000, 440.0f);
    AudioKitSound* sound = audiotest::CreateMemorySound(system, audiotest::BuildWav(tone, 1, 48000, kAudioFormatPCMFloat),
                                                        kAudioModeSoftware | kAudioMode2D | kAudioModeLoopNormal);
    AudioKitChannel channel;
    // Started paused, so that nothing is mixed before the channel is in its group.
    system->PlaySound(-1, sound, true, &channel);
    channel.SetChannelGroup(manager->GetFXUseVolumeGroup());
    channel.SetPaused(false);
    return channel;
}

AudioClip& ScriptClipTest::MakeRamp(int frames, bool stream)
{
    float start = 0.0f;
    // Reset comes before the clip is made, because a clip that is not streamed runs its reader
    // during creation.
    scriptaudio::CallStatic("ClipProbe", "Reset", &start);
    ManagedBool streamed = stream ? 1 : 0;
    return Adopt(scriptaudio::CallStatic("ClipProbe", "MakeRamp", &frames, &streamed));
}

AudioClip& ScriptClipTest::Adopt(MonoObject* managed)
{
    auto* clip = static_cast<AudioClip*>(managed != nullptr ? ManagedObjectToNativePointer(managed) : nullptr);
    EXPECT_NE(clip, nullptr);
    if (clip == nullptr)
        throw std::runtime_error("the script made no clip");
    objects.push_back(clip->GetInstanceID());
    return *clip;
}
