/*
 * Fills one table of function pointers, indexed by GLEntryPoint, with what a lookup by name
 * answers; names that start with "wgl" get SystemGL functions instead. LoadGLEntryPoints has to
 * run before the table is of use, since the cells start as null and ClearGLEntryPoints returns
 * them to that.
 */
#include "Platform/Windows/Screen/GLEntryPoints.h"

#include "Platform/Linux/SystemGLContexts.h"

#include <cstring>

void* gGLEntryPointTable[kGLEntryPointCount] = {};

namespace
{
void** const g_EntryPoints = gGLEntryPointTable;

// Built from the same two lists in the same order as the enum, so an entry's number is also the
// index of its name.
const char* const kEntryPointNames[kGLEntryPointCount] = {
#define GL_ENTRY_POINT(name) #name,
#include "Platform/Windows/Screen/GLEntryPoints.inc"
#include "Platform/Windows/Screen/GLCoreEntryPoints.inc"
#undef GL_ENTRY_POINT
};

// The window-system names and what answers them here.
void* WindowSystemEntryPoint(GLEntryPoint entry)
{
    switch (entry)
    {
        case kGL_wglChoosePixelFormatARB:
            return reinterpret_cast<void*>(&SystemGLChooseConfigs);
        case kGL_wglGetPixelFormatAttribivARB:
            return reinterpret_cast<void*>(&SystemGLGetConfigAttribute);
        case kGL_wglGetExtensionsStringARB:
        case kGL_wglGetExtensionsStringEXT:
            return reinterpret_cast<void*>(&SystemGLExtensionString);
        case kGL_wglSwapIntervalEXT:
            return reinterpret_cast<void*>(&SystemGLSetSwapInterval);
        default:
            // A "wgl" name without a counterpart gets a null cell; the lookup is not asked for it.
            return nullptr;
    }
}
} // namespace

void LoadGLEntryPoints(GLProcLookup lookup)
{
    if (lookup == nullptr)
        lookup = &SystemGLGetProcAddress;
    for (int i = 0; i < kGLExtensionEntryPointCount; ++i)
    {
        const GLEntryPoint entry = static_cast<GLEntryPoint>(i);
        g_EntryPoints[i] = std::strncmp(kEntryPointNames[i], "wgl", 3) == 0 ? WindowSystemEntryPoint(entry)
                                                                             : lookup(kEntryPointNames[i]);
    }
    // Runs after the loop, so the EXT name is tried only when the plain name gave null.
    if (g_EntryPoints[kGL_glBlendColor] == nullptr)
        g_EntryPoints[kGL_glBlendColor] = lookup("glBlendColorEXT");
    if (g_EntryPoints[kGL_glTexImage3D] == nullptr)
        g_EntryPoints[kGL_glTexImage3D] = lookup("glTexImage3DEXT");
    for (int i = kGLExtensionEntryPointCount; i < kGLEntryPointCount; ++i)
        g_EntryPoints[i] = lookup(kEntryPointNames[i]);
}

void ClearGLEntryPoints()
{
    for (int i = 0; i < kGLEntryPointCount; ++i)
        g_EntryPoints[i] = nullptr;
}

void* GetGLEntryPoint(GLEntryPoint entry)
{
    // Both ends are checked, as an enum based on int can hold any int; a number out of range gives
    // null instead of a read outside the table.
    return entry >= 0 && entry < kGLEntryPointCount ? g_EntryPoints[entry] : nullptr;
}

const char* GetGLEntryPointName(GLEntryPoint entry)
{
    return entry >= 0 && entry < kGLEntryPointCount ? kEntryPointNames[entry] : "";
}
