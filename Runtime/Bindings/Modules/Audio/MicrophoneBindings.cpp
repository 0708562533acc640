// MorvoEngine.Microphone: the recording devices by name, and clips they record into. A device name
// that is not a device (or null) addresses the default device 0; the manager bounds the rest.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <string>
#include <vector>

namespace
{
// The manager comes in by reference, so each caller tests AudioManager::Get() for null before
// calling this. The name is copied with its explicit length, which keeps an embedded zero
// character where a plain C string copy would stop.
int DeviceID(AudioManager& manager, MonoString* device)
{
    const EngineString name = EngineStringFromManaged(device);
    return manager.GetRecordDeviceID(std::string(name.c_str(), name.size()));
}

MonoObject* Microphone_Start(MonoString* device, ManagedBool loop, int lengthSeconds, int frequency)
{
    AudioManager* manager = AudioManager::Get();
    // Without an audio manager the script gets a null clip. Otherwise length and frequency pass
    // through unchanged, since the manager does the bounding.
    if (manager == nullptr)
        return nullptr;
    return WrapperForObject(manager->StartRecording(DeviceID(*manager, device), FromManagedBool(loop), lengthSeconds,
                                                    frequency));
}
void Microphone_End(MonoString* device)
{
    if (AudioManager* manager = AudioManager::Get())
        manager->StopRecording(DeviceID(*manager, device));
}
ManagedBool Microphone_IsRecording(MonoString* device)
{
    AudioManager* manager = AudioManager::Get();
    // The && stops at a missing manager, so DeviceID is not handed a null one and the answer is
    // false.
    return ToManagedBool(manager != nullptr && manager->IsRecording(DeviceID(*manager, device)));
}
int Microphone_GetPosition(MonoString* device)
{
    AudioManager* manager = AudioManager::Get();
    return manager != nullptr ? int(manager->GetRecordPosition(DeviceID(*manager, device))) : 0;
}
void Microphone_GetDeviceCaps(MonoString* device, int* minFrequency, int* maxFrequency)
{
    // Both start at zero, so a missing manager reports 0 and 0. The out pointers are tested one by
    // one, and a caller may pass null for either.
    int minimum = 0, maximum = 0;
    if (AudioManager* manager = AudioManager::Get())
        manager->GetRecordDeviceCaps(DeviceID(*manager, device), &minimum, &maximum);
    if (minFrequency != nullptr)
        *minFrequency = minimum;
    if (maxFrequency != nullptr)
        *maxFrequency = maximum;
}
MonoArray* Microphone_get_devices()
{
    AudioManager* manager = AudioManager::Get();
    // A missing manager gives an empty array, not null, so a script can loop over the result in
    // either case.
    const std::vector<std::string> names = manager != nullptr ? manager->GetRecordDevices() : std::vector<std::string>();
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_string_class)(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        ManagedArraySetReference(array, std::uint32_t(i),
                                 reinterpret_cast<MonoObject*>(ManagedStringFromChars(names[i].data(), int(names[i].size()))));
    return array;
}
} // namespace

// Each entry pairs a managed method's full name with its function. CALL is a parameter, so the
// table macro below decides what an entry expands to. The string has to match the managed
// declaration for the call to be found.
#define MICROPHONE_CALLS(CALL)                                                  \
    CALL("MorvoEngine.Microphone::Start", Microphone_Start)                     \
    CALL("MorvoEngine.Microphone::End", Microphone_End)                         \
    CALL("MorvoEngine.Microphone::IsRecording", Microphone_IsRecording)         \
    CALL("MorvoEngine.Microphone::GetPosition", Microphone_GetPosition)         \
    CALL("MorvoEngine.Microphone::GetDeviceCaps", Microphone_GetDeviceCaps)     \
    CALL("MorvoEngine.Microphone::get_devices", Microphone_get_devices)

namespace Bindings::Audio
{
MORVO_DEFINE_BINDING_TABLE(g_MicrophoneBindings, MICROPHONE_CALLS)
} // namespace Bindings::Audio
