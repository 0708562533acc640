/*
 * Gives GL tests a shown window, a device that draws into it and a log of selected GL calls. The
 * registered test environment is handed StartRuntime, and a test then calls CreateTestDevice,
 * which goes through GetTestWindow before it loads the libraries and builds the device.
 * GLCallRecorder swaps entries of gGLESEntryPoints for wrappers that log a name and forward to the
 * pointer saved when recording began. The log and the saved pointers are shared by the whole file,
 * not held per recorder.
 */
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Platform/Linux/SystemWindows.h"
#include "Platform/Windows/Screen/Tests/X11/SdlXvfbEnvironment.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/OpenGLES/GLESContext.h"
#include "Runtime/Shaders/BuiltinShaderParams.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace
{
void StartRuntime()
{
    InitializeRuntime();
    if (!AreBuiltinParamTablesBuilt())
        BuildBuiltinParamTables();
}
::testing::Environment* const gXvfbEnvironment = ::testing::AddGlobalTestEnvironment(new SdlXvfbEnvironment(&StartRuntime));

SDL_Window* gWindow = nullptr;
SDL_Window* WindowSource()
{
    return gWindow;
}

std::vector<std::string> gCalls;
// Indexed by entry number like gGLESEntryPoints; only the slots listed in kRecorded are filled.
void* gSaved[kGLESEntryPointCount];
bool gRecording = false;

template <int Entry, typename F>
struct Recorded;
// Takes the function pointer type apart so that Call has the same signature as the real entry
// point. Entry is a template argument because a plain function pointer has no room to carry which
// call it stands for.
template <int Entry, typename R, typename... A>
struct Recorded<Entry, R (*)(A...)>
{
    static R Call(A... arguments)
    {
        gCalls.push_back(GetGLESEntryPointName(Entry));
        return reinterpret_cast<R (*)(A...)>(gSaved[Entry])(arguments...);
    }
};

// decltype uses only the declared type of the GL function, so the macro creates no link dependency
// on it.
#define GLES_RECORDED(name) {kGLES_##name, reinterpret_cast<void*>(&Recorded<kGLES_##name, decltype(&::name)>::Call)}
const struct
{
    int entry;
    void* function;
} kRecorded[] = {
    GLES_RECORDED(glBlendFuncSeparate), GLES_RECORDED(glBlendEquationSeparate), GLES_RECORDED(glEnable),
    GLES_RECORDED(glDisable),           GLES_RECORDED(glColorMask),             GLES_RECORDED(glDepthFunc),
    GLES_RECORDED(glDepthMask),         GLES_RECORDED(glStencilFuncSeparate),   GLES_RECORDED(glStencilOpSeparate),
    GLES_RECORDED(glStencilFunc),       GLES_RECORDED(glStencilOp),             GLES_RECORDED(glStencilMask),
    GLES_RECORDED(glCullFace),          GLES_RECORDED(glPolygonOffset),         GLES_RECORDED(glFrontFace),
    GLES_RECORDED(glViewport),          GLES_RECORDED(glScissor),               GLES_RECORDED(glActiveTexture),
    GLES_RECORDED(glBindTexture),       GLES_RECORDED(glClear),                 GLES_RECORDED(glClearColor),
    GLES_RECORDED(glBindFramebuffer),   GLES_RECORDED(glInvalidateFramebuffer), GLES_RECORDED(glReadPixels),
    GLES_RECORDED(glFinish),            GLES_RECORDED(eglSwapBuffers),          GLES_RECORDED(glGenVertexArrays),
    GLES_RECORDED(glDeleteVertexArrays), GLES_RECORDED(glFlushMappedBufferRange), GLES_RECORDED(glBufferData),
    GLES_RECORDED(glBufferSubData),
};
#undef GLES_RECORDED
} // namespace

SDL_Window* GetTestWindow()
{
    // A failed attempt leaves gWindow null, so the next call tries again; once made, the window is
    // reused.
    if (gWindow == nullptr && g_ServerStarted && SystemStartVideo())
    {
        gWindow = SystemCreateWindow("gles", SystemRect{0, 0, kTestWindowWidth, kTestWindowHeight}, nullptr);
        if (gWindow != nullptr)
        {
            SDL_ShowWindow(gWindow);
            SDL_PumpEvents();
        }
    }
    SetGLESWindowSource(&WindowSource);
    return gWindow;
}

GLESGfxDevice* CreateTestDevice(bool gles3, std::string* console)
{
    if (GetTestWindow() == nullptr)
        return nullptr;
    // Capture starts before loading so that output from both the libraries and the device creation
    // lands in the string.
    testing::internal::CaptureStdout();
    LoadGLESLibraries(gles3);
    GfxDevice* device = gles3 ? CreateGLES30Device() : CreateGLES20Device();
    const std::string output = testing::internal::GetCapturedStdout();
    if (console != nullptr)
        *console = output;
    return static_cast<GLESGfxDevice*>(device);
}

void DestroyTestDevice(GfxDevice* device)
{
    if (device != nullptr)
        DeleteWithLabel(device, kMemGfxDevice);
}

std::vector<unsigned char> ReadPixel(GfxDevice& device, int x, int y)
{
    std::vector<unsigned char> pixel(4, 0);
    device.CaptureScreenshot(x, y, 1, 1, pixel.data());
    return pixel;
}

GLCallRecorder::GLCallRecorder()
{
    gCalls.clear();
    // The table already holds the wrappers here. Saving them again would make each wrapper forward
    // to itself without end, so a second recorder only empties the log.
    if (gRecording)
        return;
    gRecording = true;
    for (const auto& recorded : kRecorded)
    {
        gSaved[recorded.entry] = gGLESEntryPoints[recorded.entry];
        gGLESEntryPoints[recorded.entry] = recorded.function;
    }
}

GLCallRecorder::~GLCallRecorder()
{
    for (const auto& recorded : kRecorded)
        gGLESEntryPoints[recorded.entry] = gSaved[recorded.entry];
    gRecording = false;
}

const std::vector<std::string>& GLCallRecorder::Calls() const
{
    // This is the live log: later GL calls and Clear change what the caller sees.
    return gCalls;
}

void GLCallRecorder::Clear()
{
    gCalls.clear();
}

std::vector<std::string> GLCallRecorder::Only(std::initializer_list<const char*> names) const
{
    std::vector<std::string> out;
    // Names must match in full and repeats are kept: glEnable, glClearColor, glEnable filtered by
    // glEnable and glClear gives glEnable twice.
    for (const std::string& call : gCalls)
        if (std::any_of(names.begin(), names.end(), [&](const char* name) { return call == name; }))
            out.push_back(call);
    return out;
}
