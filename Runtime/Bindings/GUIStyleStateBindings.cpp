// MorvoEngine.GUIStyleState and MorvoEngine.RectOffset: handle objects over the immediate-mode
// GUI's state record (background and text colour) and offset record (left, right, top, bottom),
// either their own or one inside a style. Every record is checked with the GUI record registry.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GUIRecordAccess.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ObjectReferences.h"

namespace
{
// Made and freed by the constructor and the finalizer (the finalizer thread too). A wrapper over a
// state inside a style owns nothing: FreeState leaves that alone.
void GUIStyleState_Init(MonoObject* self)
{
    // The test on the held pointer makes a second Init on the same object do nothing: without it
    // the new record would replace the first one, and nothing here would free the old. A null self
    // returns before any record is made.
    if (self != nullptr && HandleNativePointer(self) == nullptr)
        AdoptHandleNativePointer(self, ScriptGUIRecords::NewState());
}

void GUIStyleState_Cleanup(MonoObject* self)
{
    // The pointer passes straight from the wrapper to FreeState with no test in between. Whether
    // there is a record to free is settled by the two helpers, so a change to the ownership rule
    // belongs there.
    ScriptGUIRecords::FreeState(TakeOwnedHandleNativePointer(self));
}

// Only a live texture of the 2D class is kept.
void GUIStyleState_SetBackgroundInternal(MonoObject* self, MonoObject* texture)
{
    // The texture is resolved before the state record is opened, so the lambda below works on a
    // plain number and does no object lookup while it has the record.
    Object* resolved = ManagedToObjectOfClass(texture, ClassID::Texture2D);
    // ID 0 stands for no texture. Null, a destroyed texture and an object of another class all end
    // up here as 0, so each of them clears the background instead of leaving the old one in place.
    const std::int32_t id = resolved != nullptr ? resolved->GetInstanceID() : 0;
    // The record is given an instance ID, not a pointer to the texture. The getter looks the
    // object up again on each call, so a texture destroyed in the meantime reads as none.
    WithGUIRecord<GUIStyleState>(self, [id](GUIStyleState& state) { state.background = id; });
}

MonoObject* GUIStyleState_GetBackgroundInternal(MonoObject* self)
{
    // The lambda copies the ID out, and the lookup follows once the record access is over. The
    // class is checked on both ways, here when reading and in the setter when writing.
    const std::int32_t id =
        WithGUIRecord<GUIStyleState>(self, [](GUIStyleState& state) { return state.background.GetInstanceID(); });
    // ID 0 or the ID of an object that is gone gives null here, and the script then sees no
    // background.
    Object* texture = InstanceIDToObjectOfClass(id, ClassID::Texture2D);
    return texture != nullptr ? WrapperForObject(texture) : nullptr;
}

// A colour is handed back through a pointer supplied by the caller. The lambda returns it by
// value, so the store happens after the record has been checked and read; a call that raises
// leaves the caller's colour as it was.
void GUIStyleState_INTERNAL_get_textColor(MonoObject* self, ColorRGBA* color)
{
    *color = WithGUIRecord<GUIStyleState>(self, [](GUIStyleState& state) { return state.textColor; });
}

void GUIStyleState_INTERNAL_set_textColor(MonoObject* self, const ColorRGBA* color)
{
    // The colour is copied first, so the lambda reads a local value and not the caller's memory
    // while it works on the record.
    const ColorRGBA value = *color;
    WithGUIRecord<GUIStyleState>(self, [&value](GUIStyleState& state) { state.textColor = value; });
}

// The field is a template argument, so each table entry gets its own plain function with the
// signature the call needs: RectOffsetField<&RectOffset::left> reads left and nothing else. One
// body thus serves all four sides.
template <std::int32_t RectOffset::*Field>
int RectOffsetField(MonoObject* self)
{
    // The lambda captures nothing, because Field is a compile-time constant and not a variable of
    // the call.
    return WithGUIRecord<RectOffset>(self, [](RectOffset& offset) { return offset.*Field; });
}

// The counterpart of RectOffsetField. The number is stored as given, with no range test: set_left
// with -3 puts -3 in the record.
template <std::int32_t RectOffset::*Field>
void SetRectOffsetField(MonoObject* self, int value)
{
    WithGUIRecord<RectOffset>(self, [value](RectOffset& offset) { offset.*Field = value; });
}

int RectOffset_get_horizontal(MonoObject* self)
{
    // The sum is asked of the record at each call, so it follows a change of either side at once.
    // It has no setter in the table below; scripts change the sides themselves.
    return WithGUIRecord<RectOffset>(self, [](RectOffset& offset) { return offset.Horizontal(); });
}

int RectOffset_get_vertical(MonoObject* self)
{
    return WithGUIRecord<RectOffset>(self, [](RectOffset& offset) { return offset.Vertical(); });
}

Rectf RectOffset_INTERNAL_CALL_Add(MonoObject* self, const Rectf* rect)
{
    // As with the text colour, the rectangle is copied before the record is opened, and the lambda
    // refers to the copy. The reference capture is fine because the lambda runs within this
    // statement.
    const Rectf r = *rect;
    // The resulting rectangle is returned by value, unlike the text colour, which goes out through
    // a pointer. The managed declaration must agree with that form.
    return WithGUIRecord<RectOffset>(self, [&r](RectOffset& offset) { return offset.Add(r); });
}

Rectf RectOffset_INTERNAL_CALL_Remove(MonoObject* self, const Rectf* rect)
{
    const Rectf r = *rect;
    return WithGUIRecord<RectOffset>(self, [&r](RectOffset& offset) { return offset.Remove(r); });
}
} // namespace

// Each line pairs a managed method name with the native function that serves it; the name must
// match the managed declaration exactly. Init and Cleanup carry AnyThread because a finalizer runs
// on its own thread. The other entries have no such mark, so a new call should get it just when it
// can run off the main thread.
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
