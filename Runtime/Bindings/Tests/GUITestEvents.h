#pragma once

// Input events and frames for the tests of scripts' GUI passes.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/IMGUI/Event.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/PlayerLoop.h"

#include <vector>

inline Event MouseEvent(Event::Type type, float x, float y)
{
    Event event;
    event.type = type;
    event.mousePosition = Vector2f(x, y);
    event.clickCount = 1;
    return event;
}

// A frame of the loop with the events queued; batch mode renders nothing, so the repaint follows
// as the render step runs it.
inline void StepFrameWithRepaint(const std::vector<Event>& events)
{
    InputEventQueue& queue = InputEventQueue::Get();
    queue.Clear();
    for (const Event& event : events)
        queue.Push(event);
    StepFrames(1);
    queue.Clear();
    GetPlayerLoopServices().guiRepaint();
}
