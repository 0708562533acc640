#pragma once

// Script filters: a kit DSP whose read callback hands each mixed block to the OnAudioFilterRead
// method of a script behaviour. The callback runs on the kit's mixing thread without the kit's lock,
// so a script that takes its time holds up no audio call of the main thread; the thread attaches
// to the managed runtime on its first block and stays attached until it ends.

#include "Runtime/Audio/Kit/AudioKit.h"

#include <atomic>
#include <cstdint>

class AudioSource;
class MonoBehaviour;
class Behaviour;
struct MonoArray;
struct MonoObject;
struct ManagedMethod;

class ScriptFilterDSP
{
public:
    explicit ScriptFilterDSP(MonoBehaviour& behaviour);
    // Main thread: releases the DSP and forgets the behaviour, so that no block begins on it again.
    // A block under way keeps the record until it ends (the mixer deletes it then); otherwise it is
    // deleted at once.
    static void Retire(ScriptFilterDSP* filter);
    ScriptFilterDSP(const ScriptFilterDSP&) = delete;
    ScriptFilterDSP& operator=(const ScriptFilterDSP&) = delete;

    // The DSP, made when missing (bypassed until the behaviour is enabled); null without a kit.
    AudioKitDSP* GetDSP();
    AudioKitDSP* GetDSPIfCreated() const { return m_DSP; }
    // Bypassed while the behaviour is disabled; a bypassed filter passes its input through.
    void SetBypass(bool bypass);
    void ReleaseDSP();
    // A listener or source took the DSP into its chain.
    void MarkPlaced() { m_Placed = true; }
    std::int32_t GetBehaviourInstanceID() const { return m_BehaviourID; }
    // A source without a clip plays this filter's output as its sound (main thread only).
    void SetGeneratorSource(AudioSource* source) { m_GeneratorSource = source; }
    AudioSource* GetGeneratorSource() const { return m_GeneratorSource; }
    bool IsInCallback() const { return m_InCallback.load(std::memory_order_acquire); }

    // Filters made so far for behaviours (for tests and the kit reload).
    static ScriptFilterDSP* FindForBehaviour(std::int32_t behaviourInstanceID);

private:
    ~ScriptFilterDSP() = default;
    // Runs the script over one block on the mixing thread.
    void Process(MonoObject* instance, const ManagedMethod* method, const float* input, float* output,
                 unsigned frames, int channels);
    static AudioResult ReadCallback(AudioKitDSPState* state, float* input, float* output, unsigned length,
                                    int inChannels, int outChannels);

    // The kit's callback finds the filter by this number, never by a pointer that may be gone.
    std::uintptr_t m_Serial;
    MonoBehaviour* m_Behaviour;
    std::int32_t m_BehaviourID;
    bool m_Retired = false; // under the filters' lock
    AudioKitDSP* m_DSP = nullptr;
    std::atomic<bool> m_Enabled{false};
    bool m_Placed = false;
    AudioSource* m_GeneratorSource = nullptr;
    std::atomic<bool> m_InCallback{false};
    // Exceptions are logged at most once a second (with the count left out).
    std::int64_t m_LastExceptionLogMs = -1000000;
    int m_UnloggedExceptions = 0;
};

namespace Audio
{
// The script bridge's hooks (create, bypass, release) and the kit-reload hooks of script filters.
void InstallScriptFilters();
// The DSP of the script filter of a component, made when missing; null for other components.
AudioKitDSP* GetScriptFilterDSPOf(Behaviour& behaviour);

// What the kit's threads use to run scripts (filters, clip readers): the calling thread attaches to
// the managed runtime once and stays attached until it ends (the main thread needs nothing); false
// when no registry entry is free (logged once per thread).
bool AttachThreadToScripts();
// A pinned managed float array of the given length that the calling thread keeps for later blocks
// (a few lengths at most); null when the runtime cannot make one.
MonoArray* ThreadScriptFloatArray(std::uintptr_t length);
// The elements of a managed float array.
float* ScriptFloatArrayData(MonoArray* array);

// Script-generated clips ask their managed object's reader delegates for samples.
void InstallScriptClipReaders();

// Marks the calling thread while it runs a script's audio callback for the kit (a filter's block, a
// clip's reader): the kit waits for such a callback before it closes, so the audio manager outlives
// it, and the few calls a script may make there (the DSP time) ask for the mark.
class ScriptAudioCallbackScope
{
public:
    ScriptAudioCallbackScope();
    ~ScriptAudioCallbackScope();
    ScriptAudioCallbackScope(const ScriptAudioCallbackScope&) = delete;
    ScriptAudioCallbackScope& operator=(const ScriptAudioCallbackScope&) = delete;
};
bool IsInScriptAudioCallback();
} // namespace Audio
