// MorvoEngine.GUIStyleState and MorvoEngine.RectOffset: handle objects over the immediate-mode
// GUI's state record (background and text colour) and offset record (left, right, top, bottom).
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <new>

namespace
{
// A null wrapper raises the plain null-reference exception; one without its record "GetRef".
template <typename Record>
Record& RecordSelf(MonoObject* self)
{
    if (self == nullptr)
        RaiseManagedNullReference();
    return *static_cast<Record*>(ResolveHandle(self));
}

// Made and freed by the constructor and the finalizer (the finalizer thread too).
void GUIStyleState_Init(MonoObject* self)
{
    if (self != nullptr)
        SetHandleNativePointer(self, new (std::nothrow) GUIStyleState());
}

void GUIStyleState_Cleanup(MonoObject* self)
{
    if (self == nullptr)
        return;
    delete static_cast<GUIStyleState*>(HandleNativePointer(self));
    SetHandleNativePointer(self, nullptr);
}

// Only a live texture of the 2D class is kept.
void GUIStyleState_SetBackgroundInternal(MonoObject* self, MonoObject* texture)
{
    GUIStyleState& state = RecordSelf<GUIStyleState>(self);
    Object* resolved = ManagedToObjectOfClass(texture, ClassID::Texture2D);
    state.background.instanceID = resolved != nullptr ? resolved->GetInstanceID() : 0;
}

MonoObject* GUIStyleState_GetBackgroundInternal(MonoObject* self)
{
    Object* texture = InstanceIDToObjectOfClass(RecordSelf<GUIStyleState>(self).background.instanceID, ClassID::Texture2D);
    return texture != nullptr ? WrapperForObject(texture) : nullptr;
}

void GUIStyleState_INTERNAL_get_textColor(MonoObject* self, ColorRGBA* color)
{
    *color = RecordSelf<GUIStyleState>(self).textColor;
}

void GUIStyleState_INTERNAL_set_textColor(MonoObject* self, const ColorRGBA* color)
{
    RecordSelf<GUIStyleState>(self).textColor = *color;
}

template <std::int32_t RectOffset::*Field>
int RectOffsetField(MonoObject* self)
{
    return RecordSelf<RectOffset>(self).*Field;
}

template <std::int32_t RectOffset::*Field>
void SetRectOffsetField(MonoObject* self, int value)
{
    RecordSelf<RectOffset>(self).*Field = value;
}

int RectOffset_get_horizontal(MonoObject* self)
{
    const RectOffset& offset = RecordSelf<RectOffset>(self);
    return offset.left + offset.right;
}

int RectOffset_get_vertical(MonoObject* self)
{
    const RectOffset& offset = RecordSelf<RectOffset>(self);
    return offset.top + offset.bottom;
}

Rectf RectOffset_INTERNAL_CALL_Add(MonoObject* self, const Rectf* rect)
{
    const RectOffset& o = RecordSelf<RectOffset>(self);
    return Rectf(rect->x - o.left, rect->y - o.top, rect->width + o.left + o.right, rect->height + o.top + o.bottom);
}

Rectf RectOffset_INTERNAL_CALL_Remove(MonoObject* self, const Rectf* rect)
{
    const RectOffset& o = RecordSelf<RectOffset>(self);
    return Rectf(rect->x + o.left, rect->y + o.top, rect->width - o.left - o.right, rect->height - o.top - o.bottom);
}
} // namespace

#define GUI_STYLE_STATE_CALLS(CALL)                                                                          \
    CALL("MorvoEngine.GUIStyleState::Init", GUIStyleState_Init, AnyThread)                                  \
    CALL("MorvoEngine.GUIStyleState::Cleanup", GUIStyleState_Cleanup, AnyThread)                            \
    CALL("MorvoEngine.GUIStyleState::SetBackgroundInternal", GUIStyleState_SetBackgroundInternal)           \
    CALL("MorvoEngine.GUIStyleState::GetBackgroundInternal", GUIStyleState_GetBackgroundInternal)           \
    CALL("MorvoEngine.GUIStyleState::INTERNAL_get_textColor", GUIStyleState_INTERNAL_get_textColor)         \
    CALL("MorvoEngine.GUIStyleState::INTERNAL_set_textColor", GUIStyleState_INTERNAL_set_textColor)

MORVO_DEFINE_BINDING_TABLE(g_GUIStyleStateBindings, GUI_STYLE_STATE_CALLS)

// Init and Cleanup are the constructor's and the finalizer's calls, the same functions the
// scripting bridge binds for script fields.
#define RECT_OFFSET_CALLS(CALL)                                                                              \
    CALL("MorvoEngine.RectOffset::Init", RectOffsetInit, AnyThread)                                         \
    CALL("MorvoEngine.RectOffset::Cleanup", RectOffsetCleanup, AnyThread)                                   \
    CALL("MorvoEngine.RectOffset::get_left", RectOffsetField<&RectOffset::left>)                 \
    CALL("MorvoEngine.RectOffset::set_left", SetRectOffsetField<&RectOffset::left>)              \
    CALL("MorvoEngine.RectOffset::get_right", RectOffsetField<&RectOffset::right>)               \
    CALL("MorvoEngine.RectOffset::set_right", SetRectOffsetField<&RectOffset::right>)            \
    CALL("MorvoEngine.RectOffset::get_top", RectOffsetField<&RectOffset::top>)                   \
    CALL("MorvoEngine.RectOffset::set_top", SetRectOffsetField<&RectOffset::top>)                \
    CALL("MorvoEngine.RectOffset::get_bottom", RectOffsetField<&RectOffset::bottom>)             \
    CALL("MorvoEngine.RectOffset::set_bottom", SetRectOffsetField<&RectOffset::bottom>)          \
    CALL("MorvoEngine.RectOffset::get_horizontal", RectOffset_get_horizontal)                    \
    CALL("MorvoEngine.RectOffset::get_vertical", RectOffset_get_vertical)                        \
    CALL("MorvoEngine.RectOffset::INTERNAL_CALL_Add", RectOffset_INTERNAL_CALL_Add)              \
    CALL("MorvoEngine.RectOffset::INTERNAL_CALL_Remove", RectOffset_INTERNAL_CALL_Remove)

MORVO_DEFINE_BINDING_TABLE(g_RectOffsetBindings, RECT_OFFSET_CALLS)
