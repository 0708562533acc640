/*
 * Opens a short-lived X connection, takes one snapshot of the keys and looks up six modifier keys
 * in it.
 */
#include "Platform/Linux/SystemKeyboardState.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <initializer_list>

bool SystemModifierKeysHeld()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    bool held = false;
    for (KeySym symbol : {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R})
    {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        // The snapshot has one bit per key code: code 50 is bit 2 of byte 6. Code 0 means the
        // symbol is on no key.
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0)
            held = true;
    }
    XCloseDisplay(display);
    return held;
}
