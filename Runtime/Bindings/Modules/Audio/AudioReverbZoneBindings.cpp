// MorvoEngine.AudioReverbZone: every write clamps all of the zone's fields and hands the zone's
// position, distances and reverb record to its kit reverb at once.
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"

namespace
{
// The order matters: the raw value goes into the field, CheckConsistency then brings the fields
// into range, and only after that does UpdateKitReverb pass them on. Pushing before the check
// would hand the kit the script's unclamped number. Since the clamping works on the stored field,
// the getter returns the value as corrected, which may differ from the one written.
#define ZONE_PROPERTY(Type, name, field)                                                                  \
    Type AudioReverbZone_get_##name(MonoObject* self) { return ResolveSelf<AudioReverbZone>(self).field; } \
    void AudioReverbZone_set_##name(MonoObject* self, Type value)                                         \
    {                                                                                                     \
        AudioReverbZone& zone = ResolveSelf<AudioReverbZone>(self);                                       \
        zone.field = value;                                                                               \
        zone.CheckConsistency();                                                                          \
        zone.UpdateKitReverb();                                                                           \
    }

// The first argument is the type in both script-facing signatures, so it has to agree with the
// property's type on the script side. The levels room, roomHF, roomLF, reflections and reverb are
// ints here, while AudioReverbFilter has its room levels as floats.
ZONE_PROPERTY(int, room, m_Room)
ZONE_PROPERTY(int, roomHF, m_RoomHF)
ZONE_PROPERTY(int, roomLF, m_RoomLF)
ZONE_PROPERTY(float, decayTime, m_DecayTime)
ZONE_PROPERTY(float, decayHFRatio, m_DecayHFRatio)
ZONE_PROPERTY(int, reflections, m_Reflections)
ZONE_PROPERTY(float, reflectionsDelay, m_ReflectionsDelay)
ZONE_PROPERTY(int, reverb, m_Reverb)
ZONE_PROPERTY(float, reverbDelay, m_ReverbDelay)
ZONE_PROPERTY(float, HFReference, m_HFReference)
ZONE_PROPERTY(float, LFReference, m_LFReference)
ZONE_PROPERTY(float, roomRolloffFactor, m_RoomRolloffFactor)
ZONE_PROPERTY(float, diffusion, m_Diffusion)
ZONE_PROPERTY(float, density, m_Density)

float AudioReverbZone_get_minDistance(MonoObject* self)
{
    return ResolveSelf<AudioReverbZone>(self).m_MinDistance;
}
// The distances do not use the macro: clamping and the push to the kit are left to the zone's own
// SetMinDistance, and nothing is done here after it.
void AudioReverbZone_set_minDistance(MonoObject* self, float distance)
{
    ResolveSelf<AudioReverbZone>(self).SetMinDistance(distance);
}
float AudioReverbZone_get_maxDistance(MonoObject* self)
{
    return ResolveSelf<AudioReverbZone>(self).m_MaxDistance;
}
// Like the minimum, passed on as given, with no comparison of the two distances in the binding.
void AudioReverbZone_set_maxDistance(MonoObject* self, float distance)
{
    ResolveSelf<AudioReverbZone>(self).SetMaxDistance(distance);
}
int AudioReverbZone_get_reverbPreset(MonoObject* self)
{
    return ResolveSelf<AudioReverbZone>(self).m_ReverbPreset;
}
// The preset number goes to the zone unchecked; SetReverbPreset does the rest, including whatever
// fields the preset decides.
void AudioReverbZone_set_reverbPreset(MonoObject* self, int preset)
{
    ResolveSelf<AudioReverbZone>(self).SetReverbPreset(preset);
}
} // namespace

// Works like the filters' row macro, but with the class name fixed, since this source binds a
// single class.
#define AUDIO_REVERB_ZONE_PROPERTY(CALL, name)                                         \
    CALL("MorvoEngine.AudioReverbZone::get_" #name, AudioReverbZone_get_##name)        \
    CALL("MorvoEngine.AudioReverbZone::set_" #name, AudioReverbZone_set_##name)

// The first three properties have hand-written pairs, the rest come from ZONE_PROPERTY; the rows
// look the same because both follow the AudioReverbZone_get_ and _set_ naming.
#define AUDIO_REVERB_ZONE_CALLS(CALL)                    \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, minDistance)        \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, maxDistance)        \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, reverbPreset)       \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, room)               \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, roomHF)             \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, roomLF)             \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, decayTime)          \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, decayHFRatio)       \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, reflections)        \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, reflectionsDelay)   \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, reverb)             \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, reverbDelay)        \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, HFReference)        \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, LFReference)        \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, roomRolloffFactor)  \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, diffusion)          \
    AUDIO_REVERB_ZONE_PROPERTY(CALL, density)

namespace Bindings::Audio
{
// Has external linkage so that the module's class list can point to it; the handlers above remain
// local.
MORVO_DEFINE_BINDING_TABLE(g_AudioReverbZoneBindings, AUDIO_REVERB_ZONE_CALLS)
} // namespace Bindings::Audio
