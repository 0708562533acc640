// OnGUI scripts that misbehave, drawing with the game skin and the built-in font on a device: they
// throw inside groups, scroll views, layout areas and windows opened inside windows, hand the
// controls NaN and huge rectangles and null styles and contents, destroy their own object from a
// window function, the skin they set or another GUI script's object. The passes end, and the next pass's button takes a click
// where it shows with no clip left over; controls called outside OnGUI answer or throw.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Bindings/Tests/GUITestEvents.h"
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
        StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 250, 230), MouseEvent(Event::kMouseDrag, 260, 240),
                  MouseEvent(Event::kMouseUp, 260, 240), MouseEvent(Event::kMouseDown, 420, 110),
                  MouseEvent(Event::kMouseUp, 420, 110)});
        StepFrameWithRepaint({MouseEvent(Event::kMouseMove, 310, 310)});
        ASSERT_EQ(RunCheckOf("GUIAttackChecks", "Calm"), "calm");
        StepFrameWithRepaint({});
        LogEntryCapture log;
        StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 50, 20), MouseEvent(Event::kMouseUp, 50, 20)});
        EXPECT_EQ(RunCheckOf("GUIAttackChecks", "Take"), c.after);
        EXPECT_TRUE(log.Containing("GUIClip").empty()) << "a calm pass finds its clips balanced";
        EXPECT_TRUE(log.Containing("Exception").empty());
        ASSERT_EQ(RunCheckOf("GUIAttackChecks", "Drop"), "dropped");
        StepFrameWithRepaint({});
    }
    EXPECT_EQ(RunCheckOf("GUIAttackChecks", "OutsideOnGUI"), "25");
    StepFrameWithRepaint({});
}
