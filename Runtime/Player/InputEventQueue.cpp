/*
 * Holds the GUI events first in, first out, in one process-wide queue that can be drained from the
 * front or scanned by index.
 */
#include "Runtime/Player/InputEventQueue.h"

InputEventQueue& InputEventQueue::Get()
{
    static InputEventQueue queue;
    return queue;
}

void InputEventQueue::Push(const Event& event)
{
    if (event.type == Event::kIgnore)
        return;
    m_Events.push_back(event);
}

bool InputEventQueue::PopFront(Event& event)
{
    if (m_Events.empty())
        return false;
    event = m_Events.front();
    m_Events.pop_front();
    return true;
}
