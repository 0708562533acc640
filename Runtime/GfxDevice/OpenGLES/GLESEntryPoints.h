#pragma once

// The one process-wide table of EGL and OpenGL ES entry points. Every OpenGL ES call of the engine
// goes through it (GLES_CALL below), so nothing links the ES or EGL libraries: they are loaded at
// run time by LoadGLESLibraries. Cells of entry points a library does not export stay null.
//
// Khronos headers give only types and constants here; including them in a file that also includes
// the desktop GL headers would clash, so only the OpenGL ES files include this header.

#define EGL_NO_X11 1
#include <EGL/egl.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

enum GLESEntryPoint
{
#define GLES_ENTRY(name) kGLES_##name,
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.inc"
#undef GLES_ENTRY
    kGLESEntryPointCount
};

extern void* gGLESEntryPoints[kGLESEntryPointCount];
const char* GetGLESEntryPointName(int entry);

// Calls through the cell with the entry point's own signature: GLES_CALL(glCreateProgram)().
#define GLES_CALL(name) (reinterpret_cast<decltype(&::name)>(gGLESEntryPoints[kGLES_##name]))
#define GLES_HAS(name) (gGLESEntryPoints[kGLES_##name] != nullptr)

// Loads the OpenGL ES and EGL libraries (the "gles3" pair when gles3, else the "gles2" pair) and
// fills the table: EGL's exports first, then the ES library's, which win for names both export.
// False, with "Can't find ..." printed, when a library is missing. Libraries stay loaded.
bool LoadGLESLibraries(bool gles3);
bool LoadGLES20();
bool LoadGLES30();

// The same two passes over libraries named by the caller (fixed names from code, never from data);
// the names shown in the missing-library messages stay the player's.
bool LoadGLESLibrariesFrom(const char* glesLibrary, const char* eglLibrary);
// Nulls every cell (tests start from a clean table).
void ClearGLESEntryPoints();
