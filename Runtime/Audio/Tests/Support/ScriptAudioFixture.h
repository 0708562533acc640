#pragma once

// The fixture of the script-audio tests: the live managed runtime with the audio test scripts, an
// audio manager over a kit of 48 kHz float output in 256-frame blocks (offline on the test thread
// or on the kit's own mixing thread), and the objects a test made, destroyed after it.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

class MonoBehaviour;

namespace scriptaudio
{
// Every log entry while the listener is added, whatever its severity (a managed exception is an
// entry of its own kind).
std::vector<std::string>& Entries();
bool CollectEntry(LogSeverity severity, const char* format, va_list arguments);
int CountEntriesContaining(const char* text);

MonoClass* ScriptClass(const char* name);
int ReadStaticInt(const char* className, const char* field);
// Runs a static method of a test class with up to three arguments; its answer as the runtime boxed it.
MonoObject* CallStatic(const char* className, const char* method, void* first = nullptr, void* second = nullptr,
                       void* third = nullptr);
template <typename Result>
Result Unbox(MonoObject* result)
{
    return result != nullptr ? *static_cast<Result*>(MONO(mono_object_unbox)(result)) : Result();
}

double Rms(const std::vector<float>& samples);
float Peak(const std::vector<float>& samples);
} // namespace scriptaudio

class ScriptFilterTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void StartKit(AudioOutputType output);
    Morvo::GameObject& Ear();
    Morvo::GameObject& Speaker();
    static AudioSource& AddSource(Morvo::GameObject& gameObject);
    MonoBehaviour& AddScript(Morvo::GameObject& gameObject, const char* className);
    // A looping tone on a channel under FX_UseVol.
    AudioKitChannel PlayTone();

    AudioManager* manager = nullptr;
    std::vector<std::int32_t> objects;
};

class ScriptClipTest : public ScriptFilterTest
{
protected:
    // A clip from the script's AudioClip.Create with the probe's ramp reader, its ramp starting at 0.
    AudioClip& MakeRamp(int frames, bool stream);
    // The native clip of a managed one, destroyed after the test.
    AudioClip& Adopt(MonoObject* managed);
    static int Reads() { return scriptaudio::ReadStaticInt("ClipProbe", "Reads"); }
};
