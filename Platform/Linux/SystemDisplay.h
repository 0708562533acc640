#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

// The desktop session through SDL2: clipboard text and message boxes.

// True when a desktop session is reachable (an X or Wayland display, and SDL not forced to its
// headless video drivers), so that a dialog can be seen by someone.
bool SystemHasDisplay();
// The session's name ("" without one); two sessions of the same user do not share it.
EngineString SystemDisplayName();
// True when SDL's video runs on a headless driver (offscreen, dummy) that SDL_VIDEODRIVER did not
// name: SDL falls back to one by itself when no display can be reached, and a window made there is
// seen by nobody.
bool SystemVideoFellBackToHeadless();

// Shows a modal error box with an OK button; false when none could be shown.
bool SystemShowErrorBox(const char* title, const char* text);

// The clipboard as UTF-8 text. Without any SDL video driver (a machine with no display and no
// headless driver chosen) the text lives in a buffer of this process, so copy and paste inside the
// player still work.
void SystemSetClipboardText(const char* utf8);
EngineString SystemGetClipboardText();
// True when the last clipboard call went through SDL rather than the process's own buffer.
bool SystemClipboardUsesSDL();
