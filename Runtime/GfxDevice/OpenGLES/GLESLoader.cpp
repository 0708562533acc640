/*
 * Opens a GLES and an EGL shared library and fills one global table with the function addresses
 * found in them. The libraries are chosen either by folder, for ES 2 or ES 3, or by names the
 * caller passes in. Both routes end in LoadPair, which touches the table only when both handles
 * are present. A false result therefore leaves the table as it was.
 */
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"

#include "Platform/Linux/SystemFiles.h"
#include "Runtime/Foundation/Log/LogConsole.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

// Slot i holds the address for name i in kGLESEntryPointNames. It is null until a library supplies
// that name.
void* gGLESEntryPoints[kGLESEntryPointCount];

namespace
{
const char* const kGLESEntryPointNames[kGLESEntryPointCount] = {
#define GLES_ENTRY(name) #name,
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.inc"
#undef GLES_ENTRY
};

// A folder beside the player ("gles2" or "gles3") may carry its own ES implementation; without one
// the system's libraries are found through the dynamic linker's own search paths. No other place
// is tried, so no path from data can choose the code that runs.
std::string PlayerFolderLibrary(const char* folder, const char* soname)
{
    char executable[4096];
    if (!SystemGetExecutablePath(executable, sizeof(executable)))
        return std::string();
    std::string path = executable;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // The slash is kept, so "/opt/app/player" with "gles3" and "libEGL.so.1" gives
    // "/opt/app/gles3/libEGL.so.1".
    path.resize(slash + 1);
    path += folder;
    path += '/';
    path += soname;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? path : std::string();
}

void* OpenLibrary(const char* folder, const char* soname)
{
    const std::string beside = PlayerFolderLibrary(folder, soname);
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call. If a file beside the
    // player exists but does not load, the system library is not tried after it.
    return ::dlopen(beside.empty() ? soname : beside.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void FillFrom(void* library, const char* label)
{
    for (int i = 0; i < kGLESEntryPointCount; ++i)
    {
        // A name this library lacks leaves its slot unchanged, so the second library adds to the
        // first one's results.
        if (void* address = ::dlsym(library, kGLESEntryPointNames[i]))
        {
            PrintConsole("  loaded %s: %s\n", label, kGLESEntryPointNames[i]);
            gGLESEntryPoints[i] = address;
        }
    }
}

bool LoadPair(void* gles, void* egl)
{
    if (gles == nullptr)
    {
        PrintConsole("Can't find libGLESv2.dll\n");
        return false;
    }
    if (egl == nullptr)
    {
        PrintConsole("Can't find libEGL.dll\n");
        return false;
    }
    // EGL goes first so that, for a name both libraries export, the address from the GLES library
    // is the one that stays.
    FillFrom(egl, "EGL");
    FillFrom(gles, "GLES2");
    return true;
}
} // namespace

const char* GetGLESEntryPointName(int entry)
{
    return entry >= 0 && entry < kGLESEntryPointCount ? kGLESEntryPointNames[entry] : "";
}

bool LoadGLESLibraries(bool gles3)
{
    const char* folder = gles3 ? "gles3" : "gles2";
    void* gles = OpenLibrary(folder, "libGLESv2.so.2");
    void* egl = gles != nullptr ? OpenLibrary(folder, "libEGL.so.1") : nullptr;
    return LoadPair(gles, egl);
}

bool LoadGLES20()
{
    return LoadGLESLibraries(false);
}

bool LoadGLES30()
{
    return LoadGLESLibraries(true);
}

bool LoadGLESLibrariesFrom(const char* glesLibrary, const char* eglLibrary)
{
    void* gles = glesLibrary != nullptr ? ::dlopen(glesLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
    void* egl = gles != nullptr && eglLibrary != nullptr ? ::dlopen(eglLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
    return LoadPair(gles, egl);
}

void ClearGLESEntryPoints()
{
    std::memset(gGLESEntryPoints, 0, sizeof(gGLESEntryPoints));
}
