#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

// What the system tells about the display driver: the first display device and its kernel driver,
// the version a driver module reports, and the GL driver's own texts of the current context.
// Files are read below root (empty in the player; tests give a folder that mimics the system's).

struct SystemDisplayDevice
{
    EngineString devicePath; // the device's folder, e.g. "/sys/class/drm/card0/device"
    EngineString driverName; // its kernel driver, e.g. "amdgpu"
};
// The display card with the lowest number (connector entries such as "card0-HDMI-A-1" are not
// cards) whose device has a driver bound; false when there is none.
bool SystemFindDisplayDevice(const char* root, SystemDisplayDevice& device);

// The version line a kernel module reports ("/sys/module/<name>/version"), "" when it has none.
EngineString SystemReadModuleVersion(const char* root, const char* module);

// GL_VERSION and GL_RENDERER of the GL context current on the calling thread. Only a GL library the
// process already has is asked (none is loaded here); "" without one or without a current context.
EngineString SystemCurrentGLVersionText();
EngineString SystemCurrentGLRendererText();
