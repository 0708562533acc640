// OnGUI scripts that misbehave, drawing with the game skin and the built-in font on a device: they
// throw inside groups, scroll views, layout areas and windows opened inside windows, hand the
// controls NaN and huge rectangles and null styles and contents, destroy their own object from a
// window function, the skin they set or another GUI script's object. The passes end, and the next pass's button takes a click
// where it shows with no clip left over; controls called outside OnGUI answer or throw.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Bindings/Tests/EngineResourceFolder.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/IMGUI/Event.h"
#include "Runtime/Player/IMGUIPlayerWiring.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Text/BuiltinFont.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
Event MouseAt(Event::Type type, float x, float y)
{
    Event event;
    event.type = type;
    event.mousePosition = Vector2f(x, y);
    event.clickCount = 1;
    return event;
}

// A frame of the loop and its repaint (batch mode renders nothing, so the repaint is run as the
// render step runs it).
void GUIFrame(const std::vector<Event>& events)
{
    InputEventQueue& queue = InputEventQueue::Get();
    queue.Clear();
    for (const Event& event : events)
        queue.Push(event);
    StepFrames(1);
    queue.Clear();
    GetPlayerLoopServices().guiRepaint();
}

struct DrawingGUI
{
    NullGfxDevice device;
    DrawingGUI() { SetGfxDevice(&device); }
    ~DrawingGUI() { SetGfxDevice(nullptr); }
};
} // namespace

TEST(GUICallbackAttack, MisbehavingOnGUIScriptsLeaveTheNextPassWhole)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    InstallIMGUIPlayerWiring();
    DrawingGUI gfx;
    EngineResourceFolder resources;
    ASSERT_TRUE(resources.Written());
    InstallBuiltinFontSupplier();
    struct Case
    {
        int mode;
        // Clicks on the button after the attack, whether the holder and the other GUI script's
        // object live.
        const char* after;
    } cases[] = {{1, "1|True|True"}, {2, "1|True|True"}, {3, "1|True|True"}, {4, "1|True|True"},
                 {5, "1|True|True"}, {6, "0|False|True"}, {7, "1|True|True"}, {8, "1|True|True"},
                 {9, "1|True|False"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        int mode = c.mode;
        void* arguments[] = {&mode};
        ASSERT_EQ(RunCheckWith("GUIAttackChecks", "Make", arguments, 1), "made");
        // Clicks and drags over the windows and beside them while the script misbehaves.
        GUIFrame({MouseAt(Event::kMouseDown, 250, 230), MouseAt(Event::kMouseDrag, 260, 240),
                  MouseAt(Event::kMouseUp, 260, 240), MouseAt(Event::kMouseDown, 420, 110),
                  MouseAt(Event::kMouseUp, 420, 110)});
        GUIFrame({MouseAt(Event::kMouseMove, 310, 310)});
        ASSERT_EQ(RunCheckOf("GUIAttackChecks", "Calm"), "calm");
        GUIFrame({});
        LogEntryCapture log;
        GUIFrame({MouseAt(Event::kMouseDown, 50, 20), MouseAt(Event::kMouseUp, 50, 20)});
        EXPECT_EQ(RunCheckOf("GUIAttackChecks", "Take"), c.after);
        EXPECT_TRUE(log.Containing("GUIClip").empty()) << "a calm pass finds its clips balanced";
        EXPECT_TRUE(log.Containing("Exception").empty());
        ASSERT_EQ(RunCheckOf("GUIAttackChecks", "Drop"), "dropped");
        GUIFrame({});
    }
    EXPECT_EQ(RunCheckOf("GUIAttackChecks", "OutsideOnGUI"), "25");
    GUIFrame({});
}
