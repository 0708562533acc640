// The player's frame queue reaching the immediate-mode GUI through the loop's two GUI steps.
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/Player/IMGUIPlayerWiring.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/PlayerLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<Event> g_Seen;

void OneClient(std::vector<IMGUIClient>& clients)
{
    clients.push_back(IMGUIClient{42, false});
}

// The arguments do not carry the event, so a copy is taken from the GUI state while the call runs.
bool RecordEvent(std::int32_t, int, int)
{
    g_Seen.push_back(GetIMGUIState().CurrentEvent());
    return true;
}

const IMGUIClientHooks kRecordingClient = {&OneClient, &RecordEvent, nullptr};

TEST(IMGUIPlayerWiring, TheLoopHandsTheFrameEventsAndThenARepaintToTheGUI)
{
    // The installer works on process-wide services, so the old table is copied first and written
    // back as the last step.
    const PlayerLoopServices saved = GetPlayerLoopServices();
    InstallIMGUIPlayerWiring();
    GetIMGUIManager().SetClientHooks(&kRecordingClient);
    g_Seen.clear();

    InputEventQueue& queue = InputEventQueue::Get();
    queue.Clear();
    Event move;
    move.type = Event::kMouseMove;
    Event key;
    key.type = Event::kKeyDown;
    key.character = 'A';
    key.keyCode = 97;
    key.modifiers = Event::kShiftModifier;
    Event doubleClick;
    doubleClick.type = Event::kMouseDown;
    doubleClick.button = 1;
    doubleClick.clickCount = 2;
    doubleClick.mousePosition = Vector2f(30.0f, 40.0f);
    queue.Push(move);
    queue.Push(key);
    queue.Push(doubleClick);

    GetPlayerLoopServices().processGUIEvents();
    // Three events were pushed but two arrive: the move is filtered out, which makes index 0 the
    // key and index 1 the double click.
    ASSERT_EQ(g_Seen.size(), 2u) << "moves stay out of the GUI";
    EXPECT_EQ(g_Seen[0].type, Event::kKeyDown);
    EXPECT_EQ(g_Seen[0].character, 'A');
    EXPECT_EQ(g_Seen[0].keyCode, 97);
    EXPECT_EQ(g_Seen[0].modifiers, Event::kShiftModifier);
    EXPECT_EQ(g_Seen[1].clickCount, 2);
    EXPECT_EQ(g_Seen[1].button, 1);
    EXPECT_EQ(queue.Count(), 3u) << "the queue stays for the scripts' PopEvent";

    // The repaint takes its other fields from the last queued event, so x is 30 and the click
    // count 2, as in the double click.
    GetPlayerLoopServices().guiRepaint();
    ASSERT_EQ(g_Seen.size(), 3u);
    EXPECT_EQ(g_Seen[2].type, Event::kRepaint);
    EXPECT_EQ(g_Seen[2].mousePosition.x, 30.0f);
    EXPECT_EQ(g_Seen[2].clickCount, 2) << "the repaint is the frame's last event";

    // The GUI pass left the three events in the shared queue, so they are removed here before
    // another test reads it.
    queue.Clear();
    DestroyIMGUI();
    GetPlayerLoopServices() = saved;
}
} // namespace
