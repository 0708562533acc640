#pragma once

// The native records behind the scripts' GUI styles, style states and rect offsets. Scripts hand
// these addresses back (pointer arguments, and the wrappers' first fields, which reflection can
// set), so every address is looked up here before use: only records made here and not yet freed,
// and the states and offsets inside a live style, are accepted. Wrappers free their records on the
// finalizer thread, hence the lock.
//
// The style record is the one the text module draws; the bridge uses only its data and its
// serialization, both defined in its header.
#include "Runtime/Text/GUIStyle.h"

#include <mutex>

namespace ScriptGUIRecords
{
// Null when memory ran out. A style is a default one, or a copy of the source (a live style).
GUIStyle* NewStyle(const GUIStyle* source);
GUIStyleState* NewState();
RectOffset* NewOffset();
// Addresses not made here (null, a state inside a style, freed ones) are left alone. A style in
// use by a pinned call is freed when the call ends.
void FreeStyle(void* address);
void FreeState(void* address);
void FreeOffset(void* address);

// Everything below with the lock held.
std::mutex& Lock();
GUIStyle* FindStyleLocked(const void* address);
// A state made here or one of the eight inside a live style.
GUIStyleState* FindStateLocked(const void* address);
// An offset made here or one of the four inside a live style.
RectOffset* FindOffsetLocked(const void* address);

// Keeps a live style from being freed across a call that may reach managed code (drawing and
// measuring load fonts, whose callbacks run scripts); null for an unknown address.
GUIStyle* PinStyle(const void* address);
void UnpinStyle(GUIStyle* style);

// The counts of live records (tests).
int LiveStyleCount();
} // namespace ScriptGUIRecords

// A style pinned for one scope.
class PinnedGUIStyle
{
public:
    explicit PinnedGUIStyle(const void* address) : m_Style(ScriptGUIRecords::PinStyle(address)) {}
    ~PinnedGUIStyle()
    {
        if (m_Style != nullptr)
            ScriptGUIRecords::UnpinStyle(m_Style);
    }
    PinnedGUIStyle(const PinnedGUIStyle&) = delete;
    PinnedGUIStyle& operator=(const PinnedGUIStyle&) = delete;

    GUIStyle* Get() const { return m_Style; }

private:
    GUIStyle* m_Style;
};

// The state and offset members of a style by index (0 normal .. 7 on-focused; 0 border, 1 margin,
// 2 padding, 3 overflow); null for other indices.
GUIStyleState* GUIStyleStateAt(GUIStyle& style, int index);
RectOffset* GUIStyleOffsetAt(GUIStyle& style, int index);
