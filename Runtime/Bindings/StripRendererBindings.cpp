// MorvoEngine.TrailRenderer and MorvoEngine.LineRenderer: a trail's lifetime, widths and
// self-destruction, and a line's widths, colours, points and space.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Particles/LineRenderer.h"
#include "Runtime/Particles/TrailRenderer.h"

namespace
{
// An object of these class IDs that is not the renderer itself (a stand-in) counts as missing.
template <typename T>
T& StripSelf(MonoObject* self, int classID)
{
    // The pointer form of dynamic_cast gives null on a mismatch, where the reference form would
    // throw a C++ exception. That lets the mismatch be raised as a managed one.
    T* renderer = dynamic_cast<T*>(&ResolveSelfObject(self, classID));
    // The raise must not return, since the next statement dereferences the pointer.
    if (renderer == nullptr)
        RaiseManagedNullReference();
    return *renderer;
}

// The class ID and the template type must name the same class: the ID steers the lookup and the
// type decides the cast.
TrailRenderer& TrailSelf(MonoObject* self)
{
    return StripSelf<TrailRenderer>(self, ClassID::TrailRenderer);
}

LineRenderer& LineSelf(MonoObject* self)
{
    return StripSelf<LineRenderer>(self, ClassID::LineRenderer);
}

// The getter is a template argument, so each instantiation is an ordinary function taking only
// `self`, the shape a binding table entry needs. TrailFloat<&TrailRenderer::GetTime> is the whole
// binding for get_time.
template <float (TrailRenderer::*Get)() const>
float TrailFloat(MonoObject* self)
{
    // The inner parentheses are required, because a call binds tighter than `.*`.
    return (TrailSelf(self).*Get)();
}

// The setter counterpart of TrailFloat. A new float property needs only two more table entries,
// provided its accessors have exactly these signatures.
template <void (TrailRenderer::*Set)(float)>
void SetTrailFloat(MonoObject* self, float value)
{
    (TrailSelf(self).*Set)(value);
}

ManagedBool TrailRenderer_get_autodestruct(MonoObject* self)
{
    return ToManagedBool(TrailSelf(self).GetAutodestruct());
}

// The flag crosses the boundary as a ManagedBool and is converted explicitly in both directions,
// so the renderer deals only in C++ bool.
void TrailRenderer_set_autodestruct(MonoObject* self, ManagedBool on)
{
    TrailSelf(self).SetAutodestruct(FromManagedBool(on));
}

// Both widths go to the renderer in one call, unlike the trail's, which are set one at a time.
void LineRenderer_INTERNAL_CALL_SetWidth(MonoObject* self, float start, float end)
{
    LineSelf(self).SetWidth(start, end);
}

// Colours come as pointers to the caller's values and are dereferenced at once, so both must be
// valid.
void LineRenderer_INTERNAL_CALL_SetColors(MonoObject* self, const ColorRGBA* start, const ColorRGBA* end)
{
    LineSelf(self).SetColors(*start, *end);
}

// Negative counts are reported and taken as 0 by the renderer.
void LineRenderer_INTERNAL_CALL_SetVertexCount(MonoObject* self, int count)
{
    LineSelf(self).SetVertexCount(count);
}

// Indices outside the points are reported by the renderer and change nothing.
void LineRenderer_INTERNAL_CALL_SetPosition(MonoObject* self, int index, const Vector3f* position)
{
    // The position is dereferenced before the renderer looks at the index, so the pointer must be
    // valid even when the index is out of range.
    LineSelf(self).SetPosition(index, *position);
}

ManagedBool LineRenderer_get_useWorldSpace(MonoObject* self)
{
    return ToManagedBool(LineSelf(self).GetUseWorldSpace());
}

// Only the flag is handed over here; this function does not convert the points already set.
void LineRenderer_set_useWorldSpace(MonoObject* self, ManagedBool world)
{
    LineSelf(self).SetUseWorldSpace(FromManagedBool(world));
}
} // namespace

// The string is the managed name that scripts call and the second argument the function that
// answers it. The two must agree on parameters and return type, so a getter paired with
// SetTrailFloat would read an argument that was never passed.
#define TRAIL_RENDERER_CALLS(CALL)                                                                            \
    CALL("MorvoEngine.TrailRenderer::get_time", TrailFloat<&TrailRenderer::GetTime>)                         \
    CALL("MorvoEngine.TrailRenderer::set_time", SetTrailFloat<&TrailRenderer::SetTime>)                      \
    CALL("MorvoEngine.TrailRenderer::get_startWidth", TrailFloat<&TrailRenderer::GetStartWidth>)             \
    CALL("MorvoEngine.TrailRenderer::set_startWidth", SetTrailFloat<&TrailRenderer::SetStartWidth>)          \
    CALL("MorvoEngine.TrailRenderer::get_endWidth", TrailFloat<&TrailRenderer::GetEndWidth>)                 \
    CALL("MorvoEngine.TrailRenderer::set_endWidth", SetTrailFloat<&TrailRenderer::SetEndWidth>)              \
    CALL("MorvoEngine.TrailRenderer::get_autodestruct", TrailRenderer_get_autodestruct)                      \
    CALL("MorvoEngine.TrailRenderer::set_autodestruct", TrailRenderer_set_autodestruct)

// Trail and line calls are kept in separate tables, one for each managed class.
MORVO_DEFINE_BINDING_TABLE(g_TrailRendererBindings, TRAIL_RENDERER_CALLS)

#define LINE_RENDERER_CALLS(CALL)                                                                             \
    CALL("MorvoEngine.LineRenderer::INTERNAL_CALL_SetWidth", LineRenderer_INTERNAL_CALL_SetWidth)            \
    CALL("MorvoEngine.LineRenderer::INTERNAL_CALL_SetColors", LineRenderer_INTERNAL_CALL_SetColors)          \
    CALL("MorvoEngine.LineRenderer::INTERNAL_CALL_SetVertexCount", LineRenderer_INTERNAL_CALL_SetVertexCount) \
    CALL("MorvoEngine.LineRenderer::INTERNAL_CALL_SetPosition", LineRenderer_INTERNAL_CALL_SetPosition)      \
    CALL("MorvoEngine.LineRenderer::get_useWorldSpace", LineRenderer_get_useWorldSpace)                      \
    CALL("MorvoEngine.LineRenderer::set_useWorldSpace", LineRenderer_set_useWorldSpace)

MORVO_DEFINE_BINDING_TABLE(g_LineRendererBindings, LINE_RENDERER_CALLS)
