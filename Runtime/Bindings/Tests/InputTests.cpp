// MorvoEngine.Input and the sensor classes as scripts reach them, with key states and axes injected
// into the input manager.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/JoystickNames.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Makes the manager on first use and puts it in its context slot; later calls return that same
// object. Key states and axes therefore carry over from one test to the next, which is why the
// tests reset what they touch.
InputManager& LiveInput()
{
    if (InputManager::Get() == nullptr)
        SetManagerInContext(kInputManagerSlot, ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
    return *InputManager::Get();
}
} // namespace

TEST(InputBindings, KeyCodesAndNamesAreCheckedBeforeTheKeySets)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Called only so that a manager exists before the script asks for keys.
    LiveInput();
    EXPECT_EQ(RunCheckOf("InputChecks", "Keys"),
              "False|MorvoEngine.MorvoException: Invalid KeyCode enum.|MorvoEngine.MorvoException: Invalid KeyCode enum.|"
              "MorvoEngine.MorvoException: Input Key named: no such key kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk is unknown");
}

TEST(InputBindings, AHeldKeyIsDownInItsFirstFrameOnlyAndUpInTheFrameOfRelease)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    InputManager& input = LiveInput();
    // Drops whatever an earlier test left held in the shared manager.
    input.ResetInputState();
    input.SetKeyState(97, true);
    // The first three fields are held, pressed this frame and released this frame. Over the three
    // steps they read True,True,False, then True,False,False, then False,False,True; the last two
    // fields follow the held state.
    EXPECT_EQ(RunCheckOf("InputChecks", "KeyA"), "True,True,False,True,True");
    // Stands in for the start of a new frame: the pressed mark goes, while the key stays held.
    input.ResetFrameState();
    EXPECT_EQ(RunCheckOf("InputChecks", "KeyA"), "True,False,False,True,True");
    // Without this second reset the release would fall in the same frame as the check before it.
    input.ResetFrameState();
    input.SetKeyState(97, false);
    EXPECT_EQ(RunCheckOf("InputChecks", "KeyA"), "False,False,True,False,False");
    input.ResetInputState();
}

TEST(InputBindings, MouseButtonsAxesAndSensors)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    InputManager& input = LiveInput();
    input.ResetInputState();
    input.SetKeyState(323, true);
    // Button 0 tests key code 323; buttons whose code leaves the key range answer false.
    EXPECT_EQ(RunCheckOf("InputChecks", "Mouse"), "True|False|False|False|False");
    input.ResetInputState();

    std::vector<InputAxis>& axes = input.GetAxes();
    // The old size is remembered so that the resize below cuts off exactly the four axes appended
    // here.
    const std::size_t before = axes.size();
    InputAxis pairA("Pair"), pairB("Pair"), tieA("Tie"), tieB("Tie");
    pairA.value = 0.3f;
    pairB.value = -0.8f;
    tieA.value = 0.5f;
    tieB.value = -0.5f;
    axes.insert(axes.end(), {pairA, pairB, tieA, tieB});
    // The largest magnitude, the first on ties; an unknown name is 0 and no button, silently.
    LogEntryCapture capture;
    // For Pair, 0.8 beats 0.3 in magnitude and the sign is kept, giving -0.8. For Tie both
    // magnitudes are 0.5, so the first one inserted wins with +0.5.
    EXPECT_EQ(RunCheckOf("InputChecks", "Axes"), "-0.8|0.5|0|False");
    EXPECT_TRUE(capture.Entries().empty());
    axes.resize(before);

    EXPECT_EQ(RunCheckOf("InputChecks", "Sensors"),
              "MorvoEngine.MorvoException: Index out of bounds.|MorvoEngine.MorvoException: Index out of bounds.|0|True|False|0|"
              "False|True|0|True|True|0|0");
}

namespace
{
// The first name holds a two-byte UTF-8 character, so the test also covers conversion to a script
// string and back.
bool TwoJoysticks(std::vector<std::string>& names)
{
    names = {"Pad \xC3\xA9", "Stick"};
    return true;
}
} // namespace

TEST(InputBindings, JoystickNamesComeFromTheBackEndInItsOrder)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Has to run before a source is set. The answer is the number of names, a colon, then the
    // names joined by bars.
    EXPECT_EQ(RunCheckOf("InputChecks", "JoystickNames"), "0:") << "no back end, no names";
    SetJoystickNamesSource(&TwoJoysticks);
    EXPECT_EQ(RunCheckOf("InputChecks", "JoystickNames"), "2:Pad \xC3\xA9|Stick");
    // The source is global and would outlive this test, so it is taken out again for the tests
    // that follow.
    SetJoystickNamesSource(nullptr);
}

TEST(InputBindings, LastLocationPrintsItsConsoleLineOnEveryCall)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The line is looked for on standard output, so capturing starts before the script runs and
    // ends before any assertion prints.
    testing::internal::CaptureStdout();
    const std::string answer = RunCheckOf("InputChecks", "Sensors");
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string line = "Location service updates are not enabled. Check Handheld.locationServiceStatus before "
                             "querying last location.\n";
    // Fatal because the next search starts just past this match; without a first match that start
    // position would be meaningless.
    ASSERT_NE(printed.find(line), std::string::npos) << printed;
    // Sensors reads the last location twice.
    EXPECT_NE(printed.find(line, printed.find(line) + line.size()), std::string::npos) << printed;
}
