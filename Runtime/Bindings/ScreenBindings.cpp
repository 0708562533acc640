// MorvoEngine.Screen: the screen manager's size, resolutions, cursor flags and orientation for
// scripts. Resolution and full-screen changes are requests the manager applies at the end of the
// frame. Without a screen manager (a process with no window) every getter answers an empty screen
// and the setters do nothing.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Player/ScreenManager.h"

#include <cstdint>
#include <cstring>

namespace
{
// The managed Resolution's layout.
struct ManagedResolution
{
    // Field order and types must follow the managed structure, because its bytes are copied
    // unchanged into managed arrays.
    std::int32_t width;
    std::int32_t height;
    std::int32_t refreshRate;
};
// Three 4-byte integers without padding: 3 * 4 = 12. Screen_get_resolutions uses this size both as
// the array stride and as the length of each copy, so it has to equal the managed element size.
static_assert(sizeof(ManagedResolution) == 12);

// Copies field by field, so the native Resolution does not have to share the managed layout.
ManagedResolution ToManaged(const Resolution& resolution)
{
    return {resolution.width, resolution.height, resolution.refreshRate};
}

// Returned by value, as the native calling convention returns a structure.
ManagedResolution Screen_get_currentResolution()
{
    ScreenManager* screen = ScreenManager::Get();
    // A structure returned by value has no null to mean "no answer", so an absent manager gives 0
    // x 0 at refresh rate 0.
    return screen != nullptr ? ToManaged(screen->GetCurrentResolution()) : ManagedResolution{0, 0, 0};
}

void Screen_SetResolution(int width, int height, ManagedBool fullscreen, int preferredRefreshRate)
{
    if (ScreenManager* screen = ScreenManager::Get())
        screen->RequestResolution(width, height, FromManagedBool(fullscreen), preferredRefreshRate);
}

MonoArray* Screen_get_resolutions()
{
    // The array cannot be made without its element class, so a failed lookup answers null, while
    // an absent screen manager still gives an array, of length zero.
    MonoClass* klass = EngineAssemblyClass("Resolution");
    if (klass == nullptr)
        return nullptr;
    ScreenManager* screen = ScreenManager::Get();
    MonoArray* array = nullptr;
    {
        // The list is held by value during the loop, and the inner block destroys it before the
        // function returns. The array's length comes from this same list, so i stays in range for
        // both.
        const dynamic_array<Resolution> modes = screen != nullptr ? screen->GetResolutions() : dynamic_array<Resolution>();
        array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, modes.size());
        for (std::size_t i = 0; i < modes.size(); ++i)
        {
            const ManagedResolution element = ToManaged(modes[i]);
            // Elements lie inline in the array, one every 12 bytes: i = 2 is written 24 bytes
            // after the first element. A plain byte copy is enough because the structure holds
            // integers and no managed references, which would need the collector's write barrier.
            std::memcpy(ManagedArrayElementAddress(array, std::uint32_t(i), sizeof element), &element, sizeof element);
        }
    }
    return array;
}

ManagedBool Screen_get_showCursor()
{
    ScreenManager* screen = ScreenManager::Get();
    return ToManagedBool(screen != nullptr && screen->GetShowCursor());
}

void Screen_set_showCursor(ManagedBool show)
{
    if (ScreenManager* screen = ScreenManager::Get())
        screen->SetShowCursor(FromManagedBool(show));
}

ManagedBool Screen_get_lockCursor()
{
    ScreenManager* screen = ScreenManager::Get();
    return ToManagedBool(screen != nullptr && screen->GetLockCursor());
}

void Screen_set_lockCursor(ManagedBool lock)
{
    if (ScreenManager* screen = ScreenManager::Get())
        screen->SetLockCursor(FromManagedBool(lock));
}

int Screen_get_width()
{
    ScreenManager* screen = ScreenManager::Get();
    return screen != nullptr ? screen->GetWidth() : 0;
}

int Screen_get_height()
{
    ScreenManager* screen = ScreenManager::Get();
    return screen != nullptr ? screen->GetHeight() : 0;
}

ManagedBool Screen_get_fullScreen()
{
    ScreenManager* screen = ScreenManager::Get();
    return ToManagedBool(screen != nullptr && screen->IsFullscreen());
}

void Screen_set_fullScreen(ManagedBool fullscreen)
{
    // Unlike the other setters, this one does not look up the screen manager; the helper receives
    // the converted flag in either case.
    SetScreenFullscreenFromScript(FromManagedBool(fullscreen));
}

// The orientation bit is a template argument, not a parameter, so each instantiation is a separate
// function without arguments, which is the shape a property getter needs in the table.
template <int kBit>
ManagedBool Screen_GetAutorotation()
{
    ScreenManager* screen = ScreenManager::Get();
    return ToManagedBool(screen != nullptr && screen->IsAutorotationAllowed(kBit));
}

// The table must pair this with the getter for the same kBit, or a script would read back a
// different orientation flag from the one it set.
template <int kBit>
void Screen_SetAutorotation(ManagedBool allowed)
{
    if (ScreenManager* screen = ScreenManager::Get())
        screen->SetAllowedAutorotation(kBit, FromManagedBool(allowed));
}

int Screen_get_orientation()
{
    ScreenManager* screen = ScreenManager::Get();
    return screen != nullptr ? screen->GetScreenOrientation() : 0;
}

void Screen_set_orientation(int orientation)
{
    // This reaches the manager as a request, whereas the getter asks for the screen orientation,
    // so do not count on reading back the value just written.
    if (ScreenManager* screen = ScreenManager::Get())
        screen->SetRequestedOrientation(orientation);
}

int Screen_get_sleepTimeout()
{
    // A constant: the table binds the matching setter to a function that does nothing, so a script
    // reads -1 whatever it assigned before.
    return -1;
}

} // namespace

// The list takes CALL as a parameter, so the table macro decides what an entry expands to. An
// entry pairs a managed name with its native function, whose parameters and return type must agree
// with the managed declaration.
#define SCREEN_CALLS(CALL)                                                                                          \
    CALL("MorvoEngine.Screen::get_currentResolution", Screen_get_currentResolution)                      \
    CALL("MorvoEngine.Screen::SetResolution", Screen_SetResolution)                                               \
    CALL("MorvoEngine.Screen::get_resolutions", Screen_get_resolutions)                                           \
    CALL("MorvoEngine.Screen::get_showCursor", Screen_get_showCursor)                                             \
    CALL("MorvoEngine.Screen::set_showCursor", Screen_set_showCursor)                                             \
    CALL("MorvoEngine.Screen::get_lockCursor", Screen_get_lockCursor)                                             \
    CALL("MorvoEngine.Screen::set_lockCursor", Screen_set_lockCursor)                                             \
    CALL("MorvoEngine.Screen::get_width", Screen_get_width)                                                       \
    CALL("MorvoEngine.Screen::get_height", Screen_get_height)                                                     \
    CALL("MorvoEngine.Screen::get_dpi", NoOpBindings::ReturnsZeroFloat)                                           \
    CALL("MorvoEngine.Screen::get_fullScreen", Screen_get_fullScreen)                                             \
    CALL("MorvoEngine.Screen::set_fullScreen", Screen_set_fullScreen)                                             \
    CALL("MorvoEngine.Screen::get_autorotateToPortrait", Screen_GetAutorotation<kAutorotateToPortrait>)            \
    CALL("MorvoEngine.Screen::set_autorotateToPortrait", Screen_SetAutorotation<kAutorotateToPortrait>)            \
    CALL("MorvoEngine.Screen::get_autorotateToPortraitUpsideDown",                                               \
         Screen_GetAutorotation<kAutorotateToPortraitUpsideDown>)                                                  \
    CALL("MorvoEngine.Screen::set_autorotateToPortraitUpsideDown",                                               \
         Screen_SetAutorotation<kAutorotateToPortraitUpsideDown>)                                                  \
    CALL("MorvoEngine.Screen::get_autorotateToLandscapeLeft", Screen_GetAutorotation<kAutorotateToLandscapeLeft>)  \
    CALL("MorvoEngine.Screen::set_autorotateToLandscapeLeft", Screen_SetAutorotation<kAutorotateToLandscapeLeft>)  \
    CALL("MorvoEngine.Screen::get_autorotateToLandscapeRight", Screen_GetAutorotation<kAutorotateToLandscapeRight>) \
    CALL("MorvoEngine.Screen::set_autorotateToLandscapeRight", Screen_SetAutorotation<kAutorotateToLandscapeRight>) \
    CALL("MorvoEngine.Screen::get_orientation", Screen_get_orientation)                                           \
    CALL("MorvoEngine.Screen::set_orientation", Screen_set_orientation)                                           \
    CALL("MorvoEngine.Screen::get_sleepTimeout", Screen_get_sleepTimeout)                                         \
    CALL("MorvoEngine.Screen::set_sleepTimeout", NoOpBindings::DoesNothing)

MORVO_DEFINE_BINDING_TABLE(g_ScreenBindings, SCREEN_CALLS)
