/*
 * Keeps a process-wide table of window classes by name and ties each window made here to its class
 * entry through SDL window data. Registering adds an entry, creating a window finds it and raises
 * its count, destroying the window lowers the count, and a class can be removed only at zero. One
 * mutex guards the table, the counts and the next atom. The instance handle is a separate atomic,
 * set before classes are registered because each record copies it and removal compares it.
 */
#include "Platform/Windows/PlayerWindows.h"

#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>

namespace
{
struct ClassEntry
{
    PlayerWindowClass record;
    // Raised by CreatePlayerWindow and lowered by DestroyPlayerWindow; above zero it blocks
    // unregistering.
    int windowCount = 0;
};

const char kClassKey[] = "morvo.class";
// Registered atoms, like the system's, lie in 0xC000-0xFFFF.
const std::uint32_t kFirstAtom = 0xC000;
const std::uint32_t kLastAtom = 0xFFFF;

std::atomic<void*> g_InstanceHandle{nullptr};
Mutex g_ClassLock;
// Windows hold pointers to the entries, so the container must not move them when others come or
// go; map nodes stay put.
std::map<std::string, ClassEntry>* g_Classes = nullptr;
// Held in 32 bits so it can step from 0xFFFF to 0x10000 and fail the range check; 16 bits would
// wrap to 0.
std::uint32_t g_NextAtom = kFirstAtom;

// Call with g_ClassLock held: the creation on first use has no guard of its own.
std::map<std::string, ClassEntry>& Classes()
{
    if (g_Classes == nullptr)
        g_Classes = new std::map<std::string, ClassEntry>();
    return *g_Classes;
}

// Takes an errno code. The result 0 lies below kFirstAtom, so it cannot be mistaken for an atom.
std::uint16_t FailRegistration(const char* className, int code)
{
    PrintConsole("Failed to register window class %s: %s\n", className != nullptr ? className : "",
                 FormatSystemError(code).CStr());
    return 0;
}
} // namespace

void SetInstanceHandle(void* instance)
{
    g_InstanceHandle.store(instance, std::memory_order_release);
}

void* GetInstanceHandle()
{
    return g_InstanceHandle.load(std::memory_order_acquire);
}

std::uint16_t RegisterPlayerWindowClass(const char* className, PlayerWindowProcedure procedure, std::uint32_t style)
{
    if (className == nullptr || className[0] == '\0' || procedure == nullptr)
        return FailRegistration(className, EINVAL);
    if (!SystemStartVideo())
        return FailRegistration(className, ENODEV);
    MutexLock lock(g_ClassLock);
    auto found = Classes().find(className);
    if (found != Classes().end())
        return FailRegistration(className, EEXIST);
    if (g_NextAtom > kLastAtom)
        return FailRegistration(className, ENOSPC);
    ClassEntry entry;
    entry.record.name = className;
    entry.record.procedure = procedure;
    entry.record.style = style;
    entry.record.instance = GetInstanceHandle();
    // Advanced only after every check has passed, so a refused registration uses up no atom; the
    // first class gets 0xC000.
    entry.record.atom = static_cast<std::uint16_t>(g_NextAtom++);
    Classes().emplace(className, entry);
    return entry.record.atom;
}

bool UnregisterPlayerWindowClass(const char* className)
{
    if (className == nullptr)
        return false;
    MutexLock lock(g_ClassLock);
    auto found = Classes().find(className);
    // Classes belong to the instance that registered them; windows keep their class alive.
    if (found == Classes().end() || found->second.record.instance != GetInstanceHandle() ||
        found->second.windowCount > 0)
        return false;
    Classes().erase(found);
    return true;
}

bool FindPlayerWindowClass(const char* className, PlayerWindowClass& windowClass)
{
    if (className == nullptr)
        return false;
    MutexLock lock(g_ClassLock);
    auto found = Classes().find(className);
    if (found == Classes().end())
        return false;
    windowClass = found->second.record;
    return true;
}

SDL_Window* CreatePlayerWindow(const char* className, const char* title, const SystemRect& rect, SDL_Window* parent)
{
    // Held until the window is counted, so the class cannot be unregistered between the lookup and
    // the increment.
    MutexLock lock(g_ClassLock);
    // A null name is looked up as the empty name, which registration refuses, so it ends in the
    // error below.
    auto found = Classes().find(className != nullptr ? className : "");
    if (found == Classes().end())
    {
        ErrorString(FormatString("Cannot create a window of the unregistered class %s", className != nullptr ? className : ""));
        return nullptr;
    }
    SDL_Window* window = SystemCreateWindow(title, rect, parent);
    if (window == nullptr)
        return nullptr;
    ++found->second.windowCount;
    // The map node outlives the window: a class with windows cannot be unregistered.
    SDL_SetWindowData(window, kClassKey, &found->second);
    return window;
}

void DestroyPlayerWindow(SDL_Window* window)
{
    if (window == nullptr)
        return;
    {
        MutexLock lock(g_ClassLock);
        // SDL returns the previous pointer while clearing it; a window made elsewhere yields null
        // and changes no count.
        if (ClassEntry* entry = static_cast<ClassEntry*>(SDL_SetWindowData(window, kClassKey, nullptr)))
            --entry->windowCount;
    }
    SystemDestroyWindow(window);
}

PlayerWindowProcedure GetPlayerWindowProcedure(SDL_Window* window)
{
    if (window == nullptr)
        return nullptr;
    MutexLock lock(g_ClassLock);
    const ClassEntry* entry = static_cast<const ClassEntry*>(SDL_GetWindowData(window, kClassKey));
    return entry != nullptr ? entry->record.procedure : nullptr;
}

void CenterWindow(SDL_Window* window)
{
    SystemRect own;
    if (!SystemGetWindowRect(window, own))
        return;
    SystemRect area;
    SDL_Window* parent = SystemGetWindowParent(window);
    const bool known = parent != nullptr ? SystemGetWindowRect(parent, area) : SystemGetDesktopRect(window, area);
    if (!known)
        return;
    // A parent at x 100, 800 wide, puts a 300 wide window at 100 + 250 = 350; a 1000 wide one gets
    // 100 - 100 = 0 and overhangs both sides equally.
    SystemMoveWindow(window, area.x + (area.width - own.width) / 2, area.y + (area.height - own.height) / 2);
}

void SetProcessDpiAwareIfPossible()
{
    SystemSetHighDensityWindows(true);
}
