#pragma once

// The table of GL entry points that the desktop OpenGL back end calls through: one cell per name
// of GLEntryPoints.inc, null where the driver has no such function. The window-system cells (the
// names that start with "wgl") point at the EGL layer's counterparts: config choice, config
// attributes, the extension string and the swap interval.
//
// A driver may answer non-null for names it does not implement (Mesa does for every "gl" name), so
// a filled cell never decides whether a feature exists; the extension string does.

enum GLEntryPoint : int
{
#define GL_ENTRY_POINT(name) kGL_##name,
#include "Platform/Windows/Screen/GLEntryPoints.inc"
    kGLExtensionEntryPointCount,
    kGLLastExtensionEntryPoint = kGLExtensionEntryPointCount - 1,
#include "Platform/Windows/Screen/GLCoreEntryPoints.inc"
#undef GL_ENTRY_POINT
    kGLEntryPointCount
};

// The cells themselves: the back end's calls read them directly (one load per call).
extern void* gGLEntryPointTable[kGLEntryPointCount];

// Looks an entry point up by name; null when unknown.
typedef void* (*GLProcLookup)(const char* name);

// The extension list comes first, then the core list (kGLExtensionEntryPointCount .. count - 1).
// Fills every cell through the lookup, in the table's order; then "glBlendColor" falls back to
// "glBlendColorEXT" and "glTexImage3D" to "glTexImage3DEXT". The window-system cells come from the
// EGL layer whatever the lookup answers. A null lookup uses the EGL layer's.
void LoadGLEntryPoints(GLProcLookup lookup = nullptr);
void ClearGLEntryPoints();
void* GetGLEntryPoint(GLEntryPoint entry);
const char* GetGLEntryPointName(GLEntryPoint entry);

template <typename Function>
Function GLEntry(GLEntryPoint entry)
{
    return reinterpret_cast<Function>(GetGLEntryPoint(entry));
}
