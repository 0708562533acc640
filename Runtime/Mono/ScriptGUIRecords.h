#pragma once

// The native records behind the scripts' GUI styles, style states and rect offsets. Scripts hold a
// handle to each record (the wrappers' first fields, which reflection can copy or set) and hand it
// back, also to calls that take no wrapper (drawing, measuring, assigning a state or an offset), so
// every handle is looked up here before use: only records made here and not yet freed, and the
// states and offsets inside a live style, are accepted. A handle is never given out twice: a copy
// of a wrapper whose record was freed reads as released on every call, where a reused address made
// it read whatever record was made later in the freed one's place. Wrappers free their records on
// the finalizer thread, hence the lock.
//
// The style record is the one the text module draws; the bridge uses only its data and its
// serialization, both defined in its header.
#include "Runtime/Text/GUIStyle.h"

#include <mutex>

namespace ScriptGUIRecords
{
// The new record's handle; null when memory ran out. A style is a default one, or a copy of the
// source (a live style).
void* NewStyle(const GUIStyle* source);
void* NewState();
void* NewOffset(const RectOffset& value = RectOffset());
// Handles not made here (null, a state inside a style, freed ones) are left alone. A style in use
// by a pinned call is freed when the call ends.
void FreeStyle(void* handle);
void FreeState(void* handle);
void FreeOffset(void* handle);

// Everything below with the lock held.
std::mutex& Lock();
GUIStyle* FindStyleLocked(const void* handle);
// A state made here or one of the eight inside a live style.
GUIStyleState* FindStateLocked(const void* handle);
// An offset made here or one of the four inside a live style.
RectOffset* FindOffsetLocked(const void* handle);
// The handles of a live style's members by index (as GUIStyleStateAt and GUIStyleOffsetAt); null
// for other indices or an unknown style.
void* StyleStateHandleLocked(const void* style, int index);
void* StyleOffsetHandleLocked(const void* style, int index);

// Keeps a live style from being freed across a call that may reach managed code (drawing and
// measuring load fonts, whose callbacks run scripts); null for an unknown handle.
GUIStyle* PinStyle(const void* handle);
void UnpinStyle(const void* handle);

// The counts of live records (tests).
int LiveStyleCount();
} // namespace ScriptGUIRecords

// A style pinned for one scope.
class PinnedGUIStyle
{
public:
    explicit PinnedGUIStyle(const void* handle) : m_Handle(handle), m_Style(ScriptGUIRecords::PinStyle(handle)) {}
    ~PinnedGUIStyle()
    {
        if (m_Style != nullptr)
            ScriptGUIRecords::UnpinStyle(m_Handle);
    }
    PinnedGUIStyle(const PinnedGUIStyle&) = delete;
    PinnedGUIStyle& operator=(const PinnedGUIStyle&) = delete;

    GUIStyle* Get() const { return m_Style; }

private:
    const void* m_Handle;
    GUIStyle* m_Style;
};

// The state and offset members of a style by index (0 normal .. 7 on-focused; 0 border, 1 margin,
// 2 padding, 3 overflow); null for other indices.
GUIStyleState* GUIStyleStateAt(GUIStyle& style, int index);
RectOffset* GUIStyleOffsetAt(GUIStyle& style, int index);
