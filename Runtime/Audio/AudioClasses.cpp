/*
 * Fills the class registry with the size, factory and class callbacks of the audio classes, and
 * builds a default audio manager for game data. SupplyClassImplementations has to run before
 * ProduceGameDataAudioManager, because the latter makes its object by class ID through the
 * registered factory.
 */
#include "Runtime/Audio/AudioClasses.h"

#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioFilters.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioReverbZone.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/MovieTexture.h"
#include "Runtime/Audio/WebCamTexture.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace
{
// Each instantiation is an ordinary function with the same signature, so its address can stand in
// the class table as the factory of that class.
template <typename Class>
Object* Produce(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Class, label)(label, mode);
}

// For classes that can be created but need no class-wide set-up: the three callback places stay
// null. A class with InitializeClass and CleanupClass must be written out in full below, or its
// callbacks are not entered in the table.
template <typename Class>
ClassImplementation ImplementationOf()
{
    return {static_cast<int>(sizeof(Class)), &Produce<Class>, nullptr, nullptr, nullptr};
}
} // namespace

namespace Audio
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::AudioManager, ImplementationOf<AudioManager>());
    SetClassImplementation(ClassID::AudioClip, {static_cast<int>(sizeof(AudioClip)), &Produce<AudioClip>,
                                                &AudioClip::InitializeClass, nullptr, &AudioClip::CleanupClass});
    // The null factory marks an abstract class: it has a size and a place in the hierarchy, but no
    // object can be made from it.
    SetClassImplementation(ClassID::AudioBehaviour, {static_cast<int>(sizeof(AudioBehaviour)), nullptr, nullptr,
                                                     nullptr, nullptr});
    // InitializeClass adds the listener's reload hooks and CleanupClass removes them, so the two
    // must be supplied as a pair.
    SetClassImplementation(ClassID::AudioListener, {static_cast<int>(sizeof(AudioListener)), &Produce<AudioListener>,
                                                    &AudioListener::InitializeClass, nullptr,
                                                    &AudioListener::CleanupClass});
    SetClassImplementation(ClassID::AudioSource, {static_cast<int>(sizeof(AudioSource)), &Produce<AudioSource>,
                                                  &AudioSource::InitializeClass, nullptr, &AudioSource::CleanupClass});
    SetClassImplementation(ClassID::MovieTexture, ImplementationOf<MovieTexture>());
    SetClassImplementation(ClassID::WebCamTexture,
                           {static_cast<int>(sizeof(WebCamTexture)), &Produce<WebCamTexture>,
                            &WebCamTexture::InitializeClass, nullptr, &WebCamTexture::CleanupClass});
    // Abstract like AudioBehaviour. The concrete filters below have factories of their own.
    SetClassImplementation(ClassID::AudioFilter, {static_cast<int>(sizeof(AudioFilter)), nullptr, nullptr, nullptr,
                                                  nullptr});
    SetClassImplementation(ClassID::AudioReverbZone, {static_cast<int>(sizeof(AudioReverbZone)),
                                                      &Produce<AudioReverbZone>, &AudioReverbZone::InitializeClass,
                                                      nullptr, &AudioReverbZone::CleanupClass});
    SetClassImplementation(ClassID::AudioLowPassFilter, ImplementationOf<AudioLowPassFilter>());
    SetClassImplementation(ClassID::AudioReverbFilter, ImplementationOf<AudioReverbFilter>());
    SetClassImplementation(ClassID::AudioHighPassFilter, ImplementationOf<AudioHighPassFilter>());
    SetClassImplementation(ClassID::AudioChorusFilter, ImplementationOf<AudioChorusFilter>());
    SetClassImplementation(ClassID::AudioEchoFilter, ImplementationOf<AudioEchoFilter>());
    SetClassImplementation(ClassID::AudioDistortionFilter, ImplementationOf<AudioDistortionFilter>());
}

AudioManager* ProduceGameDataAudioManager()
{
    // The cast relies on the class ID matching the type. A failed production gives null, which is
    // passed on to the caller.
    auto* manager = static_cast<AudioManager*>(ProduceObject(ClassID::AudioManager, 0, kMemBaseObject, kCreateObjectDefault));
    if (manager != nullptr)
        manager->CheckConsistency();
    return manager;
}
} // namespace Audio
