#pragma once

#include "Runtime/IMGUI/Event.h"

#include <cstddef>
#include <cstdint>
#include <deque>

// The GUI events built from window messages during a frame, consumed by the immediate-mode GUI
// (which reads them by index) and by Event.PopEvent; the end of the frame clears what is left.
class InputEventQueue
{
public:
    static InputEventQueue& Get();

    // Keeps a copy, unless the event is to be ignored.
    void Push(const Event& event);
    std::size_t Count() const { return m_Events.size(); }
    // Counted from the front; the index must be below Count().
    const Event& At(std::size_t index) const { return m_Events[index]; }
    // False when empty.
    bool PopFront(Event& event);
    void Clear() { m_Events.clear(); }

private:
    std::deque<Event> m_Events;
};
