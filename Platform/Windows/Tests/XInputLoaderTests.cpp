/*
 * Tests loading, reading and unloading XInput in two ways. The first test swaps in an
 * XInputLibrary of fake open, close and entry functions, counts their calls in two globals and
 * compares the printed text. The other two use the system library and drive it with SDL virtual
 * joysticks, checking value conversion, packet numbers and how pads hold their slots. Each test
 * picks its library before LoadXInput and ends with UnloadXInput.
 */
#include "Platform/Windows/XInputLoader.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
// The library is made of plain function pointers that carry no state, so the counts live in
// globals and are reset for each case.
int g_Opens = 0;
int g_Closes = 0;

// Answers for slot 2 only and leaves the state untouched for the others, so a caller that passes
// on the wrong slot number is noticed.
std::uint32_t FakeGetState(std::uint32_t userIndex, XInputState* state)
{
    if (userIndex != 2)
        return kXInputDeviceNotConnected;
    *state = XInputState{};
    state->packetNumber = 9;
    state->gamepad.leftTrigger = 200;
    return kXInputSuccess;
}

bool OpenFails()
{
    ++g_Opens;
    return false;
}
bool OpenWorks()
{
    ++g_Opens;
    return true;
}
void Close()
{
    ++g_Closes;
}
XInputGetStateFunction NoEntry(const char*)
{
    return nullptr;
}
// Hands out the function for this exact name only, so asking for a differently spelled entry fails
// the test.
XInputGetStateFunction FakeEntry(const char* name)
{
    return std::string(name) == "XInputGetState" ? &FakeGetState : nullptr;
}

// Returns everything LoadXInput printed and passes its result out through the parameter. An empty
// string therefore means that nothing at all was printed.
std::string LoadAndCapture(bool& loaded)
{
    testing::internal::CaptureStdout();
    loaded = LoadXInput();
    return testing::internal::GetCapturedStdout();
}
} // namespace

TEST(XInputLoader, MissingLibraryOrEntryPrintsItsLineAndLoadsNothing)
{
    struct Case
    {
        const char* name;
        XInputLibrary library;
        bool loaded;
        const char* line;
        int closes;
        int closesAfterUnload;
    };
    // The case without an entry point closes the library during loading, and unloading must not
    // close it again, so its count stays at 1. The complete library stays open until UnloadXInput
    // and goes from 0 to 1.
    const Case cases[] = {
        {"no library", {&OpenFails, &Close, &FakeEntry}, false, "XInput1_3.dll not found.\n", 0, 0},
        {"no entry point", {&OpenWorks, &Close, &NoEntry}, false, "XInput not found.\n", 1, 1},
        {"both there", {&OpenWorks, &Close, &FakeEntry}, true, "", 0, 1},
    };
    for (const Case& c : cases)
    {
        g_Opens = g_Closes = 0;
        SetXInputLibraryForTests(&c.library);
        bool loaded = false;
        EXPECT_EQ(LoadAndCapture(loaded), c.line) << c.name;
        EXPECT_EQ(loaded, c.loaded) << c.name;
        EXPECT_EQ(g_Opens, 1) << c.name;
        EXPECT_EQ(g_Closes, c.closes) << c.name;
        EXPECT_EQ(GetXInputGetStateEntry() != nullptr, c.loaded) << c.name;

        // Starting from zeros lets the trigger check also show that a failed read leaves no stray
        // values.
        XInputState state{};
        EXPECT_EQ(GetXInputState(2, state), c.loaded ? kXInputSuccess : kXInputDeviceNotConnected) << c.name;
        EXPECT_EQ(state.gamepad.leftTrigger, c.loaded ? 200 : 0) << c.name;
        UnloadXInput();
        EXPECT_EQ(g_Closes, c.closesAfterUnload) << c.name << ": a library is closed exactly once";
        EXPECT_EQ(GetXInputState(2, state), kXInputDeviceNotConnected) << c.name << ": after unloading";
    }
    // The pointers set above lead into this test's local array, so they are replaced before the
    // array goes out of scope.
    SetXInputLibraryForTests(nullptr);
}

TEST(XInputLoader, SystemLibraryReadsGamePadsBySlot)
{
    SetXInputLibraryForTests(nullptr);
    ASSERT_TRUE(LoadXInput());
    XInputState state{};
    EXPECT_EQ(GetXInputState(0, state), kXInputDeviceNotConnected) << "no pad yet";

    SDL_VirtualJoystickDesc pad;
    // Clearing the whole description first leaves the optional fields and callbacks that are not
    // set here at zero.
    SDL_zero(pad);
    // SDL refuses a description whose version does not match.
    pad.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    pad.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // With the full controller counts, the SDL_CONTROLLER axis and button constants can serve
    // directly as indices on the raw joystick.
    pad.naxes = SDL_CONTROLLER_AXIS_MAX;
    pad.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    pad.name = "Test Pad";
    const int device = SDL_JoystickAttachVirtualEx(&pad);
    ASSERT_GE(device, 0) << SDL_GetError();
    // The virtual axes and buttons are set through an open joystick, so the device index alone is
    // not enough.
    SDL_Joystick* joystick = SDL_JoystickOpen(device);
    ASSERT_NE(joystick, nullptr);
    // Triggers rest at the low end of their raw axis; the first reading is taken as the rest.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    // This read has to come before the triggers are moved, because it fixes their rest position.
    ASSERT_EQ(GetXInputState(0, state), kXInputSuccess);
    EXPECT_EQ(state.gamepad.leftTrigger, 0);
    EXPECT_EQ(state.gamepad.buttons, 0);

    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // A raw 0 is the middle of the axis, half of 255 is 127.5, and the expected byte is the
    // truncated 127.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    // SDL counts up as negative while XInput counts it as positive. Turning -32768 round would
    // give 32768, one more than 16 signed bits hold, so the result is expected at 32767.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);

    ASSERT_EQ(GetXInputState(0, state), kXInputSuccess);
    EXPECT_EQ(state.gamepad.leftTrigger, 255);
    EXPECT_EQ(state.gamepad.rightTrigger, 127);
    EXPECT_EQ(state.gamepad.thumbLY, 32767) << "up is positive";
    EXPECT_EQ(state.gamepad.buttons, 0x1000) << "A";
    // The packet number tells a caller whether anything changed: it must stay for an identical
    // read and move once the trigger is released.
    const std::uint32_t first = state.packetNumber;
    ASSERT_EQ(GetXInputState(0, state), kXInputSuccess);
    EXPECT_EQ(state.packetNumber, first) << "unchanged state, same packet";
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    ASSERT_EQ(GetXInputState(0, state), kXInputSuccess);
    EXPECT_NE(state.packetNumber, first);
    EXPECT_EQ(state.gamepad.leftTrigger, 0);

    EXPECT_EQ(GetXInputState(1, state), kXInputDeviceNotConnected) << "one pad, one slot";
    EXPECT_EQ(GetXInputState(4, state), kXInputDeviceNotConnected) << "four slots";

    SDL_JoystickClose(joystick);
    SDL_JoystickDetachVirtual(device);
    EXPECT_EQ(GetXInputState(0, state), kXInputDeviceNotConnected) << "unplugged";
    UnloadXInput();
}

TEST(XInputLoader, APadKeepsItsSlotWhenAnEarlierPadIsUnplugged)
{
    SetXInputLibraryForTests(nullptr);
    ASSERT_TRUE(LoadXInput());
    SDL_VirtualJoystickDesc description;
    SDL_zero(description);
    description.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    description.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    description.naxes = SDL_CONTROLLER_AXIS_MAX;
    description.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    description.name = "First Pad";
    const int firstIndex = SDL_JoystickAttachVirtualEx(&description);
    ASSERT_GE(firstIndex, 0) << SDL_GetError();
    // Device indices shift when a pad is removed but an instance ID does not, so the ID is kept to
    // find this pad again later.
    const SDL_JoystickID first = SDL_JoystickGetDeviceInstanceID(firstIndex);
    description.name = "Second Pad";
    const int secondIndex = SDL_JoystickAttachVirtualEx(&description);
    ASSERT_GE(secondIndex, 0) << SDL_GetError();
    SDL_Joystick* second = SDL_JoystickOpen(secondIndex);
    ASSERT_NE(second, nullptr);
    // Holding B on the second pad alone makes it recognisable by its buttons, whichever slot it is
    // read from.
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_B, 1);

    XInputState state{};
    ASSERT_EQ(GetXInputState(0, state), kXInputSuccess);
    EXPECT_EQ(state.gamepad.buttons, 0);
    ASSERT_EQ(GetXInputState(1, state), kXInputSuccess);
    EXPECT_EQ(state.gamepad.buttons, 0x2000) << "the second pad, B held";
    const std::uint32_t packet = state.packetNumber;

    // The index is looked up afresh from the instance ID, since the one returned at attachment
    // need not be valid any more.
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
    {
        if (SDL_JoystickGetDeviceInstanceID(index) == first)
            SDL_JoystickDetachVirtual(index);
    }
    EXPECT_EQ(GetXInputState(0, state), kXInputDeviceNotConnected) << "the first slot is empty now";
    ASSERT_EQ(GetXInputState(1, state), kXInputSuccess) << "the second pad stays in its slot";
    EXPECT_EQ(state.gamepad.buttons, 0x2000);
    EXPECT_EQ(state.packetNumber, packet) << "same pad, same state, same packet";

    // A pad plugged in now takes the free first slot.
    description.name = "Third Pad";
    ASSERT_GE(SDL_JoystickAttachVirtualEx(&description), 0);
    EXPECT_EQ(GetXInputState(0, state), kXInputSuccess);

    SDL_JoystickClose(second);
    // Walking backwards keeps the indices still to be visited valid while detaching shifts the
    // later ones down.
    for (int index = SDL_NumJoysticks() - 1; index >= 0; --index)
    {
        if (SDL_JoystickIsVirtual(index))
            SDL_JoystickDetachVirtual(index);
    }
    UnloadXInput();
}
