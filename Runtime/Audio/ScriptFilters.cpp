#include "Runtime/Audio/ScriptFilters.h"

#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ScriptBehaviourServices.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace
{
// Guards the list, each filter's retirement and its behaviour pointer against the mixing thread.
Mutex g_FiltersMutex;
// By serial number, which is also the order they were made in.
std::map<std::uintptr_t, ScriptFilterDSP*> g_Filters;
std::uintptr_t g_NextFilterSerial = 1;

std::int64_t NowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a mixing thread holds of the managed runtime: its attachment (made on its first block and
// undone when the thread ends, not per block) and the float arrays handed to scripts, one per block
// length. The arrays are pinned for their whole life, so their data never moves under a copy; their
// length is never changed behind the collector.
class MixerThreadScripting
{
public:
    ~MixerThreadScripting()
    {
        if (!m_Attached)
            return;
        for (const CachedArray& entry : m_Arrays)
            MONO(mono_gchandle_free)(entry.handle);
        ManagedThreadRegistry::Detach();
    }

    // False when the thread cannot run scripts (no free registry entry); logged once per thread.
    bool Attach()
    {
        if (m_Attached || CurrentThreadIsMainThread())
            return true;
        if (m_Refused)
            return false;
        if (ManagedThreadRegistry::Attach(MONO(mono_get_root_domain)()) == 0)
        {
            m_Refused = true;
            ErrorString("An audio thread could not attach to the scripting runtime (every thread entry is "
                        "taken); script audio filters and clip readers are passed over");
            return false;
        }
        m_Attached = true;
        return true;
    }

    MonoArray* ArrayOfLength(std::uintptr_t length)
    {
        for (const CachedArray& entry : m_Arrays)
        {
            if (entry.length == length)
                return entry.array;
        }
        MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_single_class)(), length);
        if (array == nullptr)
            return nullptr;
        // A handful of lengths at most (the block length, a shorter last block); keep it bounded.
        if (m_Arrays.size() >= kMaxArrays)
        {
            MONO(mono_gchandle_free)(m_Arrays.front().handle);
            m_Arrays.erase(m_Arrays.begin());
        }
        const std::uint32_t handle = MONO(mono_gchandle_new)(reinterpret_cast<MonoObject*>(array), 1);
        m_Arrays.push_back(CachedArray{length, handle, array});
        return array;
    }

private:
    struct CachedArray
    {
        std::uintptr_t length;
        std::uint32_t handle;
        MonoArray* array;
    };
    static constexpr std::size_t kMaxArrays = 4;
    std::vector<CachedArray> m_Arrays;
    bool m_Attached = false;
    bool m_Refused = false;
};

thread_local MixerThreadScripting t_Scripting;
thread_local int t_ScriptAudioCallbacks = 0;

float* ArrayData(MonoArray* array)
{
    return Audio::ScriptFloatArrayData(array);
}

// ---- the script bridge's hooks ----

void* CreateFilterHook(Behaviour& behaviour)
{
    return new ScriptFilterDSP(static_cast<MonoBehaviour&>(behaviour));
}

void SetBypassHook(void* filter, bool bypass)
{
    static_cast<ScriptFilterDSP*>(filter)->SetBypass(bypass);
}

void ReleaseFilterHook(void* filter)
{
    ScriptFilterDSP::Retire(static_cast<ScriptFilterDSP*>(filter));
}

const ScriptAudioFilterHooks kHooks{&CreateFilterHook, &SetBypassHook, &ReleaseFilterHook};

std::vector<ScriptFilterDSP*> SnapshotFilters()
{
    MutexLock lock(g_FiltersMutex);
    std::vector<ScriptFilterDSP*> filters;
    filters.reserve(g_Filters.size());
    for (const auto& entry : g_Filters)
        filters.push_back(entry.second);
    return filters;
}

void ReleaseFilterDSPs()
{
    for (ScriptFilterDSP* filter : SnapshotFilters())
        filter->ReleaseDSP();
}

// The kit started again: every script filter gets its DSP back, bypassed as its behaviour is.
void RemakeFilterDSPs()
{
    for (ScriptFilterDSP* filter : SnapshotFilters())
        filter->GetDSP();
}

const AudioSystemReloadHooks kReloadHooks{&ReleaseFilterDSPs, &RemakeFilterDSPs};
} // namespace

ScriptFilterDSP::ScriptFilterDSP(MonoBehaviour& behaviour)
    : m_Behaviour(&behaviour), m_BehaviourID(behaviour.GetInstanceID())
{
    {
        MutexLock lock(g_FiltersMutex);
        m_Serial = g_NextFilterSerial++;
        g_Filters.emplace(m_Serial, this);
    }
    m_Enabled.store(behaviour.GetEnabled(), std::memory_order_release);
    GetDSP();
}

void ScriptFilterDSP::Retire(ScriptFilterDSP* filter)
{
    // Releasing the DSP stops new blocks; one under way runs on without the kit's lock and ends
    // on its own, so the record outlives it.
    filter->ReleaseDSP();
    bool inBlock = false;
    {
        MutexLock lock(g_FiltersMutex);
        g_Filters.erase(filter->m_Serial);
        filter->m_Retired = true;
        filter->m_Behaviour = nullptr;
        inBlock = filter->m_InCallback.load(std::memory_order_acquire);
    }
    if (!inBlock)
        delete filter;
}

ScriptFilterDSP* ScriptFilterDSP::FindForBehaviour(std::int32_t behaviourInstanceID)
{
    MutexLock lock(g_FiltersMutex);
    for (const auto& entry : g_Filters)
    {
        if (entry.second->m_BehaviourID == behaviourInstanceID)
            return entry.second;
    }
    return nullptr;
}

AudioKitDSP* ScriptFilterDSP::GetDSP()
{
    if (m_DSP != nullptr)
        return m_DSP;
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr || !manager->HasInitializedSystem())
        return nullptr;
    AudioDSPDescription description;
    std::memset(&description, 0, sizeof(description));
    description.read = &ScriptFilterDSP::ReadCallback;
    description.userdata = reinterpret_cast<void*>(m_Serial);
    const AudioResult result = manager->GetSystem()->CreateDSP(&description, &m_DSP);
    if (result != kAudioOK)
    {
        m_DSP = nullptr;
        ErrorString(EngineString(AudioKitErrorString(result)));
        return nullptr;
    }
    m_DSP->SetBypass(!m_Enabled.load(std::memory_order_acquire));
    return m_DSP;
}

void ScriptFilterDSP::SetBypass(bool bypass)
{
    m_Enabled.store(!bypass, std::memory_order_release);
    if (m_DSP != nullptr)
        m_DSP->SetBypass(bypass);
    // The behaviour's script instance, and so its filter, may come after the listener beside it
    // collected its filters: a filter switched on before any chain took it asks the listener again.
    if (bypass || m_Placed || GetDSP() == nullptr)
        return;
    GameObject* gameObject = m_Behaviour->GetGameObject();
    AudioListener* listener = gameObject != nullptr ? gameObject->QueryComponent<AudioListener>() : nullptr;
    if (listener != nullptr && listener->IsInActiveState())
        listener->ApplyFilters();
}

void ScriptFilterDSP::ReleaseDSP()
{
    // A source playing this filter as its sound stops that channel and forgets the unit before it
    // goes, whoever lets it go (its behaviour, a kit close, another source on the game object).
    if (AudioSource* source = m_GeneratorSource)
    {
        m_GeneratorSource = nullptr;
        source->ReleaseGeneratorDSP();
    }
    if (m_DSP == nullptr)
        return;
    // Once the release returns no block of this filter starts; one under way may still run.
    const AudioResult result = m_DSP->Release();
    if (result != kAudioOK)
        ErrorString(EngineString(AudioKitErrorString(result)));
    m_DSP = nullptr;
    m_Placed = false;
}

AudioResult ScriptFilterDSP::ReadCallback(AudioKitDSPState* state, float* input, float* output, unsigned length,
                                          int inChannels, int outChannels)
{
    // A block whose output has another channel count than its input is left to pass through.
    if (state == nullptr || input == nullptr || output == nullptr || inChannels != outChannels)
        return kAudioOK;
    // The main thread may retire the filter at any moment: it is found by its number and marked
    // under the filters' lock, and what the block needs of its behaviour is taken there.
    const std::uintptr_t serial = reinterpret_cast<std::uintptr_t>(state->plugindata);
    ScriptFilterDSP* filter = nullptr;
    MonoObject* instance = nullptr;
    ManagedMethod method; // a copy: the behaviour's method cache may go while the script runs
    bool hasMethod = false;
    {
        MutexLock lock(g_FiltersMutex);
        const auto found = g_Filters.find(serial);
        filter = found != g_Filters.end() ? found->second : nullptr;
        if (filter == nullptr || !filter->m_Enabled.load(std::memory_order_acquire))
            return kAudioOK;
        filter->m_InCallback.store(true, std::memory_order_release);
        instance = filter->m_Behaviour->GetInstance();
        if (const ManagedMethod* found = filter->m_Behaviour->GetMethod(kScriptOnAudioFilterRead))
        {
            method = *found;
            hasMethod = true;
        }
    }
    filter->Process(instance, hasMethod ? &method : nullptr, input, output, length, inChannels);
    bool retired = false;
    {
        MutexLock lock(g_FiltersMutex);
        filter->m_InCallback.store(false, std::memory_order_release);
        retired = filter->m_Retired;
    }
    if (retired)
        delete filter;
    return kAudioOK;
}

void ScriptFilterDSP::Process(MonoObject* instance, const ManagedMethod* method, const float* input, float* output,
                              unsigned frames, int channels)
{
    // Leaving the output alone passes the input through.
    if (frames == 0 || channels <= 0 || !IsManagedRuntimeStarted())
        return;
    const std::uintptr_t count = std::uintptr_t(frames) * std::uintptr_t(channels);
    MonoArray* array = instance != nullptr && method != nullptr && t_Scripting.Attach()
                           ? t_Scripting.ArrayOfLength(count)
                           : nullptr;
    if (array != nullptr)
    {
        std::memcpy(ArrayData(array), input, count * sizeof(float));
        ManagedCall call(method);
        call.SetTarget(instance);
        call.SetContext(m_BehaviourID);
        call.SetLogExceptions(false);
        call.AddArrayArgument(array);
        call.AddValueArgument(channels);
        MonoObject* exception = nullptr;
        {
            const Audio::ScriptAudioCallbackScope scope;
            call.InvokeWithException(&exception);
        }
        if (exception != nullptr)
        {
            // The block passes through; the log is kept to about one entry a second.
            const std::int64_t now = NowMilliseconds();
            if (now - m_LastExceptionLogMs >= 1000)
            {
                m_LastExceptionLogMs = now;
                LogManagedException(exception, m_BehaviourID, nullptr);
                if (m_UnloggedExceptions > 0)
                    WarningString(FormatString("OnAudioFilterRead raised %d more exceptions that were not logged",
                                               m_UnloggedExceptions));
                m_UnloggedExceptions = 0;
            }
            else
                ++m_UnloggedExceptions;
        }
        else
        {
            // Non-finite samples would stay in every feedback path after this one (echo, reverb).
            const float* data = ArrayData(array);
            for (std::uintptr_t i = 0; i < count; ++i)
                output[i] = std::isfinite(data[i]) ? data[i] : 0.0f;
        }
    }
}

namespace Audio
{
bool AttachThreadToScripts()
{
    return t_Scripting.Attach();
}

MonoArray* ThreadScriptFloatArray(std::uintptr_t length)
{
    return t_Scripting.ArrayOfLength(length);
}

ScriptAudioCallbackScope::ScriptAudioCallbackScope()
{
    ++t_ScriptAudioCallbacks;
}

ScriptAudioCallbackScope::~ScriptAudioCallbackScope()
{
    --t_ScriptAudioCallbacks;
}

bool IsInScriptAudioCallback()
{
    return t_ScriptAudioCallbacks > 0;
}

float* ScriptFloatArrayData(MonoArray* array)
{
    return reinterpret_cast<float*>(MONO(mono_array_addr_with_size)(array, int(sizeof(float)), 0));
}

void InstallScriptFilters()
{
    SetScriptAudioFilterHooks(&kHooks);
    RemoveAudioSystemReloadHooks(kReloadHooks);
    AddAudioSystemReloadHooks(kReloadHooks);
}

AudioKitDSP* GetScriptFilterDSPOf(Behaviour& behaviour)
{
    if (!behaviour.IsDerivedFromClass(ClassID::MonoBehaviour))
        return nullptr;
    // The record is made by the script bridge through the hooks above, so it is one of ours.
    ScriptFilterDSP* filter =
        static_cast<ScriptFilterDSP*>(static_cast<MonoBehaviour&>(behaviour).GetOrCreateAudioFilter());
    AudioKitDSP* dsp = filter != nullptr ? filter->GetDSP() : nullptr;
    if (dsp != nullptr)
        filter->MarkPlaced();
    return dsp;
}
} // namespace Audio
