#pragma once

// The EGL side of the OpenGL ES devices: one context record per ES version (display, config,
// context, window surface), set up on the player's window and torn down with the device.
// Every EGL call goes through the loader's table.

#include "Runtime/GfxDevice/OpenGLES/GLESDeviceInstall.h"

#include <cstdint>

struct SDL_Window;

struct EGLContextRecord
{
    void* display = nullptr;
    void* config = nullptr;
    void* context = nullptr;
    void* surface = nullptr;
};

// The record of ES 3.0 when gles3, else the one of ES 2.0.
EGLContextRecord& GetEGLContextRecord(bool gles3);

// Tears down any previous context of the version, then display, config, window surface and
// context, made current on the calling thread. A failing step prints its message and answers false
// at once, leaving what it made in the record. samples is the quality level's antialiasing (ES 3.0).
bool SetUpEGLContext(bool gles3, void* nativeDisplay, std::uintptr_t nativeWindow, int samples);
void DestroyEGLContext(bool gles3);
void PresentEGLSurface(bool gles3);
// ES 3.0 hand-over between threads.
void MakeEGLContextCurrent();
void ReleaseEGLContext();

// The player's window through the screen manager (or the source a test installs); false with an
// error when there is none. The EGL result itself is not reported.
bool InitGLESWindowContext(bool gles3);
// True when the last InitGLESWindowContext of the version had a window but its EGL set-up failed.
bool GLESWindowContextFailed(bool gles3);
// Tears down what the failed set-up made and gives the player loop back the quit flag it had.
void AbandonFailedGLESWindowContext(bool gles3);
typedef SDL_Window* (*GLESWindowSource)();
void SetGLESWindowSource(GLESWindowSource source);


// The X display and window behind an SDL window; false for a window that is not an X11 one.
bool GetNativeWindowForEGL(SDL_Window* window, void** nativeDisplay, std::uintptr_t* nativeWindow);
