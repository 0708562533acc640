// The joystick half of the input back end over SDL's virtual joysticks: reading axes, hats and
// buttons into the input manager, numbering kept across unplugging and plugging in, the log lines,
// joystick names, game pads paired with the pad layer's slots and their triggers, focus loss, and
// buttons held while a device goes.
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/JoystickBackend.h"
#include "Platform/Windows/Input/Tests/InputTestSupport.h"
#include "Platform/Windows/XInputLoader.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Player/KeyNames.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace
{
// Joystick log lines caught since SetUp or the last clear; tests clear it between steps so that
// each comparison covers one step's lines.
std::vector<std::string> g_Lines;

void RecordJoystickLines(const char* message, const char*, LogSeverity)
{
    // Other log lines are left out, because the tests compare the whole list exactly and an
    // unrelated message would fail them.
    if (std::string(message).find("Joystick") != std::string::npos)
        g_Lines.emplace_back(message);
}

// A pad layer of the test's own: the slots in the set answer, each with its own trigger values.
std::set<std::uint32_t> g_AnsweringSlots;

// Gives each slot its own left trigger value, so a test can tell from axis 8 which slot a pad was
// paired with: slot 0 gives 50, slot 2 gives 150. The product has to fit a byte, which it does for
// XInput's four slots (at most 200).
std::uint32_t FakePadState(std::uint32_t slot, XInputState* state)
{
    if (g_AnsweringSlots.count(slot) == 0)
        return kXInputDeviceNotConnected;
    *state = XInputState{};
    state->gamepad.leftTrigger = static_cast<std::uint8_t>(50 * (slot + 1));
    state->gamepad.rightTrigger = 255;
    return kXInputSuccess;
}
bool OpenWorks()
{
    return true;
}
bool OpenFails()
{
    return false;
}
void CloseNothing()
{
}
// The requested name is ignored: whatever entry is looked up, the caller gets FakePadState.
XInputGetStateFunction FakeEntry(const char*)
{
    return &FakePadState;
}
const XInputLibrary kFakePadLayer = {&OpenWorks, &CloseNothing, &FakeEntry};
// Only opening fails here.
const XInputLibrary kMissingPadLayer = {&OpenFails, &CloseNothing, &FakeEntry};

struct VirtualDevice
{
    SDL_JoystickID instance = -1;
    SDL_Joystick* joystick = nullptr;
};

class JoystickBackendTest : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        // Virtual devices live as long as the joystick subsystem: the test holds it across the back
        // end's start and shut-down.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        InstallJoystickHooks();
        g_Lines.clear();
        SetLogCallback(&RecordJoystickLines, false);
    }

    // The back end shuts down first, while its devices and hooks are still there. Detach needs
    // SDL's joystick functions, so the subsystem is released only after the loop. Hooks, pad layer
    // and answering slots are global and would otherwise leak into the next test.
    void TearDown() override
    {
        ShutdownInput();
        SetLogCallback(nullptr, false);
        for (VirtualDevice& device : devices)
            Detach(device);
        GetInputJoystickHooks() = InputJoystickHooks();
        SetXInputLibraryForTests(nullptr);
        g_AnsweringSlots.clear();
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
        InputTest::TearDown();
    }

    // Devices attached before this call count as present at start; those attached later are
    // announced as connected. A replacement pad layer must also be set beforehand, since the
    // message about a missing one is expected in the output captured here.
    void Start()
    {
        testing::internal::CaptureStdout();
        InitInput(window);
        startOutput = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(IsInputInitialized());
        // Without the focus no joystick is read, so each test would see empty frames.
        InputGainedFocus();
    }

    // Runs one unpaused frame. The reset comes first, so the key-down and key-up changes a test
    // then checks belong to this frame alone. Virtual axis, hat and button values set beforehand
    // wait for SDL's next joystick update, so tests look at them only after a frame.
    void Frame()
    {
        input->ResetFrameState();
        UpdateInput(false);
    }

    // Returns a reference to the entry in devices. Tests that only move controls may copy it, but
    // Detach must be given the entry itself, since it marks the entry as gone.
    VirtualDevice& Attach(const char* name, SDL_JoystickType type = SDL_JOYSTICK_TYPE_FLIGHT_STICK, int axes = 3,
                          int hats = 1, int buttons = 4)
    {
        SDL_VirtualJoystickDesc description;
        SDL_zero(description);
        description.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        description.type = static_cast<Uint16>(type);
        description.naxes = static_cast<Uint16>(axes);
        description.nhats = static_cast<Uint16>(hats);
        description.nbuttons = static_cast<Uint16>(buttons);
        description.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&description);
        EXPECT_GE(index, 0) << SDL_GetError();
        VirtualDevice device;
        // The device index shifts when other devices come or go, so the instance id is kept for
        // finding the device again.
        device.instance = SDL_JoystickGetDeviceInstanceID(index);
        device.joystick = SDL_JoystickOpen(index);
        EXPECT_NE(device.joystick, nullptr) << SDL_GetError();
        devices.push_back(device);
        return devices.back();
    }

    // Has a game controller's full set of axes and buttons and no hat. An untouched virtual axis
    // is at raw 0, the middle of its range, which would read as a half-pulled trigger.
    VirtualDevice& AttachPad(const char* name)
    {
        VirtualDevice& pad =
            Attach(name, SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, 0, SDL_CONTROLLER_BUTTON_MAX);
        // Triggers rest at the low end of their raw axis.
        SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        return pad;
    }

    void Detach(VirtualDevice& device)
    {
        // A device detached during a test comes up again in TearDown; the null handle makes that
        // second call do nothing.
        if (device.joystick == nullptr)
            return;
        SDL_JoystickClose(device.joystick);
        device.joystick = nullptr;
        // The count is asked for again on each turn, because detaching shortens the list.
        for (int index = 0; index < SDL_NumJoysticks(); ++index)
        {
            if (SDL_JoystickGetDeviceInstanceID(index) == device.instance)
                SDL_JoystickDetachVirtual(index);
        }
    }

    // Joystick number n is read in row n + 1, so the first device is row 1.
    float Axis(int row, int axis) const { return input->GetJoystickPosition(row, axis); }
    static int Code(const char* name) { return KeyNameToKeyCode(name); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        EXPECT_TRUE(GetJoystickNames(names));
        return names;
    }

    std::deque<VirtualDevice> devices; // references stay valid as devices are added
    std::string startOutput;
};

TEST_F(JoystickBackendTest, AxesHatAndButtonsOfAVirtualJoystickReachItsRowAndKeyCodes)
{
    // A copy is enough here, as the test only uses the handle; TearDown detaches the entry in
    // devices.
    VirtualDevice stick = Attach("Stick");
    Start();
    SDL_JoystickSetVirtualAxis(stick.joystick, 0, -32768);
    SDL_JoystickSetVirtualAxis(stick.joystick, 1, 0);
    SDL_JoystickSetVirtualAxis(stick.joystick, 2, 32767);
    SDL_JoystickSetVirtualHat(stick.joystick, 0, SDL_HAT_RIGHTUP);
    SDL_JoystickSetVirtualButton(stick.joystick, 3, 1);
    Frame();
    EXPECT_FLOAT_EQ(Axis(1, 0), -1.0f);
    // Raw 0 is not quite the middle of -32768..32767: mapped linearly onto -1..1 it gives about
    // 0.000015, hence the tolerance.
    EXPECT_NEAR(Axis(1, 1), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(Axis(1, 2), 1.0f);
    // Up and right together make a diagonal of length 1, so x and y are each 1/√2, about
    // 0.7071068.
    EXPECT_FLOAT_EQ(Axis(1, 3), 0.7071068f) << "the hat's x after the three axes";
    EXPECT_FLOAT_EQ(Axis(1, 4), 0.7071068f);
    // One press sets two codes, the one for any joystick and the one for this joystick's number,
    // and both must be released later.
    EXPECT_TRUE(input->GetKeyDown(Code("joystick button 3")));
    EXPECT_TRUE(input->GetKeyDown(Code("joystick 1 button 3")));
    EXPECT_FALSE(input->GetKey(Code("joystick 1 button 2")));

    SDL_JoystickSetVirtualHat(stick.joystick, 0, SDL_HAT_CENTERED);
    SDL_JoystickSetVirtualButton(stick.joystick, 3, 0);
    Frame();
    EXPECT_FLOAT_EQ(Axis(1, 3), 0.0f);
    EXPECT_FLOAT_EQ(Axis(1, 4), 0.0f);
    EXPECT_TRUE(input->GetKeyUp(Code("joystick button 3")));
    EXPECT_TRUE(input->GetKeyUp(Code("joystick 1 button 3")));
    EXPECT_FALSE(input->AnyKey());

    // Paused frames hand nothing over, and the events of the pause are gone afterwards.
    SDL_JoystickSetVirtualButton(stick.joystick, 1, 1);
    input->ResetFrameState();
    UpdateInput(true);
    EXPECT_FALSE(input->GetKey(Code("joystick 1 button 1")));
    Frame();
    EXPECT_FALSE(input->GetKeyDown(Code("joystick 1 button 1"))) << "no new change after the pause";
}

TEST_F(JoystickBackendTest, NumbersAreKeptForGoodAcrossUnpluggingAndPluggingIn)
{
    // A pointer rather than a copy, so that Detach below clears the entry TearDown will visit.
    VirtualDevice* first = &Attach("First");
    Attach("Second");
    Start();
    Frame();
    EXPECT_TRUE(g_Lines.empty()) << "devices present at start are not announced";
    EXPECT_EQ(Names(), (std::vector<std::string>{"First", "Second"}));

    Detach(*first);
    Frame();
    EXPECT_EQ(g_Lines, std::vector<std::string>{"Joystick disconnected (\"First\")."});
    EXPECT_EQ(Names(), std::vector<std::string>{"Second"});

    g_Lines.clear();
    // SDL gives a device that is plugged in again a new instance id, so its old number cannot be
    // found by that id. The repeated name is what the test offers for recognising it.
    VirtualDevice again = Attach("First");
    Frame();
    EXPECT_EQ(g_Lines, std::vector<std::string>{"Joystick reconnected (\"First\")."});
    SDL_JoystickSetVirtualAxis(again.joystick, 0, 32767);
    Frame();
    EXPECT_FLOAT_EQ(Axis(1, 0), 1.0f) << "number 0 again, row 1";

    g_Lines.clear();
    VirtualDevice third = Attach("Third");
    SDL_JoystickSetVirtualButton(third.joystick, 0, 1);
    Frame();
    EXPECT_EQ(g_Lines, std::vector<std::string>{"Joystick connected (\"Third\")."});
    // Key names count from 1, so number 2 is "joystick 3". Number 0 went back to "First" and was
    // not free for this device.
    EXPECT_TRUE(input->GetKey(Code("joystick 3 button 0"))) << "the next number, 2";
    EXPECT_EQ(Names(), (std::vector<std::string>{"First", "Second", "Third"}));
}

TEST_F(JoystickBackendTest, JoysticksPastTheTableReadNoRowAndHoldNoKeyCodeZero)
{
    // Twelve devices get numbers 0 to 11. Number 10 is the last with a row and key names of its
    // own ("joystick 11"); number 11 is the first past the table.
    for (int index = 0; index < 12; ++index)
        Attach(("Stick " + std::to_string(index)).c_str());
    Start();
    SDL_JoystickSetVirtualButton(devices[11].joystick, 0, 1);
    SDL_JoystickSetVirtualAxis(devices[10].joystick, 0, 32767);
    SDL_JoystickSetVirtualAxis(devices[11].joystick, 1, 32767);
    Frame();
    EXPECT_FLOAT_EQ(Axis(11, 0), 1.0f) << "number 10 is row 11";
    EXPECT_TRUE(input->GetKey(Code("joystick button 0"))) << "any joystick";
    // Number 11 has no key code of its own for the button, and that absence must not end up as a
    // press of code 0.
    EXPECT_FALSE(input->GetKey(kKeyCodeNone));
    EXPECT_EQ(Names().size(), 12u);

    SDL_JoystickSetVirtualButton(devices[11].joystick, 0, 0);
    Frame();
    // The release has to reach the code for any joystick even though this device has no numbered
    // code, or the button would stay held.
    EXPECT_FALSE(input->AnyKey());
}

TEST_F(JoystickBackendTest, ButtonsHeldWhenADeviceGoesAreReleasedAtOnce)
{
    VirtualDevice stick = Attach("Stick");
    Start();
    SDL_JoystickSetVirtualButton(stick.joystick, 2, 1);
    SDL_JoystickSetVirtualAxis(stick.joystick, 0, 32767);
    Frame();
    ASSERT_TRUE(input->GetKey(Code("joystick 1 button 2")));

    // The entry in devices is detached, not the copy above, whose handle is no longer valid
    // afterwards.
    Detach(devices[0]);
    Frame();
    EXPECT_TRUE(input->GetKeyUp(Code("joystick 1 button 2")));
    EXPECT_TRUE(input->GetKeyUp(Code("joystick button 2")));
    EXPECT_FALSE(input->AnyKey());
    EXPECT_FLOAT_EQ(Axis(1, 0), 1.0f) << "a disconnected joystick keeps its last axis values";
}

TEST_F(JoystickBackendTest, LosingTheFocusReleasesButtonsHatsAndAxes)
{
    VirtualDevice stick = Attach("Stick");
    Start();
    SDL_JoystickSetVirtualButton(stick.joystick, 1, 1);
    SDL_JoystickSetVirtualHat(stick.joystick, 0, SDL_HAT_UP);
    SDL_JoystickSetVirtualAxis(stick.joystick, 0, 32767);
    Frame();
    ASSERT_TRUE(input->GetKey(Code("joystick 1 button 1")));
    ASSERT_FLOAT_EQ(Axis(1, 4), 1.0f);

    // Clears the previous frame's changes first, so the key-ups checked next can only come from
    // the focus loss.
    input->ResetFrameState();
    InputLostFocus();
    EXPECT_TRUE(input->GetKeyUp(Code("joystick 1 button 1")));
    EXPECT_TRUE(input->GetKeyUp(Code("joystick button 1")));
    EXPECT_FALSE(input->AnyKey());
    for (int axis = 0; axis < kJoystickAxisCount; ++axis)
        EXPECT_EQ(Axis(1, axis), 0.0f) << axis;
    // The virtual button, hat and axis are still held at this point, so a read in the background
    // would bring them back.
    Frame();
    EXPECT_FALSE(input->AnyKey()) << "nothing is read while the game is in the background";

    // Back in front, what is still held reads as newly pressed.
    InputGainedFocus();
    Frame();
    EXPECT_TRUE(input->GetKeyDown(Code("joystick 1 button 1")));
    EXPECT_FLOAT_EQ(Axis(1, 0), 1.0f);
    EXPECT_FLOAT_EQ(Axis(1, 4), 1.0f);
}

TEST_F(JoystickBackendTest, PadsTakeTheLowestSlotsAndKeepThemWhenAnotherPadGoes)
{
    VirtualDevice* first = &AttachPad("Pad A");
    VirtualDevice second = AttachPad("Pad B");
    Start();
    SDL_JoystickSetVirtualAxis(first->joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    SDL_JoystickSetVirtualAxis(second.joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    Frame();
    // Axes 8 and 9 hold the left and right trigger as 0..1, unlike the -1..1 of the layout's axes,
    // so a trigger at rest reads 0.
    EXPECT_FLOAT_EQ(Axis(1, 8), 1.0f) << "first pad, left trigger";
    EXPECT_FLOAT_EQ(Axis(1, 9), 0.0f);
    EXPECT_FLOAT_EQ(Axis(2, 8), 0.0f);
    EXPECT_FLOAT_EQ(Axis(2, 9), 1.0f) << "second pad, right trigger";
    ASSERT_NE(GetJoystickBackend(), nullptr);
    EXPECT_EQ(GetJoystickBackend()->GetJoysticks().at(0)->padSlot, 0);
    EXPECT_EQ(GetJoystickBackend()->GetJoysticks().at(1)->padSlot, 1);

    Detach(*first);
    Frame();
    // Moved only after the first pad has gone: a disconnected joystick keeps its last values, so
    // an old reading would prove nothing about the slot.
    SDL_JoystickSetVirtualAxis(second.joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    Frame();
    EXPECT_FLOAT_EQ(Axis(2, 8), 1.0f) << "the second pad still answers in its slot";
    EXPECT_FLOAT_EQ(Axis(2, 9), 1.0f);
}

TEST_F(JoystickBackendTest, WithoutThePadLayerAPadsAxesEightAndNineStayAsTheLayoutSetsThem)
{
    SetXInputLibraryForTests(&kMissingPadLayer);
    VirtualDevice pad = AttachPad("Pad");
    Start();
    EXPECT_NE(startOutput.find("XInput1_3.dll not found.\n"), std::string::npos);
    SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    Frame();
    // The left trigger is raw axis 4 of the pad's six (0 to 5), so the layout itself leaves axes 8
    // and 9 at 0.
    EXPECT_FLOAT_EQ(Axis(1, 4), 1.0f) << "the trigger's own axis in the layout";
    EXPECT_EQ(Axis(1, 8), 0.0f);
    EXPECT_EQ(Axis(1, 9), 0.0f);
    EXPECT_FALSE(GetJoystickBackend()->GetJoysticks().at(0)->padPaired);
}

TEST_F(JoystickBackendTest, APadKeepsItsSlotUntilItsDeviceOpensAgain)
{
    SetXInputLibraryForTests(&kFakePadLayer);
    g_AnsweringSlots = {2};
    VirtualDevice* pad = &AttachPad("Pad");
    Start();
    Frame();
    // 50 * (2 + 1) = 150, out of a trigger's full 255.
    EXPECT_FLOAT_EQ(Axis(1, 8), 150 / 255.0f) << "slot 2, the only one answering";
    EXPECT_FLOAT_EQ(Axis(1, 9), 1.0f);

    g_AnsweringSlots = {};
    Frame();
    EXPECT_EQ(Axis(1, 8), 0.0f) << "the slot stopped answering";
    EXPECT_EQ(Axis(1, 9), 0.0f);

    // Slot 0 is now the lowest one answering; pairing again at this point would read 50/255
    // instead.
    g_AnsweringSlots = {0, 2};
    Frame();
    EXPECT_FLOAT_EQ(Axis(1, 8), 150 / 255.0f) << "still slot 2";

    Detach(*pad);
    // A frame between unplugging and plugging in lets the back end see the pad go before its
    // successor arrives.
    Frame();
    AttachPad("Pad");
    Frame();
    EXPECT_FLOAT_EQ(Axis(1, 8), 50 / 255.0f) << "opened again: paired anew, with the lowest slot";
}
} // namespace
