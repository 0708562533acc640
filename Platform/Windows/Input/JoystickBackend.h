#pragma once

// The joystick half of the input back end: finds the devices at start and as they come and go,
// numbers them for good (a device plugged in again gets its number back), reads them once per
// frame and hands their axes and buttons to the input manager. Main thread only.
#include "Platform/Windows/Input/Joysticks.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Where devices come from. A device is named by a handle that is never reused for another
// connection (the system layer's instance number).
class JoystickDeviceSource
{
public:
    virtual ~JoystickDeviceSource() = default;
    // False (with the reason in error) when devices cannot be listed at all.
    virtual bool Start(std::string& error) = 0;
    virtual void Stop() = 0;
    // Brings the system's view of the devices up to date; once per frame before reading.
    virtual void Refresh() = 0;
    // The devices connected now, in the system's order.
    virtual void ListDevices(std::vector<int>& handles) = 0;
    virtual bool OpenDevice(int handle, JoystickDescription& description) = 0;
    virtual void CloseDevice(int handle) = 0;
    // The device's state now; false once it is gone.
    virtual bool ReadDevice(int handle, JoystickReport& report) = 0;
};

// The usage of an axis read through an input event node, by its absolute-axis code (what the
// kernel's HID layer made of each generic-desktop usage); none for codes that name nothing here.
std::uint16_t EventAxisUsage(int code);
// The usage of an axis whose code is not known: X, Y, Z, Rx, Ry, Rz in order, nothing after them.
std::uint16_t FallbackAxisUsage(int axis);

class JoystickBackend
{
public:
    explicit JoystickBackend(std::unique_ptr<JoystickDeviceSource> source);
    ~JoystickBackend();
    JoystickBackend(const JoystickBackend&) = delete;
    JoystickBackend& operator=(const JoystickBackend&) = delete;

    // Loads the pad layer and opens the devices present, announcing none of them.
    bool Init();
    void Shutdown();
    // Arrivals and removals, then a report from every open device.
    bool PollDevices();
    void Transfer(bool discard);
    void SetActive(bool active);
    // The product names of the open devices, by joystick number.
    bool GetJoystickNames(std::vector<std::string>& names) const;

    // A device arriving (announced: "connected" or "reconnected") or going.
    bool AddDevice(int handle, bool announce);
    void RemoveDevice(int handle);

    const std::map<int, std::shared_ptr<JoystickState>>& GetJoysticks() const { return m_Joysticks; }

private:
    struct Device
    {
        std::unique_ptr<JoystickDevice> device;
        int handle = -1; // of the open connection, -1 while closed
    };

    unsigned PadSlotsInUse() const;
    Device* FindByHandle(int handle);
    void CloseDevice(Device& entry);

    std::unique_ptr<JoystickDeviceSource> m_Source;
    std::vector<Device> m_Devices; // never shrinks while running
    std::map<int, std::shared_ptr<JoystickState>> m_Joysticks;
    std::vector<int> m_SeenHandles;
    int m_NextNumber = 0;
    bool m_Started = false;
    int m_AnyButtonCodes[kJoystickReportedButtons];
};

// The hooks of the input back end, filled with a back end over the system's joysticks (or over the
// source a test gives).
void InstallJoystickHooks();
void SetJoystickSourceForTests(std::unique_ptr<JoystickDeviceSource> (*makeSource)());
JoystickBackend* GetJoystickBackend();
