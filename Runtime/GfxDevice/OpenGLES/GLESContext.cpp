/*
 * Creates, presents and tears down the EGL objects behind the OpenGL ES devices, with one record
 * per ES version. InitGLESWindowContext finds the window and its native handles, then
 * SetUpEGLContext clears the old record and has CreateEGLObjects fill it step by step. An EGL
 * failure does not show in InitGLESWindowContext's result: the caller asks GLESWindowContextFailed
 * and cleans up with AbandonFailedGLESWindowContext. The player's quit flag is shared by these
 * steps: it is raised while EGL is being set up and put back on success or when the failure is
 * abandoned.
 */
#include "Runtime/GfxDevice/OpenGLES/GLESContext.h"

#include "Platform/Windows/Screen/ScreenManagerWin.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/Player/QualitySettings.h"

namespace
{
// Index 0 is ES 2.0 and index 1 is ES 3.0, the same as in gWindowSetUpFailed.
EGLContextRecord gRecords[2];
bool* gPlayerQuitFlag = nullptr;
// The player's quit flag before the last set-up raised it, and whether the window's last set-up of
// each version failed.
bool gQuitBeforeSetUp = false;
bool gWindowSetUpFailed[2] = {false, false};

// The default window source; null while there is no screen manager.
SDL_Window* ScreenManagerWindow()
{
    ScreenManagerWin* screen = GetScreenManagerWin();
    return screen != nullptr ? screen->GetWindow() : nullptr;
}
GLESWindowSource gWindowSource = &ScreenManagerWindow;

const char* Prefix(bool gles3)
{
    return gles3 ? "GLES30" : "GLES20";
}

// Always answers false, so a failing step can report and leave in one statement.
bool Fail(bool gles3, const char* step)
{
    PrintConsole("%s: %s failed\n", Prefix(gles3), step);
    return false;
}

// Mesa marks every window configuration as native-renderable, so asking for EGL_NATIVE_RENDERABLE
// false would leave no configuration at all: the attribute is left to EGL (don't care).
int BuildConfigAttributes(bool gles3, int samples, EGLint* out)
{
    int n = 0;
    const auto add = [&](EGLint name, EGLint value) {
        out[n++] = name;
        out[n++] = value;
    };
    // EGL treats the size and sample attributes as minimums, so a samples value of 0 also accepts
    // configurations without multisampling.
    add(EGL_LEVEL, 0);
    add(EGL_SURFACE_TYPE, EGL_WINDOW_BIT);
    add(EGL_RENDERABLE_TYPE, gles3 ? 0x40 : EGL_OPENGL_ES2_BIT);
    add(EGL_DEPTH_SIZE, 16);
    if (gles3)
    {
        add(EGL_ALPHA_SIZE, 1);
        add(EGL_STENCIL_SIZE, 1);
        add(EGL_SAMPLES, samples);
    }
    // EGL reads the list up to this mark, so it has to come last.
    out[n++] = EGL_NONE;
    return n;
}

bool CreateEGLObjects(bool gles3, void* nativeDisplay, std::uintptr_t nativeWindow, int samples)
{
    EGLContextRecord& record = gRecords[gles3 ? 1 : 0];
    // The ES 3.0 list is the longer one: seven pairs and the end mark fill 15 of the 24 places.
    // Further attributes must still fit.
    EGLint attributes[24];
    BuildConfigAttributes(gles3, samples, attributes);
    EGLDisplay display = GLES_CALL(eglGetDisplay)(static_cast<EGLNativeDisplayType>(nativeDisplay));
    // Each object goes into the record before it is checked, so that DestroyEGLContext can find
    // whatever a later failure leaves behind.
    record.display = display;
    if (display == EGL_NO_DISPLAY)
        return Fail(gles3, "eglGetDisplay");
    // Raised from here until the set-up succeeds. The failure returns below leave it raised on
    // purpose.
    if (gPlayerQuitFlag != nullptr)
        *gPlayerQuitFlag = true;
    EGLint major = 0, minor = 0;
    if (!GLES_CALL(eglInitialize)(display, &major, &minor))
        return Fail(gles3, "eglInitialize");
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!GLES_CALL(eglChooseConfig)(display, attributes, &config, 1, &count))
        return Fail(gles3, "eglChooseConfig");
    record.config = config;
    EGLSurface surface = GLES_CALL(eglCreateWindowSurface)(display, config, static_cast<EGLNativeWindowType>(nativeWindow), nullptr);
    record.surface = surface;
    if (surface == EGL_NO_SURFACE)
        return Fail(gles3, "eglCreateWindowSurface");
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, gles3 ? 3 : 2, EGL_NONE};
    EGLContext context = GLES_CALL(eglCreateContext)(display, config, EGL_NO_CONTEXT, contextAttributes);
    record.context = context;
    if (context == EGL_NO_CONTEXT)
        return Fail(gles3, "eglCreateContext");
    // Binds the context to the calling thread, with the one surface for both drawing and reading.
    if (!GLES_CALL(eglMakeCurrent)(display, surface, surface, context))
        return Fail(gles3, "eglMakeCurrent");
    return true;
}
} // namespace

EGLContextRecord& GetEGLContextRecord(bool gles3)
{
    return gRecords[gles3 ? 1 : 0];
}

// On false the record may be partly filled; DestroyEGLContext or the next set-up of the same
// version clears it.
bool SetUpEGLContext(bool gles3, void* nativeDisplay, std::uintptr_t nativeWindow, int samples)
{
    DestroyEGLContext(gles3);
    if (!GLES_HAS(eglGetDisplay))
        return Fail(gles3, "eglGetDisplay");
    // A failure after the display leaves the flag set: the player stops running frames.
    gQuitBeforeSetUp = gPlayerQuitFlag != nullptr && *gPlayerQuitFlag;
    if (!CreateEGLObjects(gles3, nativeDisplay, nativeWindow, samples))
        return false;
    if (gPlayerQuitFlag != nullptr)
        *gPlayerQuitFlag = gQuitBeforeSetUp;
    return true;
}

// Can be called repeatedly: the record is reset at the end, and a null display skips the EGL
// calls.
void DestroyEGLContext(bool gles3)
{
    EGLContextRecord& record = gRecords[gles3 ? 1 : 0];
    if (record.display != nullptr)
    {
        // EGL puts off destroying a context or surface that is still current, so they are released
        // first.
        GLES_CALL(eglMakeCurrent)(record.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        GLES_CALL(eglDestroyContext)(record.display, record.context);
        GLES_CALL(eglDestroySurface)(record.display, record.surface);
        GLES_CALL(eglTerminate)(record.display);
    }
    record = EGLContextRecord();
}

void PresentEGLSurface(bool gles3)
{
    const EGLContextRecord& record = gRecords[gles3 ? 1 : 0];
    if (GLES_HAS(eglSwapBuffers))
        GLES_CALL(eglSwapBuffers)(record.display, record.surface);
}

// Serves the ES 3.0 record only and does nothing before its display exists. A context can be
// current on one thread at a time, so the old thread must call ReleaseEGLContext first.
void MakeEGLContextCurrent()
{
    const EGLContextRecord& record = gRecords[1];
    if (record.display == nullptr)
        return;
    if (!GLES_CALL(eglMakeCurrent)(record.display, record.surface, record.surface, record.context))
        PrintConsole("GLES30: eglMakeCurrent failed\n");
}

void ReleaseEGLContext()
{
    const EGLContextRecord& record = gRecords[1];
    if (record.display != nullptr)
        GLES_CALL(eglMakeCurrent)(record.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// True means only that a window was found.
bool InitGLESWindowContext(bool gles3)
{
    SDL_Window* window = gWindowSource != nullptr ? gWindowSource() : nullptr;
    if (window == nullptr)
    {
        ErrorString("gles20: Can't initialize because HWND not set up");
        return false;
    }
    void* nativeDisplay = nullptr; // EGL's default display
    std::uintptr_t nativeWindow = 0;
    GetNativeWindowForEGL(window, &nativeDisplay, &nativeWindow);
    // Antialiasing is read for ES 3.0 only; ES 2.0, or missing quality settings, give 0.
    int samples = 0;
    if (gles3)
        if (const QualitySettings* quality = QualitySettings::Get())
            samples = quality->GetCurrent().antiAliasing;
    gWindowSetUpFailed[gles3 ? 1 : 0] = !SetUpEGLContext(gles3, nativeDisplay, nativeWindow, samples);
    return true;
}

bool GLESWindowContextFailed(bool gles3)
{
    return gWindowSetUpFailed[gles3 ? 1 : 0];
}

// Also clears the failure mark, so GLESWindowContextFailed answers false until another set-up
// fails.
void AbandonFailedGLESWindowContext(bool gles3)
{
    DestroyEGLContext(gles3);
    gWindowSetUpFailed[gles3 ? 1 : 0] = false;
    if (gPlayerQuitFlag != nullptr)
        *gPlayerQuitFlag = gQuitBeforeSetUp;
}

void SetGLESWindowSource(GLESWindowSource source)
{
    gWindowSource = source != nullptr ? source : &ScreenManagerWindow;
}

// Only the pointer is kept, so the flag must outlive its use here; null switches the quit handling
// off.
void SetGLESPlayerQuitFlag(bool* flag)
{
    gPlayerQuitFlag = flag;
}
