/*
 * Turns the joysticks of SDL's layer into numbered joystick states and passes them to the input
 * manager through a set of hooks. A device source lists, opens and reads connections; the back end
 * pairs each accepted connection with a JoystickDevice, which builds a layout from the description
 * and turns reports into axes and button events. Polling writes into the JoystickState objects
 * that m_Joysticks shares with the devices, and Transfer later empties their events into the input
 * manager, so a frame polls first and transfers after. Polling does nothing until Init has
 * succeeded.
 */
#include "Platform/Windows/Input/JoystickBackend.h"

#include "Platform/Linux/SystemJoysticks.h"
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/XInputLoader.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Player/InputManager.h"

#include <SDL_joystick.h>

#include <algorithm>
#include <cstdio>

namespace
{
// SDL's hat bits as directions 0..7 (0 up, clockwise); centred and impossible mixes are the null
// state, one past the range.
int HatBitsToDirection(std::uint8_t bits)
{
    switch (bits)
    {
    case SDL_HAT_UP:
        return 0;
    case SDL_HAT_RIGHTUP:
        return 1;
    case SDL_HAT_RIGHT:
        return 2;
    case SDL_HAT_RIGHTDOWN:
        return 3;
    case SDL_HAT_DOWN:
        return 4;
    case SDL_HAT_LEFTDOWN:
        return 5;
    case SDL_HAT_LEFT:
        return 6;
    case SDL_HAT_LEFTUP:
        return 7;
    default:
        // ReadDevice passes the 8 on as a raw value. It lies outside the hat's described range
        // 0..7, so ParseReport takes the hat as centred.
        return 8;
    }
}

// The devices of SDL's joystick layer as descriptions and reports: a generic-desktop joystick (a
// game pad when SDL has a controller mapping for it) whose axes come in as 16-bit values over the
// logical range 0..65535 and whose hats are 8-position hats.
class SystemJoystickSource : public JoystickDeviceSource
{
public:
    bool Start(std::string& error) override { return SystemOpenJoysticks(error); }
    void Stop() override { SystemCloseJoysticks(); }
    void Refresh() override { SystemRefreshJoysticks(); }
    void ListDevices(std::vector<int>& handles) override { SystemListJoysticks(handles); }

    bool OpenDevice(int handle, JoystickDescription& description) override
    {
        // Axes and hats are limited to 64 each, so together they can still exceed the 64 value
        // controls a layout takes; the hat count is cut further below for that reason.
        const SystemJoystickLimits limits = {kJoystickMaxValueControls, kJoystickMaxValueControls,
                                             kJoystickMaxButtons};
        SystemJoystickInfo info;
        if (!SystemOpenJoystick(handle, limits, info))
            return false;
        description = JoystickDescription();
        description.productName = info.name;
        description.identity = info.identity;
        description.usage = info.gamePad ? kUsageGamePad : kUsageJoystick;
        description.gamePad = info.gamePad;
        for (std::size_t axis = 0; axis < info.axisCodes.size(); ++axis)
        {
            const int code = info.axisCodes[axis];
            // Without an event code the axis goes by its position: the fourth axis (index 3)
            // becomes Rx, and a seventh gets no usage.
            const std::uint16_t usage = code >= 0 ? EventAxisUsage(code) : FallbackAxisUsage(static_cast<int>(axis));
            description.values.push_back({usage, 0, 65535});
        }
        // Axes come first and hats share what is left of the 64 controls: 62 axes and 4 hats leave
        // room for 2 hats.
        const int hats = std::min(info.hats, kJoystickMaxValueControls - static_cast<int>(description.values.size()));
        // BuildLayout takes a hat only when its range has exactly 8 positions, which 0..7 gives.
        for (int hat = 0; hat < hats; ++hat)
            description.values.push_back({kUsageHatSwitch, 0, 7});
        // ReadDevice needs both counts to lay the values out in the order described here. A
        // negative hat count is kept as 0 because CountOf casts it to an unsigned size.
        m_Axes[handle] = static_cast<int>(info.axisCodes.size());
        m_Hats[handle] = std::max(hats, 0);
        description.buttonCount = info.buttons;
        return true;
    }

    void CloseDevice(int handle) override
    {
        SystemCloseJoystick(handle);
        m_Axes.erase(handle);
        m_Hats.erase(handle);
    }

    bool ReadDevice(int handle, JoystickReport& report) override
    {
        if (!SystemReadJoystick(handle, m_AxisValues, m_HatValues, report.buttons))
            return false;
        // Bounded by the counts kept at opening, and 0 for a handle that has none, so a report
        // carries no more axes or hats than its description named.
        const std::size_t axes = std::min<std::size_t>(m_AxisValues.size(), CountOf(m_Axes, handle));
        const std::size_t hats = std::min<std::size_t>(m_HatValues.size(), CountOf(m_Hats, handle));
        report.values.resize(axes + hats);
        // Shifts SDL's signed range onto the described 0..65535: -32768 becomes 0, a resting 0
        // becomes 32768 and 32767 becomes 65535. The value is widened first because the sum does
        // not fit 16 bits.
        for (std::size_t axis = 0; axis < axes; ++axis)
            report.values[axis] = static_cast<std::int32_t>(m_AxisValues[axis]) + 32768;
        for (std::size_t hat = 0; hat < hats; ++hat)
            report.values[axes + hat] = HatBitsToDirection(m_HatValues[hat]);
        return true;
    }

private:
    static std::size_t CountOf(const std::map<int, int>& counts, int handle)
    {
        const auto found = counts.find(handle);
        return found != counts.end() ? static_cast<std::size_t>(found->second) : 0;
    }

    // What each open device's reports carry: its axes, then its hats.
    std::map<int, int> m_Axes, m_Hats;
    std::vector<std::int16_t> m_AxisValues;
    std::vector<std::uint8_t> m_HatValues;
};

std::unique_ptr<JoystickDeviceSource> MakeSystemJoystickSource()
{
    return std::make_unique<SystemJoystickSource>();
}

// Called at each InitJoysticks, so a replaced source takes effect at the next start and leaves a
// running back end as it is.
std::unique_ptr<JoystickDeviceSource> (*g_MakeSource)() = &MakeSystemJoystickSource;
std::unique_ptr<JoystickBackend> g_Joysticks;

void Report(LogEntryMode mode, const char* format, const std::string& text)
{
    char message[1024];
    // snprintf cuts a message longer than 1023 characters and still terminates it.
    std::snprintf(message, sizeof(message), format, text.c_str());
    ReportLogEntry(message, 0, __FILE__, __LINE__, mode);
}
} // namespace

std::uint16_t EventAxisUsage(int code)
{
    // What the kernel's HID layer turns each generic-desktop usage into, read backwards; the
    // simulation controls keep their own usages and so read as nothing on a generic device.
    switch (code)
    {
    case 0x00: // ABS_X .. ABS_RZ
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
        // The usages from X to Rz are consecutive and in the order of codes 0 to 5, so code 5
        // gives 0x30 + 5 = 0x35, which is Rz.
        return static_cast<std::uint16_t>(kUsageX + code);
    case 0x06: // ABS_THROTTLE, from a slider
        return kUsageSlider;
    case 0x07: // ABS_RUDDER, from a dial
        return kUsageDial;
    case 0x08: // ABS_WHEEL
        return kUsageWheel;
    case 0x09: // ABS_GAS
        return kUsageAccelerator;
    case 0x0A: // ABS_BRAKE
        return kUsageBrake;
    default:
        return kUsageNone;
    }
}

std::uint16_t FallbackAxisUsage(int axis)
{
    if (axis < 0 || axis >= 6)
        return kUsageNone;
    return static_cast<std::uint16_t>(kUsageX + axis);
}

JoystickBackend::JoystickBackend(std::unique_ptr<JoystickDeviceSource> source) : m_Source(std::move(source))
{
    // These codes are the same for every joystick, so the names are looked up once here and not
    // for each event. An entry of -1 means that there is no such key, and Transfer and SetActive
    // skip it.
    for (int button = 0; button < kJoystickReportedButtons; ++button)
        m_AnyButtonCodes[button] = AnyJoystickButtonKeyCode(button);
}

JoystickBackend::~JoystickBackend()
{
    Shutdown();
}

bool JoystickBackend::Init()
{
    // Starting again drops the old devices first, so the numbering begins at 0 on each Init.
    Shutdown();
    std::string error;
    if (!m_Source->Start(error))
    {
        Report(kLogModeError, "<RI> Failed to get device count:\r\n%s", error);
        return false;
    }
    m_Started = true;
    // Without the pad layer pads are plain joysticks.
    LoadXInput();
    std::vector<int> handles;
    m_Source->ListDevices(handles);
    // A device that cannot be opened does not fail Init; it is passed over and the others are
    // still added.
    for (int handle : handles)
        AddDevice(handle, false);
    return true;
}

// Can run repeatedly and without a successful Init: the lists are then empty and m_Started keeps
// the source from being stopped twice. Connections are closed before the source stops, since
// closing goes through the source.
void JoystickBackend::Shutdown()
{
    UnloadXInput();
    m_Joysticks.clear();
    for (Device& entry : m_Devices)
        CloseDevice(entry);
    m_Devices.clear();
    m_SeenHandles.clear();
    m_NextNumber = 0;
    if (m_Started)
        m_Source->Stop();
    m_Started = false;
}

JoystickBackend::Device* JoystickBackend::FindByHandle(int handle)
{
    for (Device& entry : m_Devices)
    {
        if (entry.handle == handle)
            return &entry;
    }
    return nullptr;
}

// Setting the handle to -1 makes a second call skip the source. The device drops its own reference
// to the joystick state, but m_Joysticks still holds one, so button events queued before closing
// remain there for Transfer.
void JoystickBackend::CloseDevice(Device& entry)
{
    if (entry.handle >= 0)
        m_Source->CloseDevice(entry.handle);
    entry.handle = -1;
    entry.device->Close();
}

// Builds a mask with one bit per slot: pads on slots 0 and 2 give 1 + 4 = 5. The states of
// disconnected joysticks stay in m_Joysticks, so each paired state is checked against its device
// before its slot counts as taken.
unsigned JoystickBackend::PadSlotsInUse() const
{
    unsigned slots = 0;
    for (const auto& [number, state] : m_Joysticks)
    {
        if (!state->padPaired)
            continue;
        const auto device = std::find_if(m_Devices.begin(), m_Devices.end(),
                                         [&](const Device& entry) { return entry.device->GetNumber() == number; });
        // A pad whose device is closed gives its slot back.
        if (device != m_Devices.end() && !device->device->IsOpen())
            continue;
        slots |= 1u << state->padSlot;
    }
    return slots;
}

bool JoystickBackend::AddDevice(int handle, bool announce)
{
    // Noted before opening, so that a device that fails to open or is no joystick is not tried
    // again on each poll. It gets another chance when it is plugged in again, as that brings a new
    // handle.
    if (std::find(m_SeenHandles.begin(), m_SeenHandles.end(), handle) == m_SeenHandles.end())
        m_SeenHandles.push_back(handle);
    JoystickDescription description;
    if (!m_Source->OpenDevice(handle, description))
        return false;
    // Worked out while a returning device is still closed, so the slot it had before counts as
    // free and it can take it again.
    const unsigned slots = PadSlotsInUse();
    if (announce)
    {
        // The same device back again: a closed device of the same identity. Two alike devices that
        // are both plugged in are two joysticks.
        const auto same = std::find_if(m_Devices.begin(), m_Devices.end(), [&](const Device& entry) {
            return !entry.device->IsOpen() && entry.device->GetIdentity() == description.identity;
        });
        if (same != m_Devices.end())
        {
            // On failure the entry stays closed with its number and identity, and a later
            // connection can still match it.
            if (!same->device->Open(description, slots))
            {
                m_Source->CloseDevice(handle);
                return false;
            }
            same->handle = handle;
            // Open made a new joystick state. Without this line the map would keep the old one,
            // and Transfer would never see what ParseReport writes from now on.
            m_Joysticks[same->device->GetNumber()] = same->device->GetState();
            Report(kLogModeLog, "Joystick reconnected (\"%s\").", same->device->GetProductName());
            return true;
        }
    }
    auto device = std::make_unique<JoystickDevice>(m_NextNumber, description.identity);
    if (!device->Open(description, slots))
    {
        // Dropped; its number stays free for the next device.
        m_Source->CloseDevice(handle);
        // A rejected device still counts as handled. If joystick 0 exists and the next device is
        // rejected, the one after it becomes joystick 1.
        return true;
    }
    m_Joysticks[m_NextNumber] = device->GetState();
    ++m_NextNumber;
    // The name has to be read before the move below, which leaves the local pointer empty.
    if (announce)
        Report(kLogModeLog, "Joystick connected (\"%s\").", device->GetProductName());
    m_Devices.push_back({std::move(device), handle});
    return true;
}

// Leaves the entry in m_Devices, closed, so the number is kept and PollDevices can call this while
// it walks the vector. An unknown or already closed handle is ignored.
void JoystickBackend::RemoveDevice(int handle)
{
    Device* entry = FindByHandle(handle);
    if (entry == nullptr || !entry->device->IsOpen())
        return;
    Report(kLogModeWarning, "Joystick disconnected (\"%s\").", entry->device->GetProductName());
    // Has to come before CloseDevice: closing clears the held buttons and lets go of the state,
    // and keys held at that moment would then get no up event.
    entry->device->ReleaseHeldButtons();
    CloseDevice(*entry);
}

bool JoystickBackend::PollDevices()
{
    if (!m_Started)
        return true;
    m_Source->Refresh();
    std::vector<int> handles;
    m_Source->ListDevices(handles);
    // Removals first, so that a device unplugged and plugged in again between two frames finds its
    // old entry closed and gets its number back.
    for (Device& entry : m_Devices)
    {
        if (entry.handle >= 0 && std::find(handles.begin(), handles.end(), entry.handle) == handles.end())
            RemoveDevice(entry.handle);
    }
    for (int handle : handles)
    {
        // Handles are never reused, so one not seen before is a new connection, even when it is
        // the same physical device coming back.
        if (std::find(m_SeenHandles.begin(), m_SeenHandles.end(), handle) == m_SeenHandles.end())
            AddDevice(handle, true);
    }
    JoystickReport report;
    for (std::size_t index = 0; index < m_Devices.size(); ++index)
    {
        Device& entry = m_Devices[index];
        if (entry.handle < 0)
            continue;
        // A failed read is the second way to notice a removal, for a device that went away after
        // the list was taken.
        if (m_Source->ReadDevice(entry.handle, report))
            entry.device->ParseReport(report);
        else
            RemoveDevice(entry.handle);
    }
    return true;
}

// Hands the axes and queued button changes of each joystick to the input manager. With discard
// set, or without an input manager, nothing is sent, but the events are still dropped so that they
// do not turn up late in a later frame.
void JoystickBackend::Transfer(bool discard)
{
    InputManager* input = InputManager::Get();
    for (auto& [number, state] : m_Joysticks)
    {
        if (!discard && input != nullptr)
        {
            // Joysticks count from 0 here and from 1 in the input manager, so joystick 0 is sent
            // as 1. This matches the key names, where it is "joystick 1".
            for (int axis = 0; axis < kJoystickAxisCount; ++axis)
                input->SetJoystickPosition(number + 1, axis, state->axes[axis]);
            // Replayed in the order they happened, so a press and release between two transfers
            // both arrive.
            for (const JoystickButtonEvent& event : state->buttonEvents)
            {
                // The device queues changes for up to 128 buttons, while both code tables hold 20.
                // This check keeps the index inside them.
                if (event.button < 0 || event.button >= kJoystickReportedButtons)
                    continue;
                if (m_AnyButtonCodes[event.button] != -1)
                    input->SetKeyState(m_AnyButtonCodes[event.button], event.down);
                if (state->buttonCodes[event.button] != -1)
                    input->SetKeyState(state->buttonCodes[event.button], event.down);
            }
        }
        state->buttonEvents.clear();
    }
}

// Acts only when focus is lost; on return the next report brings the state back. The devices
// forget their buttons and the keys are released directly, so a button still held at the next
// report counts as a new press.
void JoystickBackend::SetActive(bool active)
{
    if (active)
        return;
    for (Device& entry : m_Devices)
    {
        if (entry.device->IsOpen())
            entry.device->ForgetButtonsAndHats();
    }
    InputManager* input = InputManager::Get();
    // Covers disconnected joysticks too, since their last axis values would otherwise stay in
    // place.
    for (auto& [number, state] : m_Joysticks)
    {
        state->buttonEvents.clear();
        std::fill(state->axes, state->axes + kJoystickAxisCount, 0.0f);
        if (input == nullptr)
            continue;
        for (int axis = 0; axis < kJoystickAxisCount; ++axis)
            input->SetJoystickPosition(number + 1, axis, 0.0f);
        // Releases all reported buttons, held or not, because the events that would tell them
        // apart have just been cleared.
        for (int button = 0; button < kJoystickReportedButtons; ++button)
        {
            if (m_AnyButtonCodes[button] != -1)
                input->SetKeyState(m_AnyButtonCodes[button], false);
            if (state->buttonCodes[button] != -1)
                input->SetKeyState(state->buttonCodes[button], false);
        }
    }
}

// Closed devices are left out, so a position in the list is not a joystick number: with joysticks
// 0 and 2 open, the second name belongs to joystick 2.
bool JoystickBackend::GetJoystickNames(std::vector<std::string>& names) const
{
    names.clear();
    std::vector<const JoystickDevice*> open;
    for (const Device& entry : m_Devices)
    {
        if (entry.device->IsOpen())
            open.push_back(entry.device.get());
    }
    std::sort(open.begin(), open.end(),
              [](const JoystickDevice* a, const JoystickDevice* b) { return a->GetNumber() < b->GetNumber(); });
    for (const JoystickDevice* device : open)
        names.push_back(device->GetProductName());
    return true;
}

namespace
{
bool InitJoysticks(SDL_Window*)
{
    g_Joysticks = std::make_unique<JoystickBackend>(g_MakeSource());
    if (g_Joysticks->Init())
        return true;
    // A failed start leaves no back end at all. The other hooks check for null and then act as if
    // no joysticks were there.
    g_Joysticks.reset();
    return false;
}

void ShutdownJoysticks()
{
    g_Joysticks.reset();
}

void SetJoysticksActive(bool active)
{
    if (g_Joysticks != nullptr)
        g_Joysticks->SetActive(active);
}

bool PollJoysticks()
{
    // Having no back end counts as success, so a missing joystick layer is not reported as a
    // polling failure.
    return g_Joysticks == nullptr || g_Joysticks->PollDevices();
}

void TransferJoysticks(bool discard)
{
    if (g_Joysticks != nullptr)
        g_Joysticks->Transfer(discard);
}

bool ListJoystickNames(std::vector<std::string>& names)
{
    names.clear();
    return g_Joysticks == nullptr || g_Joysticks->GetJoystickNames(names);
}
} // namespace

// Only fills in the function pointers; the back end is created when the init hook is called.
void InstallJoystickHooks()
{
    InputJoystickHooks& hooks = GetInputJoystickHooks();
    hooks.init = &InitJoysticks;
    hooks.shutdown = &ShutdownJoysticks;
    hooks.setActive = &SetJoysticksActive;
    hooks.pollDevices = &PollJoysticks;
    hooks.transfer = &TransferJoysticks;
    hooks.getJoystickNames = &ListJoystickNames;
}

void SetJoystickSourceForTests(std::unique_ptr<JoystickDeviceSource> (*makeSource)())
{
    g_MakeSource = makeSource != nullptr ? makeSource : &MakeSystemJoystickSource;
}

// Null before init, after a failed init and after shutdown. The pointer is valid only until the
// next init or shutdown, which destroy the object.
JoystickBackend* GetJoystickBackend()
{
    return g_Joysticks.get();
}
