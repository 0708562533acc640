#pragma once

#include "Platform/Linux/SystemGLContexts.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>
#include <vector>

struct SDL_Window;

// The window-system side of the desktop OpenGL back end: pixel formats for windows (stereo and
// multisampling), the master context every other context shares its objects with, a context per
// game window, and the records the back end keeps of them. Failures are added to the player error
// text with the window system's error name.

// What the classic format match asks for.
struct GLPixelFormatDescriptor
{
    std::uint16_t size = 40;
    std::uint16_t version = 1;
    std::uint32_t flags = 0; // 0x4 draw to window, 0x20 OpenGL, 0x1 double buffer, 0x2 stereo
    std::uint8_t pixelType = 0; // RGBA
    std::uint8_t colorBits = 32;
    std::uint8_t depthBits = 24;
    std::uint8_t stencilBits = 8;
};
constexpr std::uint32_t kPixelFormatDoubleBuffer = 0x1;
constexpr std::uint32_t kPixelFormatStereo = 0x2;
constexpr std::uint32_t kPixelFormatDrawToWindow = 0x4;
constexpr std::uint32_t kPixelFormatSupportOpenGL = 0x20;
constexpr int kPixelFormatSamplesAttribute = 0x2042;
// The extended query's attribute list: 11 pairs and the closing (0, 0).
constexpr int kPixelFormatAttributeCount = 24;

// The calls the contexts make of the window system: EGL in the player, a fake in tests. A window
// stands for its drawable (the Part's device context); a null window is the master's drawable.
class GLWindowSystem
{
public:
    virtual ~GLWindowSystem() = default;
    virtual bool ChooseFormats(const int* attributes, int maxFormats, int* formats, unsigned* count) = 0;
    virtual int GetFormatSamples(int format) = 0;
    virtual int ChooseClassicFormat(SDL_Window* window, const GLPixelFormatDescriptor& descriptor) = 0;
    virtual bool SetFormat(SDL_Window* window, int format, const GLPixelFormatDescriptor& descriptor) = 0;
    virtual SystemGLContext CreateContext(SDL_Window* window, SystemGLContext share) = 0;
    virtual bool MakeCurrent(SDL_Window* window, SystemGLContext context) = 0;
    virtual bool SetSwapInterval(int interval) = 0;
    // GL_SAMPLES of the current context.
    virtual int GetCurrentSamples() = 0;
    virtual const char* LastErrorText() = 0;
};
GLWindowSystem& GetEGLWindowSystem();
// Tests put a fake in; null restores EGL.
void SetGLWindowSystem(GLWindowSystem* system);
GLWindowSystem& GetGLWindowSystem();

struct GLContext
{
    SDL_Window* window = nullptr; // null for the master
    SystemGLContext context = nullptr;
    friend bool operator==(const GLContext&, const GLContext&) = default;
};

// What the OpenGL back end keeps and fills: its contexts, its default framebuffer (bound instead of
// 0), the capability flags it reads from the window system's extensions, and how it activates a
// context (an empty cell makes it current directly).
struct GLBackEndRecords
{
    GLContext master;
    GLContext current;
    std::vector<GLContext> contexts;
    unsigned defaultFramebuffer = 0;
    // EGL has config queries and swap control in its core.
    bool hasPixelFormatExtension = true;
    bool hasSwapControl = true;
    void (*activateGraphicsContext)(const GLContext& context) = nullptr;
};
GLBackEndRecords& GetGLBackEndRecords();
void ActivateGraphicsContext(const GLContext& context);

void SetGLWindowClassName(const char* name);
const char* GetGLWindowClassName();

// Stereo is asked for when the player settings want it or the command line has
// -enable-stereoscopic3d.
bool IsGLStereoRequested();
GLPixelFormatDescriptor MakePixelFormatDescriptor(bool doubleBuffered, bool stereo);
void MakePixelFormatAttributes(bool doubleBuffered, bool stereo, int (&attributes)[kPixelFormatAttributeCount]);

bool SetupPixelFormat(int width, int height, SDL_Window* window, bool doubleBuffered, bool classicOnly,
                      int requestedSamples, int& chosenSamples);
// Forgets the windows whose pixel format was set (the start-up and clean-up callbacks).
void ResetPixelFormatRegistry();
// Before a window is destroyed: its surface and its place in the registry go (a later window may
// get the same address and must get a format of its own).
void ForgetGLWindow(SDL_Window* window);
bool IsPixelFormatSet(SDL_Window* window);

bool CreateMasterGLContext();
// Null on failure.
const GLContext* CreateGLContextForWindow(SDL_Window* window, int width, int height, int requestedSamples,
                                          int& actualSamples);
