/*
 * Reads facts about the display driver from two sources. The kernel's side comes from files below
 * a root folder: the card folders in /sys/class/drm, with the driver link of each card's device,
 * and the version file of a kernel module. The GL side comes from glGetString, looked up afresh on
 * each request among the libraries the process already holds, so the answer depends on the context
 * current on the calling thread. The functions keep no state between calls, and what cannot be
 * found comes back as false or an empty text.
 */
#include "Platform/Linux/SystemDisplayDriver.h"

#include "Platform/Linux/SystemFiles.h"
#include "Platform/Linux/SystemInformation.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace
{
// "card" followed by digits only; answers the number, -1 for anything else.
int CardNumber(std::string_view name)
{
    // At least one and at most eight digits may follow "card", so the sum below cannot overflow an
    // int. "card0" gives 0; "card0-DP-1" passes the length test and fails at the '-'.
    if (name.size() <= 4 || name.substr(0, 4) != "card" || name.size() > 12)
        return -1;
    int number = 0;
    for (char c : name.substr(4))
    {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

EngineString LastPathPart(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return EngineString(slash != nullptr ? slash + 1 : path);
}

typedef const unsigned char* (*GetStringFunction)(unsigned name);

// glGetString from a GL library already in the process: never loads one.
GetStringFunction FindGetString()
{
    // The default scope misses libraries that were opened with local visibility, so the libraries
    // are also tried by name below.
    if (void* symbol = ::dlsym(RTLD_DEFAULT, "glGetString"))
        return reinterpret_cast<GetStringFunction>(symbol);
    static const char* const kLibraries[] = {"libGL.so.1", "libOpenGL.so.0", "libGLESv2.so.2"};
    for (const char* name : kLibraries)
    {
        // RTLD_NOLOAD answers a handle only for a library already in the process, but that handle
        // still counts as a reference.
        void* library = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr)
            continue;
        void* symbol = ::dlsym(library, "glGetString");
        // The library stays loaded by whoever loaded it first; this reference is dropped again.
        ::dlclose(library);
        if (symbol != nullptr)
            return reinterpret_cast<GetStringFunction>(symbol);
    }
    // A process that reaches GL only through EGL asks EGL for the entry point.
    if (void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD))
    {
        typedef void* (*EglGetProcAddress)(const char* name);
        const auto getProcAddress = reinterpret_cast<EglGetProcAddress>(::dlsym(egl, "eglGetProcAddress"));
        void* symbol = getProcAddress != nullptr ? getProcAddress("glGetString") : nullptr;
        ::dlclose(egl);
        if (symbol != nullptr)
            return reinterpret_cast<GetStringFunction>(symbol);
    }
    return nullptr;
}

EngineString CurrentGLText(unsigned name)
{
    const GetStringFunction getString = FindGetString();
    if (getString == nullptr)
        return EngineString();
    // glGetString answers null when no context is current, which becomes an empty text here.
    const unsigned char* text = getString(name);
    return EngineString(text != nullptr ? reinterpret_cast<const char*>(text) : "");
}

const unsigned kGLRenderer = 0x1F01;
const unsigned kGLVersion = 0x1F02;
} // namespace

bool SystemFindDisplayDevice(const char* root, SystemDisplayDevice& device)
{
    const std::string folder = std::string(root != nullptr ? root : "") + "/sys/class/drm";
    int best = INT_MAX;
    // Folder entries come in no fixed order, so all are visited and a card counts only when its
    // number is below the best so far. If card0 has no driver and card1 has one, card1 is the
    // answer.
    SystemListDirectory(folder.c_str(), [&](const SystemDirectoryEntry& entry) {
        const int number = CardNumber(entry.name);
        if (number < 0 || number >= best)
            return;
        const std::string devicePath = folder + "/" + std::string(entry.name) + "/device";
        char target[PATH_MAX];
        // readlink writes no terminator, hence the byte kept free. A card without a driver link
        // leaves best and device untouched.
        const ssize_t length = ::readlink((devicePath + "/driver").c_str(), target, sizeof(target) - 1);
        if (length <= 0)
            return;
        target[length] = '\0';
        best = number;
        // The root is cut off again: with root "/tmp/t" the caller still gets
        // "/sys/class/drm/card0/device".
        device.devicePath = EngineString(devicePath.substr(root != nullptr ? std::strlen(root) : 0));
        device.driverName = LastPathPart(target);
    });
    return best != INT_MAX;
}

EngineString SystemReadModuleVersion(const char* root, const char* module)
{
    if (module == nullptr || module[0] == '\0' || std::strchr(module, '/') != nullptr)
        return EngineString();
    const std::string path = std::string(root != nullptr ? root : "") + "/sys/module/" + module + "/version";
    EngineString text = SystemReadTextFile(path.c_str());
    // The text is cut at the first line break, so "1.2.3\n" becomes "1.2.3".
    const std::size_t end = std::string_view(text.c_str()).find_first_of("\r\n");
    if (end != std::string_view::npos)
        text.resize(end);
    return text;
}

EngineString SystemCurrentGLVersionText()
{
    return CurrentGLText(kGLVersion);
}

EngineString SystemCurrentGLRendererText()
{
    return CurrentGLText(kGLRenderer);
}
