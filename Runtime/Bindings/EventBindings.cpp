// MorvoEngine.Event: handle objects over GUI event records. A script's event owns its record; the
// GUI's current event is whichever record a script made current, else the GUI state's own.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/IMGUI/IMGUIState.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/OwnedNativeValues.h"
#include "Runtime/Player/InputEventQueue.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace
{
// The records scripts made, by the handle their wrapper holds. A script may hand any value to
// Internal_SetNativeEvent: only these (and the GUI state's own record) become current. Handles are
// never given out twice, so a field-by-field copy of an event whose record was freed names no
// record, where an address named the record made later in the freed one's place. A record that is
// current when its managed event is finalized stays alive until the GUI points elsewhere, since the
// main thread may be reading it right then.
std::mutex g_RecordsLock;
std::map<std::uintptr_t, Event*>* g_ScriptRecords = nullptr;
std::vector<Event*>* g_RetiredRecords = nullptr;

// The new record's handle; null for no record.
void* RegisterRecord(Event* record)
{
    if (record == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_RecordsLock);
    if (g_ScriptRecords == nullptr)
        g_ScriptRecords = new std::map<std::uintptr_t, Event*>;
    const std::uintptr_t handle = NewOpaqueRecordHandle();
    (*g_ScriptRecords)[handle] = record;
    return reinterpret_cast<void*>(handle);
}

// Caller holds the lock.
Event* FindRecordLocked(const void* handle)
{
    if (g_ScriptRecords == nullptr)
        return nullptr;
    const auto found = g_ScriptRecords->find(reinterpret_cast<std::uintptr_t>(handle));
    return found != g_ScriptRecords->end() ? found->second : nullptr;
}

// Caller holds the lock; main thread.
void FreeRetiredRecordsLocked(const Event* current)
{
    if (g_RetiredRecords == nullptr)
        return;
    for (std::size_t i = 0; i < g_RetiredRecords->size();)
    {
        Event* record = (*g_RetiredRecords)[i];
        if (record == current)
        {
            ++i;
            continue;
        }
        delete record;
        (*g_RetiredRecords)[i] = g_RetiredRecords->back();
        g_RetiredRecords->pop_back();
    }
}

// The record stays while self does: only self's finalizer frees it.
Event& RecordOf(MonoObject* self)
{
    if (self == nullptr)
        RaiseManagedNullReference();
    const void* handle = ResolveOwnedHandle(self);
    Event* record = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_RecordsLock);
        record = FindRecordLocked(handle);
    }
    if (record == nullptr)
        RaiseManagedNullReferenceWithMessage("GetRef");
    return *record;
}

// Constructor and finalizer calls (the finalizer thread too). A copy reads its source, which the
// main thread may be writing (the GUI fills events as it dispatches them): it is the main thread's,
// as every read of an event is.
void Event_Init(MonoObject* self)
{
    if (self == nullptr)
        return;
    AdoptHandleNativePointer(self, RegisterRecord(new (std::nothrow) Event()));
}

void Event_InitCopy(MonoObject* self, MonoObject* other)
{
    if (self == nullptr)
        RaiseManagedNullReference();
    // A null event to copy is refused as one without its record.
    if (other == nullptr)
        RaiseManagedNullReferenceWithMessage("GetRef");
    const Event& source = RecordOf(other);
    AdoptHandleNativePointer(self, RegisterRecord(new (std::nothrow) Event(source)));
}

void Event_Cleanup(MonoObject* self)
{
    // A copy's release leaves its original's record alone.
    const void* handle = TakeOwnedHandleNativePointer(self);
    if (handle == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_RecordsLock);
    // A pointer this file did not hand out (one given through InitPtr) names nothing of its own.
    Event* record = FindRecordLocked(handle);
    if (record == nullptr)
        return;
    g_ScriptRecords->erase(reinterpret_cast<std::uintptr_t>(handle));
    const IMGUIState* state = TryGetIMGUIState();
    if (state != nullptr && state->currentEvent == record)
    {
        if (g_RetiredRecords == nullptr)
            g_RetiredRecords = new std::vector<Event*>;
        g_RetiredRecords->push_back(record);
        return;
    }
    delete record;
}

void Event_Internal_SetNativeEvent(void* pointer)
{
    IMGUIState* state = TryGetIMGUIState();
    if (state == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_RecordsLock);
    Event* record = FindRecordLocked(pointer);
    state->currentEvent = record != nullptr ? record : &state->ownEvent;
    FreeRetiredRecordsLocked(state->currentEvent);
}

int Event_get_rawType(MonoObject* self)
{
    return RecordOf(self).type;
}

void Event_set_type(MonoObject* self, int type)
{
    RecordOf(self).type = type;
}

// Outside a GUI pass the type reads as stored.
int Event_get_type(MonoObject* self)
{
    const Event& event = RecordOf(self);
    const IMGUIState* state = TryGetIMGUIState();
    return state != nullptr ? GetEventTypeForScripts(*state, event) : event.type;
}

int Event_GetTypeForControl(MonoObject* self, int controlID)
{
    const Event& event = RecordOf(self);
    const IMGUIState* state = TryGetIMGUIState();
    return state != nullptr ? GetEventTypeForControl(*state, event, controlID) : event.type;
}

void Event_INTERNAL_CALL_Internal_SetMousePosition(MonoObject* self, const Vector2f* value)
{
    RecordOf(self).mousePosition = *value;
}

void Event_Internal_GetMousePosition(MonoObject* self, Vector2f* value)
{
    *value = RecordOf(self).mousePosition;
}

void Event_INTERNAL_CALL_Internal_SetMouseDelta(MonoObject* self, const Vector2f* value)
{
    RecordOf(self).delta = *value;
}

void Event_Internal_GetMouseDelta(MonoObject* self, Vector2f* value)
{
    *value = RecordOf(self).delta;
}

int Event_get_button(MonoObject* self)
{
    return RecordOf(self).button;
}

void Event_set_button(MonoObject* self, int value)
{
    RecordOf(self).button = value;
}

int Event_get_modifiers(MonoObject* self)
{
    return RecordOf(self).modifiers;
}

void Event_set_modifiers(MonoObject* self, int value)
{
    RecordOf(self).modifiers = value;
}

float Event_get_pressure(MonoObject* self)
{
    return RecordOf(self).pressure;
}

void Event_set_pressure(MonoObject* self, float value)
{
    RecordOf(self).pressure = value;
}

int Event_get_clickCount(MonoObject* self)
{
    return RecordOf(self).clickCount;
}

void Event_set_clickCount(MonoObject* self, int value)
{
    RecordOf(self).clickCount = value;
}

std::uint16_t Event_get_character(MonoObject* self)
{
    return RecordOf(self).character;
}

void Event_set_character(MonoObject* self, std::uint16_t value)
{
    RecordOf(self).character = value;
}

// Stored in 16 bits; read back without sign.
int Event_get_keyCode(MonoObject* self)
{
    return RecordOf(self).keyCode;
}

void Event_set_keyCode(MonoObject* self, int value)
{
    RecordOf(self).keyCode = static_cast<std::uint16_t>(value);
}

MonoString* Event_get_commandName(MonoObject* self)
{
    return ManagedStringFromCString(RecordOf(self).GetCommandName());
}

void Event_set_commandName(MonoObject* self, MonoString* name)
{
    Event& event = RecordOf(self);
    if (name == nullptr)
    {
        event.SetCommandName(nullptr);
        return;
    }
    const EngineString text = EngineStringFromManaged(name);
    event.SetCommandName(text.c_str());
}

void Event_Use(MonoObject* self)
{
    RecordOf(self).Use();
}

ManagedBool Event_PopEvent(MonoObject* outEvent)
{
    Event& event = RecordOf(outEvent);
    return ToManagedBool(InputEventQueue::Get().PopFront(event));
}
} // namespace

#define EVENT_CALLS(CALL)                                                                                    \
    CALL("MorvoEngine.Event::Init", Event_Init, AnyThread)                                                  \
    CALL("MorvoEngine.Event::Cleanup", Event_Cleanup, AnyThread)                                            \
    CALL("MorvoEngine.Event::InitCopy", Event_InitCopy)                                                     \
    CALL("MorvoEngine.Event::InitPtr", EventInitPtrInternal, AnyThread)                                     \
    CALL("MorvoEngine.Event::get_rawType", Event_get_rawType)                                               \
    CALL("MorvoEngine.Event::get_type", Event_get_type)                                                     \
    CALL("MorvoEngine.Event::set_type", Event_set_type)                                                     \
    CALL("MorvoEngine.Event::GetTypeForControl", Event_GetTypeForControl)                                   \
    CALL("MorvoEngine.Event::INTERNAL_CALL_Internal_SetMousePosition", Event_INTERNAL_CALL_Internal_SetMousePosition) \
    CALL("MorvoEngine.Event::Internal_GetMousePosition", Event_Internal_GetMousePosition)                   \
    CALL("MorvoEngine.Event::INTERNAL_CALL_Internal_SetMouseDelta", Event_INTERNAL_CALL_Internal_SetMouseDelta) \
    CALL("MorvoEngine.Event::Internal_GetMouseDelta", Event_Internal_GetMouseDelta)                         \
    CALL("MorvoEngine.Event::get_button", Event_get_button)                      \
    CALL("MorvoEngine.Event::set_button", Event_set_button)                   \
    CALL("MorvoEngine.Event::get_modifiers", Event_get_modifiers)                \
    CALL("MorvoEngine.Event::set_modifiers", Event_set_modifiers)             \
    CALL("MorvoEngine.Event::get_pressure", Event_get_pressure)                         \
    CALL("MorvoEngine.Event::set_pressure", Event_set_pressure)                      \
    CALL("MorvoEngine.Event::get_clickCount", Event_get_clickCount)              \
    CALL("MorvoEngine.Event::set_clickCount", Event_set_clickCount)           \
    CALL("MorvoEngine.Event::get_character", Event_get_character)               \
    CALL("MorvoEngine.Event::set_character", Event_set_character)            \
    CALL("MorvoEngine.Event::get_keyCode", Event_get_keyCode)                                               \
    CALL("MorvoEngine.Event::set_keyCode", Event_set_keyCode)                                               \
    CALL("MorvoEngine.Event::get_commandName", Event_get_commandName)                                       \
    CALL("MorvoEngine.Event::set_commandName", Event_set_commandName)                                       \
    CALL("MorvoEngine.Event::Internal_SetNativeEvent", Event_Internal_SetNativeEvent)                       \
    CALL("MorvoEngine.Event::Use", Event_Use)                                                               \
    CALL("MorvoEngine.Event::PopEvent", Event_PopEvent)

MORVO_DEFINE_BINDING_TABLE(g_EventBindings, EVENT_CALLS)
