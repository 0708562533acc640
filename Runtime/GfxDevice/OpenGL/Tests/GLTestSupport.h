#pragma once

#include "Runtime/GfxDevice/OpenGL/GLCallCounting.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The driver strings a test puts in place of Mesa's; an empty optional keeps the driver's.
struct FakeDriverStrings
{
    bool replaceVersion = false, replaceRenderer = false, replaceVendor = false, replaceExtensions = false;
    std::string version, renderer, vendor, extensions;
    bool nullExtensions = false;
};
FakeDriverStrings& GetFakeDriverStrings();
// Installs the counting layer with glGetString going through GetFakeDriverStrings().
void InstallFakeDriverStrings();

// A device on Mesa's surfaceless platform over the counting layer; the video memory figure is the
// fixture's (64 MB unless a test sets another before CreateDevice).
class GLDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates the device, capturing what it prints.
    GLGfxDevice* CreateDevice(std::string* printed = nullptr);
    void DestroyDevice();
    // The 64 x 64 framebuffer object, made and bound (or deleted) on the thread holding the device.
    void AttachTestFramebuffer();
    void DetachTestFramebuffer();
    // RGBA bytes of the master's default framebuffer after a glFinish.
    std::vector<std::uint8_t> ReadRGBA(int x, int y, int width, int height);

    GLGfxDevice* m_Device = nullptr;
    // A 64 x 64 framebuffer object the tests draw into (the master has no surface).
    unsigned m_Framebuffer = 0;
    unsigned m_Renderbuffers[2] = {0, 0};
};

int& FakeVideoMemoryMB();
