// MorvoEngine.MovieTexture: play, pause and stop a movie texture, its clip, loop flag, readiness and
// duration. Only objects of the movie texture class are accepted.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/MovieTexture.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"

namespace
{
void MovieTexture_INTERNAL_CALL_Play(MonoObject* self)
{
    // ResolveSelf hands back a reference, so these calls carry no null test of their own; the
    // class to accept is its template argument.
    ResolveSelf<MovieTexture>(self).Play();
}
void MovieTexture_INTERNAL_CALL_Stop(MonoObject* self)
{
    ResolveSelf<MovieTexture>(self).Stop();
}
void MovieTexture_INTERNAL_CALL_Pause(MonoObject* self)
{
    ResolveSelf<MovieTexture>(self).Pause();
}
MonoObject* MovieTexture_get_audioClip(MonoObject* self)
{
    const MovieTexture& movie = ResolveSelf<MovieTexture>(self);
    // The movie refers to its clip by instance ID, so the ID is looked up again on each call. The
    // lookup is told to expect an AudioClip, and its result goes straight to the wrapper without a
    // test here.
    return WrapperForObject(InstanceIDToObjectOfClass(movie.GetAudioClipReference().GetInstanceID(), ClassID::AudioClip));
}
ManagedBool MovieTexture_get_loop(MonoObject* self)
{
    // Loop and duration belong to the playback object inside the texture, while play state and
    // readiness are asked of the texture itself.
    return ToManagedBool(ResolveSelf<MovieTexture>(self).GetMoviePlayback().GetLoop());
}
void MovieTexture_set_loop(MonoObject* self, ManagedBool loop)
{
    ResolveSelf<MovieTexture>(self).GetMoviePlayback().SetLoop(FromManagedBool(loop));
}
ManagedBool MovieTexture_get_isPlaying(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<MovieTexture>(self).IsPlaying());
}
ManagedBool MovieTexture_get_isReadyToPlay(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<MovieTexture>(self).IsReadyToPlay());
}
float MovieTexture_get_duration(MonoObject* self)
{
    // The native duration is narrowed to float, the type the managed property returns.
    return float(ResolveSelf<MovieTexture>(self).GetMoviePlayback().GetDuration());
}
} // namespace

// A new accessor needs both a function above and an entry here. The functions have internal
// linkage, so one left out of the list cannot be bound from elsewhere.
#define MOVIE_TEXTURE_CALLS(CALL)                                                              \
    CALL("MorvoEngine.MovieTexture::INTERNAL_CALL_Play", MovieTexture_INTERNAL_CALL_Play)      \
    CALL("MorvoEngine.MovieTexture::INTERNAL_CALL_Stop", MovieTexture_INTERNAL_CALL_Stop)      \
    CALL("MorvoEngine.MovieTexture::INTERNAL_CALL_Pause", MovieTexture_INTERNAL_CALL_Pause)    \
    CALL("MorvoEngine.MovieTexture::get_audioClip", MovieTexture_get_audioClip)                \
    CALL("MorvoEngine.MovieTexture::get_loop", MovieTexture_get_loop)                          \
    CALL("MorvoEngine.MovieTexture::set_loop", MovieTexture_set_loop)                          \
    CALL("MorvoEngine.MovieTexture::get_isPlaying", MovieTexture_get_isPlaying)                \
    CALL("MorvoEngine.MovieTexture::get_isReadyToPlay", MovieTexture_get_isReadyToPlay)        \
    CALL("MorvoEngine.MovieTexture::get_duration", MovieTexture_get_duration)

namespace Bindings::Audio
{
MORVO_DEFINE_BINDING_TABLE(g_MovieTextureBindings, MOVIE_TEXTURE_CALLS)
} // namespace Bindings::Audio
