#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

struct SDL_Window;

// GL contexts over EGL. The EGL display is opened once: on the X server SDL draws to when SDL's
// video driver is X11 (window surfaces are the SDL windows' X windows), else on Mesa's surfaceless
// platform, where a window's surface is an offscreen buffer of the window's size. Contexts are
// desktop GL, compatibility profile, and may share objects with one another.
//
// Pixel formats are numbers from 1 into the display's config list; 0 is none.

typedef void* SystemGLContext;

// What the classic format match asks for.
struct SystemGLFormatRequest
{
    bool window = false;       // drawable into a window (else no surface at all)
    bool doubleBuffer = false; // EGL window surfaces always are; recorded for the caller
    bool stereo = false;       // no EGL config offers stereo: a stereo request takes the best one without
    int colorBits = 32;
    int depthBits = 24;
    int stencilBits = 8;
};

bool SystemGLOpenDisplay();
bool SystemGLDisplayIsX11();
// The EGL name of the last failing call's error ("EGL_BAD_MATCH"), "EGL_SUCCESS" without one.
const char* SystemGLLastErrorName();

// The first config that meets the request (EGL's own order), 0 when none does.
int SystemGLChooseClassicFormat(const SystemGLFormatRequest& request, SDL_Window* window);
// The extended query: formats meeting an attribute list of (name, value) pairs in the player's
// numbering (draw to window 0x2001, acceleration 0x2003, double buffer 0x2011, stereo 0x2012,
// red/green/blue/alpha bits 0x2015/0x2017/0x2019/0x201B, depth 0x2022, stencil 0x2023, samples
// 0x2042), ended by 0. Fills at most maxFormats; false when the query cannot be made.
bool SystemGLChooseConfigs(const int* attributes, int maxFormats, int* formats, unsigned* count);
// One attribute of a format in the same numbering (samples 0x2042, and the bit counts above).
bool SystemGLGetConfigAttribute(int format, int attribute, int* value);
// The EGL display's extension string ("" before the display is open).
const char* SystemGLExtensionString();
bool SystemGLSetSwapInterval(int interval);
void* SystemGLGetProcAddress(const char* name);

// Records the format of a window's surface (made at the first MakeCurrent with the window).
bool SystemGLSetWindowFormat(SDL_Window* window, int format);
int SystemGLGetWindowFormat(SDL_Window* window);
// format 0 takes the window's recorded format, or any desktop GL config for a context without one.
SystemGLContext SystemGLCreateContext(int format, SystemGLContext share);
void SystemGLDestroyContext(SystemGLContext context);
// A null window makes the context current without a surface; a null context releases the thread's.
bool SystemGLMakeCurrent(SDL_Window* window, SystemGLContext context);
SystemGLContext SystemGLGetCurrentContext();
bool SystemGLSwapBuffers(SDL_Window* window);
// Drops the window's surface and recorded format (before the window is destroyed).
void SystemGLForgetWindow(SDL_Window* window);
