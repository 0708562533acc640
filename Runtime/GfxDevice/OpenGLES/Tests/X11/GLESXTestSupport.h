#pragma once

// The OpenGL ES devices on a 64 x 48 SDL window under the test program's private X server, and a
// recorder that logs chosen GL calls (by swapping their cells in the loader's table) while still
// passing them to the driver.

#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"

#include <string>
#include <vector>

struct SDL_Window;

enum
{
    kTestWindowWidth = 64,
    kTestWindowHeight = 48,
};

// The window the devices draw into (made once, shown); the devices find it as the player's window.
SDL_Window* GetTestWindow();
// Loads the version's libraries and creates its device through its creation entry; console output
// of the start is kept in console.
GLESGfxDevice* CreateTestDevice(bool gles3, std::string* console = nullptr);
void DestroyTestDevice(GfxDevice* device);

// The RGBA bytes of one back-buffer pixel (x, y from the bottom-left corner).
std::vector<unsigned char> ReadPixel(GfxDevice& device, int x, int y);

// Logs every call of the recorded entry points by name, in order, until destroyed.
class GLCallRecorder
{
public:
    GLCallRecorder();
    ~GLCallRecorder();
    const std::vector<std::string>& Calls() const;
    void Clear();
    // The calls whose name is one of names, in order.
    std::vector<std::string> Only(std::initializer_list<const char*> names) const;
};
