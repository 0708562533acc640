/*
 * Drives the input manager frame by frame without a device. Tests set key, mouse and joystick
 * states, let ProcessInput turn them into axis values, and read the result by axis or button name.
 * ResetFrameState then ends the frame by dropping the press and release marks, while held keys
 * stay held. Managers are made per test, but the event queue, the back-end flush and the modal
 * window query are shared by the process, so tests that install a callback set it back to null.
 */
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/KeyNames.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
// An unknown name fails the test here, as otherwise a misspelt key would quietly drive the code
// for no key. The code is still returned, so the caller runs on after the failure.
int Key(const char* name)
{
    const int code = KeyNameToKeyCode(name);
    EXPECT_NE(code, kKeyCodeNone) << name;
    return code;
}

// An input manager with only the axes a test adds.
class InputAxisTest : public testing::Test
{
protected:
    // A new manager starts with the default axes. Without the clearing, lookups by name and by
    // index would meet those as well.
    void SetUp() override { input.GetAxes().clear(); }

    // The returned reference points into the axis vector, so it holds only until an addition makes
    // the vector grow. Clearing keeps the capacity of the default axes, which leaves room for the
    // few a test adds.
    InputAxis& AddKeyAxis(const char* name, float sensitivity, float gravity, bool snap = false)
    {
        InputAxis axis(name);
        axis.positiveButton = Key("right");
        axis.negativeButton = Key("left");
        axis.sensitivity = sensitivity;
        axis.gravity = gravity;
        axis.snap = snap;
        input.GetAxes().push_back(axis);
        return input.GetAxes().back();
    }

    // One frame: the key states as given, the step, then the frame's end.
    void Frame(bool right, bool left, float deltaTime = 0.1f)
    {
        input.SetKeyState(Key("right"), right);
        input.SetKeyState(Key("left"), left);
        // The step runs before the reset because it still has to see this frame's press and
        // release marks.
        input.ProcessInput(deltaTime);
        input.ResetFrameState();
    }

    InputManager input{kMemDefault, kCreateObjectDefault};
};
} // namespace

TEST_F(InputAxisTest, BothDirectionsFreezeTheValueAndGravityStopsAtExactlyZero)
{
    InputAxis& axis = AddKeyAxis("Steer", 3.0f, 3.0f);
    // Each frame adds sensitivity times delta time, 3.0 * 0.1 = 0.3, so two frames give 0.6.
    Frame(true, false);
    Frame(true, false);
    EXPECT_FLOAT_EQ(axis.value, 0.6f);
    EXPECT_EQ(axis.rawValue, 1.0f);

    // With both keys down the raw value is 1 - 1 = 0, yet the smoothed value neither moves nor
    // falls back under gravity.
    Frame(true, true);
    EXPECT_FLOAT_EQ(axis.value, 0.6f);
    EXPECT_EQ(axis.rawValue, 0.0f);

    Frame(false, false);
    EXPECT_FLOAT_EQ(axis.value, 0.3f);
    Frame(false, false);
    Frame(false, false); // would overshoot below zero
    // Compared exactly on purpose: 0.6 loses 0.3 per frame, and rounding must not leave a tiny
    // rest on either side of zero.
    EXPECT_EQ(axis.value, 0.0f);
    EXPECT_EQ(input.GetAxisRaw("Steer"), 0.0f);

    // Five steps of 0.3 would reach -1.5. The fourth step already passes -1 and is cut there.
    for (int i = 0; i < 5; ++i)
        Frame(false, true);
    EXPECT_EQ(axis.value, -1.0f); // clamped
    EXPECT_EQ(axis.rawValue, -1.0f);
    // Four steps back from -1 would end at 0.2, so gravity has to stop at zero in the last one.
    for (int i = 0; i < 4; ++i)
        Frame(false, false);
    EXPECT_EQ(axis.value, 0.0f); // and from below as well
}

TEST_F(InputAxisTest, SnapJumpsToZeroForOneFrameBeforeRising)
{
    InputAxis& snapping = AddKeyAxis("Snapping", 3.0f, 3.0f, true);
    InputAxis& plain = AddKeyAxis("Plain", 3.0f, 3.0f, false);
    Frame(false, true);
    Frame(false, true);
    ASSERT_FLOAT_EQ(snapping.value, -0.6f);

    // Both axes read zero after this frame, for different reasons. The snapping one jumps there,
    // while the plain one climbs from -0.6 by 0.3 of sensitivity and 0.3 of gravity.
    Frame(true, false);
    EXPECT_EQ(snapping.value, 0.0f);
    EXPECT_EQ(snapping.rawValue, 1.0f);
    // Without snap the opposite key and gravity pull together.
    EXPECT_FLOAT_EQ(plain.value, 0.0f);
    // The jump used up the whole previous frame, so the first rise of 0.3 shows only now.
    Frame(true, false);
    EXPECT_FLOAT_EQ(snapping.value, 0.3f);
}

TEST_F(InputAxisTest, TimeScaleZeroHoldsKeyAxesButNotMouseOrJoystick)
{
    InputAxis& keys = AddKeyAxis("Keys", 3.0f, 3.0f);
    InputAxis mouse("Mouse X");
    mouse.type = kMouseMovement;
    mouse.sensitivity = 0.5f;
    input.GetAxes().push_back(mouse);
    InputAxis stick("Stick");
    stick.type = kJoystickAxis;
    stick.dead = 0.0f;
    stick.sensitivity = 1.0f;
    input.GetAxes().push_back(stick);

    input.SetMouseDelta(4.0f, 0.0f, 0.0f);
    // The stick axis sets no joyNum and still hears joystick 2, because joystick positions are
    // combined into row 0.
    input.SetJoystickPosition(2, 0, 0.25f);
    // A delta time of zero makes the key step 3.0 * 0 = 0, while the raw value follows the key at
    // once. Mouse and joystick values are not multiplied by time: 4.0 * 0.5 = 2.0 for the mouse,
    // and 0.25 passes unchanged for the stick.
    Frame(true, false, 0.0f);
    EXPECT_EQ(keys.value, 0.0f);
    EXPECT_EQ(keys.rawValue, 1.0f);
    EXPECT_EQ(input.GetAxis("Mouse X"), 2.0f);
    EXPECT_EQ(input.GetAxisRaw("Mouse X"), 2.0f); // raw of a mouse axis is its value
    EXPECT_EQ(input.GetAxis("Stick"), 0.25f);
}

TEST_F(InputAxisTest, JoystickDeadZoneRescalesTheRest)
{
    struct Row
    {
        const char* name;
        float position;
        float dead;
        float sensitivity;
        float expected;
    };
    // What lies beyond the dead zone is stretched to the full range: (0.595 - 0.19) / (1 - 0.19) =
    // 0.5. Results are clamped to -1 and 1. A dead zone of 1 would make that divisor zero, so full
    // deflection must still give 1 and anything less 0.
    const Row rows[] = {
        {"at the dead zone edge", 0.19f, 0.19f, 1.0f, 0.0f},
        {"inside the dead zone", -0.1f, 0.19f, 1.0f, 0.0f},
        {"halfway", 0.595f, 0.19f, 1.0f, 0.5f},
        {"halfway negative", -0.595f, 0.19f, 1.0f, -0.5f},
        {"beyond full", 1.5f, 0.19f, 1.0f, 1.0f},
        {"beyond full negative", -2.0f, 0.19f, 1.0f, -1.0f},
        {"sensitivity scales first", 0.3f, 0.0f, 2.0f, 0.6f},
        {"whole-range dead zone, full deflection", 1.0f, 1.0f, 1.0f, 1.0f},
        {"whole-range dead zone, partial", 0.9f, 1.0f, 1.0f, 0.0f},
        {"dead zone beyond range", -1.0f, 1.5f, 1.0f, 0.0f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        input.GetAxes().clear();
        InputAxis stick("Stick");
        stick.type = kJoystickAxis;
        // These two must match the joystick and axis numbers given to SetJoystickPosition below,
        // or the axis would read an untouched position.
        stick.joyNum = 3;
        stick.axis = 5;
        stick.dead = row.dead;
        stick.sensitivity = row.sensitivity;
        input.GetAxes().push_back(stick);
        input.SetJoystickPosition(3, 5, row.position);
        input.ProcessInput(0.02f);
        EXPECT_FLOAT_EQ(input.GetAxes()[0].value, row.expected);
        // The raw value is the position before dead zone, sensitivity and clamping: 1.5 stays 1.5,
        // and 0.3 stays 0.3 where the value becomes 0.6.
        EXPECT_EQ(input.GetAxes()[0].rawValue, row.position);
    }
}

TEST_F(InputAxisTest, InvertedAxesStayInvertedFrameAfterFrame)
{
    InputAxis& keys = AddKeyAxis("Keys", 3.0f, 3.0f);
    keys.invert = true;
    Frame(true, false);
    EXPECT_FLOAT_EQ(keys.value, -0.3f);
    EXPECT_EQ(keys.rawValue, -1.0f);
    // The stored -0.3 is turned back to 0.3, raised to 0.6 and inverted again. Stepping from -0.3
    // directly would give 0 instead.
    Frame(true, false);
    EXPECT_FLOAT_EQ(keys.value, -0.6f); // last frame's inversion is undone before the step
    Frame(false, false);
    EXPECT_FLOAT_EQ(keys.value, -0.3f);
}

TEST(InputManager, DefaultVerticalJoystickAxisIsInverted)
{
    InputManager input(kMemDefault, kCreateObjectDefault);
    input.SetJoystickPosition(4, 1, 0.595f); // joystick 4's second axis
    // Several frames with the same position show that the inversion is applied afresh and does not
    // flip the sign back and forth.
    for (int frame = 0; frame < 3; ++frame)
    {
        input.ProcessInput(0.02f);
        // 0.595 leaves 0.5 after the 0.19 dead zone, and the inversion makes it -0.5. The raw
        // query gives the same processed value for a joystick axis, not the position.
        EXPECT_FLOAT_EQ(input.GetAxis("Vertical"), -0.5f);
        EXPECT_FLOAT_EQ(input.GetAxisRaw("Vertical"), -0.5f);
    }
    // Joystick 4 is the only one deflected, so row 0 takes over its position, without dead zone or
    // inversion.
    EXPECT_EQ(input.GetJoystickPosition(0, 1), 0.595f);
}

TEST(InputManager, TheLargestMagnitudeWinsAndTheFirstOfEquals)
{
    struct Row
    {
        const char* name;
        float keyboard;
        float joystick;
        float expected;
    };
    const Row rows[] = {
        {"joystick stronger", 0.6f, -0.8f, -0.8f},
        {"keyboard stronger", -0.9f, 0.8f, -0.9f},
        {"equal values", 0.5f, 0.5f, 0.5f},
        {"equal magnitudes", 0.5f, -0.5f, 0.5f},
        {"both idle", 0.0f, 0.0f, 0.0f},
    };
    InputManager input(kMemDefault, kCreateObjectDefault);
    std::vector<InputAxis>& axes = input.GetAxes();
    // Entries 0 and 9 share the name "Horizontal". The rows below write to them by index, so a
    // change in the default order must stop the test here.
    ASSERT_EQ(axes[0].type, kKeyOrMouseButton);
    ASSERT_EQ(axes[9].type, kJoystickAxis);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The values are written straight into the axes and no step runs, so only the choice made
        // by the lookup is tested.
        axes[0].value = row.keyboard;
        axes[9].value = row.joystick;
        // A later axis has to be strictly stronger to replace an earlier one: 0.5 against -0.5
        // keeps 0.5.
        EXPECT_EQ(input.GetAxis("Horizontal"), row.expected);
    }
    EXPECT_EQ(input.GetAxis("horizontal"), 0.0f); // names are case-sensitive
    EXPECT_EQ(input.GetAxis("Horizontal "), 0.0f);
    EXPECT_EQ(input.GetAxis("No Such Axis"), 0.0f);
}

TEST(InputManager, JoysticksCombineIntoRowZeroByStrength)
{
    InputManager input(kMemDefault, kCreateObjectDefault);
    input.SetJoystickPosition(0, 0, 0.9f); // stale: row 0 is rebuilt every frame
    input.SetJoystickPosition(2, 0, -0.4f);
    input.SetJoystickPosition(5, 0, 0.4f);  // equal magnitude: the lower joystick stays
    input.SetJoystickPosition(7, 3, 0.2f);
    input.SetJoystickPosition(11, 3, -0.7f);
    // Column 0 compares -0.4 with 0.4, a tie that the lower joystick keeps. In column 3 the
    // magnitude 0.7 beats 0.2, and the sign survives.
    input.ProcessInput(0.02f);
    EXPECT_EQ(input.GetJoystickPosition(0, 0), -0.4f);
    EXPECT_EQ(input.GetJoystickPosition(0, 3), -0.7f);
    // Joystick numbers outside the table and axis 20 read as zero instead of failing.
    EXPECT_EQ(input.GetJoystickPosition(12, 0), 0.0f);
    EXPECT_EQ(input.GetJoystickPosition(1, 20), 0.0f);
    EXPECT_EQ(input.GetJoystickPosition(-1, 0), 0.0f);
    input.SetJoystickPosition(12, 0, 1.0f); // ignored
    input.SetJoystickPosition(3, -1, 1.0f);
}

TEST(InputManager, PressAndReleaseInOneFrameStillCountsForThatFrame)
{
    InputManager input(kMemDefault, kCreateObjectDefault);
    const int space = Key("space");
    input.SetKeyState(space, true);
    input.SetKeyState(space, false);
    // The key is physically up again, but both marks are kept until the frame ends, and the key
    // counts as held as long as the press mark is there. A tap shorter than a frame is therefore
    // not lost.
    EXPECT_TRUE(input.GetKeyDown(space));
    EXPECT_TRUE(input.GetKeyUp(space));
    EXPECT_TRUE(input.GetKey(space));
    EXPECT_TRUE(input.AnyKey());
    EXPECT_TRUE(input.AnyKeyDown());
    EXPECT_TRUE(input.GetButton("Jump"));
    EXPECT_TRUE(input.GetButtonDown("Jump"));
    EXPECT_TRUE(input.GetButtonUp("Jump"));
    input.ProcessInput(0.02f);
    EXPECT_EQ(input.GetAxisRaw("Jump"), 1.0f); // the axis saw the key pressed

    input.ResetFrameState();
    EXPECT_FALSE(input.GetKey(space));
    EXPECT_FALSE(input.AnyKey());
    EXPECT_FALSE(input.GetButton("Jump"));

    // Holding: down only in the first frame, held after it.
    input.SetKeyState(space, true);
    // The reset drops the press mark only. The key stays held, so setting it again makes no new
    // press.
    input.ResetFrameState();
    input.SetKeyState(space, true); // a repeat is not a new press
    EXPECT_FALSE(input.GetKeyDown(space));
    EXPECT_TRUE(input.GetKey(space));
    input.SetKeyState(-1, true);  // ignored
    // 569 is the largest key code, so 570 is the first one beyond the range.
    input.SetKeyState(570, true); // ignored
    EXPECT_FALSE(input.GetKey(570));
}

TEST(InputManager, ButtonQueriesAndAxisTypes)
{
    InputManager input(kMemDefault, kCreateObjectDefault);
    InputAxis look("Look");
    look.type = kJoystickAxis;
    look.positiveButton = Key("q");
    input.GetAxes().push_back(look);
    input.SetKeyState(Key("q"), true);
    EXPECT_TRUE(input.GetButton("Look"));      // any type
    EXPECT_FALSE(input.GetButtonDown("Look")); // buttons only
    input.ResetFrameState();
    // The release is real, but the axis is not of the button type, so the release query stays
    // false just like the press query above.
    input.SetKeyState(Key("q"), false);
    EXPECT_FALSE(input.GetButtonUp("Look"));

    input.SetKeyState(Key("mouse 0"), true);
    // Fire1 answers through its alternative button, code 323, which is "mouse 0".
    EXPECT_TRUE(input.GetButtonDown("Fire1"));
    EXPECT_FALSE(input.GetButtonDown("Fire2"));
    EXPECT_FALSE(input.GetButton("Unknown"));
}

TEST(InputManager, FirstKeyDownSkipsTheAnyJoystickButtons)
{
    InputManager input(kMemDefault, kCreateObjectDefault);
    int code = -1;
    EXPECT_FALSE(input.GetFirstKeyDown(code));
    // This button has code 332, in the 330 to 349 block that stands for any joystick. It is down,
    // yet the search passes over it.
    input.SetKeyState(Key("joystick button 2"), true);
    EXPECT_FALSE(input.GetFirstKeyDown(code));
    // Pressed before "z", but its code is 330 + 40 + 1 = 371 against 122. The lowest code wins,
    // not the earliest press.
    input.SetKeyState(Key("joystick 2 button 1"), true);
    input.SetKeyState(Key("z"), true);
    ASSERT_TRUE(input.GetFirstKeyDown(code));
    EXPECT_EQ(code, Key("z"));
    input.ResetFrameState();
    // Its code is 330 + 220 + 19 = 569, so the search has to include the very last code. "z" is
    // still held but no longer newly pressed.
    input.SetKeyState(Key("joystick 11 button 19"), true);
    ASSERT_TRUE(input.GetFirstKeyDown(code));
    EXPECT_EQ(code, kLastKeyCode);
}

TEST(InputManager, DefaultAxesInProjectOrder)
{
    InputManager input(kMemDefault, kCreateObjectDefault);
    const std::vector<InputAxis>& axes = input.GetAxes();
    ASSERT_EQ(axes.size(), 15u);
    // Six names occur twice, and a lookup picks the stronger of the two entries. The order matters
    // because the checks below address axes by index.
    const char* names[] = {"Horizontal", "Vertical", "Fire1", "Fire2", "Fire3", "Jump", "Mouse X", "Mouse Y",
                           "Mouse ScrollWheel", "Horizontal", "Vertical", "Fire1", "Fire2", "Fire3", "Jump"};
    for (std::size_t i = 0; i < axes.size(); ++i)
        EXPECT_EQ(std::string(axes[i].m_Name.c_str()), names[i]) << i;
    EXPECT_EQ(axes[0].positiveButton, 275);
    EXPECT_EQ(axes[0].altNegativeButton, 'a');
    EXPECT_TRUE(axes[0].snap);
    EXPECT_EQ(axes[2].positiveButton, 306);
    EXPECT_EQ(axes[2].altPositiveButton, 323);
    EXPECT_EQ(axes[2].negativeButton, kKeyCodeNone);
    EXPECT_EQ(axes[8].axis, 2);
    EXPECT_EQ(axes[8].dead, 0.0f);
    EXPECT_EQ(axes[10].dead, 0.19f);
    EXPECT_TRUE(axes[10].invert);
    EXPECT_EQ(axes[14].positiveButton, 333);

    // Both the axes and the composition string are changed first, so the checks show that Reset
    // restores the one and empties the other.
    input.GetAxes().clear();
    input.GetCompositionString() = "kana";
    input.Reset();
    EXPECT_EQ(input.GetAxes().size(), 15u);
    EXPECT_TRUE(input.GetCompositionString().empty());
}

TEST(InputManager, TextFieldTakingFocusReleasesAllInputAtTheFrameEnd)
{
    InputManager input(kMemDefault, kCreateObjectDefault);
    input.SetKeyState(Key("right"), true);
    input.SetMouseDelta(1.0f, 2.0f, 3.0f);
    input.SetJoystickPosition(1, 0, 0.7f);
    input.GetInputString() = "x";
    // The step gives the axis a value other than zero, so there is something to keep or to release
    // below.
    input.ProcessInput(0.1f);
    Event click;
    // The type must be set, since the queue drops an event left at its default type and would then
    // be empty from the start.
    click.type = 0;
    InputEventQueue::Get().Push(click);

    // Focus already held before this frame's GUI: only the per-frame parts go.
    input.SetTextFieldInput(true);
    // The second argument is the focus from before the frame's GUI, set against the manager's
    // present state. Here both are true, so no focus was newly taken; the next call passes false
    // against the same state.
    EndOfFrameInput(input, true);
    EXPECT_TRUE(input.GetKey(Key("right")));
    EXPECT_NE(input.GetAxis("Horizontal"), 0.0f);
    EXPECT_EQ(input.GetMouseDelta(1), 0.0f);
    EXPECT_TRUE(input.GetInputString().empty());
    EXPECT_EQ(InputEventQueue::Get().Count(), 0u);

    // Focus taken during this frame: everything held is released.
    EndOfFrameInput(input, false);
    EXPECT_FALSE(input.GetKey(Key("right")));
    EXPECT_EQ(input.GetAxis("Horizontal"), 0.0f);
    EXPECT_EQ(input.GetJoystickPosition(1, 0), 0.0f);
}

TEST(InputManager, ResetInputAxesFlushesTheBackEndFirst)
{
    // Static, so that the lambda can reach the counter without a capture.
    static int flushes = 0;
    SetInputBackendFlush([] { ++flushes; });
    InputManager input(kMemDefault, kCreateObjectDefault);
    input.SetKeyState(Key("a"), true);
    input.SetMousePosition(10.0f, 20.0f);
    ResetInputAxes(input);
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(input.GetKey(Key("a")));
    EXPECT_EQ(input.GetMousePositionX(), 10.0f); // position stays
    SetInputBackendFlush(nullptr);
}

TEST(InputManager, TextFieldAndInputMethodRules)
{
    InputManager input(kMemDefault, kCreateObjectDefault);
    EXPECT_TRUE(input.TextFieldTakesKeys());
    input.SetEatKeyPressOnTextFieldFocus(false);
    EXPECT_FALSE(input.TextFieldTakesKeys());
    // An open modal window overrides the setting just switched off, so the text field takes the
    // keys again.
    SetModalWindowQuery([] { return true; });
    EXPECT_TRUE(input.TextFieldTakesKeys());
    SetModalWindowQuery(nullptr);

    struct Row
    {
        int mode;
        bool textField;
        bool expected;
    };
    // Mode 0 follows the text field's focus, mode 1 enables the input method without focus, and
    // mode 2 keeps it off despite focus.
    const Row rows[] = {{0, false, false}, {0, true, true}, {1, false, true}, {2, true, false}};
    for (const Row& row : rows)
    {
        input.SetIMECompositionMode(row.mode);
        input.SetTextFieldInput(row.textField);
        EXPECT_EQ(input.ShouldEnableIME(), row.expected) << row.mode << " " << row.textField;
    }
}

TEST(InputAxis, DescriptiveNames)
{
    struct Row
    {
        const char* name;
        const char* positive;
        const char* negative;
        bool hasNegativeButton;
        const char* expectedPositive;
        const char* expectedNegative;
    };
    // The "(+)" appears when the axis has a negative button, unless both labels are given. A
    // missing negative label is built from the positive label, or else from the axis name, plus
    // "(-)", even for an axis without a negative button.
    const Row rows[] = {
        {"no labels, two directions", "", "", true, "Steer (+)", "Steer (-)"},
        {"no labels, one direction", "", "", false, "Steer", "Steer (-)"},
        {"positive label only", "Right", "", true, "Right (+)", "Right (-)"},
        {"positive label, one direction", "Right", "", false, "Right", "Right (-)"},
        {"both labels", "Right", "Left", true, "Right", "Left"},
        {"negative label only", "", "Left", true, "Steer (+)", "Left"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        InputAxis axis("Steer");
        axis.descriptiveName = row.positive;
        axis.descriptiveNegativeName = row.negative;
        axis.negativeButton = row.hasNegativeButton ? 'a' : kKeyCodeNone;
        EXPECT_EQ(std::string(axis.GetDescriptiveName(false).c_str()), row.expectedPositive);
        EXPECT_EQ(std::string(axis.GetDescriptiveName(true).c_str()), row.expectedNegative);
    }
}

TEST(InputEventQueue, KeepsOrderDropsIgnoredEventsAndClears)
{
    InputEventQueue& queue = InputEventQueue::Get();
    queue.Clear();
    // A default event has the ignored type, so the push leaves the queue empty.
    Event ignored;
    queue.Push(ignored);
    EXPECT_EQ(queue.Count(), 0u);
    for (int key : {'a', 'b', 'c'})
    {
        Event event;
        event.type = 4;
        event.keyCode = static_cast<std::uint16_t>(key);
        queue.Push(event);
    }
    ASSERT_EQ(queue.Count(), 3u);
    EXPECT_EQ(queue.At(2).keyCode, 'c');
    Event popped;
    ASSERT_TRUE(queue.PopFront(popped));
    // The oldest event leaves first and the rest move up, so index 0 is now 'b'.
    EXPECT_EQ(popped.keyCode, 'a');
    EXPECT_EQ(queue.At(0).keyCode, 'b');
    queue.Clear();
    EXPECT_FALSE(queue.PopFront(popped));
}
