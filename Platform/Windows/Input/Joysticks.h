#pragma once

// Joysticks, game pads and simulation controls as the input back end sees them: a device describes
// its controls (value controls with a usage and a logical range, and buttons), each state it
// reports is a report record, and the device's layout turns reports into 20 axes between -1 and 1
// and button changes of its joystick state. Pure code over descriptions and reports: where they
// come from is the system joystick layer's business. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr int kJoystickAxisCount = 20;
// Buttons past these change state in the device but never reach the input manager.
constexpr int kJoystickReportedButtons = 20;
// What is taken from a device at most; controls past these are ignored, so a device that announces
// absurd counts costs nothing.
constexpr int kJoystickMaxValueControls = 64;
constexpr int kJoystickMaxButtons = 128;
// Pad slots of the game-pad layer.
constexpr int kJoystickPadSlots = 4;

// Usage pages and usages of the device classes and controls that matter here.
enum JoystickUsage : std::uint16_t
{
    kUsagePageGenericDesktop = 0x01,
    kUsagePageSimulation = 0x02,
    kUsagePageConsumer = 0x0C,

    kUsageJoystick = 0x04,
    kUsageGamePad = 0x05,
    kUsageSystemControl = 0x80,
    kUsageConsumerControl = 0x01,

    kUsageX = 0x30,
    kUsageY = 0x31,
    kUsageZ = 0x32,
    kUsageRx = 0x33,
    kUsageRy = 0x34,
    kUsageRz = 0x35,
    kUsageSlider = 0x36,
    kUsageDial = 0x37,
    kUsageWheel = 0x38,
    kUsageHatSwitch = 0x39,

    kUsageRudder = 0xBA,
    kUsageThrottle = 0xBB,
    kUsageAccelerator = 0xC4,
    kUsageBrake = 0xC5,

    kUsageNone = 0,
};

// One value control of a device: its usage (read on the page of the device's collection) and the
// logical range its raw values come in.
struct JoystickValueControl
{
    std::uint16_t usage;
    std::int32_t logicalMinimum;
    std::int32_t logicalMaximum;
};

struct JoystickDescription
{
    std::string productName;
    // What names the same device when it is plugged in again.
    std::string identity;
    std::uint16_t usagePage = kUsagePageGenericDesktop;
    std::uint16_t usage = kUsageJoystick;
    std::vector<JoystickValueControl> values;
    int buttonCount = 0;
    // The device also answers through the game-pad layer (its triggers apart).
    bool gamePad = false;
};

// One state the device reported: a raw value per value control of its description and a state per
// button, both in description order. Value controls a report lacks are left as they were; buttons
// and hats it lacks are up and centred.
struct JoystickReport
{
    std::vector<std::int32_t> values;
    std::vector<std::uint8_t> buttons;
};

struct JoystickButtonEvent
{
    int button;
    bool down;
};

// What the input manager gets from one joystick: axes, button changes since the last transfer and
// the key codes of its buttons. Outlives its device's connection: a disconnected joystick keeps its
// last axis values until the device opens again.
struct JoystickState
{
    explicit JoystickState(int number);

    int number;
    bool padPaired = false; // the triggers come from the game-pad layer's slot
    int padSlot = 0;
    // "joystick N button B" for joystick number + 1; -1 where there is no such name (joysticks
    // past the input manager's table), never code 0, which would hold "any key" down.
    int buttonCodes[kJoystickReportedButtons];
    std::vector<JoystickButtonEvent> buttonEvents;
    float axes[kJoystickAxisCount] = {};
};

// -1 instead of 0 ("none") for a name that names no key.
int JoystickButtonKeyCode(int joystickNumber, int button);
int AnyJoystickButtonKeyCode(int button);

// The axis value of a raw value in a logical range: the range maps onto -1..1; an empty or inverted
// range reads 0.
float NormalizeJoystickValue(std::int64_t raw, std::int64_t minimum, std::int64_t maximum);
// The (x, y) axes of a hat direction 0..7 (0 up, clockwise); anything else is centred.
void HatDirectionToAxes(int direction, float& x, float& y);

// The pad slot that the next game pad takes: the lowest slot outside slotsInUse (bit per slot) that
// the pad layer answers for; false when none does or no pad layer is loaded.
bool FindFreePadSlot(unsigned slotsInUse, int& slot);

// A device seen by the back end: numbered once, opened again when it comes back.
class JoystickDevice
{
public:
    JoystickDevice(int number, std::string identity);

    // Builds the layout and a new joystick state; false, closed, for a device that is no joystick.
    // A game pad takes the free pad slot unless slotsInUse has them all.
    bool Open(const JoystickDescription& description, unsigned slotsInUse);
    void Close();
    bool IsOpen() const { return m_Open; }

    void ParseReport(const JoystickReport& report);
    // Losing the focus: buttons up and hats centred without events (the back end releases them).
    void ForgetButtonsAndHats();
    // A device that goes away releases what it held: its held buttons become up events now.
    void ReleaseHeldButtons();

    int GetNumber() const { return m_Number; }
    const std::string& GetIdentity() const { return m_Identity; }
    const std::string& GetProductName() const { return m_ProductName; }
    const std::shared_ptr<JoystickState>& GetState() const { return m_State; }

private:
    enum HandlerKind : std::uint8_t
    {
        kHandlerNone,
        kHandlerAxis,
        kHandlerHat,
    };
    struct ValueHandler
    {
        HandlerKind kind = kHandlerNone;
        int index = 0; // the axis, or a hat's first axis
        std::int32_t minimum = 0;
        std::int32_t maximum = 0;
    };

    void BuildLayout(const JoystickDescription& description);

    int m_Number;
    std::string m_Identity;
    std::string m_ProductName;
    bool m_Open = false;
    std::vector<ValueHandler> m_ValueHandlers; // by value control
    int m_ButtonCount = 0;
    std::vector<bool> m_ButtonsNow, m_ButtonsBefore;
    std::map<int, int> m_HatsNow, m_HatsBefore; // first axis -> direction, -1 centred
    std::shared_ptr<JoystickState> m_State;
};
