/*
 * Decides what a device's controls mean and turns its raw reports into axes and button changes.
 * Open rejects devices that are no joystick, builds a layout that gives each usable control an
 * axis index, and creates a fresh joystick state. ParseReport then follows that layout, comparing
 * the report with the previous one so that only changes become button events or hat movements.
 * Axes are overwritten in the state with each report, while button events pile up until the back
 * end takes them. Pads paired with an XInput slot get their two trigger axes from there.
 */
#include "Platform/Windows/Input/Joysticks.h"

#include "Platform/Windows/XInputLoader.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Player/KeyNames.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr int kMaxSliders = 2;
constexpr int kMaxHats = 4;
constexpr int kHatPositions = 8;
// For a paired pad, ParseReport overwrites these two axes with the trigger values on each report.
constexpr int kLeftTriggerAxis = 8;
constexpr int kRightTriggerAxis = 9;

// The numeric order matters: BuildLayout sorts by it, so axes get the lowest indices, then
// sliders, then hats.
enum CandidateKind
{
    kCandidateAxis = 0,
    kCandidateSlider = 1,
    kCandidateHat = 2,
};

struct Candidate
{
    CandidateKind kind;
    int subIndex;
    int control;
    std::int32_t minimum;
    std::int32_t maximum;
};

// Any usage on the simulation page counts, while the generic desktop page has to name a joystick
// or game pad.
bool IsJoystickCollection(std::uint16_t usagePage, std::uint16_t usage)
{
    return (usagePage == kUsagePageGenericDesktop && (usage == kUsageJoystick || usage == kUsageGamePad)) ||
           usagePage == kUsagePageSimulation;
}

// Axes and sliders read from 0 up to the logical maximum's low 16 bits: devices that report a
// 16-bit maximum of all ones as -1 still read their full range.
Candidate AxisCandidate(CandidateKind kind, int subIndex, int control, const JoystickValueControl& value)
{
    // A maximum of -1 has all bits set, so the mask leaves 65535. The device's logical minimum is
    // not used here.
    return {kind, subIndex, control, 0, static_cast<std::int32_t>(value.logicalMaximum & 0xFFFF)};
}

int KeyCodeOrNone(const char* name)
{
    const int code = KeyNameToKeyCode(name);
    return code == kKeyCodeNone ? -1 : code;
}
} // namespace

int JoystickButtonKeyCode(int joystickNumber, int button)
{
    char name[64];
    // Names count joysticks from 1 and buttons from 0: joystick 0, button 3 is "joystick 1 button
    // 3".
    std::snprintf(name, sizeof(name), "joystick %d button %d", joystickNumber + 1, button);
    return KeyCodeOrNone(name);
}

int AnyJoystickButtonKeyCode(int button)
{
    char name[64];
    std::snprintf(name, sizeof(name), "joystick button %d", button);
    return KeyCodeOrNone(name);
}

JoystickState::JoystickState(int joystickNumber) : number(joystickNumber)
{
    for (int button = 0; button < kJoystickReportedButtons; ++button)
        buttonCodes[button] = JoystickButtonKeyCode(joystickNumber, button);
}

// Works out (2 * (raw - minimum) - width) / width. In the range 0..255, raw 0 gives -255 / 255 =
// -1, raw 255 gives 1 and raw 128 gives 1 / 255, about 0.004. The 64-bit arguments keep the
// doubling and subtraction from overflowing on full 32-bit ranges.
float NormalizeJoystickValue(std::int64_t raw, std::int64_t minimum, std::int64_t maximum)
{
    const std::int64_t width = maximum - minimum;
    if (width <= 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(2 * (raw - minimum) - width) / static_cast<double>(width));
}

void HatDirectionToAxes(int direction, float& x, float& y)
{
    // Half the square root of 2, so a diagonal is as long as a straight direction: direction 1
    // gives (0.707, 0.707). Up is positive y.
    constexpr float kDiagonal = 0.7071068f;
    static const float kAxes[kHatPositions][2] = {
        {0.0f, 1.0f},   {kDiagonal, kDiagonal},   {1.0f, 0.0f},   {kDiagonal, -kDiagonal},
        {0.0f, -1.0f},  {-kDiagonal, -kDiagonal}, {-1.0f, 0.0f},  {-kDiagonal, kDiagonal},
    };
    if (direction < 0 || direction >= kHatPositions)
    {
        x = y = 0.0f;
        return;
    }
    x = kAxes[direction][0];
    y = kAxes[direction][1];
}

// The choice goes by slot order alone: with slotsInUse 1, slot 0 is passed over and slots 1 to 3
// are asked in turn. A slot that does not answer is skipped, and slot is left unchanged when the
// result is false.
bool FindFreePadSlot(unsigned slotsInUse, int& slot)
{
    if (GetXInputGetStateEntry() == nullptr)
        return false;
    for (int candidate = 0; candidate < kJoystickPadSlots; ++candidate)
    {
        XInputState state{};
        if ((slotsInUse & (1u << candidate)) == 0 &&
            GetXInputState(static_cast<std::uint32_t>(candidate), state) == kXInputSuccess)
        {
            slot = candidate;
            return true;
        }
    }
    return false;
}

JoystickDevice::JoystickDevice(int number, std::string identity) : m_Number(number), m_Identity(std::move(identity))
{
}

bool JoystickDevice::Open(const JoystickDescription& description, unsigned slotsInUse)
{
    // Drops the layout and state of an earlier connection. It has to come before the name is set,
    // since Close clears the name too.
    Close();
    EngineString name;
    ReplaceInvalidUTF8(description.productName, name);
    m_ProductName.assign(name.c_str(), name.size());

    // These two kinds are turned away without a log line; other unsupported devices are logged
    // below.
    if ((description.usagePage == kUsagePageGenericDesktop && description.usage == kUsageSystemControl) ||
        (description.usagePage == kUsagePageConsumer && description.usage == kUsageConsumerControl))
    {
        Close();
        return false;
    }
    if (!IsJoystickCollection(description.usagePage, description.usage))
    {
        char message[512];
        std::snprintf(message, sizeof(message), "<RI.Hid> Device is not supported: %s (%.4d, 0x%.4x).",
                      m_ProductName.c_str(), description.usagePage, description.usage);
        LogString(message);
        Close();
        return false;
    }

    BuildLayout(description);
    // A new object for each opening, so anyone holding the previous state must fetch this one
    // through GetState.
    m_State = std::make_shared<JoystickState>(m_Number);
    int slot = 0;
    // A pad that finds no free slot still opens; it stays unpaired and its layout alone fills the
    // axes.
    if (description.gamePad && FindFreePadSlot(slotsInUse, slot))
    {
        m_State->padPaired = true;
        m_State->padSlot = slot;
    }
    m_Open = true;
    return true;
}

// Collects the usable controls, sorts them and numbers the axes without gaps. Controls X, Y, Rz
// and a hat become axes 0, 1 and 2, with the hat on 3 and 4.
void JoystickDevice::BuildLayout(const JoystickDescription& description)
{
    const int controls = std::min<int>(static_cast<int>(description.values.size()), kJoystickMaxValueControls);
    std::vector<Candidate> candidates;
    int sliders = 0;
    int hats = 0;
    for (int control = 0; control < controls; ++control)
    {
        const JoystickValueControl& value = description.values[static_cast<std::size_t>(control)];
        // Controls are read on the page of the device's collection, whatever page they name.
        if (description.usagePage == kUsagePageGenericDesktop)
        {
            if (value.usage >= kUsageX && value.usage <= kUsageRz)
                candidates.push_back(AxisCandidate(kCandidateAxis, value.usage - kUsageX, control, value));
            else if (value.usage >= kUsageSlider && value.usage <= kUsageWheel && sliders < kMaxSliders)
                candidates.push_back(AxisCandidate(kCandidateSlider, sliders++, control, value));
            else if (value.usage == kUsageHatSwitch && hats < kMaxHats &&
                     static_cast<std::int64_t>(value.logicalMaximum) - value.logicalMinimum + 1 == kHatPositions)
                candidates.push_back({kCandidateHat, hats++, control, value.logicalMinimum, value.logicalMaximum});
        }
        else if (description.usagePage == kUsagePageSimulation)
        {
            // The 2 is only a sort key. A lone rudder still becomes axis 0, and a throttle after
            // it axis 1.
            if (value.usage == kUsageRudder)
                candidates.push_back(AxisCandidate(kCandidateAxis, 2, control, value));
            else if (value.usage == kUsageThrottle && sliders < kMaxSliders)
                candidates.push_back(AxisCandidate(kCandidateSlider, sliders++, control, value));
        }
    }
    // Axis indices are dense in this order, not fixed per usage.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.subIndex < b.subIndex;
    });

    // Handlers sit at the control's position in the description, which is also its position in a
    // report. Controls that were not picked keep kHandlerNone, and ParseReport passes over them.
    m_ValueHandlers.assign(static_cast<std::size_t>(controls), ValueHandler());
    int axis = 0;
    for (const Candidate& candidate : candidates)
    {
        ValueHandler& handler = m_ValueHandlers[static_cast<std::size_t>(candidate.control)];
        handler.index = axis;
        handler.minimum = candidate.minimum;
        handler.maximum = candidate.maximum;
        if (candidate.kind == kCandidateHat)
        {
            handler.kind = kHandlerHat;
            m_HatsNow[axis] = -1;
            m_HatsBefore[axis] = -1;
            // A hat fills two axes, x at its index and y right after it.
            axis += 2;
        }
        else
        {
            handler.kind = kHandlerAxis;
            axis += 1;
        }
    }

    m_ButtonCount = std::clamp(description.buttonCount, 0, kJoystickMaxButtons);
    // Holds at least the 20 reported buttons even when the device has fewer; the extra ones simply
    // stay up.
    const std::size_t bits = static_cast<std::size_t>(std::max(m_ButtonCount, kJoystickReportedButtons));
    m_ButtonsNow.assign(bits, false);
    m_ButtonsBefore.assign(bits, false);
}

// The number and identity survive, so the back end can recognise the device and open it again
// under the same number. Only this object's reference to the state is dropped.
void JoystickDevice::Close()
{
    m_Open = false;
    m_ButtonsNow.clear();
    m_ButtonsBefore.clear();
    m_HatsNow.clear();
    m_HatsBefore.clear();
    m_ValueHandlers.clear();
    m_ButtonCount = 0;
    m_State.reset();
    m_ProductName.clear();
}

void JoystickDevice::ParseReport(const JoystickReport& report)
{
    if (!m_Open || m_State == nullptr)
        return;
    JoystickState& state = *m_State;
    // The old state has to be saved before clearing, because the changes are found by comparing
    // the two. Clearing first means that a button missing from the report counts as released.
    m_ButtonsBefore = m_ButtonsNow;
    std::fill(m_ButtonsNow.begin(), m_ButtonsNow.end(), false);
    for (auto& [axis, direction] : m_HatsNow)
    {
        m_HatsBefore[axis] = direction;
        direction = -1;
    }

    const std::size_t values = std::min(report.values.size(), m_ValueHandlers.size());
    for (std::size_t control = 0; control < values; ++control)
    {
        const ValueHandler& handler = m_ValueHandlers[control];
        const std::int64_t raw = report.values[control];
        if (handler.kind == kHandlerAxis)
        {
            // The layout can number more axes than the state holds; those past 19 are dropped
            // here.
            if (handler.index < kJoystickAxisCount)
                state.axes[handler.index] = NormalizeJoystickValue(raw, handler.minimum, handler.maximum);
        }
        else if (handler.kind == kHandlerHat)
        {
            // Directions count from the hat's own minimum: in a range of 1..8, raw 1 is 0 (up),
            // and raw 0 gives -1, which is centred.
            const std::int64_t direction = raw - handler.minimum;
            m_HatsNow[handler.index] = direction >= 0 && direction < kHatPositions ? static_cast<int>(direction) : -1;
        }
    }
    const std::size_t buttons = std::min(report.buttons.size(), static_cast<std::size_t>(m_ButtonCount));
    for (std::size_t button = 0; button < buttons; ++button)
        m_ButtonsNow[button] = report.buttons[button] != 0;

    if (state.padPaired)
    {
        // The pad layer reads the two triggers apart; whatever the layout put on these axes gives way.
        XInputState pad{};
        // Trigger bytes 0..255 become 0..1, so a released trigger reads 0 and not -1. If the slot
        // no longer answers, both triggers read as released.
        const bool answered = GetXInputState(static_cast<std::uint32_t>(state.padSlot), pad) == kXInputSuccess;
        state.axes[kLeftTriggerAxis] = answered ? pad.gamepad.leftTrigger / 255.0f : 0.0f;
        state.axes[kRightTriggerAxis] = answered ? pad.gamepad.rightTrigger / 255.0f : 0.0f;
    }

    // Events are added to those still waiting, so several reports before one transfer lose
    // nothing. Buttons past the reported 20 are queued as well, and Transfer skips them.
    for (std::size_t button = 0; button < m_ButtonsNow.size(); ++button)
    {
        if (m_ButtonsNow[button] != m_ButtonsBefore[button])
            state.buttonEvents.push_back({static_cast<int>(button), m_ButtonsNow[button]});
    }
    for (const auto& [axis, direction] : m_HatsNow)
    {
        // An unchanged hat is left alone. That works from the start because a new state has its
        // axes at 0, which is what a centred hat gives.
        if (direction == m_HatsBefore[axis])
            continue;
        float x = 0.0f, y = 0.0f;
        HatDirectionToAxes(direction, x, y);
        // A hat that starts at axis 19 has room for x only, hence a check for each half.
        if (axis < kJoystickAxisCount)
            state.axes[axis] = x;
        if (axis + 1 < kJoystickAxisCount)
            state.axes[axis + 1] = y;
    }
}

// Clears both the current and the previous state, so the next comparison starts from buttons up
// and hats centred and creates no up events of its own.
void JoystickDevice::ForgetButtonsAndHats()
{
    std::fill(m_ButtonsNow.begin(), m_ButtonsNow.end(), false);
    std::fill(m_ButtonsBefore.begin(), m_ButtonsBefore.end(), false);
    for (auto& entry : m_HatsNow)
        entry.second = -1;
    for (auto& entry : m_HatsBefore)
        entry.second = -1;
}

// Unlike ForgetButtonsAndHats, this queues an up event for each held button, so it needs the state
// and must run before Close. Clearing the buttons afterwards keeps a second call from queuing them
// again.
void JoystickDevice::ReleaseHeldButtons()
{
    if (m_State != nullptr)
    {
        for (std::size_t button = 0; button < m_ButtonsNow.size(); ++button)
        {
            if (m_ButtonsNow[button])
                m_State->buttonEvents.push_back({static_cast<int>(button), false});
        }
    }
    std::fill(m_ButtonsNow.begin(), m_ButtonsNow.end(), false);
    std::fill(m_ButtonsBefore.begin(), m_ButtonsBefore.end(), false);
}
