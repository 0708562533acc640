// MorvoEngine.ParticleRenderer: how the legacy particles are drawn (mode, stretching, size limit)
// and the frames of their texture animation.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"

#include <algorithm>

namespace
{
// An object of the class ID that is not the renderer itself (a stand-in) counts as missing.
ParticleRenderer& ParticleRendererSelf(MonoObject* self)
{
    // The class ID can match while the C++ type does not, so the type is checked again. Casting
    // the address gives null on a mismatch, where casting the reference would throw.
    auto* renderer = dynamic_cast<ParticleRenderer*>(&ResolveSelfObject(self, ClassID::ParticleRenderer));
    if (renderer == nullptr)
        RaiseManagedNullReference();
    // The raise above does not return, so the callers can use the reference without a check.
    return *renderer;
}

// One getter body for the int properties. The member function is a template argument and not a
// run-time one, so each property becomes a distinct plain function with the signature the binding
// table needs. ParticleRendererInt<&ParticleRenderer::GetRenderMode>, for example, takes just the
// managed self.
template <int (ParticleRenderer::*Get)() const>
int ParticleRendererInt(MonoObject* self)
{
    return (ParticleRendererSelf(self).*Get)();
}

// The setter counterpart. The value goes to the renderer's own setter unchanged, so any limit on
// it belongs in that setter and not here.
template <void (ParticleRenderer::*Set)(int)>
void SetParticleRendererInt(MonoObject* self, int value)
{
    (ParticleRendererSelf(self).*Set)(value);
}

// The float version is a separate template because the type of the member pointer is part of the
// parameter list; passing an int getter here would fail to compile.
template <float (ParticleRenderer::*Get)() const>
float ParticleRendererFloat(MonoObject* self)
{
    return (ParticleRendererSelf(self).*Get)();
}

// Float setter, used for the scales, the size limit and the animation cycles in the table below.
template <void (ParticleRenderer::*Set)(float)>
void SetParticleRendererFloat(MonoObject* self, float value)
{
    (ParticleRendererSelf(self).*Set)(value);
}

// The tiles are copied out before the array is made: making it cannot change the renderer, but
// the copy keeps the array's contents independent of it either way.
MonoArray* ParticleRenderer_get_uvTiles(MonoObject* self)
{
    // Self is resolved before the class lookup, so a missing renderer raises even when Rect cannot
    // be found; a missing Rect class gives null.
    ParticleRenderer& renderer = ParticleRendererSelf(self);
    MonoClass* rectClass = EngineAssemblyClass("Rect");
    if (rectClass == nullptr)
        return nullptr;
    // A short-lived list, so it uses the temporary allocator; it is freed when the function
    // returns, after its contents have been copied to the managed array.
    dynamic_array<Rectf> tiles(kMemTempAlloc);
    renderer.GetUVTiles(tiles);
    // The tiles are copied as raw memory, which works because Rect is a plain value type stored
    // inline in the array. Its managed layout must therefore stay the same as Rectf. With no tiles
    // the script gets an array of length 0, and the copy is skipped so that the address of a first
    // element that does not exist is not taken.
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), rectClass, tiles.size());
    if (array != nullptr && !tiles.empty())
        std::copy(tiles.begin(), tiles.end(),
                  static_cast<Rectf*>(ManagedArrayElementAddress(array, 0, sizeof(Rectf))));
    return array;
}

// The array is checked before the renderer is looked at.
void ParticleRenderer_set_uvTiles(MonoObject* self, MonoArray* tiles)
{
    RaiseIfNullArgument(tiles);
    ParticleRenderer& renderer = ParticleRendererSelf(self);
    // The length is unsigned but SetUVTiles takes an int, so it is capped at the largest int
    // before the cast: 4 stays 4, while 0x80000000 would become 0x7fffffff instead of a negative
    // count.
    const std::uint32_t count = std::min<std::uint32_t>(ManagedArrayLength(tiles), 0x7fffffffu);
    // An empty array is passed as a null pointer with count 0, since it has no first element to
    // point to. Otherwise the pointer leads straight into the managed array's memory, without a
    // copy made here.
    renderer.SetUVTiles(count != 0 ? static_cast<const Rectf*>(ManagedArrayElementAddress(tiles, 0, sizeof(Rectf)))
                                   : nullptr,
                        int(count));
}
} // namespace

// Most rows name a template instance, so a new int or float property needs only its two rows here
// and no new function. The uvTiles pair has functions of its own because it moves whole arrays.
// The type of the getter or setter decides which of the four templates a row must use.
#define PARTICLE_RENDERER_CALLS(CALL)                                                                                  \
    CALL("MorvoEngine.ParticleRenderer::get_particleRenderMode", ParticleRendererInt<&ParticleRenderer::GetRenderMode>)        \
    CALL("MorvoEngine.ParticleRenderer::set_particleRenderMode", SetParticleRendererInt<&ParticleRenderer::SetRenderMode>)     \
    CALL("MorvoEngine.ParticleRenderer::get_lengthScale", ParticleRendererFloat<&ParticleRenderer::GetLengthScale>)            \
    CALL("MorvoEngine.ParticleRenderer::set_lengthScale", SetParticleRendererFloat<&ParticleRenderer::SetLengthScale>)         \
    CALL("MorvoEngine.ParticleRenderer::get_velocityScale", ParticleRendererFloat<&ParticleRenderer::GetVelocityScale>)        \
    CALL("MorvoEngine.ParticleRenderer::set_velocityScale", SetParticleRendererFloat<&ParticleRenderer::SetVelocityScale>)     \
    CALL("MorvoEngine.ParticleRenderer::get_cameraVelocityScale",                                                      \
         ParticleRendererFloat<&ParticleRenderer::GetCameraVelocityScale>)                                                     \
    CALL("MorvoEngine.ParticleRenderer::set_cameraVelocityScale",                                                      \
         SetParticleRendererFloat<&ParticleRenderer::SetCameraVelocityScale>)                                                  \
    CALL("MorvoEngine.ParticleRenderer::get_maxParticleSize", ParticleRendererFloat<&ParticleRenderer::GetMaxParticleSize>)    \
    CALL("MorvoEngine.ParticleRenderer::set_maxParticleSize",                                                          \
         SetParticleRendererFloat<&ParticleRenderer::SetMaxParticleSize>)                                                      \
    CALL("MorvoEngine.ParticleRenderer::get_uvAnimationXTile", ParticleRendererInt<&ParticleRenderer::GetUVAnimationXTile>)    \
    CALL("MorvoEngine.ParticleRenderer::set_uvAnimationXTile",                                                         \
         SetParticleRendererInt<&ParticleRenderer::SetUVAnimationXTile>)                                                       \
    CALL("MorvoEngine.ParticleRenderer::get_uvAnimationYTile", ParticleRendererInt<&ParticleRenderer::GetUVAnimationYTile>)    \
    CALL("MorvoEngine.ParticleRenderer::set_uvAnimationYTile",                                                         \
         SetParticleRendererInt<&ParticleRenderer::SetUVAnimationYTile>)                                                       \
    CALL("MorvoEngine.ParticleRenderer::get_uvAnimationCycles",                                                        \
         ParticleRendererFloat<&ParticleRenderer::GetUVAnimationCycles>)                                                       \
    CALL("MorvoEngine.ParticleRenderer::set_uvAnimationCycles",                                                        \
         SetParticleRendererFloat<&ParticleRenderer::SetUVAnimationCycles>)                                                    \
    CALL("MorvoEngine.ParticleRenderer::get_uvTiles", ParticleRenderer_get_uvTiles)                                    \
    CALL("MorvoEngine.ParticleRenderer::set_uvTiles", ParticleRenderer_set_uvTiles)

// Expanding the list here also instantiates the accessor templates it names; a renamed or retyped
// renderer method shows up as a compile error at this line.
MORVO_DEFINE_BINDING_TABLE(g_ParticleRendererBindings, PARTICLE_RENDERER_CALLS)
